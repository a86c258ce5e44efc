#pragma once

// File routines for the state files and folders of the tool subsystem.

#include "base/bytes.hpp"
#include "tools/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::tools::fsutil {

// The suffix of the temporary siblings that `write_atomic` writes.
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// Replaces `target` with exactly `bytes`, so that a reader finds either the old file or the
// complete new one: the missing parent folders are created, the bytes go to a temporary
// sibling ".{name}.{pid}.{n}.tmp" (base/posix/temporary.hpp) that is flushed to the storage
// device, the sibling is renamed onto the target and the folder is flushed too. On failure the
// target is unchanged and the temporary sibling is gone; a process killed meanwhile leaves it.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary siblings of `target` that a `write_atomic` of a process that no longer
// runs left behind, and answers their names. Those of running processes stay.
std::vector<std::string> remove_abandoned_temporaries(const std::filesystem::path& target);

// The whole file, or none when it does not exist.
Result<std::optional<Bytes>> read_if_exists(const std::filesystem::path& path);

// Removes what `path` names: a folder with everything in it, or a file or a symbolic link
// itself. No link is ever followed, at the path or inside the folder. Nothing there is no error.
Result<void> remove_path(const std::filesystem::path& path);

}  // namespace tessary::tools::fsutil
