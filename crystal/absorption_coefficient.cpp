// Linear absorption coefficient (X-rays) and density of the crystal.
#include "crystal/absorption_coefficient.h"

#include <algorithm>
#include <cmath>

#include "io/format.h"

namespace korva {

namespace {

constexpr const char* no_mu_z =
    R"(" The linear absorption coefficient cannot be"," calculated for the atomic number ",I3)";
constexpr const char* no_mu_lambda =
    R"(" The linear absorption coefficient cannot be"," calculated for the wavelength ",F10.5)";
constexpr const char* no_weight =
    R"(" The atomic weight is not known for the atomic number ",I3)";
constexpr const char* past_table =
    R"(" The absorption table of the atomic number ",I3," ends at",F8.4," A; its last range is extrapolated")";

// Triple (0..4) of the row whose range holds lambda.  Range k runs from the
// edge before it up to and including its own edge e_k: at the edge
// wavelength the photon energy just reaches the binding energy of the shell,
// so that shell already absorbs and the short-wavelength pair applies.
// Past the last edge there is no further range; the last pair is carried
// on and `past` is set.
int range_of(const float* row, float lambda, bool& past) {
  int last = -1;
  past = false;
  for (int k = 0; k < 5; ++k) {
    const float e = row[3 * k + 2];
    if (e <= 0.0f) continue;  // empty triple
    if (lambda <= e) return k;
    last = k;
  }
  past = true;
  return last;
}

// Compton (Klein-Nishina) scattering per electron, times Avogadro's number
// (cm^2), at lambda > 0.  The bracket is a difference of terms near 2 that
// cancel to O(k^2), with k = lambda_C / lambda of order 0.01; in single
// precision it would lose most of its digits (2 % at 2 A, a sign change near
// 10 A), so it is evaluated in double and only the result kept as a real.
float compton_cross_section(float lambda) {
  constexpr double compton_wavelength = 0.024262113;  // h / m c, Angstrom
  constexpr double two_pi_re2_per_mol = 0.30044827;   // 2 pi r_e^2 N_A, cm^2
  const double k = compton_wavelength / lambda;
  const double t = 1.0 + 2.0 * k;
  const double L = std::log1p(2.0 * k);
  return static_cast<float>(two_pi_re2_per_mol * (L / (2.0 * k) - (1.0 + 3.0 * k) / (t * t) +
                                                  ((1.0 + k) / (k * k)) * (2.0 * (1.0 + k) / t - L / k)));
}

// Mass absorption coefficient (cm^2/g) of atomic number z with table row
// `row` at lambda > 0: photoabsorption of the range holding lambda plus
// Compton scattering.
float mass_absorption(const float* row, int32 z, float lambda, float sigma, std::ostream& listing) {
  bool past = false;
  const int r = range_of(row, lambda, past);
  if (past) io::write(listing, past_table, {z, row[3 * r + 2]});
  const float c = row[3 * r], dd = row[3 * r + 1];
  const float l3 = lambda * lambda * lambda;
  // Photoabsorption cannot be negative; C l^3 - D l^4 only turns over when
  // the last range is extrapolated far beyond its edge.
  const float photo = std::max(c * l3 - dd * l3 * lambda, 0.0f);
  return photo + sigma * z / row[15];
}

}  // namespace

absorption_and_density xray_absorption(const std::vector<chemical_type>& types, float lambda, float vol,
                                       std::ostream& listing) {
  bool failed = false;
  float sigma = 0.0f;
  if (lambda > 0.0f) {
    sigma = compton_cross_section(lambda);
  } else {
    io::write(listing, no_mu_lambda, {lambda});
    failed = true;
  }

  bool no_density = false;
  float sa = 0.0f, sm = 0.0f;
  for (const chemical_type& type : types) {
    const int32 z = type.z;
    const float cnt = type.per_cell;
    if (z < 1 || z > 83) {
      io::write(listing, no_mu_z, {z});
      failed = true;
      // the density still follows from the standard weight where it exists
      if (z >= 1 && z <= 92) {
        sa += atomic_weight[z - 1] * cnt;
      } else {
        io::write(listing, no_weight, {z});
        no_density = true;
      }
      continue;
    }
    const float* row = absorption_table[z - 1];
    const float a = row[15];
    sa += a * cnt;
    if (!(lambda > 0.0f)) continue;  // no coefficient without a wavelength
    const float m = mass_absorption(row, z, lambda, sigma, listing);
    sm += a * m * cnt * inverse_avogadro_1e23;
  }

  absorption_and_density r;
  r.mu = failed ? 1.0f : 10.0f * sm / vol;
  r.density = no_density ? 0.0f : 10.0f * sa / (avogadro_1e23 * vol);
  return r;
}

float neutron_density(const std::vector<chemical_type>& types, float vol, std::ostream& listing) {
  float s = 0.0f;
  for (const chemical_type& type : types) {
    const int32 z = type.z;
    if (z < 1 || z > 92) {
      io::write(listing, no_weight, {z});
      return 0.0f;
    }
    s += atomic_weight[z - 1] * type.per_cell;
  }
  return 10.0f * s / (avogadro_1e23 * vol);
}

}  // namespace korva
