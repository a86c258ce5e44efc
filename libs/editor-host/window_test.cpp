// The window glue against the real stand-in under Xvfb: the editor's window, read back with
// X11, sits where the hub said, follows a move and a scale change, is unmapped when parked or
// hidden and mapped above the hub without taking the keyboard when shown; what the hub's page
// draws over the tab is cut out of it, where the pointer finds the hub window.

#include "editor-host/editor.hpp"

#include "editor-host/test_support.hpp"

#include <fmt/format.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <csignal>
#include <optional>

namespace tessary::editor_host {
namespace {

using namespace std::chrono_literals;
using native_surface::SurfaceStatus;

struct Geometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool viewable = false;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.x << "," << g.y << " " << g.width << "x" << g.height << (g.viewable ? " viewable" : " unmapped");
}

class X11Client {
 public:
  explicit X11Client(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~X11Client() {
    if (d_) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

  // The window's place in root coordinates, and whether it is shown.
  Geometry geometry(Window w) const {
    XWindowAttributes wa{};
    XGetWindowAttributes(d_, w, &wa);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height), wa.map_state == IsViewable};
  }

  // Waits (events of `w`, up to 10 s) until the window's geometry is `want`.
  bool wait_geometry(Window w, const Geometry& want) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
      }
      if (geometry(w) == want) return true;
      // The look itself reads what the server sent meanwhile: an event of a change after the
      // look may wait in the queue already, with nothing left on the connection to wake a poll.
      if (XEventsQueued(d_, QueuedAlready) > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  // The hub's window as the tests stand it: 1100x700 at (40, 30), shown, its structure events
  // selected, `background` its colour where one is given.
  Window hub_window(std::optional<unsigned long> background = std::nullopt) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    unsigned long mask = CWOverrideRedirect;
    if (background) {
      attrs.background_pixel = *background;
      mask |= CWBackPixel;
    }
    const Window hub = XCreateWindow(d_, DefaultRootWindow(d_), 40, 30, 1100, 700, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, mask, &attrs);
    XSelectInput(d_, hub, StructureNotifyMask);
    XMapWindow(d_, hub);
    return wait_geometry(hub, {40, 30, 1100, 700, true}) ? hub : 0;
  }

  // The window a pointer at that spot of the screen meets.
  Window at(int spot_x, int spot_y) const {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d_, DefaultRootWindow(d_), DefaultRootWindow(d_), spot_x, spot_y, &rx, &ry, &child);
    return child;
  }

  // Whether the window has a shape of its own (what it shows).
  bool shaped(Window w) const {
    int bounding = 0, clip = 0, i = 0;
    unsigned u = 0;
    XShapeQueryExtents(d_, w, &bounding, &i, &i, &u, &u, &clip, &i, &i, &u, &u);
    return bounding != 0;
  }

  // True when `upper` is stacked above `lower` among the root's children.
  bool above(Window upper, Window lower) const {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n);
    int upper_at = -1, lower_at = -1;
    for (unsigned i = 0; i < n; ++i) {
      if (children[i] == upper) upper_at = static_cast<int>(i);
      if (children[i] == lower) lower_at = static_cast<int>(i);
    }
    if (children) XFree(children);
    return upper_at > lower_at && lower_at >= 0;
  }

 private:
  Display* d_;
};

