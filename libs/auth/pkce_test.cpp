/*
 * Checks the sign-in helpers against fixed vectors first and fresh random output second. Random
 * values cannot be predicted, so those tests look at length, alphabet, repeats and the match
 * between a verifier and its challenge.
 */
#include "auth/handoff.hpp"
#include "auth/pkce.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tessary::auth {
namespace {

bool url_safe(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(pkce::challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // These 24 bits split into the six-bit groups 62, 63, 63, 62, the two digits where the URL
  // alphabet differs from plain base64, which would give "+//+".
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(pkce::base64_url(bytes), "-__-");
  EXPECT_EQ(pkce::base64_url({}), "");
}

TEST(Pkce, FreshPairsAndStatesHaveTheirShapes) {
  // Verifiers and states share one set, so a repeat of either kind within the 20 rounds fails the
  // insert.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto pair = pkce::make_pair();
    ASSERT_TRUE(pair.has_value());
    // 43 digits hold 32 bytes in unpadded base64: 40 for the first 30 bytes, 3 for the last two.
    EXPECT_EQ(pair->verifier.size(), 43u);
    EXPECT_TRUE(url_safe(pair->verifier)) << pair->verifier;
    EXPECT_EQ(pair->challenge, pkce::challenge_for(pair->verifier));
    EXPECT_EQ(pair->challenge.size(), 43u);
    EXPECT_TRUE(url_safe(pair->challenge));
    auto state = handoff::generate_state();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->size(), 32u);
    EXPECT_EQ(state->find_first_not_of("0123456789abcdef"), std::string::npos) << *state;
    EXPECT_TRUE(seen.insert(pair->verifier).second);
    EXPECT_TRUE(seen.insert(*state).second);
  }
}

TEST(Pkce, RandomBytesFillsLargeBuffersInPieces) {
  std::vector<std::uint8_t> buffer(1000, 0);
  ASSERT_TRUE(random_bytes(buffer).has_value());
  // 1000 zero bytes from a working generator would be a miracle; check every 256-byte piece.
  for (std::size_t at = 0; at < buffer.size(); at += 256) {
    // The last piece is short: it starts at 768 and ends at 1000, not 1024.
    const auto end = std::min(buffer.size(), at + 256);
    EXPECT_TRUE(std::any_of(buffer.begin() + at, buffer.begin() + end, [](auto b) { return b != 0; })) << at;
  }
}

}  // namespace
}  // namespace tessary::auth
