/*
 * Checks trimming, splitting and cutting with white space and characters of one to four bytes,
 * written as escaped bytes so that the exact sequences are visible.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::base {
namespace {

TEST(Utf8, TrimsEveryUnicodeSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_space("  beta \t\n"), "beta");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x y\xC2\xA0\xE2\x80\xA8"), "x y");  // U+3000, NBSP, U+2028
  EXPECT_EQ(trim_unicode_space(" \xC2\x85 "), "");                              // NEL
  EXPECT_EQ(trim_unicode_space("\xC3\xA9"), "\xC3\xA9");
  // U+200B comes right after the range U+2000 to U+200A that counts as white space, so this pins
  // the upper bound.
  EXPECT_EQ(trim_unicode_space("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // zero-width space is not white space
}

TEST(Utf8, SplitsAtRunsOfUnicodeSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_space("GET  /?a=1\tHTTP/1.1"), (V{"GET", "/?a=1", "HTTP/1.1"}));
  // The literal is broken up because a hex escape takes every hex digit that follows: "\x80a"
  // would be read as one escape.
  EXPECT_EQ(split_unicode_space(" \xE3\x80\x80" "a\xC2\xA0" "b "), (V{"a", "b"}));
  EXPECT_EQ(split_unicode_space("   "), V{});
  EXPECT_EQ(split_unicode_space(""), V{});
}

TEST(Utf8, TrimsTheEndOnly) {
  EXPECT_EQ(trim_unicode_space_end("  beta \t\n"), "  beta");
  EXPECT_EQ(trim_unicode_space_end("\xC2\xA0x\xE2\x80\xA8\n"), "\xC2\xA0x");
  EXPECT_EQ(trim_unicode_space_end(" \n "), "");
}

TEST(Utf8, APrefixEndsWithAWholeCharacter) {
  // Cutting these six bytes at 5 or 4 lands inside the second character and gives three bytes;
  // cutting at 2 lands inside the first and gives none.
  const std::string cjk = "\xE6\xBC\xA2\xE5\xAD\x97";  // two characters of three bytes
  const std::string emoji = "a\xF0\x9F\x98\x80";        // one byte, then one of four
  struct Case {
    std::string text;
    std::size_t max;
    std::string prefix;
  } cases[] = {
      {"abc", 3, "abc"}, {"abc", 10, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}, {"", 4, ""},
      {cjk, 6, cjk}, {cjk, 5, cjk.substr(0, 3)}, {cjk, 4, cjk.substr(0, 3)}, {cjk, 3, cjk.substr(0, 3)},
      {cjk, 2, ""}, {emoji, 4, "a"}, {emoji, 2, "a"}, {emoji, 5, emoji},
      {"\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " at most " + std::to_string(c.max));
    EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix);
  }
}

}  // namespace
}  // namespace tessary::base
