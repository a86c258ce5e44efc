#pragma once

#include "hub/config.hpp"

#include <chrono>
#include <optional>

namespace tessary::hub::telemetry {

// The crash-report guard; ending it ends the client after sending what is pending.
class Telemetry {
 public:
  // Whether everything pending was sent within `limit`.
  bool flush(std::chrono::milliseconds limit);
};

// Starts the crash-report client for the configuration's channel and logs "telemetry"; none
// when no client was started (this build has no crash-report address).
std::optional<Telemetry> init(const HubConfig& config);

// Turns crash and error reporting on or off for the rest of the run; logs "telemetry-switch"
// when the value changes. Every start begins with reporting on.
void hub_telemetry_set(bool enabled);

}  // namespace tessary::hub::telemetry
