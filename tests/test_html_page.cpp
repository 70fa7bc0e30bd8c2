// The HTML pages without a browser: nothing fetched from elsewhere, one
// mark per event carrying its indices and psi, the profile embedded bit for
// bit (the measured scan moved by its shift), texts escaped so that no
// title or unit can break the page; and the job routine's page: written
// last, none for a job that stops, status 2 for one that cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/psi_scan.h"
#include "driver/korva.h"
#include "job_runner.h"
#include "plot/html_page.h"

using namespace korva;
using namespace korva::testing;

namespace {

const std::filesystem::path source_dir = KORVA_SOURCE_DIR;

// Every web address of the page; only XML namespace names may be among them.
std::set<std::string> addresses(const std::string& page) {
  std::set<std::string> out;
  const std::regex url(R"(https?:[^\s"'<>()]*)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), url); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

const std::set<std::string> namespace_names = {"http://www.w3.org/2000/svg"};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The attributes of each element that begins with `start`.
std::vector<std::map<std::string, std::string>> elements(const std::string& page, const std::string& start) {
  std::vector<std::map<std::string, std::string>> out;
  const std::regex attr(R"re(([a-z0-9-]+)="([^"]*)")re");
  for (auto p = page.find(start); p != std::string::npos; p = page.find(start, p + 1)) {
    const std::string tag = page.substr(p, page.find('>', p) - p);
    std::map<std::string, std::string> a;
    for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attr); it != std::sregex_iterator(); ++it)
      a[(*it)[1]] = (*it)[2];
    out.push_back(a);
  }
  return out;
}

// Base64 of the JSON member `name`, decoded here as little-endian float32.
std::vector<float> floats_of(const std::string& page, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const auto p = page.find(key);
  if (p == std::string::npos) return {};
  const std::string text = page.substr(p + key.size(), page.find('"', p + key.size()) - p - key.size());
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 3 < text.size(); i += 4) {
    std::uint32_t w = 0;
    int n = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      w <<= 6;
      if (c != '=') w |= static_cast<std::uint32_t>(digits.find(c)), ++n;
    }
    for (int k = 0; k < n - 1; ++k) bytes.push_back(static_cast<unsigned char>(w >> (16 - 8 * k)));
  }
  std::vector<float> v(bytes.size() / 4);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::uint32_t u = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                            static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    std::memcpy(&v[i], &u, 4);
  }
  return v;
}

page_event event(miller h2, miller h3, float psi, const char* side, float rise, float fall) {
  page_event e;
  e.h2 = h2, e.h3 = h3, e.psi_deg = psi, e.side = side, e.i_rise = rise, e.i_fall = fall;
  e.wavelength_A = 1.5406f, e.fwhm_deg = 0.07f;
  return e;
}

const std::string markup_title = R"(Si <b>2 2 2</b> & "Cu" 'K' </script><script>alert(1)</script>)";

}  // namespace

