/*
 * Lets the hub drive the editor through the NativeSurface interface, while code that needs the
 * editor itself reaches it through `editor()`.
 */
#pragma once

// The editor as a native surface of the hub's "lumetto" tab: every operation forwards to the
// one `Editor`.

#include "base/result.hpp"
#include "editor-host/editor.hpp"
#include "native-surface/surface.hpp"

#include <memory>

namespace tessary::editor_host {

class LumettoSurface final : public native_surface::NativeSurface {
 public:
  // The pointer must not be null: the methods use it without a check.
  explicit LumettoSurface(std::shared_ptr<Editor> editor) : editor_(std::move(editor)) {}
  // The reference is to the member, so copy the pointer to keep the editor beyond this surface's
  // life.
  const std::shared_ptr<Editor>& editor() const { return editor_; }

  base::Result<void> prepare(native_surface::SurfaceHost host,
                             native_surface::HubWindowHandle window) override;
  base::Result<void> attach(native_surface::SurfaceHost host,
                            native_surface::HubWindowHandle window) override;
  void layout(const native_surface::SurfacePlacement& placement, bool visible) override;
  void put_work(const std::string& handle) override;
  void detach() override;
  base::Result<void> restart() override;
  void focus() override;
  void occlude(bool occluded) override;
  base::Result<native_surface::ExportedImage> export_image() override;
  native_surface::UnsavedReport unsaved(std::chrono::milliseconds timeout) override;
  native_surface::SaveOutcome save_all() override;
  base::Result<void> discard_all() override;
  native_surface::QuitOutcome quit() override;

 private:
  // Shared ownership: the editor lives at least as long as this surface, and may outlive it.
  std::shared_ptr<Editor> editor_;
};

}  // namespace tessary::editor_host
