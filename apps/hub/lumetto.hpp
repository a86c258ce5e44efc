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

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::hub {

namespace lumetto {

// Whether the editor stays hidden with the application after a hide ("Hide Tessary", or the
// editor's own). X11 has no application-wide hide: the hub's windows are asked to minimise,
// which a window manager may do late, refuse, or (without one) never do. So the editor hides at
// once and comes back as soon as the main window is seen on screen and not minimised: when the
// hide's check finds it so, once the window had time to change, and at any later event of the
// window. Main thread only.
class AppHide {
 public:
  // A hide: the editor is hidden from now on. Answers the number of this hide, for its check.
  std::uint64_t hide();
  // The check of hide `number`, with what the main window is now: true when the editor shows
  // again. The check of an earlier hide, or of none, does nothing.
  bool check(std::uint64_t number, bool on_screen, bool minimized);
  // An event of the main window, with what the window is now: true when the editor shows
  // again. Nothing before the current hide's check.
  bool seen(bool on_screen, bool minimized);
  bool hidden() const { return hidden_; }

 private:
  std::uint64_t hides_ = 0;
  bool hidden_ = false;
  bool checked_ = true;
};

}  // namespace lumetto

// Managed state of the editor host, created once with the editor's surface. `hide` is used on
// the main thread only.
struct HubEditor {
  std::shared_ptr<editor_host::LumettoSurface> surface;
  std::shared_ptr<editor_host::account::HandOff> account;
  lumetto::AppHide hide;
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

// Hides the whole application with the editor's window, on the main thread. The editor shows
// again when the main window is on screen and not minimised (`AppHide`): `kHideCheckDelay`
// later the window's state is checked (logs "lumetto-hide-checked" {onScreen, minimized,
// shown}), and later window events show it as soon as they find the window so.
void hide_app(framework::App& app);
inline constexpr std::chrono::milliseconds kHideCheckDelay{500};

// Called second for every event of the main window, on the main thread: follows the window's
// minimised state, shows the editor hidden with the application once the window is on screen
// and not minimised (logs "lumetto-shown-with-hub" {}), orders the editor above the window
// when it gains focus, and tells the editor host while a menu of the window is open (the
// editor then stays under it).
void on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event);

}  // namespace lumetto
}  // namespace tessary::hub
