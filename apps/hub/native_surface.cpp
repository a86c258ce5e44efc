/*
 * Connects native tool surfaces with the page, the log, the main window and the transfer store.
 * Surfaces call out through `ShellServices`, which turns their reports into page events and posts
 * window work to the application. Calls come in through the free functions, which find a tool's
 * surface in the registry and answer with an error or a JSON null when there is none.
 * `create_registry` must succeed and its result be managed by the app before `prepare_tools` runs;
 * window events may come earlier and are then dropped.
 */
#include "hub/native_surface.hpp"

#include "hub/closing.hpp"
#include "hub/config/bridge_names.hpp"
#include "hub/log.hpp"
#include "hub/lumetto.hpp"
#include "hub/transfer.hpp"

#include <cmath>
#include <fmt/format.h>

#include <mutex>

namespace tessary::hub::surfaces {

namespace ns = ::tessary::native_surface;

// ---- services ---------------------------------------------------------------------------

void ShellServices::status_changed(const ns::StatusReport& report) {
  log::hub("native-status", nlohmann::json(report));
  app_.emit(config::events::kNativeStatus, nlohmann::ordered_json(report));
}

// Gives nothing both while no `TransferState` is managed and when the handle yields no entry, so a
// caller cannot tell the two apart.
std::optional<ns::WorkItem> ShellServices::take_work(std::string_view handle) {
  auto store = app_.try_state<TransferState>();
  if (!store) return std::nullopt;
  auto taken = transfer::take_for_native(app_, *store, std::string(handle));
  if (!taken) return std::nullopt;
  return ns::WorkItem{std::move(taken->meta.name), std::move(taken->meta.mime), std::move(taken->bytes),
                      taken->meta.width, taken->meta.height};
}

void ShellServices::log(std::string_view event, const nlohmann::json& data) { log::hub(event, data); }

void ShellServices::title_changed(const ns::TitleChange& change) {
  log::hub("native-title",
           {{"toolId", change.tool_id}, {"dirty", change.dirty}, {"documents", change.documents}});
  app_.emit(config::events::kNativeTitle, nlohmann::ordered_json(change));
}

void ShellServices::attention(std::string_view tool_id, std::string_view reason) {
  // The task may run after this call returns, so it captures the app but neither string view,
  // whose text may be gone by then. The window is looked up inside it because that belongs on the
  // main thread, and it may no longer exist.
  app_.post([app = &app_] {
    if (auto window = app->window("main")) window->present();
  });
  app_.emit(config::events::kNativeAttention, nlohmann::json{{"toolId", tool_id}, {"reason", reason}});
}

void ShellServices::hub_key(std::string_view tool_id, std::string_view accelerator) {
  log::hub("native-key", {{"toolId", tool_id}, {"accel", accelerator}});
  app_.emit(config::events::kNativeKey, nlohmann::json{{"toolId", tool_id}, {"accel", accelerator}});
}

// The reason joins both parts with a colon: tool "lumetto" and source "menu" give "lumetto:menu".
void ShellServices::quit_requested(std::string_view tool_id, std::string_view source) {
  closing::request(app_, fmt::format("{}:{}", tool_id, source));
}

void ShellServices::hub_window(ns::HubWindowAction action) {
  log::hub("native-hub-window", {{"action", std::string(ns::text_form(action))}});
  // Every action other than `HideApp` minimises the main window, so a new enum value would land
  // there too unless it gets its own branch.
  app_.post([app = &app_, action] {
    if (action == ns::HubWindowAction::HideApp) {
      lumetto::hide_app(*app);
    } else if (auto window = app->window("main")) {
      window->minimize();
    }
  });
}

void ShellServices::keyboard_to_hub(std::string_view tool_id) {
  log::hub("native-keyboard-to-hub", {{"toolId", tool_id}});
  app_.post([app = &app_] {
    if (auto window = app->window("main")) window->present();
  });
}

// ---- placeholder surface ----------------------------------------------------------------

namespace {

// Keeps the host from `attach` to `detach`, because the final `Exited` status has to be reported
// through it. The mutex guards `host_` only.
class PlaceholderSurface final : public ns::NativeSurface {
 public:
  explicit PlaceholderSurface(framework::App& app) : app_(app) {}

