#include "editor-host/editor.hpp"

#include "editor-host/test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tessary::editor_host {

namespace window {
// How a failed expectation shows what the page draws over a place.
void PrintTo(const Covered& covered, std::ostream* out) {
  *out << (covered.whole ? "whole" : "parts");
  for (const auto& p : covered.parts) *out << " " << p.x << "," << p.y << " " << p.width << "x" << p.height;
}
}  // namespace window

namespace {

using namespace std::chrono_literals;
using native_surface::SurfaceStatus;
using test::EditorRig;

// The window-glue lines logged since `from`, as "event data" texts.
std::vector<std::string> glue_lines(const std::vector<test::LogLine>& logs, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < logs.size(); ++i) {
    const auto& l = logs[i];
    if (l.event == "lumetto-place" || l.event == "lumetto-visibility" || l.event == "lumetto-keyboard-to-hub" ||
        l.event == "lumetto-reordered" || l.event == "lumetto-hub-menu" || l.event == "lumetto-show-held")
      out.push_back(l.event + " " + l.data.dump());
  }
  return out;
}

TEST(EditorWindowState, WhatIsSentFollowsTheTabAndTheHub) {
  EditorRig setup_only;
  test::ControlPipe control(setup_only.dir / "control");
  EditorRig rig(test::Knobs{{"STANDIN_CONTROL", control.path()}});
  const protocol::Place a{100, 50, 800, 600, 1.0};

  // Before any editor is welcomed nothing is sent; the welcome carries the place.
  rig.editor->set_layout(a, true);
  rig.editor->attach(rig.host);
  // Ready is reported before the first synchronisation: wait for what that sends.
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-visibility")));
  // The synchronisation ends with a focus sent from another thread after that log line; the
  // stand-in writes each line as it reads it, and an answered request means it has read every
  // earlier one, so round trips until the focus shows up order it before the steps below.
  {
    auto session = rig.editor->live_session();
    ASSERT_TRUE(session);
    bool synchronised = false;
    for (int attempt = 0; attempt < 200 && !synchronised; ++attempt) {
      ASSERT_TRUE(session->request([](std::uint64_t id) { return protocol::HubMsg(protocol::QueryUnsaved{id}); }, 10s));
      synchronised = rig.output(1).find("window focus") != std::string::npos;
    }
    ASSERT_TRUE(synchronised) << rig.output(1);
  }
  EXPECT_EQ(glue_lines(rig.logs(), 0),
            (std::vector<std::string>{
                R"(lumetto-place {"height":600,"initial":true,"scale":1.0,"width":800,"x":100,"y":50})",
                R"(lumetto-visibility {"visibility":"shown"})"}));

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> lines;
  };
  const protocol::Place big{100, 50, 1600, 1200, 2.0};
  auto focused = [&] {
    // The editor reports the keyboard; an attention message after it marks that it was handled.
    control.send("focus 1");
    control.send("attention sync");
    ASSERT_TRUE(rig.services->calls.wait_for([](const auto& c) { return !c.empty() && c.back() == "attention lumetto sync"; }));
  };
  const Step steps[] = {
      {"the same place again", [&] { rig.editor->set_layout(a, true); }, {}},
      {"a width of zero keeps the place", [&] { rig.editor->set_layout({1, 1, 0, 5, 1.0}, true); }, {}},
      {"a new scale", [&] { rig.editor->set_layout({100, 50, 1600, 1200, 2.0}, true); },
       {R"(lumetto-place {"height":1200,"scale":2.0,"width":1600,"x":100,"y":50})"}},
      {"the tab hidden while the editor has the keyboard",
       [&] {
         focused();
         rig.editor->set_layout({100, 50, 1600, 1200, 2.0}, false);
       },
       {R"(lumetto-visibility {"visibility":"parked"})", "lumetto-keyboard-to-hub {}"}},
      {"minimised", [&] { rig.editor->set_hub_hidden(true); }, {R"(lumetto-visibility {"visibility":"hidden"})"}},
      {"restored, tab still hidden: parked, no hand-back", [&] { rig.editor->set_hub_hidden(false); },
       {R"(lumetto-visibility {"visibility":"parked"})"}},
      {"the tab shown", [&] { rig.editor->set_layout({100, 50, 1600, 1200, 2.0}, true); },
       {R"(lumetto-visibility {"visibility":"shown"})"}},
      {"occluded", [&] { rig.editor->set_occluded(true); }, {R"(lumetto-visibility {"visibility":"parked"})"}},
      {"no longer occluded", [&] { rig.editor->set_occluded(false); }, {R"(lumetto-visibility {"visibility":"shown"})"}},
      {"the tab hidden without the keyboard", [&] { rig.editor->set_layout({100, 50, 1600, 1200, 2.0}, false); },
       {R"(lumetto-visibility {"visibility":"parked"})"}},
      {"reorder while parked", [&] { rig.editor->reorder_above_hub(); }, {}},
      {"the tab shown again", [&] { rig.editor->set_layout({100, 50, 1600, 1200, 2.0}, true); },
       {R"(lumetto-visibility {"visibility":"shown"})"}},
      {"application hidden", [&] { rig.editor->set_app_hidden(true); }, {R"(lumetto-visibility {"visibility":"hidden"})"}},
      {"focus asked while hidden", [&] { rig.editor->focus_editor(true); }, {}},
      {"application unhidden", [&] { rig.editor->hub_app_hidden(false); }, {R"(lumetto-visibility {"visibility":"shown"})"}},
      {"hub activated", [&] { rig.editor->hub_app_activated(); }, {"lumetto-reordered {}"}},
      // What the page draws over the tab: a menu over a part leaves the editor shown (the part is
      // cut out of its window), a drawer over the whole of it parks it until it closes.
      {"a layer over a part of the tab", [&] { rig.editor->set_layout(big, true, {{1500, 60, 300, 200}}); }, {}},
      {"a layer over the whole tab",
       [&] { rig.editor->set_layout(big, true, {{1500, 60, 300, 200}, {0, 0, 1920, 1300}}); },
       {R"(lumetto-visibility {"visibility":"parked"})"}},
      {"focus asked while covered", [&] { rig.editor->focus_editor(true); }, {}},
      {"the layers closed", [&] { rig.editor->set_layout(big, true); },
       {R"(lumetto-visibility {"visibility":"shown"})"}},
      // A menu of the hub's own stays above the editor: nothing raises the editor while it is open.
      {"a hub menu opens", [&] { rig.editor->set_hub_menu_open(true); }, {R"(lumetto-hub-menu {"open":true})"}},
      {"hub activated under the menu", [&] { rig.editor->hub_app_activated(); }, {}},
      {"focus asked under the menu", [&] { rig.editor->focus_editor(true); }, {}},
      {"a layer over the whole tab under the menu", [&] { rig.editor->set_layout(big, true, {{0, 0, 1920, 1300}}); },
       {R"(lumetto-visibility {"visibility":"parked"})"}},
      {"the layer closes under the menu: the show waits", [&] { rig.editor->set_layout(big, true); },
       {"lumetto-show-held {}"}},
      {"the tab laid out again under the menu", [&] { rig.editor->set_layout(big, true); }, {}},
      {"the menu closes: the show goes out", [&] { rig.editor->set_hub_menu_open(false); },
       {R"(lumetto-hub-menu {"open":false})", R"(lumetto-visibility {"visibility":"shown"})"}},
      {"hub activated again", [&] { rig.editor->hub_app_activated(); }, {"lumetto-reordered {}"}},
      {"hub moved", [&] { rig.editor->hub_moving(10, -5); }, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = rig.logs().size();
    step.act();
    EXPECT_EQ(glue_lines(rig.logs(), before), step.lines);
  }
  EXPECT_EQ(rig.services->calls.items()[1], "keyboard-to-hub lumetto");

  // What reached the editor, in order: the "window" lines of the stand-in. A request answered
  // means every earlier line was read (a detach drops what is still queued).
  auto session = rig.editor->live_session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->request([](std::uint64_t id) { return protocol::HubMsg(protocol::QueryUnsaved{id}); }, 10s));
  rig.editor->detach();
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Exited())));
  std::vector<std::string> window;
  std::istringstream out(rig.output(1));
  for (std::string line; std::getline(out, line);)
    if (line.starts_with("window ")) window.push_back(line.substr(7));
  EXPECT_EQ(window, (std::vector<std::string>{
                        "place 100 50 800 600",                     // the welcome's place
                        "show quiet", "focus",                      // welcome, then the synchronisation
                        "place 100 50 1600 1200",                   // the new scale
                        "park", "hide", "park", "show quiet", "focus",  // tab hidden, minimised, restored, shown
                        "park", "show quiet", "focus",               // occluded and back
                        "park", "show quiet", "focus",               // tab hidden and shown
                        "hide", "show quiet", "show quiet",          // application hidden and back, reorder
                        "park", "show quiet", "focus",               // covered whole and back
                        "park", "show quiet", "focus",               // covered whole under the menu, shown after it
                        "show quiet",                                // the reorder after the menu
                        "place 110 45 1600 1200",                    // the hub moved
                    }))
      << rig.output(1);
}

