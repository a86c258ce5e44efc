// The main window's events that place the native surfaces: a move, a resize or a new scale lays
// each shown surface out again where the window is now; a page replaced or ended hides them until
// the new page places them; other events and other windows' pages change nothing.

#include "hub/native_surface.hpp"

#include "hub/test_support.hpp"
#include "native-surface/test_support.hpp"

#include <gtest/gtest.h>

namespace tessary::hub {
namespace {

using nlohmann::json;
using Kind = framework::WindowEvent::Kind;
using native_surface::testing::RecordingSurface;
using test_support::FakeApp;
using test_support::FakeWindow;
using test_support::LogCapture;

// The tab (10, 20, 300, 200) at scale 2 in the window whose content is at (100, 50).
constexpr const char* kShown = "layout visible 20,40 600x400 screen 120,90 scale 2";
constexpr const char* kHidden = "layout hidden 20,40 600x400 screen 120,90 scale 2";

TEST(NativeSurfaceWindowEvents, PlaceTheShownSurfacesAgainOrHideThemWithTheirPage) {
  struct Event {
    Kind kind;
    const char* window = "main";
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> journal;
    std::vector<json> hidden;  // the data of "native-surfaces-hidden"
  };
  const Case cases[] = {
      {"moved", {{Kind::moved}}, {kShown}, {}},
      {"resized", {{Kind::resized}}, {kShown}, {}},
      {"a new scale", {{Kind::scale_changed}}, {"layout visible 30,60 900x600 screen 130,110 scale 3"}, {}},
      {"the page replaced, then the window moved",
       {{Kind::page_committed}, {Kind::moved}},
       {kHidden},
       {{{"why", "page-committed"}, {"surfaces", {"editor"}}}}},
      {"the page's process ended, and the page replaced after it",
       {{Kind::page_ended}, {Kind::page_committed}},
       {kHidden},
       {{{"why", "page-ended"}, {"surfaces", {"editor"}}}}},
      {"another window's page replaced", {{Kind::page_committed, "other"}, {Kind::page_ended, "other"}}, {}, {}},
      {"focus, a menu, minimised", {{Kind::focus_changed}, {Kind::menu_changed}, {Kind::minimized_changed}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    auto surface = std::make_shared<RecordingSurface>();
    auto registry = std::make_shared<SurfaceRegistry>(std::make_shared<test_support::QuietServices>());
    registry->register_surface("editor", surface);
    app.manage(registry);
    FakeWindow main;
    ASSERT_TRUE(surfaces::set(main, *registry, "lumetto", "editor", CssRect{10, 20, 300, 200}, 2));
    surface->take_journal();

    LogCapture log;
    for (const auto& e : c.events) {
      FakeWindow window(e.window);
      framework::WindowEvent event(e.kind);
      event.scale = 3;
      surfaces::on_window_event(app, window, event);
    }
    EXPECT_EQ(surface->take_journal(), c.journal);
    std::vector<json> hidden;
    for (const auto& [data, t_ms] : log.lines("native-surfaces-hidden")) hidden.push_back(data);
    EXPECT_EQ(hidden, c.hidden);
  }
}

TEST(NativeSurfaceWindowEvents, NothingBeforeTheRegistry) {
  FakeApp app;
  FakeWindow window;
  LogCapture log;
  for (Kind kind : {Kind::moved, Kind::page_committed, Kind::page_ended}) {
    framework::WindowEvent event(kind);
    surfaces::on_window_event(app, window, event);
  }
  EXPECT_TRUE(log.lines("native-surfaces-hidden").empty());
}

}  // namespace
}  // namespace tessary::hub
