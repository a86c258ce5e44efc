// installed.json: a record read is written and read back to itself.
#include "tools/install.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

// Parses the input, writes the record out and parses that text again. The two written texts are
// compared, not the input, so input laid out differently from the writer's form still passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = tools::install::parse_installed(fuzz::text(data, size));
  if (!state) return 0;
  const std::string written = tools::install::serialize_installed(*state);
  auto again = tools::install::parse_installed(written);
  fuzz::check(again.has_value(), "a written record reads");
  fuzz::check(tools::install::serialize_installed(*again) == written, "a written record reads back to itself");
  return 0;
}
