// Absorption factor A* of a spherical crystal, interpolated in its table.
#include "crystal/sphere_absorption.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korva {

sphere_absorption_in_theta sphere_absorption_at(float mur) {
  sphere_absorption_in_theta a;
  if (std::isnan(mur)) return a;
  // Keep every index inside the table: the last row is reached with
  // weight 0, and no neighbour beyond it is read.
  mur = std::clamp(mur, 0.0f, 31.5f);
  // Row (0-based) and weight in mu R; the step changes from 0.1 to 0.5 at
  // mu R = 10.
  int r;
  if (mur < 10.0f) {
    const int i = static_cast<int>(10.0f * mur);
    r = i;
    a.w = (mur - 0.1f * static_cast<float>(i)) * 10.0f;
  } else {
    const int i = static_cast<int>(2.0f * (mur - 10.0f));
    r = i + 100;
    a.w = (mur - (10.0f + 0.5f * static_cast<float>(i))) * 2.0f;
  }
  r = std::min(r, 143);
  a.row_lo = sphere_absorption_table[r];
  a.row_hi = sphere_absorption_table[std::min(r + 1, 143)];
  return a;
}

float sphere_absorption_in_theta::operator()(float theta) const {
  if (!row_lo || std::isnan(theta)) return std::numeric_limits<float>::quiet_NaN();
  theta = std::clamp(theta, 0.0f, 90.0f);
  // Column (0-based) and weight in theta, 5-degree steps: theta0 is a
  // multiple of 5 below 95, so theta0 / 5 is the whole number i10 * 2 + i5.
  const int i10 = static_cast<int>(0.1f * theta);
  const int i5 = static_cast<int>(0.2f * (theta - 10.0f * static_cast<float>(i10)));
  const float theta0 = 10.0f * static_cast<float>(i10) + 5.0f * static_cast<float>(i5);
  const float u = 0.2f * (theta - theta0);
  const int c = std::min(2 * i10 + i5, 18), c1 = std::min(c + 1, 18);
  const float a_lo = row_lo[c] - (row_lo[c] - row_lo[c1]) * u;
  const float a_hi = row_hi[c] - (row_hi[c] - row_hi[c1]) * u;
  return a_lo - (a_lo - a_hi) * w;
}

float sphere_absorption(float mur, float theta) { return sphere_absorption_at(mur)(theta); }

}  // namespace korva
