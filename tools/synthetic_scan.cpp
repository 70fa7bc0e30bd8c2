// Synthetic scan files from a job's own calculation.
#include "tools/synthetic_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "calc/calculation.h"
#include "calc/profile.h"
#include "driver/job_reader.h"
#include "driver/korva.h"
#include "crystal/structure_factor.h"
#include "io/job_stop.h"
#include "io/lines.h"
#include "io/run_clock.h"
#include "measured/reference_reflections.h"

namespace korva::synth {

// Keeps the top 27 bits of one 32-bit draw and the top 26 of the next, joins them as a times 2^26
// plus b into a 53-bit integer and divides by 2^53; the result lies in [0, 1) with a double's
// spacing, can be exactly 0 but never 1.
double uniform01(std::mt19937& g) {
  const std::uint32_t a = g() >> 5, b = g() >> 6;  // 27 + 26 bits
  return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) / 9007199254740992.0;
}

std::int64_t poisson(std::mt19937& g, double mean) {
  // A zero, negative or NaN mean gives no counts, which also covers points whose rate was clipped
  // to 0.
  if (!(mean > 0.0)) return 0;
  // For small means, multiplies uniforms until the product falls to exp(-mean); the count is the
  // number of factors after the first. With mean 2 the limit is about 0.135: draws 0.5 then 0.2
  // give 0.1, so k = 1. The loop grows with the mean, hence the switch at 30.
  if (mean < 30.0) {
    const double limit = std::exp(-mean);
    std::int64_t k = 0;
    double p = uniform01(g);
    while (p > limit) {
      ++k;
      p *= uniform01(g);
    }
    return k;
  }
  // W. Hoermann, Insurance Math. Econom. 12 (1993) 39: PTRS.
  const double slam = std::sqrt(mean), loglam = std::log(mean);
  const double b = 0.931 + 2.53 * slam, a = -0.059 + 0.02483 * b;
  const double inv_alpha = 1.1239 + 1.1328 / (b - 3.4), vr = 0.9277 - 3.6224 / (b - 2.0);
  for (;;) {
    const double U = uniform01(g) - 0.5, V = uniform01(g);
    const double us = 0.5 - std::fabs(U);
    const double k = std::floor((2.0 * a / us + b) * U + mean + 0.43);
    // Quick acceptance: away from the tails of U and with V under vr, k is taken without
    // evaluating the Poisson probability.
    if (us >= 0.07 && V <= vr) return static_cast<std::int64_t>(k);
    // Negative proposals and the narrow tails where the bound is loose are rejected and redrawn.
    if (k < 0.0 || (us < 0.013 && V > us)) continue;
    // Otherwise k is kept only if log V, scaled by the hat function, lies under the log Poisson
    // probability -mean + k log mean - log k!, with lgamma standing in for the factorial so large
    // k do not overflow.
    if (std::log(V) + std::log(inv_alpha) - std::log(a / (us * us) + b) <= -mean + k * loglam - std::lgamma(k + 1.0))
      return static_cast<std::int64_t>(k);
  }
}

// Exact, case-sensitive match against the seven names the usage text lists; on no match layout
// keeps its value and false is returned.
bool layout_from_name(const std::string& name, scan_layout& layout) {
  static const std::pair<const char*, scan_layout> names[] = {{"cad4", scan_layout::cad4},
                                                              {"cad4-obs", scan_layout::cad4_obs},
                                                              {"hasylab", scan_layout::hasylab},
                                                              {"hasylab-obs", scan_layout::hasylab_obs},
                                                              {"neutron", scan_layout::neutron},
                                                              {"numbered", scan_layout::numbered},
                                                              {"columns", scan_layout::columns}};
  for (const auto& [n, l] : names)
    if (name == n) {
      layout = l;
      return true;
    }
  return false;
}

// Inverse of layout_from_name for messages and headers; "?" comes only for a value outside the
// enumeration.
const char* layout_name(scan_layout layout) {
  switch (layout) {
    case scan_layout::cad4:
      return "cad4";
    case scan_layout::cad4_obs:
      return "cad4-obs";
    case scan_layout::hasylab:
      return "hasylab";
    case scan_layout::hasylab_obs:
      return "hasylab-obs";
    case scan_layout::neutron:
      return "neutron";
    case scan_layout::numbered:
      return "numbered";
    case scan_layout::columns:
      return "columns";
  }
  return "?";
}


namespace {

// ---------------------------------------------------------------------------
// Fields.  Numbers are written right-aligned in their columns; a real with
// fewer decimals than its field's d when it would not fit otherwise (an
// explicit decimal point is read as written).  Counts are written as whole
// numbers without a point, which an F.0 field reads as they stand.

std::string real_field(double v, int w, int d, const char* what) {
  // Tries d decimals, then fewer, until the text is exactly w characters; %*.*f pads shorter
  // results, so a longer string means the value does not fit. For 12345.6 in w 7, d 3 it tries
  // "12345.600" (9), "12345.60" (8), then returns "12345.6". With no decimals, a field of one
  // column is refused.
  for (int dd = d; dd >= 0; --dd) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%*.*f", w, dd, v);
    if (static_cast<int>(std::string(buf).size()) == w && (dd > 0 || w >= 2)) return buf;
  }
  throw synth_error(std::string(what) + " does not fit its field of " + std::to_string(w) + " columns");
}

