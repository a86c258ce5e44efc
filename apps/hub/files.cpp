#include "hub/files.hpp"

#include "base/gcc_warnings.hpp"
#include "base/posix/io.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace tessary::hub::files {

namespace {

std::unexpected<std::string> cannot_read(const std::string& path, std::error_code code) {
  return std::unexpected(fmt::format("cannot read {}: {}", path, code.message()));
}

std::unexpected<std::string> not_a_file(const std::string& path) {
  return std::unexpected(fmt::format("not a file: {}", path));
}

std::unexpected<std::string> too_large(const std::string& path, std::uint64_t size, std::uint64_t limit) {
  return std::unexpected(fmt::format("file too large: {} is {} bytes, the limit is {}", path, size, limit));
}

}  // namespace

base::Result<Bytes> read_file_checked(const std::string& path, std::uint64_t limit) {
  // A path with a NUL byte would name a shorter path to the system.
  if (path.find('\0') != std::string::npos) return cannot_read(path, base::posix::system_error(EINVAL));
  // The entry as it is now decides the answer before anything is opened: a device or a pipe
  // is never opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return cannot_read(path, base::posix::system_error());
  if (!S_ISREG(st.st_mode)) return not_a_file(path);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large(path, static_cast<std::uint64_t>(st.st_size), limit);
  // The same checks again on the opened descriptor, then the read with its limit.
  auto bytes = base::posix::read_file(path, limit);
  if (bytes) return std::move(*bytes);
  using Kind = base::posix::FileReadError::Kind;
  switch (bytes.error().kind) {
    case Kind::not_regular: return not_a_file(path);
    case Kind::too_large: return too_large(path, bytes.error().size, limit);
    case Kind::system: break;
  }
  return cannot_read(path, bytes.error().code);
}

TESSARY_FREE_NONHEAP_BEGIN
asio::awaitable<base::Result<Bytes>> file_read(base::Runtime& runtime, base::log::Sink& log,
                                               std::string path) {
  auto op = runtime.run_blocking([path] { return read_file_checked(path, kReadLimit); });
  auto read = co_await std::move(op);
  if (read) log.native("file-read", {{"path", path}, {"byteLength", static_cast<std::uint64_t>(read->size())}});
  co_return read;
}
TESSARY_FREE_NONHEAP_END

}  // namespace tessary::hub::files
