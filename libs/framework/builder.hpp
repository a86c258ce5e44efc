#pragma once

// Building and running the application: the `Builder` gathers the managed state, the command
// handler and its permission check, the window-event handlers, the set-up hook and the options;
// `build` opens the display, and `Application::run` gives the calling thread, the main thread
// from then on, to the event loop until the application exits.

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/events.hpp"
#include "framework/invocation.hpp"
#include "framework/permission.hpp"

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_set>
#include <vector>

namespace tessary::framework {

using RunEventHandler = std::function<void(App&, RunEvent&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
// Runs once on the main thread when the loop is ready, before the run-event handler sees
// that; a failure stops the application.
using SetupHook = std::function<base::Result<void>(App&)>;

class Application;

// Assembles the application: managed state, the command handler and its permission check,
// the window-event handlers, the set-up hook.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Managed state, one object per type; a second object of a type stops the process.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!managed_types_.insert(std::type_index(typeid(T))).second)
      StateStore::die_already_managed(typeid(T).name());
    registrations_.push_back(
        [value = std::move(value)](App& app) mutable { app.manage<T>(std::move(value)); });
    return *this;
  }
  // The application's commands. Every call passed the bridge's checks and `check` first.
  Builder& invoke_handler(CommandHandler handler);
  // The permission check of every command call; without one every command is refused.
  Builder& permission_check(PermissionCheck check);
  // Appended: every handler sees every event of every window, in the order added.
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupHook hook);
  // Lets WebKitWebDriver control the web views (end-to-end tests only).
  Builder& automation(bool allowed);
  // Writes "first-native-call <microseconds since 1970>" to standard error when the page's
  // first command request arrives (start-up benchmarks only).
  Builder& trace_first_call(bool on);
  // Threads of the shared runtime (0: chosen from the machine).
  Builder& runtime_threads(unsigned task_threads, unsigned blocking_threads);

  // Opens the display and prepares the web views' context. Fails when there is no display
  // or the context has no assets.
  base::Result<std::unique_ptr<Application>> build(Context context);

 private:
  friend class Application;
  struct Settings;
  std::unordered_set<std::type_index> managed_types_;
  std::vector<std::function<void(App&)>> registrations_;
  std::unique_ptr<Settings> settings_;
};

// The built application. `run` hands the calling thread to the event loop.
class Application {
 public:
  ~Application();
  App& app();
  // Runs the loop until the application exits; answers the exit code. A failed set-up
  // hook writes "Failed to setup app: error encountered during setup hook: <error>" to
  // standard error and answers 101.
  int run(RunEventHandler on_run_event = {});

  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::framework
