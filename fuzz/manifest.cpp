// The tool manifest "tool.json".
#include "tools/manifest.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

// Feeds raw input to the manifest parser; a refused manifest ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tools::manifest::parse_manifest(fuzz::text(data, size));
  return 0;
}
