// The profile's event lines against a double-precision evaluation of the
// same lines: every point of every event evaluated in full, each sum held
// to the rounding of the single-precision arithmetic the profile uses.  And
// the sums the same to the bit however the grid is split among threads.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/vector_math.h"
#include "calc/calculation.h"
#include "calc/event_intensity.h"
#include "calc/profile.h"

using namespace korva;

namespace {

constexpr double eps = std::numeric_limits<float>::epsilon();

// A point's sum in double precision and the bound its single-precision sum
// must keep to.
struct point_sum {
  double sum = 0;
  double bound = 0;
};

// The line of one event evaluated at every point in double precision from
// the single-precision x = psi_j - psi_e the profile works with (the line
// is steep enough that the rounding of x itself would otherwise dominate).
void plain_event(std::vector<point_sum>& want, const scan_settings& scan, const primary_pass& prim,
                 const event_geometry& g, const event_intensity& e, float psi_e, bool io, double eta,
                 const double out_side[5], const double in_side[5], double wi, double wo) {
  const double pf = prim.path_factor, pf2 = pf * pf;
  const int32 k = static_cast<int32>(std::round((psi_e - scan.psia) * scan.zsw));
  for (int32 j = 0; j <= scan.nstep; ++j) {
    const bool inner = io ? j <= k : !(j <= k);
    const float xf = scan.psi_at(j) - psi_e;
    const double x = xf;
    // sig, G, L, w, n
    const double* s = !inner || !(in_side[0] > 0.0) ? out_side : in_side;
    const double a = -0.5 * (x / s[0]) * (x / s[0]);
    const double gauss = s[4] * (1.0 - eta) * s[1] * std::exp(a);
    const double r = x / s[3];
    double v = gauss + s[4] * eta * s[2] / (1.0 + r * r);
    if (inner && std::fabs(xf) > g.beta_deg) v = 0.0;
    const double uv = e.U * v;
    double sv = e.S * v;
    double i_int = 0.0, cancel = 0.0;
    if (scan.nnn != 0) {
      const double w = inner ? wi : wo;
      const double u = (io ? x : -x) / w;
      if (e.iprim_red > sv)
        i_int = 2.0 * std::sqrt((e.iprim_red - sv) * uv) * std::cos(M_PI / 2 + std::atan(u) + e.triplet_phase_rad) *
                e.Pint;
      else
        sv = e.iprim_red;
      // Where I-prim and the decrease nearly cancel, the root magnifies the
      // rounding of the decrease (and may take the other branch).
      if (std::fabs(e.iprim_red - e.S * v) <= 64 * eps * std::fabs(e.S * v))
        cancel = std::fabs(pf) * 2.0 * std::sqrt(64 * eps * std::fabs(e.S * v * uv)) * std::fabs(e.Pint);
    }
    const double term = pf2 * (uv - sv) + pf * i_int;
    point_sum& p = want[static_cast<std::size_t>(j)];
    p.sum += term;
    // A dozen or so roundings of the term; the Gaussian's exponent rounded
    // relative to its size; the rounding of the sum itself; and far out an
    // absolute floor far below any printed digit.
    const double scale = pf2 * (std::fabs(uv) + std::fabs(e.S * v)) + std::fabs(pf * i_int);
    p.bound += 16 * eps * scale + 8 * eps * std::fabs(a) * pf2 * (std::fabs(e.U) + std::fabs(e.S)) * std::fabs(gauss) +
               eps * std::fabs(p.sum) + cancel + 1e-30;
  }
}

// Both events of a lattice point, with the line shape built as the
// calculation builds it (tube radiation), in single precision as there.
void plain_add(std::vector<point_sum>& want, const scan_settings& scan, const pass_radiation& rad,
               const primary_pass& prim, const event_geometry& g, const event_intensity& e) {
  if (std::fabs(e.Ipk) <= scan.ithresh) return;
  if (!(e.L2 > 0.0f) || !(e.w_out > 0.0f) || !std::isfinite(e.w_out) || !std::isfinite(e.w_in)) return;
  const float eta = g.h2_perp * rad.lambda / 2.0f;
  float out_side[5], in_side[5];
  out_side[3] = e.w_out;
  out_side[0] = 0.849321783f * e.w_out;
  out_side[1] = 0.469718486f / e.w_out;
  out_side[2] = 0.318309903f / e.w_out;
  in_side[3] = e.w_in;
  in_side[0] = 0.849321783f * e.w_in;
  if (e.w_in > 0.0f) {
    in_side[1] = 0.469718486f / e.w_in;
    in_side[2] = 0.318309903f / e.w_in;
  } else {
    in_side[1] = out_side[1];
    in_side[2] = out_side[2];
  }
  const float H_in = in_side[1] + eta * (in_side[2] - in_side[1]);
  const float H_out = out_side[1] + eta * (out_side[2] - out_side[1]);
  in_side[4] = 2.0f * H_out / (H_out + H_in);
  out_side[4] = 2.0f * H_in / (H_out + H_in);
  const float nnn = static_cast<float>(scan.nnn);
  float wi = nnn * in_side[0];
  if (wi == 0.0f) wi = nnn * out_side[0];
  const float wo = nnn * out_side[0];
  double out_d[5], in_d[5];
  std::copy(out_side, out_side + 5, out_d);
  std::copy(in_side, in_side + 5, in_d);
  plain_event(want, scan, prim, g, e, g.psi_io, true, eta, out_d, in_d, wi, wo);
  plain_event(want, scan, prim, g, e, g.psi_oi, false, eta, out_d, in_d, wi, wo);
}

struct random_events {
  std::mt19937 rng{20010404};
  float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }

