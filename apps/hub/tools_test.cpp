/*
 * Runs the hub's tool management against a fake download host: catalog refresh, automatic and
 * button installs, staged updates, failed transfers and rollback. One fake host serves the
 * fixture's whole suite, while each test gets a new app and new folders. A test usually publishes
 * a catalog, runs a refresh, waits for the background job to end, and then compares three views of
 * the result: the snapshot, the installed state read through the tool's paths, and the captured
 * log lines. Since installs run on after the refresh returns, a test that depends on one has to
 * wait for it before asserting.
 */
#include "hub/tools.hpp"

#include "fakes/fakes_process.hpp"
#include "hub/lumetto.hpp"
#include "hub/test_support.hpp"
#include "tools/test_packages.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <random>
#include <sstream>
#include <unistd.h>

namespace tessary::hub {
namespace {

namespace fs = std::filesystem;
namespace tl = ::tessary::tools;
using nlohmann::json;
using test_support::Fakes;
using test_support::FakeApp;
using test_support::LogCapture;
using test_support::run;
using test_support::TempDir;

class HubToolsTest : public ::testing::Test {
 protected:
  // The fake host is started once and shared, so its raw static pointer is owned by this pair of
  // functions. Whatever one test leaves on the host is cleared by the reset in SetUp.
  static void SetUpTestSuite() { fakes_ = Fakes::start({"download"}).release(); }
  static void TearDownTestSuite() {
    delete fakes_;
    fakes_ = nullptr;
  }

