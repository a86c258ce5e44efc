// A small application on the framework alone, driven by its own page (page/assets/harness.js):
//   tessary-bridge-harness events   events from another thread, listeners, arrival order
//   tessary-bridge-harness bench    throughput of raw bodies through the bridge, beside a
//                                   bare scheme handler that only reads or writes the bytes
// The page reports through the command "report"; the exit status is 0 when it reports success.

#include "framework/builder.hpp"
#include "framework/gtk/internal.hpp"
#include "framework/gtk/window.hpp"

#include <asio/post.hpp>
#include <libsoup/soup.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tessary::bridge_harness {
const framework::EmbeddedAssets& page();
}

// Request bodies that are still alive. WebKit hands every body stream over with a reference
// of its own; one kept past its call would hold the whole body in memory for good. The link
// wraps the call (see CMakeLists.txt), which has no place for a context: hence the global.
std::atomic<int> g_live_bodies{0};

extern "C" GInputStream* __real_webkit_uri_scheme_request_get_http_body(WebKitURISchemeRequest* request);

extern "C" GInputStream* __wrap_webkit_uri_scheme_request_get_http_body(WebKitURISchemeRequest* request) {
  GInputStream* body = __real_webkit_uri_scheme_request_get_http_body(request);
  if (body) {
    ++g_live_bodies;
    g_object_weak_ref(G_OBJECT(body), [](gpointer, GObject*) { --g_live_bodies; }, nullptr);
  }
  return body;
}

namespace {

using namespace tessary;
using nlohmann::json;

// The bare scheme: the ceiling of WebKit's custom-scheme transport on this machine.
constexpr const char* kBareScheme = "tessary-bench";

struct BareScheme {
  std::mutex mutex;
  GBytes* last = nullptr;  // the bytes of the last put, written back by every "take"
};

struct BareRead {
  GInputStream* stream;
  BareScheme* bare;
  WebKitURISchemeRequest* request;
  std::size_t total = 0;
  std::string error;  // why the body stopped before its end, if it did
};

void finish_bare(WebKitURISchemeRequest* request, unsigned status, Bytes body, const char* type) {
  framework::finish_request(request, status,
                            {{"Content-Type", type},
                             {"Access-Control-Allow-Origin", "tessary://localhost"},
                             {"Access-Control-Allow-Headers", "content-type"},
                             {"Content-Length", fmt::format("{}", body.size())}},
                            std::move(body));
}

void on_bare_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* bare = static_cast<BareScheme*>(data);
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  const std::string_view method = webkit_uri_scheme_request_get_http_method(request);
  if (method == "OPTIONS") return finish_bare(request, 200, {}, "text/plain");
  if (path == "/take") {
    GBytes* bytes = nullptr;
    {
      std::lock_guard lock(bare->mutex);
      if (bare->last) bytes = g_bytes_ref(bare->last);
    }
    if (!bytes) return finish_bare(request, 404, {}, "text/plain");
    // Answers the stored bytes without copying them.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
    soup_message_headers_append(headers, "Content-Length", fmt::format("{}", size).c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "tessary://localhost");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return finish_bare(request, 400, to_bytes("no body"), "text/plain");
  // The stream is ours (transfer full): the job takes it over.
  auto* job = new BareRead{body, bare,
                           WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))};
  GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<BareRead*>(g_task_get_task_data(G_TASK(result)));
    if (!job->error.empty()) return finish_bare(job->request, 500, to_bytes(job->error), "text/plain");
    finish_bare(job->request, 200, to_bytes(fmt::format("{{\"byteLength\":{}}}", job->total)),
                "application/json");
  }, nullptr);
  g_task_set_task_data(task, job, [](gpointer p) {
    auto* job = static_cast<BareRead*>(p);
    g_object_unref(job->stream);
    g_object_unref(job->request);
    delete job;
  });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<BareRead*>(data);
    Bytes bytes;
    constexpr std::size_t kChunk = std::size_t{4} << 20;
    for (;;) {
      bytes.resize(job->total + kChunk);
      gsize got = 0;
      GError* error = nullptr;
      const bool read = g_input_stream_read_all(job->stream, bytes.data() + job->total, kChunk, &got, nullptr, &error);
      job->total += got;
      if (!read) {
        job->error = fmt::format("the body could not be read after {} bytes: {}", job->total,
                                 error ? error->message : "no reason given");
        g_clear_error(&error);
        break;
      }
      if (got < kChunk) break;
    }
    bytes.resize(job->total);
    auto* kept = new Bytes(std::move(bytes));
    GBytes* wrapped = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                                 [](gpointer p) { delete static_cast<Bytes*>(p); }, kept);
    std::lock_guard lock(job->bare->mutex);
    if (job->bare->last) g_bytes_unref(job->bare->last);
    job->bare->last = wrapped;
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

