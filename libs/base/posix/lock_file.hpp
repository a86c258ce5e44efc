#pragma once

// An exclusive lock file, the way one process keeps a place to itself (the single-instance
// claim): non-blocking to take, released by the kernel however the holder ends.

#include "base/posix/fd.hpp"
#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

namespace tessary::base::posix {

// An exclusive advisory lock on a file (flock), held while the object lives.
//
// The lock belongs to the open file, not to the process: a second `LockFile` on the same path
// finds it taken even in the same process, and it ends when the object is destroyed or the
// process ends, however it ends. The descriptor is not inherited by programs the process
// starts. The file itself stays in place: removing it would let a later holder lock a file
// that a waiting process no longer sees.
class LockFile {
 public:
  // Opens `path` (created with mode 0600 when missing; a symbolic link there is refused with
  // ELOOP) and takes the lock without waiting. None when another open file holds it.
  static Result<std::optional<LockFile>, std::error_code> try_lock(const std::filesystem::path& path);

  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Replaces the file's contents with `text` (such as the holder's process id, for people
  // looking at the folder); the lock does not depend on it.
  Result<void, std::error_code> write_contents(std::string_view text);

 private:
  LockFile(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  Fd fd_;
};

}  // namespace tessary::base::posix
