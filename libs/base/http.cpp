#include "base/http.hpp"

#include "base/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include <dlfcn.h>
#include <pthread.h>

namespace tessary::base::http {

namespace {

// ---- libcurl ------------------------------------------------------------------------------
// libcurl is opened when the process first needs it, not when it starts: with the libraries it
// brings (LDAP, RTMP, SSH, GnuTLS and more) opening it takes about ten milliseconds, which a
// start-up would otherwise spend before its first window. Its entries are resolved once.

// The name libcurl's ABI has been installed under since version 7.16.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct Curl {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

base::Result<Curl> open_curl() {
  void* library = ::dlopen(kCurlLibrary, RTLD_LAZY | RTLD_LOCAL);  // never closed
  if (library == nullptr) {
    return std::unexpected(fmt::format("libcurl could not be loaded: {}", ::dlerror()));
  }
  std::string missing;
  auto resolve = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(library, name));
    if (entry == nullptr && missing.empty()) missing = name;
  };
  Curl c{};
  decltype(&::curl_global_init) global_init = nullptr;
  resolve(global_init, "curl_global_init");
  resolve(c.easy_init, "curl_easy_init");
  resolve(c.easy_cleanup, "curl_easy_cleanup");
  resolve(c.easy_setopt, "curl_easy_setopt");
  resolve(c.easy_getinfo, "curl_easy_getinfo");
  resolve(c.easy_strerror, "curl_easy_strerror");
  resolve(c.slist_append, "curl_slist_append");
  resolve(c.slist_free_all, "curl_slist_free_all");
  resolve(c.multi_init, "curl_multi_init");
  resolve(c.multi_cleanup, "curl_multi_cleanup");
  resolve(c.multi_add_handle, "curl_multi_add_handle");
  resolve(c.multi_remove_handle, "curl_multi_remove_handle");
  resolve(c.multi_perform, "curl_multi_perform");
  resolve(c.multi_poll, "curl_multi_poll");
  resolve(c.multi_wakeup, "curl_multi_wakeup");
  resolve(c.multi_info_read, "curl_multi_info_read");
  resolve(c.multi_strerror, "curl_multi_strerror");
  resolve(c.url, "curl_url");
  resolve(c.url_cleanup, "curl_url_cleanup");
  resolve(c.url_set, "curl_url_set");
  resolve(c.url_get, "curl_url_get");
  resolve(c.free, "curl_free");
  if (!missing.empty()) return std::unexpected(fmt::format("libcurl has no {}", missing));
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected(std::string("libcurl could not be set up"));
  }
  return c;
}

// The lazy loader: libcurl's table, opened once by the first caller while the others wait (or
// why it cannot be used), and the thread that `preload` starts. The thread is joined when the
// loader ends, among the process's exit handlers (exit(), a return from main, the quick exit of
// a second start): the handlers registered before the loader, the unloading of libraries among
// them, then never run while the thread is still inside dlopen or curl_global_init. Exits that
// run no handlers (_exit, abort, a crash signal's default action, as the crash handler ends)
// need no waiting, and the join is never reached from a signal handler.
class Loader {
 public:
  // libcurl sets OpenSSL up, and OpenSSL registers its clean-up as an exit handler when it is
  // first set up. Were that done on the preload thread, the handler would be registered after
  // the loader's and so run first, while the thread may still be setting OpenSSL up. OpenSSL's
  // base set-up is done here instead, which registers that handler before the loader's (any
  // option not done yet leads there; the async one only makes two thread-local keys, where the
  // others load tables that libcurl's set-up may not want).
  Loader() { (void)OPENSSL_init_crypto(OPENSSL_INIT_ASYNC, nullptr); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader() { settle(); }

  const base::Result<Curl>& opened() {
    // Never freed, as libcurl is never closed: a thread may still send while the process exits.
    std::call_once(once_, [this] { table_ = new base::Result<Curl>(open_curl()); });
    return *table_;
  }

  // Starts the thread unless one was started before.
  void preload() {
    std::lock_guard lock(thread_mutex_);
    if (preload_.joinable()) return;
    try {
      preload_ = std::thread([this] { (void)opened(); });
      ::pthread_setname_np(preload_.native_handle(), "http-preload");
    } catch (const std::system_error&) {
      // No thread: the first client opens it.
    }
  }

  // Waits for the thread to finish, when one runs.
  void settle() {
    std::lock_guard lock(thread_mutex_);
    if (preload_.joinable()) preload_.join();
  }

 private:
  std::once_flag once_;
  const base::Result<Curl>* table_ = nullptr;
  std::mutex thread_mutex_;
  std::thread preload_;
};

Loader& loader() {
  static Loader instance;
  return instance;
}

const base::Result<Curl>& opened_curl() { return loader().opened(); }

// For code that holds a handle: a client is only made once libcurl is open.
const Curl& curl() { return *opened_curl(); }

}  // namespace

