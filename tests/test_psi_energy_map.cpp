// The psi-energy map against korva run at single wavelengths, a
// double-precision construction of the Ewald sphere, and brute scans of
// the clean windows.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calc/map_tables.h"
#include "double_vectors.h"
#include "driver/map_job.h"
#include "io/job_stop.h"
#include "job_runner.h"

namespace korva {
namespace {

using namespace korva::testing;

// A synchrotron job and what the tests need to know of it.
struct map_case {
  const char* name;
  const char* file;       // below the source folder
  const char* radiation;  // line 4, LAMBDA where the wavelength goes
  const char* scan;       // line 6: the psi range, and drumin as the threshold
  double cell[6];
  miller h1, reference;   // reference: psi = 0 for the double-precision check
  float at_psi;           // a psi with several glitches over 6 to 12 keV
};

// Cubic silicon over 0 to 60 degrees, and the monoclinic hand-written
// ZrO2 (a tube job, made a synchrotron one here) over a full turn.
const map_case cases[] = {
    {"si222_sync", "examples/si222_sync.job", "1 LAMBDA 5.43102 1 1 1 59.72", "0. 60. 150. 0 5. 0.",
     {5.43102, 5.43102, 5.43102, 90, 90, 90}, {2, 2, 2}, {1, 0, 0}, 30.0f},
    {"zro2_sync", "tests/cif/zro2_hand.job", "1 LAMBDA 5.43102 1 1 1 59.72", "-180. 180. 10. 0 5. 0.",
     {5.1507, 5.2028, 5.3156, 90, 99.194, 90}, {0, 2, 0}, {1, 0, 0}, -90.0f},
};

std::string source_file(const std::string& rel) { return read_file(std::string(KORVA_SOURCE_DIR) + "/" + rel); }

// The text with line n (from 1) replaced.
std::string with_line(const std::string& text, int n, const std::string& line) {
  std::istringstream in(text);
  std::string out, l;
  for (int i = 1; std::getline(in, l); ++i) out += (i == n ? line : l) + "\n";
  return out;
}

// The case's job at wavelength lam, written as korva reads it.
std::string job_text(const map_case& c, float lam) {
  char value[32];
  std::snprintf(value, sizeof value, "%.9g", static_cast<double>(lam));
  std::string radiation = c.radiation;
  radiation.replace(radiation.find("LAMBDA"), 6, value);
  return with_line(with_line(source_file(c.file), 4, radiation), 6, c.scan);
}

float lambda_of(double energy_kev) { return static_cast<float>(hc_kev_angstrom / energy_kev); }

job job_of(const std::string& text) {
  std::istringstream in(text);
  io::line_source src(&in);
  return read_job_only(src);
}

// The map with the job's own f' and f''.
psi_energy_map map_for(const std::string& text, const std::vector<double>& energies, map_request r = {}) {
  r.energies_kev = energies;
  r.fixed_dispersion = true;
  r.threads = 2;
  return map_of_job(job_of(text), r);
}

std::size_t index_of(const psi_energy_map& m, double energy) {
  const auto it = std::find_if(m.energy_kev.begin(), m.energy_kev.end(),
                               [&](double e) { return std::fabs(e - energy) < 1e-9; });
  return static_cast<std::size_t>(it - m.energy_kev.begin());
}

// The map's events at one energy, in the map's order.
std::vector<const map_event*> events_at(const psi_energy_map& m, std::size_t k) {
  std::vector<const map_event*> out;
  for (const map_event& e : m.events)
    if (e.energy == static_cast<int32>(k)) out.push_back(&e);
  return out;
}

const double picked_energies[] = {6, 7.5, 9, 10.75, 12};  // keV, both ends of the grid

// At each picked energy the map lists what korva lists for the job at that
// wavelength: the same rows in the same order, the same psi and intensities.
TEST(PsiEnergyMap, EventsAreThoseOfKorvaAtEachEnergy) {
  const std::vector<double> grid = grid_energies({false, 6, 12, 0.25});
  for (const map_case& c : cases) {
    SCOPED_TRACE(c.name);
    const psi_energy_map m = map_for(job_text(c, 1.0f), grid);
    const map_event_table t = map_event_table_of(m);
    for (const double energy : picked_energies) {
      SCOPED_TRACE(::testing::Message() << energy << " keV");
      const std::size_t k = index_of(m, energy);
      ASSERT_LT(k, m.energy_kev.size());
      const float lam = lambda_of(energy);
      EXPECT_EQ(m.lambda[k], lam);
      const tabled_run r = run_tabled(job_text(c, lam), std::nullopt, c.name);
      ASSERT_EQ(r.status, 0) << r.listing;
      const event_table& want = r.tables.events;
      std::vector<std::size_t> rows;
      for (std::size_t i = 0; i < t.rows(); ++i)
        if (t.energy_keV[i] == m.energy_kev[k]) rows.push_back(i);
      ASSERT_EQ(rows.size(), want.rows());
      EXPECT_GE(rows.size(), 3u);
      EXPECT_LE(rows.size(), 80u);
      const event_table& got = t.events;
      for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::size_t i = rows[j];
        SCOPED_TRACE(::testing::Message() << "row " << j << ": " << want.h2[j] << " " << want.k2[j] << " "
                                          << want.l2[j] << " " << want.side[j] << " at " << want.psi_deg[j]);
        EXPECT_EQ(got.h2[i], want.h2[j]);
        EXPECT_EQ(got.k2[i], want.k2[j]);
        EXPECT_EQ(got.l2[i], want.l2[j]);
        EXPECT_EQ(got.h3[i], want.h3[j]);
        EXPECT_EQ(got.k3[i], want.k3[j]);
        EXPECT_EQ(got.l3[i], want.l3[j]);
        EXPECT_EQ(got.side[i], want.side[j]);
        EXPECT_EQ(got.wavelength_A[i], want.wavelength_A[j]);
        EXPECT_NEAR(got.psi_deg[i], want.psi_deg[j], 5e-4);
        EXPECT_NEAR(got.i_rise[i], want.i_rise[j], 1e-3 * std::fabs(want.i_rise[j]) + 1e-9);
        EXPECT_NEAR(got.i_fall[i], want.i_fall[j], 1e-3 * std::fabs(want.i_fall[j]) + 1e-9);
      }
    }
  }
}

// psi at which the lattice point meets the Ewald sphere of radius 1/lam on
// the given side as the crystal turns right-handed about h1, psi = 0 where
// the part of ref across h1 points at the sphere's centre, degrees.
double sphere_psi(const lattice& L, miller h1, miller ref, miller h2, double lam, bool in_out) {
  const vec g1 = L.of(as_vec(h1)), n = unit(g1), u = across(L.of(as_vec(ref)), g1), v = cross(n, u);
  const double half = norm(g1) / 2, c = std::sqrt(1 / (lam * lam) - half * half);
  const vec g2 = L.of(as_vec(h2)), perp = add(g2, n, -dot(g2, n));
  // |R g2 - centre|^2 - 1/lam^2 = 2 c |perp| (x - cos(angle of R perp from u))
  const double x = (dot(g2, g2) - dot(g2, g1)) / (2 * c * norm(perp));
  const double alpha = std::atan2(dot(perp, v), dot(perp, u)), beta = std::acos(x);
  // Leaving the sphere (i-o) the angle grows through +beta; entering, through -beta.
  return wrapped(((in_out ? beta : -beta) - alpha) / deg);
}

// Every event of the map lies where the sphere construction puts it.
TEST(PsiEnergyMap, EventPsiFollowsTheEwaldSphere) {
  const std::vector<double> grid = grid_energies({false, 6, 12, 0.25});
  for (const map_case& c : cases) {
    SCOPED_TRACE(c.name);
    const lattice L(c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]);
    map_request r;
    r.psi_zero = {true, c.reference};
    const psi_energy_map m = map_for(job_text(c, 1.0f), grid, r);
    int checked = 0;
    double worst = 0;
    for (const double energy : picked_energies) {
      const std::size_t k = index_of(m, energy);
      ASSERT_LT(k, m.energy_kev.size());
      for (const map_event* e : events_at(m, k)) {
        const double psi = sphere_psi(L, c.h1, c.reference, e->rec.h2, m.lambda[k],
                                      e->rec.side == sphere_side::in_out);
        const double d = std::fabs(wrapped(psi - e->rec.psi));
        worst = std::max(worst, d);
        EXPECT_LT(d, 1e-3) << e->rec.h2.h << " " << e->rec.h2.k << " " << e->rec.h2.l << " at " << energy
                           << " keV: map " << e->rec.psi << ", sphere " << psi;
        ++checked;
      }
    }
    EXPECT_GE(checked, 20);
    RecordProperty(std::string(c.name) + "_worst_psi_deg", std::to_string(worst));
  }
}