TEST(EditorWindowGlue, TheEditorWindowSitsOverTheTab) {
  test::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  X11Client x(server.display());
  ASSERT_TRUE(x.get());
  Display* d = x.get();

  // The hub window, with its tab area drawn darker, and the keyboard.
  const Window hub = x.hub_window(0xe8e8ec);
  ASSERT_NE(hub, 0u);
  GC gc = XCreateGC(d, hub, 0, nullptr);
  XSetForeground(d, gc, 0x30343c);
  XFillRectangle(d, hub, gc, 0, 0, 1100, 44);  // the tab strip
  XSetInputFocus(d, hub, RevertToParent, CurrentTime);
  XSync(d, False);

  test::EditorRig rig(test::Knobs{{"DISPLAY", server.display()}});
  ASSERT_TRUE(rig.editor->prepare({static_cast<std::uint64_t>(hub)}, rig.host).has_value());
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  const auto welcome = test::events_named(rig.logs(), "lumetto-welcome");
  ASSERT_EQ(welcome.size(), 1u);
  const auto editor = static_cast<Window>(welcome[0].data["window"].get<std::int64_t>());
  ASSERT_NE(editor, 0u);
  XSelectInput(d, editor, StructureNotifyMask);

  // The tab: below the strip, in the hub window's content; screen pixels are the hub's origin
  // plus the tab's offset.
  rig.editor->set_layout({40 + 20, 30 + 60, 1060, 620, 1.0}, true);
  ASSERT_TRUE(x.wait_geometry(editor, {60, 90, 1060, 620, true})) << x.geometry(editor);
  EXPECT_TRUE(x.above(editor, hub));

  // The hub window moves: the registry lays the tab out again at its new screen place.
  XMoveWindow(d, hub, 80, 50);
  ASSERT_TRUE(x.wait_geometry(hub, {80, 50, 1100, 700, true}));
  rig.editor->set_layout({80 + 20, 50 + 60, 1060, 620, 1.0}, true);
  ASSERT_TRUE(x.wait_geometry(editor, {100, 110, 1060, 620, true})) << x.geometry(editor);
  // A move reported as a delta follows the last place sent.
  rig.editor->hub_moving(-5, 7);
  ASSERT_TRUE(x.wait_geometry(editor, {95, 117, 1060, 620, true})) << x.geometry(editor);
  // A scale change: the same tab in twice the pixels.
  rig.editor->set_layout({80 + 20, 50 + 60, 1060, 620, 1.0}, true);
  ASSERT_TRUE(x.wait_geometry(editor, {100, 110, 1060, 620, true}));
  rig.editor->set_layout({100, 110, 1000, 590, 2.0}, true);
  ASSERT_TRUE(x.wait_geometry(editor, {100, 110, 1000, 590, true})) << x.geometry(editor);

  // Parked and hidden: unmapped; shown again above the hub.
  rig.editor->set_layout({100, 110, 1000, 590, 2.0}, false);
  ASSERT_TRUE(x.wait_geometry(editor, {100, 110, 1000, 590, false})) << x.geometry(editor);
  rig.editor->set_layout({100, 110, 1000, 590, 2.0}, true);
  ASSERT_TRUE(x.wait_geometry(editor, {100, 110, 1000, 590, true}));
  rig.editor->set_hub_hidden(true);
  ASSERT_TRUE(x.wait_geometry(editor, {100, 110, 1000, 590, false}));

  // The hub comes back and is raised with the keyboard: the editor is shown above it again
  // ("show" without activation) and the keyboard stays with the hub.
  XRaiseWindow(d, hub);
  XSetInputFocus(d, hub, RevertToParent, CurrentTime);
  XSync(d, False);
  ASSERT_FALSE(x.above(editor, hub));
  rig.editor->set_hub_hidden(false);
  ASSERT_TRUE(x.wait_geometry(editor, {100, 110, 1000, 590, true}));
  auto session = rig.editor->live_session();
  ASSERT_TRUE(session);
  // Everything sent so far has been read and done once a request is answered.
  ASSERT_TRUE(session->request([](std::uint64_t id) { return protocol::HubMsg(protocol::QueryUnsaved{id}); }, 10s));
  XSync(d, False);
  EXPECT_TRUE(x.above(editor, hub));
  Window focus;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  EXPECT_EQ(focus, hub);
  const auto shown = test::events_named(rig.logs(), "lumetto-visibility");
  EXPECT_EQ(shown.back().data, (nlohmann::json{{"visibility", "shown"}}));

  // The picture of the editor over the tab, kept with the build.
  std::filesystem::create_directories(TESSARY_ARTEFACT_DIR);
  const std::string shot = std::string(TESSARY_ARTEFACT_DIR) + "/editor-over-tab.png";
  EXPECT_TRUE(test_support::run("DISPLAY=" + server.display() + " import -window root " + shot + " 2>/dev/null"));
  EXPECT_TRUE(std::filesystem::exists(shot));
  XFreeGC(d, gc);
  rig.editor->shutdown();
}

