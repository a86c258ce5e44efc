#pragma once

// The application's side of native tool surfaces: the registry with its two surfaces (the
// editor's "lumetto", bound to the tool "lumetto", and a "placeholder" without a window), the
// services through which surfaces reach the page, the log and the main window, the window
// events that re-place them, and the bodies of the `native_surface_*` commands.

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/events.hpp"
#include "native-surface/registry.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::hub {

using SurfaceRegistry = ::tessary::native_surface::SurfaceRegistry;
using CssRect = ::tessary::native_surface::CssRect;

namespace surfaces {

// The hub's side of every native surface: status, titles, keys and requests go to the page
// and the log; work comes out of the transfer store.
class ShellServices final : public ::tessary::native_surface::HubServices {
 public:
  explicit ShellServices(framework::App& app) : app_(app) {}
  void status_changed(const ::tessary::native_surface::StatusReport& report) override;
  std::optional<::tessary::native_surface::WorkItem> take_work(std::string_view handle) override;
  void log(std::string_view event, const nlohmann::json& data) override;
  void title_changed(const ::tessary::native_surface::TitleChange& change) override;
  void attention(std::string_view tool_id, std::string_view reason) override;
  void hub_key(std::string_view tool_id, std::string_view accelerator) override;
  void quit_requested(std::string_view tool_id, std::string_view source) override;
  void hub_window(::tessary::native_surface::HubWindowAction action) override;
  void keyboard_to_hub(std::string_view tool_id) override;

 private:
  framework::App& app_;
};

// A surface without a window: reports every placement as "native://layout".
std::shared_ptr<::tessary::native_surface::NativeSurface> placeholder_surface(framework::App& app);

// The registry with "placeholder" and the editor's "lumetto" surface, the tool "lumetto" bound.
base::Result<std::shared_ptr<SurfaceRegistry>> create_registry(framework::App& app);
// Prepares the editor's surface against the main window (logs and gives up without one).
void prepare_tools(framework::App& app);
// Re-places the attached surfaces when the main window moves, is resized or rescaled; when its
// page's document is replaced or its page's process ended, every surface counts as not on
// screen (those shown are hidden; logs "native-surfaces-hidden" {why, surfaces}) until the new
// page places it.
void on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event);

// The calling window as the registry needs it: its handle, scale factor (the page's scale
// when the window cannot tell) and content origin.
::tessary::native_surface::HubWindow hub_window_of(const framework::Window& window, double fallback_scale);

// The command bodies. `covers`: what the page draws over `rect` (see SurfaceRegistry::set).
base::Result<void> set(const framework::Window& window, SurfaceRegistry& registry,
                       const std::string& tool_id, const std::string& surface,
                       std::optional<CssRect> rect, double scale, std::vector<CssRect> covers = {});
base::Result<void> restart(SurfaceRegistry& registry, const std::string& tool_id);
nlohmann::ordered_json status(const SurfaceRegistry& registry, const std::string& tool_id);
// Exports the tool's current image on a blocking worker into the transfer store.
asio::awaitable<base::Result<nlohmann::ordered_json>> export_image(framework::App& app,
                                                                   SurfaceRegistry& registry,
                                                                   std::string tool_id);

}  // namespace surfaces
}  // namespace tessary::hub
