// The one-page psi-energy map: the clean windows shaded, the traces over
// them weighted by strength (rises blue, falls red), the strongest labelled
// with h2, the frame with its psi and energy axes, the header and a legend.
// Everything that lies outside the frame is cut off here, in the drawing's
// own coordinates; a clip to the frame besides keeps the ink of wide lines
// inside it.
#include "plot/psi_energy_plot.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korva {

namespace {

// The plot frame on the page, cm: 20 cm of psi, 16.2 cm of energy.
constexpr float fx0 = 1.8f, fx1 = 21.8f, fy0 = 2.4f, fy1 = 18.6f;
// Left edge of the legend panel beside the frame.
constexpr float panel_x = 22.6f;

// Font sizes, cm (the page sets whole points).
constexpr float title_size = 0.5f, header_size = 0.4f, legend_size = 0.33f, tick_size = 0.33f,
                axis_size = 0.42f, label_size = 0.36f;

// At most this many traces get a label, chosen from the strongest few.
constexpr std::size_t max_labels = 16, label_candidates = 48;

// A drawn point on the smallest step the page is written in (0.1 pt) is no
// different from its neighbour; a curve is simplified to that tolerance.
constexpr float tenth_point_cm = 0.1f / pt_per_cm;

struct pt {
  float x, y;
};

// A drawing position as the page writes it, in tenths of a point.
long tenths(float cm) { return std::lround(static_cast<double>(cm * pt_per_cm) * 10.0); }

// Where psi and energy fall on the page.  A range without width has no
// scale: nothing is placed along it.
struct map_scale {
  float psi_lo = 0, psi_hi = 0, e_lo = 0, e_hi = 0;
  bool psi_ok = false, e_ok = false;
  bool ok() const { return psi_ok && e_ok; }
  float x(float psi) const { return fx0 + (psi - psi_lo) / (psi_hi - psi_lo) * (fx1 - fx0); }
  float y(float e) const { return fy0 + (e - e_lo) / (e_hi - e_lo) * (fy1 - fy0); }
};

map_scale scale_of(const psi_energy_plot_input& m) {
  map_scale s;
  s.psi_lo = std::min(m.psi_from_deg, m.psi_to_deg);
  s.psi_hi = std::max(m.psi_from_deg, m.psi_to_deg);
  s.e_lo = std::min(m.energy_from_kev, m.energy_to_kev);
  s.e_hi = std::max(m.energy_from_kev, m.energy_to_kev);
  s.psi_ok = std::isfinite(s.psi_lo) && std::isfinite(s.psi_hi) && s.psi_hi > s.psi_lo;
  s.e_ok = std::isfinite(s.e_lo) && std::isfinite(s.e_hi) && s.e_hi > s.e_lo;
  return s;
}

// ---- texts ----------------------------------------------------------------

// The size in whole points the font primitive sets for a size in cm.
float font_points(float size_cm) { return std::trunc(size_cm * pt_per_cm); }

// Width in cm of s in Helvetica (or about that in Times): digits are 0.556
// em, blanks and points 0.278, the hyphen that stands for minus 0.333.
float text_width(std::string_view s, float size_cm) {
  float em = 0;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ' || c == '.' || c == ',' || c == 'i' || c == 'l' || c == 'j' || c == 't' || c == 'f')
      em += 0.278f;
    else if (c == '-' || c == '(' || c == ')' || c == 'r')
      em += 0.333f;
    else if (c == 'm' || c == 'w' || c == 'W' || c == 'M')
      em += 0.833f;
    else if (std::isupper(u))
      em += 0.667f;
    else
      em += 0.556f;
  }
  return em * font_points(size_cm) / pt_per_cm;
}

void show(plot_file& p, float x, float y, float size, const std::string& s) {
  text(p, x, y, size, s, 0.0f, static_cast<int32>(s.size()));
}

