/*
 * Answers requests on the page scheme: a path that names a command becomes a queued call, any
 * other is served as a page file. A call must pass the bridge check and the permission check
 * before its body is touched; it then joins the queue while a worker thread reads the body. Back
 * on the main loop, settle() marks it ready and drain_calls() runs ready calls from the front of
 * the queue. Answers come back through a Resolver, are posted to the main loop and end in
 * finish_request(), which can return body storage to the pool that later reads draw on.
 */
#include "framework/gtk/internal.hpp"
#include "framework/gtk/request_body.hpp"
#include "framework/gtk/window.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tessary::framework {

// One admitted command request: waits for its body, then for its turn.
struct PendingCall {
  WebKitURISchemeRequest* request = nullptr;  // holds a reference
  std::string command;
  Headers headers;
  std::string origin;
  std::shared_ptr<GtkWindowImpl> window;
  bool raw = false;
  Bytes body;
  std::optional<std::string> failure;  // the body could not be read whole
  bool ready = false;

  // Drops only the call's own reference; dispatch_call takes another for the answer, which may
  // come after the call is gone.
  ~PendingCall() {
    if (request) g_object_unref(request);
  }
};

namespace {

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

// Names are lowered because the lookups here, such as content-type, are case-sensitive. A repeated
// header is joined: X-Tag with a and x-tag with b give one x-tag holding "a, b".
Headers request_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  soup_message_headers_foreach(
      soup,
      [](const char* name, const char* value, gpointer out) {
        std::string key(name);
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        auto& map = *static_cast<Headers*>(out);
        auto [it, inserted] = map.emplace(std::move(key), value);
        if (!inserted) it->second += std::string(", ") + value;
      },
      &headers);
  return headers;
}

// Gives `bytes` to the pool; the first buffer it keeps starts a timer on the main loop that
// frees what stays unused, and stops once the pool is empty. Any thread.
void recycle(const std::shared_ptr<BufferPool>& pool, Bytes bytes) {
  if (!pool->give(std::move(bytes))) return;
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(pool->limits().idle);
  g_timeout_add_full(
      G_PRIORITY_LOW, static_cast<guint>(period.count()),
      [](gpointer data) -> gboolean {
        // Held weakly, so that the timer does not keep the pool alive; once the pool is gone the
        // source removes itself.
        auto pool = static_cast<std::weak_ptr<BufferPool>*>(data)->lock();
        return pool && pool->trim() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::weak_ptr<BufferPool>(pool),
      [](gpointer data) { delete static_cast<std::weak_ptr<BufferPool>*>(data); });
}

// Reads a request body on a worker (see read_request_body).
struct BodyRead {
  GInputStream* stream = nullptr;  // holds a reference
  std::int64_t length_hint = -1;
  std::shared_ptr<BufferPool> pool;
  base::Result<Bytes> body;
  // Weak, so that it tells whether the call still waits. The Impl destructor clears the queue, so
  // app may be used only after lock() succeeds.
  std::weak_ptr<PendingCall> call;
  Application::Impl* app = nullptr;

  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

// Runs on a worker thread and touches only the job. The result travels in job->body; the TRUE
// merely completes the task, which brings body_read_done back to the main loop.
void read_body(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<BodyRead*>(data);
  job->body = read_request_body(job->stream, job->length_hint, job->pool.get());
  g_task_return_boolean(task, TRUE);
}

// A body that could not be read whole fails the call, in its turn, without running it.
void settle(PendingCall& call, base::Result<Bytes> body) {
  if (body) call.body = std::move(*body);
  else call.failure = std::move(body.error());
  call.ready = true;
}

void body_read_done(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<BodyRead*>(g_task_get_task_data(G_TASK(result)));
  auto call = job->call.lock();
  if (!call) return;
  settle(*call, std::move(job->body));
  job->app->drain_calls();
}

}  // namespace

// The size of a raw body as the bridge script announced it; -1 when unknown.
static std::int64_t body_length(Headers& headers) {
  std::int64_t length = -1;
  if (auto it = headers.find(std::string(kBodyLengthHeader)); it != headers.end()) {
    char* end = nullptr;
    const long long value = std::strtoll(it->second.c_str(), &end, 10);
    // The whole value must be a number that is not negative: "4096" gives 4096, while "4096k" and
    // "-1" leave -1. The header is removed either way, so handlers do not see it.
    if (end && *end == '\0' && value >= 0) length = value;
    headers.erase(it);
  }
  return length;
}

void finish_request(WebKitURISchemeRequest* request, unsigned status, const HeaderList& headers,
                    Bytes body, std::shared_ptr<BufferPool> pool) {
  struct Owned {
    Bytes body;
    std::shared_ptr<BufferPool> pool;
  };
  // Read before the move on the next line empties the body.
  const auto size = static_cast<gint64>(body.size());
  // The heap object keeps the bytes in place until the last reference to them is dropped. The free
  // function then hands the storage to the pool, or just frees it when there is none. recycle()
  // works on any thread, so it does not matter which one drops the reference.
  auto* owned = new Owned{std::move(body), std::move(pool)};
  GBytes* bytes = g_bytes_new_with_free_func(owned->body.data(), owned->body.size(), [](gpointer p) {
    std::unique_ptr<Owned> owned(static_cast<Owned*>(p));
    if (owned->pool) recycle(owned->pool, std::move(owned->body));
  }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  const std::string reason(reason_phrase(status));
  webkit_uri_scheme_response_set_status(response, status, reason.c_str());
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup, name.c_str(), value.c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, soup);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

namespace {

void finish_answer(WebKitURISchemeRequest* request, HttpAnswer answer,
                   std::shared_ptr<BufferPool> pool = nullptr) {
  finish_request(request, answer.status, answer.headers, std::move(answer.body), std::move(pool));
}

}  // namespace

void Application::Impl::on_scheme_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (auto command = ipc_command(path ? path : "")) {
    admit_call(request, std::move(*command));
    return;
  }
  serve_page(request);
}

void Application::Impl::serve_page(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view verb = method ? method : "GET";
  if (verb != "GET" && verb != "HEAD") {
    finish_answer(request, http_error(405, "the page is read with GET"));
    return;
  }
  auto file = pages->serve(webkit_uri_scheme_request_get_uri(request));
  if (!file) {
    finish_answer(request, http_error(404, "no such file"));
    return;
  }
  finish_request(request, 200, file->headers, std::move(file->body));
}

void Application::Impl::admit_call(WebKitURISchemeRequest* request, std::string command) {
  // Cleared before the checks below, so a refused command also uses up the one trace line.
  if (settings->trace_first_call) {
    settings->trace_first_call = false;
    std::fprintf(stderr, "first-native-call %lld\n", static_cast<long long>(g_get_real_time()));
    std::fflush(stderr);
  }
  Headers headers = request_headers(request);
  GtkWindowImpl* window = window_of_view(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);

  // The returned view points into headers, so it must be used before headers is changed or moved.
  auto header = [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
  };
  const std::string origin = request_origin(header("origin").value_or(""), header("referer").value_or(""));
  BridgeRequest facts{method ? method : "", origin,
                      window ? std::string_view(window->label()) : std::string_view{},
                      header(kInvokeKeyHeader)};
  // A request from a view that belongs to no window goes in with an empty label. It has to be
  // refused here, since the code below dereferences window.
  if (auto checked = check_bridge_request(facts, invoke_key); !checked) {
    finish_answer(request, http_error(refusal_status(checked.error()), refusal_text(checked.error())));
    return;
  }

  // The application's own permission check, before anything reads the body.
  const CallSite site{command, window->label(), window->label(), facts.origin};
  // Without a check the command is refused: permission has to be given explicitly.
  if (!settings->permission_check) {
    finish_answer(request, http_error(403, fmt::format("{} not allowed: no permission check", command)));
    return;
  }
  if (auto allowed = settings->permission_check(site); !allowed) {
    finish_answer(request, http_error(403, allowed.error()));
    return;
  }

  auto call = std::make_shared<PendingCall>();
  // The answer is sent after this handler has returned, so the call needs a reference of its own.
  call->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  call->command = std::move(command);
  call->origin = std::string(facts.origin);
  call->window = main_window_impl();
  // The key proves where the call came from; no handler needs to see it, nor the length.
  headers.erase(std::string(kInvokeKeyHeader));
  auto type = headers.find("content-type");
  // A prefix match, so parameters after the type are accepted; a missing type means the body is
  // not raw.
  call->raw = type != headers.end() && type->second.starts_with("application/octet-stream");
  call->headers = std::move(headers);
  // Queued before the body is read, so that the place in line follows arrival and not read speed.
  calls.push_back(call);

  const std::int64_t announced = body_length(call->headers);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    // WebKit gives no stream for an empty body; one announced with bytes did not come.
    settle(*call, read_request_body(nullptr, announced));
    drain_calls();
    return;
  }
  auto* job = new BodyRead;
  job->stream = body;  // the request gave us a reference of our own
  job->length_hint = announced;
  job->pool = buffers;
  job->call = call;
  job->app = this;
  GTask* task = g_task_new(nullptr, nullptr, body_read_done, nullptr);
  // The task owns the job and deletes it when the task itself goes, after body_read_done.
  // g_task_run_in_thread holds its own reference, so ours can be dropped below.
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<BodyRead*>(p); });
  g_task_run_in_thread(task, read_body);
  g_object_unref(task);
}

