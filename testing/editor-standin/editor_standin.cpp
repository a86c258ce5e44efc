// A stand-in for the native image editor, written from the editor link's description alone.
// See README.md for its knobs and its output.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Plays the editor's side of a link to a hub: it connects to a Unix socket, says hello, then
// answers newline-ended JSON messages while printing what happens on stdout. One thread and one
// poll loop in `run` drive it all, fed by the socket, a control file and the X connection. Hub
// lines go to `handle`, control lines to `control`, and both work on the same documents, window
// and timers. Environment variables choose the behaviour, and a control command can change them
// while the loop runs. The window has to be opened before the hello, which carries its id.
extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The fallback stands in only for an unset variable. One set to an empty string gives the empty
// string, which is how STANDIN_FEATURES can be made to list nothing.
std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Whether `item` is one of the comma-separated entries of the variable `name`.
bool listed(const char* name, const std::string& item) {
  std::stringstream list(env(name));
  // Entries are compared whole and untrimmed, so "quit, save_all" matches "quit" but not
  // "save_all", whose entry starts with a space.
  for (std::string entry; std::getline(list, entry, ',');)
    if (entry == item) return true;
  return false;
}

// The milliseconds given for `type` in STANDIN_DELAY ("save_all:300,quit:50"), or 0.
int delay_of(const std::string& type) {
  std::stringstream list(env("STANDIN_DELAY"));
  for (std::string entry; std::getline(list, entry, ',');) {
    const auto colon = entry.find(':');
    // The first entry for a type wins, and a value that is no number counts as 0, which means no
    // delay.
    if (colon != std::string::npos && entry.substr(0, colon) == type) return std::atoi(entry.c_str() + colon + 1);
  }
  return 0;
}

// The flush after each line lets a reader on a pipe see it at once. It also leaves nothing
// buffered when `linger` forks, so the child cannot print a line twice.
void out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A 1×1 PNG, what an export writes.
const unsigned char tiny_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0xf8, 0xff, 0x1f, 0x00, 0x03, 0x03, 0x02, 0x00,
    0xef, 0xa2, 0xa7, 0x5b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A document listed as unsaved. Without a path it is reported with a JSON null in `docs_json`.
struct Doc {
  std::string title;
  std::optional<std::string> path;
};

// Holds the state of one editor session. Most handlers only log, change state and send; what has
// to happen later is left as a time in `hello_at_`, `exit_at_` or `later_`, which the loop in
// `run` turns into its poll timeout.
class Standin {
 public:
  int run();

 private:
  bool connect_link();
  void send(json msg);
  void send_hello();
  void handle(const std::string& line);
  bool reply_ok(std::uint64_t id, const std::string& type, json result) {
    return reply(id, type, {{"ok", true}, {"result", std::move(result)}});
  }
  void reply_error(std::uint64_t id, const std::string& type, const std::string& code, const std::string& message) {
    reply(id, type, {{"ok", false}, {"error", {{"code", code}, {"message", message}}}});
  }
  // Answers request `id` of `type` with `body` (its "ok", "result" and "error"), unless the
  // knobs say otherwise: STANDIN_SILENT lists the types never answered, STANDIN_REPLY_<type>
  // replaces the body, STANDIN_DELAY holds the answer back. Answers whether a reply will go.
  bool reply(std::uint64_t id, const std::string& type, json body);
  void send_due();
  void control(const std::string& line);
  void finish(int code);
  // Exits with `code` at once, leaving a child that holds the link `ms` past that exit, then says
  // "bye" with `reason` (none when it is empty) and ends, closing the link.
  void linger(int ms, int code, const std::string& reason);
  json docs_json() const;

  // Window
  void open_window();
  void place(const json& where);
  void window_events();
  void paint();

  int sock_ = -1;
  int control_fd_ = -1;
  // Bytes read from the link but not yet ended by a newline; `ctlbuf_` is the same for the control
  // file. A line split over two reads is completed here.
  std::string inbuf_;
  std::string ctlbuf_;
  // Set by the hub's "welcome". Until then the window's focus events are not reported.
  bool welcomed_ = false;
  // Read once, when the object is made. Setting STANDIN_PONGS later with the "set" command changes
  // nothing; the "pongs" command does.
  bool pongs_ = env("STANDIN_PONGS") != "stop";
  std::optional<Clock::time_point> hello_at_;
  // When to end after an answered "quit"; empty while no exit is planned.
  std::optional<Clock::time_point> exit_at_;
  int exit_code_ = 0;
  std::vector<Doc> docs_;
  // Replies held back by STANDIN_DELAY, with when they go.
  std::vector<std::pair<Clock::time_point, json>> later_;

