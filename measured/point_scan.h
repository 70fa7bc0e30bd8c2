// A measured psi-scan as the instrument wrote it: points of psi, intensity
// and its error, in file order, for the least-squares fit.
#pragma once

#include <string>
#include <vector>

namespace korva {

struct point_scan {
  std::vector<double> psi_deg;    // psi of each point, degrees
  std::vector<double> intensity;  // counts, divided by the monitor over its mean when one is named
  std::vector<double> error;      // standard error of the intensity; Poisson when the file gives none
  std::string source;             // the file and scan it came from, for the listing
  // Errors from the counts themselves (none were given): the fit then
  // weighs by the model's own counts, as weights from noisy counts would
  // pull the fit low.
  bool poisson = false;
  std::vector<double> monitor_share;  // each point's monitor over the mean (empty: no monitor)
  int dropped = 0;                // points left out: psi, counts or error not finite, error or monitor not above 0
  // What the reader of the file found worth telling (points left out and
  // their lines, psi values met twice, psi turning back), one line each.
  std::vector<std::string> notes;
};

// Counts and their errors from raw columns: errors Poisson (sqrt of the
// counts, at least 1) where none are given, and with a monitor both divided
// by the monitor over its mean.  The columns have equal length; monitor and
// errors may be empty.  A point that gives no number to fit is dropped
// and counted.
point_scan points_of(std::vector<double> psi, std::vector<double> counts, std::vector<double> errors,
                     const std::vector<double>& monitor, std::string source);

}  // namespace korva
