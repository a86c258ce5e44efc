// Unsaved documents, saving, discarding and quitting against the real stand-in.

#include "editor-host/editor.hpp"
#include "editor-host/replies.hpp"

#include "editor-host/test_support.hpp"

#include <gtest/gtest.h>

namespace tessary::editor_host {
namespace {

using namespace std::chrono_literals;
using native_surface::QuitOutcome;
using native_surface::SaveOutcome;
using native_surface::SurfaceStatus;
using native_surface::UnsavedDocument;
using native_surface::UnsavedReport;
using test::EditorRig;
using test::events_named;
using test::Knobs;

// A rig whose editor is running and welcomed.
void start(EditorRig& rig) {
  rig.editor->attach(rig.host);
  // The requests need a welcomed session, so the tests wait for Ready before they ask anything.
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
}

// Whether the stand-in of launch 1 received a line of this type.
bool received(EditorRig& rig, const std::string& type) {
  // The quotes on both sides make the match exact: "save" would not match a line of type
  // "save_all".
  return rig.output(1).find("\"type\":\"" + type + "\"") != std::string::npos;
}

// Feeds the reply readers directly, with no editor process, so malformed shapes can be checked one
// by one.
TEST(EditorReplies, ReadingDocumentsAndFailures) {
  using nlohmann::json;
  // The five elements cover a full entry, members of the wrong type, empty strings, an element
  // that is not an object, and a missing title. Empty strings are kept as they are: only a title
  // that is no string becomes "Untitled", and an empty path is still a path.
  const json list = json::parse(R"([{"title":"a.psd","path":"/x/a.psd"},{"title":7,"path":null},
                                    {"title":"","path":""},"loose",{"path":"/only/path"}])");
  EXPECT_EQ(replies::documents(list),
            (std::vector<UnsavedDocument>{{"a.psd", "/x/a.psd"}, {"Untitled", std::nullopt}, {"", ""},
                                          {"Untitled", std::nullopt}, {"Untitled", "/only/path"}}));
  // An object and a null are not arrays, so both give an empty list and no error.
  EXPECT_TRUE(replies::documents(json{{"title", "x"}}).empty());
  EXPECT_TRUE(replies::documents(json(nullptr)).empty());

