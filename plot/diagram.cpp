// The one-page psi-scan diagram: title, header panel, calculated (and
// measured) profile, and the psi-lambda strip of the strong events with its
// psi axis and legend.  Everything goes through the primitives of
// plot/postscript.h except the few fixed legend lines.
#include "plot/diagram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "io/format.h"
#include "io/text.h"

namespace korva {

namespace {

// Sizes that every part of the page shares.
struct page_layout {
  int32 npt = 0;   // grid points held by the calculated profile
  int32 nptm = 0;  // and by the measured one
  bool scan = false;
  float dpc = 0;  // psi degrees per cm: the scan spans 20 cm
  float dx = 0;   // cm per grid step
  float h = 0;    // height of each intensity band: one band or two
};

page_layout lay_out(const diagram_input& s) {
  page_layout l;
  const int32 nstep = static_cast<int32>(std::lround((s.exp.scan.psie - s.exp.scan.psia) * s.exp.scan.zsw));
  l.npt = std::clamp(nstep + 1, 0, static_cast<int32>(s.aint.size()));
  l.nptm = std::clamp(nstep + 1, 0, static_cast<int32>(s.aintm.size()));
  l.scan = s.measured;
  l.dpc = (s.exp.scan.psie - s.exp.scan.psia) * 0.05f;
  // Without a psi range there is one point and no spacing.
  l.dx = s.exp.scan.zsw * l.dpc != 0.0f ? 1.0f / (s.exp.scan.zsw * l.dpc) : 0.0f;
  l.h = l.scan ? 7.0f : 14.0f;
  return l;
}

// Two-digit text of a clock field, leading zero kept.
std::string two_digits(int32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(((v % 100) + 100) % 100));
  return buf;
}

// Title, date and time, and the primary reflection with its wavelength,
// Bragg angle, structure factor and phase.
void draw_title_and_header(plot_file& p, const diagram_input& d, const clock_reading& now) {
  begin_page(p);
  colour(p, pen_colour::black);
  font(p, 0.5f, "Times-Bold");
  text(p, 1.0f, 20.5f, 0.5f, d.consts.title, 0.0f, 80);
  font(p, 0.5f, "Times-Roman");
  translate(p, -0.5f, 0.0f);

  text(p, 22.0f, 20.0f, 0.5f, "Date:", 0.0f, 5);
  text(p, 23.5f, 20.0f, 0.5f, two_digits(now.day) + " . " + two_digits(now.month) + " . " + two_digits(now.year),
       0.0f, 12);
  text(p, 22.0f, 19.4f, 0.5f, "Time:", 0.0f, 5);
  text(p, 23.5f, 19.4f, 0.5f, two_digits(now.hour) + " . " + two_digits(now.minute) + " . " + two_digits(now.second),
       0.0f, 12);

  font(p, 0.5f, "Times-Bold");
  text(p, 22.0f, 18.5f, 0.5f, "hkl-prim:", 0.0f, 9);
  number(p, 25.2f, 18.5f, 0.5f, static_cast<float>(d.consts.hkl.h), 0.0f, -1);
  number(p, 26.2f, 18.5f, 0.5f, static_cast<float>(d.consts.hkl.k), 0.0f, -1);
  number(p, 27.2f, 18.5f, 0.5f, static_cast<float>(d.consts.hkl.l), 0.0f, -1);

  font(p, 0.5f, "Symbol");  // shows lambda, theta and phi
  text(p, 22.0f, 17.5f, 0.5f, "l:", 0.0f, 2);
  text(p, 22.0f, 16.8f, 0.5f, "q-", 0.0f, 2);
  text(p, 22.0f, 15.6f, 0.5f, "j-", 0.0f, 2);

  font(p, 0.5f, "Times-Roman");
  if (d.exp.radiation.anode == "dl")  // no tube line: the band's centre
    number(p, 23.0f, 17.5f, 0.5f, (d.consts.lam_lo + d.consts.lam_hi) * 0.5f, 0.0f, 64);
  else
    text(p, 23.0f, 17.5f, 0.5f, d.exp.radiation.anode, 0.0f, 2);
  text(p, 22.5f, 16.8f, 0.5f, "prim:", 0.0f, 5);
  number(p, 24.0f, 16.8f, 0.5f, d.theta_prim_deg, 0.0f, 52);
  text(p, 22.0f, 16.2f, 0.5f, "F-prim:", 0.0f, 7);
  number(p, 24.0f, 16.2f, 0.5f, d.consts.fprim, 0.0f, 72);
  text(p, 22.5f, 15.6f, 0.5f, "prim:", 0.0f, 5);
  number(p, 24.0f, 15.6f, 0.5f, d.consts.phase_deg, 0.0f, 72);
}

// The settings of the simulation and the intensity extremes.  The extremes
// are the true ones, whatever top the intensity axis is given.
void draw_settings(plot_file& p, const diagram_input& d) {
  font(p, 0.5f, "Times-Bold");
  text(p, 22.0f, 11.8f, 0.5f, "Simulation calculated with", 0.0f, 26);
  font(p, 0.4f, "Times-Roman");
  text(p, 22.0f, 11.1f, 0.4f, "step-width", 0.0f, 14);
  number(p, 25.5f, 11.1f, 0.4f, 1.0f / d.exp.scan.zsw, 0.0f, 53);
  text(p, 22.0f, 10.6f, 0.4f, "divergence-p", 0.0f, 14);
  number(p, 25.5f, 10.6f, 0.4f, d.exp.beam.div_par, 0.0f, 53);
  text(p, 22.0f, 10.1f, 0.4f, "divergence-s", 0.0f, 14);
  number(p, 25.5f, 10.1f, 0.4f, d.exp.beam.div_norm, 0.0f, 53);
  text(p, 22.0f, 9.6f, 0.4f, "mosaic-radius", 0.0f, 14);
  number(p, 25.5f, 9.6f, 0.4f, d.exp.beam.block_r, 0.0f, d.exp.beam.block_r < 10.0f ? 53 : 50);
  text(p, 22.0f, 9.1f, 0.4f, "mosaic-spread", 0.0f, 14);
  number(p, 25.5f, 9.1f, 0.4f, d.exp.beam.mosaic, 0.0f, 53);

  font(p, 0.5f, "Times-Bold");
  if (d.exp.scan.nnn > 0) {
    text(p, 22.0f, 8.6f, 0.5f, "nnn", 0.0f, 14);
    number(p, 25.5f, 8.6f, 0.5f, static_cast<float>(d.exp.scan.nnn), 0.0f, 50);
  } else {
    text(p, 22.0f, 8.4f, 0.5f, "without interference term,", 0.0f, 26);
  }
  text(p, 22.0f, 7.8f, 0.5f, "taking into account events", 0.0f, 26);
  text(p, 22.0f, 7.2f, 0.5f, "with I (cps) >", 0.0f, 14);
  number(p, 25.0f, 7.2f, 0.5f, d.exp.scan.ithresh, 0.0f, 74);

  font(p, 0.5f, "Times-Roman");
  if (d.measured) {
    text(p, 22.0f, 14.6f, 0.5f, "Imax-obs (cps):", 0.0f, 15);
    number(p, 25.3f, 14.6f, 0.5f, d.meas_max, 0.0f, 92);
    text(p, 22.0f, 14.0f, 0.5f, "Imin-obs (cps):", 0.0f, 15);
    number(p, 25.3f, 14.0f, 0.5f, d.meas_min, 0.0f, 92);
  }
  text(p, 22.0f, 6.2f, 0.5f, "Imax-calc(cps):", 0.0f, 15);
  number(p, 25.3f, 6.2f, 0.5f, d.calc_max, 0.0f, 92);
  text(p, 22.0f, 5.6f, 0.5f, "Imin-calc(cps):", 0.0f, 15);
  number(p, 25.3f, 5.6f, 0.5f, d.calc_min, 0.0f, 92);
}

// Main frame and the titles of the intensity axes.
void draw_frame(plot_file& p, const page_layout& l) {
  translate(p, 0.5f, 0.0f);
  frame(p, 1.0f, 21.0f, 4.5f, 20.3f);
  font(p, 0.5f, "Times-Roman");
  if (l.scan) {
    text(p, 0.7f, 15.5f, 0.5f, "I-obs (cps)", 90.0f, 12);
    text(p, 0.7f, 7.5f, 0.5f, "I-calc (cps)", 90.0f, 12);
  } else {
    text(p, 0.7f, 15.5f, 0.5f, "I-calc (cps)", 90.0f, 12);
  }
}

// Top of an intensity axis: the profile's maximum unless the job fixes it.
float axis_top(float imax, float plot_imax) { return plot_imax > 0.0f ? plot_imax : imax; }

// Drawing height of an intensity v in a band of height h starting at base.
// A band whose top equals its bottom has no scale: everything lies on the bottom.
float band_height(float v, float top, float bottom, float h, float base) {
  if (top == bottom) return base;
  float y = (std::min(v, top) - bottom) * h / (top - bottom) + base;
  return std::isfinite(y) ? y : base;
}

// Reference mark at height y on both sides of the main frame, labelled on the left.
void mark(plot_file& p, float y, const char* label, float label_y) {
  pen(p, 0.7f, y, pen_action::move);
  pen(p, 1.0f, y, pen_action::draw);
  text(p, -0.3f, label_y, 0.5f, label, 0.0f, 5);
  pen(p, 21.0f, y, pen_action::move);
  pen(p, 21.3f, y, pen_action::draw);
}

// Height of a label line: the Iprim label moves off a band edge it would
// print over, the Imax and Imin labels stay at their marks.
constexpr float label_height = 0.5f;

float iprim_label_y(float yp, float bottom, float top) {
  if (top - bottom < 3.0f * label_height) return yp;
  return std::clamp(yp, bottom + label_height, top - label_height);
}

// The three marks of a band: I-prim (when its height is known), Imax, Imin.
void band_marks(plot_file& p, bool with_iprim, float yp, float bottom, float top) {
  if (with_iprim && std::isfinite(yp)) mark(p, yp, "Iprim", iprim_label_y(yp, bottom, top));
  mark(p, top, "Imax", top);
  mark(p, bottom, "Imin", bottom);
}

// Calculated profile in the lower band (the whole height without a scan).
void draw_calculated_band(plot_file& p, const diagram_input& d, const page_layout& l, float top) {
  const float bottom = d.calc_min;
  colour(p, pen_colour::black);
  const float yp = (d.iprim_calc - bottom) / (top - bottom) * l.h + 4.8f;
  band_marks(p, top != bottom, yp, 4.8f, l.h + 4.8f);
  text(p, 21.5f, 5.0f, 0.5f, "Iprim-calc(cps):", 0.0f, 16);
  number(p, 24.8f, 5.0f, 0.5f, d.iprim_calc, 0.0f, 92);
  profile_curve(p, l.dx, d.aint, l.npt, [&](float v) { return band_height(v, top, bottom, l.h, 4.8f); });
}

// Measured profile in the upper band, moved by its shift.
void draw_measured_band(plot_file& p, const diagram_input& d, const page_layout& l, float top) {
  const float bottom = d.meas_min;
  const float base = l.h + 5.8f;
  // Red, at once replaced by black for the marks: the page keeps both lines.
  colour(p, pen_colour::red);
  colour(p, pen_colour::black);
  // Without a measured range the Iprim height is undefined: no mark.
  const float yp = (d.meas_iprim - bottom) / (top - bottom) * l.h + base;
  band_marks(p, d.meas_iprim > bottom && top != bottom, yp, base, 2.0f * l.h + 5.8f);
  text(p, 21.5f, 13.4f, 0.5f, "Iprim-obs (cps):", 0.0f, 16);
  number(p, 24.8f, 13.4f, 0.5f, d.meas_iprim, 0.0f, 92);
  colour(p, pen_colour::red);
  // Points without a measurement keep their mark.
  shifted_curve(p, l.dx, d.aintm, d.meas_shift, l.nptm,
                [&](float v) { return v < missing_measurement ? band_height(v, top, bottom, l.h, base) : v; });
  if (d.fitted.empty()) return;
  colour(p, pen_colour::blue);
  shifted_curve(p, l.dx, d.fitted, 0, std::min(l.nptm, static_cast<int32>(d.fitted.size())),
                [&](float v) { return v < missing_measurement ? band_height(v, top, bottom, l.h, base) : v; });
  colour(p, pen_colour::black);
}

// One branch of an event's psi-lambda curve: at most one point per wavelength.
constexpr int32 max_branch_points = 1001;
struct branch {
  std::array<float, max_branch_points> x{}, y{};
  int32 n = 0;
  void add(float px, float py) {
    if (n < max_branch_points) {
      x[static_cast<std::size_t>(n)] = px;
      y[static_cast<std::size_t>(n)] = py;
      ++n;
    }
  }
};

// What places an event's psi on the strip: the wavelength band (the strip's
// height), the scan (its width) and the diffractometer's psi zero.
struct strip_scale {
  float lam_lo, lam_hi;
  float psia, psie, dpc;
  float psi_offset;
  bool wrap;  // psi below 0 is carried up by 360: a scan from 0 on, radiation other than a tube
};

// Points of one event's curve through the wavelength band, one per branch.
void trace_event(const strip_scale& s, const plot_event& ev, branch& b, branch& a) {
  const float width = std::fabs(s.lam_hi - s.lam_lo);
  const float half_band = 0.5f * (s.lam_hi - s.lam_lo);
  for (int32 w = 0; w <= 1000; ++w) {
    const float lam = w == 1000 ? s.lam_hi : s.lam_lo + static_cast<float>(w) * width * 0.001f;
    const float inv_l2 = 1.0f / (lam * lam);
    if (ev.h2_norm2 > 4.0f * inv_l2) continue;  // the vector cannot reach the Ewald sphere
    const float sq = std::sqrt(ev.h2_perp2 * (inv_l2 - ev.h1_norm2 / 4.0f));
    const float c = (ev.h2_norm2 - ev.h1_dot_h2) * 0.5f / sq;
    if (!(c >= -1.0f && c <= 1.0f)) continue;  // no crossing (NaN included)
    const float ang = std::acos(c);
    float psi[2] = {(ev.azimuth_rad + ang) / deg_to_rad + s.psi_offset, (ev.azimuth_rad - ang) / deg_to_rad + s.psi_offset};
    const float y = 2.5f + (lam - s.lam_lo) / half_band;
    for (int k = 0; k < 2; ++k) {
      float& q = psi[k];
      if (q > 180.0f || q < -180.0f) q -= q > 0 ? 360.0f : -360.0f;
      if (s.wrap && q < 0.0f) q += 360.0f;
      if (s.psia < q && q <= s.psie) (k == 0 ? b : a).add(1.0f + (q - s.psia) / s.dpc, y);
    }
  }
}

// Moves x to the nearer side of the strip (x 1 or 21).
void snap(float& x) { x = std::fabs(x - 1.0f) < std::fabs(x - 21.0f) ? 1.0f : 21.0f; }

// Draws the branches of one event, closing their ends at the strip's sides
// or joining them where the event turns back inside the band.
void draw_event(plot_file& p, branch& b, branch& a) {
  if (b.n > 0 && a.n > 0) {
    if (b.y[0] != 2.5f) snap(b.x[0]);
    if (a.y[0] != 2.5f) snap(a.x[0]);
    const std::size_t lb = static_cast<std::size_t>(b.n - 1), la = static_cast<std::size_t>(a.n - 1);
    if (std::fabs(b.x[lb] - a.x[la]) < 18.0f) {
      pen(p, b.x[lb], b.y[lb], pen_action::move);
      pen(p, a.x[la], a.y[la], pen_action::draw);
    } else {
      if (b.y[lb] != 4.5f) snap(b.x[lb]);
      if (a.y[la] != 4.5f) snap(a.x[la]);
    }
    event_curve(p, b.x, b.y, 20.0f, b.n);
    event_curve(p, a.x, a.y, 20.0f, a.n);
    return;
  }
  branch& only = b.n > 0 ? b : a;
  if (only.n == 0) return;
  const std::size_t last = static_cast<std::size_t>(only.n - 1);
  if (only.y[last] != 4.5f) snap(only.x[last]);
  if (only.y[0] != 2.5f) snap(only.x[0]);
  event_curve(p, only.x, only.y, 20.0f, only.n);
}

// Psi-lambda strip: the limits of the two lines, then each event in its dash style.
void draw_psi_lambda_strip(plot_file& p, const diagram_input& d, const page_layout& l) {
  colour(p, pen_colour::black);
  frame(p, 1.0f, 21.0f, 2.5f, 4.5f);
  dash(p, dash_pattern::solid);
  const float band = d.consts.lam_hi - d.consts.lam_lo;
  // A band of zero width has no wavelength scale: the limits lie on the
  // strip's edges and no event curves are drawn.
  const bool has_band = band != 0.0f && std::isfinite(band);
  float y1 = has_band ? 2.5f + 4.0f * d.consts.hw1 / band : 2.5f;
  float y2 = has_band ? 4.5f - 4.0f * d.consts.hw2 / band : 4.5f;
  if (!std::isfinite(y1)) y1 = 2.5f;
  if (!std::isfinite(y2)) y2 = 4.5f;
  pen(p, 1.0f, y1, pen_action::move);
  pen(p, 21.0f, y1, pen_action::draw);
  pen(p, 1.0f, y2, pen_action::move);
  pen(p, 21.0f, y2, pen_action::draw);
  dash(p, dash_pattern::long_dashes);

  const strip_scale s{d.consts.lam_lo, d.consts.lam_hi, d.exp.scan.psia, d.exp.scan.psie, l.dpc, d.psi_offset, d.exp.radiation.irad > 0 && d.exp.scan.psia >= 0.0f};
  branch b, a;
  for (const plot_event& ev : d.events) {
    dash(p, trace_dash(ev.style));
    b.n = 0;
    a.n = 0;
    if (!has_band || l.dpc == 0.0f) continue;
    trace_event(s, ev, b, a);
    draw_event(p, b, a);
  }
}

// Psi axis under the strip, the lambda title beside it, the legend, and the end of the page.
void draw_axis_and_legend(plot_file& p, const diagram_input& d, const page_layout& l) {
  dash(p, dash_pattern::solid);
  font(p, 0.5f, "Symbol");
  psi_axis(p, 1.0f, 2.5f, "y", 1, 20.0f, 0.0f, d.exp.scan.psia, l.dpc);
  font(p, 0.5f, "Symbol");
  text(p, 0.5f, 3.2f, 0.5f, "l", 0.0f, 1);

  translate(p, -0.5f, 0.0f);
  draw_legend(p, d.exp.scan.drumin, static_cast<int32>(d.events.size()), d.n_range);
  end_page(p);
}

// A fixed legend line written straight into the plot file.
void put_line(plot_file& p, const std::string& s) {
  if (p.file) std::fputs(s.c_str(), p.file);
}

// s blank-padded to n characters, as one line.
std::string padded_line(std::string_view s, std::size_t n) { return io::pad(s, n) + "\n"; }

void legend_move(plot_file& p, float x, float y) {
  put_line(p, io::format(R"(2F6.1," m")", {x * pt_per_cm, y * pt_per_cm}));
}

}  // namespace

