// The profile as columns and as CSV, beside the fixed-column profile file.
#include "calc/profile_table.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "measured/measured_scan.h"

namespace korva {

profile_table profile_table_of(const scan_settings& scan, const calculated_profile& profile,
                               const measured_scan& meas, std::span<const float> fitted) {
  profile_table t;
  const std::size_t n = static_cast<std::size_t>(scan.nstep) + 1;
  t.psi_deg.reserve(n), t.calculated.reserve(n), t.measured.reserve(n);
  // psi as the profile file steps it, so that both name the same points.
  const float step = 1.0f / scan.zsw;
  for (int32 j = 0; j <= scan.nstep; ++j) {
    const float m = meas.aintm[static_cast<std::size_t>(j)];
    t.psi_deg.push_back(scan.psia + static_cast<float>(j) * step);
    t.calculated.push_back(profile.aint[static_cast<std::size_t>(j)]);
    t.measured.push_back(m < missing_measurement ? static_cast<double>(m) : std::numeric_limits<double>::quiet_NaN());
    if (fitted.empty()) continue;
    const float f = static_cast<std::size_t>(j) < fitted.size() ? fitted[static_cast<std::size_t>(j)] : missing_measurement;
    t.fitted.push_back(f < missing_measurement ? static_cast<double>(f) : std::numeric_limits<double>::quiet_NaN());
  }
  return t;
}

void write_profile_csv(std::ostream& out, const profile_table& t) {
  std::string line;
  for (const char* name : profile_column_names) {
    if (!line.empty()) line += ',';
    line += name;
  }
  if (!t.fitted.empty()) line += ",fitted";
  out << line << '\n';
  char buf[32];
  for (std::size_t i = 0; i < t.rows(); ++i) {
    line.clear();
    line.append(buf, std::to_chars(buf, buf + sizeof buf, t.psi_deg[i]).ptr);
    line += ',';
    line.append(buf, std::to_chars(buf, buf + sizeof buf, t.calculated[i]).ptr);
    line += ',';
    if (!std::isnan(t.measured[i])) line.append(buf, std::to_chars(buf, buf + sizeof buf, t.measured[i]).ptr);
    if (!t.fitted.empty()) {
      line += ',';
      if (!std::isnan(t.fitted[i])) line.append(buf, std::to_chars(buf, buf + sizeof buf, t.fitted[i]).ptr);
    }
    out << line << '\n';
  }
}

}  // namespace korva
