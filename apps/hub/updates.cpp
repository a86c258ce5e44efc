/*
 * Carries an update of the hub from the feed check to the restart, with the machine in HubUpdates
 * deciding at each gate whether to go on. check reads the feed and may spawn download_update,
 * which leaves a package behind; hub_update_restart then hands over to the quit flow, which comes
 * back through install or install_cancelled. The steps pass the release and its package on through
 * pending_release and package, and a step that finds what it needs gone gives up. Both the
 * snapshot and emit take the state lock themselves, so they are called with it released.
 */
#include "hub/updates.hpp"

#include "base/gcc_warnings.hpp"
#include "desktop-os/process.hpp"
#include "hub/closing.hpp"
#include "hub/config/bridge_names.hpp"
#include "hub/config/context.hpp"
#include "hub/log.hpp"
#include "hub/native_surface.hpp"
#include "hub/setup.hpp"
#include "hub/version.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace tessary::hub {

// The time of the last check and the machine's state are read under one lock, so they belong to
// the same moment. The mutex is not recursive: a caller that already holds it would deadlock.
upd::UpdateSnapshot HubUpdates::snapshot() const {
  std::lock_guard lock(mutex);
  return {channel_, current_, last_check, machine.state()};
}

namespace updates {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFeedLimit = std::chrono::seconds(30);
// Half an hour, set on the release's handle by download_update; the updater's own timeout is
// kFeedLimit.
constexpr auto kDownloadLimit = std::chrono::seconds(1800);
constexpr auto kPublishEvery = std::chrono::milliseconds(250);

nlohmann::json outcome_json(const upd::CheckOutcome& outcome) {
  if (auto* u = std::get_if<upd::CheckOutcome::UpToDate>(&outcome.value)) {
    return {{"update", false}, {"reason", u->reason ? nlohmann::json(*u->reason) : nlohmann::json(nullptr)}};
  }
  if (auto* a = std::get_if<upd::CheckOutcome::Available>(&outcome.value)) {
    return {{"update", true}, {"version", a->offer.version}, {"security", a->offer.security}};
  }
  // Failed is the last alternative left. std::get throws on any other, so a new kind of outcome
  // needs its own branch above.
  return {{"error", std::get<upd::CheckOutcome::Failed>(outcome.value).error}};
}

nlohmann::json state_log(const upd::UpdateState& state) {
  // The round trip through text turns what state_json returns into the plain json type that the
  // log lines are built from.
  return nlohmann::json::parse(upd::state_json(state).dump());
}

// Takes the state lock itself and emits nothing; both callers emit afterwards.
void back_to_ready(HubUpdates& updates) {
  std::lock_guard lock(updates.mutex);
  updates.machine.install_cancelled();
}

}  // namespace

HubUpdates::Seams default_seams(const HubConfig& hub_config) {
  const DevOverrides dev = hub_config.dev.value_or(DevOverrides{});
  HubUpdates::Seams seams;
  // The overrides are captured by value because the function is kept in HubUpdates and called
  // again for each check, download and install, long after hub_config may be gone.
  seams.prepare = [feed_url = dev.update_feed_url, pubkey = dev.update_pubkey, ca_file = dev.update_ca_file] {
    const auto settings = config::updater_settings();
    upd::UpdaterConfig config;
    // value_or evaluates its argument even when an override is set, so the settings must hold a
    // string at endpoints[0] and at pubkey either way.
    config.feed_url = feed_url.value_or(settings["endpoints"][0].get<std::string>());
    config.pubkey = pubkey.value_or(settings["pubkey"].get<std::string>());
    config.ca_file = ca_file.value_or("");
    config.current_version = std::string(kVersion);
    config.timeout = kFeedLimit;
    config.user_agent = fmt::format("tessary/{}", kVersion);
    return upd::Updater::prepare(std::move(config));
  };
  // The running executable is read once, now: after it has been replaced, /proc/self/exe names
  // the old file, deleted.
  seams.executable = upd::current_executable();
  seams.install = [](upd::PackageFile package) { return upd::install(std::move(package)); };
  seams.restart = [executable = seams.executable] {
    if (!executable) return executable.error();
    return upd::restart(*executable, desktop_os::process::arguments());
  };
  return seams;
}

void setup(framework::App& app, const HubConfig& config) { setup(app, config, default_seams(config)); }

void setup(framework::App& app, const HubConfig& config, HubUpdates::Seams seams) {
  const auto feed_override = config.dev ? config.dev->update_feed_url : std::nullopt;
  log::hub("update-setup", {{"enabled", true},
                            {"disabledReason", nullptr},
                            {"channel", config.channel},
                            {"feedOverride", feed_override ? nlohmann::json(*feed_override) : nlohmann::json(nullptr)}});
  // A second call still logs its line above, but its seams are dropped.
  if (app.try_state<HubUpdates>()) return;  // the first one stays
  // Done before HubUpdates is registered, so no download of this hub can have a file among them
  // yet.
  if (seams.executable) upd::remove_abandoned_packages(*seams.executable);
  app.manage<HubUpdates>(std::make_shared<HubUpdates>(config.channel, std::string(kVersion), std::move(seams)));
}

