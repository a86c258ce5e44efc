/*
 * Checks which crash-report address wins for each pairing of channel and HUB_SENTRY_DSN value in a
 * table.
 */
#include "hub/telemetry.hpp"
#include "hub/test_support.hpp"

#include <gtest/gtest.h>

namespace tessary::hub {
namespace {

TEST(TelemetryAddress, TheEnvironmentCountsOnTheDevChannelOnly) {
  // The fallback comes from the code under test, so the cases hold whichever address the build
  // compiled in.
  const std::string compiled = telemetry::service_address(HubConfig{"stable"});
  struct Case {
    const char* channel;
    std::optional<std::string> variable;
    std::string expected;
  } cases[] = {
      {"dev", " http://k@127.0.0.1:8080/1 ", "http://k@127.0.0.1:8080/1"},
      {"dev", "   ", compiled},
      {"dev", std::nullopt, compiled},
      {"stable", "http://k@127.0.0.1:8080/1", compiled},
      {"beta", "http://k@127.0.0.1:8080/1", compiled},
      {"Dev", "http://k@127.0.0.1:8080/1", compiled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " " << c.variable.value_or("(unset)"));
    // Has to be set before `config_on` reads the environment; the old value returns when the pass
    // ends.
    test_support::EnvVar dsn("HUB_SENTRY_DSN", c.variable);
    EXPECT_EQ(telemetry::service_address(test_support::config_on(c.channel)), c.expected);
  }
}

}  // namespace
}  // namespace tessary::hub
