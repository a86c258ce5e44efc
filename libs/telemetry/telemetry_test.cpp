#include "telemetry/telemetry.hpp"

#include "base/test_support.hpp"
#include "telemetry/crash.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tessary::telemetry {
namespace {

using namespace std::chrono_literals;

TEST(TelemetryConfig, ChannelsAndReleaseNames) {
  struct Case {
    const char* channel;
    const char* environment;
    const char* release;
  };
  const Case cases[] = {
      {"stable", "production", "tessary@0.1.7+stable"},
      {"dev", "dev", "tessary@0.1.7+dev"},
      {"beta-2025-nightly", "dev", "tessary@0.1.7+beta-2025-ni"},  // cut at 12 characters
      {"ééééééééééééé", "dev", "tessary@0.1.7+éééééééééééé"},       // characters, not bytes
      {"", "dev", "tessary@0.1.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const auto config = config_for("0.1.7", c.channel, std::nullopt);
    EXPECT_EQ(config.name, "tessary");
    EXPECT_EQ(environment_name(config.environment), c.environment);
    EXPECT_EQ(release_name(config.name, config.version, config.build), c.release);
    ASSERT_EQ(config.tags.size(), 1u);
    EXPECT_EQ(config.tags[0], (std::pair<std::string, std::string>{"channel", c.channel}));
    EXPECT_FLOAT_EQ(config.traces_sample_rate, 0.1f);
  }
  EXPECT_EQ(release_name("tessary", "1.0.0", std::string_view("  ")), "tessary@1.0.0");
  EXPECT_EQ(config_for("0.1.7", "stable", std::string_view("  ")).dsn, std::nullopt);
  EXPECT_EQ(config_for("0.1.7", "stable", std::string_view(" https://k@h/1 ")).dsn, "https://k@h/1");
}

TEST(TelemetryDsn, ParsesAndAddresses) {
  const auto dsn = Dsn::parse("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4501234");
  ASSERT_TRUE(dsn.has_value());
  EXPECT_EQ(dsn->envelope_url(), "https://o1.ingest.example.io/api/4501234/envelope/");
  EXPECT_EQ(dsn->auth_header("tessary.native/0.1.7"),
            "Sentry sentry_version=7, sentry_client=tessary.native/0.1.7, sentry_key=0123456789abcdef0123456789abcdef");
  const auto with_port = Dsn::parse("https://k:secret@127.0.0.1:8443/prefix/7");
  ASSERT_TRUE(with_port.has_value());
  EXPECT_EQ(with_port->envelope_url(), "https://127.0.0.1:8443/prefix/api/7/envelope/");
  EXPECT_EQ(with_port->public_key, "k");
  for (const char* bad : {"", "not a dsn", "https://host/1", "ftp://k@h/1", "https://k@h/", "https://k@h/abc",
                          "https://@h/1", "https://k@/1", "https://k@h?x/1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Dsn::parse(bad).has_value());
  }
}

TEST(TelemetryEnvelope, HeaderItemAndPayload) {
  const auto dsn = *Dsn::parse("https://k@h/1");
  const nlohmann::json event = {{"event_id", "abc"}, {"message", "é"}};
  const std::string payload = event.dump();
  EXPECT_EQ(envelope_of(event, dsn, "2025-01-02T03:04:05.678Z"),
            "{\"event_id\":\"abc\",\"sent_at\":\"2025-01-02T03:04:05.678Z\",\"dsn\":\"https://k@h/1\"}\n"
            "{\"type\":\"event\",\"length\":" + std::to_string(payload.size()) + "}\n" + payload + "\n");
  EXPECT_EQ(new_event_id().size(), 32u);
  EXPECT_NE(new_event_id(), new_event_id());
}

// Envelopes as the transport was handed them.
class Recording final : public Transport {
 public:
  struct Log {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> envelopes;
    bool hold = false;  // while set, sends wait
  };
  explicit Recording(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool send(const Dsn&, const std::string& envelope) override {
    std::unique_lock lock(log_->mutex);
    log_->cv.wait(lock, [&] { return !log_->hold || aborted_; });
    log_->envelopes.push_back(envelope);
    return true;
  }
  void abort() override {
    std::lock_guard lock(log_->mutex);
    aborted_ = true;
    log_->cv.notify_all();
  }

 private:
  std::shared_ptr<Log> log_;
  bool aborted_ = false;
};

nlohmann::json event_of(const std::string& envelope) {
  const auto second = envelope.find('\n', envelope.find('\n') + 1);
  return nlohmann::json::parse(envelope.substr(second + 1));
}

TEST(TelemetryClient, SwitchScopeAndFlush) {
  auto log = std::make_shared<Recording::Log>();
  StartOptions start;
  start.home = "/home/ada";
  start.transport = [log] { return std::make_unique<Recording>(log); };
  const auto config = config_for("0.1.7", "dev", std::string_view("https://k@127.0.0.1/1"));
  Telemetry guard = init(config, start);
  ASSERT_FALSE(guard.empty());
  auto client = process_client();
  ASSERT_TRUE(client);

  set_user("  u-7 ");
  client->add_breadcrumb({{"message", "opened /home/ada/pic.png"}});
  ASSERT_TRUE(client->capture_event({{"message", "first"}}).has_value());
  EXPECT_FALSE(set_reporting(false) == false);
  EXPECT_FALSE(client->capture_event({{"message", "dropped"}}).has_value());
  set_reporting(true);
  set_user("   ");
  ASSERT_TRUE(client->capture_event({{"message", "third"}}).has_value());
  EXPECT_TRUE(guard.flush(10s));

  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->envelopes.size(), 2u);
  const auto first = event_of(log->envelopes[0]);
  EXPECT_EQ(first["message"], "first");
  EXPECT_EQ(first["release"], "tessary@0.1.7+dev");
  EXPECT_EQ(first["environment"], "dev");
  EXPECT_EQ(first["tags"]["channel"], "dev");
  EXPECT_EQ(first["tags"]["runtime"], "c++23/gtk3");
  EXPECT_EQ(first["user"], (nlohmann::json{{"id", "u-7"}}));
  EXPECT_EQ(first["breadcrumbs"]["values"][0]["message"], "opened ~/pic.png");
  EXPECT_FALSE(first.contains("server_name"));
  const auto third = event_of(log->envelopes[1]);
  EXPECT_EQ(third["message"], "third");
  EXPECT_FALSE(third.contains("user"));
}

TEST(TelemetryClient, FlushIsBoundedAndEmptyGuardsAnswerAtOnce) {
  EXPECT_TRUE(Telemetry().flush(0ms));
  EXPECT_TRUE(init(config_for("0.1.7", "stable", std::nullopt), {}).empty());
  EXPECT_TRUE(init(config_for("0.1.7", "stable", std::string_view("garbage")), {}).empty());

  auto log = std::make_shared<Recording::Log>();
  log->hold = true;
  ClientOptions options;
  options.dsn = Dsn::parse("https://k@h/1");
  Client client(options, std::make_unique<Recording>(log));
  ASSERT_TRUE(client.capture_event({{"message", "held"}}).has_value());
  EXPECT_FALSE(client.flush(50ms)) << "the send is held back";
  client.close(50ms);  // aborts the held send and returns
}

// Log lines as (event, data).
class LogLines final : public base::log::Sink {
 public:
  void write(std::string_view, std::string_view event, nlohmann::json data) override {
    lines.add({std::string(event), std::move(data)});
  }
  test_support::Recorder<std::pair<std::string, nlohmann::json>> lines;
};

TEST(TelemetryHttp, AClientThatCannotBeMadeFailsTheSendsAndIsLoggedOnce) {
  test_support::TempDir dir;
  auto log = std::make_shared<LogLines>();
  StartOptions start;
  start.ca_file = (dir / "missing.pem").string();
  start.log = log;
  Telemetry guard = init(config_for("0.1.7", "stable", std::string_view("http://k@127.0.0.1:9/1")), start);
  ASSERT_FALSE(guard.empty());
  auto client = process_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->capture_event({{"message", "one"}}).has_value());
  ASSERT_TRUE(client->capture_event({{"message", "two"}}).has_value());
  EXPECT_TRUE(guard.flush(10s));
  const auto lines = log->lines.items();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "telemetry-send-failed");
  EXPECT_NE(lines[0].second.value("error", "").find("missing.pem"), std::string::npos) << lines[0].second;
}

// A crash file as the signal handler writes it, numbered `n` in its scope's extra data.
std::string crash_file(int n) {
  return "tessary-crash 1\n{\"extra\":{\"n\":" + std::to_string(n) +
         "}}\nsignal 11 1\naddress 0x10\nframes\n0x10\nmaps\n"
         "555500000000-555500010000 r-xp 00001000 08:01 42 /opt/tessary/tessary\n";
}

TEST(TelemetryCrash, AStartSendsTheNewestEarlierCrashesAndRemovesTheRest) {
  test_support::TempDir dir;
  const auto folder = dir / "crashes";
  constexpr int kLeft = 25;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int n = 0; n < kLeft; ++n) {
    // Written a minute apart, in an order that their names do not tell.
    const auto path = folder / fmt::format("{}.crash", (n * 7) % kLeft + 1000);
    test_support::write_file(path, crash_file(n));
    std::filesystem::last_write_time(path, now - std::chrono::minutes(kLeft - n));
  }
  test_support::write_file(folder / "notes.txt", "not a crash");
  test_support::write_file(folder / "half.crash", "tessary-crash 1\n");  // the oldest: removed unread
  std::filesystem::last_write_time(folder / "half.crash", now - std::chrono::hours(1));