void emit(framework::App& app) {
  auto updates = app.try_state<HubUpdates>();
  if (!updates) return;
  app.emit(config::events::kHubUpdateState, updates->snapshot().json());
}

// Ends a check that start_check has already begun; without check_finished the machine would stay
// in checking. The time is recorded for a failed check too.
upd::UpdateSnapshot failed_check(framework::App& app, const std::string& source, const std::string& error) {
  log::hub("update-check", {{"source", source}, {"outcome", {{"error", error}}}});
  auto updates = app.state<HubUpdates>();
  {
    std::lock_guard lock(updates->mutex);
    updates->last_check = log::unix_ms();
    updates->machine.check_finished({upd::CheckOutcome::Failed{error}});
  }
  emit(app);
  return updates->snapshot();
}

// The feed is read through run_blocking while the coroutine waits. `source` is taken by value
// because it is still needed after the first suspension, when a caller's temporary would be gone;
// `app` is a reference and must outlive the coroutine.
TESSARY_ASIO_FRAME_BEGIN
asio::awaitable<upd::UpdateSnapshot> check(framework::App& app, std::string source) {
  auto updates = app.state<HubUpdates>();
  bool started = false;
  upd::UpdateState seen;
  {
    // The refusal and the state behind it are read under one lock, so the skipped line names the
    // state that caused it.
    std::lock_guard lock(updates->mutex);
    started = updates->machine.start_check();
    seen = updates->machine.state();
  }
  if (!started) {
    log::hub("update-check-skipped", {{"source", source}, {"state", state_log(seen)}});
    co_return updates->snapshot();
  }
  emit(app);

  auto prepared = updates->seams().prepare();
  if (!prepared) co_return failed_check(app, source, prepared.error());
  upd::Updater updater = std::move(*prepared);
  auto run_check = [updater] { return updater.check(); };
  auto op = app.runtime().run_blocking(std::move(run_check));
  auto checked = co_await std::move(op);

  // Starts out as "no release found" and stays so when the check succeeded with an empty optional.
  // Only an error or a found release replaces it.
  base::Result<std::optional<upd::FoundRelease>, upd::CheckError> seen_release =
      std::optional<upd::FoundRelease>();
  if (!checked) seen_release = std::unexpected(checked.error());
  else if (*checked) seen_release = std::optional<upd::FoundRelease>(upd::found(**checked));
  const auto outcome = upd::outcome_of(seen_release);
  log::hub("update-check", {{"source", source}, {"current", updates->current()}, {"outcome", outcome_json(outcome)}});

  bool start = false;
  std::optional<upd::PackageFile> dropped;  // removed once the lock is released
  {
    std::lock_guard lock(updates->mutex);
    updates->last_check = log::unix_ms();
    start = updates->machine.check_finished(outcome);
    // The old release and the old package go together, so a package is not left paired with a
    // release it was not downloaded for.
    updates->pending_release.reset();
    if (start && checked && *checked) updates->pending_release = **checked;
    dropped = std::exchange(updates->package, std::nullopt);
  }
  dropped.reset();
  // Emitted before the download is spawned, so the page sees downloading with 0 bytes before any
  // progress.
  emit(app);
  if (start) app.runtime().spawn(download_update(app));
  co_return updates->snapshot();
}

