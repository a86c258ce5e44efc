// The editor in the application: where the editor program is found, the work folder, the
// restart into an update, and the start asked by the catalog, against the real stand-in.

#include "hub/lumetto.hpp"

#include "hub/environment.hpp"
#include "hub/test_support.hpp"
#include "hub/tools.hpp"
#include "tools/install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tessary::hub {
namespace {

namespace fs = std::filesystem;
namespace tl = ::tessary::tools;
namespace ns = ::tessary::native_surface;
using nlohmann::json;
using test_support::FakeApp;
using test_support::LogCapture;
using test_support::TempDir;

// Gives each test its own folders and fake application. manage() must run before paths(),
// install_version() and record(), which use `tools_` without testing it.
class LumettoTest : public ::testing::Test {
 protected:
  // A failed ASSERT_ leaves only this helper and not the test that called it; the same holds for
  // record().
  void manage(HubConfig config) {
    app_.manage(std::make_shared<HubConfig>(config));
    auto settings = tools::settings_for(config, data_.path());
    ASSERT_TRUE(settings) << settings.error();
    tools::manage(app_, std::move(*settings));
    // The same HubTools the application holds, so a lock the test takes here also stops the code
    // under test.
    tools_ = app_.state<HubTools>();
  }
  const tl::ToolPaths& paths() const { return tools_->settings().paths; }

  // An installed version of the editor whose program is the stand-in.
  void install_version(const std::string& version, const std::string& entry = "bin/lumetto") {
    // Writes the version's folder only. The version is not found until record() names it as
    // current or staged.
    const fs::path dir = paths().version_dir("lumetto", version);
    fs::create_directories(dir / "bin");
    fs::copy_file(TESSARY_EDITOR_STANDIN, dir / "bin" / "lumetto", fs::copy_options::overwrite_existing);
    // The stream is a temporary, closed at the end of the statement, so the manifest is complete
    // on disk when the function returns.
    std::ofstream(dir / "tool.json")
        << json{{"schema", 1}, {"id", "lumetto"}, {"name", "Lumetto"}, {"version", version}, {"contract", 1},
                {"kind", "native-window"}, {"platform", "linux-x64"}, {"entry", entry},
                {"link", {{"protocol", "lumetto-link"}, {"min", 1}, {"max", 1}}},
                {"env", {{"STANDIN_UNSAVED", "{data_dir}|"}}}, {"args", json::array()}}
               .dump();
  }
  void record(std::optional<std::string> current, std::optional<std::string> staged) {
    // A version passed as none stays unset in the record, and the whole record is written anew,
    // replacing what an earlier call or a launch put there.
    tl::InstalledState state;
    if (current) state.current = tl::InstalledVersion::make(*current);
    if (staged) state.staged = tl::InstalledVersion::make(*staged);
    ASSERT_TRUE(tl::install::write_installed(paths(), "lumetto", state));
  }
  base::Result<editor_host::LaunchSpec> resolve() {
    return lumetto::resolve_launch(app_, logs_.path());
  }

