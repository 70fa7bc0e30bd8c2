// The psi-energy map page: header, axes and legend texts, everything drawn
// kept inside the frame (traces cut where they cross it), the pen of strong
// and weak traces, rises and falls, labels of the strongest without overlap,
// degenerate records, and the page rendered by Ghostscript.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "plot/postscript.h"
#include "job_runner.h"
#include "plot/psi_energy_plot.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string s; std::getline(in, s);) v.push_back(s);
  return v;
}

bool has_line(const std::vector<std::string>& lines, const std::string& s) {
  return std::find(lines.begin(), lines.end(), s) != lines.end();
}

// A straight trace from (psi0, e0) to (psi1, e1) in n points.
map_trace straight(float psi0, float e0, float psi1, float e1, float strength, bool rise, miller h2, int n = 9) {
  map_trace t;
  for (int i = 0; i < n; ++i) {
    const float f = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
    t.psi_deg.push_back(psi0 + f * (psi1 - psi0));
    t.energy_kev.push_back(e0 + f * (e1 - e0));
  }
  t.strength = strength, t.rise = rise, t.h2 = h2;
  return t;
}

// The plot frame in points as the frame line of the page gives it.
struct frame_pt {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double x(double psi, double lo, double hi) const { return x0 + (psi - lo) / (hi - lo) * (x1 - x0); }
  double y(double e, double lo, double hi) const { return y0 + (e - lo) / (hi - lo) * (y1 - y0); }
};

struct point {
  double x, y;
};

// What the page draws, read back from its lines.
struct page {
  std::vector<std::string> lines;
  frame_pt frame;
  std::vector<std::vector<double>> boxes;  // windows: x0 y0 x1 y1
  struct polyline {
    std::vector<point> pts;
    double width = 0;
    std::string rgb;
  };
  std::vector<polyline> traces;
  struct label {
    double x, y;
    std::string text;
  };
  std::vector<label> labels;
};

page read_page(const std::string& text) {
  page pg;
  pg.lines = split_lines(text);
  std::string section;
  double width = 0;
  std::string rgb;
  point at{0, 0};
  for (const std::string& s : pg.lines) {
    if (s.rfind("% ", 0) == 0) section = s.substr(2);
    std::istringstream in(s);
    if (s.rfind("newpath", 0) == 0 && pg.frame.x1 == 0) {  // the plot frame, the first outline drawn
      std::string w;
      double x, y, h, wd;
      in >> w >> x >> y >> w >> w >> h >> w >> wd;
      pg.frame = {x, x + wd, y, y + h};
      continue;
    }
    std::vector<std::string> tok;
    for (std::string t; in >> t;) tok.push_back(t);
    if (tok.empty()) continue;
    if (tok.back() == "setlinewidth") width = std::stod(tok[0]);
    if (tok.back() == "setrgbcolor") rgb = tok[0] + " " + tok[1] + " " + tok[2];
    if (section == "windows" && tok.back() == "rectfill") {
      const double x = std::stod(tok[0]), y = std::stod(tok[1]);
      pg.boxes.push_back({x, y, x + std::stod(tok[2]), y + std::stod(tok[3])});
    }
    if (section == "traces") {
      for (std::size_t i = 0; i + 2 < tok.size(); i += 3) {
        const std::string& op = tok[i + 2];
        if (op != "m" && op != "l") break;
        const point q{std::stod(tok[i]), std::stod(tok[i + 1])};
        if (op == "m")
          pg.traces.push_back({{q}, width, rgb});
        else
          pg.traces.back().pts.push_back(q);
      }
    }
    if (section == "labels") {
      if (tok.size() == 3 && tok[2] == "m") at = {std::stod(tok[0]), std::stod(tok[1])};
      if (s.front() == '(' && s.ends_with(") s")) pg.labels.push_back({at.x, at.y, s.substr(1, s.size() - 4)});
    }
  }
  return pg;
}

