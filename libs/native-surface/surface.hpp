#pragma once

// A native tool (a separate program whose window the hub places over a tab) is seen by the
// hub only through `NativeSurface`, and reaches the hub only through `HubServices`. Every
// implementation of both is called from several threads at once and must be safe for that.

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "native-surface/close.hpp"
#include "native-surface/geometry.hpp"
#include "native-surface/status.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::native_surface {

// What a surface reports when its window title or unsaved state changes.
struct TitleChange {
  std::string tool_id;
  std::string surface;
  std::string title;
  bool dirty = false;           // some document has unsaved changes
  std::uint32_t documents = 0;  // open documents

  bool operator==(const TitleChange&) const = default;
};

// JSON form: "toolId", "surface", "title", "dirty", "documents".
template <class Json>
void to_json(Json& j, const TitleChange& change) {
  j = Json::object();
  j["toolId"] = change.tool_id;
  j["surface"] = change.surface;
  j["title"] = change.title;
  j["dirty"] = change.dirty;
  j["documents"] = change.documents;
}

// What a surface may ask the hub to do with the hub window.
enum class HubWindowAction { HideApp, Minimize };
// "HideApp" or "Minimize".
std::string_view text_form(HubWindowAction action);

// An image exported by a surface.
struct ExportedImage {
  std::string name;  // file name offered to the user
  std::string mime;
  Bytes bytes;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;

  bool operator==(const ExportedImage&) const = default;
};

// Transferred bytes handed to a surface, as the front end stored them.
struct WorkItem {
  std::string name;
  std::string mime;
  Bytes bytes;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;

  bool operator==(const WorkItem&) const = default;
};

// The hub window as a surface sees it during one call: the X11 id of the window, opaque to
// this library (0 when the window is not realised). It stands for the window only during the
// call that receives it; a surface that needs the window later keeps what it derived from it.
struct HubWindowHandle {
  std::uint64_t id = 0;

  bool operator==(const HubWindowHandle&) const = default;
};

// What a surface may ask of the hub. No operation fails towards its caller; a surface passes
// its host's tool id as the tool id.
class HubServices {
 public:
  virtual ~HubServices() = default;

  // Informs the front end of a surface's status.
  virtual void status_changed(const StatusReport& report) = 0;
  // Takes a transfer out of the store; none when the handle is unknown.
  virtual std::optional<WorkItem> take_work(std::string_view handle) = 0;
  // Writes one log line of the native side; `data` is a plain object (keys in byte order).
  virtual void log(std::string_view event, const nlohmann::json& data) = 0;
  virtual void title_changed(const TitleChange& change) = 0;
  // Raises the hub window and tells the front end.
  virtual void attention(std::string_view tool_id, std::string_view reason) = 0;
  // A hub shortcut pressed while the tool had the keyboard.
  virtual void hub_key(std::string_view tool_id, std::string_view accelerator) = 0;
  // Starts the quit flow with the reason "<tool id>:<source>".
  virtual void quit_requested(std::string_view tool_id, std::string_view source) = 0;
  virtual void hub_window(HubWindowAction action) = 0;
  // Gives the keyboard back to the hub window.
  virtual void keyboard_to_hub(std::string_view tool_id) = 0;
};

// The handle a registry gives a surface when it prepares or attaches it. A copy shares the
// status map and the services. A surface keeps its host while prepared or attached.
struct SurfaceHost {
  std::string tool_id;  // the tool the surface serves in this attachment
  std::string surface;  // the registered surface name
  std::shared_ptr<StatusMap> statuses;
  std::shared_ptr<HubServices> services;

  SurfaceHost(std::string tool_id, std::string surface, std::shared_ptr<StatusMap> statuses,
              std::shared_ptr<HubServices> services);

  // Stores the report under the surface name, then (with no lock held) tells the services.
  // Every call reports, also when the status did not change.
  void set_status(SurfaceStatus status) const;
  // The status stored under the surface name, or none when nothing was reported yet.
  std::optional<SurfaceStatus> status() const;
  // Tells the services; nothing is stored.
  void set_title(std::string title, bool dirty, std::uint32_t documents) const;
};

// A native tool hosted in a tab. Only `attach`, `layout`, `put_work` and `detach` must be
// provided; a surface that keeps the other defaults takes part in quitting as a tool with
// nothing unsaved. The registry never calls a surface while it holds one of its locks. A
// failure's text is passed on to the user unchanged.
class NativeSurface {
 public:
  virtual ~NativeSurface() = default;

  // Once at start-up, against the main window, for a surface never attached nor prepared.
  // After success the surface receives work at once.
  virtual base::Result<void> prepare(SurfaceHost host, HubWindowHandle window);
  // When the tool's tab is first shown; `window` sent the placement request. The host is the
  // prepared one, if any.
  virtual base::Result<void> attach(SurfaceHost host, HubWindowHandle window) = 0;
  // Show the window at the placement's screen rectangle while visible; hide it otherwise.
  virtual void layout(const SurfacePlacement& placement, bool visible) = 0;
  // Bytes are waiting under `handle`; fetch them with `HubServices::take_work` (which gives
  // none when the front end took them back meanwhile).
  virtual void put_work(const std::string& handle) = 0;
  // Release the window and the tool (hub exit, hub update).
  virtual void detach() = 0;
  virtual base::Result<void> restart();
  virtual void focus() {}
  // Hide the window while occluded (the quit prompt shows over the hub window).
  virtual void occlude(bool /*occluded*/) {}
  // Runs on a blocking worker.
  virtual base::Result<ExportedImage> export_image();
  // Answers within `timeout`; sets `unknown` when it cannot tell.
  virtual UnsavedReport unsaved(std::chrono::milliseconds timeout);
  virtual SaveOutcome save_all();
  virtual base::Result<void> discard_all();
  virtual QuitOutcome quit();
};

}  // namespace tessary::native_surface
