#pragma once

// What this process was started with, as the single-instance forward and the restart after an
// update both need it.

#include <string>
#include <vector>

namespace tessary::desktop_os::process {

// This process's arguments as the kernel holds them (/proc/self/cmdline), the program first,
// each one's bytes as they are (not necessarily UTF-8). Empty when they cannot be read.
std::vector<std::string> arguments();

}  // namespace tessary::desktop_os::process