  Display* display_ = nullptr;
  Window window_ = 0;
  std::string title_ = "Lumetto stand-in";
};

void Standin::send(json msg) {
  // A message that brings its own "v" keeps it.
  if (!msg.contains("v")) msg["v"] = 1;
  const std::string line = msg.dump();
  // Pongs are left out of the log, as pings are in `handle`, so that the regular exchange does not
  // bury the other lines.
  if (msg["type"] != "pong") out("sent " + line);
  const std::string framed = line + "\n";
  std::size_t done = 0;
  while (done < framed.size()) {
    // A stream socket may take only part of the line, so the loop goes on from `done`.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(sock_, framed.data() + done, framed.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the hub is gone; the end of input comes next
    done += static_cast<std::size_t>(n);
  }
}

bool Standin::connect_link() {
  const std::string path = env("LU_HUB_LINK");
  if (path.empty()) return false;
  sock_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than the field, so that the zeroed address keeps at least one zero
  // byte after it. With the 108 bytes Linux gives, 107 is the longest path that passes.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return ::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void Standin::send_hello() {
  // Clears the timer first, so a late hello is sent once and no longer shortens the poll timeout.
  hello_at_.reset();
  json hello{{"type", "hello"}, {"editor", "Lumetto stand-in"}, {"editor_version", "0.0.1"},
             {"engine_version", "0"}, {"pid", ::getpid()}, {"platform", "linux"}, {"scale", 1.0}};
  int protocol = 1, protocol_min = 1;
  // One number is enough: "3" gives protocol 3 and leaves the minimum at 1, while "3,2" sets both.
  if (const std::string p = env("STANDIN_PROTOCOL"); !p.empty()) std::sscanf(p.c_str(), "%d,%d", &protocol, &protocol_min);
  hello["protocol"] = protocol;
  hello["protocol_min"] = protocol_min;
  // Without a display `window_` is still 0, and the hello says there is no window.
  hello["window"] = window_ ? json{{"kind", "x11"}, {"value", window_}} : json{{"kind", "none"}, {"value", 0}};
  const std::string token_knob = env("STANDIN_TOKEN");
  std::string token = env("LU_HUB_LINK_TOKEN");
  // Swapping the first character between 'A' and 'B' makes the token differ whatever it was, and
  // keeps its length. An empty token stays empty.
  if (token_knob == "bad" && !token.empty()) token[0] = token[0] == 'A' ? 'B' : 'A';
  if (token_knob != "none") hello["token"] = token;
  json features = json::array();
  std::stringstream list(env("STANDIN_FEATURES", "unsaved,image_export"));
  for (std::string f; std::getline(list, f, ',');)
    if (!f.empty()) features.push_back(f);
  hello["features"] = features;
  send(hello);
}

// Runs after the handler has done its work, so the knobs change only the answer: a "save_all" that
// is silenced or given another body may already have cleared the documents.
bool Standin::reply(std::uint64_t id, const std::string& type, json body) {
  if (listed("STANDIN_SILENT", type)) {
    out("silent " + type);
    return false;
  }
  if (const std::string custom = env(("STANDIN_REPLY_" + type).c_str()); !custom.empty())
    body = json::parse(custom, nullptr, false);
  // A replacement that does not parse, or is no object, becomes an empty object. The reply then
  // goes out with its type and id but no "ok".
  if (!body.is_object()) body = json::object();
  body["type"] = "reply";
  body["id"] = id;
  if (const int ms = delay_of(type); ms > 0) {
    // The body is fixed now and only its sending waits. The loop in `run` wakes for it and calls
    // `send_due`.
    later_.emplace_back(Clock::now() + std::chrono::milliseconds(ms), std::move(body));
    return true;
  }
  send(std::move(body));
  return true;
}

void Standin::send_due() {
  const auto now = Clock::now();
  for (auto it = later_.begin(); it != later_.end();) {
    if (it->first <= now) {
      send(std::move(it->second));
      // `erase` returns the next element, so the walk goes on without a stale iterator. Replies
      // due in the same round leave in the order they were queued.
      it = later_.erase(it);
    } else {
      ++it;
    }
  }
}

