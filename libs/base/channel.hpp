#pragma once

// A one-shot hand-over of one value between threads, such as an answer that the quit flow waits
// for. Sending never blocks; `receive` and `receive_until` block the calling thread, so they
// belong on plain threads or blocking workers, never on the main thread or a runtime task.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessary::base {

// A one-shot channel with one receiver and any number of (shared) senders, for handing one
// answer from one thread to a thread that waits for it. A send never blocks and fails once
// the receiver is gone; while a value waits, later sends are dropped. A receive waits (with
// or without a deadline) and ends early, empty, once every sender is gone. Any thread may
// send or receive.
template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    int senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->ready.notify_all();
    }
    // False when the receiver is gone.
    bool send(T value) const {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      if (!state_->value) state_->value = std::move(value);
      state_->ready.notify_all();
      return true;
    }

   private:
    void attach() {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
    }
    // The value, or none when the deadline passed or every sender is gone.
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait_until(lock, deadline, [&] { return state_->value || state_->senders == 0; });
      return take();
    }
    std::optional<T> receive() {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait(lock, [&] { return state_->value || state_->senders == 0; });
      return take();
    }

   private:
    std::optional<T> take() {
      std::optional<T> out;
      out.swap(state_->value);
      return out;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<std::shared_ptr<Sender>, Receiver> make() {
    auto state = std::make_shared<State>();
    return {std::make_shared<Sender>(state), Receiver(state)};
  }
};

}  // namespace tessary::base
