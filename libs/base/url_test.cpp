#include "base/url.hpp"

#include <gtest/gtest.h>

namespace tessary::base {
namespace {

TEST(Url, ParsesAndNormalises) {
  struct Case {
    const char* input;
    const char* href;
    const char* host;
    const char* origin;
  } cases[] = {
      {"https://example.com", "https://example.com/", "example.com", "https://example.com"},
      {"HTTPS://EXAMPLE.COM/A?B#C", "https://example.com/A?B#C", "example.com", "https://example.com"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x", "[::1]", "https://[::1]:8443"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]", "https://[2001:db8::1:0:0:1]"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", "https://[::ffff:c0a8:1]"},
      {"https://example.com:443/", "https://example.com/", "example.com", "https://example.com"},
      {"https://example.com:0080/", "https://example.com:80/", "example.com", "https://example.com:80"},
      {"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1", "https://127.0.0.1"},
      {"https:example.com/a/./b/../c", "https://example.com/a/c", "example.com", "https://example.com"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b", "example.com", "https://example.com"},
      {" https://ex\tample.com/a b\n ", "https://example.com/a%20b", "example.com", "https://example.com"},
      {"https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/", "example.com", "https://example.com"},
      {"https://example.com/%2e%2E/x/%2e", "https://example.com/x/", "example.com", "https://example.com"},
      {"https://example.com/?q='\"<>", "https://example.com/?q=%27%22%3C%3E", "example.com", "https://example.com"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://ex%41mple.com/", "https://example.com/", "example.com", "https://example.com"},
      {"https://example.com/\xC3\xA9", "https://example.com/%C3%A9", "example.com", "https://example.com"},
      {"mailto:someone@example.com", "mailto:someone@example.com", nullptr, "null"},
      {"data:text/plain,hi", "data:text/plain,hi", nullptr, "null"},
      {"file:///etc/passwd", "file:///etc/passwd", "", "null"},
      {"file://localhost/x", "file:///x", "", "null"},
      {"tessary://localhost/ipc/x", "tessary://localhost/ipc/x", "localhost", "null"},
      {"about:blank", "about:blank", nullptr, "null"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    if (c.host) EXPECT_EQ(url->host, std::string(c.host)) << c.input;
    else EXPECT_FALSE(url->host.has_value()) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(Url, RefusesWhatTheStandardRefuses) {
  for (const char* input : {"", "example.com", "//example.com", "1https://x", "https://", "https:///",
                            "http://", "https://exa mple.com/", "https://example.com:99999/",
                            "https://example.com:8a/", "https://[::1/", "https://[1:2:3:4:5:6:7:8:9]/",
                            "https://256.0.0.1/", "https://1.2.3.4.5/", "https://ex%00ample.com/",
                            "https://user@/", "https://a<b/"}) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

TEST(Url, FormUrlencodedNamesAndValues) {
  struct Case {
    std::string_view plain;
    std::string_view encoded;
  } cases[] = {
      {"abcXYZ019*-._", "abcXYZ019*-._"},
      {"a b+c", "a+b%2Bc"},
      {"=&?#/~'\"", "%3D%26%3F%23%2F%7E%27%22"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plain));
    EXPECT_EQ(form_urlencode(c.plain), c.encoded);
    EXPECT_EQ(form_urldecode(c.encoded), c.plain);
  }
  // Decoding alone: a stray "%" stays, lower-case digits count, and bytes that are not UTF-8
  // become U+FFFD.
  EXPECT_EQ(form_urldecode("100%"), "100%");
  EXPECT_EQ(form_urldecode("%zz%4a"), "%zzJ");
  EXPECT_EQ(form_urldecode("a%FFb"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(form_urldecode("Account+locked"), "Account locked");
}

}  // namespace
}  // namespace tessary::base
