// Psi of the reference direction about the primary scattering vector, with
// the diffractometer's zero fixed by the phi and chi of that vector.
#include "calc/psi_offset.h"

#include <cmath>

namespace korva {

namespace {

// Cartesian vector ub * (h, k, l), normalised; false for length 0.
bool cart_unit(const float ub[3][3], float h, float k, float l, float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = ub[i][0] * h + ub[i][1] * k + ub[i][2] * l;
  const float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (!(len > 0.0f)) return false;
  for (int i = 0; i < 3; ++i) out[i] /= len;
  return true;
}

}  // namespace

float psi_offset(const float ub[3][3], miller hkl, float x, float y, float z) {
  // 2 pi and 180 / pi as the diffractometer angles have always been reduced
  // with; the shorter spellings keep the offsets of stored jobs.
  constexpr float full_turn = 6.28318f;
  constexpr float degrees_per_radian = 57.2958f;

  float u[3], e[3];
  if (!cart_unit(ub, static_cast<float>(hkl.h), static_cast<float>(hkl.k), static_cast<float>(hkl.l), u)) return 0.0f;
  if (!cart_unit(ub, x, y, z, e)) return 0.0f;

  // Diffractometer angles of the primary.
  float phi = 0.0f;
  if (u[0] != 0.0f || u[1] != 0.0f) {
    const float a = full_turn - std::atan2(u[0], u[1]);
    phi = a - std::trunc(a / full_turn) * full_turn;
  }
  const float chi = std::atan2(u[2], std::sqrt(u[0] * u[0] + u[1] * u[1]));

  // The reference direction in the frame whose second axis is u.
  const float cp = std::cos(phi), sp = std::sin(phi);
  const float cc = std::cos(chi), sc = std::sin(chi);
  const float A1 = e[0] * cp + e[1] * sp;
  const float A2 = (e[1] * cp - e[0] * sp) * cc + e[2] * sc;
  const float A3 = e[2] * cc + (e[0] * sp - e[1] * cp) * sc;

  const float len = std::sqrt(A1 * A1 + A2 * A2 + A3 * A3);
  if (!(len > 0.0f)) return 0.0f;
  float c = A1 / len;
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  const float psi = std::acos(c) * degrees_per_radian;
  return A3 < 0.0f ? -psi : psi;
}

}  // namespace korva
