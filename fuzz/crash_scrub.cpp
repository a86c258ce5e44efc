// The crash-report scrubber: after it no home folder, e-mail address, token or credential that it
// removes is left in a text; events (any JSON object) are scrubbed without fault.
#include "telemetry/scrub.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::optional<std::string> kHome = "/home/ada";
  const auto text = fuzz::text(data, size);

  std::string scrubbed(text);
  telemetry::scrub_text(scrubbed, kHome);
  fuzz::check(scrubbed.find(*kHome) == std::string::npos, "no home folder is left");

  const std::string once = telemetry::scrub_emails(telemetry::scrub_tokens(text));
  fuzz::check(telemetry::scrub_tokens(once) == once, "no token is left");
  fuzz::check(telemetry::scrub_emails(once) == once, "no e-mail address is left");
  const std::string secrets = telemetry::scrub_secrets(text);
  fuzz::check(telemetry::scrub_secrets(secrets) == secrets, "no credential is left");

  auto event = nlohmann::json::parse(text, nullptr, false);
  telemetry::scrub_event(event, kHome);
  return 0;
}
