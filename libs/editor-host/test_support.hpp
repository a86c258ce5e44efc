#pragma once

// Helpers shared by the editor host's tests.

#include "editor-host/session.hpp"
#include "editor-host/transport.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessary::editor_host::test {

using namespace std::chrono_literals;

// The stand-in editor program built beside the tests.
inline std::string standin_program() { return TESSARY_EDITOR_STANDIN; }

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

// Something that is appended to from other threads and waited for with a time limit.
template <class T>
class Recorder {
 public:
  void add(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  // Waits until `pred` holds for the items (up to `limit`); answers whether it does.
  bool wait_for(const std::function<bool(const std::vector<T>&)>& pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return pred(items_); });
  }
  std::vector<T> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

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
