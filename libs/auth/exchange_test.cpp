/*
 * Checks the exchange without a network: the address and body that would be sent, and how an
 * answer is read. Answers run through json_record and then read_backend_answer, the same two steps
 * exchange_code takes after the transport has answered. Expiry times go to read_token_answer
 * directly, since only the rounding and the limits are of interest there.
 */
#include "auth/exchange.hpp"

#include <gtest/gtest.h>

namespace tessary::auth {
namespace {

TEST(Exchange, RouteAndBody) {
  // Two slashes at the end of the site show that all of them are removed, not just one.
  EXPECT_EQ((ExchangeRoute{"https://backend.example//", "tessary"}.url()), "https://backend.example/desktop/auth/exchange");
  // The body is compared as a whole string, so key order, compact form and the escaped quote in
  // the code are all fixed by this line.
  EXPECT_EQ(exchange::request_body({"https://b", "tessary"}, {"c\"ode", "verifier-1", "desktop"}),
            R"({"app":"tessary","client":"desktop","code":"c\"ode","verifier":"verifier-1"})");
}

TEST(Exchange, AnswersByStatus) {
  // The 200 rows pair accepted forms (extra members, white space around the object, 5.0 for 5)
  // with refusals for an empty, missing or wrongly typed member, an array, or text after the
  // object. The 400 row carries a known error word to show that the body is ignored for that
  // status.
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string code;  // empty: a token answer
    std::string message;
  } cases[] = {
      {200, R"({"token":"t","expiresAt":5,"userId":"u","other":[1]})", "", ""},
      {200, R"( {"token":"t","expiresAt":5.0,"userId":"u"} )", "", ""},
      {200, R"({"token":"","expiresAt":5,"userId":"u"})", "unavailable", "Sign-in failed (HTTP 200)"},
      {200, R"({"token":"t","userId":"u"})", "unavailable", "Sign-in failed (HTTP 200)"},
      {200, R"({"token":"t","expiresAt":"5","userId":"u"})", "unavailable", "Sign-in failed (HTTP 200)"},
      {200, R"({"token":"t","expiresAt":5,"userId":""})", "unavailable", "Sign-in failed (HTTP 200)"},
      {200, R"([{"token":"t","expiresAt":5,"userId":"u"}])", "unavailable", "Sign-in failed (HTTP 200)"},
      {200, R"({"token":"t","expiresAt":5,"userId":"u"} x)", "unavailable", "Sign-in failed (HTTP 200)"},
      {400, R"({"error":"code_expired"})", "invalid_request", "Invalid request."},
      {401, R"({"error":"legacy_code"})", "legacy_code", "This sign-in code belongs to an older app version."},
      {401, R"({"error":"app_mismatch"})", "invalid_code", "This sign-in code is not valid."},
      {401, R"({"error":"invalid_code"})", "invalid_code", "This sign-in code is not valid."},
      {401, R"({"error":"code_expired"})", "code_expired", "This sign-in code has expired."},
      {401, R"({"error":"client_mismatch"})", "client_mismatch", "This sign-in code belongs to another app."},
      {401, R"({"error":"unauthenticated"})", "unauthenticated", "This account is not available."},
      {401, R"({"error":"invalid_verifier"})", "invalid_verifier", "This sign-in was not started by this app."},
      {401, R"({"error":"code_already_used"})", "code_already_used", "This sign-in code was already used."},
      {401, R"({"error":"Code_Expired"})", "unavailable", "Sign-in failed (HTTP 401)"},
      {401, R"({"error":7})", "unavailable", "Sign-in failed (HTTP 401)"},
      {401, "", "unavailable", "Sign-in failed (HTTP 401)"},
      {401, "<html>no</html>", "unavailable", "Sign-in failed (HTTP 401)"},
      {429, "", "rate_limited", "Too many attempts. Try again later."},
      {503, "", "unavailable", "Authentication temporarily unavailable"},
      {302, "", "unavailable", "Authentication temporarily unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
    // An empty or HTML body gives no record, so those rows also cover a status that has to be read
    // without one.
    const auto result = exchange::read_backend_answer(c.status, exchange::json_record(c.body));
    if (c.code.empty()) {
      EXPECT_EQ(std::get<TokenAnswer>(result), (TokenAnswer{"t", 5, "u"}));
      continue;
    }
    // Must stop the test on a mismatch, because std::get below would throw on the other
    // alternative.
    ASSERT_TRUE(std::holds_alternative<ExchangeFailure>(result));
    EXPECT_EQ(std::get<ExchangeFailure>(result), (ExchangeFailure{c.code, c.message, c.status}));
    // Follows the failure into AuthError, proving that the user reads the exchange's message
    // unchanged, with no prefix added.
    const AuthError error = std::get<ExchangeFailure>(result).error();
    EXPECT_EQ(error.text(), c.message);
  }
}

TEST(Exchange, ExpiryIsRoundedHalfAwayFromZeroWithinRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The halves tell rounding away from zero from rounding to even, which would make 2.5 a 2.
  // 18446744073709551615 becomes 2^64 as a double, beyond the signed range, and is held at the
  // maximum. -0.4 rounds to negative zero, which the cast turns into 0.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"2.5", 3}, {"-2.5", -3}, {"2.4", 2}, {"1e300", kMax}, {"-1e300", kMin},
      {"9223372036854775807", kMax}, {"18446744073709551615", kMax}, {"-0.4", 0},
  };
  for (const auto& [number, want] : cases) {
    SCOPED_TRACE(number);
    // The number is pasted in as JSON text, so the parser meets each spelling as a backend would
    // send it, exponents and oversized integers included.
    auto record = exchange::json_record(R"({"token":"t","userId":"u","expiresAt":)" + number + "}");
    ASSERT_TRUE(record.has_value());
    auto answer = exchange::read_token_answer(*record);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->expires_at, want);
  }
}

}  // namespace
}  // namespace tessary::auth
