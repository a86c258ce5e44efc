// The window glue against the real stand-in under Xvfb: the editor's window, read back with
// X11, sits where the hub said, follows a move and a scale change, is unmapped when parked or
// hidden and mapped above the hub without taking the keyboard when shown.

#include "editor-host/editor.hpp"

#include "editor-host/test_support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

extern char** environ;

namespace tessary::editor_host {
namespace {

using namespace std::chrono_literals;
using native_surface::SurfaceStatus;

// A private X server for the test: Xvfb on a free display, gone with the object.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (pid_ > 0 && ::poll(&p, 1, 20'000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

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
      if (geometry(w) == want) return true;
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
      }
      if (geometry(w) == want) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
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
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  X11Client x(server.display());
  ASSERT_TRUE(x.get());
  Display* d = x.get();

  // The hub window, with its tab area drawn darker, and the keyboard.
  XSetWindowAttributes attrs{};
  attrs.background_pixel = 0xe8e8ec;
  attrs.override_redirect = True;
  const Window hub = XCreateWindow(d, DefaultRootWindow(d), 40, 30, 1100, 700, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWOverrideRedirect, &attrs);
  XSelectInput(d, hub, StructureNotifyMask);
  XMapWindow(d, hub);
  GC gc = XCreateGC(d, hub, 0, nullptr);
  ASSERT_TRUE(x.wait_geometry(hub, {40, 30, 1100, 700, true}));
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

}  // namespace
}  // namespace tessary::editor_host
