#pragma once

// Helpers shared by the tests of the libraries (included by *_test.cpp files only).

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <stdexcept>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary::test_support {

// What a fake writes down as it is called, from any thread, in order: appended, read as a copy
// and waited for with a time limit.
template <class T>
class Recorder {
 public:
  void add(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // The items so far, leaving none.
  std::vector<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }
  // Waits until `done` holds for the items, `limit` at most; answers whether it holds. `done`
  // runs under the recorder's lock: it must not call the recorder.
  bool wait_for(const std::function<bool(const std::vector<T>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(items_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<T> items_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command line; true when it exits with status 0.
inline bool run(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` in a forked child process whose limit of open descriptors is `limit`. Returns the
// child's exit status: 0 when `body` returned true, 1 when it returned false; -1 when the
// child did not exit by itself.
template <class Body>
int in_child_with_descriptor_limit(rlim_t limit, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit lowered{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pid of a child process that has ended and been reaped: a process that no longer runs
// (until the system hands the pid out again, which takes a full turn of the pid range).
inline pid_t pid_of_an_ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) throw std::runtime_error("could not run a child process");
  return pid;
}

// Runs `body` on a thread of its own that obeys file permission bits even when the process
// runs as root: the thread drops the capabilities that override them before it calls `body`
// (capabilities belong to each thread on Linux, so the rest of the process keeps them). True
// when the capabilities could be dropped and `body` returned true.
template <class Body>
bool obeying_file_permissions(Body body) {
  bool ok = false;
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[0].effective &= ~(1u << cap);
    if (::syscall(SYS_capset, &header, data) != 0) return;
    ok = body();
  });
  worker.join();
  return ok;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Whether a thread of this name runs in the process (one that has ended is gone from the
// process's tasks once everything it kept per thread has been freed).
inline bool thread_running(std::string_view name) {
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
       task.increment(error)) {
    std::ifstream comm(task->path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Key pairs made by the real minisign program at test time, in a private folder that goes
// with the object (no secret key outlives the test).
class MinisignKeys {
 public:
  // Makes the key pair `name` (files <name>.pub and <name>.key).
  void generate(const std::string& name) {
    EXPECT_TRUE(run("minisign -G -W -p " + file(name + ".pub") + " -s " + file(name + ".key") + " >/dev/null"));
  }
  // The public-key file of `name`.
  std::string public_key_file(const std::string& name) const { return read_file(dir_ / (name + ".pub")); }
  // The signature file over `message` made with `name`; `options` such as "-l" (legacy) or "-t text".
  std::string sign(const std::string& name, std::string_view message, const std::string& options = "") {
    write_file(dir_ / "to-sign", message);
    return sign_file(name, dir_ / "to-sign", options);
  }
  // The same over the file at `path` (which is never read into memory here).
  std::string sign_file(const std::string& name, const std::filesystem::path& path, const std::string& options = "") {
    EXPECT_TRUE(run("minisign -S -s " + file(name + ".key") + " " + options + " -m '" + path.string() + "' -x " +
                    file("to-sign.minisig") + " >/dev/null"));
    return read_file(dir_ / "to-sign.minisig");
  }

 private:
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

// A log sink that keeps every line, for tests of code that logs.
class LogRecorder final : public base::log::Sink {
 public:
  struct Line {
    std::string source;
    std::string event;
    nlohmann::json data;
  };

  void write(std::string_view source, std::string_view event, nlohmann::json data) override {
    lines_.add({std::string(source), std::string(event), std::move(data)});
  }
  std::vector<Line> lines() const { return lines_.items(); }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& line : lines_.items()) out.push_back(line.event);
    return out;
  }
  // The first line with this event, waiting for it (30 s at most).
  std::optional<Line> wait_for(std::string_view event) {
    std::optional<Line> found;
    lines_.wait_for([&](const std::vector<Line>& lines) {
      for (const auto& line : lines) {
        if (line.event == event) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  Recorder<Line> lines_;
};

// Line `index` of a text (lines end with "\n"), and the text with that line replaced.
inline std::string line_of(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}
inline std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  return text.substr(0, start) + line + (end == std::string::npos ? "" : text.substr(end));
}

}  // namespace tessary::test_support