  struct Case {
    const char* reply;
    const char* text;
  };
  // One row for each form of the text: no error at all, a code with an empty message, and a
  // message with its code.
  const Case cases[] = {
      {R"({"id":1,"ok":false})", "save_all: failed"},
      {R"({"id":1,"ok":false,"error":{"code":"locked","message":""}})", "save_all: locked"},
      {R"({"id":1,"ok":false,"error":{"code":"io","message":"disk full"}})", "save_all: disk full (io)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto j = json::parse(c.reply);
    protocol::Reply reply{j["id"], j["ok"], std::nullopt, std::nullopt};
    if (j.contains("error")) reply.error = protocol::ErrorBody{j["error"]["code"], j["error"]["message"]};
    EXPECT_EQ(replies::failure("save_all", reply), c.text);
    // None of these codes is "cancelled", and the first row has no error, so a plain failure must
    // not pass for a cancellation.
    EXPECT_FALSE(replies::cancelled(reply));
  }
}

// Without a session each call answers at once and sends nothing. Quitting counts as done and
// nothing is unsaved, while saving, discarding and exporting are failures.
TEST(EditorRequests, WithNoEditorRunning) {
  EditorRig rig;
  EXPECT_EQ(rig.editor->unsaved(1s), UnsavedReport{});
  EXPECT_EQ(rig.editor->save_all(), SaveOutcome::Failed("Lumetto is not running"));
  EXPECT_EQ(rig.editor->discard_all(), std::unexpected(std::string("Lumetto is not running")));
  EXPECT_EQ(rig.editor->quit(), QuitOutcome::Quit());
  EXPECT_EQ(rig.editor->export_image(), std::unexpected(std::string("Lumetto is not running")));
}

TEST(EditorRequests, UnsavedReadsTheAnswerAndReportsWhatItCannotLearnAsUnknown) {
  struct Case {
    const char* name;
    Knobs knobs;
    UnsavedReport want;
    const char* logged;  // the "lumetto-unsaved-failed" error, or none
    Duration limit = 10s;
  };
  // The braces of each expected report hold the documents, then dirty, then unknown. Where the
  // answer could not be learned, the report is {{}, false, true}, so dirty being false means
  // something only when unknown is false too.
  const Case cases[] = {
      {"documents as the editor lists them",
       {{"STANDIN_UNSAVED", "a.psd|/x/a.psd;Untitled 2|"}},
       {{{"a.psd", "/x/a.psd"}, {"Untitled 2", std::nullopt}}, true, false},
       nullptr},
      {"an empty result counts as dirty", {{"STANDIN_REPLY_query_unsaved", R"({"ok":true,"result":{}})"}}, {{}, true, false},
       nullptr},
      {"no result at all counts as dirty", {{"STANDIN_REPLY_query_unsaved", R"({"ok":true})"}}, {{}, true, false}, nullptr},
      {"dirty false", {{"STANDIN_REPLY_query_unsaved", R"({"ok":true,"result":{"dirty":false}})"}}, {{}, false, false},
       nullptr},
      {"odd documents",
       {{"STANDIN_REPLY_query_unsaved",
         R"({"ok":true,"result":{"dirty":"yes","documents":[{"title":3,"path":null},{"title":"","path":""}]}})"}},
       {{{"Untitled", std::nullopt}, {"", ""}}, true, false},
       nullptr},
      {"a refusal", {{"STANDIN_REPLY_query_unsaved", R"({"ok":false,"error":{"code":"busy","message":""}})"}},
       {{}, false, true}, "query_unsaved: busy"},
      {"no answer in time", {{"STANDIN_SILENT", "query_unsaved"}}, {{}, false, true}, "Lumetto did not answer in time",
       300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row keeps the logs of one case out of the next, which the count of
    // failure events relies on.
    EditorRig rig(c.knobs);
    start(rig);
    EXPECT_EQ(rig.editor->unsaved(c.limit), c.want);
    const auto failed = events_named(rig.logs(), "lumetto-unsaved-failed");
    // A null `logged` means the query must succeed without any failure event; otherwise exactly
    // one event must carry this text.
    if (c.logged) {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].data, (nlohmann::json{{"error", c.logged}}));
    } else {
      EXPECT_TRUE(failed.empty());
    }
  }
}

TEST(EditorRequests, AnEditorWithoutTheFeatureIsNeverAsked) {
  EditorRig rig(Knobs{{"STANDIN_FEATURES", "image_export"}, {"STANDIN_UNSAVED", "a|"}});
  start(rig);
  EXPECT_EQ(rig.editor->unsaved(1s), (UnsavedReport{{}, false, true}));
  // The first request after it still has the id 1: nothing was sent for the unsaved query.
  ASSERT_TRUE(rig.editor->save_all() == SaveOutcome::Saved());
  EXPECT_FALSE(received(rig, "query_unsaved"));
  EXPECT_NE(rig.output(1).find(R"(recv {"id":1,"type":"save_all","v":1})"), std::string::npos);
  // Not asking is no failure: has_feature returns early, before the branch that logs.
  EXPECT_TRUE(events_named(rig.logs(), "lumetto-unsaved-failed").empty());
}

TEST(EditorRequests, SaveAllOutcomes) {
  // Matches the STANDIN_UNSAVED text added to each row below: entries are split by ";", title and
  // path by "|", and an empty path means none. So "a.psd|/x/a.psd;b|" is a.psd with its path and b
  // without one.
  const std::vector<UnsavedDocument> docs{{"a.psd", "/x/a.psd"}, {"b", std::nullopt}};
  struct Case {
    const char* name;
    Knobs knobs;
    SaveOutcome want;
  };
  // Cancellation has two forms, a flag in an ok result and an error code, and both must give the
  // same outcome. The row with "yes" shows that only a boolean true cancels: its empty document
  // list then makes it Saved.
  const Case cases[] = {
      {"saved", {}, SaveOutcome::Saved()},
      {"documents left", {{"STANDIN_SAVE", "keep"}}, SaveOutcome::Unsaved(docs)},
      {"cancelled in the result", {{"STANDIN_SAVE", "cancelled"}}, SaveOutcome::Cancelled()},
      {"cancelled as an error", {{"STANDIN_SAVE", "cancel-error"}}, SaveOutcome::Cancelled()},
      {"failed", {{"STANDIN_SAVE", "fail"}}, SaveOutcome::Failed("save_all: disk full (failed)")},
      {"cancelled wins over documents",
       {{"STANDIN_REPLY_save_all", R"({"ok":true,"result":{"cancelled":true,"documents":[{"title":"x"}]}})"}},
       SaveOutcome::Cancelled()},
      {"a cancelled that is no boolean",
       {{"STANDIN_REPLY_save_all", R"({"ok":true,"result":{"cancelled":"yes","documents":[]}})"}}, SaveOutcome::Saved()},
      {"an error code only", {{"STANDIN_REPLY_save_all", R"({"ok":false,"error":{"code":"locked","message":""}})"}},
       SaveOutcome::Failed("save_all: locked")},
      {"no error", {{"STANDIN_REPLY_save_all", R"({"ok":false})"}}, SaveOutcome::Failed("save_all: failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so each row's knobs are copied before the shared documents are added.
    Knobs knobs = c.knobs;
    knobs.emplace_back("STANDIN_UNSAVED", "a.psd|/x/a.psd;b|");
    EditorRig rig(knobs);
    start(rig);
    EXPECT_EQ(rig.editor->save_all(), c.want);
  }
}

// Covers both ends of the sliced wait: it outlasts a slow answer while pongs arrive, and it gives
// up once they stop.
TEST(EditorRequests, ASlowSaveIsWaitedForWhileTheEditorAnswersPings) {
  // Supplies the directory for the control pipe, whose path must exist before the second rig can
  // be built with it.
  EditorRig setup_only;
  test::ControlPipe control(setup_only.dir / "control");
  // The save takes several times the pong limit; pings keep it alive.
  EditorRig rig(Knobs{{"STANDIN_DELAY", "save_all:2500"}, {"STANDIN_UNSAVED", "a|"}, {"STANDIN_CONTROL", control.path()}},
                [](EditorConfig& c) {
                  // The save takes 2500 ms against a 1 s pong limit. With 50 ms slices the wait
                  // wakes about 50 times and compares the age of the last pong with the limit each
                  // time.
                  c.pong_timeout = 1s;
                  c.request_slice = 50ms;
                });
  start(rig);
  EXPECT_EQ(rig.editor->save_all(), SaveOutcome::Saved());
  EXPECT_NE(rig.output(1).find("saved a"), std::string::npos);

  // Once pongs stop, a save that gets no answer ends as not responding.
  control.send("pongs stop");
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::NotResponding())));
  // The save still needs 2500 ms and no pong renews the 1 s limit, so the pong check ends the wait
  // before an answer can come.
  EXPECT_EQ(rig.editor->save_all(), SaveOutcome::Failed("Lumetto is not responding"));
}

