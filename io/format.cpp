// Fortran-style formatted output: a layout is parsed into a flat list of
// operations (groups as open/close pairs) and run against the items with the
// usual rules of a formatted WRITE: output stops at the first data descriptor
// without an item left, and a layout that runs out of descriptors while items
// remain starts a new record at its last top-level group.
#include "io/format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "io/job_stop.h"

namespace korva::io {

// Numbers inside a layout are clamped so that a runaway count cannot overflow.
constexpr int max_count = 99999;
// A layout that would produce more than this many characters is cut short.
constexpr std::size_t max_output = std::size_t{1} << 24;

enum class layout_op_t { data, text, space, slash, colon, open, close };

struct layout_op {
  explicit layout_op(layout_op_t type) : t(type) {}
  layout_op_t t;
  char code = 0;   // I F E D A for data
  int w = -1;      // field width; -1 when absent
  int d = -1;      // decimals (F E D) or minimum digits (I); -1 when absent
  int e = -1;      // exponent digits (E D); -1 when absent
  int count = 1;   // repeat count (open) or number of blanks (space)
  std::size_t match = 0;  // index of the partner of an open/close pair
  std::string s;   // text
};

// One operation of a pass through a layout with its groups unrolled.
struct pass_step {
  layout_op_t t;
  const layout_op* op;  // data and text: the operation; space: its count
};

struct program {
  std::vector<layout_op> ops;
  std::size_t revert = 0;  // start of the last top-level parenthesised group
  bool has_data = false;
  // For a layout that starts afresh on every pass (layout::items_per_pass),
  // one pass unrolled, when short: no groups to keep track of per item.
  std::vector<pass_step> pass;
};

namespace {

class parser {
 public:
  explicit parser(std::string_view p) : p_(p) {}

  program parse() {
    strip_outer_parentheses();
    program prog;
    std::vector<std::size_t> open;
    while (true) {
      char c = peek();
      if (!c) break;
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == ')') {
        ++i_;
        if (open.empty()) continue;  // stray ')' is ignored
        close_group(prog, open);
        continue;
      }
      if (c == '+' || c == '-') {  // signed number: only a scale factor, ignored
        ++i_;
        number();
        if (std::toupper(static_cast<unsigned char>(peek())) == 'P') ++i_;
        continue;
      }
      int rep = -1;
      if (std::isdigit(static_cast<unsigned char>(c))) {
        rep = number();
        if (peek() == '*') ++i_;
        c = peek();
        if (!c) break;
      }
      char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (u == '(') {
        ++i_;
        if (open.empty()) prog.revert = prog.ops.size();
        layout_op o{layout_op_t::open};
        o.count = rep < 0 ? 1 : rep;
        open.push_back(prog.ops.size());
        prog.ops.push_back(o);
        continue;
      }
      if (c == '"' || c == '\'') {
        layout_op o{layout_op_t::text};
        o.s = quoted(c);
        emit(prog, o, rep);
        continue;
      }
      ++i_;
      switch (u) {
        case '/':
          emit(prog, layout_op{layout_op_t::slash}, rep);
          break;
        case ':':
          prog.ops.push_back(layout_op{layout_op_t::colon});
          break;
        case 'X': {
          layout_op o{layout_op_t::space};
          o.count = rep < 0 ? 1 : rep;
          prog.ops.push_back(o);
          break;
        }
        case 'T': {  // TRn moves right like nX; T and TL are not supported
          bool right = std::toupper(static_cast<unsigned char>(peek())) == 'R';
          if (right || std::toupper(static_cast<unsigned char>(peek())) == 'L') ++i_;
          int n = number();
          if (right) {
            layout_op o{layout_op_t::space};
            o.count = n < 0 ? 1 : n;
            prog.ops.push_back(o);
          }
          break;
        }
        case 'H': {  // Hollerith text: the next rep characters
          layout_op o{layout_op_t::text};
          std::size_t n = rep < 0 ? 0 : static_cast<std::size_t>(rep);
          n = std::min(n, p_.size() - i_);
          o.s = std::string(p_.substr(i_, n));
          i_ += n;
          prog.ops.push_back(o);
          break;
        }
        case 'I':
        case 'F':
        case 'E':
        case 'D':
        case 'A': {
          layout_op o{layout_op_t::data};
          o.code = u;
          if (u != 'A' || std::isdigit(static_cast<unsigned char>(peek()))) o.w = number();
          if (u != 'A' && peek() == '.') {
            ++i_;
            o.d = number();
          }
          if ((u == 'E' || u == 'D') && std::toupper(static_cast<unsigned char>(peek())) == 'E' &&
              next_is_digit()) {
            ++i_;
            o.e = number();
          }
          prog.has_data = true;
          emit(prog, o, rep);
          break;
        }
        default:  // scale factor, blank and sign control, or junk: skipped
          break;
      }
    }
    while (!open.empty()) close_group(prog, open);
    return prog;
  }

