// PostScript drawing primitives: the exact lines each one writes, and a page
// made of them rendered by Ghostscript when it is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "io/format.h"
#include "plot/postscript.h"

using namespace korva;

namespace {

class PostScript : public ::testing::Test {
 protected:
  void SetUp() override {
    p.listing = &listing;
    p.file = std::tmpfile();
    ASSERT_NE(p.file, nullptr);
  }
  void TearDown() override {
    if (p.file) std::fclose(p.file);
  }
  // Everything written to the plot file so far; the file is emptied for the next check.
  std::string take() {
    std::fflush(p.file);
    std::rewind(p.file);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.file)) > 0) s.append(buf, n);
    std::fclose(p.file);
    p.file = std::tmpfile();
    return s;
  }
  std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  }
  plot_file p;
  std::ostringstream listing;
};

// A landscape page that viewers show upright, with the document comments
// they read; the drawing is scaled into it (its margins are checked on the
// rendered examples).
TEST_F(PostScript, PrologSetsUpALandscapePageAndDefinesProcedures) {
  begin_page(p);
  EXPECT_EQ(take(), std::string("%!PS-Adobe-3.0\n%%Creator: KORVA\n%%Pages: 1\n%%BoundingBox: 28 28 764 567\n"
                                "%%Orientation: Portrait\n%%DocumentMedia: A4 842 595 0 () ()\n%%EndComments\n"
                                "%%BeginSetup\n<< /PageSize [842 595] >> setpagedevice\n%%EndSetup\n%%Page: 1 1\n") +
                        "/m  {moveto} def /l  {lineto} def /s  {show  } def /st {stroke} def \n" +
                        pad("/rl {rlineto} def", 70) + "\n" + pad("/s  {show  } def", 70) + "\n" +
                        pad("42.6 11.1 translate 0.93 0.93 scale", 70) + "\n");
}

TEST_F(PostScript, PenMovesDrawsOrEndsThePage) {
  struct c {
    pen_action action;
    const char* want;
  } cases[] = {
      {pen_action::move, "    28.3    56.7 m\n"},
      {pen_action::draw, "    28.3    56.7 l st \n"},
      // Codes the pen plotter had but these primitives do not draw.
      {static_cast<pen_action>(0), ""},
      {static_cast<pen_action>(1), ""},
      {static_cast<pen_action>(4), ""},
      {static_cast<pen_action>(999), ""},
  };
  for (const auto& k : cases) {
    pen(p, 1.0f, 2.0f, k.action);
    EXPECT_EQ(take(), k.want) << "pen " << static_cast<int>(k.action);
  }
  end_page(p);
  EXPECT_EQ(take(), "showpage\n%%Trailer\n%%EOF\n");
}

TEST_F(PostScript, TextRotatesOnlyForPositiveAngles) {
  text(p, 1.0f, 1.0f, 0.5f, "abc", 0.0f, 3);
  EXPECT_EQ(take(), "    28.3    28.3 m\n(abc) s\n");
  text(p, 1.0f, 1.0f, 0.5f, "abc", -90.0f, 3);
  EXPECT_EQ(take(), "    28.3    28.3 m\n(abc) s\n");
  text(p, 0.7f, 15.5f, 0.5f, "I-calc", 90.0f, 6);
  EXPECT_EQ(take(), "    19.8   439.4 m\n   90.00 rotate\n(I-calc) s\n  19.8 439.4 m\n  -90.00 rotate\n");
}

TEST_F(PostScript, TextIsBlankPaddedToCountAndCut) {
  text(p, 0, 0, 0.4f, "step-width", 0, 14);
  EXPECT_EQ(take(), "     0.0     0.0 m\n(step-width    ) s\n");
  text(p, 0, 0, 0.4f, "step-width", 0, 4);
  EXPECT_EQ(take(), "     0.0     0.0 m\n(step) s\n");
  text(p, 0, 0, 0.4f, "x", 0, 0);
  EXPECT_EQ(take(), "     0.0     0.0 m\n() s\n");
}

