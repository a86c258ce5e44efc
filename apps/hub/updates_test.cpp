/*
 * Drives the hub's update with an installer and a restarter that only report back. ReadyUpdate
 * puts HubUpdates straight into ready with a signed package on disk, then goes through
 * hub_update_restart and the close query to an install, a failed restart or a cancel. FeedUpdate
 * starts with nothing and lets check and the background download read a fake feed, and the last
 * tests look at setup alone. The quit flow and the downloads run on other threads, so the tests
 * poll for a state and lock the mutex before reading the fields of HubUpdates.
 */
#include "hub/updates.hpp"

#include "hub/lumetto.hpp"

#include "base/test_support.hpp"
#include "desktop-os/test_feed.hpp"
#include "hub/closing.hpp"
#include "hub/lumetto.hpp"
#include "hub/config/bridge_names.hpp"
#include "hub/native_surface.hpp"
#include "hub/setup.hpp"
#include "hub/single_instance.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

namespace tessary::hub {
namespace {

namespace ns = ::tessary::native_surface;
namespace si = ::tessary::desktop_os::single_instance;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::FakeApp;
using test_support::LogCapture;
using test_support::ScriptedSurface;

constexpr std::string_view kNext = "9.0.0";

// A hub whose update is downloaded, verified and ready, with the quit flow set up and one
// native tool prepared. The installer and the restarter only journal; what they answer is set
// by each test.
class ReadyUpdate : public ::testing::Test {
 protected:
  // The order counts: the key pair must exist before the package is signed, and the signature must
  // cover the same bytes that are later appended to the package file, or install would refuse it.
  // Nothing is fetched in these tests, so the feed and package addresses are never contacted.
  void SetUp() override {
    keys.generate("update");
    package = "#!/bin/sh\necho the new hub\n";
    test_support::write_file(executable, "the running hub");
    release.version = std::string(kNext);
    release.notes = "fixes";
    release.url = "https://127.0.0.1/updates/package";
    release.signature = test_support::base64(keys.sign("update", package));

    HubUpdates::Seams seams;
    // Called by install to verify the package again, on the quit flow's thread. It captures the
    // fixture, which is one reason why TearDown waits for that thread.
    seams.prepare = [this] {
      upd::UpdaterConfig config;
      config.feed_url = "https://127.0.0.1/tessary/updates/stable/latest.json";
      config.pubkey = test_support::base64(keys.public_key_file("update"));
      config.current_version = "1.0.0";
      return upd::Updater::prepare(config);
    };
    seams.executable = executable;
    seams.install = [this](upd::PackageFile file) -> base::Result<void> {
      record("install");
      // What reaches the installer must still aim at the executable and hold the signed bytes
      // unchanged.
      EXPECT_EQ(file.target(), executable);
      EXPECT_EQ(test_support::read_file(file.path()), package);
      return install_answer;
    };
    // Returns a text each time, as the seam does when a restart fails; a restart that worked would
    // not return at all. The hook runs while the claim is released, which the single-instance
    // tests rely on.
    seams.restart = [this] {
      record("restart");
      if (on_restart) on_restart();
      return std::string("could not restart: no such file");
    };
    updates = std::make_shared<HubUpdates>("stable", "1.0.0", std::move(seams));
    {
      // Takes the machine through the same calls that check and download_update make: checking,
      // then downloading 9.0.0, then ready. Setting the release and the package alone would not
      // do, since begin_install asks the machine.
      std::lock_guard lock(updates->mutex);
      updates->machine.start_check();
      updates->machine.check_finished({upd::CheckOutcome::Available{{std::string(kNext), false, "fixes"}}});
      updates->machine.download_finished({});
      updates->pending_release = release;
      // Creates the file for a package aimed at the executable; the tests that list the folder
      // expect it to be gone after a failed install.
      auto file = upd::PackageFile::create(executable);
      ASSERT_TRUE(file.has_value()) << file.error();
      ASSERT_TRUE(file->append(package).has_value());
      updates->package = std::move(*file);
    }
    app.manage(updates);
    app.manage(closing);
    auto registry = std::make_shared<SurfaceRegistry>(std::make_shared<test_support::QuietServices>());
    registry->register_surface("editor", editor);
    ASSERT_TRUE(registry->bind_tool("lumetto", "editor").has_value());
    // Bound and prepared, so that the quit flow has a live native tool to ask about unsaved work,
    // to quit and to detach.
    ASSERT_TRUE(registry->prepare(ns::HubWindow{}, "lumetto").has_value());
    app.manage(registry);
    // The editor host, never prepared here: asked to start, it launches nothing.
    auto host = editor_host::Editor::create({});
    ASSERT_TRUE(host);
    // Needed by the failed install, after which the quit flow asks for the editor again and logs
    // "lumetto-start".
    app.manage(std::make_shared<HubEditor>(HubEditor{std::make_shared<editor_host::LumettoSurface>(*host), nullptr}));
  }

