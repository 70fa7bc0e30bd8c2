// The HTML pages of the psi-scan and of the psi-energy map.  The program
// writes the whole page: the text, the marks of the events and the traces
// as SVG elements that carry their indices as data attributes, and the
// profile as little-endian float32 in base64; the script (plot/page/, built
// in as text) only places and redraws what is there.
#include "plot/html_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "base/psi_scan.h"
#include "plot/page_assets.h"

namespace korva {

// Escapes the five characters that HTML gives a meaning to and copies every other byte unchanged,
// so "a<b" becomes "a&lt;b". Quotes are escaped as well, so the result can stand both in element
// text and inside the double-quoted attribute values written below. The reserve covers only the
// unescaped length; the string grows when escapes are added.
std::string html_escaped(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&#39;"; break;
      default: s += c;
    }
  }
  return s;
}

namespace {

// The shortest decimal that reads back to the same single-precision value.
std::string shortest(float v) {
  // Infinities as well as NaN are written as "NaN", so the page's data never holds "inf" or "nan"
  // as to_chars would write them.
  if (!std::isfinite(v)) return "NaN";
  // With no format given, to_chars writes the shortest text that reads back to the same float,
  // e.g. 0.1f gives "0.1"; 32 characters are more than any float needs.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// A number for the eye, with the given printf layout.
std::string shown(const char* layout, double v) {
  // snprintf cuts the text at 63 characters, so a layout too wide for the buffer gives a shortened
  // number rather than an overrun.
  char text[64];
  std::snprintf(text, sizeof text, layout, v);
  return text;
}

// The Miller indices separated by single blanks, e.g. "1 -1 2"; this same text goes into data
// attributes and table cells.
std::string indices(const miller& m) {
  return std::to_string(m.h) + " " + std::to_string(m.k) + " " + std::to_string(m.l);
}

// Float32 values, little-endian, as base64: four bytes a value cost about
// 5.3 characters, a fraction of their decimal text.  Values at or above
// missing_measurement become NaN, the script's mark of "nothing here".
std::string base64_floats(std::span<const float> values) {
  // The standard base64 alphabet. Each three bytes become four characters; a last group of two
  // bytes gives three characters and "=", a last group of one byte gives two characters and "==".
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  bytes.reserve(values.size() * 4);
  for (float v : values) {
    if (v >= missing_measurement) v = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t u = 0;
    // Copying the bits and then shifting out the low byte first makes the byte order little-endian
    // whatever the host's own order is.
    std::memcpy(&u, &v, 4);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(u >> (8 * b)));
  }
  std::string s;
  // (bytes + 2) / 3 * 4 is the exact encoded length: two floats are 8 bytes, which make 3 groups
  // and so 12 characters.
  s.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // n is the number of real bytes in this group; the missing ones count as zero in w and are
    // written as '='.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t w = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) w |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) w |= bytes[i + 2];
    s += digits[(w >> 18) & 63];
    s += digits[(w >> 12) & 63];
    s += n > 1 ? digits[(w >> 6) & 63] : '=';
    s += n > 2 ? digits[w & 63] : '=';
  }
  return s;
}

