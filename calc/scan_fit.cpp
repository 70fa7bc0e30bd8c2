// Least-squares fit of the calculated psi-scan to a measured one, and the
// measured peaks indexed by the events.
#include "calc/scan_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace korva {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double fwhm_per_sigma = 2.3548200450309493;  // 2 sqrt(2 ln 2)

// The calculated profile on its grid, in double, perhaps broadened, with
// straight lines between its points.
struct grid_curve {
  double first = 0, step = 1;
  std::vector<double> y;

  // Linear interpolation; NaN off the grid.
  double at(double psi) const {
    const double t = (psi - first) / step;
    if (!(t >= 0.0) || y.empty()) return nan;
    const std::size_t j = static_cast<std::size_t>(t);
    if (j + 1 >= y.size()) return j + 1 == y.size() && t <= static_cast<double>(j) + 1e-9 ? y[j] : nan;
    const double f = t - static_cast<double>(j);
    return y[j] + f * (y[j + 1] - y[j]);
  }
  // Slope at psi, over half a step either side.
  double slope(double psi) const {
    const double a = at(psi - 0.5 * step), b = at(psi + 0.5 * step);
    if (std::isnan(a) || std::isnan(b)) return 0.0;
    return (b - a) / step;
  }
};

// The profile broadened by a Gaussian of the given FWHM (degrees).
grid_curve broadened(const grid_curve& c, double fwhm) {
  if (!(fwhm > 0.0)) return c;
  const double sigma = fwhm / fwhm_per_sigma;
  const int reach = static_cast<int>(std::ceil(4.0 * sigma / c.step));
  if (reach < 1) return c;
  std::vector<double> kernel(2 * static_cast<std::size_t>(reach) + 1);
  double sum = 0;
  for (int k = -reach; k <= reach; ++k) {
    const double x = k * c.step / sigma;
    sum += kernel[static_cast<std::size_t>(k + reach)] = std::exp(-0.5 * x * x);
  }
  for (double& k : kernel) k /= sum;
  grid_curve out = c;
  const int n = static_cast<int>(c.y.size());

  for (int j = 0; j < n; ++j) {
    double v = 0;
    for (int k = -reach; k <= reach; ++k) {
      const int i = std::clamp(j + k, 0, n - 1);  // the ends held flat
      v += kernel[static_cast<std::size_t>(k + reach)] * c.y[static_cast<std::size_t>(i)];
    }
    out.y[static_cast<std::size_t>(j)] = v;
  }
  return out;
}

// The points of the fit and their weights.
struct fit_points {
  std::vector<double> psi, y, w;  // w = 1 / error^2
  std::vector<double> share;      // monitor over its mean
  std::vector<std::size_t> index;  // into the measured scan
};

// Scale and background for one offset: weighted linear least squares.
struct linear_solution {
  bool ok = false;
  double scale = 0, background = 0, chi2 = std::numeric_limits<double>::infinity();
};

linear_solution solve_linear(const fit_points& p, const grid_curve& c, double offset) {
  double sw = 0, sc = 0, scc = 0, sy = 0, scy = 0;
  for (std::size_t i = 0; i < p.psi.size(); ++i) {
    const double v = c.at(p.psi[i] - offset), w = p.w[i];
    if (std::isnan(v)) return {};
    sw += w, sc += w * v, scc += w * v * v, sy += w * p.y[i], scy += w * v * p.y[i];
  }
  linear_solution s;
  const double det = sw * scc - sc * sc;
  // A calculated curve flat over the points leaves the scale undetermined.
  if (!(det > 1e-12 * sw * scc)) return s;
  s.ok = true;
  s.scale = (sw * scy - sc * sy) / det;
  s.background = (scc * sy - sc * scy) / det;
  s.chi2 = 0;
  for (std::size_t i = 0; i < p.psi.size(); ++i) {
    const double r = p.y[i] - s.scale * c.at(p.psi[i] - offset) - s.background;
    s.chi2 += p.w[i] * r * r;
  }
  return s;
}

// The best offset within +-max: a search at a quarter of the grid step,
// then golden sections around the best to a thousandth of the step.
struct offset_solution {
  double offset = 0;
  linear_solution lin;
};