  // The quit flow runs on a detached thread: the test ends once that thread has ended, with
  // what it keeps per thread freed (OpenSSL's error state, made by the updater's HTTP client on
  // it), not while the thread is still on its way out.
  void TearDown() override {
    EXPECT_TRUE(test_support::poll([] { return !::tessary::test_support::thread_running("hub-close"); }));
  }

  void record(std::string what) { journal.add(std::move(what)); }

  // Holds the single-instance claim at `path` as set-up does, with a listener that records the
  // first argument of every forwarded start in `inbox`.
  void hold_claim(const std::string& path, test_support::Recorder<std::string>& inbox) {
    // claim_at yields a Primary when the claim was free and a Secondary when someone holds it.
    auto claimed = si::claim_at(path);
    ASSERT_TRUE(claimed.has_value()) << claimed.error().text;
    ASSERT_TRUE(std::holds_alternative<si::Primary>(*claimed));
    // The handler is kept in the managed state beside the handle, so that a hub that takes its
    // claim back can listen with it again.
    auto state = std::make_shared<SingleInstanceListener>();
    // args[0] is the program's name, so the first real argument is at index 1.
    state->handler = [&inbox](single_instance::Message message) { inbox.add(message.args.at(1)); };
    auto listener = single_instance::listen(std::get<si::Primary>(std::move(*claimed)), state->handler);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    state->handle = std::move(*listener);
    app.manage(std::move(state));
  }
  // Runs the update's quit flow to its failed restart.
  void restart_and_fail() {
    // An ASSERT that fails in here leaves only this helper, not the test that called it. The empty
    // answer to the close query means no unsaved web tools, so the flow goes on to install without
    // asking; install_answer is left at success, and the restart then fails.
    ASSERT_TRUE(updates::hub_update_restart(app).has_value());
    answer_query({});
    ASSERT_TRUE(test_support::poll([&] { return state() == "failed"; }));
    wait_until_stopped();
    ASSERT_EQ(seen(), (std::vector<std::string>{"install", "restart"}));
  }
  // Forwards a later start to whoever holds the claim at `path`.
  static si::IoResult<void> later_start(const std::string& path, const std::string& argument) {
    auto claimed = si::claim_at(path);
    if (!claimed) return std::unexpected(claimed.error());
    // Getting the claim means that nobody was listening. That is reported as an error, and the
    // claim just taken is dropped on return.
    if (!std::holds_alternative<si::Secondary>(*claimed)) {
      return std::unexpected(si::IoError{si::IoError::Kind::os, "nobody holds the claim"});
    }
    return std::get<si::Secondary>(*claimed).forward({{"tessary", argument}, std::nullopt});
  }
  std::vector<std::string> seen() { return journal.items(); }

  std::string state() { return updates->snapshot().json()["state"].get<std::string>(); }

  // The page answers the next close query with these web tools.
  void answer_query(std::vector<ToolUnsaved> web) {
    // The query is opened on the flow's thread, so an answer that comes too early is refused and
    // tried again.
    ASSERT_TRUE(test_support::poll([&] { return closing::hub_close_web_unsaved(*closing, web).has_value(); }));
  }
  // Waits until the flow stopped without closing the hub.
  void wait_until_stopped() {
    ASSERT_TRUE(test_support::poll([&] { return !closing->running.load(); }));
  }

