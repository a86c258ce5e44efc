#pragma once

// A mutex for coroutines on asio: a task that finds it held is suspended (its thread is not
// blocked) and waiting tasks get it in the order in which they asked. `try_lock` never waits,
// for callers that may only try. Any thread may lock, try and unlock.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace tessary::base {

class AsyncMutex {
 public:
  // Unlocks at the end of its life (when it still owns the lock).
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  // Waits for the lock (first come, first served) and holds it until the guard ends.
  asio::awaitable<Guard> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock held(mutex_);
          if (!locked_) {
            locked_ = true;
            held.unlock();
            asio::post(std::move(handler));
            return;
          }
          waiters_.push_back(std::make_unique<Waiter<decltype(handler)>>(std::move(handler)));
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

  // How many tasks wait for the lock now.
  std::size_t waiting() {
    std::lock_guard held(mutex_);
    return waiters_.size();
  }

  // The lock when it is free at once; an empty guard otherwise.
  Guard try_lock() {
    std::lock_guard held(mutex_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

 private:
  struct WaiterBase {
    virtual ~WaiterBase() = default;
    virtual void resume() = 0;
  };
  template <class Handler>
  struct Waiter final : WaiterBase {
    explicit Waiter(Handler h) : handler(std::move(h)) {}
    void resume() override { asio::post(std::move(handler)); }
    Handler handler;
  };

  // Hands the lock straight to the first waiter, so that nobody can overtake it.
  void unlock() {
    std::unique_ptr<WaiterBase> next;
    {
      std::lock_guard held(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next->resume();
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::unique_ptr<WaiterBase>> waiters_;
};

}  // namespace tessary::base