offset_solution best_offset(const fit_points& p, const grid_curve& c, double max_offset) {
  offset_solution best;
  const double h = c.step / 4.0;
  const int n = static_cast<int>(std::floor(max_offset / h));
  for (int k = -n; k <= n; ++k) {
    const linear_solution s = solve_linear(p, c, k * h);
    if (s.ok && s.chi2 < best.lin.chi2) best = {k * h, s};
  }
  if (!best.lin.ok) return best;
  double a = std::max(-max_offset, best.offset - h), b = std::min(max_offset, best.offset + h);
  const double g = 0.3819660112501051;
  double x1 = a + g * (b - a), x2 = b - g * (b - a);
  linear_solution f1 = solve_linear(p, c, x1), f2 = solve_linear(p, c, x2);
  while (b - a > 1e-3 * c.step) {
    if (f1.chi2 <= f2.chi2) {
      b = x2, x2 = x1, f2 = f1;
      x1 = a + g * (b - a), f1 = solve_linear(p, c, x1);
    } else {
      a = x1, x1 = x2, f1 = f2;
      x2 = b - g * (b - a), f2 = solve_linear(p, c, x2);
    }
  }
  const offset_solution refined = f1.chi2 <= f2.chi2 ? offset_solution{x1, f1} : offset_solution{x2, f2};
  if (refined.lin.ok && refined.lin.chi2 <= best.lin.chi2) best = refined;
  return best;
}

// Inverse of a small symmetric positive definite matrix (Cholesky); false
// when it is not positive definite.
template <std::size_t N>
bool invert(std::array<std::array<double, N>, N>& a, std::size_t n) {
  std::array<std::array<double, N>, N> l{};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      double s = a[i][j];
      for (std::size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      if (i == j) {
        if (!(s > 0.0)) return false;
        l[i][i] = std::sqrt(s);
      } else {
        l[i][j] = s / l[j][j];
      }
    }
  std::array<std::array<double, N>, N> inv{};
  for (std::size_t c = 0; c < n; ++c) {
    std::array<double, N> y{};
    for (std::size_t i = 0; i < n; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (std::size_t k = 0; k < i; ++k) s -= l[i][k] * y[k];
      y[i] = s / l[i][i];
    }
    for (std::size_t i = n; i-- > 0;) {
      double s = y[i];
      for (std::size_t k = i + 1; k < n; ++k) s -= l[k][i] * inv[k][c];
      inv[i][c] = s / l[i][i];
    }
  }
  a = inv;
  return true;
}

fit_points points_on_grid(const scan_settings& scan, const point_scan& meas, double max_offset, double margin) {
  fit_points p;
  const double lo = scan.psia + max_offset + margin, hi = scan.psie - max_offset - margin;
  for (std::size_t i = 0; i < meas.psi_deg.size(); ++i) {
    const double psi = meas.psi_deg[i];
    if (!(psi >= lo && psi <= hi)) continue;
    p.psi.push_back(psi);
    p.y.push_back(meas.intensity[i]);
    p.w.push_back(1.0 / (meas.error[i] * meas.error[i]));
    p.share.push_back(meas.monitor_share.empty() ? 1.0 : meas.monitor_share[i]);
    p.index.push_back(i);
  }
  return p;
}

}  // namespace

