#pragma once

// Small helpers shared by the hub's tests, beside the libraries' shared ones
// (base/test_support.hpp), which this namespace takes in.

#include "base/result.hpp"
#include "base/test_support.hpp"
#include "hub/fake_window.hpp"
#include "framework/app.hpp"
#include "hub/environment.hpp"
#include "hub/external.hpp"
#include "native-surface/surface.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tessary::hub::test_support {

// The libraries' shared helpers are the hub's too: within the hub's namespace this one hides
// theirs, so it takes them in.
using namespace ::tessary::test_support;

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

// Checks `done` every millisecond for 30 s at most; whether it came true.
inline bool poll(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An application without windows: posted work runs at once, emitted events, exit requests and
// hides are recorded.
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
  void hide() override { ++hides; }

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
  int hides = 0;  // main thread only
  base::Runtime rt{2, 2};
};

// An opener that records the addresses it is given and opens nothing; it fails with
// `fail_with` when that is set.
class RecordingOpener final : public external::Opener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> fail_with;
  base::Result<void> open(const std::string& address) override {
    opened.push_back(address);
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }
};

// Surface services that tell nobody; a test's own services override what it watches.
class QuietServices : public native_surface::HubServices {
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

// Standard output (where the log writes) sent to a file while the object lives.
class LogCapture {
 public:
  LogCapture() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~LogCapture() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    // What the test framework wrote meanwhile (failures) goes back to standard output.
    std::istringstream in(read_file(path()));
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("{\"")) std::printf("%s\n", line.c_str());
    }
  }
  // The data of every line with this event, in order, each with its "t_ms".
  std::vector<std::pair<nlohmann::json, double>> lines(std::string_view event) const {
    std::vector<std::pair<nlohmann::json, double>> out;
    std::istringstream in(read_file(path()));
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == event) {
        out.emplace_back(j.value("data", nlohmann::json()), j["t_ms"].get<double>());
      }
    }
    return out;
  }

 private:
  std::filesystem::path path() const { return dir_.path() / "log"; }
  TempDir dir_;
  int saved_ = -1;
};

// Runs an awaitable on the app's runtime and waits for its end (60 s at most).
inline void run(FakeApp& app, asio::awaitable<void> task) {
  std::promise<void> done;
  app.rt.spawn([](asio::awaitable<void> t, std::promise<void>& p) -> asio::awaitable<void> {
    co_await std::move(t);
    p.set_value();
  }(std::move(task), done));
  if (done.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("task did not end");
  }
}
template <class T>
T run(FakeApp& app, asio::awaitable<T> task) {
  std::promise<T> done;
  app.rt.spawn([](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), done));
  auto f = done.get_future();
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) throw std::runtime_error("task did not end");
  return f.get();
}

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

// A configuration on `channel` with the development overrides that the environment gives it,
// as start-up reads them; nothing else is set.
inline HubConfig config_on(std::string channel) {
  HubConfig config;
  config.channel = std::move(channel);
  config.dev = DevOverrides::from_env(config.channel);
  return config;
}

// A native tool with a scripted unsaved state and scripted answers; it journals every call.
class ScriptedSurface final : public native_surface::NativeSurface {
 public:
  native_surface::UnsavedReport report;
  native_surface::SaveOutcome save = native_surface::SaveOutcome::Saved();
  native_surface::QuitOutcome quit_outcome = native_surface::QuitOutcome::Quit();

  base::Result<void> attach(native_surface::SurfaceHost, native_surface::HubWindowHandle) override {
    return {};
  }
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
  base::Result<void> discard_all() override {
    record("discard");
    return {};
  }
  native_surface::QuitOutcome quit() override {
    record("quit");
    return quit_outcome;
  }
  std::vector<std::string> journal() { return journal_.items(); }

 private:
  void record(std::string call) { journal_.add(std::move(call)); }
  Recorder<std::string> journal_;
};

}  // namespace tessary::hub::test_support
