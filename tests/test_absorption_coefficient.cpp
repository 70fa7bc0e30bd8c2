// Linear absorption coefficient and density.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/absorption_coefficient.h"

namespace korva {
namespace {

// Types given by atomic number and atoms per cell.
std::vector<chemical_type> content(const std::vector<int32>& z, const std::vector<float>& per_cell) {
  std::vector<chemical_type> types(z.size());
  for (std::size_t j = 0; j < z.size(); ++j) {
    types[j].z = z[j];
    types[j].per_cell = per_cell[j];
  }
  return types;
}

// One element, one atom per cell of 100 A^3: the listing must stay empty.
float mu_of(int32 z, float lambda) {
  std::ostringstream out;
  const float mu = xray_absorption(content({z}, {1}), lambda, 100.0f, out).mu;
  EXPECT_EQ(out.str(), "") << "Z " << z << " lambda " << lambda;
  return mu;
}

constexpr float cu_ka = 1.540598f, mo_ka = 0.7093f;
const float fe_a = 2.8665f;  // bcc iron, 2 atoms per cell
const float fe_vol = fe_a * fe_a * fe_a;

TEST(AbsorptionTable, CarriesThePrintedRowsAndWeights) {
  const float fe[16] = {126, 27.2f, 1.743f, 9.95f, 0.433f, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 55.847f};
  const float au[16] = {0,   0,  0,       492,   240,   0.8633f, 425,  194, 0.90254f,
                        247, 83, 1.0399f, 82.3f, 16.6f, 3.75f,   196.96654f};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(absorption_table[25][i], fe[i]) << "Fe column " << i;
    EXPECT_EQ(absorption_table[78][i], au[i]) << "Au column " << i;
  }
  EXPECT_EQ(absorption_table[0][1], 4.66e-6f);
  EXPECT_EQ(atomic_weight[0], 1.00794f);
  EXPECT_EQ(atomic_weight[5], 12.0107f);
  EXPECT_EQ(atomic_weight[91], 238.0289f);
}

// Mass absorption coefficients mu/rho of the printed tables of the 1960s,
// which the fit reproduces to a few per cent; iron takes the pair below its
// K edge (1.743 A) for both lines.
TEST(XrayAbsorption, MassAbsorptionOfTheTubeLines) {
  struct row {
    int32 z;
    float lambda;
    double mu_rho;  // cm^2/g
  };
  const row rows[] = {{26, cu_ka, 308}, {26, mo_ka, 38.5}, {79, cu_ka, 208},
                      {79, mo_ka, 115}, {14, cu_ka, 60.6}, {14, mo_ka, 6.53}};
  for (const row& r : rows) {
    std::ostringstream out;
    const auto a = xray_absorption(content({r.z}, {4}), r.lambda, 150.0f, out);
    EXPECT_NEAR(a.mu / a.density, r.mu_rho, 0.04 * r.mu_rho) << "Z " << r.z << " lambda " << r.lambda;
    EXPECT_EQ(out.str(), "");
  }
}

// Densities of three crystals from their cells: bcc iron, diamond-structure
// silicon (8 atoms in a = 5.4309 A) and rock salt (4 + 4 in a = 5.6402 A).
TEST(XrayAbsorption, DensityOfKnownCrystals) {
  struct row {
    std::vector<int32> z;
    std::vector<float> n;
    float a;
    double density;  // g/cm^3
  };
  const row rows[] = {{{26}, {2}, fe_a, 7.874}, {{14}, {8}, 5.4309f, 2.329}, {{11, 17}, {4, 4}, 5.6402f, 2.165}};
  for (const row& r : rows) {
    std::ostringstream out;
    const float vol = r.a * r.a * r.a;
    EXPECT_NEAR(xray_absorption(content(r.z, r.n), cu_ka, vol, out).density, r.density, 0.002) << r.a;
    EXPECT_NEAR(neutron_density(content(r.z, r.n), vol, out), r.density, 0.002) << r.a;
    EXPECT_EQ(out.str(), "");
  }
}

// mu and the density are sums over the atoms per volume: linear in the
// content, inverse in the cell volume, additive over the types.
TEST(XrayAbsorption, ScalesWithContentAndVolume) {
  std::ostringstream out;
  const auto base = xray_absorption(content({26, 14}, {2, 3}), cu_ka, 80.0f, out);
  const auto twice = xray_absorption(content({26, 14}, {4, 6}), cu_ka, 80.0f, out);
  const auto larger = xray_absorption(content({26, 14}, {2, 3}), cu_ka, 160.0f, out);
  const auto fe = xray_absorption(content({26}, {2}), cu_ka, 80.0f, out);
  const auto si = xray_absorption(content({14}, {3}), cu_ka, 80.0f, out);
  EXPECT_FLOAT_EQ(twice.mu, 2 * base.mu);
  EXPECT_FLOAT_EQ(twice.density, 2 * base.density);
  EXPECT_FLOAT_EQ(larger.mu, 0.5f * base.mu);
  EXPECT_FLOAT_EQ(larger.density, 0.5f * base.density);
  EXPECT_FLOAT_EQ(base.mu, fe.mu + si.mu);
  EXPECT_FLOAT_EQ(base.density, fe.density + si.density);
  EXPECT_EQ(out.str(), "");
}

// A wavelength right on an edge belongs to the short-wavelength (absorbing)
// side: the value there continues the range below the edge.  The K edge of
// iron is the largest step, by a factor of about eight.
TEST(XrayAbsorption, EdgeWavelengthBelongsToTheShortSide) {
  struct row {
    int32 z;
    float edge;
  };
  const row rows[] = {{26, 1.743f}, {79, 0.8633f}, {79, 0.90254f}, {56, 2.3628f}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "Z " << r.z << " edge " << r.edge);
    const float on = mu_of(r.z, r.edge);
    const float below = mu_of(r.z, std::nextafter(r.edge, 0.0f));
    const float above = mu_of(r.z, std::nextafter(r.edge, 100.0f));
    EXPECT_NEAR(on, below, 1e-5 * below);
    EXPECT_GT(on, 1.05f * above);
  }
  const float jump = mu_of(26, 1.743f) / mu_of(26, std::nextafter(1.743f, 100.0f));
  EXPECT_GT(jump, 7.0f);
  EXPECT_LT(jump, 10.0f);
}

