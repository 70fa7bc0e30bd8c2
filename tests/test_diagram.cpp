// The psi-scan diagram: key lines of the page drawn from hand-made records,
// the profiles as drawn, the psi-lambda curves of single events, the legend,
// degenerate scales, and every example job's page rendered by Ghostscript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "base/experiment.h"
#include "calc/results.h"
#include "job_runner.h"
#include "measured/measured_scan.h"
#include "plot/diagram.h"
#include "plot/postscript.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string s; std::getline(in, s);) v.push_back(s);
  return v;
}

// Index of the first place from 'from' on where seq stands on consecutive lines, or -1.
long find_seq(const std::vector<std::string>& lines, const std::vector<std::string>& seq, std::size_t from = 0) {
  for (std::size_t i = from; i + seq.size() <= lines.size(); ++i)
    if (std::equal(seq.begin(), seq.end(), lines.begin() + static_cast<long>(i))) return static_cast<long>(i);
  return -1;
}

long count_of(const std::vector<std::string>& lines, const std::string& s) {
  return std::count(lines.begin(), lines.end(), s);
}

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Coordinates as the primitives write them (cm times points per cm).
std::string xy(const char* layout, float x, float y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, layout, static_cast<double>(x * pt_per_cm), static_cast<double>(y * pt_per_cm));
  return buf;
}
std::string move8(float x, float y) { return xy("%8.1f%8.1f m", x, y); }
std::string draw8(float x, float y) { return xy("%8.1f%8.1f l st ", x, y); }
std::string move6(float x, float y) { return xy("%6.1f%6.1f m", x, y); }

// A reference mark at height y with its label, as on both sides of the frame.
std::vector<std::string> mark_lines(float y, const std::string& label) {
  return {move8(0.7f, y), draw8(1.0f, y), move8(-0.3f, y), "(" + label + ") s", move8(21.0f, y), draw8(21.3f, y)};
}

// The points (cm) of the polyline whose move stands on line 'at', up to its "st".
std::vector<std::pair<float, float>> polyline(const std::vector<std::string>& lines, long at) {
  std::vector<std::pair<float, float>> pts;
  for (std::size_t i = static_cast<std::size_t>(at); i < lines.size() && lines[i] != "st"; ++i) {
    std::istringstream in(lines[i]);
    float x, y;
    std::string op;
    while (in >> x >> y >> op) pts.emplace_back(x / pt_per_cm, y / pt_per_cm);
  }
  return pts;
}

// Expects the polyline to run through the given points, to the 0.1 pt of the page.
void expect_points(const std::vector<std::pair<float, float>>& got,
                   const std::vector<std::pair<float, float>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 0.005f) << "point " << i;
    EXPECT_NEAR(got[i].second, want[i].second, 0.005f) << "point " << i;
  }
}

// No number line of the page may hold a NaN or an infinity.
void expect_finite(const std::vector<std::string>& lines) {
  for (const std::string& s : lines) {
    if (!s.empty() && s[0] == '(') continue;  // shown text
    std::string low = s;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(low.find("nan"), std::string::npos) << s;
    EXPECT_EQ(low.find("inf"), std::string::npos) << s;
  }
}

