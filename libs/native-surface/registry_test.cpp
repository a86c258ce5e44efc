/*
 * Drives the registry with surfaces that write each call into a journal and services that keep the
 * statuses and log entries they are given. Most checks compare a whole journal, so a missing,
 * extra or misplaced call fails the test. `take_journal` empties it between steps, which limits
 * the next check to new calls. Hooks such as `on_attach` let a test choose a result, look at the
 * registry in the middle of an operation or call back into it. The closing tests cover such nested
 * calls and several threads at once.
 */
#include "native-surface/registry.hpp"

#include "native-surface/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <thread>

namespace tessary::native_surface {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingServices;
using testing::RecordingSurface;

// x, y, width and height in CSS pixels. Scale 2 turns them into 20,40 600x400, and adding the
// content origin 100,50 gives the screen position 120,90.
constexpr CssRect kTab{10, 20, 300, 200};
// kTab at scale 2 in a window whose content starts at (100, 50).
constexpr const char* kTabLayout = "layout visible 20,40 600x400 screen 120,90 scale 2";

// The default factor equals the scale that `show` passes, so a reapply at window scale 2 leaves
// sizes as they are. The handle is what the journal prints as "window 42".
HubWindow window_at(double factor = 2, std::int32_t x = 100, std::int32_t y = 50) {
  return {.handle = {42}, .scale_factor = factor, .origin_x = x, .origin_y = y};
}

// GoogleTest builds a new fixture for each test, so no slot, binding or journal carries over.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { registry.register_surface("editor", editor); }

  // Places the editor surface for a tool. Passing `std::nullopt` as the rectangle makes it a
  // hidden request.
  base::Result<void> show(std::string_view tool = "lumetto", std::optional<CssRect> rect = kTab) {
    return registry.set(window_at(), tool, "editor", rect, 2);
  }

  // Must stay above `registry`, which copies this pointer when the members are initialized in
  // order.
  std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
  SurfaceRegistry registry{services};
  std::shared_ptr<RecordingSurface> editor = std::make_shared<RecordingSurface>();
};

TEST_F(Registry, HiddenRequestBeforeAttachOnlyStoresThenAShownOneAttachesAndLaysOut) {
  // Without a rectangle the slot stays Detached: the request and the binding are stored, and no
  // host is made that could report Starting.
  ASSERT_TRUE(show("lumetto", std::nullopt).has_value());
  EXPECT_THAT(editor->journal(), IsEmpty());
  EXPECT_EQ(registry.surface_for("lumetto"), "editor");
  EXPECT_THAT(services->statuses(), IsEmpty());

  // The first request with a rectangle attaches, then lays out, in that order.
  ASSERT_TRUE(show().has_value());
  EXPECT_THAT(editor->journal(), ElementsAre("attach lumetto window 42", kTabLayout));
  // The surface keeps the host the registry made for it.
  ASSERT_TRUE(editor->host().has_value());
  EXPECT_EQ(editor->host()->tool_id, "lumetto");
  EXPECT_EQ(editor->host()->surface, "editor");
}

TEST_F(Registry, ReportsStartingBeforeTheFirstAttach) {
  std::optional<StatusReport> during_attach;
  // Reads the status from inside the attach, which shows that Starting was stored before the
  // surface was called.
  editor->on_attach = [&](const SurfaceHost&) {
    during_attach = registry.status("lumetto");
    return base::Result<void>{};
  };
  ASSERT_TRUE(show().has_value());
  EXPECT_EQ(during_attach, (StatusReport{"lumetto", "editor", SurfaceStatus::Starting()}));
  // Exactly one report: a successful attach adds none of its own.
  EXPECT_EQ(services->statuses(), (std::vector<StatusReport>{*during_attach}));
}

