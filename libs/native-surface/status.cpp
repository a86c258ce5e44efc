/*
 * Names each status kind for JSON and keeps one report per surface name behind a mutex. Reads
 * return copies, so a caller holds nothing inside the map once the lock is released.
 */
#include "native-surface/status.hpp"

namespace tessary::native_surface {

std::string_view SurfaceStatus::json_value() const {
  switch (kind) {
    case Kind::NotInstalled:
      return "not_installed";
    case Kind::Starting:
      return "starting";
    case Kind::Ready:
      return "ready";
    case Kind::NotResponding:
      return "not_responding";
    case Kind::Crashed:
      return "crashed";
    case Kind::Exited:
      return "exited";
  }
  return "";
}

void StatusMap::store(StatusReport report) {
  // The name needs its own string because the report holding it is moved into the map too.
  std::string surface = report.surface;
  std::lock_guard lock(mutex_);
  reports_.insert_or_assign(std::move(surface), std::move(report));
}

std::optional<StatusReport> StatusMap::get(std::string_view surface) const {
  std::lock_guard lock(mutex_);
  auto it = reports_.find(std::string(surface));
  if (it == reports_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tessary::native_surface