scan_fit fit_scan(const scan_settings& scan, std::span<const float> profile, const point_scan& meas,
                  const scan_fit_options& opt) {
  scan_fit fit;
  fit.width_fitted = opt.fit_width;
  fit.fitted.assign(meas.psi_deg.size(), nan);
  const auto refuse = [&](std::string why) {
    fit.determined = false;
    fit.reason = std::move(why);
    return fit;
  };
  if (profile.size() < 2 || !(scan.zsw > 0.0f)) return refuse("the calculated profile has fewer than two points");
  grid_curve calc;
  calc.first = scan.psia;
  calc.step = 1.0 / scan.zsw;
  calc.y.assign(profile.begin(), profile.end());
  const double max_offset = std::max(0.0, opt.max_offset_deg);
  fit_points p = points_on_grid(scan, meas, max_offset, 0.0);
  fit.points = static_cast<int>(p.psi.size());
  const int parameters = opt.fit_width ? 4 : 3;
  if (fit.points <= parameters)
    return refuse("only " + std::to_string(fit.points) + " measured points lie on the calculated range (less " +
                  "the offset searched); the fit needs more than " + std::to_string(parameters));

  // With the broadening, its width by golden sections over up to 1 degree
  // (or 40 grid steps), each width with its best offset.
  double width = 0;
  offset_solution best;
  grid_curve curve = calc;
  if (opt.fit_width) {
    const auto chi2_of = [&](double w) { return best_offset(p, broadened(calc, w), max_offset).lin.chi2; };
    const double top = std::max(1.0, 40.0 * calc.step);
    double a = 0, b = top, wbest = 0, cbest = chi2_of(0);
    for (int k = 1; k <= 16; ++k) {
      const double w = top * k / 16.0, c = chi2_of(w);
      if (c < cbest) cbest = c, wbest = w;
    }
    a = std::max(0.0, wbest - top / 16.0), b = std::min(top, wbest + top / 16.0);
    const double g = 0.3819660112501051;
    double x1 = a + g * (b - a), x2 = b - g * (b - a), f1 = chi2_of(x1), f2 = chi2_of(x2);
    while (b - a > 1e-3 * calc.step) {
      if (f1 <= f2) {
        b = x2, x2 = x1, f2 = f1, x1 = a + g * (b - a), f1 = chi2_of(x1);
      } else {
        a = x1, x1 = x2, f1 = f2, x2 = b - g * (b - a), f2 = chi2_of(x2);
      }
    }
    width = std::min(f1, f2) <= cbest ? (f1 <= f2 ? x1 : x2) : wbest;
    curve = broadened(calc, width);
  }
  best = best_offset(p, curve, max_offset);
  if (!best.lin.ok) return refuse("the calculated profile is flat over the measured points: no offset can be fitted");
  // Counting errors taken from the counts pull the fit low where the noise
  // is down; weighed by the counts the model expects, twice over, it is not.
  for (int round = 0; round < 2 && meas.poisson; ++round) {
    for (std::size_t i = 0; i < p.psi.size(); ++i) {
      const double model = best.lin.scale * curve.at(p.psi[i] - best.offset) + best.lin.background;
      // The variance of counts / share is model / share; at least one count.
      p.w[i] = p.share[i] / std::max(model, 1.0 / p.share[i]);
    }
    const offset_solution again = best_offset(p, curve, max_offset);
    if (!again.lin.ok) break;
    best = again;
  }

  fit.offset_deg = best.offset;
  fit.scale = best.lin.scale;
  fit.background = best.lin.background;
  fit.width_deg = width;
  const int dof = fit.points - parameters;
  fit.chi2_reduced = best.lin.chi2 / dof;
  for (std::size_t i = 0; i < meas.psi_deg.size(); ++i) {
    const double v = curve.at(meas.psi_deg[i] - fit.offset_deg);
    if (!std::isnan(v)) fit.fitted[i] = fit.scale * v + fit.background;
  }

  // Errors from the curvature at the minimum: the normal matrix J^T W J of
  // the model's derivatives (offset, scale, background[, width]), its
  // inverse scaled by the reduced chi-square when that exceeds 1.
  std::array<std::array<double, 4>, 4> a{};
  const double dw = std::max(0.05 * width, 0.5 * calc.step);
  grid_curve wider, narrower;
  if (opt.fit_width) wider = broadened(calc, width + dw), narrower = broadened(calc, std::max(0.0, width - dw));
  for (std::size_t i = 0; i < p.psi.size(); ++i) {
    const double x = p.psi[i] - fit.offset_deg;
    std::array<double, 4> d{-fit.scale * curve.slope(x), curve.at(x), 1.0, 0.0};
    if (opt.fit_width) d[3] = fit.scale * (wider.at(x) - narrower.at(x)) / (width + dw - std::max(0.0, width - dw));
    for (int r = 0; r < parameters; ++r)
      for (int c = 0; c < parameters; ++c) a[r][c] += p.w[i] * d[r] * d[c];
  }
  if (!invert(a, static_cast<std::size_t>(parameters)))
    return refuse("the measured scan does not fix the parameters (the normal matrix is singular)");
  const double inflate = std::max(1.0, fit.chi2_reduced);
  fit.offset_err_deg = std::sqrt(a[0][0] * inflate);
  // Straight lines between the grid points put a kink into chi-square
  // wherever a measured point crosses a grid point as the offset changes;
  // where the points lie in step with the grid the curvature at the
  // minimum then says too little: the offset's error is then taken from where
  // chi-square, the scale and background fitted anew, has risen by one
  // (times the reduced chi-square), when that is wider.
  {
    const double rise = inflate, floor = best.lin.chi2;
    const auto half_width = [&](double direction) {
      double inner = 0, outer = calc.step / 100.0;
      while (std::fabs(fit.offset_deg + direction * outer) <= max_offset) {
        const linear_solution s = solve_linear(p, curve, fit.offset_deg + direction * outer);
        if (!s.ok || s.chi2 >= floor + rise) break;
        inner = outer, outer *= 1.5;
      }
      for (int k = 0; k < 40 && outer - inner > 1e-4 * calc.step; ++k) {
        const double mid = 0.5 * (inner + outer);
        const linear_solution s = solve_linear(p, curve, fit.offset_deg + direction * mid);
        (s.ok && s.chi2 < floor + rise ? inner : outer) = mid;
      }
      return 0.5 * (inner + outer);
    };
    fit.offset_err_deg = std::max(fit.offset_err_deg, 0.5 * (half_width(-1.0) + half_width(1.0)));
  }
  fit.scale_err = std::sqrt(a[1][1] * inflate);
  fit.background_err = std::sqrt(a[2][2] * inflate);
  if (opt.fit_width) fit.width_err_deg = std::sqrt(a[3][3] * inflate);

  fit.determined = true;
  // A scan that shows nothing of the calculated one has no offset to speak
  // of: where its flat chi-square happens to be least, the edge included,
  // is rounding.
  if (!(std::fabs(fit.scale) > 2.0 * fit.scale_err))
    return refuse("the measured scan shows nothing of the calculated one (a flat scan: the scale is within twice "
                  "its error of 0)");
  if (max_offset - std::fabs(fit.offset_deg) < 0.25 * calc.step)
    return refuse("the offset lies at the edge of its range, +-" + std::to_string(max_offset).substr(0, 6) +
                  " degrees: widen it (--max-offset)");
  return fit;
}

