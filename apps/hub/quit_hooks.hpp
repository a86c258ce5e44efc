#pragma once

// The hub's hooks into the framework's events: the application menu, window and run events,
// the system's quit request and a later start forwarded to this one. Every way of quitting here
// becomes a request to the quit flow (closing.hpp) with its reason ("menu", "window", "app",
// "system") until the flow has decided to close; then the hooks let the exit through.

#include "framework/app.hpp"
#include "framework/events.hpp"
#include "framework/menu.hpp"
#include "hub/single_instance.hpp"
#include "hub/telemetry.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace tessary::hub::quit_hooks {

// The application menu: "Tessary", "Edit" and "Window".
framework::Menu application_menu();

// "tessary-quit" asks to quit ("menu"); "tessary-hide" hides the hub with the editor
// (`lumetto::hide_app`).
void on_menu_event(framework::App& app, std::string_view id);

// Every window event: the surfaces, the editor and the main window's page (loaded again after
// its process ended) see it first; the main window's close request becomes a quit request
// ("window") until the quit flow has decided to close.
void on_window_event(framework::App& app, framework::Window& window, framework::WindowEvent& event);

// The run loop's events: an exit request without a code becomes a quit request ("app"); at
// exit the surfaces are detached, "exit" is logged and crash reports are flushed.
void on_run_event(std::optional<telemetry::Telemetry>& guard, framework::App& app, framework::RunEvent& event);

// The system's request to end the hub: true ends it now (the quit flow has decided to exit),
// false cancels it and asks to quit ("system") instead.
bool should_terminate(framework::App& app);

// A later start forwarded itself: bring the main window forward.
void on_second_instance(framework::App& app, single_instance::Message message);

// The window labelled "main", or none. Main thread only.
std::shared_ptr<framework::Window> main_window(framework::App& app);

}  // namespace tessary::hub::quit_hooks
