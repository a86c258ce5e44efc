#pragma once

// Storage kept for reuse by the raw bodies of command calls, bounded in size and in time.

#include "base/bytes.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tessary::framework {

// Large byte buffers kept for a while after use, so that the bridge reads the next raw
// bodies into memory the process has already written to.
//
// Memory fresh from the system costs a page fault on the first write to each of its pages;
// on a loaded virtual machine that came to about 6 ms per megabyte, more than WebKit takes
// to carry the megabyte from the page. The allocator hands freed megabytes back to the
// system when a burst of them is let go at once, which is how raw bodies come and go (a
// page puts several pictures, a tool takes them), so the next burst would pay again. The
// bridge gives the storage of every answer it sent to the pool and reads announced bodies
// into buffers taken from it.
//
// Bounded twice: by the capacity kept at once, and in time, as `trim` frees what stayed
// unused for `idle`, so a hub that stops transferring gives the memory back.
//
// Thread-safe: WebKit lets go of an answer on its own schedule, and bodies are read on
// workers.
class BufferPool {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t smallest = std::size_t{64} << 10;  // smaller buffers are not kept
    std::size_t total = std::size_t{32} << 20;     // the most capacity kept at once
    Clock::duration idle = std::chrono::seconds(10);
  };

  BufferPool() : BufferPool(Limits{}) {}
  explicit BufferPool(Limits limits) : limits_(limits) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  const Limits& limits() const { return limits_; }

  // A buffer of `size` bytes whose contents are unspecified (the caller overwrites them): of
  // the kept buffers whose capacity is at least `size` and at most twice it, the smallest;
  // a new one when none fits. A small buffer never leaves the pool holding a large one.
  [[nodiscard]] Bytes take(std::size_t size);

  // Keeps the storage of `bytes` for a later `take` when its capacity is at least
  // `smallest` and the pool has room for it under `total`; frees it otherwise. True when the
  // pool held nothing before and keeps this one: its owner then arranges for `trim` to run.
  bool give(Bytes bytes, Clock::time_point now = Clock::now());

  // Frees every buffer kept since `now - idle` or earlier; true while some are still kept.
  bool trim(Clock::time_point now = Clock::now());

  // The capacity kept, in bytes.
  std::size_t kept() const;

 private:
  struct Kept {
    Bytes bytes;
    Clock::time_point since;
  };

  const Limits limits_;
  mutable std::mutex mutex_;
  std::vector<Kept> kept_;  // guarded by mutex_; buffers are freed outside it
  std::size_t total_ = 0;   // guarded by mutex_: the capacity in kept_
};

}  // namespace tessary::framework
