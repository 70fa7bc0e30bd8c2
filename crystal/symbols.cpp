// Spellings of an element in a symbol table, for the hint after an unknown symbol.
#include "crystal/symbols.h"

#include <vector>

namespace korva {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_small(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_small(lower(c)); }
}  // namespace

std::string element_spellings(const std::string& symbol, int32 n, const std::function<std::string(int32)>& symbol_of,
                              const std::function<int32(int32)>& z_of) {
  // The element's letters: the first character and, when it is a letter
  // too, the second.
  std::string letters;
  for (std::size_t i = 0; i < 2 && i < symbol.size() && is_letter(symbol[i]); ++i) letters += lower(symbol[i]);
  if (letters.empty()) return "";
  std::vector<int32> zs;
  for (int32 k = 0; k < n; ++k) {
    const std::string t = symbol_of(k);
    if (t.size() < letters.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < letters.size(); ++i) same = same && lower(t[i]) == letters[i];
    // "Siv" is silicon, but "Sc" is not sulphur.
    const char next = t.size() > letters.size() ? t[letters.size()] : ' ';
    if (same && (!is_small(next) || next == 'v')) zs.push_back(z_of(k));
  }
  std::string out;
  for (int32 k = 0; k < n; ++k) {
    bool wanted = false;
    for (int32 z : zs) wanted = wanted || z == z_of(k);
    if (!wanted) continue;
    std::string t = symbol_of(k);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    out += (out.empty() ? "" : ", ") + t;
  }
  return out;
}

}  // namespace korva