class Diagram : public ::testing::Test {
 protected:
  void SetUp() override {
    exp = {};
    consts = {};
    calc = {};
    meas = {};
    consts.title = "Test page";
    exp.radiation.anode = "Cu";
    consts.hkl = {1, -1, 3};
    calc.theta_prim_deg = 14.22f, consts.fprim = 12.5f, consts.phase_deg = -90.0f;
    consts.lam_lo = 1.539f, consts.lam_hi = 1.546f, consts.hw1 = 0.0004f, consts.hw2 = 0.0004f;
    exp.beam.div_par = 0.05f, exp.beam.div_norm = 0.05f, exp.beam.block_r = 10.0f, exp.beam.mosaic = 0.005f;
    exp.scan.drumin = 100.0f, exp.scan.ithresh = 1.0f;
    calc.profile.calc_max = 50.0f, calc.profile.calc_min = 10.0f, calc.iprim_calc = 20.0f;
    set_scan(-10.0f, 10.0f, 1.0f);  // 20 steps, 1 cm each
    for (std::size_t j = 0; j < calc.profile.aint.size(); ++j)
      calc.profile.aint[j] = 10.0f + 2.0f * static_cast<float>(j);
  }
  void set_scan(float psia, float psie, float zsw) {
    exp.scan.psia = psia, exp.scan.psie = psie, exp.scan.zsw = zsw;
    exp.scan.nstep = static_cast<int32>(std::lround((psie - psia) * zsw));
    calc.profile.aint.assign(static_cast<std::size_t>(exp.scan.nstep + 1), 0.0f);
    meas.aintm.assign(static_cast<std::size_t>(exp.scan.nstep + 1), missing_measurement);
  }
  // A measured scan of the given values on a 0..4 degree scan of 5 cm steps.
  void set_measured(std::vector<float> values, float lo, float hi, float iprim) {
    set_scan(0.0f, 4.0f, 1.0f);
    calc.profile.aint = {10, 20, 30, 40, 50};
    meas.used = true;
    meas.aintm = std::move(values);
    meas.meas_min = lo, meas.meas_max = hi, calc.comparison.meas_iprim = iprim;
  }
  // Draws the page and returns its lines.
  std::vector<std::string> draw() {
    plot_file p{std::tmpfile(), &listing};
    EXPECT_NE(p.file, nullptr);
    draw_diagram(p, diagram_input_of(exp, consts, calc, meas), now);
    text = korva::testing::read_back_and_close(p.file);
    const std::string& s = text;
    return split_lines(s);
  }
  // The calculated profile as drawn: the polyline after its Iprim-calc number.
  std::vector<std::pair<float, float>> calculated(const std::vector<std::string>& L) {
    long at = find_seq(L, {"(Iprim-calc\\(cps\\):) s"});
    return at < 0 ? std::vector<std::pair<float, float>>{} : polyline(L, at + 3);
  }
  // The measured profile as drawn: the red polyline after its Iprim-obs number.
  std::vector<std::pair<float, float>> measured(const std::vector<std::string>& L) {
    long at = find_seq(L, {"(Iprim-obs \\(cps\\):) s"});
    return at < 0 ? std::vector<std::pair<float, float>>{} : polyline(L, at + 4);
  }
  // An event whose two psi values are azim +- 90 degrees at every wavelength.
  plot_event right_angle_event(float g2 = 0.5f) { return {0.0f, g2, 0.3f, g2, 0.4f, strip_style::both_allowed}; }

  experiment exp;
  scan_constants consts;
  calculation_result calc;
  measured_scan meas;
  clock_reading now{2001, 4, 4, 10, 0, 0, 0};
  std::ostringstream listing;
  std::string text;
};

