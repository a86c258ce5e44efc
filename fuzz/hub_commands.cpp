// The arguments of the hub's commands as the page sends them, through the hub's own command
// handler: each call is answered at once and once, with JSON or an error text. The input is a
// command's name, a line feed and the JSON text of its arguments. Only the commands that answer
// on the calling thread without leaving the machine take part.
#include "hub/closing.hpp"
#include "hub/dispatcher.hpp"
#include "hub/external.hpp"
#include "hub/fake_window.hpp"
#include "hub/native_surface.hpp"
#include "hub/transfer.hpp"
#include "fuzz/fuzz.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

using namespace tessary;

namespace {

constexpr std::array<std::string_view, 9> kCommands = {
    "hub_log",          "native_surface_set",    "native_surface_status", "native_surface_restart",
    "hub_close_answer", "hub_close_web_unsaved", "open_external",         "hub_telemetry_set",
    "transfer_stats"};

class QuietApp final : public framework::App {
 public:
  bool post(std::function<void()> work) override {
    work();
    return true;
  }
  void emit_text(std::string_view, std::string) override {}
  std::shared_ptr<framework::Window> window(std::string_view) override { return nullptr; }
  base::Runtime& runtime() override {
    static base::Runtime shared(1, 1);
    return shared;
  }
};

class NoOpener final : public hub::external::Opener {
 public:
  base::Result<void> open(const std::string&) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The log lines of the commands go nowhere.
  static const bool quiet = ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDOUT_FILENO) >= 0;
  (void)quiet;

  const auto [name, body] = fuzz::fields<2>(fuzz::text(data, size));
  if (std::find(kCommands.begin(), kCommands.end(), name) == kCommands.end()) return 0;

  QuietApp app;
  app.manage(std::make_shared<hub::TransferState>());
  app.manage(std::make_shared<hub::Closing>());
  auto registry = std::make_shared<hub::SurfaceRegistry>(std::make_shared<hub::surfaces::ShellServices>(app));
  registry->register_surface("placeholder", hub::surfaces::placeholder_surface(app));
  (void)registry->bind_tool("web", "placeholder");
  app.manage(registry);
  app.manage<hub::external::Opener>(std::make_shared<NoOpener>());

  std::optional<framework::Answer> answer;
  framework::Invocation call;
  call.command = std::string(name);
  call.body = to_bytes(body);
  call.window = std::make_shared<hub::test_support::FakeWindow>();
  call.app = &app;
  call.resolver = framework::Resolver([&](framework::Answer a) {
    fuzz::check(!answer, "a call is answered once");
    answer = std::move(a);
  });
  fuzz::check(hub::invoke_handler(call), "the command is the hub's");
  fuzz::check(answer.has_value(), "the call is answered at once");
  fuzz::check(answer->kind != framework::Answer::Kind::bytes && nlohmann::json::accept(answer->text),
              "the answer is JSON");
  registry->detach_all();
  return 0;
}
