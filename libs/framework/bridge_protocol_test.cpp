/*
 * Calls the bridge's pure functions directly, with no web view running. The tests follow a command
 * request along its way: admission, the command decoded from the path, the HTTP form of the
 * answer, the framework's own event commands, and last the scripts that run in the page. The one
 * thing that keeps state between calls is an EventListeners table, and a test that needs one
 * builds its own.
 */
#include "framework/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace tessary::framework {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(BridgeCheck, RightMethodOriginWindowAndKeyPass) {
  BridgeRequest good{"POST", "tessary://localhost", "main", kKey};
  EXPECT_TRUE(check_bridge_request(good, kKey));
}

TEST(BridgeCheck, EachWrongFactIsRefusedInOrder) {
  // Keeps 63 of the 64 characters and ends in "0" instead of "f", so a comparison that stopped
  // before the last character would let it pass.
  const std::string other_key = std::string(kKey.substr(0, 63)) + "0";
  struct Case {
    BridgeRequest request;
    Refusal refusal;
  } cases[] = {
      {{"GET", "tessary://localhost", "main", kKey}, Refusal::method},
      {{"OPTIONS", "tessary://localhost", "main", kKey}, Refusal::method},
      {{"post", "tessary://localhost", "main", kKey}, Refusal::method},
      {{"POST", "http://127.0.0.1:8123", "main", kKey}, Refusal::origin},
      {{"POST", "", "main", kKey}, Refusal::origin},
      {{"POST", "null", "main", kKey}, Refusal::origin},
      {{"POST", "tessary://localhost.evil", "main", kKey}, Refusal::origin},
      {{"POST", "tessary://localhost", "other", kKey}, Refusal::window},
      {{"POST", "tessary://localhost", "", kKey}, Refusal::window},
      {{"POST", "tessary://localhost", "main", std::nullopt}, Refusal::key},
      {{"POST", "tessary://localhost", "main", ""}, Refusal::key},
      {{"POST", "tessary://localhost", "main", other_key}, Refusal::key},
      {{"POST", "tessary://localhost", "main", kKey.substr(1)}, Refusal::key},
      // The first failing check decides.
      {{"GET", "http://evil", "other", std::nullopt}, Refusal::method},
      {{"POST", "http://evil", "other", std::nullopt}, Refusal::origin},
      {{"POST", "tessary://localhost", "other", std::nullopt}, Refusal::window},
  };
  for (const auto& c : cases) {
    auto result = check_bridge_request(c.request, kKey);
    // Asserts rather than expects, because a request that passed has no error for the next line to
    // read.
    ASSERT_FALSE(result) << c.request.method << " " << c.request.origin << " " << c.request.window_label;
    EXPECT_EQ(result.error(), c.refusal);
    EXPECT_FALSE(refusal_text(c.refusal).empty());
  }
  // Without a key of its own the bridge refuses everything.
  EXPECT_FALSE(check_bridge_request({"POST", "tessary://localhost", "main", ""}, ""));
}

TEST(BridgeCheck, TheOriginComesFromOriginElseFromReferer) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"tessary://localhost", "", "tessary://localhost"},
      {"http://127.0.0.1:8000", "tessary://localhost/index.html", "http://127.0.0.1:8000"},
      {"null", "tessary://localhost/index.html", "null"},
      {"", "tessary://localhost/index.html", "tessary://localhost"},
      {"", "tessary://localhost", "tessary://localhost"},
      {"", "tessary://localhost?x=/", "tessary://localhost"},
      {"", "http://127.0.0.1:8123/frame.html", "http://127.0.0.1:8123"},
      {"", "", ""},
      {"", "tessary://", ""},
      {"", "not a url", ""},
  };
  for (const auto& [origin, referer, expected] : cases)
    EXPECT_EQ(request_origin(origin, referer), expected) << origin << " | " << referer;
}

