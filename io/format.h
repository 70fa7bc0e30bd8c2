// Fortran-style formatted output.  A layout is written as in Fortran format
// lists, e.g.  /,/," Volume:",F12.4  or  I3," symmetry operators:",/,4(A3,3A2)
//   Iw  Fw.d  Ew.d  Aw  A  nX  /  "text" 'text'  n*F10.4  3F10.4  n( ... )
// A field too narrow for its value is filled with asterisks; when more values
// than data descriptors are given, the layout reverts to its last top-level
// group (or its start) on a new record.  Every record ends with '\n'.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva::io {

// One output item.  Reals keep their exact binary value (a float widens to
// double exactly), so rounding follows the stored single-precision number.
struct fitem {
  enum kind_t { k_int, k_real, k_text } kind;
  long long i = 0;
  double r = 0;
  std::string s;
  fitem(int v) : kind(k_int), i(v) {}
  fitem(long v) : kind(k_int), i(v) {}
  fitem(long long v) : kind(k_int), i(v) {}
  fitem(float v) : kind(k_real), r(v) {}
  fitem(double v) : kind(k_real), r(v) {}
  fitem(const char* v) : kind(k_text), s(v) {}
  fitem(std::string_view v) : kind(k_text), s(v) {}
  fitem(const std::string& v) : kind(k_text), s(v) {}
};

struct program;

// A layout parsed once, for output written many times in the same layout
// (a loop over grid points parses nothing).
class layout {
 public:
  explicit layout(std::string_view text);

  // Appends the records the items produce to out ('\n' after each).
  void append(std::string& out, std::span<const fitem> items) const;
  void append(std::string& out, std::initializer_list<fitem> items) const;

  // Items one pass through the layout takes when every pass starts it afresh
  // (it reverts to its start): whole passes can then be written one or a few
  // at a time with the same text as one long call.  0 otherwise.
  std::size_t items_per_pass() const { return per_pass_; }

 private:
  std::shared_ptr<const program> prog_;
  std::size_t per_pass_ = 0;
};

// Records written to a file through a bounded buffer that is flushed when
// full: a long curve is never held in memory as a whole.
class file_records {
 public:
  explicit file_records(std::FILE* f) : file_(f) { buf_.reserve(capacity + capacity / 4); }
  file_records(const file_records&) = delete;
  file_records& operator=(const file_records&) = delete;
  ~file_records() { flush(); }

  // The records of the items (the caller has checked them with
  // require_finite where that applies); false once the file refused a write.
  bool add(const layout& l, std::span<const fitem> items);
  bool add(const layout& l, std::initializer_list<fitem> items);
  bool flush();
  bool ok() const { return ok_; }

 private:
  static constexpr std::size_t capacity = std::size_t{1} << 16;
  std::FILE* file_;
  std::string buf_;
  bool ok_ = true;
};

// Text of the records the layout produces for the items ('\n' after each).
std::string format(std::string_view layout, std::span<const fitem> items);
std::string format(std::string_view layout, std::initializer_list<fitem> items = {});

// Throws job_stop when an item is a real that is not finite: the files of
// a job never hold an infinity or a NaN; the job stops and says so instead.
void require_finite(std::span<const fitem> items);
void require_finite(std::initializer_list<fitem> items);

// The same, written to a stream (after require_finite).
void write(std::ostream& os, std::string_view layout, std::span<const fitem> items);
void write(std::ostream& os, std::string_view layout, std::initializer_list<fitem> items = {});

}  // namespace korva::io