json Standin::docs_json() const {
  json list = json::array();
  for (const auto& d : docs_) list.push_back({{"title", d.title}, {"path", d.path ? json(*d.path) : json(nullptr)}});
  return list;
}

// Does not return. `std::exit` ends the process without unwinding the stack, so replies still held
// in `later_` are dropped and the system closes the link.
void Standin::finish(int code) {
  out("exit " + std::to_string(code));
  std::exit(code);
}

void Standin::linger(int ms, int code, const std::string& reason) {
  // The child watches this process through a pidfd, so its time counts from the real exit.
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  // The child inherits the socket, so the hub sees no end of input until the child has gone too.
  // Close-on-exec does not matter here, as nothing is executed.
  if (::fork() == 0) {
    pollfd gone{self, POLLIN, 0};
    // The pidfd becomes readable when the parent ends. If it could not be opened, `self` is
    // negative and the wait is skipped, so the sleep starts at once.
    while (self >= 0 && ::poll(&gone, 1, -1) < 0 && errno == EINTR) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (!reason.empty()) send({{"type", "bye"}, {"reason", reason}});
    ::_exit(0);
  }
  finish(code);
}

// Takes one line from the hub, without its newline. A line that is no JSON object with a string
// "type" is logged and dropped, so bad input does not end the session.
void Standin::handle(const std::string& line) {
  json msg = json::parse(line, nullptr, false);
  if (!msg.is_object() || !msg.contains("type") || !msg["type"].is_string()) {
    out("recv " + line);
    return;
  }
  const std::string type = msg["type"];
  if (type != "ping") out("recv " + line);
  // A message without an id gets 0, and a reply to it would carry that 0.
  const std::uint64_t id = msg.value("id", std::uint64_t{0});
  // Exits before the message is acted on or answered: "save_all:3" ends with code 3 when
  // "save_all" arrives, and "save_all" alone with code 0.
  if (const std::string on = env("STANDIN_EXIT_ON"); !on.empty() && on.substr(0, on.find(':')) == type)
    finish(on.find(':') == std::string::npos ? 0 : std::atoi(on.c_str() + on.find(':') + 1));
  if (type == "welcome") {
    welcomed_ = true;
    if (msg.contains("owner") && display_ && window_ && msg["owner"].value("kind", "") == "x11") {
      // The hint tells the window manager which window this one belongs to, by the id the hub
      // sent.
      XSetTransientForHint(display_, window_, static_cast<Window>(msg["owner"].value("value", std::int64_t{0})));
      XFlush(display_);
    }
    // The window starts where the hub says, before it is first shown.
    if (msg.contains("initial") && msg["initial"].is_object() && msg["initial"].contains("place") &&
        msg["initial"]["place"].is_object())
      place(msg["initial"]["place"]);
    if (const std::string crash = env("STANDIN_CRASH"); !crash.empty()) {
      // SIGKILL cannot be caught, so the process ends here without an "exit" line. Another value,
      // such as "7", ends it with that code and does print one.
      if (crash == "signal") ::raise(SIGKILL);
      finish(std::atoi(crash.c_str()));
    }
  } else if (type == "refuse") {
    out("refused " + msg.value("reason", ""));
    finish(3);
  } else if (type == "ping") {
    // With pongs stopped the link stays open and other messages are still answered, which looks
    // like an editor that has hung only in part.
    if (pongs_) send({{"type", "pong"}, {"seq", msg.value("seq", std::uint64_t{0})}});
  } else if (type == "place") {
    place(msg);
  } else if (type == "show") {
    const bool activate = msg.value("activate", false);
    // Printed with or without a display, so the order can be followed where no window exists.
    out(std::string("window show ") + (activate ? "activate" : "quiet"));
    if (display_) {
      XMapRaised(display_, window_);
      if (activate) XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XFlush(display_);
    }
  } else if (type == "park" || type == "hide") {
    out("window " + type);
    if (display_) {
      XUnmapWindow(display_, window_);
      XFlush(display_);
    }
  } else if (type == "focus") {
    out("window focus");
    if (display_) {
      XMapRaised(display_, window_);
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XFlush(display_);
    }
  } else if (type == "account") {
    // taken as it stands; the line above shows it
  } else if (type == "query_unsaved") {
    // Any document in the list counts as unsaved; there is no separate dirty flag to keep in step.
    reply_ok(id, type, {{"dirty", !docs_.empty()}, {"documents", docs_json()}});
  } else if (type == "save_all") {
    const std::string how = env("STANDIN_SAVE", "ok");
    // Only the last branch empties the list. "cancelled" and "keep" answer with "ok" true although
    // nothing was saved, while "cancel-error" and "fail" answer with an error.
    if (how == "cancelled") reply_ok(id, type, {{"cancelled", true}});
    else if (how == "cancel-error") reply_error(id, type, "cancelled", "the user cancelled");
    else if (how == "fail") reply_error(id, type, "failed", "disk full");
    else if (how == "keep") reply_ok(id, type, {{"documents", docs_json()}});
    else {
      for (const auto& d : docs_) out("saved " + d.title);
      docs_.clear();
      reply_ok(id, type, {{"documents", json::array()}});
    }
  } else if (type == "discard_all") {
    for (const auto& d : docs_) out("discarded " + d.title);
    docs_.clear();
    reply_ok(id, type, json::object());
  } else if (type == "quit") {
    const std::string how = env("STANDIN_QUIT", "ok");
    if (how == "cancel") {
      reply_error(id, type, "cancelled", "the user cancelled");
    } else {
      // An editor that answers quits; one that stays silent (or says "stay") keeps running.
      if (reply_ok(id, type, json::object()) && how != "stay") {
        // The exit lies 50 ms after the reply is due. With "quit:200" the reply goes at 200 ms and
        // the exit follows at 250 ms.
        exit_at_ = Clock::now() + std::chrono::milliseconds(50 + delay_of(type));
        exit_code_ = 0;
      }
    }
  } else if (type == "image_import") {
    const std::string path = msg.value("path", "");
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The test is on the file, not on `bytes`: copying an empty file marks only `bytes` as failed,
    // so such a file is imported with 0 bytes.
    if (!in) {
      reply_error(id, type, "unreadable", "could not read the file");
    } else {
      out("imported " + path + " " + std::to_string(bytes.str().size()) + " " + msg.value("name", ""));
      reply_ok(id, type, {{"document", "doc-" + std::to_string(id)}, {"bytes", bytes.str().size()}});
    }
  } else if (type == "image_export") {
    const std::string path = msg.value("path", "");
    std::ofstream png(path, std::ios::binary | std::ios::trunc);
    png.write(reinterpret_cast<const char*>(tiny_png), sizeof tiny_png);
    // Closed before the stream is tested, so that a write failing only at the final flush is
    // reported as well.
    png.close();
    out("exported " + path);
    if (!png) reply_error(id, type, "unwritable", "could not write the file");
    else reply_ok(id, type, {{"width", 1}, {"height", 1}});
  } else if (msg.contains("id")) {
    // A request of an unknown type gets an error, so its sender is not left waiting. Without an id
    // there is nothing to answer and the message is ignored.
    reply_error(id, type, "unknown_type", "unknown message type " + type);
  }
}

