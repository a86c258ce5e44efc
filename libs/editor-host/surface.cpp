/*
 * Adapts the hub's surface calls to the shared Editor's own methods. Most only pass arguments and
 * results through; prepare, attach and layout reshape them.
 */
#include "editor-host/surface.hpp"

namespace tessary::editor_host {

namespace ns = native_surface;

base::Result<void> LumettoSurface::prepare(ns::SurfaceHost host, ns::HubWindowHandle window) {
  return editor_->prepare(window, std::move(host));
}

// The window is not used here, as only prepare passes it on. The result is success every time, so
// a caller learns nothing from it about how attaching went.
base::Result<void> LumettoSurface::attach(ns::SurfaceHost host, ns::HubWindowHandle) {
  editor_->attach(std::move(host));
  return {};
}

// Position, size and scale travel together as a protocol Place, while the covers go beside it as
// their own argument.
void LumettoSurface::layout(const ns::SurfacePlacement& placement, bool visible) {
  const auto& r = placement.screen;
  editor_->set_layout(protocol::Place{r.x, r.y, r.width, r.height, placement.scale}, visible, placement.covers);
}

void LumettoSurface::put_work(const std::string& handle) { editor_->put_work(handle); }
void LumettoSurface::detach() { editor_->detach(); }
base::Result<void> LumettoSurface::restart() {
  return editor_->restart();
}
void LumettoSurface::focus() { editor_->focus_editor(true); }
void LumettoSurface::occlude(bool occluded) { editor_->set_occluded(occluded); }
base::Result<ns::ExportedImage> LumettoSurface::export_image() {
  return editor_->export_image();
}
ns::UnsavedReport LumettoSurface::unsaved(std::chrono::milliseconds timeout) { return editor_->unsaved(timeout); }
ns::SaveOutcome LumettoSurface::save_all() { return editor_->save_all(); }
base::Result<void> LumettoSurface::discard_all() {
  return editor_->discard_all();
}
ns::QuitOutcome LumettoSurface::quit() { return editor_->quit(); }

}  // namespace tessary::editor_host
