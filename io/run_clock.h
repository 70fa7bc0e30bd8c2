// Run clock: the date and time at its first reading, the time since then
// at every later one, both written on the listing.
#pragma once

#include <cstdint>
#include <ostream>

namespace korva {

// Calendar reading.  The source is a plain function so tests can play a run
// of any length.
struct clock_reading {
  std::int32_t year, month, day, hour, minute, second, millisecond;
};
using clock_source = clock_reading (*)();
clock_reading system_clock_reading();

class run_clock {
 public:
  explicit run_clock(clock_source source = system_clock_reading) : source_(source) {}
  // First call: prints date and time.  Later calls: the run time since the
  // first (or, in a new month, the date and time again).
  void report(std::ostream& listing);
  // The calendar now, for texts that show it.
  clock_reading now() const { return source_(); }

 private:
  clock_source source_;
  bool started_ = false;
  std::int32_t start_day_ = 0, start_seconds_ = 0;
  float start_time_of_day_ = 0;
};

}  // namespace korva
