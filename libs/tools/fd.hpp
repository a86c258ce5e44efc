#pragma once

#include "tools/error.hpp"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace tessary::tools {

// An owned file descriptor, closed at the end of its life.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Writes all of `bytes`, repeating interrupted writes: 0, the errno of a failure, or -1 for a
// write that took nothing.
inline int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The error of a failed `write_all` to `path`.
inline ToolsError write_error(const std::filesystem::path& path, int code) {
  if (code < 0) return ToolsError::Io{path, IoSource::made("WriteZero", "failed to write whole buffer")};
  return ToolsError::io_errno(path, code);
}

}  // namespace tessary::tools
