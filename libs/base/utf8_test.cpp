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
  EXPECT_EQ(trim_unicode_space("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // zero-width space is not white space
}

TEST(Utf8, SplitsAtRunsOfUnicodeSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_space("GET  /?a=1\tHTTP/1.1"), (V{"GET", "/?a=1", "HTTP/1.1"}));
  EXPECT_EQ(split_unicode_space(" \xE3\x80\x80" "a\xC2\xA0" "b "), (V{"a", "b"}));
  EXPECT_EQ(split_unicode_space("   "), V{});
  EXPECT_EQ(split_unicode_space(""), V{});
}

TEST(Utf8, TrimsTheEndOnly) {
  EXPECT_EQ(trim_unicode_space_end("  beta \t\n"), "  beta");
  EXPECT_EQ(trim_unicode_space_end("\xC2\xA0x\xE2\x80\xA8\n"), "\xC2\xA0x");
  EXPECT_EQ(trim_unicode_space_end(" \n "), "");
}

}  // namespace
}  // namespace tessary::base
