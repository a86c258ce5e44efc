/*
 * Records a crash in one of two ways and turns crash files into events later. A fatal signal makes
 * on_crash_signal() write a text file from a buffer that prepare() filled beforehand; an uncaught
 * exception goes through on_terminate(), which builds an event and hands it to the report hook.
 * install() must run before either works, and without a template from prepare() no file is
 * written. take_pending() reads the files back and deletes them. write_crash_file() and
 * event_from() share the file layout, so they must change together.
 */
#include "telemetry/crash.hpp"

#include "telemetry/client.hpp"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <typeinfo>

namespace tessary::telemetry::crash {

namespace {

// ---- state read by the signal handler: fixed buffers and atomics only ----------------------

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kTemplateSize = 64 * 1024;
constexpr int kMaxFrames = 64;

struct Prepared {
  std::array<char, kTemplateSize> text{};
  std::size_t length = 0;
};

// Two slots let prepare() fill the one not in use while a crash handler may read the other;
// g_current names the finished slot and is -1 before the first.
Prepared g_prepared[2];
std::atomic<int> g_current{-1};             // which of g_prepared is complete
std::atomic<bool> g_armed{false};
std::atomic<bool> g_terminating{false};      // an uncaught exception is being reported
// Points at a flag owned by the caller of install(), which must stay alive while the handlers are
// armed. It is read at the moment of a crash, and null counts as off.
std::atomic<const std::atomic<bool>*> g_reporting{nullptr};
std::array<char, 4096> g_path{};             // "<folder>/<pid>.crash"
struct sigaction g_previous[NSIG];
alignas(16) std::array<char, 64 * 1024> g_alt_stack;

// Set up once; changed under this lock only, never read by the signal handler.
std::mutex g_setup_mutex;
bool g_installed = false;
std::function<void(nlohmann::json)> g_report_now;
std::terminate_handler g_previous_terminate = nullptr;

// Runs inside the signal handler, so it uses nothing but write(). A short write goes on with the
// rest, an interrupted one is repeated, and another error gives up silently, leaving a shorter
// file.
void write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Fills the buffer from its end, lowest digit first, and needs no allocation: 0x1f puts down the
// newline, f, 1, x and 0, which reads as "0x1f". The buffer just fits 16 digits with prefix and
// newline, and the do-while gives zero its one digit.
void write_hex(int fd, std::uintptr_t value) {
  char buffer[2 + 16 + 1];
  char* end = buffer + sizeof buffer;
  char* p = end;
  *--p = '\n';
  do {
    *--p = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  *--p = 'x';
  *--p = '0';
  write_all(fd, p, static_cast<std::size_t>(end - p));
}

void write_decimal(int fd, long value) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  const bool negative = value < 0;
  unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  write_all(fd, p, static_cast<std::size_t>(end - p));
}

// Writes the template as one line, then signal, address, frames and maps, in the order
// event_from() expects. The maps come last, so a file cut off within them still gives an event.
void write_crash_file(int signal, const siginfo_t* info) {
  const int current = g_current.load();
  if (current < 0 || g_path[0] == '\0') return;
  // O_EXCL makes the open fail when a file of this name exists, so an earlier record is not
  // overwritten; mode 0600 limits access to the owner.
  const int fd = ::open(g_path.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_text(fd, "tessary-crash 1\n");
  write_all(fd, g_prepared[current].text.data(), g_prepared[current].length);
  write_text(fd, "\nsignal ");
  write_decimal(fd, signal);
  write_text(fd, " ");
  write_decimal(fd, info != nullptr ? info->si_code : 0);
  write_text(fd, "\naddress ");
  write_hex(fd, info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  write_text(fd, "frames\n");
  for (int i = 0; i < count; ++i) write_hex(fd, reinterpret_cast<std::uintptr_t>(frames[i]));
  write_text(fd, "maps\n");
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(maps, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write_all(fd, buffer, static_cast<std::size_t>(n));
    }
    ::close(maps);
  }
  ::fsync(fd);
  ::close(fd);
}

// Writes the file at most once per process, then puts the earlier handler back and passes the
// signal on. The exchange comes first in the test, so a second crash, even one inside
// write_crash_file(), skips the writing.
void on_crash_signal(int signal, siginfo_t* info, void* context) {
  static std::atomic<bool> entered{false};
  const auto* reporting = g_reporting.load();
  if (!entered.exchange(true) && g_armed.load() && !g_terminating.load() && reporting != nullptr &&
      reporting->load()) {
    // The handler may return to the interrupted code, which must find its errno unchanged.
    const int saved = errno;
    write_crash_file(signal, info);
    errno = saved;
  }
  // Hand the signal to whoever handled it before.
  ::sigaction(signal, &g_previous[signal], nullptr);
  const bool from_kernel = info != nullptr && info->si_code > 0;
  // A positive si_code means the kernel raised the signal for a fault. After the return the same
  // fault happens once more, and the handler just restored gets it with its real address and
  // registers. A signal sent by kill() or raise() would not come back by itself, so the lines
  // below pass it on by hand.
  if (from_kernel && signal != SIGABRT) return;  // the faulting instruction runs again
  // raise() in the last branch stays pending, since the signal is blocked while its handler runs,
  // and takes effect with the restored disposition on return.
  const auto& previous = g_previous[signal];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
  } else {
    ::raise(signal);
  }
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return fmt::format("signal {}", signal);
  }
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && out != nullptr ? out : name;
  std::free(out);
  return text;
}

void on_terminate() {
  // Setting g_terminating here keeps the SIGABRT that follows from writing a crash file for the
  // same failure. Only the first thread to get here reports; a later one goes straight to the
  // previous handler.
  if (g_armed.load() && !g_terminating.exchange(true)) {
    const auto* reporting = g_reporting.load();
    std::function<void(nlohmann::json)> report;
    {
      std::lock_guard lock(g_setup_mutex);
      report = g_report_now;
    }
    if (report && reporting != nullptr && reporting->load()) {
      std::string type = "std::terminate";
      std::string value = "terminate called without an active exception";
      // terminate can also be called with no exception, for example when a joinable thread is
      // destroyed; the default texts above then stay.
      if (auto current = std::current_exception()) {
        try {
          std::rethrow_exception(current);
        } catch (const std::exception& e) {
          type = demangle(typeid(e).name());
          value = e.what();
        } catch (...) {
          type = "unknown exception";
          value = "an exception of an unknown type was not caught";
        }
      }
      nlohmann::json frames = nlohmann::json::array();
      void* addresses[kMaxFrames];
      const int count = ::backtrace(addresses, kMaxFrames);
      for (int i = count - 1; i >= 0; --i) {
        nlohmann::json frame = {{"instruction_addr", fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(addresses[i]))}};
        Dl_info where{};
        if (::dladdr(addresses[i], &where) != 0) {
          if (where.dli_fname != nullptr) frame["package"] = where.dli_fname;
          if (where.dli_sname != nullptr) frame["function"] = demangle(where.dli_sname);
        }
        frames.push_back(std::move(frame));
      }
      report({{"level", "fatal"},
              {"exception",
               {{"values",
                 {{{"type", type},
                   {"value", value},
                   {"mechanism", {{"type", "terminate"}, {"handled", false}}},
                   {"stacktrace", {{"frames", frames}}}}}}}}});
    }
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// ---- reading a crash file ---------------------------------------------------------------

struct Mapping {
  std::uintptr_t start = 0, end = 0, offset = 0;
  std::string path;
};

// Reads lines in the form of /proc/self/maps and keeps those backed by a file path. Anonymous
// regions and names such as [stack] are skipped, because an address there cannot be tied to a
// module.
std::vector<Mapping> parse_maps(std::string_view text) {
  std::vector<Mapping> maps;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields, path);
    const auto first = path.find_first_not_of(' ');
    path = first == std::string::npos ? "" : path.substr(first);
    const auto dash = range.find('-');
    if (dash == std::string::npos || path.empty() || path.front() != '/') continue;
    Mapping m;
    m.start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
    m.end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
    m.offset = std::strtoull(offset.c_str(), nullptr, 16);
    m.path = path;
    maps.push_back(std::move(m));
  }
  return maps;
}

