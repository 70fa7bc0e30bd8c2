// Numbers, columns and notes shared by the readers of column and numbered-scan files.
#include "measured/scan_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <utility>

#include "io/job_stop.h"
#include "io/lines.h"

namespace korva {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Up to eight line numbers, then how many there are in all.
std::string line_list(const std::vector<long>& lines) {
  std::string s;
  const std::size_t shown = std::min<std::size_t>(lines.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) s += (i ? ", " : "") + std::to_string(lines[i]);
  if (shown < lines.size()) s += ", ... (" + std::to_string(lines.size()) + " in all)";
  return s;
}

std::string shown_value(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace

bool scan_number(std::string_view field, double& value) {
  if (field.empty()) return false;
  const char* b = field.data();
  const char* e = b + field.size();
  // from_chars takes no '+'.
  if (*b == '+') {
    ++b;
    if (b == e || *b == '+' || *b == '-') return false;
  }
  double v = 0;
  const auto r = std::from_chars(b, e, v);
  if (r.ptr != e) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod says which (an infinity,
    // or 0 or a subnormal); the text is a whole decimal number here.
    const std::string copy(b, e);
    value = std::strtod(copy.c_str(), nullptr);
    return true;
  }
  if (r.ec != std::errc()) return false;
  value = v;
  return true;
}

std::vector<std::string_view> blank_fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool cut_line(const std::string& line) { return line.size() >= io::max_record; }

void refuse_scan(const std::string& message) { throw job_stop("/,A", {message}); }

std::ifstream open_scan_text(const std::string& path, const std::string& what) {
  namespace fs = std::filesystem;
  // A folder, a device or a pipe is no scan: /dev/zero never ends, a pipe
  // without a writer never opens.  Links are followed to what they name.
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) refuse_scan(" The " + what + " " + path + " does not exist");
  if (ec) refuse_scan(" The " + what + " " + path + " cannot be reached: " + ec.message());
  if (!fs::is_regular_file(st))
    refuse_scan(" The " + what + " " + path + " is not a plain file (a folder, a device or a pipe)");
  std::ifstream file(path, std::ios::binary);
  if (!file) refuse_scan(" The " + what + " " + path + " cannot be opened for reading");
  return file;
}

std::size_t pick_column(const std::string& choice, const std::vector<std::string>& labels, std::size_t count,
                        const std::string& where, std::string& fault) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  auto matches = [&](bool fold) {
    std::vector<std::size_t> at;
    const std::string want = fold ? lower(choice) : choice;
    for (std::size_t i = 0; i < labels.size(); ++i)
      if ((fold ? lower(labels[i]) : labels[i]) == want) at.push_back(i);
    return at;
  };
  for (bool fold : {false, true}) {
    const std::vector<std::size_t> at = matches(fold);
    if (at.size() == 1) return at[0];
    if (at.size() > 1) {
      fault = where + " has " + std::to_string(at.size()) + " columns named '" + printable(choice) + "'" +
              (fold ? " (but for case)" : "") + ", numbers " + std::to_string(at[0] + 1) + " and " +
              std::to_string(at[1] + 1) + "; choose one by its number";
      return none;
    }
  }
  std::size_t n = 0;
  const auto r = std::from_chars(choice.data(), choice.data() + choice.size(), n);
  const bool number = !choice.empty() && r.ptr == choice.data() + choice.size();
  if (number && (r.ec != std::errc() || n < 1 || n > count)) {
    fault = where + " has no column " + printable(choice) + "; it has " + std::to_string(count) +
            (count == 1 ? " column" : " columns") + ", numbered from 1";
    return none;
  }
  if (number) return n - 1;
  if (labels.empty())
    fault = where + " names no columns, so the column '" + printable(choice) + "' can only be given by its number (1 to " +
            std::to_string(count) + ")";
  else
    fault = where + " has no column named '" + printable(choice) + "'; its columns are: " + quoted_list(labels);
  return none;
}

std::string printable(std::string_view s) {
  std::string r;
  for (char c : s.substr(0, 40)) r += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  if (s.size() > 40) r += "...";
  return r;
}

