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

}  // namespace

scattering_frame scattering_frame_of(float th1, float th2, float th3) {
  return scattering_frame_of(std::cos(2.0f * th1), std::sin(2.0f * th1), th2, th3);
}

scattering_frame scattering_frame_of(float c1, float s1, float th2, float th3) {
  return scattering_frame_of_sines(c1, s1, std::sin(th2), std::sin(th3));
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
  const bool has1 = l1 > vanish_polarisation * elen, has2 = l2 > vanish_polarisation * elen;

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
    if (has1 && l21 > vanish_polarisation) o.cos_21_1 = dot(D21, D1) / (l21 * l1);
  }
  return o;
}

}  // namespace korva
