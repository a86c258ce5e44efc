#pragma once

// Helpers shared by the editor host's tests.

#include "base/result.hpp"
#include "base/test_support.hpp"
#include "editor-host/session.hpp"
#include "editor-host/transport.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessary::editor_host::test {

using namespace std::chrono_literals;

// The stand-in editor program built beside the tests (defined in process_test.cpp, the one file
// that is given its path).
std::string standin_program();

// An io_context run by `threads` threads for the life of the object.
class IoThreads {
 public:
  explicit IoThreads(unsigned threads = 2) : guard_(asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThreads() { stop(); }
  void stop() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

using test_support::Recorder;

struct LogLine {
  std::string event;
  nlohmann::json data;
};

inline auto has_event(const std::string& event) {
  return [event](const std::vector<LogLine>& lines) {
    for (const auto& l : lines)
      if (l.event == event) return true;
    return false;
  };
}

inline std::vector<LogLine> events_named(const std::vector<LogLine>& lines, const std::string& event) {
  std::vector<LogLine> out;
  for (const auto& l : lines)
    if (l.event == event) out.push_back(l);
  return out;
}

}  // namespace tessary::editor_host::test

#include "editor-host/editor.hpp"
#include "native-surface/surface.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <filesystem>
#include <fstream>

namespace tessary::editor_host::test {

// The hub as the editor host sees it: every call recorded.
class FakeServices final : public native_surface::HubServices {
 public:
  void status_changed(const native_surface::StatusReport& report) override { statuses.add(report.status); }
  std::optional<native_surface::WorkItem> take_work(std::string_view handle) override {
    std::lock_guard lock(work_mutex);
    auto it = work.find(std::string(handle));
    if (it == work.end()) return std::nullopt;
    auto item = std::move(it->second);
    work.erase(it);
    return item;
  }
  void add_work(const std::string& handle, native_surface::WorkItem item) {
    std::lock_guard lock(work_mutex);
    work[handle] = std::move(item);
  }
  void log(std::string_view event, const nlohmann::json& data) override {
    logs.add({std::string(event), data});
    if (on_log) on_log(event);
  }
  void title_changed(const native_surface::TitleChange& change) override { titles.add(change); }
  void attention(std::string_view tool, std::string_view reason) override {
    calls.add("attention " + std::string(tool) + " " + std::string(reason));
  }
  void hub_key(std::string_view tool, std::string_view accel) override {
    calls.add("key " + std::string(tool) + " " + std::string(accel));
  }
  void quit_requested(std::string_view tool, std::string_view source) override {
    calls.add("quit " + std::string(tool) + " " + std::string(source));
  }
  void hub_window(native_surface::HubWindowAction action) override {
    calls.add("hub-window " + std::string(native_surface::text_form(action)));
  }
  void keyboard_to_hub(std::string_view tool) override { calls.add("keyboard-to-hub " + std::string(tool)); }

