#pragma once

// The GTK and WebKit side of the framework. Only this library's sources (and the bridge
// harness, which measures the transport beside a bare scheme handler) include this header.

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "framework/bridge_protocol.hpp"
#include "framework/buffer_pool.hpp"
#include "framework/builder.hpp"
#include "framework/gtk/main_thread.hpp"
#include "framework/page_server.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessary::framework {

struct Builder::Settings {
  CommandHandler invoke_handler;
  PermissionCheck permission_check;
  std::vector<WindowEventHandler> window_handlers;
  SetupHook setup;
  bool automation = false;
  bool trace_first_call = false;
  unsigned task_threads = 0;
  unsigned blocking_threads = 0;
};

class GtkWindowImpl;
struct PendingCall;

struct Application::Impl final : App {
  Impl(Context context, std::unique_ptr<Builder::Settings> settings);
  ~Impl() override;

  // App
  bool post(std::function<void()> work) override { return main.post(std::move(work)); }
  void emit_text(std::string_view event, std::string payload_json) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  using App::create_window;
  base::Result<std::shared_ptr<Window>> create_window(const WindowConfig& config,
                                                      WebViewHooks hooks) override;
  void exit(int code) override;
  const Context& context() const override { return context_; }
  base::Result<void> set_menu(Menu menu, MenuEventHandler handler) override;
  void hide() override;
  bool on_system_quit(std::function<bool(App&)> should_terminate) override;
  base::Runtime& runtime() override { return *runtime_; }

  // Run loop
  void ready();
  void request_exit(std::optional<int> code);
  void quit(int code);

  // Windows
  GtkWindowImpl* window_of_view(WebKitWebView* view) const;
  void window_event(GtkWindowImpl& window, WindowEvent& event);
  void window_destroyed(GtkWindowImpl& window);
  std::shared_ptr<GtkWindowImpl> main_window_impl() const;

  // The scheme: page files and commands.
  void on_scheme_request(WebKitURISchemeRequest* request);
  void serve_page(WebKitURISchemeRequest* request);
  void admit_call(WebKitURISchemeRequest* request, std::string command);
  void drain_calls();
  void dispatch_call(PendingCall& call);

  Context context_;
  std::unique_ptr<Builder::Settings> settings;
  MainThread main;
  std::unique_ptr<base::Runtime> runtime_;
  WebKitWebContext* web_context = nullptr;
  std::string invoke_key;
  std::unique_ptr<PageServer> pages;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows;
  std::deque<std::shared_ptr<PendingCall>> calls;  // admitted commands, in arrival order
  // Raw bodies are read into the storage of answers already sent (see BufferPool).
  std::shared_ptr<BufferPool> buffers = std::make_shared<BufferPool>();
  GMainLoop* loop = nullptr;
  RunEventHandler on_run;
  std::optional<Menu> menu;
  MenuEventHandler on_menu;
  std::function<bool(App&)> should_terminate;
  std::vector<guint> signal_sources;
  bool running = false;
  bool setup_failed = false;
  int exit_code = 0;
};

// Answers a scheme request with a status, headers and a body that the response takes over
// without copying it. With a pool, the body's storage goes to it once WebKit has sent it.
void finish_request(WebKitURISchemeRequest* request, unsigned status, const HeaderList& headers,
                    Bytes body, std::shared_ptr<BufferPool> pool = nullptr);

}  // namespace tessary::framework
