#include "telemetry/scrub.hpp"

#include <gtest/gtest.h>

namespace tessary::telemetry {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(Scrub, Tokens) {
  const Case cases[] = {
      {"Authorization: Bearer abc.DEF-123/+=_~x done", "Authorization: Bearer [redacted] done"},
      {"bearer xyz", "bearer [redacted]"},
      {"BASIC dXNlcjpwYXNz", "BASIC [redacted]"},
      {"xBearer abc", "xBearer abc"},          // glued to a letter: no word start
      {"1bearer abc", "1bearer abc"},          // glued to a digit
      {"-bearer abc", "-bearer abc"},
      {"(bearer abc)", "(bearer [redacted])"},
      {"bearer ", "bearer "},                  // nothing after the keyword
      {"bearer  two", "bearer  two"},          // an empty run changes nothing
      {"token eyJabcd.efgh.i end", "token [jwt] end"},
      {"eyJabcd.efg.i", "eyJabcd.efg.i"},      // second part of 3 characters
      {"eyJ.abcd.e", "eyJ.abcd.e"},            // first part of 3 characters
      {"eyJabcd.efgh.", "eyJabcd.efgh."},      // empty third part
      {"eyJabcd.efgh", "eyJabcd.efgh"},        // two parts only
      {"xeyJabcd.efgh.i", "xeyJabcd.efgh.i"},  // not at a word start
      {"a eyJa_b-.c_d-.e-f_g.h", "a [jwt].h"},
      {"nothing here", "nothing here"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(scrub_tokens(c.input), c.expected);
  }
}

TEST(Scrub, SecretsInAddressesAndCookieHeaders) {
  const Case cases[] = {
      {"GET https://a.example/cb?code=4/0Ab-x_y&state=s1 done", "GET https://a.example/cb?code=[redacted]&state=s1 done"},
      {"https://a.example/?access_token=eyX.y&id_token=abc&refresh_token=r%2Bt#frag",
       "https://a.example/?access_token=[redacted]&id_token=[redacted]&refresh_token=[redacted]#frag"},
      {"https://a.example/cb#access_token=abc&expires_in=3600", "https://a.example/cb#access_token=[redacted]&expires_in=3600"},
      {"/s3/x?X-Amz-Credential=AK%2F1&X-Amz-Signature=f00d&X-Amz-Security-Token=t",
       "/s3/x?X-Amz-Credential=[redacted]&X-Amz-Signature=[redacted]&X-Amz-Security-Token=[redacted]"},
      {"?KEY=1&Api_Key=2&client_secret=3&password=4&token=5&sig=6", "?KEY=[redacted]&Api_Key=[redacted]&client_secret=[redacted]&password=[redacted]&token=[redacted]&sig=[redacted]"},
      {"\"https://a.example/?token=abc\" and 'x?key=v'", "\"https://a.example/?token=[redacted]\" and 'x?key=[redacted]'"},
      {"<a href=\"/p?a=1&amp;token=t\">", "<a href=\"/p?a=1&amp;token=[redacted]\">"},
      {"?token=&code=", "?token=&code="},                                 // nothing to redact
      {"?error_code=42&zipcode=1&keyboard=de&monkey=1", "?error_code=42&zipcode=1&keyboard=de&monkey=1"},
      {"token=abc code=def", "token=abc code=def"},                       // not a parameter
      {"?page=2&sort=name", "?page=2&sort=name"},
      {"Cookie: session=abc; theme=dark\r\nHost: x", "Cookie: [redacted]\r\nHost: x"},
      {"set-cookie:\tid=1; Path=/; HttpOnly\nnext", "set-cookie:\t[redacted]\nnext"},
      {"Set-Cookie: a=b", "Set-Cookie: [redacted]"},
      {"xCookie: a=b", "xCookie: a=b"},                                   // not at a word start
      {"Cookie:", "Cookie:"},
      {"cookies are fine", "cookies are fine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(scrub_secrets(c.input), c.expected);
    std::string text = c.input;
    scrub_text(text, std::nullopt);
    EXPECT_EQ(text, c.expected);
  }
}

// What the page's scrubber redacts by name, the native one redacts too: camel-case names,
// authorization headers of any scheme, the user information of addresses, and the values of
// credential-like keys in texts and at any depth of an event. Text rows are an event's message.
TEST(Scrub, CredentialNamesHeadersAndAddresses) {
  struct Row {
    bool event;  // input and expected are events (JSON); otherwise the message's text
    const char* input;
    const char* expected;
  };
  const Row rows[] = {
      {false, "GET /cb?accessToken=abc&refreshToken=d.e&state=s1", "GET /cb?accessToken=[redacted]&refreshToken=[redacted]&state=s1"},
      {false, "?APIKey=1&clientSecret=2&codeVerifier=3&idToken=4&X-Goog-Signature=5",
       "?APIKey=[redacted]&clientSecret=[redacted]&codeVerifier=[redacted]&idToken=[redacted]&X-Goog-Signature=[redacted]"},
      // An acronym before the last word: the word still counts.
      {false, "?clientAPIKey=1&myAPIToken=2&userIDs=3", "?clientAPIKey=[redacted]&myAPIToken=[redacted]&userIDs=3"},
      {false, "?monkey=1&keyboardLayout=de&tokenType=bearer&errorCode=7", "?monkey=1&keyboardLayout=de&tokenType=bearer&errorCode=7"},
      {false, "Authorization: Token 9f8e7d\nnext", "Authorization: [redacted]\nnext"},
      {false, "authorization: Digest username=\"ada\", realm=\"r\", nonce=\"n1\", response=\"6629fae4\"",
       "authorization: [redacted]"},
      {false, "Proxy-Authorization: Negotiate YIIabc==", "Proxy-Authorization: [redacted]"},
      {false, "Authorization: Bearer abc", "Authorization: [redacted]"},
      {false, "xAuthorization: Token a", "xAuthorization: Token a"},  // not at a word start
      {false, "GET https://ada:s3cret@host/p?x=1 failed", "GET https://[redacted]@host/p?x=1 failed"},
      {false, "ssh://tok3n@git.example.com:22/r and https://a@b.example:c@h", "ssh://[redacted]@git.example.com:22/r and https://[redacted]@h"},
      {false, "https://host.example/a@b mail ada@example.com", "https://host.example/a@b mail [email]"},
      {false, "answer {\"refresh_token\":\"r1\",\"password\":\"p \\\" w\",\"user\":\"u\"}",
       "answer {\"refresh_token\":\"[redacted]\",\"password\":\"[redacted]\",\"user\":\"u\"}"},
      {false, "{\"accessToken\" : 12345, \"expiresIn\": 3600, \"Authorization\": \"Token t\"}",
       "{\"accessToken\" : [redacted], \"expiresIn\": 3600, \"Authorization\": \"[redacted]\"}"},
      {false, "{'password': 'it\\'s', 'name': 'x'}", "{'password': '[redacted]', 'name': 'x'}"},
      // A JSON text inside a JSON text: an inner quote is \\\" and the value ends at \".
      {false, "body \"{\\\"password\\\":\\\"a\\\\\\\"b\\\",\\\"n\\\":1}\"", "body \"{\\\"password\\\":\\\"[redacted]\\\",\\\"n\\\":1}\""},
      {false, "cut {\"password\":\"abc", "cut {\"password\":\"[redacted]"},
      {false, "{\"token\": {\"id\": 1}, \"password\": \"\", \"tokens\": \"x\", \"token_type\": \"bearer\"}",
       "{\"token\": {\"id\": 1}, \"password\": \"\", \"tokens\": \"x\", \"token_type\": \"bearer\"}"},
      {true, R"({"extra": {"password": "x", "deep": {"refreshToken": ["a", {"n": "b"}], "count": 2, "note": "ok"}}})",
       R"({"extra": {"password": "[redacted]", "deep": {"refreshToken": ["[redacted]", {"n": "[redacted]"}], "count": 2, "note": "ok"}}})"},
      {true, R"({"request": {"headers": {"Proxy-Authorization": "Digest response=\"x\"", "X-Api-Key": "k"}, "header_list": [["authorization", "Token t"], ["Accept", "*/*"]]}})",
       R"({"request": {"headers": {"Proxy-Authorization": "[redacted]", "X-Api-Key": "[redacted]"}, "header_list": [["authorization", "[redacted]"], ["Accept", "*/*"]]}})"},
      {true, R"({"breadcrumbs": {"values": [{"message": "signed in", "data": {"accessToken": "t", "client_secret": "s", "status_code": 200}}]}})",
       R"({"breadcrumbs": {"values": [{"message": "signed in", "data": {"accessToken": "[redacted]", "client_secret": "[redacted]", "status_code": 200}}]}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    nlohmann::json event = row.event ? nlohmann::json::parse(row.input) : nlohmann::json{{"message", row.input}};
    scrub_event(event, std::nullopt);
    const nlohmann::json expected =
        row.event ? nlohmann::json::parse(row.expected) : nlohmann::json{{"message", row.expected}};
    EXPECT_EQ(event, expected);
  }
}

TEST(Scrub, ANulByteIsNoCredentialOrAddressCharacter) {
  using namespace std::string_literals;
  EXPECT_EQ(scrub_tokens("Bearer abc\0def"s), "Bearer [redacted]\0def"s);
  EXPECT_EQ(scrub_tokens("Bearer \0abc"s), "Bearer \0abc"s);
  EXPECT_EQ(scrub_emails("keep\0ada@example.com"s), "keep\0[email]"s);
  EXPECT_EQ(scrub_secrets("?token=abc\0rest"s), "?token=[redacted]\0rest"s);
}

TEST(Scrub, Emails) {
  const Case cases[] = {
      {"mail ada@example.com.", "mail [email]."},
      {"ada.l+x%y_z-1@mail.example.co.uk", "[email]"},
      {"@example.com", "@example.com"},
      {"ada@localhost", "ada@localhost"},
      {"ada@.example.com", "ada@.example.com"},
      {"ada@-example.com", "ada@-example.com"},
      {"ada@example..com", "ada@example..com"},
      {"ada@example.com-", "[email]-"},
      // The domain of the first runs up to the second "@", whose local part may not reach back.
      {"a@b.c@d.e", "[email]@d.e"},
      {"x a@b.c y@d.e", "x [email] [email]"},
      {"no at sign", "no at sign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(scrub_emails(c.input), c.expected);
  }
}

TEST(Scrub, HomeFolder) {
  struct HomeCase {
    const char* home;
    const char* input;
    const char* expected;
  };
  const HomeCase cases[] = {
      {"/home/ada", "/home/ada/file and /home/adam/x", "~/file and ~m/x"},
      {"/", "/etc/x", "/etc/x"},  // one byte: nothing replaced
      {"C:\\Users\\ada", "C:\\\\Users\\\\ada\\\\x C:\\Users\\ada\\y C:/Users/ada/z", "~\\\\x ~\\y ~/z"},
      {"/home/ada", "ada@example.com Bearer tok /home/ada", "[email] Bearer [redacted] ~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string text = c.input;
    scrub_text(text, usable_home(c.home));
    EXPECT_EQ(text, c.expected);
  }
  std::string text = "/home/ada";
  scrub_text(text, std::nullopt);
  EXPECT_EQ(text, "/home/ada");
  EXPECT_EQ(usable_home("x"), std::nullopt);
  EXPECT_EQ(usable_home("/h\xff"), std::nullopt);
  EXPECT_EQ(usable_home(nullptr), std::nullopt);
}

TEST(Scrub, EventKeepsOnlyScrubbedTexts) {
  nlohmann::json event = {
      {"server_name", "ada-laptop"},
      {"message", "failed for ada@example.com"},
      {"logentry", {{"message", "at /home/ada/x"}}},
      {"user", {{"id", "u1"}, {"email", "ada@example.com"}, {"username", "ada"}, {"ip_address", "10.0.0.1"},
                {"data", {{"k", 1}}}}},
      {"contexts", {{"device", {{"type", "device"}, {"name", "ada-laptop"}, {"arch", "x86_64"}}},
                    {"os", {{"name", "Linux"}}}}},
      {"exception",
       {{"values",
         {{{"value", "open /home/ada/f"},
           {"stacktrace", {{"frames", {{{"filename", "/home/ada/src/a.cpp"}, {"abs_path", "/home/ada/src/a.cpp"}}}}}}}}}}},
      {"breadcrumbs", {{"values", {{{"message", "Bearer xyz"}, {"data", {{"url", "/cb?code=abc"}}}}}}}},
      {"tags", {{"/home/ada", "/home/ada"}}},
      {"extra", {{"deep", {{"list", {"ada@example.com", 3}}}}}},
      {"request",
       {{"url", "https://api.example/v1?token=t0k&page=2"},
        {"query_string", "code=c0de&state=s"},
        {"headers", {{"Authorization", "Basic dXNlcg=="}, {"Cookie", "session=abc"}, {"set-cookie", {"id=1", "x=2"}}}},
        {"cookies", {{"session", "abc"}}},
        {"header_list", {{"Cookie", "session=abc"}, {"Accept", "a@b.cd"}}}}},
      {"threads", {{"values", {{{"stacktrace", {{"frames", {{{"package", "/home/ada/lib.so"}}}}}}}}}}},
  };
  scrub_event(event, "/home/ada");
  const nlohmann::json expected = {
      {"message", "failed for [email]"},
      {"logentry", {{"message", "at ~/x"}}},
      {"user", {{"id", "u1"}}},
      {"contexts", {{"device", {{"type", "device"}, {"arch", "x86_64"}}}, {"os", {{"name", "Linux"}}}}},
      {"exception",
       {{"values",
         {{{"value", "open ~/f"}, {"stacktrace", {{"frames", {{{"filename", "~/src/a.cpp"}, {"abs_path", "~/src/a.cpp"}}}}}}}}}}},
      {"breadcrumbs", {{"values", {{{"message", "Bearer [redacted]"}, {"data", {{"url", "/cb?code=[redacted]"}}}}}}}},
      {"tags", {{"/home/ada", "~"}}},  // keys stay
      {"extra", {{"deep", {{"list", {"[email]", 3}}}}}},
      {"request",
       {{"url", "https://api.example/v1?token=[redacted]&page=2"},
        {"query_string", "code=[redacted]&state=s"},
        {"headers", {{"Authorization", "[redacted]"}, {"Cookie", "[redacted]"}, {"set-cookie", {"[redacted]", "[redacted]"}}}},
        {"cookies", {{"session", "[redacted]"}}},
        {"header_list", {{"Cookie", "[redacted]"}, {"Accept", "[email]"}}}}},
      {"threads", {{"values", {{{"stacktrace", {{"frames", {{{"package", "~/lib.so"}}}}}}}}}}},
  };
  EXPECT_EQ(event, expected);

  nlohmann::json no_id = {{"user", {{"email", "a@b.cd"}}}};
  scrub_event(no_id, std::nullopt);
  EXPECT_EQ(no_id, (nlohmann::json{{"user", nlohmann::json::object()}}));
}

}  // namespace
}  // namespace tessary::telemetry