// The minus sign counts toward the width, so -1000 does not fit a field of 4 while 9999 does.
std::string int_field(long long v, int w, const char* what) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*lld", w, v);
  if (static_cast<int>(std::string(buf).size()) != w)
    throw synth_error(std::string(what) + " does not fit its field of " + std::to_string(w) + " columns");
  return buf;
}

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// The value a reader takes from a written field.
float read_back(const std::string& field) { return std::strtof(field.c_str(), nullptr); }

std::string hkl_text(miller m) { return std::to_string(m.h) + " " + std::to_string(m.k) + " " + std::to_string(m.l); }

bool same(miller a, miller b) { return a.h == b.h && a.k == b.k && a.l == b.l; }

// ---------------------------------------------------------------------------
// The job, set up and calculated as the program does it, the listing
// discarded.

struct prepared_job {
  // The parsed job and the crystal set up from it, which the calculation and the reference
  // estimates share.
  job j;
  crystal_setup_result setup;
};

// Joins every non-blank line, leading spaces stripped, with " / " between them, stopping once the
// text passes 100 characters; the last line added can carry it past that length.
std::string first_line(const std::string& text) {
  std::istringstream s(text);
  std::string line, all;
  while (std::getline(s, line))
    if (line.find_first_not_of(' ') != std::string::npos) {
      all += (all.empty() ? "" : " / ") + line.substr(line.find_first_not_of(' '));
      if (all.size() > 100) break;
    }
  return all;
}

// Reads the job in the program's order, title and plot file, then the rest, then the psi step
// count, then the crystal setup, all listing output going to a string stream that is never read. A
// job stop becomes a synth_error carrying the start of its listing.
void prepare(const std::string& text, prepared_job& p) {
  std::istringstream in(text);
  io::line_source src(&in);
  std::ostringstream sink;
  try {
    read_title_and_plotfile(src, sink, p.j);
    read_rest_of_job(src, sink, p.j);
    p.j.exp.scan.nstep = scan_steps(p.j.exp.scan);
    // The calculation and measured_points both rely on nstep; a negative count means the psi range
    // cannot be stepped.
    if (p.j.exp.scan.nstep < 0) throw synth_error("the psi range of the job has no usable number of steps");
    p.setup = setup_crystal(p.j, sink);
  } catch (const job_stop& stop) {
    throw synth_error("the job stops: " + first_line(stop.listing_text()));
  }
}

// The run clock reads this fixed value instead of the time of day.
clock_reading no_clock() { return {2001, 1, 1, 0, 0, 0, 0}; }

// Runs the job's calculation once at the given I0 with a measured scan whose every point is
// missing_measurement, so only the calculated profile comes back, indexed by psi step.
std::vector<float> calculated_profile(const prepared_job& p, float i0) {
  const int32 nstep = p.j.exp.scan.nstep;
  const calculation_input in{p.setup.cryst, p.j.exp, p.setup.consts, i0};
  measured_scan none;
  std::ostringstream sink;
  run_clock clock(no_clock);
  try {
    none.aintm = allocate_profile(nstep, missing_measurement);
    return run_calculation(in, allocate_profile(nstep, 0.0f), none, clock, sink).profile.aint;
  } catch (const job_stop& stop) {
    throw synth_error("the calculation stops: " + first_line(stop.listing_text()));
  }
}

// Bragg angle of hkl at lambda, degrees.
double bragg_theta(const crystal& c, miller m, float lambda) {
  // sin theta is half of lambda times the square root of the metric's norm2 of hkl; 0 0 0 or a NaN
  // (s not above 0) and s of 1 or more are refused. With s = 0.5 the angle is 30 degrees.
  const double s = 0.5 * lambda * std::sqrt(static_cast<double>(c.metrics.metric.norm2(m.h, m.k, m.l)));
  if (!(s > 0.0) || s >= 1.0) throw synth_error("reflection " + hkl_text(m) + " cannot be reached at this wavelength");
  return std::asin(s) * 180.0 / 3.14159265358979323846;
}

// ---------------------------------------------------------------------------
// The measured psi points: the calculated profile at psi - offset.

struct psi_point {
  double psi;    // as on the grid
  double value;  // calculated intensity there, cps
};

