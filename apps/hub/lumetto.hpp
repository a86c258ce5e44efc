#pragma once

// The editor in the application: the one editor host with its settings, the surface of the
// "lumetto" tab, where the editor program is (the installed tool, or HUB_LUMETTO_EXE on the
// "dev" channel), its launch outcomes for the tool catalog, starts asked by the catalog and the
// quit flow, the restart into an installed update, the account hand-off and the hub window's
// events.

#include "base/result.hpp"
#include "editor-host/account.hpp"
#include "editor-host/editor.hpp"
#include "editor-host/surface.hpp"
#include "framework/app.hpp"
#include "framework/events.hpp"
#include "native-surface/surface.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::hub {

// Managed state of the editor host, created once with the editor's surface.
struct HubEditor {
  std::shared_ptr<editor_host::LumettoSurface> surface;
  std::shared_ptr<editor_host::account::HandOff> account;
  const std::shared_ptr<editor_host::Editor>& editor() const { return surface->editor(); }
};

namespace lumetto {

// Builds the editor host and its surface and stores HubEditor. Empties the editor's work folder
// first. Errors: "the tools installer is not set up", "Lumetto link: {}".
base::Result<std::shared_ptr<::tessary::native_surface::NativeSurface>> create_surface(
    framework::App& app);

// Asks the editor host to start the editor ("installed", "rolled-back", "update-failed",
// "update"); logs "lumetto-start" {why, started}. Nothing without HubEditor. With
// "update-failed" the detach that came before the failed hub install is undone first
// (`editor_host::Editor::resume_after_failed_update`), since a detached editor takes no start;
// a detach for the hub's exit is never undone.
void start_editor(framework::App& app, std::string_view why);

// Restarts the editor into its staged update: refuses while it holds unsaved work, else quits
// it and starts it again (which makes the staged version current). Blocks: run on a worker.
base::Result<void> restart_for_update(framework::App& app);

// What to launch: HUB_LUMETTO_EXE on the "dev" channel, else the installed editor; its output
// goes to "lumetto-editor.log" in `log_folder` when there is one.
base::Result<editor_host::LaunchSpec> resolve_launch(
    framework::App& app, const std::optional<std::filesystem::path>& log_folder);
// The installed editor, after making a staged version current when no install is at work.
std::optional<editor_host::LaunchSpec> installed_editor(framework::App& app);
// Records a launch outcome against the version launched.
void on_editor_launch(framework::App& app, const editor_host::LaunchEvent& event);

// Hands the account state (the JSON of "auth://changed") to the editor in the background.
void account_changed(framework::App& app, const nlohmann::ordered_json& account);

// Hides or shows the editor's window with the whole application.
void set_app_hidden(framework::App& app, bool hidden);

// Called second for every event of the main window, on the main thread: follows the window's
// minimised state and orders the editor above it when it gains focus.
void on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event);

}  // namespace lumetto
}  // namespace tessary::hub