 private:
  std::string_view p_;
  std::size_t i_ = 0;

  // "(I3,F8.2)" is the same layout as "I3,F8.2".
  void strip_outer_parentheses() {
    std::size_t a = p_.find_first_not_of(" \t");
    std::size_t b = p_.find_last_not_of(" \t");
    if (a == std::string_view::npos || p_[a] != '(' || p_[b] != ')') return;
    int depth = 0;
    char quote = 0;
    for (std::size_t k = a; k <= b; ++k) {
      char c = p_[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          if (k == b) p_ = p_.substr(a + 1, b - a - 1);
          return;
        }
      }
    }
  }

  void skip_blanks() {
    while (i_ < p_.size() && (p_[i_] == ' ' || p_[i_] == '\t')) ++i_;
  }

  char peek() {
    skip_blanks();
    return i_ < p_.size() ? p_[i_] : '\0';
  }

  bool next_is_digit() {
    std::size_t k = i_ + 1;
    while (k < p_.size() && (p_[k] == ' ' || p_[k] == '\t')) ++k;
    return k < p_.size() && std::isdigit(static_cast<unsigned char>(p_[k]));
  }

  // Unsigned number (blanks inside are ignored); -1 when there is none.
  int number() {
    int v = -1;
    while (true) {
      skip_blanks();
      if (i_ >= p_.size() || !std::isdigit(static_cast<unsigned char>(p_[i_]))) break;
      v = std::min(max_count, (v < 0 ? 0 : v) * 10 + (p_[i_] - '0'));
      ++i_;
    }
    return v;
  }

  // Text between quotes; a doubled quote stands for one.  An unclosed text
  // runs to the end of the layout.
  std::string quoted(char q) {
    std::string s;
    ++i_;
    while (i_ < p_.size()) {
      char c = p_[i_++];
      if (c == q) {
        if (i_ < p_.size() && p_[i_] == q) {
          s += q;
          ++i_;
          continue;
        }
        break;
      }
      s += c;
    }
    return s;
  }

  // One operation, wrapped in a plain loop when it carries a repeat count.
  // Such a loop is not a parenthesised group, so it is never a reversion point.
  static void emit(program& prog, const layout_op& o, int rep) {
    if (rep < 0 || rep == 1) {
      prog.ops.push_back(o);
      return;
    }
    layout_op a{layout_op_t::open};
    a.count = rep;
    std::size_t ia = prog.ops.size();
    prog.ops.push_back(a);
    prog.ops.push_back(o);
    layout_op z{layout_op_t::close};
    z.match = ia;
    prog.ops[ia].match = prog.ops.size();
    prog.ops.push_back(z);
  }

  static void close_group(program& prog, std::vector<std::size_t>& open) {
    layout_op z{layout_op_t::close};
    z.match = open.back();
    prog.ops[open.back()].match = prog.ops.size();
    prog.ops.push_back(z);
    open.pop_back();
  }
};

void put_stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

// Right-justify s in w columns; too long gives asterisks; w = 0 means as is.
void put_right(std::string& out, std::string_view s, int w) {
  if (w <= 0) {
    out += s;
    return;
  }
  std::size_t n = static_cast<std::size_t>(w);
  if (s.size() > n) return put_stars(out, w);
  out.append(n - s.size(), ' ');
  out += s;
}

// Text in Aw: the leftmost w characters, or right-justified when shorter.
void put_text_field(std::string& out, std::string_view s, int w) {
  if (w < 0) {
    out += s;
    return;
  }
  std::size_t n = static_cast<std::size_t>(w);
  if (s.size() >= n) {
    out += s.substr(0, n);
    return;
  }
  out.append(n - s.size(), ' ');
  out += s;
}

