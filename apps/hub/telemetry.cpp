/*
 * Picks the crash-report address, starts the client with it, and passes the reporting switch and
 * the user's id on to the library.
 */
#include "hub/telemetry.hpp"

#include "base/utf8.hpp"
#include "hub/log.hpp"
#include "hub/paths.hpp"
#include "hub/version.hpp"
#include "telemetry/scrub.hpp"

#include <fmt/format.h>

#include <cstdlib>

#ifndef TESSARY_SENTRY_DSN
#error "TESSARY_SENTRY_DSN is set by the build"
#endif

namespace tessary::hub::telemetry {

namespace lib = ::tessary::telemetry;

std::string service_address(const HubConfig& config) {
  // The override is returned untrimmed, so a blank one must already have been dropped when
  // `config.dev` was filled.
  if (config.dev && config.dev->sentry_dsn) return *config.dev->sentry_dsn;
  return std::string(base::trim_unicode_space(TESSARY_SENTRY_DSN));
}

std::optional<Telemetry> init(const HubConfig& config) {
  const std::string address = service_address(config);
  // An empty address goes in as none; the view points into `address`, which has to live through
  // the call.
  auto settings = lib::config_for(kVersion, config.channel,
                                  address.empty() ? std::nullopt : std::optional<std::string_view>(address));
  const std::string release = lib::release_name(settings.name, settings.version, settings.build);
  lib::set_reporting(true);

  lib::StartOptions start;
  start.home = lib::usable_home(std::getenv("HOME"));
  if (auto folder = paths::log_folder()) start.crash_folder = *folder / "crash-reports";
  start.client_name = fmt::format("tessary.native/{}", kVersion);
  // Aliasing an empty `shared_ptr` makes a pointer that owns nothing, so the process-wide writer
  // is not deleted when the client drops it.
  start.log = std::shared_ptr<base::log::Sink>(std::shared_ptr<void>(), &log::process_writer());
  Telemetry guard = lib::init(settings, std::move(start));
  if (guard.empty()) {
    log::hub("telemetry", {{"enabled", false}, {"reason", "no HUB_SENTRY_DSN in this build"}});
    return std::nullopt;
  }
  log::hub("telemetry", {{"enabled", true},
                         {"environment", std::string(lib::environment_name(settings.environment))},
                         {"release", release},
                         {"reporting", true}});
  return guard;
}

void hub_telemetry_set(bool enabled) {
  // `set_reporting` returns the previous setting, so only a change is logged: off after on writes
  // a line, off again does not.
  if (lib::set_reporting(enabled) != enabled) log::hub("telemetry-switch", {{"enabled", enabled}});
}

void set_user(std::optional<std::string_view> id) { lib::set_user(id); }

}  // namespace tessary::hub::telemetry
