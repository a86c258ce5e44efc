/*
 * Lets the compiler's checked arithmetic detect overflow, and only then picks an end of the range
 * from the operands' signs.
 */
#pragma once

// Signed 64-bit arithmetic that stops at the ends of the range instead of wrapping.

#include <cstdint>
#include <limits>

namespace tessary::base {

inline constexpr std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // A sum overflows only when both operands have the same sign, so b alone tells which end was
  // passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline constexpr std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // Taking away a negative b can only pass the top: 0 minus the minimum gives the maximum.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline constexpr std::int64_t mul_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  // A zero operand cannot overflow, so it never reaches this sign test.
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

}  // namespace tessary::base