TEST(EditorRequests, ASaveEndsWhenTheLinkCloses) {
  // The editor ends while the save waits for its answer.
  EditorRig rig(Knobs{{"STANDIN_EXIT_ON", "save_all:9"}}, [](EditorConfig& c) { c.restart_delay = 10s; });
  start(rig);
  // The exit closes the link, which marks the waiter as disconnected; the wait therefore ends at
  // once and not through the pong limit.
  EXPECT_EQ(rig.editor->save_all(), SaveOutcome::Failed("Lumetto's link closed"));
  EXPECT_NE(rig.output(1).find("exit 9"), std::string::npos);
}

TEST(EditorRequests, DiscardAll) {
  struct Case {
    const char* name;
    Knobs knobs;
    base::Result<void> want;
    Duration limit = 10s;
  };
  // The first row's empty result is success. The refusal shows the message followed by its code in
  // brackets, and the silent row runs into the 300 ms given as reply_timeout.
  const Case cases[] = {
      {"discarded", {}, {}},
      {"refused", {{"STANDIN_REPLY_discard_all", R"({"ok":false,"error":{"code":"busy","message":"a dialog is open"}})"}},
       std::unexpected(std::string("discard_all: a dialog is open (busy)"))},
      {"no answer in time", {{"STANDIN_SILENT", "discard_all"}},
       std::unexpected(std::string("Lumetto did not answer in time")), 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Knobs knobs = c.knobs;
    knobs.emplace_back("STANDIN_UNSAVED", "a|");
    EditorRig rig(knobs, [&](EditorConfig& config) { config.reply_timeout = c.limit; });
    start(rig);
    EXPECT_EQ(rig.editor->discard_all(), c.want);
  }
  EditorRig rig(Knobs{{"STANDIN_UNSAVED", "a|"}});
  start(rig);
  ASSERT_TRUE(rig.editor->discard_all());
  EXPECT_NE(rig.output(1).find("discarded a"), std::string::npos);
}

// Each row must end with the editor gone and the exit put down to the quit, whatever the reply
// was. The outcome tells how the request went, not how the process ended.
TEST(EditorRequests, QuitEndsTheEditorUnlessItCancels) {
  struct Case {
    const char* name;
    Knobs knobs;
    QuitOutcome want;
    bool killed;  // after a short wait for the exit; an editor that quits gets a long one
  };
  // The second row accepts the quit but stays: it is killed and the outcome is still Quit. The
  // last row sends neither a reply nor pongs, so the 1 s pong limit ends the request before the
  // wait for the exit begins.
  const Case cases[] = {
      {"quits", {}, QuitOutcome::Quit(), false},
      {"answers but stays", {{"STANDIN_QUIT", "stay"}}, QuitOutcome::Quit(), true},
      {"refuses", {{"STANDIN_REPLY_quit", R"({"ok":false,"error":{"code":"busy","message":""}})"}, {"STANDIN_QUIT", "stay"}},
       QuitOutcome::Failed("quit: busy"), true},
      {"stops answering", {{"STANDIN_SILENT", "quit"}, {"STANDIN_PONGS", "stop"}},
       QuitOutcome::Failed("Lumetto is not responding"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorRig rig(c.knobs, [&](EditorConfig& config) {
      config.pong_timeout = 1s;
      config.request_slice = 50ms;
      // 400 ms makes the kill come soon where it is expected; 10 s leaves an editor that does quit
      // enough time not to be killed.
      config.quit_exit_wait = c.killed ? 400ms : 10s;
    });
    start(rig);
    EXPECT_EQ(rig.editor->quit(), c.want);
    // The logs are read only after Exited is reported, so that the exit's own events are already
    // among them.
    ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Exited())));
    const auto logs = rig.logs();
    const auto kills = events_named(logs, "lumetto-quit-kill");
    if (c.killed) {
      ASSERT_EQ(kills.size(), 1u);
      // The event reports the configured wait, not the measured time, so an exact comparison
      // works.
      EXPECT_EQ(kills[0].data, (nlohmann::json{{"after_ms", 400}}));
    } else {
      EXPECT_TRUE(kills.empty());
    }
    // The cause is set before the request goes out, so a killed editor is recorded as Quit too and
    // is not restarted.
    EXPECT_EQ(events_named(logs, "lumetto-exited")[0].data["cause"], "Quit");
    EXPECT_TRUE(events_named(logs, "lumetto-auto-restart").empty());
    EXPECT_EQ(rig.editor->current_session(), nullptr);
  }
}

