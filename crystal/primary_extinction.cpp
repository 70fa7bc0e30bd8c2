// Primary-extinction factor y of a spherical mosaic block, interpolated in its table.
#include "crystal/primary_extinction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korva {

namespace {

// Row i (1-based) in ascending x, i.e. x = 0.1 (i - 1); the table runs
// downwards from x = 30.
const float* ascending_row(int i) { return primary_extinction_table[extinction_rows - i]; }

}  // namespace

float primary_extinction(float x, float theta) {
  if (std::isnan(x) || std::isnan(theta)) return std::numeric_limits<float>::quiet_NaN();
  x = std::max(x, 0.0f);
  theta = std::clamp(theta, 0.0f, 90.0f);

  // Column and weight in theta (1-based j); column 19 is reached with u = 0.
  int j = std::min(static_cast<int>(0.2f * theta + 1.0f), extinction_cols);
  float u = 0.2f * (theta - 5.0f * static_cast<float>(j - 1));
  int j1 = std::min(j + 1, extinction_cols);
  auto row = [&](int i) {  // 1-based ascending row, interpolated in theta
    float t0 = ascending_row(i)[j - 1], t1 = ascending_row(i)[j1 - 1];
    return t0 + (t1 - t0) * u;
  };

  // Row and weight in x (1-based i).  Beyond the table y falls as 1/x,
  // the large-x behaviour of the mean of J0^2, joined to the last row.
  float fi = 10.0f * x + 1.0f;
  if (!(fi < static_cast<float>(extinction_rows))) return row(extinction_rows) * (30.0f / x);
  int i = static_cast<int>(fi);
  float w = 10.0f * (x - 0.1f * static_cast<float>(i - 1));
  float y_lo = row(i), y_hi = row(i + 1);
  return y_lo + (y_hi - y_lo) * w;
}

}  // namespace korva