  // Declared before the application, so the folders are destroyed after it: members go in reverse
  // order.
  TempDir data_, logs_;
  FakeApp app_;
  std::shared_ptr<HubTools> tools_;
};

TEST_F(LumettoTest, TheOverrideCountsOnTheDevChannelOnly) {
  TempDir override_dir;
  const fs::path exe = override_dir.path() / "lumetto-dev";
  fs::copy_file(TESSARY_EDITOR_STANDIN, exe);
  struct Case {
    const char* name;
    const char* channel;
    std::string exe;
    // Holds either the program expected or the exact error, so the table needs no separate flag
    // for failure.
    base::Result<std::string> program;
  };
  const std::string folder = override_dir.path().string();
  const Case cases[] = {
      {"a file on dev", "dev", exe.string(), exe.string()},
      {"a folder on dev", "dev", folder,
       std::unexpected("Lumetto is not installed: " + folder + " (HUB_LUMETTO_EXE) is not a file.")},
      {"missing on dev", "dev", folder + "/nothing",
       std::unexpected("Lumetto is not installed: " + folder + "/nothing (HUB_LUMETTO_EXE) is not a file.")},
      {"a file on stable", "stable", exe.string(), std::unexpected(std::string("Lumetto is not installed."))},
      {"a folder on beta", "beta", folder, std::unexpected(std::string("Lumetto is not installed."))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh application for each case keeps the configuration and the launched version of one
    // from reaching the next.
    FakeApp app;
    TempDir data;
    // Set before the configuration is built, because the path reaches resolve_launch only through
    // the configuration.
    test_support::EnvVar variable("HUB_LUMETTO_EXE", c.exe);
    const HubConfig config = test_support::config_on(c.channel);
    app.manage(std::make_shared<HubConfig>(config));
    tools::manage(app, tools::settings_for(config, data.path()).value());
    // An invented earlier launch. Without it the check for no launched version would pass even if
    // the override cleared nothing.
    app.state<HubTools>()->set_launched("lumetto", "0.9.0");
    auto spec = lumetto::resolve_launch(app, logs_.path());
    if (!c.program) {
      // On stable and beta the message carries no path, which shows that the variable was ignored
      // and the lookup fell through to an installed editor that does not exist.
      EXPECT_EQ(spec, std::unexpected(c.program.error()));
      continue;
    }
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->program, *c.program);
    // Arguments and environment come from an installed version's manifest, so the override has
    // neither.
    EXPECT_TRUE(spec->args.empty());
    EXPECT_TRUE(spec->env.empty());
    EXPECT_EQ(spec->cwd, override_dir.path());
    EXPECT_EQ(spec->log, logs_.path() / "lumetto-editor.log");
    // Under the override no installed version is charged with the launch.
    EXPECT_EQ(app.state<HubTools>()->launched("lumetto"), std::nullopt);
  }
}

TEST_F(LumettoTest, TheInstalledEditorAndItsStagedVersion) {
  manage({"stable", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  // The tools are set up but nothing is recorded yet, so there is no current version to launch.
  EXPECT_EQ(resolve(), std::unexpected(std::string("Lumetto is not installed.")));

  install_version("1.0.0");
  install_version("1.1.0");
  // Both versions are on disk with 1.1.0 staged, so the program's path tells whether a resolve
  // made the staged version current.
  record("1.0.0", "1.1.0");
  LogCapture log;
  {
    // An install at work holds the lock: the current version is launched as it is.
    auto held = tools_->install_lock().try_lock();
    ASSERT_TRUE(held);
    auto spec = resolve();
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->program, paths().version_dir("lumetto", "1.0.0") / "bin" / "lumetto");
    // The version line is written only after an activation under the lock, so its absence shows
    // that the step was skipped.
    EXPECT_TRUE(log.lines("lumetto-version").empty());
  }
  // The lock went with the scope above, so the same call now activates 1.1.0 and launches from its
  // folder.
  auto spec = resolve();
  ASSERT_TRUE(spec) << spec.error();
  const fs::path dir = paths().version_dir("lumetto", "1.1.0");
  EXPECT_EQ(spec->program, dir / "bin" / "lumetto");
  EXPECT_EQ(spec->cwd, dir);
  EXPECT_EQ(spec->log, logs_.path() / "lumetto-editor.log");
  ASSERT_EQ(spec->env.size(), 1u);
  EXPECT_EQ(spec->env[0].first, "STANDIN_UNSAVED");
  EXPECT_EQ(tools_->launched("lumetto"), "1.1.0");
  const auto versions = log.lines("lumetto-version");
  // Exactly one line for two resolves, since the first one found the lock taken.
  ASSERT_EQ(versions.size(), 1u);
  // Not confirmed yet: the version has been made current but no launch of it has completed.
  EXPECT_EQ(versions[0].first, (json{{"confirmed", false}, {"version", "1.1.0"}}));

  // A version whose manifest cannot be read counts as not installed.
  fs::remove(dir / "tool.json");
  // 1.1.0 is current by now. 1.0.0 is still on disk, but there is no falling back to it.
  EXPECT_EQ(resolve(), std::unexpected(std::string("Lumetto is not installed.")));
  const auto unreadable = log.lines("lumetto-install-unreadable");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].first["version"], "1.1.0");
  EXPECT_FALSE(unreadable[0].first["error"].get<std::string>().empty());
}

