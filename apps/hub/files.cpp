#include "hub/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tessary::hub::files {

std::expected<Bytes, std::string> read(const std::string& path, std::uint64_t limit) {
  const auto failed = [&](int error) {
    return std::unexpected(fmt::format("cannot read {}: {}", path, std::strerror(error)));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("not a file: {}", path));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) {
    return std::unexpected(fmt::format("file too large: {} is {} bytes, the limit is {}", path, size, limit));
  }
  Bytes bytes(size);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes.data() + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;  // the file shrank while we read it
    done += static_cast<std::uint64_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace tessary::hub::files
