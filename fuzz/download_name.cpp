// The name a page suggests for a download: whatever it is, the file the hub claims for it is a
// new file directly in the download folder, under a name of at most 255 bytes of UTF-8.
#include "base/temp_dir.hpp"
#include "base/text.hpp"
#include "hub/web_content.hpp"
#include "fuzz/fuzz.hpp"

#include <filesystem>
#include <string>

using namespace tessary;
namespace fs = std::filesystem;

namespace {

// A private download folder for the run, removed when the run ends.
const fs::path& folder() {
  static const test_support::TempDir made;
  return made.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto chosen = hub::web_content::destination(fuzz::text(data, size), folder());
  if (!chosen) return 0;
  fuzz::check(chosen->parent_path() == folder(), "the file is directly in the download folder");
  const fs::path name = chosen->filename();
  fuzz::check(!name.empty() && name != "." && name != "..", "the file has a name of its own");
  fuzz::check(name.native().size() <= 255, "the name fits a file name");
  fuzz::check(base::is_utf8(name.native()), "the name is whole UTF-8 characters");
  std::error_code ignored;
  fs::remove(*chosen, ignored);
  return 0;
}
