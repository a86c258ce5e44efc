#include "base/url.hpp"

#include "base/text.hpp"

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
      {"https://a/p^q?r^s#t^u", "https://a/p%5Eq?r^s#t^u", "a", "https://a"},
      {"foo://h/p^q", "foo://h/p%5Eq", "h", "null"},
      {"mailto:a^b", "mailto:a^b", nullptr, "null"},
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

// A host must never be cut short: a NUL byte, raw or percent-encoded, refuses the address
// whether the rest of the host is ASCII or not, and A-labels must decode to valid labels.
TEST(Url, HostsAreWholeAndALabelsValid) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    const char* href;  // null: refused
  } cases[] = {
      {"https://trusted.example%00.b\xC3\xBCvil.test/path"s, nullptr},
      {"https://trusted.example\0.b\xC3\xBCvil.test/path"s, nullptr},
      {"https://trusted.example%00.evil.test/path"s, nullptr},
      {"https://trusted.example\0.evil.test/path"s, nullptr},
      {"https://b\xC3\xBC" "cher.example%00/"s, nullptr},
      {"https://b\xC3\xBC" "cher.example\0/"s, nullptr},
      {"https://%00/"s, nullptr},
      {"https://b\xC3\xBC" "cher%2F.example/"s, nullptr},
      {"https://b\xC3\xBC" "cher%3A1.example/"s, nullptr},
      {"https://b\xC3\xBC" "cher.exa%25mple/"s, nullptr},
      {"foo://a\0b/"s, nullptr},
      {"foo://a%00b/"s, "foo://a%00b/"},  // an opaque host keeps its escapes
      {"https://xn--bcher-kva.example/"s, "https://xn--bcher-kva.example/"},
      {"https://XN--Bcher-KVA.example/"s, "https://xn--bcher-kva.example/"},
      {"https://a.xn--zca/"s, "https://a.xn--zca/"},
      {"https://xn--a.example/"s, nullptr},      // decodes to U+0080, a control
      {"https://www.xn--a/"s, nullptr},
      {"https://xn--/"s, nullptr},               // empty Punycode
      {"https://xn--bcher-kva-/"s, nullptr},     // broken Punycode
      {"https://xn--ab-cia.example/"s, nullptr}, // decodes to an upper-case letter
      {"https://-a.b\xC3\xBC" "cher.example/"s, "https://-a.xn--bcher-kva.example/"},
      {"https://B\xC3\x9C" "CHER.example/"s, "https://xn--bcher-kva.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::quoted(c.input));
    auto url = parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << url->href();
    } else {
      ASSERT_TRUE(url.has_value()) << url.error();
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

}  // namespace
}  // namespace tessary::base
