#include "hub/lumetto.hpp"

#include "hub/log.hpp"
#include "hub/tools.hpp"

namespace tessary::hub::lumetto {

namespace {

namespace ns = ::tessary::native_surface;
constexpr std::string_view kNotInstalled = "Lumetto is not installed.";

// Without an editor host the editor can never be found: every start ends as "not installed".
class NotInstalledSurface final : public ns::NativeSurface {
 public:
  ns::Result prepare(ns::SurfaceHost host, ns::HubWindowHandle) override {
    report(host);
    return {};
  }
  ns::Result attach(ns::SurfaceHost host, ns::HubWindowHandle) override {
    report(host);
    return {};
  }
  void layout(const ns::SurfacePlacement&, bool) override {}
  void put_work(const std::string&) override {}
  void detach() override {}

 private:
  static void report(const ns::SurfaceHost& host) {
    const auto status = ns::SurfaceStatus::NotInstalled(std::string(kNotInstalled));
    if (host.status() == status) return;
    log::hub("lumetto-not-installed", {{"reason", std::string(kNotInstalled)}});
    host.set_status(status);
  }
};

}  // namespace

std::expected<std::shared_ptr<ns::NativeSurface>, std::string> create_surface(framework::App& app) {
  if (!app.try_state<HubTools>()) return std::unexpected(std::string("the tools installer is not set up"));
  return std::make_shared<NotInstalledSurface>();
}

void start_editor(framework::App& app, std::string_view why) {
  // No editor host yet: nothing is launched, but a launch would first make a staged version
  // current, and so does this.
  if (auto tools = app.try_state<HubTools>()) {
    if (auto state = ::tessary::tools::install::activate_staged(tools->settings().paths, "lumetto"); !state) {
      log::hub("lumetto-activate-failed", {{"error", state.error().text()}});
    }
  }
  log::hub("lumetto-start", {{"why", std::string(why)}, {"started", false}});
}

std::expected<void, std::string> restart_for_update(framework::App& app) {
  if (!app.try_state<HubTools>()) return std::unexpected(std::string("Lumetto is not set up"));
  // No editor runs, so nothing is unsaved and there is nothing to quit.
  start_editor(app, "update");
  return {};
}

void account_changed(framework::App&, const nlohmann::ordered_json&) {}

void set_app_hidden(framework::App&, bool) {}

void on_window_event(framework::App&, framework::Window&, const framework::WindowEvent&) {}

}  // namespace tessary::hub::lumetto
