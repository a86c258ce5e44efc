#include "framework/gtk/main_thread.hpp"

#include <glib.h>

namespace tessary::framework {

MainThread::MainThread() : main_(std::this_thread::get_id()) {}

MainThread::~MainThread() { close(); }

bool MainThread::post(std::function<void()> work) {
  if (is_main()) {
    if (closed()) return false;
    work();
    return true;
  }
  return enqueue(std::move(work));
}

bool MainThread::post_later(std::function<void()> work) { return enqueue(std::move(work)); }

bool MainThread::enqueue(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(work));
  if (!source_) {
    // An idle source always queues, whichever thread attaches it; g_main_context_invoke
    // would run the closure on the caller when the loop is not running.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainThread::drain_source, this, nullptr);
    g_source_attach(source, nullptr);
    source_ = source;  // keeps the reference until it ran or was destroyed
  }
  return true;
}

int MainThread::drain_source(void* self) {
  static_cast<MainThread*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainThread::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    if (source_) g_source_unref(static_cast<GSource*>(source_));
    source_ = nullptr;
    if (closed_) return;
    batch.swap(queue_);
  }
  for (auto& work : batch) {
    if (closed()) break;
    work();
  }
}

void MainThread::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    if (source_) {
      g_source_destroy(static_cast<GSource*>(source_));
      g_source_unref(static_cast<GSource*>(source_));
      source_ = nullptr;
    }
  }
  // Destroyed outside the lock: a dropped closure may post again (and fail).
}

bool MainThread::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tessary::framework
