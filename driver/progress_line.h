// How far a long calculation has come, on a terminal: never on the listing.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "calc/calculation.h"

namespace korva {

// A line on standard error, shown once the calculation has run for a few
// seconds, renewed at most twice a second, and wiped when it ends.
class progress_line {
 public:
  // terminal null: silent.  seconds reads a steady clock (replaceable for
  // tests).
  progress_line(std::ostream* terminal, int32 passes, std::function<double()> seconds = steady_seconds);
  ~progress_line() { clear(); }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // The callback for the calculation; empty when silent.
  progress_report report();
  void clear();

  // The text of the line for pass of passes with share of it done after
  // pass_elapsed seconds.
  static std::string text(int32 pass, int32 passes, float share, double pass_elapsed);

  static double steady_seconds();

 private:
  void update(int32 pass, float share);

  std::ostream* terminal_;
  int32 passes_;
  std::function<double()> seconds_;
  double start_ = 0, pass_start_ = 0, last_ = -1, last_pass_end_ = -1;
  int32 pass_ = 0;
  std::size_t shown_ = 0;  // length of the line on the terminal
};

}  // namespace korva