// A shaper that keeps what it is asked and passes it on to the X11 one.
class RecordingShaper final : public window::Shaper {
 public:
  explicit RecordingShaper(const std::string& display) : real_(window::x11_shaper(display)) {}
  bool cut(std::uint64_t window, const std::vector<native_surface::PhysicalRect>& parts) override {
    std::string text = std::to_string(window);
    for (const auto& p : parts) text += fmt::format(" {},{} {}x{}", p.x, p.y, p.width, p.height);
    calls.add(text);
    return real_->cut(window, parts);
  }
  void forget(std::uint64_t window) override {
    calls.add("forget " + std::to_string(window));
    real_->forget(window);
  }
  test::Recorder<std::string> calls;

 private:
  std::shared_ptr<window::Shaper> real_;
};

TEST(EditorWindowGlue, ARestartedEditorsWindowIsCutAgainWhateverItsId) {
  test::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  X11Client x(server.display());
  ASSERT_TRUE(x.get());
  Display* d = x.get();
  const Window hub = x.hub_window();
  ASSERT_NE(hub, 0u);

  auto shaper = std::make_shared<RecordingShaper>(server.display());
  test::EditorRig rig(test::Knobs{{"DISPLAY", server.display()}}, [&](EditorConfig& c) { c.shaper = shaper; });
  const protocol::Place tab{60, 90, 1060, 620, 1.0};
  rig.editor->set_layout(tab, true);
  ASSERT_TRUE(rig.editor->prepare({static_cast<std::uint64_t>(hub)}, rig.host).has_value());
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  const auto editor_of = [&](std::size_t launch) {
    const auto welcome = test::events_named(rig.logs(), "lumetto-welcome");
    return welcome.size() < launch ? Window{0} : static_cast<Window>(welcome[launch - 1].data["window"].get<std::int64_t>());
  };
  const Window first = editor_of(1);
  XSelectInput(d, first, StructureNotifyMask);
  ASSERT_TRUE(x.wait_geometry(first, {60, 90, 1060, 620, true})) << x.geometry(first);

  // The first editor's window has a shape of its own (its left column cut away), and a notice
  // over the tab is cut out of it.
  XRectangle own{10, 0, 1050, 620};
  XShapeCombineRectangles(d, first, ShapeBounding, 0, 0, &own, 1, ShapeSet, Unsorted);
  XSync(d, False);
  const std::vector<native_surface::PhysicalRect> notice{{780, 560, 320, 80}};
  rig.editor->set_layout(tab, true, notice);
  ASSERT_EQ(x.at(900, 600), hub);

  // The editor is killed, and started again under the notice. Its new window has the id of the
  // one before (the X server hands the new client the ids of the one that left), and nothing
  // of the page's has changed: the notice is cut out of it all the same, and the window's shape
  // is its own, not the one that went with the editor before.
  auto session = rig.editor->live_session();
  ASSERT_TRUE(session);
  ASSERT_EQ(::kill(static_cast<pid_t>(session->pid()), SIGKILL), 0);
  ASSERT_TRUE(rig.services->logs.wait_for(test::count_of("lumetto-welcome", 2)));
  const Window second = editor_of(2);
  ASSERT_EQ(second, first) << "the restarted editor's window has an id of its own: nothing to show here";
  XSelectInput(d, second, StructureNotifyMask);
  ASSERT_TRUE(x.wait_geometry(second, {60, 90, 1060, 620, true})) << x.geometry(second);
  const auto logs = rig.logs();
  const auto welcomed = std::find_if(logs.rbegin(), logs.rend(), [](const auto& l) { return l.event == "lumetto-welcome"; });
  EXPECT_TRUE(std::any_of(logs.rbegin(), welcomed, [](const auto& l) { return l.event == "lumetto-cut"; }))
      << "no cut after the second welcome";
  EXPECT_EQ(x.at(900, 600), hub);
  EXPECT_EQ(x.at(500, 300), second);
  EXPECT_EQ(x.at(65, 300), second);

  // The notice goes: the new window is whole again, without a shape.
  rig.editor->set_layout(tab, true);
  EXPECT_EQ(x.at(900, 600), second);
  EXPECT_FALSE(x.shaped(second));
  const std::string id = std::to_string(first);
  EXPECT_EQ(shaper->calls.items(),
            (std::vector<std::string>{id + " 720,470 320x80", "forget " + id, id + " 720,470 320x80", id}));
  rig.editor->shutdown();
}