struct Harness {
  std::mutex mutex;
  std::map<std::string, Bytes> stored;  // bench_put's bytes by handle, taken back by bench_take
  std::uint64_t next_handle = 0;
  std::vector<std::int64_t> arrivals;   // "sequence" calls in the order they ran
  std::vector<std::string> window_events;  // main-thread only
  bool exit_held = false;                  // the first exit request was held back
};

std::string describe(const framework::WindowEvent& event) {
  using Kind = framework::WindowEvent::Kind;
  switch (event.kind()) {
    case Kind::close_requested: return "close_requested";
    case Kind::destroyed: return "destroyed";
    case Kind::moved: return fmt::format("moved {},{}", event.x, event.y);
    case Kind::resized: return fmt::format("resized {}x{}", event.width, event.height);
    case Kind::scale_changed: return fmt::format("scale_changed {}", event.scale);
    case Kind::focus_changed: return fmt::format("focus_changed {}", event.focused);
    case Kind::menu_changed: return fmt::format("menu_changed {}", event.menu_open);
    case Kind::minimized_changed: return fmt::format("minimized_changed {}", event.minimized);
    case Kind::page_committed: return "page_committed";
    case Kind::page_ended: return fmt::format("page_ended {}", event.reason);
  }
  return "?";
}

// Every run event goes to standard output; the first exit request with a code is held back
// once and asked again from the loop.
void on_run_event(Harness& h, framework::App& app, framework::RunEvent& event) {
  using Kind = framework::RunEvent::Kind;
  switch (event.kind()) {
    case Kind::ready: std::printf("run-event ready\n"); break;
    case Kind::exit: std::printf("run-event exit\n"); break;
    case Kind::exit_requested:
      std::printf("run-event exit_requested %s\n",
                  event.exit_code() ? std::to_string(*event.exit_code()).c_str() : "none");
      if (event.exit_code() && !h.exit_held) {
        h.exit_held = true;
        event.prevent_exit();
        std::printf("run-event exit_prevented\n");
        // Asked again once the loop runs on.
        g_idle_add([](gpointer data) -> gboolean {
          auto* request = static_cast<std::pair<framework::App*, int>*>(data);
          request->first->exit(request->second);
          delete request;
          return G_SOURCE_REMOVE;
        }, new std::pair<framework::App*, int>(&app, *event.exit_code()));
      }
      break;
  }
  std::fflush(stdout);
}

json args_of(const framework::Invocation& call) {
  return call.raw ? json() : json::parse(as_text(call.body), nullptr, false);
}

