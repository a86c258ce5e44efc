#pragma once

// Crash and error reports in the application: the client started from the configuration early
// in start-up, with this build's service address (or, on the "dev" channel, the
// environment's); the page's switch that turns reporting off and on; the signed-in user's id on
// every report.

#include "hub/environment.hpp"
#include "telemetry/telemetry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tessary::hub::telemetry {

// The crash-report guard; ending it ends the client after sending what is pending.
using Telemetry = ::tessary::telemetry::Telemetry;

// The crash-report service address: the build's (HUB_SENTRY_DSN, trimmed, empty unless the
// build sets it); on the "dev" channel only, the environment's HUB_SENTRY_DSN replaces it when
// set and not blank (a local run's or a test's service).
std::string service_address(const HubConfig& config);

// Starts the crash-report client for the configuration's channel with the build's service
// address (HUB_SENTRY_DSN, empty unless the build sets it) and logs "telemetry"; none when no
// client was started. Crash files wait in "crash-reports" under the state folder.
std::optional<Telemetry> init(const HubConfig& config);

// Turns crash and error reporting on or off for the rest of the run; logs "telemetry-switch"
// when the value changes. Every start begins with reporting on.
void hub_telemetry_set(bool enabled);

// The signed-in user's id on every report from now on; none (or blank) clears it. Called by
// the sign-in observer.
void set_user(std::optional<std::string_view> id);

}  // namespace tessary::hub::telemetry
