/*
 * Recycles byte buffers through a list guarded by a mutex: `give` puts storage in, `take` moves
 * the best fit out, and `trim` drops what has lain too long. Each change to the list adjusts
 * total_ by the same capacity, which the limit check in `give` relies on.
 */
#include "framework/buffer_pool.hpp"

#include <utility>

namespace tessary::framework {

Bytes BufferPool::take(std::size_t size) {
  Bytes bytes;
  {
    std::lock_guard lock(mutex_);
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      const std::size_t capacity = it->bytes.capacity();
      // Halving the capacity cannot overflow, as doubling the size could. For 90 KiB, a 200 KiB
      // buffer is skipped because 100 exceeds 90.
      if (capacity < size || capacity / 2 > size) continue;
      if (best == kept_.end() || capacity < best->bytes.capacity()) best = it;
    }
    if (best != kept_.end()) {
      total_ -= best->bytes.capacity();
      bytes = std::move(best->bytes);
      // The last buffer fills the gap, unless it is itself the one taken, which would be a move
      // onto itself.
      if (best != kept_.end() - 1) *best = std::move(kept_.back());
      kept_.pop_back();
    }
  }
  // Within the capacity: no allocation, and only a part beyond the old size is written.
  bytes.resize(size);
  return bytes;
}

bool BufferPool::give(Bytes bytes, Clock::time_point now) {
  const std::size_t capacity = bytes.capacity();
  if (capacity < limits_.smallest || capacity > limits_.total) return false;
  std::lock_guard lock(mutex_);
  if (total_ + capacity > limits_.total) return false;  // `bytes` is freed after the lock
  const bool first = kept_.empty();
  total_ += capacity;
  kept_.push_back({std::move(bytes), now});
  return first;
}

bool BufferPool::trim(Clock::time_point now) {
  // Declared before the lock, so it is destroyed after the unlock and the memory is freed outside
  // the mutex.
  std::vector<Kept> expired;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < kept_.size();) {
    if (now - kept_[i].since < limits_.idle) {
      ++i;
      continue;
    }
    total_ -= kept_[i].bytes.capacity();
    expired.push_back(std::move(kept_[i]));
    // `i` stays put, as the buffer moved in here has not been examined yet.
    if (i != kept_.size() - 1) kept_[i] = std::move(kept_.back());
    kept_.pop_back();
  }
  return !kept_.empty();
}

std::size_t BufferPool::kept() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace tessary::framework
