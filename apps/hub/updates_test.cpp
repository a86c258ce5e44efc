#include "hub/updates.hpp"

#include "base/test_support.hpp"
#include "hub/closing.hpp"
#include "hub/native_surface.hpp"
#include "testing_support.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessary::hub {
namespace {

namespace ns = ::tessary::native_surface;
using testing_support::FakeApp;
using testing_support::ScriptedSurface;

constexpr std::string_view kNext = "9.0.0";

// A hub whose update is downloaded, verified and ready, with the quit flow set up and one
// native tool prepared. The installer and the restarter only journal; what they answer is set
// by each test.
class ReadyUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    keys.generate("update");
    package = to_bytes("#!/bin/sh\necho the new hub\n");
    release.version = std::string(kNext);
    release.notes = "fixes";
    release.url = "https://127.0.0.1/updates/package";
    release.signature = test_support::base64(keys.sign("update", as_text(package)));

    HubUpdates::Seams seams;
    seams.prepare = [this] {
      upd::UpdaterConfig config;
      config.feed_url = "https://127.0.0.1/tessary/updates/stable/latest.json";
      config.pubkey = test_support::base64(keys.public_key_file("update"));
      config.current_version = "1.0.0";
      return upd::Updater::prepare(config);
    };
    seams.install = [this](const Bytes& bytes) -> std::expected<void, std::string> {
      record("install");
      EXPECT_EQ(bytes, package);
      return install_answer;
    };
    seams.restart = [this] {
      record("restart");
      return std::string("could not restart: no such file");
    };
    updates = std::make_shared<HubUpdates>("stable", "1.0.0", std::move(seams));
    {
      std::lock_guard lock(updates->mutex);
      updates->machine.start_check();
      updates->machine.check_finished({upd::CheckOutcome::Available{{std::string(kNext), false, "fixes"}}});
      updates->machine.download_finished({});
      updates->pending_release = release;
      updates->package_bytes = package;
    }
    app.manage(updates);
    app.manage(closing);
    auto registry = std::make_shared<SurfaceRegistry>(std::make_shared<testing_support::QuietServices>());
    registry->register_surface("editor", editor);
    ASSERT_TRUE(registry->bind_tool("lumetto", "editor").has_value());
    ASSERT_TRUE(registry->prepare(ns::HubWindow{}, "lumetto").has_value());
    app.manage(registry);
  }

  void record(std::string what) {
    std::lock_guard lock(mutex);
    journal.push_back(std::move(what));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return journal;
  }

  std::string state() { return updates->snapshot().json()["state"].get<std::string>(); }

  // The page answers the next close query with these web tools.
  void answer_query(std::vector<ToolUnsaved> web) {
    ASSERT_TRUE(testing_support::poll([&] { return closing::hub_close_web_unsaved(*closing, web).has_value(); }));
  }
  // Waits until the flow stopped without closing the hub.
  void wait_until_stopped() {
    ASSERT_TRUE(testing_support::poll([&] { return !closing->running.load(); }));
  }

  test_support::MinisignKeys keys;
  Bytes package;
  upd::ReleaseHandle release;
  std::expected<void, std::string> install_answer;
  std::mutex mutex;
  std::vector<std::string> journal;
  FakeApp app;
  std::shared_ptr<HubUpdates> updates;
  std::shared_ptr<Closing> closing = std::make_shared<Closing>();
  std::shared_ptr<ScriptedSurface> editor = std::make_shared<ScriptedSurface>();
};

TEST_F(ReadyUpdate, ACancelledQuitPutsTheUpdateBackToReadyAndItCanBeAskedAgain) {
  const std::vector<ToolUnsaved> dirty_web{ToolUnsaved{"brennic", ns::UnsavedReport{{}, true, false}}};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto restarting = updates::hub_update_restart(app);
    ASSERT_TRUE(restarting.has_value()) << restarting.error();
    EXPECT_EQ((*restarting)["state"], "installing");
    EXPECT_EQ((*restarting)["version"], kNext);
    // The flow of the first request still runs: the machine refuses before the flow is asked.
    EXPECT_EQ(updates::hub_update_restart(app).error(), "no Tessary update is ready");

    answer_query(dirty_web);
    ASSERT_TRUE(testing_support::poll([&] { return closing::hub_close_answer(*closing, "cancel").has_value(); }));
    wait_until_stopped();
    ASSERT_TRUE(testing_support::poll([&] { return state() == "ready"; }));
  }
  const auto snapshot = updates->snapshot().json();
  EXPECT_EQ(snapshot["version"], kNext);
  EXPECT_EQ(snapshot["notes"], "fixes");
  EXPECT_TRUE(seen().empty());  // nothing was installed
  EXPECT_TRUE(app.exit_codes.empty());
  std::lock_guard lock(updates->mutex);
  EXPECT_TRUE(updates->package_bytes.has_value());
}

