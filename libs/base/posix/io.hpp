#pragma once

// Reading and writing whole buffers and files through descriptors, with interrupted calls
// retried. Failures are `std::error_code`s: the system's own (errno, in the system category,
// so `message()` is the system's text) or `IoErrc::write_zero`. Nothing here throws.

#include "base/bytes.hpp"
#include "base/result.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace tessary::base::posix {

// Failures of our own, beside the system's.
enum class IoErrc {
  write_zero = 1,  // a write accepted no byte of a non-empty buffer: "failed to write whole buffer"
};
const std::error_category& io_category();
std::error_code make_error_code(IoErrc e);

// `code` (errno by default) as an error code of the system category.
inline std::error_code system_error(int code = errno) { return {code, std::system_category()}; }

// Calls `call` until it does not fail with EINTR, and returns its last answer; errno still
// holds the reason of a failure (-1) when it returns. For calls that answer -1 on failure
// (read, write, fsync, open, accept...). Never use it for close: a closed descriptor is gone.
template <class F>
auto retry_eintr(F&& call) -> decltype(call()) {
  for (;;) {
    auto answer = call();
    if (answer != -1 || errno != EINTR) return answer;
  }
}

// Writes all of `bytes` to `fd`, continuing after short and interrupted writes. An empty
// buffer writes nothing and succeeds. On failure an unknown part of the bytes was written.
Result<void, std::error_code> write_all(int fd, std::string_view bytes);
Result<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);

// Reads from `fd` until the end of the stream, or until `max` bytes are read (it then stops
// without looking further: a caller that must know whether more followed asks for one byte
// more than it accepts). The current position of a regular file sizes the buffer once, so a
// whole file is read without growing it.
Result<Bytes, std::error_code> read_all(int fd, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// Copies everything from `from` to `to` until the end of `from`, in pieces; the number of
// bytes copied. A read or a write failure ends it with that failure.
Result<std::uint64_t, std::error_code> copy_all(int from, int to);

// Why `read_file` gave up.
struct FileReadError {
  enum class Kind {
    system,       // opening, inspecting or reading failed: `code`
    not_regular,  // a folder, device, pipe or socket
    too_large,    // `size` bytes, more than the limit
  };
  Kind kind = Kind::system;
  std::error_code code;
  std::uint64_t size = 0;
};

// The whole regular file at `path`, at most `limit` bytes. The file is opened without waiting
// (a pipe never blocks the open) and without becoming a controlling terminal, and what is
// checked is the opened descriptor. A file whose size is above the limit is refused before
// anything is read; otherwise it is read to its end, at most limit + 1 bytes: a file that
// grew past the limit meanwhile (or that tells no size, as those of /proc) is refused as too
// large, with the larger of its size now and the bytes read. Blocking: run it on a blocking
// worker.
Result<Bytes, FileReadError> read_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace tessary::base::posix

template <>
struct std::is_error_code_enum<tessary::base::posix::IoErrc> : std::true_type {};
