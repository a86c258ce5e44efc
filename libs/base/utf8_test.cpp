#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::base {
namespace {

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},       // outside the basic plane
      {"\xC3", false},                  // truncated
      {"\xC0\xAF", false},              // overlong "/"
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xFF", false},
      {"ok\x80", false},                // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, TrimsEveryUnicodeSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_space("  beta \t\n"), "beta");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x y\xC2\xA0\xE2\x80\xA8"), "x y");  // U+3000, NBSP, U+2028
  EXPECT_EQ(trim_unicode_space(" \xC2\x85 "), "");                              // NEL
  EXPECT_EQ(trim_unicode_space("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim_unicode_space("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // zero-width space is not white space
}

}  // namespace
}  // namespace tessary::base
