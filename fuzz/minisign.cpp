// Minisign: key and signature files as read from outside, and a verification over the rest.
#include "base/minisign.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  // Three parts split at the first two form feeds: key file, signature file, message.
  const auto first = text.find('\f');
  const auto second = first == std::string_view::npos ? first : text.find('\f', first + 1);
  const auto key_text = text.substr(0, first);
  const auto sig_text = first == std::string_view::npos ? text : text.substr(first + 1, second - first - 1);
  const auto message = second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
  auto key = base::minisign::PublicKey::decode(key_text);
  (void)base::minisign::PublicKey::from_base64(key_text);
  auto signature = base::minisign::Signature::decode(sig_text);
  if (key && signature) {
    (void)base::minisign::verify(*key, message, *signature, false);
    (void)base::minisign::verify(*key, message, *signature, true);
  }
  return 0;
}