std::vector<Mapping> current_maps() {
  std::ifstream in("/proc/self/maps");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parse_maps(text);
}

// Places an address from the crashed process by its file offset, since modules may load elsewhere
// in each run. With a mapping from 0x5000 at offset 0x1000, address 0x5500 gives 0x1500; if this
// process maps that part from 0x9000, the symbol is looked up at 0x9500. An address outside the
// old mappings keeps only its number.
nlohmann::json frame_of(std::uintptr_t address, const std::vector<Mapping>& then, const std::vector<Mapping>& now) {
  nlohmann::json frame = {{"instruction_addr", fmt::format("{:#x}", address)}};
  for (const auto& m : then) {
    if (address < m.start || address >= m.end) continue;
    frame["package"] = m.path;
    const std::uintptr_t file_offset = address - m.start + m.offset;
    frame["module_offset"] = fmt::format("{:#x}", file_offset);
    // The same module in this process: its symbol, when it exports one.
    for (const auto& n : now) {
      if (n.path != m.path || file_offset < n.offset || file_offset >= n.offset + (n.end - n.start)) continue;
      Dl_info where{};
      const auto here = reinterpret_cast<void*>(n.start + (file_offset - n.offset));
      if (::dladdr(here, &where) != 0 && where.dli_sname != nullptr) frame["function"] = demangle(where.dli_sname);
      break;
    }
    break;
  }
  return frame;
}

}  // namespace