// A string inside JSON inside a <script> element: quotes and controls
// escaped, and every < too, so that no "</script>" can end the element.
std::string json_string(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", u);
      s += code;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

// Writes everything from the doctype to the page's <h1>, with the style sheet written inline. The
// body and tags it leaves open are closed by page_foot, which must come last.
void page_head(std::ostream& out, const std::string& title, const char* kind) {
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>"
      << html_escaped(title) << " &#8212; KORVA " << kind << "</title>\n<style>\n"
      << page_assets::page_css << "</style>\n</head>\n<body>\n<h1>" << html_escaped(title) << "</h1>\n";
}

// The common script is written before the page's own script, inside one <script> element, and the
// body and html elements are closed after it.
void page_foot(std::ostream& out, const std::string& version, std::string_view script) {
  out << "<p class=\"foot\">Written by " << html_escaped(version)
      << ". Everything on this page is in this one file; it reads nothing from elsewhere.</p>\n"
         "<script>\n"
      << page_assets::common_js << script << "</script>\n</body>\n</html>\n";
}

// The intensity at psi on the grid (the nearest point), for the height of
// an event's mark; NaN off the grid.
float profile_at(const scan_page_input& in, float psi) {
  // NaN when there is no calculated profile or the step count is not positive; the negated test
  // also catches a NaN step count.
  if (in.calculated.empty() || !(in.steps_per_degree > 0.0f)) return std::numeric_limits<float>::quiet_NaN();
  // Nearest grid index: with psi_from 10, 20 steps per degree and psi 10.26, (0.26 * 20) = 5.2
  // rounds to 5.
  const double j = std::round((static_cast<double>(psi) - in.psi_from_deg) * in.steps_per_degree);
  // The negated range test also rejects a NaN index, so no NaN is ever converted to size_t.
  if (!(j >= 0.0 && j < static_cast<double>(in.calculated.size()))) return std::numeric_limits<float>::quiet_NaN();
  return in.calculated[static_cast<std::size_t>(j)];
}

// The measured scan moved onto the grid by its shift.
std::vector<float> shifted_measured(const scan_page_input& in) {
  // The result has the calculated grid's length. Measured point i lands on index i + shift, and
  // points that would fall outside the grid are dropped. With shift -2, points 0 and 1 fall away
  // and point 2 lands on index 0. Grid points that nothing lands on keep missing_measurement,
  // which base64_floats turns into NaN.
  std::vector<float> v(in.calculated.size(), missing_measurement);
  // Signed 64-bit arithmetic lets a negative shift be added without unsigned wrap-around.
  const std::int64_t n = static_cast<std::int64_t>(in.measured.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t j = i + in.measured_shift;
    if (j >= 0 && j < static_cast<std::int64_t>(v.size())) v[static_cast<std::size_t>(j)] = in.measured[static_cast<std::size_t>(i)];
  }
  return v;
}

void scan_facts(std::ostream& out, const scan_page_input& in) {
  // The point count shown is the calculated grid's size, not the measured scan's.
  const std::size_t points = in.calculated.size();
  out << "<p class=\"facts\">h1 = " << indices(in.h1) << " &#183; " << html_escaped(in.radiation) << " &#183; psi "
      << shortest(in.psi_from_deg) << " to " << shortest(in.psi_to_deg) << " degrees, "
      << shortest(in.steps_per_degree) << " steps per degree (" << points << " points) &#183; " << in.events.size()
      << (in.events.size() == 1 ? " event" : " events") << " listed (peak height at least " << shortest(in.threshold)
      << " cps)</p>\n";
}

// One mark per event, weakest first so that the strongest lies on top.
void event_marks(std::ostream& out, const scan_page_input& in) {
  // The events are written in order of rising strength. stable_sort keeps list order among equal
  // strengths.
  std::vector<std::size_t> order(in.events.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // An event's strength is the larger of its rise and fall.
  const auto strength = [&](std::size_t i) { return std::max(in.events[i].i_rise, in.events[i].i_fall); };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return strength(a) < strength(b); });
  out << "<g id=\"marks\">\n";
  // data-i keeps the event's place in the list, not its place in the drawing order, so a mark and
  // its table row share the same index.
  for (std::size_t i : order) {
    const page_event& e = in.events[i];
    // A tie between rise and fall counts as a rise, here and in the table.
    const bool rise = e.i_rise >= e.i_fall;
    out << "<path class=\"ev " << (rise ? "rise" : "fall") << "\" data-i=\"" << i << "\" data-h2=\"" << indices(e.h2)
        << "\" data-h3=\"" << indices(e.h3) << "\" data-psi=\"" << shortest(e.psi_deg) << "\" data-side=\""
        << html_escaped(e.side) << "\" data-kind=\"" << (rise ? "rise" : "fall") << "\" data-strength=\""
        << shortest(strength(i)) << "\" data-i-rise=\"" << shortest(e.i_rise) << "\" data-i-fall=\""
        << shortest(e.i_fall) << "\" data-fwhm=\"" << shortest(e.fwhm_deg) << "\" data-pass=\"" << e.pass
        << "\" data-lambda=\"" << shortest(e.wavelength_A) << "\" data-y=\"" << shortest(profile_at(in, e.psi_deg))
        << "\"/>\n";
  }
  out << "</g>\n";
}