// Circular overlap of [a0, a1] and [b0, b1] (degrees) on a turn, or plain
// overlap when not a circle.
double overlap(double a0, double a1, double b0, double b1, bool circle) {
  if (!circle) return std::min(a1, b1) - std::max(a0, b0);
  double best = -1e9;
  for (int turn = -2; turn <= 2; ++turn)
    best = std::max(best, std::min(a1, b1 + 360.0 * turn) - std::max(a0, b0 + 360.0 * turn));
  return best;
}

// Distance of x from the nearest of the values, modulo 360 on a circle.
double distance_to(double x, const std::vector<double>& values, bool circle) {
  double best = 1e9;
  for (double v : values) best = std::min(best, std::fabs(circle ? wrapped(x - v) : x - v));
  return best;
}

// The windows of one set of occupied intervals against a brute scan in
// steps of 0.001 degrees.
void check_windows(const scan_settings& scan, const std::vector<std::pair<float, float>>& occupied, float min_width) {
  const double tol = 1e-4, step = 1e-3;
  const double a = scan.psia, b = scan.psie;
  const bool circle = b - a >= 360;
  const std::vector<clean_window> w = windows_between(scan, occupied, min_width, 7);
  // Window ends lie on interval ends or, in a partial range, on its ends.
  std::vector<double> starts, ends;
  for (const auto& [lo, hi] : occupied) starts.push_back(hi), ends.push_back(lo);
  if (!circle) starts.push_back(a), ends.push_back(b);
  for (const clean_window& x : w) {
    SCOPED_TRACE(::testing::Message() << "window " << x.psi_from_deg << " to " << x.psi_to_deg);
    EXPECT_EQ(x.energy, 7);
    const double to = x.psi_to_deg < x.psi_from_deg ? x.psi_to_deg + 360.0 : x.psi_to_deg;
    if (!circle) {
      EXPECT_LT(x.psi_from_deg, x.psi_to_deg);
    }
    EXPECT_GE(x.psi_from_deg, a - tol);
    EXPECT_LE(x.psi_to_deg, (circle ? a + 360 : b) + tol);
    EXPECT_NEAR(x.width_deg, to - x.psi_from_deg, tol);
    EXPECT_GE(x.width_deg, min_width);
    if (!(circle && occupied.empty())) {
      EXPECT_LT(distance_to(x.psi_from_deg, starts, circle), tol);
      EXPECT_LT(distance_to(x.psi_to_deg, ends, circle), tol);
    }
    for (const auto& [lo, hi] : occupied) EXPECT_LE(overlap(x.psi_from_deg, to, lo, hi, circle), tol);
  }
  // Free stretches of the brute scan: each at least min_width wide lies in
  // one window.  On a circle the stretches run across the ends.
  const long n = std::lround((circle ? 360.0 : b - a) / step) + (circle ? 0 : 1);
  const auto psi = [&](long j) { return a + step * static_cast<double>(j); };
  const auto is_free = [&](long j) {
    const double x = psi(((j % n) + n) % n);
    for (const auto& [lo, hi] : occupied) {
      const double d = circle ? std::fmod(std::fmod(x - lo, 360.0) + 360.0, 360.0) : x - lo;
      if (d >= 0 && d <= double(hi) - double(lo)) return false;
    }
    return true;
  };
  long first = 0;
  if (circle) {
    while (first < n && is_free(first)) ++first;
    if (first == n) {  // nothing occupied: the whole turn is one window
      ASSERT_EQ(w.size(), 1u);
      EXPECT_NEAR(w[0].width_deg, 360.0, tol);
      return;
    }
  }
  const long last = circle ? first + n : n;
  int stretches = 0;
  for (long j = first; j < last;) {
    if (!is_free(j)) {
      ++j;
      continue;
    }
    long k = j;
    while (k + 1 < last && is_free(k + 1)) ++k;
    const double from = psi(j), to = psi(k);
    if (to - from >= min_width) {
      ++stretches;
      const bool inside = std::any_of(w.begin(), w.end(), [&](const clean_window& x) {
        const double wto = x.psi_to_deg < x.psi_from_deg ? x.psi_to_deg + 360.0 : x.psi_to_deg;
        for (int turn = -1; turn <= 1; ++turn)
          if (x.psi_from_deg + 360.0 * turn <= from + tol && to - tol <= wto + 360.0 * turn) return true;
        return false;
      });
      EXPECT_TRUE(inside) << "free from " << from << " to " << to;
    }
    j = k + 1;
  }
  EXPECT_EQ(stretches, static_cast<int>(w.size()));
}