  event_geometry geometry(const scan_settings& scan) {
    event_geometry g;
    g.h2_perp = uniform(0.05f, 1.2f);
    g.beta_deg = uniform(0.0f, 1.0f) < 0.2f ? uniform(0.0f, 0.02f) : uniform(0.0f, 60.0f);
    g.psi_io = uniform(scan.psia - 10.0f, scan.psie + 10.0f);
    g.psi_oi = g.psi_io - 2.0f * g.beta_deg;
    return g;
  }
  event_intensity intensity() {
    event_intensity e;
    e.w_out = uniform(0.0f, 1.0f) < 0.5f ? uniform(0.001f, 0.05f) : uniform(0.05f, 2.0f);
    e.w_in = uniform(0.0f, 1.0f) < 0.2f ? 0.0f : uniform(0.001f, 1.0f);
    e.L2 = 1.0f;
    e.U = uniform(0.0f, 5.0f);
    e.S = uniform(0.0f, 5.0f);
    e.Ipk = 1.0f;
    e.Pint = uniform(-1.0f, 1.0f);
    e.triplet_phase_rad = uniform(-3.2f, 3.2f);
    // Positive, zero and negative reduced I-prim: the interference term
    // takes either branch, and beyond the partner event a negative one
    // still adds to the profile.
    const float pick = uniform(0.0f, 1.0f);
    e.iprim_red = pick < 0.6f ? uniform(0.0f, 20.0f) : pick < 0.8f ? 0.0f : uniform(-5.0f, 0.0f);
    return e;
  }
};

struct random_job {
  experiment exp;
  crystal cryst{};
  scan_constants consts{};
  pass_radiation rad;
  primary_pass prim;
  random_job(int32 nnn, float zsw, float pf) {
    exp.radiation.irad = tube_radiation;
    scan_settings& scan = exp.scan;
    scan.psia = -30.0f, scan.psie = 50.0f, scan.zsw = scan.zsw_in = zsw, scan.nnn = nnn;
    scan.nstep = static_cast<int32>((scan.psie - scan.psia) * scan.zsw);
    rad.lambda = 1.5406f;
    prim.path_factor = pf;
  }
  calculation_input input() const { return {cryst, exp, consts, 1.0f}; }
};

void run_random_events(int32 nnn, float zsw, float pf) {
  const random_job job(nnn, zsw, pf);
  const calculation_input in = job.input();
  const scan_settings& scan = job.exp.scan;
  random_events r;
  calculated_profile got;
  got.aint = allocate_profile(scan.nstep, 0.0f);
  std::vector<point_sum> want(got.aint.size());
  for (int i = 0; i < 300; ++i) {
    const event_geometry g = r.geometry(scan);
    const event_intensity e = r.intensity();
    add_to_profile(got, in, job.rad, job.prim, g, e);
    plain_add(want, scan, job.rad, job.prim, g, e);
  }
  std::size_t outside = 0, first = 0;
  for (std::size_t j = 0; j < want.size(); ++j)
    if (!(std::fabs(got.aint[j] - want[j].sum) <= want[j].bound) && outside++ == 0) first = j;
  EXPECT_EQ(outside, 0u) << "first at point " << first << ": " << got.aint[first] << " against " << want[first].sum
                         << " +- " << want[first].bound;
}