  base::Result<void> attach(ns::SurfaceHost host, ns::HubWindowHandle) override {
    log::hub("native-attach", {{"surface", "placeholder"}, {"toolId", host.tool_id}});
    // Reported before the `emplace` below, which moves `host` away. With no window to open, the
    // surface is ready at once.
    host.set_status(ns::SurfaceStatus::Ready());
    std::lock_guard lock(mutex_);
    host_.emplace(std::move(host));
    return {};
  }

  void detach() override {
    {
      std::lock_guard lock(mutex_);
      // A detach without an attached host, or a second one, reports no status and only logs.
      if (host_) {
        host_->set_status(ns::SurfaceStatus::Exited());
        host_.reset();
      }
    }
    log::hub("native-detach", {{"surface", "placeholder"}});
  }

  void layout(const ns::SurfacePlacement& placement, bool visible) override {
    // A hidden surface sends a null `rect` but still its `screen` value, so the page tells the two
    // states apart by `rect`. JSON has no NaN or infinity, so such a scale becomes null as well.
    nlohmann::json layout = {
        {"toolId", placement.tool_id},
        {"surface", placement.surface},
        {"rect", visible ? nlohmann::json(placement.rect) : nlohmann::json(nullptr)},
        {"screen", nlohmann::json(placement.screen)},
        {"scale", std::isfinite(placement.scale) ? nlohmann::json(placement.scale) : nlohmann::json(nullptr)},
    };
    log::hub("native-layout", layout);
    app_.emit(config::events::kNativeLayout, layout);
  }

  void put_work(const std::string& handle) override {
    log::hub("native-put-work", {{"surface", "placeholder"}, {"handle", handle}});
  }

 private:
  framework::App& app_;
  std::mutex mutex_;
  std::optional<ns::SurfaceHost> host_;
};

}  // namespace

std::shared_ptr<ns::NativeSurface> placeholder_surface(framework::App& app) {
  return std::make_shared<PlaceholderSurface>(app);
}

// ---- registry -------------------------------------------------------------------------

base::Result<std::shared_ptr<SurfaceRegistry>> create_registry(framework::App& app) {
  // Any failure below returns its error and drops the partly filled registry; `setup_app` then
  // stops with that error. The "lumetto" surface is registered before the tool is bound to it by
  // name.
  auto registry = std::make_shared<SurfaceRegistry>(std::make_shared<ShellServices>(app));
  registry->register_surface("placeholder", placeholder_surface(app));
  auto editor = lumetto::create_surface(app);
  if (!editor) return std::unexpected(editor.error());
  registry->register_surface("lumetto", *editor);
  if (auto bound = registry->bind_tool("lumetto", "lumetto"); !bound) return std::unexpected(bound.error());
  return registry;
}

void prepare_tools(framework::App& app) {
  auto window = app.window("main");
  if (!window) {
    log::hub("native-prepare-failed", {{"error", "no main window"}});
    return;
  }
  // Uses `state`, not `try_state`: the registry has to be managed already, which `setup_app` does
  // just before calling this.
  auto registry = app.state<SurfaceRegistry>();
  (void)registry->prepare(hub_window_of(*window, 1.0), "lumetto");
}

void on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event) {
  using Kind = framework::WindowEvent::Kind;
  const bool page_gone = event.kind() == Kind::page_committed || event.kind() == Kind::page_ended;
  if (!page_gone && event.kind() != Kind::moved && event.kind() != Kind::resized && event.kind() != Kind::scale_changed)
    return;
  // The main window is built before the registry is managed, so early events can find none.
  auto registry = app.try_state<SurfaceRegistry>();
  if (!registry) return;
  if (page_gone) {
    // The page that placed the surfaces is gone: none shows until the new page places it.
    if (window.label() != "main") return;
    const auto origin = hub_window_of(window, 1.0);
    // Returns the surfaces that were showing. A second page event therefore finds none and logs
    // nothing: page_ended followed by page_committed leaves one line, with why "page-ended".
    const auto hidden = registry->forget_placements(origin.origin_x, origin.origin_y, origin.scale_factor);
    if (!hidden.empty()) {
      log::hub("native-surfaces-hidden",
               {{"why", event.kind() == Kind::page_ended ? "page-ended" : "page-committed"}, {"surfaces", hidden}});
    }
    return;
  }
  // On a scale change the event's value wins over the window's own, which may differ. With content
  // at (100, 50), a tab at (10, 20, 300, 200) and an event scale of 3, the surface goes to 30,60
  // with size 900x600, at 130,110 on the screen.
  const double scale = event.kind() == Kind::scale_changed ? event.scale : window.scale_factor().value_or(1.0);
  const auto origin = hub_window_of(window, scale);
  // Passes `scale` and not `origin.scale_factor`: `hub_window_of` takes its argument only as a
  // fallback, so its result may hold the window's scale instead of the event's.
  registry->reapply(origin.origin_x, origin.origin_y, scale);
}

