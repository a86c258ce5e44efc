#pragma once

// A native surface's status as the page sees it ("native://status"), and the map of each
// surface's latest report that a registry shares with its hosts.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessary::native_surface {

// The state of one native surface.
struct SurfaceStatus {
  enum class Kind { NotInstalled, Starting, Ready, NotResponding, Crashed, Exited };
  Kind kind = Kind::Starting;
  std::string reason;  // NotInstalled and Crashed only

  static SurfaceStatus NotInstalled(std::string reason) {
    return {Kind::NotInstalled, std::move(reason)};
  }
  static SurfaceStatus Starting() { return {Kind::Starting, {}}; }
  static SurfaceStatus Ready() { return {Kind::Ready, {}}; }
  static SurfaceStatus NotResponding() { return {Kind::NotResponding, {}}; }
  static SurfaceStatus Crashed(std::string reason) { return {Kind::Crashed, std::move(reason)}; }
  static SurfaceStatus Exited() { return {Kind::Exited, {}}; }

  bool has_reason() const { return kind == Kind::NotInstalled || kind == Kind::Crashed; }
  // The JSON value of "status": "not_installed", "starting", "ready", ...
  std::string_view json_value() const;

  bool operator==(const SurfaceStatus&) const = default;
};

// One surface's current status.
struct StatusReport {
  std::string tool_id;  // the tool whose host reported it
  std::string surface;
  SurfaceStatus status;

  bool operator==(const StatusReport&) const = default;
};

// JSON form: "toolId", "surface", "status", then "reason" for not_installed and crashed.
template <class Json>
void to_json(Json& j, const StatusReport& report) {
  j = Json::object();
  j["toolId"] = report.tool_id;
  j["surface"] = report.surface;
  j["status"] = report.status.json_value();
  if (report.status.has_reason()) j["reason"] = report.status.reason;
}

// The latest report of each surface, by surface name; shared by a registry and every host it
// creates. The lock is held only while one entry is stored or read.
class StatusMap {
 public:
  void store(StatusReport report);
  std::optional<StatusReport> get(std::string_view surface) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, StatusReport> reports_;
};

}  // namespace tessary::native_surface
