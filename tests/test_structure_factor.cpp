// X-ray form factors, neutron scattering lengths and both structure factors.
#include <gtest/gtest.h>

#include <bit>

#include <array>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crystal/centring.h"
#include "crystal/crystal.h"
#include "crystal/form_factors.h"
#include "crystal/neutron.h"
#include "crystal/structure_factor.h"
#include "crystal/space_groups.h"
#include "crystal/structure_factor_cache.h"
#include "io/job_stop.h"

using namespace korva;

namespace {

constexpr float pi_f = 3.1415927f;

using beta6 = std::array<float, 6>;
using mat3 = std::array<std::array<float, 3>, 3>;
constexpr mat3 unit = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// A crystal under test with its listing and scratch.
struct job {
  std::ostringstream out;
  crystal c;
  structure_factor_workspace w;
  structure_factor_value xray(int32 h, int32 k, int32 l, float s) {
    return xray_structure_factor(c, {h, k, l}, s, w, out);
  }
  structure_factor_value neutron(int32 h, int32 k, int32 l) {
    return neutron_structure_factor(c, {h, k, l}, w, out);
  }
};

// X-ray type with the job file's f' and f'' and radiation "dl" (the
// dispersion terms stay as given).
chemical_type xray_type(const std::string& sym, float fp = 0, float fpp = 0) {
  chemical_type t;
  t.symbol = sym;
  t.f_prime = fp;
  t.f_double_prime = fpp;
  lookup_form_factor(t, "dl");
  return t;
}

// Neutron type with its length b.
chemical_type neutron_type(float b) {
  chemical_type t;
  t.f_prime = b;
  return t;
}

void add_atom(crystal& c, int32 type, float occ, std::array<float, 3> x, beta6 b = {}) {
  atom_site a;
  a.type = static_cast<float>(type);
  a.occupancy = occ;
  a.xyz = x;
  a.beta = b;
  c.atoms.push_back(a);
}

void set_ops(crystal& c, const std::vector<std::pair<mat3, std::array<float, 3>>>& ops, bool centro) {
  c.sym.centrosymmetric = centro;
  c.sym.ops.clear();
  for (const auto& [r, t] : ops) {
    symmetry_operator op;
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) op.rot[i][k] = r[i][k];
      op.trans[i] = t[i];
    }
    c.sym.ops.push_back(op);
  }
}

// Rock salt in P1 or P-1 (atoms on inversion centres at half occupancy),
// the F-centring written out as atoms.
void rock_salt(crystal& c, bool centro, float biso) {
  const float w = centro ? 0.5f : 1.0f;
  const beta6 b = {biso, biso, biso, 0, 0, 0};
  const std::array<std::array<float, 3>, 4> fcc = {{{0, 0, 0}, {0, .5f, .5f}, {.5f, 0, .5f}, {.5f, .5f, 0}}};
  for (auto p : fcc) add_atom(c, 1, w, p, b);
  for (auto p : fcc) add_atom(c, 2, w, {p[0] + .5f, p[1] + .5f, p[2] + .5f}, b);
  set_ops(c, {{unit, {0, 0, 0}}}, centro);
}

