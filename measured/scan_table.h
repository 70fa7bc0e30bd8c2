// What the readers of column files and numbered-scan files share: numbers read from
// text, the file opened by its path, the choice of a column by name or
// number, and the chosen columns turned into the measured points with notes
// on what a reader of the fit should know.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "measured/point_scan.h"

namespace korva {

// Most points one scan may hold: a psi-scan over 360 degrees at steps of a
// thousandth of a degree has less than a fifth of this.
constexpr std::size_t max_scan_points = 2'000'000;

// The number a field holds: decimal, with optional sign and exponent, or
// nan / inf (which the points then leave out).  A number beyond the range of
// doubles reads as an infinity, one below it as 0 or a subnormal.  False
// when the field holds anything else, also when it is empty.
bool scan_number(std::string_view field, double& value);

// The fields of a line separated by blanks or tabs.
std::vector<std::string_view> blank_fields(std::string_view line);

// s without blanks and tabs at either end.
std::string_view trimmed(std::string_view s);

// The line was longer than a record is kept (io::max_record) and was cut.
bool cut_line(const std::string& line);

// Stops the job with the one-line message.
[[noreturn]] void refuse_scan(const std::string& message);

// The file at path, open for reading.  A missing file, a folder, a device
// or a pipe is refused: what ("scan file", "numbered-scan file") names it in the
// message.
std::ifstream open_scan_text(const std::string& path, const std::string& what);

// The 0-based column a choice names among a scan's columns: the label
// itself, else the one label equal to it but for case, else a 1-based
// number.  labels is empty when the file names no columns.  On a fault the
// return is npos and fault holds the message, which begins with where.
std::size_t pick_column(const std::string& choice, const std::vector<std::string>& labels, std::size_t count,
                        const std::string& where, std::string& fault);

// Text from a file as a message shows it: control characters as '?', cut
// after 40 characters.
std::string printable(std::string_view s);

// The labels quoted and separated by commas, cut after the first 40.
std::string quoted_list(const std::vector<std::string>& labels);

// The chosen columns of one scan as read, with the line of each point;
// error and monitor are empty when not read.
struct scan_columns {
  std::vector<double> psi, counts, error, monitor;
  std::vector<long> line;
  std::size_t size() const { return psi.size(); }
  void add(long at, double p, double c, const double* e, const double* m);
};

// The points (points_of) with notes on points left out, psi values met more
// than once and psi turning back; all are kept in file order.  Refuses a
// scan with no point, or none with usable numbers: where begins the message.
point_scan points_with_notes(const scan_columns& cols, std::string source, const std::string& where);

}  // namespace korva