TEST_F(PostScript, TextEscapesStringDelimitersAndStaysInItsBuffer) {
  text(p, 0, 0, 0.5f, R"(Si (111) \ a)b)", 0, 14);
  EXPECT_EQ(take(), "     0.0     0.0 m\n" R"((Si \(111\) \\ a\)b) s)" "\n");

  // A show line holds at most 90 characters: "(" + 86 + ") s".
  text(p, 0, 0, 0.5f, std::string(100, 'x'), 0, 100);
  EXPECT_EQ(take(), "     0.0     0.0 m\n(" + std::string(86, 'x') + ") s\n");
  text(p, 0, 0, 0.5f, std::string(50, '('), 0, 50);
  std::string pairs;
  for (int i = 0; i < 43; ++i) pairs += "\\(";
  EXPECT_EQ(take(), "     0.0     0.0 m\n(" + pairs + ") s\n");
  // An escape that would not fit whole is left out rather than split.
  text(p, 0, 0, 0.5f, std::string(85, 'x') + "))", 0, 87);
  EXPECT_EQ(take(), "     0.0     0.0 m\n(" + std::string(85, 'x') + ") s\n");
}

TEST_F(PostScript, NumberLayoutsByForm) {
  struct c {
    float value;
    int form;
    const char* want;
  } cases[] = {
      {0.0f, 0, "( 0) s\n"},      {2.5f, 0, "( 3) s\n"},         {-2.5f, 0, "(-3) s\n"},
      {-12.0f, -1, "(-12) s\n"},  {123.4f, -1, "( 123) s\n"},    {3.5f, 52, "( 3.50) s\n"},
      {12.0f, 50, "(  12.) s\n"}, {1234.5f, 92, "(  1234.50) s\n"},
      {100.0f, 52, "(*****) s\n"},  // exactly 10^(w-d) passes the check and overflows the field
      {3.0e9f, 0, "( 2147483647) s\n"},
  };
  for (const auto& k : cases) {
    number(p, 1.0f, 1.0f, 0.4f, k.value, 0.0f, k.form);
    EXPECT_EQ(take(), std::string("  28.3  28.3 m\n") + k.want) << k.value << " form " << k.form;
  }
  EXPECT_EQ(listing.str(), "");
}

TEST_F(PostScript, NumberTooLargeWritesOnlyTheMoveAndTellsTheListing) {
  number(p, 1.0f, 1.0f, 0.4f, 1000.5f, 0.0f, 52);
  EXPECT_EQ(take(), "  28.3  28.3 m\n");
  EXPECT_EQ(listing.str(), "the number is to large\n");
  // Without a listing the message is dropped; the page is the same.
  p.listing = nullptr;
  number(p, 1.0f, 1.0f, 0.4f, 1000.5f, 0.0f, 52);
  EXPECT_EQ(take(), "  28.3  28.3 m\n");
  EXPECT_EQ(listing.str(), "the number is to large\n");
}

TEST_F(PostScript, ColourAndDashCodes) {
  const char* colours[] = {" 0 0 0 setrgbcolor\n", " 1 0 0 setrgbcolor\n", " 0 1 0 setrgbcolor\n",
                        " 0 0 1 setrgbcolor\n", ""};
  const char* dashes[] = {"[5 0] 0 setdash\n", "[5 3] 0 setdash\n", "[2 3] 0 setdash\n",
                          "[6 4 2 4] 0 setdash\n", ""};
  for (int code = 0; code <= 4; ++code) {
    colour(p, static_cast<pen_colour>(code));
    EXPECT_EQ(take(), colours[code]) << code;
    dash(p, static_cast<dash_pattern>(code));
    EXPECT_EQ(take(), dashes[code]) << code;
  }
  colour(p, static_cast<pen_colour>(-1));
  dash(p, static_cast<dash_pattern>(-1));
  EXPECT_EQ(take(), "");
  // The names stand for the codes.
  colour(p, pen_colour::blue);
  dash(p, dash_pattern::dash_dot);
  EXPECT_EQ(take(), std::string(colours[3]) + dashes[3]);
}

TEST_F(PostScript, FrameRunsUpRightDownAndClosed) {
  frame(p, 1.0f, 21.0f, 4.5f, 20.3f);
  EXPECT_EQ(take(),
            "newpath   28.3 127.6 m  0  447.9 rl  566.9 0 rl 0 -447.9 rl closepath \n"
            "  0.5 setlinewidth st\n");
}

