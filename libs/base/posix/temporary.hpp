#pragma once

// Private temporary siblings: a file is replaced by writing ".{name}.{pid}.{n}{suffix}" beside
// it (pid being the writing process, n a count within that process) and renaming that over
// `name`. A process killed while it writes leaves its sibling behind; the pid in the name tells
// such a leftover from one that a running process may still be writing.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::base::posix {

// A new temporary name for `name` in this process: ".{name}.{pid}.{n}{suffix}".
std::string temporary_name(std::string_view name, std::string_view suffix);

// Whether `entry` is a temporary name of `name` with `suffix` made by a process that no longer
// runs. A name of this process, or of any process that runs (even one whose pid was reused), is
// never abandoned; neither is any other name.
bool abandoned_temporary(std::string_view entry, std::string_view name, std::string_view suffix);

// Removes from `folder` every abandoned temporary of `name` with `suffix` (a link itself, never
// what it leads to), and answers the names removed. A folder that cannot be listed, or an
// entry that cannot be removed, is skipped. Blocks while it lists the folder.
std::vector<std::string> remove_abandoned_temporaries(const std::filesystem::path& folder, std::string_view name,
                                                      std::string_view suffix);

}  // namespace tessary::base::posix