void Standin::control(const std::string& line) {
  out("control " + line);
  const auto space = line.find(' ');
  const std::string cmd = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (cmd == "title") {
    int dirty = 0, documents = 0, used = 0;
    // `%n` stores how far the numbers reached: "1 2 My file" gives 1, 2 and an offset of 4, so the
    // title is "My file". If the numbers are missing the offset stays 0 and the whole argument is
    // the title.
    std::sscanf(arg.c_str(), "%d %d %n", &dirty, &documents, &used);
    title_ = arg.substr(static_cast<std::size_t>(used));
    send({{"type", "title"}, {"title", title_}, {"dirty", dirty != 0}, {"documents", documents}});
    paint();
  } else if (cmd == "doc") {
    const auto bar = arg.find('|');
    Doc d{arg.substr(0, bar), std::nullopt};
    // "Sketch|/tmp/a" has a path; "Sketch" and "Sketch|" have none.
    if (bar != std::string::npos && bar + 1 < arg.size()) d.path = arg.substr(bar + 1);
    docs_.push_back(d);
  } else if (cmd == "set") {
    // Changes a knob from now on: "set STANDIN_SAVE keep".
    const auto gap = arg.find(' ');
    ::setenv(arg.substr(0, gap).c_str(), gap == std::string::npos ? "" : arg.substr(gap + 1).c_str(), 1);
  } else if (cmd == "docs") {
    docs_.clear();
  } else if (cmd == "key") {
    send({{"type", "key"}, {"accel", arg}});
  } else if (cmd == "quit") {
    send({{"type", "quit_request"}, {"source", arg}});
  } else if (cmd == "attention") {
    send({{"type", "attention"}, {"reason", arg}});
  } else if (cmd == "focus") {
    send({{"type", "focus_changed"}, {"focused", arg == "1"}});
  } else if (cmd == "bye") {
    send({{"type", "bye"}, {"reason", arg}});
    finish(0);
  } else if (cmd == "hide") {
    send({{"type", "app_hide"}});
  } else if (cmd == "minimize") {
    send({{"type", "app_minimize"}});
  } else if (cmd == "pongs") {
    pongs_ = arg != "stop";
  } else if (cmd == "exit") {
    finish(std::atoi(arg.c_str()));
  } else if (cmd == "linger") {
    int ms = 0, code = 0, used = 0;
    std::sscanf(arg.c_str(), "%d %d %n", &ms, &code, &used);
    // "500 2 done" waits 500 ms, exits with 2 and gives "done" as the reason. With no offset
    // stored the reason is empty and no "bye" is sent.
    linger(ms, code, used > 0 ? arg.substr(static_cast<std::size_t>(used)) : "");
  } else if (cmd == "raw") {
    out("sent " + arg);
    // Goes past `send`, so the text is neither checked as JSON nor given a "v". This is the way to
    // put a malformed line on the link.
    const std::string framed = arg + "\n";
    (void)!::write(sock_, framed.data(), framed.size());
  }
}

