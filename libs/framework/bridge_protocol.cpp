/*
 * Carries commands from the page to the host and events back, as plain functions on values with no
 * web view involved. For a command, `check_bridge_request` decides whether it may run,
 * `ipc_command` takes its name from the path, and `framework_command` answers it when it is one of
 * the event commands. `http_answer` turns the outcome into status, headers and body, and
 * `http_error` does the same for a plain message. Towards the page, `bridge_script` yields the
 * script that defines `window.__TESSARY_IPC__`, and `event_script` yields calls to its `dispatch`,
 * so that script must have run in the document first.
 */
#include "framework/bridge_protocol.hpp"

#include "base/text.hpp"
#include "base/url.hpp"

#include <fmt/format.h>

namespace tessary::framework {

// Collects the XOR of every byte pair instead of stopping at the first mismatch, so the time taken
// does not tell how many leading bytes were right. Only a difference in length returns early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // `volatile` keeps the compiler from dropping out of the loop once a difference is found.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The first failing check names the refusal: a GET from a foreign origin is reported as
// `Refusal::method`. The key is compared last, once method, origin and window have passed.
base::Result<void, Refusal> check_bridge_request(const BridgeRequest& request,
                                                 std::string_view invoke_key) {
  if (request.method != "POST") return std::unexpected(Refusal::method);
  if (request.origin != kPageOrigin) return std::unexpected(Refusal::origin);
  if (request.window_label != kMainWindowLabel) return std::unexpected(Refusal::window);
  // An empty expected key refuses every request; without that test, a request with an empty key
  // would compare equal to it. The presence test must stay ahead of the dereference.
  if (invoke_key.empty() || !request.invoke_key ||
      !constant_time_equal(*request.invoke_key, invoke_key))
    return std::unexpected(Refusal::key);
  return {};
}

std::string request_origin(std::string_view origin_header, std::string_view referer) {
  if (!origin_header.empty()) return std::string(origin_header);
  const auto scheme_end = referer.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  // The search starts behind "://", or its own slashes would end the host. With no path, query or
  // fragment the result is npos, and `substr` then keeps the whole referer.
  const auto host_end = referer.find_first_of("/?#", scheme_end + 3);
  auto origin = referer.substr(0, host_end);
  if (origin.size() == scheme_end + 3) return {};  // no host
  return std::string(origin);
}

std::string_view refusal_text(Refusal refusal) {
  switch (refusal) {
    case Refusal::method: return "commands are sent with POST";
    case Refusal::origin: return "commands are accepted from the hub's own page only";
    case Refusal::window: return "commands are accepted from the main window only";
    case Refusal::key: return "the command carries no valid invoke key";
  }
  return "the command was refused";
}

unsigned refusal_status(Refusal refusal) { return refusal == Refusal::method ? 405 : 403; }

// Undoes the `encodeURIComponent` of the bridge script: "plugin%3Aevent%7Clisten" becomes
// "plugin:event|listen". UTF-8 is checked after decoding, because escapes can produce arbitrary
// bytes.
std::optional<std::string> ipc_command(std::string_view path) {
  if (!path.starts_with(kIpcPrefix)) return std::nullopt;
  std::string name = base::percent_decode(path.substr(kIpcPrefix.size()));
  if (name.empty() || !base::is_utf8(name)) return std::nullopt;
  return name;
}

namespace {

// The length header is computed before `body` is moved into the answer; the order matters, since a
// moved-from body no longer has its size.
HttpAnswer make_answer(unsigned status, std::string_view type, Bytes body) {
  HttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", std::string(type)},
                    {"Access-Control-Allow-Origin", std::string(kPageOrigin)},
                    {"Cache-Control", "no-store"},
                    {"Content-Length", fmt::format("{}", body.size())}};
  answer.body = std::move(body);
  return answer;
}

// Turns text into a quoted, escaped JSON string. Invalid UTF-8 is replaced rather than making
// `dump` throw.
std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// `text` must already be JSON, as it is sent unchanged. The 400 of an error makes the page's
// `invoke` throw the parsed value, while the octet-stream type makes it return an ArrayBuffer.
HttpAnswer http_answer(Answer answer) {
  switch (answer.kind) {
    case Answer::Kind::json:
      return make_answer(200, "application/json", to_bytes(answer.text));
    case Answer::Kind::bytes:
      return make_answer(200, "application/octet-stream", std::move(answer.bytes));
    case Answer::Kind::error:
      return make_answer(400, "application/json", to_bytes(answer.text));
  }
  return http_error(500, "unknown answer");
}

HttpAnswer http_error(unsigned status, std::string_view message) {
  return make_answer(status, "application/json", to_bytes(json_text(message)));
}

std::string command_not_found(std::string_view command) {
  return fmt::format("command {} not found", command);
}

std::string plugin_not_found(std::string_view plugin) {
  return fmt::format("plugin {} not found", plugin);
}

// An unknown event or id is ignored. An event's entry goes with its last id, so no empty sets pile
// up.
void EventListeners::remove(const std::string& event, std::uint64_t id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) by_event_.erase(it);
}

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// `id` is the number the page's `listen` gave the handler, counted from 1 in each document.
struct ListenArgs {
  std::string event;
  std::uint64_t id = 0;
};