// Ionic charge written in a table symbol ("O1-" -> -1, "Fe3+" -> 3).
int charge_of(const std::string& sym) {
  for (std::size_t i = 0; i + 1 < sym.size(); ++i)
    if (sym[i] >= '1' && sym[i] <= '9' && (sym[i + 1] == '+' || sym[i + 1] == '-'))
      return (sym[i] - '0') * (sym[i + 1] == '+' ? 1 : -1);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- lookup

TEST(LookupFormFactor, FindsSymbolsWithTheirRows) {
  struct row {
    const char* sym;
    int32 z;
    std::array<float, 14> coef;
  };
  const row rows[] = {
      {"H", 1, {0.489918f, 20.6593f, 0.262003f, 7.74039f, 0.196767f, 49.5519f, 0.049879f, 2.20159f,
                0.001305f, -100, 0, 0, 0, 2.0f}},
      {"O1-", 8, {4.1916f, 12.8573f, 1.63969f, 4.17236f, 1.52673f, 47.0179f, -20.307f, -0.01404f,
                  21.9412f, 1.3053f, -0.83742f, -0.16738f, 0.475f, 1.5f}},
      {"Fe  ", 26, {11.7695f, 4.7611f, 7.3573f, 0.3072f, 3.5222f, 15.3535f, 2.3045f, 76.8805f,
                    1.0369f, 3.9979f, -2.1108f, 3.9817f, -2.7199f, 2.0f}},
      {"U", 92, {36.0228f, 0.5293f, 23.4128f, 3.3253f, 14.9491f, 16.0927f, 4.188f, 100.613f,
                 13.3966f, 3.7665f, -0.47542f, 0.1685f, 0.0506f, 2.0f}},
  };
  for (const auto& r : rows) {
    const chemical_type t = xray_type(r.sym);
    EXPECT_EQ(t.z, r.z) << r.sym;
    EXPECT_EQ(t.coef, r.coef) << r.sym;
  }
  // other spellings of the table: silicon, the valence entries, the last row
  const std::pair<const char*, int32> more[] = {{"Siv", 14}, {"Siva", 14}, {"Si4+", 14},
                                                {"Cval", 6}, {"Fe3+", 26}, {"Cf", 98}};
  for (auto [sym, z] : more) EXPECT_EQ(xray_type(sym).z, z) << sym;
  EXPECT_EQ(form_factor_table.size(), 211u);
}

TEST(LookupFormFactor, RefusesUnknownSymbolWithMessage) {
  // After the message, the table's spellings of the same element.
  const std::pair<const char*, const char*> cases[] = {
      {"Si", " The table spells this element: Siv, Siva, Si4+\n"},
      {"fe", " The table spells this element: Fe, Fe2+, Fe3+\n"},
      {"FE", " The table spells this element: Fe, Fe2+, Fe3+\n"},
      {"Fe+3", " The table spells this element: Fe, Fe2+, Fe3+\n"},
      {"Fe 3", " The table spells this element: Fe, Fe2+, Fe3+\n"},
      {"Qq", ""},
      {"3+", ""}};
  for (auto [sym, hint] : cases) {
    chemical_type t;
    t.symbol = sym;
    t.z = -7;
    t.f_prime = 1.5f;
    t.f_double_prime = 2.5f;
    const std::string padded = (std::string(sym) + "    ").substr(0, 4);
    try {
      lookup_form_factor(t, "Cu");
      ADD_FAILURE() << sym << ": no stop";
    } catch (const job_stop& e) {
      EXPECT_EQ(e.listing_text(),
                " The chemical symbol: " + padded +
                    " does not correspond to an atom/ion name\n"
                    " given in the Table 6.1.1.4 of the International Tables for Crystallography,\n"
                    " Vol. C, p. 500 - 502\n" + hint)
          << sym;
    }
    EXPECT_EQ(t.z, -7);
    EXPECT_EQ(t.f_prime, 1.5f);
    EXPECT_EQ(t.f_double_prime, 2.5f);
    EXPECT_EQ(t.coef, (std::array<float, 14>{}));
  }
}

TEST(LookupFormFactor, AnodeChoosesDispersionTerms) {
  struct row {
    const char* anode;
    float fp, fpp;
  };
  // the job file gave f' = 1.5, f'' = 2.5
  const row rows[] = {{"Cu", -1.1336f, 3.1974f},
                      {"Mo", 0.3463f, 0.8444f},
                      {"Ag", 0.2886f, 0.5448f},
                      {"dl", 1.5f, 2.5f},
                      {"cu", 1.5f, 2.5f}};
  for (const auto& r : rows) {
    chemical_type t;
    t.symbol = "Fe  ";
    t.f_prime = 1.5f;
    t.f_double_prime = 2.5f;
    lookup_form_factor(t, r.anode);
    EXPECT_EQ(t.f_prime, r.fp) << r.anode;
    EXPECT_EQ(t.f_double_prime, r.fpp) << r.anode;
  }
}

// ---------------------------------------------------------------- f0

// Forward scattering counts the electrons of the atom or ion: f0(0) = Z - q
// for every row of the table, to the accuracy of the fits.
TEST(FormFactor, ForwardValueCountsTheElectrons) {
  for (const form_factor_entry& e : form_factor_table) {
    const std::string sym(e.symbol);
    const chemical_type t = xray_type(sym);
    EXPECT_NEAR(form_factor_f0(t.coef, 0.0f), e.z - charge_of(sym), 0.07) << sym;
  }
}

// The electron cloud spreads the scattering: f0 falls with sin(theta)/lambda
// on each side of the join of the two fits, for every row.
TEST(FormFactor, FallsWithinEachFit) {
  for (const form_factor_entry& e : form_factor_table) {
    const chemical_type t = xray_type(e.symbol);
    const float limit = t.coef[13];
    float prev = form_factor_f0(t.coef, 0.0f);
    for (int i = 1; i <= 1200; ++i) {
      const float s = 0.005f * static_cast<float>(i);
      const float f = form_factor_f0(t.coef, s);
      const bool across_join = s > limit && s - 0.005f <= limit;
      if (!across_join) {
        ASSERT_LE(f, prev * (1 + 1e-6f)) << e.symbol << " s " << s;
      }
      prev = f;
    }
  }
}

// The two fits do not meet exactly; the limit itself still belongs to the
// Gaussian fit, whose value is continuous from below.
TEST(FormFactor, LimitBelongsToTheGaussianFit) {
  for (const char* sym : {"Fe", "O1-", "Siv"}) {
    const chemical_type t = xray_type(sym);
    const float limit = t.coef[13];
    const float at = form_factor_f0(t.coef, limit);
    const float below = form_factor_f0(t.coef, limit - 1e-4f);
    const float above = form_factor_f0(t.coef, std::nextafter(limit, 7.0f));
    EXPECT_NEAR(at, below, 1e-4f * at) << sym;
    EXPECT_GT(std::abs(above - at), 1e-3f * at) << sym;
  }
  // hydrogen has no high-angle form: practically nothing beyond the limit
  EXPECT_LT(form_factor_f0(xray_type("H").coef, 2.5f), 1e-30f);
}

// ---------------------------------------------------------------- X-rays

TEST(XrayStructureFactor, RockSaltClosedForms) {
  // a = 5.64, isotropic beta; Na1+ and Cl1- with f' only (no f'')
  const float a = 5.64f, biso = 0.004f;
  for (bool centro : {true, false}) {
    job j;
    j.c.types = {xray_type("Na1+", 0.1f), xray_type("Cl1-", 0.3f)};
    rock_salt(j.c, centro, biso);
    struct row {
      int32 h, k, l, sign;
      float phase;
    };
    const row rows[] = {{2, 0, 0, +1, 0}, {1, 1, 1, -1, pi_f}, {0, 0, 4, +1, 0}, {-1, 3, 1, -1, pi_f}};
    for (const row& r : rows) {
      const int32 q = r.h * r.h + r.k * r.k + r.l * r.l;
      const float s = std::sqrt(float(q)) / (2 * a);
      const double fna = form_factor_f0(j.c.types[0].coef, s) + 0.1;
      const double fcl = form_factor_f0(j.c.types[1].coef, s) + 0.3;
      const double expect = 4 * std::abs(fcl * r.sign + fna) * std::exp(-biso * q);
      const auto v = j.xray(r.h, r.k, r.l, s);
      EXPECT_NEAR(v.modulus, expect, 1e-4 * expect) << centro << " " << r.h << r.k << r.l;
      // exact 0 / pi when the inversion pairs cancel the sines; in P1 the
      // float sines of multiples of pi leave a tiny imaginary part
      if (centro) {
        EXPECT_EQ(v.phase, r.phase) << r.h << r.k << r.l;
        EXPECT_EQ(v.imag, 0.0f);
      } else {
        EXPECT_NEAR(v.phase, r.phase, 1e-5) << r.h << r.k << r.l;
        EXPECT_NEAR(v.imag, 0.0f, 1e-4);
      }
    }
    EXPECT_LT(j.xray(1, 0, 0, 0.0887f).modulus, 1e-4f);  // extinct by the centring
    EXPECT_EQ(j.out.str(), "");
  }
}

TEST(XrayStructureFactor, DiamondSilicon) {
  job j;
  j.c.types = {xray_type("Siv")};
  const beta6 b = {0.002f, 0.002f, 0.002f, 0, 0, 0};
  const std::array<std::array<float, 3>, 4> fcc = {{{0, 0, 0}, {0, .5f, .5f}, {.5f, 0, .5f}, {.5f, .5f, 0}}};
  for (auto p : fcc) add_atom(j.c, 1, 1, p, b);
  for (auto p : fcc) add_atom(j.c, 1, 1, {p[0] + .25f, p[1] + .25f, p[2] + .25f}, b);
  set_ops(j.c, {{unit, {0, 0, 0}}}, false);
  const float a = 5.431f;
  EXPECT_LT(j.xray(2, 2, 2, std::sqrt(12.0f) / (2 * a)).modulus, 1e-4f);
  // F(111) = 4 f (1 - i) T: modulus 4 sqrt(2) f T, phase 7 pi / 4 (not -pi / 4)
  const float s = std::sqrt(3.0f) / (2 * a);
  const auto v = j.xray(1, 1, 1, s);
  const double expect = 4 * std::sqrt(2.0) * form_factor_f0(j.c.types[0].coef, s) * std::exp(-0.006);
  EXPECT_NEAR(v.modulus, expect, 1e-4 * expect);
  EXPECT_NEAR(v.phase, 7 * M_PI / 4, 1e-5);
}

// One atom under the operator (-y + 1/4, x, z + 1/2) against the same two
// atoms written out in P1 with the rotated displacement tensor.
TEST(XrayStructureFactor, OperatorsActOnIndicesAndTensor) {
  const std::array<float, 3> x = {0.11f, 0.23f, 0.37f};
  const beta6 b = {0.010f, 0.004f, 0.006f, 0.002f, -0.001f, 0.003f};
  const mat3 four = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  job sym, p1;
  sym.c.types = p1.c.types = {xray_type("Fe", 0.5f, 1.2f)};
  add_atom(sym.c, 1, 0.8f, x, b);
  set_ops(sym.c, {{unit, {0, 0, 0}}, {four, {0.25f, 0, 0.5f}}}, false);
  add_atom(p1.c, 1, 0.8f, x, b);
  add_atom(p1.c, 1, 0.8f, {0.25f - x[1], x[0], x[2] + 0.5f}, {b[1], b[0], b[2], -b[3], -b[5], b[4]});
  set_ops(p1.c, {{unit, {0, 0, 0}}}, false);
  for (auto [h, k, l] : {std::array{1, 2, 3}, std::array{-2, 1, 1}, std::array{3, 0, -2}}) {
    const auto v1 = sym.xray(h, k, l, 0.3f), v2 = p1.xray(h, k, l, 0.3f);
    EXPECT_NEAR(v1.modulus, v2.modulus, 1e-4 * v2.modulus) << h << k << l;
    EXPECT_NEAR(v1.phase, v2.phase, 1e-4) << h << k << l;
    EXPECT_NEAR(v1.imag, v2.imag, 1e-4 * v2.modulus);
  }
}

// For an atom at the origin F / f0 is the temperature factor T = exp(-q(h))
// alone.  q is a quadratic form: even in h, q(2h) = 4 q(h), and it obeys the
// parallelogram law q(h + k) + q(h - k) = 2 q(h) + 2 q(k).
TEST(XrayStructureFactor, TemperatureFactorIsAQuadraticForm) {
  const beta6 b = {0.010f, 0.004f, 0.006f, 0.002f, -0.001f, 0.003f};
  job j;
  j.c.types = {xray_type("Fe")};
  add_atom(j.c, 1, 1.0f, {0, 0, 0}, b);
  set_ops(j.c, {{unit, {0, 0, 0}}}, false);
  const float s = 0.3f;
  const double f0 = form_factor_f0(j.c.types[0].coef, s);
  auto q = [&](std::array<int32, 3> h) {
    const auto v = j.xray(h[0], h[1], h[2], s);
    EXPECT_EQ(v.phase, 0.0f);
    return -std::log(v.modulus / f0);
  };
  const std::array<int32, 3> hs[] = {{1, 2, 3}, {-2, 1, 1}, {3, 0, -2}};
  for (const auto& h : hs) {
    const double qh = q(h);
    EXPECT_GT(qh, 0.0);
    EXPECT_NEAR(q({-h[0], -h[1], -h[2]}), qh, 1e-5);
    EXPECT_NEAR(q({2 * h[0], 2 * h[1], 2 * h[2]}), 4 * qh, 1e-4);
  }
  const auto& h = hs[0];
  const auto& k = hs[1];
  EXPECT_NEAR(q({h[0] + k[0], h[1] + k[1], h[2] + k[2]}) + q({h[0] - k[0], h[1] - k[1], h[2] - k[2]}),
              2 * q(h) + 2 * q(k), 1e-4);
  // the listed value of a single term: beta11 alone for (1 0 0)
  EXPECT_NEAR(q({1, 0, 0}), b[0], 1e-6);
}

TEST(XrayStructureFactor, ZeroReflectionAndLimitOfS) {
  // F(000) = (f0(0) + f') w * ns * 2 (centrosymmetric), f'' w * ns * 2 imaginary
  job j;
  j.c.types = {xray_type("Fe", 0.5f, 1.0f), xray_type("O1-", 0.2f, 0.1f)};
  add_atom(j.c, 1, 1.0f, {0.1f, 0.2f, 0.3f}, {0.01f, 0.01f, 0.01f, 0, 0, 0});
  add_atom(j.c, 2, 0.5f, {0.4f, 0.1f, 0.2f}, {0.01f, 0.01f, 0.01f, 0, 0, 0});
  const mat3 m = {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
  set_ops(j.c, {{unit, {0, 0, 0}}, {m, {0.5f, 0, 0.5f}}}, true);
  const double fe0 = form_factor_f0(j.c.types[0].coef, 0), o0 = form_factor_f0(j.c.types[1].coef, 0);
  auto v = j.xray(0, 0, 0, 0.0f);
  const double re = 4 * ((fe0 + 0.5) + 0.5 * (o0 + 0.2)), im = 4 * (1.0 + 0.5 * 0.1);
  EXPECT_NEAR(v.imag, im, 1e-5);
  EXPECT_NEAR(v.modulus, std::hypot(re, im), 1e-4);
  EXPECT_NEAR(v.phase, std::atan(im / re), 1e-6);
  // without f'' the phase is exactly 0
  for (auto& t : j.c.types) t.f_double_prime = 0;
  v = j.xray(0, 0, 0, 0.0f);
  EXPECT_EQ(v.phase, 0.0f);
  EXPECT_EQ(v.imag, 0.0f);

  // s = 6.0 is computed, anything above gives 0 at once
  EXPECT_GT(j.xray(20, 10, 30, 6.0f).modulus, 0.0f);
  v = j.xray(20, 10, 30, 6.01f);
  EXPECT_EQ(v.modulus, 0.0f);
  EXPECT_EQ(v.phase, 0.0f);
  EXPECT_EQ(v.imag, 0.0f);
  EXPECT_EQ(j.out.str(), "");
}

TEST(XrayStructureFactor, CentrosymmetricPhasesAreZeroOrPi) {
  job j;
  j.c.types = {xray_type("Fe", -1.1f), xray_type("O1-", 0.05f)};
  add_atom(j.c, 1, 1.0f, {0.13f, 0.27f, 0.41f}, {0.004f, 0.005f, 0.006f, 0.001f, 0, 0});
  add_atom(j.c, 2, 1.0f, {0.31f, 0.07f, 0.19f}, {0.008f, 0.008f, 0.008f, 0, 0, 0});
  set_ops(j.c, {{unit, {0, 0, 0}}, {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0.5f, 0}}}, true);
  int seen_pi = 0, seen_zero = 0;
  for (int32 h = -2; h <= 2; ++h)
    for (int32 k = 0; k <= 3; ++k)
      for (int32 l = 0; l <= 2; ++l) {
        const float ph = j.xray(h, k, l, 0.1f * (std::abs(h) + k + l)).phase;
        EXPECT_TRUE(ph == 0.0f || ph == pi_f) << h << k << l << " " << ph;
        (ph == 0.0f ? seen_zero : seen_pi)++;
      }
  EXPECT_GT(seen_pi, 0);
  EXPECT_GT(seen_zero, 0);
}

TEST(XrayStructureFactor, PhaseRules) {
  // exact values on the axes; elsewhere the angle in [-0.001, 2 pi)
  struct exact {
    float re, im, phase;
  };
  const exact on_axes[] = {{2, 0, 0}, {-2, 0, 3.1415927f}, {0, 3, 1.5707963f}, {0, -3, -1.5707963f}, {0, 0, 0}};
  for (const auto& r : on_axes) EXPECT_EQ(structure_factor_phase(r.re, r.im), r.phase) << r.re << " " << r.im;
  struct near {
    float re, im;
    double phase;
  };
  const near off_axes[] = {
      {1, 1, M_PI / 4},          {-1, 1, 3 * M_PI / 4},
      {-1, -1, 5 * M_PI / 4},    {1, -1, 7 * M_PI / 4},
      {1, -0.0005f, -0.0005},    // just below 0 stays negative
      {1, -0.002f, 2 * M_PI - 0.002},
  };
  for (const auto& r : off_axes)
    EXPECT_NEAR(structure_factor_phase(r.re, r.im), r.phase, 1e-6) << r.re << " " << r.im;

  // f clamped at 0 by a large negative f': only f'' < 0 scatters, F(000) is
  // purely imaginary with a negative part
  job j;
  j.c.types = {xray_type("Fe", -40.0f, -2.0f)};
  add_atom(j.c, 1, 1.0f, {0.2f, 0.3f, 0.1f});
  set_ops(j.c, {{unit, {0, 0, 0}}}, false);
  const auto v = j.xray(0, 0, 0, 0.0f);
  EXPECT_EQ(v.phase, -1.5707963f);
  EXPECT_EQ(v.modulus, 2.0f);
  EXPECT_EQ(v.imag, -2.0f);
}

TEST(XrayStructureFactor, SlightlyNegativeFormWarnsOnly) {
  job j;
  j.c.types = {xray_type("Fe")};
  add_atom(j.c, 1, 1.0f, {0, 0, 0}, {-1e-9f, 0, 0, 0, 0, 0});
  set_ops(j.c, {{unit, {0, 0, 0}}}, false);
  EXPECT_FLOAT_EQ(j.xray(1, 0, 0, 0.1f).modulus, form_factor_f0(j.c.types[0].coef, 0.1f));
  const std::string out = j.out.str();
  EXPECT_EQ(out.rfind("\n\nThe quadratic form for hkl =     1    0    0\n\n", 0), 0u) << out;
  EXPECT_NE(out.find(" of the atom   1 is not positive definite\n"), std::string::npos);
  EXPECT_EQ(out.find("Temperature factor"), std::string::npos);
}

// b1 = -0.01 under an operator that moves k into h': the warning on the
// listing, then the stop, both with the transformed indices of that
// operator and the atom's number.
TEST(XrayStructureFactor, NegativeDisplacementStops) {
  const std::string tensor =
      "please check the corresponding temperature parameters:\n"
      "  -0.01000   0.00000   0.00000   0.00000   0.00000   0.00000\n";
  for (bool neutron : {false, true}) {
    SCOPED_TRACE(neutron ? "neutron" : "x-ray");
    job j;
    j.c.types = {neutron ? neutron_type(1.0f) : xray_type("Fe", 1.0f)};
    add_atom(j.c, 1, 1.0f, {0.1f, 0.2f, 0.3f});
    add_atom(j.c, 1, 1.0f, {0.3f, 0.2f, 0.1f}, {-0.01f, 0, 0, 0, 0, 0});
    const mat3 swap = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    set_ops(j.c, {{unit, {0, 0, 0}}, {swap, {0, 0, 0}}}, false);
    std::string stop_text;
    try {
      if (neutron)
        j.neutron(0, 2, 1);
      else
        j.xray(0, 2, 1, 0.2f);
      ADD_FAILURE() << "no stop";
    } catch (const job_stop& e) {
      stop_text = e.listing_text();
    }
    const std::string q = neutron ? "" : " =     -0.04";
    const std::string t = neutron ? "" : " =     1.041";
    EXPECT_EQ(j.out.str(), "\n\nThe quadratic form for hkl =     2    0   -1\n\n"
                           "   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l" +
                               q + "\n\n of the atom   2 is not positive definite\n\n" + tensor);
    EXPECT_EQ(stop_text, "\n\nTemperature factor for hkl =     2    0   -1\n\n"
                         " T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l)" +
                             t + "\n\n of the atom   2 is greater than 1!\n\n" + tensor);
  }
}

// ---------------------------------------------------------------- neutrons

TEST(LookupScatteringLength, LengthsAndMessages) {
  struct row {
    const char* sym;
    float b_in;
    int32 z;
    float b_out;
    const char* listing;
    const char* stop;
  };
  const row rows[] = {
      {"Siv", 0, 14, 4.149f, "", ""},
      {"Fe", 5.0f, 26, 5.0f, "", ""},
      {"Fe", 0, 26, 9.45f, "", ""},  // Sears 1992; 9.54 before
      {"H", 0, 1, -3.739f, "", ""},
      {"U", 0, 92, 8.417f, "", ""},
      {"Po", 0, 84, 0, " The scattering length is not known for the atomic number  84\n", ""},
      {"Po", 2.0f, 84, 2.0f, "", ""},
      {"Si", 0, -7, 0, "",
       " The chemical symbol: Si   does not correspond to an atom name\n The table spells this element: Siv\n"},
      {"Si", 4.0f, -7, 4.0f, "",
       " The chemical symbol: Si   does not correspond to an atom name\n The table spells this element: Siv\n"},
      {"Fe3+", 0, -7, 0, "",
       " The chemical symbol: Fe3+ does not correspond to an atom name\n The table spells this element: Fe\n"},
      {"Qq", 0, -7, 0, "", " The chemical symbol: Qq   does not correspond to an atom name\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sym);
    std::ostringstream out;
    chemical_type t;
    t.symbol = r.sym;
    t.z = -7;
    t.f_prime = r.b_in;
    std::string stop;
    try {
      lookup_scattering_length(t, out);
    } catch (const job_stop& e) {
      stop = e.listing_text();
    }
    EXPECT_EQ(t.z, r.z);
    EXPECT_EQ(t.f_prime, r.b_out);
    EXPECT_EQ(out.str(), r.listing);
    EXPECT_EQ(stop, r.stop);
  }
}

TEST(NeutronStructureFactor, RockSalt) {
  const float biso = 0.004f, bna = 3.63f, bcl = 9.577f;
  for (bool centro : {true, false}) {
    job j;
    j.c.types = {neutron_type(bna), neutron_type(bcl)};
    rock_salt(j.c, centro, biso);
    struct row {
      int32 h, k, l;
      float sum, phase;
    };
    // (70 0 0) lies far beyond sin(theta)/lambda = 6 and is still computed
    for (const row& r : {row{2, 0, 0, bna + bcl, 0}, row{1, 1, 1, bcl - bna, pi_f}, row{3, 3, 1, bcl - bna, pi_f},
                         row{70, 0, 0, bna + bcl, 0}}) {
      const int32 q = r.h * r.h + r.k * r.k + r.l * r.l;
      const double expect = 4 * r.sum * std::exp(-biso * q);
      const auto v = j.neutron(r.h, r.k, r.l);
      EXPECT_NEAR(v.modulus, expect, 1e-4 * expect) << centro << " " << r.h << r.k << r.l;
      if (centro) {
        EXPECT_EQ(v.phase, r.phase) << r.h << r.k << r.l;
      } else {
        EXPECT_NEAR(v.phase, r.phase, 1e-4) << r.h << r.k << r.l;
      }
    }
    // a negative length scatters with phase pi
    j.c.types = {neutron_type(-3.739f), neutron_type(0.0f)};
    const auto v = j.neutron(0, 0, 0);
    EXPECT_NEAR(v.modulus, 4 * 3.739f, 1e-5);
    EXPECT_EQ(v.phase, pi_f);
    EXPECT_EQ(j.out.str(), "");
  }
}

TEST(NeutronStructureFactor, CentrosymmetricPhasesAreZeroOrPi) {
  job j;
  j.c.types = {neutron_type(-3.739f), neutron_type(5.803f)};
  add_atom(j.c, 1, 1.0f, {0.13f, 0.27f, 0.41f}, {0.004f, 0.005f, 0.006f, 0.001f, 0, 0});
  add_atom(j.c, 2, 1.0f, {0.31f, 0.07f, 0.19f}, {0.008f, 0.008f, 0.008f, 0, 0, 0});
  set_ops(j.c, {{unit, {0, 0, 0}}, {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0.5f, 0}}}, true);
  int seen_pi = 0;
  for (int32 h = -2; h <= 2; ++h)
    for (int32 k = 0; k <= 3; ++k)
      for (int32 l = 0; l <= 2; ++l) {
        const auto v = j.neutron(h, k, l);
        EXPECT_TRUE(v.phase == 0.0f || v.phase == pi_f) << h << k << l << " " << v.phase;
        EXPECT_EQ(v.imag, 0.0f);
        seen_pi += v.phase == pi_f;
      }
  EXPECT_GT(seen_pi, 0);
}

// ------------------------------------------------- centring and extinctions

// The centring copies made by expand_centring give the lattice extinctions:
// reflections breaking the lattice condition vanish, the others are the
// primitive value times the number of lattice points, at the same phase.
TEST(CentringExtinctions, ExpandedAtomsObeyTheLatticeConditions) {
  struct lattice {
    const char* name;
    int32 points;
    bool (*allowed)(int32, int32, int32);
  };
  const lattice lattices[] = {
      {"I", 2, [](int32 h, int32 k, int32 l) { return (h + k + l) % 2 == 0; }},
      {"A", 2, [](int32, int32 k, int32 l) { return (k + l) % 2 == 0; }},
      {"B", 2, [](int32 h, int32, int32 l) { return (h + l) % 2 == 0; }},
      {"C", 2, [](int32 h, int32 k, int32) { return (h + k) % 2 == 0; }},
      {"F", 4, [](int32 h, int32 k, int32 l) { return (h + k) % 2 == 0 && (h + l) % 2 == 0; }},
  };
  job prim;
  prim.c.types = {neutron_type(9.54f), neutron_type(-3.739f)};
  add_atom(prim.c, 1, 1.0f, {0.12f, 0.31f, 0.07f}, {0.004f, 0.005f, 0.006f, 0.001f, 0, 0});
  add_atom(prim.c, 2, 0.7f, {0.43f, 0.18f, 0.29f}, {0.008f, 0.006f, 0.007f, 0, 0.001f, 0});
  set_ops(prim.c, {{unit, {0, 0, 0}}, {{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 0.5f, 0}}}, false);
  structure_factor_workspace w;  // grows with the longer atom lists
  for (const lattice& L : lattices) {
    SCOPED_TRACE(L.name);
    crystal centred = prim.c;
    expand_centring(centred.atoms, L.name);
    ASSERT_EQ(centred.atoms.size(), prim.c.atoms.size() * L.points);
    for (int32 h = -2; h <= 2; ++h)
      for (int32 k = -1; k <= 2; ++k)
        for (int32 l = 0; l <= 3; ++l) {
          const auto p = prim.neutron(h, k, l);
          const auto c = neutron_structure_factor(centred, {h, k, l}, w, prim.out);
          if (!L.allowed(h, k, l)) {
            EXPECT_LT(c.modulus, 1e-4f * p.modulus + 1e-5f) << h << k << l;
          } else {
            EXPECT_NEAR(c.modulus, L.points * p.modulus, 1e-5 * L.points * p.modulus + 1e-5) << h << k << l;
            if (p.modulus > 1e-3f) {
              EXPECT_NEAR(std::remainder(c.phase - p.phase, 2 * M_PI), 0.0, 1e-4) << h << k << l;
            }
          }
        }
  }
  EXPECT_EQ(prim.out.str(), "");
}

// Whole space groups from the table, atoms on general positions with
// isotropic and anisotropic displacements, against the structure factor
// summed in double precision over every atom of the centred cell and every
// operator (the inversion-related half included).  The sums fold the
// centring copies into their originals.
TEST(StructureFactorSums, SpaceGroupsAgainstADoublePrecisionSum) {
  struct group {
    int32 number;
    bool hexagonal;
  };
  const group groups[] = {{230, false}, {227, false}, {15, false}, {9, false},  {43, false},
                          {122, false}, {19, false},  {194, true}, {167, true}, {1, false}};
  for (const group& g : groups) {
    SCOPED_TRACE(g.number);
    std::ostringstream sink;
    crystal c;
    c.sym = load_space_group(g.number, sink);
    c.types = {neutron_type(9.54f), neutron_type(-3.739f)};
    // Isotropic in the cell's metric (invariant under the group), then
    // anisotropic (not).
    const beta6 iso = g.hexagonal ? beta6{0.004f, 0.004f, 0.003f, 0.002f, 0, 0} : beta6{0.004f, 0.004f, 0.004f, 0, 0, 0};
    add_atom(c, 1, 1.0f, {0.12f, 0.31f, 0.07f}, iso);
    add_atom(c, 2, 0.5f, {0.43f, 0.18f, 0.29f}, iso);
    add_atom(c, 2, 0.25f, {0.27f, 0.66f, 0.81f}, {0.008f, 0.005f, 0.006f, 0.001f, -0.002f, 0.0015f});
    const std::size_t distinct = c.atoms.size();
    expand_centring(c.atoms, c.sym.name);
    structure_factor_workspace w;
    std::ostringstream out;
    prepare_structure_factors(c, w);
    std::vector<miller> batch;
    std::vector<std::complex<double>> wanted;
    std::vector<double> bounds;
    for (int32 h = -3; h <= 4; ++h)
      for (int32 k = -2; k <= 3; ++k)
        for (int32 l = -1; l <= 5; ++l) {
          std::complex<double> want{};
          double bound = 0;
          for (const atom_site& a : c.atoms)
            for (const symmetry_operator& op : c.sym.ops) {
              const auto& r = op.rot;
              const double hp = h * r[0][0] + k * r[1][0] + l * r[2][0];
              const double kp = h * r[0][1] + k * r[1][1] + l * r[2][1];
              const double lp = h * r[0][2] + k * r[1][2] + l * r[2][2];
              const auto& b = a.beta;
              const double q = b[0] * hp * hp + b[1] * kp * kp + b[2] * lp * lp + 2 * b[3] * hp * kp +
                               2 * b[4] * hp * lp + 2 * b[5] * kp * lp;
              const double turns = hp * a.xyz[0] + kp * a.xyz[1] + lp * a.xyz[2] +
                                   h * op.trans[0] + k * op.trans[1] + l * op.trans[2];
              const double term = a.occupancy * c.types[static_cast<std::size_t>(a.type) - 1].f_prime * std::exp(-q);
              const std::complex<double> e = std::polar(term, 2 * M_PI * turns);
              want += c.sym.centrosymmetric ? std::complex<double>(2 * e.real(), 0) : e;
              bound += std::fabs(term) * (c.sym.centrosymmetric ? 2 : 1);
            }
          const auto got = neutron_structure_factor(c, {h, k, l}, w, out);
          ASSERT_EQ(static_cast<std::size_t>(w.sums), distinct) << "the centring copies are folded in";
          const std::complex<double> got_c = std::polar<double>(got.modulus, got.phase);
          ASSERT_LT(std::abs(got_c - want), 2e-6 * bound + 1e-6) << h << " " << k << " " << l;
          batch.push_back({h, k, l}), wanted.push_back(want), bounds.push_back(bound);
        }
    // The same reflections in one batch, as the search sums a row's.
    std::vector<float> s_of(batch.size(), 0.5f);
    std::vector<structure_factor_value> values(batch.size());
    std::vector<std::uint8_t> done(batch.size());
    structure_factors_batch(c, true, batch, s_of, w, values, done);
    int zero = 0;
    for (std::size_t r = 0; r < batch.size(); ++r) {
      ASSERT_TRUE(done[r]);
      const std::complex<double> got_c = std::polar<double>(values[r].modulus, values[r].phase);
      ASSERT_LT(std::abs(got_c - wanted[r]), 2e-6 * bounds[r] + 1e-6)
          << batch[r].h << " " << batch[r].k << " " << batch[r].l;
      zero += values[r].modulus == 0.0f;
    }
    if (c.sym.centring > 1) {
      EXPECT_GT(zero, 0) << "reflections extinct by the centring";
    }
    EXPECT_EQ(out.str(), "");
  }
}

// X-ray structure factors of a batch agree with those of one reflection at
// a time (which take the scalar functions where they have few terms, so to
// rounding, not to the bit): a centred centrosymmetric group and a
// non-centrosymmetric one, with f'', s beyond the Gaussian fit and beyond 6,
// reflections extinct by the centring and by screws.
TEST(StructureFactorSums, XrayBatchAgreesWithOneAtATime) {
  for (const int32 number : {15, 19}) {
    SCOPED_TRACE(number);
    std::ostringstream sink;
    crystal c;
    c.sym = load_space_group(number, sink);
    c.types = {xray_type("Fe", 0.5f, 1.2f), xray_type("O", 0.05f, 0.03f)};
    add_atom(c, 1, 1.0f, {0.12f, 0.31f, 0.07f}, {0.004f, 0.004f, 0.004f, 0, 0, 0});
    add_atom(c, 2, 0.5f, {0.43f, 0.18f, 0.29f}, {0.008f, 0.005f, 0.006f, 0.001f, -0.002f, 0.0015f});
    expand_centring(c.atoms, c.sym.name);
    double scale = 0;  // the sum of the terms' moduli at s = 0
    for (const atom_site& a : c.atoms)
      scale += 2.0 * c.sym.ops.size() * std::fabs(a.occupancy) * (a.type == 1 ? 27.7 : 8.1);
    structure_factor_workspace w;
    std::ostringstream out;
    prepare_structure_factors(c, w);
    std::vector<miller> batch;
    std::vector<float> s_of;
    for (int32 h = -4; h <= 4; ++h)
      for (int32 k = -3; k <= 3; ++k)
        for (int32 l = 0; l <= 9; ++l) {
          batch.push_back({h, k, l});
          // A cell of 1.1 A: s reaches beyond the Gaussian fit, and past 6.
          s_of.push_back(std::sqrt(static_cast<float>(h * h + k * k + l * l)) / (2.0f * 1.1f) * (l == 9 ? 3.0f : 1.0f));
        }
    std::vector<structure_factor_value> values(batch.size());
    std::vector<std::uint8_t> done(batch.size());
    structure_factors_batch(c, false, batch, s_of, w, values, done);
    int zero = 0, beyond_fit = 0;
    for (std::size_t r = 0; r < batch.size(); ++r) {
      ASSERT_TRUE(done[r]);
      const structure_factor_value one = xray_structure_factor(c, batch[r], s_of[r], w, out);
      const std::complex<double> a = std::polar<double>(values[r].modulus, values[r].phase);
      const std::complex<double> b = std::polar<double>(one.modulus, one.phase);
      ASSERT_LT(std::abs(a - b), 1e-5 * scale) << batch[r].h << " " << batch[r].k << " " << batch[r].l;
      EXPECT_NEAR(values[r].imag, one.imag, 1e-5 * scale);
      zero += values[r].modulus == 0.0f;
      beyond_fit += s_of[r] > c.types[0].coef[13] && s_of[r] <= 6.0f;
    }
    EXPECT_GT(zero, 0);
    EXPECT_GT(beyond_fit, 0);
    EXPECT_EQ(out.str(), "");
  }
}

// ---------------------------------------------------------------- cache

// Values come back bit for bit, a zero structure factor included (zeroed
// memory must not read as it); outside the box and in a box refused for its
// size nothing is kept.
TEST(StructureFactorCache, KeepsValuesBitForBitInsideItsBoxOnly) {
  structure_factor_cache cache({-2, -1, 0}, {3, 1, 4}, 1000);
  ASSERT_TRUE(cache.enabled());
  cached_structure_factor v;
  EXPECT_FALSE(cache.lookup({0, 0, 0}, v));
  const cached_structure_factor values[] = {{0.0f, 0.0f}, {12.25f, -0.001f}, {3.0e38f, 6.2831845f}, {1e-45f, 3.1415927f}};
  const miller where[] = {{-2, -1, 0}, {3, 1, 4}, {0, 0, 2}, {1, -1, 3}};
  for (int i = 0; i < 4; ++i) cache.store(where[i], values[i]);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(cache.lookup(where[i], v)) << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v.modulus), std::bit_cast<std::uint32_t>(values[i].modulus)) << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v.phase), std::bit_cast<std::uint32_t>(values[i].phase)) << i;
  }
  for (const miller outside : {miller{-3, 0, 0}, miller{4, 0, 0}, miller{0, 2, 0}, miller{0, 0, -1}}) {
    cache.store(outside, {1.0f, 1.0f});
    EXPECT_FALSE(cache.lookup(outside, v));
  }
  structure_factor_cache too_large({-10, -10, -10}, {10, 10, 10}, 9260);
  EXPECT_FALSE(too_large.enabled());
  too_large.store({0, 0, 1}, {1.0f, 1.0f});
  EXPECT_FALSE(too_large.lookup({0, 0, 1}, v));
  EXPECT_TRUE(structure_factor_cache({-10, -10, -10}, {10, 10, 10}, 9261).enabled());
}