// Two empty texts compare equal, so admission cannot rely on this function alone to refuse an
// empty key when the bridge's own key is empty too.
TEST(BridgeCheck, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

// %3A and %7C become the colon and the bar, and %C3%A9 the two UTF-8 bytes of one letter. %FF
// decodes to a byte that UTF-8 never contains, so it names no command. The prefix counts only at
// the start of the path.
TEST(IpcCommand, DecodesTheCommandFromThePath) {
  EXPECT_EQ(ipc_command("/ipc/hub_info"), "hub_info");
  EXPECT_EQ(ipc_command("/ipc/plugin%3Aevent%7Clisten"), "plugin:event|listen");
  EXPECT_EQ(ipc_command("/ipc/caf%C3%A9"), "caf\xC3\xA9");
  EXPECT_FALSE(ipc_command("/ipc/"));
  EXPECT_FALSE(ipc_command("/ipc/%FF"));
  EXPECT_FALSE(ipc_command("/index.html"));
  EXPECT_FALSE(ipc_command("/assets/ipc/x"));
}

// Matches the name exactly, case included. A missing header gives an empty string, so a comparison
// with a non-empty value also proves that the header is there.
std::string header(const HttpAnswer& a, std::string_view name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return {};
}

TEST(HttpAnswer, JsonBytesAndErrors) {
  auto json = http_answer({Answer::Kind::json, R"({"a":1})", {}});
  EXPECT_EQ(json.status, 200u);
  EXPECT_EQ(header(json, "Content-Type"), "application/json");
  EXPECT_EQ(as_text(json.body), R"({"a":1})");
  EXPECT_EQ(header(json, "Content-Length"), "7");
  EXPECT_EQ(header(json, "Access-Control-Allow-Origin"), "tessary://localhost");

  Bytes raw = {0, 1, 2, 255};
  // Read before the move, since `raw` gives up its storage there.
  const auto* data = raw.data();
  auto bytes = http_answer({Answer::Kind::bytes, {}, std::move(raw)});
  EXPECT_EQ(bytes.status, 200u);
  EXPECT_EQ(header(bytes, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.body.data(), data);  // moved, never copied
  EXPECT_EQ(header(bytes, "Content-Length"), "4");

  // An error answer's text is already JSON and passes through unchanged, whereas http_error takes
  // plain text and does the quoting and escaping itself.
  auto error = http_answer({Answer::Kind::error, R"("unknown transfer handle: x")", {}});
  EXPECT_NE(error.status, 200u);
  EXPECT_EQ(header(error, "Content-Type"), "application/json");
  EXPECT_EQ(as_text(error.body), R"("unknown transfer handle: x")");

  auto refused = http_error(403, "say \"no\"");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(as_text(refused.body), R"("say \"no\"")");
}

Invocation call_with(std::string body, bool raw = false) {
  Invocation call;
  call.body = to_bytes(body);
  call.raw = raw;
  return call;
}

// Listen answers the handler id as JSON, and unlisten takes the same number as "eventId". Ids 3
// and 4 share one event: removing 3 leaves it listened to, and removing 4 ends it.
TEST(FrameworkCommands, ListenAndUnlistenKeepTheWebViewsListeners) {
  EventListeners listeners;
  auto listen = framework_command("plugin:event|listen",
                                  call_with(R"({"event":"tools://state","handler":3})"), listeners);
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->kind, Answer::Kind::json);
  EXPECT_EQ(listen->text, "3");
  framework_command("plugin:event|listen", call_with(R"({"event":"tools://state","handler":4})"),
                    listeners);
  EXPECT_TRUE(listeners.listens("tools://state"));
  EXPECT_FALSE(listeners.listens("native://status"));

  auto unlisten = framework_command(
      "plugin:event|unlisten", call_with(R"({"event":"tools://state","eventId":3})"), listeners);
  ASSERT_TRUE(unlisten);
  EXPECT_EQ(unlisten->text, "null");
  EXPECT_TRUE(listeners.listens("tools://state"));
  framework_command("plugin:event|unlisten", call_with(R"({"event":"tools://state","eventId":4})"),
                    listeners);
  EXPECT_FALSE(listeners.listens("tools://state"));
  // Unlistening what is not there is harmless.
  EXPECT_EQ(framework_command("plugin:event|unlisten",
                              call_with(R"({"event":"x","eventId":9})"), listeners)->kind,
            Answer::Kind::json);
}

TEST(FrameworkCommands, BadArgumentsUnknownCommandsAndPlugins) {
  EventListeners listeners;
  const std::pair<std::string_view, Invocation> bad[] = {
      {"plugin:event|listen", call_with("not json")},
      {"plugin:event|listen", call_with(R"({"event":"a"})")},
      {"plugin:event|listen", call_with(R"({"event":"","handler":1})")},
      {"plugin:event|listen", call_with(R"({"event":"a","handler":-1})")},
      {"plugin:event|listen", call_with(R"({"event":"a","handler":"1"})")},
      {"plugin:event|listen", call_with(R"({"event":"a","handler":1})", true)},
      {"plugin:event|unlisten", call_with(R"({"event":"a","handler":1})")},
  };
  // The rows share one table, so the check after the loop shows that no rejected listen left "a"
  // registered. Bad arguments still yield an answer, because the command itself was recognised.
  for (const auto& [command, call] : bad) {
    auto answer = framework_command(command, call, listeners);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, Answer::Kind::error) << as_text(call.body);
  }
  EXPECT_FALSE(listeners.listens("a"));

  // An unknown command of the event plugin and an unknown plugin get different failure texts; a
  // name without the plugin prefix gets no answer at all, which marks it as not the framework's.
  auto emit = framework_command("plugin:event|emit", call_with("{}"), listeners);
  EXPECT_EQ(emit->text, R"("command plugin:event|emit not found")");
  auto window = framework_command("plugin:window|inner_size", call_with("{}"), listeners);
  EXPECT_EQ(window->text, R"("plugin window not found")");
  EXPECT_FALSE(framework_command("hub_info", call_with("{}"), listeners));
}

TEST(BridgeScript, HoldsTheKeyInItsClosureOnly) {
  const std::string script = bridge_script(kKey);
  EXPECT_NE(script.find(std::string("const KEY = \"") + std::string(kKey) + "\";"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_NE(script.find("window !== window.top"), std::string::npos);
  EXPECT_NE(script.find("\"tessary://localhost\""), std::string::npos);
}

// The name is quoted and escaped, while the payload is inserted as it comes and so must already be
// JSON. In the second case the escaped quote keeps the rest of the name inside the string literal,
// where it cannot run as script.
TEST(EventScript, PassesNameAndPayloadAsJsonLiterals) {
  EXPECT_EQ(event_script("tools://state", R"({"a":[1,2]})"),
            R"(window.__TESSARY_IPC__.dispatch("tools://state", {"a":[1,2]});)");
  EXPECT_EQ(event_script("x\");alert(1);//", "null"),
            R"(window.__TESSARY_IPC__.dispatch("x\");alert(1);//", null);)");
}

}  // namespace
}  // namespace tessary::framework
