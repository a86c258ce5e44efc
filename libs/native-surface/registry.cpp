/*
 * Routes placement requests, start-up preparation and transfer handles to surfaces registered by
 * name. Methods that call a surface first read or change its slot under a lock, take a shared
 * pointer out, and make the call once the lock is gone. A slot goes from Detached through
 * Attaching to Attached in `set` and back in `detach_all`; `prepare` adds a host beside that state
 * without changing it. Handles given to `notify_work` wait in the slot until an attach or a
 * prepare succeeds, and whichever does empties the queue.
 */
#include "native-surface/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace tessary::native_surface {
namespace {

std::unexpected<std::string> unknown_surface(std::string_view name) {
  return std::unexpected(fmt::format("unknown native surface: {}", name));
}

}  // namespace

SurfaceRegistry::SurfaceRegistry(std::shared_ptr<HubServices> services)
    : services_(std::move(services)), statuses_(std::make_shared<StatusMap>()) {}

void SurfaceRegistry::register_surface(std::string name, std::shared_ptr<NativeSurface> surface) {
  Slot slot{.surface = std::move(surface)};
  // Locals are destroyed in reverse order, so this must stay declared above the lock. Below it,
  // the old surface's destructor could run with the mutex held if the slot was its last owner.
  Slot replaced;  // dropped after the lock is released
  std::lock_guard lock(surfaces_mutex_);
  if (auto it = surfaces_.find(name); it != surfaces_.end()) {
    replaced = std::exchange(it->second, std::move(slot));
  } else {
    surfaces_.emplace(std::move(name), std::move(slot));
  }
}

// The check and the write use the two locks one after the other. The name stays valid in between
// because slots are replaced but never erased.
base::Result<void> SurfaceRegistry::bind_tool(std::string_view tool, std::string_view name) {
  {
    std::lock_guard lock(surfaces_mutex_);
    if (!surfaces_.contains(std::string(name))) {
      return std::unexpected(fmt::format("cannot bind {}: unknown native surface: {}", tool, name));
    }
  }
  std::lock_guard lock(bindings_mutex_);
  bindings_.insert_or_assign(std::string(tool), std::string(name));
  return {};
}

