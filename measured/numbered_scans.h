// Scans of numbered-scan files.  A scan starts at its line "#S n command";
// "#L" labels its columns (separated by two or more blanks or a tab, so a
// label may hold single blanks, "Two Theta"); its data lines hold numbers
// separated by blanks.  Other lines starting '#' (#N, #C, #P, #D, the
// file's header) are passed over, and so are MCA lines starting '@' with
// the lines a '\' at their end continues.
#pragma once

#include <istream>
#include <optional>
#include <string>

#include "measured/point_scan.h"

namespace korva {

// Columns are chosen by their #L label (else, when no label matches, by a
// number from 1); empty: the default.
struct numbered_scan_options {
  std::optional<int> scan_number;  // default: the file's last scan; a number met twice: the last scan with it
  std::string psi_column;          // default: the column labelled psi, Psi or azimuth
  std::string counts_column;       // default: the last column
  std::string monitor_column;      // default: no monitor
  std::string error_column;        // default: Poisson errors from the counts
};

// The chosen scan of an open file; the point_scan's source is "name, scan
// n".  Stops the job (job_stop) with a one-line message when the scan is
// missing or cannot be read, naming the line.
point_scan read_numbered_scan(std::istream& file, const std::string& name, const numbered_scan_options& opt);

// The same from the file at path; a missing file, a folder, a device or a
// pipe is refused.
point_scan read_numbered_scan_file(const std::string& path, const numbered_scan_options& opt);

}  // namespace korva
