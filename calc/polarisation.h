// Polarisation factors of the scattering paths of one multiple-diffraction
// event, for one state of the incident polarisation.
#pragma once

#include <cmath>

#include "base/branch_free.h"

namespace korva {

// A polarisation vector shorter than this fraction of the incident one is
// rounding noise: its direction carries no information.
inline constexpr float vanish_polarisation = 1.0e-6f;

// |D|^2 of the waves on each path, and the agreement of the two waves that
// reach the primary direction k1.
struct path_polarisation {
  float d1 = 0;   // |D1|^2   primary
  float d2 = 0;   // |D2|^2   secondary
  float d12 = 0;  // |D12|^2  primary, then coupling into k2
  float d21 = 0;  // |D21|^2  secondary, then coupling into k1
  float cos_21_1 = 0;  // cosine between D21 and D1
};

// Directions k1 and k2 of the primary and secondary beams for the Bragg
// angles th1, th2, th3 (radians) of primary, secondary and coupling
// reflection; the incident beam is (1, 0, 0).
struct scattering_frame {
  float k1[3], k2[3];
};
scattering_frame scattering_frame_of(float th1, float th2, float th3);
// The same with cos and sin of 2 th1 given (the primary's, once per pass).
scattering_frame scattering_frame_of(float cos_2th1, float sin_2th1, float th2, float th3);
// The same from sin th2 and sin th3 (lambda sin(theta)/lambda, at most 1):
// no trigonometric call.  Inline and without branches, so that a loop over
// many events is vectorised.
inline scattering_frame scattering_frame_of_sines(float c1, float s1, float sin_th2, float sin_th3) {
  // cos 2th = 1 - 2 sin^2 th, sin 2th = 2 sin th cos th with th in [0, pi/2].
  const float c2 = 1.0f - 2.0f * sin_th2 * sin_th2;
  const float cos_th2_sq = 1.0f - sin_th2 * sin_th2;
  const float s2 = 2.0f * sin_th2 * std::sqrt(0.0f < cos_th2_sq ? cos_th2_sq : 0.0f);
  const float c3 = 1.0f - 2.0f * sin_th3 * sin_th3;

  // Angle Phi between the two scattering planes, in [0, pi]; a beam along
  // k0 (or against it) leaves the plane undefined, any Phi serves then.
  const float num = c3 - c1 * c2, den = s1 * s2;
  float cphi = pick(den != 0.0f, num / den, num < 0.0f ? -1.0f : 1.0f);
  cphi = pick(std::fabs(cphi) > 1.0f, std::copysign(1.0f, cphi), cphi);
  const float sin_sq = 1.0f - cphi * cphi;
  const float sphi = std::sqrt(0.0f < sin_sq ? sin_sq : 0.0f);
  return {{c1, s1, 0.0f}, {c2, s2 * cphi, s2 * sphi}};
}

// (e1, e2, e3): incident polarisation, perpendicular to the incident beam.
// A polarisation that vanishes on a path gives factors 0 for every result
// that needs its direction.
path_polarisation polarisation_factors(const scattering_frame& f, float e1, float e2, float e3);
path_polarisation polarisation_factors(float th1, float th2, float th3, float e1, float e2, float e3);

// The factors for the two incident states the calculation averages over,
// e = (0, 0, 1) perpendicular to the primary scattering plane and
// e = (0, 1, 0) in it, in closed form: the same as polarisation_factors
// gives for them, to rounding.
struct polarisation_pair {
  path_polarisation perpendicular, parallel;
};
// Inline and without branches, so that a loop over many events is
// vectorised.
inline polarisation_pair polarisation_factors_of_both_states(const scattering_frame& f) {
  constexpr float vanish = vanish_polarisation;
  // max(0, v) as std::max gives it: a NaN v gives 0.
  const auto at_least_0 = [](float v) { return 0.0f < v ? v : 0.0f; };
  // k1 = (c1, s1, 0) and k2 = (c2, a, b) are unit vectors; g = k1 . k2.
  const float c1 = f.k1[0], s1 = f.k1[1];
  const float c2 = f.k2[0], a = f.k2[1], b = f.k2[2];
  const float g = c1 * c2 + s1 * a;
  polarisation_pair out;

  // e = (0, 0, 1): D1 = e, D2 = e - b k2 with |D2|^2 = 1 - b^2 = c2^2 + a^2
  // (the sum, free of cancellation where k2 nears e); D12 = D2;
  // n2 . k1 = -b g / l2, and D21 . D1 = l2.  A vanishing D2 leaves d21 and
  // cos_21_1 at 0.
  {
    path_polarisation& o = out.perpendicular;
    const float l2sq = c2 * c2 + a * a, l2 = std::sqrt(l2sq);
    o.d1 = 1.0f;
    const bool has2 = l2 > vanish;
    o.d2 = has2 ? l2sq : 0.0f;
    o.d12 = l2sq;
    const float n2k1 = -b * g / l2;
    o.d21 = pick(has2, at_least_0(1.0f - n2k1 * n2k1), 0.0f);
    const float l21 = std::sqrt(o.d21);
    o.cos_21_1 = pick(has2 && l21 > vanish, l2 / l21, 0.0f);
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
    const float n1k2 = (l1sq * a - s1 * c1 * c2) / l1;
    q.d12 = pick(has1, at_least_0(1.0f - n1k2 * n1k2), 0.0f);
    const float n2k1 = (s1 - a * g) / l2;
    q.d21 = pick(has2, at_least_0(1.0f - n2k1 * n2k1), 0.0f);
    const float l21 = std::sqrt(q.d21);
    q.cos_21_1 = pick(has1 && l21 > vanish, (l1sq - a * a + a * s1 * g) / (l2 * l21 * l1), 0.0f);
  }
  return out;
}

}  // namespace korva