void preload() { loader().preload(); }

struct Cancel::State {
  std::mutex mutex;
  bool cancelled = false;
  CURLM* running = nullptr;  // the multi handle of the exchange in progress, if any
};

Cancel::Cancel() : state_(std::make_shared<State>()) {}

void Cancel::cancel() const {
  std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  if (state_->running != nullptr) curl().multi_wakeup(state_->running);
}

bool Cancel::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                               std::tolower(static_cast<unsigned char>(b)); })) {
      return value;
    }
  }
  return std::nullopt;
}

base::Result<void> check_url(std::string_view url, bool allow_loopback_http) {
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->scheme == "https") return {};
  if (parsed->scheme == "http" && allow_loopback_http && parsed->host &&
      (*parsed->host == "localhost" || *parsed->host == "127.0.0.1" || *parsed->host == "[::1]")) {
    return {};
  }
  return std::unexpected(fmt::format("{}:// is not allowed for {}", parsed->scheme, url));
}

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};

// A redirect's Location read against the address that answered it, as libcurl would follow
// it; none when it does not make an address. The target is checked before it is followed.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl().url());
  if (!u || curl().url_set(u.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl().url_set(u.get(), CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl().url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string target(text);
  curl().free(text);
  return target;
}

// The state of one hop of an exchange, seen by libcurl's callbacks.
struct Hop {
  const Sink* sink;
  std::optional<std::uint64_t> max_body;
  Head head;
  bool head_done = false;
  bool redirecting = false;  // a 3xx with a Location: the transfer stops at its head
  bool aborted = false;      // a sink callback said no
  bool too_large = false;    // the body is (or is announced) longer than `max_body`
  std::uint64_t received = 0;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx may come before the final one).
    hop->head.headers.clear();
    hop->head.content_length.reset();
    hop->head.status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const auto code = line.substr(space + 1, 3);
      unsigned value = 0;
      if (std::from_chars(code.data(), code.data() + code.size(), value).ec == std::errc()) {
        hop->head.status = static_cast<std::uint16_t>(value);
      }
    }
    return n;
  }
  if (trim(line).empty()) {
    const auto status = hop->head.status;
    if (status >= 100 && status < 200) return n;  // interim answer: the real one follows
    hop->head_done = true;
    if (status >= 300 && status < 400 && hop->head.header("location").has_value()) {
      // Its address is known now; whatever body it has is not read.
      hop->redirecting = true;
      return 0;
    }
    if (hop->max_body && hop->head.content_length && *hop->head.content_length > *hop->max_body) {
      hop->too_large = true;
      return 0;
    }
    if (hop->sink->on_head && !hop->sink->on_head(hop->head)) {
      hop->aborted = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = lower(trim(line.substr(0, colon)));
  std::string value = trim(line.substr(colon + 1));
  if (name == "content-length") {
    std::uint64_t length = 0;
    const auto* end = value.data() + value.size();
    if (!value.empty() && std::from_chars(value.data(), end, length).ptr == end) hop->head.content_length = length;
  }
  hop->head.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  hop->received += n;
  if (hop->max_body && hop->received > *hop->max_body) {
    hop->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (hop->sink->on_data && !hop->sink->on_data(std::string_view(data, n), hop->received)) {
    hop->aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Registers the exchange's multi handle with the token, so that a cancel wakes its wait.
class Registration {
 public:
  Registration(const Cancel& cancel, CURLM* multi) : state_(cancel.state()) {
    std::lock_guard lock(state_->mutex);
    state_->running = multi;
  }
  ~Registration() {
    std::lock_guard lock(state_->mutex);
    state_->running = nullptr;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::shared_ptr<Cancel::State> state_;
};

// Runs the easy handle to its end through a multi handle of its own; a cancel wakes the wait.
Result<void> run(CURL* easy, const Cancel& cancel) {
  Multi multi(curl().multi_init());
  if (!multi) return std::unexpected(Error{ErrorKind::Transport, "could not create a transfer"});
  if (curl().multi_add_handle(multi.get(), easy) != CURLM_OK) {
    return std::unexpected(Error{ErrorKind::Transport, "could not start the transfer"});
  }
  std::optional<CURLcode> done;
  bool cancelled = false;
  {
    Registration registration(cancel, multi.get());
    for (;;) {
      if (cancel.cancelled()) {
        cancelled = true;
        break;
      }
      int running = 0;
      const CURLMcode step = curl().multi_perform(multi.get(), &running);
      if (step != CURLM_OK) {
        curl().multi_remove_handle(multi.get(), easy);
        return std::unexpected(Error{ErrorKind::Transport, curl().multi_strerror(step)});
      }
      if (running == 0) break;
      // At most a second between steps, so that the time-outs are checked while idle.
      const CURLMcode wait = curl().multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
      if (wait != CURLM_OK) {
        curl().multi_remove_handle(multi.get(), easy);
        return std::unexpected(Error{ErrorKind::Transport, curl().multi_strerror(wait)});
      }
    }
  }
  int left = 0;
  while (CURLMsg* message = curl().multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) done = message->data.result;
  }
  curl().multi_remove_handle(multi.get(), easy);
  if (cancelled) return std::unexpected(Error{ErrorKind::Cancelled, "cancelled"});
  if (!done) return std::unexpected(Error{ErrorKind::Transport, "the transfer did not finish"});
  if (*done != CURLE_OK) {
    return std::unexpected(Error{*done == CURLE_OPERATION_TIMEDOUT ? ErrorKind::TimedOut : ErrorKind::Transport,
                                 curl().easy_strerror(*done)});
  }
  return {};
}

// Sets options on one handle; an option that libcurl refuses (one it lacks, a value it does not
// take) is a failure that names it. `refused` names an option to refuse as such a libcurl would
// (tests), or is empty.
class Setter {
 public:
  Setter(CURL* handle, const std::string& refused) : handle_(handle), refused_(refused) {}

  template <class T>
  base::Result<void> operator()(CURLoption option, std::string_view name, T value) const {
    const CURLcode code = name == refused_ ? CURLE_UNKNOWN_OPTION : curl().easy_setopt(handle_, option, value);
    if (code == CURLE_OK) return {};
    return std::unexpected(fmt::format("libcurl refused {}: {}", name, curl().easy_strerror(code)));
  }

 private:
  CURL* handle_;
  const std::string& refused_;
};

#define TESSARY_SET(set, option, value) TESSARY_TRY_VOID(set(option, #option, value))

// The options that every request of a client rests on: only http and https, redirects left to
// the caller (who checks each target), the certificate checks, the connect and low-speed limits,
// no signals from libcurl's threads, and the callbacks that read the head and bound the body.
base::Result<void> set_client_options(const Setter& set, const Options& o) {
  TESSARY_SET(set, CURLOPT_PROTOCOLS_STR, "http,https");
  TESSARY_SET(set, CURLOPT_FOLLOWLOCATION, 0L);
  TESSARY_SET(set, CURLOPT_SSL_VERIFYPEER, 1L);
  TESSARY_SET(set, CURLOPT_SSL_VERIFYHOST, 2L);
  if (o.ca_file) TESSARY_SET(set, CURLOPT_CAINFO, o.ca_file->c_str());
  TESSARY_SET(set, CURLOPT_USERAGENT, o.user_agent.c_str());
  TESSARY_SET(set, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (o.low_speed_time.count() > 0) {
    TESSARY_SET(set, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.low_speed_bytes));
    TESSARY_SET(set, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_time.count()));
  }
  TESSARY_SET(set, CURLOPT_NOSIGNAL, 1L);
  TESSARY_SET(set, CURLOPT_HEADERFUNCTION, on_header);
  TESSARY_SET(set, CURLOPT_WRITEFUNCTION, on_body);
  return {};
}

}  // namespace

base::Result<Client> Client::create(Options options) { return create_refusing(std::move(options), {}); }

base::Result<Client> Client::create_refusing(Options options, std::string option) {
  if (const auto& opened = opened_curl(); !opened) return std::unexpected(opened.error());
  Easy probe(curl().easy_init());
  if (!probe) return std::unexpected(std::string("libcurl could not be set up"));
  if (options.ca_file && !std::filesystem::is_regular_file(*options.ca_file)) {
    return std::unexpected(fmt::format("CA file {} is not a file", options.ca_file->string()));
  }
  if (options.max_redirects < 0) options.max_redirects = 0;
  // A libcurl that would send requests without one of these must not be used at all. (A
  // request's own time limit is tried too, with a value of its kind.)
  const Setter set(probe.get(), option);
  TESSARY_TRY_VOID(set_client_options(set, options));
  TESSARY_SET(set, CURLOPT_TIMEOUT_MS, 30'000L);
  return Client(std::make_shared<const Settings>(Settings{std::move(options), std::move(option)}));
}

Result<Head> Client::stream(const Request& request, const Sink& sink, const Cancel& cancel) const {
  const Options& o = settings_->options;
  if (request.method != "GET" && request.method != "POST") {
    return std::unexpected(Error{ErrorKind::Refused, fmt::format("method {} is not supported", request.method)});
  }
  const bool limited = request.timeout.has_value();
  const Clock::time_point deadline = Clock::now() + request.timeout.value_or(std::chrono::milliseconds(0));
  std::string url = request.url;
  std::string method = request.method;
  bool send_body = method == "POST";

  for (int redirects = 0;; ++redirects) {
    if (auto allowed = check_url(url, o.allow_loopback_http); !allowed) {
      return std::unexpected(Error{ErrorKind::Refused, redirects == 0 ? allowed.error()
                                                                       : "redirect refused: " + allowed.error()});
    }
    if (cancel.cancelled()) return std::unexpected(Error{ErrorKind::Cancelled, "cancelled"});

    Easy easy(curl().easy_init());
    if (!easy) return std::unexpected(Error{ErrorKind::Transport, "libcurl could not start a request"});
    CURL* h = easy.get();
    char detail[CURL_ERROR_SIZE] = {};
    Hop hop{&sink, request.max_body};

    List headers;
    for (const auto& [name, value] : request.headers) {
      if (!send_body && lower(name) == "content-type") continue;
      curl_slist* grown = curl().slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
      if (grown == nullptr) return std::unexpected(Error{ErrorKind::Transport, "out of memory"});
      (void)headers.release();
      headers.reset(grown);
    }
    if (send_body) {
      // No "Expect: 100-continue" round trip before the body.
      curl_slist* grown = curl().slist_append(headers.get(), "Expect:");
      if (grown == nullptr) return std::unexpected(Error{ErrorKind::Transport, "out of memory"});
      (void)headers.release();
      headers.reset(grown);
    }

    std::optional<long> time_left;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return std::unexpected(Error{ErrorKind::TimedOut, "the request took longer than its time limit"});
      }
      time_left = static_cast<long>(left.count());
    }
    // What only tunes the exchange may be missing from a libcurl without harm: HTTP/2 where the
    // server offers it, the buffer size, CONNECT's headers kept from the sink, the detail text.
    (void)curl().easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    (void)curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    (void)curl().easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    (void)curl().easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    // Everything else is checked: nothing is sent with an option missing.
    const Setter set(h, settings_->refused);
    auto configured = [&]() -> base::Result<void> {
      TESSARY_TRY_VOID(set_client_options(set, o));
      TESSARY_SET(set, CURLOPT_URL, url.c_str());
      if (time_left) TESSARY_SET(set, CURLOPT_TIMEOUT_MS, *time_left);
      TESSARY_SET(set, CURLOPT_HEADERDATA, &hop);
      TESSARY_SET(set, CURLOPT_WRITEDATA, &hop);
      if (headers) TESSARY_SET(set, CURLOPT_HTTPHEADER, headers.get());
      if (send_body) {
        TESSARY_SET(set, CURLOPT_POST, 1L);
        TESSARY_SET(set, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        TESSARY_SET(set, CURLOPT_POSTFIELDS, request.body.data());
      } else {
        TESSARY_SET(set, CURLOPT_HTTPGET, 1L);
      }
      return {};
    }();
    if (!configured) return std::unexpected(Error{ErrorKind::Transport, configured.error()});

    auto ran = run(h, cancel);
    if (hop.aborted) return std::unexpected(Error{ErrorKind::Aborted, "stopped by the receiver"});
    if (hop.too_large) {
      return std::unexpected(Error{ErrorKind::TooLarge, fmt::format("the answer is longer than {} bytes", *request.max_body)});
    }
    if (hop.redirecting && redirects >= o.max_redirects) {
      return std::unexpected(Error{ErrorKind::Transport, fmt::format("too many redirects (at most {})", o.max_redirects)});
    }
    if (!ran && (!hop.redirecting || ran.error().kind == ErrorKind::Cancelled)) {
      // libcurl's detail names the host, the certificate or the limit where it knows them.
      if (ran.error().kind != ErrorKind::Cancelled && detail[0] != '\0') ran.error().message = trim(detail);
      return std::unexpected(ran.error());
    }
    if (!hop.redirecting) {
      char* effective = nullptr;
      curl().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
      hop.head.url = effective != nullptr ? effective : url;
      if (!hop.head_done) {
        // A body-less answer whose blank line never came through: report what was read.
        if (sink.on_head && !sink.on_head(hop.head)) {
          return std::unexpected(Error{ErrorKind::Aborted, "stopped by the receiver"});
        }
      }
      return std::move(hop.head);
    }
    auto next = redirect_target(url, hop.head.header("location").value_or(""));
    if (!next) return std::unexpected(Error{ErrorKind::Transport, "a redirect without a usable address"});
    url = std::move(*next);
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
    const auto status = hop.head.status;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      send_body = false;
    }
  }
}

Result<Response> Client::fetch(const Request& request, const Cancel& cancel) const {
  Response response;
  Sink sink;
  sink.on_data = [&](std::string_view chunk, std::uint64_t) {
    response.body.append(chunk);
    return true;
  };
  auto head = stream(request, sink, cancel);
  if (!head) return std::unexpected(std::move(head.error()));
  response.head = std::move(*head);
  return response;
}

asio::awaitable<Result<Head>> Client::stream_async(Runtime& runtime, Request request, Sink sink,
                                                   Cancel cancel) const {
  auto work = runtime.run_blocking(
      [client = *this, request = std::move(request), sink = std::move(sink), cancel = std::move(cancel)] {
        return client.stream(request, sink, cancel);
      });
  co_return co_await std::move(work);
}

asio::awaitable<Result<Response>> Client::fetch_async(Runtime& runtime, Request request, Cancel cancel) const {
  auto work = runtime.run_blocking([client = *this, request = std::move(request), cancel = std::move(cancel)] {
    return client.fetch(request, cancel);
  });
  co_return co_await std::move(work);
}

}  // namespace tessary::base::http