TEST_F(PostScript, ProfileCurveWritesFourPointsPerLineFromOneCentimetre) {
  std::vector<float> y = {1, 2, 3, 4, 5, 6};
  profile_curve(p, 0.5f, y, 6);
  EXPECT_EQ(take(),
            "    28.3    28.3 m\n"
            "    42.5    56.7 l    56.7    85.0 l    70.9   113.4 l    85.0   141.7 l\n"
            "    99.2   170.1 l\n"
            "st\n");
  profile_curve(p, 0.5f, y, 5);
  EXPECT_EQ(take(),
            "    28.3    28.3 m\n"
            "    42.5    56.7 l    56.7    85.0 l    70.9   113.4 l    85.0   141.7 l\n"
            "st\n");
  profile_curve(p, 0.5f, y, 1);
  EXPECT_EQ(take(), "    28.3    28.3 m\nst\n");
}

// A long curve is written a line at a time; the text is that of the whole
// curve in one layout call.
TEST_F(PostScript, LongProfileCurveIsTheTextOfOneCall) {
  const int32 n = 60001;
  const float dx = 1.0f / 3000.0f;
  std::vector<float> y(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = 4.8f + 14.0f * std::sin(0.001f * static_cast<float>(i));
  std::vector<io::fitem> points;
  for (int32 i = 1; i < n; ++i) {
    const float x = 1.0f + static_cast<float>(i) * dx;
    points.emplace_back(x * pt_per_cm);
    points.emplace_back(y[static_cast<std::size_t>(i)] * pt_per_cm);
  }
  const std::string expected = io::format(R"(2F8.1," m")", {1.0f * pt_per_cm, y[0] * pt_per_cm}) +
                               io::format(R"(4(2F8.1," l"))", points) + "st\n";
  profile_curve(p, dx, y, n);
  EXPECT_TRUE(take() == expected);
}

TEST_F(PostScript, ShiftedCurveMovesAndBridgesMissingValues) {
  const float miss = 1.0e20f;
  std::vector<float> y = {1, miss, 3, 4};
  shifted_curve(p, 1.0f, y, 0, 4);
  EXPECT_EQ(take(), "    28.3    28.3 m\n    85.0    85.0 l\n   113.4   113.4 l\nst\n");
  shifted_curve(p, 1.0f, y, 1, 4);  // moved right: x 2..4 carry y(1..3)
  EXPECT_EQ(take(), "    56.7    28.3 m\n   113.4    85.0 l\nst\n");
  shifted_curve(p, 1.0f, y, -1, 4);  // moved left: x 1..3 carry y(2..4)
  EXPECT_EQ(take(), "    56.7    85.0 m\n    85.0   113.4 l\nst\n");
  shifted_curve(p, 1.0f, y, 4, 4);
  EXPECT_EQ(take(), "st\n");
  shifted_curve(p, 1.0f, y, -7, 4);
  EXPECT_EQ(take(), "st\n");
  std::vector<float> none(5, miss);
  shifted_curve(p, 1.0f, none, 0, 5);
  EXPECT_EQ(take(), "st\n");
}

TEST_F(PostScript, EventCurveSplitsOnceAtTheLastJump) {
  std::vector<float> x = {1, 2, 3, 4, 5, 6}, y(6, 3.0f);
  event_curve(p, x, y, 20.0f, 6);
  EXPECT_EQ(take(),
            "  28.3  85.0 m\n"
            "  28.3  85.0 l  56.7  85.0 l  85.0  85.0 l 113.4  85.0 l 141.7  85.0 l\n"
            " 170.1  85.0 l\n"
            "st\n");

  std::vector<float> xs = {1, 2, 20, 21}, ys = {1, 2, 3, 4};
  event_curve(p, xs, ys, 20.0f, 4);
  EXPECT_EQ(take(),
            "  28.3  28.3 m\n  28.3  28.3 l  56.7  56.7 l\nst\n"
            " 566.9  85.0 m\n 566.9  85.0 l 595.3 113.4 l\nst\n");

  // A jump between the last two points stays inside the one polyline.
  std::vector<float> x2 = {1, 19}, y2 = {1, 1};
  event_curve(p, x2, y2, 20.0f, 2);
  EXPECT_EQ(take(), "  28.3  28.3 m\n  28.3  28.3 l 538.6  28.3 l\nst\n");
}

TEST_F(PostScript, PsiAxisDrawsLabelTicksAndValues) {
  psi_axis(p, 1.0f, 2.5f, "y", 1, 20.0f, 0.0f, -10.0f, 1.0f);
  std::istringstream in(take());
  std::vector<std::string> ln;
  for (std::string s; std::getline(in, s);) ln.push_back(s);
  ASSERT_EQ(ln.size(), 3u + 21 * 2 + 5 * 2);
  EXPECT_EQ(ln[0], "  28.3  70.9 m  595.3  70.9 l st  297.6  28.3 m ");
  EXPECT_EQ(ln[1], "(y) s");
  EXPECT_EQ(ln[2], pad("/Courier-Bold findfont [10 0 0 12 0 0] makefont setfont", 80));
  EXPECT_EQ(ln[3], "  28.3  70.9 m");
  EXPECT_EQ(ln[4], "  28.3  62.4 l st ");
  EXPECT_EQ(ln[5], "   1.4  48.2 m");  // value of tick 0 at (x0 - 0.95, y0 - 0.8)
  EXPECT_EQ(ln[6], "( -10.00) s");
  EXPECT_EQ(ln[7], "  56.7  70.9 m");
  EXPECT_EQ(ln[ln.size() - 4], " 595.3  70.9 m");
  EXPECT_EQ(ln[ln.size() - 2], " 568.3  48.2 m");
  EXPECT_EQ(ln.back(), "(  10.00) s");

  // Label text is escaped like any other shown text; a zero step keeps the ticks finite.
  psi_axis(p, 1.0f, 2.5f, "(a)", -3, 20.0f, 0.0f, 0.0f, 0.0f);
  std::string s = take();
  EXPECT_NE(s.find("\n(\\(a\\)) s\n"), std::string::npos);
  EXPECT_EQ(s.find("NaN"), std::string::npos);
}

TEST_F(PostScript, FontAndTranslation) {
  font(p, 0.4f, "Times-Roman");
  EXPECT_EQ(take(), "/Times-Roman          findfont  11 scalefont setfont\n");
  font(p, 0.5f, "Times-Bold");
  EXPECT_EQ(take(), "/Times-Bold           findfont  14 scalefont setfont\n");
  translate(p, -0.5f, 0.0f);
  EXPECT_EQ(take(), "    -14.17      0.00  translate\n");
}

// The primitives of the psi-energy map page.
TEST_F(PostScript, PolylineBoxesPenAndComments) {
  const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7}, y(7, 0.0f);
  polyline(p, x, y);
  EXPECT_EQ(take(), "   28.3    0.0 m\n"
                    "   56.7    0.0 l   85.0    0.0 l  113.4    0.0 l  141.7    0.0 l  170.1    0.0 l\n"
                    "  198.4    0.0 l\nst\n");
  polyline(p, std::span(x).first(1), std::span(y).first(1));  // nothing to draw
  EXPECT_EQ(take(), "");
  // 28.35 to 56.69 points: the far corner rounds to 56.7, so the width is 28.4.
  filled_box(p, 1, 2, 0, 1);
  EXPECT_EQ(take(), "   28.3    0.0   28.4   28.3 rectfill\n");
  clip_to_box(p, 1, 2, 0, 1);
  end_clip(p);
  EXPECT_EQ(take(), "gsave   28.3    0.0   28.4   28.3 rectclip\ngrestore\n");
  rgb_colour(p, 0.5f, 1.5f, -1.0f);
  line_width(p, 1.5f);
  round_lines(p);
  comment(p, "traces");
  EXPECT_EQ(take(), " 0.500 1.000 0.000 setrgbcolor\n  1.50 setlinewidth\n1 setlinecap 1 setlinejoin\n% traces\n");
}