std::vector<psi_point> measured_points(const prepared_job& p, const std::vector<float>& aint,
                                       const scan_settings_in& s) {
  const scan_settings& scan = p.j.exp.scan;
  const int32 nstep = scan.nstep;
  const double zsw = scan.zsw, psia = scan.psia;
  // zsw is the number of grid points per degree (psi = psia + j / zsw), so nstep / zsw is the span
  // in degrees; a span within half a step of 360 is a full circle, on which shifted positions wrap
  // round.
  const bool full_circle = nstep > 0 && std::fabs(nstep / zsw - 360.0) < 0.5 / zsw;
  const double from = s.range_given ? s.psi_from : scan.psia, to = s.range_given ? s.psi_to : scan.psie;
  // Indices of the first and last grid points inside [from, to], clamped to 0..nstep; the 1e-6
  // keeps a bound lying on a grid point from being lost to rounding.
  const int32 j0 = std::max(0, static_cast<int32>(std::ceil((from - psia) * zsw - 1e-6)));
  const int32 j1 = std::min(nstep, static_cast<int32>(std::floor((to - psia) * zsw + 1e-6)));
  const int32 every = std::max(1, s.every);
  std::vector<psi_point> out;
  for (int32 j = j0; j <= j1; j += every) {
    const double psi = psia + j / zsw;
    // x is the position of psi - offset on the grid, in possibly fractional steps: with psia 0,
    // zsw 2 and offset 0.25, psi 1.0 gives x = 1.5, halfway between points 1 and 2.
    double x = (psi - s.psi_offset - psia) * zsw;
    // The inner fmod keeps the sign of x, so adding nstep and taking fmod again lands in [0,
    // nstep): x = -1.5 on a 720-step circle becomes 718.5.
    if (full_circle) x = std::fmod(std::fmod(x, nstep) + nstep, nstep);
    // On a partial range a shifted position off the calculated profile is dropped, so a large
    // offset shortens the measured scan.
    if (x < -1e-6 || x > nstep + 1e-6) continue;
    const double xr = std::round(x);
    double v;
    // Positions on a grid point take its value directly; others interpolate linearly, the upper
    // index clamped to nstep for x just beyond the last point.
    if (std::fabs(x - xr) < 1e-6) {
      v = aint[static_cast<std::size_t>(xr)];
    } else {
      const int32 i = static_cast<int32>(std::floor(x));
      const double f = x - i;
      v = (1.0 - f) * aint[static_cast<std::size_t>(i)] + f * aint[static_cast<std::size_t>(std::min(i + 1, nstep))];
    }
    // Negative values are clipped to 0 so every Poisson mean built from them is non-negative.
    out.push_back({psi, std::max(0.0, v)});
  }
  return out;
}

// Share of each point of a step profile: a Gaussian of width sigma over
// the points first..last (0-based), none outside them.
template <std::size_t N>
std::array<double, N> peak_shape(int first, int last, double sigma) {
  // w starts all zero and only first..last are set, so after the division the weights there sum to
  // 1 and the rest stay 0. For the CAD-4 shape, 16..79 with sigma 8, the centre is 47.5 and the
  // end points lie about 3.9 sigma out.
  std::array<double, N> w{};
  const double centre = 0.5 * (first + last);
  double sum = 0;
  for (int i = first; i <= last; ++i)
    sum += w[static_cast<std::size_t>(i)] = std::exp(-0.5 * std::pow((i - centre) / sigma, 2));
  for (double& x : w) x /= sum;
  return w;
}

// Whole counts with the given total, each near its expected share (largest
// remainders get the leftover counts).
template <std::size_t N>
void share_out(const std::array<double, N>& expected, int first, int last, long long total,
               std::array<long long, N>& c) {
  // Floors each point's share of total, then hands out the missing counts one each to the largest
  // fractional parts, the stable sort giving ties to the lower index. Equal shares of 10 over
  // three points give 3.33 each, floors 3, 3, 3, and the leftover goes to the first: 4, 3, 3. With
  // a zero sum the total is split evenly.
  double sum = 0;
  for (int i = first; i <= last; ++i) sum += expected[static_cast<std::size_t>(i)];
  long long given = 0;
  std::vector<std::pair<double, int>> rest;
  for (int i = first; i <= last; ++i) {
    const double x = sum > 0 ? expected[static_cast<std::size_t>(i)] / sum * static_cast<double>(total)
                             : static_cast<double>(total) / (last - first + 1);
    c[static_cast<std::size_t>(i)] = static_cast<long long>(std::floor(x));
    given += c[static_cast<std::size_t>(i)];
    rest.push_back({x - std::floor(x), i});
  }
  std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t k = 0; given < total; ++k, ++given) ++c[static_cast<std::size_t>(rest[k % rest.size()].second)];
}

// ---------------------------------------------------------------------------
// Header lines, skipped by the readers of the fixed-column layouts: no "**"
// in columns 31-32, no "Filter factors" in columns 9-22.

std::string header_line(std::string text) {
  // Changes one character of either marker, the "**" that cad4_record puts at columns 31-32 or
  // "Filter factors" at columns 9-22, so a header line cannot be taken for a record or for the
  // filter line.
  if (text.size() >= 32 && text.compare(30, 2, "**") == 0) text[31] = ' ';
  if (text.size() >= 22 && text.compare(8, 14, "Filter factors") == 0) text[8] = 'f';
  return text + "\n";
}

// snprintf truncates the text to the 256-character buffer.
std::string settings_text(const scan_settings_in& s, float i0) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "layout %s, I0 %.6g per cm2 and s, background %g cps, psi offset %+g deg, seed %u, %g s per point",
                layout_name(s.layout), i0, s.background, s.psi_offset, s.seed, s.counting_time);
  return buf;
}

// Two header lines naming the source job and the settings; the CAD-4 and HASYLAB generators start
// their files with them, while free-format files carry free_remark on their first line instead.
std::string header(const scan_settings_in& s, float i0) {
  return header_line("SYNTHETIC psi-scan, not measured: made by synth_scan from " + s.source) +
         header_line("SYNTHETIC " + settings_text(s, i0));
}

// Remark after the values of a free-format line, where values left over
// are ignored.
std::string free_remark(const scan_settings_in& s) { return "   synthetic, not measured: synth_scan from " + s.source; }

// ---------------------------------------------------------------------------
// CAD-4: the value of a record is 16.48 S / (60 n) cps, S the sum of its 96
// step counts; speed codes n <= 0 stand for the attenuator, whose factor
// the counts are multiplied by.

