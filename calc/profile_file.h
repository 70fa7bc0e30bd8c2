// The profile file: the calculated and measured profile as a table.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "base/experiment.h"
#include "calc/results.h"

namespace korva {

struct measured_scan;

// Profile file: psi, calculated and, where measured, measured intensity.
// The file is created at path; the listing names it by name.  False when
// it could not be created or written completely.
// With a fitted curve (a measured scan fitted by least squares) a fourth
// column holds it where it has a value; the measured column is then blank
// where nothing was measured.
bool write_profile_file(const std::string& name, const std::string& path, const scan_settings& scan,
                        const calculated_profile& profile, const measured_scan& meas, std::ostream& listing,
                        std::span<const float> fitted = {});

}  // namespace korva
