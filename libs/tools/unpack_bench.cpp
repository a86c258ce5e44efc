// Unpacking a package of about 200 MB: our unpacking beside `tar xzf` of the same file, in the
// same run. Run it with scripts/bench-unpack (a Release build); the package is made once under
// the temporary folder and kept for later runs.

#include "tools/unpack.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path work = fs::temp_directory_path() / "tessary-unpack-bench";
const fs::path package = work / "package.tar.gz";

bool spawn_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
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
  if (!spawn_and_wait({"tar", "-czf", package.string(), "-C", src.string(), "."})) std::abort();
  fs::remove_all(src);
}

void BM_UnpackTarGz(benchmark::State& state) {
  const fs::path target = work / "ours";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    if (auto r = tessary::tools::unpack::unpack_tar_gz(package, target); !r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(package)));
}

void BM_TarXzf(benchmark::State& state) {
  const fs::path target = work / "tar";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    if (!spawn_and_wait({"tar", "xzf", package.string(), "-C", target.string()})) state.SkipWithError("tar failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(package)));
}

BENCHMARK(BM_UnpackTarGz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TarXzf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  fs::create_directories(work);
  make_package();
  fmt::print("package: {} ({} bytes)\n", package.string(), fs::file_size(package));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(work / "ours");
  fs::remove_all(work / "tar");
  return 0;
}
