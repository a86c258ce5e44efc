/*
 * Drives the quit flow with scripted native tools while the test plays the page. The fixture tests
 * start flows through requests, on the flow's own thread, and check repeated requests and the
 * answer commands. The scenario table calls the flow directly on a thread it can join and compares
 * the prompt, the calls each tool received, the logged verdict and the exit code. Each flow has to
 * be answered to its end, since it uses the application it was given by reference.
 */
#include "hub/closing.hpp"

#include "hub/native_surface.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace tessary::hub {
namespace {

namespace ns = ::tessary::native_surface;
using test_support::FakeApp;
using test_support::ScriptedSurface;

// Holds one document with a path and one without, the same two that EDITOR_DIRTY spells out as
// JSON; the two must be changed together.
ns::UnsavedReport dirty_report() {
  return {{ns::UnsavedDocument{"Poster", "/home/u/poster.lu"}, ns::UnsavedDocument{"Untitled", std::nullopt}},
          true, false};
}

// Waits until the flow has ended one way or the other: the hub exits, or the flow stops.
bool decided(FakeApp& app, Closing& state) {
  return test_support::poll([&] {
    std::lock_guard lock(app.mutex);
    // Both conditions are needed: a flow that closes exits and leaves running set, while one that
    // stops clears running and does not exit.
    return !app.exit_codes.empty() || !state.running.load();
  });
}

class QuitFlow : public ::testing::Test {
 protected:
  // Binds the single tool "lumetto" to the scripted editor, so each flow of this fixture asks one
  // native tool besides the page.
  void SetUp() override {
    app.manage(closing);
    auto registry = std::make_shared<SurfaceRegistry>(std::make_shared<test_support::QuietServices>());
    registry->register_surface("editor", editor);
    ASSERT_TRUE(registry->bind_tool("lumetto", "editor").has_value());
    app.manage(registry);
  }

  // The page answers the close query at once with these web tools.
  void answer_query(std::vector<ToolUnsaved> web) {
    ASSERT_TRUE(app.wait_event("hub://close-query"));
    // The query's slot is filled before the event goes out.
    ASSERT_TRUE(closing::hub_close_web_unsaved(*closing, std::move(web)).has_value());
  }

  void answer_prompt(const std::string& choice) {
    // Waiting for the event first is enough, because the flow fills the prompt's slot before it
    // emits.
    ASSERT_TRUE(app.wait_event("hub://close-prompt"));
    ASSERT_TRUE(closing::hub_close_answer(*closing, choice).has_value());
  }

  void wait_until_decided() { ASSERT_TRUE(decided(app, *closing)); }

