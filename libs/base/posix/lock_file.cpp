/*
 * Takes the lock in two steps, opening the file and then calling flock on that descriptor, which
 * the returned object keeps.
 */
#include "base/posix/lock_file.hpp"

#include "base/posix/io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessary::base::posix {

Result<std::optional<LockFile>, std::error_code> LockFile::try_lock(const std::filesystem::path& path) {
  Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600); }));
  if (!fd) return std::unexpected(system_error());
  if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    // A lock held elsewhere is an ordinary answer, not an error; `fd` closes the descriptor on
    // return.
    if (errno == EWOULDBLOCK) return std::optional<LockFile>{};
    return std::unexpected(system_error());
  }
  return std::optional<LockFile>(LockFile(path, std::move(fd)));
}

Result<void, std::error_code> LockFile::write_contents(std::string_view text) {
  if (::ftruncate(fd_.get(), 0) != 0) return std::unexpected(system_error());
  // Truncating leaves the position alone: after "1234\n" the next text would start at byte 5,
  // behind zero bytes.
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return std::unexpected(system_error());
  return write_all(fd_.get(), text);
}

}  // namespace tessary::base::posix
