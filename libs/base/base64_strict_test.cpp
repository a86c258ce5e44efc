/*
 * Runs a table of texts through the strict decoder and compares either the decoded bytes or the
 * exact fault message. Several rows hold more than one fault, such as "YQ\n" with a bad symbol and
 * a bad length, and so pin the order of the checks.
 */
#include "base/base64_strict.hpp"

#include <gtest/gtest.h>

namespace tessary::base {
namespace {

TEST(Base64Strict, DecodesCanonicalTextOnly) {
  struct Case {
    std::string_view text;
    std::string_view decoded;  // when it decodes
    // Empty marks a row that must decode, which keeps the empty text with its empty result a
    // success.
    std::string_view fault;    // when it does not
  };
  const Case cases[] = {
      {"", "", ""},
      {"YQ==", "a", ""},
      {"YWI=", "ab", ""},
      {"YWJj", "abc", ""},
      {"+/+/", "\xFB\xFF\xBF", ""},
      {"YQ", "", "Invalid input length."},
      {"YWJjZ", "", "Invalid input length."},
      {"YR==", "", "Invalid last symbol 82, offset 1."},
      {"YWJ=", "", "Invalid last symbol 74, offset 2."},
      {"Y===", "", "Invalid padding"},
      {"YQ=a", "", "Invalid symbol 61, offset 2."},
      {"Y-E=", "", "Invalid symbol 45, offset 1."},
      {" YQ==", "", "Invalid symbol 32, offset 0."},
      {"YQ==\n", "", "Invalid symbol 61, offset 2."},
      {"YQ\n", "", "Invalid symbol 10, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64_strict(c.text);
    if (c.fault.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(as_text(*r), c.decoded) << c.text;
    } else {
      EXPECT_EQ(r ? std::string("decoded") : r.error(), c.fault) << c.text;
    }
  }
}

}  // namespace
}  // namespace tessary::base
