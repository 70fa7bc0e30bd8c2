// Scans as instruments write them today: columns of numbers and numbered-scan files,
// read into the points of the fit; the values expected are worked out by
// hand from the small files written here.  Damaged and hostile files end
// in a one-line message naming the problem, or in points without a NaN.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/job_stop.h"
#include "measured/column_scan.h"
#include "measured/numbered_scans.h"

namespace korva {
namespace {

using vec = std::vector<double>;

struct outcome {
  bool stopped = false;
  std::string message;  // the job_stop's text
  point_scan scan;
};

outcome columns(const std::string& text, const column_scan_options& opt = {}) {
  std::istringstream in(text);
  try {
    return {false, "", read_column_scan(in, "t.dat", opt)};
  } catch (const job_stop& e) {
    return {true, e.listing_text(), {}};
  }
}

outcome numbered(const std::string& text, const numbered_scan_options& opt = {}) {
  std::istringstream in(text);
  try {
    return {false, "", read_numbered_scan(in, "t.dat", opt)};
  } catch (const job_stop& e) {
    return {true, e.listing_text(), {}};
  }
}

column_scan_options cols(std::string psi, std::string counts, std::string monitor = "", std::string error = "") {
  return {std::move(psi), std::move(counts), std::move(monitor), std::move(error)};
}

numbered_scan_options numbered_opt(std::optional<int> n, std::string psi = "", std::string counts = "",
                           std::string monitor = "", std::string error = "") {
  return {n, std::move(psi), std::move(counts), std::move(monitor), std::move(error)};
}

std::string all_notes(const point_scan& s) {
  std::string t;
  for (const std::string& n : s.notes) t += n + "\n";
  return t;
}

// What every point_scan a reader returns must be, whatever the file.
void expect_sane(const point_scan& s) {
  ASSERT_FALSE(s.psi_deg.empty());
  ASSERT_EQ(s.intensity.size(), s.psi_deg.size());
  ASSERT_EQ(s.error.size(), s.psi_deg.size());
  for (std::size_t i = 0; i < s.psi_deg.size(); ++i) {
    EXPECT_TRUE(std::isfinite(s.psi_deg[i]) && std::isfinite(s.intensity[i]));
    EXPECT_TRUE(std::isfinite(s.error[i]) && s.error[i] > 0);
  }
  for (double m : s.monitor_share) EXPECT_TRUE(std::isfinite(m) && m > 0);
}

void expect_points(const outcome& o, const vec& psi, const vec& y, const vec& err) {
  ASSERT_FALSE(o.stopped) << o.message;
  expect_sane(o.scan);
  EXPECT_EQ(o.scan.psi_deg, psi);
  ASSERT_EQ(o.scan.intensity.size(), y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    EXPECT_NEAR(o.scan.intensity[i], y[i], 1e-12 * std::fabs(y[i]));
    EXPECT_NEAR(o.scan.error[i], err[i], 1e-12 * err[i]);
  }
}

TEST(ColumnScan, LayoutsAndChoicesOfColumns) {
  // Monitor 1 and 3 about their mean 2: shares 0.5 and 1.5.
  const double r2 = std::sqrt(2.0);
  const struct {
    const char* what;
    std::string text;
    column_scan_options opt;
    vec psi, y, err;
    bool poisson;
  } cases[] = {
      {"blanks, Poisson errors", "10 100\n10.5  400\n", {}, {10, 10.5}, {100, 400}, {10, 20}, true},
      {"tabs, CRLF, comments, inline comment", "# psi scan\r\n\r\n10\t100\r\n11\t400  # peak\r\n", {},
       {10, 11}, {100, 400}, {10, 20}, true},
      {"commas with an error column", "10,100,5\n11, 400 ,7\n", {}, {10, 11}, {100, 400}, {5, 7}, false},
      {"CR line ends, quoted header, byte-order mark", "\xEF\xBB\xBF\"psi\",\"counts\"\r1,4\r2,9\r", {},
       {1, 2}, {4, 9}, {2, 3}, true},
      {"header, chosen by name, monitor", "# made by hand\npsi  mon  det\n10 1 100\n11 3 100\n",
       cols("psi", "det", "mon"), {10, 11}, {200, 100 / 1.5}, {20, 10 / 1.5}, true},
      {"name equal but for case", "Psi Det\n10 100\n", cols("psi", "DET"), {10}, {100}, {10}, true},
      {"chosen by number, error by name", "t psi det sig\n0 10 100 2\n0 11 400 4\n", cols("2", "3", "", "sig"),
       {10, 11}, {100, 400}, {2, 4}, false},
      {"without header by number", "0 10 100\n0 11 400\n", cols("2", "3"), {10, 11}, {100, 400}, {10, 20}, true},
      {"third column as monitor is no error", "10 100 1\n11 100 3\n", cols("", "", "3"), {10, 11},
       {200, 100 / 1.5}, {20, 10 / 1.5}, true},
      {"given error with monitor", "10 100 1 4\n11 200 3 6\n", cols("", "", "3", "4"), {10, 11}, {200, 400 / 3.0},
       {8, 4}, false},
      {"a third column of errors when psi and counts are the first two", "psi counts err\n1 2 0.5\n", {}, {1}, {2},
       {0.5}, false},
      {"Poisson at least 1", "1 0\n2 2\n", {}, {1, 2}, {0, 2}, {1, r2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome o = columns(c.text, c.opt);
    expect_points(o, c.psi, c.y, c.err);
    EXPECT_EQ(o.scan.poisson, c.poisson);
    EXPECT_EQ(o.scan.source, "t.dat");
    EXPECT_EQ(o.scan.dropped, 0);
    EXPECT_EQ(o.scan.monitor_share.empty(), c.opt.monitor_column.empty());
  }
}

// Two scans with a monitor column, a file header, comments and MCA lines
// (one continued by '\' onto a line of numbers) among the data.
const std::string two_scans =
    "#F t.dat\n#E 1700000000\n#D Mon Jan 01 12:00:00 2024\n#O0 Two Theta  Theta  Chi  Phi\n\n"
    "#S 1  ascan  psi 0 1 2 1\n#D Mon Jan 01 12:01:00 2024\n#N 5\n"
    "#L Two Theta  psi  Monitor  Seconds  Detector\n"
    "20 0 1000 1 100\n20 0.5 1000 1 144\n@A 1 2 3 \\\n 4 5 6\n20 1 1000 1 121\n\n"
    "#S 2  ascan  psi 0 1 1 1\n#C counting on the monitor\n#P0 20 10 0 0\n#N 5\n"
    "#L Two Theta  psi  Monitor  Seconds  Detector\n"
    "20 0 500 1 50\n#C a comment among the data\n20 1 1500 1 300\n";

TEST(NumberedScans, ScansAndColumnsChosen) {
  const struct {
    const char* what;
    std::string text;
    numbered_scan_options opt;
    vec psi, y, err;
    std::string source, note;
  } cases[] = {
      {"the last scan by default, counts the last column", two_scans, {}, {0, 1}, {50, 300},
       {std::sqrt(50.0), std::sqrt(300.0)}, "t.dat, scan 2", ""},
      {"scan 1 by number, MCA lines passed over", two_scans, numbered_opt(1), {0, 0.5, 1}, {100, 144, 121},
       {10, 12, 11}, "t.dat, scan 1", ""},
      {"the monitor by label, #L after comments", two_scans, numbered_opt(2, "", "", "Monitor"), {0, 1}, {100, 200},
       {std::sqrt(50.0) / 0.5, std::sqrt(300.0) / 1.5}, "t.dat, scan 2", ""},
      {"a label with a blank, label but for case", two_scans, numbered_opt(1, "Two Theta", "detector"), {20, 20, 20},
       {100, 144, 121}, {10, 12, 11}, "t.dat, scan 1", "1 psi value appears more than once (20 on lines 10, 11, 14)"},
      {"an error column, azimuth", "#S 5 x\n#L azimuth  sig  I\n3 2 40\n", numbered_opt(std::nullopt, "", "", "", "sig"),
       {3}, {40}, {2}, "t.dat, scan 5", ""},
      {"labels separated by single blanks, as #N counts them", "#S 3 x\n#N 3\n#L Psi mon det\n1 1 9\n", {}, {1}, {9},
       {3}, "t.dat, scan 3", ""},
      {"a number met twice: the last scan with it; a fault in the first no matter",
       "#S 1 a\n#L psi  det\n1\n#S 2 b\n#L psi  det\n5 5\n#S 1 c\n#L psi  det\n2 16\n", numbered_opt(1), {2}, {16}, {4},
       "t.dat, scan 1", "the file has 2 scans numbered 1; the last one, at line 7, is read"},
      {"data before the first scan are not read", "1 2 3\n#S 4 x\n#L psi  det\n1 4\n", {}, {1}, {4}, {2},
       "t.dat, scan 4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome o = numbered(c.text, c.opt);
    expect_points(o, c.psi, c.y, c.err);
    EXPECT_EQ(o.scan.source, c.source);
    if (c.note.empty()) {
      EXPECT_TRUE(o.scan.notes.empty()) << all_notes(o.scan);
    } else {
      EXPECT_NE(all_notes(o.scan).find(c.note), std::string::npos) << all_notes(o.scan);
    }
  }
}

// Damaged and hostile files: each ends either in a message naming the
// problem (on one line, with its line number where there is one), or in
// points without a NaN and notes on what was left out or is odd.
TEST(ModernScans, DamagedFilesEndInAMessageOrInCleanPoints) {
  const std::string long_line(70000, '1');
  const struct {
    const char* what;
    bool is_numbered;
    std::string text;
    column_scan_options copt;
    numbered_scan_options sopt;
    std::string message;  // empty: points are read
    std::size_t points;
    int dropped;
    std::string note;
  } cases[] = {
      {"empty", false, "", {}, {}, " The scan file t.dat holds no data points", 0, 0, ""},
      {"comments and a header only", false, "# x\npsi counts\n", {}, {}, "holds no data points", 0, 0, ""},
      {"one column", false, "1\n2\n", {}, {}, "t.dat has one column (line 1); a scan needs psi and counts", 0, 0, ""},
      {"too few values", false, "psi counts err\n1 2 3\n4 5\n", {}, {},
       "t.dat, line 3: 2 values where the header names 3 columns", 0, 0, ""},
      {"too many values, no header", false, "1 2\n\n3 4 5\n", {}, {}, "line 3: 3 values where line 1 has 2", 0, 0, ""},
      {"junk", false, "1 2\n3 x7\n", {}, {}, "line 2: 'x7' in column 2 (counts) is not a number", 0, 0, ""},
      {"control bytes", false, std::string("1 2\n3 \x01\0", 8) + "\n", {}, {}, "line 2: '?" "?' in column 2", 0, 0, ""},
      {"name without header", false, "1 2\n", cols("", "det"), {},
       "names no columns, so the column 'det' can only be given by its number (1 to 2)", 0, 0, ""},
      {"missing name", false, "psi det\n1 2\n", cols("", "", "mon"), {},
       "t.dat has no column named 'mon'; its columns are: 'psi', 'det'", 0, 0, ""},
      {"number out of range", false, "1 2\n", cols("", "5"), {}, "has no column 5; it has 2 columns", 0, 0, ""},
      {"column 0", false, "1 2\n", cols("0", ""), {}, "has no column 0", 0, 0, ""},
      {"name met twice", false, "psi c c\n1 2 3\n", cols("", "c"), {}, "has 2 columns named 'c', numbers 2 and 3", 0,
       0, ""},
      {"one column for two", false, "1 2\n", cols("2", ""), {}, "the psi and counts columns are both column 2", 0, 0,
       ""},
      {"line too long", false, "1 2\n" + long_line + "\n", {}, {}, "line 2: longer than 65536 characters", 0, 0, ""},
      {"nothing usable", false, "1 nan\nnan 2\n", {}, {},
       "holds no usable data point: all 2 have psi or counts not a finite number (lines 1, 2)", 0, 0, ""},
      {"NaN and infinities left out", false, "1 nan\n2 inf\n3 5\n-inf 4\n1e999 3\n", {}, {}, "", 1, 4,
       "4 points left out for psi or counts not a finite number: lines 1, 2, 4, 5"},
      {"empty comma fields are missing values", false, "psi,counts\n1,4\n2,\n", {}, {}, "", 1, 1, "line 3"},
      {"errors not above 0", false, "1 5 -1\n2 5 0\n3 5 1\n", {}, {}, "", 1, 2,
       "or error not above 0: lines 1, 2"},
      {"huge numbers", false, "1 1e308\n2 1e-400\n-1e300 7\n", {}, {}, "", 3, 0, ""},
      {"a huge monitor", false, "1 5 1e308\n2 5 1e308\n", cols("", "", "3"), {}, "", 2, 0, ""},
      {"one point", false, "5 10\n", {}, {}, "", 1, 0, ""},
      {"psi met twice and turning back", false, "1 5\n2 5\n1 6\n3 7\n", {}, {}, "", 4, 0,
       "1 psi value appears more than once (1 on lines 1, 3); all points are kept\n"
       "psi turns back 2 times, at lines 3, 4; the points are kept in file order"},
      {"no scan", true, "1 2\n#L psi  det\n", {}, {}, " The numbered-scan file t.dat holds no scan (no line starting #S)", 0,
       0, ""},
      {"missing scan", true, two_scans, {}, numbered_opt(7),
       " The numbered-scan file t.dat has no scan 7; its scans are 1-2", 0, 0, ""},
      {"missing column", true, two_scans, {}, numbered_opt(2, "", "", "mon"),
       " The numbered-scan file t.dat, scan 2 has no column named 'mon'; its columns are: 'Two Theta', 'psi', 'Monitor', "
       "'Seconds', 'Detector'",
       0, 0, ""},
      {"no psi label", true, "#S 1 x\n#L th  det\n1 2\n", {}, {},
       "scan 1 has no column labelled psi, Psi or azimuth: name the psi column", 0, 0, ""},
      {"two psi labels", true, "#S 1 x\n#L psi  azimuth  det\n1 2 3\n", {}, {},
       "has columns 'psi' and 'azimuth': name the psi column", 0, 0, ""},
      {"short data line", true, "#S 1 x\n#L psi  mon  det\n1 2 3\n1 2\n", {}, {},
       "t.dat, scan 1, line 4: 2 values where #L names 3 columns", 0, 0, ""},
      {"data before #L", true, "#S 1 x\n1 2\n#L psi  det\n", {}, {},
       "scan 1, line 2: numbers before the #L line that labels the columns", 0, 0, ""},
      {"junk in a column read", true, "#S 1 x\n#L psi  det\n1 2\n1 zz\n", {}, {},
       "line 4: 'zz' in the column 'det' is not a number", 0, 0, ""},
      {"a second #L after data", true, "#S 1 x\n#L psi  det\n1 2\n#L psi  mon  det\n1 2 3\n", {}, {},
       "line 4: a second #L line, after data, labels other columns", 0, 0, ""},
      {"scan without data", true, "#S 1 x\n#L psi  det\n#C aborted\n", {}, {}, "t.dat, scan 1 holds no data points",
       0, 0, ""},
      {"unnumbered #S", true, "#S\n#L psi  det\n1 2\n", {}, {}, "", 1, 0, ""},
      {"an MCA line continued to the end", true, "#S 1 x\n#L psi  det\n1 2\n@A 1 \\\n2 3 4\n", {}, {}, "", 1, 0, ""},
      {"NaN in numbered-scan data", true, "#S 1 x\n#L psi  det\n1 nan\n2 4\n", {}, {}, "", 1, 1, "line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome o = c.is_numbered ? numbered(c.text, c.sopt) : columns(c.text, c.copt);
    if (!c.message.empty()) {
      ASSERT_TRUE(o.stopped) << "read " << o.scan.psi_deg.size() << " points";
      EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
      // "/,A": an empty record, then the message on one line.
      EXPECT_EQ(o.message.find('\n', 1), o.message.size() - 1) << o.message;
      continue;
    }
    ASSERT_FALSE(o.stopped) << o.message;
    expect_sane(o.scan);
    EXPECT_EQ(o.scan.psi_deg.size(), c.points);
    EXPECT_EQ(o.scan.dropped, c.dropped);
    EXPECT_NE(all_notes(o.scan).find(c.note), std::string::npos) << all_notes(o.scan);
  }
}

TEST(ModernScans, FilesByPath) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "korva_modern_scans";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path dat = dir / "scan.csv", sp = dir / "scan.dat", fifo = dir / "pipe";
  std::ofstream(dat) << "psi,counts\n1,4\n";
  std::ofstream(sp) << two_scans;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_column_scan_file(dat.string(), {}).source, dat.string());
  EXPECT_EQ(read_numbered_scan_file(sp.string(), {}).source, sp.string() + ", scan 2");
  // Refused before opening: a pipe without a writer would never open.
  const struct {
    std::string path, message;
  } refused[] = {{(dir / "none.dat").string(), "does not exist"},
                 {dir.string(), "is not a plain file"},
                 {fifo.string(), "is not a plain file"},
                 {"/dev/null", "is not a plain file"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    try {
      read_column_scan_file(r.path, {});
      ADD_FAILURE() << "read";
    } catch (const job_stop& e) {
      EXPECT_NE(e.listing_text().find(" The scan file " + r.path + " " + r.message), std::string::npos)
          << e.listing_text();
    }
    EXPECT_THROW(read_numbered_scan_file(r.path, {}), job_stop);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korva
