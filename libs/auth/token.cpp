/*
 * Reads display claims out of a three-part token and keeps one access token with its expiry. Claim
 * reading does not fail: whatever cannot be read stays unset. The cache pairs its slot with a
 * generation number, so that a token requested before a `clear` is not stored after it.
 */
#include "auth/token.hpp"

#include "base/saturate.hpp"
#include "base/strict_json.hpp"

#include <sodium.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tessary::auth {

namespace token {

namespace {

// Padding is stripped first, so padded and unpadded text both decode. The buffer is as long as the
// text, which is enough because four digits give three bytes.
std::optional<std::string> decode_payload(std::string_view part) {
  while (!part.empty() && part.back() == '=') part.remove_suffix(1);
  if (part.empty()) return std::nullopt;
  std::vector<unsigned char> out(part.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), part.data(), part.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::int64_t truncate_seconds(double value) {
  const double whole = std::trunc(value);
  // The bound is 2^63; converting a double at or beyond it would be undefined, so such values are
  // clamped. Within range, 1.9 gives 1 and -1.9 gives -1.
  if (whole >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (whole <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

}  // namespace

TokenClaims read_token_claims(std::string_view token) {
  TokenClaims claims;
  std::vector<std::string_view> parts;
  // Empty parts are kept: "a..c" counts as three, and its empty payload is refused later.
  for (std::size_t start = 0;;) {
    const auto dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return claims;
  const auto payload = decode_payload(parts[1]);
  if (!payload) return claims;
  auto doc = base::strict_json::parse(*payload);
  if (!doc || !doc->value.is_object()) return claims;
  const auto& object = doc->value;
  if (auto it = object.find("exp"); it != object.end() && it->is_number()) {
    const double value = it->get<double>();
    if (std::isfinite(value)) claims.exp = truncate_seconds(value);
  }
  if (auto it = object.find("email"); it != object.end() && it->is_string()) claims.email = it->get<std::string>();
  if (auto it = object.find("name"); it != object.end() && it->is_string()) claims.name = it->get<std::string>();
  return claims;
}

}  // namespace token

std::optional<AccessToken> AccessTokenCache::fresh(std::int64_t now_ms) const {
  std::lock_guard lock(slot_mutex_);
  // Exactly 60 seconds left is already too little: at 100'000 a token expiring at 160'000 is not
  // returned.
  if (slot_ && base::sub_sat(slot_->expires_at, now_ms) > 60'000) return slot_;
  return std::nullopt;
}

void AccessTokenCache::clear() {
  // Raised before the lock is taken: a late put either stores first and is wiped below, or comes
  // after and finds a different number.
  generation_.fetch_add(1);
  std::lock_guard lock(slot_mutex_);
  slot_.reset();
}

void AccessTokenCache::put_if_current(AccessToken token, std::uint64_t generation) {
  std::lock_guard lock(slot_mutex_);
  if (generation_.load() != generation) return;
  slot_ = std::move(token);
}

}  // namespace tessary::auth
