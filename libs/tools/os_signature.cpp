/*
 * Runs a separate program to verify a signature and turns its exit status and error output into a
 * result. signed_path picks the folder to verify, and verify_path starts the program with a
 * rebuilt environment, collects its error output through a pipe and then waits for it. That order
 * matters: the pipe is read to its end before the wait, as a child blocked on a full pipe would
 * never exit.
 */
#include "tools/os_signature.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tools/error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tessary::tools::os_signature {

namespace fs = std::filesystem;

namespace {

bool is_bundle_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  // Setting bit 0x20 lowers an ASCII letter: 'A' is 0x41 and becomes 0x61, 'a'. So "X.APP" counts,
  // while ".app" has no name before the dot and was refused above.
  return ext.size() == 3 && (ext[0] | 0x20) == 'a' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'p';
}

}  // namespace

// Returns the outermost bundle on the way to the entry: "X.app/Contents/tool" gives the package's
// "X.app", while "bin/tool" gives the package folder itself.
fs::path signed_path(const fs::path& package_folder, const ToolManifest& manifest) {
  fs::path built = package_folder;
  for (const auto& component : fs::path(manifest.entry)) {
    built /= component;
    if (is_bundle_name(component.string())) return built;
  }
  return package_folder;
}

fs::path program_beside_executable() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path() : self.parent_path()) / "tessary-codesign";
}

base::Result<void> verify_path(const Verifier& verifier, const fs::path& path) {
  int err[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copy made by dup2 for its
  // standard error stays open.
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(fmt::format("codesign could not run: {}", std::strerror(errno)));

  std::vector<std::string> args = {verifier.program.string(), "--verify", "--deep", "--strict", path.string()};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so that vector must stay unchanged until the
  // spawn; the same holds for `env_text` and `envp`.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The parent's environment without any key override, plus the hub's own when it has one.
  std::vector<std::string> env_text;
  const std::string prefix = std::string(kKeyVariable) + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(prefix)) env_text.emplace_back(*e);
  }
  if (verifier.key_override) env_text.push_back(prefix + *verifier.key_override);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent's writing end is closed next, since the read loop would otherwise never see the end
  // of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(err[0]);
    return std::unexpected(fmt::format("codesign could not run: {}", std::strerror(spawned)));
  }

  std::string captured;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past 1 MiB the output is dropped but still read, so the child can go on writing and finish.
    if (captured.size() < (1u << 20)) captured.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("codesign could not run: {}", std::strerror(errno)));
  }
  // Only a normal exit with 0 passes; a child ended by a signal counts as a refusal.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected(fmt::format("codesign refused {}: {}", path_text(path),
                                     base::trim_unicode_space(base::utf8_lossy(captured))));
}

}  // namespace tessary::tools::os_signature
