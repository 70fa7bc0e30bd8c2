// The calculated psi-scan fitted to a measured one by weighted least
// squares: measured(psi) = scale * calculated(psi - offset) + background,
// the calculated profile optionally broadened by a Gaussian of the
// instrument's resolution; and the measured peaks and dips with the events
// that cause them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/experiment.h"
#include "calc/results.h"
#include "measured/point_scan.h"

namespace korva {

struct scan_fit_options {
  double max_offset_deg = 0.5;       // the offset is searched within +- this
  bool fit_width = false;            // fit the Gaussian broadening too
  double index_tolerance_deg = 0.05;  // events this close to a peak (offset taken off) index it
};

// One event near a measured peak.
struct peak_event {
  miller h2, h3;
  sphere_side side = sphere_side::in_out;
  bool rise = true;  // the excitation outweighs the decrease
  double psi_deg = 0;
};

// A measured peak (above the fitted background) or dip (below it).
struct measured_peak {
  double psi_deg = 0;      // where it lies on the measured scale, degrees
  double height = 0;       // its height above (a dip: below) the fitted curve's base, intensity units
  double prominence = 0;   // in standard errors of the point
  bool dip = false;
  std::vector<peak_event> events;
};

struct scan_fit {
  bool determined = false;
  std::string reason;            // why not, when not determined
  double offset_deg = 0, offset_err_deg = 0;
  double scale = 0, scale_err = 0;
  double background = 0, background_err = 0;
  bool width_fitted = false;
  double width_deg = 0, width_err_deg = 0;  // Gaussian FWHM of the broadening, degrees
  double chi2_reduced = 0;
  int points = 0;                // measured points in the fit
  std::vector<double> fitted;    // the model at each measured point (NaN where outside the calculation)
  std::vector<measured_peak> peaks;
};

// Fits the calculated profile (cps on the job's psi grid) to the measured
// points; the points used are those whose psi, shifted by any offset of
// the search, stays on the grid.  Never throws for odd data: a fit that
// cannot be made is returned not determined, with the reason.
scan_fit fit_scan(const scan_settings& scan, std::span<const float> profile, const point_scan& meas,
                  const scan_fit_options& opt);

// The fitted model on the job's psi grid: scale * calculated(psi - offset)
// + background (broadened as fitted); missing_measurement where psi -
// offset leaves the grid.  Empty when the fit has no parameters.
std::vector<float> fitted_profile(const scan_settings& scan, std::span<const float> profile, const scan_fit& fit);

// The measured peaks and dips with the events (of the listing) within the
// tolerance of each, the fitted offset taken off.
void index_peaks(scan_fit& fit, const point_scan& meas, std::span<const event_record> events,
                 const scan_fit_options& opt);

}  // namespace korva