TEST(HtmlPage, ScanPageCarriesEventsProfileAndEscapedTexts) {
  // A profile with values that decimal text would round; a measured scan
  // moved by two steps with a gap; a fitted curve shorter than the grid.
  std::vector<float> calc = {0.1f, 1.0f / 3.0f, 3.28e-7f, 12345.678f, 0.0f, 2.5f, 7.0f};
  std::vector<float> meas = {5.0f, missing_measurement, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f};
  std::vector<float> fit = {1.0f, 2.0f, missing_measurement};
  scan_page_input in;
  in.title = markup_title;
  in.version = "KORVA test";
  in.h1 = {2, 2, 2};
  in.radiation = "Cu <K>";
  in.psi_from_deg = -1.0f, in.psi_to_deg = 2.0f, in.steps_per_degree = 2.0f;
  in.calculated = calc;
  in.measured = meas;
  in.measured_shift = 2;
  in.fitted = fit;
  in.measured_unit = "counts</script>";
  in.events = {event({1, 1, 3}, {1, 1, -1}, -0.1234567f, "o-i", 2.668f, 0.0f),
               event({-1, -3, 1}, {3, 5, 1}, 1.5f, "i-o", 0.25f, 0.75f),
               event({5, 1, 3}, {-3, 1, -1}, 1.5f, "i-o", 1.0f, 1.0f)};
  std::ostringstream out;
  write_scan_page(out, in);
  const std::string page = out.str();

  const std::set<std::string> urls = addresses(page);
  for (const std::string& u : urls) EXPECT_TRUE(namespace_names.count(u)) << u;
  // The title as text, escaped; nothing of it can open or close an element.
  const std::string escaped = "Si &lt;b&gt;2 2 2&lt;/b&gt; &amp; &quot;Cu&quot; &#39;K&#39; "
                              "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;";
  EXPECT_NE(page.find("<title>" + escaped), std::string::npos);
  EXPECT_NE(page.find("<h1>" + escaped + "</h1>"), std::string::npos);
  EXPECT_EQ(page.find("<b>2 2 2"), std::string::npos);
  EXPECT_EQ(page.find("Cu <K>"), std::string::npos);
  EXPECT_EQ(count(page, "</script>"), 2u);  // the data's and the program's own
  EXPECT_EQ(count(page, "<script"), 2u);

  // One mark per event, with its indices, psi read back exactly, and which
  // of rise and fall outweighs (a tie counts as a rise); the strongest last,
  // drawn on top.
  const auto marks = elements(page, "<path class=\"ev ");
  ASSERT_EQ(marks.size(), in.events.size());
  std::set<std::size_t> seen;
  for (const auto& m : marks) {
    const std::size_t i = std::stoul(m.at("data-i"));
    seen.insert(i);
    ASSERT_LT(i, in.events.size());
    const page_event& e = in.events[i];
    EXPECT_EQ(m.at("data-h2"), std::to_string(e.h2.h) + " " + std::to_string(e.h2.k) + " " + std::to_string(e.h2.l));
    EXPECT_EQ(m.at("data-h3"), std::to_string(e.h3.h) + " " + std::to_string(e.h3.k) + " " + std::to_string(e.h3.l));
    EXPECT_EQ(std::strtof(m.at("data-psi").c_str(), nullptr), e.psi_deg);
    EXPECT_EQ(m.at("data-side"), e.side);
    EXPECT_EQ(m.at("data-kind"), e.i_rise >= e.i_fall ? "rise" : "fall");
    EXPECT_EQ(std::strtof(m.at("data-strength").c_str(), nullptr), std::max(e.i_rise, e.i_fall));
  }
  EXPECT_EQ(seen.size(), in.events.size());
  EXPECT_EQ(marks.back().at("data-h2"), "1 1 3");
  EXPECT_EQ(elements(page, "<tr data-i=").size(), in.events.size());

  // The profiles bit for bit; the measured point j at grid point j + 2.
  const std::vector<float> c = floats_of(page, "calc"), m = floats_of(page, "meas"), f = floats_of(page, "fit");
  ASSERT_EQ(c.size(), calc.size());
  ASSERT_EQ(m.size(), calc.size());
  ASSERT_EQ(f.size(), calc.size());
  for (std::size_t j = 0; j < calc.size(); ++j) {
    EXPECT_EQ(std::memcmp(&c[j], &calc[j], 4), 0) << j;
    const float want_m = j >= 2 && meas[j - 2] < missing_measurement ? meas[j - 2] : NAN;
    EXPECT_TRUE(std::isnan(want_m) ? std::isnan(m[j]) : m[j] == want_m) << j << " " << m[j];
    const float want_f = j < 2 ? fit[j] : NAN;
    EXPECT_TRUE(std::isnan(want_f) ? std::isnan(f[j]) : f[j] == want_f) << j << " " << f[j];
  }
  EXPECT_NE(page.find(R"("measUnit":"counts\u003c/script\u003e")"), std::string::npos);
}