TEST(EditorWindowShaper, AWindowForgottenThenBornAgainUnderItsIdKeepsItsOwnShape) {
  test::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  auto shaper = window::x11_shaper(server.display());
  const std::vector<native_surface::PhysicalRect> notice{{720, 470, 320, 80}};
  // An editor's window over the tab, from a connection of the editor's own.
  const auto editor_window = [](Display* d) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 60, 90, 1060, 620, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  };

  // The first editor's window, without a shape of its own, has a notice cut out of it; then the
  // editor ends, its window with it, and the shaper forgets the window.
  std::optional<X11Client> gone(server.display());
  ASSERT_TRUE(gone->get());
  const Window first = editor_window(gone->get());
  ASSERT_TRUE(shaper->cut(first, notice));
  gone.reset();
  shaper->forget(first);

  // The next editor's window has the id of the one before (the X server hands the new client the
  // ids of the one that left) and a shape of its own (its left column cut away): the notice is
  // cut out of that shape, which it has again when the cut ends.
  X11Client x(server.display());
  ASSERT_TRUE(x.get());
  const Window second = editor_window(x.get());
  ASSERT_EQ(second, first) << "the new window has an id of its own: nothing to show here";
  XRectangle own{10, 0, 1050, 620};
  XShapeCombineRectangles(x.get(), second, ShapeBounding, 0, 0, &own, 1, ShapeSet, Unsorted);
  XSync(x.get(), False);
  ASSERT_TRUE(shaper->cut(second, notice));
  EXPECT_NE(x.at(65, 300), second);
  EXPECT_NE(x.at(900, 600), second);
  EXPECT_EQ(x.at(500, 300), second);
  ASSERT_TRUE(shaper->cut(second, {}));
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x.get(), second, ShapeBounding, &count, &ordering);
  std::vector<std::vector<int>> shape;
  for (int i = 0; i < count; ++i) shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  EXPECT_EQ(shape, (std::vector<std::vector<int>>{{10, 0, 1050, 620}}));
}