constexpr double cad4_per_second = 16.48 / 60.0;
constexpr long long max_step_count = 9999;  // F4.0
constexpr int cad4_steps = 96;
using cad4_counts = std::array<long long, cad4_steps>;
using cad4_shares = std::array<double, cad4_steps>;

// A speed code with its attenuation: positive n counts without the attenuator, negative n with it.
struct cad4_code {
  int32 n = 1;
  double attenuation = 1;  // counts are this factor smaller
  // Counting time of the code, |n| * 60 / 16.48 seconds, so n = 3 counts about 10.92 s.
  double seconds() const { return std::abs(n) / cad4_per_second; }
};

// Expected step counts for a net intensity and the background, both cps:
// background in every step, the peak in the middle 64.
cad4_shares cad4_expected(const cad4_code& c, double net, double background) {
  static const cad4_shares shape = peak_shape<cad4_steps>(16, 79, 8.0);
  cad4_shares e{};
  const double t = c.seconds() / c.attenuation;
  for (int i = 0; i < cad4_steps; ++i) e[i] = background * t / cad4_steps + net * t * shape[i];
  return e;
}

// Tests the strongest step only: with noise its mean plus 5 standard deviations plus one must stay
// within 9999, without noise its rounded-up value plus one must.
bool cad4_fits(const cad4_shares& e, bool with_noise) {
  const double m = *std::max_element(e.begin(), e.end());
  return (with_noise ? m + 5.0 * std::sqrt(m) + 1.0 : std::ceil(m) + 1.0) <= static_cast<double>(max_step_count);
}

// Speed codes to try: unattenuated from the counting time down, then the
// attenuator.
std::vector<cad4_code> cad4_codes(int32 n_time, float factor, bool upward) {
  std::vector<cad4_code> v;
  if (upward)
    for (int32 n = n_time; n <= 999; ++n) v.push_back({n, 1.0});
  for (int32 n = n_time - (upward ? 1 : 0); n >= 1; --n) v.push_back({n, 1.0});
  if (factor > 1.0f)
    for (int32 n = n_time; n >= 1; --n) v.push_back({-n, factor});
  return v;
}

int32 cad4_time_code(float seconds) {
  // Rounds the counting time to the nearest code and clamps it to 1..999: 10 s gives lround(2.747)
  // = 3.
  return std::clamp(static_cast<int32>(std::lround(seconds * cad4_per_second)), 1, 999);
}

// First line: ten blanks, h, k, l in I5, an "I" flag for a reference, "**" at columns 31-32, psi
// (blank for a reference), the speed code, and the sums of steps 0-15, 16-79 and 80-95. Then
// theta, then the 96 step counts as eight lines of four groups of three I4 fields.
std::string cad4_record(miller m, bool reference, const std::string& psi, const cad4_code& c, const cad4_counts& counts,
                        const std::string& theta) {
  long long b1 = 0, peak = 0, b2 = 0;
  for (int i = 0; i < 16; ++i) b1 += counts[i];
  for (int i = 16; i < 80; ++i) peak += counts[i];
  for (int i = 80; i < 96; ++i) b2 += counts[i];
  // A reference's speed code is a blank and an I3, a scan point's an I4, so both take four
  // columns.
  std::string r = blanks(10) + int_field(m.h, 5, "h") + int_field(m.k, 5, "k") + int_field(m.l, 5, "l") + " " +
                  (reference ? "I" : " ") + "   **" + psi +
                  (reference ? " " + int_field(c.n, 3, "speed code") : int_field(c.n, 4, "speed code")) +
                  int_field(b1, 6, "left background") + int_field(peak, 7, "peak count") +
                  int_field(b2, 6, "right background") + "\n";
  r += blanks(10) + theta + "\n";
  for (int line = 0; line < 8; ++line) {
    r += blanks(11);
    for (int g = 0; g < 4; ++g) {
      if (g > 0) r += " ";
      for (int k = 0; k < 3; ++k)
        r += int_field(counts[static_cast<std::size_t>(line * 12 + g * 3 + k)], 4, "step count");
    }
    r += "\n";
  }
  return r;
}

// ---------------------------------------------------------------------------

struct generator {
  // Job and settings are held by reference and must outlive the generator.
  const prepared_job& p;
  const scan_settings_in& s;
  estimate_input rin;
  // Seeded from the settings, so a given seed gives the same file on every run.
  std::mt19937 rng;
  synthetic_scan out;
  structure_factor_workspace sf;
  // Listing output of the reference estimates, never read.
  std::ostringstream sink;

  generator(const prepared_job& pj, const scan_settings_in& st)
      : p(pj), s(st), rin{pj.setup.cryst, pj.j.exp, pj.setup.consts}, rng(st.seed) {}

  const crystal& cryst() const { return p.setup.cryst; }
  float lambda() const { return p.j.exp.radiation.lambda; }

