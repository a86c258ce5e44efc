#pragma once

// The application's folders that several modules share.

#include "base/result.hpp"

#include <filesystem>

namespace tessary::hub::paths {

// The application's log folder: $XDG_STATE_HOME/com.korvane.hub, else
// ~/.local/state/com.korvane.hub; "unknown path" when neither can be told.
base::Result<std::filesystem::path> log_folder();

}  // namespace tessary::hub::paths
