/*
 * Checks the hexadecimal writer on its own first, then uses it to compare a digest fed in pieces
 * with the one-call form.
 */
#include "base/digest.hpp"

#include <gtest/gtest.h>

namespace tessary::base {
namespace {

TEST(Digest, Sha256InPiecesEqualsAtOnceAndHexIsLowerCase) {
  EXPECT_EQ(hex_lower("abc"), "616263");
  EXPECT_EQ(hex_lower(""), "");
  // One byte has its high bit set, the other needs its leading zero kept.
  EXPECT_EQ(hex_lower("\xff\x0a"), "ff0a");
  EXPECT_EQ(Sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a");
  pieces.update("");
  pieces.update("bc");
  const auto d = pieces.finish();
  EXPECT_EQ(hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())), Sha256::hex("abc"));
}

}  // namespace
}  // namespace tessary::base