// A number as short as it reads: 10, 0.05, 1234.5, 2e+06.
std::string short_number(float v) {
  if (!std::isfinite(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", static_cast<double>(v));
  return buf;
}

// A tick value with the decimals its step needs; no "-0".
std::string tick_text(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string miller_text(const miller& m) {
  return std::to_string(m.h) + " " + std::to_string(m.k) + " " + std::to_string(m.l);
}

// Two-digit text of a clock field, leading zero kept.
std::string two_digits(int32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(((v % 100) + 100) % 100));
  return buf;
}

// Title; the primary, the threshold and the dispersion; date and time at
// the right above the legend.
void draw_header(plot_file& p, const psi_energy_plot_input& m, const clock_reading& now) {
  colour(p, pen_colour::black);
  font(p, title_size, "Times-Bold");
  text(p, 1.0f, 20.4f, title_size, m.title, 0.0f, static_cast<int32>(std::min<std::size_t>(m.title.size(), 80)));

  font(p, header_size, "Times-Roman");
  show(p, panel_x, 20.4f, header_size, "Date:");
  show(p, panel_x + 1.3f, 20.4f, header_size, two_digits(now.day) + " . " + two_digits(now.month) + " . " +
                                                    two_digits(now.year));
  show(p, panel_x, 19.8f, header_size, "Time:");
  show(p, panel_x + 1.3f, 19.8f, header_size, two_digits(now.hour) + " . " + two_digits(now.minute) + " . " +
                                                    two_digits(now.second));

  show(p, 1.0f, 19.7f, header_size, "Primary h1:  " + miller_text(m.h1));
  const std::string threshold =
      m.relative_threshold
          ? "Threshold: relative, " + short_number(m.threshold) + " of the strongest event at each energy"
          : "Threshold: " + short_number(m.threshold) + " cps";
  show(p, 6.0f, 19.7f, header_size, threshold);
  show(p, 1.0f, 19.1f, header_size, "Dispersion: " + m.dispersion.substr(0, 70));
}

// ---- axes -------------------------------------------------------------------

// A tick step and the minor ticks between two numbered ones.
struct tick_step {
  double step = 0;
  int minor = 1;
  int decimals = 0;
};

// The smallest step of 1, 2 or 5 times a power of ten (and, for angles, of
// 15, 30, 45 or 90 degrees, so that a full turn is cut in twelfths) that
// cuts the range into at most max_intervals.
tick_step step_for(double range, int max_intervals, bool degrees) {
  std::vector<tick_step> steps;
  for (int e = -4; e <= 6; ++e) {
    const double d = std::pow(10.0, e);
    const int dec = e < 0 ? -e : 0;
    steps.push_back({d, 5, dec});
    steps.push_back({2 * d, 4, dec});
    steps.push_back({5 * d, 5, dec});
  }
  if (degrees)
    for (double s : {15.0, 30.0, 45.0, 90.0}) steps.push_back({s, 3, 0});
  std::sort(steps.begin(), steps.end(), [](const tick_step& a, const tick_step& b) { return a.step < b.step; });
  for (const tick_step& s : steps)
    if (range / s.step <= max_intervals + 1e-6) return s;
  return steps.back();
}

// Values v of the ticks lo <= v <= hi that are multiples of step.
std::vector<double> ticks(double lo, double hi, double step) {
  std::vector<double> v;
  const double eps = 1e-6 * step;
  for (double k = std::ceil(lo / step - 1e-6);; k += 1.0) {
    const double t = k * step;
    if (t > hi + eps || v.size() > 1000) break;
    v.push_back(std::fabs(t) < eps ? 0.0 : t);
  }
  return v;
}

// The frame, ticks inward on all four sides, numbers below and left, and
// the titles of the axes.
void draw_axes(plot_file& p, const map_scale& s, const std::string& e_title) {
  comment(p, "axes");
  colour(p, pen_colour::black);
  frame(p, fx0, fx1, fy0, fy1);
  font(p, tick_size, "Helvetica");
  const float digit_half_height = 0.36f * font_points(tick_size) / pt_per_cm;
  if (s.psi_ok) {
    const tick_step t = step_for(s.psi_hi - s.psi_lo, 12, true);
    for (double v : ticks(s.psi_lo, s.psi_hi, t.step / t.minor)) {
      const float x = s.x(static_cast<float>(v));
      const bool major = std::fabs(std::remainder(v, t.step)) < 1e-6 * t.step;
      const float len = major ? 0.25f : 0.12f;
      pen(p, x, fy0, pen_action::move);
      pen(p, x, fy0 + len, pen_action::draw);
      pen(p, x, fy1, pen_action::move);
      pen(p, x, fy1 - len, pen_action::draw);
      if (major) {
        const std::string n = tick_text(v, t.decimals);
        show(p, x - text_width(n, tick_size) / 2, fy0 - 0.5f, tick_size, n);
      }
    }
  }
  if (s.e_ok) {
    const tick_step t = step_for(s.e_hi - s.e_lo, 10, false);
    for (double v : ticks(s.e_lo, s.e_hi, t.step / t.minor)) {
      const float y = s.y(static_cast<float>(v));
      const bool major = std::fabs(std::remainder(v, t.step)) < 1e-6 * t.step;
      const float len = major ? 0.25f : 0.12f;
      pen(p, fx0, y, pen_action::move);
      pen(p, fx0 + len, y, pen_action::draw);
      pen(p, fx1, y, pen_action::move);
      pen(p, fx1 - len, y, pen_action::draw);
      if (major) {
        const std::string n = tick_text(v, t.decimals);
        show(p, fx0 - 0.15f - text_width(n, tick_size), y - digit_half_height, tick_size, n);
      }
    }
  }
  font(p, axis_size, "Helvetica");
  const std::string psi_title = "psi (deg)";
  show(p, (fx0 + fx1 - text_width(psi_title, axis_size)) / 2, fy0 - 1.1f, axis_size, psi_title);
  text(p, 0.75f, (fy0 + fy1 - text_width(e_title, axis_size)) / 2, axis_size, e_title, 90.0f,
       static_cast<int32>(e_title.size()));
}

// ---- clipping ---------------------------------------------------------------

// The part t0..t1 of the segment a-b that lies inside the frame
// (Liang-Barsky); false when none does.
bool clip_segment(pt a, pt b, float& t0, float& t1) {
  t0 = 0, t1 = 1;
  const float dx = b.x - a.x, dy = b.y - a.y;
  const std::array<std::pair<float, float>, 4> sides = {
      std::pair{-dx, a.x - fx0}, std::pair{dx, fx1 - a.x}, std::pair{-dy, a.y - fy0}, std::pair{dy, fy1 - a.y}};
  for (const auto& [q, r] : sides) {
    if (q == 0) {
      if (r < 0) return false;  // parallel to this side and outside it
      continue;
    }
    const float t = r / q;
    if (q < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

using run = std::vector<pt>;

// The parts of a polyline inside the frame, in drawing cm; a non-finite
// point breaks the line.  A lone point becomes a short dash across, so that
// an event seen at one energy only still shows.
std::vector<run> visible_runs(const map_trace& tr, const map_scale& s) {
  std::vector<run> runs;
  if (!s.ok()) return runs;
  const std::size_t n = std::min(tr.psi_deg.size(), tr.energy_kev.size());
  std::vector<pt> pts;
  pts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pts.push_back({s.x(tr.psi_deg[i]), s.y(tr.energy_kev[i])});
  const auto finite = [](pt a) { return std::isfinite(a.x) && std::isfinite(a.y); };
  if (n == 1 && finite(pts[0])) pts = {{pts[0].x - 0.05f, pts[0].y}, {pts[0].x + 0.05f, pts[0].y}};

  bool joined = false;  // the last segment ended inside the frame, unclipped
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const pt a = pts[i - 1], b = pts[i];
    float t0, t1;
    if (!finite(a) || !finite(b) || !clip_segment(a, b, t0, t1)) {
      joined = false;
      continue;
    }
    const pt c{a.x + t0 * (b.x - a.x), a.y + t0 * (b.y - a.y)};
    const pt d{a.x + t1 * (b.x - a.x), a.y + t1 * (b.y - a.y)};
    if (!(joined && t0 == 0.0f)) runs.push_back({c});
    runs.back().push_back(t1 == 1.0f ? b : d);
    joined = t1 == 1.0f;
  }
  return runs;
}

float segment_distance(pt p, pt a, pt b) {
  const float dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  float t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// The run with the points dropped that lie within tol of the line through
// the points kept around them (Douglas-Peucker), then without points that
// the page would write at the same place: a smooth trace of many energies
// needs few points.
run simplified(const run& r, float tol) {
  const std::size_t n = r.size();
  std::vector<char> keep(n, n < 3 ? 1 : 0);
  if (n >= 3) {
    keep[0] = keep[n - 1] = 1;
    std::vector<std::pair<std::size_t, std::size_t>> todo{{0, n - 1}};
    while (!todo.empty()) {
      const auto [a, b] = todo.back();
      todo.pop_back();
      float far = tol;
      std::size_t at = 0;
      for (std::size_t i = a + 1; i < b; ++i) {
        const float d = segment_distance(r[i], r[a], r[b]);
        if (d > far) far = d, at = i;
      }
      if (at == 0) continue;
      keep[at] = 1;
      todo.push_back({a, at});
      todo.push_back({at, b});
    }
  }
  run out;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    if (!out.empty() && tenths(out.back().x) == tenths(r[i].x) && tenths(out.back().y) == tenths(r[i].y)) continue;
    out.push_back(r[i]);
  }
  return out;
}

// ---- windows ----------------------------------------------------------------

constexpr std::array<float, 3> window_rgb = {0.80f, 0.92f, 0.80f};

struct box {
  float x0, x1, y0, y1;
};

// Each window as a box psi_from..psi_to by one grid step of energy, cut to
// the frame.  A window whose psi_to lies below its psi_from runs across the
// end of the psi range and is drawn in its two parts.  Boxes of equal psi
// on neighbouring energies are joined into one.
std::vector<box> window_boxes(const psi_energy_plot_input& m, const map_scale& s) {
  std::vector<box> boxes;
  if (!s.ok()) return boxes;
  const float half = std::isfinite(m.energy_step_kev) ? std::fabs(m.energy_step_kev) / 2 : 0.0f;
  const auto add = [&](float psi_a, float psi_b, float e) {
    box b{std::max(s.x(psi_a), fx0), std::min(s.x(psi_b), fx1), std::max(s.y(e - half), fy0),
          std::min(s.y(e + half), fy1)};
    if (std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.y0) && std::isfinite(b.y1) && b.x1 > b.x0 &&
        b.y1 > b.y0)
      boxes.push_back(b);
  };
  for (const map_window& w : m.windows) {
    if (w.psi_to_deg >= w.psi_from_deg) {
      add(w.psi_from_deg, w.psi_to_deg, w.energy_kev);
    } else {
      add(w.psi_from_deg, s.psi_hi, w.energy_kev);
      add(s.psi_lo, w.psi_to_deg, w.energy_kev);
    }
  }
  std::sort(boxes.begin(), boxes.end(), [&](const box& a, const box& b) {
    const long ax0 = tenths(a.x0), bx0 = tenths(b.x0), ax1 = tenths(a.x1), bx1 = tenths(b.x1);
    if (ax0 != bx0) return ax0 < bx0;
    if (ax1 != bx1) return ax1 < bx1;
    return a.y0 < b.y0;
  });
  std::vector<box> joined;
  for (const box& b : boxes) {
    if (!joined.empty()) {
      box& j = joined.back();
      if (tenths(j.x0) == tenths(b.x0) && tenths(j.x1) == tenths(b.x1) && tenths(b.y0) <= tenths(j.y1)) {
        j.y1 = std::max(j.y1, b.y1);
        continue;
      }
    }
    joined.push_back(b);
  }
  return joined;
}

void draw_windows(plot_file& p, const psi_energy_plot_input& m, const map_scale& s) {
  comment(p, "windows");
  const std::vector<box> boxes = window_boxes(m, s);
  if (boxes.empty()) return;
  rgb_colour(p, window_rgb[0], window_rgb[1], window_rgb[2]);
  for (const box& b : boxes) filled_box(p, b.x0, b.x1, b.y0, b.y1);
}

// ---- traces -----------------------------------------------------------------

// Share of the full line weight a strength gets: 1 for the strongest trace,
// a third less per decade below it, none from a thousandth down; in sixths,
// so that the page changes its pen seldom.
float weight_of(float strength, float strongest) {
  if (!(strongest > 0) || !(strength > 0) || !std::isfinite(strength)) return 0;
  const float t = std::clamp(1.0f + std::log10(strength / strongest) / 3.0f, 0.0f, 1.0f);
  return std::round(t * 6.0f) / 6.0f;
}

float line_points(float weight) { return 0.3f + 1.2f * weight; }

// Rises blue, falls red; weak traces paler.
std::array<float, 3> trace_rgb(bool rise, float weight) {
  std::array<float, 3> c = rise ? std::array<float, 3>{0.05f, 0.25f, 0.85f} : std::array<float, 3>{0.85f, 0.10f, 0.05f};
  const float pale = 0.6f * (1.0f - weight);
  for (float& v : c) v += (1.0f - v) * pale;
  return c;
}

float strongest_of(const psi_energy_plot_input& m) {
  float top = 0;
  for (const map_trace& t : m.traces)
    if (std::isfinite(t.strength)) top = std::max(top, t.strength);
  return top;
}

void set_pen(plot_file& p, bool rise, float weight) {
  const auto c = trace_rgb(rise, weight);
  rgb_colour(p, c[0], c[1], c[2]);
  line_width(p, line_points(weight));
}

// The traces weakest first, so that strong ones lie on top; the pen
// changes only where the next trace needs another.
void draw_traces(plot_file& p, const psi_energy_plot_input& m, const map_scale& s, float strongest) {
  comment(p, "traces");
  round_lines(p);
  const auto strength = [&](std::size_t i) {
    const float v = m.traces[i].strength;
    return std::isfinite(v) ? v : 0.0f;
  };
  std::vector<std::size_t> order(m.traces.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return strength(a) < strength(b); });
  bool have_pen = false, pen_rise = false;
  float pen_weight = -1;
  std::vector<float> xs, ys;
  for (std::size_t i : order) {
    const map_trace& tr = m.traces[i];
    const float weight = weight_of(tr.strength, strongest);
    for (const run& r : visible_runs(tr, s)) {
      const run d = simplified(r, tenth_point_cm);
      if (d.size() < 2) continue;
      if (!have_pen || pen_rise != tr.rise || pen_weight != weight) {
        set_pen(p, tr.rise, weight);
        have_pen = true, pen_rise = tr.rise, pen_weight = weight;
      }
      xs.clear(), ys.clear();
      for (const pt& q : d) xs.push_back(q.x), ys.push_back(q.y);
      polyline(p, xs, ys);
    }
  }
}

// ---- labels -----------------------------------------------------------------

// h2 of the strongest traces beside a point of each, on a white ground,
// each h2 once.  A
// label that would overlap one already placed (or leave the frame) tries
// other points of its trace and is left out when none is free.
void draw_labels(plot_file& p, const psi_energy_plot_input& m, const map_scale& s) {
  comment(p, "labels");
  std::vector<std::size_t> order(m.traces.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto strength = [&](std::size_t i) {
    const float v = m.traces[i].strength;
    return std::isfinite(v) ? v : 0.0f;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return strength(a) > strength(b); });
  if (order.size() > label_candidates) order.resize(label_candidates);

  const float height = 0.72f * font_points(label_size) / pt_per_cm;  // digits' height
  // Clear of the ticks inside the frame, and of each other.
  const float pad = 0.05f, gap = 0.1f, inset = 0.3f, dot = 0.045f;
  std::vector<box> placed;
  const auto free = [&](const box& b) {
    if (b.x0 < fx0 + inset || b.x1 > fx1 - inset || b.y0 < fy0 + inset || b.y1 > fy1 - inset) return false;
    for (const box& o : placed)
      if (b.x0 < o.x1 + 2 * pad && o.x0 < b.x1 + 2 * pad && b.y0 < o.y1 + 2 * pad && o.y0 < b.y1 + 2 * pad)
        return false;
    return true;
  };
  bool font_set = false;
  std::vector<miller> named;  // each h2 once: its other traces are the same event's
  for (std::size_t i : order) {
    if (placed.size() >= max_labels) break;
    const map_trace& tr = m.traces[i];
    if (std::find(named.begin(), named.end(), tr.h2) != named.end()) continue;
    std::vector<pt> along;
    for (const run& r : visible_runs(tr, s)) along.insert(along.end(), r.begin(), r.end());
    if (along.empty()) continue;
    const std::string name = miller_text(tr.h2);
    const float width = text_width(name, label_size);
    bool done = false;
    for (float f : {0.5f, 0.35f, 0.65f, 0.2f, 0.8f, 0.08f, 0.92f}) {
      const pt a = along[static_cast<std::size_t>(f * static_cast<float>(along.size() - 1) + 0.5f)];
      for (float side : {1.0f, -1.0f}) {
        const float x0 = side > 0 ? a.x + gap : a.x - gap - width;
        const box b{x0, x0 + width, a.y + gap, a.y + gap + height};
        if (!free(b)) continue;
        if (!font_set) font(p, label_size, "Helvetica"), font_set = true;
        rgb_colour(p, 1, 1, 1);
        filled_box(p, b.x0 - pad, b.x1 + pad, b.y0 - pad, b.y1 + pad);
        auto c = trace_rgb(tr.rise, 1.0f);
        rgb_colour(p, 0.8f * c[0], 0.8f * c[1], 0.8f * c[2]);
        show(p, b.x0, b.y0, label_size, name);
        filled_box(p, a.x - dot, a.x + dot, a.y - dot, a.y + dot);  // the point named
        placed.push_back(b);
        named.push_back(tr.h2);
        done = true;
        break;
      }
      if (done) break;
    }
  }
}

// ---- legend -----------------------------------------------------------------

// What the colours, weights and shading mean, beside the frame.
void draw_legend(plot_file& p, const psi_energy_plot_input& m, float strongest) {
  comment(p, "legend");
  const float x = panel_x, xt = panel_x + 1.2f, sample = 0.9f;
  const float lift = 0.1f;  // a sample line stands at the middle of its text
  float y = fy1 - 0.3f;
  const auto sample_line = [&](float yy, bool rise, float weight, bool neutral) {
    if (neutral) {
      const float g = 0.6f * (1.0f - weight);
      rgb_colour(p, g, g, g);
    } else {
      const auto c = trace_rgb(rise, weight);
      rgb_colour(p, c[0], c[1], c[2]);
    }
    line_width(p, line_points(weight));
    const std::array<float, 2> xs = {x, x + sample}, ys = {yy + lift, yy + lift};
    polyline(p, xs, ys);
  };
  // A section of the panel: its heading, then the legend's own type.
  const auto heading = [&](const char* title) {
    font(p, header_size, "Times-Bold");
    show(p, x, y, header_size, title);
    font(p, legend_size, "Times-Roman");
  };
  colour(p, pen_colour::black);
  heading("Traces");
  y -= 0.6f;
  sample_line(y, true, 1.0f, false);
  colour(p, pen_colour::black);
  show(p, xt, y, legend_size, "rise (a peak)");
  y -= 0.5f;
  sample_line(y, false, 1.0f, false);
  colour(p, pen_colour::black);
  show(p, xt, y, legend_size, "fall (a dip)");

  y -= 0.8f;
  heading("Strength");
  y -= 0.45f;
  show(p, x, y, legend_size, "peak height along the trace,");
  y -= 0.42f;
  show(p, x, y, legend_size, "share of the strongest:");
  const std::array<std::pair<float, const char*>, 4> shares = {
      std::pair{1.0f, "1"}, std::pair{2.0f / 3.0f, "1/10"}, std::pair{1.0f / 3.0f, "1/100"},
      std::pair{0.0f, "1/1000 and less"}};
  for (const auto& [w, name] : shares) {
    y -= 0.5f;
    sample_line(y, true, w, true);
    colour(p, pen_colour::black);
    show(p, xt, y, legend_size, name);
  }
  y -= 0.5f;
  if (strongest > 0) show(p, x, y, legend_size, "strongest: " + short_number(strongest) + " cps");

  y -= 0.8f;
  heading("Windows");
  y -= 0.6f;
  rgb_colour(p, window_rgb[0], window_rgb[1], window_rgb[2]);
  filled_box(p, x, x + sample, y - 0.08f, y + 0.3f);
  colour(p, pen_colour::black);
  show(p, xt, y, legend_size, "psi free of events");
  y -= 0.42f;
  show(p, xt, y, legend_size, "over one energy step");

  y -= 0.8f;
  heading("Labels");
  y -= 0.5f;
  show(p, x, y, legend_size, "h2 = h k l of the strongest");
  y -= 0.42f;
  show(p, x, y, legend_size, "traces, where there is room");

  y -= 0.8f;
  show(p, x, y, legend_size,
       std::to_string(m.traces.size()) + " traces, " + std::to_string(m.windows.size()) + " windows");
}

}  // namespace

void draw_psi_energy_map(plot_file& p, const psi_energy_plot_input& m, const clock_reading& now) {
  const map_scale s = scale_of(m);
  const float strongest = strongest_of(m);
  begin_page(p);
  draw_header(p, m, now);
  // The points lie inside the frame already; the clip keeps the ink of
  // wide lines there too.
  clip_to_box(p, fx0, fx1, fy0, fy1);
  draw_windows(p, m, s);
  draw_traces(p, m, s, strongest);
  end_clip(p);
  draw_axes(p, s, m.energy_title);
  draw_labels(p, m, s);
  draw_legend(p, m, strongest);
  end_page(p);
}

}  // namespace korva