std::vector<float> fitted_profile(const scan_settings& scan, std::span<const float> profile, const scan_fit& fit) {
  std::vector<float> out;
  if (profile.size() < 2 || !(scan.zsw > 0.0f) || fit.points == 0) return out;
  grid_curve calc;
  calc.first = scan.psia;
  calc.step = 1.0 / scan.zsw;
  calc.y.assign(profile.begin(), profile.end());
  const grid_curve curve = fit.width_fitted ? broadened(calc, fit.width_deg) : calc;
  out.resize(profile.size(), missing_measurement);
  for (std::size_t j = 0; j < profile.size(); ++j) {
    const double v = curve.at(calc.first + static_cast<double>(j) * calc.step - fit.offset_deg);
    if (!std::isnan(v)) out[j] = static_cast<float>(fit.scale * v + fit.background);
  }
  return out;
}

void index_peaks(scan_fit& fit, const point_scan& meas, std::span<const event_record> events,
                 const scan_fit_options& opt) {
  fit.peaks.clear();
  const std::size_t n = meas.psi_deg.size();
  if (n < 3) return;
  // The level of the scan away from its events: the median.
  std::vector<double> sorted = meas.intensity;
  std::sort(sorted.begin(), sorted.end());
  const double base = sorted[n / 2];
  // The mean of each point with its neighbours in psi, and its error: a
  // peak spans several points, the noise of one point does not.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return meas.psi_deg[a] < meas.psi_deg[b]; });
  std::vector<double> mean(n), error(n);
  for (std::size_t o = 0; o < n; ++o) {
    const std::size_t lo = o > 0 ? o - 1 : o, hi = o + 1 < n ? o + 1 : o;
    double s = 0, v = 0;
    for (std::size_t q = lo; q <= hi; ++q) s += meas.intensity[order[q]], v += meas.error[order[q]] * meas.error[order[q]];
    const double k = static_cast<double>(hi - lo + 1);
    mean[o] = s / k, error[o] = std::sqrt(v) / k;
  }
  // A peak (dip) stands out from the level by more than the noise of so
  // many points would reach by chance (sqrt(2 ln n) standard errors, at
  // least three), and is the highest (lowest) within the tolerance.
  const double needed = std::max(3.0, std::sqrt(2.0 * std::log(static_cast<double>(n))));
  const double reach = std::max(opt.index_tolerance_deg, 0.0);
  for (std::size_t o = 0; o < n; ++o) {
    const std::size_t i = order[o];
    const double y = mean[o], e = error[o];
    const double prominence = (y - base) / e;
    if (!(std::fabs(prominence) >= needed)) continue;
    const bool dip = prominence < 0;
    bool extreme = true;
    for (std::size_t q = o; q-- > 0 && meas.psi_deg[order[q]] >= meas.psi_deg[i] - reach;)
      if (dip ? mean[q] <= y : mean[q] >= y) extreme = false;
    for (std::size_t q = o + 1; q < n && meas.psi_deg[order[q]] <= meas.psi_deg[i] + reach; ++q)
      if (dip ? mean[q] < y : mean[q] > y) extreme = false;
    if (!extreme) continue;
    measured_peak pk;
    pk.psi_deg = meas.psi_deg[i];
    pk.height = y - base;
    pk.prominence = prominence;
    pk.dip = dip;
    const double at = pk.psi_deg - (fit.determined ? fit.offset_deg : 0.0);
    for (const event_record& r : events) {
      double d = std::fmod(static_cast<double>(r.psi) - at, 360.0);
      if (d > 180.0) d -= 360.0;
      if (d < -180.0) d += 360.0;
      if (std::fabs(d) <= opt.index_tolerance_deg)
        pk.events.push_back({r.h2, r.h3, r.side, r.i_exc >= r.i_dec, r.psi});
    }
    fit.peaks.push_back(std::move(pk));
  }
}

}  // namespace korva
