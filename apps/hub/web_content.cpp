#include "hub/web_content.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessary::hub::web_content {

std::expected<void, std::string> build_main(framework::App& app) {
  const framework::WindowConfig* definition = app.context().window("main");
  if (!definition) {
    std::fputs("the application configuration has no window labelled main\n", stderr);
    std::abort();
  }
  framework::WindowConfig copy = *definition;
  auto window = app.create_window(copy);
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace tessary::hub::web_content