// Random occupied intervals (a fixed seed), over part of a turn and over
// whole turns, and the plain cases: nothing occupied, one interval across
// the start, one of a whole turn.
TEST(PsiEnergyMap, WindowsAgainstABruteScan) {
  struct row {
    float psia, psie;
    int intervals;                 // occupied intervals per trial
    float centre_from, centre_to;  // where their centres lie
    float widest;                  // largest half-width
    float min_width;
  };
  const row rows[] = {
      {0, 60, 8, -10, 70, 3, 1},          // partial, some intervals across or beyond the ends
      {-180, 180, 25, -600, 600, 6, 2},   // full turn, centres given in other turns too
      {-30, 330, 12, -30, 330, 10, 0.5},  // full turn from elsewhere
      {0, 400, 20, 0, 400, 5, 1},         // more than a turn is a circle
  };
  std::mt19937 random(20240611);
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "range " << r.psia << " to " << r.psie);
    scan_settings scan;
    scan.psia = r.psia, scan.psie = r.psie;
    std::uniform_real_distribution<float> centre(r.centre_from, r.centre_to), half(0.02f, r.widest);
    for (int trial = 0; trial < 8; ++trial) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial);
      std::vector<std::pair<float, float>> occupied;
      for (int i = 0; i < r.intervals; ++i) {
        const float c = centre(random), h = half(random);
        occupied.push_back({c - h, c + h});
      }
      check_windows(scan, occupied, r.min_width);
    }
    check_windows(scan, {}, r.min_width);
    check_windows(scan, {{r.psia - 1.0f, r.psia + 1.0f}}, r.min_width);  // across the start
  }
  // An interval of a whole turn leaves no window.
  scan_settings turn;
  turn.psia = -180, turn.psie = 180;
  EXPECT_TRUE(windows_between(turn, {{10.0f, 370.0f}}, 0.5f, 0).empty());
}

