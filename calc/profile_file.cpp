// The profile file: psi, the calculated and, where measured, the measured
// intensity, one record a grid point.
#include "calc/profile_file.h"

#include <cstdio>
#include <filesystem>

#include "io/format.h"
#include "measured/measured_scan.h"

namespace korva {

bool write_profile_file(const std::string& name, const std::string& path, const scan_settings& scan,
                        const calculated_profile& profile, const measured_scan& meas, std::ostream& listing,
                        std::span<const float> fitted) {
  // The whole profile is checked before the file is begun.
  for (const float v : profile.aint) io::require_finite({v});
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    io::write(listing, R"(/," The profile file cannot be created: ",A)", {name});
    return false;
  }
  const float step = 1.0f / scan.zsw;
  const io::layout with_measured("F10.3,2*F20.4");
  const io::layout calculated_only("F10.3,F20.4");
  // The fitted curve in the fourth column, the measured one's 20 columns
  // blank where nothing was measured.
  const io::layout fitted_all("F10.3,3*F20.4");
  const io::layout fitted_only("F10.3,F20.4,20X,F20.4");
  bool written = true;
  {
    io::file_records out(f);
    for (int32 j = 0; j <= scan.nstep && written; ++j) {
      const float psi_j = scan.psia + static_cast<float>(j) * step;
      const float m = meas.aintm[static_cast<std::size_t>(j)];
      if (!fitted.empty()) {
        const float fit = static_cast<std::size_t>(j) < fitted.size() ? fitted[static_cast<std::size_t>(j)]
                                                                      : missing_measurement;
        const bool has_m = m < missing_measurement, has_fit = fit < missing_measurement;
        written = has_m && has_fit ? out.add(fitted_all, {psi_j, profile.aint[j], m, fit})
                  : has_fit        ? out.add(fitted_only, {psi_j, profile.aint[j], fit})
                  : has_m          ? out.add(with_measured, {psi_j, profile.aint[j], m})
                                   : out.add(calculated_only, {psi_j, profile.aint[j]});
        continue;
      }
      written = m < missing_measurement ? out.add(with_measured, {psi_j, profile.aint[j], m})
                                        : out.add(calculated_only, {psi_j, profile.aint[j]});
    }
    written = out.flush() && written;
  }
  written = std::fclose(f) == 0 && written;
  // A profile cut short would look complete to whoever reads it next.
  if (!written) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
    io::write(listing, R"(/," The profile file could not be written completely: ",A)", {name});
  }
  return written;
}

}  // namespace korva
