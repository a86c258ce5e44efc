#pragma once

// The user's folders after the XDG Base Directory and user-dirs rules. Nothing is created
// here: the answers are paths only. The application's own folders are named by its
// application id, which the caller passes in ("com.korvane.hub" for the hub).
//
// Environment values that are not absolute paths are invalid and ignored, as the rules say.
// The home folder is $HOME when absolute, else the user database's entry for this user.

#include "base/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::base::xdg {

// Reads one environment variable: none when it is not set. `process_environment` reads the
// process's own; tests pass a table.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

// The home folder. Error "unknown path" when neither $HOME nor the user database tells one.
Result<std::filesystem::path> home(const Environment& env = process_environment());

// $XDG_DATA_HOME/<app_id>, else <home>/.local/share/<app_id>: installed tools and other data.
Result<std::filesystem::path> data_folder(std::string_view app_id, const Environment& env = process_environment());

// $XDG_STATE_HOME/<app_id>, else <home>/.local/state/<app_id>: the log.
Result<std::filesystem::path> state_folder(std::string_view app_id, const Environment& env = process_environment());

// $XDG_RUNTIME_DIR/<app_id>: sockets and other files that live as long as the user's login.
// Error "XDG_RUNTIME_DIR is not set" when there is none; the caller picks its own fall-back.
Result<std::filesystem::path> runtime_folder(std::string_view app_id,
                                             const Environment& env = process_environment());

// The user's download folder: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else
// ~/.config/user-dirs.dirs) when it names "$HOME/..." or an absolute path, else <home>/Downloads.
Result<std::filesystem::path> download_folder(const Environment& env = process_environment());

// The value that a user-dirs.dirs text gives `key` ("XDG_DOWNLOAD_DIR"), with "$HOME"
// replaced by `home_folder`; none when the text has no valid line for it (the last line wins).
std::optional<std::filesystem::path> user_dir(std::string_view user_dirs_text, std::string_view key,
                                              const std::filesystem::path& home_folder);

}  // namespace tessary::base::xdg
