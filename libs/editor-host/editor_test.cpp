#include "editor-host/editor.hpp"

#include "editor-host/test_support.hpp"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <future>

namespace tessary::editor_host {
namespace {

using namespace std::chrono_literals;
using native_surface::SurfaceStatus;
using test::EditorRig;
using test::events_named;

// The position of the first log line named `event`, or the number of lines when there is none.
std::size_t first_of(const std::vector<test::LogLine>& lines, const std::string& event) {
  return static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(),
                                               [&](const auto& l) { return l.event == event; }) -
                                  lines.begin());
}

auto any_crash() {
  return [](const std::vector<SurfaceStatus>& all) {
    return !all.empty() && all.back().kind == SurfaceStatus::Kind::Crashed;
  };
}

// Starts the stand-in for real but keeps its exit from the editor host until the test hands it on.
// The child is watched on threads of the launcher's own, so its exit is seen whatever the
// editor host's runtime is doing.
class HeldExitLauncher final : public Launcher {
 public:
  struct Ended {
    // Where the editor host waits for the exit. Held weakly: the channel belongs to the editor
    // host's runtime and must not outlive it.
    std::weak_ptr<ExitChannel> to_host;
    ExitInfo exit;
  };

  base::Result<ChildHandle, std::error_code> launch(const LaunchSpec& spec, const transport::LinkEnv& link,
                                                    asio::any_io_executor executor) override {
    auto child = SystemLauncher().launch(spec, link, watch_.executor());
    if (!child) return child;
    auto to_host = std::make_shared<ExitChannel>(executor, 1);
    child->exit->async_receive(
        [ended = ended_, to_host = std::weak_ptr(to_host)](asio::error_code ec, ExitInfo exit) {
          ended->add({to_host, ec ? ExitInfo{} : exit});
        });
    child->exit = to_host;
    return child;
  }
  // The exits of the processes started, in order.
  test::Recorder<Ended>& ended() { return *ended_; }

 private:
  std::shared_ptr<test::Recorder<Ended>> ended_ = std::make_shared<test::Recorder<Ended>>();
  test::IoThreads watch_{1};
};

// Waits until the editor host's runtime has run everything queued on it so far. Only one of its
// two threads may be free (the other held at a gate): that one takes the queue in order.
void drain_free_thread(Editor& editor) {
  std::promise<void> ran;
  asio::post(editor.executor(), [&] { ran.set_value(); });
  ran.get_future().wait();
}

TEST(EditorLifecycle, LaunchGoesStartingThenReadyAndLogsTheHandshake) {
  EditorRig rig;
  ASSERT_TRUE(rig.editor->prepare({0}, rig.host).has_value());
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  EXPECT_EQ(rig.services->statuses.items(), (std::vector{SurfaceStatus::Starting(), SurfaceStatus::Ready()}));
  const auto logs = rig.logs();
  std::vector<std::string> events;
  for (const auto& l : logs) events.push_back(l.event);
  EXPECT_EQ(events, (std::vector<std::string>{"lumetto-window-glue-failed", "lumetto-spawned", "lumetto-connected",
                                              "lumetto-welcome"}));
  EXPECT_EQ(logs[0].data, (nlohmann::json{{"error", "the hub window is not an X11 window"}}));
  EXPECT_EQ(logs[1].data["launch"], 1);
  EXPECT_EQ(logs[1].data["exe"], test::standin_program());
  const auto& welcome = logs[3].data;
  EXPECT_EQ(welcome["launch"], 1);
  EXPECT_EQ(welcome["protocol"], 1);
  EXPECT_EQ(welcome["signedIn"], false);
  EXPECT_EQ(welcome["features"], (nlohmann::json{"unsaved", "image_export"}));
  EXPECT_EQ(welcome["editorVersion"], "0.0.1");
  ASSERT_TRUE(rig.launches.wait_for([](const auto& l) { return !l.empty(); }));  // told after ready
  EXPECT_EQ(rig.launches.items(), (std::vector{LaunchEvent{LaunchEvent::Kind::Handshake, 1, {}}}));
  // The stand-in saw its welcome (no owner: the glue failed) and the signed-out account.
  const auto session = rig.editor->live_session();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->has_feature("unsaved"));
  EXPECT_FALSE(session->has_feature("image"));
  // Once a request is answered the editor has read every earlier line; detached, it finds its
  // link closed and leaves.
  ASSERT_TRUE(session->request([](std::uint64_t id) { return protocol::HubMsg(protocol::QueryUnsaved{id}); }, 10s));
  rig.editor->detach();
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Exited())));
  const std::string out = rig.output(1);
  EXPECT_NE(out.find(R"(recv {"corner_radius":10.0,"hub_keys":["Ctrl+T"],"hub_pid":)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("hub_version":"0.1.7","initial":{"visibility":"parked"},"protocol":1,"type":"welcome","v":1})"),
            std::string::npos);
  EXPECT_NE(out.find(R"(recv {"signed_in":false,"type":"account","v":1})"), std::string::npos);
}

