// Start-up of the hub: the least that opens the main window with the embedded page, the
// command dispatcher and the permission check.

#include "framework/application.hpp"
#include "hub/closing.hpp"
#include "hub/config.hpp"
#include "hub/config/capabilities.hpp"
#include "hub/config/context.hpp"
#include "hub/config/embedded_page.hpp"
#include "hub/dispatcher.hpp"
#include "hub/native_surface.hpp"
#include "hub/transfer.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace tessary;
namespace ns = ::tessary::native_surface;

// Until the shell's own services are wired, surfaces report to nobody.
class QuietServices final : public ns::HubServices {
 public:
  void status_changed(const ns::StatusReport&) override {}
  std::optional<ns::WorkItem> take_work(std::string_view) override { return std::nullopt; }
  void log(std::string_view, const nlohmann::json&) override {}
  void title_changed(const ns::TitleChange&) override {}
  void attention(std::string_view, std::string_view) override {}
  void hub_key(std::string_view, std::string_view) override {}
  void quit_requested(std::string_view, std::string_view) override {}
  void hub_window(ns::HubWindowAction) override {}
  void keyboard_to_hub(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
  // Placing other programs' windows over the hub needs X11.
  setenv("GDK_BACKEND", "x11", 1);
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  framework::Builder builder;
  builder.manage(std::make_shared<hub::HubConfig>(hub::HubConfig::from_env()))
      .manage(std::make_shared<hub::TransferState>())
      .manage(std::make_shared<hub::Closing>())
      .invoke_handler(hub::invoke_handler)
      .permission_check([](const framework::CallSite& site) { return hub::config::check_permission(site); })
      .automation(automation)
      .setup([](framework::App& app) -> std::expected<void, std::string> {
        const framework::WindowConfig* main = app.context().window("main");
        if (!main) return std::unexpected(std::string("no main window in the configuration"));
        if (auto window = app.create_window(*main); !window) return std::unexpected(window.error());
        app.manage(std::make_shared<hub::SurfaceRegistry>(std::make_shared<QuietServices>()));
        return {};
      });
  auto application = builder.build(hub::config::generated_context(hub::config::embedded_page()));
  if (!application) {
    std::fprintf(stderr, "error while building Tessary: %s\n", application.error().c_str());
    return 101;
  }
  return (*application)->run();
}