  // The I0 estimate of a reference as the reader will take it.
  reference_estimate estimate(miller m, float theta_or_two_theta, float P, float i_omega) {
    // Dispatches to the reader's estimate for the layout's radiation; numbered and columns have no
    // references and get a default estimate. A job stop in the structure factor becomes a
    // synth_error.
    try {
      switch (s.layout) {
        case scan_layout::cad4:
        case scan_layout::cad4_obs:
          return tube_reference(rin, m, theta_or_two_theta, i_omega, sf, sink);
        case scan_layout::hasylab:
        case scan_layout::hasylab_obs:
          return synchrotron_reference(rin, m, theta_or_two_theta, P, i_omega, sf, sink);
        case scan_layout::neutron:
          return neutron_reference(rin, m, theta_or_two_theta, i_omega, sf, sink);
        case scan_layout::numbered:
        case scan_layout::columns:
          break;
      }
    } catch (const job_stop& stop) {
      throw synth_error("structure factor of " + hkl_text(m) + ": " + first_line(stop.listing_text()));
    }
    return {};
  }

  // I*omega that gives back I0: the estimate is proportional to it.
  float i_omega_for(miller m, float angle, float P) {
    // Evaluates the estimate at I*omega = 1, giving I0 per unit I*omega, and divides the target by
    // it: a unit scale of 0.004 and I0 200 give I*omega 50000. A reference without calculated
    // intensity, or with a non-finite or non-positive scale, is refused.
    const reference_estimate unit = estimate(m, angle, P, 1.0f);
    if (!(unit.fc > 0.0f) || !std::isfinite(unit.scale) || !(unit.scale > 0.0f))
      throw synth_error("reference " + hkl_text(m) + " has no calculated intensity (fc = " + std::to_string(unit.fc) +
                        ")");
    return out.i0 / unit.scale;
  }

  void note_reference(miller m, float theta, float angle, float P, float i_omega, int32 speed) {
    // Re-evaluates the estimate from the I*omega as the reader takes it and passes it through
    // add_to_scale on a scratch scan, so the recorded I0 and the counted flag are the reader's
    // own; a reference left out of the sum is warned about, not refused.
    reference_estimate e = estimate(m, angle, P, i_omega);
    measured_scan scratch;
    add_to_scale(e, scratch);
    out.references.push_back({m, theta, i_omega, e.scale, scratch.n_ref > 0, speed});
    if (scratch.n_ref == 0)
      out.warnings.push_back("reference " + hkl_text(m) +
                             " does not enter the reader's scale sum (fc = " + std::to_string(e.fc) + ")");
  }

  std::vector<miller> references() const {
    // The --ref list, or for the hasylab layout without one, every reference the job lists. The
    // primary reflection is refused in every layout, and in hasylab each reference must be listed
    // in the job; hasylab-obs has neither the fallback nor the check.
    std::vector<miller> refs = s.references;
    const bool hasylab = s.layout == scan_layout::hasylab;
    if (refs.empty() && hasylab) refs = p.j.hasylab.references;
    for (const miller& m : refs) {
      if (same(m, p.j.exp.primary.hkl)) throw synth_error("reference " + hkl_text(m) + " is the primary reflection");
      if (hasylab) {
        bool listed = false;
        for (const miller& r : p.j.hasylab.references) listed = listed || same(r, m);
        if (!listed)
          throw synth_error("reference " + hkl_text(m) + " is not listed in the job after the scan-file line");
      }
    }
    return refs;
  }

  // Raw counts in t seconds at rate, with background, as cps less the background.
  double counted(double rate, double t) {
    // Poisson noise on the whole count, signal plus background, converted back to cps before the
    // background is taken off, so weak points can come out negative.
    return static_cast<double>(poisson(rng, (rate + s.background) * t)) / t - s.background;
  }

  // ----- CAD-4
  void cad4(const std::vector<psi_point>& pts) {
    // One speed code serves the whole scan, chosen from its strongest point with room for 5 sigma
    // of noise, starting at the asked counting time and going shorter, the attenuator last. Each
    // point's 96 steps are drawn independently; references get noise-free counts instead.
    const float factor = p.j.exp.radiation.cad4_factor;
    const int32 n_time = cad4_time_code(s.counting_time);
    double top = 0;
    for (const psi_point& q : pts) top = std::max(top, q.value);
    cad4_code code;
    bool found = false;
    for (const cad4_code& c : cad4_codes(n_time, factor, false))
      if (cad4_fits(cad4_expected(c, top, s.background), true)) {
        code = c;
        found = true;
        break;
      }
    if (!found) throw synth_error("the scan is too strong for the CAD-4 step counts: choose a smaller I0");
    out.speed = code.n;
    const std::string theta_p = real_field(bragg_theta(cryst(), p.j.exp.primary.hkl, lambda()), 8, 3, "theta");
    std::string text = header(s, out.i0);
    for (const psi_point& q : pts) {
      const cad4_shares e = cad4_expected(code, q.value, s.background);
      cad4_counts c{};
      for (int i = 0; i < cad4_steps; ++i) {
        c[i] = poisson(rng, e[i]);
        if (c[i] > max_step_count) {
          c[i] = max_step_count;
          // Each clipped step adds its own warning.
          out.warnings.push_back("a step count was cut at 9999");
        }
      }
      text += cad4_record(p.j.exp.primary.hkl, false, real_field(q.psi, 7, 2, "psi"), code, c, theta_p);
      ++out.points;
    }
    for (const miller& m : references()) {
      const std::string th = real_field(bragg_theta(cryst(), m, lambda()), 8, 3, "theta");
      const float theta = read_back(th);
      const double i_omega = i_omega_for(m, theta, 0);
      // Enough net counts for the rounding to stay below 1e-4.
      cad4_code rc;
      found = false;
      // Codes are tried upward so a reference reaches at least 20000 net counts; code 999 and any
      // attenuated code are accepted without that condition, as long as the counts fit.
      for (const cad4_code& c : cad4_codes(n_time, factor, true)) {
        const double net = i_omega * c.seconds() / c.attenuation;
        if (cad4_fits(cad4_expected(c, i_omega, s.background), false) && (net >= 20000.0 || c.n == 999 || c.n <= 0)) {
          rc = c;
          found = true;
          break;
        }
      }
      if (!found) throw synth_error("reference " + hkl_text(m) + " is too strong for the CAD-4 step counts");
      const double t = rc.seconds() / rc.attenuation;
      const long long bg = std::llround(s.background * t / 6.0);  // 16 of 96 steps
      const long long net = std::llround(i_omega * t);
      if (net < 5000)
        out.warnings.push_back("reference " + hkl_text(m) + " has only " + std::to_string(net) + " net counts");
      const cad4_shares e = cad4_expected(rc, i_omega, s.background);
      cad4_counts c{};
      share_out(e, 0, 15, bg, c);
      // The peak carries net plus four background sides because the reader subtracts twice b1 +
      // b2: with bg 100 and net 20000 the peak is 20400, and the reader gets 20400 - 400 = 20000.
      share_out(e, 16, 79, net + 4 * bg, c);
      share_out(e, 80, 95, bg, c);
      text += cad4_record(m, true, blanks(7), rc, c, th);
      // What the reader takes: 16.48 (P - 2 (b1 + b2)) / (60 n), times the factor for n <= 0.
      float iw = 16.48f * static_cast<float>(net) / (60.0f * static_cast<float>(std::abs(rc.n)));
      if (rc.n <= 0) iw *= factor;
      // iw comes from the rounded net count, so the noted estimate is the one the written counts
      // give; a tube reference takes theta and no polarisation.
      note_reference(m, theta, theta, 0, iw, rc.n);
    }
    out.text = text;
  }

