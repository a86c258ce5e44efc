#pragma once

// The rules of the command bridge between the page and the native side, apart from WebKit: which
// requests are admitted (POST, our own origin, the main window's web view, the invoke key
// compared in constant time), how the path names a command, how answers and refusals become HTTP
// answers, the framework's own event-subscription commands, and the scripts that install the
// bridge object in our top frame and deliver events to it. Pure functions and one per-view
// listener table; none needs a display.

#include "base/result.hpp"
#include "framework/invocation.hpp"
#include "framework/page_server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessary::framework {

// The request header that carries the per-process invoke key, and the path prefix of commands.
inline constexpr std::string_view kInvokeKeyHeader = "x-tessary-invoke-key";
inline constexpr std::string_view kIpcPrefix = "/ipc/";
// The bridge script announces a raw body's size in this header, so that the bytes are read
// into a buffer of the right size at once (the web view sends no Content-Length).
inline constexpr std::string_view kBodyLengthHeader = "x-tessary-body-length";
// The only window whose web view may call commands.
inline constexpr std::string_view kMainWindowLabel = "main";

// What the bridge knows about one command request before it reads the body.
struct BridgeRequest {
  std::string_view method;
  // The request's "Origin" header; empty when it has none.
  std::string_view origin;
  // The label of the window whose web view sent the request; empty when it is none of ours.
  std::string_view window_label;
  // The "x-tessary-invoke-key" header; none when it is missing.
  std::optional<std::string_view> invoke_key;
};

enum class Refusal { method, origin, window, key };

// The origin that sent a request: its "Origin" header, or, when the web view sent none (it
// leaves it out of same-origin requests to a custom scheme), the origin of its "Referer";
// empty when neither tells.
std::string request_origin(std::string_view origin_header, std::string_view referer);

// Checks, in this order: method POST, origin of our page, the main window's web view, the
// invoke key (compared in constant time). The first failing check refuses the request.
base::Result<void, Refusal> check_bridge_request(const BridgeRequest& request,
                                                 std::string_view invoke_key);
// The failure value (a text) that a refused request answers, and its HTTP status.
std::string_view refusal_text(Refusal refusal);
unsigned refusal_status(Refusal refusal);

// Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// The command named by a request path "/ipc/<percent-encoded command>"; none for any other
// path or for a name that is empty or not UTF-8 once decoded.
std::optional<std::string> ipc_command(std::string_view path);

// The HTTP form of a command's answer.
struct HttpAnswer {
  unsigned status = 200;
  HeaderList headers;  // Content-Type, Access-Control-Allow-Origin, Content-Length
  Bytes body;
};
HttpAnswer http_answer(Answer answer);
// A failure answer whose value is `message` as a JSON string.
HttpAnswer http_error(unsigned status, std::string_view message);

// Failure texts of the bridge itself.
std::string command_not_found(std::string_view command);
std::string plugin_not_found(std::string_view plugin);

// The events that one web view's page listens to: event name -> the page's handler ids.
class EventListeners {
 public:
  void add(const std::string& event, std::uint64_t id) { by_event_[event].insert(id); }
  void remove(const std::string& event, std::uint64_t id);
  bool listens(const std::string& event) const { return by_event_.contains(event); }
  // A new document has no handlers.
  void clear() { by_event_.clear(); }

 private:
  std::map<std::string, std::set<std::uint64_t>> by_event_;
};

// The framework's own commands ("plugin:event|listen" and "plugin:event|unlisten") against
// one web view's listeners. Returns none when `command` is not a framework command; else
// the answer to send.
std::optional<Answer> framework_command(std::string_view command, const Invocation& call,
                                        EventListeners& listeners);

// The script that delivers one event to a page: name and payload as JSON literals.
std::string event_script(std::string_view event, std::string_view payload_json);

// The user script injected at document start into our own top frame: it installs the
// private bridge object, holding `invoke_key` in its closure only.
std::string bridge_script(std::string_view invoke_key);

}  // namespace tessary::framework