// Past the last tabulated edge the last pair is carried on, without a step,
// and with a note.
TEST(XrayAbsorption, BeyondTheLastEdgeTheLastRangeIsExtrapolated) {
  std::ostringstream out;
  const float on = xray_absorption(content({26}, {2}), 10.0f, fe_vol, out).mu;
  EXPECT_EQ(out.str(), "");  // on the last edge: no note
  const float past = xray_absorption(content({26}, {2}), std::nextafter(10.0f, 20.0f), fe_vol, out).mu;
  EXPECT_NEAR(past, on, 1e-5 * on);
  xray_absorption(content({26}, {2}), 12.0f, fe_vol, out);
  EXPECT_EQ(out.str(),
            " The absorption table of the atomic number  26 ends at 10.0000 A; its last range is extrapolated\n"
            " The absorption table of the atomic number  26 ends at 10.0000 A; its last range is extrapolated\n");
}

// Gold at 6 A: 82.3 * 6^3 - 16.6 * 6^4 < 0, so the photoabsorption is held
// at 0 and only Compton scattering is left: mu = sigma_KN times the electron
// density, with the Klein-Nishina cross-section from its expansion in
// k = lambda_C / lambda, sigma_T (1 - 2k + 26/5 k^2 - 133/10 k^3).
TEST(XrayAbsorption, OnlyComptonScatteringFarBeyondTheEdges) {
  std::ostringstream out;
  const float vol = 67.8f;
  const float mu = xray_absorption(content({79}, {4}), 6.0f, vol, out).mu;
  EXPECT_NE(out.str().find("atomic number  79 ends at  3.7500 A"), std::string::npos);
  const double r_e = 2.8179403e-13;                       // cm
  const double sigma_t = 8.0 * M_PI / 3.0 * r_e * r_e;  // cm^2
  const double k = 0.024263 / 6.0;
  const double sigma = sigma_t * (1 - 2 * k + 26.0 / 5 * k * k - 133.0 / 10 * k * k * k);
  const double electrons_per_cm3 = 79 * 4 / (vol * 1e-24);
  EXPECT_NEAR(mu, sigma * electrons_per_cm3, 3e-4 * mu);
}