void Application::Impl::drain_calls() {
  // Calls run in arrival order: a call whose body is still being read holds back the ones
  // that came after it.
  while (!calls.empty() && calls.front()->ready) {
    // Taken off the queue before it runs, so that a nested drain_calls cannot run it again; the
    // shared pointer keeps it alive meanwhile. With A still being read and B ready, nothing runs;
    // when A settles, A runs and then B.
    auto call = calls.front();
    calls.pop_front();
    dispatch_call(*call);
  }
}

void Application::Impl::dispatch_call(PendingCall& call) {
  // This reference belongs to the answer, not to the call: finish releases it after the response
  // is sent.
  WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(call.request));
  Resolver resolver([this, request, pool = buffers](Answer answer) {
    auto finish = [request, answer = std::move(answer), pool]() mutable {
      finish_answer(request, http_answer(std::move(answer)), std::move(pool));
      g_object_unref(request);
    };
    // When the loop has ended nobody waits for the answer any more.
    main.post(std::move(finish));
  });

  if (!call.window || !call.window->alive()) {
    resolver.error_text("the main window is gone");
    return;
  }
  if (call.failure) {
    resolver.error_text(*call.failure);
    return;
  }

  Invocation invocation{call.command, call.raw, std::move(call.body), std::move(call.headers),
                        call.window, this, std::move(resolver)};
  // The framework's own commands are tried first, so an application handler cannot replace them.
  if (auto own = framework_command(invocation.command, invocation, call.window->listeners())) {
    if (own->kind == Answer::Kind::error) invocation.resolver.error(std::move(own->text));
    else invocation.resolver.json(std::move(own->text));
    return;
  }
  // A handler that returns true may answer later. Returning false yields the not-found error,
  // unless the handler has answered already, so that no second answer is sent.
  const bool handled = settings->invoke_handler && settings->invoke_handler(invocation);
  if (!handled && !invocation.resolver.answered())
    invocation.resolver.error_text(command_not_found(invocation.command));
}

}  // namespace tessary::framework
