/*
 * Reads the kernel's copy of the command line and splits it at the NUL bytes, giving an empty list
 * when opening or reading fails.
 */
#include "desktop-os/process.hpp"

#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"

#include <fcntl.h>

namespace tessary::desktop_os::process {

std::vector<std::string> arguments() {
  base::posix::Fd file(base::posix::retry_eintr([] { return ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); }));
  if (!file) return {};
  auto all = base::posix::read_all(file.get());
  if (!all) return {};
  // Each argument ends with a NUL byte.
  std::vector<std::string> args;
  std::string_view rest = as_text(*all);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    // Empty arguments are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

}  // namespace tessary::desktop_os::process