// The map's windows hold no event's psi +- FWHM: over a full turn, and
// over part of one, where every event of the whole turn counts, those
// just beyond either end included.
TEST(PsiEnergyMap, WindowsHoldNoEvent) {
  struct row {
    int job;             // in cases
    const char* scan;    // line 6 of the windows' map
    const char* full;    // line 6 of the whole turn
    azimuth_reference psi_zero;
  };
  const row rows[] = {
      {0, "-180. 180. 150. 0 5. 0.", "-180. 180. 150. 0 5. 0.", {}},
      {0, "0. 60. 150. 0 5. 0.", "-180. 180. 150. 0 5. 0.", {}},
      {1, "0. 60. 10. 0 5. 0.", "-180. 180. 10. 0 5. 0.", {true, {0, 0, 1}}},
      {1, "-180. -100. 10. 0 5. 0.", "-180. 180. 10. 0 5. 0.", {true, {0, 0, 1}}},
  };
  const std::vector<double> grid = grid_energies({false, 6, 12, 0.25});
  for (const row& x : rows) {
    map_case c = cases[x.job];
    SCOPED_TRACE(::testing::Message() << c.name << ", psi " << x.scan);
    map_request r;
    r.min_width_deg = 0.2f;
    r.psi_zero = x.psi_zero;
    c.scan = x.scan;
    const psi_energy_map part = map_for(job_text(c, 1.0f), grid, r);
    c.scan = x.full;
    const psi_energy_map full = map_for(job_text(c, 1.0f), grid, r);
    ASSERT_GT(part.windows.size(), grid.size());
    for (const clean_window& w : part.windows) {
      const double to = w.psi_to_deg < w.psi_from_deg ? w.psi_to_deg + 360.0 : w.psi_to_deg;
      for (const map_event& e : full.events) {
        if (e.energy != w.energy) continue;
        EXPECT_LE(overlap(w.psi_from_deg, to, e.rec.psi - e.rec.fwhm, e.rec.psi + e.rec.fwhm, true), 1e-4)
            << "window " << w.psi_from_deg << " to " << w.psi_to_deg << " at " << grid[w.energy] << " keV holds "
            << e.rec.h2.h << " " << e.rec.h2.k << " " << e.rec.h2.l << " at " << e.rec.psi << " +- " << e.rec.fwhm;
      }
    }
  }
}

