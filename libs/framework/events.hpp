#pragma once

// The events of the run loop and of windows, as the framework hands them to the application's
// handlers on the main thread; a handler may hold back an exit request or a window's close.

#include <optional>
#include <string>

namespace tessary::framework {

// An event of the application's run loop, given to the run-event handler on the main thread.
class RunEvent {
 public:
  enum class Kind {
    // The loop runs; the set-up hook has run just before the handler sees this.
    ready,
    // The application is asked to exit: by its own `App::exit` (with that code), or by the
    // framework itself when its last window is gone (no code). A handler may prevent it.
    exit_requested,
    // The loop is ending; nothing can stop it any more.
    exit,
  };

  explicit RunEvent(Kind kind, std::optional<int> exit_code = std::nullopt)
      : kind_(kind), exit_code_(exit_code) {}

  Kind kind() const { return kind_; }
  std::optional<int> exit_code() const { return exit_code_; }
  // Keeps the loop running (exit_requested only).
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::optional<int> exit_code_;
  bool prevented_ = false;
};

// An event of one window, given to every window-event handler on the main thread.
class WindowEvent {
 public:
  enum class Kind {
    // The user (or `Window::close`) asks to close the window. A handler may hold it back.
    close_requested,
    // The window is gone.
    destroyed,
    // The window moved: `x`, `y` is its new top-left corner on screen, in physical pixels.
    moved,
    // The window's inner size changed: `width`, `height` in physical pixels.
    resized,
    // The window's device scale factor changed to `scale`.
    scale_changed,
    // The window gained (`focused` true) or lost the keyboard focus.
    focus_changed,
    // One of the window's own menus opened (`menu_open` true: the first one) or the last one
    // open closed. A menu lies above everything on the screen when it opens.
    menu_changed,
    // The window was minimised (`minimized` true) or restored.
    minimized_changed,
    // A new document of the window's page was committed: its first, or one that replaced the
    // last (a reload, a driver's refresh, a load after the page's process ended). Whatever the
    // last document had asked of the application (listeners, places on screen) is gone with it.
    page_committed,
    // The process that ran the window's page ended (`reason`: "crashed", "memory-limit" or
    // "ended-by-request"): the window shows nothing until its page is loaded again
    // (`Window::reload_page`).
    page_ended,
  };

  explicit WindowEvent(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  int x = 0, y = 0;
  int width = 0, height = 0;
  double scale = 1;
  bool focused = false;
  bool menu_open = false;
  bool minimized = false;
  std::string reason;

  // Keeps the window open (close_requested only).
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  Kind kind_;
  bool prevented_ = false;
};

}  // namespace tessary::framework
