// PostScript drawing primitives: each call writes its lines into the plot file.
#include "plot/postscript.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "io/format.h"
#include "io/text.h"

namespace korva {

namespace {

// The text of a show line is built in a 90-character buffer: "(" text ") s".
constexpr int symbol_text_max = 86;
// An axis label line holds at most 72 characters.
constexpr int axis_text_max = 68;

void put_text(plot_file& p, const std::string& s) {
  if (p.file) std::fwrite(s.data(), 1, s.size(), p.file);
}

// One or more lines in the given layout.
void put(plot_file& p, std::string_view layout, std::initializer_list<io::fitem> items = {}) {
  if (!p.file) return;
  io::require_finite(items);
  put_text(p, io::format(layout, items));
}

// The first count characters of a fixed-length text (blank-padded past its
// end) as the body of a PostScript string: ( ) and \ get a backslash, and the
// body stops before it would pass max characters.
std::string ps_string_body(std::string_view text, int32 count, int max) {
  std::string body;
  for (int32 i = 0; i < count; ++i) {
    char c = static_cast<std::size_t>(i) < text.size() ? text[static_cast<std::size_t>(i)] : ' ';
    bool esc = c == '(' || c == ')' || c == '\\';
    if (static_cast<int>(body.size()) + (esc ? 2 : 1) > max) break;
    if (esc) body += '\\';
    body += c;
  }
  return body;
}

// Points from..to of a polyline, point(i) giving (x, y) in cm, written as
// groups "2Fw.1 l", a few to a line.  The layout is parsed once and takes
// whole lines at a time, so the curve never stands in memory as a whole.
template <class Point>
void draw_groups(plot_file& p, std::string_view layout, int32 from, int32 to, Point point) {
  if (!p.file || from > to) return;
  const io::layout lines(layout);
  // A layout that does not start afresh on each line gets all points at once.
  const std::size_t all = 2 * static_cast<std::size_t>(to - from + 1);
  const std::size_t chunk = lines.items_per_pass() > 0 ? lines.items_per_pass() : all;
  std::vector<io::fitem> items;
  items.reserve(chunk);
  io::file_records out(p.file);
  for (int32 i = from; i <= to; ++i) {
    const auto [x, y] = point(i);
    items.emplace_back(x * pt_per_cm);
    items.emplace_back(y * pt_per_cm);
    if (items.size() >= chunk || i == to) {
      out.add(lines, items);
      items.clear();
    }
  }
}

// The same for points held in two arrays.
void draw_groups(plot_file& p, std::string_view layout, std::span<const float> x, std::span<const float> y,
                 int32 from, int32 to) {
  draw_groups(p, layout, from, to, [&](int32 i) {
    const std::size_t k = static_cast<std::size_t>(i);
    return std::pair<float, float>(x[k], y[k]);
  });
}

// A rectangle as x, y, width, height in points, its corners rounded to the
// 0.1 pt the page is written in: x + width is the rounded far corner.
std::array<double, 4> rounded_box(float xmin, float xmax, float ymin, float ymax) {
  const auto tenths = [](float cm) { return std::round(static_cast<double>(cm) * pt_per_cm * 10.0) / 10.0; };
  const double x0 = tenths(xmin), x1 = tenths(xmax), y0 = tenths(ymin), y1 = tenths(ymax);
  return {x0, y0, x1 - x0, y1 - y0};
}

// n limited to the points the arrays actually hold.
int32 points_held(int32 n, std::size_t size) {
  return n < 0 ? 0 : static_cast<int32>(std::min<std::size_t>(static_cast<std::size_t>(n), size));
}

}  // namespace

void begin_page(plot_file& p) {
  // A landscape page that viewers show upright, with the drawing scaled to
  // keep a margin of at least 10 mm on A4 and on Letter paper alike.
  put(p, R"~("%!PS-Adobe-3.0",/,"%%Creator: KORVA",/,"%%Pages: 1",/,"%%BoundingBox: 28 28 764 567",/,)~"
         R"~("%%Orientation: Portrait",/,"%%DocumentMedia: A4 842 595 0 () ()",/,"%%EndComments",/,)~"
         R"~("%%BeginSetup",/,"<< /PageSize [842 595] >> setpagedevice",/,"%%EndSetup",/,"%%Page: 1 1")~");
  put(p, R"(4(A4,"{",A6,"} def "))",
      {"/m  ", "moveto", "/l  ", "lineto", "/s  ", "show  ", "/st ", "stroke"});
  put(p, "A70", {io::pad("/rl {rlineto} def", 70)});
  put(p, "A70", {io::pad("/s  {show  } def", 70)});
  put(p, "A70", {io::pad("42.6 11.1 translate 0.93 0.93 scale", 70)});
}

void pen(plot_file& p, float x, float y, pen_action action) {
  switch (action) {
    case pen_action::move: put(p, R"(2F8.1," m")", {x * pt_per_cm, y * pt_per_cm}); break;
    case pen_action::draw: put(p, R"(2F8.1," l st ")", {x * pt_per_cm, y * pt_per_cm}); break;
    default: break;
  }
}

void end_page(plot_file& p) {
  put(p, R"("showpage",/,"%%Trailer",/,"%%EOF")");
  if (p.file) std::fflush(p.file);  // the page is complete on disk
}

void text(plot_file& p, float x, float y, float /*height*/, std::string_view s, float angle, int32 count) {
  float px = x * pt_per_cm, py = y * pt_per_cm;
  put(p, R"(2F8.1," m")", {px, py});
  if (angle > 0) put(p, R"(" ",F7.2," rotate")", {angle});
  put(p, R"("(",A,") s")", {ps_string_body(s, count, symbol_text_max)});
  if (angle > 0) {
    put(p, R"(2F6.1," m")", {px, py});
    put(p, R"(" ",F7.2," rotate")", {-angle});
  }
}

void number(plot_file& p, float x, float y, float /*height*/, float value, float /*angle*/, int32 form) {
  put(p, R"(2F6.1," m")", {x * pt_per_cm, y * pt_per_cm});
  if (form > 0) {
    int32 w = form / 10, dec = form % 10;
    if (static_cast<double>(value) > std::pow(10.0, w - dec)) {
      if (p.listing) io::write(*p.listing, R"("the number is to large")");
      return;
    }
    std::string layout = R"("(",F)" + std::to_string(w) + "." + std::to_string(dec) + R"(,") s")";
    put(p, layout, {value});
    return;
  }
  // Nearest integer, halves away from zero; beyond the 32-bit range (or NaN)
  // the value is held at the range's end so the conversion stays defined.
  std::int64_t k;
  if (std::fabs(value) < 2147483647.0f)
    k = std::llround(static_cast<double>(value));
  else
    k = value > 0 ? INT32_MAX : INT32_MIN;
  std::int64_t a = k < 0 ? -k : k;
  int n = 1;
  for (std::int64_t t = a; t >= 10; t /= 10) ++n;
  std::string layout = R"("(",I)" + std::to_string(n + 1) + R"(,") s")";
  put(p, layout, {static_cast<long long>(k)});
}

void colour(plot_file& p, pen_colour c) {
  switch (c) {
    case pen_colour::black: put(p, R"(" 0 0 0 setrgbcolor")"); break;
    case pen_colour::red: put(p, R"(" 1 0 0 setrgbcolor")"); break;
    case pen_colour::green: put(p, R"(" 0 1 0 setrgbcolor")"); break;
    case pen_colour::blue: put(p, R"(" 0 0 1 setrgbcolor")"); break;
    default: break;
  }
}

void frame(plot_file& p, float xmin, float xmax, float ymin, float ymax) {
  put(p, R"("newpath ",2F6.1," m  0 ",F6.1," rl ",F6.1," 0 rl"," 0 ",F6.1," rl closepath ")",
      {xmin * pt_per_cm, ymin * pt_per_cm, (ymax - ymin) * pt_per_cm, (xmax - xmin) * pt_per_cm,
       (ymin - ymax) * pt_per_cm});
  put(p, R"("  0.5 setlinewidth st")");
}

void profile_curve(plot_file& p, float dx, std::span<const float> y, int32 n, const curve_height& height) {
  n = points_held(n, y.size());
  if (n >= 1) {
    const auto at = [&](int32 i) {
      const float v = y[static_cast<std::size_t>(i)];
      return std::pair<float, float>(1.0f + static_cast<float>(i) * dx, height ? height(v) : v);
    };
    const auto [x0, y0] = at(0);
    put(p, R"(2F8.1," m")", {x0 * pt_per_cm, y0 * pt_per_cm});
    draw_groups(p, R"(4(2F8.1," l"))", 1, n - 1, at);
  }
  put(p, R"("st")");
}

void shifted_curve(plot_file& p, float dx, std::span<const float> y, int32 shift, int32 n,
                   const curve_height& height) {
  n = points_held(n, y.size());
  int32 s = shift < 0 ? -shift : shift;
  const io::layout move_to(R"(2F8.1," m")"), line_to(R"(2F8.1," l")");
  io::file_records out(p.file);
  bool first = true;
  for (int32 i = 1; i <= n - s; ++i) {
    float x, v;
    if (shift >= 0) {
      x = 1.0f + static_cast<float>(shift + i - 1) * dx;
      v = y[static_cast<std::size_t>(i - 1)];
    } else {
      x = 1.0f + static_cast<float>(i - 1) * dx;
      v = y[static_cast<std::size_t>(i - 1 + s)];
    }
    if (height) v = height(v);
    if (v >= missing_measurement) continue;  // no measurement here
    if (p.file) {
      const std::initializer_list<io::fitem> point = {x * pt_per_cm, v * pt_per_cm};
      io::require_finite(point);
      out.add(first ? move_to : line_to, point);
    }
    first = false;
  }
  out.flush();
  put(p, R"("st")");
}

void event_curve(plot_file& p, std::span<const float> x, std::span<const float> y, float dx, int32 n) {
  n = points_held(n, std::min(x.size(), y.size()));
  if (n < 1) {
    put(p, R"("st")");
    return;
  }
  // Last place where x jumps (psi wrapping round); 0-based index of its far point.
  int32 k = n - 1;
  for (int32 j = n - 1; j >= 1; --j) {
    std::size_t sj = static_cast<std::size_t>(j);
    if (std::fabs(x[sj] - x[sj - 1]) > 0.8f * dx) {
      k = j;
      break;
    }
  }
  if (k == n - 1) {
    put(p, R"(2F6.1," m")", {x[0] * pt_per_cm, y[0] * pt_per_cm});
    draw_groups(p, R"(5(2F6.1," l"))", x, y, 0, n - 1);
    put(p, R"("st")");
    return;
  }
  put(p, R"(2F6.1," m")", {x[0] * pt_per_cm, y[0] * pt_per_cm});
  draw_groups(p, R"(5(2F6.1," l"))", x, y, 0, k - 1);
  put(p, R"("st")");
  std::size_t sk = static_cast<std::size_t>(k);
  put(p, R"(2F6.1," m")", {x[sk] * pt_per_cm, y[sk] * pt_per_cm});
  draw_groups(p, R"(5(2F6.1," l"))", x, y, k, n - 1);
  put(p, R"("st")");
}

void psi_axis(plot_file& p, float x0, float y0, std::string_view label, int32 count, float length, float /*angle*/,
          float first, float step) {
  put(p, R"(2F6.1," m ",2F6.1," l st ",2F6.1," m ")",
      {x0 * pt_per_cm, y0 * pt_per_cm, (x0 + length) * pt_per_cm, y0 * pt_per_cm,
       (x0 - 0.5f + length / 2) * pt_per_cm, (y0 - 1.5f) * pt_per_cm});
  put(p, R"("(",A,") s")", {ps_string_body(label, count < 0 ? -count : count, axis_text_max)});
  put(p, "A80", {io::pad("/Courier-Bold findfont [10 0 0 12 0 0] makefont setfont", 80)});
  for (int32 i = 0; i <= 20; ++i) {
    float v = first + static_cast<float>(i) * step;
    // A zero step would give 0/0; the ticks then still stand 1 cm apart.
    float xt = step != 0 ? x0 + (v - first) / step : x0 + static_cast<float>(i);
    put(p, R"(2F6.1," m")", {xt * pt_per_cm, y0 * pt_per_cm});
    put(p, R"(2F6.1," l st ")", {xt * pt_per_cm, (y0 - 0.3f) * pt_per_cm});
    if (i % 5 == 0) number(p, x0 + static_cast<float>(i) - 0.95f, y0 - 0.8f, 0.4f, v, 0.0f, 72);
  }
}

void dash(plot_file& p, dash_pattern d) {
  switch (d) {
    case dash_pattern::solid: put(p, R"("[5 0] 0 setdash")"); break;
    case dash_pattern::long_dashes: put(p, R"("[5 3] 0 setdash")"); break;
    case dash_pattern::short_dashes: put(p, R"("[2 3] 0 setdash")"); break;
    case dash_pattern::dash_dot: put(p, R"("[6 4 2 4] 0 setdash")"); break;
    default: break;
  }
}

void font(plot_file& p, float size, std::string_view name) {
  const float points = std::trunc(size * pt_per_cm);
  std::string field = "/";
  field += io::pad(name, 20);
  field += " findfont";
  put(p, R"(A30,I4," scalefont setfont")", {field, std::fabs(points) < 1.0e9f ? static_cast<int>(points) : 999999});
}

void translate(plot_file& p, float x, float y) {
  put(p, R"(2F10.2,"  translate")", {x * pt_per_cm, y * pt_per_cm});
}

void polyline(plot_file& p, std::span<const float> x, std::span<const float> y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2) return;  // a single point draws nothing
  put(p, R"(2F7.1," m")", {x[0] * pt_per_cm, y[0] * pt_per_cm});
  draw_groups(p, R"(5(2F7.1," l"))", x, y, 1, static_cast<int32>(std::min<std::size_t>(n - 1, INT32_MAX)));
  put(p, R"("st")");
}

void rgb_colour(plot_file& p, float red, float green, float blue) {
  put(p, R"(3F6.3," setrgbcolor")", {std::clamp(red, 0.0f, 1.0f), std::clamp(green, 0.0f, 1.0f),
                                      std::clamp(blue, 0.0f, 1.0f)});
}

void line_width(plot_file& p, float points) { put(p, R"(F6.2," setlinewidth")", {points}); }

void round_lines(plot_file& p) { put(p, R"("1 setlinecap 1 setlinejoin")"); }

void filled_box(plot_file& p, float xmin, float xmax, float ymin, float ymax) {
  const auto b = rounded_box(xmin, xmax, ymin, ymax);
  put(p, R"(4F7.1," rectfill")", {b[0], b[1], b[2], b[3]});
}

void clip_to_box(plot_file& p, float xmin, float xmax, float ymin, float ymax) {
  const auto b = rounded_box(xmin, xmax, ymin, ymax);
  put(p, R"("gsave",4F7.1," rectclip")", {b[0], b[1], b[2], b[3]});
}

void end_clip(plot_file& p) { put(p, R"("grestore")"); }

void comment(plot_file& p, std::string_view s) { put(p, R"("% ",A)", {s}); }

}  // namespace korva
