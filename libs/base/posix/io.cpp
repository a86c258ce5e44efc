/*
 * Moves bytes between descriptors and memory in loops that end at the end of the stream, at a byte
 * maximum or at the first failure. Reads, writes and the open go through `retry_eintr`, and errno
 * becomes a result straight after the failing call, before another call can overwrite it.
 * `read_file` checks the opened descriptor and leaves the reading to `read_all`; `copy_all` hands
 * its pieces to `write_all`, which continues short writes.
 */
#include "base/posix/io.hpp"

#include "base/posix/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

namespace tessary::base::posix {

namespace {

class IoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tessary.io"; }
  std::string message(int code) const override {
    switch (static_cast<IoErrc>(code)) {
      case IoErrc::write_zero: return "failed to write whole buffer";
    }
    // An error_code can carry any int in this category, so values outside the enum need a text
    // too.
    return "unknown input/output error";
  }
};

constexpr std::size_t kPiece = std::size_t{64} << 10;

}  // namespace

const std::error_category& io_category() {
  // Categories compare by address, so all codes must share this one object; it is built on first
  // use.
  static const IoCategory category;
  return category;
}

std::error_code make_error_code(IoErrc e) { return {static_cast<int>(e), io_category()}; }

Result<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return std::unexpected(system_error());
    // Without this, a write that takes nothing would repeat the loop forever, as `bytes` would
    // never shrink.
    if (n == 0) return std::unexpected(make_error_code(IoErrc::write_zero));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Bytes, std::error_code> read_all(int fd, std::uint64_t max) {
  // What is left of a regular file from here sizes the buffer; anything else starts small.
  std::uint64_t expected = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && st.st_size > at) expected = static_cast<std::uint64_t>(st.st_size - at);
  }
  // `max` caps the allocation as well: a 10-byte file at position 6 gets 4 bytes, or 3 when `max`
  // is 3.
  Bytes out(static_cast<std::size_t>(std::min(expected, max)));
  std::size_t used = 0;
  std::array<std::uint8_t, kPiece> piece;
  while (used < max) {
    if (used < out.size()) {
      const ssize_t n = retry_eintr([&] { return ::read(fd, out.data() + used, out.size() - used); });
      if (n < 0) return std::unexpected(system_error());
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      continue;
    }
    // The buffer is full: read on in pieces until the end (or the maximum) shows.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), max - used));
    // A sized file also comes here once its buffer is full, unless `max` is reached. The read that
    // finds the end goes into `piece`, so `out` need not grow for it.
    const ssize_t n = retry_eintr([&] { return ::read(fd, piece.data(), want); });
    if (n < 0) return std::unexpected(system_error());
    if (n == 0) break;
    out.resize(used);
    out.insert(out.end(), piece.begin(), piece.begin() + n);
    used += static_cast<std::size_t>(n);
  }
  // Cuts off the unfilled tail when the file ended before the size fstat told.
  out.resize(used);
  return out;
}

Result<std::uint64_t, std::error_code> copy_all(int from, int to) {
  std::array<char, kPiece> piece;
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(from, piece.data(), piece.size()); });
    if (n < 0) return std::unexpected(system_error());
    if (n == 0) return copied;
    if (auto written = write_all(to, std::string_view(piece.data(), static_cast<std::size_t>(n))); !written)
      return std::unexpected(written.error());
    copied += static_cast<std::uint64_t>(n);
  }
}

Result<Bytes, FileReadError> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  const auto failed = [](std::error_code code) {
    return std::unexpected(FileReadError{FileReadError::Kind::system, code, 0});
  };
  Fd file(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!file) return failed(system_error());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return failed(system_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadError{FileReadError::Kind::not_regular, {}, 0});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return std::unexpected(FileReadError{FileReadError::Kind::too_large, {}, size});
  // The extra byte makes growth visible: with limit 10, reading 11 bytes proves the file too
  // large. At the largest limit, adding one would wrap to 0 and nothing would be read.
  const std::uint64_t most = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  auto bytes = read_all(file.get(), most);
  if (!bytes) return failed(bytes.error());
  if (bytes->size() > limit) {
    // The count read stands when fstat fails or tells less, as a file of /proc with size 0 does.
    std::uint64_t now = bytes->size();
    if (::fstat(file.get(), &st) == 0) now = std::max(now, static_cast<std::uint64_t>(st.st_size));
    return std::unexpected(FileReadError{FileReadError::Kind::too_large, {}, now});
  }
  return std::move(*bytes);
}

}  // namespace tessary::base::posix
