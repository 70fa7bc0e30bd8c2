// The measured psi-scan named in the job, on the grid of the calculated
// profile, with the reference-reflection sums for the incident intensity.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "crystal/crystal.h"

namespace korva {

constexpr float missing_measurement = 1.0e20f;  // mark of a grid point without measurement

struct measured_scan {
  bool named = false;         // a scan file was named and opened
  bool used = false;          // its scan is compared with the calculation
  std::vector<float> aintm;   // cps per grid point, missing_measurement where not measured
  int32 n_ref = 0;            // reference reflections found
  float scale_sum = 0;        // sum of their incident-intensity estimates
  float meas_max = 0, meas_min = 0;
  float meas_iprim = 0, meas_iprim_err = 0;  // measured I-prim (both tube lines)
  int32 meas_shift = 0;       // shift against the calculated profile, steps
};

// Opens the scan file at path, which must exist (job_stop otherwise), and
// names it on the listing as the job gives it.  No reader fills the
// measured profile yet, so the scan is not used for a comparison.
measured_scan open_scan_file(const std::string& scanfile, const std::string& path, std::vector<float> aintm,
                             std::ostream& listing);

}  // namespace korva