TEST_F(Diagram, PageWithoutScanHasHeaderAndFourteenCentimetreBand) {
  auto L = draw();
  ASSERT_GE(L.size(), 10u);
  // The document comments, a landscape page and the drawing scaled into it.
  EXPECT_EQ(L[0], "%!PS-Adobe-3.0");
  EXPECT_EQ(L[3], "%%BoundingBox: 28 28 764 567");
  EXPECT_EQ(L[8], "<< /PageSize [842 595] >> setpagedevice");
  EXPECT_EQ(L[10], "%%Page: 1 1");
  EXPECT_EQ(L[14], pad("42.6 11.1 translate 0.93 0.93 scale", 70));
  EXPECT_EQ(L[15], " 0 0 0 setrgbcolor");
  EXPECT_EQ(L[17], move8(1.0f, 20.5f));
  EXPECT_EQ(L[18], "(" + pad("Test page", 80) + ") s");
  ASSERT_GE(L.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(L.end() - 3, L.end()), (std::vector<std::string>{"showpage", "%%Trailer", "%%EOF"}));
  // Date and time of the reading handed in, header texts and numbers.
  EXPECT_GE(find_seq(L, {move8(22, 20), "(Date:) s", move8(23.5f, 20), "(04 . 04 . 01) s", move8(22, 19.4f),
                         "(Time:) s", move8(23.5f, 19.4f), "(10 . 00 . 00) s"}),
            0);
  EXPECT_GE(find_seq(L, {"(hkl-prim:) s", move6(25.2f, 18.5f), "( 1) s", move6(26.2f, 18.5f), "(-1) s",
                         move6(27.2f, 18.5f), "( 3) s"}),
            0);
  EXPECT_GE(find_seq(L, {move8(22, 17.5f), "(l:) s", move8(22, 16.8f), "(q-) s", move8(22, 15.6f), "(j-) s"}), 0);
  EXPECT_GE(find_seq(L, {move8(23, 17.5f), "(Cu) s", move8(22.5f, 16.8f), "(prim:) s", move6(24, 16.8f),
                         "(14.22) s", move8(22, 16.2f), "(F-prim:) s", move6(24, 16.2f), "(  12.50) s"}),
            0);
  EXPECT_GE(find_seq(L, {"(step-width    ) s", move6(25.5f, 11.1f), "(1.000) s"}), 0);
  EXPECT_GE(find_seq(L, {"(mosaic-radius ) s", move6(25.5f, 9.6f), "(  10.) s"}), 0);
  EXPECT_GE(find_seq(L, {move8(22, 8.4f), "(without interference term,) s"}), 0);
  EXPECT_GE(find_seq(L, {"(with I \\(cps\\) >) s", move6(25, 7.2f), "( 1.0000) s"}), 0);
  EXPECT_GE(find_seq(L, {"(Imax-calc\\(cps\\):) s", move6(25.3f, 6.2f), "(    50.00) s"}), 0);
  EXPECT_EQ(count_of(L, "(Imax-obs \\(cps\\):) s"), 0);
  // One axis title, turned, at y 15.5.
  EXPECT_GE(find_seq(L, {move8(0.7f, 15.5f), "   90.00 rotate", "(I-calc \\(cps\\)) s"}), 0);
  EXPECT_EQ(count_of(L, "(I-obs \\(cps\\) ) s"), 0);
  // The band runs from 4.8 to 18.8 cm; Iprim = 20 lies a quarter of the way up.
  long ip = find_seq(L, mark_lines(8.3f, "Iprim"));
  long mx = find_seq(L, mark_lines(18.8f, "Imax "));
  long mn = find_seq(L, mark_lines(4.8f, "Imin "));
  EXPECT_TRUE(ip >= 0 && mx > ip && mn > mx) << ip << " " << mx << " " << mn;
  EXPECT_GE(find_seq(L, {"(Iprim-calc\\(cps\\):) s", move6(24.8f, 5.0f), "(    20.00) s", move8(1.0f, 4.8f)}), 0);
  // 10, 12, .. 50 cps over 1..21 cm: 0.7 cm per step.
  auto prof = calculated(L);
  ASSERT_EQ(prof.size(), 21u);
  expect_points({prof[0], prof[1], prof[10], prof[20]}, {{1, 4.8f}, {2, 5.5f}, {11, 11.8f}, {21, 18.8f}});
  // psi axis over the strip and the legend.
  EXPECT_GE(find_seq(L, {xy("%6.1f%6.1f m ", 1.0f, 2.5f) + xy("%6.1f%6.1f l st ", 21.0f, 2.5f) +
                             xy("%6.1f%6.1f m ", 10.5f, 1.0f),
                         "(y) s"}),
            0);
  EXPECT_EQ(count_of(L, "(All events) s"), 1);
  expect_finite(L);
  EXPECT_EQ(listing.str(), "");
}

