#pragma once

#include "framework/app.hpp"

#include <expected>
#include <string>

namespace tessary::hub::web_content {

// Opens the main window from a copy of its compiled-in definition. The only place where the
// main window is created.
std::expected<void, std::string> build_main(framework::App& app);

}  // namespace tessary::hub::web_content
