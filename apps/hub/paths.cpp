/*
 * Resolves the log folder from the application's identifier, passing any error on unchanged.
 */
#include "hub/paths.hpp"

#include "base/xdg.hpp"
#include "hub/version.hpp"

namespace tessary::hub::paths {

base::Result<std::filesystem::path> log_folder() { return base::xdg::state_folder(kAppId); }

}  // namespace tessary::hub::paths
