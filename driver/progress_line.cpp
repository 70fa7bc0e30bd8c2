// How far a long calculation has come, on a terminal: never on the listing.
#include "driver/progress_line.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace korva {

namespace {

// A job shorter than this never shows the line.
constexpr double quiet_seconds = 2.0;
constexpr double renew_seconds = 0.5;

}  // namespace

progress_line::progress_line(std::ostream* terminal, int32 passes, std::function<double()> seconds)
    : terminal_(terminal), passes_(passes), seconds_(std::move(seconds)) {
  if (terminal_) start_ = pass_start_ = seconds_();
}

double progress_line::steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

progress_report progress_line::report() {
  if (!terminal_) return {};
  return [this](int32 pass, float share) { update(pass, share); };
}

std::string progress_line::text(int32 pass, int32 passes, float share, double pass_elapsed) {
  // The second line of a tube meets the structure factors the first one
  // computed: it takes about half as long.
  const double per_pass = share > 0.0f ? pass_elapsed / share : 0.0;
  const double left = per_pass * (1.0 - share) + 0.5 * per_pass * (passes - pass);
  char buf[96];
  std::snprintf(buf, sizeof buf, "korva: pass %d of %d, %3d %% done, about %.0f s left", static_cast<int>(pass),
                static_cast<int>(passes), static_cast<int>(std::floor(100.0 * share + 1.0e-4)), std::ceil(left));
  return buf;
}

void progress_line::update(int32 pass, float share) {
  const double now = seconds_();
  if (pass != pass_) {
    // The first report of a pass comes after its first batch: the pass
    // began when the one before it ended.
    pass_ = pass;
    pass_start_ = pass == 1 ? start_ : (last_pass_end_ >= 0 ? last_pass_end_ : now);
  }
  if (share >= 1.0f) last_pass_end_ = now;
  if (now - start_ < quiet_seconds || (last_ >= 0 && now - last_ < renew_seconds)) return;
  last_ = now;
  const std::string line = text(pass, passes_, share, now - pass_start_);
  *terminal_ << '\r' << line;
  if (line.size() < shown_) *terminal_ << std::string(shown_ - line.size(), ' ');
  *terminal_ << std::flush;
  shown_ = line.size();
}

void progress_line::clear() {
  if (!terminal_ || shown_ == 0) return;
  *terminal_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
  shown_ = 0;
}

}  // namespace korva
