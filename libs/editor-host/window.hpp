#pragma once

// The editor's window glue on X11: what the hub window is to the editor, and the events of
// the hub's window and application that the editor host follows.
//
// The hub never moves or shows the editor's window itself: the editor host tells the editor
// where its window belongs and whether it is shown, parked or hidden, and the editor places
// its own X11 window in the root window's coordinates.

#include "base/result.hpp"
#include "editor-host/protocol.hpp"
#include "native-surface/surface.hpp"

#include <cstdint>
#include <string>

namespace tessary::editor_host {

// What the platform glue reports of the hub's window and application; `Editor` implements it.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The hub window moved by (dx, dy) physical pixels.
  virtual void hub_moving(std::int32_t dx, std::int32_t dy) = 0;
  // The hub window became the active window.
  virtual void hub_activated() = 0;
  virtual void foreign_icon_refused() = 0;
  virtual void hub_app_hidden(bool hidden) = 0;
  virtual void hub_app_activated() = 0;
};

namespace window {

// The hub window as the welcome names it: kind "x11" with the window's X11 id; "the hub window
// is not an X11 window" when the handle holds none.
base::Result<protocol::WindowRef> install(native_surface::HubWindowHandle window);

// Lets the editor process `pid` take the keyboard. X11 has no such permission to hand over: the
// editor sets the input focus itself when it is told "focus", so this does nothing.
void allow_focus(std::int32_t pid);

}  // namespace window
}  // namespace tessary::editor_host
