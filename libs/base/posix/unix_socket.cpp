/*
 * Wraps Unix-domain stream sockets and hands failures back as error codes. Listening and
 * connecting both turn the path into an address first, so a path that cannot fit is refused before
 * a descriptor is opened. The one piece of state shared between calls is the bind mutex, needed
 * because the file-creation mask belongs to the whole process. A path left behind by an earlier
 * listener has to be cleared with remove_stale_socket before listen_unix can bind it again.
 */
#include "base/posix/unix_socket.hpp"

#include "base/posix/io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace tessary::base::posix {

namespace {

// The address of `path`: EINVAL for an empty path or one holding a NUL, ENAMETOOLONG for one
// too long.
Result<sockaddr_un, std::error_code> address_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.find('\0') != std::string::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (text.size() > kMaxSocketPath) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and the length check leaves at least one byte over, so the terminating
  // NUL is already in place.
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

Result<Fd, std::error_code> stream_socket(int flags = 0) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!fd) return std::unexpected(system_error());
  return fd;
}

// Restores the file-creation mask when the bind is done, also on failure.
class PrivateMask {
 public:
  // Masking with 0177 leaves only the owner's read and write bits: 0777 becomes 0600.
  PrivateMask() : previous_(::umask(0177)) {}
  ~PrivateMask() { ::umask(previous_); }
  PrivateMask(const PrivateMask&) = delete;
  PrivateMask& operator=(const PrivateMask&) = delete;

 private:
  mode_t previous_;
};

std::mutex& bind_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool fits_socket_address(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return !text.empty() && text.size() <= kMaxSocketPath && text.find('\0') == std::string::npos;
}

std::filesystem::path socket_path_in(const std::filesystem::path& folder,
                                     const std::filesystem::path& name) {
  std::filesystem::path path = folder / name;
  if (path.native().size() > kSocketPathLimit) path = std::filesystem::path("/tmp") / name;
  return path;
}

Result<Fd, std::error_code> listen_unix(const std::filesystem::path& path, int backlog) {
  TESSARY_TRY(address, address_of(path));
  TESSARY_TRY(fd, stream_socket());
  {
    // Without the lock a second bind could save the first one's 0177 as the previous mask and
    // restore it last, leaving it in force. The lock is declared before the mask, so the mask is
    // restored before the next bind may start.
    std::lock_guard lock(bind_mutex());
    const PrivateMask mask;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return std::unexpected(system_error());
  }
  if (::listen(fd.get(), backlog) != 0) {
    // Taken before the unlink, which may overwrite errno. The bind succeeded, so the file removed
    // is the one this call made.
    const std::error_code failure = system_error();
    ::unlink(path.c_str());
    return std::unexpected(failure);
  }
  // TESSARY_TRY declares fd as a reference, which a plain return would not move from.
  return std::move(fd);
}

Result<void, std::error_code> remove_stale_socket(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link, even one to a socket, stays and gives EEXIST.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(system_error());
  }
  if (!S_ISSOCK(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::file_exists));
  // ENOENT here means the file went away after the lstat, which is the outcome wanted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error());
  return {};
}

Result<Fd, std::error_code> connect_unix(const std::filesystem::path& path, Connect mode) {
  TESSARY_TRY(address, address_of(path));
  TESSARY_TRY(fd, stream_socket(mode == Connect::non_blocking ? SOCK_NONBLOCK : 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(system_error());
  return std::move(fd);
}

Result<Fd, std::error_code> accept_unix(int listener) {
  // accept4 sets close-on-exec as the descriptor is made, leaving no gap in which another thread's
  // fork and exec could inherit it.
  Fd fd(retry_eintr([&] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }));
  if (!fd) return std::unexpected(system_error());
  return fd;
}

Result<PeerCredentials, std::error_code> peer_credentials(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return std::unexpected(system_error());
  if (size != sizeof credentials) return std::unexpected(std::make_error_code(std::errc::protocol_error));
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

}  // namespace tessary::base::posix