TEST_F(PostScript, NoPlotFileWritesNothing) {
  std::fclose(p.file);
  p.file = nullptr;
  std::vector<float> v = {1, 2, 3};
  begin_page(p);
  pen(p, 1, 1, pen_action::move);
  text(p, 1, 1, 0.5f, "abc", 90, 3);
  number(p, 1, 1, 0.5f, 1.5f, 0, 52);
  colour(p, pen_colour::red);
  frame(p, 1, 2, 1, 2);
  profile_curve(p, 1, v, 3);
  shifted_curve(p, 1, v, 1, 3);
  event_curve(p, v, v, 1, 3);
  psi_axis(p, 1, 1, "x", 1, 20, 0, 0, 1);
  dash(p, dash_pattern::long_dashes);
  font(p, 0.5f, "Symbol");
  translate(p, 1, 1);
  polyline(p, v, v);
  rgb_colour(p, 1, 0, 0);
  line_width(p, 1);
  round_lines(p);
  filled_box(p, 1, 2, 1, 2);
  clip_to_box(p, 1, 2, 1, 2);
  end_clip(p);
  comment(p, "x");
  end_page(p);
  EXPECT_EQ(listing.str(), "");
}

// A small page drawn with every primitive must render without a PostScript error.
TEST_F(PostScript, PageRendersInGhostscript) {
  if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "gs not on the PATH";
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("korva_ps_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path ps = dir / "page.ps", png = dir / "page.png", err = dir / "gs.err", out = dir / "gs.out";

  std::fclose(p.file);
  p.file = std::fopen(ps.c_str(), "w");
  ASSERT_NE(p.file, nullptr);
  std::vector<float> prof = {5, 6, 9, 14, 9, 6, 5, 5, 7, 5, 5};
  std::vector<float> meas = {13, 14, 1.0e20f, 18, 15, 14, 13, 13, 1.0e20f, 13, 13};
  std::vector<float> bx = {2, 5, 9, 20.5f, 1.5f, 4}, by = {2.6f, 3, 3.4f, 3.8f, 4.1f, 4.4f};
  begin_page(p);
  colour(p, pen_colour::black);
  font(p, 0.5f, "Times-Bold");
  text(p, 1.0f, 20.5f, 0.5f, R"(Title with ( and ) and \ unbalanced ((()", 0, 80);
  font(p, 0.5f, "Times-Roman");
  translate(p, -0.5f, 0);
  text(p, 22, 20, 0.5f, "Date:", 0, 5);
  number(p, 25.2f, 18.5f, 0.5f, 2.0f, 0, -1);
  number(p, 24, 16.8f, 0.5f, 23.65f, 0, 52);
  translate(p, 0.5f, 0);
  frame(p, 1, 21, 4.5f, 20.3f);
  text(p, 0.7f, 7.5f, 0.5f, "I-calc (cps)", 90, 12);
  pen(p, 0.7f, 6, pen_action::move);
  pen(p, 1.0f, 6, pen_action::draw);
  profile_curve(p, 2.0f, prof, static_cast<int>(prof.size()));
  colour(p, pen_colour::red);
  shifted_curve(p, 2.0f, meas, 1, static_cast<int>(meas.size()));
  colour(p, pen_colour::black);
  frame(p, 1, 21, 2.5f, 4.5f);
  for (dash_pattern d : {dash_pattern::solid, dash_pattern::long_dashes, dash_pattern::short_dashes,
                         dash_pattern::dash_dot})
    dash(p, d);
  event_curve(p, bx, by, 20.0f, static_cast<int>(bx.size()));
  dash(p, dash_pattern::solid);
  font(p, 0.5f, "Symbol");
  psi_axis(p, 1.0f, 2.5f, "y", 1, 20.0f, 0.0f, -30.0f, 3.0f);
  end_page(p);
  std::fclose(p.file);
  p.file = nullptr;

  std::string cmd = "gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -sOutputFile=" + png.string() + " " +
                    ps.string() + " >" + out.string() + " 2>" + err.string();
  int rc = std::system(cmd.c_str());
  std::ifstream ef(err), of(out);
  std::string errors((std::istreambuf_iterator<char>(ef)), std::istreambuf_iterator<char>());
  std::string output((std::istreambuf_iterator<char>(of)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(output.find("Error"), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0);
  fs::remove_all(dir);
}

}  // namespace
