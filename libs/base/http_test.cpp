/*
 * Exercises the HTTP client against a local fakes server that serves files and echoes requests,
 * and checks both the answers and the ways an exchange can fail. The fixture starts one server and
 * one 300,000-byte file for the suite; each test resets the server, sets knobs for a path to bend
 * its answer, then runs an exchange and compares the result, the error kind or the requests the
 * server recorded. Tests that could hang put a time bound on the exchange, so a broken limit shows
 * as a failure. The address checks need no server, and the preload test runs in child processes
 * because it is about process exit.
 */
#include "base/http.hpp"

#include "base/test_support.hpp"
#include "fakes/fakes_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace tessary::base::http {
namespace {

using test_support::Fakes;

// One fakes program for the whole suite (files and echo), reset before each test.
class HttpClient : public ::testing::Test {
 protected:
  // The server must be running before the file is written, because its state directory is where
  // the file goes: "files/a.bin" there is what the tests fetch as "/files/a.bin". The raw pointer
  // owns the server until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    fakes_ = Fakes::start({"files", "echo"}).release();
    body_ = std::string();
    // The pattern repeats every 251 bytes, so lost, repeated or swapped pieces are likely to show
    // in a comparison. It starts 0, 7, 14 and wraps at i = 36 (252 % 251 = 1); it holds zero bytes
    // and values above 127, so a body handled as C text would not survive.
    for (int i = 0; i < 300'000; ++i) body_.push_back(static_cast<char>(i * 7 % 251));
    test_support::write_file(fakes_->state_dir() / "files" / "a.bin", body_);
  }
  static void TearDownTestSuite() {
    delete fakes_;
    fakes_ = nullptr;
  }
  // Knobs and recorded requests would otherwise leak from one test to the next; the tests that
  // expect an empty request record depend on this. The file a.bin stays usable across resets.
  void SetUp() override { fakes_->reset(); }

  // Starts from the server's own client options, so a test states just the setting it is about and
  // keeps the rest, such as the CA file that makes the server's certificate acceptable.
  static Client client_with(const std::function<void(Options&)>& change) {
    Options o = fakes_->client_options();
    change(o);
    auto client = Client::create(o);
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
  }

  static inline Fakes* fakes_ = nullptr;
  static inline std::string body_;
};

TEST_F(HttpClient, FetchesOverTlsWithItsUserAgentAndTheMadeCertificate) {
  auto client = client_with([](Options& o) { o.user_agent = "Tessary/9.9.9"; });
  auto file = client.fetch(Request::get(fakes_->url("/files/a.bin")));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->head.status, 200);
  // The announced length is optional, so this also fails when the server's length did not reach
  // the head at all.
  EXPECT_EQ(file->head.content_length, body_.size());
  EXPECT_EQ(file->head.url, fakes_->url("/files/a.bin"));
  EXPECT_EQ(file->body, body_);

  // The echo path answers with a JSON description of the request it received, which lets the test
  // check what was really sent rather than what was asked for.
  auto echo = client.fetch(Request::get(fakes_->url("/echo")));
  ASSERT_TRUE(echo) << echo.error().message;
  const auto seen = nlohmann::json::parse(echo->body);
  EXPECT_EQ(seen["headers"]["user-agent"], "Tessary/9.9.9");
  EXPECT_EQ(seen["method"], "GET");
  // Head keeps names in lower case, so finding "Content-Type" shows that the lookup ignores case.
  EXPECT_EQ(echo->head.header("Content-Type"), "application/json");
}