TEST(EditorLifecycle, WrongTokenIsKilledWithoutAWord) {
  for (const char* knob : {"bad", "none"}) {
    SCOPED_TRACE(knob);
    EditorRig rig(test::Knobs{{"STANDIN_TOKEN", knob}});
    rig.editor->attach(rig.host);
    ASSERT_TRUE(rig.launches.wait_for([](const auto& l) { return !l.empty(); }));
    ASSERT_TRUE(rig.services->statuses.wait_for(
        test::last_status_is(SurfaceStatus::Crashed("Lumetto stopped unexpectedly."))));
    rig.editor->shutdown();
    const auto logs = rig.logs();
    ASSERT_FALSE(events_named(logs, "lumetto-bad-token").empty());
    EXPECT_EQ(events_named(logs, "lumetto-link-closed")[0].data["why"], "refused");
    const auto exited = events_named(logs, "lumetto-exited")[0].data;
    EXPECT_EQ(exited["cause"], "BadToken");
    EXPECT_EQ(exited["code"], nullptr);  // killed
    EXPECT_EQ(rig.launches.items()[0], (LaunchEvent{LaunchEvent::Kind::StartFailed, 1, "BadToken"}));
    EXPECT_EQ(rig.output(1).find("recv "), std::string::npos);  // nothing was sent to it
  }
}

TEST(EditorLifecycle, ARangeWithoutOneIsRefusedAndTheEditorExitsThree) {
  EditorRig rig(test::Knobs{{"STANDIN_PROTOCOL", "3,2"}});
  rig.editor->attach(rig.host);
  const auto newer = SurfaceStatus::Crashed("This Lumetto needs a newer Tessary (hub link version).");
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(newer)));
  ASSERT_TRUE(rig.launches.wait_for([](const auto& l) { return !l.empty(); }));
  rig.editor->shutdown();
  const auto logs = rig.logs();
  EXPECT_EQ(events_named(logs, "lumetto-refused")[0].data, (nlohmann::json{{"protocol", 3}, {"protocolMin", 2}}));
  const auto exited = events_named(logs, "lumetto-exited")[0].data;
  EXPECT_EQ(exited["cause"], "Refused");
  EXPECT_EQ(exited["code"], 3);
  EXPECT_TRUE(events_named(logs, "lumetto-auto-restart").empty());
  EXPECT_EQ(rig.launches.items()[0], (LaunchEvent{LaunchEvent::Kind::StartFailed, 1, "Refused, exit code 3"}));
  EXPECT_NE(rig.output(1).find("refused this Tessary speaks hub link 1 to 1, the editor 2 to 3"), std::string::npos);
}

TEST(EditorLifecycle, NoHelloInTimeGivesTheTimeOutText) {
  for (auto knob : {std::pair<std::string, std::string>{"STANDIN_HELLO", "never"}, {"STANDIN_CONNECT", "never"}}) {
    SCOPED_TRACE(knob.first);
    EditorRig rig(test::Knobs{knob}, [](EditorConfig& c) { c.hello_timeout = 1s; });
    rig.editor->attach(rig.host);
    const auto timed_out = SurfaceStatus::Crashed("Lumetto did not start: no answer within 1 s.");
    ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(timed_out)));
    ASSERT_TRUE(rig.launches.wait_for([](const auto& l) { return !l.empty(); }));
    rig.editor->shutdown();
    const auto logs = rig.logs();
    EXPECT_EQ(events_named(logs, "lumetto-hello-timeout")[0].data, (nlohmann::json{{"launch", 1}, {"ms", 1000}}));
    EXPECT_EQ(events_named(logs, "lumetto-exited")[0].data["cause"], "HelloTimeout");
    EXPECT_EQ(rig.launches.items()[0], (LaunchEvent{LaunchEvent::Kind::StartFailed, 1, "HelloTimeout"}));
  }
}