// Room for the digits of a number: on the stack for every usual field, on
// the heap for a precision nobody writes by hand.
class digit_buffer {
 public:
  explicit digit_buffer(std::size_t need) {
    if (need > sizeof stack_) {
      heap_.reset(new char[need]);
      size_ = need;
    }
  }
  char* begin() { return heap_ ? heap_.get() : stack_; }
  char* end() { return begin() + size_; }

 private:
  char stack_[128];
  std::unique_ptr<char[]> heap_;
  std::size_t size_ = sizeof stack_;
};

// std::to_chars with a precision converts as printf does in the "C" locale:
// the exact binary value, rounded to nearest with ties to even, as gfortran
// rounds.  The text is the same as glibc's, without its cost.
std::string_view convert(digit_buffer& b, double x, std::chars_format f, int prec) {
  std::to_chars_result r = std::to_chars(b.begin(), b.end(), x, f, prec);
  if (r.ec != std::errc()) return {};
  return {b.begin(), static_cast<std::size_t>(r.ptr - b.begin())};
}

void put_int(std::string& out, long long v, int w, int m) {
  bool neg = v < 0;
  unsigned long long a = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  char buf[24];
  std::size_t nd = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, a).ptr - buf);
  if (m == 0 && a == 0) nd = 0;
  std::size_t zeros = m > 0 && nd < static_cast<std::size_t>(m) ? static_cast<std::size_t>(m) - nd : 0;
  std::size_t len = (neg ? 1 : 0) + zeros + nd;
  if (w <= 0 && len == 0) {
    out += ' ';
    return;
  }
  if (w > 0) {
    if (len > static_cast<std::size_t>(w)) return put_stars(out, w);
    out.append(static_cast<std::size_t>(w) - len, ' ');
  }
  if (neg) out += '-';
  out.append(zeros, '0');
  out.append(buf, nd);
}

// NaN and infinities as gfortran writes them in F and E fields.
void put_nonfinite(std::string& out, double v, int w) {
  if (std::isnan(v)) return w > 0 && w < 3 ? put_stars(out, w) : put_right(out, "NaN", w);
  if (std::signbit(v)) {
    if (w > 0 && w < 4) return put_stars(out, w);
    return put_right(out, w >= 9 ? "-Infinity" : "-Inf", w);
  }
  if (w > 0 && w < 3) return put_stars(out, w);
  return put_right(out, w >= 8 ? "Infinity" : "Inf", w);
}

// Sign and body (head then tail) into w columns, dropping an optional
// leading zero ("0.") only when the field has no room for it.
void put_number(std::string& out, bool neg, std::string_view head, std::string_view tail, int w) {
  std::size_t len = head.size() + tail.size();
  bool optional_zero = len > 2 && head[0] == '0' && (head.size() > 1 ? head[1] : tail[0]) == '.';
  std::size_t sign = neg ? 1 : 0;
  if (w > 0) {
    std::size_t n = static_cast<std::size_t>(w);
    if (sign + len > n) {
      if (!optional_zero || sign + len - 1 > n) return put_stars(out, w);
      head.remove_prefix(1);
      --len;
    }
  } else if (optional_zero) {
    head.remove_prefix(1);
    --len;
  }
  // One append of the whole field (its blanks included), then the text over its end.
  out.append(w > 0 ? static_cast<std::size_t>(w) : sign + len, ' ');
  char* q = out.data() + out.size() - sign - len;
  if (neg) *q++ = '-';
  q = std::copy(head.begin(), head.end(), q);
  std::copy(tail.begin(), tail.end(), q);
}