std::string quoted_list(const std::vector<std::string>& labels) {
  std::string s;
  const std::size_t shown = std::min<std::size_t>(labels.size(), 40);
  for (std::size_t i = 0; i < shown; ++i) s += (i ? ", '" : "'") + printable(labels[i]) + "'";
  if (shown < labels.size()) s += ", ... (" + std::to_string(labels.size()) + " in all)";
  return s;
}

void scan_columns::add(long at, double p, double c, const double* e, const double* m) {
  line.push_back(at);
  psi.push_back(p);
  counts.push_back(c);
  if (e) error.push_back(*e);
  if (m) monitor.push_back(*m);
}

point_scan points_with_notes(const scan_columns& cols, std::string source, const std::string& where) {
  if (cols.size() == 0) refuse_scan(where + " holds no data points");
  const bool with_error = !cols.error.empty(), with_monitor = !cols.monitor.empty();
  // Points without numbers to fit are left out here, so that the notes can
  // name their lines.
  scan_columns kept;
  std::vector<long> left_out;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const double* e = with_error ? &cols.error[i] : nullptr;
    const double* m = with_monitor ? &cols.monitor[i] : nullptr;
    const bool usable = std::isfinite(cols.psi[i]) && std::isfinite(cols.counts[i]) &&
                        (!e || (std::isfinite(*e) && *e > 0)) && (!m || (std::isfinite(*m) && *m > 0));
    if (usable)
      kept.add(cols.line[i], cols.psi[i], cols.counts[i], e, m);
    else
      left_out.push_back(cols.line[i]);
  }
  const std::string why = std::string("psi or counts not a finite number") +
                          (with_error && with_monitor ? ", or error or monitor not above 0"
                           : with_error               ? ", or error not above 0"
                           : with_monitor             ? ", or monitor not above 0"
                                                      : "");
  if (kept.size() == 0)
    refuse_scan(where + " holds no usable data point: all " + std::to_string(cols.size()) + " have " + why +
                " (lines " + line_list(left_out) + ")");

  std::vector<std::string> notes;
  if (!left_out.empty())
    notes.push_back(std::to_string(left_out.size()) + (left_out.size() == 1 ? " point" : " points") +
                    " left out for " + why + ": line" + (left_out.size() == 1 ? " " : "s ") + line_list(left_out));

  // psi met more than once (two passes, a repeated point): all are fitted.
  std::vector<std::size_t> order(kept.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return kept.psi[a] < kept.psi[b]; });
  std::size_t repeated = 0;
  std::string examples;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && kept.psi[order[j]] == kept.psi[order[i]]) ++j;
    if (j - i > 1) {
      if (++repeated <= 3) {
        std::vector<long> at;
        for (std::size_t k = i; k < j; ++k) at.push_back(kept.line[order[k]]);
        examples += (repeated > 1 ? "; " : "") + shown_value(kept.psi[order[i]]) + " on lines " + line_list(at);
      }
    }
    i = j;
  }
  if (repeated > 0)
    notes.push_back(std::to_string(repeated) + (repeated == 1 ? " psi value appears" : " psi values appear") +
                    " more than once (" + examples + (repeated > 3 ? "; ..." : "") + "); all points are kept");

  // psi turning back: the fit takes the points in any order, but two scans
  // in one, or a jump, is worth knowing.
  std::vector<long> turns;
  int direction = 0;
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const int d = kept.psi[i] > kept.psi[i - 1] ? 1 : kept.psi[i] < kept.psi[i - 1] ? -1 : 0;
    if (d == 0) continue;
    if (direction != 0 && d != direction) turns.push_back(kept.line[i]);
    direction = d;
  }
  if (!turns.empty())
    notes.push_back("psi turns back " + (turns.size() == 1 ? std::string("once, at line ") : std::to_string(turns.size()) + " times, at lines ") +
                    line_list(turns) + "; the points are kept in file order");

  point_scan s = points_of(std::move(kept.psi), std::move(kept.counts), std::move(kept.error), kept.monitor,
                           std::move(source));
  if (s.dropped > 0)
    notes.push_back(std::to_string(s.dropped) + (s.dropped == 1 ? " point" : " points") +
                    " left out whose counts over the monitor's share exceed the range of numbers");
  if (s.psi_deg.empty())
    refuse_scan(where + " holds no usable data point: the counts over the monitor's share exceed the range of numbers");
  s.dropped += static_cast<int>(left_out.size());
  s.notes = std::move(notes);
  return s;
}

}  // namespace korva