TEST(EditorLifecycle, ThreeCrashesGiveTwoRestartsThenCrashed) {
  EditorRig rig(test::Knobs{{"STANDIN_CRASH", "7"}});
  rig.editor->attach(rig.host);
  const auto crashed = SurfaceStatus::Crashed("Lumetto stopped unexpectedly (exit code 7).");
  ASSERT_TRUE(rig.services->statuses.wait_for(
      [&](const auto& all) { return std::count(all.begin(), all.end(), crashed) == 3; }));
  rig.editor->shutdown();  // the third exit has been judged once the runtime has stopped
  const auto logs = rig.logs();
  EXPECT_EQ(events_named(logs, "lumetto-spawned").size(), 3u);
  EXPECT_EQ(events_named(logs, "lumetto-exited").size(), 3u);
  const auto restarts = events_named(logs, "lumetto-auto-restart");
  ASSERT_EQ(restarts.size(), 2u);
  EXPECT_EQ(restarts[0].data, (nlohmann::json{{"delayMs", 10}}));
  EXPECT_EQ(rig.services->statuses.items().back(), crashed);
}

TEST(EditorLifecycle, ARestartAskedByTheUserIsNoCrash) {
  EditorRig rig;
  rig.editor->attach(rig.host);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(rig.services->logs.wait_for(test::count_of("lumetto-welcome", static_cast<std::size_t>(round))));
    ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
    ASSERT_TRUE(rig.editor->restart().has_value());
  }
  ASSERT_TRUE(rig.services->logs.wait_for(test::count_of("lumetto-welcome", 4)));
  rig.editor->shutdown();
  for (const auto& s : rig.services->statuses.items()) EXPECT_NE(s.kind, SurfaceStatus::Kind::Crashed);
  const auto logs = rig.logs();
  EXPECT_TRUE(events_named(logs, "lumetto-auto-restart").empty());
  EXPECT_EQ(events_named(logs, "lumetto-exited")[0].data["cause"], "Restart");
  EXPECT_EQ(events_named(logs, "lumetto-restart-asked").size(), 3u);
}

TEST(EditorLifecycle, AfterDetachForExitNothingStartsAgain) {
  EditorRig rig;
  EXPECT_FALSE(rig.editor->start());  // no host yet
  rig.editor->attach(rig.host);
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  EXPECT_FALSE(rig.editor->start());  // running
  rig.editor->detach();
  // The editor sees its link end and leaves; that is an exit, not a crash.
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Exited())));
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-exited")));
  EXPECT_EQ(events_named(rig.logs(), "lumetto-exited")[0].data["cause"], "Quit");
  EXPECT_FALSE(rig.editor->start());
  EXPECT_EQ(rig.editor->restart(), std::unexpected(std::string("Tessary is closing")));
  EXPECT_EQ(events_named(rig.logs(), "lumetto-spawned").size(), 1u);

  // A hub update that failed to install after the detach takes the editor back.
  EXPECT_TRUE(rig.editor->resume_after_failed_update());
  ASSERT_TRUE(rig.services->logs.wait_for(test::count_of("lumetto-welcome", 2)));
}

