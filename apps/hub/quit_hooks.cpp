/*
 * Holds back closing and exiting until the quit flow agrees. Hooks that can stop an event first
 * read `Closing::quit_approved`: while it is unset they stop the event and call
 * `closing::request`; once it is set the same event passes, so the flow's own close is not caught
 * again. The final exit event then winds down surfaces, transfers and telemetry.
 */
#include "hub/quit_hooks.hpp"

#include "hub/closing.hpp"
#include "hub/log.hpp"
#include "hub/lumetto.hpp"
#include "hub/native_surface.hpp"
#include "hub/tools.hpp"
#include "hub/web_content.hpp"

#include <chrono>

namespace tessary::hub::quit_hooks {

namespace {

using framework::MenuItem;
using framework::StandardItem;

// False as long as no `Closing` is managed, so an early close is also held back and turned into a
// request.
bool quit_approved(framework::App& app) {
  auto closing = app.try_state<Closing>();
  return closing && closing->quit_approved.load();
}

}  // namespace

framework::Menu application_menu() {
  // The platform's Services, Hide Others and Show All have no meaning on X11 and are left out.
  return {{
      {"Tessary",
       {MenuItem::of(StandardItem::about), MenuItem::separator(),
        MenuItem::custom("tessary-hide", "Hide Tessary", "CmdOrCtrl+H"), MenuItem::separator(),
        MenuItem::custom("tessary-quit", "Quit Tessary", "CmdOrCtrl+Q")}},
      {"Edit",
       {MenuItem::of(StandardItem::undo), MenuItem::of(StandardItem::redo), MenuItem::separator(),
        MenuItem::of(StandardItem::cut), MenuItem::of(StandardItem::copy), MenuItem::of(StandardItem::paste),
        MenuItem::of(StandardItem::select_all)}},
      {"Window",
       {MenuItem::of(StandardItem::minimize), MenuItem::of(StandardItem::zoom), MenuItem::separator(),
        MenuItem::of(StandardItem::close_window)}},
  }};
}

// The ids must match the custom items in `application_menu`; any other id is ignored.
void on_menu_event(framework::App& app, std::string_view id) {
  if (id == "tessary-quit") {
    closing::request(app, "menu");
  } else if (id == "tessary-hide") {
    lumetto::hide_app(app);
  }
}

void on_window_event(framework::App& app, framework::Window& window, framework::WindowEvent& event) {
  surfaces::on_window_event(app, window, event);
  lumetto::on_window_event(app, window, event);
  web_content::on_window_event(app, window, event);
  if (event.kind() == framework::WindowEvent::Kind::close_requested && window.label() == "main" &&
      !quit_approved(app)) {
    event.prevent_close();
    closing::request(app, "window");
  }
}

void on_run_event(std::optional<telemetry::Telemetry>& guard, framework::App& app, framework::RunEvent& event) {
  using Kind = framework::RunEvent::Kind;
  switch (event.kind()) {
    case Kind::exit:
      // An exit can come before set-up has managed the registry or the tools, hence `try_state`
      // for both.
      if (auto registry = app.try_state<SurfaceRegistry>()) registry->detach_all();
      if (auto tools = app.try_state<HubTools>()) tools->transfers().cancel();
      log::hub("exit", nlohmann::json::object());
      if (guard) guard->flush(std::chrono::seconds(2));
      break;
    case Kind::exit_requested:
      // An exit that carries a code passes even without approval.
      if (event.exit_code() || quit_approved(app)) break;
      event.prevent_exit();
      closing::request(app, "app");
      break;
    case Kind::ready:
      break;
  }
}

bool should_terminate(framework::App& app) {
  if (quit_approved(app)) return true;
  closing::request(app, "system");
  return false;
}

void on_second_instance(framework::App& app, single_instance::Message) {
  log::hub("second-instance", {{"forwarded", false}});
  // The message goes unused. The window is looked up inside the posted task because `main_window`
  // is for the main thread only.
  app.post([&app] {
    if (auto window = main_window(app)) window->present();
  });
}

std::shared_ptr<framework::Window> main_window(framework::App& app) { return app.window("main"); }

}  // namespace tessary::hub::quit_hooks