TEST_F(Registry, PreparedSurfaceIsAttachedWithItsPreparedHostAndNoStartingReport) {
  ASSERT_TRUE(registry.bind_tool("lumetto", "editor").has_value());
  ASSERT_TRUE(registry.prepare(window_at(), "lumetto").has_value());
  EXPECT_THAT(services->log_events(), ElementsAre("native-prepared"));
  EXPECT_EQ(services->logs()[0].data,
            (nlohmann::json{{"toolId", "lumetto"}, {"surface", "editor"}}));

  std::optional<SurfaceHost> attached_with;
  editor->on_attach = [&](const SurfaceHost& host) {
    attached_with = host;
    return base::Result<void>{};
  };
  // A different tool shows the surface, which tells the two possible hosts apart: a new one would
  // carry "other-tool".
  ASSERT_TRUE(show("other-tool").has_value());
  ASSERT_TRUE(attached_with.has_value());
  EXPECT_EQ(attached_with->tool_id, "lumetto");  // the prepared host, not a new one
  // Starting is reported only for a host made in `set`, and this attach reused the prepared one.
  EXPECT_THAT(services->statuses(), IsEmpty());
  EXPECT_THAT(editor->journal(),
              ElementsAre("prepare lumetto window 42", "attach lumetto window 42", kTabLayout));
}

TEST_F(Registry, FailedAttachIsReportedAndTriedAgainOnTheNextShownRequest) {
  editor->on_attach = [](const SurfaceHost&) -> base::Result<void> {
    return std::unexpected(std::string("Lumetto is not installed."));
  };
  auto result = show();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Lumetto is not installed.");
  EXPECT_EQ(
      registry.status("lumetto"),
      (StatusReport{"lumetto", "editor", SurfaceStatus::Crashed("Lumetto is not installed.")}));
  // The binding is written before the attach runs, so it survives the failure.
  EXPECT_EQ(registry.surface_for("lumetto"), "editor");
  ASSERT_THAT(services->log_events(), ElementsAre("native-attach-failed"));
  EXPECT_EQ(services->logs()[0].data, (nlohmann::json{{"toolId", "lumetto"},
                                                      {"surface", "editor"},
                                                      {"error", "Lumetto is not installed."}}));
  // Not attached: a hidden request lays nothing out, work waits.
  ASSERT_TRUE(show("lumetto", std::nullopt).has_value());
  // The failed attach put the slot back to Detached and no host is stored, so the handle has to
  // wait.
  EXPECT_EQ(registry.notify_work("lumetto", "h1"), WorkRoute::Queued);
  EXPECT_THAT(editor->take_journal(), ElementsAre("attach lumetto window 42"));

  // With the hook cleared the recording surface attaches successfully. The retry then lays out
  // first and replays h1 after that.
  editor->on_attach = nullptr;
  ASSERT_TRUE(show().has_value());
  EXPECT_THAT(editor->journal(),
              ElementsAre("attach lumetto window 42", kTabLayout, "put_work h1"));
  // The retry made a new host, whose Starting replaced the earlier Crashed.
  EXPECT_EQ(registry.status("lumetto")->status, SurfaceStatus::Starting());
}

TEST_F(Registry, HiddenRequestLaysOutTheLastRectangleHiddenAndReapplySkipsIt) {
  auto placeholder = std::make_shared<RecordingSurface>();
  registry.register_surface("placeholder", placeholder);
  ASSERT_TRUE(show().has_value());
  // A second surface that stays shown, to prove that the reapply below skips the hidden one and
  // not everything.
  ASSERT_TRUE(registry.set(window_at(), "web-tool", "placeholder", CssRect{0, 0, 10, 10}, 2));
  editor->take_journal();
  placeholder->take_journal();

  // The request carries no rectangle, so the stored one is used with the visible flag off.
  ASSERT_TRUE(show("lumetto", std::nullopt).has_value());
  EXPECT_THAT(editor->take_journal(),
              ElementsAre("layout hidden 20,40 600x400 screen 120,90 scale 2"));

  // The window moved to (0, 0) and its scale went from 2 to 1.
  registry.reapply(0, 0, 1);
  EXPECT_THAT(editor->journal(), IsEmpty());
  // The request was made at scale 2 in a window of scale 2. A window scale of 1 gives 2 × 1 / 2 =
  // 1, so the 10x10 rectangle keeps its CSS size.
  EXPECT_THAT(placeholder->take_journal(),
              ElementsAre("layout visible 0,0 10x10 screen 0,0 scale 1"));

  // Shown again: laid out at once, and later reapplies scale from the last request.
  ASSERT_TRUE(show().has_value());
  // The scale is worked out from the stored request, not from the last reapply: 2 × 4 / 2 = 4.
  // That gives 40,80 1200x800, and the origin 7,8 moves it to 47,88 on the screen.
  registry.reapply(7, 8, 4);
  EXPECT_THAT(editor->journal(),
              ElementsAre(kTabLayout, "layout visible 40,80 1200x800 screen 47,88 scale 4"));
}

