// The one way a job ends early: the routine that finds the fault throws a
// job_stop carrying the listing text that explains it; only the job
// routine catches it, writes the text, releases everything and ends the
// run with status 1.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "io/format.h"

namespace korva {

class job_stop : public std::exception {
 public:
  // The records the layout produces for the items, as the listing shows them.
  explicit job_stop(std::string_view layout, std::initializer_list<io::fitem> items = {})
      : text_(io::format(layout, items)) {}
  // Adds the records of a further layout, e.g. a hint on what to fix.
  job_stop& then(std::string_view layout, std::initializer_list<io::fitem> items = {}) {
    text_ += io::format(layout, items);
    return *this;
  }
  const std::string& listing_text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace korva