// x >= 0 rounded to d decimals, the common case of the curves and profiles
// done without the general conversion: a single-precision value (24 bits)
// times 10^d, d <= 8 (5^d below 2^19), is exact in a double, and below 2^52
// so is its fraction, which settles the rounding (ties to even) exactly.
// The digits are those of the rounded integer.  Empty for other values.
// x >= 0 times 10^d rounded to a whole number m, ties to even, where it is
// exact as above; false for other values (no number, an infinity, beyond
// 2^52 / 10^d, not single precision, d outside 0..8).
bool single_times_power_rounded(double x, int d, std::uint64_t& m) {
  static constexpr double scale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  if (d < 0 || d > 8) return false;
  const double p = x * scale[d];
  if (!(p < 0x1p52) || static_cast<double>(static_cast<float>(x)) != x) return false;
  m = static_cast<std::uint64_t>(p);  // p >= 0: truncation is the floor
  const double f = p - static_cast<double>(m);
  if (f > 0.5 || (f == 0.5 && (m & 1) != 0)) ++m;
  return true;
}

std::string_view fixed_from_single(char* buf, double x, int d) {
  std::uint64_t m;
  if (!single_times_power_rounded(x, d, m)) return {};
  char digits[24];
  const auto nd = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
  const auto nf = static_cast<std::size_t>(d);
  const std::size_t whole = nd > nf ? nd - nf : 0;  // digits before the point
  char* o = buf;
  if (whole == 0) *o++ = '0';
  o = std::copy(digits, digits + whole, o);
  if (nf > 0) {
    *o++ = '.';
    o = std::fill_n(o, nf - (nd - whole), '0');
    o = std::copy(digits + whole, digits + nd, o);
  }
  return {buf, static_cast<std::size_t>(o - buf)};
}

// Two decimal digits at a time, "00" to "99".
constexpr auto digit_pairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The n lowest digits of m written leftward ending at q (m loses them);
// returns the new start.
template <class U>
char* put_low_digits(char* q, U& m, int n) {
  for (; n >= 2; n -= 2) {
    const auto r = static_cast<std::size_t>(m % 100);
    m /= 100;
    q -= 2;
    q[0] = digit_pairs[2 * r];
    q[1] = digit_pairs[2 * r + 1];
  }
  if (n > 0) {
    *--q = static_cast<char>('0' + m % 10);
    m /= 10;
  }
  return q;
}

// All digits of m (one for 0) written leftward ending at q.
template <class U>
char* put_all_digits(char* q, U m) {
  while (m >= 100) q = put_low_digits(q, m, 2);
  return put_low_digits(q, m, m >= 10 ? 2 : 1);
}

// Fw.d of a single-precision value as fixed_from_single rounds it, for the
// fields of the curves and profiles (1 <= d <= 8, a width given): the field
// is built right to left over blanks and appended at once.  false where it
// does not apply (any other value or field); put_f then writes it.
bool put_f_single(std::string& out, double v, int w, int d) {
  constexpr int max_width = 48;
  if (d < 1 || w <= 0 || w > max_width) return false;
  std::uint64_t m;
  if (!single_times_power_rounded(std::fabs(v), d, m)) return false;
  // At most 16 digits, the point and the sign: the field's blanks fit in front.
  static constexpr char blanks[max_width + 24] = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  char buf[sizeof blanks];
  std::memcpy(buf, blanks, sizeof buf);
  char* const end = buf + sizeof buf;
  char* q = end;
  bool below_one;  // "0." leads, and the zero may give way
  const auto digits = [&](auto n) {
    q = put_low_digits(q, n, d);
    *--q = '.';
    below_one = n == 0;
    q = put_all_digits(q, n);
  };
  if (m <= UINT32_MAX)
    digits(static_cast<std::uint32_t>(m));
  else
    digits(m);
  const bool neg = std::signbit(v);
  const auto width = static_cast<std::size_t>(w);
  std::size_t need = static_cast<std::size_t>(end - q) + (neg ? 1 : 0);
  if (need > width) {
    if (!below_one || need - 1 > width) {
      put_stars(out, w);
      return true;
    }
    *q++ = ' ';
    --need;
  }
  if (neg) *--q = '-';
  out.append(end - width, width);
  return true;
}

// Fw.d: the exact binary value rounded to d decimals.
void put_f(std::string& out, double v, int w, int d) {
  if (!std::isfinite(v)) return put_nonfinite(out, v, w);
  if (d < 0) d = 0;
  const double x = std::fabs(v);
  // Digits before the point: up to 20 below 1e20, up to 309 for any double.
  digit_buffer b(static_cast<std::size_t>(d) + (x < 1e20 ? 24 : 320));
  std::string_view body = fixed_from_single(b.begin(), x, d);
  if (body.empty()) body = convert(b, x, std::chars_format::fixed, d);
  if (body.empty()) return put_stars(out, w);
  put_number(out, std::signbit(v), body, d == 0 ? "." : "", w);
}

