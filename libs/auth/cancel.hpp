#pragma once

// The cancellation token of one sign-in flow: cancelled once, from any thread, and seen by the
// flow's task both as a flag and as an event it can wait for.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tessary::auth {

class CancelToken {
 public:
  CancelToken();

  // Marks the token cancelled and wakes every waiter. Any thread; later calls do nothing.
  void cancel() const;
  bool cancelled() const;

  // Completes once the token is cancelled (at once when it already is). The waiting
  // coroutine's executor must run one handler at a time (a strand), as the races of the flow
  // need anyway.
  asio::awaitable<void> wait() const;

  // Runs `hook` once when the token is cancelled (at once when it already is) unless the
  // returned registration has ended first. The hook runs on the cancelling thread.
  class Registration {
   public:
    Registration() = default;
    Registration(std::shared_ptr<void> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) = delete;
    ~Registration();

   private:
    std::shared_ptr<void> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> hook) const;

  // Copies share one token.
  friend bool operator==(const CancelToken& a, const CancelToken& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::mutex mutex;
    bool cancelled = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::function<void()>> wakers;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tessary::auth