  auto log = std::make_shared<Recording::Log>();
  StartOptions start;
  start.crash_folder = folder;
  start.transport = [log] { return std::make_unique<Recording>(log); };
  Telemetry guard = init(config_for("0.1.7", "stable", std::string_view("https://k@127.0.0.1/1")), start);
  ASSERT_FALSE(guard.empty());
  // The start itself leaves the folder alone.
  ASSERT_TRUE(guard.flush(30s));
  EXPECT_EQ(test_support::names_in(folder).size(), kLeft + 2u);

  guard.send_earlier_crashes();
  ASSERT_TRUE(guard.flush(30s));
  std::vector<int> sent;
  {
    std::lock_guard lock(log->mutex);
    for (const auto& envelope : log->envelopes) {
      const auto event = event_of(envelope);
      EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
      sent.push_back(event["extra"]["n"].get<int>());
    }
  }
  std::vector<int> newest;
  for (int n = kLeft - 1; n >= kLeft - static_cast<int>(kCrashReportsPerStart); --n) newest.push_back(n);
  EXPECT_EQ(sent, newest);
  EXPECT_EQ(test_support::names_in(folder), std::vector<std::string>{"notes.txt"});
}

TEST(TelemetryCrash, EventOfACrashFile) {
  const std::string file =
      "tessary-crash 1\n"
      "{\"release\":\"tessary@0.1.7+stable\",\"user\":{\"id\":\"u\"}}\n"
      "signal 11 1\n"
      "address 0x10\n"
      "frames\n"
      "0x7f0000001010\n"
      "0x55550000a020\n"
      "maps\n"
      "555500000000-555500010000 r-xp 00001000 08:01 42 /opt/tessary/tessary\n"
      "7f0000000000-7f0000002000 r-xp 00000000 08:01 43 /usr/lib/libx.so\n";
  const auto event = crash::event_from_file(file);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["release"], "tessary@0.1.7+stable");
  EXPECT_EQ((*event)["level"], "fatal");
  const auto& exception = (*event)["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "SIGSEGV");
  EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], 11);
  const auto& frames = exception["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 2u);
  // Oldest call first; each placed in its module.
  EXPECT_EQ(frames[0]["package"], "/opt/tessary/tessary");
  EXPECT_EQ(frames[0]["module_offset"], "0xb020");
  EXPECT_EQ(frames[1]["package"], "/usr/lib/libx.so");
  EXPECT_EQ(frames[1]["instruction_addr"], "0x7f0000001010");

  EXPECT_FALSE(crash::event_from_file("something else\n").has_value());
  EXPECT_FALSE(crash::event_from_file("tessary-crash 1\nnot json\n").has_value());
}

}  // namespace
}  // namespace tessary::telemetry