bool handle(Harness& h, framework::Invocation& call) {
  if (call.command == "emit_from_thread") {
    const json args = args_of(call);
    const std::string event = args.value("event", "");
    const int count = args.value("count", 0);
    auto task = std::make_shared<framework::Invocation>(std::move(call));
    std::thread([task, event, count] {
      for (int i = 0; i < count; ++i) task->app->emit(event, json{{"i", i}, {"fromMain", false}});
      task->app->emit("harness://done", json{{"event", event}, {"count", count}});
      task->resolver.json("null");
    }).detach();
    return true;
  }
  if (call.command == "sequence") {
    const json args = args_of(call);
    const std::int64_t n = call.raw ? std::stoll(call.headers["x-sequence"]) : args.value("n", -1);
    h.arrivals.push_back(n);
    call.resolver.json(fmt::format("{}", n));
    return true;
  }
  if (call.command == "arrivals") {
    call.resolver.json(json(h.arrivals).dump());
    return true;
  }
  if (call.command == "bench_put") {
    // Like transfer_put: a task on the shared runtime keeps the raw body under a handle.
    auto task = std::make_shared<framework::Invocation>(std::move(call));
    asio::post(task->app->runtime().io(), [&h, task] {
      const std::size_t size = task->body.size();
      std::string handle;
      {
        std::lock_guard lock(h.mutex);
        handle = fmt::format("xfer-{}", ++h.next_handle);
        h.stored[handle] = std::move(task->body);
      }
      nlohmann::ordered_json answer;
      answer["handle"] = handle;
      answer["byteLength"] = size;
      task->resolver.json(answer.dump());
    });
    return true;
  }
  if (call.command == "bench_take") {
    // Like transfer_take: a task that moves the stored bytes out as the raw answer.
    auto task = std::make_shared<framework::Invocation>(std::move(call));
    asio::post(task->app->runtime().io(), [&h, task] {
      const std::string handle = args_of(*task).value("handle", "");
      std::unique_lock lock(h.mutex);
      auto it = h.stored.find(handle);
      if (it == h.stored.end()) return task->resolver.error_text("unknown transfer handle: " + handle);
      Bytes bytes = std::move(it->second);
      h.stored.erase(it);
      lock.unlock();
      task->resolver.bytes(std::move(bytes));
    });
    return true;
  }
  if (call.command == "live_bodies") {
    call.resolver.json(fmt::format("{}", g_live_bodies.load()));
    return true;
  }
  if (call.command == "close_main") {
    // Asks as the close button does; the window-event handler holds the close back.
    call.window->close();
    call.resolver.json("null");
    return true;
  }
  if (call.command == "main_open") {
    call.resolver.json(call.app->window("main") ? "true" : "false");
    return true;
  }
  if (call.command == "resize_main") {
    const json args = args_of(call);
    auto* impl = static_cast<framework::GtkWindowImpl*>(call.window.get());
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(impl->view()));
    gtk_window_resize(GTK_WINDOW(top), args.value("width", 800), args.value("height", 600));
    call.resolver.json("null");
    return true;
  }
  if (call.command == "window_events") {
    call.resolver.json(json(h.window_events).dump());
    return true;
  }
  if (call.command == "report") {
    const json args = args_of(call);
    std::printf("%s\n", args.dump().c_str());
    std::fflush(stdout);
    call.resolver.json("null");
    call.app->exit(args.value("ok", false) ? 0 : 1);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("GDK_BACKEND", "x11", 1);
  const std::string mode = argc > 1 ? argv[1] : "events";
  if (mode != "events" && mode != "bench") {
    std::fprintf(stderr, "usage: %s events|bench\n", argv[0]);
    return 2;
  }
  auto harness = std::make_shared<Harness>();
  framework::Context context;
  context.package = {"Bridge harness", "0.0.1", "com.korvane.hub.bridge-harness", "", "", ""};
  context.assets = &bridge_harness::page();
  context.policy = framework::ContentPolicy(std::vector<framework::PolicyDirective>{
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", fmt::format("{}://localhost", kBareScheme)}},
      {"style-src", {"'self'"}}});
  framework::WindowConfig window;
  window.label = "main";
  window.title = "Bridge harness";
  window.url = "index.html#" + mode;
  context.windows = {window};

  framework::Builder builder;
  builder.invoke_handler([harness](framework::Invocation& call) { return handle(*harness, call); })
      .permission_check([](const framework::CallSite& site) -> base::Result<void> {
        if (site.window_label == "main" && site.origin == "tessary://localhost") return {};
        return std::unexpected(std::string("not allowed"));
      })
      .on_window_event(
          [harness](framework::App&, framework::Window&, framework::WindowEvent& event) {
            harness->window_events.push_back(describe(event));
            if (event.kind() == framework::WindowEvent::Kind::close_requested)
              event.prevent_close();
          });
  auto built = builder.build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "harness: %s\n", built.error().c_str());
    return 1;
  }
  auto& impl = static_cast<framework::Application::Impl&>((*built)->app());
  BareScheme bare;
  webkit_web_context_register_uri_scheme(impl.web_context, kBareScheme, on_bare_request, &bare, nullptr);
  auto* security = webkit_web_context_get_security_manager(impl.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kBareScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBareScheme);

  // A safety net so that a broken page cannot hang a test run; the page normally reports
  // long before.
  g_timeout_add_seconds(mode == "bench" ? 600 : 120, [](gpointer app) -> gboolean {
    std::fprintf(stderr, "harness: the page never reported\n");
    static_cast<framework::App*>(app)->exit(3);
    return G_SOURCE_REMOVE;
  }, &impl);
  return (*built)->run([harness](framework::App& app, framework::RunEvent& event) {
    on_run_event(*harness, app, event);
  });
}
