// The backend's answers: to the code exchange (read by its status) and to an access-token
// request, with the claims read from the token that one carries. What reads as a token answer
// came with status 200 and has a token and a user.
#include "auth/exchange.hpp"
#include "auth/token.hpp"
#include "fuzz/fuzz.hpp"

#include <sodium.h>

#include <array>
#include <string>

using namespace tessary;

namespace {

// A three-part token whose middle part is the given bytes, as the backend would encode them.
std::string token_around(std::string_view payload) {
  std::string middle(sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(middle.data(), middle.size(), reinterpret_cast<const unsigned char*>(payload.data()),
                    payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  middle.resize(middle.size() - 1);
  return "eyJhbGciOiJSUzI1NiJ9." + middle + ".c2ln";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::uint16_t, 6> kStatuses{200, 400, 401, 429, 500, 503};
  if (size == 0) return 0;
  const std::uint16_t status = kStatuses[data[0] % kStatuses.size()];
  const auto body = fuzz::text(data + 1, size - 1);

  const auto record = auth::exchange::json_record(body);
  const auto answer = auth::exchange::read_backend_answer(status, record);
  if (const auto* token = std::get_if<auth::TokenAnswer>(&answer)) {
    fuzz::check(status == 200 && !token->token.empty() && !token->user_id.empty(),
                "a token answer has a token and a user");
  }
  if (record) {
    if (auto token = record->find("token"); token != record->end() && token->is_string()) {
      (void)auth::token::read_token_claims(token->get_ref<const std::string&>());
    }
  }
  (void)auth::token::read_token_claims(body);
  (void)auth::token::read_token_claims(token_around(body));
  return 0;
}