  // ----- HASYLAB
  void hasylab(const std::vector<psi_point>& pts) {
    constexpr int points_per_scan = 10;  // one line of ten counts per block
    const hasylab_job_lines& h = p.j.hasylab;
    // Without filter, dead-time and monitor values in the job, or with a zero monitor, the file
    // carries filters of 1, no dead time and a monitor of 100000 per second.
    float F[3] = {1, 1, 1}, tau[3] = {0, 0, 0}, M = 100000;
    if (h.values_given && h.monitor != 0.0f) {
      std::copy(h.filter, h.filter + 3, F);
      std::copy(h.dead_time, h.dead_time + 3, tau);
      M = h.monitor;
    }
    // The per-point time is the counting time over ten points, written in F6.2 and read back: 10 s
    // gives 1.00, and anything under 0.005 s rounds to 0 and is refused.
    const std::string t_text = real_field(s.counting_time / points_per_scan, 6, 2, "counting time");
    const double t = read_back(t_text);
    if (!(t > 0)) throw synth_error("the counting time per point is too short for the HASYLAB field (F6.2)");
    // Like the angles and intensities below, the polarisation is read back from its field so later
    // sums use the value the reader sees.
    const std::string P_text = real_field(s.polarisation, 8, 3, "polarisation");
    const float P = read_back(P_text);
    static const std::array<double, points_per_scan> shape = peak_shape<points_per_scan>(2, 7, 1.2);

    std::string text = header(s, out.i0);
    // These lines put their labels at columns 9-22, where header_line alters header text, and give
    // the dead times in microseconds.
    text += blanks(8) + "Filter factors  " + real_field(F[0], 8, 3, "F1") + real_field(F[1], 8, 3, "F2") +
            real_field(F[2], 8, 3, "F3") + "\n";
    text += blanks(8) + "Dead times us   " + real_field(tau[0] * 1e6, 8, 3, "tau1") +
            real_field(tau[1] * 1e6, 8, 3, "tau2") + real_field(tau[2] * 1e6, 8, 3, "tau3") + "\n";
    text += blanks(8) + "(filter code 0: no filter)\n";
    text += blanks(8) + "Monitor norm.   " + real_field(M, 8, 0, "monitor normalisation") + "\n";

    // Monitor counting at M per second; the counters lose tau r of their rate.
    const long long monitor = std::llround(t * M / (1.0 + tau[1] * M));
    auto record = [&](miller m, double I, double sigma, const std::string& two_theta, const std::string& psi,
                      const std::array<long long, points_per_scan>& a) {
      std::string r = int_field(m.h, 4, "h") + int_field(m.k, 4, "k") + int_field(m.l, 4, "l") +
                      real_field(I, 9, 2, "intensity") + real_field(sigma, 9, 2, "sigma") + int_field(0, 3, "filter") +
                      P_text + two_theta + "\n";  // columns 50-80 are not read
      r += blanks(20) + int_field(points_per_scan, 3, "points") + real_field(0, 5, 1, "") + t_text + psi +
           real_field(0, 8, 3, "") + real_field(1.0, 8, 3, "background factor") + "\n";
      r += real_field(0, 8, 1, "") + real_field(0, 8, 1, "") + real_field(0, 8, 1, "") + "\n";
      for (int block = 0; block < 3; ++block)
        for (int i = 0; i < points_per_scan; ++i) {
          const long long v = block == 0 ? a[static_cast<std::size_t>(i)] : block == 1 ? monitor : 0;
          r += int_field(v, 8, "count");
          if (i % 10 == 9) r += "\n";
        }
      return r;
    };
    // Normalised rate of a point, as the reader forms it.
    auto normalised = [&](long long a) {
      const double r = a / t, u = monitor / t;
      // Each rate is dead-time corrected by r / (1 - tau r) before the ratio; with no dead time
      // and monitor = t M this is just a / t.
      return M * r / (1.0 - tau[0] * r) / (u / (1.0 - tau[1] * u));
    };
    const double background_per_point = s.background / points_per_scan;
    const std::string two_theta_p =
        real_field(2.0 * bragg_theta(cryst(), p.j.exp.primary.hkl, lambda()), 8, 3, "2theta");
    for (const psi_point& q : pts) {
      std::array<long long, points_per_scan> a{};
      double sum = 0;
      long long raw = 0;
      for (int i = 0; i < points_per_scan; ++i) {
        const double rate = background_per_point + q.value * shape[static_cast<std::size_t>(i)];
        // The expected count uses the observed rate R / (1 + tau R) of a true rate R, the inverse
        // of the correction in normalised, so normalising gives back R apart from the noise.
        a[static_cast<std::size_t>(i)] = poisson(rng, t * rate / (1.0 + tau[0] * rate));
        raw += a[static_cast<std::size_t>(i)];
        sum += normalised(a[static_cast<std::size_t>(i)]);
      }
      const double I = sum - s.background;
      // sigma is the square root of the raw counts over the per-point time.
      text += record(p.j.exp.primary.hkl, I, std::sqrt(static_cast<double>(raw)) / t, two_theta_p,
                     real_field(q.psi, 7, 3, "psi"), a);
      ++out.points;
    }
    for (const miller& m : references()) {
      const std::string tt = real_field(2.0 * bragg_theta(cryst(), m, lambda()), 8, 3, "2theta");
      const float two_theta = read_back(tt);
      // References are written noise-free: the target I*omega is rounded to F9.2 and read back,
      // and the ten counts are its expected ones rounded; a value under 10 loses precision to the
      // two decimals.
      const std::string i_text = real_field(i_omega_for(m, two_theta, P), 9, 2, "reference intensity");
      const float iw = read_back(i_text);
      if (iw < 10.0f) out.warnings.push_back("reference " + hkl_text(m) + " has I*omega " + i_text + ": coarse");
      std::array<long long, points_per_scan> a{};
      for (int i = 0; i < points_per_scan; ++i) {
        const double rate = background_per_point + iw * shape[static_cast<std::size_t>(i)];
        a[static_cast<std::size_t>(i)] = std::llround(t * rate / (1.0 + tau[0] * rate));
      }
      // The reference's sigma is that of Poisson counts over the whole ten-point time; psi is
      // written as 0.
      text +=
          record(m, iw, std::sqrt(iw * t * points_per_scan) / (t * points_per_scan), tt, real_field(0, 7, 2, "psi"), a);
      // The estimate takes two theta, the record of the reference theta.
      note_reference(m, two_theta / 2.0f, two_theta, P, iw, 0);
    }
    out.text = text;
  }