TEST(EditorWindowState, AnEditorStartedUnderAnOpenHubMenuIsShownWithTheKeyboardOnceTheMenuCloses) {
  EditorRig rig;
  const protocol::Place tab{100, 50, 800, 600, 1.0};
  rig.editor->set_layout(tab, true);
  rig.editor->attach(rig.host);
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-visibility")));

  // A menu of the hub's opens over the editor; meanwhile the editor ends and is started again.
  rig.editor->set_hub_menu_open(true);
  const std::size_t before = rig.logs().size();
  ASSERT_TRUE(rig.editor->restart());
  ASSERT_TRUE(rig.services->logs.wait_for(test::count_of("lumetto-show-held", 1)));
  auto session = rig.editor->live_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->launch(), 2u);
  // The new editor is placed but not shown: showing would raise its window over the menu.
  ASSERT_TRUE(session->request([](std::uint64_t id) { return protocol::HubMsg(protocol::QueryUnsaved{id}); }, 10s));
  const auto window_lines = [&] {
    std::vector<std::string> window;
    std::istringstream out(rig.output(2));
    for (std::string line; std::getline(out, line);)
      if (line.starts_with("window ")) window.push_back(line.substr(7));
    return window;
  };
  EXPECT_EQ(window_lines(), (std::vector<std::string>{"place 100 50 800 600"})) << rig.output(2);
  EXPECT_EQ(glue_lines(rig.logs(), before),
            (std::vector<std::string>{R"(lumetto-place {"height":600,"initial":true,"scale":1.0,"width":800,"x":100,"y":50})",
                                      "lumetto-show-held {}"}));

  // The menu closes: the editor is shown and given the keyboard, as a new editor is after its
  // welcome when no menu is open.
  rig.editor->set_hub_menu_open(false);
  ASSERT_TRUE(session->request([](std::uint64_t id) { return protocol::HubMsg(protocol::QueryUnsaved{id}); }, 10s));
  EXPECT_EQ(window_lines(), (std::vector<std::string>{"place 100 50 800 600", "show quiet", "focus"}))
      << rig.output(2);
}