TEST_F(ReadyUpdate, ARefusedQuitFlowPutsTheUpdateBackToReady) {
  closing->quit_approved.store(true);
  EXPECT_EQ(updates::hub_update_restart(app).error(), "Tessary is closing");
  EXPECT_EQ(state(), "ready");
  closing->quit_approved.store(false);
  closing->running.store(true);
  EXPECT_EQ(updates::hub_update_restart(app).error(), "Tessary is already asking about unsaved work");
  EXPECT_EQ(state(), "ready");
}

TEST_F(ReadyUpdate, AFailedInstallKeepsTheHubRunningAndTheQuitFlowOpen) {
  install_answer = std::unexpected(std::string("tessary: Operation not permitted"));
  ASSERT_TRUE(updates::hub_update_restart(app).has_value());
  answer_query({});
  ASSERT_TRUE(testing_support::poll([&] { return state() == "failed"; }));
  wait_until_stopped();

  const auto snapshot = updates->snapshot().json();
  EXPECT_EQ(snapshot["stage"], "install");
  EXPECT_EQ(snapshot["error"], "tessary: Operation not permitted");
  EXPECT_EQ(seen(), std::vector<std::string>{"install"});  // no restart
  EXPECT_EQ(editor->journal(), (std::vector<std::string>{"unsaved", "quit", "detach"}));
  EXPECT_FALSE(closing->quit_approved.load());
  EXPECT_TRUE(app.exit_codes.empty());
  {
    std::lock_guard lock(updates->mutex);
    EXPECT_FALSE(updates->pending_release.has_value());
    EXPECT_FALSE(updates->package_bytes.has_value());
  }
  // The hub can be quit again, and the update is only back after a new check.
  EXPECT_EQ(updates::hub_update_restart(app).error(), "no Tessary update is ready");
  closing::request(app, "menu");
  answer_query({});
  ASSERT_TRUE(testing_support::poll([&] {
    std::lock_guard lock(app.mutex);
    return !app.exit_codes.empty();
  }));
}

TEST_F(ReadyUpdate, ThePackageIsVerifiedAgainBeforeItIsInstalled) {
  {
    std::lock_guard lock(updates->mutex);
    updates->package_bytes->back() ^= 1;
  }
  ASSERT_TRUE(updates::hub_update_restart(app).has_value());
  answer_query({});
  ASSERT_TRUE(testing_support::poll([&] { return state() == "failed"; }));
  wait_until_stopped();
  EXPECT_EQ(updates->snapshot().json()["error"], "The signature verification failed");
  EXPECT_TRUE(seen().empty());
}

TEST_F(ReadyUpdate, AnInstallRestartsAfterwardsAndARestartThatFailsIsReported) {
  ASSERT_TRUE(updates::hub_update_restart(app).has_value());
  answer_query({});
  ASSERT_TRUE(testing_support::poll([&] { return state() == "failed"; }));
  wait_until_stopped();
  EXPECT_EQ(seen(), (std::vector<std::string>{"install", "restart"}));
  EXPECT_EQ(updates->snapshot().json()["error"], "could not restart: no such file");
}

TEST_F(ReadyUpdate, AnInstallWithoutItsPackageChangesNothing) {
  {
    std::lock_guard lock(updates->mutex);
    updates->machine.begin_install();
    updates->package_bytes.reset();
  }
  EXPECT_EQ(updates::install(app).error(), "the downloaded update is gone");
  EXPECT_EQ(state(), "installing");
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(editor->journal(), std::vector<std::string>{});
}

TEST(UpdateOverrides, HonouredOnTheDevChannelOnly) {
  struct Case {
    const char* channel;
    bool honoured;
  } cases[] = {{"dev", true}, {"stable", false}, {"beta", false}, {"Dev", false}};
  testing_support::EnvVar feed("HUB_UPDATE_FEED_URL", " https://127.0.0.1:8443/feed.json/ ");
  testing_support::EnvVar key("HUB_UPDATE_PUBKEY", "a2V5");
  testing_support::EnvVar ca("HUB_UPDATE_CA_FILE", "/tmp/ca.pem");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const auto o = updates::Overrides::from_env(c.channel);
    EXPECT_EQ(o.feed_url, c.honoured ? std::optional<std::string>("https://127.0.0.1:8443/feed.json") : std::nullopt);
    EXPECT_EQ(o.pubkey, c.honoured ? std::optional<std::string>("a2V5") : std::nullopt);
    EXPECT_EQ(o.ca_file, c.honoured ? std::optional<std::string>("/tmp/ca.pem") : std::nullopt);
  }
  testing_support::EnvVar blank("HUB_UPDATE_FEED_URL", "  ");
  EXPECT_EQ(updates::Overrides::from_env("dev").feed_url, std::nullopt);
}

}  // namespace
}  // namespace tessary::hub