void draw_diagram(plot_file& p, const diagram_input& d, const clock_reading& now) {
  const page_layout l = lay_out(d);
  draw_title_and_header(p, d, now);
  draw_settings(p, d);
  draw_frame(p, l);
  draw_calculated_band(p, d, l, axis_top(d.calc_max, d.exp.scan.plot_imax));
  if (l.scan) draw_measured_band(p, d, l, axis_top(d.meas_max, d.exp.scan.plot_imax));
  draw_psi_lambda_strip(p, d, l);
  draw_axis_and_legend(p, d, l);
}

dash_pattern trace_dash(strip_style style) {
  switch (style) {
    case strip_style::h2_extinct: return dash_pattern::short_dashes;
    case strip_style::h3_extinct: return dash_pattern::dash_dot;
    default: return dash_pattern::solid;
  }
}

void draw_legend(plot_file& p, float drumin, int32 plotted, int32 in_range) {
  const std::string times = padded_line("/Times-Roman findfont [14 0 0 14 0 0] makefont setfont", 80);
  put_line(p, times);
  legend_move(p, 22.0f, 3.9f);
  if (plotted == in_range) {
    put_line(p, "(All events) s\n");
  } else if (plotted < 1) {
    put_line(p, "(No events) s\n");
  } else {
    put_line(p, "(Events with I(cps) >) s\n");
    number(p, 26.0f, 3.9f, 0.2f, drumin, 0.0f, 92);
  }
  legend_move(p, 22.0f, 3.3f);
  put_line(p, "(are plotted in the) s\n");
  legend_move(p, 22.0f, 2.7f);
  put_line(p, padded_line("/Symbol findfont [14 0 0 14 0 0] makefont setfont", 80));
  put_line(p, "(y-l) s\n");
  put_line(p, times);
  put_line(p, "(-diagram) s\n");
}

}  // namespace korva