class PsiEnergyMap : public ::testing::Test {
 protected:
  void SetUp() override {
    m.title = "GaAs 0 0 2 map";
    m.h1 = {1, -1, 3};
    m.psi_from_deg = -180, m.psi_to_deg = 180;
    m.energy_from_kev = 4, m.energy_to_kev = 12;
    m.energy_step_kev = 0.5f;
    m.threshold = 5;
    m.dispersion = "f' and f'' at each energy";
  }
  std::string draw(const fs::path& file = {}) {
    plot_file p{file.empty() ? std::tmpfile() : std::fopen(file.c_str(), "w+"), &listing};
    EXPECT_NE(p.file, nullptr);
    draw_psi_energy_map(p, m, now);
    return korva::testing::read_back_and_close(p.file);
  }
  psi_energy_plot_input m;
  clock_reading now{2001, 4, 4, 10, 0, 0, 0};
  std::ostringstream listing;
};

// ---- texts -----------------------------------------------------------------

TEST_F(PsiEnergyMap, PageHasItsDocumentCommentsHeaderAxesAndLegend) {
  struct row {
    bool relative;
    float threshold;
    const char* line;
  };
  for (const row& r : {row{false, 5, "(Threshold: 5 cps) s"},
                       row{true, 0.01f, "(Threshold: relative, 0.01 of the strongest event at each energy) s"}}) {
    SCOPED_TRACE(r.line);
    m.relative_threshold = r.relative, m.threshold = r.threshold;
    const auto L = split_lines(draw());
    ASSERT_GT(L.size(), 12u);
    EXPECT_EQ(L[0], "%!PS-Adobe-3.0");
    EXPECT_EQ(L[3], "%%BoundingBox: 28 28 764 567");
    EXPECT_EQ(L[8], "<< /PageSize [842 595] >> setpagedevice");
    EXPECT_EQ(L[10], "%%Page: 1 1");
    EXPECT_EQ(std::vector<std::string>(L.end() - 3, L.end()),
              (std::vector<std::string>{"showpage", "%%Trailer", "%%EOF"}));
    for (const char* s : {"(GaAs 0 0 2 map) s", "(Primary h1:  1 -1 3) s", "(Dispersion: f' and f'' at each energy) s",
                          "(04 . 04 . 01) s", "(10 . 00 . 00) s", "(psi \\(deg\\)) s", "(E \\(keV\\)) s",
                          "(rise \\(a peak\\)) s", "(fall \\(a dip\\)) s", r.line})
      EXPECT_TRUE(has_line(L, s)) << s;
  }
  EXPECT_EQ(listing.str(), "");
}

