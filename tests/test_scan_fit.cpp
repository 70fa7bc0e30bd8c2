// The least-squares fit of a calculated psi-scan to a measured one, on
// scans made here from peaks of known shape with Poisson noise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "calc/scan_fit.h"

namespace korva {
namespace {

// A calculated profile on the grid psia + j/zsw: a flat base and a few
// Lorentzian peaks and one dip.
struct made_profile {
  scan_settings scan;
  std::vector<float> y;
};

double shape(double psi) {
  const struct { double at, height, hw; } peaks[] = {{10.3, 400, 0.05}, {17.8, 250, 0.08}, {24.1, -60, 0.1},
                                                     {31.6, 900, 0.04}, {44.0, 150, 0.06}};
  double v = 100.0;
  for (const auto& p : peaks) v += p.height / (1.0 + (psi - p.at) * (psi - p.at) / (p.hw * p.hw));
  return v;
}

made_profile profile_of(float psia, float psie, float zsw) {
  made_profile m;
  m.scan.psia = psia, m.scan.psie = psie, m.scan.zsw = zsw;
  const int n = static_cast<int>(std::lround((psie - psia) * zsw));
  for (int j = 0; j <= n; ++j) m.y.push_back(static_cast<float>(shape(psia + j / double(zsw))));
  return m;
}

// A measured scan: scale * shape(psi - offset) + background with Poisson
// counts, at its own psi steps.
point_scan measured(double offset, double scale, double background, unsigned seed, double from = 5.0,
                    double to = 50.0, double step = 0.01) {
  std::mt19937 rng(seed);
  std::vector<double> psi, counts;
  for (double x = from; x <= to + 1e-9; x += step) {
    std::poisson_distribution<int> poisson(scale * shape(x - offset) + background);
    psi.push_back(x);
    counts.push_back(poisson(rng));
  }
  return points_of(psi, counts, {}, {}, "made here");
}

TEST(ScanFit, RecoversOffsetScaleAndBackgroundOverManySeeds) {
  // A grid fine enough for its narrowest peak that straight lines between
  // its points do not bend the fit.
  const made_profile calc = profile_of(0.0f, 60.0f, 200.0f);
  // Deviations over the errors: each parameter's should scatter about 0
  // with a spread near 1, not only stay within bounds; at a few tens of
  // counts a point too, where weights from the noisy counts would pull the
  // fit low.
  const struct {
    double offset, scale, background;
    bool bounds;  // the tolerances of a scan of some hundred counts a point
  } cases[] = {{0.1, 2.5, 150.0, true}, {-0.1, 0.3, 12.0, false}};
  const int seeds = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    double z_sum[3] = {}, z_square[3] = {};
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE(seed);
      const point_scan m = measured(c.offset, c.scale, c.background, seed);
      const scan_fit f = fit_scan(calc.scan, calc.y, m, {});
      ASSERT_TRUE(f.determined) << f.reason;
      if (c.bounds) {
        EXPECT_NEAR(f.offset_deg, c.offset, 0.005);
        EXPECT_NEAR(f.scale / c.scale, 1.0, 0.02);
        EXPECT_NEAR(f.background / c.background, 1.0, 0.05);
      }
      EXPECT_NEAR(f.chi2_reduced, 1.0, 0.3);
      const double z[3] = {(f.offset_deg - c.offset) / f.offset_err_deg, (f.scale - c.scale) / f.scale_err,
                           (f.background - c.background) / f.background_err};
      for (int k = 0; k < 3; ++k) z_sum[k] += z[k], z_square[k] += z[k] * z[k];
      EXPECT_LE(std::fabs(z[0]), 3.5);
    }
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(z_sum[k] / seeds, 0.0, 0.7);                 // three standard errors of a mean of 20
      EXPECT_NEAR(std::sqrt(z_square[k] / seeds), 1.0, 0.45);  // the errors neither too small nor too large
    }
  }
}

TEST(ScanFit, WidthOfABroadenedScan) {
  const made_profile calc = profile_of(0.0f, 60.0f, 100.0f);
  // The measured scan broadened by a Gaussian of FWHM 0.06 degrees, summed here.
  const double fwhm = 0.06, sigma = fwhm / 2.3548200450309493;
  std::mt19937 rng(7);
  std::vector<double> psi, counts;
  for (double x = 5.0; x <= 50.0; x += 0.005) {
    double v = 0, wsum = 0;
    for (int k = -200; k <= 200; ++k) {
      const double u = k * sigma / 50.0, w = std::exp(-0.5 * (u / sigma) * (u / sigma));
      v += w * shape(x - 0.05 - u), wsum += w;
    }
    std::poisson_distribution<int> poisson(3.0 * v / wsum + 20.0);
    psi.push_back(x), counts.push_back(poisson(rng));
  }
  scan_fit_options opt;
  opt.fit_width = true;
  const scan_fit f = fit_scan(calc.scan, calc.y, points_of(psi, counts, {}, {}, "made here"), opt);
  ASSERT_TRUE(f.determined) << f.reason;
  EXPECT_NEAR(f.width_deg, fwhm, 0.01);
  EXPECT_NEAR(f.offset_deg, 0.05, 0.005);
  EXPECT_GT(f.width_err_deg, 0.0);
}