TEST_F(HttpClient, RefusesACertificateTheSystemDoesNotTrust) {
  // Without the CA file the check falls back to the system trust store, which does not know a
  // certificate made for the test. The TLS handshake then fails, so the result is a Transport
  // error and not an HTTP status.
  auto client = client_with([](Options& o) { o.ca_file.reset(); });
  auto answer = client.fetch(Request::get(fakes_->url("/files/a.bin")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Transport);
  EXPECT_NE(answer.error().message.find("certificate"), std::string::npos) << answer.error().message;
}

TEST(HttpAddress, OnlyHttpsAndLoopbackHttpWhenAllowed) {
  struct Case {
    std::string url;
    bool loopback_allowed;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"https://downloads.example.com/a", false, ""},
      {"HTTPS://Downloads.Example.com/a", false, ""},
      {"http://127.0.0.1:8080/a", true, ""},
      {"http://LOCALHOST/a", true, ""},
      {"http://[::1]:9/a", true, ""},
      {"http://127.0.0.1:8080/a", false, "http:// is not allowed for http://127.0.0.1:8080/a"},
      {"http://127.0.0.2/a", true, "http:// is not allowed for http://127.0.0.2/a"},
      {"http://example.com/a", true, "http:// is not allowed for http://example.com/a"},
      {"ftp://127.0.0.1/a", true, "ftp:// is not allowed for ftp://127.0.0.1/a"},
      {"file:///etc/passwd", true, "file:// is not allowed for file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_url(c.url, c.loopback_allowed);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
  // The text here comes from the address parser, so only the refusal is checked and not its
  // wording.
  EXPECT_FALSE(check_url("not an address", true));
}

TEST_F(HttpClient, RefusedAddressesSendNothing) {
  auto strict = client_with([](Options& o) { o.allow_loopback_http = false; });
  // The port belongs to the running server, so the refusal must come from the address check and
  // cannot be mistaken for a failed connection, which would be Transport.
  auto plain = strict.fetch(Request::get("http://127.0.0.1:" + std::to_string(fakes_->port()) + "/echo"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, ErrorKind::Refused);
  auto garbage = strict.fetch(Request::get("::"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, ErrorKind::Refused);
  // The record is a JSON object that is empty after the reset in SetUp, so equality with an empty
  // object means no request was recorded.
  EXPECT_EQ(fakes_->requests(), nlohmann::json::object());
}

TEST_F(HttpClient, StreamsTheHeadBeforeTheBodyAndCountsTheBody) {
  auto client = fakes_->client();
  std::vector<std::string> order;
  std::optional<Head> seen;
  std::uint64_t last = 0;
  std::string got;
  Sink sink;
  sink.on_head = [&](const Head& head) {
    order.push_back("head");
    seen = head;
    return true;
  };
  sink.on_data = [&](std::string_view chunk, std::uint64_t received) {
    // Neighbouring chunks fold into one entry, so the expected list has two entries however
    // libcurl splits the body. A head arriving after data would add a third. Reading the last
    // entry relies on on_head having run first.
    if (order.back() != "data") order.push_back("data");
    got.append(chunk);
    // The count includes the current piece, so the chunk has to be appended before the comparison.
    EXPECT_EQ(received, got.size());
    last = received;
    return true;
  };
  auto head = client.stream(Request::get(fakes_->url("/files/a.bin")), sink);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(order, (std::vector<std::string>{"head", "data"}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, 200);
  EXPECT_EQ(seen->content_length, body_.size());
  EXPECT_EQ(last, body_.size());
  EXPECT_EQ(got, body_);
}

TEST_F(HttpClient, AHeadRefusedByTheCallerTakesNoBody) {
  auto client = fakes_->client();
  fakes_->knobs("/files/a.bin", {{"status", 404}});
  bool data = false;
  std::uint16_t status = 0;
  Sink sink;
  sink.on_head = [&](const Head& head) {
    status = head.status;
    return false;
  };
  // The assignment is also the return value: the callback notes that it ran and answers true, so
  // an Aborted result can only come from on_head.
  sink.on_data = [&](std::string_view, std::uint64_t) { return data = true; };
  auto head = client.stream(Request::get(fakes_->url("/files/a.bin")), sink);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(data);

  // A status is no error of the client's: the caller judges it.
  auto answer = client.fetch(Request::get(fakes_->url("/files/missing.bin")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->head.status, 404);
}

TEST_F(HttpClient, BrokenBodiesFail) {
  // Two seconds keep the stalled case short; the default low-speed time is sixty.
  auto client = client_with([](Options& o) { o.low_speed_time = std::chrono::seconds(2); });
  struct Case {
    std::string name;
    nlohmann::json knobs;
    ErrorKind kind;
    std::string words;  // in libcurl's text
  };
  // The first case announces 301,000 bytes but delivers 300,000, so the connection closes early
  // and the error is Transport. The second stops after 100,000 bytes with the connection open, so
  // just the low-speed limit can end it, as TimedOut.
  const Case cases[] = {
      {"shorter than announced", {{"length_delta", 1000}}, ErrorKind::Transport, "transfer closed"},
      {"stalled", {{"stall_after", 100'000}}, ErrorKind::TimedOut, "too slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_->knobs("/files/a.bin", c.knobs);
    // A bound of its own, far above the low-speed limit: a client that lost that limit fails
    // here instead of hanging until the test runner gives up.
    Cancel cancel;
    // The exchange blocks its thread, so it runs on another one while this thread keeps the clock.
    // The lambda borrows the client and the token, which must outlive it.
    auto running = std::async(std::launch::async, [&] { return client.fetch(Request::get(fakes_->url("/files/a.bin")), cancel); });
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Cancelling comes before the wait: a transfer that has lost its limit would otherwise keep
      // this thread waiting too.
      cancel.cancel();
      running.wait();
      ADD_FAILURE() << "the transfer did not end by itself";
      continue;
    }
    auto answer = running.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind) << answer.error().message;
    EXPECT_NE(answer.error().message.find(c.words), std::string::npos) << answer.error().message;
  }
}

TEST_F(HttpClient, ABodyOverTheRequestsLimitFailsWithoutGrowing) {
  auto client = fakes_->client();
  const std::uint64_t limit = 100'000;
  struct Case {
    std::string name;
    nlohmann::json knobs;
    bool head_seen;  // whether the caller saw the head: not when the announced length is over
  };
  // The limit is 100,000. The file's plain 300,000 is already over it, and the second case
  // announces 1,000,300,000, so both fail before on_head. The third announces nothing, so the head
  // is delivered and the failure comes while counting the body.
  const Case cases[] = {
      {"announced over the limit", nlohmann::json::object(), false},
      {"announced over the limit, then sent without end", {{"length_delta", 1'000'000'000}, {"endless", true}}, false},
      {"no length, sent without end", {{"no_length", true}, {"endless", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_->knobs("/files/a.bin", c.knobs);
    bool head = false;
    std::uint64_t kept = 0;
    Sink sink;
    sink.on_head = [&](const Head&) { return head = true; };
    sink.on_data = [&](std::string_view chunk, std::uint64_t) {
      kept += chunk.size();
      return true;
    };
    auto request = Request::get(fakes_->url("/files/a.bin"));
    request.max_body = limit;
    request.timeout = std::chrono::seconds(60);  // a client that ignores the limit fails, not hangs
    auto answer = client.stream(request, sink);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::TooLarge) << answer.error().message;
    EXPECT_EQ(answer.error().message, "the answer is longer than 100000 bytes");
    EXPECT_EQ(head, c.head_seen);
    // Bytes past the limit must not reach the sink, even when the chunk that crosses it began
    // below the limit.
    EXPECT_LE(kept, limit);
  }
  // A body of exactly the limit is whole.
  fakes_->knobs("/files/a.bin", nlohmann::json::object());
  auto request = Request::get(fakes_->url("/files/a.bin"));
  // The limit is inclusive: 300,000 bytes against a limit of 300,000 pass, and only a longer body
  // fails.
  request.max_body = body_.size();
  auto exact = client.fetch(request);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body, body_);
}

TEST_F(HttpClient, CancelFromAnotherThreadEndsAStalledTransfer) {
  // Zero turns the low-speed check off, so the stall cannot end as TimedOut and the cancellation
  // is what must end it.
  auto client = client_with([](Options& o) { o.low_speed_time = std::chrono::seconds(0); });
  fakes_->knobs("/files/a.bin", {{"stall_after", 50'000}});
  Cancel cancel;
  std::promise<void> stalled;
  bool told = false;
  Sink sink;
  sink.on_data = [&](std::string_view, std::uint64_t received) {
    // Several chunks may arrive at or past 50,000 bytes, but a promise takes one value: a second
    // set_value would throw, and sink callbacks must not throw inside libcurl. The flag needs no
    // lock because the callbacks run on one thread.
    if (received >= 50'000 && !told) {
      told = true;
      stalled.set_value();
    }
    return true;
  };
  auto running = std::async(std::launch::async, [&] { return client.stream(Request::get(fakes_->url("/files/a.bin")), sink, cancel); });
  // Waiting for the signal makes sure the cancellation hits a transfer already under way, not one
  // that has yet to start.
  ASSERT_EQ(stalled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  cancel.cancel();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto head = running.get();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, ErrorKind::Cancelled);
  EXPECT_TRUE(cancel.cancelled());

  // A cancelled token stops the next exchange before it starts.
  auto again = client.fetch(Request::get(fakes_->url("/echo")), cancel);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Cancelled);
}

TEST_F(HttpClient, PostsJsonAndRawBodiesWithinATimeLimit) {
  auto client = fakes_->client();
  auto request = Request::post_json(fakes_->url("/echo/exchange"), R"({"code":"abc"})");
  // Added beside the Content-Type that post_json put in the list; both must arrive.
  request.headers.emplace_back("Authorization", "Bearer t");
  auto answer = client.fetch(request);
  ASSERT_TRUE(answer) << answer.error().message;
  auto seen = nlohmann::json::parse(answer->body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["body"], R"({"code":"abc"})");
  EXPECT_EQ(seen["headers"]["content-type"], "application/json");
  EXPECT_EQ(seen["headers"]["authorization"], "Bearer t");

  // The length is given because building the string from the literal alone would stop at the zero
  // byte. The three bytes coming back show that the body is sent by size.
  auto raw = Request::post(fakes_->url("/echo/envelope"), "application/x-sentry-envelope", std::string("a\0b", 3));
  answer = client.fetch(raw);
  ASSERT_TRUE(answer) << answer.error().message;
  seen = nlohmann::json::parse(answer->body);
  EXPECT_EQ(seen["body"], std::string("a\0b", 3));

  fakes_->knobs("/echo/slow", {{"delay_ms", 5000}});
  auto slow = Request::post_json(fakes_->url("/echo/slow"), "{}");
  // The server waits 5,000 ms before it answers, so a 300 ms limit on the whole exchange expires
  // first, with the connection itself healthy.
  slow.timeout = std::chrono::milliseconds(300);
  answer = client.fetch(slow);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::TimedOut);
}

TEST_F(HttpClient, RedirectsStayOnAllowedAddresses) {
  auto client = fakes_->client();
  // Followed to another https path of the same server.
  fakes_->knobs("/files/moved.bin", {{"redirect", fakes_->url("/files/a.bin")}});
  auto moved = client.fetch(Request::get(fakes_->url("/files/moved.bin")));
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->head.status, 200);
  EXPECT_EQ(moved->head.url, fakes_->url("/files/a.bin"));
  EXPECT_EQ(moved->body, body_);
  // A relative address is read against the one that answered.
  fakes_->knobs("/files/dir/relative.bin", {{"redirect", "../a.bin"}});
  // "../a.bin" read against "/files/dir/relative.bin" gives "/files/a.bin".
  auto relative = client.fetch(Request::get(fakes_->url("/files/dir/relative.bin")));
  ASSERT_TRUE(relative) << relative.error().message;
  EXPECT_EQ(relative->head.url, fakes_->url("/files/a.bin"));

  // Refused before any request leaves for the target.
  struct Case {
    std::string target;
  };
  const Case refused[] = {{"http://example.com/a.bin"}, {"ftp://127.0.0.1/a.bin"}, {"file:///etc/passwd"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target);
    fakes_->knobs("/files/away.bin", {{"redirect", c.target}});
    auto away = client.fetch(Request::get(fakes_->url("/files/away.bin")));
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().kind, ErrorKind::Refused);
    // The prefix tells a refused redirect target from a refused first address, since both have the
    // kind Refused.
    EXPECT_TRUE(away.error().message.starts_with("redirect refused: ")) << away.error().message;
  }
  // Plain http to loopback only when the client allows it.
  auto strict = client_with([](Options& o) { o.allow_loopback_http = false; });
  // The check must come before any connection attempt: trying this target would give a connection
  // result such as Transport, not Refused.
  fakes_->knobs("/files/down.bin", {{"redirect", "http://127.0.0.1:1/a.bin"}});
  auto down = strict.fetch(Request::get(fakes_->url("/files/down.bin")));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, ErrorKind::Refused);

  // A 307 repeats the POST with its body; a 303 goes on as a GET.
  fakes_->knobs("/echo/a", {{"redirect", fakes_->url("/echo/b")}, {"status", 307}});
  auto again = client.fetch(Request::post_json(fakes_->url("/echo/a"), "[1]"));
  ASSERT_TRUE(again) << again.error().message;
  auto seen = nlohmann::json::parse(again->body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["path"], "/echo/b");
  EXPECT_EQ(seen["body"], "[1]");
  fakes_->knobs("/echo/c", {{"redirect", fakes_->url("/echo/d")}, {"status", 303}});
  auto other = client.fetch(Request::post_json(fakes_->url("/echo/c"), "[1]"));
  ASSERT_TRUE(other) << other.error().message;
  seen = nlohmann::json::parse(other->body);
  EXPECT_EQ(seen["method"], "GET");
  EXPECT_EQ(seen["body"], "");

  // A loop fails once the limit of redirects has been followed.
  auto short_leash = client_with([](Options& o) { o.max_redirects = 3; });
  fakes_->knobs("/files/loop.bin", {{"redirect", fakes_->url("/files/loop.bin")}});
  auto loop = short_leash.fetch(Request::get(fakes_->url("/files/loop.bin")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, ErrorKind::Transport);
  EXPECT_EQ(loop.error().message, "too many redirects (at most 3)");
  // The first request plus three followed redirects make four. The fourth answer asks for one
  // more, which fails without being sent.
  EXPECT_EQ(fakes_->request_count("/files/loop.bin"), 4);

  // The body of a redirect is never read, even one without end.
  fakes_->knobs("/files/endless.bin", {{"redirect", fakes_->url("/files/a.bin")}, {"no_length", true}, {"endless", true}});
  auto endless = Request::get(fakes_->url("/files/endless.bin"));
  // A client that tried to read the endless body would fail after a minute instead of hanging.
  endless.timeout = std::chrono::seconds(60);
  auto past = client.fetch(endless);
  ASSERT_TRUE(past) << past.error().message;
  EXPECT_EQ(past->body, body_);
}

// An option that the rules rest on and that libcurl refuses (here as a libcurl without it would)
// fails the client, or the request before anything is sent.
TEST_F(HttpClient, AnOptionLibcurlRefusesFailsTheClientOrTheRequest) {
  struct Row {
    const char* refused;  // the option made to be refused
    bool post;
    bool at_create;  // the client is not made; otherwise the request fails
  };
  // Options marked at_create are tried while the client is made, so creation itself fails. The
  // others belong to a single request: creation succeeds and the fetch fails with the same text.
  // The post column picks a request that uses the option, since CURLOPT_POSTFIELDS matters to a
  // POST and CURLOPT_HTTPGET to a GET.
  const Row rows[] = {
      {"CURLOPT_PROTOCOLS_STR", true, true},
      {"CURLOPT_FOLLOWLOCATION", true, true},
      {"CURLOPT_SSL_VERIFYPEER", true, true},
      {"CURLOPT_SSL_VERIFYHOST", true, true},
      {"CURLOPT_CAINFO", true, true},
      {"CURLOPT_CONNECTTIMEOUT_MS", true, true},
      {"CURLOPT_LOW_SPEED_LIMIT", true, true},
      {"CURLOPT_LOW_SPEED_TIME", true, true},
      {"CURLOPT_TIMEOUT_MS", true, true},
      {"CURLOPT_NOSIGNAL", true, true},
      {"CURLOPT_HEADERFUNCTION", true, true},
      {"CURLOPT_WRITEFUNCTION", true, true},
      {"CURLOPT_URL", true, false},
      {"CURLOPT_HEADERDATA", true, false},
      {"CURLOPT_WRITEDATA", true, false},
      {"CURLOPT_HTTPHEADER", true, false},
      {"CURLOPT_POSTFIELDS", true, false},
      {"CURLOPT_HTTPGET", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refused);
    const std::string error = fmt::format("libcurl refused {}: An unknown option was passed in to libcurl", row.refused);
    auto client = Client::create_refusing(fakes_->client_options(), row.refused);
    if (row.at_create) {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error(), error);
      continue;
    }
    ASSERT_TRUE(client) << client.error();
    auto request = row.post ? Request::post_json(fakes_->url("/echo"), "{}") : Request::get(fakes_->url("/echo"));
    request.timeout = std::chrono::seconds(10);
    auto answer = client->fetch(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Transport);
    EXPECT_EQ(answer.error().message, error);
  }
  // Checked after all rows, so one request sent in spite of a refused option fails the test.
  EXPECT_EQ(fakes_->requests(), nlohmann::json::object());
}

// Returns once libcurl is in the process (a dlopen under way holds the check until it is done).
void wait_until_libcurl_is_open() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // RTLD_NOLOAD gives a handle only when the library is already loaded, so this check never
    // opens libcurl itself and cannot do the preload's work for it. A handle obtained this way
    // holds a reference, which is released at once.
    if (void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD)) {
      ::dlclose(library);
      return;
    }
    // Yielding instead of sleeping keeps the gap after dlopen short, so the exit has a good chance
    // of landing inside curl_global_init. After the deadline the function returns even if libcurl
    // is not open.
    std::this_thread::yield();
  }
}

// A process that exits while the preload opens libcurl (inside dlopen, or right after it, inside
// curl_global_init) waits for it: the exit handlers that were there before it and the unloading
// of libraries never run beside it, and the process ends cleanly (also under the sanitizers).
TEST(HttpPreload, AnExitWaitsForThePreload) {
  // In this style the child runs the test binary afresh instead of continuing from a fork of this
  // process, so libcurl opened by earlier tests is not already there and the preload has real work
  // to do.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // At once, the thread still runs when the exit begins; right after dlopen, what goes wrong
  // beside curl_global_init shows only now and then, hence more runs.
  for (const auto& [after_open, runs] : {std::pair{false, 3}, std::pair{true, 12}}) {
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE(fmt::format("{} run {}", after_open ? "after dlopen" : "at once", run));
      // Passing needs both exit code 0 and an empty error stream, so a message printed during
      // exit, such as a sanitizer report, fails the run even when the code is 0.
      EXPECT_EXIT(
          {
            // Registered before the preload: it runs after what the preload leaves to the exit.
            std::atexit([] {
              // Exit handlers run in reverse order of registration, so by now whatever the preload
              // registered has had its turn and its thread must be gone. _Exit ends the process
              // with code 3 at once, without running the remaining handlers.
              if (test_support::thread_running("http-preload")) {
                std::fputs("the preload still runs at exit\n", stderr);
                std::_Exit(3);
              }
            });
            preload();
            if (after_open) wait_until_libcurl_is_open();
            std::exit(0);
          },
          ::testing::ExitedWithCode(0), "^$");
    }
  }
}

// The coroutine keeps references to the runtime, the client and the promise, so the caller must
// hold them until the promise is set. The address is taken by value and lives in the coroutine
// itself.
asio::awaitable<void> fetch_on_runtime(Runtime& rt, const Client& client, std::string url,
                                       std::promise<Result<Response>>& done) {
  done.set_value(co_await client.fetch_async(rt, Request::get(std::move(url))));
}

TEST_F(HttpClient, RunsOnTheBlockingPoolForATask) {
  Runtime rt(1, 1);
  auto client = fakes_->client();
  std::promise<Result<Response>> done;
  // The future may be taken after the spawn: the promise stores its result, so even an exchange
  // that finishes first is not lost.
  rt.spawn(fetch_on_runtime(rt, client, fakes_->url("/files/a.bin"), done));
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = future.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, body_);
}

}  // namespace
}  // namespace tessary::base::http
