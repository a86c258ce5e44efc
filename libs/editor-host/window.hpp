#pragma once

// The editor's window glue on X11: what the hub window is to the editor, the events of the hub's
// window and application that the editor host follows, and what the hub's page draws over the
// editor's place.
//
// The hub never moves or shows the editor's window itself: the editor host tells the editor
// where its window belongs and whether it is shown, parked or hidden, and the editor places
// its own X11 window in the root window's coordinates. What the hub does to that window itself
// is no part of the link and works with any editor: it cuts the parts that its page draws over
// out of the window's shape (`Shaper`), so that its menus and notices there are seen and take
// the pointer.

#include "base/result.hpp"
#include "editor-host/protocol.hpp"
#include "native-surface/geometry.hpp"
#include "native-surface/surface.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

using native_surface::PhysicalRect;

// What the hub's page draws over the editor's place: all of it (one of its layers holds the
// whole place, as a modal drawer does), or the parts it covers, in the window's own coordinates
// (from the place's top-left corner), each clipped to the place, in the page's order, those
// outside it left out.
struct Covered {
  bool whole = false;
  std::vector<PhysicalRect> parts;
  bool operator==(const Covered&) const = default;
};

// `covers` in screen coordinates, as the placement carries them, over the editor's `place`.
Covered covered(const protocol::Place& place, const std::vector<PhysicalRect>& covers);

// Cuts parts out of another program's X11 window: what it shows and where it takes the pointer.
// Any thread.
class Shaper {
 public:
  virtual ~Shaper() = default;
  // Cuts `parts` (window coordinates) out of `window`; no parts gives the window back the shape
  // it had before its first cut. False when the display or the window refused it (a window that
  // is gone, no display).
  virtual bool cut(std::uint64_t window, const std::vector<PhysicalRect>& parts) = 0;
  // The window's editor has ended: the window is gone, with nothing to give back, and a window
  // with the same id later is another one (the X server hands a new client the ids of one that
  // left). A window never cut: nothing.
  virtual void forget(std::uint64_t window) = 0;
};

// A Shaper over its own connection to `display` (empty: the one DISPLAY names), opened at its
// first cut; it keeps the shape a window had of its own (none, or the editor's own rectangles)
// from its first cut until the cut ends.
std::shared_ptr<Shaper> x11_shaper(std::string display = {});

// The hub window as the welcome names it: kind "x11" with the window's X11 id; "the hub window
// is not an X11 window" when the handle holds none.
base::Result<protocol::WindowRef> install(native_surface::HubWindowHandle window);

// Lets the editor process `pid` take the keyboard. X11 has no such permission to hand over: the
// editor sets the input focus itself when it is told "focus", so this does nothing.
void allow_focus(std::int32_t pid);

}  // namespace window
}  // namespace tessary::editor_host
