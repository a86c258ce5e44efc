// A plain GTK window with one WebKit view that loads the hub's embedded page from the same
// scheme, with a bridge object of a few lines, and nothing else of the hub. When the page's
// first command request arrives it writes "first-native-call <microseconds since 1970>" to
// standard error and ends. With --stay it keeps running (for the memory benchmark): every
// command then fails at once, as with a hub that has nothing to say, so that the page goes on
// to paint its shell, and "shell-on-screen" is written once the page says it has and the X
// server holds that frame, as the hub does.
// With --page URL it loads that address instead of the hub's page, with no bridge, in a context
// with the hub's cache model (the library memory benchmark's plain grid). With --automation
// WebKitWebDriver may drive its view, as it drives the hub's under the same flag.

#include "framework/gtk/paint.hpp"
#include "framework/page_server.hpp"
#include "hub/config/context.hpp"
#include "hub/config/embedded_page.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace tessary;

// The least bridge the page needs to make its first call. Past that first call (with --stay)
// every command fails, and the page's own "shell.painted" log line comes back as a request.
constexpr const char* kBridge = R"js(
Object.defineProperty(window, "__TESSARY_IPC__", { value: Object.freeze({
  invoke(command, args) {
    const painted = command === "hub_log" && args && args.event === "shell.painted";
    fetch("tessary://localhost/ipc/" + (painted ? "painted" : encodeURIComponent(command)),
          { method: "POST", body: "{}" });
    return Promise.reject(new Error("no commands here"));
  },
  listen() { return new Promise(() => {}); },
  unlisten() { return Promise.resolve(); },
  dispatch() {},
}) });
)js";

std::unique_ptr<framework::PageServer> server;
WebKitWebView* page_view = nullptr;
bool stay = false;
bool called = false;

WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer) { return page_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tessary-bare-window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), nullptr);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::strncmp(path, "/ipc/", 5) == 0) {
    if (!called) {
      called = true;
      std::fprintf(stderr, "first-native-call %lld\n", static_cast<long long>(g_get_real_time()));
      std::fflush(stderr);
    }
    if (!stay) std::_Exit(0);
    if (std::strcmp(path, "/ipc/painted") == 0) {
      framework::after_next_paint(page_view, [] {
        std::fputs("shell-on-screen\n", stderr);
        std::fflush(stderr);
      });
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "no commands here");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto file = server->serve(webkit_uri_scheme_request_get_uri(request));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new Bytes(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : file->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  const char* page = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stay") == 0) {
      stay = true;
    } else if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      page = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--stay] [--automation] [--page URL]\n", argv[0]);
      return 2;
    }
  }
  setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  const framework::Context context = hub::config::generated_context(hub::config::embedded_page());
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (page) {
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  } else {
    server = std::make_unique<framework::PageServer>(*context.assets, context.policy);
    webkit_web_context_register_uri_scheme(web_context, "tessary", on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tessary");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tessary");
    WebKitUserScript* script = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_web_context_set_automation_allowed(web_context, automation);
  if (automation) g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A title of its own, by which a benchmark's pointer finds it.
  gtk_window_set_title(GTK_WINDOW(window), "Tessary bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", automation, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  page_view = WEBKIT_WEB_VIEW(view);
  // The driver ends a session by closing its view: the window goes with it.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page ? page : "tessary://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
