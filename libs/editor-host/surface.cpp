#include "editor-host/surface.hpp"

namespace tessary::editor_host {

namespace ns = native_surface;

ns::Result EditorSurface::prepare(ns::SurfaceHost host, ns::HubWindowHandle window) {
  return editor_->prepare(window, std::move(host));
}

ns::Result EditorSurface::attach(ns::SurfaceHost host, ns::HubWindowHandle) {
  editor_->attach(std::move(host));
  return {};
}

void EditorSurface::layout(const ns::SurfacePlacement& placement, bool visible) {
  const auto& r = placement.screen;
  editor_->set_layout(protocol::Place{r.x, r.y, r.width, r.height, placement.scale}, visible);
}

void EditorSurface::put_work(const std::string& handle) { editor_->put_work(handle); }
void EditorSurface::detach() { editor_->detach(); }
ns::Result EditorSurface::restart() { return editor_->restart(); }
void EditorSurface::focus() { editor_->focus_editor(true); }
void EditorSurface::occlude(bool occluded) { editor_->set_occluded(occluded); }
std::expected<ns::ExportedImage, std::string> EditorSurface::export_image() { return editor_->export_image(); }
ns::UnsavedReport EditorSurface::unsaved(std::chrono::milliseconds timeout) { return editor_->unsaved(timeout); }
ns::SaveOutcome EditorSurface::save_all() { return editor_->save_all(); }
ns::Result EditorSurface::discard_all() { return editor_->discard_all(); }
ns::QuitOutcome EditorSurface::quit() { return editor_->quit(); }

}  // namespace tessary::editor_host