void Standin::open_window() {
  // Leaves `display_` null, which the window code tests before it calls Xlib. The session then
  // runs without a window.
  if (env("DISPLAY").empty()) return;
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = 0x2b4a6f;
  attrs.event_mask = ExposureMask | StructureNotifyMask | FocusChangeMask;
  // Created but not mapped; it stays invisible until the hub sends "show" or "focus".
  window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, 320, 240, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  XStoreName(display_, window_, "Lumetto stand-in");
  // The window's id goes into the hello: the server must have made the window by then. A flush
  // only sends the request, and the server may serve the hub's or a test's requests about the
  // window (another connection) first; a round trip waits until it is made.
  XSync(display_, False);
}

void Standin::place(const json& where) {
  const int x = where.value("x", 0), y = where.value("y", 0);
  const unsigned w = where.value("width", 1u), h = where.value("height", 1u);
  out("window place " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
  // X refuses a window with a zero width or height, and Xlib's default error handler would end the
  // process.
  if (display_ && w > 0 && h > 0) {
    XMoveResizeWindow(display_, window_, x, y, w, h);
    XFlush(display_);
  }
}

void Standin::paint() {
  if (!display_) return;
  XWindowAttributes wa{};
  // The size is asked for each time, since "place" or the window manager may have changed it.
  XGetWindowAttributes(display_, window_, &wa);
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XSetForeground(display_, gc, 0x2b4a6f);
  XFillRectangle(display_, window_, gc, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height));
  XSetForeground(display_, gc, 0xf0c040);
  // At a width of 320 the frame runs from column 4 to 315 and leaves 4 pixels on either side. The
  // minimum of 8 keeps a tiny window's negative size from turning into a huge unsigned one.
  XDrawRectangle(display_, window_, gc, 4, 4, static_cast<unsigned>(std::max(8, wa.width - 9)),
                 static_cast<unsigned>(std::max(8, wa.height - 9)));
  XSetForeground(display_, gc, 0xffffff);
  XDrawString(display_, window_, gc, 16, 28, title_.c_str(), static_cast<int>(title_.size()));
  XFreeGC(display_, gc);
  XFlush(display_);
}

void Standin::window_events() {
  while (display_ && XPending(display_) > 0) {
    XEvent ev;
    XNextEvent(display_, &ev);
    // The server may report several exposed areas in a row; `count` is 0 on the last, so the
    // window is painted once for them all.
    if (ev.type == Expose && ev.xexpose.count == 0) paint();
    if ((ev.type == FocusIn || ev.type == FocusOut) && welcomed_)
      send({{"type", "focus_changed"}, {"focused", ev.type == FocusIn}});
  }
}