TEST(HtmlPage, MapPageCarriesTracesWindowsAndEscapedTexts) {
  psi_energy_plot_input m;
  m.title = markup_title;
  m.h1 = {2, 2, 2};
  m.psi_from_deg = 0, m.psi_to_deg = 360;
  m.energy_from_kev = 6, m.energy_to_kev = 7, m.energy_step_kev = 0.5f;
  m.threshold = 5;
  m.dispersion = "f' & f''";
  map_trace t;
  t.psi_deg = {10.0f, 11.5f, 13.25f};
  t.energy_kev = {6.0f, 6.5f, 7.0f};
  t.strength = 40, t.rise = false, t.h2 = {1, -1, 1}, t.h3 = {1, 3, 1}, t.side = "o-i";
  m.traces = {t};
  // A window across the ends of the full turn: two shaded pieces.
  m.windows = {{6.5f, 350.0f, 5.0f}, {7.0f, 20.0f, 40.0f}};
  std::ostringstream out;
  write_map_page(out, m, "KORVA test");
  const std::string page = out.str();
  for (const std::string& u : addresses(page)) EXPECT_TRUE(namespace_names.count(u)) << u;
  EXPECT_EQ(page.find("<b>2 2 2"), std::string::npos);
  EXPECT_EQ(count(page, "</script>"), 2u);
  EXPECT_NE(page.find("f&#39; &amp; f&#39;&#39;"), std::string::npos);
  const auto traces = elements(page, "<polyline class=\"tr ");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].at("data-h2"), "1 -1 1");
  EXPECT_EQ(traces[0].at("data-h3"), "1 3 1");
  EXPECT_EQ(traces[0].at("data-side"), "o-i");
  EXPECT_EQ(traces[0].at("data-kind"), "fall");
  EXPECT_EQ(traces[0].at("points"), "10,6 11.5,6.5 13.25,7");
  const auto windows = elements(page, "<rect class=\"win\"");
  ASSERT_EQ(windows.size(), 3u);
  const std::set<std::pair<std::string, std::string>> pieces = {
      {windows[0].at("x"), windows[0].at("width")}, {windows[1].at("x"), windows[1].at("width")},
      {windows[2].at("x"), windows[2].at("width")}};
  EXPECT_EQ(pieces, (std::set<std::pair<std::string, std::string>>{{"350", "10"}, {"0", "5"}, {"20", "20"}}));
  EXPECT_EQ(windows[2].at("y"), "6.75");
  EXPECT_EQ(windows[2].at("height"), "0.5");
}

// The job's page: one mark per event the listing lists (and the table's
// rows); none for a job that stops; status 2, the listing complete, for a
// page that cannot be written.
TEST(HtmlPage, JobWritesPageLastAndWholeOrNotAtAll) {
  const auto dir = scratch_dir("html_page_job");
  std::filesystem::create_directories(dir);
  {
    std::istringstream in(read_file(source_dir / "examples" / "si222_cu.job"));
    std::ostringstream out;
    io::line_source src(&in);
    run_streams streams{src, out, fixed_clock, program_version, dir};
    streams.html = (dir / "si.html").string();
    streams.events_csv = (dir / "si.csv").string();
    EXPECT_EQ(run_job(streams), 0);
    EXPECT_EQ(out.str(), read_file(source_dir / "tests" / "golden" / "si222_cu.lis"));
    const std::string page = read_file(dir / "si.html");
    std::istringstream csv(read_file(dir / "si.csv"));
    std::size_t rows = 0;
    for (std::string line; std::getline(csv, line);) ++rows;
    EXPECT_EQ(elements(page, "<path class=\"ev ").size(), rows - 1);
    EXPECT_EQ(rows - 1, 60u);  // as the listing of silicon 2 2 2 has them
    EXPECT_NE(page.find("<h1>Silicon 2 2 2 with Cu K-alpha tube radiation, psi-scan -180 to 180 degrees</h1>"),
              std::string::npos);
  }
  {
    // The measured scan is missing: the job stops, and writes no page.
    std::istringstream in(read_file(source_dir / "examples" / "si222_cu_cad4.job"));
    std::ostringstream out;
    io::line_source src(&in);
    run_streams streams{src, out, fixed_clock, program_version, dir};
    streams.html = (dir / "stopped.html").string();
    EXPECT_EQ(run_job(streams), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "stopped.html"));
  }
  for (const char* path : {"/dev/full", "no_such_folder/page.html"}) {
    SCOPED_TRACE(path);
    std::istringstream in(read_file(source_dir / "examples" / "si222_cu.job"));
    std::ostringstream out, warnings;
    io::line_source src(&in);
    run_streams streams{src, out, fixed_clock, program_version, dir, &warnings};
    streams.html = path;
    EXPECT_EQ(run_job(streams), 2);
    EXPECT_EQ(out.str(), read_file(source_dir / "tests" / "golden" / "si222_cu.lis"));
    EXPECT_NE(warnings.str().find(std::string(" The output could not be written: the page ") + path),
              std::string::npos)
        << warnings.str();
  }
}
