// Absorption correction factor A* of a spherical crystal.
#pragma once

#include <cmath>
#include <limits>

#include "base/branch_free.h"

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
  float operator()(float theta) const { return row_lo ? of_number(theta) : std::numeric_limits<float>::quiet_NaN(); }
  // The same where mu R is a number (row_lo set); without branches, so that
  // a loop over many angles is vectorised.
  float of_number(float theta) const {
    const bool nan = std::isnan(theta);
    const float above_0 = theta < 0.0f ? 0.0f : theta;
    const float t = nan ? 0.0f : 90.0f < above_0 ? 90.0f : above_0;  // held in [0, 90]
    // Column (0-based) and weight in theta, 5-degree steps: theta0 is a
    // multiple of 5 below 95, so theta0 / 5 is the whole number i10 * 2 + i5.
    const int i10 = static_cast<int>(0.1f * t);
    const int i5 = static_cast<int>(0.2f * (t - 10.0f * static_cast<float>(i10)));
    const float theta0 = 10.0f * static_cast<float>(i10) + 5.0f * static_cast<float>(i5);
    const float u = 0.2f * (t - theta0);
    const int c0 = 2 * i10 + i5, c = c0 < 18 ? c0 : 18, c1 = c + 1 < 18 ? c + 1 : 18;
    const float a_lo = row_lo[c] - (row_lo[c] - row_lo[c1]) * u;
    const float a_hi = row_hi[c] - (row_hi[c] - row_hi[c1]) * u;
    return pick(nan, std::numeric_limits<float>::quiet_NaN(), a_lo - (a_lo - a_hi) * w);
  }
};

// Arguments outside the table are held at its edges; a NaN argument gives
// NaN.
sphere_absorption_in_theta sphere_absorption_at(float mur);

// A* for mu R (0 <= mu R < 31.5) and the Bragg angle theta in degrees, by
// bilinear interpolation.
float sphere_absorption(float mur, float theta);

}  // namespace korva
