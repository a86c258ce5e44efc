#include "hub/telemetry.hpp"

#include "hub/log.hpp"

#include <atomic>

namespace tessary::hub::telemetry {

namespace {
std::atomic<bool> reporting{true};
}

bool Telemetry::flush(std::chrono::milliseconds) { return true; }

std::optional<Telemetry> init(const HubConfig&) {
  reporting.store(true);
  log::hub("telemetry", {{"enabled", false}, {"reason", "no HUB_SENTRY_DSN in this build"}});
  return std::nullopt;
}

void hub_telemetry_set(bool enabled) {
  if (reporting.exchange(enabled) != enabled) log::hub("telemetry-switch", {{"enabled", enabled}});
}

}  // namespace tessary::hub::telemetry
