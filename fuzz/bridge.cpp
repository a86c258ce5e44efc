// The bridge's reading of a command request from the page: the path, the "Origin" and "Referer"
// headers, the invoke key and the arguments of the framework's own commands (one field each, in
// that order, cut at line feeds). Only a request from the hub's own page with the key passes.
#include "base/text.hpp"
#include "framework/bridge_protocol.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kKey = "k3y-0f-th1s-pr0cess";
  const auto [path, origin_header, referer, key, body] = fuzz::fields<5>(fuzz::text(data, size));

  const std::string origin = framework::request_origin(origin_header, referer);
  const framework::BridgeRequest request{"POST", origin, framework::kMainWindowLabel, key};
  const bool passed = framework::check_bridge_request(request, kKey).has_value();
  fuzz::check(passed == (origin == framework::kPageOrigin && key == kKey), "only our page with the key passes");

  const auto command = framework::ipc_command(path);
  if (!command) return 0;
  fuzz::check(!command->empty() && base::is_utf8(*command), "a command has a name in UTF-8");
  framework::Invocation call;
  call.command = *command;
  call.body = to_bytes(body);
  framework::EventListeners listeners;
  if (auto answer = framework::framework_command(*command, call, listeners)) {
    (void)framework::http_answer(std::move(*answer));
  }
  (void)framework::event_script(*command, "null");
  return 0;
}
