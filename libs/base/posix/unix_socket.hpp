#pragma once

// Unix-domain stream sockets for private local links: a listening socket that only its owner
// can connect to, connecting, accepting, and who is at the other end.
//
// Every descriptor made here is close-on-exec and blocking unless asked otherwise; hand it to
// asio (`assign`) for asynchronous use. Failures are the system's error codes; a path longer
// than a socket address holds is ENAMETOOLONG, an empty one or one with a NUL byte EINVAL.

#include "base/posix/fd.hpp"
#include "base/result.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace tessary::base::posix {

// The longest socket path in bytes (the address also holds the terminating NUL).
inline constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// Whether `path` fits a socket address (non-empty, at most kMaxSocketPath bytes, no NUL).
bool fits_socket_address(const std::filesystem::path& path);

// The longest path that a socket of ours takes in a folder it is handed (the runtime or the
// temporary folder): 100 bytes, a margin short of what an address holds.
inline constexpr std::size_t kSocketPathLimit = 100;

// `name` in `folder`, or in "/tmp" when that path would be longer than kSocketPathLimit bytes.
// `name` may hold a folder of its own ("link-1/s.sock"); the path under "/tmp" is not
// measured again. Only joins paths: nothing is looked up or made.
std::filesystem::path socket_path_in(const std::filesystem::path& folder,
                                     const std::filesystem::path& name);

// A socket bound to `path` and listening. The socket file is created with mode 0600: the
// bind runs under the file-creation mask 0177, which is set for the moment of the bind and
// then restored (the mask is the process's: files that other threads create in that moment
// get the private mask too, never a wider one). Binds are serialised within the process.
// EADDRINUSE when something is at `path` already (see `remove_stale_socket`).
Result<Fd, std::error_code> listen_unix(const std::filesystem::path& path, int backlog = SOMAXCONN);

// Removes `path` when it is a socket (a listener's leftover); nothing there is no error. Any
// other kind of file stays and gives EEXIST. Call it only while holding what proves that no
// live listener uses the path (such as the instance's lock file).
Result<void, std::error_code> remove_stale_socket(const std::filesystem::path& path);

enum class Connect { blocking, non_blocking };

// A socket connected to the listener at `path`. A blocking connect waits while the listener's
// queue of pending connections is full (for as long as its owner does not accept); a
// non-blocking one never waits: it gives EAGAIN at once then, and the socket it makes stays
// non-blocking.
Result<Fd, std::error_code> connect_unix(const std::filesystem::path& path, Connect mode = Connect::blocking);

// The next connection of `listener`, waiting for one (interrupted waits are retried).
Result<Fd, std::error_code> accept_unix(int listener);

// The process at the other end of a connected Unix socket, as the kernel recorded it when
// the connection was made (SO_PEERCRED): it cannot be forged by the peer.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
Result<PeerCredentials, std::error_code> peer_credentials(int socket);

}  // namespace tessary::base::posix
