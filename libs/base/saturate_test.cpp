/*
 * Checks exact results and both ends of the range for each operation from a single table.
 */
#include "base/saturate.hpp"

#include <gtest/gtest.h>

namespace tessary::base {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Saturate, StopsAtTheEnds) {
  // kMax + kMin is exactly -1, so it must not saturate. kMax / 999 * 1000 lands just past kMax, a
  // narrow overflow. The table uses -kMax because -kMin cannot be represented.
  struct Case {
    char op;
    std::int64_t a, b, want;
  } cases[] = {
      {'+', 1, 2, 3},          {'+', kMax, 1, kMax},     {'+', kMin, -1, kMin},
      {'+', kMax, kMin, -1},   {'-', 5, 7, -2},          {'-', kMin, 1, kMin},
      {'-', kMax, -1, kMax},   {'-', 0, kMin, kMax},     {'*', 1000, 3, 3000},
      {'*', kMax / 999, 1000, kMax}, {'*', kMin / 999, 1000, kMin}, {'*', -kMax, -1000, kMax},
      {'*', kMax, -2, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << ' ' << c.op << ' ' << c.b);
    const auto got = c.op == '+' ? add_sat(c.a, c.b) : c.op == '-' ? sub_sat(c.a, c.b) : mul_sat(c.a, c.b);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace tessary::base
