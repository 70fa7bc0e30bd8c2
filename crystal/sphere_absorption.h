// Absorption correction factor A* of a spherical crystal.
#pragma once

namespace korva {

// A* = 1 / <exp(-mu (path in + path out))> over the volume of the sphere.
// Rows mu R = 0.0, 0.1, ..., 10.0 (rows 0..100) and 10.5, 11.0, ..., 31.5
// (rows 101..143); columns theta = 0, 5, ..., 90 degrees.
extern const float sphere_absorption_table[144][19];

// A* of one mu R as a function of theta: the two rows around mu R and the
// weight between them, found once for the many Bragg angles of a job.
struct sphere_absorption_in_theta {
  const float* row_lo = nullptr;  // null: mu R is NaN
  const float* row_hi = nullptr;
  float w = 0;
  // A* at the Bragg angle theta in degrees.
  float operator()(float theta) const;
};

// Arguments outside the table are held at its edges; a NaN argument gives
// NaN.
sphere_absorption_in_theta sphere_absorption_at(float mur);

// A* for mu R (0 <= mu R < 31.5) and the Bragg angle theta in degrees, by
// bilinear interpolation.
float sphere_absorption(float mur, float theta);

}  // namespace korva
