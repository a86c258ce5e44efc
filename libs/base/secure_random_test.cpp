#include "base/secure_random.hpp"

#include <gtest/gtest.h>

#include <set>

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
  EXPECT_NE(secure_random_u64(), secure_random_u64());
}

}  // namespace
}  // namespace tessary::base
