/*
 * Tests the random source by what shows from outside: the hex form gives two lowercase digits per
 * byte, and the buffer form reports success and fills the buffer to its end.
 */
#include "base/secure_random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace tessary::base {
namespace {

TEST(SecureRandom, HexOfTheAskedLengthAndNeverTheSameTwice) {
  std::set<std::string> seen;
  for (std::size_t bytes : {0u, 1u, 16u, 32u, 1000u}) {
    SCOPED_TRACE(bytes);
    const std::string text = secure_random_hex(bytes);
    EXPECT_EQ(text.size(), bytes * 2);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    if (bytes >= 16) {
      EXPECT_TRUE(seen.insert(text).second);
    }
  }
  // Two fair 64-bit draws match by chance about once in 2^64 runs.
  EXPECT_NE(secure_random_u64(), secure_random_u64());
}

TEST(SecureRandom, TheReportingFormFillsTheWholeBuffer) {
  // Zero bytes from a working generator in any 64-byte stretch would be a miracle.
  std::vector<std::uint8_t> buffer(4096, 0);
  // The size is a multiple of 64, so the last stretch, 4032 to 4096, ends exactly at the buffer's
  // end.
  ASSERT_TRUE(try_secure_random(buffer).has_value());
  for (std::size_t at = 0; at < buffer.size(); at += 64) {
    SCOPED_TRACE(at);
    EXPECT_TRUE(std::any_of(buffer.begin() + at, buffer.begin() + at + 64, [](auto b) { return b != 0; }));
  }
  // An empty buffer counts as success, not as a failure.
  EXPECT_TRUE(try_secure_random({}).has_value());
}

}  // namespace
}  // namespace tessary::base
