#pragma once

#include "framework/app.hpp"
#include "framework/events.hpp"
#include "native-surface/surface.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::hub::lumetto {

// The editor's surface for the "lumetto" tab. This build has no editor host yet: the tab
// reports that the editor is not installed.
std::expected<std::shared_ptr<::tessary::native_surface::NativeSurface>, std::string> create_surface(
    framework::App& app);

// Asks the editor host to start the editor ("installed", "rolled-back", "update-failed", "update").
// With "update-failed" the detach that came before the failed hub install is undone first
// (`editor_host::Editor::resume_after_failed_update`), since a detached editor takes no start;
// a detach for the hub's exit is never undone.
void start_editor(framework::App& app, std::string_view why);

// Restarts the editor into its staged update: refuses while it holds unsaved work, else quits
// it and starts it again (which makes the staged version current). Blocks: run on a worker.
std::expected<void, std::string> restart_for_update(framework::App& app);
// Hands the account state to the editor in the background.
void account_changed(framework::App& app, const nlohmann::ordered_json& account);

// Hides or shows the editor's window with the whole application (no editor host: nothing to do).
void set_app_hidden(framework::App& app, bool hidden);

// Called second for every window event, on the main thread.
void on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event);

}  // namespace tessary::hub::lumetto
