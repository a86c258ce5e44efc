// The hub's update feed: a release is offered only above the running version, with its own
// version text.
#include "base/semver.hpp"
#include "desktop-os/updater.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kRunning = "1.4.0";
  const auto release = desktop_os::updates::read_feed(fuzz::text(data, size), kRunning);
  if (!release || !*release) return 0;
  const auto offered = base::Version::parse((*release)->version);
  fuzz::check(offered && *offered > *base::Version::parse(kRunning), "only a newer version is offered");
  return 0;
}
