/*
 * Turns the TESSARY_VERSION macro into a constant initialised before any dynamic initialiser runs.
 */
#include "hub/version.hpp"

namespace tessary::hub {

constinit const std::string_view kVersion = TESSARY_VERSION;

}  // namespace tessary::hub
