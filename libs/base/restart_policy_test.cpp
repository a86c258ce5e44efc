/*
 * Feeds lists of crash times to a fresh policy with a 60-second window and the default maximum of
 * 3, and compares every answer.
 */
#include "base/restart_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessary::base {
namespace {

using namespace std::chrono_literals;

TEST(RestartPolicy, AllowsTwoRestartsWithinTheWindow) {
  using Clock = RestartPolicy::Clock;
  // Times are offsets from a fixed point, so the test never waits.
  const auto t0 = Clock::time_point(std::chrono::hours(1));
  struct Case {
    const char* name;
    std::vector<Clock::duration> crashes;  // offsets from t0
    std::vector<bool> allowed;
  };
  // In the third row the crash at 60s + 1ns drops the one at 0s, which leaves two, and 2 < 3
  // allows the restart.
  const Case cases[] = {
      {"three within the window", {0s, 1s, 2s}, {true, true, false}},
      {"exactly one window apart still counts", {0s, 30s, 60s}, {true, true, false}},
      {"just over one window drops the first", {0s, 30s, 60s + 1ns}, {true, true, true}},
      {"a clock reading earlier counts as no time", {10s, 5s, 0s}, {true, true, false}},
      {"after a quiet window it starts over", {0s, 1s, 200s, 201s}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestartPolicy policy(60s);
    std::vector<bool> got;
    for (auto at : c.crashes) got.push_back(policy.crash(t0 + at));
    EXPECT_EQ(got, c.allowed);
  }
}

}  // namespace
}  // namespace tessary::base