TEST_F(Registry, ForgottenPlacementsHideShownSurfacesUntilTheFrontEndPlacesThemAgain) {
  auto placeholder = std::make_shared<RecordingSurface>();
  auto failing = std::make_shared<RecordingSurface>();
  registry.register_surface("placeholder", placeholder);
  registry.register_surface("failing", failing);
  // This surface never attaches, yet its stored request counts as shown. It covers the branch
  // where the request is marked hidden without a layout call.
  failing->on_attach = [](const SurfaceHost&) { return base::Result<void>(std::unexpected("no")); };
  ASSERT_TRUE(show().has_value());
  ASSERT_TRUE(registry.set(window_at(), "web-tool", "placeholder", CssRect{0, 0, 10, 10}, 2));
  // Attached but already hidden, so forgetting placements must pass over it.
  ASSERT_TRUE(registry.set(window_at(), "web-tool", "placeholder", std::nullopt, 2));
  EXPECT_FALSE(registry.set(window_at(), "broken", "failing", kTab, 2).has_value());
  ASSERT_TRUE(registry.notify_work("lumetto", "h1").has_value());
  editor->take_journal();
  placeholder->take_journal();
  failing->take_journal();

  // Only the shown, attached editor is laid out, hidden where it was, at the window's scale now.
  EXPECT_THAT(registry.forget_placements(0, 0, 1), ElementsAre("editor"));
  // Scale 2 × 1 / 2 = 1 brings the rectangle back to its CSS numbers, and the origin 0,0 adds
  // nothing.
  EXPECT_THAT(editor->take_journal(), ElementsAre("layout hidden 10,20 300x200 screen 10,20 scale 1"));
  EXPECT_THAT(placeholder->journal(), IsEmpty());
  EXPECT_THAT(failing->journal(), IsEmpty());

  // Nothing shows again by itself: not when the window moves, nor when it is forgotten again.
  registry.reapply(7, 8, 2);
  // The first call cleared the visible flags, so there is nothing left to hide and no name to
  // return.
  EXPECT_THAT(registry.forget_placements(0, 0, 2), IsEmpty());
  EXPECT_THAT(editor->journal(), IsEmpty());

  // It stays attached and bound: work reaches it, and the new front end's request shows it
  // without a second attach.
  EXPECT_EQ(registry.notify_work("lumetto", "h2"), WorkRoute::Delivered);
  // Already attached, so this request leads to a layout alone.
  ASSERT_TRUE(show().has_value());
  EXPECT_THAT(editor->journal(), ElementsAre("put_work h2", kTabLayout));
}