int Standin::run() {
  if (env("STANDIN_PRINT_ENV") == "1") {
    for (char** e = environ; *e; ++e) out(std::string("env ") + *e);
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) out(std::string("cwd ") + cwd);
    // `cwd` has been printed and serves as a one-byte buffer. A read of 0 bytes is the end of
    // input, as with /dev/null.
    out(std::string("stdin ") + (::isatty(0) ? "tty" : (::read(0, cwd, 1) == 0 ? "empty" : "data")));
    std::fprintf(stderr, "stderr works\n");
  }
  if (const std::string code = env("STANDIN_EXIT"); !code.empty()) finish(std::atoi(code.c_str()));
  if (env("STANDIN_CONNECT") == "never") {
    // Stays alive without opening a window or the link, until a signal ends it.
    for (;;) ::pause();
  }
  if (const std::string spec = env("STANDIN_UNSAVED"); !spec.empty()) {
    std::stringstream list(spec);
    // "A|/tmp/a;B" gives two documents, the second without a path.
    for (std::string item; std::getline(list, item, ';');) {
      const auto bar = item.find('|');
      Doc d{item.substr(0, bar), std::nullopt};
      if (bar != std::string::npos && bar + 1 < item.size()) d.path = item.substr(bar + 1);
      docs_.push_back(d);
    }
  }
  open_window();
  if (!connect_link()) {
    out("cannot reach the hub");
    finish(4);
  }
  if (const std::string ctl = env("STANDIN_CONTROL"); !ctl.empty())
    control_fd_ = ::open(ctl.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // read-write: no end of input

  const std::string hello = env("STANDIN_HELLO");
  // "late:500" leaves the hello to the loop, 500 ms from now. The link is already open in the
  // meantime.
  if (hello.starts_with("late:")) hello_at_ = Clock::now() + std::chrono::milliseconds(std::atoi(hello.c_str() + 5));
  else if (hello != "never") send_hello();

  char buf[8192];
  for (;;) {
    const auto now = Clock::now();
    int timeout = -1;
    std::vector<std::optional<Clock::time_point>> due{hello_at_, exit_at_};
    for (const auto& l : later_) due.emplace_back(l.first);
    for (const auto& at : due)
      if (at) {
        // The cast rounds down, so 2.7 ms left would wait only 2 and wake too early. The added 1
        // makes the wait end after the due time.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*at - now).count() + 1;
        // A time already past counts as 0, since a negative timeout would make poll wait without
        // end.
        const int t = static_cast<int>(std::max<long long>(0, ms));
        timeout = timeout < 0 ? t : std::min(timeout, t);
      }
    // poll skips entries with a negative descriptor, so a missing control file or display needs no
    // case of its own.
    pollfd fds[3] = {{sock_, POLLIN, 0}, {control_fd_, POLLIN, 0}, {display_ ? ConnectionNumber(display_) : -1, POLLIN, 0}};
    // Has to come before the poll: Xlib may already have read events into its own queue, and the
    // connection would then not look readable.
    window_events();
    const int n = ::poll(fds, 3, timeout);
    if (n < 0 && errno != EINTR) finish(4);
    if (hello_at_ && Clock::now() >= *hello_at_) send_hello();
    // Held replies go before the exit check, so a quit reply due in the same round as the exit
    // still leaves first.
    send_due();
    if (exit_at_ && Clock::now() >= *exit_at_) finish(exit_code_);
    // A hangup or error is read as well, because only the read tells a closed link from one with
    // data left.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::read(sock_, buf, sizeof buf);
      if (got <= 0 && !(got < 0 && errno == EINTR)) {
        out("link closed");
        finish(0);
      }
      if (got > 0) inbuf_.append(buf, static_cast<std::size_t>(got));
      // One read can bring several lines or a part of one. Each line is removed before it is
      // handled, and an unfinished rest waits for the next read.
      for (auto lf = inbuf_.find('\n'); lf != std::string::npos; lf = inbuf_.find('\n')) {
        std::string line = inbuf_.substr(0, lf);
        inbuf_.erase(0, lf + 1);
        handle(line);
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t got = ::read(control_fd_, buf, sizeof buf);
      if (got > 0) ctlbuf_.append(buf, static_cast<std::size_t>(got));
      for (auto lf = ctlbuf_.find('\n'); lf != std::string::npos; lf = ctlbuf_.find('\n')) {
        std::string line = ctlbuf_.substr(0, lf);
        ctlbuf_.erase(0, lf + 1);
        control(line);
      }
    }
  }
}

}  // namespace

int main() {
  Standin s;
  return s.run();
}