void event_table_html(std::ostream& out, const scan_page_input& in) {
  out << "<h2>Events listed</h2>\n";
  // With no events there is only a sentence and no table, so the table's element id is absent from
  // the page.
  if (in.events.empty()) {
    out << "<p>The listing lists no event.</p>\n";
    return;
  }
  out << "<p class=\"help\">A click on a column's head sorts by it (again: the other way); the pointer on a row "
         "marks its event in the plot.</p>\n"
         "<table id=\"events\">\n<thead><tr>"
         "<th data-key=\"i\" data-num=\"1\">#</th>"
         "<th data-key=\"pass\" data-num=\"1\">pass</th>"
         "<th data-key=\"lambda\" data-num=\"1\">&#955; (&#197;)</th>"
         "<th data-key=\"h2\">h2</th>"
         "<th data-key=\"h3\">h3 = h1 &#8722; h2</th>"
         "<th data-key=\"psi\" data-num=\"1\">psi (deg)</th>"
         "<th data-key=\"side\">side</th>"
         "<th data-key=\"kind\">rise / fall</th>"
         "<th data-key=\"strength\" data-num=\"1\">strength (cps)</th>"
         "<th data-key=\"iRise\" data-num=\"1\">i_rise (cps)</th>"
         "<th data-key=\"iFall\" data-num=\"1\">i_fall (cps)</th>"
         "<th data-key=\"fwhm\" data-num=\"1\">FWHM (deg)</th>"
         "</tr></thead>\n<tbody>\n";
  // Rows are written in list order. The # column is 1-based, while data-i is the 0-based index
  // that the marks also carry.
  for (std::size_t i = 0; i < in.events.size(); ++i) {
    const page_event& e = in.events[i];
    const bool rise = e.i_rise >= e.i_fall;
    out << "<tr data-i=\"" << i << "\"><td>" << i + 1 << "</td><td>" << e.pass << "</td><td>"
        << shown("%.5f", e.wavelength_A) << "</td><td>" << indices(e.h2) << "</td><td>" << indices(e.h3) << "</td><td>"
        << shown("%.3f", e.psi_deg) << "</td><td>" << html_escaped(e.side) << "</td><td>" << (rise ? "rise" : "fall")
        << "</td><td>" << shown("%.4g", std::max(e.i_rise, e.i_fall)) << "</td><td>" << shown("%.4g", e.i_rise)
        << "</td><td>" << shown("%.4g", e.i_fall) << "</td><td>" << shown("%.3f", e.fwhm_deg) << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
}

}  // namespace