TEST_F(Registry, WhatThePageDrawsOverASurfaceGoesWithEachPlacementOfItsRequest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first cover becomes 500,40 120x80 at scale 2 and lies at 600,90 on the screen. The second
  // starts left of the content origin: -10,0 becomes 90,50.
  const std::vector<CssRect> menu_and_corner{{250, 20, 60, 40}, {-5, 0, 1, 1}};
  // In screen pixels at scale 2 in a window whose content starts at (100, 50), unclipped.
  ASSERT_TRUE(registry.set(window_at(), "lumetto", "editor", kTab, 2, menu_and_corner).has_value());
  EXPECT_THAT(editor->take_journal(),
              ElementsAre("attach lumetto window 42", std::string(kTabLayout) + " covers 600,90 120x80 90,50 2x2"));

  // The window moved and its scale doubled: the covers follow like the rectangle.
  registry.reapply(7, 8, 4);
  EXPECT_THAT(editor->take_journal(),
              ElementsAre("layout visible 40,80 1200x800 screen 47,88 scale 4 covers 1007,88 240x160 -13,8 4x4"));

  // An empty `error` means that the request must succeed.
  struct Case {
    const char* name;
    std::optional<CssRect> rect;
    std::vector<CssRect> covers;
    std::vector<std::string> journal;
    std::string error;
  };
  // The cases share one attached surface and run in order. The hidden one relies on the rectangle
  // stored by the case before it, and the last one shows that a refused request does not block the
  // next.
  const Case cases[] = {
      {"a request without covers takes them away", kTab, {}, {kTabLayout}, ""},
      {"a hidden tab has none", std::nullopt, menu_and_corner,
       {"layout hidden 20,40 600x400 screen 120,90 scale 2"}, ""},
      {"a cover that is no rectangle refuses the request", kTab, {{1, 2, nan, 4}},
       {}, "invalid rect or scale: CssRect { x: 1.0, y: 2.0, width: NaN, height: 4.0 } × 2"},
      {"a new request with covers", kTab, {{10, 20, 300, 200}},
       {std::string(kTabLayout) + " covers 120,90 600x400"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = registry.set(window_at(), "lumetto", "editor", c.rect, 2, c.covers);
    EXPECT_EQ(result.has_value() ? "" : result.error(), c.error);
    EXPECT_EQ(editor->take_journal(), c.journal);
  }

  // A page that is gone took its covers along: its successor places the surface anew.
  EXPECT_THAT(registry.forget_placements(100, 50, 2), ElementsAre("editor"));
  EXPECT_THAT(editor->take_journal(), ElementsAre("layout hidden 20,40 600x400 screen 120,90 scale 2"));
}

TEST_F(Registry, UnreadableWindowScaleFallsBackToThePageScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double factor : {0.0, nan}) {
    SurfaceRegistry fresh(services);
    auto surface = std::make_shared<RecordingSurface>();
    fresh.register_surface("s", surface);
    // Neither 0 nor NaN can be divided by, so 1.5 is stored as the window scale as well.
    ASSERT_TRUE(fresh.set(window_at(factor, 0, 0), "t", "s", kTab, 1.5).has_value());
    // 1.5 × 3 / 1.5 = 3, so kTab becomes 30,60 900x600.
    fresh.reapply(0, 0, 3);  // twice the page scale
    EXPECT_EQ(surface->journal().back(), "layout visible 30,60 900x600 screen 30,60 scale 3");
  }
}

TEST_F(Registry, WorkQueuedBeforeAttachIsReplayedOnceInArrivalOrderAfterTheFirstLayout) {
  ASSERT_TRUE(show("lumetto", std::nullopt).has_value());
  // The hidden request bound the tool but attached nothing, so these three handles wait in the
  // slot.
  for (const char* handle : {"h1", "h2", "h3"}) {
    EXPECT_EQ(registry.notify_work("lumetto", handle), WorkRoute::Queued);
  }
  ASSERT_TRUE(show().has_value());
  // The second shown request must bring only a layout: the first one emptied the queue.
  ASSERT_TRUE(show().has_value());
  EXPECT_THAT(editor->journal(), ElementsAre("attach lumetto window 42", kTabLayout, "put_work h1",
                                             "put_work h2", "put_work h3", kTabLayout));
  EXPECT_THAT(services->log_events(), ElementsAre("native-work-replayed"));
  EXPECT_EQ(services->logs()[0].data,
            (nlohmann::json{
                {"toolId", "lumetto"}, {"surface", "editor"}, {"handles", {"h1", "h2", "h3"}}}));
}

TEST_F(Registry, WorkQueuedBeforePrepareIsReplayedRightAfterIt) {
  ASSERT_TRUE(registry.bind_tool("lumetto", "editor").has_value());
  EXPECT_EQ(registry.notify_work("lumetto", "h1"), WorkRoute::Queued);
  EXPECT_EQ(registry.notify_work("lumetto", "h2"), WorkRoute::Queued);
  ASSERT_TRUE(registry.prepare(window_at(), "lumetto").has_value());
  // Prepared is enough for delivery; the surface has not been attached at this point.
  EXPECT_EQ(registry.notify_work("lumetto", "h3"), WorkRoute::Delivered);
  EXPECT_THAT(editor->journal(), ElementsAre("prepare lumetto window 42", "put_work h1",
                                             "put_work h2", "put_work h3"));
  // A replay after `prepare` writes no log entry of its own, unlike the one after an attach.
  EXPECT_THAT(services->log_events(), ElementsAre("native-prepared"));
}

TEST_F(Registry, WorkForAnAttachedSurfaceIsDeliveredAndTakenBackWorkLeavesEveryQueue) {
  auto placeholder = std::make_shared<RecordingSurface>();
  registry.register_surface("placeholder", placeholder);
  ASSERT_TRUE(registry.bind_tool("a", "placeholder").has_value());
  ASSERT_TRUE(registry.bind_tool("b", "editor").has_value());
  // The same handle goes into the queues of two surfaces, so that a single `forget_work` has to
  // clear both.
  EXPECT_EQ(registry.notify_work("a", "same"), WorkRoute::Queued);
  EXPECT_EQ(registry.notify_work("b", "same"), WorkRoute::Queued);
  EXPECT_EQ(registry.notify_work("b", "kept"), WorkRoute::Queued);
  EXPECT_TRUE(registry.forget_work("same"));
  // False now, which proves that no copy was left in the other queue.
  EXPECT_FALSE(registry.forget_work("same"));
  // An unbound tool has no queue to use, so the handle is stored nowhere.
  EXPECT_EQ(registry.notify_work("nobody", "h"), std::nullopt);

  ASSERT_TRUE(show("b").has_value());
  EXPECT_EQ(registry.notify_work("b", "now"), WorkRoute::Delivered);
  // "kept" was queued before the attach and comes out of the replay; "now" is delivered directly
  // afterwards.
  EXPECT_THAT(editor->journal(),
              ElementsAre("attach b window 42", kTabLayout, "put_work kept", "put_work now"));
  EXPECT_THAT(placeholder->journal(), IsEmpty());
}

TEST_F(Registry, PrepareRunsOnlyForASurfaceNeitherAttachedNorPrepared) {
  ASSERT_TRUE(registry.bind_tool("lumetto", "editor").has_value());
  ASSERT_TRUE(registry.prepare(window_at(), "lumetto").has_value());
  // Succeeds without a second call to the surface, because the slot already holds a host.
  ASSERT_TRUE(registry.prepare(window_at(), "lumetto").has_value());
  EXPECT_THAT(editor->take_journal(), ElementsAre("prepare lumetto window 42"));

  auto attached = std::make_shared<RecordingSurface>();
  registry.register_surface("attached", attached);
  // Attached without ever being prepared, so here the state alone must stop `prepare`.
  ASSERT_TRUE(registry.set(window_at(), "t", "attached", kTab, 2).has_value());
  attached->take_journal();
  ASSERT_TRUE(registry.prepare(window_at(), "t").has_value());
  EXPECT_THAT(attached->journal(), IsEmpty());
}

TEST_F(Registry, FailedPrepareIsReportedAndLeavesTheSurfaceUnprepared) {
  ASSERT_TRUE(registry.bind_tool("lumetto", "editor").has_value());
  editor->on_prepare = [](const SurfaceHost&) -> base::Result<void> {
    return std::unexpected(std::string("no link"));
  };
  auto result = registry.prepare(window_at(), "lumetto");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no link");
  EXPECT_THAT(services->log_events(), ElementsAre("native-prepare-failed"));
  EXPECT_EQ(services->logs()[0].data,
            (nlohmann::json{{"toolId", "lumetto"}, {"surface", "editor"}, {"error", "no link"}}));
  EXPECT_EQ(registry.status("lumetto")->status, SurfaceStatus::Crashed("no link"));
  // The host is stored only after success, so the slot is still not ready for work.
  EXPECT_EQ(registry.notify_work("lumetto", "h"), WorkRoute::Queued);
}

TEST_F(Registry, RefusalsUseTheirTextsAndStoreNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each request breaks one rule. The NaN scale comes without a rectangle to show that the scale
  // is checked for hidden requests too.
  const struct {
    std::string_view surface;
    std::optional<CssRect> rect;
    double scale;
    const char* text;
  } cases[] = {
      {"editor", kTab, 0, "invalid scale: 0"},
      {"editor", kTab, -1.5, "invalid scale: -1.5"},
      {"editor", std::nullopt, nan, "invalid scale: NaN"},
      {"editor", kTab, inf, "invalid scale: inf"},
      {"editor", CssRect{0, nan, 1, 1}, 2,
       "invalid rect or scale: CssRect { x: 0.0, y: NaN, width: 1.0, height: 1.0 } × 2"},
      {"nope", kTab, 1, "unknown native surface: nope"},
  };
  for (const auto& c : cases) {
    auto result = registry.set(window_at(), "lumetto", c.surface, c.rect, c.scale);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.text);
  }
  // Refused requests, the one for an unknown surface included, return before the binding is
  // written.
  EXPECT_EQ(registry.surface_for("lumetto"), std::nullopt);
  EXPECT_THAT(editor->journal(), IsEmpty());

  // Because nothing was bound above, `prepare` fails at the tool lookup and reaches neither the
  // surface nor the log.
  auto unbound = registry.prepare(window_at(), "lumetto");
  ASSERT_FALSE(unbound.has_value());
  EXPECT_EQ(unbound.error(), "no native surface bound to lumetto");
  auto bind = registry.bind_tool("lumetto", "nope");
  ASSERT_FALSE(bind.has_value());
  EXPECT_EQ(bind.error(), "cannot bind lumetto: unknown native surface: nope");
  // Status is looked up through the binding, so an unbound tool has none.
  EXPECT_EQ(registry.status("lumetto"), std::nullopt);
  EXPECT_EQ(registry.surface_of("lumetto"), nullptr);
  EXPECT_THAT(services->logs(), IsEmpty());
}

