/*
 * Drives invoke_handler with hand-made calls against a fake application whose managed states are
 * real but cut off from the network. Each call carries a resolver that records its answer under a
 * tag, and the tests wait on that record, since tasks may answer from another thread. The fixture
 * rebuilds everything for each test, so handle numbers start again at xfer-1. A surface whose
 * export blocks until released makes the order between slow and quick tasks predictable.
 */
#include "hub/dispatcher.hpp"

#include "hub/auth.hpp"
#include "auth/test_support.hpp"
#include "hub/closing.hpp"
#include "hub/config/capabilities.hpp"
#include "hub/environment.hpp"
#include "hub/external.hpp"
#include "hub/native_surface.hpp"
#include "hub/tools.hpp"
#include "hub/transfer.hpp"
#include "hub/updates.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

namespace tessary::hub {
namespace {

using framework::Answer;
using framework::Invocation;
using nlohmann::json;
namespace ns = ::tessary::native_surface;

// A surface whose export waits until the test lets it go.
class SlowExportSurface final : public ns::NativeSurface {
 public:
  // Fulfilled once per surface; a second set_value would throw. A test that exports has to do
  // this, or the export never ends.
  std::promise<void> release;
  // Declared after the promise because it is initialized from it. Being shared, it can be waited
  // on by more than one export, and it stays ready once released.
  std::shared_future<void> released = release.get_future().share();
  base::Result<void> attach(ns::SurfaceHost, ns::HubWindowHandle) override { return {}; }
  void layout(const ns::SurfacePlacement&, bool) override {}
  void put_work(const std::string&) override {}
  void detach() override {}
  base::Result<ns::ExportedImage> export_image() override {
    // Blocks the thread it runs on, which stands in for a long export.
    released.wait();
    // Three bytes and width 2, which come back as "byteLength":3 and "width":2 in the export's
    // reply.
    return ns::ExportedImage{"shot.png", "image/png", to_bytes("PNG"), 2, std::nullopt};
  }
};

using test_support::RecordingOpener;

using test_support::FakeWindow;
using test_support::FakeApp;
using test_support::LogCapture;
using test_support::QuietServices;

// Collects answers in the order they arrive, from any thread.
class Answers {
 public:
  // The tag is copied into the callback, but the collector is captured by pointer, so it has to
  // outlive each resolver it gives out.
  framework::Resolver resolver(std::string tag) {
    return framework::Resolver([this, tag](Answer a) { got_.add({tag, std::move(a)}); });
  }
  // Returns all answers so far, which can be more than n, in order of arrival. With n = 0 it
  // returns at once and so serves to count them.
  std::vector<std::pair<std::string, Answer>> wait_for(std::size_t n) {
    got_.wait_for([n](const auto& got) { return got.size() >= n; });
    return got_.items();
  }