// Where I-prim lies on a band edge its label moves off the edge's label by
// a label height; the marks themselves stay where the values are.
TEST_F(Diagram, IprimLabelMovesOffTheImaxAndIminLabels) {
  struct row {
    float iprim, mark, label;
  };
  const row rows[] = {{10.0f, 4.8f, 5.3f}, {50.0f, 18.8f, 18.3f}, {10.2f, 4.87f, 5.3f}, {30.0f, 11.8f, 11.8f}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.iprim);
    calc.iprim_calc = r.iprim;
    auto L = draw();
    EXPECT_GE(find_seq(L, {move8(0.7f, r.mark), draw8(1.0f, r.mark), move8(-0.3f, r.label), "(Iprim) s"}), 0) << text;
    EXPECT_GE(find_seq(L, mark_lines(18.8f, "Imax ")), 0);
    EXPECT_GE(find_seq(L, mark_lines(4.8f, "Imin ")), 0);
  }
}

TEST_F(Diagram, WavelengthOfABandWithoutTubeLineIsItsCentre) {
  exp.radiation.anode = "dl";
  auto L = draw();
  EXPECT_GE(find_seq(L, {move6(23, 17.5f), "(1.5425) s"}), 0);
  EXPECT_EQ(count_of(L, "(dl) s"), 0);
}

// plot_imax sets the top of both intensity axes; the header and the records
// keep the true maximum.
TEST_F(Diagram, PlotImaxFlattensTheTopAndTheHeaderKeepsTheTrueMaximum) {
  exp.scan.plot_imax = 30.0f;
  const std::vector<float> aint = calc.profile.aint;
  auto L = draw();
  EXPECT_GE(find_seq(L, {"(Imax-calc\\(cps\\):) s", move6(25.3f, 6.2f), "(    50.00) s"}), 0);
  // 10..30 cps now fill the 14 cm; everything above lies on the top.
  auto prof = calculated(L);
  ASSERT_EQ(prof.size(), 21u);
  expect_points({prof[0], prof[5], prof[10], prof[15], prof[20]},
                {{1, 4.8f}, {6, 11.8f}, {11, 18.8f}, {16, 18.8f}, {21, 18.8f}});
  EXPECT_GE(find_seq(L, mark_lines(11.8f, "Iprim")), 0);
  EXPECT_EQ(calc.profile.calc_max, 50.0f);
  EXPECT_EQ(calc.profile.aint, aint);
}

TEST_F(Diagram, MeasuredBandAboveWithAMissingPointBridged) {
  set_measured({10, 20, missing_measurement, 30, 40}, 10, 40, 25);
  const std::vector<float> aintm = meas.aintm;
  auto L = draw();
  EXPECT_GE(find_seq(L, {move8(0.7f, 15.5f), "   90.00 rotate", "(I-obs \\(cps\\) ) s"}), 0);
  EXPECT_GE(find_seq(L, {move8(0.7f, 7.5f), "   90.00 rotate", "(I-calc \\(cps\\)) s"}), 0);
  EXPECT_GE(find_seq(L, {"(Imax-obs \\(cps\\):) s", move6(25.3f, 14.6f), "(    40.00) s"}), 0);
  // Calculated band 4.8 to 11.8, measured band 12.8 to 19.8 (7 cm for 30 cps).
  expect_points(calculated(L), {{1, 4.8f}, {6, 6.55f}, {11, 8.3f}, {16, 10.05f}, {21, 11.8f}});
  EXPECT_GE(find_seq(L, mark_lines(16.3f, "Iprim")), 0);
  EXPECT_GE(find_seq(L, mark_lines(19.8f, "Imax ")), 0);
  EXPECT_GE(find_seq(L, mark_lines(12.8f, "Imin ")), 0);
  EXPECT_GE(find_seq(L, {"(Iprim-obs \\(cps\\):) s", move6(24.8f, 13.4f), "(    25.00) s", " 1 0 0 setrgbcolor"}),
            0);
  expect_points(measured(L), {{1, 12.8f}, {6, 15.1333f}, {16, 17.4667f}, {21, 19.8f}});
  EXPECT_EQ(count_of(L, "(Iprim) s"), 2);
  EXPECT_EQ(meas.aintm, aintm);
}

