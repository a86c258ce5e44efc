#pragma once

namespace tessary::hub::telemetry {

// Turns crash and error reporting on or off for the rest of the run; logs "telemetry-switch"
// when the value changes. Every start begins with reporting on.
void hub_telemetry_set(bool enabled);
bool reporting_enabled();

}  // namespace tessary::hub::telemetry
