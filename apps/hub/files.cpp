#include "hub/files.hpp"

#include "base/posix/io.hpp"

#include <fmt/format.h>

namespace tessary::hub::files {

std::expected<Bytes, std::string> read(const std::string& path, std::uint64_t limit) {
  auto bytes = base::posix::read_file(path, limit);
  if (bytes) return std::move(*bytes);
  using Kind = base::posix::FileReadError::Kind;
  switch (bytes.error().kind) {
    case Kind::not_regular: return std::unexpected(fmt::format("not a file: {}", path));
    case Kind::too_large:
      return std::unexpected(
          fmt::format("file too large: {} is {} bytes, the limit is {}", path, bytes.error().size, limit));
    case Kind::system: break;
  }
  return std::unexpected(fmt::format("cannot read {}: {}", path, bytes.error().code.message()));
}

}  // namespace tessary::hub::files
