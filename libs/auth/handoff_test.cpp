/*
 * Fixes both ends of the hand-off by example: the exact address sent to the browser, the addresses
 * that are refused, the first line taken from a request, and what each form of callback query
 * leads to. Results are compared as complete strings, so a change in pair order, encoding or
 * wording shows up as a failure. The functions are called directly, with no browser or listener
 * involved.
 */
#include "auth/handoff.hpp"

#include <gtest/gtest.h>

namespace tessary::auth::handoff {
namespace {

TEST(HandoffUrl, PairsInOrderAfterThePage) {
  // The rows cover no, one and several trailing slashes' worth of address forms, an address with
  // its own port, and a missing port and app, which leave no empty pair behind. The challenge
  // "C-_" shows that "-" and "_" pass through unencoded.
  struct Case {
    std::string account_url;
    std::optional<std::uint16_t> port;
    std::optional<std::string> app;
    std::string want;
  } cases[] = {
      {"https://app.example/account", 49152, "tessary",
       "https://app.example/account/desktop-auth?state=S1&port=49152&protocol=2&challenge=C-_&app=tessary"},
      {"https://app.example/account///", 8080, "tessary",
       "https://app.example/account/desktop-auth?state=S1&port=8080&protocol=2&challenge=C-_&app=tessary"},
      {"https://app.example", std::nullopt, std::nullopt,
       "https://app.example/desktop-auth?state=S1&protocol=2&challenge=C-_"},
      {"http://127.0.0.1:5000/a", 1, "t a&b",
       "http://127.0.0.1:5000/a/desktop-auth?state=S1&port=1&protocol=2&challenge=C-_&app=t+a%26b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account_url);
    auto url = build_handoff_url({c.account_url, "S1", "C-_", c.app, c.port});
    // The error text is streamed only when the assertion fails, so url.error() is not touched on a
    // good result.
    ASSERT_TRUE(url.has_value()) << url.error().text();
    EXPECT_EQ(*url, c.want);
  }
}

TEST(HandoffUrl, RefusesAddressesItCannotUse) {
  // This address is well formed and gets through the parser; the scheme test is what refuses it,
  // with a text that is known in full.
  auto ftp = build_handoff_url({"ftp://files.example/account", "S", "C", std::nullopt, std::nullopt});
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().text(), "The account URL of this build is not valid: unsupported scheme ftp");
  // This one fails in the parser. The end of its text comes from there, so only the variant and
  // the fixed prefix are checked.
  auto relative = build_handoff_url({"not an address", "S", "C", std::nullopt, std::nullopt});
  ASSERT_FALSE(relative.has_value());
  EXPECT_TRUE(relative.error().is<AuthError::InvalidAccountUrl>());
  EXPECT_TRUE(relative.error().text().starts_with("The account URL of this build is not valid: "));
}

// A head without CR LF counts as one line, while one that starts with CR LF has an empty first
// line and gives none. The byte FF can never occur in UTF-8.
TEST(RequestLine, FirstLineOfUtf8Only) {
  EXPECT_EQ(parse_request_line("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"), "GET /x HTTP/1.1");
  EXPECT_EQ(parse_request_line("GET /x"), "GET /x");
  EXPECT_EQ(parse_request_line("\r\nGET /x"), std::nullopt);
  EXPECT_EQ(parse_request_line(""), std::nullopt);
  EXPECT_EQ(parse_request_line("GET /\xff HTTP/1.1\r\n"), std::nullopt);
}

TEST(Callback, OutcomesOfTheQuery) {
  using Kind = CallbackFailure::Kind;
  // Paths differ between rows because only the query is read. State "SS" against "S" shows that a
  // common beginning is no match. "%FF" decodes to a byte that is not UTF-8 and is expected back
  // as U+FFFD, the three bytes EF BF BD.
  struct Case {
    std::string target;
    int want;  // 0 nothing, 1 code, 2 failure
    std::string code_or_text;
  } cases[] = {
      {"/favicon.ico", 0, ""},
      {"/?code=abc&state=S", 1, "abc"},
      {"/anything/at/all?state=S&code=a%2Bb+c", 1, "a+b c"},
      {"/?code=a&code=b&state=S", 1, "b"},
      {"/?code=abc&state=T", 2, "This sign-in was not started by this app (state mismatch)."},
      {"/?code=abc&state=SS", 2, "This sign-in was not started by this app (state mismatch)."},
      {"/?code=&state=S", 2, "Missing code or state in callback."},
      {"/?state=S", 2, "Missing code or state in callback."},
      {"/?", 2, "Missing code or state in callback."},
      {"/?&&x=1", 2, "Missing code or state in callback."},
      {"/?error=access_denied", 2, "Sign-in was refused: access_denied"},
      {"/?error=access_denied&error_description=Account+locked", 2, "Sign-in was refused: Account locked"},
      {"/?error=access_denied&error_description=", 2, "Sign-in was refused: access_denied"},
      {"/?error=x&state=S&code=abc", 2, "Sign-in was refused: x"},
      // An error whose state is not the flow's is no more trusted than a code with one.
      {"/?error=x&error_description=Go+away&state=T", 2,
       "This sign-in was not started by this app (state mismatch)."},
      {"/?error=x&state=", 2, "This sign-in was not started by this app (state mismatch)."},
      {"/?error=bad%FF", 2, "Sign-in was refused: bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto outcome = parse_callback(c.target, "S");
    // The numbers in the table are the positions of the alternatives in CallbackOutcome, so
    // reordering that variant breaks these rows. A mismatch has to stop the test, since std::get
    // below would throw.
    ASSERT_EQ(static_cast<int>(outcome.index()), c.want);
    if (c.want == 1) {
      EXPECT_EQ(std::get<Code>(outcome).value, c.code_or_text);
    } else if (c.want == 2) {
      EXPECT_EQ(std::get<CallbackFailure>(outcome).page_text(), c.code_or_text);
    }
  }
  // The table sees a failure only through its page text; this checks the kind itself, which
  // calling code can branch on.
  EXPECT_EQ(std::get<CallbackFailure>(parse_callback("/?code=a&state=T", "S")).kind, Kind::StateMismatch);
}

}  // namespace
}  // namespace tessary::auth::handoff
