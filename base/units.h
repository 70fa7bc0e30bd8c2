// Physical constants and angle conversions, each spelt once, in the single
// precision the calculation works in.
#pragma once

#include <cstdint>

namespace korva {

using int32 = std::int32_t;

// Angles: degrees in the job file and the listing, radians inside.
constexpr float deg_to_rad = 0.017453299f;  // pi / 180
constexpr float rad_to_deg = 57.29578f;     // 180 / pi
constexpr float pi_float = 3.1415927f;
constexpr float half_pi = 1.5707963f;
constexpr float two_pi = 6.2831855f;
// Square degrees per steradian, (180 / pi)^2: turns an intensity per
// steradian of angular acceptance into one per square degree.
constexpr float square_degrees_per_steradian = 3282.8064f;

// Classical electron radius r_e in fm (1e-13 cm): X-ray scattering length
// of one electron.
constexpr float electron_radius_fm = 2.817938f;
// Avogadro's number in units of 1e23 per mol, and its inverse.
constexpr float avogadro_1e23 = 6.0225701f;
constexpr float inverse_avogadro_1e23 = 0.16604207f;

// Displacement parameters: beta_ij = 2 pi^2 a*_i a*_j U_ij.
constexpr float two_pi_squared = 19.739208f;
constexpr float inverse_two_pi_squared = 0.05066059f;
// Volume of the unit sphere, 4 pi / 3.
constexpr float sphere_volume_factor = 4.1887903f;

// Lengths: micrometres of the job file to cm, Angstrom to cm.
constexpr float cm_per_micrometre = 1.0e-4f;
constexpr float micrometre_per_cm = 1.0e4f;
constexpr float cm_per_angstrom = 1.0e-8f;
constexpr float angstrom_per_cm = 1.0e8f;  // also 1/Angstrom per 1/cm

// Photon energy and wavelength: lambda (Angstrom) = hc / E (keV), hc in
// keV Angstrom (CODATA 2018).  Kept in double: it turns an energy the user
// gives into the wavelength the calculation then holds in single precision.
constexpr double hc_kev_angstrom = 12.398419843;
// Neutron kinetic energy and wavelength: E (keV) = h^2 / (2 m_n lambda^2),
// h^2 / 2 m_n in keV Angstrom^2 from CODATA 2018 h and m_n.
constexpr double neutron_h2_over_2m_kev_angstrom2 = 81.80421035828022e-6;

}  // namespace korva
