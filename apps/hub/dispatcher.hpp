#pragma once

#include "framework/invocation.hpp"

#include <optional>
#include <string_view>

namespace tessary::hub {

// The application's command handler: matches the name exactly, reads the arguments, runs
// main-thread commands at once (in arrival order) and the others as tasks on the shared
// runtime (answered in completion order). False for a name that is not one of the 26.
bool invoke_handler(framework::Invocation& call);

}  // namespace tessary::hub
