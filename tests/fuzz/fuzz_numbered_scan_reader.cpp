// Fuzz target: arbitrary bytes as a numbered-scan file.  The first byte chooses the
// scan (the last, or one of 1 to 7) and the columns (by default or by
// label); the reader must neither crash nor hang, and end in points that
// are all finite or in a one-line message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "io/job_stop.h"
#include "measured/numbered_scans.h"
#include "tests/fuzz/scan_points_fuzz.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const psi[] = {"", "Two Theta"};
  static const char* const monitor[] = {"", "Monitor"};
  static const char* const error[] = {"", "2"};
  const unsigned b = data[0];
  numbered_scan_options opt;
  if ((b & 7) != 0) opt.scan_number = static_cast<int>(b & 7);
  opt.psi_column = psi[(b >> 3) & 1];
  opt.monitor_column = monitor[(b >> 4) & 1];
  opt.error_column = error[(b >> 5) & 1];
  if (b & 0x40) opt.counts_column = "det";
  std::istringstream file(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    fuzzing::require_clean(read_numbered_scan(file, "fuzz.dat", opt));
  } catch (const job_stop& e) {
    fuzzing::require_one_line(e.listing_text());
  }
  return 0;
}
