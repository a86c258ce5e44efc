#pragma once

// An owned file descriptor, closed exactly once whichever way its owner ends.

#include <unistd.h>

#include <utility>

namespace tessary::base::posix {

// An owned file descriptor: the one object that closes it, at the end of its life or on
// `reset`. Moving hands the ownership on; a default or moved-from object owns nothing (-1).
// Closing is never retried: on Linux the descriptor is gone whatever close answers.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it; the caller owns it from now on.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace tessary::base::posix
