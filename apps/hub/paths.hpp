#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tessary::hub::paths {

// The application's log folder: $XDG_STATE_HOME/com.korvane.hub, else
// ~/.local/state/com.korvane.hub; "unknown path" when neither can be told.
std::expected<std::filesystem::path, std::string> log_folder();

}  // namespace tessary::hub::paths
