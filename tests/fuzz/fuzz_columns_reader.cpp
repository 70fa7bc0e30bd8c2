// Fuzz target: arbitrary bytes as a scan file of columns.  The first byte
// chooses the columns (by default, name or number); the reader must
// neither crash nor hang, and end in points that are all finite or in a
// one-line message.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "io/job_stop.h"
#include "measured/column_scan.h"
#include "tests/fuzz/scan_points_fuzz.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const psi[] = {"", "psi", "1", "2"};
  static const char* const counts[] = {"", "counts", "2", "3"};
  static const char* const monitor[] = {"", "mon", "3"};
  static const char* const error[] = {"", "err"};
  const unsigned b = data[0];
  column_scan_options opt{psi[b & 3], counts[(b >> 2) & 3], monitor[((b >> 4) & 3) % 3], error[(b >> 6) & 1]};
  std::istringstream file(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    fuzzing::require_clean(read_column_scan(file, "fuzz.dat", opt));
  } catch (const job_stop& e) {
    fuzzing::require_one_line(e.listing_text());
  }
  return 0;
}
