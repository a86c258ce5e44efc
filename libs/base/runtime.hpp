#pragma once

// The application's shared asynchronous runtime (standalone asio with C++20 coroutines): task
// threads that run coroutines and timers, and a pool of blocking workers beside them. A task
// never blocks its thread: file work, unpacking and other long calls go through `run_blocking`.
// Any thread may spawn work; `stop` (also at destruction) waits for every other thread.

#include "base/gcc_warnings.hpp"

#include <asio/awaitable.hpp>
// co_spawn's own frames draw the same false -Wmismatched-new-delete as the coroutines that
// TESSARY_ASIO_FRAME_BEGIN encloses, but GCC places it in this header (co_spawn.hpp), where
// no pragma in the calling file reaches (seen in the sanitizer build of apps/hub/updates.cpp);
// so it is silenced for that header alone, which every runtime user takes from here.
TESSARY_ASIO_FRAME_BEGIN
#include <asio/co_spawn.hpp>
TESSARY_ASIO_FRAME_END
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessary::base {

// The shared async runtime: one multi-threaded io_context for tasks and timers, and a
// pool of blocking workers for file reads, unpacking and other long blocking work.
class Runtime {
 public:
  // Zero threads picks a count from the machine (at least two of each).
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a task that nobody waits for.
  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(io_, std::move(task), asio::detached);
  }

  // Runs `work` on a blocking worker; the awaiting task resumes on its own executor.
  // (g++ 12 may destroy temporaries of a co_await expression twice: awaitables are named first.)
  TESSARY_FREE_NONHEAP_BEGIN
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    using R = std::invoke_result_t<F&>;
    auto on_worker = asio::co_spawn(
        blocking_.get_executor(),
        [w = std::move(work)]() mutable -> asio::awaitable<R> { co_return w(); },
        asio::use_awaitable);
    co_return co_await std::move(on_worker);
  }
  TESSARY_FREE_NONHEAP_END

  // Stops the task threads and the blocking pool and waits for them. Idempotent.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace tessary::base