// The lines of many lattice points in runs, summed as one stretch and
// split among 2 to 7 threads' stretches: every point the same to the bit.
void run_split_among_stretches(int32 nnn, float zsw) {
  const random_job job(nnn, zsw, 0.9f);
  const calculation_input in = job.input();
  const scan_settings& scan = job.exp.scan;
  random_events r;
  std::vector<std::vector<profile_line>> runs(3);
  for (auto& run : runs)
    for (int i = 0; i < 60; ++i) {
      profile_line line;
      if (profile_line_of(in, job.rad, r.geometry(scan), r.intensity(), line)) run.push_back(line);
    }
  std::vector<const std::vector<profile_line>*> run_ptrs;
  for (const auto& run : runs) run_ptrs.push_back(&run);
  const std::vector<float> psi = profile_grid_psi(scan);
  const auto summed = [&](int32 stretches) {
    std::vector<float> aint = allocate_profile(scan.nstep, 0.0f);
    for (int32 s = 0; s < stretches; ++s)
      add_lines_to_stretch(aint, psi, scan, job.prim.path_factor, run_ptrs, s, stretches);
    return aint;
  };
  const std::vector<float> one = summed(1);
  for (int32 stretches : {2, 3, 5, 7}) {
    const std::vector<float> split = summed(stretches);
    ASSERT_EQ(split.size(), one.size());
    std::size_t differing = 0;
    for (std::size_t j = 0; j < one.size(); ++j)
      differing += std::bit_cast<std::uint32_t>(one[j]) != std::bit_cast<std::uint32_t>(split[j]);
    EXPECT_EQ(differing, 0u) << stretches << " stretches, nnn " << nnn << ", " << zsw << " steps per degree";
  }
}

}  // namespace

TEST(ProfileAccumulation, WithoutInterferenceTermEveryPointWithinRoundingOfTheDoubleSum) {
  run_random_events(0, 20.0f, 0.8f);
  run_random_events(0, 1000.0f, 1.0f);
}

TEST(ProfileAccumulation, WithInterferenceTermEveryPointWithinRoundingOfTheDoubleSum) {
  run_random_events(2, 20.0f, 0.8f);
  run_random_events(1, 200.0f, 1.0f);
}

TEST(ProfileAccumulation, EveryPointTheSameWhateverTheSplitAmongThreads) {
  run_split_among_stretches(0, 20.0f);
  run_split_among_stretches(0, 333.0f);
  run_split_among_stretches(2, 97.0f);
}

// The Gaussian is skipped where expf can only return +0: at the boundary
// the next float up already gives the smallest subnormal, and below it
// every float gives +0 (sampled here; checked for all of them once).
TEST(ProfileAccumulation, ExpfIsZeroExactlyAtAndBelowTheCutoff) {
  const float cutoff = -0x1.9fe36ap+6f;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(std::exp(cutoff)), 0u);
  EXPECT_EQ(std::exp(std::nextafter(cutoff, 0.0f)), 0x1p-149f);
  for (std::uint32_t b = std::bit_cast<std::uint32_t>(cutoff); b < 0xff800000u; b += 4099)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::exp(std::bit_cast<float>(b))), 0u) << std::bit_cast<float>(b);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(std::exp(-INFINITY)), 0u);
  // The vector form too: a point's Gaussian zone may hold a few points
  // beyond the cut-off, whose exp must still be +0, whatever lane they take.
  std::vector<float> a;
  for (std::uint32_t b = std::bit_cast<std::uint32_t>(cutoff); b < 0xff800000u; b += 40009) a.push_back(std::bit_cast<float>(b));
  a.push_back(-INFINITY);
  a.push_back(std::nextafter(cutoff, 0.0f));
  std::vector<float> e(a.size());
  vector_math::exp(a.data(), e.data(), a.size());
  for (std::size_t i = 0; i + 1 < a.size(); ++i) ASSERT_EQ(std::bit_cast<std::uint32_t>(e[i]), 0u) << a[i];
  EXPECT_EQ(e.back(), 0x1p-149f);
}