bool install(const std::filesystem::path& folder, Hooks hooks) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  ::chmod(folder.c_str(), 0700);
  const std::string path = (folder / fmt::format("{}.crash", ::getpid())).string();
  if (path.size() >= g_path.size()) return false;

  std::lock_guard lock(g_setup_mutex);
  // Disarmed while path and hooks change, so a signal arriving in between does not start a file
  // with half-written values.
  g_armed.store(false);
  std::memcpy(g_path.data(), path.c_str(), path.size() + 1);
  g_reporting.store(hooks.reporting);
  g_report_now = std::move(hooks.report_now);
  // Once only: a second pass would store on_crash_signal() itself as the previous handler, and it
  // would then pass signals to itself.
  if (!g_installed) {
    // backtrace() loads its unwinder on first use: do that now, not inside a handler.
    void* warm[4];
    ::backtrace(warm, 4);
    stack_t stack{};
    stack.ss_sp = g_alt_stack.data();
    stack.ss_size = g_alt_stack.size();
    ::sigaltstack(&stack, nullptr);
    for (const int signal : kSignals) {
      struct sigaction action {};
      action.sa_sigaction = on_crash_signal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, &g_previous[signal]);
    }
    g_previous_terminate = std::set_terminate(on_terminate);
    g_installed = true;
  }
  g_armed.store(true);
  return true;
}

void disarm() { g_armed.store(false); }

void prepare(const nlohmann::json& crash_template) {
  static std::mutex mutex;
  const std::string text = crash_template.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kTemplateSize) return;
  std::lock_guard lock(mutex);
  // Picks the slot not in use: -1 and 1 give 0, and 0 gives 1. g_current is switched only after
  // the copy, so it does not name a half-filled slot.
  const int next = g_current.load() == 0 ? 1 : 0;
  std::memcpy(g_prepared[next].text.data(), text.data(), text.size());
  g_prepared[next].length = text.size();
  g_current.store(next);
}

