// Shared by the fuzz targets of the column and numbered-scan readers: what must hold
// of the points, or of the message that refuses the file, after any input.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include "measured/point_scan.h"

namespace korva::fuzzing {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The refusal: an empty record, then one line.
inline void require_one_line(const std::string& message) {
  check(message.size() > 2 && message.front() == '\n' && message.find('\n', 1) == message.size() - 1);
}

// At least one point, every column as long as psi, every number finite,
// every error above 0, every note one line.
inline void require_clean(const point_scan& s) {
  const std::size_t n = s.psi_deg.size();
  check(n > 0 && s.intensity.size() == n && s.error.size() == n);
  check(s.monitor_share.empty() || s.monitor_share.size() == n);
  for (std::size_t i = 0; i < n; ++i)
    check(std::isfinite(s.psi_deg[i]) && std::isfinite(s.intensity[i]) && std::isfinite(s.error[i]) &&
          s.error[i] > 0);
  for (double m : s.monitor_share) check(std::isfinite(m) && m > 0);
  check(s.dropped >= 0);
  for (const std::string& note : s.notes) check(!note.empty() && note.find('\n') == std::string::npos);
}

}  // namespace korva::fuzzing