// The measured profile is drawn moved by its shift against the calculated one.
TEST_F(Diagram, MeasuredProfileIsDrawnAtItsShift) {
  struct row {
    int32 shift;
    std::vector<std::pair<float, float>> want;
  };
  const row rows[] = {
      {1, {{6, 12.8f}, {11, 15.1333f}, {21, 17.4667f}}},
      {-2, {{6, 17.4667f}, {11, 19.8f}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.shift);
    set_measured({10, 20, missing_measurement, 30, 40}, 10, 40, 25);
    calc.comparison.shift = r.shift;
    auto L = draw();
    expect_points(measured(L), r.want);
  }
}

// Scales without a range and a band without width still give a finite page.
TEST_F(Diagram, FlatMeasuredScanLiesOnItsBandBottomWithoutIprimMark) {
  set_measured({7, 7, missing_measurement, 7, 7}, 7, 7, 9);
  auto L = draw();
  expect_points(measured(L), {{1, 12.8f}, {6, 12.8f}, {16, 12.8f}, {21, 12.8f}});
  EXPECT_EQ(count_of(L, "(Iprim) s"), 1);  // the calculated one only
  EXPECT_GE(find_seq(L, mark_lines(19.8f, "Imax ")), 0);
  expect_finite(L);
}

TEST_F(Diagram, PlotImaxAtTheMinimumDrawsTheProfileFlat) {
  exp.scan.plot_imax = calc.profile.calc_min;
  auto L = draw();
  auto prof = calculated(L);
  ASSERT_EQ(prof.size(), 21u);
  for (const auto& pt : prof) EXPECT_NEAR(pt.second, 4.8f, 0.005f);
  EXPECT_EQ(count_of(L, "(Iprim) s"), 0);
  expect_finite(L);
}

TEST_F(Diagram, ZeroBandWidthPutsTheLimitsOnTheEdgesAndDrawsNoCurves) {
  consts.lam_lo = consts.lam_hi = 1.54f;
  consts.hw1 = consts.hw2 = 0;
  calc.plot_events = {right_angle_event()};
  calc.n_range = 1;
  auto L = draw();
  EXPECT_GE(find_seq(L, {"[5 0] 0 setdash", move8(1, 2.5f), draw8(21, 2.5f), move8(1, 4.5f), draw8(21, 4.5f),
                         "[5 3] 0 setdash", "[5 0] 0 setdash", "[5 0] 0 setdash"}),
            0);
  expect_finite(L);
}

TEST_F(Diagram, NoPsiRangeStillEndsThePage) {
  set_scan(5.0f, 5.0f, 1.0f);
  calc.profile.aint = {30};
  calc.plot_events = {right_angle_event()};
  calc.n_range = 1;
  auto L = draw();
  expect_finite(L);
  EXPECT_EQ(L.back(), "%%EOF");
}

TEST_F(Diagram, EventOutOfReachDrawsOnlyItsDashLine) {
  calc.plot_events = {{0.3f, 2.0f, 0.3f, 0.2f, 1.5f, strip_style::h2_extinct}};  // 4/lambda^2 < 1.69 over the band
  calc.n_range = 1;
  auto L = draw();
  const std::string symbol_font = "/" + pad("Symbol", 20) + " findfont  14 scalefont setfont";
  EXPECT_GE(find_seq(L, {"[5 3] 0 setdash", "[2 3] 0 setdash", "[5 0] 0 setdash", symbol_font}), 0);
}

// A right-angle event lies at psi +-90 over the whole band.  Negative psi is
// carried to psi + 360 only for radiation other than a tube on a 0..360 scan.
TEST_F(Diagram, EventBranchesAndThePsiWrap) {
  struct row {
    int32 irad;
    float psia, psie;
    float xb, xa;  // expected strip x of branches B and A, 0 = not drawn
  };
  const row rows[] = {
      {1, 0, 360, 6, 16},     // -90 drawn at 270
      {0, -180, 180, 16, 6},  // both inside the scan
      {1, -180, 180, 16, 6},  // no wrap on a -180..180 scan
      {0, 0, 180, 11, 0},     // -90 lies outside a tube's 0..180 scan
      {0, 0, 360, 6, 0},      // nor is it carried round for a tube
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.irad) + " " + std::to_string(r.psia));
    SetUp();
    set_scan(r.psia, r.psie, 1.0f);
    exp.radiation.irad = r.irad;
    calc.plot_events = {right_angle_event()};
    calc.n_range = 1;
    auto L = draw();
    long ev = find_seq(L, {"[5 3] 0 setdash", "[5 0] 0 setdash"});
    ASSERT_GE(ev, 0);
    if (r.xa > 0) {
      // Both ends at the band's top: joined by a segment, then the two branches.
      EXPECT_EQ(L[static_cast<std::size_t>(ev + 2)], move8(r.xb, 4.5f));
      EXPECT_EQ(L[static_cast<std::size_t>(ev + 3)], draw8(r.xa, 4.5f));
      EXPECT_GE(find_seq(L, {move6(r.xa, 2.5f)}), ev);
    } else {
      EXPECT_EQ(L[static_cast<std::size_t>(ev + 2)], move6(r.xb, 2.5f));
    }
    EXPECT_GE(find_seq(L, {move6(r.xb, 2.5f)}), ev);
    expect_finite(L);
  }
}

