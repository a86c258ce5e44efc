#pragma once

// Small helpers shared by the hub's tests.

#include "base/test_support.hpp"
#include "framework/app.hpp"
#include "native-surface/surface.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tessary::hub::testing_support {

// A fresh private folder, removed with everything in it.
using TempDir = tessary::test_support::TempDir;

// A pipe whose reading end is drained on demand (non-blocking).
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int write_fd() const { return fds_[1]; }
  std::string drain() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fds_[2];
};

inline int null_fd() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks `done` every millisecond for 30 s at most; whether it came true.
inline bool poll(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Catches what this process writes to its standard output (the hub's log lines) from
// construction until `finish`, and hands back the log lines among it.
class CapturedLog {
 public:
  CapturedLog() {
    std::fflush(stdout);
    char name[] = "/tmp/tessary-stdout-XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(file_, STDOUT_FILENO);
  }
  ~CapturedLog() {
    restore();
    ::close(file_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Standard output as it was; the log lines written meanwhile, in order.
  std::vector<nlohmann::json> finish() {
    restore();
    std::vector<nlohmann::json> lines;
    std::string text;
    ::lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("{\"")) continue;
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int file_ = -1;
  int saved_ = -1;
};

// An application without windows: posted work runs at once, emitted events and exit requests
// are recorded.
class FakeApp final : public framework::App {
 public:
  bool post(std::function<void()> work) override {
    work();
    return true;
  }
  void emit_text(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(event, std::move(payload));
    changed.notify_all();
  }
  std::shared_ptr<framework::Window> window(std::string_view) override { return nullptr; }
  void exit(int code) override {
    std::lock_guard lock(mutex);
    exit_codes.push_back(code);
    changed.notify_all();
  }
  base::Runtime& runtime() override { return rt; }

  // Waits (30 s at most) until `done` holds, under the lock.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), done);
  }
  // The payload of the first event `name` emitted, waiting for it.
  std::optional<std::string> wait_event(const std::string& name) {
    std::optional<std::string> found;
    wait([&] {
      for (const auto& [event, payload] : emitted) {
        if (event == name) {
          found = payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<int> exit_codes;
  base::Runtime rt{2, 2};
};

// Surface services that tell nobody.
class QuietServices final : public native_surface::HubServices {
 public:
  void status_changed(const native_surface::StatusReport&) override {}
  std::optional<native_surface::WorkItem> take_work(std::string_view) override { return std::nullopt; }
  void log(std::string_view, const nlohmann::json&) override {}
  void title_changed(const native_surface::TitleChange&) override {}
  void attention(std::string_view, std::string_view) override {}
  void hub_key(std::string_view, std::string_view) override {}
  void quit_requested(std::string_view, std::string_view) override {}
  void hub_window(native_surface::HubWindowAction) override {}
  void keyboard_to_hub(std::string_view) override {}
};

// Sets (or unsets) one variable for the length of a scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A native tool with a scripted unsaved state and scripted answers; it journals every call.
class ScriptedSurface final : public native_surface::NativeSurface {
 public:
  native_surface::UnsavedReport report;
  native_surface::SaveOutcome save = native_surface::SaveOutcome::Saved();
  native_surface::QuitOutcome quit_outcome = native_surface::QuitOutcome::Quit();

  native_surface::Result attach(native_surface::SurfaceHost, native_surface::HubWindowHandle) override { return {}; }
  void layout(const native_surface::SurfacePlacement&, bool) override {}
  void put_work(const std::string&) override {}
  void detach() override { record("detach"); }
  void occlude(bool occluded) override { record(occluded ? "occlude" : "show"); }
  native_surface::UnsavedReport unsaved(std::chrono::milliseconds) override {
    record("unsaved");
    return report;
  }
  native_surface::SaveOutcome save_all() override {
    record("save");
    return save;
  }
  native_surface::Result discard_all() override {
    record("discard");
    return {};
  }
  native_surface::QuitOutcome quit() override {
    record("quit");
    return quit_outcome;
  }
  std::vector<std::string> journal() {
    std::lock_guard lock(mutex_);
    return journal_;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> journal_;
};

}  // namespace tessary::hub::testing_support
