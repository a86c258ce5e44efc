/*
 * Keeps the hub's view of its downloadable tools current and turns it into a JSON snapshot for the
 * page. A refresh fetches the catalog and its signature, has the store accept the pair, publishes
 * the result in the shared state and may then spawn an install. An install picks a release under
 * the state lock, then downloads and unpacks it with that lock released, while the tool's job
 * records how far it got. Launch outcomes arrive separately and are charged to the version stored
 * through set_launched, which can end in a rollback and a restart. HubTools has to be registered
 * through setup or manage before any of this has an effect.
 */
#include "hub/tools.hpp"

#include "base/gcc_warnings.hpp"
#include "base/text.hpp"
#include "base/xdg.hpp"
#include "hub/log.hpp"
#include "hub/lumetto.hpp"
#include "hub/version.hpp"
#include "tools/download.hpp"
#include "tools/signature.hpp"

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tessary::hub {

namespace tl = ::tessary::tools;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// The one tool with extra handling: it is installed automatically, can be restarted into an
// update, and is started after an install that became active or a rollback.
constexpr std::string_view kEditor = "lumetto";
// The native tools the snapshot always reports, and the ones the hub can install.
constexpr std::string_view kNativeTools[] = {"lumetto"};
constexpr std::string_view kInstallable[] = {"lumetto"};
// Six hours, counted from the end of one scheduled refresh to the start of the next.
constexpr auto kScheduleInterval = std::chrono::seconds(21'600);
constexpr auto kOnDemandSpacing = std::chrono::seconds(15);
constexpr auto kProgressSpacing = std::chrono::milliseconds(250);

// A missing value becomes JSON null, so the key stays in the snapshot.
ordered_json opt(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

tl::SelectionContext context_of(const HubTools::Settings& s, std::vector<std::string> bad) {
  tl::SelectionContext c{s.hub_version, std::move(bad), tl::ContractRange{1, 1}, tl::this_platform};
  // With no platform in the settings, the first Windows x64 candidate is used. choose() has turned
  // native tools away by then, so this fallback affects the selection of other kinds.
  c.platform = s.platform.value_or(tl::platform_candidates(tl::Platform::WindowsX64).front());
  return c;
}

// The release choice for a listed tool; none when no catalog lists it.
std::optional<tl::ReleaseChoice> choose(const HubTools::Settings& s, const tl::CatalogTool& tool,
                                        std::vector<std::string> bad) {
  // Has to come before select_release: context_of would otherwise put its fallback platform in
  // place of the unset one, and a native package for a foreign system could be chosen.
  if (!s.platform && tool.kind == tl::ToolKind::NativeWindow) {
    return tl::ReleaseChoice(tl::NoRelease{tl::NoReleaseReason::NoPackageForPlatform});
  }
  return tl::catalog::select_release(tool, context_of(s, std::move(bad)));
}

// Sets all keys up front, so rows share one shape and one key order whatever their state. Callers
// overwrite values in place.
ordered_json report(std::string_view tool, std::string_view kind, std::string_view state) {
  return ordered_json{{"toolId", tool},     {"kind", kind},        {"state", state},     {"installed", nullptr},
                      {"staged", nullptr},  {"available", nullptr}, {"progress", nullptr}, {"error", nullptr},
                      {"security", false},  {"url", nullptr},       {"origin", nullptr}};
}

// An empty comparison result counts as not greater, so wanted() turns down a release that cannot
// be ordered against an installed one.
bool greater(std::string_view a, std::string_view b) {
  const auto c = tl::catalog::compare_versions(a, b);
  return c && *c == std::strong_ordering::greater;
}

// Whether the release is newer than what is current and staged, and not bad.
bool wanted(const tl::Release& release, const tl::InstalledState& installed) {
  // With 1.2.0 current and 1.3.0 staged, an offered 1.3.0 passes this test but fails the next,
  // while 1.4.0 passes both. When nothing is installed both tests are skipped and just the bad
  // list can rule a release out.
  if (installed.current && !greater(release.version, installed.current->version)) return false;
  if (installed.staged && !greater(release.version, installed.staged->version)) return false;
  return !installed.is_bad(release.version);
}

std::int64_t ms_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return std::max<std::int64_t>(ms, 0);
}

}  // namespace

// ---- HubTools -------------------------------------------------------------------------------

HubTools::HubTools(Settings settings, std::optional<tl::Catalog> catalog) : settings_(std::move(settings)) {
  // The stored catalog can be used at once, but `fresh` stays false until a refresh has a download
  // accepted.
  state_.catalog = std::move(catalog);
}

// Reads the record again on each call and takes no lock. Callers that also need the state lock
// call this first, which keeps file access out of the locked section.
tl::InstalledState HubTools::installed(std::string_view tool) const {
  auto state = tl::install::read_installed(settings_.paths, tool);
  if (state) return std::move(*state);
  log::hub("tools-installed-unreadable", {{"error", state.error().text()}, {"toolId", tool}});
  return {};
}

// An empty job erases the entry, which is how a finished install stops showing in the row. A given
// job replaces the old one whole, so the caller has to fill in each field it wants kept.
void HubTools::set_job(std::string_view tool, std::optional<Job> job) {
  std::lock_guard held(state_mutex_);
  if (job) state_.jobs.insert_or_assign(std::string(tool), std::move(*job));
  else if (auto it = state_.jobs.find(tool); it != state_.jobs.end()) state_.jobs.erase(it);
}

// Returns a copy made under the lock, since a running download may replace the stored job right
// after the lock is released.
std::optional<Job> HubTools::job(std::string_view tool) const {
  std::lock_guard held(state_mutex_);
  const auto it = state_.jobs.find(tool);
  return it == state_.jobs.end() ? std::nullopt : std::optional<Job>(it->second);
}

// The version kept here is the one record_launch charges a handshake or a failed start to. An
// empty version erases the entry.
void HubTools::set_launched(std::string_view tool, std::optional<std::string> version) {
  std::lock_guard held(launched_mutex_);
  if (version) launched_.insert_or_assign(std::string(tool), std::move(*version));
  else if (auto it = launched_.find(tool); it != launched_.end()) launched_.erase(it);
}

std::optional<std::string> HubTools::launched(std::string_view tool) const {
  std::lock_guard held(launched_mutex_);
  const auto it = launched_.find(tool);
  return it == launched_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool HubTools::claim_on_demand_refresh(Clock::time_point now) {
  std::lock_guard held(demand_mutex_);
  // After a claim at 100 s, a call at 114 s is refused and one at 115 s passes. A `now` earlier
  // than the stored time is refused too.
  if (last_on_demand_ && (now < *last_on_demand_ || now - *last_on_demand_ < kOnDemandSpacing)) return false;
  // Stored under the same lock as the test, so of two simultaneous requests one gets the claim. A
  // refused call leaves the time unchanged and does not push the next chance back.
  last_on_demand_ = now;
  return true;
}

namespace tools {

// Picks the row's state by precedence, first match wins: a running job, then a failed one, then a
// staged version, then what the catalog offers. Reordering the branches changes what the page
// shows.
ordered_json native_report(std::string_view tool, const tl::InstalledState& installed,
                           const std::optional<tl::ReleaseChoice>& choice, const std::optional<Job>& job,
                           bool staged_security) {
  ordered_json row = report(tool, "native", "unavailable");
  if (installed.current) row["installed"] = installed.current->version;
  if (installed.staged) row["staged"] = installed.staged->version;
  const auto* native = choice ? std::get_if<tl::NativeChoice>(&*choice) : nullptr;
  // Filled in whenever a native release was chosen, even if it is the version already installed.
  if (native) row["available"] = native->release->version;
  const bool current = installed.current.has_value();
  const bool staged = installed.staged.has_value();
  if (job && job->kind == Job::Kind::Downloading) {
    row["state"] = "downloading";
    row["progress"] = ordered_json{{"received", job->received}, {"total", job->total}};
  } else if (job && job->kind == Job::Kind::Installing) {
    row["state"] = "installing";
  } else if (job && !current) {
    // The two running kinds are handled above, so a job that gets here has failed. With no current
    // version, the failure itself is the state.
    row["state"] = "failed";
    row["error"] = job->message;
  } else if (job && staged) {
    // The staged version can still be restarted into, so it takes precedence over the failed job,
    // whose message is left out of the row.
    row["state"] = "update_ready";
    row["security"] = staged_security;
  } else if (job) {
    // A failed update leaves the current version in place, so the row stays "installed" and
    // carries the message beside it.
    row["state"] = "installed";
    row["error"] = job->message;
  } else if (staged) {
    row["state"] = "update_ready";
    row["security"] = staged_security;
  } else if (!current && native) {
    row["state"] = "not_installed";
    // Nothing is staged yet, so the flag describes the release on offer.
    row["security"] = native->release->security;
  } else if (!current && choice && std::holds_alternative<tl::NeedsNewerHub>(*choice)) {
    row["state"] = "needs_newer_hub";
  } else if (!current) {
    // Reached when there is no catalog, when the catalog does not list the tool, or when no
    // release fits this computer.
    row["state"] = "unavailable";
  } else {
    // A newer release in the catalog does not change this state; it shows in "available" alone
    // until it is staged.
    row["state"] = "installed";
  }
  return row;
}

// A web tool has no installed state or job, so the release choice alone decides the row. Choices
// not handled here keep "unavailable" and a null url.
ordered_json web_report(std::string_view tool, const tl::ReleaseChoice& choice) {
  ordered_json row = report(tool, "web", "unavailable");
  if (const auto* web = std::get_if<tl::WebChoice>(&choice)) {
    row["state"] = "available";
    row["available"] = web->release->version;
    row["url"] = web->url;
    row["origin"] = web->origin;
  } else if (std::holds_alternative<tl::NeedsNewerHub>(choice)) {
    row["state"] = "needs_newer_hub";
  }
  return row;
}

}  // namespace tools

ordered_json HubTools::snapshot() const {
  std::vector<std::pair<std::string_view, tl::InstalledState>> natives;
  // Read before the state lock is taken, because installed() goes to the disk.
  for (const auto tool : kNativeTools) natives.emplace_back(tool, installed(tool));

  std::lock_guard held(state_mutex_);
  ordered_json rows = ordered_json::array();
  for (const auto& [tool, state] : natives) {
    std::optional<tl::ReleaseChoice> choice;
    bool staged_security = false;
    if (state_.catalog) {
      if (const auto it = state_.catalog->tools.find(std::string(tool)); it != state_.catalog->tools.end()) {
        choice = choose(settings_, it->second, state.bad);
        if (state.staged) {
          for (const auto& r : it->second.releases) {
            // The staged version may differ from the release chosen above, so its flag is looked
            // up by version. If the catalog no longer lists that version, the flag stays false.
            if (r.version == state.staged->version && r.security) staged_security = true;
          }
        }
      }
    }
    const auto job = state_.jobs.find(tool);
    rows.push_back(tools::native_report(tool, state, choice,
                                        job == state_.jobs.end() ? std::nullopt : std::optional<Job>(job->second),
                                        staged_security));
  }
  if (state_.catalog) {
    for (const auto& [id, tool] : state_.catalog->tools) {
      // Native tools got their rows from kNativeTools above, with or without a catalog, so they
      // are skipped here to avoid listing one twice.
      if (tool.kind != tl::ToolKind::Web) continue;
      rows.push_back(tools::web_report(id, tl::catalog::select_release(tool, context_of(settings_, {}))));
    }
  }
  ordered_json s;
  s["channel"] = settings_.channel;
  s["catalogSequence"] = state_.catalog ? ordered_json(state_.catalog->sequence) : ordered_json(nullptr);
  s["catalogFresh"] = state_.fresh;
  s["catalogError"] = opt(state_.error);
  s["tools"] = std::move(rows);
  return s;
}

namespace tools {

// ---- Set-up ---------------------------------------------------------------------------------

namespace {

// The development overrides of the tools in effect, for the log.
std::vector<std::string> override_names(const HubConfig& config) {
  // Collects names without values, so the log shows which overrides are set and does not print a
  // key.
  std::vector<std::string> out;
  if (!config.dev) return out;
  if (config.dev->tools_base_url) out.emplace_back("HUB_TOOLS_BASE_URL");
  if (config.dev->tools_catalog_key) out.emplace_back("HUB_TOOLS_CATALOG_KEY");
  if (config.dev->tools_ca_file) out.emplace_back("HUB_TOOLS_CA_FILE");
  if (config.dev->tools_signing_key) out.emplace_back("HUB_TOOLS_SIGNING_KEY");
  return out;
}

}  // namespace

// A base of "base//" on channel "dev" gives "base/tessary/tools/dev/catalog.json".
std::string catalog_url(std::string_view base, std::string_view channel) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/tessary/tools/{}/catalog.json", base, channel);
}

base::Result<HubTools::Settings> settings_for(const HubConfig& config,
                                              const std::filesystem::path& data_dir) {
  // Without a dev section this is an empty set of overrides, so the tests below fall through to
  // the built-in values.
  const DevOverrides overrides = config.dev.value_or(DevOverrides{});
  auto key = overrides.tools_catalog_key ? tl::CatalogKey::from_key_file_base64(*overrides.tools_catalog_key)
                                   : tl::Result<tl::CatalogKey>(tl::CatalogKey::embedded());
  // An override key that cannot be read ends set-up here; there is no quiet return to the embedded
  // key.
  if (!key) return std::unexpected(fmt::format("tools catalog key: {}", key.error().text()));
  auto version = base::Version::parse(kVersion);
  if (!version) return std::unexpected(fmt::format("hub version: {} is not a semantic version", kVersion));
  base::http::Options http;
  http.user_agent = fmt::format("Tessary/{}", kVersion);
  http.connect_timeout = std::chrono::seconds(20);
  http.allow_loopback_http = true;  // the download rule lets plain http reach loopback hosts only
  if (overrides.tools_ca_file) http.ca_file = *overrides.tools_ca_file;
  auto client = base::http::Client::create(std::move(http));
  if (!client) return std::unexpected(fmt::format("tools http client: {}", client.error()));
  // The folder is named after the channel, so a hub switched to another channel does not pick up
  // the catalog stored for the previous one.
  tl::CatalogStore store{data_dir / "tool-catalog" / config.channel, config.channel, std::move(*key)};
  // The values are matched to the fields by position, so this list has to follow the order in
  // which Settings declares them.
  return HubTools::Settings{tl::ToolPaths::under(data_dir),
                            std::move(store),
                            std::move(*client),
                            catalog_url(overrides.tools_base_url.value_or(TESSARY_TOOLS_BASE_URL), config.channel),
                            config.channel,
                            std::move(*version),
                            tl::this_platform,
                            tl::SignaturePolicy::Enforce,
                            {tl::os_signature::program_beside_executable(), overrides.tools_signing_key}};
}

namespace {

// Registers HubTools seeded with the last good catalog, once the temporary files that a hub
// killed while it stored a catalog left in the catalog's folder are gone.
void adopt(framework::App& app, HubTools::Settings settings, std::optional<tl::Catalog> last_good) {
  // Done before HubTools is registered. Until then refresh_catalog returns at once, so this hub
  // cannot be in the middle of writing one of the files removed here.
  settings.store.remove_abandoned_temporaries();
  app.manage(std::make_shared<HubTools>(std::move(settings), std::move(last_good)));
}

}  // namespace

void manage(framework::App& app, HubTools::Settings settings) {
  // Kept as a separate statement because the order in which arguments are evaluated is
  // unspecified: inside the call below, the store could already have been moved from.
  auto last_good = settings.store.last_good();
  adopt(app, std::move(settings), std::move(last_good));
}

base::Result<void> setup(framework::App& app, const HubConfig& config) {
  const auto data_folder = base::xdg::data_folder(kAppId);
  if (!data_folder) return std::unexpected(fmt::format("no local data folder: {}", data_folder.error()));
  const auto& data_dir = *data_folder;
  auto settings = settings_for(config, data_dir);
  if (!settings) return std::unexpected(settings.error());
  // Loaded here instead of through manage(), as the log line needs the sequence before adopt takes
  // both objects.
  auto last_good = settings->store.last_good();
  log::hub("tools-setup", {{"catalogUrl", settings->catalog_url},
                           {"dir", tl::path_text(data_dir)},
                           {"lastGoodSequence", last_good ? nlohmann::json(last_good->sequence) : nlohmann::json()},
                           {"overrides", override_names(config)},
                           {"platform", tl::platform_key(tl::this_platform)},
                           {"policy", tl::policy_name(settings->policy)}});
  adopt(app, std::move(*settings), std::move(last_good));
  return {};
}

// snapshot() takes the state lock, which is not recursive, so calling this from inside with_state
// would deadlock.
void emit(framework::App& app) {
  auto tools = app.try_state<HubTools>();
  if (!tools) return;
  app.emit("tools://state", tools->snapshot());
}

// ---- Catalog refresh ------------------------------------------------------------------------

namespace {

// `url` is taken by value so that it lives in the coroutine frame across the wait. `app` and
// `tools` are references that the caller has to keep alive until this finishes.
asio::awaitable<tl::Result<std::string>> fetch_catalog_file(framework::App& app, const HubTools& tools,
                                                            std::string url, std::uint64_t max_body) {
  if (auto ok = tl::download::check_url(url); !ok) co_return std::unexpected(std::move(ok.error()));
  auto request = base::http::Request::get(url);
  request.max_body = max_body;
  auto op = tools.settings().client.fetch_async(app.runtime(), std::move(request), tools.transfers());
  auto answer = co_await std::move(op);
  if (!answer) {
    // A refusal by the client is told apart from other transport errors and reported as an
    // insecure URL.
    if (answer.error().kind == base::http::ErrorKind::Refused) {
      co_return std::unexpected(tl::ToolsError::InsecureUrl{answer.error().message});
    }
    co_return std::unexpected(tl::ToolsError::Http{answer.error().message});
  }
  // A body can arrive with an error status as well. Rejecting it here keeps an error page from
  // being handed on as a catalog or a signature.
  if (answer->head.status < 200 || answer->head.status > 299) {
    co_return std::unexpected(tl::ToolsError::HttpStatus{answer->head.status, url});
  }
  co_return std::move(answer->body);
}

asio::awaitable<void> scheduled_refresh(framework::App& app) {
  asio::steady_timer timer(app.runtime().executor());
  for (;;) {
    co_await refresh_catalog(app);
    // Set after the refresh has ended, so a slow refresh delays the next one and scheduled
    // refreshes cannot overlap.
    timer.expires_after(kScheduleInterval);
    auto wait = timer.async_wait(asio::use_awaitable);
    // With use_awaitable a cancelled wait throws, and that is a way out of this endless loop.
    co_await std::move(wait);
  }
}

}  // namespace

void start_schedule(framework::App& app) { app.runtime().spawn(scheduled_refresh(app)); }

// The refresh works on local values and publishes them in one step at the end, so readers of the
// state keep seeing the previous catalog while the network is in use. A failure does not stop it:
// the text is kept and shown beside the last good catalog.
TESSARY_ASIO_FRAME_BEGIN
asio::awaitable<void> refresh_catalog(framework::App& app) {
  auto tools = app.try_state<HubTools>();
  if (!tools) co_return;
  const auto& s = tools->settings();
  std::optional<tl::ToolsError> failure;
  std::optional<tl::Catalog> catalog;
  bool fresh = false;

  auto catalog_op = fetch_catalog_file(app, *tools, s.catalog_url, tl::catalog_store::kMaxCatalogBytes);
  auto bytes = co_await std::move(catalog_op);
  if (!bytes) {
    failure = std::move(bytes.error());
  } else {
    auto signature_op = fetch_catalog_file(app, *tools, s.catalog_url + ".sig", tl::catalog_store::kMaxSignatureBytes);
    auto signature = co_await std::move(signature_op);
    if (!signature) {
      failure = std::move(signature.error());
    } else if (!base::is_utf8(*signature)) {
      failure = tl::ToolsError::BadSignature{"signature file is not text"};
    } else {
      // The lambda borrows locals of this coroutine, which stay valid because the frame is
      // suspended until the blocking work is done.
      auto accept_op = app.runtime().run_blocking(
          [&s, &bytes, &signature] { return s.store.accept(*bytes, *signature); });
      auto accepted = co_await std::move(accept_op);
      if (accepted) {
        catalog = std::move(*accepted);
        fresh = true;
      } else {
        failure = std::move(accepted.error());
      }
    }
  }
  if (!fresh) {
    // Loads the stored catalog after any kind of failure, be it in the transfer, the signature or
    // the acceptance.
    auto fallback_op = app.runtime().run_blocking([&s] { return s.store.last_good(); });
    catalog = co_await std::move(fallback_op);
  }
  std::optional<std::string> error;
  if (failure) error = failure->text();

  // Null means there is no catalog, an empty array a catalog without tools. The ids are collected
  // here because the catalog is moved into the state further down.
  nlohmann::json ids = nullptr;
  if (catalog) {
    ids = nlohmann::json::array();
    for (const auto& [id, tool] : catalog->tools) ids.push_back(id);
  }
  log::hub("tools-catalog", {{"error", error ? nlohmann::json(*error) : nlohmann::json()},
                             {"fresh", fresh},
                             {"sequence", catalog ? nlohmann::json(catalog->sequence) : nlohmann::json()},
                             {"tools", ids}});
  tools->with_state([&](HubTools::State& state) {
    // If the store had nothing either, the catalog already in memory stays, while `fresh` and
    // `error` still change. A successful refresh stores an empty error and so clears the old one.
    if (catalog) state.catalog = std::move(catalog);
    state.fresh = fresh;
    state.error = error;
  });
  emit(app);
  // Has to follow with_state, since the choice is made from the published catalog. It runs after a
  // failed refresh too, so an older catalog can still lead to an install.
  auto_install(app);
}
TESSARY_ASIO_FRAME_END

asio::awaitable<base::Result<ordered_json>> refresh(framework::App& app) {
  auto tools = app.try_state<HubTools>();
  if (!tools) co_return std::unexpected(std::string("the tools installer is not ready"));
  // A refused claim is not an error: the caller gets the present snapshot without a new download.
  const bool run = tools->claim_on_demand_refresh(Clock::now());
  log::hub("tools-refresh-requested", {{"read", run}});
  if (run) co_await refresh_catalog(app);
  co_return tools->snapshot();
}

// ---- Install task ---------------------------------------------------------------------------

namespace {

// Reports download progress at most every 250 ms, and always when the total is reached.
struct DownloadProgress {
  framework::App* app;
  std::string tool;
  std::string version;
  // Starts as the time the install began, so the first report comes 250 ms after that at the
  // earliest, unless the download completes sooner.
  Clock::time_point last;

  void operator()(std::uint64_t received, std::uint64_t total) {
    const auto now = Clock::now();
    // With a total of 1000 and a last report at 0 ms, 400 received at 100 ms is dropped and 700 at
    // 300 ms is reported. The full 1000 at 310 ms is reported although just 10 ms have passed.
    if (received < total && (now < last || now - last < kProgressSpacing)) return;
    last = now;
    if (auto tools = app->try_state<HubTools>()) {
      tools->set_job(tool, Job{Job::Kind::Downloading, version, received, total, {}});
    }
    emit(*app);
  }
};

// Holds copies, not pointers into the catalog, because a refresh may replace the catalog as soon
// as the state lock is released.
struct Plan {
  tl::Release release;
  tl::PackageRef package;
  tl::Platform platform;
};

}  // namespace

asio::awaitable<base::Result<void>> install_tool(framework::App& app, std::string tool_id,
                                                 std::string source) {
  auto tools = app.try_state<HubTools>();
  if (!tools) co_return std::unexpected(std::string("the tools installer is not ready"));
  // Tested before the wait for the lock, so an unknown id fails at once instead of queuing behind
  // a running install.
  if (std::find(std::begin(kInstallable), std::end(kInstallable), tool_id) == std::end(kInstallable)) {
    co_return std::unexpected(fmt::format("{} is not a downloadable tool", tool_id));
  }
  auto lock_op = tools->install_lock().lock();
  // Held until the coroutine returns, on every path, so the download, the install and the final
  // job update of one request are not mixed with another's.
  auto guard = co_await std::move(lock_op);

  // Read after the wait, so a request that queued behind another install sees its result. If that
  // one installed 2.0.0 and the catalog still offers 2.0.0, wanted() says no and this request ends
  // as Done.
  const auto installed = tools->installed(tool_id);
  const auto& s = tools->settings();
  // Steps under the state lock: what to install, if anything.
  enum class Next { Fail, Done, Install };
  std::string failure;
  std::optional<Plan> plan;
  const Next next = tools->with_state([&](HubTools::State& state) {
    // Points into state.catalog and is valid only inside this lambda, while the lock is held.
    const tl::CatalogTool* listed = nullptr;
    if (state.catalog) {
      if (auto it = state.catalog->tools.find(tool_id); it != state.catalog->tools.end()) listed = &it->second;
    }
    if (listed == nullptr) {
      failure = fmt::format("{} is not in the tools catalog", tool_id);
      return Next::Fail;
    }
    const auto choice = choose(s, *listed, installed.bad);
    if (choice && std::holds_alternative<tl::NeedsNewerHub>(*choice)) {
      failure = fmt::format("{} needs a newer Tessary", tool_id);
      return Next::Fail;
    }
    const auto* native = choice ? std::get_if<tl::NativeChoice>(&*choice) : nullptr;
    if (native == nullptr || !wanted(*native->release, installed)) {
      // Having nothing newer to install is a success when a current version exists and an error
      // when there is none.
      if (!installed.current) {
        failure = fmt::format("no release of {} runs on this computer", tool_id);
        return Next::Fail;
      }
      // Clears a leftover failed job so that its message leaves the row. The entry is erased
      // directly because set_job would lock the mutex that is already held here.
      if (auto it = state.jobs.find(tool_id); it != state.jobs.end()) state.jobs.erase(it);
      return Next::Done;
    }
    plan = Plan{*native->release, *native->package, native->platform};
    return Next::Install;
  });
  // Failures up to this point go to the caller alone. No job is set for them, so the page's row
  // does not turn to "failed".
  if (next == Next::Fail) co_return std::unexpected(failure);
  if (next == Next::Done) {
    emit(app);
    co_return base::Result<void>();
  }

  const std::string version = plan->release.version;
  log::hub("tools-download",
           {{"bytes", plan->package.size}, {"source", source}, {"toolId", tool_id}, {"version", version}});
  const auto started = Clock::now();
  // Set before the transfer starts; from here on auto_install sees a running job and spawns no
  // second install.
  tools->set_job(tool_id, Job{Job::Kind::Downloading, version, 0, plan->package.size, {}});
  emit(app);

  // Common ending for failures after the download began. The failed job keeps its version, which
  // auto_install compares to avoid repeating the same release. `text` is moved last, after the log
  // and the job have used it.
  const auto fail = [&](std::string text) -> base::Result<void> {
    log::hub("tools-install-failed", {{"error", text}, {"ms", ms_since(started)}, {"toolId", tool_id}, {"version", version}});
    tools->set_job(tool_id, Job{Job::Kind::Failed, version, 0, 0, text});
    emit(app);
    return std::unexpected(std::move(text));
  };

  const auto archive = s.paths.tool_dir(tool_id) / fmt::format("{}.download", version);
  // A prune that runs meanwhile (an activation at launch) keeps the archive being written.
  auto claim = s.paths.locks->claim(tool_id, archive.filename().string());
  auto download_op = tl::download_tool_archive(app.runtime(), s.client, plan->package, archive,
                                               DownloadProgress{&app, tool_id, version, started},
                                               tools->transfers());
  auto downloaded = co_await std::move(download_op);
  if (!downloaded) co_return fail(downloaded.error().text());

  tools->set_job(tool_id, Job{Job::Kind::Installing, version, 0, 0, {}});
  emit(app);
  tl::InstallRequest request{tool_id, plan->release, plan->package, plan->platform, tl::ToolKind::NativeWindow,
                             s.policy, s.verifier};
  auto install_op = app.runtime().run_blocking(
      [&s, &request, &archive]() -> base::Result<tl::Result<tl::InstallOutcome>> {
        // The outer result carries a thrown exception as text and the inner one the installer's
        // own error, hence the two checks after the wait.
        try {
          return tl::install::install_downloaded(s.paths, request, archive);
        } catch (const std::exception& e) {
          return std::unexpected(std::string(e.what()));
        }
      });
  auto outcome = co_await std::move(install_op);
  std::error_code ec;
  // Runs before the outcome is examined, so the archive goes after a failed install as well. The
  // error_code overload keeps a failed delete from throwing and hiding that outcome.
  std::filesystem::remove(archive, ec);
  if (!outcome) co_return fail(fmt::format("install task failed: {}", outcome.error()));
  if (!*outcome) co_return fail(outcome->error().text());

  // Nothing new was put in place, so the job is cleared without an install log line and without
  // starting the editor.
  if (std::holds_alternative<tl::AlreadyInstalled>(**outcome)) {
    tools->set_job(tool_id, std::nullopt);
    emit(app);
    co_return base::Result<void>();
  }
  const auto& done = std::get<tl::Installed>(**outcome);
  log::hub("tools-installed", {{"active", done.active},
                               {"ms", ms_since(started)},
                               {"osSignature", done.signature.debug()},
                               {"toolId", tool_id},
                               {"version", done.version}});
  tools->set_job(tool_id, std::nullopt);
  emit(app);
  // An install that did not become active starts nothing here, so a running editor is left alone.
  if (done.active && tool_id == kEditor) lumetto::start_editor(app, "installed");
  co_return base::Result<void>();
}

namespace {

asio::awaitable<void> auto_install_task(framework::App& app) {
  // Nobody waits for this result, so it is dropped. Failures from the download onwards have been
  // logged and kept as a failed job by then.
  auto op = install_tool(app, std::string(kEditor), "auto");
  (void)co_await std::move(op);
}

}  // namespace

// A cheap check that avoids spawning tasks with nothing to do. The answer may be outdated by the
// time the task runs, so install_tool decides again once it holds the install lock.
void auto_install(framework::App& app) {
  auto tools = app.try_state<HubTools>();
  if (!tools) return;
  const auto installed = tools->installed(kEditor);
  const bool start = tools->with_state([&](HubTools::State& state) {
    const auto job = state.jobs.find(kEditor);
    // A running job blocks a second install. A failed one passes here and is compared by version
    // below.
    if (job != state.jobs.end() && job->second.kind != Job::Kind::Failed) return false;
    if (!state.catalog) return false;
    const auto it = state.catalog->tools.find(std::string(kEditor));
    if (it == state.catalog->tools.end()) return false;
    const auto choice = choose(tools->settings(), it->second, installed.bad);
    const auto* native = choice ? std::get_if<tl::NativeChoice>(&*choice) : nullptr;
    if (native == nullptr || !wanted(*native->release, installed)) return false;
    // If 1.4.0 failed and the catalog still offers 1.4.0, nothing starts; an offer of 1.5.0 does
    // start. The install command does not make this comparison, so the button can retry the failed
    // version.
    return !(job != state.jobs.end() && job->second.version == native->release->version);
  });
  if (start) app.runtime().spawn(auto_install_task(app));
}

asio::awaitable<base::Result<ordered_json>> install(framework::App& app, std::string tool_id) {
  auto op = install_tool(app, tool_id, "button");
  auto done = co_await std::move(op);
  if (!done) co_return std::unexpected(done.error());
  // Needs no null check: install_tool would have returned an error if HubTools were not
  // registered.
  co_return app.state<HubTools>()->snapshot();
}

asio::awaitable<base::Result<ordered_json>> update_now(framework::App& app, std::string tool_id) {
  if (tool_id != kEditor) co_return std::unexpected(fmt::format("{} has no update to restart into", tool_id));
  auto tools = app.try_state<HubTools>();
  if (!tools) co_return std::unexpected(std::string("the tools installer is not ready"));
  const auto installed = tools->installed(tool_id);
  if (!installed.staged) co_return std::unexpected(std::string("No update is ready."));
  log::hub("tools-update-restart", {{"toolId", tool_id}, {"version", installed.staged->version}});
  // The restart runs as blocking work, away from the coroutine's executor. As in install_tool, a
  // thrown exception becomes the outer error and a reported failure the inner one.
  auto op = app.runtime().run_blocking([&app]() -> base::Result<base::Result<void>> {
    try {
      return lumetto::restart_for_update(app);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  });
  auto restarted = co_await std::move(op);
  if (!restarted) co_return std::unexpected(fmt::format("restart failed: {}", restarted.error()));
  if (!*restarted) co_return std::unexpected(restarted->error());
  // One snapshot serves both the event and the answer, so the two cannot differ; emit() would
  // build a second one.
  auto snapshot = tools->snapshot();
  app.emit("tools://state", snapshot);
  co_return snapshot;
}

// ---- Launch outcomes ------------------------------------------------------------------------

namespace {

// A task of its own, so record_launch can return to the editor host without sitting through the
// delay.
asio::awaitable<void> rollback_restart(framework::App& app) {
  asio::steady_timer timer(app.runtime().executor(), kRollbackRestartDelay);
  auto wait = timer.async_wait(asio::use_awaitable);
  co_await std::move(wait);
  lumetto::start_editor(app, "rolled-back");
}

}  // namespace

void record_launch(framework::App& app, std::string_view tool_id,
                   const editor_host::LaunchEvent& event) {
  auto tools = app.try_state<HubTools>();
  if (!tools) return;
  const auto version = tools->launched(tool_id);
  // With no launched version on record there is no release to charge the outcome to, so the event
  // is ignored.
  if (!version) return;
  const auto& paths = tools->settings().paths;
  if (event.kind == editor_host::LaunchEvent::Kind::Handshake) {
    if (auto ok = tl::install::record_handshake(paths, tool_id, *version); ok) {
      log::hub("tools-handshake", {{"toolId", tool_id}, {"version", *version}});
    } else {
      log::hub("tools-handshake-failed", {{"error", ok.error().text()}, {"toolId", tool_id}, {"version", *version}});
    }
    return;
  }
  // Any event that is not a handshake counts as a failed start. The result says whether it was
  // merely counted or led to a rollback.
  auto counted = tl::install::record_start_failure(paths, tool_id, *version);
  // A failure that could not be recorded is logged and goes no further, so it triggers no rollback
  // or restart.
  if (!counted) {
    log::hub("tools-start-failed-unrecorded",
             {{"error", counted.error().text()}, {"toolId", tool_id}, {"version", *version}});
    return;
  }
  if (const auto* c = std::get_if<tl::Counted>(&*counted)) {
    log::hub("tools-start-failed", {{"failedStarts", c->failed_starts},
                                    {"reason", event.message},
                                    {"toolId", tool_id},
                                    {"version", *version}});
    return;
  }
  if (const auto* r = std::get_if<tl::RolledBack>(&*counted)) {
    log::hub("tools-rolled-back", {{"bad", r->version},
                                   {"reason", event.message},
                                   {"restored", r->restored ? nlohmann::json(*r->restored) : nlohmann::json()},
                                   {"toolId", tool_id}});
    // The launched version is now the bad one. Forgetting it keeps further events from being
    // charged to it until set_launched names a new version.
    tools->set_launched(tool_id, std::nullopt);
    emit(app);
    // `restored` is empty when there was no version to go back to, and then there is nothing to
    // start.
    if (r->restored && tool_id == kEditor) app.runtime().spawn(rollback_restart(app));
  }
}

}  // namespace tools
}  // namespace tessary::hub