TEST_F(Registry, BoundListsEachSurfaceOnceUnderTheSmallestToolId) {
  auto placeholder = std::make_shared<RecordingSurface>();
  registry.register_surface("placeholder", placeholder);
  // Three tools share the editor, bound in an order that differs from the sorted one. Sorted, they
  // are Beta, alpha, mid and zeta, so Beta stands for the editor and mid for the placeholder.
  for (auto [tool, name] : {std::pair{"zeta", "editor"},
                            {"Beta", "editor"},
                            {"alpha", "editor"},
                            {"mid", "placeholder"}}) {
    ASSERT_TRUE(registry.bind_tool(tool, name).has_value());
  }
  const auto bound = registry.bound();
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].tool_id, "Beta");  // bytewise: upper case sorts first
  EXPECT_EQ(bound[0].surface, editor);
  EXPECT_EQ(bound[1].tool_id, "mid");
  EXPECT_EQ(bound[1].surface, placeholder);
  // The tools left out of the list are still bound.
  EXPECT_EQ(registry.surface_of("zeta"), editor);
}

TEST_F(Registry, DetachAllThenANewShownRequestAttachesAgainWithANewHost) {
  // One surface for each case in `detach_all`: the editor is attached, this one is only prepared,
  // and the next is neither and must not be called.
  auto prepared = std::make_shared<RecordingSurface>();
  auto idle = std::make_shared<RecordingSurface>();
  registry.register_surface("prepared", prepared);
  registry.register_surface("idle", idle);
  ASSERT_TRUE(registry.bind_tool("p", "prepared").has_value());
  ASSERT_TRUE(registry.bind_tool("i", "idle").has_value());
  ASSERT_TRUE(registry.prepare(window_at(), "p").has_value());
  ASSERT_TRUE(show().has_value());
  editor->take_journal();
  prepared->take_journal();

  registry.detach_all();
  EXPECT_THAT(editor->take_journal(), ElementsAre("detach"));
  EXPECT_THAT(prepared->take_journal(), ElementsAre("detach"));
  EXPECT_THAT(idle->journal(), IsEmpty());

  // Nothing can take work now; bindings and requests stay.
  EXPECT_EQ(registry.notify_work("lumetto", "h1"), WorkRoute::Queued);
  EXPECT_EQ(registry.notify_work("p", "h2"), WorkRoute::Queued);
  EXPECT_EQ(registry.surface_for("lumetto"), "editor");
  // The editor's request still says visible, but a slot that is not Attached is skipped.
  registry.reapply(0, 0, 1);
  EXPECT_THAT(editor->journal(), IsEmpty());

  // Counted beforehand, since the first attach already reported Starting once.
  const auto reports_before = services->statuses().size();
  ASSERT_TRUE(show().has_value());
  EXPECT_THAT(editor->take_journal(),
              ElementsAre("attach lumetto window 42", kTabLayout, "put_work h1"));
  EXPECT_EQ(services->statuses().size(), reports_before + 1);  // a new host said Starting
  // The prepared surface lost its host: showing it attaches with a new one.
  ASSERT_TRUE(registry.set(window_at(), "p", "prepared", kTab, 2).has_value());
  EXPECT_THAT(prepared->journal(), ElementsAre("attach p window 42", kTabLayout, "put_work h2"));
  EXPECT_EQ(services->statuses().back(),
            (StatusReport{"p", "prepared", SurfaceStatus::Starting()}));
}

