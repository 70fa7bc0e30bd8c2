// The fit of a measured scan as the listing shows it and as JSON.
#pragma once

#include <ostream>

#include "calc/scan_fit.h"
#include "measured/point_scan.h"

namespace korva {

// The listing block after the comparison: the model, each parameter with
// its error, chi-square, the points used, and the peak table.
void list_scan_fit(std::ostream& listing, const scan_fit& fit, const point_scan& meas, const scan_fit_options& opt);

// The same as one JSON object: offset_deg, offset_err_deg, scale,
// scale_err, background, background_err, width_deg and width_err_deg (when
// fitted), chi2_reduced, points, dropped, determined, reason, source and
// peaks (psi_deg, dip, height, prominence, events with h2 and h3 as
// three-integer lists, side and rise).  A number that is not finite is
// written null.
void write_fit_json(std::ostream& out, const scan_fit& fit, const point_scan& meas);

}  // namespace korva
