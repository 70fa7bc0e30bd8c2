// Primary-extinction factor y of a spherical mosaic block.
#pragma once

namespace korva {

// y = <J0^2(2 x sqrt(a b))> over the volume of the sphere, a and b the paths
// in and out in units of the radius; x = radius / extinction length.
// Rows in descending x: row 0 is x = 30.0, row 300 is x = 0.  Columns
// theta = 0, 5, ..., 90 degrees.
constexpr int extinction_rows = 301, extinction_cols = 19;
extern const float primary_extinction_table[extinction_rows][extinction_cols];

// y for x >= 0 and the Bragg angle theta in degrees, by bilinear
// interpolation.  From x = 30 on the last row is continued as y ~ 1/x.
// Arguments outside the table are held at its edges; a NaN argument gives
// NaN.
float primary_extinction(float x, float theta);

}  // namespace korva
