// Calculated psi-scan profile: every strong event adds its peak and
// subtracts its dip with an asymmetric pseudo-Voigt line, cut on the side
// of its partner event; I-prim is the base line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "base/branch_free.h"
#include "base/vector_math.h"
#include "calc/profile.h"
#include "io/job_stop.h"

namespace korva {

namespace {

// A half width w as the sigma of a Gaussian of that half width at half
// maximum, 1 / sqrt(2 ln 2); and the peak heights of a unit-area Gaussian,
// sqrt(ln 2 / pi) / w, and Lorentzian, 1 / (pi w).
constexpr float sigma_per_half_width = 0.849321783f;
constexpr float gauss_peak_times_half_width = 0.469718486f;
constexpr float lorentz_peak_times_half_width = 0.318309903f;

// Beyond this many points a profile is refused rather than left to exhaust
// memory.
constexpr std::int64_t max_profile_points = 64 * 1024 * 1024;

// What the line shapes of a pass read.
struct shape_constants {
  std::uint32_t plus;  // mask: a synchrotron of polarisation +1
  float q1, lambda, nnn;
};

shape_constants shape_constants_of(const calculation_input& in, const pass_radiation& rad) {
  return {mask_of(in.exp.radiation.irad == synchrotron_plus), in.consts.q1, rad.lambda,
          static_cast<float>(in.exp.scan.nnn)};
}

// The shape of an event's line: the Lorentzian share eta, and each side's
// Gaussian and Lorentzian of its half width, scaled to meet at the peak.
// Without branches, so that a loop over many lines is vectorised.
[[gnu::always_inline]] inline line_shape line_shape_of(const shape_constants& k, float cos_beta, float z_off,
                                                       float h2_perp, float w_in, float w_out) {
  line_shape ls;
  ls.eta = pick(k.plus & mask_of(z_off * z_off > k.q1 / 4.0f), std::fabs(cos_beta), h2_perp * k.lambda / 2.0f);
  side_shape& out = ls.out;
  side_shape& inner = ls.in;
  out.w = w_out;
  out.sig = sigma_per_half_width * w_out;
  out.G = gauss_peak_times_half_width / w_out;
  out.L = lorentz_peak_times_half_width / w_out;
  inner.w = w_in;
  inner.sig = sigma_per_half_width * w_in;
  // An inner side of no width takes the outer side's heights.
  const bool wide = w_in > 0.0f;
  inner.G = pick(wide, gauss_peak_times_half_width / w_in, out.G);
  inner.L = pick(wide, lorentz_peak_times_half_width / w_in, out.L);
  const float H_in = inner.G + ls.eta * (inner.L - inner.G);
  const float H_out = out.G + ls.eta * (out.L - out.G);
  inner.n = 2.0f * H_out / (H_out + H_in);
  out.n = 2.0f * H_in / (H_out + H_in);
  const float wi = k.nnn * inner.sig;
  ls.wi = pick(wi == 0.0f, k.nnn * out.sig, wi);
  ls.wo = k.nnn * out.sig;
  return ls;
}

// Whether an event's line goes into the profile: strong enough, and not
// degenerate (no width, or a width that sweeps no reciprocal length: it
// carries no intensity to spread and is not counted).
[[gnu::always_inline]] inline bool line_kept(const scan_settings& scan, float Ipk, float L2, float w_in,
                                             float w_out) {
  return (scan.zsw_in > 0.0f) & !(std::fabs(Ipk) <= scan.ithresh) & (L2 > 0.0f) & (w_out > 0.0f) &
         std::isfinite(w_out) & std::isfinite(w_in);
}

void fill_line(profile_line& line, const line_shape& shape, const event_geometry& g, const event_intensity& e) {
  line.shape = shape;
  line.psi_io = g.psi_io, line.psi_oi = g.psi_oi, line.beta_deg = g.beta_deg;
  line.U = e.U, line.S = e.S, line.iprim_red = e.iprim_red;
  line.triplet_phase_rad = e.triplet_phase_rad, line.Pint = e.Pint;
}

// First index of [lo, hi) where pred fails; pred holds on a leading part.
template <class Pred>
int32 first_failing(int32 lo, int32 hi, Pred pred) {
  while (lo < hi) {
    const int32 mid = lo + (hi - lo) / 2;
    if (pred(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The same from a guess near the answer: a few steps from it, else the
// bisection of the side it leaves.  A guess that is no number starts at lo.
template <class Pred>
int32 first_failing_near(int32 lo, int32 hi, double guess, Pred pred) {
  if (!(guess >= lo)) guess = lo;
  if (!(guess <= hi)) guess = hi;
  int32 g = static_cast<int32>(guess);
  constexpr int steps = 4;
  if (g > lo && !pred(g - 1)) {  // the answer lies below g
    for (int i = 0; i < steps; ++i) {
      --g;
      if (g == lo || pred(g - 1)) return g;
    }
    return first_failing(lo, g, pred);
  }
  for (int i = 0; i < steps && g < hi; ++i, ++g)
    if (!pred(g)) return g;
  return first_failing(g, hi, pred);
}

// The nearest whole number of v, halves away from zero (as round), for
// |v| below 2^31.
inline int32 nearest_index(float v) {
  const int32 t = static_cast<int32>(v);
  const float rest = v - static_cast<float>(t);  // exact
  return t + (rest >= 0.5f) - (rest <= -0.5f);
}

// floor and ceil of a double, inline (the library's are calls through the
// processor's choice of variant): the whole part toward zero, moved by one
// where it lies on the wrong side.  Below 2^52 in magnitude; anything
// larger, an infinity or a NaN is already whole, or no number, and comes
// back as it is.  A zero may come back without its sign.
inline double whole_below(double v) {
  if (!(std::fabs(v) < 0x1p52)) return v;
  const double t = static_cast<double>(static_cast<std::int64_t>(v));
  return t > v ? t - 1.0 : t;
}
inline double whole_above(double v) {
  if (!(std::fabs(v) < 0x1p52)) return v;
  const double t = static_cast<double>(static_cast<std::int64_t>(v));
  return t < v ? t + 1.0 : t;
}

// |x| beyond which the Gaussian of a side is exactly 0, in units of its
// sigma: sqrt(-2 a) for a = -103.972084, at and below which expf returns +0
// (exp(a) there lies below half the smallest subnormal float).  Such points
// need no exp.
constexpr double gauss_zero_in_sigmas = 14.420249;

// Points are evaluated a chunk at a time: x and the Gaussian's argument,
// exp of the whole chunk through the vector library, then the rest in
// plain loops the compiler vectorises.
constexpr int32 chunk_points = 256;
// exp is called on a multiple of the widest vector of floats (16 lanes),
// padded: every value then goes through the vector variant and none through
// the scalar remainder, so a point's value does not depend on where its
// chunk begins or on how threads split the grid.
constexpr int32 exp_lanes = 16;

// What a run of points of one side of one event needs.
struct side_run {
  float psi_e = 0;
  float sig = 0;    // sigma of the Gaussian
  float w2 = 0;     // squared half width of the Lorentzian
  float n = 0;      // factor that makes both sides meet
  float omeG = 0;   // (1 - eta) G
  float eLw2 = 0;   // eta L w^2: the Lorentzian is eLw2 / (w^2 + x^2)
  float U = 0, S = 0, pf = 0, pf2 = 0, pf0 = 0;
  float rise_less_fall = 0;  // pf^2 (U - S) n: without interference a point adds it times the line
  // Interference term: cos(pi/2 + atan(u) + phi) = -(u cos phi + sin phi) / sqrt(1 + u^2).
  float w_int = 0, cos_phi = 0, sin_phi = 0, iprim_red = 0, Pint = 0;
  float u_sign = 1;  // u = x / w_int for the i-o event, -x / w_int for the o-i event
};

// Adds the points [from, to) of one side, g[i] holding the Gaussian's exp
// of point from + i when gauss is set.  beyond: the points lie on the inner
// side beyond the partner event, where the line is 0.  One clone per
// instruction set.
template <bool interference, bool gauss, bool beyond>
KORVA_VECTOR_CLONES void add_points(float* __restrict out, const float* __restrict psi, const float* __restrict g,
                                    int32 from, int32 to, const side_run& run) {
  const side_run r = run;
  for (int32 j = from; j < to; ++j) {
    const float x = psi[j] - r.psi_e;
    const float gj = gauss ? g[j - from] : 0.0f;
    // One division a point: the Lorentzian as eta L w^2 / (w^2 + x^2).
    const float line = beyond ? 0.0f : r.omeG * gj + r.eLw2 / (r.w2 + x * x);
    if constexpr (!interference) {
      out[j] += r.rise_less_fall * line + r.pf0;
    } else {
      const float v = r.n * line;
      const float uv = r.U * v;
      float sv = r.S * v;
      // cos(pi/2 + atan(u) + phi) = -(u cos phi + sin phi) / sqrt(1 + u^2);
      // u is held to 2^60, where atan(u) is pi/2 and u^2 does not overflow.
      const float u_raw = (r.u_sign * x) / r.w_int;
      const float u = pick(std::fabs(u_raw) > 0x1p60f, std::copysign(0x1p60f, u_raw), u_raw);
      const float root = std::sqrt(1.0f + u * u);
      const float c = -((u / root) * r.cos_phi + (1.0f / root) * r.sin_phi);
      // Above I-prim the decrease is cut at I-prim and the term vanishes.
      const bool below = r.iprim_red > sv;
      const float term = 2.0f * std::sqrt(pick(below, (r.iprim_red - sv) * uv, 0.0f)) * c * r.Pint;
      const float i_int = pick(below, term, 0.0f);
      sv = pick(below, sv, r.iprim_red);
      out[j] += r.pf2 * (uv - sv) + r.pf * i_int;
    }
  }
}

// The points [from, to) of one side, the Gaussian evaluated on [g_lo, g_hi)
// only (beyond, its exp can only be 0).  out and psi are indexed by grid
// point.
template <bool interference>
void add_side(float* out, const float* psi, int32 from, int32 to, int32 g_lo, int32 g_hi, const side_run& r) {
  alignas(64) float g[chunk_points + exp_lanes];
  for (int32 c0 = from; c0 < to; c0 += chunk_points) {
    const int32 c1 = std::min(to, c0 + chunk_points);
    const int32 a0 = std::max(c0, g_lo), a1 = std::min(c1, g_hi);
    if (a0 >= a1) {
      add_points<interference, false, false>(out, psi, g, c0, c1, r);
      continue;
    }
    const int32 m = a1 - a0;
    const int32 padded = (m + exp_lanes - 1) / exp_lanes * exp_lanes;
    float* a = g + (a0 - c0);
    for (int32 i = 0; i < m; ++i) {
      const float x = psi[a0 + i] - r.psi_e;
      a[i] = -0.5f * (x / r.sig) * (x / r.sig);
    }
    std::fill(a + m, a + padded, 0.0f);
    vector_math::exp(a, a, static_cast<std::size_t>(padded));
    std::fill(g, a, 0.0f);
    std::fill(a + m, g + (c1 - c0), 0.0f);
    add_points<interference, true, false>(out, psi, g, c0, c1, r);
  }
}

// Points of the inner side beyond the partner event: the line is 0 there,
// but the interference term or a non-finite factor may still add.
template <bool interference>
void add_beyond(float* out, const float* psi, int32 from, int32 to, const side_run& r) {
  add_points<interference, false, true>(out, psi, nullptr, from, to, r);
}

// One event at psi_e; io = true for the event whose partner lies toward
// smaller psi.
//
// Only work whose result is known is left out.  The grid's psi rises with
// j, so x = psi_j - psi_e does too, and each zone below is one run of
// points, found by bisection:
// - inner side beyond the partner (|x| > beta): v = 0, and when U, S, pf
//   and the interference factors are finite the point receives +-0.  A
//   profile starts at +0 and a rounded sum is -0 only when both terms are,
//   so no point is ever -0 and adding +-0 leaves it as it is: skipped.
// - either side where the Gaussian's exp can only give 0: exp is not
//   evaluated there.
// Which zone a point falls in is a property of the grid, not of the
// stretch being summed.
//
// Only the points lo..hi-1 are summed, into out[0..hi-lo-1], so that
// threads can share the grid.
void add_event(float* out, const float* psi, int32 n, int32 lo, int32 hi, const scan_settings& scan, float pf,
               const profile_line& e, float psi_e, bool io) {
  const line_shape& ls = e.shape;
  const int32 k = nearest_index((psi_e - scan.psia) * scan.zsw);
  // Where on the grid a psi lies: the zones below start near there.
  const auto index_at = [&](double v) { return whole_above((v - scan.psia) * scan.zsw); };
  // The point where x changes sign, within [from, to).
  const auto zero_of = [&](int32 from, int32 to) {
    return first_failing_near(from, to, index_at(psi_e), [&](int32 j) { return psi[j] - psi_e < 0.0f; });
  };
  // A run of [from, to) holding every point whose Gaussian of sigma sig can
  // be non-zero, found from the grid's spacing alone: widened by a
  // thousandth of its reach, the rounding of the grid's psi and two points
  // each way, it may hold a few points more, where exp gives +0 all the
  // same.  A sigma or psi that is no number takes every point.
  const auto gauss_zone = [&](int32 from, int32 to, float sig) {
    const double slack = 8.0 * std::numeric_limits<float>::epsilon() *
                         (std::fabs(double{scan.psia}) + std::fabs(double{psi_e}) + std::fabs(double{psi[n - 1]}));
    const double reach = gauss_zero_in_sigmas * 1.001 * sig + slack;
    const double first = whole_below((psi_e - reach - scan.psia) * scan.zsw) - 2.0;
    const double last = whole_above((psi_e + reach - scan.psia) * scan.zsw) + 2.0;
    const int32 g_lo = !(first > from) ? from : first >= to ? to : static_cast<int32>(first);
    const int32 g_hi = !(last < to) ? to : last < from ? from : static_cast<int32>(last) + 1;
    return std::pair{g_lo, std::max(g_lo, g_hi)};
  };

  side_run r;
  r.psi_e = psi_e;
  r.U = e.U, r.S = e.S;
  r.pf = pf, r.pf2 = pf * pf, r.pf0 = pf * 0.0f;
  const bool interference = scan.nnn != 0;
  if (interference) {
    const double phi = e.triplet_phase_rad;
    r.cos_phi = static_cast<float>(std::cos(phi));
    r.sin_phi = static_cast<float>(std::sin(phi));
    r.iprim_red = e.iprim_red, r.Pint = e.Pint;
    r.u_sign = io ? 1.0f : -1.0f;
  }
  const auto set_side = [&](const side_shape& s, float w_int) {
    r.sig = s.sig, r.n = s.n;
    r.rise_less_fall = r.pf2 * (e.U - e.S) * s.n;
    r.omeG = (1.0f - ls.eta) * s.G;
    r.w2 = s.w * s.w;
    r.eLw2 = ls.eta * s.L * r.w2;
    r.w_int = w_int;
  };
  float* const grid_out = out - lo;  // indexed by grid point
  // f(std::true_type) with the interference term, else f(std::false_type).
  const auto with_interference = [&](auto f) {
    if (interference)
      f(std::true_type{});
    else
      f(std::false_type{});
  };

  // The i-o event has its partner toward smaller psi: points up to k are its
  // inner side; the o-i event the other way round.
  const int32 split = k < 0 ? 0 : static_cast<int32>(std::min<std::int64_t>(static_cast<std::int64_t>(k) + 1, n));
  const int32 in_lo = std::max(lo, io ? 0 : split), in_hi = std::min(hi, io ? split : n);
  const int32 out_lo = std::max(lo, io ? split : 0), out_hi = std::min(hi, io ? n : split);

  // Inner side.
  bool beyond_adds_zero = std::isfinite(e.U) && std::isfinite(e.S) && std::isfinite(pf);
  if (interference && e.iprim_red != 0.0f)
    beyond_adds_zero = beyond_adds_zero && e.iprim_red > 0.0f && std::isfinite(e.iprim_red) &&
                       std::isfinite(e.triplet_phase_rad) && std::isfinite(e.Pint) && e.beta_deg >= 0.0f && !std::isnan(ls.wi);
  // An event off the side's points has its nearest one at an end: when
  // that one lies beyond the partner, so do all, and they receive +-0.
  const auto beyond = [&](int32 j) { return std::fabs(psi[j] - psi_e) > e.beta_deg; };
  const bool all_beyond = in_lo < in_hi && ((psi_e > psi[in_hi - 1] && beyond(in_hi - 1)) ||
                                            (psi_e < psi[in_lo] && beyond(in_lo)));
  if (in_lo < in_hi && !(all_beyond && beyond_adds_zero)) {
    const side_shape& s = ls.in.sig > 0.0f ? ls.in : ls.out;
    set_side(s, ls.wi);
    const int32 zero = zero_of(in_lo, in_hi);
    const auto g = gauss_zone(in_lo, in_hi, s.sig);
    const int32 near_lo = first_failing_near(in_lo, zero, index_at(double{psi_e} - e.beta_deg), beyond);
    const int32 near_hi =
        first_failing_near(zero, in_hi, index_at(double{psi_e} + e.beta_deg), [&](int32 j) { return !beyond(j); });
    with_interference([&](auto with) {
      constexpr bool i = decltype(with)::value;
      if (!beyond_adds_zero) add_beyond<i>(grid_out, psi, in_lo, near_lo, r);
      add_side<i>(grid_out, psi, near_lo, near_hi, g.first, g.second, r);
      if (!beyond_adds_zero) add_beyond<i>(grid_out, psi, near_hi, in_hi, r);
    });
  }

  // Outer side.
  if (out_lo < out_hi) {
    set_side(ls.out, ls.wo);
    const auto g = gauss_zone(out_lo, out_hi, ls.out.sig);
    with_interference([&](auto with) {
      add_side<decltype(with)::value>(grid_out, psi, out_lo, out_hi, g.first, g.second, r);
    });
  }
}

}  // namespace

std::vector<float> allocate_profile(int32 nstep, float fill) {
  const std::int64_t points = static_cast<std::int64_t>(nstep) + 1;
  if (nstep >= 0 && points <= max_profile_points) {
    try {
      return std::vector<float>(static_cast<std::size_t>(points), fill);
    } catch (const std::bad_alloc&) {
    }
  }
  throw job_stop(R"(/,/," Dynamical array allocation failed",/,)"
                 R"(" Number of steps = (psie - psia)*zsw is to large",/,)"
                 R"(" Please reduce the number of steps in your input file!")");
}

bool profile_line_of(const calculation_input& in, const pass_radiation& rad, const event_geometry& g,
                     const event_intensity& e, profile_line& line) {
  if (!line_kept(in.exp.scan, e.Ipk, e.L2, e.w_in, e.w_out)) return false;
  fill_line(line, line_shape_of(shape_constants_of(in, rad), g.cos_beta, g.z_off, g.h2_perp, e.w_in, e.w_out), g, e);
  return true;
}

KORVA_VECTOR_CLONES void profile_lines_of(const calculation_input& in, const pass_radiation& rad,
                                          std::span<const event_geometry* const> events,
                                          std::span<const event_intensity> e, std::span<profile_line> lines,
                                          std::span<std::uint8_t> kept) {
  const shape_constants k = shape_constants_of(in, rad);
  const scan_settings& scan = in.exp.scan;
  constexpr std::size_t block = 64;
  struct arrays {
    float cos_beta[block], z_off[block], perp[block], w_in[block], w_out[block], L2[block], Ipk[block];
    float eta[block], wi[block], wo[block];
    float in_sig[block], in_G[block], in_L[block], in_n[block], out_sig[block], out_G[block], out_L[block],
        out_n[block];
    std::uint32_t keep[block];
  };
  alignas(32) arrays v;
  for (std::size_t first = 0; first < events.size(); first += block) {
    const std::size_t n = std::min(block, events.size() - first);
    for (std::size_t i = 0; i < n; ++i) {
      const event_geometry& g = *events[first + i];
      const event_intensity& x = e[first + i];
      v.cos_beta[i] = g.cos_beta, v.z_off[i] = g.z_off, v.perp[i] = g.h2_perp;
      v.w_in[i] = x.w_in, v.w_out[i] = x.w_out, v.L2[i] = x.L2, v.Ipk[i] = x.Ipk;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const line_shape ls = line_shape_of(k, v.cos_beta[i], v.z_off[i], v.perp[i], v.w_in[i], v.w_out[i]);
      v.eta[i] = ls.eta, v.wi[i] = ls.wi, v.wo[i] = ls.wo;
      v.in_sig[i] = ls.in.sig, v.in_G[i] = ls.in.G, v.in_L[i] = ls.in.L, v.in_n[i] = ls.in.n;
      v.out_sig[i] = ls.out.sig, v.out_G[i] = ls.out.G, v.out_L[i] = ls.out.L, v.out_n[i] = ls.out.n;
      v.keep[i] = mask_of(line_kept(scan, v.Ipk[i], v.L2[i], v.w_in[i], v.w_out[i]));
    }
    for (std::size_t i = 0; i < n; ++i) {
      kept[first + i] = v.keep[i] != 0;
      if (!v.keep[i]) continue;
      line_shape ls;
      ls.eta = v.eta[i], ls.wi = v.wi[i], ls.wo = v.wo[i];
      ls.in = {v.in_sig[i], v.in_G[i], v.in_L[i], v.w_in[i], v.in_n[i]};
      ls.out = {v.out_sig[i], v.out_G[i], v.out_L[i], v.w_out[i], v.out_n[i]};
      fill_line(lines[first + i], ls, *events[first + i], e[first + i]);
    }
  }
}

std::vector<float> profile_grid_psi(const scan_settings& scan) {
  std::vector<float> psi(static_cast<std::size_t>(std::max(scan.nstep, -1) + 1));
  for (std::size_t j = 0; j < psi.size(); ++j) psi[j] = scan.psi_at(static_cast<int32>(j));
  return psi;
}

int32 profile_stretches(std::size_t points, std::size_t lines, int threads) {
  const int32 n = static_cast<int32>(points);
  if (n == 0 || lines == 0) return 0;
  // A few per thread so that one crowded with events does not hold the
  // others up, and none so short that the events' own set-up outweighs
  // its points.
  return std::clamp(std::min(4 * threads, n / 16), 1, threads == 1 ? 1 : n);
}

void add_lines_to_stretch(std::vector<float>& aint, std::span<const float> grid_psi, const scan_settings& scan,
                          float path_factor, std::span<const std::vector<profile_line>* const> runs, int32 stretch,
                          int32 stretches) {
  const int32 n = static_cast<int32>(std::min(aint.size(), grid_psi.size()));
  const int32 lo = static_cast<int32>(static_cast<std::int64_t>(n) * stretch / stretches);
  const int32 hi = static_cast<int32>(static_cast<std::int64_t>(n) * (stretch + 1) / stretches);
  // Shared, a stretch would share cache lines with its neighbours at every
  // event; it is summed in a copy of its own and written back.
  std::vector<float> own;
  float* out = aint.data() + lo;
  if (stretches > 1) {
    own.assign(aint.begin() + lo, aint.begin() + hi);
    out = own.data();
  }
  for (const auto* r : runs)
    for (const profile_line& line : *r) {
      add_event(out, grid_psi.data(), n, lo, hi, scan, path_factor, line, line.psi_io, true);
      add_event(out, grid_psi.data(), n, lo, hi, scan, path_factor, line, line.psi_oi, false);
    }
  if (stretches > 1) std::copy(own.begin(), own.end(), aint.begin() + lo);
}

void add_to_profile(calculated_profile& profile, const calculation_input& in, const pass_radiation& rad,
                    const primary_pass& prim, const event_geometry& g, const event_intensity& e) {
  std::vector<profile_line> line(1);
  if (!profile_line_of(in, rad, g, e, line[0])) return;
  profile.n_strong += 2;
  const std::vector<profile_line>* runs[] = {&line};
  add_lines_to_stretch(profile.aint, profile_grid_psi(in.exp.scan), in.exp.scan, prim.path_factor, runs, 0, 1);
}

}  // namespace korva
