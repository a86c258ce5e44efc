/*
 * Connects a surface to the hub and supplies the optional surface operations. Host calls add the
 * tool id and surface name to what they are given and pass it to the shared services. The default
 * operations either succeed without doing work or, for restart and image export, return an error
 * text.
 */
#include "native-surface/surface.hpp"

namespace tessary::native_surface {

std::string_view text_form(HubWindowAction action) {
  switch (action) {
    case HubWindowAction::HideApp:
      return "HideApp";
    case HubWindowAction::Minimize:
      return "Minimize";
  }
  return "";
}

SurfaceHost::SurfaceHost(std::string tool_id, std::string surface,
                         std::shared_ptr<StatusMap> statuses, std::shared_ptr<HubServices> services)
    : tool_id(std::move(tool_id)),
      surface(std::move(surface)),
      statuses(std::move(statuses)),
      services(std::move(services)) {}

void SurfaceHost::set_status(SurfaceStatus status) const {
  StatusReport report{.tool_id = tool_id, .surface = surface, .status = std::move(status)};
  // Storing first lets a service that reads the status during the next call see this report.
  statuses->store(report);
  services->status_changed(report);
}

std::optional<SurfaceStatus> SurfaceHost::status() const {
  // The lookup ignores the tool id, so the status may come from another tool's host. The report is
  // a copy, so moving out of it leaves the map intact.
  if (auto report = statuses->get(surface)) return std::move(report->status);
  return std::nullopt;
}

void SurfaceHost::set_title(std::string title, bool dirty, std::uint32_t documents) const {
  services->title_changed(TitleChange{
      .tool_id = tool_id,
      .surface = surface,
      .title = std::move(title),
      .dirty = dirty,
      .documents = documents,
  });
}

base::Result<void> NativeSurface::prepare(SurfaceHost /*host*/, HubWindowHandle /*window*/) {
  return {};
}

base::Result<void> NativeSurface::restart() {
  return std::unexpected(std::string("this native surface cannot restart"));
}

base::Result<ExportedImage> NativeSurface::export_image() {
  return std::unexpected(std::string("this native surface cannot export an image"));
}

UnsavedReport NativeSurface::unsaved(std::chrono::milliseconds /*timeout*/) {
  return {};
}

SaveOutcome NativeSurface::save_all() {
  return SaveOutcome::Saved();
}

base::Result<void> NativeSurface::discard_all() {
  return {};
}

QuitOutcome NativeSurface::quit() {
  return QuitOutcome::Quit();
}

}  // namespace tessary::native_surface