// Ew.d (and Dw.d): mantissa 0.d...d, then the exponent.
void put_e(std::string& out, double v, int w, int d, int e, char letter) {
  if (!std::isfinite(v)) return put_nonfinite(out, v, w);
  if (d <= 0) return put_stars(out, w);  // no digit to show the value with
  double x = std::fabs(v);
  // The mantissa's digits go into the buffer after "0.": D.DDDe+XX becomes 0.DDDD.
  digit_buffer b(static_cast<std::size_t>(d) + 16);
  char* body = b.begin();
  body[0] = '0';
  body[1] = '.';
  int ex = 0;
  std::size_t nd = static_cast<std::size_t>(d);
  if (x == 0) {
    std::fill(body + 2, body + 2 + nd, '0');
  } else {
    std::to_chars_result r = std::to_chars(body + 1, b.end(), x, std::chars_format::scientific, d - 1);
    if (r.ec != std::errc()) return put_stars(out, w);
    char* epos = std::find(body + 1, r.ptr, 'e');
    if (epos == r.ptr) return put_stars(out, w);
    std::from_chars(epos + (epos[1] == '+' ? 2 : 1), r.ptr, ex);
    ++ex;
    // "D.DDD" at body+1: the first digit moves behind the point.
    body[2] = body[1];
    body[1] = '.';
  }
  int aex = ex < 0 ? -ex : ex;
  char es[16];
  std::size_t ne = static_cast<std::size_t>(std::to_chars(es, es + sizeof es, aex).ptr - es);
  char exp[32];
  std::size_t k = 0;
  char esign = ex < 0 ? '-' : '+';
  if (e <= 0) {
    if (aex <= 99) {
      exp[k++] = letter;
      exp[k++] = esign;
      if (aex < 10) exp[k++] = '0';
    } else if (aex <= 999) {
      exp[k++] = esign;  // the letter gives way to a third digit
    } else {
      return put_stars(out, w);
    }
  } else {
    if (ne > static_cast<std::size_t>(e) || static_cast<std::size_t>(e) + 2 > sizeof exp) return put_stars(out, w);
    exp[k++] = letter;
    exp[k++] = esign;
    for (std::size_t z = ne; z < static_cast<std::size_t>(e); ++z) exp[k++] = '0';
  }
  std::copy(es, es + ne, exp + k);
  k += ne;
  put_number(out, std::signbit(v), std::string_view(body, nd + 2), std::string_view(exp, k), w);
}

// A number that meets an A descriptor is shown right-justified in the field.
void put_number_as_text(std::string& out, const fitem& it, int w) {
  char buf[64];
  char* end = it.kind == fitem::k_int ? std::to_chars(buf, buf + sizeof buf, it.i).ptr
                                      : std::to_chars(buf, buf + sizeof buf, it.r, std::chars_format::general, 7).ptr;
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  if (w < 0)
    out += s;
  else
    put_right(out, s, w);
}

void put_field(std::string& out, const layout_op& o, const fitem& it) {
  if (it.kind == fitem::k_text && o.code != 'A') return put_text_field(out, it.s, o.w <= 0 ? -1 : o.w);
  int w = o.w < 0 ? 0 : o.w;
  switch (o.code) {
    case 'I': {
      if (it.kind == fitem::k_int) return put_int(out, it.i, w, o.d);
      double t = std::trunc(it.r);  // a real in an integer field is truncated
      if (!(std::fabs(t) < 9.2e18)) return put_stars(out, w);
      return put_int(out, static_cast<long long>(t), w, o.d);
    }
    case 'F':
      if (it.kind == fitem::k_real && put_f_single(out, it.r, w, o.d)) return;
      return put_f(out, it.kind == fitem::k_int ? static_cast<double>(it.i) : it.r, w, o.d);
    case 'E':
    case 'D':
      return put_e(out, it.kind == fitem::k_int ? static_cast<double>(it.i) : it.r, w, o.d, o.e, o.code);
    default:  // 'A'
      if (it.kind != fitem::k_text) return put_number_as_text(out, it, o.w);
      return put_text_field(out, it.s, o.w);
  }
}