// Each event is traced in the dash pattern of its style, after the limits of
// the lines (long dashes): solid, short dashes for an extinct h2, dash-dot
// for an extinct h1 - h2.
TEST_F(Diagram, EventsAreTracedInTheDashOfTheirStyle) {
  set_scan(-180.0f, 180.0f, 1.0f);
  for (strip_style s : {strip_style::both_allowed, strip_style::h2_extinct, strip_style::h3_extinct}) {
    plot_event e = right_angle_event();
    e.style = s;
    calc.plot_events.push_back(e);
  }
  calc.n_range = 3;
  auto L = draw();
  long at = find_seq(L, {"[5 3] 0 setdash"});
  ASSERT_GE(at, 0);
  for (const char* d : {"[5 0] 0 setdash", "[2 3] 0 setdash", "[6 4 2 4] 0 setdash"}) {
    at = find_seq(L, {d, move8(16, 4.5f), draw8(6, 4.5f)}, static_cast<std::size_t>(at + 1));
    ASSERT_GE(at, 0) << d;
  }
}

// The diffractometer's psi zero moves every event along the strip.
TEST_F(Diagram, PsiOffsetMovesTheEvents) {
  set_scan(-180.0f, 180.0f, 1.0f);
  calc.ref.psi_offset = 36.0f;  // 2 cm of the 18 degrees per cm strip
  calc.plot_events = {right_angle_event()};
  calc.n_range = 1;
  auto L = draw();
  long ev = find_seq(L, {"[5 3] 0 setdash", "[5 0] 0 setdash"});
  ASSERT_GE(ev, 0);
  // psi 126 and -54.
  EXPECT_EQ(L[static_cast<std::size_t>(ev + 2)], move8(18, 4.5f));
  EXPECT_EQ(L[static_cast<std::size_t>(ev + 3)], draw8(8, 4.5f));
  EXPECT_GE(find_seq(L, {move6(18, 2.5f)}), ev);
  EXPECT_GE(find_seq(L, {move6(8, 2.5f)}), ev);
}