TEST_F(Registry, RegisteringANameAgainReplacesTheSlotWithoutDetaching) {
  ASSERT_TRUE(show().has_value());
  // Work for an unbound tool is refused even though a surface is attached.
  EXPECT_EQ(registry.notify_work("other", "h"), std::nullopt);
  auto replacement = std::make_shared<RecordingSurface>();
  registry.register_surface("editor", replacement);
  // Bindings hold names, so the tool reaches the new surface without being bound again.
  EXPECT_EQ(registry.surface_of("lumetto"), replacement);
  // The new slot starts Detached with an empty queue, whatever state the old one was in.
  EXPECT_EQ(registry.notify_work("lumetto", "h"), WorkRoute::Queued);
  ASSERT_TRUE(show().has_value());
  EXPECT_THAT(replacement->journal(),
              ElementsAre("attach lumetto window 42", kTabLayout, "put_work h"));
  // The old surface's journal has no "detach". The fixture still owns it, so it can be read after
  // the replacement.
  EXPECT_THAT(editor->journal(), ElementsAre("attach lumetto window 42", kTabLayout));
}

// A surface that calls back into the registry from inside every one of its operations, and
// services that do the same from status reports. Plain mutexes: a lock held across any of
// these calls would deadlock (and ThreadSanitizer reports it).
TEST_F(Registry, SurfaceCallingBackIntoTheRegistryFromItsCallbacksDoesNotDeadlock) {
  std::vector<std::string> seen;
  // Records what the registry answers at this moment, then makes calls that take each of its
  // locks. The `reapply` would lay out an attached, visible surface, so the hooks below must leave
  // it hidden whenever `visit` runs after an attach.
  auto visit = [&](const char* where) {
    const auto status = registry.status("lumetto");
    seen.push_back(fmt::format("{} {} bound={} of={}", where,
                               status ? status->status.json_value() : "none",
                               registry.bound().size(), registry.surface_of("lumetto") != nullptr));
    registry.forget_work("never-queued");
    registry.reapply(0, 0, 2);
  };
  services->on_status = [&](const StatusReport&) { visit("status"); };
  editor->on_prepare = [&](const SurfaceHost&) {
    visit("prepare");
    // The host is not stored until `prepare` returns, so the handle is queued and then replayed.
    EXPECT_EQ(registry.notify_work("lumetto", "from-prepare"), WorkRoute::Queued);
    return base::Result<void>{};
  };
  editor->on_attach = [&](const SurfaceHost& host) {
    visit("attach");
    // Runs the status hook at once, nested inside the attach; this is the "status ready" entry.
    host.set_status(SurfaceStatus::Ready());
    EXPECT_EQ(registry.notify_work("lumetto", "from-attach"), WorkRoute::Queued);
    // Hides the stored request while the attach is running. Without this, the layout hook's
    // `reapply` would lay the surface out again, run the same hook and never end.
    EXPECT_TRUE(registry.set(window_at(), "lumetto", "editor", std::nullopt, 2).has_value());
    return base::Result<void>{};
  };
  editor->on_layout = [&](const SurfacePlacement&, bool) { visit("layout"); };
  editor->on_put_work = [&](const std::string& handle) {
    visit("put_work");
    if (handle == "from-attach") {
      // By now the slot is Attached, so this handle skips the queue and enters the hook a second
      // time.
      EXPECT_EQ(registry.notify_work("lumetto", "nested"), WorkRoute::Delivered);
    }
  };
  editor->on_detach = [&] {
    visit("detach");
    // `detach_all` reset the slot before calling the surface, so this handle waits for the next
    // attach.
    EXPECT_EQ(registry.notify_work("lumetto", "after-detach"), WorkRoute::Queued);
  };

  ASSERT_TRUE(registry.bind_tool("lumetto", "editor").has_value());
  ASSERT_TRUE(registry.prepare(window_at(), "lumetto").has_value());
  registry.detach_all();
  ASSERT_TRUE(show().has_value());

  // "after-detach" comes before "from-attach" because it was queued first. "nested" follows the
  // handle whose hook offered it.
  EXPECT_THAT(editor->journal(),
              ElementsAre("prepare lumetto window 42", "put_work from-prepare", "detach",
                          "attach lumetto window 42", kTabLayout, "put_work after-detach",
                          "put_work from-attach", "put_work nested"));
  // The status is "none" until `set` makes a new host, since preparing and detaching report
  // nothing.
  EXPECT_THAT(seen,
              ElementsAre("prepare none bound=1 of=true", "put_work none bound=1 of=true",
                          "detach none bound=1 of=true", "status starting bound=1 of=true",
                          "attach starting bound=1 of=true", "status ready bound=1 of=true",
                          "layout ready bound=1 of=true", "put_work ready bound=1 of=true",
                          "put_work ready bound=1 of=true", "put_work ready bound=1 of=true"));
}

