// Scans written as columns of numbers, separated by blanks and tabs or by
// commas: text from a '#' to the end of a line is a comment, blank lines
// are skipped, and the first other line names the columns when it is not
// all numbers.  Every data line holds as many values as that first line.
#pragma once

#include <istream>
#include <string>

#include "measured/point_scan.h"

namespace korva {

// Each column is chosen by a name of the header line or by its number
// (from 1); empty: the default.
struct column_scan_options {
  std::string psi_column;      // default: the first column
  std::string counts_column;   // default: the second column
  std::string monitor_column;  // default: no monitor
  // Default: the third column when there is one and psi and counts are the
  // first two (neither chosen) and it is not the monitor; else Poisson
  // errors from the counts.
  std::string error_column;
};

// The scan of an open file; name (the file's) is the point_scan's source
// and names the file in messages.  Stops the job (job_stop) with a one-line
// message when the file holds no scan that can be read, naming the line.
point_scan read_column_scan(std::istream& file, const std::string& name, const column_scan_options& opt);

// The same from the file at path; a missing file, a folder, a device or a
// pipe is refused.
point_scan read_column_scan_file(const std::string& path, const column_scan_options& opt);

}  // namespace korva
