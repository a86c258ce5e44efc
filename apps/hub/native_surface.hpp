#pragma once

#include "framework/app.hpp"
#include "native-surface/registry.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace tessary::hub {

using SurfaceRegistry = ::tessary::native_surface::SurfaceRegistry;
using CssRect = ::tessary::native_surface::CssRect;

namespace surfaces {

// The calling window as the registry needs it: its handle, scale factor (the page's scale
// when the window cannot tell) and content origin.
::tessary::native_surface::HubWindow hub_window_of(const framework::Window& window, double fallback_scale);

// The command bodies.
std::expected<void, std::string> set(const framework::Window& window, SurfaceRegistry& registry,
                                     const std::string& tool_id, const std::string& surface,
                                     std::optional<CssRect> rect, double scale);
std::expected<void, std::string> restart(SurfaceRegistry& registry, const std::string& tool_id);
nlohmann::ordered_json status(const SurfaceRegistry& registry, const std::string& tool_id);
// Exports the tool's current image on a blocking worker into the transfer store.
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> export_image(
    framework::App& app, SurfaceRegistry& registry, std::string tool_id);

}  // namespace surfaces
}  // namespace tessary::hub