// Many threads drive one registry at once. Every handle offered to a bound tool reaches its
// surface exactly once or is still queued at the end: none is lost or delivered twice.
TEST(RegistryConcurrency, EveryHandleIsDeliveredOnceOrStillQueued) {
  auto services = std::make_shared<RecordingServices>();
  SurfaceRegistry registry(services);
  std::mutex delivered_mutex;
  std::map<std::string, int> delivered;
  std::vector<std::shared_ptr<RecordingSurface>> surfaces;
  for (const char* name : {"editor", "placeholder"}) {
    auto surface = std::make_shared<RecordingSurface>();
    // Several threads can deliver at once, so the counts have a mutex of their own. Counting,
    // instead of just noting a handle, is what reveals a double delivery.
    surface->on_put_work = [&](const std::string& handle) {
      std::lock_guard lock(delivered_mutex);
      ++delivered[handle];
    };
    surface->on_layout = [&](const SurfacePlacement&, bool) { (void)registry.status("lumetto"); };
    registry.register_surface(name, surface);
    surfaces.push_back(surface);
  }
  // Bound before the threads start, so `notify_work` finds a surface on each call and must answer
  // queued or delivered.
  ASSERT_TRUE(registry.bind_tool("lumetto", "editor").has_value());
  ASSERT_TRUE(registry.bind_tool("web", "placeholder").has_value());

  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> offered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&registry, &offered, t] {
      // Threads 0 and 2 share the editor, 1 and 3 the placeholder, so each surface is driven from
      // two sides.
      const char* tool = t % 2 == 0 ? "lumetto" : "web";
      const char* name = t % 2 == 0 ? "editor" : "placeholder";
      for (int i = 0; i < kRounds; ++i) {
        const std::string handle = fmt::format("{}-{}", t, i);
        // A failed assertion here leaves only this thread's function; the total checked at the end
        // would then fall short.
        ASSERT_TRUE(registry.notify_work(tool, handle).has_value());
        ++offered;
        // Spreads attaching, hiding, moving, preparing and listing over the rounds, so that
        // handles arrive in different slot states.
        switch (i % 6) {
          case 0:
            (void)registry.set(window_at(), tool, name, kTab, 2);
            break;
          case 1:
            (void)registry.set(window_at(), tool, name, std::nullopt, 2);
            break;
          case 2:
            registry.reapply(i, -i, 1 + t);
            break;
          case 3:
            (void)registry.prepare(window_at(), tool);
            break;
          case 4:
            (void)registry.bound();
            break;
          case 5:
            // Only thread 0 detaches, at rounds 5, 35 and so on up to 275: ten times, which sends
            // later handles back to the queues.
            if (t == 0 && i % 30 == 5) registry.detach_all();
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Holding this lock is no danger here: the threads have ended, and `forget_work` calls no
  // surface.
  std::lock_guard lock(delivered_mutex);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string handle = fmt::format("{}-{}", t, i);
      const int times = delivered.contains(handle) ? delivered.at(handle) : 0;
      // Removes the handle while testing for it, so the sum below is 1 for a handle that was
      // either delivered once or still waiting.
      const bool queued = registry.forget_work(handle);
      EXPECT_EQ(times + (queued ? 1 : 0), 1) << handle;
    }
  }
  // 4 × 300 = 1200 offers, which confirms that each thread ran through its rounds.
  EXPECT_EQ(offered.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace tessary::native_surface
