#include "hub/closing.hpp"

#include "hub/native_surface.hpp"
#include "testing_support.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace tessary::hub {
namespace {

namespace ns = ::tessary::native_surface;
using testing_support::FakeApp;
using testing_support::ScriptedSurface;

ns::UnsavedReport dirty_report() {
  return {{ns::UnsavedDocument{"Poster", "/home/u/poster.lu"}, ns::UnsavedDocument{"Untitled", std::nullopt}},
          true, false};
}

// Waits until the flow has ended one way or the other: the hub exits, or the flow stops.
bool decided(FakeApp& app, Closing& state) {
  return testing_support::poll([&] {
    std::lock_guard lock(app.mutex);
    return !app.exit_codes.empty() || !state.running.load();
  });
}

class QuitFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(closing);
    auto registry = std::make_shared<SurfaceRegistry>(std::make_shared<testing_support::QuietServices>());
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
    ASSERT_TRUE(app.wait_event("hub://close-prompt"));
    ASSERT_TRUE(closing::hub_close_answer(*closing, choice).has_value());
  }

  void wait_until_decided() { ASSERT_TRUE(decided(app, *closing)); }

  FakeApp app;
  std::shared_ptr<Closing> closing = std::make_shared<Closing>();
  std::shared_ptr<ScriptedSurface> editor = std::make_shared<ScriptedSurface>();
};

TEST_F(QuitFlow, NothingUnsavedQuitsTheToolsAndExitsWithoutAPrompt) {
  closing::request(app, "window");
  answer_query({});
  wait_until_decided();
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
  EXPECT_TRUE(closing->quit_approved.load());
  EXPECT_EQ(editor->journal(), (std::vector<std::string>{"unsaved", "quit"}));
  std::lock_guard lock(app.mutex);
  for (const auto& [event, _] : app.emitted) EXPECT_NE(event, "hub://close-prompt");
}

TEST_F(QuitFlow, ASecondRequestWhileTheFlowRunsStartsNothingAndApprovedQuitsIgnoreRequests) {
  closing::request(app, "window");
  closing::request(app, "menu");  // while the flow waits for the page
  answer_query({});
  wait_until_decided();
  closing::request(app, "system");  // after the decision: ignored
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
  EXPECT_EQ(closing::request_update(app).error(), "Tessary is closing");
}

TEST_F(QuitFlow, DirtyToolIsPromptedAndCancelKeepsTheHubRunning) {
  editor->report = dirty_report();
  closing::request(app, "menu");
  answer_query({});
  const auto prompt = app.wait_event("hub://close-prompt");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(*prompt,
            R"({"reason":"close","tools":[{"toolId":"lumetto","dirty":true,"unknown":false,"documents":)"
            R"([{"title":"Poster","path":"/home/u/poster.lu"},{"title":"Untitled","path":null}]}]})");
  ASSERT_TRUE(closing::hub_close_answer(*closing, "cancel").has_value());
  wait_until_decided();
  EXPECT_TRUE(app.exit_codes.empty());
  EXPECT_FALSE(closing->quit_approved.load());
  EXPECT_EQ(editor->journal(), (std::vector<std::string>{"unsaved", "occlude", "show"}));
  // A later request starts a fresh flow. It is answered too, so that it ends before the test
  // does (a flow left running would outlive the application it was handed).
  {
    std::lock_guard lock(app.mutex);
    app.emitted.clear();
  }
  closing::request(app, "menu");
  EXPECT_TRUE(closing->running.load());
  answer_query({});
  answer_prompt("cancel");
  wait_until_decided();
}

TEST_F(QuitFlow, DiscardDiscardsAndQuits) {
  editor->report = dirty_report();
  closing::request(app, "window");
  answer_query({});
  answer_prompt("dont_save");
  wait_until_decided();
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
  EXPECT_EQ(editor->journal(), (std::vector<std::string>{"unsaved", "occlude", "discard", "quit"}));
}

TEST_F(QuitFlow, SaveStopsWhenAToolKeepsUnsavedDocumentsOrAWebTabIsDirty) {
  struct Case {
    ns::SaveOutcome save;
    bool web_dirty;
    std::vector<std::string> journal;
  } cases[] = {
      {ns::SaveOutcome::Unsaved({ns::UnsavedDocument{"Poster", std::nullopt}}), false,
       {"unsaved", "occlude", "show", "save"}},
      {ns::SaveOutcome::Failed("disk full"), false, {"unsaved", "occlude", "show", "save"}},
      {ns::SaveOutcome::Saved(), true, {"unsaved", "occlude", "show", "save"}},
  };
  for (auto& c : cases) {
    auto surface = std::make_shared<ScriptedSurface>();
    surface->report = dirty_report();
    surface->save = c.save;
    FakeApp local;
    auto state = std::make_shared<Closing>();
    local.manage(state);
    auto registry = std::make_shared<SurfaceRegistry>(std::make_shared<testing_support::QuietServices>());
    registry->register_surface("editor", surface);
    ASSERT_TRUE(registry->bind_tool("lumetto", "editor").has_value());
    local.manage(registry);

    closing::request(local, "menu");
    ASSERT_TRUE(local.wait_event("hub://close-query"));
    std::vector<ToolUnsaved> web;
    if (c.web_dirty) web.push_back(ToolUnsaved{"brennic", ns::UnsavedReport{{}, true, false}});
    ASSERT_TRUE(closing::hub_close_web_unsaved(*state, web).has_value());
    ASSERT_TRUE(local.wait_event("hub://close-prompt"));
    ASSERT_TRUE(closing::hub_close_answer(*state, "save").has_value());
    ASSERT_TRUE(decided(local, *state));
    EXPECT_TRUE(local.exit_codes.empty());
    EXPECT_EQ(surface->journal(), c.journal);  // nothing was asked to quit
  }
}

TEST_F(QuitFlow, AToolCancellingItsQuitStopsTheFlow) {
  editor->quit_outcome = ns::QuitOutcome::Cancelled();
  closing::request(app, "window");
  answer_query({});
  wait_until_decided();
  EXPECT_TRUE(app.exit_codes.empty());
  EXPECT_EQ(editor->journal(), (std::vector<std::string>{"unsaved", "quit", "show"}));
}

TEST_F(QuitFlow, AnswerCommandTexts) {
  EXPECT_EQ(closing::hub_close_answer(*closing, "Save").error(), "unknown choice: Save");
  EXPECT_EQ(closing::hub_close_answer(*closing, "save").error(), "no close prompt is open");
  EXPECT_EQ(closing::hub_close_web_unsaved(*closing, {}).error(), "no close query is open");

  editor->report = dirty_report();
  closing::request(app, "window");
  answer_query({});
  ASSERT_TRUE(app.wait_event("hub://close-prompt"));
  EXPECT_EQ(closing::hub_close_answer(*closing, "Save").error(), "unknown choice: Save");  // prompt stays open
  ASSERT_TRUE(closing::hub_close_answer(*closing, "cancel").has_value());
  EXPECT_EQ(closing::hub_close_answer(*closing, "cancel").error(), "no close prompt is open");
  wait_until_decided();
  // A second report to the same query finds its slot empty.
  EXPECT_EQ(closing::hub_close_web_unsaved(*closing, {}).error(), "no close query is open");
}

TEST(QuitFlowChannel, AnAnswerAfterTheFlowStoppedListeningFails) {
  Closing state;
  auto [sender, receiver] = Channel<CloseChoice>::make();
  state.pending_prompt = std::move(sender);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(closing::hub_close_answer(state, "save").error(), "the close flow ended");
}

}  // namespace
}  // namespace tessary::hub
