#pragma once

// One command call as the application's handler receives it, and its one answer. The call
// arrives on the main thread with its checks passed; its `Resolver` may answer from any thread,
// and a call dropped without an answer fails instead of hanging.

#include "base/bytes.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::framework {

class App;
class Window;

// Request headers of a command call, names in lower case.
using Headers = std::map<std::string, std::string>;

// What a command call answers: a JSON result, raw bytes, or a failure whose value is JSON.
struct Answer {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string text;  // json: the result as JSON text; error: the failure value as JSON text
  Bytes bytes;       // bytes: the raw answer, passed on without JSON around it
};

// Answers one command call exactly once. Any thread may answer; the bridge finishes the
// request on the main thread. A call dropped without an answer fails with a text saying so.
class Resolver {
 public:
  using Sink = std::function<void(Answer)>;

  Resolver() = default;
  explicit Resolver(Sink sink);
  Resolver(Resolver&&) noexcept = default;
  Resolver& operator=(Resolver&&) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void json(std::string json_text);
  void bytes(Bytes data);
  // A failure whose value is the given JSON text.
  void error(std::string json_value);
  // A failure whose value is `message` as a JSON string.
  void error_text(std::string_view message);

  bool answered() const { return !sink_; }

 private:
  void finish(Answer answer);
  Sink sink_;
};

// One command call as the bridge admitted it (origin, window, invoke key and permission
// already checked).
struct Invocation {
  std::string command;
  bool raw = false;  // true: `body` holds raw bytes; false: the JSON text of the arguments
  Bytes body;
  Headers headers;
  std::shared_ptr<Window> window;  // the calling web view's window
  App* app = nullptr;              // the application; lives for the whole process
  Resolver resolver;
};

// The application's command handler. Returns false when `command` is not one of its
// commands; the invocation is then left untouched and the bridge answers "not found".
// Runs on the main thread.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace tessary::framework