namespace {

// The event of one crash file's text, its frames placed in the modules of this process as
// `now` (its memory map) shows them.
std::optional<nlohmann::json> event_from(std::string_view text, const std::vector<Mapping>& now) {
  // Cuts the next line off the front of text, without its newline; nullopt at the end. Because it
  // moves text itself, what is left after the "maps" line is the memory map that parse_maps()
  // reads below.
  auto next_line = [&text]() -> std::optional<std::string_view> {
    if (text.empty()) return std::nullopt;
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
  };
  if (next_line() != "tessary-crash 1") return std::nullopt;
  const auto header = next_line();
  if (!header) return std::nullopt;
  // Parsing with exceptions off gives a discarded value for a damaged line, which is not an object
  // and so ends the reading here.
  nlohmann::json event = nlohmann::json::parse(*header, nullptr, false);
  if (!event.is_object()) return std::nullopt;
  int signal = 0;
  long code = 0;
  if (auto line = next_line(); line && line->starts_with("signal ")) {
    std::string_view rest = line->substr(7);
    const auto space = rest.find(' ');
    std::from_chars(rest.data(), rest.data() + rest.find(' '), signal);
    if (space != std::string_view::npos) std::from_chars(rest.data() + space + 1, rest.data() + rest.size(), code);
  } else {
    return std::nullopt;
  }
  std::string fault = "0x0";
  if (auto line = next_line(); line && line->starts_with("address ")) fault = std::string(line->substr(8));
  if (next_line() != "frames") return std::nullopt;
  std::vector<std::uintptr_t> addresses;
  while (auto line = next_line()) {
    if (*line == "maps") break;
    addresses.push_back(std::strtoull(std::string(*line).c_str(), nullptr, 16));
  }
  const auto then = parse_maps(text);
  nlohmann::json frames = nlohmann::json::array();
  // Oldest call first, as the report format lists frames.
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) frames.push_back(frame_of(*it, then, now));
  const std::string name = signal_name(signal);
  event["level"] = "fatal";
  event["exception"] = {
      {"values",
       {{{"type", name},
         {"value", fmt::format("{} at {}", ::strsignal(signal), fault)},
         {"mechanism",
          {{"type", "signalhandler"},
           {"handled", false},
           {"meta", {{"signal", {{"number", signal}, {"code", code}, {"name", name}}}}}}},
         {"stacktrace", {{"frames", frames}}}}}}};
  return event;
}

// The whole text of the crash file `name` in the open folder `dir`, at most 16 MiB of it.
std::optional<std::string> read_crash_file(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (16u << 20)) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<nlohmann::json> event_from_file(std::string_view text) { return event_from(text, current_maps()); }

// Each regular .crash file found is to be deleted, also beyond the limit or when it cannot be
// parsed, so a bad file does not come back at every start. With limit 3 and five files, the newest
// three are read and the other two removed unread. Events come newest first; a folder that cannot
// be opened gives none.
std::vector<nlohmann::json> take_pending(const std::filesystem::path& folder, std::size_t limit) {
  struct Pending {
    std::string name;
    timespec written;
  };
  std::vector<nlohmann::json> events;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return events;
  const int dir = ::dirfd(listing);
  std::vector<Pending> pending;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(".crash")) continue;
    struct stat info {};
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    pending.push_back({std::string(name), info.st_mtim});
  }
  // Newest first.
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec > b.written.tv_sec;
    if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec > b.written.tv_nsec;
    return a.name > b.name;
  });
  // The map of this process is read once for the whole batch, and not at all when no file will be
  // read.
  const std::vector<Mapping> now = pending.empty() || limit == 0 ? std::vector<Mapping>() : current_maps();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const char* name = pending[i].name.c_str();
    std::optional<std::string> text;
    if (i < limit) text = read_crash_file(dir, name);
    ::unlinkat(dir, name, 0);
    if (!text) continue;
    if (auto event = event_from(*text, now)) {
      // emplace() leaves a timestamp the template already carries; otherwise the file's
      // modification time, in whole seconds, stands for the time of the crash.
      event->emplace("timestamp", static_cast<double>(pending[i].written.tv_sec));
      events.push_back(std::move(*event));
    }
  }
  ::closedir(listing);
  return events;
}

}  // namespace tessary::telemetry::crash
