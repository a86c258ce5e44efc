#pragma once

// Safe unpacking of a tool package (tar compressed with gzip) into a new folder. The archive is
// treated as hostile: nothing lands outside the folder, nothing is written through a link, no
// name is taken twice, and entry count and size are bounded. A refusal is
// ToolsError::UnsafePackage, and a failed unpack leaves no folder behind.
//
// The gzip stream (inflated by gzip::Stream, whose header says what it accepts) is checked to
// its end, past the tar's end mark: a damaged one is refused with "archive cannot be read: {}",
// or, where the damage is met while a file's content is copied, is an I/O error at that file.

#include "tools/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::tools::unpack {

struct Limits {
  std::uint64_t entries = 200'000;           // counted entries
  std::uint64_t bytes = 8'589'934'592ULL;    // bytes of files and hard-link copies
};

// A link whose creation waits for the end: a symbolic link with its text as stored, or a hard
// link with the entry name of the file it names.
struct Deferred {
  std::string name;
  std::string target;
};

// Unpacks `archive` into `target`, which must not exist yet. On failure `target` is gone.
Result<void> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target,
                           const Limits& limits = {});

// The entry loop and end phase, into the existing folder `target`.
Result<void> unpack_entries(const std::filesystem::path& archive, const std::filesystem::path& target,
                            const Limits& limits = {});

// The normalised relative name of an entry from its raw path bytes ("a/./b" is "a/b"; "./" is
// ""), or the refusal: "{} is absolute", "{} contains `..`", "{} is not UTF-8",
// "{} has `\` or `:` in a name", the raw path in quoted form.
Result<std::string> entry_name(std::string_view raw);

}  // namespace tessary::tools::unpack
