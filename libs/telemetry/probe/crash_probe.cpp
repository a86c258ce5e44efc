// Starts the crash-report client as the hub does, then does what it is told:
//   crash     add a breadcrumb and an account, then fault on a bad address
//   off-crash switch reporting off, then fault
//   throw     leave an exception uncaught
//   report    only start, send the crashes of earlier runs and wait for the sending
//   lazy      tell whether libcurl is open after the start and after sending one event
// Environment: PROBE_DSN, PROBE_CA (the service's certificate), PROBE_FOLDER (crash files).

#include "telemetry/scrub.hpp"
#include "telemetry/telemetry.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

[[gnu::noinline]] void fault() {
  // A store to an unmapped page: a real SIGSEGV from the kernel. The address is read at run
  // time, so that the compiler sees no constant out-of-bounds store to warn about.
  volatile std::uintptr_t unmapped = 16;
  *reinterpret_cast<volatile int*>(unmapped) = 1;
}

// Whether libcurl is in the process (without opening it).
bool curl_open() {
  void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return false;
  ::dlclose(library);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessary::telemetry;
  const std::string_view mode = argc > 1 ? argv[1] : "report";
  const auto config = config_for(TESSARY_VERSION, "stable", std::string_view(env("PROBE_DSN")));
  StartOptions start;
  start.home = usable_home(std::getenv("HOME"));
  start.crash_folder = env("PROBE_FOLDER");
  start.client_name = "tessary.native/" TESSARY_VERSION;
  start.ca_file = env("PROBE_CA");
  Telemetry guard = init(config, start);
  if (guard.empty()) {
    std::puts("no client");
    return 3;
  }
  set_user("  user-42  ");
  const std::string home = env("HOME");
  if (auto client = process_client()) {
    client->add_breadcrumb({{"message", "signed in as ada@example.com with Bearer abc.def-123"},
                            {"data", {{"file", home + "/Documents/secret.png"}}}});
  }
  if (mode == "crash") fault();
  if (mode == "off-crash") {
    set_reporting(false);
    fault();
  }
  if (mode == "throw") throw std::runtime_error("cannot open " + home + "/notes.txt for ada@example.com");
  if (mode == "lazy") {
    std::printf("libcurl after the start: %s\n", curl_open() ? "open" : "closed");
    if (auto client = process_client()) (void)client->capture_event({{"message", "one"}});
    const bool sent = guard.flush(std::chrono::seconds(20));
    std::printf("libcurl after a send: %s\n", curl_open() ? "open" : "closed");
    return sent ? 0 : 1;
  }
  guard.send_earlier_crashes();
  const bool sent = guard.flush(std::chrono::seconds(20));
  std::puts(sent ? "sent" : "not sent");
  return sent ? 0 : 1;
}
