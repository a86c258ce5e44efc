#pragma once

// The hub's own update in the application: the managed `HubUpdates` (the state machine, the
// release found and its downloaded package), the feed check and the background download on the
// shared runtime, the snapshot sent to the page ("hub-update://state"), and the restart into
// the update, which goes through the quit flow. What reaches outside the hub (the updater, the
// executable, the install and the restart) is behind `Seams`, which tests replace.

#include "base/result.hpp"
#include "desktop-os/update_state.hpp"
#include "desktop-os/updater.hpp"
#include "framework/app.hpp"
#include "hub/environment.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tessary::hub {

namespace upd = ::tessary::desktop_os::updates;

// Managed state of the hub's own update. One mutex (the state lock) guards everything but the
// channel, the version and the seams; it is never held while the updater works, a line is
// logged or an event is emitted.
class HubUpdates {
 public:
  // What the update does outside the hub; tests replace them.
  struct Seams {
    std::function<base::Result<upd::Updater>()> prepare;
    // The executable that an update replaces (its package is downloaded beside it), or why
    // there is none.
    base::Result<std::filesystem::path> executable =
        std::unexpected(std::string("no executable to update"));
    // Puts the verified package in place of its target.
    std::function<base::Result<void>(upd::PackageFile)> install;
    // Restarts into the new executable; returns only with the error's text.
    std::function<std::string()> restart;
  };

  HubUpdates(std::string channel, std::string current, Seams seams)
      : channel_(std::move(channel)), current_(std::move(current)), seams_(std::move(seams)) {}

  const std::string& channel() const { return channel_; }
  const std::string& current() const { return current_; }
  const Seams& seams() const { return seams_; }

  upd::UpdateSnapshot snapshot() const;

  mutable std::mutex mutex;
  std::optional<std::uint64_t> last_check;
  std::optional<upd::ReleaseHandle> pending_release;
  upd::Machine machine;
  // The verified package of the pending release, in its file beside the executable.
  std::optional<upd::PackageFile> package;

 private:
  std::string channel_;
  std::string current_;
  Seams seams_;
};

namespace updates {

// The seams of this build: the compiled-in feed and key (TESSARY_DOWNLOAD_HOST,
// TESSARY_UPDATER_PUBKEY), or their development overrides on the "dev" channel, with a
// 30-second limit; the executable that runs at the call replaced in place, and a restart into
// it with the same arguments.
HubUpdates::Seams default_seams(const HubConfig& config);

// Registers HubUpdates (the first one stays) and logs "update-setup", with the feed address
// that replaces the compiled-in one, if any, as "feedOverride". Package files that a killed hub
// left beside the executable are removed.
void setup(framework::App& app, const HubConfig& config);
void setup(framework::App& app, const HubConfig& config, HubUpdates::Seams seams);

// Emits the snapshot as "hub-update://state"; nothing without HubUpdates.
void emit(framework::App& app);

// Records a check that failed before it reached the feed.
upd::UpdateSnapshot failed_check(framework::App& app, const std::string& source, const std::string& error);

// One check of the feed; a newer release starts its download in the background.
asio::awaitable<upd::UpdateSnapshot> check(framework::App& app, std::string source);
// The download of the pending release, as its own task.
asio::awaitable<void> download_update(framework::App& app);

// Moves a ready update to "installing" and starts the quit flow in update mode.
base::Result<nlohmann::ordered_json> hub_update_restart(framework::App& app);
// The install once the quit flow goes ahead; returns only when it failed.
base::Result<void> install(framework::App& app);
// The quit flow decided not to close: the update is ready again.
void install_cancelled(framework::App& app);

}  // namespace updates
}  // namespace tessary::hub