TEST_F(LumettoTest, CreatingTheSurfaceEmptiesTheWorkFolderOnce) {
  {
    FakeApp bare;
    // Refused before the work folder is touched, as its path comes from the tools' settings.
    EXPECT_EQ(lumetto::create_surface(bare).error(), "the tools installer is not set up");
  }
  manage({"stable", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  const fs::path work = paths().temp / "lumetto";
  // A subfolder and a file, so only a recursive removal can pass.
  fs::create_directories(work / "old");
  std::ofstream(work / "in-1-1.png") << "x";
  auto surface = lumetto::create_surface(app_);
  ASSERT_TRUE(surface) << surface.error();
  // The folder itself is gone, not just its contents, and creating the surface does not make it
  // again.
  EXPECT_FALSE(fs::exists(work));

  // A link in the folder's place goes as a link; a second creation keeps the first state.
  TempDir elsewhere;
  // This file would be lost if the removal followed the link into the other folder.
  std::ofstream(elsewhere.path() / "keep") << "x";
  fs::create_directory_symlink(elsewhere.path(), work);
  auto again = lumetto::create_surface(app_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(fs::is_symlink(work));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "keep"));
  // The same pointer proves that the second creation answered the first surface instead of
  // replacing it.
  EXPECT_EQ(again->get(), surface->get());
  EXPECT_EQ(app_.state<HubEditor>()->editor()->config().work_dir, work);
  // Called by hand because this fixture has no TearDown; RunningEditorTest shuts its editor down
  // there.
  app_.state<HubEditor>()->editor()->shutdown();
}

// Surface services that keep the statuses reported, for a test to wait on, and the editor
// host's log lines.
class StatusServices final : public test_support::QuietServices {
 public:
  void status_changed(const ns::StatusReport& report) override { statuses_.add(report.status); }
  void log(std::string_view event, const json& data) override { logs_.add({std::string(event), data}); }
  // The data of the editor host's log lines named `event`, in order.
  std::vector<json> logged(std::string_view event) const {
    std::vector<json> out;
    for (const auto& [name, data] : logs_.items())
      if (name == event) out.push_back(data);
    return out;
  }
  // Waits (30 s at most) until `n` reports of `status` came.
  bool wait_for(const ns::SurfaceStatus& status, std::size_t n) {
    // Counts all reports since the services were made, so a test waiting for a restart asks for 2:
    // the first Ready belongs to the launch in start(). More reports than asked for also satisfy
    // it.
    return statuses_.wait_for([&](const std::vector<ns::SurfaceStatus>& all) {
      return static_cast<std::size_t>(std::count(all.begin(), all.end(), status)) >= n;
    });
  }

 private:
  test_support::Recorder<ns::SurfaceStatus> statuses_;
  test_support::Recorder<std::pair<std::string, json>> logs_;
};

// The editor of the application launched through its surface.
class RunningEditorTest : public LumettoTest {
 protected:
  // Installs 1.0.0, whose manifest hands the stand-in `unsaved` documents, and launches it.
  void start(const std::string& unsaved) {
    // The manifest has to be in its final form before prepare() below, because the launch reads it
    // from disk.
    manage({"stable", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    install_version("1.0.0");
    record("1.0.0", std::nullopt);
    const fs::path file = paths().version_dir("lumetto", "1.0.0") / "tool.json";
    auto manifest = json::parse(test_support::read_file(file));
    // An empty `unsaved` leaves the environment out altogether, replacing the entry
    // install_version() wrote.
    manifest["env"] = unsaved.empty() ? json::object() : json{{"STANDIN_UNSAVED", unsaved}};
    std::ofstream(file) << manifest.dump();
    auto surface = lumetto::create_surface(app_);
    ASSERT_TRUE(surface) << surface.error();
    ns::SurfaceHost host("lumetto", "lumetto", std::make_shared<ns::StatusMap>(), services_);
    // create_surface starts no program; preparing the surface does, and Ready marks the end of
    // that launch.
    ASSERT_TRUE((*surface)->prepare(host, ns::HubWindowHandle{0}));
    ASSERT_TRUE(services_->wait_for(ns::SurfaceStatus::Ready(), 1));
    // The launch's handshake is written to the record after the surface is ready; a test that
    // writes the record itself waits for it.
    ASSERT_TRUE(test_support::poll([&] {
      const auto state = tools_->installed("lumetto");
      return state.current && state.current->confirmed;
    }));
  }
  void TearDown() override {
    // Uses try_state because a test can fail before the surface was created, and TearDown still
    // runs then.
    if (auto state = app_.try_state<HubEditor>()) state->editor()->shutdown();
  }

  // Owned by the fixture, so statuses and log lines can still be read after the local host in
  // start() is gone.
  std::shared_ptr<StatusServices> services_ = std::make_shared<StatusServices>();
};

TEST_F(RunningEditorTest, RestartForUpdateRefusesWhileSomethingIsUnsaved) {
  // One unsaved document is enough for the refusal.
  start("Poster.psd|");
  LogCapture log;
  EXPECT_EQ(lumetto::restart_for_update(app_),
            std::unexpected(std::string("Save your work in Lumetto first, then restart to update.")));
  EXPECT_EQ(log.lines("lumetto-update-refused")[0].first, (json{{"dirty", true}, {"unknown", false}}));
  // No quit line means the refusal came before the editor was asked to close, and the live session
  // below confirms that it kept running.
  EXPECT_TRUE(log.lines("lumetto-update-quit").empty());
  EXPECT_TRUE(app_.state<HubEditor>()->editor()->live_session());
}

TEST_F(RunningEditorTest, RestartForUpdateQuitsAndStartsTheStagedVersion) {
  start("");
  install_version("1.1.0");
  // Staged only after 1.0.0 was launched, so the switch has to come from the restart. The write
  // replaces the whole record, which is why start() waits for the confirmation to be written
  // first.
  record("1.0.0", "1.1.0");
  // Begins after start(), so the first line of each name below belongs to the restart and not to
  // the first launch.
  LogCapture log;
  ASSERT_TRUE(lumetto::restart_for_update(app_));
  EXPECT_EQ(log.lines("lumetto-update-quit")[0].first, (json{{"outcome", "Quit"}}));
  EXPECT_EQ(log.lines("lumetto-start")[0].first, (json{{"started", true}, {"why", "update"}}));
  // The second Ready is that of the restarted editor; restart_for_update itself returns without
  // waiting for it.
  ASSERT_TRUE(services_->wait_for(ns::SurfaceStatus::Ready(), 2));
  EXPECT_EQ(tools_->launched("lumetto"), "1.1.0");
  EXPECT_EQ(tools_->installed("lumetto").current->version, "1.1.0");
  EXPECT_EQ(log.lines("lumetto-version")[0].first, (json{{"confirmed", false}, {"version", "1.1.0"}}));
}

TEST_F(RunningEditorTest, TheMainWindowsMenusReachTheEditor) {
  start("");
  // A menu of the main window opens and closes: the editor host keeps the editor under it
  // meanwhile, as its log tells.
  test_support::FakeWindow window;
  for (const bool open : {true, false}) {
    framework::WindowEvent event(framework::WindowEvent::Kind::menu_changed);
    event.menu_open = open;
    lumetto::on_window_event(app_, window, event);
  }
  // The whole list is compared, so an extra line or the wrong order would fail as well.
  EXPECT_EQ(services_->logged("lumetto-hub-menu"), (std::vector<json>{json{{"open", true}}, json{{"open", false}}}));
}

TEST_F(LumettoTest, HideTessaryHidesTheApplicationAndLooksAtTheMainWindowLater) {
  manage({"stable", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(lumetto::create_surface(app_));
  // Set up before the hide so that the line of the delayed check is caught.
  LogCapture log;
  lumetto::hide_app(app_);
  EXPECT_EQ(app_.hides, 1);
  EXPECT_TRUE(app_.state<HubEditor>()->hide.hidden());
  // Without a main window on screen the editor stays hidden.
  ASSERT_TRUE(test_support::poll([&] { return !log.lines("lumetto-hide-checked").empty(); }));
  EXPECT_EQ(log.lines("lumetto-hide-checked")[0].first,
            (json{{"minimized", false}, {"onScreen", false}, {"shown", false}}));
  // The check has run and left the hide in force; a later window event could still end it.
  EXPECT_TRUE(app_.state<HubEditor>()->hide.hidden());
  app_.state<HubEditor>()->editor()->shutdown();
}

TEST(LumettoWithoutEditor, NothingToStartRestartOrShowOnlyTheApplicationHides) {
  FakeApp app;
  LogCapture log;
  lumetto::start_editor(app, "installed");
  // Logs nothing and must simply return, as there is no hand-off to tell.
  lumetto::account_changed(app, {{"status", "signed_out"}});
  EXPECT_TRUE(log.lines("lumetto-start").empty());
  EXPECT_EQ(lumetto::restart_for_update(app), std::unexpected(std::string("Lumetto is not set up")));
  lumetto::hide_app(app);
  // Hiding the application does not depend on the editor, so it is counted even here.
  EXPECT_EQ(app.hides, 1);
  test_support::FakeWindow window;
  for (auto kind : {framework::WindowEvent::Kind::focus_changed, framework::WindowEvent::Kind::menu_changed,
                    framework::WindowEvent::Kind::resized}) {
    framework::WindowEvent event(kind);
    // Both flags are set on every kind, so each event asks for as much as it can and still has to
    // do nothing.
    event.focused = event.menu_open = true;
    lumetto::on_window_event(app, window, event);
  }
  EXPECT_TRUE(log.lines("lumetto-shown-with-hub").empty());
  // Without HubEditor no delayed check is spawned, so no such line is due later either.
  EXPECT_TRUE(log.lines("lumetto-hide-checked").empty());
}

TEST(AppHide, TheEditorFollowsWhatTheMainWindowReallyIs) {
  // One step: a hide ('h'), the check of the last hide ('c') or of the one before it ('o'), or
  // a window event ('e'), with the window's state then; whether the editor shows again.
  struct Step {
    char op;
    // The defaults describe a window on screen and not minimised, with no showing expected. A bare
    // {'e'} is therefore the hardest case for a refusal: only the order of the steps can keep the
    // editor hidden.
    bool on_screen = true;
    bool minimized = false;
    bool shows = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool hidden_at_end;
  };
  // Taking the case of an earlier hide: the two hides are numbered 1 and 2, 'o' checks 1 and is
  // ignored, 'e' still comes before the check of 2 and shows nothing, and 'c' checks 2 and shows
  // the editor. In the case checked once, the second 'c' finds the window on screen but is
  // refused, so the hide lasts to the end.
  const Case cases[] = {
      {"no window manager: the check finds it on screen", {{'h'}, {'c', true, false, true}}, false},
      {"minimised by the window manager until it is restored",
       {{'h'}, {'e', true, true}, {'c', true, true}, {'e', true, true}, {'e', true, false, true}},
       false},
      {"events before the check show nothing", {{'h'}, {'e'}, {'e'}, {'c', true, false, true}}, false},
      {"a window not on screen keeps it hidden until it is", {{'h'}, {'c', false}, {'e', false}, {'e', true, false, true}},
       false},
      {"the check of an earlier hide does nothing", {{'h'}, {'h'}, {'o'}, {'e'}, {'c', true, false, true}}, false},
      {"a hide is checked once", {{'h'}, {'c', true, true}, {'c'}, {'e', true, true}}, true},
      {"nothing hidden: nothing to show", {{'e'}, {'c'}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumetto::AppHide hide;
    // Zero is never the number of a hide. In the last case 'c' passes 0, which equals the count of
    // hides, and is refused because nothing awaits a check.
    std::uint64_t last = 0, before = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      bool shows = false;
      switch (step.op) {
        case 'h':
          // Moved before the new hide overwrites `last`, so 'o' can send the number of the hide
          // before.
          before = last;
          last = hide.hide();
          EXPECT_TRUE(hide.hidden());
          break;
        case 'c': shows = hide.check(last, step.on_screen, step.minimized); break;
        case 'o': shows = hide.check(before, step.on_screen, step.minimized); break;
        default: shows = hide.seen(step.on_screen, step.minimized); break;
      }
      EXPECT_EQ(shows, step.shows);
    }
    // Compared apart from the answers, so a call that answers rightly but leaves the wrong state
    // is caught.
    EXPECT_EQ(hide.hidden(), c.hidden_at_end);
  }
}

}  // namespace
}  // namespace tessary::hub