// Records appended to the caller's text; blanks of X wait until something
// follows them on the same record.
struct records {
  std::string& out;
  std::size_t start = out.size();  // the limit counts this call's text only
  std::size_t pending = 0;
  void blanks() {
    if (pending == 0) return;
    out.append(pending, ' ');
    pending = 0;
  }
  void end() {
    out += '\n';
    pending = 0;
  }
  bool full() const { return out.size() - start + pending > max_output; }
};

// Open groups with the passes each has left.  Groups nest a few levels deep
// in any real layout, so they are kept on the stack, not the heap.
class group_stack {
 public:
  struct frame {
    std::size_t open;
    int left;
  };
  bool empty() const { return n_ == 0; }
  frame& back() { return n_ <= fixed_.size() ? fixed_[n_ - 1] : more_.back(); }
  void push_back(frame f) {
    if (n_ < fixed_.size())
      fixed_[n_] = f;
    else
      more_.push_back(f);
    ++n_;
  }
  void pop_back() {
    if (n_ > fixed_.size()) more_.pop_back();
    --n_;
  }
  void clear() {
    more_.clear();
    n_ = 0;
  }

 private:
  std::array<frame, 8> fixed_;
  std::vector<frame> more_;
  std::size_t n_ = 0;
};

// One loop over the layout's operations: the item counter, the group stack
// and the reversion share its state, so the interpreter stays in one piece.
void run(const program& prog, std::span<const fitem> items, std::string& out) {
  const std::vector<layout_op>& ops = prog.ops;
  records r{out};
  group_stack stack;
  std::size_t pc = 0;
  std::size_t k = 0;
  bool used = false;  // an item was written since the start or the last reversion
  while (!r.full()) {
    if (pc >= ops.size()) {
      if (k >= items.size() || !prog.has_data || !used) break;
      r.end();
      pc = prog.revert;
      stack.clear();
      used = false;
      continue;
    }
    const layout_op& o = ops[pc];
    bool stop = false;
    switch (o.t) {
      case layout_op_t::data:
        if (k >= items.size()) {
          stop = true;
          break;
        }
        r.blanks();
        put_field(out, o, items[k++]);
        used = true;
        ++pc;
        break;
      case layout_op_t::text:
        r.blanks();
        out += o.s;
        ++pc;
        break;
      case layout_op_t::space:
        r.pending += static_cast<std::size_t>(o.count);
        ++pc;
        break;
      case layout_op_t::slash:
        r.end();
        ++pc;
        break;
      case layout_op_t::colon:
        if (k >= items.size()) stop = true;
        ++pc;
        break;
      case layout_op_t::open:
        if (o.count <= 0) {
          pc = o.match + 1;
          break;
        }
        stack.push_back({pc, o.count});
        ++pc;
        break;
      case layout_op_t::close:
        if (!stack.empty() && --stack.back().left > 0) {
          pc = stack.back().open + 1;
        } else {
          if (!stack.empty()) stack.pop_back();
          ++pc;
        }
        break;
    }
    if (stop) break;
  }
  r.end();
}

// The same run as above for a layout with an unrolled pass: groups cost
// nothing.  Stops where run() stops: at a data step without an item, at
// the end of a pass that wrote nothing or used every item, and when the
// text is full (checked before every step and at the end of every pass, as
// run() checks before every operation).
void run_unrolled(const program& prog, std::span<const fitem> items, std::string& out) {
  records r{out};
  std::size_t k = 0;
  while (true) {
    bool used = false;
    for (const pass_step& s : prog.pass) {
      if (r.full()) return r.end();
      switch (s.t) {
        case layout_op_t::data: {
          if (k >= items.size()) return r.end();
          r.blanks();
          const fitem& it = items[k++];
          put_field(out, *s.op, it);
          used = true;
          break;
        }
        case layout_op_t::text:
          r.blanks();
          out += s.op->s;
          break;
        case layout_op_t::space:
          r.pending += static_cast<std::size_t>(s.op->count);
          break;
        default:  // slash
          r.end();
          break;
      }
    }
    if (r.full() || k >= items.size() || !used) return r.end();
    r.end();
  }
}

