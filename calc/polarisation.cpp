// Polarisation factors in the fixed frame of the three Bragg angles:
// k0 = x, k1 in the xy-plane, k2 at the angle Phi between the scattering
// planes (k0, k1) and (k0, k2).
#include "calc/polarisation.h"

#include <algorithm>
#include <cmath>

namespace korva {

namespace {

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// v - (v.k) k: the part of v transverse to the beam direction k.
void transverse(const float v[3], const float k[3], float out[3]) {
  const float p = dot(v, k);
  for (int i = 0; i < 3; ++i) out[i] = v[i] - p * k[i];
}

// A polarisation vector shorter than this fraction of the incident one is
// rounding noise: its direction carries no information.
constexpr float vanish = 1.0e-6f;

}  // namespace

scattering_frame scattering_frame_of(float th1, float th2, float th3) {
  return scattering_frame_of(std::cos(2.0f * th1), std::sin(2.0f * th1), th2, th3);
}

scattering_frame scattering_frame_of(float c1, float s1, float th2, float th3) {
  return scattering_frame_of_sines(c1, s1, std::sin(th2), std::sin(th3));
}

scattering_frame scattering_frame_of_sines(float c1, float s1, float sin_th2, float sin_th3) {
  // cos 2th = 1 - 2 sin^2 th, sin 2th = 2 sin th cos th with th in [0, pi/2].
  const float c2 = 1.0f - 2.0f * sin_th2 * sin_th2;
  const float s2 = 2.0f * sin_th2 * std::sqrt(std::max(0.0f, 1.0f - sin_th2 * sin_th2));
  const float c3 = 1.0f - 2.0f * sin_th3 * sin_th3;

  // Angle Phi between the two scattering planes, in [0, pi]; a beam along
  // k0 (or against it) leaves the plane undefined, any Phi serves then.
  const float num = c3 - c1 * c2, den = s1 * s2;
  float cphi = den != 0.0f ? num / den : (num < 0.0f ? -1.0f : 1.0f);
  if (std::fabs(cphi) > 1.0f) cphi = std::copysign(1.0f, cphi);
  const float sphi = std::sqrt(std::max(0.0f, 1.0f - cphi * cphi));
  return {{c1, s1, 0.0f}, {c2, s2 * cphi, s2 * sphi}};
}

path_polarisation polarisation_factors(float th1, float th2, float th3, float e1, float e2, float e3) {
  return polarisation_factors(scattering_frame_of(th1, th2, th3), e1, e2, e3);
}

path_polarisation polarisation_factors(const scattering_frame& f, float e1, float e2, float e3) {
  path_polarisation o;
  const float* k1 = f.k1;
  const float* k2 = f.k2;
  const float e[3] = {e1, e2, e3};
  const float elen = std::sqrt(dot(e, e));

  float D1[3], D2[3];
  transverse(e, k1, D1);
  transverse(e, k2, D2);
  const float l1 = std::sqrt(dot(D1, D1)), l2 = std::sqrt(dot(D2, D2));
  const bool has1 = l1 > vanish * elen, has2 = l2 > vanish * elen;

  o.d1 = has1 ? l1 * l1 : 0.0f;
  o.d2 = has2 ? l2 * l2 : 0.0f;

  if (has1) {
    const float n1[3] = {D1[0] / l1, D1[1] / l1, D1[2] / l1};
    float D12[3];
    transverse(n1, k2, D12);
    o.d12 = dot(D12, D12);
  }
  if (has2) {
    const float n2[3] = {D2[0] / l2, D2[1] / l2, D2[2] / l2};
    float D21[3];
    transverse(n2, k1, D21);
    o.d21 = dot(D21, D21);
    const float l21 = std::sqrt(o.d21);
    if (has1 && l21 > vanish) o.cos_21_1 = dot(D21, D1) / (l21 * l1);
  }
  return o;
}

polarisation_pair polarisation_factors_of_both_states(const scattering_frame& f) {
  // k1 = (c1, s1, 0) and k2 = (c2, a, b) are unit vectors; g = k1 . k2.
  const float c1 = f.k1[0], s1 = f.k1[1];
  const float c2 = f.k2[0], a = f.k2[1], b = f.k2[2];
  const float g = c1 * c2 + s1 * a;
  polarisation_pair out;

  // e = (0, 0, 1): D1 = e, D2 = e - b k2 with |D2|^2 = 1 - b^2 = c2^2 + a^2
  // (the sum, free of cancellation where k2 nears e); D12 = D2;
  // n2 . k1 = -b g / l2, and D21 . D1 = l2.
  {
    path_polarisation& o = out.perpendicular;
    const float l2sq = c2 * c2 + a * a, l2 = std::sqrt(l2sq);
    o.d1 = 1.0f;
    const bool has2 = l2 > vanish;
    o.d2 = has2 ? l2sq : 0.0f;
    o.d12 = l2sq;
    if (has2) {
      const float n2k1 = -b * g / l2;
      o.d21 = std::max(0.0f, 1.0f - n2k1 * n2k1);
      const float l21 = std::sqrt(o.d21);
      if (l21 > vanish) o.cos_21_1 = l2 / l21;
    }
  }
  // e = (0, 1, 0): D1 = e - s1 k1 with |D1|^2 = c1^2, D2 = e - a k2 with
  // |D2|^2 = 1 - a^2 = c2^2 + b^2; n1 . k2 = (c1^2 a - s1 c1 c2) / |c1|, n2 . k1 =
  // (s1 - a g) / l2, and D21 . D1 = D2 . D1 / l2 = (c1^2 - a^2 + a s1 g) / l2.
  {
    path_polarisation& q = out.parallel;
    const float l1sq = c1 * c1, l1 = std::fabs(c1);
    const float l2sq = c2 * c2 + b * b, l2 = std::sqrt(l2sq);
    const bool has1 = l1 > vanish, has2 = l2 > vanish;
    q.d1 = has1 ? l1sq : 0.0f;
    q.d2 = has2 ? l2sq : 0.0f;
    if (has1) {
      const float n1k2 = (l1sq * a - s1 * c1 * c2) / l1;
      q.d12 = std::max(0.0f, 1.0f - n1k2 * n1k2);
    }
    if (has2) {
      const float n2k1 = (s1 - a * g) / l2;
      q.d21 = std::max(0.0f, 1.0f - n2k1 * n2k1);
      const float l21 = std::sqrt(q.d21);
      if (has1 && l21 > vanish) q.cos_21_1 = (l1sq - a * a + a * s1 * g) / (l2 * l21 * l1);
    }
  }
  return out;
}

}  // namespace korva
