#include "hub/native_surface.hpp"

#include "hub/log.hpp"
#include "hub/transfer.hpp"

#include <cmath>
#include <fmt/format.h>

namespace tessary::hub::surfaces {

namespace ns = ::tessary::native_surface;

ns::HubWindow hub_window_of(const framework::Window& window, double fallback_scale) {
  ns::HubWindow w;
  w.handle.id = window.native_handle();
  w.scale_factor = window.scale_factor().value_or(fallback_scale);
  if (auto origin = window.content_origin()) {
    w.origin_x = static_cast<std::int32_t>(std::lround(origin->x));
    w.origin_y = static_cast<std::int32_t>(std::lround(origin->y));
  }
  return w;
}

std::expected<void, std::string> set(const framework::Window& window, SurfaceRegistry& registry,
                                     const std::string& tool_id, const std::string& surface,
                                     std::optional<CssRect> rect, double scale) {
  return registry.set(hub_window_of(window, scale), tool_id, surface, rect, scale);
}

std::expected<void, std::string> restart(SurfaceRegistry& registry, const std::string& tool_id) {
  auto surface = registry.surface_of(tool_id);
  if (!surface) return std::unexpected(fmt::format("{} has no native surface", tool_id));
  log::hub("native-restart", {{"toolId", tool_id}});
  return surface->restart();
}

nlohmann::ordered_json status(const SurfaceRegistry& registry, const std::string& tool_id) {
  auto report = registry.status(tool_id);
  if (!report) return nullptr;
  return nlohmann::ordered_json(*report);
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> export_image(
    framework::App& app, SurfaceRegistry& registry, std::string tool_id) {
  auto surface = registry.surface_of(tool_id);
  if (!surface) co_return std::unexpected(fmt::format("{} has no native surface", tool_id));
  auto work = [surface] { return surface->export_image(); };
  auto op = app.runtime().run_blocking(std::move(work));
  auto exported = co_await std::move(op);
  if (!exported) co_return std::unexpected(fmt::format("export failed: {}", exported.error()));
  auto store = app.try_state<TransferState>();
  if (!store) co_return std::unexpected(std::string("export failed: the transfer store is not ready"));
  auto handle = transfer::store(*store, Transfer{std::move(exported->bytes), exported->name,
                                                 exported->mime, tool_id, std::nullopt, std::nullopt});
  if (!handle) co_return std::unexpected(fmt::format("export failed: {}", handle.error()));
  nlohmann::ordered_json answer;
  answer["handle"] = handle->handle;
  answer["name"] = exported->name;
  answer["mime"] = exported->mime;
  if (exported->width) answer["width"] = *exported->width;
  if (exported->height) answer["height"] = *exported->height;
  answer["byteLength"] = handle->bytes;
  co_return answer;
}

}  // namespace tessary::hub::surfaces
