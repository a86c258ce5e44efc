#include "hub/paths.hpp"

#include "hub/version.hpp"

#include <cstdlib>

namespace tessary::hub::paths {

std::expected<std::filesystem::path, std::string> log_folder() {
  // Relative values of the XDG variables are invalid and ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    return std::filesystem::path(state) / kAppId;
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "state" / kAppId;
  }
  return std::unexpected(std::string("unknown path"));
}

}  // namespace tessary::hub::paths