// Numbered ticks at round values across the whole range, ends included.
TEST_F(PsiEnergyMap, AxesAreNumberedAtRoundValues) {
  struct row {
    float psi_lo, psi_hi, e_lo, e_hi;
    std::vector<std::string> numbers, absent;
  };
  const row rows[] = {
      {-180, 180, 4, 12, {"-180", "-150", "-90", "0", "30", "180", "4", "5", "12"}, {"-210", "210", "-0", "3", "13"}},
      {0, 360, 4, 12, {"0", "30", "330", "360"}, {"-30", "390"}},
      {0, 2.5f, 8.0f, 8.3f, {"0.0", "0.5", "2.5", "8.00", "8.05", "8.30"}, {"3.0", "8.35", "7.95"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.psi_hi);
    m.psi_from_deg = r.psi_lo, m.psi_to_deg = r.psi_hi, m.energy_from_kev = r.e_lo, m.energy_to_kev = r.e_hi;
    const auto L = split_lines(draw());
    for (const auto& n : r.numbers) EXPECT_TRUE(has_line(L, "(" + n + ") s")) << n;
    for (const auto& n : r.absent) EXPECT_FALSE(has_line(L, "(" + n + ") s")) << n;
  }
}

// ---- geometry ----------------------------------------------------------------

// Traces and windows reaching past every side of the frame are cut at it; a
// trace is cut where it crosses, a window across the end of the psi range
// is drawn in its two parts.
TEST_F(PsiEnergyMap, NothingIsDrawnOutsideTheFrame) {
  m.traces = {straight(-10, 3, 10, 5, 100, true, {1, 0, 0}),       // enters through the bottom at psi 0, E 4
              straight(150, 10, 210, 14, 50, false, {0, 1, 0}),    // leaves through the right and the top
              straight(-250, 6, -150, 6, 10, true, {0, 0, 1}),     // enters through the left
              straight(0, 20, 90, 30, 1000, true, {1, 1, 1}),      // wholly above
              straight(-90, 5, -90, 11, 5, false, {2, 0, 0}, 81)};  // inside, in many points
  m.windows = {{6, -10, 10}, {8, 170, -170}, {12, -200, -100}, {30, 0, 10}};
  const page pg = read_page(draw());
  const frame_pt& f = pg.frame;
  ASSERT_GT(f.x1, f.x0);
  ASSERT_GT(f.y1, f.y0);
  const double tol = 0.11;  // the page's 0.1 pt, and a rounding
  const auto inside = [&](point q) {
    return q.x >= f.x0 - tol && q.x <= f.x1 + tol && q.y >= f.y0 - tol && q.y <= f.y1 + tol;
  };
  ASSERT_EQ(pg.traces.size(), 4u);
  for (const auto& t : pg.traces) {
    ASSERT_GE(t.pts.size(), 2u);
    for (std::size_t i = 0; i < t.pts.size(); ++i) {
      EXPECT_TRUE(inside(t.pts[i])) << t.pts[i].x << " " << t.pts[i].y;
      if (i > 0) {
        EXPECT_TRUE(t.pts[i].x != t.pts[i - 1].x || t.pts[i].y != t.pts[i - 1].y) << "repeated point";
      }
    }
  }
  // Straight lines need no more than their two ends.
  for (const auto& t : pg.traces) EXPECT_EQ(t.pts.size(), 2u);
  // Where the cut ends lie: the crossings of the straight lines with the frame.
  const auto at = [&](double psi, double e) { return point{f.x(psi, -180, 180), f.y(e, 4, 12)}; };
  const std::vector<std::pair<point, point>> ends = {
      {at(-180, 6), at(-150, 6)}, {at(0, 4), at(10, 5)}, {at(150, 10), at(180, 12)}, {at(-90, 5), at(-90, 11)}};
  for (const auto& [a, b] : ends) {
    bool found = false;
    for (const auto& t : pg.traces)
      found = found || (std::fabs(t.pts.front().x - a.x) < tol && std::fabs(t.pts.front().y - a.y) < tol &&
                        std::fabs(t.pts.back().x - b.x) < tol && std::fabs(t.pts.back().y - b.y) < tol);
    EXPECT_TRUE(found) << a.x << " " << a.y << " to " << b.x << " " << b.y;
  }
  // Windows: one inside, two parts of the wrapping one, one cut at the left and top.
  ASSERT_EQ(pg.boxes.size(), 4u);
  for (const auto& b : pg.boxes) {
    EXPECT_TRUE(inside({b[0], b[1]}) && inside({b[2], b[3]})) << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    EXPECT_GT(b[2], b[0]);
    EXPECT_GT(b[3], b[1]);
  }
  const std::vector<std::vector<point>> want = {{at(-10, 5.75), at(10, 6.25)},
                                                {at(170, 7.75), at(180, 8.25)},
                                                {at(-180, 7.75), at(-170, 8.25)},
                                                {at(-180, 11.75), at(-100, 12)}};
  for (const auto& w : want) {
    bool found = false;
    for (const auto& b : pg.boxes)
      found = found || (std::fabs(b[0] - w[0].x) < tol && std::fabs(b[1] - w[0].y) < tol &&
                        std::fabs(b[2] - w[1].x) < tol && std::fabs(b[3] - w[1].y) < tol);
    EXPECT_TRUE(found) << w[0].x << " " << w[0].y;
  }
}

// Stronger traces get wider lines and are drawn later (on top); rises and
// falls of equal strength differ in colour only.
TEST_F(PsiEnergyMap, PenFollowsStrengthAndSign) {
  m.traces = {straight(-90, 5, -90, 11, 1000, true, {1, 0, 0}), straight(0, 5, 0, 11, 2, true, {0, 1, 0}),
              straight(90, 5, 90, 11, 1000, false, {0, 0, 1})};
  const page pg = read_page(draw());
  ASSERT_EQ(pg.traces.size(), 3u);
  const auto find = [&](double psi) {
    const double x = pg.frame.x(psi, -180, 180);
    for (std::size_t i = 0; i < pg.traces.size(); ++i)
      if (std::fabs(pg.traces[i].pts.front().x - x) < 0.11) return i;
    ADD_FAILURE() << "no trace at psi " << psi;
    return std::size_t{0};
  };
  const auto strong_rise = find(-90), weak_rise = find(0), strong_fall = find(90);
  EXPECT_LT(weak_rise, strong_rise);
  EXPECT_LT(weak_rise, strong_fall);
  EXPECT_GT(pg.traces[strong_rise].width, pg.traces[weak_rise].width);
  EXPECT_EQ(pg.traces[strong_rise].width, pg.traces[strong_fall].width);
  EXPECT_NE(pg.traces[strong_rise].rgb, pg.traces[strong_fall].rgb);
}

// Sixty close parallel traces: the strongest is named, the labels are few
// and none covers another, the weakest stay unnamed.
TEST_F(PsiEnergyMap, StrongestTracesAreLabelledWithoutOverlap) {
  for (int i = 1; i <= 60; ++i) {
    const float psi = -150.0f + 5.0f * static_cast<float>(i);
    m.traces.push_back(straight(psi, 4, psi + 20, 12, 1000.0f / static_cast<float>(i), i % 3 != 0, {i, 0, 1}));
  }
  const page pg = read_page(draw());
  ASSERT_FALSE(pg.labels.empty());
  EXPECT_LE(pg.labels.size(), 20u);
  EXPECT_EQ(pg.labels.front().text, "1 0 1");
  bool weakest = false;
  for (const auto& l : pg.labels) weakest = weakest || l.text == "60 0 1";
  EXPECT_FALSE(weakest);
  // A label is at least 2 digits and 2 blanks of 10 pt wide, 7 pt high.
  for (std::size_t i = 0; i < pg.labels.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const auto &a = pg.labels[i], &b = pg.labels[j];
      EXPECT_FALSE(std::fabs(a.x - b.x) < 22 && std::fabs(a.y - b.y) < 7) << a.text << " over " << b.text;
    }
  for (const auto& l : pg.labels) {
    EXPECT_TRUE(l.x > pg.frame.x0 && l.x < pg.frame.x1 && l.y > pg.frame.y0 && l.y < pg.frame.y1) << l.text;
  }
}

// Records without traces or windows, or without a range, still make a whole
// page; a missing point breaks a trace, a lone point shows as a dash.
TEST_F(PsiEnergyMap, DegenerateRecordsStillMakeAPage) {
  map_trace broken = straight(-90, 5, -90, 11, 10, true, {1, 0, 0}, 5);
  broken.psi_deg[2] = nan;
  map_trace lone = straight(0, 6, 0, 6, 10, true, {0, 1, 0}, 1);
  map_trace no_strength = straight(30, 5, 60, 11, nan, false, {0, 0, 1});
  struct row {
    const char* name;
    float psi_to, e_to;
    std::vector<map_trace> traces;
    std::vector<map_window> windows;
    std::size_t polylines;
  };
  const row rows[] = {
      {"empty", 180, 12, {}, {}, 0},
      {"no psi range", -180, 12, {broken}, {{6, 0, 10}}, 0},
      {"no energy range", 180, 4, {broken}, {{6, 0, 10}}, 0},
      {"reversed energy range", 180, 2, {no_strength}, {{6, 0, 10}}, 0},
      {"broken trace", 180, 12, {broken}, {}, 2},
      {"lone point", 180, 12, {lone}, {}, 1},
      {"no strength", 180, 12, {no_strength}, {}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    m.psi_to_deg = r.psi_to, m.energy_to_kev = r.e_to, m.traces = r.traces, m.windows = r.windows;
    std::string text;
    ASSERT_NO_THROW(text = draw());
    const page pg = read_page(text);
    EXPECT_EQ(pg.lines.front(), "%!PS-Adobe-3.0");
    EXPECT_EQ(pg.lines.back(), "%%EOF");
    EXPECT_EQ(pg.traces.size(), r.polylines);
    for (const std::string& s : pg.lines) {
      if (s.front() == '(' || s.front() == '%') continue;
      EXPECT_EQ(s.find("nan"), std::string::npos) << s;
      EXPECT_EQ(s.find("inf"), std::string::npos) << s;
    }
  }
}

// ---- rendering ---------------------------------------------------------------

bool have_gs() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

std::string read_text(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A page of some hundred curved traces and their windows, and an empty one,
// render without a PostScript error, upright, within 10 mm of the edges of
// A4 and Letter paper.
TEST_F(PsiEnergyMap, PagesRenderInGhostscript) {
  if (!have_gs()) GTEST_SKIP() << "gs not on the PATH";
  const fs::path dir = fs::temp_directory_path() / ("korva_map_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "full");
    m.traces.clear(), m.windows.clear();
    if (!empty) {
      for (int k = 0; k < 120; ++k) {
        map_trace t;
        const float centre = -180.0f + 3.0f * static_cast<float>(k);
        for (int i = 0; i <= 400; ++i) {
          const float e = 4.0f + 0.02f * static_cast<float>(i);
          t.psi_deg.push_back(centre + 40.0f * std::acos(std::clamp(4.0f / e - 0.2f, -1.0f, 1.0f)));
          t.energy_kev.push_back(e);
        }
        t.strength = std::pow(10.0f, static_cast<float>(k % 7) * 0.5f), t.rise = k % 4 != 0, t.h2 = {k, -1, 2};
        m.traces.push_back(t);
      }
      for (int i = 0; i <= 16; ++i) m.windows.push_back({4.0f + 0.5f * static_cast<float>(i), -20, 25});
    }
    const fs::path ps = dir / "map.ps", png = dir / "map.png", out = dir / "gs.out", err = dir / "gs.err";
    draw(ps);
    const std::string cmd = "gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -sOutputFile=" + png.string() + " " +
                            ps.string() + " >" + out.string() + " 2>" + err.string();
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << read_text(out);
    EXPECT_EQ(read_text(err), "");
    EXPECT_EQ(read_text(out).find("Error"), std::string::npos) << read_text(out);
    // Width and height of the image stand in the PNG header.
    const std::string head = read_text(png).substr(0, 24);
    ASSERT_EQ(head.size(), 24u);
    const auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
             (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
    };
    EXPECT_GT(be32(16), be32(20)) << "the page is not upright";
    // What the page draws keeps 28.35 points from the edges of 842 x 595 and 792 x 612.
    const std::string bbox = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + ps.string() + " 2>" + err.string();
    ASSERT_EQ(std::system(bbox.c_str()), 0);
    const std::string b = read_text(err);
    const auto at = b.find("%%HiResBoundingBox:");
    ASSERT_NE(at, std::string::npos) << b;
    std::istringstream in(b.substr(at + 19));
    float box[4] = {0, 0, 0, 0};
    ASSERT_TRUE(in >> box[0] >> box[1] >> box[2] >> box[3]);
    EXPECT_GE(box[0], 28.3f);
    EXPECT_GE(box[1], 28.3f);
    EXPECT_LE(box[2], 792.0f - 28.3f);
    EXPECT_LE(box[3], 595.0f - 28.3f);
  }
  fs::remove_all(dir);
}

}  // namespace