// Without absorption data mu is 1.0; the density comes from the standard
// weights while they exist and is 0 (unknown) otherwise.
TEST(XrayAbsorption, AtomicNumbersOutsideTheTable) {
  const std::string no_mu = " The linear absorption coefficient cannot be calculated for the atomic number ";
  const std::string no_w = " The atomic weight is not known for the atomic number ";
  const float vol = 100.0f;
  struct row {
    std::vector<int32> z;
    std::vector<float> n;
    double weight_sum;  // sum of A n (g/mol), negative: density unknown
    std::string out;
  };
  const row rows[] = {
      {{84}, {1}, 209.0, no_mu + " 84\n"},
      {{84, 8}, {2, 3}, 2 * 209.0 + 3 * 15.9994, no_mu + " 84\n"},
      {{8, 92}, {3, 1}, 3 * 15.9994 + 238.0289, no_mu + " 92\n"},
      {{93, 8}, {1, 1}, -1, no_mu + " 93\n" + no_w + " 93\n"},
      {{0, 90}, {1, 1}, -1, no_mu + "  0\n" + no_w + "  0\n" + no_mu + " 90\n"},
  };
  for (const row& r : rows) {
    std::ostringstream out;
    const auto a = xray_absorption(content(r.z, r.n), cu_ka, vol, out);
    EXPECT_EQ(a.mu, 1.0f);
    EXPECT_EQ(out.str(), r.out);
    // grams per cell over the cell volume
    const double want = r.weight_sum < 0 ? 0.0 : r.weight_sum / 6.02214e23 / (vol * 1e-24);
    EXPECT_NEAR(a.density, want, 1e-4 * want + 1e-7);
  }
}

TEST(XrayAbsorption, NonPositiveWavelengthGivesNoCoefficient) {
  std::ostringstream out;
  const float a = 5.4309f;
  const auto r = xray_absorption(content({14}, {8}), 0.0f, a * a * a, out);
  EXPECT_EQ(r.mu, 1.0f);
  EXPECT_EQ(out.str(),
            " The linear absorption coefficient cannot be calculated for the wavelength"
            "    0.00000\n");
  EXPECT_NEAR(r.density, 2.329, 0.002);
}

// An unknown weight stops the sum at once: one message, density 0, later
// types not looked at.
TEST(NeutronDensity, UnknownWeightGivesDensityZero) {
  const std::string no_w = " The atomic weight is not known for the atomic number ";
  struct row {
    std::vector<int32> z;
    std::string out;
  };
  const row rows[] = {{{8, 93}, no_w + " 93\n"}, {{93, 0}, no_w + " 93\n"}, {{0, 8}, no_w + "  0\n"}};
  for (const row& r : rows) {
    std::ostringstream out;
    EXPECT_EQ(neutron_density(content(r.z, std::vector<float>(r.z.size(), 2.0f)), 100.0f, out), 0.0f);
    EXPECT_EQ(out.str(), r.out);
  }
  std::ostringstream out;
  const double uranium = 2 * 238.0289 / 6.02214e23 / (100.0 * 1e-24);
  EXPECT_NEAR(neutron_density(content({92}, {2}), 100.0f, out), uranium, 2e-4 * uranium);
}

}  // namespace
}  // namespace korva