ns::HubWindow hub_window_of(const framework::Window& window, double fallback_scale) {
  ns::HubWindow w;
  w.handle.id = window.native_handle();
  w.scale_factor = window.scale_factor().value_or(fallback_scale);
  if (auto origin = window.content_origin()) {
    // Rounds to the nearest whole number with halves away from zero, so 100.5 becomes 101 and -0.5
    // becomes -1. Without a content origin both fields keep their initial values.
    w.origin_x = static_cast<std::int32_t>(std::lround(origin->x));
    w.origin_y = static_cast<std::int32_t>(std::lround(origin->y));
  }
  return w;
}

base::Result<void> set(const framework::Window& window, SurfaceRegistry& registry,
                       const std::string& tool_id, const std::string& surface,
                       std::optional<CssRect> rect, double scale, std::vector<CssRect> covers) {
  // The page's `scale` goes in twice: as the fallback for the window's own scale factor, and as
  // the scale that belongs to `rect`.
  return registry.set(hub_window_of(window, scale), tool_id, surface, rect, scale, std::move(covers));
}

base::Result<void> restart(SurfaceRegistry& registry, const std::string& tool_id) {
  auto surface = registry.surface_of(tool_id);
  if (!surface) return std::unexpected(fmt::format("{} has no native surface", tool_id));
  log::hub("native-restart", {{"toolId", tool_id}});
  return surface->restart();
}

nlohmann::ordered_json status(const SurfaceRegistry& registry, const std::string& tool_id) {
  auto report = registry.status(tool_id);
  // Becomes a JSON null, not an error, unlike `restart` and `export_image` for a tool without a
  // surface.
  if (!report) return nullptr;
  return nlohmann::ordered_json(*report);
}

// `tool_id` is taken by value so that the coroutine owns it across the suspension; `app` and
// `registry` are references and must outlive the whole export.
asio::awaitable<base::Result<nlohmann::ordered_json>> export_image(framework::App& app,
                                                                   SurfaceRegistry& registry,
                                                                   std::string tool_id) {
  auto surface = registry.surface_of(tool_id);
  if (!surface) co_return std::unexpected(fmt::format("{} has no native surface", tool_id));
  auto work = [surface] { return surface->export_image(); };
  auto op = app.runtime().run_blocking(std::move(work));
  // A filler error that no caller sees: the await either overwrites it or throws, and the handler
  // returns.
  base::Result<ns::ExportedImage> exported = std::unexpected(std::string());
  try {
    // Failures come in two ways: an exception gets the "export failed: " prefix, while an error
    // returned by the surface is passed on unchanged below.
    exported = co_await std::move(op);
  } catch (const std::exception& e) {
    co_return std::unexpected(fmt::format("export failed: {}", e.what()));
  }
  if (!exported) co_return std::unexpected(exported.error());
  auto store = app.try_state<TransferState>();
  if (!store) co_return std::unexpected(std::string("export failed: the transfer store is not ready"));
  // Copied out first, since `put_from_native` is given the whole image by move and the receipt
  // still needs these four values.
  const std::string name = exported->name;
  const std::string mime = exported->mime;
  const auto width = exported->width;
  const auto height = exported->height;
  auto stored = transfer::put_from_native(*store, tool_id, std::move(*exported));
  if (!stored) co_return std::unexpected(stored.error());
  nlohmann::ordered_json receipt;
  receipt["handle"] = stored->handle;
  receipt["name"] = name;
  receipt["mime"] = mime;
  // An unknown width or height leaves its key out of the receipt rather than writing null.
  if (width) receipt["width"] = *width;
  if (height) receipt["height"] = *height;
  receipt["byteLength"] = stored->byte_length;
  co_return receipt;
}

}  // namespace tessary::hub::surfaces
