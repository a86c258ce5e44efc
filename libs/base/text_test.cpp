#include "base/text.hpp"

#include <gtest/gtest.h>

namespace tessary::base {
namespace {

TEST(Text, Utf8Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},        // U+1F600
      {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
      {"\xC0\x80", false},               // overlong NUL
      {"\xE0\x80\xAF", false},           // overlong
      {"\xED\xA0\x80", false},           // a surrogate
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\xE2\x82", false},               // cut short
      {"\x80", false},                   // lone continuation byte
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << quoted(c.bytes);
}

TEST(Text, LossyReplacesEachMaximalIllFormedPart) {
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");  // one replacement for a cut sequence
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Text, QuotedForm) {
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", R"("")"},
      {"lumetto", R"("lumetto")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"line\nfeed\rtab\t", R"("line\nfeed\rtab\t")"},
      {"nul\0!"sv, R"("nul\0!")"},
      {"\x01\x1B\x7F", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xFF\xFE", R"("\xFF\xFE")"},
      {"a\xE2\x82z", R"("a\xE2\x82z")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.bytes), c.expected);
}

}  // namespace
}  // namespace tessary::base