TEST(EditorWindowGlue, WhatThePageDrawsOverTheTabIsCutOutOfTheEditorWindow) {
  test::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  X11Client x(server.display());
  ASSERT_TRUE(x.get());
  Display* d = x.get();
  const Window hub = x.hub_window();
  ASSERT_NE(hub, 0u);

  auto shaper = std::make_shared<RecordingShaper>(server.display());
  test::EditorRig rig(test::Knobs{{"DISPLAY", server.display()}}, [&](EditorConfig& c) { c.shaper = shaper; });
  ASSERT_TRUE(rig.editor->prepare({static_cast<std::uint64_t>(hub)}, rig.host).has_value());
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  const auto welcome = test::events_named(rig.logs(), "lumetto-welcome");
  ASSERT_EQ(welcome.size(), 1u);
  const auto editor = static_cast<Window>(welcome[0].data["window"].get<std::int64_t>());
  XSelectInput(d, editor, StructureNotifyMask);
  const protocol::Place tab{60, 90, 1060, 620, 1.0};
  rig.editor->set_layout(tab, true);
  ASSERT_TRUE(x.wait_geometry(editor, {60, 90, 1060, 620, true})) << x.geometry(editor);

  const auto at = [&](int spot_x, int spot_y) { return x.at(spot_x, spot_y); };
  const auto shaped = [&] { return x.shaped(editor); };
  EXPECT_EQ(at(900, 100), editor);

  // Each cut is made before the call returns.
  struct Step {
    const char* name;
    std::vector<native_surface::PhysicalRect> covers;
    std::vector<std::pair<int, int>> hub_spots, editor_spots;
  };
  const Step steps[] = {
      {"the account menu from the header over the tab's top right corner", {{820, 60, 288, 200}},
       {{900, 100}, {1100, 259}}, {{700, 100}, {900, 300}, {819, 100}}},
      {"a notice instead", {{780, 560, 320, 80}}, {{900, 600}}, {{900, 100}, {900, 500}}},
      {"the menu and the notice", {{820, 60, 288, 200}, {780, 560, 320, 80}}, {{900, 100}, {900, 600}}, {{500, 300}}},
      {"all closed", {}, {}, {{900, 100}, {900, 600}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    rig.editor->set_layout(tab, true, step.covers);
    for (auto [sx, sy] : step.hub_spots) EXPECT_EQ(at(sx, sy), hub) << sx << "," << sy;
    for (auto [sx, sy] : step.editor_spots) EXPECT_EQ(at(sx, sy), editor) << sx << "," << sy;
    EXPECT_EQ(shaped(), !step.covers.empty());
  }
  const std::string id = std::to_string(editor);
  EXPECT_EQ(shaper->calls.items(), (std::vector<std::string>{id + " 760,0 288x170", id + " 720,470 320x80",
                                                              id + " 760,0 288x170 720,470 320x80", id}));

  // An editor with a shape of its own (its left column cut away) gets it back when the cut ends.
  XRectangle own{10, 0, 1050, 620};
  XShapeCombineRectangles(d, editor, ShapeBounding, 0, 0, &own, 1, ShapeSet, Unsorted);
  XSync(d, False);
  ASSERT_EQ(at(65, 300), hub);
  rig.editor->set_layout(tab, true, {{780, 560, 320, 80}});
  EXPECT_EQ(at(65, 300), hub);
  EXPECT_EQ(at(900, 600), hub);
  EXPECT_EQ(at(500, 300), editor);
  rig.editor->set_layout(tab, true);
  EXPECT_EQ(at(65, 300), hub);
  EXPECT_EQ(at(900, 600), editor);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, editor, ShapeBounding, &count, &ordering);
  ASSERT_EQ(count, 1);
  EXPECT_EQ((std::vector<int>{rects[0].x, rects[0].y, rects[0].width, rects[0].height}),
            (std::vector<int>{10, 0, 1050, 620}));
  XFree(rects);

  // A drawer over the whole page parks the editor; nothing more is cut.
  const std::size_t cuts = shaper->calls.items().size();
  rig.editor->set_layout(tab, true, {{0, 0, 1280, 800}});
  ASSERT_TRUE(x.wait_geometry(editor, {60, 90, 1060, 620, false})) << x.geometry(editor);
  rig.editor->set_layout(tab, true);
  ASSERT_TRUE(x.wait_geometry(editor, {60, 90, 1060, 620, true})) << x.geometry(editor);
  EXPECT_EQ(shaper->calls.items().size(), cuts);

  // A window that is gone: the cut fails and says so, and the hub goes on; nothing to give back
  // to a window never cut.
  auto gone = window::x11_shaper(server.display());
  EXPECT_FALSE(gone->cut(0x7fffff0, {{0, 0, 10, 10}}));
  EXPECT_FALSE(gone->cut(0x7fffff0, {}));
  EXPECT_TRUE(gone->cut(0x7ffffe0, {}));
  rig.editor->shutdown();
}

}  // namespace
}  // namespace tessary::editor_host
