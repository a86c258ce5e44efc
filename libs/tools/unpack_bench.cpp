// Unpacking a package of about 200 MB: our unpacking beside two baselines of the same file in
// the same run, `tar xzf` and `igzip -dc | tar x` (ISA-L's inflate feeding tar). The three run
// in turn, round after round, and the medians are compared. Run it with scripts/bench-unpack
// (a Release build); the package is made once under the temporary folder and kept for later
// runs. Argument: the number of rounds (default 5).

#include "tools/unpack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path work = fs::temp_directory_path() / "tessary-unpack-bench";
const fs::path package = work / "package.tar.gz";

// Starts `args` with standard input and output replaced where given (-1 keeps them); 0 when it
// could not start.
pid_t start(std::vector<std::string> args, int in = -1, int out = -1, int close_too = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (close_too >= 0) posix_spawn_file_actions_addclose(&actions, close_too);
  pid_t pid = 0;
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : 0;
}

bool succeeded(pid_t pid) {
  if (pid == 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// About 290 MB of files that gzip to about 200 MB (bytes drawn from 40 symbols), plus many
// small text files, as a tool's binaries and resources would be.
void make_package() {
  if (fs::exists(package)) return;
  const fs::path src = work / "src";
  fs::remove_all(src);
  fs::create_directories(src / "bin");
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  for (int f = 0; f < 36; ++f) {
    std::ofstream out(src / "bin" / fmt::format("part{:02}.bin", f), std::ios::binary);
    for (int mb = 0; mb < 8; ++mb) {
      for (char& c : block) c = static_cast<char>('0' + rng() % 40);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  for (int d = 0; d < 20; ++d) {
    fs::create_directories(src / "res" / std::to_string(d));
    for (int f = 0; f < 100; ++f) {
      std::ofstream out(src / "res" / std::to_string(d) / fmt::format("text{}.txt", f));
      for (int line = 0; line < 100; ++line) out << "resource " << d << "/" << f << " line " << line << "\n";
    }
  }
  if (!succeeded(start({"tar", "-czf", package.string(), "-C", src.string(), "."}))) std::abort();
  fs::remove_all(src);
}

bool ours(const fs::path& target) {
  auto r = tessary::tools::unpack::unpack_tar_gz(package, target);
  if (!r) fmt::print(stderr, "unpack failed: {}\n", r.error().text());
  return r.has_value();
}

bool tar_xzf(const fs::path& target) {
  fs::create_directories(target);
  return succeeded(start({"tar", "xzf", package.string(), "-C", target.string()}));
}

bool igzip_tar_x(const fs::path& target) {
  fs::create_directories(target);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  const pid_t inflate = start({"igzip", "-dc", package.string()}, -1, pipe_fds[1], pipe_fds[0]);
  const pid_t tar = start({"tar", "x", "-C", target.string()}, pipe_fds[0], -1, pipe_fds[1]);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  const bool inflated = succeeded(inflate);
  return succeeded(tar) && inflated;
}

struct Contender {
  std::string name;
  bool (*run)(const fs::path&);
  std::vector<double> seconds;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::create_directories(work);
  make_package();
  fmt::print("package: {} ({} bytes)\n", package.string(), fs::file_size(package));
  std::vector<Contender> contenders = {
      {"ours", ours, {}}, {"tar xzf", tar_xzf, {}}, {"igzip -dc | tar x", igzip_tar_x, {}}};
  const fs::path target = work / "target";
  for (int round = 1; round <= rounds; ++round) {
    std::string line = fmt::format("round {}:", round);
    for (auto& c : contenders) {
      fs::remove_all(target);
      ::sync();
      const auto started = std::chrono::steady_clock::now();
      if (!c.run(target)) {
        fmt::print(stderr, "{} failed\n", c.name);
        return 1;
      }
      c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      line += fmt::format(" {} {:.3f} s;", c.name, c.seconds.back());
    }
    fmt::print("{}\n", line);
  }
  fs::remove_all(target);
  const double mine = median(contenders[0].seconds), tar = median(contenders[1].seconds),
               igzip = median(contenders[2].seconds);
  fmt::print("medians of {} rounds: ours {:.3f} s; tar xzf {:.3f} s; igzip -dc | tar x {:.3f} s\n", rounds, mine, tar,
             igzip);
  fmt::print("ours / tar xzf: {:.2f} (goal <= 0.45); ours / igzip -dc | tar x: {:.2f} (goal <= 1.2)\n", mine / tar,
             mine / igzip);
  return 0;
}