// Each glitch put into korva at its energy: the event lies at the chosen psi.
TEST(PsiEnergyMap, GlitchesAreEventsAtTheChosenPsi) {
  const std::vector<double> grid = grid_energies({false, 6, 12, 0.01});
  for (const map_case& c : cases) {
    SCOPED_TRACE(c.name);
    map_request r;
    r.at_psi_deg = c.at_psi;
    r.windows = false;
    const psi_energy_map m = map_for(job_text(c, 1.0f), grid, r);
    EXPECT_GE(m.glitches.size(), 3u);
    for (const map_glitch& g : m.glitches) {
      SCOPED_TRACE(::testing::Message() << g.energy_kev << " keV: " << g.rec.h2.h << " " << g.rec.h2.k << " "
                                        << g.rec.h2.l << " " << side_label(g.rec.side));
      EXPECT_GE(g.energy_kev, 6.0);
      EXPECT_LE(g.energy_kev, 12.0);
      const float lam = lambda_of(g.energy_kev);
      EXPECT_EQ(g.lambda, lam);
      const tabled_run k = run_tabled(job_text(c, lam), std::nullopt, "glitch");
      ASSERT_EQ(k.status, 0);
      const event_table& t = k.tables.events;
      bool found = false;
      for (std::size_t i = 0; i < t.rows(); ++i)
        found = found || (t.h2[i] == g.rec.h2.h && t.k2[i] == g.rec.h2.k && t.l2[i] == g.rec.h2.l &&
                          t.h3[i] == g.rec.h3.h && t.k3[i] == g.rec.h3.k && t.l3[i] == g.rec.h3.l &&
                          t.side[i] == side_label(g.rec.side) && std::fabs(wrapped(t.psi_deg[i] - c.at_psi)) <= 0.01);
      EXPECT_TRUE(found);
    }
    // And none is missed: an event strong enough at two neighbouring grid
    // energies that passes at_psi between them has its glitch there.
    std::map<std::pair<int32, int32>, const map_event*> by_trace;  // trace, energy
    for (const map_event& e : m.events) by_trace[{e.trace, e.energy}] = &e;
    int passes = 0;
    for (const auto& [key, e] : by_trace) {
      const auto next = by_trace.find({key.first, key.second + 1});
      if (next == by_trace.end()) continue;
      const double d0 = wrapped(e->rec.psi - c.at_psi), d1 = wrapped(next->second->rec.psi - c.at_psi);
      if (std::fabs(d0) > 90 || std::fabs(d1) > 90 || (d0 < 0) == (d1 < 0)) continue;
      ++passes;
      const double lo = m.energy_kev[key.second], hi = m.energy_kev[key.second + 1];
      EXPECT_TRUE(std::any_of(m.glitches.begin(), m.glitches.end(), [&](const map_glitch& g) {
        return g.rec.h2 == e->rec.h2 && g.rec.side == e->rec.side && lo <= g.energy_kev && g.energy_kev <= hi;
      })) << "no glitch of " << e->rec.h2.h << " " << e->rec.h2.k << " " << e->rec.h2.l << " "
          << side_label(e->rec.side) << " between " << lo << " and " << hi << " keV";
    }
    EXPECT_GE(passes, 3);
  }
}

// A relative threshold keeps at each energy the events at least F times
// the strongest one there within the psi range (a part of the turn that
// the crystal's symmetry does not repeat, for ZrO2).
TEST(PsiEnergyMap, RelativeThresholdKeepsAShareOfTheStrongest) {
  const std::vector<double> grid = grid_energies({false, 6, 12, 1});
  const float share = 0.3f;
  for (map_case c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "zro2_sync") c.scan = "-20. 25. 10. 0 5. 0.";
    const std::string text = job_text(c, 1.0f);
    map_request all_r, rel_r;
    all_r.threshold = 0.0f;
    rel_r.relative = share;
    const psi_energy_map all = map_for(text, grid, all_r), rel = map_for(text, grid, rel_r);
    for (std::size_t k = 0; k < grid.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << grid[k] << " keV");
      const auto every = events_at(all, k), kept = events_at(rel, k);
      float strongest = 0;
      for (const map_event* e : every) strongest = std::max(strongest, e->peak);
      ASSERT_GT(strongest, 0.0f);
      EXPECT_EQ(rel.threshold[k], share * strongest);
      std::vector<const map_event*> want;
      for (const map_event* e : every)
        if (e->peak >= share * strongest) want.push_back(e);
      ASSERT_EQ(kept.size(), want.size());
      EXPECT_LT(kept.size(), every.size());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i]->trace, want[i]->trace);
        EXPECT_EQ(kept[i]->rec.psi, want[i]->rec.psi);
      }
    }
  }
}

