/*
 * Compares whole rendered policies, so the order of directives and sources and the separators are
 * checked along with the additions.
 */
#include "framework/content_policy.hpp"

#include <gtest/gtest.h>

namespace tessary::framework {
namespace {

TEST(ContentPolicy, AppendsHashesToScriptsAndTheNonceToStyles) {
  ContentPolicy policy({{"default-src", {"'self'"}},
                        {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
                        {"style-src", {"'self'", "'unsafe-inline'"}},
                        {"object-src", {"'none'"}}});
  EXPECT_EQ(policy.text(),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
            "'unsafe-inline'; object-src 'none'");
  // The hashes bring their own quotes, as `render` appends them unchanged, while the nonce is a
  // bare number that gets its quotes and prefix there: 42 becomes 'nonce-42'.
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(policy.render(hashes, 42),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-a' 'sha256-b'; "
            "style-src 'self' 'unsafe-inline' 'nonce-42'; object-src 'none'");
  EXPECT_EQ(policy.render(hashes, std::nullopt).find("nonce"), std::string::npos);
}

}  // namespace
}  // namespace tessary::framework
