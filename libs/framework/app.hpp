#pragma once

// The application as the hub's modules and their tests see it, free of any window system:
// windows by label, managed state, work posted to the main thread, events to the page, the
// menu, the system's quit requests and the shared runtime. The GTK 3 and WebKitGTK
// implementation is in gtk/; tests use fakes. Threads: windows, the menu, `hide` and
// `on_system_quit` belong to the main thread; `post`, `emit`, `exit`, the managed state and the
// runtime may be used from any thread.

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "framework/context.hpp"
#include "framework/menu.hpp"
#include "framework/state_store.hpp"
#include "framework/web_view_hooks.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::framework {

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// A window of the application. Every operation runs on the main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The window's device scale factor, when it can be read.
  virtual std::optional<double> scale_factor() const = 0;
  // The top-left corner of the web view's content on screen, in physical pixels.
  virtual std::optional<ScreenPoint> content_origin() const = 0;
  // The platform's window id (the X11 window id here), 0 when the window is not realised.
  virtual std::uint64_t native_handle() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  // Un-minimises, shows and focuses the window.
  virtual void present() = 0;
  virtual void minimize() = 0;
  // Asks to close the window, as its close button does: the request arrives on a later
  // turn of the loop, and window-event handlers may hold it back.
  virtual void close() {}
  // Closes the window without asking.
  virtual void destroy() {}
  // Loads the window's page again from its first address: a new document, in a new process
  // when the last one ended.
  virtual void reload_page() {}
  // Runs `done` on the main thread once what the window's page had drawn before this call is
  // on the screen (the display server holds it). Never runs while nothing is drawn (a window
  // that is hidden, minimised or gone).
  virtual void after_next_paint(std::function<void()> /*done*/) {}
};

// The application as commands and subsystems see it. It lives for the whole process.
class App {
 public:
  virtual ~App() = default;

  StateStore& states() { return states_; }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_.manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_.try_get<T>();
  }

  // Runs `work` on the main thread: at once when called there, queued otherwise. Fails
  // (false) only after the event loop has ended.
  virtual bool post(std::function<void()> work) = 0;

  // Sends a named event with a JSON payload to every web view; any thread may emit.
  virtual void emit_text(std::string_view event, std::string payload_json) = 0;
  template <class Json>
  void emit(std::string_view event, const Json& payload) {
    emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  // The window with this label, or none. Main thread only.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // Opens a window with its web view from a definition, with the hooks of its web view.
  // Main thread only. Fails when the label is taken.
  virtual base::Result<std::shared_ptr<Window>> create_window(const WindowConfig& config,
                                                              WebViewHooks /*hooks*/) {
    return std::unexpected("no window system: cannot open window " + config.label);
  }
  base::Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) {
    return create_window(config, WebViewHooks{});
  }

  // The application's own exit with a code: the run-event handler sees the request (and
  // may prevent it), then the loop ends. Any thread.
  virtual void exit(int /*code*/) {}

  // The application menu, shown on every window from now on; `handler` receives the id of
  // each custom item chosen. Main thread only.
  virtual base::Result<void> set_menu(Menu /*menu*/, MenuEventHandler /*handler*/) {
    return std::unexpected(std::string("no window system: no application menu"));
  }

  // Hides the whole application (every window is minimised: X11 has no application-wide hide
  // that can be undone). Main thread only.
  virtual void hide() {}

  // Hands the system's requests to end the application (SIGTERM, SIGINT and SIGHUP here) to
  // `should_terminate`, with this application, on the main loop, never inside a signal
  // handler: true ends the application at once through its exit with code 0, false cancels
  // the request. Main thread only; false when the hook cannot be installed.
  virtual bool on_system_quit(std::function<bool(App&)> /*should_terminate*/) { return false; }

  // What the application was built with.
  virtual const Context& context() const {
    static const Context none;
    return none;
  }

  // The shared async runtime for tasks and blocking work.
  virtual base::Runtime& runtime() = 0;

 private:
  StateStore states_;
};

}  // namespace tessary::framework
