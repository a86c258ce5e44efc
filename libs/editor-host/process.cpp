/*
 * Builds the editor's environment, starts the program with posix_spawn and hands back a handle to
 * kill it and to learn how it ended. The launch opens a pidfd for the new child and duplicates it:
 * a coroutine on the caller's executor waits on one copy and reaps the child, while the killer
 * signals through the other. The two share no state but the process itself. The exit travels
 * through a channel with room for one value, so it is kept even if nobody is receiving yet.
 */
#include "editor-host/process.hpp"

#include "base/posix/fd.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
// Headers that lack this waitid id type get its Linux value; the cast at the call turns the number
// into an idtype_t.
#define P_PIDFD 3
#endif

extern char** environ;

namespace tessary::editor_host {

namespace {

constexpr std::string_view link_prefix = "LU_HUB_";

std::error_code last_error() { return {errno, std::system_category()}; }

// An entry without "=" is all name, since substr then takes the whole string.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Whole names are compared, so setting "PATH" leaves "PATHEXT=x" alone. A match is overwritten
// where it stands and a new name goes to the end.
void set_var(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : env)
    if (name_of(e) == name) {
      e = std::move(entry);
      return;
    }
  env.push_back(std::move(entry));
}

// Ties the destroy call to scope, because the launch can return early at several points. SpawnAttr
// does the same for the attributes.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&a_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&a_); }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&a_); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&a_); }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

// Waits for the child behind `pidfd` to end and reaps it. A kill goes through the killer's own
// duplicate of the pidfd, so it needs no cooperation from this task.
asio::awaitable<void> child_wait(int pidfd, std::shared_ptr<ExitChannel> exit) {
  // The descriptor object takes over the pidfd and closes it when the coroutine ends.
  asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, pidfd);
  ExitInfo info;
  for (;;) {
    // Zeroed on every pass because, with WNOHANG, waitid also returns 0 when the child is still
    // running; a si_pid of 0 is then the sign to keep waiting. Checking before the first wait also
    // catches a child that has already ended.
    siginfo_t si{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(watch.native_handle()), &si,
                 WEXITED | WNOHANG) == 0) {
      if (si.si_pid != 0) {
        if (si.si_code == CLD_EXITED) info.code = si.si_status;
        break;
      }
    } else if (errno != EAGAIN && errno != EINTR) {
      break;  // waiting failed: no code
    }
    asio::error_code ec;
    co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled wait sends nothing, so no exit is reported for a process that may still be
    // running.
    if (ec == asio::error::operation_aborted) co_return;
  }
  exit->try_send(asio::error_code{}, info);
}

}  // namespace

std::vector<std::string> editor_environment(const std::vector<std::string>& inherited,
                                            const transport::LinkEnv& link,
                                            const std::vector<std::pair<std::string, std::string>>& spec_env) {
  std::vector<std::string> env;
  for (const auto& e : inherited)
    if (!name_of(e).starts_with(link_prefix)) env.push_back(e);
  for (const auto& [name, value] : link.vars()) set_var(env, name, value);
  // These come last, so they win over inherited values: "DISPLAY=:0" with a pair of DISPLAY and ""
  // becomes "DISPLAY=". Skipping the prefix here as well leaves the link as the sole source of
  // such variables.
  for (const auto& [name, value] : spec_env)
    if (!std::string_view(name).starts_with(link_prefix)) set_var(env, name, value);
  return env;
}

base::Result<ChildHandle, std::error_code> SystemLauncher::launch(const LaunchSpec& spec,
                                                                  const transport::LinkEnv& link,
                                                                  asio::any_io_executor executor) {
  std::vector<std::string> inherited;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) inherited.emplace_back(*e);
  const std::vector<std::string> env = editor_environment(inherited, link, spec.env);

  // Output: one file for both streams, truncated per launch; the null device when it cannot
  // be opened.
  base::posix::Fd out, err;
  if (spec.log) {
    out = base::posix::Fd(::open(spec.log->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() >= 0) {
      // Asking for 3 or higher keeps this copy clear of the numbers the child fills first, 0 and
      // 1. Both descriptors share one file offset, so the two streams do not overwrite each other
      // in the log.
      err = base::posix::Fd(::fcntl(out.get(), F_DUPFD_CLOEXEC, 3));
      if (err.get() < 0) return std::unexpected(last_error());
    }
  }

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (out.get() >= 0) {
    ::posix_spawn_file_actions_adddup2(actions.get(), out.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.get(), 2);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  }
  // The child carries out the actions in the order they were added. Closing everything from 3 up
  // has to stay last, since the log descriptors are still needed as sources for 1 and 2.
  if (spec.cwd) ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.cwd->c_str());
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  SpawnAttr attr;
  // A signal mask and ignored signals survive exec. The editor therefore starts with nothing
  // blocked and with the default SIGPIPE, whatever the hub has set for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The argument and environment arrays hold bare pointers into this string, spec.args and env,
  // which must all stay unchanged until posix_spawn returns.
  const std::string program = spec.program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, so last_error() would be wrong
  // here.
  if (const int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
      rc != 0)
    return std::unexpected(std::error_code(rc, std::system_category()));

  // Two descriptors of the child: one for the watch, which asio owns, one for the killer.
  base::posix::Fd killfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int watchfd = killfd ? ::fcntl(killfd.get(), F_DUPFD_CLOEXEC, 3) : -1;
  if (watchfd < 0) {
    // Saved first, because kill and waitpid may change errno. The child is already running at this
    // point, so it is killed and reaped rather than left without a watch.
    const auto error = last_error();
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }

  auto exit = std::make_shared<ExitChannel>(executor, 1);
  asio::co_spawn(executor, child_wait(watchfd, exit), asio::detached);

  // std::function needs a callable that can be copied, so the copies share one descriptor, which
  // stays open until the last of them is gone.
  auto kill_fd = std::make_shared<base::posix::Fd>(std::move(killfd));
  ChildHandle child;
  child.killer = [kill_fd] { ::syscall(SYS_pidfd_send_signal, kill_fd->get(), SIGKILL, nullptr, 0); };
  child.exit = std::move(exit);
  child.pid = static_cast<std::uint32_t>(pid);
  return child;
}

}  // namespace tessary::editor_host
