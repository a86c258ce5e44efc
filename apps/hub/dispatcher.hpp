#pragma once

// The command dispatcher: the hub's 26 commands by name, in one table that the build holds to
// the permission set's list. Each reads its arguments from the call's JSON object with the
// strict reader ("invalid argument `{}` of command {}: {}"), finds its managed state ("state `{}`
// of command {} is not managed") and answers once with JSON, raw bytes or the error text
// unchanged; an exception becomes "{command} failed: {}". Calls reach it only after the
// permission check.

#include "framework/invocation.hpp"

#include <optional>
#include <string_view>

namespace tessary::hub {

// The application's command handler: matches the name exactly, reads the arguments, runs
// main-thread commands at once (in arrival order) and the others as tasks on the shared
// runtime (answered in completion order). False for a name that is not one of the 26.
bool invoke_handler(framework::Invocation& call);

}  // namespace tessary::hub
