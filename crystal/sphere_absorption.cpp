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

float sphere_absorption(float mur, float theta) { return sphere_absorption_at(mur)(theta); }

}  // namespace korva