void write_scan_page(std::ostream& out, const scan_page_input& in) {
  // The order of the sections follows the page: head, note, facts, controls, calculated panel with
  // its marks, optional measured panel, legend, table, JSON data, then scripts.
  page_head(out, in.title, "psi-scan");
  if (!in.note.empty()) out << "<p class=\"note\">" << html_escaped(in.note) << "</p>\n";
  scan_facts(out, in);
  // The measured panel is drawn when either a measured scan or a fitted curve exists, but the
  // legend names only those of the two that exist.
  const bool measured = !in.measured.empty() || !in.fitted.empty();
  out << "<div class=\"controls\">"
         "<label><input type=\"checkbox\" id=\"fromzero\"> intensity axis from zero</label> "
         "<button type=\"button\" id=\"reset\">whole range</button> "
         "<span class=\"help\">drag across the plot: zoom in psi &#183; shift-drag, the wheel or the arrow keys: "
         "move &#183; double-click: whole range &#183; pointer or tap on a mark: its event</span></div>\n"
         "<div id=\"readout\" class=\"readout\">&#160;</div>\n"
         "<div id=\"plots\">\n"
         "<svg id=\"calc\" class=\"panel\" role=\"img\" aria-label=\"calculated psi-scan\">\n"
         "<defs><clipPath id=\"clip-calc\"><rect class=\"cliprect\"/></clipPath></defs>\n"
         "<rect class=\"area\"/><g class=\"grid\"></g>\n"
         "<g clip-path=\"url(#clip-calc)\"><path class=\"curve calc\"/></g>\n";
  event_marks(out, in);
  out << "<g class=\"xaxis\"></g><g class=\"yaxis\"></g>\n"
         "<text class=\"axis-title xtitle\">psi (degrees)</text>\n"
         "<text class=\"axis-title ytitle\">I calculated (cps)</text>\n"
         "<rect class=\"select\"/>\n</svg>\n";
  if (measured)
    out << "<svg id=\"meas\" class=\"panel\" role=\"img\" aria-label=\"measured psi-scan\">\n"
           "<defs><clipPath id=\"clip-meas\"><rect class=\"cliprect\"/></clipPath></defs>\n"
           "<rect class=\"area\"/><g class=\"grid\"></g>\n"
           "<g clip-path=\"url(#clip-meas)\"><path class=\"dots meas\"/><path class=\"curve fit\"/></g>\n"
           "<g class=\"xaxis\"></g><g class=\"yaxis\"></g>\n"
           "<text class=\"axis-title xtitle\">psi (degrees)</text>\n"
           "<text class=\"axis-title ytitle\">I measured ("
        << html_escaped(in.measured_unit)
        << ")</text>\n"
           "<rect class=\"select\"/>\n</svg>\n";
  out << "</div>\n<div class=\"legend\"><span class=\"key calc\"></span> calculated"
         " &#183; <span class=\"key rise\"></span> event, rise &#183; <span class=\"key fall\"></span> event, fall";
  if (!in.measured.empty()) out << " &#183; <span class=\"key meas\"></span> measured";
  if (!in.fitted.empty()) out << " &#183; <span class=\"key fit\"></span> fitted";
  out << "</div>\n<div id=\"tip\" class=\"tip\" hidden></div>\n";
  event_table_html(out, in);

  // The element ids "data", "calc", "meas", "events" and the JSON keys are what the script reads;
  // renaming one here means renaming it there.
  out << "<script type=\"application/json\" id=\"data\">{\"psiFrom\":" << shortest(in.psi_from_deg)
      << ",\"psiTo\":" << shortest(in.psi_to_deg) << ",\"stepsPerDegree\":" << shortest(in.steps_per_degree)
      << ",\"points\":" << in.calculated.size() << ",\"calc\":\"" << base64_floats(in.calculated) << "\"";
  // The measured scan is sent already moved onto the calculated grid, so all the curves share
  // psiFrom and stepsPerDegree.
  if (!in.measured.empty()) out << ",\"meas\":\"" << base64_floats(shifted_measured(in)) << "\"";
  if (!in.fitted.empty()) {
    // The fitted curve is not shifted. It is cut or padded with missing_measurement to the
    // calculated length, and the padded points become NaN.
    std::vector<float> fit(in.calculated.size(), missing_measurement);
    std::copy_n(in.fitted.begin(), std::min(fit.size(), in.fitted.size()), fit.begin());
    out << ",\"fit\":\"" << base64_floats(fit) << "\"";
  }
  out << ",\"measUnit\":" << json_string(in.measured_unit) << "}</script>\n";
  page_foot(out, in.version, page_assets::scan_page_js);
}

