/*
 * Exercises the editor link's transport from both ends. The first tests call the token, path,
 * folder and environment code directly. The rest build a Link, which joins a socket pair, starts
 * the real reader and writer on background threads and plays the editor with blocking socket
 * calls. What the editor writes comes back as messages and log events in a RecordingSink, and what
 * the session sends passes through the LineQueue and the writer to the editor's socket. Since the
 * tasks run concurrently, a test waits for a log event or for the queue's receiver to be gone
 * before it checks results. Tests whose link ends normally set an exit status on the session, as
 * the reader otherwise kills after the grace period.
 */
#include "editor-host/transport.hpp"

#include "base/posix/unix_socket.hpp"
#include "base/test_support.hpp"
#include "editor-host/session.hpp"
#include "editor-host/test_support.hpp"

#include <asio/connect_pipe.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::editor_host::transport {
namespace {

using namespace std::chrono_literals;
using Socket = asio::local::stream_protocol::socket;
using test::LogLine;

// Each character carries 6 random bits, so a token has 192 and a repeat among twenty is not a
// practical possibility; one would point to a broken random source.
TEST(LinkToken, IsThirtyTwoCharactersOfTheUrlSafeAlphabetAndNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto token = new_token();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(LinkEndpoint, LongSocketPathsMoveTheFolderUnderTmp) {
  // "<temp>/tessary-<pid>-ABCDEFGH/lu-7.sock"
  const std::string tail = fmt::format("/tessary-{}-ABCDEFGH/lu-7.sock", 4242);
  // The tail is 32 bytes long, so the temporary folder's name gets total - 32 bytes: 68 for a
  // total of 100, which still fits the limit, and 69 for 101, which is the first to fall back to
  // /tmp. The sizes sit on both sides of the limit to catch an off-by-one in either direction.
  for (std::size_t total : {98u, 99u, 100u, 101u}) {
    SCOPED_TRACE(total);
    const std::string temp = std::string("/").append(total - tail.size() - 1, 't');
    const auto p = endpoint_paths(temp, 4242, "ABCDEFGH", 7);
    if (total <= base::posix::kSocketPathLimit) {
      EXPECT_EQ(p.socket.native().size(), total);
      EXPECT_EQ(p.dir, std::filesystem::path(temp) / "tessary-4242-ABCDEFGH");
    } else {
      EXPECT_EQ(p.dir, std::filesystem::path("/tmp/tessary-4242-ABCDEFGH"));
      EXPECT_EQ(p.socket, std::filesystem::path("/tmp/tessary-4242-ABCDEFGH/lu-7.sock"));
    }
  }
}

// Both endpoints share the process id and the launch number, so only the eight token characters in
// the folder name keep them apart. Without that prefix the second mkdir would fail with EEXIST.
TEST(LinkEndpoint, FolderIsPrivateNewPerCallAndGoesWithTheEndpoint) {
  test_support::TempDir temp;
  std::filesystem::path first_dir;
  {
    auto a = Endpoint::create_in(temp.path(), 3);
    auto b = Endpoint::create_in(temp.path(), 3);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(a->dir(), b->dir());
    EXPECT_EQ(a->socket_path().parent_path(), a->dir());
    EXPECT_EQ(a->socket_path().filename(), "lu-3.sock");
    EXPECT_EQ(a->socket(), a->socket_path().string());
    EXPECT_TRUE(a->dir().filename().string().starts_with(fmt::format("tessary-{}-", ::getpid())));
    struct stat st{};
    ASSERT_EQ(::stat(a->dir().c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // 0700 exactly, whatever the umask of the test run.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A socket file in it, as the launch leaves it.
    test_support::write_file(a->socket_path(), "x");
    first_dir = a->dir();
    std::filesystem::remove_all(b->dir());  // already gone: dropping it does nothing visible
  }
  EXPECT_FALSE(std::filesystem::exists(first_dir));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

  // mkdir makes one level only, so a missing parent is an error and is not created on the way.
  auto missing_parent = Endpoint::create_in(temp / "nope", 1);
  EXPECT_FALSE(missing_parent.has_value());
}

// The comparison is between vectors, so the order of the variables counts as well as their values.
TEST(LinkEnvironment, FiveVariablesInOrder) {
  const LinkEnv env{"/tmp/x/lu-1.sock", std::string(32, 'A'), 77};
  const std::vector<std::pair<std::string, std::string>> want{{"LU_HUB_LINK", "/tmp/x/lu-1.sock"},
                                                                {"LU_HUB_LINK_TOKEN", std::string(32, 'A')},
                                                                {"LU_HUB_PID", "77"},
                                                                {"FOTMORA_NEW_INSTANCE", "1"},
                                                                {"FOTMORA_IN_WINDOW_MENUS", "1"}};
  EXPECT_EQ(env.vars(), want);
}

// ---- The link's tasks over a socket pair ----------------------------------------------------

class RecordingSink : public LinkSink {
 public:
  // The message is recorded before the answer is given, so a refused one still counts: the
  // "refused" case below expects one message, the bye, and not the pong that follows it.
  bool on_message(const std::shared_ptr<Session>&, const protocol::EditorMsg& msg, std::uint32_t) override {
    messages.add(msg);
    return !std::holds_alternative<protocol::Bye>(msg);  // a bye stands for a refused hello here
  }
  void log(std::string_view event, nlohmann::json data) override { logs.add({std::string(event), std::move(data)}); }
  test::Recorder<protocol::EditorMsg> messages;
  test::Recorder<LogLine> logs;
};

// A hub side (reader and writer on one connection) and the editor's end of it.
struct Link {
  // Runs before any member is destroyed. The tasks use the sink, and the session's killer writes
  // to `kills` through `this`, so the runtime has to stop while these still exist.
  ~Link() { io.stop(); }
  // The long default grace leaves a test time to record an exit before the reader looks for one;
  // tests about the kill or about the reader's end pass a few milliseconds instead. Launch number
  // 5 is the one the expected log data show.
  explicit Link(std::chrono::nanoseconds grace = 5s) : editor(io.io()) {
    Socket hub(io.io());
    asio::local::connect_pair(hub, editor);
    queue = std::make_shared<LineQueue>();
    session = std::make_shared<Session>(5, queue);
    session->set_killer([this] { kills.add(1); });
    auto [writer, reader] = start_link(io.executor(), std::move(hub), queue, session, sink, grace);
    // start_link keeps no copy of the abort handles. The session receives them here, which is what
    // the disconnect tests rely on to stop both tasks.
    session->add_task(writer);
    session->add_task(reader);
  }
  // The editor writes `bytes` and, when asked, closes its side.
  void editor_writes(const std::string& bytes, bool close) {
    // Blocks until the kernel has taken all the bytes, so a line of 1 MiB gets through only
    // because the reader drains the other end meanwhile. Closing shuts down the sending direction
    // alone; the editor can still read what the hub writes.
    asio::write(editor, asio::buffer(bytes));
    if (close) editor.shutdown(asio::socket_base::shutdown_send);
  }
  // The next line the hub sent to the editor.
  std::string editor_reads() {
    // read_until may take more than one line from the socket. `n` counts up to and including the
    // line feed, and whatever follows stays in `buf` for the next call, so reads of the socket
    // that bypass this function can miss bytes already held there. It blocks until a line arrives
    // and throws if the connection ends first.
    const std::size_t n = asio::read_until(editor, asio::dynamic_buffer(buf), '\n');
    std::string line = buf.substr(0, n - 1);
    buf.erase(0, n);
    return line;
  }

  // Declared first because the editor's socket is built on its context; members are destroyed in
  // reverse order, so the context also outlives the socket.
  test::IoThreads io;
  Socket editor;
  std::string buf;
  std::shared_ptr<LineQueue> queue;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Session> session;
  test::Recorder<int> kills;
};

// Makes an attention message of exactly `size` bytes, `end` included, by padding the reason. The
// fixed text takes 38 bytes (36 before the reason, 2 after), so `size` must be at least 38 plus
// the length of `end`; below that the unsigned subtraction wraps.
std::string padded_attention(std::size_t size, const std::string& end) {
  const std::string head = R"({"type":"attention","v":1,"reason":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size() - end.size(), 'r') + tail + end;
}

TEST(LinkReader, LinesAtTheLimitEndingsAndFaults) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> events;  // log events in order, the link-closed one last
    std::string why;
    std::size_t messages;
  };
  // The limit counts a carriage return but not the line feed: max_line bytes plus "\n" pass, and
  // so do max_line - 1 bytes plus "\r\n". Faults fall into two kinds. A framing fault (too long,
  // not UTF-8) ends the link, so the pong after it is never delivered and the count is 0. A line
  // that is framed well but does not decode is logged and skipped, so four bad lines still let the
  // fifth through.
  const Case cases[] = {
      {"line of exactly 1 MiB", padded_attention(max_line, "") + "\n", {"lumetto-link-closed"}, "eof", 1},
      {"1 MiB with its carriage return", padded_attention(max_line - 1, "") + "\r\n", {"lumetto-link-closed"}, "eof", 1},
      {"one byte over", padded_attention(max_line + 1, "") + "\n" + R"({"type":"pong","v":1,"seq":1})" + "\n",
       {"lumetto-read-failed", "lumetto-link-closed"}, "error", 0},
      {"over, without a line end", padded_attention(max_line + 1, ""), {"lumetto-read-failed", "lumetto-link-closed"}, "error", 0},
      {"crlf and lf", "{\"type\":\"pong\",\"v\":1,\"seq\":1}\r\n{\"type\":\"pong\",\"v\":1,\"seq\":2}\n", {"lumetto-link-closed"}, "eof", 2},
      {"last line without a line feed", "{\"type\":\"pong\",\"v\":1,\"seq\":1}\n{\"type\":\"pong\",\"v\":1,\"seq\":2}", {"lumetto-link-closed"}, "eof", 2},
      {"not UTF-8", "{\"type\":\"attention\",\"v\":1,\"reason\":\"\xff\"}\n{\"type\":\"pong\",\"v\":1,\"seq\":1}\n",
       {"lumetto-read-failed", "lumetto-link-closed"}, "error", 0},
      {"empty line, array, no envelope, bad pong",
       "\n[1]\n{\"type\":\"pong\"}\n{\"type\":\"pong\",\"v\":1}\n{\"type\":\"pong\",\"v\":1,\"seq\":3}\n",
       {"lumetto-bad-message", "lumetto-bad-message", "lumetto-bad-message", "lumetto-bad-message", "lumetto-link-closed"}, "eof", 1},
      {"unknown without id", "{\"type\":\"nope\",\"v\":1}\n", {"lumetto-unknown-message", "lumetto-link-closed"}, "eof", 0},
      {"refused", "{\"type\":\"bye\",\"v\":1}\n{\"type\":\"pong\",\"v\":1,\"seq\":1}\n", {"lumetto-link-closed"}, "refused", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.editor_writes(c.bytes, true);
    ASSERT_TRUE(link.sink->logs.wait_for(test::has_event("lumetto-link-closed")));
    const auto logs = link.sink->logs.items();
    std::vector<std::string> events;
    for (const auto& l : logs) events.push_back(l.event);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(logs.back().data, (nlohmann::json{{"bye", false}, {"launch", 5}, {"why", c.why}}));
    EXPECT_EQ(link.sink->messages.items().size(), c.messages);
    // Needs no wait of its own: the reader marks the session closed before it logs the closing
    // event already waited for.
    EXPECT_TRUE(link.session->closed());
    link.session->set_exit({0});  // keep the grace period from killing
  }
}

TEST(LinkReader, FaultTextsAndTheSizeOfALineAtTheLimit) {
  Link link;
  // The editor's side stays open, so it is the overlong line that ends the link here, not the end
  // of input.
  link.editor_writes(std::string("\n[1]\n{\"type\":\"pong\",\"v\":1}\n") + padded_attention(max_line, "") + "\n" +
                         padded_attention(max_line + 1, "") + "\n",
                     false);
  ASSERT_TRUE(link.sink->logs.wait_for(test::has_event("lumetto-link-closed")));
  const auto bad = test::events_named(link.sink->logs.items(), "lumetto-bad-message");
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_TRUE(bad[0].data["error"].get<std::string>().starts_with("not a JSON object: ")) << bad[0].data;
  EXPECT_EQ(bad[1].data, (nlohmann::json{{"error", "not a JSON object: not an object"}}));
  EXPECT_EQ(bad[2].data, (nlohmann::json{{"error", "bad `pong` message: missing field `seq`"}}));
  const auto failed = test::events_named(link.sink->logs.items(), "lumetto-read-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].data, (nlohmann::json{{"error", "line too long"}}));
  const auto messages = link.sink->messages.items();
  ASSERT_EQ(messages.size(), 1u);
  // 1048576 bytes less the 38 of fixed text leave a reason of 1048538, which shows that nothing
  // was cut from a line read in many pieces.
  EXPECT_EQ(std::get<protocol::Attention>(messages[0]).reason.size(), max_line - 38);
  link.session->set_exit({0});
}

// Only the first request has an id, so only it gets a reply; both are logged, hence the wait for
// two entries.
TEST(LinkReader, UnknownRequestIsAnsweredBeforeItIsLogged) {
  Link link;
  link.editor_writes("{\"type\":\"nope\",\"v\":1,\"id\":9}\n{\"type\":\"nope\",\"v\":1}\n", false);
  EXPECT_EQ(link.editor_reads(),
            R"({"error":{"code":"unknown_type","message":"unknown message type nope"},"id":9,"ok":false,"type":"reply","v":1})");
  ASSERT_TRUE(link.sink->logs.wait_for([](const auto& l) { return l.size() == 2; }));
  const auto logs = link.sink->logs.items();
  EXPECT_EQ(logs[0].event, "lumetto-unknown-message");
  EXPECT_EQ(logs[0].data, (nlohmann::json{{"type", "nope"}}));
  link.session->set_exit({0});
}

TEST(LinkReader, KillsAnEditorStillRunningAfterTheGraceOnly) {
  {
    Link link(20ms);
    link.editor_writes("", true);
    ASSERT_TRUE(link.sink->logs.wait_for(test::has_event("lumetto-link-closed-kill")));
    EXPECT_EQ(test::events_named(link.sink->logs.items(), "lumetto-link-closed-kill")[0].data, (nlohmann::json{{"launch", 5}}));
    // The kill is logged before it is carried out, so seeing the log entry does not yet mean the
    // killer has run; it needs its own wait.
    EXPECT_TRUE(link.kills.wait_for([](const auto& k) { return k.size() == 1; }));
  }
  {
    Link link(20ms);
    link.session->set_exit({0});
    link.editor_writes("", true);
    ASSERT_TRUE(link.sink->logs.wait_for(test::has_event("lumetto-link-closed")));
    link.io.stop();  // the grace has passed or been cut short; no kill either way
    EXPECT_FALSE(test::has_event("lumetto-link-closed-kill")(link.sink->logs.items()));
    EXPECT_EQ(link.kills.items().size(), 0u);
  }
}

// The grace is short because the reader holds the session until its timer has run out, and the
// queue cannot close before that hold is gone.
TEST(LinkWriter, WritesInOrderAndEndsWithTheSession) {
  Link link(1ms);
  for (std::uint64_t seq = 1; seq <= 3; ++seq) EXPECT_TRUE(link.session->send(protocol::Ping{seq}));
  EXPECT_EQ(link.editor_reads(), R"({"seq":1,"type":"ping","v":1})");
  EXPECT_EQ(link.editor_reads(), R"({"seq":2,"type":"ping","v":1})");
  EXPECT_EQ(link.editor_reads(), R"({"seq":3,"type":"ping","v":1})");
  // The editor's last hold on the session goes: the queue closes and the writer shuts the
  // connection down for writing once it has sent the rest.
  link.session->send(protocol::Park{});
  auto queue = link.queue;
  // Recorded before the test gives up its pointer, as the reader still checks for an exit at the
  // end of its grace and would kill otherwise.
  link.session->set_exit({0});
  link.session.reset();
  link.editor_writes("", true);  // the reader ends too and drops its hold
  // A closed queue still hands out what it holds: pop() looks for lines before it looks at the
  // closed flag. The park line sent before the close therefore arrives ahead of the end of the
  // connection.
  EXPECT_EQ(link.editor_reads(), R"({"type":"park","v":1})");
  asio::error_code ec;
  char byte;
  asio::read(link.editor, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(LinkWriter, WaitsForRoomWhileTheEditorDoesNotRead) {
  Link link(1ms);
  // Far more than the socket holds: the writer writes what fits and waits for the editor.
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) {
    // Every line is filled with a letter of its own, 'a' to 'h', so lines that were swapped, mixed
    // or resumed at the wrong offset after a partial write would not compare equal.
    const protocol::Refuse big{std::string(1 << 20, static_cast<char>('a' + i))};
    lines.push_back(protocol::encode(1, big));
    // The queue has no bound, so sending succeeds at once although nobody is reading yet.
    EXPECT_TRUE(link.session->send(big));
  }
  EXPECT_TRUE(link.session->send(protocol::Ping{1}));
  // An encoded line carries its line feed, which editor_reads() strips; it is put back for the
  // comparison.
  for (const auto& line : lines) EXPECT_EQ(link.editor_reads() + "\n", line);
  EXPECT_EQ(link.editor_reads(), R"({"seq":1,"type":"ping","v":1})");
  link.session->set_exit({0});
}

TEST(LinkWriter, DisconnectEndsAWriterThatWaitsForRoom) {
  Link link(10ms);
  const std::size_t queued = 4 * ((1 << 20) + 40);
  for (int i = 0; i < 4; ++i) link.session->send(protocol::Refuse{std::string(1 << 20, 'r')});
  char byte;
  asio::read(link.editor, asio::buffer(&byte, 1));  // the writer has begun
  // The abort cancels the wait inside writable(), which then answers false. The writer returns in
  // the middle of a line, and its End object reports the receiver as gone, which the next line
  // waits for.
  link.session->disconnect();
  ASSERT_TRUE(link.queue->wait_receiver_gone(10s));
  // The editor gets what the socket had taken, then the end of the connection.
  asio::error_code ec;
  // Starts at one for the byte read above.
  std::size_t got = 1;
  char chunk[65536];
  while (!ec) got += link.editor.read_some(asio::buffer(chunk), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_LT(got, queued);
}

TEST(LinkWriter, SendFailsOnceTheWriterIsGone) {
  Link link;
  link.session->set_exit({0});
  link.editor.close();
  // The result tells only whether the queue took the line. The failed write surfaces in the
  // writer, which sends with MSG_NOSIGNAL and so gets an error instead of a SIGPIPE that would end
  // the process; later pushes are then turned down.
  EXPECT_TRUE(link.session->send(protocol::Ping{1}));  // queued; writing it fails
  ASSERT_TRUE(link.queue->wait_receiver_gone(10s));
  EXPECT_FALSE(link.session->send(protocol::Park{}));
}

TEST(LinkTasks, DisconnectAbortsWithoutTheReadersEnding) {
  Link link(10ms);
  link.session->send(protocol::Ping{1});
  // Receiving the ping shows that the writer is running before the disconnect.
  EXPECT_EQ(link.editor_reads(), R"({"seq":1,"type":"ping","v":1})");
  link.session->disconnect();
  // An aborted reader returns before its own mark_closed(), so the closed state has to come from
  // disconnect() itself.
  EXPECT_TRUE(link.session->closed());
  // The writer's end shuts the connection down for writing.
  asio::error_code ec;
  char byte;
  asio::read(link.editor, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // The aborted reader let go of its end: the editor may find the connection gone.
  asio::write(link.editor, asio::buffer(std::string("{\"type\":\"pong\",\"v\":1,\"seq\":1}\n")), ec);
  link.io.stop();
  // No exit was set and the grace is only 10 ms, so a reader that went through its normal ending
  // would log the close and kill. Empty records show that the abort skips those steps.
  EXPECT_TRUE(link.sink->logs.items().empty());
  EXPECT_TRUE(link.sink->messages.items().empty());
  EXPECT_EQ(link.kills.items().size(), 0u);
}

}  // namespace
}  // namespace tessary::editor_host::transport
