#pragma once

// The registry between the page's tabs and the native surfaces: which surface serves which tool,
// attaching and laying a surface out as the page places its tab, preparing it at start, and
// queueing transfers until it can take them. Any thread; the lock rules are written on
// `SurfaceRegistry`.

#include "native-surface/geometry.hpp"
#include "native-surface/surface.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary::native_surface {

// The front end's last placement request for a surface.
struct LayoutRequest {
  std::string tool_id;
  std::optional<CssRect> rect;  // the last rectangle given; a request without one keeps it
  double scale = 1.0;           // the front end's scale of that request
  double window_scale = 1.0;    // the hub window's scale factor at that request
  bool visible = false;         // that request carried a rectangle
  // What the page draws over the rectangle, in the same CSS pixels; only with a rectangle.
  std::vector<CssRect> covers;
};

enum class AttachState { Detached, Attaching, Attached };

// One registered surface.
struct Slot {
  std::shared_ptr<NativeSurface> surface;
  std::optional<SurfaceHost> host;  // present after a successful prepare
  std::optional<LayoutRequest> view;
  std::vector<std::string> pending;  // transfer handles waiting for the surface, oldest first
  AttachState state = AttachState::Detached;

  // Attached, or prepared.
  bool ready_for_work() const { return state == AttachState::Attached || host.has_value(); }

  // The placement of a stored request for a window whose content origin and scale are given:
  // the request's scale follows the ratio of the new window scale to the one at the request
  // (when both are positive); a request without a valid rectangle gives an empty rectangle at
  // the content origin.
  static SurfacePlacement placement(const LayoutRequest& request, std::string_view surface,
                                    std::int32_t origin_x, std::int32_t origin_y,
                                    double window_scale);
};

// The result of offering work to a tool's surface.
enum class WorkRoute { Queued, Delivered };

// The hub window as `set` and `prepare` need it for one call.
struct HubWindow {
  HubWindowHandle handle;
  double scale_factor = 1.0;  // physical pixels per point
  std::int32_t origin_x = 0;  // content origin in physical screen pixels
  std::int32_t origin_y = 0;
};

// A bound tool and its surface, as the quit flow asks them.
struct BoundSurface {
  std::string tool_id;
  std::shared_ptr<NativeSurface> surface;
};

// The hub's native surfaces by name, the tools bound to them, their placement requests and
// the work waiting for them. Safe to call from any thread. Its two locks are never held
// together, and none is held while a surface or the services are called, so a surface may
// call back into the registry from any of its operations.
class SurfaceRegistry {
 public:
  explicit SurfaceRegistry(std::shared_ptr<HubServices> services);
  SurfaceRegistry(const SurfaceRegistry&) = delete;
  SurfaceRegistry& operator=(const SurfaceRegistry&) = delete;

  // Stores a new slot; one of the same name is replaced and dropped without `detach`.
  void register_surface(std::string name, std::shared_ptr<NativeSurface> surface);
  // Binds a tool to a registered surface, replacing the tool's earlier binding.
  base::Result<void> bind_tool(std::string_view tool, std::string_view name);

  // The front end's placement request: binds the tool, attaches the surface on the first
  // request with a rectangle (replaying waiting work after the first layout) and lays it out
  // afterwards. A request without a rectangle means the tab is hidden. `covers`: what the page
  // draws over the rectangle (its menus, drawers and notices), handed to the surface with each
  // placement of this request; a request without a rectangle has none.
  base::Result<void> set(const HubWindow& window, std::string_view tool, std::string_view name,
                         std::optional<CssRect> rect, double scale, std::vector<CssRect> covers = {});
  // Prepares the tool's surface at start-up, unless it is attached or prepared already.
  base::Result<void> prepare(const HubWindow& window, std::string_view tool);
  // Lays out again every attached, visible surface after the hub window moved or was rescaled.
  void reapply(std::int32_t origin_x, std::int32_t origin_y, double window_scale);
  // The front end that placed the surfaces is gone (its document was replaced, or its process
  // ended): every surface counts as not on screen until the front end places it again, and
  // each attached one that was shown is laid out hidden at its last placement. Bindings,
  // queues and the last rectangles stay. Answers the names of the surfaces hidden, in order.
  std::vector<std::string> forget_placements(std::int32_t origin_x, std::int32_t origin_y,
                                             double window_scale);

  std::optional<StatusReport> status(std::string_view tool) const;
  std::optional<std::string> surface_for(std::string_view tool) const;
  // The tool's surface, or null.
  std::shared_ptr<NativeSurface> surface_of(std::string_view tool) const;
  // Bound surfaces in tool-id order, each surface once, under the smallest tool id bound to it.
  std::vector<BoundSurface> bound() const;

  // Delivers a transfer handle to the tool's surface when it can take work, queues it
  // otherwise; none when the tool is unbound or its surface is unknown.
  std::optional<WorkRoute> notify_work(std::string_view tool, std::string_view handle);
  // Removes the handle from every queue; tells whether it was queued anywhere.
  bool forget_work(std::string_view handle);
  // Detaches every attached or prepared surface. Requests, queues and bindings stay.
  void detach_all();

 private:
  std::shared_ptr<HubServices> services_;
  std::shared_ptr<StatusMap> statuses_;
  mutable std::mutex surfaces_mutex_;
  std::unordered_map<std::string, Slot> surfaces_;
  mutable std::mutex bindings_mutex_;
  std::unordered_map<std::string, std::string> bindings_;
};

}  // namespace tessary::native_surface