  // Called after each log line is recorded, on the thread that writes it; set it before the
  // editor host is started.
  std::function<void(std::string_view event)> on_log;
  Recorder<native_surface::SurfaceStatus> statuses;
  Recorder<LogLine> logs;
  Recorder<native_surface::TitleChange> titles;
  Recorder<std::string> calls;
  std::mutex work_mutex;
  std::map<std::string, native_surface::WorkItem> work;
};

inline auto last_status_is(native_surface::SurfaceStatus status) {
  return [status](const std::vector<native_surface::SurfaceStatus>& all) { return !all.empty() && all.back() == status; };
}

inline auto count_of(const std::string& event, std::size_t n) {
  return [event, n](const std::vector<LogLine>& lines) { return events_named(lines, event).size() >= n; };
}

using Knobs = std::vector<std::pair<std::string, std::string>>;

// An editor host that launches the stand-in with `knobs`, at millisecond durations.
struct EditorRig {
  EditorRig(const EditorRig&) = delete;
  explicit EditorRig(Knobs knobs = {},
                     const std::function<void(EditorConfig&)>& tune = {})
      : services(std::make_shared<FakeServices>()),
        host("lumetto", "lumetto", std::make_shared<native_surface::StatusMap>(), services) {
    EditorConfig config;
    config.hub_version = "0.1.7";
    config.hub_keys = {"Ctrl+T"};
    config.hello_timeout = std::chrono::seconds(10);
    config.ping_every = std::chrono::milliseconds(20);
    config.pong_timeout = std::chrono::seconds(5);
    config.restart_delay = std::chrono::milliseconds(10);
    config.link_close_grace = std::chrono::milliseconds(500);
    config.launcher = std::make_shared<SystemLauncher>();
    config.work_dir = dir / "work";
    // Headless unless a test gives the stand-in a display.
    if (std::none_of(knobs.begin(), knobs.end(), [](const auto& k) { return k.first == "DISPLAY"; }))
      knobs.emplace_back("DISPLAY", "");
    config.resolve = [this, knobs]() -> base::Result<LaunchSpec> {
      LaunchSpec spec;
      spec.program = standin_program();
      spec.env = knobs;
      spec.log = dir / ("editor-" + std::to_string(++resolved) + ".log");
      return spec;
    };
    config.on_launch = [this](const LaunchEvent& e) { launches.add(e); };
    if (tune) tune(config);
    editor = Editor::create(std::move(config)).value();
  }
  ~EditorRig() { editor->shutdown(); }

  // What the stand-in of launch `n` printed.
  std::string output(int n) { return test_support::read_file(dir / ("editor-" + std::to_string(n) + ".log")); }
  std::vector<LogLine> logs() { return services->logs.items(); }

  test_support::TempDir dir;
  std::atomic<int> resolved{0};
  std::shared_ptr<FakeServices> services;
  native_surface::SurfaceHost host;
  Recorder<LaunchEvent> launches;
  std::shared_ptr<Editor> editor;
};

// A control pipe of the stand-in.
class ControlPipe {
 public:
  explicit ControlPipe(const std::filesystem::path& path) : path_(path) {
    ::mkfifo(path.c_str(), 0600);
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~ControlPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(const std::string& command) {
    const std::string line = command + "\n";
    EXPECT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Holds every thread that passes it until the test opens it: the test acts while the editor
// host waits at a known step.
class Gate {
 public:
  void pass() {
    reached_.add(true);
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  // Waits until a thread has come to the gate.
  bool wait_reached() const { return reached_.wait_for([](const auto& r) { return !r.empty(); }); }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  Recorder<bool> reached_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Opens the gate when it goes out of scope. Declared after the editor host's rig, it lets a
// held thread go before the rig shuts the runtime down, however the test ends.
struct OpenAtEnd {
  std::shared_ptr<Gate> gate;
  ~OpenAtEnd() { gate->open(); }
};

// A private X server for a test: Xvfb on a free display, ended with the object. It never holds
// the test's output: its standard streams go to /dev/null and it keeps no other descriptor of
// the test process. A test that dies half way (Xlib's default handler of an X error exits at
// once, without the test's destructors) takes its server with it: the server is killed when the
// thread that started it ends, so start it on the test's own thread.
class XServer {
 public:
  explicit XServer(const std::string& screen = "1280x800x24") {
    // Everything the child needs is made before the fork: after it, a child of a process with
    // threads may only make calls that are safe in a signal handler.
    std::string program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / "Xvfb";
      if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
        program = candidate.string();
        break;
      }
      start = end + 1;
    }
    if (program.empty()) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Xvfb writes the display's number to descriptor 3 once it takes clients.
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = null < 0 ? -1 : ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (fds[1] == 3) ::fcntl(3, F_SETFD, 0);
      else ::dup2(fds[1], 3);
      ::close_range(4, ~0U, 0);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    if (null >= 0) ::close(null);
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (pid_ > 0 && ::poll(&p, 1, 20'000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Its DISPLAY value; empty when it did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tessary::editor_host::test