TEST(EditorRequests, AQuitTheEditorCancelsLeavesItRunning) {
  EditorRig rig(Knobs{{"STANDIN_QUIT", "cancel"}});
  start(rig);
  EXPECT_EQ(rig.editor->quit(), QuitOutcome::Cancelled());
  auto session = rig.editor->live_session();
  ASSERT_TRUE(session);
  // quit() had set Quit before it asked; the cancelled reply must have cleared it again.
  EXPECT_EQ(session->cause(), CloseCause::None);
  EXPECT_FALSE(session->exit());
  EXPECT_TRUE(events_named(rig.logs(), "lumetto-quit-kill").empty());
  // A crash now is a crash, not an exit the hub asked for.
  session->kill();
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-exited")));
  // With the cause back at None, the exit is logged as one that nobody requested.
  EXPECT_EQ(events_named(rig.logs(), "lumetto-exited")[0].data["cause"], "None");
}

TEST(EditorRequests, AQuitBeforeTheHelloSendsNothingAndKills) {
  EditorRig rig(Knobs{{"STANDIN_HELLO", "never"}}, [](EditorConfig& c) { c.quit_exit_wait = 300ms; });
  rig.editor->attach(rig.host);
  // Ready never comes without a hello, so the test waits for the connection event instead.
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-connected")));
  // The session exists but is not welcomed: quit() skips the request, waits 300 ms and kills, and
  // with no failed request the outcome is Quit.
  EXPECT_EQ(rig.editor->quit(), QuitOutcome::Quit());
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Exited())));
  EXPECT_EQ(events_named(rig.logs(), "lumetto-quit-kill").size(), 1u);
  EXPECT_EQ(rig.output(1).find("recv "), std::string::npos);
}

}  // namespace
}  // namespace tessary::editor_host