  FakeApp app;
  // Has the name of the namespace as well. In front of "::" only namespaces and types are looked
  // up, so closing::request still finds the function.
  std::shared_ptr<Closing> closing = std::make_shared<Closing>();
  std::shared_ptr<ScriptedSurface> editor = std::make_shared<ScriptedSurface>();
};

TEST_F(QuitFlow, ASecondRequestWhileTheFlowRunsStartsNothingAndApprovedQuitsIgnoreRequests) {
  closing::request(app, "window");
  // The first flow cannot have ended yet, since its query is answered only on the next line.
  closing::request(app, "menu");  // while the flow waits for the page
  answer_query({});
  wait_until_decided();
  closing::request(app, "system");  // after the decision: ignored
  // One exit code for three requests: neither the second nor the third led to another exit.
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
  // The text also shows that the approval is looked at before the running flag, which is still set
  // here.
  EXPECT_EQ(closing::request_update(app).error(), "Tessary is closing");
}

TEST_F(QuitFlow, AStoppedFlowLetsALaterRequestStartAFreshOne) {
  editor->report = dirty_report();
  closing::request(app, "menu");
  answer_query({});
  answer_prompt("cancel");
  wait_until_decided();
  EXPECT_TRUE(app.exit_codes.empty());
  {
    std::lock_guard lock(app.mutex);
    // Without this the waits of the second round would be met at once by the events of the first.
    app.emitted.clear();
  }
  closing::request(app, "menu");
  // The request sets the flag before it returns, and the flow cannot end yet, as it still needs
  // both answers.
  EXPECT_TRUE(closing->running.load());
  // Answered too, so that it ends before the test does (a flow left running would outlive the
  // application it was handed).
  answer_query({});
  answer_prompt("cancel");
  wait_until_decided();
  // The same three calls twice: asked, covered for the prompt, uncovered after the cancel. Neither
  // round saved, discarded or quit anything.
  EXPECT_EQ(editor->journal(),
            (std::vector<std::string>{"unsaved", "occlude", "show", "unsaved", "occlude", "show"}));
}

TEST_F(QuitFlow, AnswerCommandTexts) {
  // Choices are matched by exact case. With no prompt open, "Save" fails for its spelling and
  // "save" for the missing prompt, so the spelling is checked first.
  EXPECT_EQ(closing::hub_close_answer(*closing, "Save").error(), "unknown choice: Save");
  EXPECT_EQ(closing::hub_close_answer(*closing, "save").error(), "no close prompt is open");
  EXPECT_EQ(closing::hub_close_web_unsaved(*closing, {}).error(), "no close query is open");

  editor->report = dirty_report();
  closing::request(app, "window");
  answer_query({});
  ASSERT_TRUE(app.wait_event("hub://close-prompt"));
  EXPECT_EQ(closing::hub_close_answer(*closing, "Save").error(), "unknown choice: Save");  // prompt stays open
  ASSERT_TRUE(closing::hub_close_answer(*closing, "cancel").has_value());
  // The first answer took the sender out of the slot, so the second has nothing to answer, whether
  // or not the flow has ended by now.
  EXPECT_EQ(closing::hub_close_answer(*closing, "cancel").error(), "no close prompt is open");
  wait_until_decided();
  // A second report to the same query finds its slot empty.
  EXPECT_EQ(closing::hub_close_web_unsaved(*closing, {}).error(), "no close query is open");
}

// One quit flow, from the page's answer to the close query to the verdict. Two native tools are
// bound: the editor, scripted per row, and a clean tool bound after it.
struct Scenario {
  const char* name;
  // The editor's answer when it is asked for unsaved work; the default is clean.
  ns::UnsavedReport editor{};
  std::vector<ToolUnsaved> web{};
  // The prompt's payload, byte for byte; null: no prompt may be shown.
  const char* prompt = nullptr;
  // Sent only when the row expects a prompt.
  const char* choice = "";
  ns::SaveOutcome save = ns::SaveOutcome::Saved();
  ns::QuitOutcome editor_quit = ns::QuitOutcome::Quit();
  ns::QuitOutcome other_quit = ns::QuitOutcome::Quit();
  // The calls the surface must have received, in this order and with nothing in between; "show"
  // stands for occlude(false).
  std::vector<std::string> editor_journal{};
  std::vector<std::string> other_journal{};
  // The stop text of "close-decided"; null: the flow decides to close and the hub exits with 0.
  const char* stop = nullptr;
};

// A dirty tool gets one document without a path, so web_tool("brennic", true) serialises to
// exactly BRENNIC_DIRTY. A tool that is only unknown lists no documents.
ToolUnsaved web_tool(std::string id, bool dirty, bool unknown = false) {
  ns::UnsavedReport report{{}, dirty, unknown};
  if (dirty) report.documents.push_back(ns::UnsavedDocument{"Draft", std::nullopt});
  return ToolUnsaved{std::move(id), std::move(report)};
}

// Written out as text, so that the order of the keys and the null path are part of what the rows
// check. As string literals the macros join with the text around them.
#define EDITOR_DIRTY \
  R"({"toolId":"lumetto","dirty":true,"unknown":false,"documents":)" \
  R"([{"title":"Poster","path":"/home/u/poster.lu"},{"title":"Untitled","path":null}]})"
#define BRENNIC_DIRTY R"({"toolId":"brennic","dirty":true,"unknown":false,"documents":[{"title":"Draft","path":null}]})"

TEST(QuitFlowScenarios, PromptChoiceAndVerdict) {
  const ns::UnsavedReport clean{};
  // Not dirty, yet unable to tell, which the flow must treat like unsaved work.
  const ns::UnsavedReport unknown{{}, false, true};
  const Scenario scenarios[] = {
      {.name = "nothing unsaved anywhere: no prompt, every tool quits",
       .editor = clean,
       .web = {web_tool("scenova", false)},
       .editor_journal = {"unsaved", "quit"},
       .other_journal = {"unsaved", "quit"}},
      {.name = "a tool that cannot tell is asked about as if dirty",
       .editor = unknown,
       .prompt = R"({"reason":"close","tools":[{"toolId":"lumetto","dirty":false,"unknown":true,"documents":[]}]})",
       .choice = "discard",
       .editor_journal = {"unsaved", "occlude", "discard", "quit"},
       .other_journal = {"unsaved", "occlude", "quit"}},
      {.name = "only a web tab is dirty: the prompt lists it alone",
       .editor = clean,
       .web = {web_tool("scenova", false), web_tool("brennic", true)},
       .prompt = R"({"reason":"close","tools":[)" BRENNIC_DIRTY "]}",
       .choice = "cancel",
       .editor_journal = {"unsaved", "occlude", "show"},
       .other_journal = {"unsaved", "occlude", "show"},
       .stop = "cancelled"},
      {.name = "a web tab that cannot tell, discarded: every tool quits",
       .editor = clean,
       .web = {web_tool("glyphane", false, true)},
       .prompt = R"({"reason":"close","tools":[{"toolId":"glyphane","dirty":false,"unknown":true,"documents":[]}]})",
       .choice = "dont_save",
       .editor_journal = {"unsaved", "occlude", "quit"},
       .other_journal = {"unsaved", "occlude", "quit"}},
      {.name = "native entries first, then the dirty web ones",
       .editor = dirty_report(),
       .web = {web_tool("scenova", false), web_tool("brennic", true)},
       .prompt = R"({"reason":"close","tools":[)" EDITOR_DIRTY "," BRENNIC_DIRTY "]}",
       .choice = "discard",
       .editor_journal = {"unsaved", "occlude", "discard", "quit"},
       .other_journal = {"unsaved", "occlude", "quit"}},
      {.name = "save, and the tool saves everything",
       .editor = dirty_report(),
       .prompt = R"({"reason":"close","tools":[)" EDITOR_DIRTY "]}",
       .choice = "save",
       .editor_journal = {"unsaved", "occlude", "show", "save", "quit"},
       .other_journal = {"unsaved", "occlude", "show", "quit"}},
      {.name = "save leaves documents unsaved",
       .editor = dirty_report(),
       .prompt = R"({"reason":"close","tools":[)" EDITOR_DIRTY "]}",
       .choice = "save",
       .save = ns::SaveOutcome::Unsaved({ns::UnsavedDocument{"Poster", std::nullopt}}),
       .editor_journal = {"unsaved", "occlude", "show", "save"},
       .other_journal = {"unsaved", "occlude", "show"},
       .stop = "lumetto still has unsaved documents"},
      {.name = "save fails",
       .editor = dirty_report(),
       .prompt = R"({"reason":"close","tools":[)" EDITOR_DIRTY "]}",
       .choice = "save",
       .save = ns::SaveOutcome::Failed("disk full"),
       .editor_journal = {"unsaved", "occlude", "show", "save"},
       .other_journal = {"unsaved", "occlude", "show"},
       .stop = "lumetto could not save: disk full"},
      {.name = "save is cancelled in the tool",
       .editor = dirty_report(),
       .prompt = R"({"reason":"close","tools":[)" EDITOR_DIRTY "]}",
       .choice = "save",
       .save = ns::SaveOutcome::Cancelled(),
       .editor_journal = {"unsaved", "occlude", "show", "save"},
       .other_journal = {"unsaved", "occlude", "show"},
       .stop = "save cancelled"},
      {.name = "save while a web tab is dirty: the tools save, nothing quits",
       .editor = dirty_report(),
       .web = {web_tool("brennic", true)},
       .prompt = R"({"reason":"close","tools":[)" EDITOR_DIRTY "," BRENNIC_DIRTY "]}",
       .choice = "save",
       .editor_journal = {"unsaved", "occlude", "show", "save"},
       .other_journal = {"unsaved", "occlude", "show"},
       .stop = "other tabs have unsaved work"},
      {.name = "the first tool cancels its quit: the later one is not asked",
       .editor = clean,
       .editor_quit = ns::QuitOutcome::Cancelled(),
       .editor_journal = {"unsaved", "quit", "show"},
       .other_journal = {"unsaved", "show"},
       .stop = "lumetto cancelled the quit"},
      {.name = "the last tool cancels its quit: the earlier one stays quit",
       .editor = clean,
       .other_quit = ns::QuitOutcome::Cancelled(),
       .editor_journal = {"unsaved", "quit", "show"},
       .other_journal = {"unsaved", "quit", "show"},
       .stop = "rastra cancelled the quit"},
      {.name = "a tool whose quit fails does not hold the others back",
       .editor = clean,
       .editor_quit = ns::QuitOutcome::Failed("gone"),
       .editor_journal = {"unsaved", "quit"},
       .other_journal = {"unsaved", "quit"}},
  };
  // Each row gets an application, state and registry of its own, so flags, events and journals do
  // not carry over.
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    FakeApp app;
    auto state = std::make_shared<Closing>();
    app.manage(state);
    auto editor = std::make_shared<ScriptedSurface>();
    editor->report = s.editor;
    editor->save = s.save;
    editor->quit_outcome = s.editor_quit;
    // Its report keeps the default and is clean, so it is not saved or discarded in any row, only
    // covered, uncovered and asked to quit.
    auto other = std::make_shared<ScriptedSurface>();
    other->quit_outcome = s.other_quit;
    auto registry = std::make_shared<SurfaceRegistry>(std::make_shared<test_support::QuietServices>());
    registry->register_surface("editor", editor);
    registry->register_surface("other", other);
    // The order matters: the flow asks and quits the tools as they are bound, and the rows about a
    // cancelled quit rely on the editor coming first.
    ASSERT_TRUE(registry->bind_tool("lumetto", "editor").has_value());
    ASSERT_TRUE(registry->bind_tool("rastra", "other").has_value());
    app.manage(registry);
    state->running.store(true);  // as a request leaves it for the flow

    std::optional<std::string> prompt;
    std::vector<std::pair<nlohmann::json, double>> decided;
    {
      // Records the log for this block only. The lines are read after the join, when the flow can
      // add no more.
      test_support::LogCapture capture;
      bool done = false;
      std::thread flow([&] {
        closing::run_close_flow(app, CloseMode::close);
        // The flag is set under the application's mutex and followed by a notification, which lets
        // the waits below see the end of the flow without polling.
        std::lock_guard lock(app.mutex);
        done = true;
        app.changed.notify_all();
      });
      // Kept as values and checked after the join. A fatal assertion here would leave the test
      // with the thread still joinable, and destroying it would end the process.
      const bool queried = app.wait_event("hub://close-query").has_value();
      const bool reported = closing::hub_close_web_unsaved(*state, s.web).has_value();
      // Ends on whichever comes first, the end of the flow or a prompt, so rows without a prompt
      // need no timeout to show that none appeared.
      app.wait([&] {
        if (done) return true;
        for (const auto& [event, payload] : app.emitted)
          if (event == "hub://close-prompt") prompt = payload;
        return prompt.has_value();
      });
      // Whatever was shown is answered, so that the flow ends (an unexpected prompt with cancel).
      if (prompt) (void)closing::hub_close_answer(*state, s.prompt ? s.choice : "cancel");
      const bool ended = app.wait([&] { return done; });
      // A last answer in case a prompt came up late; without it the join could block for good.
      if (!ended) (void)closing::hub_close_answer(*state, "cancel");
      flow.join();
      decided = capture.lines("close-decided");
      EXPECT_TRUE(queried);
      EXPECT_TRUE(reported);
      EXPECT_TRUE(ended);
    }

    if (s.prompt) {
      // Compares the whole text, so the order of the tools, native before web, and the absence of
      // clean ones are checked as well.
      EXPECT_EQ(prompt, std::optional<std::string>(s.prompt));
    } else {
      EXPECT_EQ(prompt, std::nullopt) << "no prompt may be shown";
    }
    EXPECT_EQ(editor->journal(), s.editor_journal);
    EXPECT_EQ(other->journal(), s.other_journal);
    // Exactly one verdict per flow; the check is fatal because the lines below read the first
    // entry.
    ASSERT_EQ(decided.size(), 1u);
    if (s.stop) {
      // The whole object is compared: a stopped flow gives its reason, and one that closes says
      // what comes next, as in {"close": true, "then": "close"}.
      EXPECT_EQ(decided[0].first, (nlohmann::json{{"close", false}, {"reason", s.stop}}));
      EXPECT_TRUE(app.exit_codes.empty());
      EXPECT_FALSE(state->quit_approved.load());
      EXPECT_FALSE(state->running.load()) << "a stopped flow lets the next request start a fresh one";
    } else {
      EXPECT_EQ(decided[0].first, (nlohmann::json{{"close", true}, {"then", "close"}}));
      EXPECT_EQ(app.exit_codes, std::vector<int>{0});
      EXPECT_TRUE(state->quit_approved.load());
    }
  }
}

#undef EDITOR_DIRTY
#undef BRENNIC_DIRTY

TEST(QuitFlowChannel, AnAnswerAfterTheFlowStoppedListeningFails) {
  Closing state;
  auto [sender, receiver] = Channel<CloseChoice>::make();
  // Puts the sender where a waiting flow would leave it. The next line destroys the receiver, as
  // when the flow ends before the answer comes.
  state.pending_prompt = std::move(sender);
  { auto gone = std::move(receiver); }
  // The slot is filled, so the error is not "no close prompt is open"; it comes from the send that
  // no longer has a receiver.
  EXPECT_EQ(closing::hub_close_answer(state, "save").error(), "the close flow ended");
}

}  // namespace
}  // namespace tessary::hub