  test_support::MinisignKeys keys;
  test_support::TempDir folder;
  // Initialised from `folder`, which therefore has to be declared before it.
  const std::filesystem::path executable = folder / "tessary";
  std::string package;
  upd::ReleaseHandle release;
  // Default-constructed, which is success; a test that wants a failed install assigns an error.
  base::Result<void> install_answer;
  test_support::Recorder<std::string> journal;
  FakeApp app;
  std::shared_ptr<HubUpdates> updates;
  std::shared_ptr<Closing> closing = std::make_shared<Closing>();
  std::shared_ptr<ScriptedSurface> editor = std::make_shared<ScriptedSurface>();
  std::function<void()> on_restart;  // runs inside the restart, before it fails
};

TEST_F(ReadyUpdate, ACancelledQuitPutsTheUpdateBackToReadyAndItCanBeAskedAgain) {
  // One web tool with unsaved work makes the flow stop and ask. With none it would go straight on
  // to install, and there would be no question to cancel.
  const std::vector<ToolUnsaved> dirty_web{ToolUnsaved{"brennic", ns::UnsavedReport{{}, true, false}}};
  // The second round shows that a cancel leaves nothing behind: the same package can be offered to
  // the quit flow again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto restarting = updates::hub_update_restart(app);
    ASSERT_TRUE(restarting.has_value()) << restarting.error();
    EXPECT_EQ((*restarting)["state"], "installing");
    EXPECT_EQ((*restarting)["version"], kNext);
    // The flow of the first request still runs: the machine refuses before the flow is asked.
    EXPECT_EQ(updates::hub_update_restart(app).error(), "no Tessary update is ready");

    // Made anew in each round, so the count of one below is for this round alone.
    LogCapture log;
    answer_query(dirty_web);
    ASSERT_TRUE(test_support::poll([&] { return closing::hub_close_answer(*closing, "cancel").has_value(); }));
    wait_until_stopped();
    // Polled on its own: that the flow has stopped is not taken to mean that the machine is
    // already back in ready.
    ASSERT_TRUE(test_support::poll([&] { return state() == "ready"; }));
    // The line comes after the state went back.
    ASSERT_TRUE(test_support::poll([&] { return !log.lines("update-restart-cancelled").empty(); }));
    EXPECT_EQ(log.lines("update-restart-cancelled").size(), 1u);
  }
  const auto snapshot = updates->snapshot().json();
  EXPECT_EQ(snapshot["version"], kNext);
  EXPECT_EQ(snapshot["notes"], "fixes");
  EXPECT_TRUE(seen().empty());  // nothing was installed
  EXPECT_TRUE(app.exit_codes.empty());
  // The package was never moved out of HubUpdates, because install was not reached, so its file is
  // still there with the same bytes.
  std::lock_guard lock(updates->mutex);
  ASSERT_TRUE(updates->package.has_value());
  EXPECT_EQ(test_support::read_file(updates->package->path()), package);
}

TEST_F(ReadyUpdate, ARefusedQuitFlowPutsTheUpdateBackToReady) {
  // Each flag makes request_update refuse at once, with its own text. The machine had already
  // moved to installing by then, so ready here shows that the refusal took it back.
  closing->quit_approved.store(true);
  EXPECT_EQ(updates::hub_update_restart(app).error(), "Tessary is closing");
  EXPECT_EQ(state(), "ready");
  closing->quit_approved.store(false);
  closing->running.store(true);
  EXPECT_EQ(updates::hub_update_restart(app).error(), "Tessary is already asking about unsaved work");
  EXPECT_EQ(state(), "ready");
}

TEST_F(ReadyUpdate, AFailedInstallKeepsTheHubRunningAndStartsTheEditorAgain) {
  LogCapture log;
  // The installer's error is expected word for word in the log line and in the snapshot.
  install_answer = std::unexpected(std::string("tessary: Operation not permitted"));
  ASSERT_TRUE(updates::hub_update_restart(app).has_value());
  answer_query({});
  // The editor's start comes after the failed install, so waiting for its line means that the
  // install's own lines are in the log.
  ASSERT_TRUE(test_support::poll([&] { return !log.lines("lumetto-start").empty(); }));
  wait_until_stopped();

  // The install failed after the surfaces were detached; the quit flow then asks for the editor
  // again, naming why.
  const auto failed = log.lines("update-install-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, (json{{"version", kNext}, {"error", "tessary: Operation not permitted"}}));
  const auto started = log.lines("lumetto-start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first["why"], "update-failed");
  EXPECT_GE(started[0].second, failed[0].second);
  EXPECT_TRUE(log.lines("update-installed").empty());

  const auto snapshot = updates->snapshot().json();
  EXPECT_EQ(snapshot["stage"], "install");
  EXPECT_EQ(snapshot["error"], "tessary: Operation not permitted");
  EXPECT_EQ(seen(), std::vector<std::string>{"install"});  // no restart
  // The surface was asked, told to quit and detached before the install was tried, which is why
  // the editor has to be started again.
  EXPECT_EQ(editor->journal(), (std::vector<std::string>{"unsaved", "quit", "detach"}));
  EXPECT_FALSE(closing->quit_approved.load());
  EXPECT_TRUE(app.exit_codes.empty());
  {
    // install moved the package out and, on the failure, dropped the release as well.
    std::lock_guard lock(updates->mutex);
    EXPECT_FALSE(updates->pending_release.has_value());
    EXPECT_FALSE(updates->package.has_value());
  }
  // The package was moved into the installer's parameter, and its file went when that was
  // destroyed.
  EXPECT_EQ(test_support::names_in(folder.path()), std::vector<std::string>{"tessary"});
  // The hub can be quit again, and the update is only back after a new check.
  EXPECT_EQ(updates::hub_update_restart(app).error(), "no Tessary update is ready");
  closing::request(app, "menu");
  answer_query({});
  // exit_codes is filled from the flow's thread, so it is read under the app's mutex.
  ASSERT_TRUE(test_support::poll([&] {
    std::lock_guard lock(app.mutex);
    return !app.exit_codes.empty();
  }));
}

TEST_F(ReadyUpdate, ThePackageIsVerifiedAgainBeforeItIsInstalled) {
  {
    std::lock_guard lock(updates->mutex);
    // One byte appended to the finished file is enough: the signature covers the exact content, so
    // the check inside install no longer matches.
    std::ofstream(updates->package->path(), std::ios::binary | std::ios::app) << "!";
  }
  ASSERT_TRUE(updates::hub_update_restart(app).has_value());
  answer_query({});
  ASSERT_TRUE(test_support::poll([&] { return state() == "failed"; }));
  wait_until_stopped();
  EXPECT_EQ(updates->snapshot().json()["error"], "The signature verification failed");
  // The failure comes before the seams: neither the installer nor the restarter was called.
  EXPECT_TRUE(seen().empty());
  // The rejected package is removed too, as install owned it and dropped it on return.
  EXPECT_EQ(test_support::names_in(folder.path()), std::vector<std::string>{"tessary"});
}

TEST_F(ReadyUpdate, AnInstallRestartsAfterwardsAndARestartThatFailsIsReported) {
  ASSERT_TRUE(updates::hub_update_restart(app).has_value());
  answer_query({});
  ASSERT_TRUE(test_support::poll([&] { return state() == "failed"; }));
  wait_until_stopped();
  // The restart is tried only after a successful install, and its text becomes the error of the
  // update.
  EXPECT_EQ(seen(), (std::vector<std::string>{"install", "restart"}));
  EXPECT_EQ(updates->snapshot().json()["error"], "could not restart: no such file");
}

// The claim is free while the new executable would start; when the restart fails, this hub runs
// on and takes the claim back, so that a later start is handed to it rather than run beside it.
TEST_F(ReadyUpdate, ARestartThatFailsTakesTheSingleInstanceClaimBack) {
  LogCapture log;
  test_support::TempDir runtime;
  const std::string path = (runtime / "hub.sock").string();
  test_support::Recorder<std::string> inbox;
  hold_claim(path, inbox);
  // Shows that the listener works before the update starts, so `--after` has something to be
  // compared with.
  ASSERT_TRUE(later_start(path, "--before").has_value());
  bool free_at_restart = false;
  on_restart = [&] {
    // The claim taken here is dropped when the hook returns. Were it kept, the hub could not take
    // it back, which is the case of the next test.
    auto claimed = si::claim_at(path);
    free_at_restart = claimed && std::holds_alternative<si::Primary>(*claimed);
  };
  restart_and_fail();
  EXPECT_TRUE(free_at_restart);
  EXPECT_EQ(log.lines("single-instance-released").size(), 1u);
  ASSERT_EQ(log.lines("single-instance-reclaimed").size(), 1u);
  EXPECT_TRUE(log.lines("single-instance-reclaim-failed").empty());

  auto later = later_start(path, "--after");
  EXPECT_TRUE(later.has_value()) << later.error().text;
  // The message is delivered on the listener's side after forward has returned, hence the wait for
  // the second one.
  EXPECT_TRUE(inbox.wait_for([](const auto& all) { return all.size() == 2; }, 10s));
  EXPECT_EQ(inbox.items(), (std::vector<std::string>{"--before", "--after"}));
}

TEST_F(ReadyUpdate, AClaimTakenByAnotherStartDuringAFailedRestartStaysItsOwn) {
  LogCapture log;
  test_support::TempDir runtime;
  const std::string path = (runtime / "hub.sock").string();
  test_support::Recorder<std::string> ours, theirs;
  hold_claim(path, ours);
  // Another hub starts while the claim is free, and keeps it.
  std::optional<si::ListenerHandle> other;
  // `other` lives outside the hook, so the claim is still held when the hub tries to take it back.
  // An ASSERT that fails in the hook leaves only the hook, so the test checks `other` again
  // afterwards.
  on_restart = [&] {
    auto claimed = si::claim_at(path);
    ASSERT_TRUE(claimed && std::holds_alternative<si::Primary>(*claimed));
    auto listener = std::get<si::Primary>(std::move(*claimed)).listen([&theirs](si::Message message) {
      theirs.add(message.args.at(1));
    });
    ASSERT_TRUE(listener.has_value());
    other = std::move(*listener);
  };
  restart_and_fail();
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(log.lines("single-instance-reclaimed").empty());
  const auto failed = log.lines("single-instance-reclaim-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, (json{{"error", "another Tessary holds the single-instance claim"}}));

  // The later start reaches the other hub's listener and not this one's, whose inbox stays empty.
  EXPECT_TRUE(later_start(path, "--later").has_value());
  EXPECT_TRUE(theirs.wait_for([](const auto& all) { return all.size() == 1; }, 10s));
  EXPECT_TRUE(ours.items().empty());
  // Gives up the claim while `theirs`, which its handler refers to, still exists.
  other.reset();
}

TEST_F(ReadyUpdate, AnInstallWithoutItsPackageChangesNothing) {
  {
    std::lock_guard lock(updates->mutex);
    // Moves the machine to installing as hub_update_restart would, but without starting the quit
    // flow, so install can be called directly on the test's thread.
    ASSERT_TRUE(updates->machine.begin_install().has_value());
    updates->package.reset();
  }
  EXPECT_EQ(updates::install(app).error(), "the downloaded update is gone");
  // install returns before it touches the machine or the surfaces, so the state stays as
  // begin_install left it and the editor's journal is empty.
  EXPECT_EQ(state(), "installing");
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(editor->journal(), std::vector<std::string>{});
}

// A hub whose updater reads the fake update feed (one fakes program and one key pair for the
// suite). The hub runs 1.0.0; the feed offers 1.0.1. Nothing is installed: the installer and
// the restarter refuse.
class FeedUpdate : public ::testing::Test {
 protected:
  // Shared because the feed brings a program and a key pair with it. It is deleted in
  // TearDownTestSuite rather than left to the end of the process, and SetUp resets it so that no
  // test sees the settings of the one before.
  static void SetUpTestSuite() { feed_ = new test_support::UpdateFeed(); }
  static void TearDownTestSuite() {
    delete feed_;
    feed_ = nullptr;
  }

  void SetUp() override {
    // A fixed seed gives the same 393216 bytes in each run.
    std::mt19937 noise(11);
    package_.assign(384 * 1024, '\0');
    for (char& c : package_) c = static_cast<char>(noise());
    feed_->reset(package_);

    test_support::write_file(executable_, "the running hub");
    HubUpdates::Seams seams;
    // Captures nothing, since feed_ is static.
    seams.prepare = [] { return upd::Updater::prepare(feed_->config("1.0.0")); };
    seams.executable = executable_;
    seams.install = [](upd::PackageFile) -> base::Result<void> {
      return std::unexpected(std::string("not in this test"));
    };
    seams.restart = [] { return std::string("not in this test"); };
    updates_ = std::make_shared<HubUpdates>("stable", "1.0.0", std::move(seams));
    app_.manage(updates_);
  }

  // The feed offers 1.0.1 with a signature over `signed_bytes`.
  void offer(const std::string& signed_bytes) { feed_->serve(feed_->release("1.0.1", feed_->signature_of(signed_bytes))); }

  // Runs the coroutine to its end, which is not the end of the download: that was spawned as its
  // own task and may still be running.
  json check() { return test_support::run(app_, updates::check(app_, "front-end")).json(); }
  std::string state() { return updates_->snapshot().json()["state"].get<std::string>(); }
  bool wait_state(std::string_view wanted) {
    return test_support::poll([&] { return state() == wanted; });
  }
  // Every snapshot emitted so far, in order.
  std::vector<json> snapshots() {
    // Progress is emitted from the download's worker, so the list is copied under the app's mutex.
    std::lock_guard lock(app_.mutex);
    std::vector<json> out;
    for (const auto& [event, payload] : app_.emitted) {
      if (event == config::events::kHubUpdateState) out.push_back(json::parse(payload));
    }
    return out;
  }

  static inline test_support::UpdateFeed* feed_ = nullptr;
  std::string package_;
  test_support::TempDir folder_;
  const std::filesystem::path executable_ = folder_ / "tessary";
  FakeApp app_;
  std::shared_ptr<HubUpdates> updates_;
};

TEST_F(FeedUpdate, ACheckDownloadsInTheBackgroundAndPublishesProgressAtMostFourTimesASecond) {
  LogCapture log;
  offer(package_);
  // About a second and a half for the package, with no length announced.
  feed_->fakes().knobs("/updates/package", {{"no_length", true}, {"rate_bps", 256 * 1024}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(check()["state"], "downloading");

  // A check while the download runs changes nothing and starts no second download.
  const json again = check();
  // Refused by start_check, so check returned the current snapshot without reading the feed.
  EXPECT_EQ(again["state"], "downloading");
  ASSERT_TRUE(wait_state("ready"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto skipped = log.lines("update-check-skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].first["source"], "front-end");
  EXPECT_EQ(skipped[0].first["state"]["state"], "downloading");
  // A single request for the package proves that the second check spawned nothing.
  EXPECT_EQ(feed_->fakes().request_count("/updates/package"), 1);

  const auto all = snapshots();
  // At the least checking, downloading with 0 bytes, and ready.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0]["state"], "checking");
  // checkedAt is a clock reading, so it is compared with itself while the other members must match
  // exactly. `received` is 0 because check emits before it spawns the download.
  EXPECT_EQ(all[1], (json{{"enabled", true}, {"disabledReason", nullptr}, {"channel", "stable"}, {"current", "1.0.0"},
                          {"checkedAt", all[1]["checkedAt"]}, {"state", "downloading"}, {"version", "1.0.1"},
                          {"security", false}, {"notes", "fixes"}, {"received", 0}, {"total", nullptr}}));
  EXPECT_EQ(all.back()["state"], "ready");
  EXPECT_EQ(all.back()["version"], "1.0.1");
  std::vector<std::uint64_t> received;
  for (const auto& s : all) {
    if (s["state"] != "downloading") continue;
    // download_update does set a total once the package is complete, but its next emit comes after
    // the machine has left downloading.
    EXPECT_TRUE(s["total"].is_null()) << s.dump();
    // The zero comes from check's own emit and not from the throttled progress, so it is left out
    // of the count.
    if (s["received"].get<std::uint64_t>() > 0) received.push_back(s["received"].get<std::uint64_t>());
  }
  // Published at least once in a download that lasts over a second, never twice within 250 ms.
  ASSERT_FALSE(received.empty());
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  // The first publish also waits 250 ms from the start of the download, so n publishes need at
  // least n times 250 ms: five need 1250. `elapsed` begins before the check and so is never
  // shorter than the download.
  EXPECT_LE(static_cast<std::int64_t>(received.size()) * 250,
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  EXPECT_EQ(log.lines("update-check")[0].first,
            (json{{"source", "front-end"}, {"current", "1.0.0"},
                  {"outcome", {{"update", true}, {"version", "1.0.1"}, {"security", false}}}}));
  EXPECT_EQ(log.lines("update-download")[0].first, (json{{"version", "1.0.1"}, {"url", feed_->package_url()}}));
  const auto downloaded = log.lines("update-downloaded");
  ASSERT_EQ(downloaded.size(), 1u);
  EXPECT_EQ(downloaded[0].first["bytes"], package_.size());
  EXPECT_EQ(downloaded[0].first["verified"], true);
  std::lock_guard lock(updates_->mutex);
  ASSERT_TRUE(updates_->package.has_value());
  // The package lies in the executable's own folder, as the download was given the executable as
  // its target.
  EXPECT_EQ(updates_->package->path().parent_path(), folder_.path());
  EXPECT_EQ(test_support::read_file(updates_->package->path()), package_);
}

TEST_F(FeedUpdate, ABadSignatureFailsAtTheDownloadAndANewCheckIsAccepted) {
  LogCapture log;
  // The signature is good in itself but made over other bytes, so the check of the feed passes and
  // only the finished download can fail.
  offer("other bytes");
  // Only checking is ruled out: by the time the snapshot is taken, the spawned download may be
  // running or may have failed already.
  EXPECT_NE(check()["state"], "checking");
  ASSERT_TRUE(wait_state("failed"));
  const json failed = updates_->snapshot().json();
  EXPECT_EQ(failed["stage"], "download");
  EXPECT_EQ(failed["error"], "The signature verification failed");
  const auto logged = log.lines("update-download-failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, (json{{"version", "1.0.1"}, {"error", "The signature verification failed"}}));
  {
    std::lock_guard lock(updates_->mutex);
    EXPECT_FALSE(updates_->pending_release.has_value());
    EXPECT_FALSE(updates_->package.has_value());
  }
  // The rejected download leaves no file behind.
  EXPECT_EQ(test_support::names_in(folder_.path()), std::vector<std::string>{"tessary"});
  EXPECT_EQ(updates::hub_update_restart(app_).error(), "no Tessary update is ready");

  offer(package_);
  EXPECT_NE(check()["state"], "failed");
  ASSERT_TRUE(wait_state("ready"));
  // The failed state did not stop the second check: start_check accepted it, so no skipped line
  // was logged.
  EXPECT_TRUE(log.lines("update-check-skipped").empty());
}

TEST(UpdateSetup, RemovesThePackagesThatAKilledHubLeftBesideTheExecutable) {
  test_support::TempDir folder;
  const auto executable = folder / "tessary";
  test_support::write_file(executable, "the running hub");
  // The number in the file's name is the process that wrote it. One that has ended marks its
  // package as abandoned, while the parent of this test is still running, so its file must stay.
  const std::string killed = fmt::format(".tessary.{}.4.update", test_support::pid_of_an_ended_process());
  const std::string running = fmt::format(".tessary.{}.4.update", ::getppid());
  test_support::write_file(folder / killed, "half a package");
  test_support::write_file(folder / running, "a package being written");
  HubUpdates::Seams seams;
  seams.executable = executable;
  FakeApp app;
  updates::setup(app, HubConfig{"stable", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::move(seams));
  EXPECT_TRUE(app.try_state<HubUpdates>());
  std::vector<std::string> left{running, "tessary"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test_support::names_in(folder.path()), left);
}

// The override is logged without the blanks and the closing slash of the variable. `Dev` gets null
// like the others, because the channel's name is compared with its case.
TEST(UpdateOverrides, TheFeedOverrideIsTheDevChannelsOnly) {
  struct Case {
    const char* channel;
    nlohmann::json logged;
  } cases[] = {{"dev", "https://127.0.0.1:8443/feed.json"}, {"stable", nullptr}, {"beta", nullptr}, {"Dev", nullptr}};
  test_support::EnvVar feed("HUB_UPDATE_FEED_URL", " https://127.0.0.1:8443/feed.json/ ");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    FakeApp app;
    LogCapture log;
    // Empty seams will do: setup calls none of the functions, and with an error in `executable` it
    // skips the clean-up of old packages.
    updates::setup(app, test_support::config_on(c.channel), HubUpdates::Seams{});
    const auto logged = log.lines("update-setup");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first["feedOverride"], c.logged);
  }
}

}  // namespace
}  // namespace tessary::hub