TEST(EditorLifecycle, AnExitIsJudgedWhenItsLinkEnds) {
  // A child of the stand-in holds the link 200 ms past the stand-in's exit: the exit is seen
  // first, and is judged when the link ends, with the lines that came before that end, long
  // before the close grace would run out.
  struct Case {
    const char* command;
    const char* judged;  // the crashed status's reason
    bool bye;
  };
  const Case cases[] = {
      {"linger 200 0 leaving", "Lumetto closed.", true},
      {"linger 200 7", "Lumetto stopped unexpectedly (exit code 7).", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EditorRig setup_only;
    test::ControlPipe control(setup_only.dir / "control");
    EditorRig rig(test::Knobs{{"STANDIN_CONTROL", control.path()}}, [](EditorConfig& config) {
      config.link_close_grace = 10min;  // far beyond the test's own wait of 30 s
      config.restart_delay = 10min;     // the judged status stays the last one
    });
    rig.editor->attach(rig.host);
    ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
    control.send(c.command);
    ASSERT_TRUE(rig.services->statuses.wait_for(any_crash()));
    EXPECT_EQ(rig.services->statuses.items().back().reason, c.judged);
    // The reader met the link's end: the exit's judgement did not cut the link short.
    ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-link-closed")));
    const auto logs = rig.logs();
    ASSERT_LT(first_of(logs, "lumetto-exited"), logs.size());
    EXPECT_EQ(events_named(logs, "lumetto-exited")[0].data["bye"], c.bye);
    if (c.bye) {
      EXPECT_LT(first_of(logs, "lumetto-bye"), first_of(logs, "lumetto-exited"));
    }
    EXPECT_TRUE(events_named(logs, "lumetto-link-closed-kill").empty());
  }
}

TEST(EditorLifecycle, AnExitSeenBeforeTheLinkRunsStillWaitsForIt) {
  // The editor connects, says bye and exits at once. Its exit reaches the exit watcher while the
  // launch task is held at a step before the link's tasks run: the exit is judged only once the
  // reader has taken the bye.
  struct Case {
    const char* held_at;
    const char* when;
  };
  const Case cases[] = {
      {"lumetto-spawned", "before the launch task waits for the connection"},
      {"lumetto-connected", "between the accept and the start of the link's tasks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    EditorRig setup_only;
    test::ControlPipe control(setup_only.dir / "control");
    control.send("bye leaving");  // read as soon as the stand-in has connected
    auto launcher = std::make_shared<HeldExitLauncher>();
    EditorRig rig(test::Knobs{{"STANDIN_HELLO", "never"}, {"STANDIN_CONTROL", control.path()}},
                  [&](EditorConfig& config) {
                    config.launcher = launcher;
                    config.link_close_grace = 10min;
                    config.restart_delay = 10min;
                  });
    auto gate = std::make_shared<test::Gate>();
    rig.services->on_log = [gate, held_at = std::string(c.held_at)](std::string_view event) {
      if (event == held_at) gate->pass();
    };
    const test::OpenAtEnd open_at_end{gate};
    rig.editor->attach(rig.host);
    ASSERT_TRUE(gate->wait_reached());
    ASSERT_TRUE(launcher->ended().wait_for([](const auto& e) { return !e.empty(); }));
    const auto ended = launcher->ended().items()[0];
    EXPECT_EQ(ended.exit, ExitInfo{0});
    const auto to_host = ended.to_host.lock();
    ASSERT_TRUE(to_host && to_host->try_send(asio::error_code{}, ended.exit));
    // The exit watcher has taken the exit and gone as far as it may while the launch task waits.
    drain_free_thread(*rig.editor);
    EXPECT_TRUE(events_named(rig.logs(), "lumetto-exited").empty());
    gate->open();

    ASSERT_TRUE(rig.services->statuses.wait_for(any_crash()));
    EXPECT_EQ(rig.services->statuses.items().back().reason, "Lumetto closed.");
    const auto logs = rig.logs();
    ASSERT_LT(first_of(logs, "lumetto-exited"), logs.size());
    EXPECT_LT(first_of(logs, "lumetto-bye"), first_of(logs, "lumetto-exited"));
    EXPECT_EQ(events_named(logs, "lumetto-exited")[0].data["bye"], true);
  }
}

TEST(EditorLifecycle, ALinkStartedAfterADetachEndsAtOnce) {
  // The hub detaches while the launch task is between the accept and the start of the link's
  // tasks: they start on a session that has disconnected, and must end at once, closing both of
  // the hub's descriptors of the connection, or the editor never sees its link end.
  EditorRig rig;
  auto gate = std::make_shared<test::Gate>();
  rig.services->on_log = [gate](std::string_view event) {
    if (event == "lumetto-connected") gate->pass();
  };
  const test::OpenAtEnd open_at_end{gate};
  rig.editor->attach(rig.host);
  ASSERT_TRUE(gate->wait_reached());
  const auto session = rig.editor->current_session();
  ASSERT_TRUE(session);
  rig.editor->detach();
  gate->open();

  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Exited())));
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-exited")));
  EXPECT_EQ(events_named(rig.logs(), "lumetto-exited")[0].data["cause"], "Quit");
  const std::string out = rig.output(1);
  EXPECT_NE(out.find("link closed"), std::string::npos) << out;
  EXPECT_EQ(out.find("recv "), std::string::npos) << out;  // the writer sent nothing
  EXPECT_FALSE(session->send(protocol::Ping{1}));          // and takes no line
}

