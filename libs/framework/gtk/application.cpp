/*
 * Collects an application's handlers in a Settings object, turns them into a GTK and WebKit
 * application, and drives its main loop. build() moves the settings into an Impl, which sets up
 * the web context and the page scheme; run() then queues ready(), which opens the windows and
 * calls the setup hook from inside the loop. WebKit callbacks reach the Impl through their user
 * data pointer. Windows live in a map by label, and removing the last one asks for an exit, which
 * the run event handler may prevent.
 */
#include "framework/gtk/download.hpp"
#include "framework/gtk/internal.hpp"
#include "framework/gtk/window.hpp"
#include "base/secure_random.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace tessary::framework {

// --- Builder -------------------------------------------------------------------------------

Builder::Builder() : settings_(std::make_unique<Settings>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::invoke_handler(CommandHandler handler) {
  settings_->invoke_handler = std::move(handler);
  return *this;
}

// Without a check, admit_call answers commands with 403 instead of running them.
Builder& Builder::permission_check(PermissionCheck check) {
  settings_->permission_check = std::move(check);
  return *this;
}

// Handlers add up and run in the order they were added, whereas a second setup or command handler
// replaces the first.
Builder& Builder::on_window_event(WindowEventHandler handler) {
  settings_->window_handlers.push_back(std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  settings_->setup = std::move(hook);
  return *this;
}

Builder& Builder::automation(bool allowed) {
  settings_->automation = allowed;
  return *this;
}

Builder& Builder::trace_first_call(bool on) {
  settings_->trace_first_call = on;
  return *this;
}

Builder& Builder::runtime_threads(unsigned task_threads, unsigned blocking_threads) {
  settings_->task_threads = task_threads;
  settings_->blocking_threads = blocking_threads;
  return *this;
}

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer impl) {
  static_cast<Application::Impl*>(impl)->on_scheme_request(request);
}

// Gives the automation session the view of the existing main window instead of opening a new one;
// null when that window is not there.
WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer impl) {
  auto main = static_cast<Application::Impl*>(impl)->main_window_impl();
  return main ? main->view() : nullptr;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer impl) {
  watch_download(*static_cast<Application::Impl*>(impl), download);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer impl) {
  auto* app = static_cast<Application::Impl*>(impl);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context().package.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts missing from the version stay 0 and a suffix is ignored: "1.4" gives 1, 4, 0 and
  // "2.3.1-rc" gives 2, 3, 1.
  std::sscanf(app->context().package.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), impl);
}

}  // namespace

base::Result<std::unique_ptr<Application>> Builder::build(Context context) {
  if (!context.assets) return std::unexpected(std::string("the application has no page assets"));
  // gtk_init_check reports a missing display, where gtk_init would end the process. Both refusals
  // come before settings_ is moved away, so the builder keeps its handlers.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  if (!context.package.product_name.empty()) g_set_application_name(context.package.product_name.c_str());

  auto impl = std::make_unique<Application::Impl>(std::move(context), std::move(settings_));
  // The move left settings_ null; a fresh object keeps the setters, which dereference it, usable
  // after build().
  settings_ = std::make_unique<Settings>();
  // Registrations need an existing Impl, so they were held back until now. They are dropped
  // afterwards so that a second build() does not repeat them.
  for (auto& registration : registrations_) registration(*impl);
  registrations_.clear();
  managed_types_.clear();
  return std::make_unique<Application>(std::move(impl));
}

// --- Application ---------------------------------------------------------------------------

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::~Application() = default;

App& Application::app() { return *impl_; }

int Application::run(RunEventHandler on_run_event) {
  Impl& impl = *impl_;
  impl.on_run = std::move(on_run_event);
  impl.loop = g_main_loop_new(nullptr, FALSE);
  impl.running = true;
  // Queued and not called directly, because g_main_loop_quit only affects a loop that is already
  // running, and a failed setup in ready() must be able to end it.
  impl.main.post_later([&impl] { impl.ready(); });
  g_main_loop_run(impl.loop);
  // Cleared before the exit event, so that request_exit ignores an exit asked for by that handler.
  // After a failed setup the event is skipped, as the ready event was.
  impl.running = false;
  if (!impl.setup_failed && impl.on_run) {
    RunEvent event(RunEvent::Kind::exit);
    impl.on_run(impl, event);
  }
  impl.main.close();
  g_main_loop_unref(impl.loop);
  impl.loop = nullptr;
  return impl.exit_code;
}