void write_map_page(std::ostream& out, const psi_energy_plot_input& m, const std::string& version) {
  page_head(out, m.title, "psi-energy map");
  // The unit label is "meV" only when the energy title contains "meV"; the energy values
  // themselves are written as given.
  const bool mev = m.energy_title.find("meV") != std::string::npos;
  const char* unit = mev ? "meV" : "keV";
  out << "<p class=\"facts\">h1 = " << indices(m.h1) << " &#183; psi " << shortest(m.psi_from_deg) << " to "
      << shortest(m.psi_to_deg) << " degrees &#183; " << (mev ? "neutron energy " : "energy ")
      << shortest(m.energy_from_kev) << " to " << shortest(m.energy_to_kev) << " " << unit << " &#183; "
      << m.traces.size() << " traces, " << m.windows.size() << " clean windows &#183; events counted from "
      << (m.relative_threshold ? shortest(m.threshold) + " times the strongest at each energy"
                               : shortest(m.threshold) + " cps")
      << " &#183; " << html_escaped(m.dispersion) << "</p>\n";
  out << "<div class=\"controls\">"
         "<button type=\"button\" id=\"reset\">whole map</button> "
         "<span class=\"help\">drag a box: zoom &#183; shift-drag, the wheel or the arrow keys: move &#183; "
         "double-click: whole map &#183; pointer or tap near a trace: its event</span></div>\n"
         "<div id=\"readout\" class=\"readout\">&#160;</div>\n"
         "<div id=\"plots\">\n"
         "<svg id=\"map\" class=\"panel\" role=\"img\" aria-label=\"psi-energy map\">\n"
         "<defs><clipPath id=\"clip-map\"><rect class=\"cliprect\"/></clipPath></defs>\n"
         "<rect class=\"area\"/>\n<g clip-path=\"url(#clip-map)\">\n<g class=\"data\">\n<g id=\"windows\">\n";
  // A window across the ends of a full turn is drawn in its two pieces.
  const float half = 0.5f * m.energy_step_kev;
  // lo and hi hold the psi range whichever way round it was given.
  const float lo = std::min(m.psi_from_deg, m.psi_to_deg), hi = std::max(m.psi_from_deg, m.psi_to_deg);
  const auto window_rect = [&](float e, float a, float b) {
    // Each rectangle is centred on its energy and is one energy step high.
    out << "<rect class=\"win\" x=\"" << shortest(a) << "\" y=\"" << shortest(e - half) << "\" width=\""
        << shortest(b - a) << "\" height=\"" << shortest(2.0f * half) << "\"/>\n";
  };
  for (const map_window& w : m.windows) {
    // A window whose end lies below its start crosses the ends of the range. With a range of 0 to
    // 360, a window from 350 to 10 becomes the rectangles 350 to 360 and 0 to 10.
    if (w.psi_to_deg >= w.psi_from_deg) {
      window_rect(w.energy_kev, w.psi_from_deg, w.psi_to_deg);
    } else {
      window_rect(w.energy_kev, w.psi_from_deg, hi);
      window_rect(w.energy_kev, lo, w.psi_to_deg);
    }
  }
  out << "</g>\n<g id=\"traces\">\n";
  // Weakest first, so that the strongest lies on top.
  std::vector<std::size_t> order(m.traces.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Traces are written weakest first, and stable_sort keeps list order among equal strengths.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return m.traces[a].strength < m.traces[b].strength; });
  for (std::size_t i : order) {
    const map_trace& t = m.traces[i];
    out << "<polyline class=\"tr " << (t.rise ? "rise" : "fall") << "\" data-h2=\"" << indices(t.h2)
        << "\" data-h3=\"" << indices(t.h3) << "\" data-side=\"" << html_escaped(t.side) << "\" data-kind=\""
        << (t.rise ? "rise" : "fall") << "\" data-strength=\"" << shortest(t.strength) << "\" points=\"";
    // Points are paired up to the shorter of the two vectors, so an unpaired value at the end is
    // left out.
    for (std::size_t k = 0; k < t.psi_deg.size() && k < t.energy_kev.size(); ++k)
      out << (k ? " " : "") << shortest(t.psi_deg[k]) << ',' << shortest(t.energy_kev[k]);
    out << "\"/>\n";
  }
  out << "</g>\n</g>\n</g>\n<g class=\"xaxis\"></g><g class=\"yaxis\"></g>\n"
         "<text class=\"axis-title xtitle\">psi (degrees)</text>\n"
         "<text class=\"axis-title ytitle\">"
      << html_escaped(m.energy_title)
      << "</text>\n<rect class=\"select\"/>\n</svg>\n</div>\n"
         "<div class=\"legend\"><span class=\"key rise\"></span> rise (a peak) &#183; <span class=\"key fall\"></span>"
         " fall (a dip); the stronger the event, the wider its trace &#183; <span class=\"key win\"></span> clean "
         "window, free of events</div>\n<div id=\"tip\" class=\"tip\" hidden></div>\n"
         "<script type=\"application/json\" id=\"data\">{\"psiFrom\":"
      << shortest(lo) << ",\"psiTo\":" << shortest(hi) << ",\"eFrom\":"
      << shortest(std::min(m.energy_from_kev, m.energy_to_kev) - half) << ",\"eTo\":"
      << shortest(std::max(m.energy_from_kev, m.energy_to_kev) + half) << ",\"unit\":" << json_string(unit)
      << "}</script>\n";
  page_foot(out, version, page_assets::map_page_js);
}

}  // namespace korva
