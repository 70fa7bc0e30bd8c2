// The fit of a measured scan in the listing and as JSON.
#include "calc/fit_report.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <string>

#include "io/format.h"

namespace korva {

namespace {

std::string indices(miller m) {
  return std::to_string(m.h) + " " + std::to_string(m.k) + " " + std::to_string(m.l);
}

// Events of a peak as one text: h2 / h3, side, rise or fall.
std::string events_text(const measured_peak& pk) {
  if (pk.events.empty()) return "none within the tolerance";
  std::string s;
  for (const peak_event& e : pk.events) {
    if (!s.empty()) s += "; ";
    s += indices(e.h2) + " / " + indices(e.h3) + " " + side_label(e.side) + (e.rise ? " rise" : " fall");
  }
  return s;
}

}  // namespace

void list_scan_fit(std::ostream& out, const scan_fit& fit, const point_scan& meas, const scan_fit_options& opt) {
  io::write(out, R"(/,/," Fit of the measured scan ",A)", {meas.source});
  io::write(out, fit.width_fitted
                     ? R"(" measured(psi) = scale * (calculated * Gaussian)(psi - offset) + background")"
                     : R"(" measured(psi) = scale * calculated(psi - offset) + background")");
  io::write(out, R"~(" Points in the fit                               :",I8," (of",I8," read;",I6," without numbers)")~",
            {fit.points, static_cast<int32>(meas.psi_deg.size()), meas.dropped});
  for (const std::string& note : meas.notes) io::write(out, R"(" ",A)", {note});
  if (!fit.determined) io::write(out, R"(" The fit is not determined: ",A)", {fit.reason});
  if (fit.determined || fit.points > 0) {
    io::write(out,
              R"(" Offset of the measured psi scale (degrees)      :",F10.4,"  +/- ",F9.4,/,)"
              R"(" Scale                                           :",E12.5,"  +/- ",E10.3,/,)"
              R"(" Background                                      :",F12.3,"  +/- ",F10.3)",
              {static_cast<float>(fit.offset_deg), static_cast<float>(fit.offset_err_deg),
               static_cast<float>(fit.scale), static_cast<float>(fit.scale_err), static_cast<float>(fit.background),
               static_cast<float>(fit.background_err)});
    if (fit.width_fitted)
      io::write(out, R"(" Gaussian broadening, FWHM (degrees)             :",F10.4,"  +/- ",F9.4)",
                {static_cast<float>(fit.width_deg), static_cast<float>(fit.width_err_deg)});
    io::write(out, R"(" Reduced chi-square                              :",F10.3)",
              {static_cast<float>(fit.chi2_reduced)});
  }
  if (fit.peaks.empty()) {
    io::write(out, R"(" No measured peak or dip stands out by three standard errors")");
    return;
  }
  io::write(out,
            R"(/," Measured peaks and dips, the events within",F7.3," degrees of each less the offset:",/,)"
            R"~("       psi       height  sigma  kind  events (h2 / h3, side)")~",
            {static_cast<float>(opt.index_tolerance_deg)});
  for (const measured_peak& pk : fit.peaks)
    io::write(out, R"(F10.3,F13.2,F7.1,A6,2X,A)",
              {static_cast<float>(pk.psi_deg), static_cast<float>(pk.height), static_cast<float>(pk.prominence),
               pk.dip ? std::string("  dip") : std::string(" peak"), events_text(pk)});
}

namespace {

void number(std::ostream& out, double v) {
  if (!std::isfinite(v)) {
    out << "null";
    return;
  }
  char text[32];
  out.write(text, std::to_chars(text, text + sizeof text, v).ptr - text);
}

void text(std::ostream& out, const std::string& s) {
  out << '"';
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out << esc;
    } else {
      out << c;
    }
  }
  out << '"';
}

void triple(std::ostream& out, miller m) { out << '[' << m.h << ", " << m.k << ", " << m.l << ']'; }

}  // namespace

void write_fit_json(std::ostream& out, const scan_fit& fit, const point_scan& meas) {
  out << "{\n";
  const auto key = [&](const char* name) { out << "  \"" << name << "\": "; };
  const auto real = [&](const char* name, double v) {
    key(name);
    number(out, v);
    out << ",\n";
  };
  real("offset_deg", fit.offset_deg);
  real("offset_err_deg", fit.offset_err_deg);
  real("scale", fit.scale);
  real("scale_err", fit.scale_err);
  real("background", fit.background);
  real("background_err", fit.background_err);
  real("chi2_reduced", fit.chi2_reduced);
  if (fit.width_fitted) {
    real("width_deg", fit.width_deg);
    real("width_err_deg", fit.width_err_deg);
  }
  key("points");
  out << fit.points << ",\n";
  key("dropped");
  out << meas.dropped << ",\n";
  key("determined");
  out << (fit.determined ? "true" : "false") << ",\n";
  key("reason");
  text(out, fit.reason);
  out << ",\n";
  key("source");
  text(out, meas.source);
  out << ",\n";
  key("peaks");
  out << "[";
  for (std::size_t i = 0; i < fit.peaks.size(); ++i) {
    const measured_peak& pk = fit.peaks[i];
    out << (i ? ",\n" : "\n") << "    {\"psi_deg\": ";
    number(out, pk.psi_deg);
    out << ", \"dip\": " << (pk.dip ? "true" : "false") << ", \"height\": ";
    number(out, pk.height);
    out << ", \"prominence\": ";
    number(out, pk.prominence);
    out << ", \"events\": [";
    for (std::size_t k = 0; k < pk.events.size(); ++k) {
      const peak_event& e = pk.events[k];
      out << (k ? ", " : "") << "{\"h2\": ";
      triple(out, e.h2);
      out << ", \"h3\": ";
      triple(out, e.h3);
      out << ", \"side\": \"" << side_label(e.side) << "\", \"rise\": " << (e.rise ? "true" : "false")
          << ", \"psi_deg\": ";
      number(out, e.psi_deg);
      out << '}';
    }
    out << "]}";
  }
  out << (fit.peaks.empty() ? "]\n" : "\n  ]\n") << "}\n";
}

}  // namespace korva