  // ----- free format: h k l theta psi I (and P for synchrotron files)
  // Raw counts in the counting time at each point, times the monitor's
  // share of its mean when there is one.
  std::int64_t raw_counts(double rate, double share) {
    return poisson(rng, (rate + s.background) * s.counting_time * share);
  }

  // A file of numbered scans: two scans over the
  // same points, the second the one korva --scan reads by default: psi,
  // two theta, a monitor drifting by +-5 % and the detector's counts.
  void numbered(const std::vector<psi_point>& pts) {
    // Each scan has its own drift phase, a sine of one period over the points shifted by 0.3 of a
    // period per scan; the counts carry the same factor as the monitor, so counts times mean
    // monitor over monitor follow the calculation. Only the second scan adds to out.points.
    const double two_theta = 2.0 * bragg_theta(cryst(), p.j.exp.primary.hkl, lambda());
    std::string text = "#F synthetic_scan\n#C synthetic, not measured: synth_scan from " + s.source +
                       "; counts = (calculated(psi - " + std::to_string(s.psi_offset) + ") + " +
                       std::to_string(s.background) + " cps) * " + std::to_string(s.counting_time) +
                       " s * monitor / mean monitor, Poisson noise of seed " + std::to_string(s.seed) + "\n";
    char buf[160];
    const double monitor_mean = 1.0e5;
    for (int scan = 1; scan <= 2; ++scan) {
      // The #S line gives the first and last psi, the number of intervals and the counting time;
      // synthesise_scan refuses an empty point list before this runs.
      std::snprintf(buf, sizeof buf, "\n#S %d  ascan  psi %.3f %.3f %zu %g\n#N 4\n#L Psi  Two Theta  Monitor  Detector\n",
                    scan, pts.front().psi, pts.back().psi, pts.size() - 1, double{s.counting_time});
      text += buf;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        const double drift = 1.0 + 0.05 * std::sin(6.283185307179586 * (static_cast<double>(i) / pts.size() + 0.3 * scan));
        const double monitor = std::round(monitor_mean * drift);
        std::snprintf(buf, sizeof buf, "%.4f %.4f %.0f %lld\n", pts[i].psi, two_theta, monitor,
                      static_cast<long long>(raw_counts(pts[i].value, drift)));
        text += buf;
        if (scan == 2) ++out.points;
      }
    }
    out.text = text;
  }

  // Columns: psi and the counts in the counting time, with a header.
  void columns(const std::vector<psi_point>& pts) {
    std::string text = "# synthetic, not measured: synth_scan from " + s.source + "; counts = (calculated(psi - " +
                       std::to_string(s.psi_offset) + ") + " + std::to_string(s.background) + " cps) * " +
                       std::to_string(s.counting_time) + " s, Poisson noise of seed " + std::to_string(s.seed) +
                       "\npsi counts\n";
    char buf[96];
    for (const psi_point& q : pts) {
      // A share of 1: there is no monitor, so each line is plain Poisson counts of value plus
      // background over the counting time.
      std::snprintf(buf, sizeof buf, "%.4f %lld\n", q.psi, static_cast<long long>(raw_counts(q.value, 1.0)));
      text += buf;
      ++out.points;
    }
    out.text = text;
  }

  // Writes the cad4-obs, hasylab-obs and neutron files: one line per psi point with the noisy rate
  // from counted, then one per reference with psi 0 and its exact I*omega, the polarisation column
  // only for hasylab-obs.
  void free_format(const std::vector<psi_point>& pts) {
    const bool with_P = s.layout == scan_layout::hasylab_obs;
    const std::string P_text = with_P ? " " + real_field(s.polarisation, 6, 3, "polarisation") : "";
    const float P = with_P ? read_back(P_text) : 0.0f;
    const double t = s.counting_time;
    if (!(t > 0)) throw synth_error("the counting time must be above 0");
    char buf[160];
    std::string text;
    // text is empty only before the first line, so the remark goes on that line alone.
    auto add = [&](const std::string& line) { text += line + (text.empty() ? free_remark(s) : "") + "\n"; };
    const miller h1 = p.j.exp.primary.hkl;
    const std::string th1 = real_field(bragg_theta(cryst(), h1, lambda()), 9, 4, "theta");
    for (const psi_point& q : pts) {
      std::snprintf(buf, sizeof buf, "%4d%4d%4d %s %9.3f %14.4f%s", h1.h, h1.k, h1.l, th1.c_str(), q.psi,
                    counted(q.value, t), P_text.c_str());
      add(buf);
      ++out.points;
    }
    for (const miller& m : references()) {
      const std::string th = real_field(bragg_theta(cryst(), m, lambda()), 9, 4, "theta");
      const float theta = read_back(th);
      // Synchrotron estimates take two theta, the tube and neutron ones theta.
      const float angle = with_P ? 2.0f * theta : theta;
      // I*omega is written with seven significant digits and read back, so the noted estimate uses
      // the value as written.
      std::snprintf(buf, sizeof buf, "%.7g", i_omega_for(m, angle, P));
      const float iw = read_back(buf);
      std::string line(buf);
      std::snprintf(buf, sizeof buf, "%4d%4d%4d %s %9.3f %14s%s", m.h, m.k, m.l, th.c_str(), 0.0, line.c_str(),
                    P_text.c_str());
      add(buf);
      note_reference(m, theta, angle, P, iw, 0);
    }
    out.text = text;
  }
};

}  // namespace