 private:
  test_support::Recorder<std::pair<std::string, Answer>> got_;
};

class Dispatcher : public ::testing::Test {
 protected:
  // Registers the states that the commands look up by type. The order matters in places: the tool
  // settings are derived from the HubConfig managed at the top, and the event list is cleared
  // after the sign-in set-up has emitted into it.
  void SetUp() override {
    app.manage(std::make_shared<HubConfig>(HubConfig{"stable", "https://a.example/account",
                                                     "https://s.example", "https://d.example",
                                                     std::nullopt}));
    app.manage(std::make_shared<TransferState>());
    app.manage(std::make_shared<Closing>());
    // Sign-in without addresses: every auth command answers without leaving the machine.
    HubConfig unconfigured{"stable", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Gets the same recording opener as open_external below, so a browser page opened by sign-in
    // would show up in the same list.
    ASSERT_TRUE(auth::setup(app, unconfigured,
                            {std::make_shared<::tessary::auth::MemoryStore>(), opener,
                             ::tessary::auth::test_support::no_network()})
                    .has_value());
    app.emitted.clear();  // the restored state's "auth://changed"
    auto tool_settings = tools::settings_for(*app.state<HubConfig>(), tools_dir.path());
    ASSERT_TRUE(tool_settings) << tool_settings.error();
    tool_settings->catalog_url = "ftp://127.0.0.1/catalog.json";  // refused before any request
    app.manage(std::make_shared<HubTools>(std::move(*tool_settings), std::nullopt));
    // A check under way: a further check is skipped and reaches no network.
    auto updates = std::make_shared<HubUpdates>("stable", "0.1.7", HubUpdates::Seams{});
    updates->machine.start_check();
    app.manage(updates);
    registry = std::make_shared<SurfaceRegistry>(std::make_shared<QuietServices>());
    // With "lumetto" bound to this surface, an export for that tool ends up in SlowExportSurface.
    registry->register_surface("slow", surface);
    ASSERT_TRUE(registry->bind_tool("lumetto", "slow").has_value());
    app.manage(registry);
    // The type is spelled out because states are found by type: deduced from the argument, it
    // would be filed as RecordingOpener and a lookup of external::Opener would miss it.
    app.manage<external::Opener>(opener);
  }

  // Builds a call with a JSON body unless the test sets raw afterwards. An empty tag falls back to
  // the command name; a test sending the same command twice can tell the answers apart by giving
  // its own.
  Invocation call(std::string command, std::string body = "{}", std::string tag = "") {
    Invocation c;
    c.command = std::move(command);
    c.body = to_bytes(body);
    c.window = window;
    c.app = &app;
    c.resolver = answers.resolver(tag.empty() ? c.command : tag);
    return c;
  }

  // Dispatches one call and waits for its answer.
  Answer run(std::string command, std::string body = "{}") {
    // Counted before dispatching, as a main-thread command has answered by the time invoke_handler
    // returns. Taking the last answer is right only while no other call is pending, so the tests
    // of overlapping calls use call() directly.
    const auto before = answers.wait_for(0).size();
    auto c = call(std::move(command), std::move(body));
    EXPECT_TRUE(invoke_handler(c));
    return answers.wait_for(before + 1).back().second;
  }

  test_support::TempDir tools_dir;
  FakeApp app;
  Answers answers;
  std::shared_ptr<SlowExportSurface> surface = std::make_shared<SlowExportSurface>();
  std::shared_ptr<SurfaceRegistry> registry;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
};

// Brings byte answers and text answers into one comparable form.
std::string text_of(const Answer& a) {
  return a.kind == Answer::Kind::bytes ? std::string(as_text(a.bytes)) : a.text;
}

// One case per command, in the permission list's order, all against one fixture. Cases therefore
// see what earlier ones left behind: transfer_stats reports an empty store because it runs before
// the export, which then stores its image as xfer-1. Many cases expect a refusal, since a message
// specific to the command proves that its body was reached just as well as a success would.
TEST_F(Dispatcher, EveryCommandReachesItsBody) {
  test_support::TempDir dir;
  std::ofstream(dir.path() / "f.txt") << "file bytes";
  // Released in advance: run() waits for each answer, so a blocked export would stall the loop.
  surface->release.set_value();
  struct Case {
    std::string command, body;
    Answer::Kind kind;
    std::string expected;  // JSON text, raw bytes, or the error value
  } cases[] = {
      {"hub_info", "{}", Answer::Kind::json,
       R"({"version":")" TESSARY_PROJECT_VERSION
       R"(","channel":"stable","platform":"linux","accountUrl":"https://a.example/account","convexSiteUrl":"https://s.example","convexUrl":"https://d.example","authConfigured":true})"},
      {"hub_log", R"({"event":"test.ping"})", Answer::Kind::json, "null"},
      {"auth_state", "{}", Answer::Kind::json, R"({"status":"signed_out"})"},
      {"auth_sign_in", "{}", Answer::Kind::json,
       R"({"status":"error","error":"Sign-in is not configured in this build."})"},
      {"auth_cancel", "{}", Answer::Kind::json, R"({"status":"signed_out"})"},
      {"auth_sign_out", "{}", Answer::Kind::json, R"({"status":"signed_out"})"},
      {"auth_access_token", "{}", Answer::Kind::error, R"("Not signed in.")"},
      {"transfer_put", "{}", Answer::Kind::error,
       R"x("transfer_put needs the bytes as the raw request body (Uint8Array or ArrayBuffer)")x"},
      {"transfer_take", R"({"handle":"xfer-9"})", Answer::Kind::error,
       R"("unknown transfer handle: xfer-9")"},
      {"transfer_stats", "{}", Answer::Kind::json, R"({"handles":0,"bytes":0})"},
      {"file_read", json{{"path", (dir.path() / "f.txt").string()}}.dump(), Answer::Kind::bytes,
       "file bytes"},
      {"native_surface_set", R"({"toolId":"x","surface":"nope","rect":null,"scale":1})",
       Answer::Kind::error, R"("unknown native surface: nope")"},
      {"native_surface_status", R"({"toolId":"nobody"})", Answer::Kind::json, "null"},
      {"native_surface_restart", R"({"toolId":"nobody"})", Answer::Kind::error,
       R"("nobody has no native surface")"},
      {"native_surface_export", R"({"toolId":"lumetto"})", Answer::Kind::json,
       R"({"handle":"xfer-1","name":"shot.png","mime":"image/png","width":2,"byteLength":3})"},
      {"hub_close_answer", R"({"choice":"save"})", Answer::Kind::error,
       R"("no close prompt is open")"},
      {"hub_close_web_unsaved", R"({"tools":[]})", Answer::Kind::error,
       R"("no close query is open")"},
      {"open_external", R"({"url":"https://Example.com"})", Answer::Kind::json, "null"},
      {"hub_telemetry_set", R"({"enabled":true})", Answer::Kind::json, "null"},
      {"tools_state", "{}", Answer::Kind::json,
       R"({"channel":"stable","catalogSequence":null,"catalogFresh":false,"catalogError":null,"tools":[{"toolId":"lumetto","kind":"native","state":"unavailable","installed":null,"staged":null,"available":null,"progress":null,"error":null,"security":false,"url":null,"origin":null}]})"},
      {"tools_install", R"({"toolId":"lumetto"})", Answer::Kind::error,
       R"("lumetto is not in the tools catalog")"},
      {"tools_update_now", R"({"toolId":"web"})", Answer::Kind::error,
       R"("web has no update to restart into")"},
      {"tools_refresh", "{}", Answer::Kind::json,
       R"({"channel":"stable","catalogSequence":null,"catalogFresh":false,"catalogError":"Download refused: ftp:// is not allowed for ftp://127.0.0.1/catalog.json","tools":[{"toolId":"lumetto","kind":"native","state":"unavailable","installed":null,"staged":null,"available":null,"progress":null,"error":null,"security":false,"url":null,"origin":null}]})"},
      {"hub_update_state", "{}", Answer::Kind::json,
       R"({"enabled":true,"disabledReason":null,"channel":"stable","current":"0.1.7","checkedAt":null,"state":"checking"})"},
      {"hub_update_check", "{}", Answer::Kind::json,
       R"({"enabled":true,"disabledReason":null,"channel":"stable","current":"0.1.7","checkedAt":null,"state":"checking"})"},
      {"hub_update_restart", "{}", Answer::Kind::error, R"("no Tessary update is ready")"},
  };
  // A new command without a case here fails the test, and the name check in the loop catches a
  // case in the wrong place.
  ASSERT_EQ(std::size(cases), config::kHubCommands.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.command, config::kHubCommands[i]);
    const Answer a = run(c.command, c.body);
    EXPECT_EQ(a.kind, c.kind) << c.command << ": " << text_of(a);
    // Error texts are delivered as JSON strings, so the expected errors carry their own quotation
    // marks.
    EXPECT_EQ(text_of(a), c.expected) << c.command;
  }
  // The address was normalized before opening: lower-case host and a slash for the empty path. One
  // entry also shows that the sign-in case opened nothing.
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/"});
}

// The lookup neither folds case nor trims nor accepts a prefix, and a plug-in's command is not the
// hub's.
TEST_F(Dispatcher, UnknownNamesAndNearMissesAreNotHandled) {
  for (const char* name : {"HUB_INFO", "Hub_info", "hub_info ", " hub_info", "hub_inf", "hub_info2",
                           "hub", "", "plugin:event|listen"}) {
    auto c = call(name);
    EXPECT_FALSE(invoke_handler(c)) << name;
    // Left open, so that the caller can still answer the call.
    EXPECT_FALSE(c.resolver.answered()) << name;
  }
}

TEST_F(Dispatcher, ArgumentErrors) {
  // The texts are compared in full because the page receives them unchanged. The column in the
  // syntax error is the length of the cut-off body: {"event": has 9 characters. A repeated key is
  // refused even where the first value is null, as with "path", and an array payload is reported
  // as a missing key.
  struct Case {
    std::string command, body;
    std::string error;
  } cases[] = {
      {"hub_log", "{}", "invalid argument `event` of command hub_log: missing required key"},
      {"hub_log", R"({"event":5})",
       "invalid argument `event` of command hub_log: invalid type: integer `5`, expected a string"},
      {"hub_log", "[1]", "invalid argument `event` of command hub_log: missing required key"},
      {"hub_log", R"({"event":)",
       "invalid argument `event` of command hub_log: EOF while parsing a value at line 1 column 9"},
      {"tools_install", R"({"toolId":null})",
       "invalid argument `toolId` of command tools_install: invalid type: null, expected a string"},
      {"hub_telemetry_set", R"({"enabled":"yes"})",
       "invalid argument `enabled` of command hub_telemetry_set: invalid type: string \"yes\", "
       "expected a boolean"},
      {"native_surface_set",
       R"({"toolId":"t","surface":"s","scale":1,"rect":{"x":1,"y":2,"width":3}})",
       "invalid argument `rect` of command native_surface_set: missing field `height`"},
      {"native_surface_set",
       R"({"toolId":"t","surface":"s","scale":1,"rect":{"x":1,"x":1,"y":2,"width":3,"height":4}})",
       "invalid argument `rect` of command native_surface_set: duplicate field `x`"},
      {"native_surface_set", R"({"toolId":"t","surface":"s","scale":1,"rect":[1,2,3]})",
       "invalid argument `rect` of command native_surface_set: invalid length 3, expected struct "
       "CssRect with 4 elements"},
      {"native_surface_set", R"({"toolId":"t","surface":"s","scale":1,"rect":"big"})",
       "invalid argument `rect` of command native_surface_set: invalid type: string \"big\", "
       "expected struct CssRect"},
      {"native_surface_set", R"({"toolId":"t","surface":"s","rect":null})",
       "invalid argument `scale` of command native_surface_set: missing required key"},
      {"native_surface_set", R"({"toolId":"t","surface":"s","scale":1,"rect":null,"covers":{}})",
       "invalid argument `covers` of command native_surface_set: invalid type: map, expected a sequence"},
      {"native_surface_set", R"({"toolId":"t","surface":"s","scale":1,"rect":null,"covers":[[1,2,3]]})",
       "invalid argument `covers` of command native_surface_set: invalid length 3, expected struct "
       "CssRect with 4 elements"},
      {"hub_close_web_unsaved", R"({"tools":[{"dirty":true}]})",
       "invalid argument `tools` of command hub_close_web_unsaved: missing field `toolId`"},
      {"hub_close_web_unsaved", R"({"tools":[{"toolId":"a","dirty":true,"toolId":"b"}]})",
       "invalid argument `tools` of command hub_close_web_unsaved: duplicate field `toolId`"},
      {"hub_close_web_unsaved",
       R"({"tools":[{"toolId":"a","dirty":true,"documents":[{"title":"x","path":null,"path":"/y"}]}]})",
       "invalid argument `tools` of command hub_close_web_unsaved: duplicate field `path`"},
      {"hub_close_web_unsaved", R"({"tools":{}})",
       "invalid argument `tools` of command hub_close_web_unsaved: invalid type: map, expected a "
       "sequence"},
  };
  // Argument errors come before the command's own: the hub_close_web_unsaved cases do not get as
  // far as "no close query is open".
  for (const auto& c : cases) {
    const Answer a = run(c.command, c.body);
    ASSERT_EQ(a.kind, Answer::Kind::error) << c.command << " " << c.body;
    // Dumping the text as JSON adds the outer quotation marks and escapes the inner ones, as in
    // string "yes".
    EXPECT_EQ(a.text, json(c.error).dump()) << c.body;
  }
}

TEST_F(Dispatcher, BytesPayloadFailsKeyedArgumentsAndIsIgnoredByTheRest) {
  auto keyed = call("file_read", "raw bytes");
  // The raw flag, and not the content of the body, makes this a bytes payload.
  keyed.raw = true;
  ASSERT_TRUE(invoke_handler(keyed));
  auto unkeyed = call("transfer_stats", "raw bytes");
  unkeyed.raw = true;
  ASSERT_TRUE(invoke_handler(unkeyed));
  auto got = answers.wait_for(2);
  // file_read is a task and transfer_stats is not, so either may answer first; the answers are
  // looked up by tag.
  std::map<std::string, Answer> by_tag;
  for (auto& [tag, a] : got) by_tag[tag] = a;
  EXPECT_EQ(by_tag["file_read"].text, json("invalid argument `path` of command file_read: the call "
                                           "carried a bytes payload, not JSON arguments")
                                          .dump());
  EXPECT_EQ(by_tag["transfer_stats"].text, R"({"handles":0,"bytes":0})");
}

// Accepted arguments are recognized by the error that follows them: the surface name is looked up
// after the arguments have been read, so "unknown native surface" means that they all passed.
TEST_F(Dispatcher, RectFormsAndOptionalData) {
  // "rect" as an object with other keys, as an array, as null, or missing: all accepted.
  for (const char* rect : {R"("rect":{"x":10,"y":20,"width":300,"height":200,"extra":true},)",
                           R"("rect":[10,20,300,200],)", R"("rect":null,)", ""}) {
    // Each fragment brings its own trailing comma, so the empty one still leaves valid JSON.
    const Answer a =
        run("native_surface_set",
            std::string("{") + rect + R"("toolId":"t","surface":"missing","scale":1.5})");
    EXPECT_EQ(a.text, json("unknown native surface: missing").dump()) << rect;
  }
  // "covers" as a list of rectangles in either form, empty, null or missing: all accepted.
  for (const char* covers : {R"("covers":[{"x":1,"y":2,"width":3,"height":4},[5,6,7,8]],)", R"("covers":[],)",
                             R"("covers":null,)", ""}) {
    const Answer a = run("native_surface_set",
                         std::string("{") + covers + R"("toolId":"t","surface":"missing","rect":[1,2,3,4],"scale":1})");
    EXPECT_EQ(a.text, json("unknown native surface: missing").dump()) << covers;
  }
  for (const char* body :
       {R"({"event":"x"})", R"({"event":"x","data":null})", R"({"event":"x","data":{}})"}) {
    EXPECT_EQ(run("hub_log", body).text, "null");
  }
  // "unknown" and "documents" are left out here; the refusal comes from the closing state, so the
  // list itself was accepted.
  EXPECT_EQ(run("hub_close_web_unsaved", R"({"tools":[{"toolId":"brennic","dirty":false}]})").text,
            json("no close query is open").dump());
}

// Two steps are told apart: the page reporting its first frame, and the window confirming a paint.
// Only the second may produce the on-screen line.
TEST_F(Dispatcher, TheShellOnScreenLineWaitsForTheWindowsPaint) {
  LogCapture log;
  EXPECT_EQ(run("hub_log", R"({"event":"shell.ready"})").text, "null");
  // Another event is logged but asks the window for nothing.
  EXPECT_TRUE(window->paint_waiters.empty());

  EXPECT_EQ(run("hub_log", R"({"event":"shell.painted","data":{"elapsedMs":5}})").text, "null");
  ASSERT_EQ(window->paint_waiters.size(), 1u);
  EXPECT_TRUE(log.lines("shell-on-screen").empty());  // the page's word alone is not enough
  // Plays the window's part by calling the stored callback. It runs after the call was answered,
  // so it must not depend on that call.
  window->paint_waiters.front()();
  EXPECT_EQ(log.lines("shell-on-screen").size(), 1u);
  EXPECT_EQ(log.lines("shell.painted").size(), 1u);
}

TEST_F(Dispatcher, MissingStateNamesTheParameter) {
  // Before set-up has registered them, a call fails instead of stopping the hub.
  FakeApp bare;
  // Covers both ways of running: hub_update_check fails inside a task, the other two on the
  // calling thread, and the wording is the same. The first quoted word is the parameter's name and
  // not the type's.
  const std::pair<std::string, std::string> cases[] = {
      {"tools_state", "state `tools` of command tools_state is not managed"},
      {"hub_update_check", "state `state` of command hub_update_check is not managed"},
      {"native_surface_status", "state `registry` of command native_surface_status is not managed"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The same body serves all three, as a command ignores keys it does not ask for.
    auto c = call(cases[i].first, R"({"toolId":"lumetto"})");
    c.app = &bare;
    ASSERT_TRUE(invoke_handler(c));
    // One answer is added per case, so waiting for i + 1 makes the last entry the one of this
    // case.
    EXPECT_EQ(answers.wait_for(i + 1).back().second.text, json(cases[i].second).dump());
  }
}

TEST_F(Dispatcher, MainCommandsAnswerAtOnceAndTasksInCompletionOrder) {
  // Stays blocked in export_image until the release further down.
  auto slow = call("native_surface_export", R"({"toolId":"lumetto"})", "slow-task");
  ASSERT_TRUE(invoke_handler(slow));
  // Finishes quickly because the catalog address is refused before any request. It can only answer
  // if the blocked export leaves the runtime free to run another task.
  auto fast = call("tools_refresh", "{}", "fast-task");
  ASSERT_TRUE(invoke_handler(fast));
  // Main-thread commands have answered when invoke_handler returns, in arrival order.
  auto main1 = call("transfer_stats", "{}", "main-1");
  ASSERT_TRUE(invoke_handler(main1));
  // The call can still be asked because a main-thread command leaves it in place; the two task
  // calls above were moved from.
  EXPECT_TRUE(main1.resolver.answered());
  auto main2 = call("hub_update_state", "{}", "main-2");
  ASSERT_TRUE(invoke_handler(main2));
  EXPECT_TRUE(main2.resolver.answered());
  // The quick task overtakes the slow one called before it, which is still waiting.
  auto before_release = answers.wait_for(3);
  // Exactly three: the export cannot have answered before its release.
  ASSERT_EQ(before_release.size(), 3u);
  surface->release.set_value();
  auto all = answers.wait_for(4);
  std::vector<std::string> order;
  for (auto& [tag, _] : all) order.push_back(tag);
  // Position of a tag in the order of arrival; a tag that never arrived would get the position
  // past the end.
  const auto at = [&](const char* tag) { return std::find(order.begin(), order.end(), tag) - order.begin(); };
  EXPECT_LT(at("main-1"), at("main-2"));
  // The export was called first and yet answers last, so tasks do not queue behind one another.
  EXPECT_LT(at("fast-task"), at("slow-task"));
  EXPECT_EQ(order.back(), "slow-task");
}

TEST_F(Dispatcher, TransferPutAndTakeRoundTripRawBytes) {
  // The literal becomes a string up to its first zero byte, so the sample bytes avoid zero.
  auto put = call("transfer_put", "\x01\x02\x03");
  put.raw = true;
  // The description goes in a header because the body holds nothing but the content.
  put.headers["x-tessary-meta"] = R"({"name":"a.png","mime":"image/png","to":"lumetto","width":2})";
  ASSERT_TRUE(invoke_handler(put));
  const Answer stored = answers.wait_for(1).back().second;
  ASSERT_EQ(stored.kind, Answer::Kind::json) << stored.text;
  EXPECT_EQ(stored.text, R"({"handle":"xfer-1","byteLength":3})");
  EXPECT_EQ(run("transfer_stats").text, R"({"handles":1,"bytes":3})");
  // Taking hands out the bytes unchanged and removes the entry, as the statistics show: one handle
  // with 3 bytes before, none after.
  const Answer taken = run("transfer_take", R"({"handle":"xfer-1"})");
  ASSERT_EQ(taken.kind, Answer::Kind::bytes);
  EXPECT_EQ(taken.bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(run("transfer_stats").text, R"({"handles":0,"bytes":0})");
  // The event was emitted from a task, possibly on another thread, so the list is read under the
  // fake's mutex.
  std::lock_guard lock(app.mutex);
  // Only the taking is announced; storing emits nothing. The exact count relies on SetUp having
  // cleared the sign-in event.
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0],
            (std::pair<std::string, std::string>{"transfer://taken", R"({"handle":"xfer-1"})"}));
}

}  // namespace
}  // namespace tessary::hub
