// Points of a measured scan: Poisson errors and the monitor.
#include "measured/point_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace korva {

point_scan points_of(std::vector<double> psi, std::vector<double> counts, std::vector<double> errors,
                     const std::vector<double>& monitor, std::string source) {
  point_scan s;
  s.source = std::move(source);
  s.poisson = errors.size() != counts.size();
  if (errors.size() != counts.size()) {
    errors.resize(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) errors[i] = std::sqrt(std::max(counts[i], 1.0));
  }
  const bool with_monitor = monitor.size() == counts.size() && !monitor.empty();
  double mean = 0;
  int32_t usable = 0;
  // A running mean: a sum of monitor counts near the top of the range of
  // doubles would overflow.
  if (with_monitor)
    for (double m : monitor)
      if (std::isfinite(m) && m > 0) ++usable, mean += (m - mean) / usable;
  for (std::size_t i = 0; i < counts.size() && i < psi.size(); ++i) {
    double y = counts[i], e = errors[i], share = 1.0;
    if (with_monitor) {
      const double m = monitor[i];
      if (!(std::isfinite(m) && m > 0)) {
        ++s.dropped;
        continue;
      }
      share = m / mean;
      y /= share, e /= share;
    }
    if (!(std::isfinite(psi[i]) && std::isfinite(y) && std::isfinite(e) && e > 0)) {
      ++s.dropped;
      continue;
    }
    s.psi_deg.push_back(psi[i]);
    s.intensity.push_back(y);
    s.error.push_back(e);
    if (with_monitor) s.monitor_share.push_back(share);
  }
  return s;
}

}  // namespace korva
