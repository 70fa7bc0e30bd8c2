// Tests of the Fortran-style writer against the gfortran fixture and its edge cases.
#include "io/format.h"
#include "io/job_stop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using korva::io::fitem;
using korva::io::format;

namespace {

struct format_case {
  int line;
  std::string layout;
  std::vector<fitem> items;
  std::string expected;
};

// Cases written by tools/format_oracle.sh (gfortran).
std::vector<format_case> load_cases(const std::string& path) {
  std::vector<format_case> cases;
  std::ifstream in(path);
  std::string s;
  int n = 0;
  format_case* c = nullptr;
  while (std::getline(in, s)) {
    ++n;
    if (s.empty() || s[0] == '#') continue;
    if (s.rfind("layout ", 0) == 0) {
      cases.push_back({n, s.substr(7), {}, {}});
      c = &cases.back();
    } else if (!c) {
      ADD_FAILURE() << "line " << n << " outside a case";
    } else if (s == "end") {
      c = nullptr;
    } else if (s[0] == '|') {
      c->expected += s.substr(1) + "\n";
    } else if (s.rfind("i ", 0) == 0) {
      c->items.emplace_back(std::stoll(s.substr(2)));
    } else if (s.rfind("r ", 0) == 0) {
      c->items.emplace_back(std::strtof(s.c_str() + 2, nullptr));
    } else if (s.rfind("d ", 0) == 0) {
      c->items.emplace_back(std::strtod(s.c_str() + 2, nullptr));
    } else if (s.rfind("t \"", 0) == 0 && s.size() >= 4 && s.back() == '"') {
      c->items.emplace_back(s.substr(3, s.size() - 4));
    } else {
      ADD_FAILURE() << "line " << n << " not understood: " << s;
    }
  }
  return cases;
}

}  // namespace

TEST(Format, MatchesGfortranRecords) {
  auto cases = load_cases(KORVA_SOURCE_DIR "/tests/fixtures/format_cases.txt");
  ASSERT_GE(cases.size(), 50u);
  for (const auto& c : cases)
    EXPECT_EQ(format(c.layout, c.items), c.expected) << "case at line " << c.line << ": " << c.layout;
}

// Items that do not match their descriptor, and layouts a compiler would
// reject: the writer still produces orderly records.
TEST(Format, MismatchedItemsAndMalformedLayouts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    const char* layout;
    std::vector<fitem> items;
    const char* expected;
  };
  const std::vector<row> rows = {
      // an integer in a real field, a real in an integer field (truncated)
      {"F6.2,E10.3", {3, -2}, "  3.00-0.200E+01\n"},
      {"4I4", {2.9f, -2.9, nan, 1e30}, "   2  -2********\n"},
      // text in a numeric field is shown as text, a number in A as digits
      {"I4,F3.1", {"ab", "long"}, "  ablon\n"},
      {"A5,A,A2", {42, 7, 123}, "   427**\n"},
      // no data descriptor: the layout is written once whatever the items
      {"", {}, "\n"},
      {"\" no data\"", {1, 2}, " no data\n"},
      // unbalanced parentheses, unclosed text, unknown letters, stray commas
      {"(I3", {1, 2}, "  1\n  2\n"},
      {"I3)", {1}, "  1\n"},
      {"I3,\"abc", {1}, "  1abc\n"},
      {"I3,Z,,I2", {1, 2}, "  1 2\n"},
      {"I3,(", {1, 2}, "  1\n\n"},
      // a group repeated zero times is skipped; no endless reversion
      {"0(I3),\"x\"", {1}, "x\n"},
      // missing width or decimals
      {"F,F10,I", {1.5f, 1.5f, 12}, "2.        2.12\n"},
      {"E10.0", {1.0}, "**********\n"},
      // lower case, outer parentheses, blanks inside descriptors
      {"i3,f6.2", {1, 2.5f}, "  1  2.50\n"},
      {"(I2,(I3))", {1, 2, 3}, " 1  2\n  3\n"},
      {"2 F 6 . 2", {1.0f, 2.0f}, "  1.00  2.00\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(format(r.layout, r.items), r.expected) << r.layout;

  // A runaway repeat count is cut short instead of exhausting memory.
  std::string big = format("99999(99999(\"x\"))");
  EXPECT_LT(big.size(), std::size_t{1} << 25);
  EXPECT_EQ(big.back(), '\n');
}

TEST(Format, WriteAppendsToStream) {
  std::ostringstream os;
  os << "head\n";
  korva::io::write(os, R"(/," Volume:",F12.4)", {160.1853f});
  std::vector<fitem> items = {1, 2};
  korva::io::write(os, "2I3", items);
  EXPECT_EQ(os.str(), "head\n\n Volume:    160.1853\n  1  2\n");
}

// The files of a job never hold an infinity or a NaN: writing one stops the
// job with a message instead.
TEST(Format, NonFiniteNumbersAreNeverWritten) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (float v : values) {
    std::ostringstream out;
    try {
      korva::io::write(out, "F10.3", {1.0f, v});
      ADD_FAILURE() << "written: " << out.str();
    } catch (const korva::job_stop& stop) {
      EXPECT_NE(stop.listing_text().find(" A number to be written is not finite ("), std::string::npos);
    }
    EXPECT_EQ(out.str(), "");
  }
}