base::Result<void> SurfaceRegistry::set(const HubWindow& window, std::string_view tool,
                                        std::string_view name, std::optional<CssRect> rect,
                                        double scale, std::vector<CssRect> covers) {
  // Zero, negative, infinite and NaN scales all fail here, for a hidden request too.
  if (!(std::isfinite(scale) && scale > 0)) {
    return std::unexpected(fmt::format("invalid scale: {}", display_form(scale)));
  }
  if (rect) {
    // The converted values are dropped: this only proves that the rectangle, and below it each
    // cover, can be converted before a slot or binding changes.
    if (auto checked = css_to_physical(*rect, scale); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    for (const CssRect& cover : covers) {
      if (auto checked = css_to_physical(cover, scale); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
  } else {
    covers.clear();
  }
  // Later placements divide by this value, so a window factor of 0 or NaN gives way to the
  // request's scale. With a request scale of 1.5, a later window scale of 3 then doubles the
  // surface.
  const double window_scale =
      std::isfinite(window.scale_factor) && window.scale_factor > 0 ? window.scale_factor : scale;
  const bool visible = rect.has_value();

  SurfacePlacement placement;
  std::shared_ptr<NativeSurface> surface;
  std::optional<SurfaceHost> host;
  bool first_attachment = false;
  bool attached = false;
  {
    std::lock_guard lock(surfaces_mutex_);
    auto it = surfaces_.find(std::string(name));
    if (it == surfaces_.end()) return unknown_surface(name);
    Slot& slot = it->second;
    LayoutRequest request{
        .tool_id = std::string(tool),
        .rect = rect ? rect : (slot.view ? slot.view->rect : std::nullopt),
        .scale = scale,
        .window_scale = window_scale,
        .visible = visible,
        .covers = std::move(covers),
    };
    // Computed before the request is moved into the slot on the next line.
    placement = Slot::placement(request, name, window.origin_x, window.origin_y, window_scale);
    slot.view = std::move(request);
    // Moving to Attaching under the lock claims the attachment for this call. A second `set`
    // arriving meanwhile stores its request and returns without attaching.
    if (slot.state == AttachState::Detached && visible) {
      slot.state = AttachState::Attaching;
      first_attachment = true;
      host = slot.host;
    } else {
      attached = slot.state == AttachState::Attached;
    }
    surface = slot.surface;
  }
  {
    // Reached only with a known surface name and valid numbers, so a refused request leaves the
    // old binding in place.
    std::lock_guard lock(bindings_mutex_);
    bindings_.insert_or_assign(std::string(tool), std::string(name));
  }

  if (!first_attachment) {
    if (attached) surface->layout(placement, visible);
    return {};
  }

  // A host left by `prepare` is reused and reports nothing here. A new one reports Starting before
  // `attach` runs, so that a status set from inside `attach` comes later and is the one kept.
  if (!host) {
    host.emplace(std::string(tool), std::string(name), statuses_, services_);
    host->set_status(SurfaceStatus::Starting());
  }
  base::Result<void> result = surface->attach(*host, window.handle);

  std::vector<std::string> replay;
  {
    std::lock_guard lock(surfaces_mutex_);
    auto it = surfaces_.find(std::string(name));
    // A slot registered anew while this attach ran belongs to another surface: leave it be.
    if (it != surfaces_.end() && it->second.surface == surface) {
      // The state change and the emptying of the queue share one lock with the test in
      // `notify_work`. A handle is therefore either in `replay` or sent straight to the surface,
      // not both and not neither.
      if (result) {
        it->second.state = AttachState::Attached;
        replay = std::exchange(it->second.pending, {});
      } else {
        // Detached again, so the next request with a rectangle retries; the waiting handles stay
        // queued.
        it->second.state = AttachState::Detached;
      }
    }
  }

  if (!result) {
    services_->log("native-attach-failed",
                   {{"toolId", tool}, {"surface", name}, {"error", result.error()}});
    host->set_status(SurfaceStatus::Crashed(result.error()));
    return std::unexpected(std::move(result.error()));
  }
  surface->layout(placement, true);
  if (!replay.empty()) {
    services_->log("native-work-replayed",
                   {{"toolId", tool}, {"surface", name}, {"handles", replay}});
    for (const auto& handle : replay) surface->put_work(handle);
  }
  return {};
}

base::Result<void> SurfaceRegistry::prepare(const HubWindow& window, std::string_view tool) {
  const auto name = surface_for(tool);
  if (!name) return std::unexpected(fmt::format("no native surface bound to {}", tool));

  std::shared_ptr<NativeSurface> surface;
  {
    std::lock_guard lock(surfaces_mutex_);
    auto it = surfaces_.find(*name);
    if (it == surfaces_.end()) return unknown_surface(*name);
    const Slot& slot = it->second;
    // An attachment in progress counts as well: the call succeeds without touching the surface.
    if (slot.state != AttachState::Detached || slot.host) return {};
    surface = slot.surface;
  }

  SurfaceHost host(std::string(tool), *name, statuses_, services_);
  if (base::Result<void> result = surface->prepare(host, window.handle); !result) {
    services_->log("native-prepare-failed",
                   {{"toolId", tool}, {"surface", *name}, {"error", result.error()}});
    host.set_status(SurfaceStatus::Crashed(result.error()));
    return std::unexpected(std::move(result.error()));
  }

  std::vector<std::string> replay;
  {
    std::lock_guard lock(surfaces_mutex_);
    auto it = surfaces_.find(*name);
    if (it != surfaces_.end() && it->second.surface == surface) {
      // Storing the host is what makes the slot ready for work while it is still Detached, so the
      // queue is taken under the same lock.
      it->second.host = std::move(host);
      replay = std::exchange(it->second.pending, {});
    }
  }
  services_->log("native-prepared", {{"toolId", tool}, {"surface", *name}});
  for (const auto& handle : replay) surface->put_work(handle);
  return {};
}

void SurfaceRegistry::reapply(std::int32_t origin_x, std::int32_t origin_y, double window_scale) {
  // The shared pointers keep these surfaces alive if a slot is replaced before its layout call.
  std::vector<std::pair<SurfacePlacement, std::shared_ptr<NativeSurface>>> layouts;
  {
    std::lock_guard lock(surfaces_mutex_);
    for (const auto& [name, slot] : surfaces_) {
      if (slot.state != AttachState::Attached || !slot.view || !slot.view->visible) continue;
      layouts.emplace_back(Slot::placement(*slot.view, name, origin_x, origin_y, window_scale),
                           slot.surface);
    }
  }
  for (const auto& [placement, surface] : layouts) surface->layout(placement, true);
}

std::vector<std::string> SurfaceRegistry::forget_placements(std::int32_t origin_x, std::int32_t origin_y,
                                                            double window_scale) {
  std::vector<std::pair<SurfacePlacement, std::shared_ptr<NativeSurface>>> hidden;
  {
    std::lock_guard lock(surfaces_mutex_);
    for (auto& [name, slot] : surfaces_) {
      if (!slot.view || !slot.view->visible) continue;
      // Set for slots that are not attached too, so their stored requests no longer count as
      // shown. Covers go before the placement is computed, which leaves the hidden layout without
      // any.
      slot.view->visible = false;
      slot.view->covers.clear();
      if (slot.state != AttachState::Attached) continue;
      hidden.emplace_back(Slot::placement(*slot.view, name, origin_x, origin_y, window_scale), slot.surface);
    }
  }
  std::vector<std::string> names;
  for (const auto& [placement, surface] : hidden) {
    surface->layout(placement, false);
    names.push_back(placement.surface);
  }
  // The map has no fixed order, so the names are sorted for a stable answer.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<StatusReport> SurfaceRegistry::status(std::string_view tool) const {
  const auto name = surface_for(tool);
  if (!name) return std::nullopt;
  return statuses_->get(*name);
}

std::optional<std::string> SurfaceRegistry::surface_for(std::string_view tool) const {
  std::lock_guard lock(bindings_mutex_);
  auto it = bindings_.find(std::string(tool));
  if (it == bindings_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<NativeSurface> SurfaceRegistry::surface_of(std::string_view tool) const {
  const auto name = surface_for(tool);
  if (!name) return nullptr;
  std::lock_guard lock(surfaces_mutex_);
  auto it = surfaces_.find(*name);
  return it == surfaces_.end() ? nullptr : it->second.surface;
}

std::vector<BoundSurface> SurfaceRegistry::bound() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  {
    std::lock_guard lock(bindings_mutex_);
    pairs.assign(bindings_.begin(), bindings_.end());
  }
  // Sorting first lets the loop keep the first tool seen for a surface. With Beta, alpha and zeta
  // on one surface and mid on another, the result is Beta and mid.
  std::sort(pairs.begin(), pairs.end());  // bytewise by tool id, then by surface name

  std::vector<BoundSurface> result;
  std::set<std::string> taken;
  std::lock_guard lock(surfaces_mutex_);
  for (auto& [tool, name] : pairs) {
    if (taken.contains(name)) continue;
    auto it = surfaces_.find(name);
    if (it == surfaces_.end()) continue;
    taken.insert(name);
    result.push_back({.tool_id = std::move(tool), .surface = it->second.surface});
  }
  return result;
}

std::optional<WorkRoute> SurfaceRegistry::notify_work(std::string_view tool,
                                                      std::string_view handle) {
  const auto name = surface_for(tool);
  if (!name) return std::nullopt;
  std::shared_ptr<NativeSurface> surface;
  {
    std::lock_guard lock(surfaces_mutex_);
    auto it = surfaces_.find(*name);
    if (it == surfaces_.end()) return std::nullopt;
    Slot& slot = it->second;
    // Readiness is tested and the handle queued under one lock; otherwise an attach could empty
    // the queue in between and leave this handle behind.
    if (!slot.ready_for_work()) {
      slot.pending.emplace_back(handle);
      return WorkRoute::Queued;
    }
    surface = slot.surface;
  }
  surface->put_work(std::string(handle));
  return WorkRoute::Delivered;
}

bool SurfaceRegistry::forget_work(std::string_view handle) {
  bool removed = false;
  std::lock_guard lock(surfaces_mutex_);
  for (auto& [name, slot] : surfaces_) {
    // Removes repeats within a queue as well, and goes on to the other slots after a match.
    removed |= std::erase(slot.pending, handle) > 0;
  }
  return removed;
}

void SurfaceRegistry::detach_all() {
  std::vector<std::shared_ptr<NativeSurface>> detached;
  // Declared outside the locked block so that the hosts are released after it.
  std::vector<SurfaceHost> dropped;  // released after the lock
  {
    std::lock_guard lock(surfaces_mutex_);
    for (auto& [name, slot] : surfaces_) {
      if (slot.state != AttachState::Attached && !slot.host) continue;
      // The slot is Detached and without a host before `detach` runs, so work offered from inside
      // that call is queued.
      slot.state = AttachState::Detached;
      if (slot.host) dropped.push_back(*std::exchange(slot.host, std::nullopt));
      detached.push_back(slot.surface);
    }
  }
  for (const auto& surface : detached) surface->detach();
}

}  // namespace tessary::native_surface