// FROM..TO inclusive by STEP, in keV or through hc / lambda; bad grids refused.
TEST(PsiEnergyMap, GridEnergies) {
  struct row {
    map_grid grid;
    std::vector<double> energies;  // empty: refused
  };
  const double hc = hc_kev_angstrom;
  const row rows[] = {
      {{false, 4, 5, 0.25}, {4, 4.25, 4.5, 4.75, 5}},
      {{false, 8, 8, 1}, {8}},
      {{false, 4, 5.1, 0.5}, {4, 4.5, 5}},
      {{true, 1, 2, 0.5}, {hc, hc / 1.5, hc / 2}},
      {{false, 4, 5, 0}, {}},
      {{false, 4, 5, -0.25}, {}},
      {{false, 5, 4, 0.25}, {}},
      {{false, 0, 5, 0.25}, {}},
      {{false, -4, 5, 0.25}, {}},
      {{true, 0, 1, 0.1}, {}},
      {{false, 1, 100, 1e-4}, {}},  // too many points
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << (r.grid.wavelengths ? "wavelengths " : "energies ") << r.grid.from << ":"
                                      << r.grid.to << ":" << r.grid.step);
    if (r.energies.empty()) {
      EXPECT_THROW(grid_energies(r.grid), job_stop);
      continue;
    }
    EXPECT_EQ(grid_energies(r.grid), r.energies);
  }
  // Sixty steps of 0.1 end on TO exactly.
  const std::vector<double> fine = grid_energies({false, 6, 12, 0.1});
  ASSERT_EQ(fine.size(), 61u);
  EXPECT_EQ(fine.back(), 12.0);
}

// A tube's wavelengths are fixed: map_of_job refuses the job and says why.
TEST(PsiEnergyMap, TubeJobRefused) {
  map_request r;
  r.energies_kev = {8};
  r.fixed_dispersion = true;
  try {
    map_of_job(job_of(source_file("examples/si222_cu.job")), r);
    ADD_FAILURE() << "a tube job was mapped";
  } catch (const job_stop& stop) {
    EXPECT_NE(stop.listing_text().find("tube"), std::string::npos) << stop.listing_text();
  }
}

// The program: CSV files with their documented columns, and a tube job
// refused with status 1.
TEST(PsiEnergyMap, Program) {
  const auto dir = scratch_dir("korva_map");
  std::filesystem::create_directories(dir);
  const std::string program = (std::filesystem::path(KORVA_BINARY).parent_path() / "korva-map").string();
  const auto run = [&](const std::string& job, const std::string& args) {
    const std::string cmd = "cd '" + dir.string() + "' && '" + program + "' " + args + " < '" + KORVA_SOURCE_DIR +
                            "/" + job + "' > summary.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc));
    return WEXITSTATUS(rc);
  };
  ASSERT_EQ(run("examples/si222_sync.job",
                "--energy 6:12:1 --fixed-dispersion --threads 2 --events events.csv --windows windows.csv"),
            0)
      << read_file(dir / "err.txt");
  EXPECT_TRUE(read_file(dir / "events.csv")
                  .starts_with("energy_keV,wavelength_A,h2,k2,l2,h3,k3,l3,psi_deg,side,i_rise,i_fall,fwhm_deg"))
      << read_file(dir / "events.csv").substr(0, 200);
  EXPECT_TRUE(read_file(dir / "windows.csv").starts_with("energy_keV,psi_from_deg,psi_to_deg,width_deg,wavelength_A\n"));
  EXPECT_EQ(run("examples/si222_cu.job", "--energy 6:12:1 --fixed-dispersion"), 1);
  EXPECT_TRUE(read_file(dir / "err.txt").starts_with("korva-map:")) << read_file(dir / "err.txt");
}

}  // namespace
}  // namespace korva
