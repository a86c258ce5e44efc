// The browser's return to the sign-in listener: a request head as the listener reads it, its
// request line and the callback address in it. A code is never empty, and the failure page shows
// the account site's text without markup of its own.
#include "auth/handoff.hpp"
#include "auth/loopback.hpp"
#include "base/utf8.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;
namespace handoff = auth::handoff;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kState = "0123456789abcdef0123456789abcdef";
  const auto line = handoff::parse_request_line(fuzz::text(data, size));
  if (!line) return 0;
  const auto parts = base::split_unicode_space(*line);
  if (parts.size() < 2) return 0;
  const auto outcome = handoff::parse_callback(parts[1], kState);
  if (const auto* code = std::get_if<handoff::Code>(&outcome)) {
    fuzz::check(!code->value.empty(), "a code is never empty");
  } else if (const auto* failure = std::get_if<handoff::CallbackFailure>(&outcome)) {
    const std::string text = failure->page_text();
    fuzz::check(auth::loopback::escape_html(text).find_first_of("<>\"") == std::string::npos,
                "the page's text carries no markup");
    (void)auth::loopback::failure_page(text);
  }
  return 0;
}