base::Result<ListenArgs> listen_args(std::string_view command, const Invocation& call,
                                     std::string_view id_key) {
  if (call.raw) return std::unexpected(fmt::format("{} takes JSON arguments", command));
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the next check catches it too.
  auto args = nlohmann::json::parse(as_text(call.body), nullptr, false);
  if (!args.is_object()) return std::unexpected(fmt::format("{}: the arguments are not a JSON object", command));
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty())
    return std::unexpected(fmt::format("{}: missing or invalid key event", command));
  auto id = args.find(id_key);
  // Accepts non-negative integers only: -1, 1.0 and "1" are all refused.
  if (id == args.end() || !id->is_number_unsigned())
    return std::unexpected(fmt::format("{}: missing or invalid key {}", command, id_key));
  return ListenArgs{event->get<std::string>(), id->get<std::uint64_t>()};
}

}  // namespace

// nullopt means the command lacks the plugin prefix and is left to the caller; every prefixed
// command gets an answer here, if only an error. "plugin:event|listen" splits at the bar into
// plugin "event" and name "listen".
std::optional<Answer> framework_command(std::string_view command, const Invocation& call,
                                        EventListeners& listeners) {
  if (!command.starts_with(kPluginPrefix)) return std::nullopt;
  const auto rest = command.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  const auto plugin = rest.substr(0, bar);
  if (plugin != "event") return Answer{Answer::Kind::error, json_text(plugin_not_found(plugin)), {}};
  // Without a bar, `bar + 1` would wrap to 0 and make the plugin's name the command, so the name
  // is left empty and ends as not found.
  const auto name = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  if (name == "listen") {
    auto args = listen_args(command, call, "handler");
    if (!args) return Answer{Answer::Kind::error, json_text(args.error()), {}};
    listeners.add(args->event, args->id);
    return Answer{Answer::Kind::json, fmt::format("{}", args->id), {}};
  }
  if (name == "unlisten") {
    auto args = listen_args(command, call, "eventId");
    if (!args) return Answer{Answer::Kind::error, json_text(args.error()), {}};
    listeners.remove(args->event, args->id);
    return Answer{Answer::Kind::json, "null", {}};
  }
  return Answer{Answer::Kind::error, json_text(command_not_found(command)), {}};
}

// The payload is pasted in as a JavaScript expression and must be valid JSON; only the event name
// is quoted here. Event "ready" with payload [1] gives `dispatch("ready", [1]);`.
std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__TESSARY_IPC__.dispatch({}, {});", json_text(event), payload_json);
}

namespace {

// Runs once, at document start, before any script of the page. It keeps its own references
// to what it uses, so that nothing the page changes later can reach the key.
constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window !== window.top || window.location.origin !== "tessary://localhost") return;
  if (Object.prototype.hasOwnProperty.call(window, "__TESSARY_IPC__")) return;
  const KEY = "@KEY@";
  const BASE = "tessary://localhost/ipc/";
  const fetchFn = window.fetch.bind(window);
  const parse = JSON.parse, stringify = JSON.stringify, encode = encodeURIComponent;
  const U8 = Uint8Array, AB = ArrayBuffer, Obj = Object, Err = Error;
  const report = (e) => queueMicrotask(() => { throw e; });
  const handlers = new Map();
  let nextId = 1;

  async function invoke(command, args, options) {
    const headers = {};
    let body;
    if (args instanceof U8 || args instanceof AB) {
      const extra = options && options.headers;
      if (extra) for (const name of Obj.keys(extra)) headers[name.toLowerCase()] = String(extra[name]);
      headers["content-type"] = "application/octet-stream";
      headers["x-tessary-body-length"] = String(args.byteLength);
      body = args;
    } else {
      headers["content-type"] = "application/json";
      body = stringify(args ?? {});
    }
    headers["x-tessary-invoke-key"] = KEY;
    let response, text;
    try {
      response = await fetchFn(BASE + encode(command), { method: "POST", headers, body });
      if (response.ok && (response.headers.get("content-type") || "").startsWith("application/octet-stream"))
        return await response.arrayBuffer();
      text = await response.text();
    } catch (e) {
      throw (e instanceof Err) ? e.message : String(e);
    }
    if (response.ok) return parse(text);
    let value;
    try { value = parse(text); } catch { throw text; }
    throw value;
  }

  async function listen(event, handler) {
    const id = nextId++;
    let forEvent = handlers.get(event);
    if (!forEvent) handlers.set(event, forEvent = new Map());
    forEvent.set(id, handler);
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (e) {
      forEvent.delete(id);
      throw e;
    }
    return id;
  }

  async function unlisten(event, id) {
    const forEvent = handlers.get(event);
    if (forEvent) forEvent.delete(id);
    await invoke("plugin:event|unlisten", { event, eventId: id });
  }

  function dispatch(event, payload) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const handler of [...forEvent.values()]) {
      try { handler(payload); } catch (e) { report(e); }
    }
  }

  Obj.defineProperty(window, "__TESSARY_IPC__", {
    value: Obj.freeze({ invoke, listen, unlisten, dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
  // Works on a copy, so the template keeps its placeholder for the next call; 5 is the length of
  // "@KEY@".
  std::string script(kBridgeScript);
  // The key is hexadecimal, so it needs no escaping inside the string literal.
  script.replace(script.find("@KEY@"), 5, invoke_key);
  return script;
}

}  // namespace tessary::framework