TEST(ScanFit, SaysWhenItIsNotDetermined) {
  const made_profile calc = profile_of(0.0f, 60.0f, 50.0f);
  made_profile flat = calc;
  std::fill(flat.y.begin(), flat.y.end(), 100.0f);
  const point_scan good = measured(0.1, 2.5, 40.0, 3);
  const point_scan few = points_of({10.0, 11.0, 12.0}, {5, 6, 7}, {}, {}, "three points");
  const point_scan level = points_of(good.psi_deg, std::vector<double>(good.psi_deg.size(), 500.0), {}, {}, "level");
  scan_fit_options narrow;
  narrow.max_offset_deg = 0.05;
  const struct {
    const char* name;
    const made_profile& calc;
    const point_scan& meas;
    scan_fit_options opt;
    const char* reason;
  } cases[] = {
      {"flat calculation", flat, good, {}, "flat"},
      {"three points", calc, few, {}, "only 3"},
      {"offset beyond the range", calc, good, narrow, "edge"},
      {"level measurement", calc, level, {}, "flat scan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scan_fit f = fit_scan(c.calc.scan, c.calc.y, c.meas, c.opt);
    EXPECT_FALSE(f.determined);
    EXPECT_NE(f.reason.find(c.reason), std::string::npos) << f.reason;
    for (double v : {f.offset_deg, f.scale, f.background, f.chi2_reduced}) EXPECT_FALSE(std::isnan(v));
  }
}

TEST(ScanFit, PointsWithoutNumbersAreDroppedAndCounted) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const point_scan p = points_of({1, 2, nan, 4, 5}, {10, nan, 30, 40, inf}, {}, {1, 1, 1, 0, 1}, "odd");
  EXPECT_EQ(p.psi_deg, (std::vector<double>{1}));
  EXPECT_EQ(p.dropped, 4);
  // The monitor over its mean: counts and errors divided alike.
  const point_scan q = points_of({1, 2}, {100, 100}, {}, {1, 3}, "monitor");
  EXPECT_DOUBLE_EQ(q.intensity[0], 200.0);
  EXPECT_DOUBLE_EQ(q.intensity[1], 200.0 / 3.0);
  EXPECT_DOUBLE_EQ(q.error[0], 20.0);
}

TEST(ScanFit, PeaksAreIndexedByTheEventsNearThem) {
  const made_profile calc = profile_of(0.0f, 60.0f, 50.0f);
  const point_scan m = measured(0.1, 2.5, 40.0, 11);
  scan_fit f = fit_scan(calc.scan, calc.y, m, {});
  ASSERT_TRUE(f.determined);
  std::vector<event_record> events(3);
  events[0].h2 = {1, 1, 1}, events[0].psi = 31.61f, events[0].i_exc = 5;
  events[1].h2 = {2, 0, 0}, events[1].psi = 24.1f, events[1].i_dec = 5;
  events[2].h2 = {3, 1, 1}, events[2].psi = 38.0f;
  index_peaks(f, m, events, {});
  bool found_peak = false, found_dip = false;
  for (const measured_peak& pk : f.peaks) {
    if (std::fabs(pk.psi_deg - 31.7) < 0.03) {
      found_peak = true;
      EXPECT_FALSE(pk.dip);
      ASSERT_EQ(pk.events.size(), 1u);
      EXPECT_EQ(pk.events[0].h2, (miller{1, 1, 1}));
      EXPECT_TRUE(pk.events[0].rise);
    }
    if (std::fabs(pk.psi_deg - 24.2) < 0.05) {
      found_dip = true;
      EXPECT_TRUE(pk.dip);
      ASSERT_EQ(pk.events.size(), 1u);
      EXPECT_FALSE(pk.events[0].rise);
    }
    for (const peak_event& e : pk.events) EXPECT_NE(e.h2, (miller{3, 1, 1}));
  }
  EXPECT_TRUE(found_peak);
  EXPECT_TRUE(found_dip);
}

}  // namespace
}  // namespace korva
