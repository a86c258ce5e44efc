// Download + SHA-256 + unpack of one package, as the install task does it, timed as a whole.
// Run by scripts/bench-download: tessary_download_bench URL SHA256 SIZE CA_FILE WORK_DIR
// Prints {"seconds": S} on success.

#include "tools/download.hpp"
#include "tools/unpack.hpp"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  namespace tl = tessary::tools;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL SHA256 SIZE CA_FILE WORK_DIR\n", argv[0]);
    return 2;
  }
  tessary::base::http::Options o;
  o.user_agent = "Tessary/bench";
  o.ca_file = argv[4];
  auto client = tessary::base::http::Client::create(o);
  if (!client) return 1;
  const tl::PackageRef package{argv[1], argv[2], std::stoull(argv[3])};
  const std::filesystem::path work = argv[5];
  const auto started = std::chrono::steady_clock::now();
  auto done = tl::download::fetch_to_file(*client, package, work / "p.download", nullptr);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().text().c_str());
    return 1;
  }
  auto unpacked = tl::unpack::unpack_tar_gz(work / "p.download", work / "p.partial");
  if (!unpacked) {
    std::fprintf(stderr, "%s\n", unpacked.error().text().c_str());
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("{\"seconds\": %.3f}\n", took.count());
  return 0;
}
