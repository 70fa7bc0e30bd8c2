// Scans of numbered-scan files.
#include "measured/numbered_scans.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <string_view>
#include <vector>

#include "io/lines.h"
#include "measured/scan_table.h"

namespace korva {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// t starts with the key ("#S") followed by a blank or the end.
bool is_key(std::string_view t, std::string_view key) {
  return t.starts_with(key) && (t.size() == key.size() || t[key.size()] == ' ' || t[key.size()] == '\t');
}

bool continued(std::string_view t) {
  t = trimmed(t);
  return !t.empty() && t.back() == '\\';
}

bool whole_int(std::string_view s, int& n) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The labels of a #L line: separated by a tab or by two or more blanks.
std::vector<std::string> wide_labels(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool sep = text[i] == '\t' || (text[i] == ' ' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'));
    if (!sep) {
      cur += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The scan numbers as runs: "1-4, 7, 9-10", cut after 20 runs.
std::string number_runs(std::vector<int> n) {
  std::sort(n.begin(), n.end());
  n.erase(std::unique(n.begin(), n.end()), n.end());
  std::string s;
  std::size_t runs = 0;
  for (std::size_t i = 0; i < n.size();) {
    std::size_t j = i;
    while (j + 1 < n.size() && n[j + 1] == n[j] + 1) ++j;
    if (++runs > 20) {
      s += ", ...";
      break;
    }
    if (i) s += ", ";
    s += std::to_string(n[i]);
    if (j > i) s.append(1, '-').append(std::to_string(n[j]));
    i = j + 1;
  }
  return s;
}

const char* const role_names[] = {"psi", "counts", "error", "monitor"};

// The scan being read: the last one so far that the options choose.  A
// fault is kept, not thrown, until the file's end shows that this scan is
// the one read.
struct scan_candidate {
  std::string number_text;
  long line = 0;
  std::string where;
  std::string fault;
  bool have_labels = false;
  std::string label_text;
  long declared = -1;  // columns #N gives
  bool resolved = false;
  std::vector<std::string> labels;
  std::array<std::size_t, 4> col{none, none, none, none};  // psi, counts, error, monitor
  scan_columns cols;

  void fail(const std::string& message) {
    if (fault.empty()) fault = message;
  }

  // The labels and the columns chosen, at the first data line (of n values).
  void resolve(std::size_t n, const numbered_scan_options& opt) {
    resolved = true;
    // Labels separated by single blanks, as some writers have them: taken
    // when only they count as many columns as #N (or the data) have.
    const std::size_t expected = declared > 0 ? static_cast<std::size_t>(declared) : n;
    labels = wide_labels(label_text);
    std::vector<std::string> narrow;
    for (std::string_view f : blank_fields(label_text)) narrow.emplace_back(f);
    if (labels.size() != expected && narrow.size() == expected) labels = narrow;
    if (labels.size() < 2) {
      fail(where + ": its #L line names " + std::to_string(labels.size()) +
           (labels.size() == 1 ? " column" : " columns") + "; a scan needs psi and counts");
      return;
    }
    auto pick = [&](const std::string& choice) {
      std::string f;
      const std::size_t c = pick_column(choice, labels, labels.size(), where, f);
      if (c == none) fail(f);
      return c;
    };
    if (opt.psi_column.empty()) {
      std::vector<std::size_t> at;
      for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == "psi" || labels[i] == "Psi" || labels[i] == "azimuth") at.push_back(i);
      if (at.empty())
        fail(where + " has no column labelled psi, Psi or azimuth: name the psi column; its columns are: " +
             quoted_list(labels));
      else if (at.size() > 1)
        fail(where + " has columns '" + labels[at[0]] + "' and '" + labels[at[1]] + "': name the psi column");
      else
        col[0] = at[0];
    } else {
      col[0] = pick(opt.psi_column);
    }
    col[1] = opt.counts_column.empty() ? labels.size() - 1 : pick(opt.counts_column);
    if (!opt.error_column.empty()) col[2] = pick(opt.error_column);
    if (!opt.monitor_column.empty()) col[3] = pick(opt.monitor_column);
    if (!fault.empty()) return;
    for (std::size_t a = 0; a < col.size(); ++a)
      for (std::size_t b = a + 1; b < col.size(); ++b)
        if (col[a] != none && col[a] == col[b])
          fail(where + ": the " + role_names[a] + " and " + role_names[b] + " columns are both '" +
               printable(labels[col[a]]) + "'");
  }

  void data_line(long at, std::string_view text, const numbered_scan_options& opt) {
    const std::string at_line = where + ", line " + std::to_string(at) + ": ";
    if (!have_labels) return fail(at_line + "numbers before the #L line that labels the columns");
    const std::vector<std::string_view> fields = blank_fields(text);
    if (!resolved) resolve(fields.size(), opt);
    if (!fault.empty()) return;
    if (fields.size() != labels.size())
      return fail(at_line + std::to_string(fields.size()) + (fields.size() == 1 ? " value" : " values") +
                  " where #L names " + std::to_string(labels.size()) + " columns");
    std::array<double, 4> v{};
    for (std::size_t r = 0; r < col.size(); ++r) {
      if (col[r] == none) continue;
      if (!scan_number(fields[col[r]], v[r]))
        return fail(at_line + "'" + printable(fields[col[r]]) + "' in the column '" + printable(labels[col[r]]) +
                    "' is not a number");
    }
    cols.add(at, v[0], v[1], col[2] != none ? &v[2] : nullptr, col[3] != none ? &v[3] : nullptr);
    if (cols.size() > max_scan_points)
      fail(where + " holds more than " + std::to_string(max_scan_points) + " points (line " + std::to_string(at) + ")");
  }

  void label_line(long at, std::string_view text) {
    if (cols.size() > 0) {
      // A #L after data lines (a scan resumed): the same columns or none.
      if (text != label_text)
        fail(where + ", line " + std::to_string(at) + ": a second #L line, after data, labels other columns");
      return;
    }
    have_labels = true;
    label_text = std::string(text);
    resolved = false;
  }
};

}  // namespace

point_scan read_numbered_scan(std::istream& file, const std::string& name, const numbered_scan_options& opt) {
  const std::string file_where = " The numbered-scan file " + name;
  io::line_source src(&file, io::line_ends::lf_or_cr);
  std::string line;
  std::vector<int> numbers;  // of the #S lines that give one
  std::map<int, int> times;  // how often each number has come so far
  long scans = 0;
  bool mca = false;     // within an MCA record continued by '\'
  bool chosen = false;  // within the scan the options choose
  bool found = false;
  int same_number = 0;  // scans with the chosen scan's number
  scan_candidate cand;
  while (src.next(line)) {
    const long at = src.records();
    const std::string_view t = trimmed(line);
    if (mca && !t.starts_with("#")) {
      mca = continued(t) && !cut_line(line);
      continue;
    }
    mca = false;
    if (t.empty()) continue;
    if (t.front() == '@') {
      mca = continued(t) && !cut_line(line);
      continue;
    }
    if (is_key(t, "#S")) {
      const std::vector<std::string_view> f = blank_fields(t.substr(2));
      const std::string number_text = f.empty() ? std::string() : printable(f[0]);
      int n = 0;
      const bool numbered = !f.empty() && whole_int(f[0], n);
      ++scans;
      if (numbered) numbers.push_back(n), ++times[n];
      chosen = !opt.scan_number || (numbered && n == *opt.scan_number);
      if (!chosen) continue;
      found = true;
      cand = scan_candidate{};
      cand.number_text = number_text.empty() ? "at line " + std::to_string(at) : number_text;
      cand.line = at;
      cand.where = file_where + ", scan " + cand.number_text;
      // The scan read is the last with its number: no later one counts.
      same_number = numbered ? times[n] : 0;
      continue;
    }
    if (!chosen || !cand.fault.empty()) continue;
    const bool labels = is_key(t, "#L");
    if (t.front() == '#' && !labels) {
      int n = 0;
      if (is_key(t, "#N") && !blank_fields(t.substr(2)).empty() && whole_int(blank_fields(t.substr(2))[0], n))
        cand.declared = n;
      continue;
    }
    if (cut_line(line)) {
      cand.fail(cand.where + ", line " + std::to_string(at) + ": longer than " + std::to_string(io::max_record) +
                " characters");
      continue;
    }
    if (labels)
      cand.label_line(at, trimmed(t.substr(2)));
    else
      cand.data_line(at, t, opt);
  }
  if (scans == 0) refuse_scan(file_where + " holds no scan (no line starting #S)");
  if (!found)
    refuse_scan(file_where + " has no scan " + std::to_string(*opt.scan_number) +
                (numbers.empty() ? "; its #S lines give no scan numbers" : "; its scans are " + number_runs(numbers)));
  if (!cand.fault.empty()) refuse_scan(cand.fault);
  point_scan s = points_with_notes(cand.cols, name + ", scan " + cand.number_text, cand.where);
  if (same_number > 1)
    s.notes.insert(s.notes.begin(), "the file has " + std::to_string(same_number) + " scans numbered " +
                                        cand.number_text + "; the last one, at line " + std::to_string(cand.line) +
                                        ", is read");
  return s;
}

point_scan read_numbered_scan_file(const std::string& path, const numbered_scan_options& opt) {
  std::ifstream file = open_scan_text(path, "numbered-scan file");
  return read_numbered_scan(file, path, opt);
}

}  // namespace korva
