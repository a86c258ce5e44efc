/*
 * Stands in for the hub and for a native surface in tests, so a test can drive one side of the
 * contract and read back what the other side was told. RecordingServices files notifications by
 * kind, so order is kept within a list but not between lists; RecordingSurface writes a single
 * journal that shows the order of its calls. Both record a call before running its hook, so a hook
 * that reads the fake back finds the call there. The hooks are plain members read without a lock:
 * set them before another thread can call the fake.
 */
#pragma once

// Recording fakes of both sides of the native-surface contracts, for tests only.

#include "base/test_support.hpp"
#include "native-surface/surface.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessary::native_surface::testing {

// The hub side: remembers every call, in order. Thread-safe.
class RecordingServices : public HubServices {
 public:
  struct LogLine {
    std::string event;
    nlohmann::json data;
  };

  // Called from status_changed with no lock of the fake held.
  std::function<void(const StatusReport&)> on_status;

  void status_changed(const StatusReport& report) override {
    statuses_.add(report);
    if (on_status) on_status(report);
  }
  // Hands an item out once: it is moved out of the map and its entry erased under one lock, so of
  // two threads asking for the same handle only one gets it. A handle that was not put, or was
  // already taken, gives nullopt.
  std::optional<WorkItem> take_work(std::string_view handle) override {
    std::lock_guard lock(work_mutex_);
    auto it = work_.find(std::string(handle));
    if (it == work_.end()) return std::nullopt;
    WorkItem item = std::move(it->second);
    work_.erase(it);
    return item;
  }
  void log(std::string_view event, const nlohmann::json& data) override {
    logs_.add({std::string(event), data});
  }
  void title_changed(const TitleChange& change) override { titles_.add(change); }
  // Calls without a list of their own become text lines in one shared list, which keeps their
  // order relative to each other. Tool t1 with reason bell gives "attention t1 bell".
  void attention(std::string_view tool_id, std::string_view reason) override {
    other(fmt::format("attention {} {}", tool_id, reason));
  }
  void hub_key(std::string_view tool_id, std::string_view accelerator) override {
    other(fmt::format("hub_key {} {}", tool_id, accelerator));
  }
  void quit_requested(std::string_view tool_id, std::string_view source) override {
    other(fmt::format("quit_requested {} {}", tool_id, source));
  }
  void hub_window(HubWindowAction action) override {
    other(fmt::format("hub_window {}", text_form(action)));
  }
  void keyboard_to_hub(std::string_view tool_id) override {
    other(fmt::format("keyboard_to_hub {}", tool_id));
  }

  // Putting a handle again before it is taken replaces the earlier item, so at most one item waits
  // per handle.
  void put_work(std::string handle, WorkItem item) {
    std::lock_guard lock(work_mutex_);
    work_.insert_or_assign(std::move(handle), std::move(item));
  }
  std::vector<StatusReport> statuses() const { return statuses_.items(); }
  std::vector<LogLine> logs() const { return logs_.items(); }
  std::vector<std::string> log_events() const {
    std::vector<std::string> events;
    for (const auto& line : logs_.items()) events.push_back(line.event);
    return events;
  }
  std::vector<TitleChange> titles() const { return titles_.items(); }
  std::vector<std::string> others() const { return others_.items(); }

 private:
  void other(std::string call) { others_.add(std::move(call)); }

  test_support::Recorder<StatusReport> statuses_;
  test_support::Recorder<LogLine> logs_;
  test_support::Recorder<TitleChange> titles_;
  test_support::Recorder<std::string> others_;
  std::mutex work_mutex_;
  std::map<std::string, WorkItem> work_;
};

// A surface that writes every call into a journal ("attach lumetto", "layout visible 20,40
// 600x400 screen 120,140 scale 2", with " covers 130,150 40x20 ..." when the page draws over
// it, "put_work h1", "detach"), keeps its host and runs optional hooks inside its calls (with
// no lock of the fake held). Thread-safe.
class RecordingSurface : public NativeSurface {
 public:
  std::function<base::Result<void>(const SurfaceHost&)> on_prepare;
  std::function<base::Result<void>(const SurfaceHost&)> on_attach;
  std::function<void(const SurfacePlacement&, bool)> on_layout;
  std::function<void(const std::string&)> on_put_work;
  std::function<void()> on_detach;

  // The hook decides the result, and the host is kept only on success: after a failed prepare,
  // host() still gives whatever was kept before. The hook runs before the move because it reads
  // the same host object.
  base::Result<void> prepare(SurfaceHost host, HubWindowHandle window) override {
    record(fmt::format("prepare {} window {}", host.tool_id, window.id));
    base::Result<void> result = on_prepare ? on_prepare(host) : base::Result<void>{};
    if (result) keep(std::move(host));
    return result;
  }
  base::Result<void> attach(SurfaceHost host, HubWindowHandle window) override {
    record(fmt::format("attach {} window {}", host.tool_id, window.id));
    base::Result<void> result = on_attach ? on_attach(host) : base::Result<void>{};
    if (result) keep(std::move(host));
    return result;
  }
  void layout(const SurfacePlacement& placement, bool visible) override {
    const auto& r = placement.rect;
    const auto& s = placement.screen;
    std::string covers;
    // Each cover starts with its own space, so the list can follow the word covers directly: two
    // covers give " covers 1,2 3x4 5,6 7x8", and none adds nothing to the line.
    for (const auto& c : placement.covers) covers += fmt::format(" {},{} {}x{}", c.x, c.y, c.width, c.height);
    record(fmt::format("layout {} {},{} {}x{} screen {},{} scale {}{}{}",
                       visible ? "visible" : "hidden", r.x, r.y, r.width, r.height, s.x, s.y,
                       placement.scale, covers.empty() ? "" : " covers", covers));
    if (on_layout) on_layout(placement, visible);
  }
  void put_work(const std::string& handle) override {
    record("put_work " + handle);
    if (on_put_work) on_put_work(handle);
  }
  void detach() override {
    record("detach");
    {
      // The inner scope frees the lock before the hook runs, so a hook may call host(), which
      // takes the same mutex, and finds no host.
      std::lock_guard lock(host_mutex_);
      host_.reset();
    }
    if (on_detach) on_detach();
  }

  std::vector<std::string> journal() const { return journal_.items(); }
  std::vector<std::string> take_journal() { return journal_.take(); }
  std::optional<SurfaceHost> host() const {
    std::lock_guard lock(host_mutex_);
    return host_;
  }

 private:
  void record(std::string call) { journal_.add(std::move(call)); }
  void keep(SurfaceHost host) {
    std::lock_guard lock(host_mutex_);
    host_ = std::move(host);
  }

  test_support::Recorder<std::string> journal_;
  mutable std::mutex host_mutex_;
  std::optional<SurfaceHost> host_;
};

}  // namespace tessary::native_surface::testing