// Prepares the job, checks that the layout is read for the job's radiation (numbered and columns
// go with any), checks counting time and background, calculates the profile at the chosen I0,
// selects the measured points and hands them to the layout's generator.
synthetic_scan synthesise_scan(const std::string& job_text, const scan_settings_in& s) {
  prepared_job p;
  prepare(job_text, p);
  const int32 irad = p.j.exp.radiation.irad;
  const bool fits =
      (irad == tube_radiation && (s.layout == scan_layout::cad4 || s.layout == scan_layout::cad4_obs)) ||
      (irad == synchrotron_plus && (s.layout == scan_layout::hasylab || s.layout == scan_layout::hasylab_obs)) ||
      (irad == neutron_radiation && s.layout == scan_layout::neutron) || s.layout == scan_layout::numbered ||
      s.layout == scan_layout::columns;
  if (!fits)
    throw synth_error(std::string("layout ") + layout_name(s.layout) + " is not read for the job's radiation (irad " +
                      std::to_string(irad) + ")");
  if (!(s.counting_time > 0.0f)) throw synth_error("the counting time must be above 0");
  if (s.background < 0.0f) throw synth_error("the background must not be negative");

  generator g(p, s);
  // A zero or negative --i0 means the radiation's default; the calculation runs at this I0, so the
  // profile scales with it.
  g.out.i0 = s.i0 > 0.0f ? s.i0 : p.j.exp.radiation.i0;
  const std::vector<float> aint = calculated_profile(p, g.out.i0);
  const std::vector<psi_point> pts = measured_points(p, aint, s);
  if (pts.empty()) throw synth_error("no psi point of the profile lies in the measured range");
  switch (s.layout) {
    case scan_layout::cad4:
      g.cad4(pts);
      break;
    case scan_layout::hasylab:
      g.hasylab(pts);
      break;
    case scan_layout::numbered:
      g.numbered(pts);
      break;
    case scan_layout::columns:
      g.columns(pts);
      break;
    // cad4-obs, hasylab-obs and neutron share the free-format generator.
    default:
      g.free_format(pts);
      break;
  }
  return g.out;
}

}  // namespace korva::synth