TEST(EditorLifecycle, PongsStopThenResume) {
  EditorRig setup_only;  // for its folder
  test::ControlPipe control(setup_only.dir / "control");
  EditorRig rig(test::Knobs{{"STANDIN_PONGS", "stop"}, {"STANDIN_CONTROL", control.path()}},
                [](EditorConfig& c) { c.pong_timeout = 200ms; });
  rig.editor->attach(rig.host);
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::NotResponding())));
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-not-responding")));
  const auto late = events_named(rig.logs(), "lumetto-not-responding")[0].data;
  EXPECT_EQ(late["launch"], 1);
  EXPECT_GE(late["sincePongMs"].get<int>(), 200);  // more than 200 ms, in whole milliseconds
  control.send("pongs on");
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  EXPECT_EQ(events_named(rig.logs(), "lumetto-responding")[0].data, (nlohmann::json{{"launch", 1}}));
  // Never a kill for silence.
  EXPECT_TRUE(events_named(rig.logs(), "lumetto-exited").empty());
  EXPECT_EQ(events_named(rig.logs(), "lumetto-not-responding").size(), 1u);
}

TEST(EditorMessages, BeforeTheWelcomeOnlyHelloAndByeCount) {
  EditorRig setup_only;
  test::ControlPipe control(setup_only.dir / "control");
  // No restart after the bye within the test: the closed status stays the last one.
  EditorRig rig(test::Knobs{{"STANDIN_HELLO", "late:400"}, {"STANDIN_CONTROL", control.path()}},
                [](EditorConfig& c) { c.restart_delay = 10s; });
  rig.editor->attach(rig.host);
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-connected")));
  control.send("quit window");
  control.send("title 1 2 Early");
  ASSERT_TRUE(rig.services->logs.wait_for(test::count_of("lumetto-before-welcome", 2)));
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  EXPECT_EQ(events_named(rig.logs(), "lumetto-before-welcome")[0].data,
            (nlohmann::json{{"launch", 1}, {"type", "quit_request"}}));
  EXPECT_TRUE(rig.services->calls.items().empty());
  EXPECT_TRUE(rig.services->titles.items().empty());

  // After the welcome every message reaches the hub.
  for (const char* c : {"quit keyboard", "key Ctrl+T", "attention export done", "title 1 2 Photo.psd", "hide", "minimize"})
    control.send(c);
  ASSERT_TRUE(rig.services->calls.wait_for([](const auto& c) { return c.size() == 5; }));
  EXPECT_EQ(rig.services->calls.items(),
            (std::vector<std::string>{"quit lumetto other", "key lumetto Ctrl+T", "attention lumetto export done",
                                      "hub-window HideApp", "hub-window Minimize"}));
  ASSERT_TRUE(rig.services->titles.wait_for([](const auto& t) { return t.size() == 1; }));
  EXPECT_EQ(rig.services->titles.items()[0], (native_surface::TitleChange{"lumetto", "lumetto", "Photo.psd", true, 2}));
  control.send("bye leaving");
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Crashed("Lumetto closed."))));
  EXPECT_EQ(events_named(rig.logs(), "lumetto-bye")[0].data, (nlohmann::json{{"reason", "leaving"}}));
}

}  // namespace
}  // namespace tessary::editor_host
