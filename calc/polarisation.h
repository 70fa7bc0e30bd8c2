// Polarisation factors of the scattering paths of one multiple-diffraction
// event, for one state of the incident polarisation.
#pragma once

namespace korva {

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
// no trigonometric call.
scattering_frame scattering_frame_of_sines(float cos_2th1, float sin_2th1, float sin_th2, float sin_th3);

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
polarisation_pair polarisation_factors_of_both_states(const scattering_frame& f);

}  // namespace korva
