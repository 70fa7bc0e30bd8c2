// Event search, event intensity, psi-scan profile and the event listing.
// The event positions are checked against an independent Ewald-sphere
// construction in double precision that turns the crystal step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "calc/calculation.h"
#include "calc/event_intensity.h"
#include "calc/event_search.h"
#include "calc/lattice_point.h"
#include "calc/listing.h"
#include "calc/primary_intensity.h"
#include "calc/profile.h"
#include "calc/profile_file.h"
#include "calc/profile_statistics.h"
#include "calc/reference_direction.h"
#include "driver/job.h"
#include "driver/crystal_setup.h"
#include "job_runner.h"
#include "measured/measured_scan.h"

using namespace korva;
using namespace korva::testing;

namespace {

// ---------------------------------------------------------------------------
// Independent check: the crystal turns right-handed about h1; at psi = 0 the
// reference direction points from the rotation axis toward the centre of the
// Ewald sphere.  An event is a psi where |k0 + h2(psi)| = |k0|; the i-o event
// is the one where h2 leaves the sphere as psi grows.

using vec = std::array<double, 3>;
vec operator+(vec a, vec b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
vec operator*(double s, vec a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(vec a, vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec cross(vec a, vec b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }

struct check_event {
  int h, k, l, side;  // side 1: h2 leaves the sphere (i-o), 2: it enters (o-i)
  double psi;         // degrees, [-180, 180)
};

struct ewald_check {
  vec as, bs, cs;  // reciprocal basis, Cartesian
  vec H1, e1, e3;
  double amax;     // longest direct edge

  ewald_check(double a, double b, double c, double al, double be, double ga, int h1, int k1, int l1) {
    const double d2r = std::acos(-1.0) / 180.0;
    const double ca = std::cos(al * d2r), cb = std::cos(be * d2r), cg = std::cos(ga * d2r), sg = std::sin(ga * d2r);
    const vec av{a, 0, 0}, bv{b * cg, b * sg, 0};
    const double cy = (ca - cb * cg) / sg;
    const vec cv{c * cb, c * cy, c * std::sqrt(1 - cb * cb - cy * cy)};
    const double v = dot(av, cross(bv, cv));
    as = (1 / v) * cross(bv, cv);
    bs = (1 / v) * cross(cv, av);
    cs = (1 / v) * cross(av, bv);
    amax = std::max({a, b, c});
    H1 = at(h1, k1, l1);
    // Reference direction: perpendicular to h1, from the covariant components.
    const double g1 = dot(as, H1), g2 = dot(bs, H1), g3 = dot(cs, H1);
    vec r;
    if (std::fabs(g1) > 1e-5)
      r = {-g2 / g1, 1, 0};
    else if (std::fabs(g2) > 1e-5)
      r = {1, -g1 / g2, 0};
    else
      r = {1, 0, -g1 / g3};
    const vec R = r[0] * as + (r[1] * bs + r[2] * cs);
    e3 = (1 / std::sqrt(dot(H1, H1))) * H1;
    e1 = (1 / std::sqrt(dot(R, R))) * R;
  }

  vec at(int h, int k, int l) const { return double(h) * as + (double(k) * bs + double(l) * cs); }

  // |k0 + h2(psi)|^2 - |k0|^2 with the crystal turned by psi (degrees).
  double f(const vec& h2, const vec& k0, double psi) const {
    const double p = psi * std::acos(-1.0) / 180.0;
    const vec turned = std::cos(p) * h2 + (std::sin(p) * cross(e3, h2) + ((1 - std::cos(p)) * dot(e3, h2)) * e3);
    const vec s = k0 + turned;
    return dot(s, s) - dot(k0, k0);
  }

  std::vector<check_event> events(double lam) const {
    const double h1len = std::sqrt(dot(H1, H1));
    const double rho = std::sqrt(1 / (lam * lam) - h1len * h1len / 4);
    // k0 points from the sphere centre to the origin; the centre lies on the
    // side of the reference direction at psi = 0.
    const vec k0 = -1.0 * (rho * e1 + (h1len / 2) * e3);
    const int n = static_cast<int>(2 * amax / lam) + 1;
    const int steps = 720;
    const double dpsi = 360.0 / steps;
    std::vector<check_event> out;
    std::vector<double> fs(steps);
    for (int h = -n; h <= n; ++h)
      for (int k = -n; k <= n; ++k)
        for (int l = -n; l <= n; ++l) {
          const vec h2 = at(h, k, l);
          if (dot(h2, h2) > 4 / (lam * lam) * (1 + 1e-9)) continue;  // never reaches the sphere
          // A point on the axis does not move; h1 itself stays on the sphere.
          const double along = dot(h2, e3);
          if (dot(h2, h2) - along * along < 1e-9) continue;
          auto fn = [&](double psi) { return f(h2, k0, psi); };
          for (int i = 0; i < steps; ++i) fs[i] = fn(-180 + i * dpsi);
          auto root = [&](double lo, double hi) {
            const bool up = fn(lo) < 0;
            for (int it = 0; it < 60; ++it) {
              const double mid = 0.5 * (lo + hi);
              ((fn(mid) < 0) == up ? lo : hi) = mid;
            }
            const double psi = 0.5 * (lo + hi);
            double x = std::remainder(psi, 360.0);
            if (x >= 180) x -= 360;
            out.push_back({h, k, l, up ? 1 : 2, x});
          };
          for (int i = 0; i < steps; ++i) {
            const double lo = -180 + i * dpsi, hi = lo + dpsi;
            const double flo = fs[i], fhi = fs[(i + 1) % steps];
            if ((flo < 0) != (fhi < 0)) root(lo, hi);
            // A pair of events closer than one step: refine the extremum.
            const double fprev = fs[(i + steps - 1) % steps];
            const bool is_min = flo <= fprev && flo <= fhi && flo >= 0;
            const bool is_max = flo >= fprev && flo >= fhi && flo < 0;
            if (is_min || is_max) {
              double a = lo - dpsi, b = hi;
              for (int it = 0; it < 100; ++it) {
                const double m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
                if ((fn(m1) < fn(m2)) == is_min) b = m2; else a = m1;
              }
              const double ext = 0.5 * (a + b);
              if ((fn(ext) < 0) == is_min) {
                root(lo - dpsi, ext);
                root(ext, hi);
              }
            }
          }
        }
    return out;
  }
};

double angle_diff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// Side 1 for the i-o event, 2 for the o-i event.
using event_key = std::tuple<int, int, int, int>;
int side_number(sphere_side s) { return s == sphere_side::in_out ? 1 : 2; }
std::map<event_key, double> by_key(const std::vector<check_event>& ev) {
  std::map<event_key, double> m;
  for (const auto& e : ev) m[{e.h, e.k, e.l, e.side}] = e.psi;
  return m;
}

// Cu K-alpha lines of the tube table.
constexpr double cu1 = 1.540598, cu2 = 1.544426;

// ---------------------------------------------------------------------------
// Jobs.

std::string si_job(const std::string& radiation, const std::string& scan_line, const std::string& primary = "2 2 2") {
  return "Silicon test job\n"
         "si.ps\n"
         "5.43102 5.43102 5.43102 90. 90. 90.\n" +
         radiation + "\n" +
         "0.05 0.05 150. 10. 0.005\n" + scan_line + "\n" +
         "227 1 1\n"
         "Siv     0.0000    0.00001\n"
         "1 0.0416667 0.125 0.125 0.125 0.00587 0.00587 0.00587 0. 0. 0.\n" +
         primary + " 0. 0. -5. 5.\n";
}

// A small triclinic P1 cell with one carbon atom: no reflection is extinct,
// so every event carries intensity and is stored.
const std::string p1_job =
    "Triclinic P1 test job\n"
    "p1.ps\n"
    "3.3 3.7 4.1 77. 98. 109.\n"
    "Cu\n"
    "0.05 0.05 150. 10. 0.005\n"
    "-180. 180. 2. 0 1e-30 0.\n"
    "1 1 1\n"
    "C       0.0000    0.00000\n"
    "1 1.0 0. 0. 0. 0.005 0.005 0.005 0. 0. 0.\n"
    "1 1 0 0. 0. -5. 5.\n";

// A job read and set up in-process, ready for the calculation routines (no
// plot file is opened).
struct prepared {
  job j;
  crystal_setup_result setup;
  calculation_input input() const { return {setup.cryst, j.exp, setup.consts, j.exp.radiation.i0}; }
};

prepared prepare(const std::string& job_text) {
  const auto p = prepare_job(job_text);
  return {p.j, p.setup};
}

// The whole calculation of a prepared job, without a measured scan, and
// the listing it writes.
struct calculated {
  calculation_result calc;
  std::string listing;
};

calculated calculate(const prepared& p) {
  const int32 nstep = p.j.exp.scan.nstep;
  measured_scan meas;
  meas.aintm = allocate_profile(nstep, missing_measurement);
  run_clock clock(fixed_clock);
  std::ostringstream out;
  calculated c;
  c.calc = run_calculation(p.input(), allocate_profile(nstep, 0.0f), meas, clock, out);
  c.listing = out.str();
  return c;
}

// Event rows of the listing, one vector per pass, and the event counts.
struct listed_event {
  int h, k, l, side;
  double ikorva, iaufhe, psi;
};
struct listed_pass {
  std::vector<listed_event> rows;
  int n_events = -1, n_prager = -1;
};

std::vector<listed_pass> parse_passes(const std::string& listing) {
  std::vector<listed_pass> passes;
  std::istringstream s(listing);
  std::string line;
  while (std::getline(s, line)) {
    if (line.find("*** Multiple diffraction events ***") != std::string::npos) passes.emplace_back();
    if (passes.empty()) continue;
    if (line.size() == 140 && (line.substr(104, 5) == "  i-o" || line.substr(104, 5) == "  o-i")) {
      passes.back().rows.push_back({std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)),
                                    std::stoi(line.substr(8, 4)), line.substr(106, 3) == "i-o" ? 1 : 2,
                                    std::stod(line.substr(68, 12)), std::stod(line.substr(80, 12)),
                                    std::stod(line.substr(117, 9))});
    }
    const int count = line.find(':') == std::string::npos ? 0 : std::atoi(line.substr(line.rfind(':') + 1).c_str());
    if (line.starts_with(" Number of events in a 360 degree scan")) passes.back().n_events = count;
    if (line.starts_with(" Number of operative reflections (Prager formula)")) passes.back().n_prager = count;
  }
  return passes;
}

int count_lines(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------

TEST(Events, SiliconListingMatchesTheEwaldConstruction) {
  const auto r = run_test_job(si_job("Cu", "-180. 180. 10. 0 1e-6 0."), scratch_dir("ev_si"));
  ASSERT_EQ(r.status, 0) << r.listing;
  const auto passes = parse_passes(r.listing);
  ASSERT_EQ(passes.size(), 2u);
  const ewald_check chk(5.43102, 5.43102, 5.43102, 90, 90, 90, 2, 2, 2);
  const double lam[2] = {cu1, cu2};
  double worst = 0;
  for (int p = 0; p < 2; ++p) {
    const auto ev = chk.events(lam[p]);
    const auto ref = by_key(ev);
    EXPECT_EQ(passes[p].n_events, static_cast<int>(ev.size())) << "pass " << p + 1;
    ASSERT_GT(passes[p].rows.size(), 100u);
    bool in_line_seen = false;
    for (const auto& row : passes[p].rows) {
      const auto it = ref.find({row.h, row.k, row.l, row.side});
      ASSERT_NE(it, ref.end()) << row.h << " " << row.k << " " << row.l;
      EXPECT_LT(angle_diff(row.psi, it->second), 0.01) << row.h << " " << row.k << " " << row.l << " side " << row.side;
      worst = std::max(worst, angle_diff(row.psi, it->second));
      // (-1 3 1) and (3 -1 1) lie in the plane of h1 and the reference direction.
      if ((row.h == -1 && row.k == 3 && row.l == 1) || (row.h == 3 && row.k == -1 && row.l == 1)) in_line_seen = true;
    }
    EXPECT_TRUE(in_line_seen);
  }
  std::printf("largest listed psi difference: %.5f deg\n", worst);
}

TEST(Events, EveryEventPsiIsRightToAThousandthDegree) {
  struct job_case {
    std::string name, text;
    double cell[6];
    int h1[3];
    bool all_stored;  // no extinct reflection: every event is in the table
  };
  const job_case cases[] = {
      {"silicon", si_job("Cu", "-180. 180. 2. 0 1e-30 0."), {5.43102, 5.43102, 5.43102, 90, 90, 90}, {2, 2, 2}, false},
      {"triclinic", p1_job, {3.3, 3.7, 4.1, 77, 98, 109}, {1, 1, 0}, true},
  };
  for (const auto& c : cases) {
    const prepared p = prepare(c.text);
    const calculated r = calculate(p);
    ASSERT_EQ(r.calc.passes.size(), 2u) << c.name;
    const ewald_check chk(c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5], c.h1[0], c.h1[1],
                          c.h1[2]);
    double worst = 0;
    int in_line = 0;
    for (int pass = 1; pass <= 2; ++pass) {
      const pass_events& found = r.calc.passes[pass - 1].events;
      const auto ev = chk.events(pass == 1 ? cu1 : cu2);
      const auto ref = by_key(ev);
      EXPECT_EQ(found.n_events, static_cast<int>(ev.size())) << c.name << " pass " << pass;
      if (c.all_stored) {
        EXPECT_EQ(found.listed.size(), ev.size()) << c.name << " pass " << pass;
      }
      ASSERT_GT(found.listed.size(), 100u) << c.name;
      for (const event_record& e : found.listed) {
        const event_key key{e.h2.h, e.h2.k, e.h2.l, side_number(e.side)};
        const auto it = ref.find(key);
        ASSERT_NE(it, ref.end()) << c.name << " " << e.h2.h << " " << e.h2.k << " " << e.h2.l;
        const double diff = angle_diff(e.psi, it->second);
        EXPECT_LT(diff, 0.001) << c.name << " pass " << pass << ": " << e.h2.h << " " << e.h2.k << " " << e.h2.l
                               << " " << side_label(e.side) << " psi " << e.psi << " expected " << it->second;
        worst = std::max(worst, diff);
        EXPECT_GE(e.psi, -180.0f);
        EXPECT_LE(e.psi, 180.0f);
        if (std::fabs(std::sin(e.plot.azimuth_rad)) < 1e-6 && pass == 1) ++in_line;
      }
    }
    std::printf("%s: largest psi difference %.6f deg, %d events in line with the reference\n", c.name.c_str(), worst,
                in_line);
    if (c.name == "silicon") {
      EXPECT_GE(in_line, 4);
    }
  }
}

TEST(Events, SiliconPhysics) {
  const prepared p = prepare(si_job("Cu", "-180. 180. 10. 0 1e-6 0."));
  const calculated r = calculate(p);
  const auto passes = parse_passes(r.listing);
  ASSERT_EQ(passes.size(), 2u);

  // The threefold axis along [1 1 1]: turning the crystal by 120 degrees
  // maps (h k l) onto (l h k), so each event recurs 120 degrees earlier.
  for (const auto& pass : passes) {
    for (const auto& a : pass.rows) {
      const auto b = std::find_if(pass.rows.begin(), pass.rows.end(), [&](const listed_event& e) {
        return e.h == a.l && e.k == a.h && e.l == a.k && e.side == a.side;
      });
      ASSERT_NE(b, pass.rows.end());
      EXPECT_LT(angle_diff(b->psi, a.psi - 120), 0.0021) << a.h << " " << a.k << " " << a.l;
    }
  }

  // The number of events is of the order of the Prager estimate.
  for (const auto& pass : passes) {
    ASSERT_GT(pass.n_prager, 1000);
    EXPECT_GT(pass.n_events, 0.8 * pass.n_prager);
    EXPECT_LT(pass.n_events, 1.25 * pass.n_prager);
  }

  // Silicon 2 2 2 is forbidden: no primary intensity, so the events only
  // raise the profile and nothing is taken away.
  EXPECT_LT(p.setup.consts.fprim, 0.001f);
  EXPECT_EQ(r.calc.iprim_calc, 0.0f);
  EXPECT_EQ(count_lines(r.listing, " calculated intensity of the primary reflection:        0.00\n"), 2);
  for (const auto& pass : passes)
    for (const auto& e : pass.rows) {
      EXPECT_GT(e.ikorva, 0.0);
      EXPECT_EQ(e.iaufhe, 0.0);
    }
  // The profile of both lines before the statistics cut anything below 0.
  const calculation_input in = p.input();
  const reference_direction ref = find_reference_direction(in);
  calculated_profile raw;
  raw.aint = allocate_profile(p.j.exp.scan.nstep, 0.0f);
  calculation_context ctx(in.exp.scan, 1);
  std::ostringstream sink;
  for (int pass = 1; pass <= 2; ++pass) {
    const pass_radiation rad = radiation_of_pass(in.exp.radiation, pass, in.i0);
    search_events(in, ref, rad, compute_primary_pass(in, rad), raw, ctx, sink);
  }
  EXPECT_GE(*std::min_element(raw.aint.begin(), raw.aint.end()), 0.0f);
  EXPECT_GT(*std::max_element(raw.aint.begin(), raw.aint.end()), 0.0f);
  EXPECT_EQ(r.calc.profile.aint, raw.aint);

  // Points on the rotation axis, (1 1 1) and its multiples, give no event,
  // although (1 1 1) would couple through the allowed (1 1 1).
  for (const pass_result& pass : r.calc.passes)
    for (const event_record& e : pass.events.listed) {
      EXPECT_FALSE(e.h2.h == e.h2.k && e.h2.k == e.h2.l) << e.h2.h;
      EXPECT_NE(e.f3, 0.0f);
    }
}

TEST(Events, ExtinctReflectionsAndDegenerateWidths) {
  prepared p = prepare(si_job("Cu", "-180. 180. 10. 0 1e-6 0.", "1 1 1"));
  const calculation_input in = p.input();
  const pass_radiation rad = radiation_of_pass(in.exp.radiation, 1, in.i0);
  primary_pass prim = compute_primary_pass(in, rad);
  ASSERT_GT(in.consts.fprim, 1.0f);

  // A point inside the slab between the origin and h1, with its half-angle.
  event_geometry g;
  g.h2_perp = 0.30f, g.z_off = 0.05f;
  const float s2 = prim.inv_lam2 - g.z_off * g.z_off;
  g.cos_beta = (prim.rho_c * prim.rho_c + g.h2_perp * g.h2_perp - s2) / (2 * prim.rho_c * g.h2_perp);
  g.beta_rad = std::acos(g.cos_beta), g.beta_deg = g.beta_rad * 57.29578f;
  g.theta2_rad = 0.4f, g.theta3_rad = 0.5f, g.phase2_rad = 0.3f, g.phase3_rad = -0.2f;
  g.sin_theta2 = std::sin(g.theta2_rad), g.sin_theta3 = std::sin(g.theta3_rad);
  g.psi_io = 10, g.psi_oi = -20;
  struct f_case {
    float f2, f3;
    bool U, S;
  };
  const f_case cases[] = {{30, 30, true, true}, {0, 30, false, true}, {30, 0, false, true}, {0, 0, false, false}};
  for (const auto& c : cases) {
    g.f2 = c.f2, g.f3 = c.f3;
    const event_intensity e = compute_event_intensity(in, rad, prim, g);
    EXPECT_EQ(e.U > 0, c.U) << c.f2 << " " << c.f3;
    EXPECT_EQ(e.S > 0, c.S) << c.f2 << " " << c.f3;
    EXPECT_GT(e.fwhm, 0.0f);
    EXPECT_GT(e.L2, 0.0f);
  }

  // A point far above the sphere's reach: every limit angle is 0, the width
  // sweeps no reciprocal length, and the event carries nothing.
  for (const float hw : {0.05f, 0.0f}) {
    p.j.exp.beam.mosaic = hw, p.j.exp.beam.div_norm = hw;
    prim = compute_primary_pass(in, rad);
    g.z_off = 10.0f, g.cos_beta = 1.0f, g.beta_rad = 0.0f, g.beta_deg = 0.0f;
    g.f2 = 30, g.f3 = 30;
    const event_intensity e = compute_event_intensity(in, rad, prim, g);
    EXPECT_EQ(e.L2, 0.0f);
    EXPECT_EQ(e.Ipk, 0.0f);
    EXPECT_TRUE(std::isfinite(e.U) && std::isfinite(e.S) && std::isfinite(e.fwhm));
    // Even with every event above the threshold it adds nothing.
    p.j.exp.scan.ithresh = -1.0f, p.j.exp.scan.zsw_in = 1.0f;
    calculated_profile profile;
    profile.aint = allocate_profile(p.j.exp.scan.nstep, 0.0f);
    add_to_profile(profile, in, rad, prim, g, e);
    EXPECT_EQ(profile.n_strong, 0);
    EXPECT_TRUE(std::all_of(profile.aint.begin(), profile.aint.end(), [](float v) { return v == 0.0f; }));
  }
}

// An event's band limits take the smaller of two angles as the angle of the
// larger cosine, which holds where acosf never rises as its argument does:
// sampled here over [-1, 1] in both directions (checked for every float
// once).
TEST(Events, AcosfNeverRisesWithItsArgument) {
  for (const float from : {-1.0f, 1.0f}) {
    const std::uint32_t top = std::bit_cast<std::uint32_t>(1.0f);
    float prev_x = from, prev = std::acos(from);
    for (std::uint32_t b = 1; b <= top; b += 997) {
      const float x = from < 0 ? -std::bit_cast<float>(top - b) : std::bit_cast<float>(top - b);
      const float y = std::acos(x);
      if (from < 0) {
        ASSERT_LE(y, prev) << prev_x << " -> " << x;
      } else {
        ASSERT_GE(y, prev) << prev_x << " -> " << x;
      }
      prev_x = x, prev = y;
    }
  }
}

// Many events at once give each value the one-by-one intensity and profile
// line give, to the bit: every radiation, the primary on and off, with and
// without the interference term, events with either reflection off, above
// the sphere's reach (limit angle 0) and at beta 0, across the blocks the
// batch works in.
TEST(Events, BatchedIntensitiesAndLinesEqualOneByOne) {
  const prepared p = prepare(si_job("Cu", "-180. 180. 10. 0 1e-6 0.", "1 1 1"));
  std::vector<event_geometry> events(203);
  std::uint32_t seed = 12345;
  const auto uniform = [&](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    event_geometry& g = events[i];
    g.h2_perp = uniform(0.05f, 1.2f);
    g.z_off = i % 17 == 0 ? 10.0f : uniform(-0.6f, 0.6f);
    g.cos_beta = uniform(-1.0f, 1.0f);
    g.beta_rad = i % 23 == 0 ? 0.0f : std::acos(g.cos_beta);
    g.beta_deg = g.beta_rad * rad_to_deg;
    g.theta2_rad = uniform(0.05f, 1.5f), g.theta3_rad = uniform(0.05f, 1.5f);
    g.sin_theta2 = std::sin(g.theta2_rad), g.sin_theta3 = std::sin(g.theta3_rad);
    g.f2 = i % 7 == 0 ? 0.0f : uniform(0.0f, 60.0f);
    g.f3 = i % 11 == 0 ? 0.0f : uniform(0.0f, 60.0f);
    g.phase2_rad = uniform(0.0f, 6.28f), g.phase3_rad = uniform(0.0f, 6.28f);
  }
  std::vector<const event_geometry*> ptr;
  for (const event_geometry& g : events) ptr.push_back(&g);
  const auto bits = [](const event_intensity& e) {
    const float v[] = {e.p12, e.Pint, e.w_in, e.w_out, e.fwhm, e.L2, e.abs23, e.U, e.S, e.Ipk, e.iprim_red,
                       e.triplet_phase_rad};
    std::array<std::uint32_t, std::size(v)> b{};
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = std::bit_cast<std::uint32_t>(v[k]);
    return b;
  };
  const auto line_bits = [](const profile_line& l) {
    const line_shape& s = l.shape;
    const float v[] = {s.in.sig, s.in.G, s.in.L, s.in.w, s.in.n, s.out.sig, s.out.G, s.out.L, s.out.w, s.out.n,
                       s.eta, s.wi, s.wo, l.psi_io, l.psi_oi, l.beta_deg, l.U, l.S, l.iprim_red,
                       l.triplet_phase_rad, l.Pint};
    std::array<std::uint32_t, std::size(v)> b{};
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = std::bit_cast<std::uint32_t>(v[k]);
    return b;
  };
  for (const int32 irad : {tube_radiation, synchrotron_plus, synchrotron_minus, neutron_radiation})
    for (const float fprim : {p.setup.consts.fprim, 0.0f}) {
      experiment exp = p.j.exp;
      exp.scan.nnn = fprim == 0.0f ? 0 : 3;
      exp.radiation.irad = irad;
      exp.radiation.pol = irad == synchrotron_plus    ? 1.0f
                          : irad == synchrotron_minus ? -1.0f
                          : irad == neutron_radiation ? 1.0f
                                                      : 0.0f;
      scan_constants consts = p.setup.consts;
      consts.fprim = fprim;
      const calculation_input in{p.setup.cryst, exp, consts, exp.radiation.i0};
      const pass_radiation rad = radiation_of_pass(in.exp.radiation, 1, in.i0);
      const primary_pass prim = compute_primary_pass(in, rad);
      std::vector<event_intensity> batch(events.size());
      compute_event_intensities(in, rad, prim, ptr, batch);
      std::vector<profile_line> lines(events.size());
      std::vector<std::uint8_t> kept(events.size());
      profile_lines_of(in, rad, ptr, batch, lines, kept);
      int measurable = 0, in_profile = 0;
      for (std::size_t i = 0; i < events.size(); ++i) {
        const event_intensity one = compute_event_intensity(in, rad, prim, events[i]);
        ASSERT_EQ(bits(batch[i]), bits(one)) << "radiation " << irad << ", F(h1) " << fprim << ", event " << i;
        measurable += one.Ipk > 0.0f;
        profile_line line;
        const bool keep = profile_line_of(in, rad, events[i], one, line);
        ASSERT_EQ(kept[i] != 0, keep) << "radiation " << irad << ", event " << i;
        if (keep) {
          ASSERT_EQ(line_bits(lines[i]), line_bits(line)) << "radiation " << irad << ", event " << i;
        }
        in_profile += keep;
      }
      EXPECT_GT(measurable, 50) << irad;  // the cases exercise real intensities
      EXPECT_GT(in_profile, 20) << irad;
      EXPECT_LT(in_profile, static_cast<int>(events.size())) << irad;  // and lines left out
    }
}

// A row's candidates taken a block at a time have the geometry, azimuth
// and s that the one-candidate functions give, to the bit: rows through the
// sphere and beside it, across blocks, for a primary off every axis.
TEST(Events, RowReachEqualsOneCandidateAtATime) {
  const prepared p = prepare(si_job("Cu", "-180. 180. 10. 0 1e-6 0.", "3 1 5"));
  const calculation_input in = p.input();
  const pass_radiation rad = radiation_of_pass(in.exp.radiation, 1, in.i0);
  const primary_pass prim = compute_primary_pass(in, rad);
  const reference_direction ref = find_reference_direction(in);
  const search_frame f = make_frame(in, ref, rad.lambda);
  const index_box box = search_box(in.cryst.cell, rad.lambda);
  const miller h1 = in.consts.hkl;
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  row_reach row;
  int touching = 0, checked = 0;
  for (int32 h = -box.hmax; h <= box.hmax; ++h)
    for (int32 k = -box.kmax; k <= box.kmax; ++k)
      for (int32 first = -box.lmax - 70; first <= box.lmax; first += row_block) {
        const int32 n = std::min(row_block, box.lmax - first + 1);
        reach_of_row(f, prim, ref, h1, h, k, first, n, row);
        for (int32 j = 0; j < n; ++j) {
          const int32 l = first + j;
          candidate c;
          c.fh = static_cast<float>(h), c.fk = static_cast<float>(k), c.fl = static_cast<float>(l);
          event_geometry ev;
          const bool touches = touches_sphere(f, prim, c, ev);
          ASSERT_EQ(row.touches[j] != 0, touches) << h << " " << k << " " << l;
          ++checked;
          if (!touches) continue;
          ++touching;
          ASSERT_TRUE(same(row.gdot[j], c.gdot) && same(row.g2[j], c.g2) && same(row.perp2[j], c.perp2) &&
                      same(row.gh2_0[j], c.gh2[0]) && same(row.gh2_1[j], c.gh2[1]) && same(row.gh2_2[j], c.gh2[2]) &&
                      same(row.h2_perp[j], ev.h2_perp) && same(row.z_off[j], ev.z_off) &&
                      same(row.cos_beta[j], ev.cos_beta))
              << h << " " << k << " " << l;
          ASSERT_TRUE(same(std::atan2(row.along_c[j], row.along_r[j]), azimuth(f, ref, c)))
              << h << " " << k << " " << l;
          const miller h2{h, k, l}, h3{h1.h - h, h1.k - k, h1.l - l};
          ASSERT_TRUE(same(row.stl2[j], f.metric->sin_theta_over_lambda(h2)) &&
                      same(row.stl3[j], f.metric->sin_theta_over_lambda(h3)))
              << h << " " << k << " " << l;
        }
      }
  EXPECT_GT(touching, 100);
  EXPECT_GT(checked - touching, 1000);
}

TEST(Events, NoStoredEventsWithoutPositiveDrumin) {
  for (const char* drumin : {"0.", "-1."}) {
    const calculated r = calculate(prepare(si_job("Cu", std::string("-180. 180. 10. 0 ") + drumin + " 0.")));
    EXPECT_TRUE(r.calc.plot_events.empty());
    for (const pass_result& pass : r.calc.passes) EXPECT_TRUE(pass.events.listed.empty());
    // Header and primary block, then directly the counts.
    EXPECT_EQ(count_lines(r.listing, "  BETA\n\n\n\n Number of events in a 360 degree scan"), 2) << r.listing;
  }
}

TEST(Events, EventsNearTheScanRangeAreKeptForThePlotOnly) {
  const calculated r = calculate(prepare(si_job("Cu", "-20. 20. 10. 0 1e-6 0.")));
  // Stored events of silicon 2 2 2 are those with all-odd h2 (the only
  // ones whose coupling reflection is allowed too).
  const ewald_check chk(5.43102, 5.43102, 5.43102, 90, 90, 90, 2, 2, 2);
  int near = 0, inside = 0, near_all = 0;
  for (const auto& e : chk.events(cu1)) {
    if (e.psi > -25 && e.psi < 25) ++near_all;
    if (!(e.h % 2 && e.k % 2 && e.l % 2)) continue;
    if (e.psi > -25 && e.psi < 25) ++near;
    if (e.psi >= -20 && e.psi <= 20) ++inside;
  }
  const auto passes = parse_passes(r.listing);
  EXPECT_EQ(static_cast<int>(r.calc.plot_events.size()), near);
  EXPECT_GT(near, inside);
  EXPECT_EQ(static_cast<int>(passes[0].rows.size()), inside);
  for (const auto& row : passes[0].rows) EXPECT_TRUE(row.psi >= -20 && row.psi <= 20);
  // n_range counts every event near the scan, extinct or not.
  EXPECT_EQ(r.calc.n_range, near_all);
  EXPECT_GT(near_all, near);
}

// The event table of a pass is sorted by psi, events of equal psi in the
// order of the search (h, k, l ascending, i-o before o-i); the diagram
// draws the events of the first pass in the same order.  With h1 = 0 0 4
// normal to a mirror m of the lattice, h2 and h1 + m(h2) lie at the same
// distance above and below h1/2 at the same azimuth, and share their psi.
TEST(Events, EventTableSortedByPsiInSearchOrder) {
  const calculated r = calculate(prepare(si_job("Cu", "-180. 180. 10. 0 1e-6 0.", "0 0 4")));
  auto search_order = [](const event_record& e) { return std::make_tuple(e.h2.h, e.h2.k, e.h2.l, e.side); };
  int ties = 0;
  for (const pass_result& pass : r.calc.passes) {
    const auto& tab = pass.events.listed;
    ASSERT_GT(tab.size(), 100u);
    for (std::size_t i = 1; i < tab.size(); ++i) {
      EXPECT_LE(tab[i - 1].psi, tab[i].psi) << i;
      if (tab[i - 1].psi == tab[i].psi) {
        ++ties;
        EXPECT_LT(search_order(tab[i - 1]), search_order(tab[i])) << tab[i].psi;
      }
    }
  }
  EXPECT_GT(ties, 10);
  const auto& first = r.calc.passes[0].events.listed;
  ASSERT_EQ(r.calc.plot_events.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(r.calc.plot_events[i].azimuth_rad, first[i].plot.azimuth_rad) << i;
}

// The listing shows the rows of the table that lie within the scan range,
// both ends included, in the order of the table.
TEST(Events, ListingShowsTheEventsInsideTheScan) {
  const prepared p = prepare(si_job("Cu", "-10. 10. 10. 0 1. 0."));
  const calculation_input in = p.input();
  pass_result pass;
  pass.radiation = radiation_of_pass(in.exp.radiation, 1, in.i0);
  pass.primary = compute_primary_pass(in, pass.radiation);
  const float psi[] = {-12, -10, -3, 1, 1, 5, 10, 10.5f};
  for (int i = 0; i < 8; ++i) {
    event_record e;
    e.h2 = {i + 1, 0, 0}, e.f2 = 1, e.f3 = 1, e.fwhm = 0.1f, e.psi = psi[i];
    pass.events.listed.push_back(e);
  }
  std::ostringstream out;
  list_pass(out, in, find_reference_direction(in), pass);
  const auto passes = parse_passes(out.str());
  ASSERT_EQ(passes.size(), 1u);
  std::vector<int> shown;
  for (const auto& row : passes[0].rows) shown.push_back(row.h);
  EXPECT_EQ(shown, (std::vector<int>{2, 3, 4, 5, 6, 7}));
}

// The Bragg angle the diagram shows: the mean over the two lines of a
// tube, the one line of a synchrotron.
TEST(Events, BraggAngleOfThePrimaryForTheDiagram) {
  const double stl1 = std::sqrt(3.0) / 5.43102 / 2;  // silicon 1 1 1
  const struct {
    std::string radiation;
    double want;
  } cases[] = {
      {"Cu", (std::asin(cu1 * stl1) + std::asin(cu2 * stl1)) / 2},
      {"1 1.0 5.43102 1 1 1 59.72", std::asin(1.0 * stl1)},
  };
  for (const auto& c : cases) {
    const calculated r = calculate(prepare(si_job(c.radiation, "0. 10. 10. 0 0. 0.", "1 1 1")));
    EXPECT_NEAR(r.calc.theta_prim_deg, c.want * 180 / std::acos(-1.0), 1e-4) << c.radiation;
  }
}

TEST(Events, FlatProfileWithoutEventContributions) {
  const prepared p = prepare(si_job("Cu", "-180. 180. -10. 0 1e-6 0.", "1 1 1"));
  const calculated r = calculate(p);
  const calculation_result& calc = r.calc;
  EXPECT_GT(calc.passes[0].events.listed.size(), 0u);  // events are found and listed all the same
  const calculation_input in = p.input();
  const auto cal = scratch_dir("ev_flat") / "flat.cal";
  std::filesystem::create_directories(cal.parent_path());
  std::ostringstream out;
  list_summary(out, in, calc);
  measured_scan meas;
  meas.aintm = allocate_profile(p.j.exp.scan.nstep, missing_measurement);
  write_profile_file("flat.cal", cal.string(), in.exp.scan, calc.profile, meas, out);
  EXPECT_FALSE(list_event_count(out, in, calc));
  EXPECT_EQ(p.j.exp.scan.nstep, 3600);
  EXPECT_GT(calc.iprim_calc, 0.0f);
  const calculated_profile& prof = calc.profile;
  EXPECT_TRUE(std::all_of(prof.aint.begin(), prof.aint.end(), [&](float v) { return v == calc.iprim_calc; }));
  EXPECT_EQ(prof.calc_max, calc.iprim_calc);
  EXPECT_EQ(prof.calc_min, calc.iprim_calc);
  EXPECT_EQ(prof.calc_max_psi, 180.0f);
  EXPECT_EQ(prof.calc_min_psi, 180.0f);
  EXPECT_EQ(prof.n_strong, 0);
  const std::string lis = out.str();
  EXPECT_EQ(lis.find("Maximum calculated intensity"), std::string::npos);
  EXPECT_NE(lis.find("\n\n\n The number of multiple diffraction events with intensities > 0.01 times drumin is zero!\n"
                     " No graphical output is produced.\n Please decrease drumin on the seventh input line\n"),
            std::string::npos)
      << lis;
  const std::string file = read_file(cal);
  EXPECT_EQ(count_lines(file, "\n"), 3601);
  char first[64];
  std::snprintf(first, sizeof first, "  -180.000%20.4f\n", double(calc.iprim_calc));
  EXPECT_TRUE(file.starts_with(first)) << file.substr(0, 40);
}

TEST(Events, ProfileStatisticsAndProfileFile) {
  crystal cryst;
  experiment exp;
  scan_constants consts;
  exp.scan.psia = -1, exp.scan.psie = 1, exp.scan.zsw = exp.scan.zsw_in = 2, exp.scan.nstep = 4;
  exp.scan.drumin = 100;
  const calculation_input in{cryst, exp, consts, 0.0f};

  // Every point below zero: the maximum stays 0 at the start of the scan.
  calculation_result calc;
  calc.profile.aint = {-3, -1, -2, -1, -5};
  finish_profile(calc.profile, exp.scan, 0.0f);
  EXPECT_EQ(calc.profile.calc_max, 0.0f);
  EXPECT_EQ(calc.profile.calc_max_psi, -1.0f);
  EXPECT_EQ(calc.profile.calc_min, 0.0f);
  EXPECT_EQ(calc.profile.calc_min_psi, 1.0f);

  // I-prim lifts every point; what stays negative is kept, and written, as
  // 0; measured points get a column.
  calc.profile.aint = {-4, 1.5f, -1.25f, 3, 0};
  finish_profile(calc.profile, exp.scan, 1.0f);
  EXPECT_EQ(calc.profile.aint, (std::vector<float>{-3, 2.5f, -0.25f, 4, 1}));  // the comparison sees these
  cut_negative(calc.profile);
  EXPECT_EQ(calc.profile.aint, (std::vector<float>{0, 2.5f, 0, 4, 1}));
  EXPECT_EQ(calc.profile.calc_max, 4.0f);
  EXPECT_EQ(calc.profile.calc_max_psi, 0.5f);
  EXPECT_EQ(calc.profile.calc_min, 0.0f);
  EXPECT_EQ(calc.profile.calc_min_psi, -1.0f);
  measured_scan meas;
  meas.aintm.assign(5, missing_measurement);
  meas.aintm[1] = 7;
  const auto cal = scratch_dir("ev_stat") / "x.cal";
  std::filesystem::create_directories(cal.parent_path());
  std::ostringstream out;
  write_profile_file("x.cal", cal.string(), exp.scan, calc.profile, meas, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(read_file(cal),
            "    -1.000              0.0000\n"
            "    -0.500              2.5000              7.0000\n"
            "     0.000              0.0000\n"
            "     0.500              4.0000\n"
            "     1.000              1.0000\n");

  // A profile file that cannot be created: one line, and the job goes on.
  write_profile_file("/no/such/folder/x.cal", "/no/such/folder/x.cal", exp.scan, calc.profile, meas, out);
  EXPECT_FALSE(list_event_count(out, in, calc));
  const std::string lis = out.str();
  EXPECT_EQ(count_lines(lis, " The profile file cannot be created: /no/such/folder/x.cal\n"), 1) << lis;
  EXPECT_NE(lis.find("No graphical output is produced."), std::string::npos);
}

TEST(Events, TooManyStoredEventsEndTheJob) {
  const auto dir = scratch_dir("ev_many");
  const auto r = run_test_job(si_job("Mo", "-180. 180. 10. 0 1e-6 0."), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.listing.ends_with(
      "\n the number of output lines is to large\n please increase drumin on the seventh input line\n"))
      << r.listing.substr(r.listing.size() - 300);
  EXPECT_EQ(r.listing.find("*** Multiple diffraction events ***"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "si.cal"));
}

}  // namespace

namespace {

// Jobs whose search writes to the listing or stops: threads must leave the
// warnings, the events kept and the stop exactly where one thread does.
TEST(Events, SearchWarningsAndStopsComeInLatticeOrderWithThreads) {
  const std::string atom = "1 0.0416667 0.125 0.125 0.125 0.00587 0.00587 0.00587 0. 0. 0.\n";
  const auto with_beta11 = [&](const char* b11) {
    std::string job = si_job("Cu", "-180. 180. 10. 0 1e-6 0.");
    return job.replace(job.find(atom), atom.size(),
                       std::string("1 0.0416667 0.125 0.125 0.125 ") + b11 + " 0.00587 0.00587 0. 0. 0.\n");
  };
  struct row {
    const char* what;
    std::string job;
    int status;
    const char* text;  // in the listing
  };
  const row rows[] = {
      // exp(-q) still rounds to 1: each h 0 0 met warns, the job goes on
      {"warnings", with_beta11("-1e-9"), 0, " is not positive definite"},
      {"displacement stop", with_beta11("-0.01"), 1, " is greater than 1!"},
      {"too many events", si_job("Mo", "-180. 180. 10. 0 1e-6 0."), 1, " the number of output lines is to large"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto one = run_test_job(r.job, scratch_dir("ev_order1"), 1);
    const auto three = run_test_job(r.job, scratch_dir("ev_order3"), 3);
    EXPECT_EQ(one.status, r.status);
    EXPECT_NE(one.listing.find(r.text), std::string::npos);
    EXPECT_EQ(three.status, one.status);
    EXPECT_TRUE(three.listing == one.listing) << "listings differ";
  }
}

}  // namespace
