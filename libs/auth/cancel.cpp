/*
 * Keeps a flag and a map of wakers behind one mutex, in a state that token copies, registrations
 * and waiting coroutines share. cancel() sets the flag and takes the wakers out in one locked
 * step, so a hook added at the same moment is either in the map or sees the flag and runs at once.
 * wait() uses the same map to wake a timer that would otherwise not expire.
 */
#include "auth/cancel.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <vector>

namespace tessary::auth {

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    for (auto& [id, waker] : state_->wakers) wake.push_back(std::move(waker));
    state_->wakers.clear();
  }
  // Run outside the lock, since a hook may take this mutex, for example by ending its
  // Registration.
  for (auto& waker : wake) waker();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> hook) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      const std::uint64_t id = state_->next++;
      state_->wakers.emplace(id, std::move(hook));
      return Registration(state_, id);
    }
  }
  hook();
  return Registration();
}

CancelToken::Registration::~Registration() {
  // Empty for a default-made or moved-from registration, which has nothing to remove.
  if (!state_) return;
  auto* state = static_cast<State*>(state_.get());
  std::lock_guard lock(state->mutex);
  state->wakers.erase(id_);
}

asio::awaitable<void> CancelToken::wait() const {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) co_return;
    id = state_->next++;
    // The timer is touched only on the waiter's executor.
    state_->wakers.emplace(id, [executor, timer] { asio::post(executor, [timer] { timer->cancel(); }); });
  }
  // Removes the waker on any way out of wait(), including destruction of the suspended coroutine;
  // after cancel() the id is already gone and erase does nothing.
  struct Forget {
    std::shared_ptr<State> state;
    std::uint64_t id;
    ~Forget() {
      std::lock_guard lock(state->mutex);
      state->wakers.erase(id);
    }
  } forget{state_, id};
  // Ends when the waker cancels the timer, or when the waiting task itself is cancelled.
  co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace tessary::auth
