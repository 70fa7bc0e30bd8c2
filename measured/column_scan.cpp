// Scans as columns of numbers, separated by blanks or by commas.
#include "measured/column_scan.h"

#include <array>
#include <limits>
#include <string_view>
#include <vector>

#include "io/lines.h"
#include "measured/scan_table.h"

namespace korva {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The fields of a comma-separated line, each trimmed and without one pair
// of double quotes around it; an empty field is a missing value.
std::vector<std::string_view> comma_fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    std::string_view f = trimmed(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = trimmed(f.substr(1, f.size() - 2));
    out.push_back(f);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The columns read, 0-based; none where not read.
struct column_layout {
  std::size_t psi = 0, counts = 1, error = none, monitor = none;
};

const char* const role_names[] = {"psi", "counts", "error", "monitor"};

column_layout choose_columns(const column_scan_options& opt, const std::vector<std::string>& labels,
                             std::size_t ncols, long first_line, const std::string& where) {
  if (ncols < 2)
    refuse_scan(where + " has one column (line " + std::to_string(first_line) + "); a scan needs psi and counts");
  auto pick = [&](const std::string& choice) {
    std::string fault;
    const std::size_t c = pick_column(choice, labels, ncols, where, fault);
    if (c == none) refuse_scan(fault);
    return c;
  };
  column_layout l;
  if (!opt.psi_column.empty()) l.psi = pick(opt.psi_column);
  if (!opt.counts_column.empty()) l.counts = pick(opt.counts_column);
  if (!opt.monitor_column.empty()) l.monitor = pick(opt.monitor_column);
  if (!opt.error_column.empty())
    l.error = pick(opt.error_column);
  else if (opt.psi_column.empty() && opt.counts_column.empty() && ncols >= 3 && l.monitor != 2)
    l.error = 2;
  const std::array<std::size_t, 4> cols{l.psi, l.counts, l.error, l.monitor};
  for (std::size_t a = 0; a < cols.size(); ++a)
    for (std::size_t b = a + 1; b < cols.size(); ++b)
      if (cols[a] != none && cols[a] == cols[b])
        refuse_scan(where + ": the " + role_names[a] + " and " + role_names[b] + " columns are both column " +
                    std::to_string(cols[a] + 1) +
                    (labels.empty() ? std::string() : " ('" + printable(labels[cols[a]]) + "')"));
  return l;
}

}  // namespace

point_scan read_column_scan(std::istream& file, const std::string& name, const column_scan_options& opt) {
  const std::string where = " The scan file " + name;
  // Files written on old Macintosh systems end their lines with a CR alone.
  io::line_source src(&file, io::line_ends::lf_or_cr);
  std::string line;
  bool layout_known = false, commas = false;
  std::vector<std::string> labels;  // the header's names; empty: none
  std::size_t ncols = 0;
  long first_line = 0;
  column_layout l;
  scan_columns cols;
  while (src.next(line)) {
    const long at = src.records();
    const std::string at_line = where + ", line " + std::to_string(at) + ": ";
    if (cut_line(line)) refuse_scan(at_line + "longer than " + std::to_string(io::max_record) + " characters");
    std::string_view text(line);
    if (at == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
    text = trimmed(text.substr(0, text.find('#')));
    if (text.empty()) continue;
    // The first line decides the separator for the whole file: an empty
    // field between two commas is a missing value, and blanks around
    // commas are no separators.
    if (!layout_known) commas = text.find(',') != std::string_view::npos;
    const std::vector<std::string_view> fields = commas ? comma_fields(text) : blank_fields(text);
    if (!layout_known) {
      layout_known = true;
      ncols = fields.size();
      first_line = at;
      bool all_numbers = true;
      double v;
      for (std::string_view f : fields)
        if (!f.empty() && !scan_number(f, v)) all_numbers = false;
      if (!all_numbers) labels.assign(fields.begin(), fields.end());
      l = choose_columns(opt, labels, ncols, first_line, where);
      if (!all_numbers) continue;
    }
    if (fields.size() != ncols)
      refuse_scan(at_line + std::to_string(fields.size()) + (fields.size() == 1 ? " value" : " values") +
                  (labels.empty() ? " where line " + std::to_string(first_line) + " has " + std::to_string(ncols)
                                  : " where the header names " + std::to_string(ncols) + " columns"));
    auto value = [&](std::size_t c, int role) {
      double v;
      if (fields[c].empty()) return std::numeric_limits<double>::quiet_NaN();
      if (!scan_number(fields[c], v))
        refuse_scan(at_line + "'" + printable(fields[c]) + "' in column " + std::to_string(c + 1) + " (" +
                    role_names[role] + ") is not a number");
      return v;
    };
    const double psi = value(l.psi, 0), counts = value(l.counts, 1);
    double error = 0, monitor = 0;
    if (l.error != none) error = value(l.error, 2);
    if (l.monitor != none) monitor = value(l.monitor, 3);
    cols.add(at, psi, counts, l.error != none ? &error : nullptr, l.monitor != none ? &monitor : nullptr);
    if (cols.size() > max_scan_points)
      refuse_scan(where + " holds more than " + std::to_string(max_scan_points) + " points (line " +
                  std::to_string(at) + ")");
  }
  return points_with_notes(cols, name, where);
}

point_scan read_column_scan_file(const std::string& path, const column_scan_options& opt) {
  std::ifstream file = open_scan_text(path, "scan file");
  return read_column_scan(file, path, opt);
}

}  // namespace korva
