// The one-page psi-scan diagram drawn with the PostScript primitives.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/experiment.h"
#include "base/psi_scan.h"
#include "base/units.h"
#include "io/run_clock.h"
#include "plot/postscript.h"

namespace korva {

// Everything the page shows: the experiment and the setup's constants as
// they are, and what the calculation and the measured scan give, gathered
// by the job routine; the diagram only reads it.
struct diagram_input {
  const experiment& exp;
  const scan_constants& consts;
  float theta_prim_deg = 0;  // the primary's Bragg angle, mean of the lines, degrees
  // Calculated profile.
  std::span<const float> aint{};  // cps per grid point
  float calc_max = 0;           // cps
  float calc_min = 0;           // cps
  float iprim_calc = 0;         // calculated I-prim, cps
  // Measured profile, drawn when there is one.
  bool measured = false;
  std::span<const float> aintm{};  // cps, missing_measurement where not measured
  float meas_max = 0;            // cps
  float meas_min = 0;            // cps
  float meas_iprim = 0;          // cps
  int32 meas_shift = 0;          // steps the measured scan is moved by
  // The fitted curve of a measured scan fitted by least squares, drawn over
  // the measured one unshifted; missing_measurement where it has no value.
  std::span<const float> fitted{};
  // Psi-lambda strip.
  float psi_offset = 0;  // PsiD, degrees
  std::span<const plot_event> events{};
  int32 n_range = 0;  // events near the scan range
};

// Draws the whole plot file: title, header panel (with the date and time
// now), the calculated (and measured) profile, the psi-lambda strip of the
// strong events with its axis, and the legend.
void draw_diagram(plot_file& p, const diagram_input& d, const clock_reading& now);

// The dash pattern of an event's trace in the psi-lambda strip: solid when
// h2 and h1 - h2 are both allowed, short dashes when the symmetry
// extinguishes h2, dash-dot when it extinguishes h1 - h2.
dash_pattern trace_dash(strip_style style);

// Legend: which events the psi-lambda strip shows.
void draw_legend(plot_file& p, float drumin, int32 plotted, int32 in_range);

}  // namespace korva