// An event that leaves the band part-way ends on the nearer side of the strip.
TEST_F(Diagram, BranchEndingInsideTheBandIsClosedAtTheNearerSide) {
  struct row {
    float psia, psie, x, end;  // psi 90 lies at strip x; the branch's end goes to x 'end'
  };
  for (const row& r : {row{0, 150, 13, 21}, row{60, 180, 6, 1}}) {
    SCOPED_TRACE(r.psia);
    set_scan(r.psia, r.psie, 1.0f);
    calc.plot_events = {right_angle_event(4.0f / (1.5425f * 1.5425f))};  // reachable below 1.5425 A only
    calc.n_range = 1;
    auto L = draw();
    long start = find_seq(L, {move6(r.x, 2.5f)});
    ASSERT_GE(start, 0);
    long stop = find_seq(L, {"st"}, static_cast<std::size_t>(start));
    ASSERT_GT(stop, start);
    const std::string& last = L[static_cast<std::size_t>(stop - 1)];
    ASSERT_GE(last.size(), 14u);
    std::string tail = last.substr(last.size() - 14);  // the last point, "2F6.1 l"
    EXPECT_EQ(tail.substr(0, 6), move6(r.end, 0).substr(0, 6)) << last;
    float y = std::stof(tail.substr(6, 6)) / pt_per_cm;
    EXPECT_GT(y, 3.3f);
    EXPECT_LT(y, 3.7f);
  }
}

TEST_F(Diagram, LegendNamesWhichEventsArePlotted) {
  const std::string times = pad("/Times-Roman findfont [14 0 0 14 0 0] makefont setfont", 80);
  const std::string symb = pad("/Symbol findfont [14 0 0 14 0 0] makefont setfont", 80);
  struct row {
    int32 plotted, in_range;
    std::vector<std::string> first;
  };
  const row rows[] = {
      {0, 0, {"(All events) s"}},
      {7, 7, {"(All events) s"}},
      {0, 5, {"(No events) s"}},
      {3, 5, {"(Events with I(cps) >) s", move6(26.0f, 3.9f), "(   100.00) s"}},
  };
  for (const row& r : rows) {
    plot_file p{std::tmpfile(), &listing};
    ASSERT_NE(p.file, nullptr);
    draw_legend(p, 100.0f, r.plotted, r.in_range);
    std::rewind(p.file);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.file)) > 0;) s.append(buf, n);
    std::fclose(p.file);
    std::vector<std::string> want = {times, move6(22, 3.9f)};
    want.insert(want.end(), r.first.begin(), r.first.end());
    for (const char* t : {" 623.6  93.5 m", "(are plotted in the) s", " 623.6  76.5 m"}) want.push_back(t);
    want.push_back(symb);
    want.push_back("(y-l) s");
    want.push_back(times);
    want.push_back("(-diagram) s");
    EXPECT_EQ(split_lines(s), want) << r.plotted << " " << r.in_range;
  }
}

// ---- rendering -----------------------------------------------------------

struct render_result {
  int status = -1;
  std::string out, err;
  long ink = 0, paper = 0;  // non-white and white pixels
  long width = 0, height = 0;
};

// Renders a PostScript file with Ghostscript into a raw PPM and counts its pixels.
render_result render(const fs::path& ps, const fs::path& dir) {
  render_result r;
  const fs::path ppm = dir / "page.ppm", out = dir / "gs.out", err = dir / "gs.err";
  const std::string cmd = "gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -sOutputFile=" + ppm.string() + " " +
                          ps.string() + " >" + out.string() + " 2>" + err.string();
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = korva::testing::read_file(out);
  r.err = korva::testing::read_file(err);
  std::ifstream f(ppm, std::ios::binary);
  std::string magic;
  long w = 0, h = 0, maxval = 0;
  // Header: magic, width, height, maximum, with optional # comment lines.
  auto field = [&f]() {
    std::string t;
    while (f >> t && t[0] == '#') {
      std::string rest;
      std::getline(f, rest);
    }
    return t;
  };
  magic = field();
  w = std::atol(field().c_str());
  h = std::atol(field().c_str());
  maxval = std::atol(field().c_str());
  f.get();
  if (magic != "P6" || w <= 0 || h <= 0 || maxval != 255) return r;
  r.width = w, r.height = h;
  std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3));
  f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  if (f.gcount() != static_cast<std::streamsize>(px.size())) return r;
  for (std::size_t i = 0; i < px.size(); i += 3)
    (px[i] == 255 && px[i + 1] == 255 && px[i + 2] == 255 ? r.paper : r.ink)++;
  return r;
}

