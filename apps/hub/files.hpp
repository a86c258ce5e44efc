#pragma once

// Files read for the page (`file_read`): a whole regular file by path, with a size limit, read
// on a blocking worker.

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace tessary::hub::files {

inline constexpr std::uint64_t kReadLimit = 1'073'741'824;  // 1 GiB, inclusive

// The whole regular file at `path` (absolute, or relative to the working folder; symbolic
// links followed), at most `limit` bytes. Errors: "cannot read {}: {}" (missing, not
// examinable, not openable or not readable, with the system's description), "not a file: {}"
// (a folder, device, socket or pipe), "file too large: {} is {} bytes, the limit is {}".
// What is checked is the opened descriptor, and never more than limit + 1 bytes are read, so
// a file swapped or grown after the first look gets the same answers. Blocks: run it on a
// blocking worker.
base::Result<Bytes> read_file_checked(const std::string& path, std::uint64_t limit);

// The command file_read: reads with the 1 GiB limit on a blocking worker of `runtime` and,
// after a successful read only, logs "file-read" {path, byteLength}. A failed worker job
// ends the coroutine with its exception.
asio::awaitable<base::Result<Bytes>> file_read(base::Runtime& runtime, base::log::Sink& log,
                                               std::string path);

}  // namespace tessary::hub::files