// One pass of ops[from, to) unrolled into steps; false once it would exceed
// max_steps.
bool unroll(const std::vector<layout_op>& ops, std::size_t from, std::size_t to, std::vector<pass_step>& steps,
            std::size_t max_steps) {
  for (std::size_t i = from; i < to; ++i) {
    const layout_op& o = ops[i];
    switch (o.t) {
      case layout_op_t::open:
        for (int n = 0; n < o.count; ++n)
          if (!unroll(ops, i + 1, o.match, steps, max_steps)) return false;
        i = o.match;
        break;
      case layout_op_t::close:
        break;
      case layout_op_t::colon:  // not in a layout that is unrolled
        return false;
      default:
        if (steps.size() >= max_steps) return false;
        steps.push_back({o.t, &o});
        break;
    }
  }
  return true;
}

// Data items in ops[from, to), groups counted as often as they repeat.
std::size_t data_items(const std::vector<layout_op>& ops, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i) {
    const layout_op& o = ops[i];
    if (o.t == layout_op_t::data) ++n;
    if (o.t == layout_op_t::open) {
      n += static_cast<std::size_t>(o.count > 0 ? o.count : 0) * data_items(ops, i + 1, o.match);
      i = o.match;
    }
  }
  return n;
}

// See layout::items_per_pass.  A ":" after the last item would stop a
// call that ends there but not a longer one, so it rules the split out.
std::size_t whole_pass_items(const program& prog) {
  const std::vector<layout_op>& ops = prog.ops;
  if (!prog.has_data || prog.revert != 0) return 0;
  if (std::any_of(ops.begin(), ops.end(), [](const layout_op& o) { return o.t == layout_op_t::colon; })) return 0;
  return data_items(ops, 0, ops.size());
}

}  // namespace

namespace {

// A layout parsed, and its pass unrolled where it starts afresh on every
// pass and the pass is short.
std::shared_ptr<const program> compile(std::string_view text) {
  auto prog = std::make_shared<program>(parser(text).parse());
  constexpr std::size_t max_steps = 256;
  if (whole_pass_items(*prog) > 0 && !unroll(prog->ops, 0, prog->ops.size(), prog->pass, max_steps))
    prog->pass.clear();
  return prog;
}

}  // namespace

layout::layout(std::string_view text) : prog_(compile(text)), per_pass_(whole_pass_items(*prog_)) {}

void layout::append(std::string& out, std::span<const fitem> items) const {
  if (!prog_->pass.empty())
    run_unrolled(*prog_, items, out);
  else
    run(*prog_, items, out);
}

void layout::append(std::string& out, std::initializer_list<fitem> items) const {
  append(out, std::span<const fitem>(items.begin(), items.size()));
}

bool file_records::add(const layout& l, std::span<const fitem> items) {
  if (!ok_) return false;
  l.append(buf_, items);
  return buf_.size() < capacity || flush();
}

bool file_records::add(const layout& l, std::initializer_list<fitem> items) {
  return add(l, std::span<const fitem>(items.begin(), items.size()));
}

bool file_records::flush() {
  if (ok_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) ok_ = false;
  buf_.clear();
  return ok_;
}

std::string format(std::string_view text, std::span<const fitem> items) {
  std::string out;
  layout(text).append(out, items);
  return out;
}

std::string format(std::string_view layout, std::initializer_list<fitem> items) {
  return format(layout, std::span<const fitem>(items.begin(), items.size()));
}

void require_finite(std::span<const fitem> items) {
  for (const fitem& it : items)
    if (it.kind == fitem::k_real && !std::isfinite(it.r))
      throw job_stop(R"(/,/," A number to be written is not finite (",A,"): the job stops rather than write it")",
                     {std::isnan(it.r) ? "NaN" : "infinite"});
}

void require_finite(std::initializer_list<fitem> items) {
  require_finite(std::span<const fitem>(items.begin(), items.size()));
}

void write(std::ostream& os, std::string_view layout, std::span<const fitem> items) {
  require_finite(items);
  std::string s = format(layout, items);
  os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void write(std::ostream& os, std::string_view layout, std::initializer_list<fitem> items) {
  write(os, layout, std::span<const fitem>(items.begin(), items.size()));
}

}  // namespace korva::io