// The box around everything the page draws, in points, from Ghostscript.
bool drawn_box(const fs::path& ps, const fs::path& dir, float box[4]) {
  const fs::path err = dir / "bbox.err";
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + ps.string() + " 2>" + err.string();
  if (std::system(cmd.c_str()) != 0) return false;
  const std::string text = korva::testing::read_file(err);
  const auto at = text.find("%%HiResBoundingBox:");
  if (at == std::string::npos) return false;
  std::istringstream in(text.substr(at + 19));
  return static_cast<bool>(in >> box[0] >> box[1] >> box[2] >> box[3]);
}

bool have_gs() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

// Runs a job in its own scratch folder (with the examples' data files beside
// it) and renders the page it draws.
void run_and_render(const std::string& name, const std::string& job) {
  SCOPED_TRACE(name);
  const fs::path examples = fs::path(KORVA_SOURCE_DIR) / "examples";
  const fs::path dir = korva::testing::scratch_dir("diagram_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(examples))
    if (e.is_regular_file() && e.path().extension() != ".job" && e.path().extension() != ".ps")
      fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);

  std::istringstream in(job);
  std::string title, plotname;
  std::getline(in, title);
  std::getline(in, plotname);
  plotname.erase(0, plotname.find_first_not_of(' '));
  plotname.erase(plotname.find_last_not_of(" \r") + 1);

  auto res = korva::testing::run_test_job(job, dir);
  ASSERT_EQ(res.status, 0) << res.listing;
  if (res.listing.find("No graphical output is produced.") != std::string::npos) {
    std::cout << "[ note     ] " << name << " draws no diagram\n";
    return;
  }
  const std::string page = korva::testing::read_file(dir / plotname);
  ASSERT_EQ(page.rfind("%!", 0), 0u);
  EXPECT_NE(page.find("(04 . 04 . 01) s"), std::string::npos);
  EXPECT_TRUE(page.ends_with("showpage\n%%Trailer\n%%EOF\n"));
  expect_finite(split_lines(page));

  render_result r = render(dir / plotname, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_GT(r.width, r.height) << "the page is not upright";
  // What is drawn keeps 10 mm (28.35 points) from the edges of A4 and of
  // Letter paper in landscape: 842 x 595 and 792 x 612 points.
  float box[4] = {0, 0, 0, 0};
  ASSERT_TRUE(drawn_box(dir / plotname, dir, box));
  EXPECT_GE(box[0], 28.3f);
  EXPECT_GE(box[1], 28.3f);
  EXPECT_LE(box[2], 792.0f - 28.3f);
  EXPECT_LE(box[3], 595.0f - 28.3f);
  EXPECT_GT(r.ink, 2000) << "blank page";
  EXPECT_GT(r.paper, r.ink) << "page filled";
  fs::remove_all(dir);
}

TEST(DiagramRendering, EveryExampleJobRenders) {
  if (!have_gs()) GTEST_SKIP() << "gs not on the PATH";
  const fs::path examples = fs::path(KORVA_SOURCE_DIR) / "examples";
  std::vector<fs::path> jobs;
  for (const auto& e : fs::directory_iterator(examples))
    if (e.is_regular_file() && e.path().extension() == ".job") jobs.push_back(e.path());
  std::sort(jobs.begin(), jobs.end());
  ASSERT_FALSE(jobs.empty());
  for (const fs::path& j : jobs) run_and_render(j.stem().string(), korva::testing::read_file(j));
}

TEST(DiagramRendering, TitleWithParenthesesAndBackslashRenders) {
  if (!have_gs()) GTEST_SKIP() << "gs not on the PATH";
  std::string job = korva::testing::read_file(fs::path(KORVA_SOURCE_DIR) / "examples" / "si222_cu.job");
  job = R"(Si (2 2 2) \ back\slash, unbalanced (( and ) end)" + job.substr(job.find('\n'));
  run_and_render("odd_title", job);
}

}  // namespace