asio::awaitable<void> download_update(framework::App& app) {
  auto updates = app.state<HubUpdates>();
  // A copy, so the download works on its own handle once the lock is released, and the longer
  // limit set below stays off the stored one.
  std::optional<upd::ReleaseHandle> release;
  {
    std::lock_guard lock(updates->mutex);
    release = updates->pending_release;
  }
  if (!release) co_return;
  release->download_timeout = kDownloadLimit;
  log::hub("update-download", {{"version", release->version}, {"url", release->url}});

  auto prepared = updates->seams().prepare();
  const auto& executable = updates->seams().executable;
  // Begins as the error of whichever is missing, the updater's first. With both present the text
  // is empty and the download's result takes its place.
  base::Result<upd::PackageFile> result = std::unexpected(!prepared     ? prepared.error()
                                                          : !executable ? executable.error()
                                                                        : std::string());
  const auto started = Clock::now();
  if (prepared && executable) {
    upd::Updater updater = std::move(*prepared);
    // `updates` is held by value to keep the state alive while the worker runs. `received` and
    // `last` live inside the call, so only the worker touches them and they need no lock.
    auto work = [&app, updates, updater, handle = *release, target = *executable, started]() {
      std::uint64_t received = 0;
      auto last = started;
      return updater.download(handle, target, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        const auto now = Clock::now();
        // A chunk skipped here is already counted in `received`, so the next published figure
        // includes it. `last` begins at `started`, so nothing is published in the first 250 ms.
        if (now - last < kPublishEvery) return;
        last = now;
        {
          std::lock_guard lock(updates->mutex);
          updates->machine.progress(received, total);
        }
        emit(app);
      });
    };
    auto op = app.runtime().run_blocking(std::move(work));
    result = co_await std::move(op);
  }

  if (result) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    log::hub("update-downloaded",
             {{"version", release->version}, {"bytes", result->size()}, {"ms", ms}, {"verified", true}});
    std::optional<upd::PackageFile> replaced;  // removed once the lock is released
    // Declared after `replaced` and therefore destroyed before it, which frees the mutex before
    // the old file is removed.
    std::lock_guard lock(updates->mutex);
    updates->machine.progress(result->size(), result->size());
    // The size is read before this move. `result` still holds a value afterwards, so the test
    // below still sees a success.
    replaced = std::exchange(updates->package, std::move(*result));
  } else {
    log::hub("update-download-failed", {{"version", release->version}, {"error", result.error()}});
    std::lock_guard lock(updates->mutex);
    updates->pending_release.reset();
  }
  {
    // The machine leaves downloading only after the package is stored, so a restart accepted in
    // ready finds it there.
    std::lock_guard lock(updates->mutex);
    updates->machine.download_finished(
        result ? base::Result<void>() : base::Result<void>(std::unexpected(result.error())));
  }
  emit(app);
}
TESSARY_ASIO_FRAME_END

base::Result<nlohmann::ordered_json> hub_update_restart(framework::App& app) {
  // begin_install is the gate: it moves ready to installing under the lock, so a second request
  // made while the first is under way gets an error here and does not reach the quit flow.
  auto updates = app.state<HubUpdates>();
  base::Result<std::string> version;
  {
    std::lock_guard lock(updates->mutex);
    version = updates->machine.begin_install();
  }
  if (!version) return std::unexpected(version.error());
  log::hub("update-restart", {{"version", *version}});
  if (auto started = closing::request_update(app); !started) {
    back_to_ready(*updates);
    log::hub("update-restart-refused", {{"error", started.error()}});
    emit(app);
    return std::unexpected(started.error());
  }
  emit(app);
  return updates->snapshot().json();
}

void install_cancelled(framework::App& app) {
  auto updates = app.try_state<HubUpdates>();
  if (!updates) return;
  back_to_ready(*updates);
  log::hub("update-restart-cancelled", nlohmann::json::object());
  emit(app);
}

base::Result<void> install(framework::App& app) {
  auto updates = app.state<HubUpdates>();
  std::optional<upd::ReleaseHandle> release;
  std::optional<upd::PackageFile> package;
  {
    std::lock_guard lock(updates->mutex);
    // The release is copied, but the package is moved out: from here on it belongs to this call,
    // and its file goes with it on a failure.
    release = updates->pending_release;
    package = std::exchange(updates->package, std::nullopt);
  }
  if (!release || !package) return std::unexpected(std::string("the downloaded update is gone"));
  log::hub("update-install", {{"version", release->version}, {"bytes", package->size()}});
  if (auto registry = app.try_state<SurfaceRegistry>()) registry->detach_all();

  base::Result<void> done;
  // Verified once more, since the file has lain on disk since the download and may have changed. A
  // fresh updater supplies the key.
  if (auto prepared = updates->seams().prepare(); !prepared) {
    done = std::unexpected(prepared.error());
  } else if (auto verified = prepared->verify(*release, *package); !verified) {
    done = std::unexpected(verified.error());
  } else {
    done = updates->seams().install(std::move(*package));
  }
  if (done) {
    log::hub("update-installed", {{"version", release->version}});
    // Let go before the restart, so that the new executable can take the claim itself.
    release_instance(app);
    // Only returns when the restart failed: the new executable is in place, the old process
    // goes on until the user quits, and holds the claim again so that a later start is handed
    // to it rather than run beside it.
    done = std::unexpected(updates->seams().restart());
    reclaim_instance(app);
  }
  // Reached only with an error in `done`: after a good install, the text returned by the restart
  // has replaced the success.
  log::hub("update-install-failed", {{"version", release->version}, {"error", done.error()}});
  {
    std::lock_guard lock(updates->mutex);
    // With the release forgotten and the package moved out, the update can only come back through
    // a new check.
    updates->pending_release.reset();
    updates->machine.install_failed(done.error());
  }
  emit(app);
  return std::unexpected(done.error());
}

}  // namespace updates
}  // namespace tessary::hub
