// The psi-scan and the psi-energy map as one self-contained HTML page each:
// SVG drawn and redrawn by a small script kept in plot/page/, the data
// inline, nothing fetched, so that the page opens from a mail attachment
// or on a computer without a network.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/miller.h"
#include "base/units.h"
#include "plot/psi_energy_plot.h"

namespace korva {

// One event the listing lists, as the page names it under the pointer and
// in its table.
struct page_event {
  int32 pass = 1;           // 1, or 2 for the second line of a tube
  float wavelength_A = 0;   // wavelength of the pass, Angstrom
  miller h2;                // secondary reflection
  miller h3;                // coupling reflection h1 - h2
  float psi_deg = 0;        // psi of the event, degrees
  std::string side;         // "i-o" or "o-i"
  float i_rise = 0;         // "Ikorva": peak rise, cps
  float i_fall = 0;         // "Iaufhe": peak fall, cps
  float fwhm_deg = 0;       // full width at half maximum in psi, degrees
};

// Everything the psi-scan page shows; the job routine fills it, the page
// only reads it.
struct scan_page_input {
  std::string title;        // the job's title
  std::string note;         // a line under the title (a provisional result); empty: none
  std::string version;      // the program's version, at the foot of the page
  miller h1;                // the primary reflection
  std::string radiation;    // the radiation in a few words ("Cu K-alpha1 + K-alpha2", "1.0000 A")
  float psi_from_deg = 0;   // the grid: psi_from + j / steps_per_degree, j = 0 .. n - 1
  float psi_to_deg = 0;
  float steps_per_degree = 0;
  float threshold = 0;      // drumin: the listed events reach it, cps
  std::span<const float> calculated{};  // calculated intensity at each grid point, cps
  // The measured scan on the same grid, point j drawn at grid point j +
  // measured_shift; missing_measurement where nothing was measured.  Empty
  // when the job has no measured scan.
  std::span<const float> measured{};
  int32 measured_shift = 0;
  // The curve fitted to a measured scan by least squares (korva --scan),
  // on the grid unshifted; missing_measurement where it has no value.
  std::span<const float> fitted{};
  std::string measured_unit = "cps";  // unit of the measured and fitted values
  std::vector<page_event> events;     // in the listing's order
};

// The psi-scan page: the calculated (and measured and fitted) profile,
// the events as marks that name themselves under the pointer, zoom and
// pan on psi, and the sortable table of the events.
void write_scan_page(std::ostream& out, const scan_page_input& in);

// The psi-energy map page: the traces with their indices under the
// pointer, the clean windows shaded, the pointer's psi and energy.
void write_map_page(std::ostream& out, const psi_energy_plot_input& m, const std::string& version);

// Text made safe between HTML tags and inside attribute values in double
// or single quotes: & < > " ' as character references.
std::string html_escaped(std::string_view text);

}  // namespace korva
