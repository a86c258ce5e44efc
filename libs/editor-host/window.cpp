#include "editor-host/window.hpp"

namespace tessary::editor_host::window {

base::Result<protocol::WindowRef> install(native_surface::HubWindowHandle window) {
  if (window.id == 0 || window.id > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected(std::string("the hub window is not an X11 window"));
  return protocol::WindowRef{protocol::WindowKind::X11, static_cast<std::int64_t>(window.id)};
}

void allow_focus(std::int32_t) {}

}  // namespace tessary::editor_host::window
