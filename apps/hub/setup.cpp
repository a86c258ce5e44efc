#include "hub/setup.hpp"

#include "base/http.hpp"
#include "hub/auth.hpp"
#include "hub/log.hpp"
#include "hub/lumetto.hpp"
#include "hub/native_surface.hpp"
#include "hub/paths.hpp"
#include "hub/quit_hooks.hpp"
#include "hub/tools.hpp"
#include "hub/updates.hpp"
#include "hub/web_content.hpp"

#include <fmt/format.h>

namespace tessary::hub {

namespace {

// A step the tests force to fail, or none.
std::optional<std::string> injected(const SetupCapture& captured, std::string_view step) {
  if (captured.fail_step != step) return std::nullopt;
  return fmt::format("injected failure of the set-up step {}", step);
}

}  // namespace

base::Result<void> setup_app(SetupCapture captured, framework::App& app) {
  // While the window is built, threads of their own read the stored session from the keychain
  // (round trips on the session bus, and a bus or keyring daemon started for it) and open the
  // HTTP library: neither then holds up this thread, which the web view's start needs. The
  // sign-in set-up takes both in its turn.
  auto session_store = std::make_shared<::tessary::auth::PrefetchedStore>(auth::keychain_store());
  base::http::preload();

  // 1. The log file.
  if (auto folder = paths::log_folder(); !folder) {
    log::hub("log-file-failed", {{"error", folder.error()}});
  } else {
    auto path = log::init_file(*folder);
    log::hub("log-file", {{"path", path ? nlohmann::json(path->string()) : nlohmann::json(nullptr)}});
  }

  // 2. The main window.
  if (auto fail = injected(captured, "window")) return std::unexpected(*fail);
  if (auto built = web_content::build_main(app); !built) return std::unexpected(built.error());

  // 3. The single-instance listener, with a claim only.
  if (captured.claim) {
    auto state = std::make_shared<SingleInstanceListener>();
    state->handler = [&app](single_instance::Message message) {
      quit_hooks::on_second_instance(app, std::move(message));
    };
    auto listener = single_instance::listen(std::move(*captured.claim), state->handler);
    captured.claim.reset();
    if (!listener) {
      log::hub("single-instance-failed", {{"error", listener.error()}});
    } else {
      state->handle = std::move(*listener);
      app.manage(std::move(state));
    }
  }

  // 4. The menu.
  if (auto fail = injected(captured, "menu")) return std::unexpected(*fail);
  if (auto set = app.set_menu(quit_hooks::application_menu(), quit_hooks::on_menu_event); !set) {
    return std::unexpected(set.error());
  }

  // 5. The system's quit requests; the framework hands the callback this application.
  const bool installed = app.on_system_quit(quit_hooks::should_terminate);
  log::hub("quit-hook", {{"installed", installed}});

  // 6 to 8. Sign-in, tools and the surfaces.
  if (auto fail = injected(captured, "auth")) return std::unexpected(*fail);
  if (auto done = auth::setup(app, captured.config, {.store = std::move(session_store)}); !done)
    return std::unexpected(done.error());
  if (auto fail = injected(captured, "tools")) return std::unexpected(*fail);
  if (auto done = tools::setup(app, captured.config); !done) return std::unexpected(done.error());
  if (auto fail = injected(captured, "surfaces")) return std::unexpected(*fail);
  auto registry = surfaces::create_registry(app);
  if (!registry) return std::unexpected(registry.error());
  app.manage(std::move(*registry));

  // 9 to 12.
  surfaces::prepare_tools(app);
  tools::start_schedule(app);
  updates::setup(app, captured.config);
  lumetto::account_changed(app, app.state<HubAuth>()->state());
  return {};
}

void release_instance(framework::App& app) {
  auto listener = app.try_state<SingleInstanceListener>();
  if (!listener) return;
  std::optional<single_instance::ListenerHandle> handle;
  {
    std::lock_guard lock(listener->mutex);
    handle.swap(listener->handle);
    if (handle) listener->released = handle->socket_path();
  }
  if (!handle) return;
  single_instance::stop_listener(*handle);
  log::hub("single-instance-released", nlohmann::json::object());
}

void reclaim_instance(framework::App& app) {
  auto listener = app.try_state<SingleInstanceListener>();
  if (!listener) return;
  std::optional<std::string> released;
  single_instance::lib::Handler handler;
  {
    std::lock_guard lock(listener->mutex);
    released.swap(listener->released);
    handler = listener->handler;
  }
  if (!released) return;
  auto handle = single_instance::reclaim(*released, std::move(handler));
  if (!handle) {
    log::hub("single-instance-reclaim-failed", {{"error", handle.error()}});
    return;
  }
  std::optional<single_instance::ListenerHandle> previous(std::move(*handle));
  {
    std::lock_guard lock(listener->mutex);
    previous.swap(listener->handle);
  }
  previous.reset();  // none but after a release that raced this one
  log::hub("single-instance-reclaimed", nlohmann::json::object());
}

}  // namespace tessary::hub
