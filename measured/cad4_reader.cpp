// CAD-4 scan files (not yet read).
#include "measured/scan_readers.h"
namespace korva {
void read_cad4_file(io::line_source&, bool, const scan_reader_input&, measured_scan& m, std::ostream&) { m.used = false; }
}  // namespace korva