  void SetUp() override {
    // Knobs and catalogs of the previous test must go before anything is published here. The keys
    // read next stay valid over later resets: the first test resets the host halfway and its
    // sequence 7 is still accepted.
    fakes_->reset();
    keys_ = fakes_->state("download", {{"keys", true}});
    HubConfig config{"dev", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    config.dev.emplace();
    // The base URL, both public keys and the CA file all have to come from the same fake host, or
    // its catalogs and packages would fail the checks that the tests expect them to pass.
    config.dev->tools_base_url = fakes_->base();
    config.dev->tools_catalog_key = keys_["catalog_pubkey"].get<std::string>();
    config.dev->tools_signing_key = keys_["tools_pubkey"].get<std::string>();
    config.dev->tools_ca_file = fakes_->ca()->string();
    auto settings = tools::settings_for(config, data_.path());
    ASSERT_TRUE(settings) << settings.error();
    // The verifier has to be set before the settings are moved into `manage`, and HubTools can be
    // fetched from the app only after that call.
    settings->verifier.program = test_support::env_or_throw("TESSARY_CODESIGN");
    tools::manage(app_, std::move(*settings));
    tools_ = app_.state<HubTools>();
    // The editor host, never prepared here: asked to start, it launches nothing.
    ASSERT_TRUE(lumetto::create_surface(app_));
  }

  // A signed package of lumetto `version` on the fake host, as a catalog release entry.
  json release(const std::string& version, bool security = false, std::size_t padding = 0) {
    // Each version has its own folder under `work_`, so packages of 1.0.0 and 1.1.0 can exist side
    // by side. Asking for the same version twice writes into the same folder again.
    const fs::path folder = work_ / version;
    test_support::make_tool_folder(folder, version);
    if (padding > 0) {
      // Noise hardly compresses, so the .tar.gz stays about as large as the padding; zeros would
      // shrink to almost nothing and leave no transfer to slow down or stall. The fixed seed gives
      // the same bytes on each run.
      std::mt19937 noise(7);
      std::string bytes(padding, '\0');
      for (char& c : bytes) c = static_cast<char>(noise());
      test_support::write_file(folder / "share" / "noise.bin", bytes);
    }
    // The host builds the package and reports its URL, hash and size. Copying these into the
    // release keeps the catalog in agreement with what is served, so a mismatch arises only where
    // a test sets a knob for it.
    auto made = fakes_->state("download", {{"package", {{"name", "lumetto-" + version + ".tar.gz"}, {"folder", folder.string()}}}});
    return {{"version", version}, {"contract", 1}, {"security", security},
            {"packages", {{"linux-x64", {{"url", made["url"]}, {"sha256", made["sha256"]}, {"size", made["size"]}}}}}};
  }
  void publish(std::uint64_t sequence, json lumetto_releases, const std::string& channel = "dev") {
    // Besides the given lumetto releases, the catalog carries one tool for each other case: board
    // is a web tool that is available, atlas needs hub 99.0.0 and so shows as needs_newer_hub, and
    // notes is builtin and gets no row in the snapshot. That is why four tools here make three
    // rows.
    json catalog = {{"schema", 1}, {"channel", channel}, {"sequence", sequence}, {"generated_at", "2026-01-01T00:00:00Z"},
                    {"tools",
                     {{"lumetto", {{"name", "Lumetto"}, {"kind", "native-window"}, {"releases", lumetto_releases}}},
                      {"board", {{"name", "Board"}, {"kind", "web"}, {"releases", json::array({{{"version", "2.0.0"}, {"contract", 1}, {"url", "https://board.example.com/app"}, {"origin", "https://board.example.com"}}})}}},
                      {"atlas", {{"name", "Atlas"}, {"kind", "web"}, {"releases", json::array({{{"version", "1.0.0"}, {"contract", 1}, {"min_hub", "99.0.0"}, {"url", "https://atlas.example.com/"}, {"origin", "https://atlas.example.com"}}})}}},
                      {"notes", {{"name", "Notes"}, {"kind", "builtin"}, {"releases", json::array()}}}}}};
    fakes_->state("download", {{"catalog", catalog}, {"channel", channel}});
  }
  // Going through text turns the ordered snapshot into plain `json`, so tests can look up fields
  // without depending on their order.
  json snapshot() const { return json::parse(tools_->snapshot().dump()); }
  // Relies on lumetto being the first row of the snapshot; atlas and board follow it.
  json editor() const { return snapshot()["tools"][0]; }
  // Taken before an action, this count is the mark to hand to `states_since`, which then returns
  // only the events emitted after it. Both hold the app's mutex because background tasks may be
  // emitting meanwhile.
  std::size_t emitted() {
    std::lock_guard held(app_.mutex);
    return app_.emitted.size();
  }
  std::vector<json> states_since(std::size_t from) {
    std::lock_guard held(app_.mutex);
    std::vector<json> out;
    for (std::size_t i = from; i < app_.emitted.size(); ++i) {
      if (app_.emitted[i].first == "tools://state") out.push_back(json::parse(app_.emitted[i].second));
    }
    return out;
  }
  // Reads the installed state anew on each call, so it can be polled while an install runs. A
  // failed read throws through `value()` and fails the test.
  tl::InstalledState installed() const { return tl::install::read_installed(tools_->settings().paths, "lumetto").value(); }
  std::string package_path(const std::string& version) const { return "/packages/lumetto-" + version + ".tar.gz"; }

  static inline Fakes* fakes_ = nullptr;
  json keys_;
  // Members are destroyed in reverse order, so `tools_` and `app_` go before the two folders they
  // work in. Keep the folders declared first.
  TempDir data_;
  TempDir work_;
  FakeApp app_;
  std::shared_ptr<HubTools> tools_;
};

TEST_F(HubToolsTest, RefreshListsTheSignedCatalogAndKeepsTheLastGoodOneOnFailure) {
  LogCapture log;
  // The editor's only release needs a newer hub: nothing is installed on its own.
  publish(5, json::array({{{"version", "1.0.0"}, {"contract", 1}, {"min_hub", "99.0.0"}, {"packages", json::object()}}}));
  auto before = emitted();
  run(app_, tools::refresh_catalog(app_));
  auto s = snapshot();
  EXPECT_EQ(s["channel"], "dev");
  EXPECT_EQ(s["catalogSequence"], 5);
  EXPECT_EQ(s["catalogFresh"], true);
  EXPECT_EQ(s["catalogError"], nullptr);
  ASSERT_EQ(s["tools"].size(), 3u);
  EXPECT_EQ(s["tools"][0]["state"], "needs_newer_hub");
  EXPECT_EQ(s["tools"][1]["toolId"], "atlas");
  EXPECT_EQ(s["tools"][1]["state"], "needs_newer_hub");
  // Compares the raw ordered dump, not the parsed copy, so this also pins the order of the fields
  // in a row and that empty ones are sent as null.
  EXPECT_EQ(tools_->snapshot()["tools"][2].dump(),
            R"({"toolId":"board","kind":"web","state":"available","installed":null,"staged":null,"available":"2.0.0","progress":null,"error":null,"security":false,"url":"https://board.example.com/app","origin":"https://board.example.com"})");
  // One refresh that installs nothing emits exactly one state event.
  EXPECT_EQ(states_since(before).size(), 1u);

  // A missing signature: nothing stored, the last good catalog stays, the error shows.
  publish(6, json::array());
  fakes_->knobs("/tessary/tools/dev/catalog.json.sig", {{"status", 404}});
  run(app_, tools::refresh_catalog(app_));
  s = snapshot();
  EXPECT_EQ(s["catalogSequence"], 5);
  EXPECT_EQ(s["catalogFresh"], false);
  EXPECT_EQ(s["catalogError"], "Download failed: HTTP 404 for " + fakes_->url("/tessary/tools/dev/catalog.json.sig"));
  EXPECT_EQ(tools_->settings().store.last_good()->sequence, 5u);

  // A lower sequence is refused.
  fakes_->reset();
  publish(3, json::array());
  run(app_, tools::refresh_catalog(app_));
  s = snapshot();
  EXPECT_EQ(s["catalogSequence"], 5);
  EXPECT_EQ(s["catalogError"], "The catalog has sequence 3, lower than the 5 already accepted.");

  // A good one again clears the error.
  publish(7, json::array());
  run(app_, tools::refresh_catalog(app_));
  EXPECT_EQ(snapshot()["catalogSequence"], 7);
  EXPECT_EQ(snapshot()["catalogError"], nullptr);

  const auto lines = log.lines("tools-catalog");
  // Four refreshes, four lines, failures included: 5 accepted, 6 without its signature, 3 refused,
  // 7 accepted. The failed one still logs sequence 5, the catalog that stays in use.
  ASSERT_EQ(lines.size(), 4u);
  // The log names the catalog's tools in sorted order and includes notes, which the snapshot
  // leaves out.
  EXPECT_EQ(lines[0].first.dump(), R"({"error":null,"fresh":true,"sequence":5,"tools":["atlas","board","lumetto","notes"]})");
  EXPECT_EQ(lines[1].first["fresh"], false);
  EXPECT_EQ(lines[1].first["sequence"], 5);
}

TEST_F(HubToolsTest, ACatalogOrSignatureThatDoesNotEndIsRefusedAndNothingIsStored) {
  publish(5, json::array());
  run(app_, tools::refresh_catalog(app_));
  // Sequence 5 is the baseline that each case below must leave in place.
  ASSERT_EQ(snapshot()["catalogSequence"], 5);
  const std::string catalog = "/tessary/tools/dev/catalog.json";
  const std::string signature = catalog + ".sig";
  // `knobs` makes the host misbehave on `path`, and `limit` is the byte count that the error must
  // name.
  struct Case {
    std::string name;
    std::string path;
    json knobs;
    std::uint64_t limit;
  };
  // The limit has to hold in two ways: while reading, when no length is announced, and also when
  // the announced length is far too large. The bodies are endless, so a reader that waited for the
  // end would never return. The signature has a limit of its own.
  const Case cases[] = {
      {"catalog without a length", catalog, {{"no_length", true}, {"endless", true}}, tl::catalog_store::kMaxCatalogBytes},
      {"catalog announcing more than the limit", catalog, {{"length_delta", 1'000'000'000'000}, {"endless", true}},
       tl::catalog_store::kMaxCatalogBytes},
      {"signature without a length", signature, {{"no_length", true}, {"endless", true}},
       tl::catalog_store::kMaxSignatureBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the catalog knobs of an earlier case would still apply, and the signature
    // case would fail on the catalog before reaching its own file.
    fakes_->reset();
    publish(6, json::array());
    fakes_->knobs(c.path, c.knobs);
    run(app_, tools::refresh_catalog(app_));
    const auto s = snapshot();
    EXPECT_EQ(s["catalogError"], fmt::format("Download failed: the answer is longer than {} bytes", c.limit));
    EXPECT_EQ(s["catalogFresh"], false);
    EXPECT_EQ(s["catalogSequence"], 5);
    EXPECT_EQ(tools_->settings().store.last_good()->sequence, 5u);
  }
}

TEST_F(HubToolsTest, OnDemandRefreshesAreSpacedByFifteenSeconds) {
  // The time is passed in, so fifteen seconds can be tested without waiting.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(tools_->claim_on_demand_refresh(t0));
  EXPECT_FALSE(tools_->claim_on_demand_refresh(t0 + std::chrono::milliseconds(14'900)));
  // A time before the last claim is refused as well. Refused claims do not move the mark: had the
  // one at 14.9 s counted, the claim at 15 s would come only 0.1 s later and fail.
  EXPECT_FALSE(tools_->claim_on_demand_refresh(t0 - std::chrono::seconds(1)));
  EXPECT_TRUE(tools_->claim_on_demand_refresh(t0 + std::chrono::seconds(15)));
}

TEST_F(HubToolsTest, InstallsThenStagesAnUpdateOnItsOwnAndActivatesIt) {
  LogCapture log;
  // Held without a refresh, so that nothing installs on its own yet.
  publish(1, json::array({release("1.0.0")}));
  run(app_, tools::refresh_catalog(app_));
  // Both conditions are needed: the new version can be on disk while the job is still finishing,
  // and the log lines and events checked below would then not be settled.
  ASSERT_TRUE(app_.wait([&] { return installed().current.has_value() && !tools_->job("lumetto"); }));
  // The automatic install went first; the button now finds it current and downloads nothing.
  const auto before = emitted();
  auto answer = run(app_, tools::install(app_, "lumetto"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["tools"][0]["state"], "installed");
  EXPECT_EQ((*answer)["tools"][0]["installed"], "1.0.0");
  // Still one request after the button, so the only download was the automatic one. The button
  // adds a single state event.
  EXPECT_EQ(fakes_->request_count(package_path("1.0.0")), 1);
  EXPECT_EQ(states_since(before).size(), 1u);

  const auto downloads = log.lines("tools-download");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].first["source"], "auto");
  const auto done = log.lines("tools-installed");
  ASSERT_EQ(done.size(), 1u);
  // With nothing installed before, the version becomes current at once. The update further down is
  // staged instead, because a current version exists by then.
  EXPECT_EQ(done[0].first["active"], true);
  EXPECT_EQ(done[0].first["osSignature"], "Verified");
  const auto starts = log.lines("lumetto-start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].first["why"], "installed");

  // A newer catalog: staged on its own, shown as ready, made current by update_now.
  publish(2, json::array({release("1.0.0"), release("1.1.0", true)}));
  run(app_, tools::refresh_catalog(app_));
  // Waits for `staged`, not `current`: the automatic update must leave 1.0.0 in use until someone
  // asks for the switch.
  ASSERT_TRUE(app_.wait([&] { return installed().staged.has_value() && !tools_->job("lumetto"); }));
  auto row = editor();
  EXPECT_EQ(row["state"], "update_ready");
  EXPECT_EQ(row["staged"], "1.1.0");
  EXPECT_EQ(row["security"], true);
  auto updated = run(app_, tools::update_now(app_, "lumetto"));
  ASSERT_TRUE(updated) << updated.error();
  // The editor's next launch makes the staged version current (here the editor has no tab to
  // launch in, so the test resolves it as the launch would).
  const auto starts_now = log.lines("lumetto-start");
  EXPECT_EQ(starts_now.back().first["why"], "update");
  // The install task lets go of its lock just after it reports its end.
  ASSERT_TRUE(test_support::poll([&] { return static_cast<bool>(tools_->install_lock().try_lock()); }));
  // Resolving the editor is the step that switches versions: 1.1.0 moves from staged to current
  // and 1.0.0 is kept as previous. With nothing staged any more, the second `update_now` is
  // refused.
  ASSERT_TRUE(lumetto::installed_editor(app_));
  EXPECT_EQ(editor()["installed"], "1.1.0");
  EXPECT_EQ(editor()["state"], "installed");
  EXPECT_EQ(installed().previous->version, "1.0.0");
  const auto again = run(app_, tools::update_now(app_, "lumetto"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No update is ready.");
  EXPECT_EQ(run(app_, tools::update_now(app_, "board")).error(), "board has no update to restart into");
}

TEST_F(HubToolsTest, AButtonInstallShowsProgressAndTwoAtOnceDownloadOnce) {
  auto r = release("1.0.0", false, 120'000);
  // Slow enough for progress reports, held by the state directly (no automatic install).
  fakes_->knobs(package_path("1.0.0"), {{"rate_bps", 40'000}});
  publish(1, json::array({r}));
  // Reads the published catalog straight from the host's folder and puts it into the state. No
  // refresh runs, so no automatic install can start ahead of the two button calls.
  auto catalog = tl::catalog::parse_catalog(
      test_support::read_file(fakes_->state_dir() / "download" / "tessary" / "tools" / "dev" / "catalog.json"));
  ASSERT_TRUE(catalog);
  tools_->with_state([&](HubTools::State& s) { s.catalog = std::move(*catalog); });

  const auto before = emitted();
  std::promise<base::Result<nlohmann::ordered_json>> first, second;
  // The lambda takes its arguments as parameters because it is a temporary: captures would die
  // with it at the end of this statement, while the coroutine's frame keeps its parameters. The
  // app and promise they refer to outlive the task, since the test waits on both futures.
  app_.rt.spawn([](FakeApp& app, auto& p) -> asio::awaitable<void> { p.set_value(co_await tools::install(app, "lumetto")); }(app_, first));
  app_.rt.spawn([](FakeApp& app, auto& p) -> asio::awaitable<void> { p.set_value(co_await tools::install(app, "lumetto")); }(app_, second));
  auto a = first.get_future().get();
  auto b = second.get_future().get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Two successful answers from one request: the second call did not download for itself.
  EXPECT_EQ(fakes_->request_count(package_path("1.0.0")), 1);

  std::vector<std::string> states;
  std::uint64_t last_received = 0;
  bool progress_reached_total = false;
  for (const auto& s : states_since(before)) {
    const auto& row = s["tools"][0];
    // Runs of the same state are folded into one, so the number of progress reports does not
    // matter. Events of downloading, downloading, installing, installed give the three entries
    // expected below.
    if (states.empty() || states.back() != row["state"]) states.push_back(row["state"]);
    if (row["state"] == "downloading") {
      // Progress may repeat a value but must not go back, and at least one report has to show
      // received equal to total.
      EXPECT_GE(row["progress"]["received"].get<std::uint64_t>(), last_received);
      last_received = row["progress"]["received"];
      progress_reached_total |= row["progress"]["received"] == row["progress"]["total"];
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"downloading", "installing", "installed"}));
  EXPECT_TRUE(progress_reached_total);
  EXPECT_FALSE(fs::exists(tools_->settings().paths.tool_dir("lumetto") / "1.0.0.download"));
}

TEST_F(HubToolsTest, AFailedDownloadIsAFailedJobThatTheAutomaticInstallDoesNotRetry) {
  publish(1, json::array({release("1.0.0")}));
  // One changed byte leaves the served package at odds with the SHA-256 in the catalog, so the
  // transfer completes and the check afterwards fails.
  fakes_->knobs(package_path("1.0.0"), {{"flip_byte", 10}});
  run(app_, tools::refresh_catalog(app_));
  ASSERT_TRUE(app_.wait([&] { auto j = tools_->job("lumetto"); return j && j->kind == Job::Kind::Failed; }));
  auto row = editor();
  EXPECT_EQ(row["state"], "failed");
  EXPECT_EQ(row["error"], "The download's SHA-256 does not match the catalog.");
  EXPECT_FALSE(fs::exists(tools_->settings().paths.tool_dir("lumetto") / "1.0.0.download"));

  // The next refresh leaves the failed version alone; the button tries it again.
  fakes_->knobs(package_path("1.0.0"), json::object());
  run(app_, tools::refresh_catalog(app_));
  EXPECT_EQ(fakes_->request_count(package_path("1.0.0")), 1);
  auto answer = run(app_, tools::install(app_, "lumetto"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["tools"][0]["state"], "installed");
  EXPECT_EQ((*answer)["tools"][0]["error"], nullptr);

  EXPECT_EQ(run(app_, tools::install(app_, "board")).error(), "board is not a downloadable tool");
}

TEST_F(HubToolsTest, CancellingTheTransfersAtExitEndsAStalledDownload) {
  // The noise keeps the package well above 20'000 bytes, so the transfer stops partway and the job
  // stays in Downloading until it is cancelled.
  fakes_->knobs(package_path("1.0.0"), {{"stall_after", 20'000}});
  publish(1, json::array({release("1.0.0", false, 100'000)}));
  run(app_, tools::refresh_catalog(app_));
  // Cancelling has to wait until the job is downloading, or there might be no transfer yet for it
  // to end.
  ASSERT_TRUE(app_.wait([&] { auto j = tools_->job("lumetto"); return j && j->kind == Job::Kind::Downloading; }));
  tools_->transfers().cancel();
  ASSERT_TRUE(app_.wait([&] { auto j = tools_->job("lumetto"); return j && j->kind == Job::Kind::Failed; }));
  EXPECT_EQ(tools_->job("lumetto")->message, "Download failed: cancelled");
  EXPECT_FALSE(fs::exists(tools_->settings().paths.tool_dir("lumetto") / "1.0.0.download"));
}

TEST_F(HubToolsTest, ThreeFailedStartsRollBackAndRestartHalfASecondLater) {
  LogCapture log;
  publish(1, json::array({release("1.0.0")}));
  run(app_, tools::refresh_catalog(app_));
  ASSERT_TRUE(app_.wait([&] { return installed().current.has_value() && !tools_->job("lumetto"); }));
  publish(2, json::array({release("1.0.0"), release("1.1.0")}));
  run(app_, tools::refresh_catalog(app_));
  ASSERT_TRUE(app_.wait([&] { return installed().staged.has_value() && !tools_->job("lumetto"); }));
  // Activates directly, without a launch. A rollback needs both versions in place: 1.1.0 as
  // current and 1.0.0 as the previous one to return to.
  ASSERT_TRUE(tl::install::activate_staged(tools_->settings().paths, "lumetto"));

  // Launch events are counted against the version recorded here, so it must be set before the
  // failures are reported.
  tools_->set_launched("lumetto", "1.1.0");
  const auto before = emitted();
  tools::record_launch(app_, "lumetto", {editor_host::LaunchEvent::Kind::StartFailed, 1, "exit 3"});
  tools::record_launch(app_, "lumetto", {editor_host::LaunchEvent::Kind::StartFailed, 1, "exit 3"});
  // The first two failures are only counted and logged. The third one rolls back and emits the
  // single state event.
  EXPECT_EQ(states_since(before).size(), 0u);
  tools::record_launch(app_, "lumetto", {editor_host::LaunchEvent::Kind::StartFailed, 1, "exit 4"});
  EXPECT_EQ(states_since(before).size(), 1u);
  EXPECT_EQ(installed().current->version, "1.0.0");
  // The version that failed is listed as bad, and the launched version is cleared, which the last
  // step of this test relies on.
  EXPECT_EQ(installed().bad, std::vector<std::string>{"1.1.0"});
  EXPECT_FALSE(tools_->launched("lumetto"));
  EXPECT_EQ(editor()["installed"], "1.0.0");

  ASSERT_TRUE(test_support::poll([&] {
    for (const auto& [data, t] : log.lines("lumetto-start")) if (data["why"] == "rolled-back") return true;
    return false;
  }));
  const auto failed = log.lines("tools-start-failed");
  // Two lines for three failures: the third is logged as the rollback instead, with its own
  // reason, "exit 4".
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].first.dump(), R"({"failedStarts":2,"reason":"exit 3","toolId":"lumetto","version":"1.1.0"})");
  const auto rolled = log.lines("tools-rolled-back");
  ASSERT_EQ(rolled.size(), 1u);
  EXPECT_EQ(rolled[0].first.dump(), R"({"bad":"1.1.0","reason":"exit 4","restored":"1.0.0","toolId":"lumetto"})");
  double restart_at = 0;
  for (const auto& [data, t] : log.lines("lumetto-start")) if (data["why"] == "rolled-back") restart_at = t;
  // Log times are in milliseconds, so 500 is the half second between the rollback and the restart.
  EXPECT_GE(restart_at - rolled[0].second, 500.0);

  // A launch from the developer override (no launched version) changes nothing.
  tools::record_launch(app_, "lumetto", {editor_host::LaunchEvent::Kind::Handshake, 1, ""});
  EXPECT_TRUE(log.lines("tools-handshake").empty());
}

// A hub killed while it stored a catalog left its temporary files in the catalog's folder: the
// next start removes them, and nothing else.
TEST(HubToolsStart, RemovesTheCatalogFilesThatAKilledHubLeft) {
  TempDir data;
  const HubConfig config = test_support::config_on("dev");
  const fs::path folder = data / "tool-catalog" / "dev";
  // The process id in a temporary file's name decides its fate. Files of an ended process are
  // removed; the parent of this test is surely running and is not the test itself, so its file has
  // to stay.
  const pid_t ended = test_support::pid_of_an_ended_process();
  const std::string running = fmt::format(".catalog.json.{}.2.tmp", ::getppid());
  for (const auto& name : {fmt::format(".catalog.json.{}.0.tmp", ended), fmt::format(".catalog.json.sig.{}.1.tmp", ended),
                           running, std::string("catalog.json")}) {
    test_support::write_file(folder / name, "left");
  }
  FakeApp app;
  // The cleanup happens inside `manage`, so the files must be in place before it. That is why this
  // test does without the fixture, whose SetUp already calls it.
  tools::manage(app, tools::settings_for(config, data.path()).value());
  EXPECT_EQ(test_support::names_in(folder), (std::vector<std::string>{running, "catalog.json"}));
}

}  // namespace
}  // namespace tessary::hub
