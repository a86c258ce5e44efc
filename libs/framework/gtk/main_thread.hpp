#pragma once

// Running closures on the main thread through GLib's default main context: what `App::post`, and
// events emitted from other threads, rest on. Internal to the GTK implementation.

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tessary::framework {

// Runs closures on the thread that owns GLib's default main context (the main thread).
// Closures posted from other threads run there in the order they were posted; a closure
// posted from the main thread runs at once. After `close` posting fails.
class MainThread {
 public:
  // The calling thread becomes the main thread.
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_main() const { return std::this_thread::get_id() == main_; }
  bool post(std::function<void()> work);
  // Queues `work` even when called on the main thread (it runs on a later iteration).
  bool post_later(std::function<void()> work);
  // Posting fails from now on; closures still queued are dropped.
  void close();
  bool closed() const;

 private:
  static int drain_source(void* self);
  void drain();
  bool enqueue(std::function<void()> work);

  const std::thread::id main_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  void* source_ = nullptr;  // the pending GSource that drains the queue
  bool closed_ = false;
};

}  // namespace tessary::framework
