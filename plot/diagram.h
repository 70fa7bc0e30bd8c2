// The one-page psi-scan diagram drawn with the PostScript primitives.
#pragma once

#include "calc/experiment.h"
#include "calc/results.h"
#include "io/run_clock.h"
#include "measured/measured_scan.h"
#include "plot/postscript.h"

namespace korva {

// Draws the whole plot file: title, header panel (with the date and time
// now), the calculated (and measured) profile, the psi-lambda strip of the
// strong events with its axis, and the legend.
void draw_diagram(plot_file& p, const experiment& exp, const scan_constants& consts, const calculation_result& calc,
                  const measured_scan& meas, const clock_reading& now);

// Legend: which events the psi-lambda strip shows.
void draw_legend(plot_file& p, float drumin, int32 plotted, int32 in_range);

}  // namespace korva
