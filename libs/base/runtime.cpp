/*
 * Starts the task threads on one io_context, whose work guard keeps them running while there is
 * nothing to do, and shuts them down before the blocking pool.
 */
#include "base/runtime.hpp"

#include <algorithm>

namespace tessary::base {

namespace {
unsigned pick(unsigned wanted) {
  if (wanted != 0) return wanted;
  // hardware_concurrency may return 0 when the count is unknown; the floor of 2 covers that.
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(pick(blocking_threads)) {
  const unsigned n = pick(task_threads);
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) {
    // A thread cannot join itself, so a stop called from a task thread detaches that one.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace tessary::base
