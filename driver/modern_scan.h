// A measured scan as an instrument writes it today (columns, or a data file
// of numbered scans), read, fitted by least squares to the
// calculated one, its peaks indexed: korva --scan FILE.
#pragma once

#include <string>
#include <vector>

#include "base/experiment.h"
#include "calc/results.h"
#include "calc/scan_fit.h"
#include "measured/point_scan.h"

namespace korva {

struct modern_scan_request {
  std::string path;            // empty: none
  int32 scan_number = 0;       // numbered-scan file: the scan #S N; 0 the last of the file
  std::string psi_column, counts_column, monitor_column;  // empty: the defaults of the format
  scan_fit_options fit;
  std::string fit_out;         // the fit as JSON; empty: none
};

// Reads the scan the request names: a numbered-scan file when it holds a "#S" line,
// else columns.  Throws job_stop with the reason when it cannot.
point_scan read_modern_scan(const modern_scan_request& r);

// The fit of a scan with what the outputs draw and write of it.
struct fitted_scan {
  point_scan points;
  scan_fit fit;
  std::vector<float> fitted;    // the model on the job's grid (missing_measurement off it)
  std::vector<float> measured;  // the points on the grid, the mean of those nearest each (missing elsewhere)
};

// Fits the points to the calculated profile and indexes their peaks by the
// listed events of the first line.
fitted_scan fit_points_to(point_scan points, const scan_settings& scan, const calculation_result& calc,
                          const scan_fit_options& opt);

}  // namespace korva
