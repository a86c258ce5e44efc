#include "hub/telemetry.hpp"

#include "hub/log.hpp"

#include <atomic>

namespace tessary::hub::telemetry {

namespace {
std::atomic<bool> reporting{true};
}

void hub_telemetry_set(bool enabled) {
  if (reporting.exchange(enabled) != enabled) log::hub("telemetry-switch", {{"enabled", enabled}});
}

bool reporting_enabled() { return reporting.load(); }

}  // namespace tessary::hub::telemetry
