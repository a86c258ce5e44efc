#pragma once

// The hub's tool subsystem: the managed `HubTools` (catalog held, install jobs, launched
// versions), the tools snapshot sent to the page, set-up, the catalog schedule and refresh,
// the install task and the tool commands, and the launch outcomes of native tools.
//
// Locks: the state lock (catalog, freshness, jobs) and the launched lock are independent and
// never held together, nor while files are read or the network is used. The install lock is a
// first-come-first-served async mutex that makes install tasks run one at a time; the editor
// host may only try it.

#include "base/async_mutex.hpp"
#include "base/http.hpp"
#include "base/result.hpp"
#include "base/semver.hpp"
#include "editor-host/process.hpp"
#include "framework/app.hpp"
#include "hub/environment.hpp"
#include "tools/catalog.hpp"
#include "tools/catalog_store.hpp"
#include "tools/install.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::hub {

// One tool's install job.
struct Job {
  enum class Kind { Downloading, Installing, Failed };
  Kind kind = Kind::Downloading;
  std::string version;
  std::uint64_t received = 0;  // Downloading
  std::uint64_t total = 0;     // Downloading
  std::string message;         // Failed
  friend bool operator==(const Job&, const Job&) = default;
};

class HubTools {
 public:
  struct Settings {
    ::tessary::tools::ToolPaths paths;
    ::tessary::tools::CatalogStore store;
    base::http::Client client;
    std::string catalog_url;  // "{base}/tessary/tools/{channel}/catalog.json"
    std::string channel;
    base::Version hub_version;
    std::optional<::tessary::tools::Platform> platform;
    ::tessary::tools::SignaturePolicy policy = ::tessary::tools::SignaturePolicy::Enforce;
    ::tessary::tools::os_signature::Verifier verifier;
  };

  struct State {
    std::optional<::tessary::tools::Catalog> catalog;
    bool fresh = false;
    std::optional<std::string> error;
    std::map<std::string, Job, std::less<>> jobs;
  };

  // `catalog` is the last good stored catalog, or none.
  HubTools(Settings settings, std::optional<::tessary::tools::Catalog> catalog);

  const Settings& settings() const { return settings_; }

  // The tools snapshot: {"channel","catalogSequence","catalogFresh","catalogError","tools"}.
  nlohmann::ordered_json snapshot() const;
  // The tool's installed state; an unreadable record is logged and reads as empty.
  ::tessary::tools::InstalledState installed(std::string_view tool) const;
  void set_job(std::string_view tool, std::optional<Job> job);
  std::optional<Job> job(std::string_view tool) const;
  void set_launched(std::string_view tool, std::optional<std::string> version);
  std::optional<std::string> launched(std::string_view tool) const;

  // Runs `f(State&)` under the state lock (no file or network work inside).
  template <class F>
  auto with_state(F&& f) const {
    std::lock_guard held(state_mutex_);
    return f(state_);
  }

  base::AsyncMutex& install_lock() { return install_lock_; }

  // Every catalog fetch and package download carries this token; cancelling it at exit ends
  // them at once, so that no transfer holds the hub's shutdown.
  const base::http::Cancel& transfers() const { return transfers_; }

  // Whether an on-demand refresh may run now: none ran yet, or the last one started at least
  // 15 whole seconds ago (a clock that went back does not count); when it may, now is stored.
  bool claim_on_demand_refresh(std::chrono::steady_clock::time_point now);

 private:
  Settings settings_;
  mutable std::mutex state_mutex_;
  mutable State state_;
  mutable std::mutex launched_mutex_;
  std::map<std::string, std::string, std::less<>> launched_;
  base::AsyncMutex install_lock_;
  base::http::Cancel transfers_;
  std::mutex demand_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_on_demand_;
};

namespace tools {

// "{base}/tessary/tools/{channel}/catalog.json", trailing "/" of the base removed.
std::string catalog_url(std::string_view base, std::string_view channel);

// The state built from the configuration and the data folder: the compiled-in download host
// (TESSARY_TOOLS_BASE_URL) and keys, or their development overrides on the "dev" channel.
base::Result<HubTools::Settings> settings_for(const HubConfig& config,
                                              const std::filesystem::path& data_dir);

// Registers HubTools and logs "tools-setup".
base::Result<void> setup(framework::App& app, const HubConfig& config);
// Registers HubTools built from `settings` (set-up, and tests with their own settings). Both
// first remove the temporary files that a hub killed while it stored a catalog left behind.
void manage(framework::App& app, HubTools::Settings settings);
// Starts the background catalog refresh: one at once, then 21,600 s after each one ends.
void start_schedule(framework::App& app);
// Emits "tools://state" with the snapshot (nothing when HubTools is not managed).
void emit(framework::App& app);

// One catalog refresh (does nothing when HubTools is not managed).
asio::awaitable<void> refresh_catalog(framework::App& app);
// Spawns an automatic install of the editor when the catalog offers something newer.
void auto_install(framework::App& app);
// The install task; `source` is "button" or "auto".
asio::awaitable<base::Result<void>> install_tool(framework::App& app, std::string tool_id,
                                                 std::string source);
// Applies a native tool's launch outcome, as the editor host reports it, to the launched
// version; any thread.
void record_launch(framework::App& app, std::string_view tool_id,
                   const editor_host::LaunchEvent& event);

// The commands.
asio::awaitable<base::Result<nlohmann::ordered_json>> install(framework::App& app,
                                                              std::string tool_id);
asio::awaitable<base::Result<nlohmann::ordered_json>> update_now(framework::App& app,
                                                                 std::string tool_id);
asio::awaitable<base::Result<nlohmann::ordered_json>> refresh(framework::App& app);

// The delay before the editor restarts after a rollback.
inline constexpr std::chrono::milliseconds kRollbackRestartDelay{500};

}  // namespace tools
}  // namespace tessary::hub
