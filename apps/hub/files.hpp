#pragma once

#include "base/bytes.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace tessary::hub::files {

inline constexpr std::uint64_t kReadLimit = 1'073'741'824;  // 1 GiB

// The whole regular file's bytes. Errors: "cannot read {}: {}", "not a file: {}",
// "file too large: {} is {} bytes, the limit is {}". Blocks: run it on a blocking worker.
std::expected<Bytes, std::string> read(const std::string& path, std::uint64_t limit = kReadLimit);

}  // namespace tessary::hub::files