Application::Impl::Impl(Context context, std::unique_ptr<Builder::Settings> settings_in)
    : context_(std::move(context)), settings(std::move(settings_in)) {
  runtime_ = std::make_unique<base::Runtime>(settings->task_threads, settings->blocking_threads);
  invoke_key = base::secure_random_hex(32);
  pages = std::make_unique<PageServer>(*context_.assets, context_.policy);

  const std::string& id = context_.package.identifier;
  const std::string data_dir = fmt::format("{}/{}/webkit", g_get_user_data_dir(), id);
  const std::string cache_dir = fmt::format("{}/{}/webkit", g_get_user_cache_dir(), id);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &framework::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // Downloads of every web view start here; each goes to the download hook of its window.
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), this);

  // WebKitWebDriver may drive the web views only when the application asks for it.
  webkit_web_context_set_automation_allowed(web_context, settings->automation);
  if (settings->automation)
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);

  if (context_.default_icon && context_.default_icon->width > 0) {
    const Icon& icon = *context_.default_icon;
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's storage. Rows are
    // packed at 4 bytes per pixel: an icon 32 pixels wide has a row stride of 128.
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
}

// The order matters: event sources go first so that none fires into a half-destroyed Impl, then
// posting is closed and the workers are stopped, and only then are waiting calls and windows
// released, while the other members still exist. Dropping the calls also makes pending body reads
// end without touching this object.
Application::Impl::~Impl() {
  for (guint source : signal_sources) g_source_remove(source);
  main.close();
  runtime_->stop();
  calls.clear();
  windows.clear();
}

// Stops at the first failure with exit code 101, so the setup hook runs only when the windows
// marked create exist, and the ready event is sent only after the hook succeeded.
void Application::Impl::ready() {
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    if (auto created = create_window(config); !created) {
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
      setup_failed = true;
      quit(101);
      return;
    }
  }
  if (settings->setup) {
    if (auto done = settings->setup(*this); !done) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   done.error().c_str());
      std::fflush(stderr);
      setup_failed = true;
      quit(101);
      return;
    }
  }
  RunEvent event(RunEvent::Kind::ready);
  if (on_run) on_run(*this, event);
}

void Application::Impl::exit(int code) {
  main.post([this, code] { request_exit(code); });
}

// An absent code, as passed when the last window goes, becomes 0, while exit(3) ends with 3. If
// the handler prevents the exit, the loop goes on, even with no window left.
void Application::Impl::request_exit(std::optional<int> code) {
  if (!running) return;
  RunEvent event(RunEvent::Kind::exit_requested, code);
  if (on_run) on_run(*this, event);
  if (!event.exit_prevented()) quit(code.value_or(0));
}

void Application::Impl::quit(int code) {
  exit_code = code;
  if (loop) g_main_loop_quit(loop);
}

std::shared_ptr<Window> Application::Impl::window(std::string_view label) {
  auto it = windows.find(label);
  if (it == windows.end() || !it->second->alive()) return nullptr;
  return it->second;
}

// Does not test alive() as window() does; dispatch_call makes that test itself.
std::shared_ptr<GtkWindowImpl> Application::Impl::main_window_impl() const {
  auto it = windows.find(kMainWindowLabel);
  return it == windows.end() ? nullptr : it->second;
}

base::Result<std::shared_ptr<Window>> Application::Impl::create_window(const WindowConfig& config,
                                                                       WebViewHooks hooks) {
  if (config.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (windows.contains(config.label))
    return std::unexpected(fmt::format("a window labelled {} already exists", config.label));
  auto window = std::make_shared<GtkWindowImpl>(*this, config, std::move(hooks));
  // Entered in the map before show(), so that window_event and window_of_view can find it while it
  // is being shown.
  windows.emplace(config.label, window);
  if (menu) window->set_menu(*menu);
  window->show(config);
  return window;
}

GtkWindowImpl* Application::Impl::window_of_view(WebKitWebView* view) const {
  if (!view) return nullptr;
  for (const auto& [label, window] : windows)
    if (window->view() == view) return window.get();
  return nullptr;
}

void Application::Impl::window_event(GtkWindowImpl& window, WindowEvent& event) {
  // The handle keeps the window alive while handlers run, even when one destroys it.
  auto keep = windows.find(window.label());
  std::shared_ptr<GtkWindowImpl> hold = keep == windows.end() ? nullptr : keep->second;
  for (auto& handler : settings->window_handlers) handler(*this, window, event);
}

void Application::Impl::window_destroyed(GtkWindowImpl& window) {
  auto it = windows.find(window.label());
  if (it == windows.end()) return;
  auto hold = it->second;  // keeps the object alive until the handlers ran
  // Erased before the handlers run, so they see the label as free and may open a new window under
  // it. The emptiness test comes after them for the same reason: a window opened there keeps the
  // application running. A second call for the same window finds nothing and returns early.
  windows.erase(it);
  WindowEvent event(WindowEvent::Kind::destroyed);
  for (auto& handler : settings->window_handlers) handler(*this, window, event);
  if (windows.empty()) request_exit(std::nullopt);
}

void Application::Impl::emit_text(std::string_view event, std::string payload_json) {
  // The script is built once and shared by the windows. The name is copied because the caller's
  // view may be gone when the posted work runs.
  std::string script = event_script(event, payload_json);
  main.post([this, name = std::string(event), script = std::move(script)] {
    for (const auto& [label, window] : windows) window->deliver(name, script);
  });
}

}  // namespace tessary::framework
