// Round trips over the editor link: the hub's session, reader and writer talking to the real
// stand-in editor (ping out, pong back), beside a bare socket-pair echo of the same lines in
// the same run. Not a test: scripts/bench-link builds and runs it.
//
//   tessary_link_bench <stand-in program> [pings]

#include "editor-host/process.hpp"
#include "editor-host/protocol.hpp"
#include "editor-host/session.hpp"
#include "editor-host/transport.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tessary::editor_host;
using Clock = std::chrono::steady_clock;

namespace {

// Both values are in microseconds.
struct Stats {
  double p50_us = 0;
  double p99_us = 0;
};

// Sorts its own copy and picks by position, without interpolation: 10,000 samples give indices
// 5000 and 9900, and a single sample serves as both. There must be at least one sample.
Stats stats(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Answers the hello with a welcome, as the hub does, then sends the pings from the link's own
// runtime (as the heartbeat does): each pong's arrival ends one round trip and starts the next.
class PongSink : public transport::LinkSink {
 public:
  // Room for the samples is reserved up front, so the vector does not have to grow between two
  // pings.
  explicit PongSink(int pings) : pings(pings) { us.reserve(static_cast<std::size_t>(pings)); }
  bool on_message(const std::shared_ptr<Session>& session, const protocol::EditorMsg& msg, std::uint32_t) override {
    if (std::holds_alternative<protocol::Hello>(msg)) {
      session->send(protocol::Welcome{1, "bench", static_cast<std::uint32_t>(::getpid()), std::nullopt, {}, 10.0,
                                      protocol::InitialState{std::nullopt, protocol::Visibility::Parked}});
      ping(*session);
    } else if (const auto* pong = std::get_if<protocol::Pong>(&msg)) {
      // A pong that does not carry the number of the latest ping is ignored, so it cannot end the
      // round trip being timed.
      if (pong->seq != seq) return true;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      if (static_cast<int>(us.size()) < pings) {
        ping(*session);
      } else {
        // The flag is set under the mutex, and the waiting thread reads it under the same mutex.
        // That makes the samples written before it visible there, although they are not guarded
        // themselves. No further ping is sent after this.
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
      }
    }
    return true;
  }
  void ping(Session& session) {
    // The number and the start time are stored before the send, because the pong may be handled on
    // another runtime thread as soon as the line is out. Time spent in sending therefore counts
    // towards the round trip.
    seq = session.next_ping_seq();
    sent = Clock::now();
    session.send(protocol::Ping{seq});
  }
  void log(std::string_view event, nlohmann::json data) override {
    // Events go to standard error, which keeps standard output for the figures. The closing of the
    // link is expected at the end of a run and is not printed.
    if (event != "lumetto-link-closed") std::fprintf(stderr, "%.*s %s\n", int(event.size()), event.data(), data.dump().c_str());
  }
  const int pings;
  std::vector<double> us;
  std::uint64_t seq = 0;
  Clock::time_point sent;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

std::vector<double> link_round_trips(const std::string& program, int pings) {
  asio::io_context io;
  // The threads start before there is any work, and without the guard their run() calls could
  // return at once.
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < (std::getenv("BENCH_THREADS") ? std::atoi(std::getenv("BENCH_THREADS")) : 2); ++i) threads.emplace_back([&] { io.run(); });

  auto endpoint = transport::Endpoint::create(1);
  if (!endpoint) throw std::runtime_error("endpoint: " + endpoint.error().message());
  // The acceptor is bound and listening before the child is launched, so the child cannot try to
  // connect too early.
  asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint(endpoint->socket()));
  const auto token = transport::new_token().value();
  SystemLauncher launcher;
  LaunchSpec spec;
  spec.program = program;
  // An empty value replaces an inherited DISPLAY, so the child sees the variable as set but empty.
  spec.env = {{"DISPLAY", ""}};
  auto child = launcher.launch(spec, {endpoint->socket(), token, static_cast<std::uint32_t>(::getpid())}, io.get_executor());
  if (!child) throw std::runtime_error("launch: " + child.error().message());
  auto connection = acceptor.accept();
  acceptor.close();

  auto queue = std::make_shared<transport::LineQueue>();
  auto session = std::make_shared<Session>(1, queue);
  session->set_killer(child->killer);
  auto sink = std::make_shared<PongSink>(pings);
  auto [writer, reader] =
      transport::start_link(io.get_executor(), std::move(connection), queue, session, sink, std::chrono::seconds(5));
  session->add_task(writer);
  session->add_task(reader);
  {
    // The pings may be finished before this wait begins; the predicate then lets it through
    // without a notification.
    std::unique_lock lock(sink->mutex);
    sink->cv.wait(lock, [&] { return sink->done; });
  }
  std::vector<double> us = std::move(sink->us);
  session->kill();
  session->disconnect();
  guard.reset();
  // stop() makes the run() calls return even if handlers are still pending. The joins must follow
  // before `io` leaves scope, because the threads use it by reference.
  io.stop();
  for (auto& t : threads) t.join();
  return us;
}

// The same lines over a socket pair to another process that echoes them back, as the editor is
// another process.
std::vector<double> bare_round_trips(int pings) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  const pid_t echo = ::fork();
  // The child echoes whole lines and keeps a partial one for the next read: "ab\ncd" sends back
  // "ab\n" and leaves "cd" in the buffer. It leaves through _exit, so it runs none of the parent's
  // exit handlers and flushes none of its copied stdio buffers.
  if (echo == 0) {
    const int fd = fds[1];
    std::string buf;
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) ::_exit(0);
      buf.append(chunk, static_cast<std::size_t>(n));
      for (auto lf = buf.find('\n'); lf != std::string::npos; lf = buf.find('\n')) {
        std::string line = buf.substr(0, lf + 1);
        buf.erase(0, lf + 1);
        (void)!::write(fd, line.data(), line.size());
      }
    }
    ::_exit(0);
  }
  std::vector<double> us;
  std::string buf;
  char chunk[8192];
  for (std::uint64_t seq = 1; seq <= static_cast<std::uint64_t>(pings); ++seq) {
    // Encoding happens before the clock starts, so this figure covers the socket trip alone. The
    // line must end in a newline, as the echo answers nothing less than a full line.
    const std::string line = protocol::encode(1, protocol::Ping{seq});
    const auto start = Clock::now();
    (void)!::write(fds[0], line.data(), line.size());
    while (buf.find('\n') == std::string::npos) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("echo ended");
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    buf.erase(0, buf.find('\n') + 1);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown is what ends the echo. The child holds copies of both descriptors, so closing
  // them here would not give its read an end of file, and the wait below would not return.
  int status = 0;
  ::waitpid(echo, &status, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <stand-in program> [pings]\n", argv[0]);
    return 2;
  }
  const int pings = argc > 2 ? std::atoi(argv[2]) : 10'000;
  // The bare echo goes first because it forks, and at this point the threads of the link run do
  // not exist yet.
  const Stats bare = stats(bare_round_trips(pings));
  const Stats link = stats(link_round_trips(argv[1], pings));
  std::printf("pings: %d\n", pings);
  std::printf("bare socket-pair echo: p50 %.1f us, p99 %.1f us\n", bare.p50_us, bare.p99_us);
  std::printf("hub link to stand-in:  p50 %.1f us, p99 %.1f us\n", link.p50_us, link.p99_us);
  // With 10 us bare and 15 us over the link this prints 1.50. The goal is only printed; missing it
  // does not change the exit status.
  std::printf("p50 ratio: %.2f (goal: at most 1.5)\n", link.p50_us / bare.p50_us);
  return 0;
}
