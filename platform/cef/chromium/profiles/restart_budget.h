// RestartBudget: how often a Chromium that died may be started again. At most three
// starts within a minute; past that the Chromium counts as lost for good and no further
// start is tried. Times are steady seconds, given by the caller so that the rule can be
// checked without a clock.
#pragma once

#include <cstddef>
#include <deque>

namespace cef::chromium {

class RestartBudget {
 public:
  static constexpr size_t kMaxRestarts = 3;
  static constexpr double kWindowSeconds = 60;

  enum class Try {
    kGranted,    // counted: start it again
    kExhausted,  // refused, and the Chromium is lost from now on (said once)
    kLost,       // refused: it was lost before
  };

  // Counts one start at `now` when the budget allows it.
  Try Take(double now);
  bool lost() const { return lost_; }
  // The starts still inside the window at the last Take.
  size_t recent() const { return starts_.size(); }

 private:
  std::deque<double> starts_;  // oldest first
  bool lost_ = false;
};

}  // namespace cef::chromium
