/*
 * Keeps crash times in order of arrival and drops outdated ones from the front before counting the
 * new one.
 */
#include "base/restart_policy.hpp"

namespace tessary::base {

bool RestartPolicy::crash(Clock::time_point now) {
  while (!crashes_.empty()) {
    // A reading earlier than the stored one gives age zero, never a negative age.
    const auto age = now > crashes_.front() ? now - crashes_.front() : Clock::duration::zero();
    if (age <= window_) break;
    crashes_.pop_front();
  }
  crashes_.push_back(now);
  return crashes_.size() < max_;
}

}  // namespace tessary::base