TEST(EditorCovered, WhatThePageDrawsOverThePlaceInTheWindowsOwnCoordinates) {
  using window::Covered;
  using R = native_surface::PhysicalRect;
  constexpr auto kMaxX = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMaxSize = std::numeric_limits<std::uint32_t>::max();
  const protocol::Place place{100, 50, 800, 600, 1.0};
  struct Case {
    const char* name;
    protocol::Place place;
    std::vector<R> covers;
    Covered covered;
  };
  const Case cases[] = {
      {"nothing over it", place, {}, {}},
      {"a menu from the header over its top right corner", place, {{700, 20, 288, 300}}, {false, {{600, 0, 200, 270}}}},
      {"a notice inside it", place, {{500, 400, 320, 80}}, {false, {{400, 350, 320, 80}}}},
      {"beside it, or touching an edge only", place, {{0, 0, 100, 700}, {900, 50, 10, 10}, {100, 650, 800, 5}}, {}},
      {"two layers that cover it together are two parts", place, {{100, 50, 400, 600}, {500, 50, 400, 600}},
       {false, {{0, 0, 400, 600}, {400, 0, 400, 600}}}},
      {"a drawer over the whole page, after a notice", place, {{500, 400, 320, 80}, {0, 0, 1920, 1200}}, {true, {}}},
      {"exactly the place", place, {{100, 50, 800, 600}}, {true, {}}},
      {"far off, where 32 bits would overflow", place, {{kMaxX - 5, 0, kMaxSize, 10}, {0, kMaxX, 10, kMaxSize}}, {}},
      {"a place left of and above the screen", {-50, -20, 100, 100, 1.0}, {{-60, -30, 20, 20}},
       {false, {{0, 0, 10, 10}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window::covered(c.place, c.covers), c.covered);
  }
}

}  // namespace
}  // namespace tessary::editor_host