// A layout that starts afresh on every pass can be written a pass (or a few)
// at a time: a long curve gives the same text as one call with all items.
TEST(Format, LongItemListWrittenPassByPassIsTheSameText) {
  struct row {
    const char* layout;
    std::size_t per_pass;  // 0: the layout cannot be split
  };
  const std::vector<row> rows = {
      {R"(4(2F8.1," l"))", 8},  {R"(5(2F6.1," l"))", 10}, {"F10.3,2*F20.4", 3}, {"2(I3,/,F6.2,1X)", 4},
      {R"(" n=",I2,/,(5F6.1))", 0}, {"I3,/,2(F6.2,1X)", 0}, {R"(I3,:,"b")", 0},   {"0(I3)", 0},        {"\"x\"", 0},
  };
  std::vector<fitem> items;
  for (int k = 0; k < 30001; ++k) items.emplace_back(0.125f * static_cast<float>(k % 977) - 40.0f);
  for (const auto& r : rows) {
    const korva::io::layout lay(r.layout);
    EXPECT_EQ(lay.items_per_pass(), r.per_pass) << r.layout;
    if (r.per_pass == 0) continue;
    const std::string whole = format(r.layout, items);
    for (std::size_t chunk : {r.per_pass, 64 * r.per_pass}) {
      std::string pieces;
      for (std::size_t k = 0; k < items.size(); k += chunk)
        lay.append(pieces, std::span<const fitem>(items).subspan(k, std::min(chunk, items.size() - k)));
      EXPECT_TRUE(pieces == whole) << r.layout << " in pieces of " << chunk;
    }
  }
}

TEST(Format, RecordsReachTheFileThroughTheBuffer) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const korva::io::layout lay("F10.3,2*F20.4");
  std::string expected;
  {
    korva::io::file_records out(f);
    for (int j = 0; j < 20000; ++j) {
      const float psi = 0.001f * static_cast<float>(j);
      EXPECT_TRUE(out.add(lay, {psi, 2.0f * psi, -psi}));
      expected += format("F10.3,2*F20.4", {psi, 2.0f * psi, -psi});
    }
  }  // the rest is written when the buffer goes
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(text, expected);
}

// Fw.d of single-precision values (the fields of every curve and profile)
// against a field built from printf's digits, which round the exact binary
// value half to even: the sign, the leading zero that gives way when the
// field is one short, asterisks when it is shorter.  Values over many
// magnitudes, exact ties, negative zero and values beyond the field.
TEST(Format, FixedFieldsOfSingleValuesAsPrintfRoundsThem) {
  const auto field = [](float v, int w, int d) {
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.*f", d, std::fabs(static_cast<double>(v)));
    std::string body = digits;
    const bool neg = std::signbit(v);
    std::size_t need = body.size() + (neg ? 1 : 0);
    const auto width = static_cast<std::size_t>(w);
    std::string text;
    if (need > width && !(body.size() > 2 && body.compare(0, 2, "0.") == 0 && need - 1 <= width)) {
      text.assign(width, '*');
    } else {
      if (need > width) {
        body.erase(0, 1);
        --need;
      }
      text.assign(width - need, ' ');
      if (neg) text += '-';
      text += body;
    }
    text += '\n';
    return text;
  };
  std::vector<float> values = {0.0f, -0.0f, 0.125f, -0.375f, 2.5e-5f, -4e-5f, 0.05f, 999.95f, 1e7f, 16777216.0f,
                               4503599.5f, 123456.789f, -99999.99f, 3.4e38f, 1e-30f};
  std::uint32_t state = 20240601u;
  for (int k = 0; k < 4000; ++k) {
    state = state * 1664525u + 1013904223u;
    const float mantissa = 1.0f + static_cast<float>(state >> 8) / 16777216.0f;
    const int exponent = static_cast<int>(state % 61u) - 20;
    values.push_back((state & 0x80u ? -1.0f : 1.0f) * std::ldexp(mantissa, exponent));
  }
  // Exact ties at the third decimal: k/8 + 1/16.
  for (int k = 0; k < 64; ++k) values.push_back(static_cast<float>(k) / 8.0f + 0.0625f);
  const std::vector<std::pair<int, int>> fields = {{6, 1}, {8, 1},  {10, 3}, {20, 4}, {7, 2},  {5, 3},
                                                   {3, 2}, {1, 1},  {12, 8}, {30, 8}, {48, 8}, {4, 3}};
  for (const auto& [w, d] : fields) {
    char layout[16];
    std::snprintf(layout, sizeof layout, "F%d.%d", w, d);
    for (float v : values) ASSERT_EQ(format(layout, {v}), field(v, w, d)) << layout << " of " << v;
  }
}
