#pragma once

// How often something that keeps failing is started again: failures are counted within a
// sliding window of time, and a restart is allowed for the first max-1 of them. Not locked: its
// owner guards it.

#include <chrono>
#include <cstddef>
#include <deque>

namespace tessary::base {

// Counts failures within a sliding window; allows an automatic restart for the first max-1.
class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RestartPolicy(Clock::duration window, std::size_t max = 3) : window_(window), max_(max) {}
  // Records a failure at `now`; true when a restart is allowed. A clock reading earlier than
  // the last one counts as no time passed.
  bool crash(Clock::time_point now);

 private:
  std::deque<Clock::time_point> crashes_;
  Clock::duration window_;
  std::size_t max_;
};

}  // namespace tessary::base
