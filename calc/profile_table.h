// The calculated and measured profile on the psi grid as columns, and as CSV.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <span>
#include <vector>

#include "base/experiment.h"
#include "calc/results.h"

namespace korva {

struct measured_scan;

// The column names, in the order of the table and of the CSV.
inline constexpr std::array<const char*, 3> profile_column_names = {"psi_deg", "calculated", "measured"};

// One row per grid point, the values of the profile file before rounding
// (single-precision numbers widened to double exactly).
struct profile_table {
  std::vector<double> psi_deg;     // psi of the grid point, degrees, as the profile file computes it
  std::vector<double> calculated;  // calculated intensity, cps
  std::vector<double> measured;    // measured intensity, cps; NaN where nothing was measured
  // With a scan fitted by least squares (korva --scan), the fitted curve;
  // NaN where it has no value.  Empty otherwise, and the CSV has no such column.
  std::vector<double> fitted;

  std::size_t rows() const { return psi_deg.size(); }
};

profile_table profile_table_of(const scan_settings& scan, const calculated_profile& profile, const measured_scan& meas,
                               std::span<const float> fitted = {});

// The table as CSV: the column names, then one line per grid point; reals
// in the shortest form that reads back to the same double, the measured
// cell empty where nothing was measured; a fourth column "fitted" when the
// table has one, empty where it has no value.
void write_profile_csv(std::ostream& out, const profile_table& t);

}  // namespace korva
