// korva --scan: the scan read, fitted and indexed.
#include "driver/modern_scan.h"

#include <cmath>
#include <fstream>
#include <string>

#include <filesystem>

#include "calc/listing.h"
#include "io/job_stop.h"
#include "measured/column_scan.h"
#include "measured/numbered_scans.h"

namespace korva {

namespace {

// A file of numbered scans starts its scans with "#S n", within its first few
// megabytes (its header comes first).  Only a plain file is looked into;
// the readers refuse anything else with their message.
bool holds_numbered_scans(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream f(path, std::ios::binary);
  std::string head(std::size_t{4} << 20, '\0');
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(f.gcount()));
  for (std::size_t at = 0; at < head.size(); at = head.find_first_of("\n\r", at)) {
    at = head.find_first_not_of("\n\r", at);
    if (at == std::string::npos) break;
    if (head.compare(at, 2, "#S") == 0 && at + 2 < head.size() && (head[at + 2] == ' ' || head[at + 2] == '\t'))
      return true;
  }
  return false;
}

}  // namespace

point_scan read_modern_scan(const modern_scan_request& r) {
  if (r.scan_number > 0 || holds_numbered_scans(r.path)) {
    numbered_scan_options o;
    if (r.scan_number > 0) o.scan_number = r.scan_number;
    o.psi_column = r.psi_column, o.counts_column = r.counts_column, o.monitor_column = r.monitor_column;
    return read_numbered_scan_file(r.path, o);
  }
  column_scan_options o;
  o.psi_column = r.psi_column, o.counts_column = r.counts_column, o.monitor_column = r.monitor_column;
  return read_column_scan_file(r.path, o);
}

fitted_scan fit_points_to(point_scan points, const scan_settings& scan, const calculation_result& calc,
                          const scan_fit_options& opt) {
  fitted_scan f;
  f.points = std::move(points);
  f.fit = fit_scan(scan, calc.profile.aint, f.points, opt);
  if (!calc.passes.empty()) {
    std::vector<event_record> listed;
    for (const event_record& r : calc.passes.front().events.listed)
      if (is_listed(r, scan)) listed.push_back(r);
    index_peaks(f.fit, f.points, listed, opt);
  }
  f.fitted = fitted_profile(scan, calc.profile.aint, f.fit);
  // Each point on its nearest grid point, the mean where several meet.
  const std::size_t n = calc.profile.aint.size();
  std::vector<double> sum(n, 0.0);
  std::vector<int32> count(n, 0);
  for (std::size_t i = 0; i < f.points.psi_deg.size(); ++i) {
    const double t = std::round((f.points.psi_deg[i] - scan.psia) * scan.zsw);
    if (!(t >= 0.0 && t < static_cast<double>(n))) continue;
    sum[static_cast<std::size_t>(t)] += f.points.intensity[i];
    ++count[static_cast<std::size_t>(t)];
  }
  f.measured.assign(n, missing_measurement);
  for (std::size_t j = 0; j < n; ++j)
    if (count[j] > 0) f.measured[j] = static_cast<float>(sum[j] / count[j]);
  return f;
}

}  // namespace korva
