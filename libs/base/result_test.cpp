/*
 * Runs the same inputs through a plain function and a coroutine built from the TRY macros, and
 * expects both to give the same value or the first failure's text. The small helpers supply
 * failures from a Result with a value and from one without.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace tessary::base {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

Result<void> nonzero(int n) {
  if (n == 0) return std::unexpected(std::string("zero"));
  return {};
}

// Two digits as a number above zero: the first failure is passed on unchanged.
Result<int> two_digits(std::string_view text) {
  TESSARY_TRY(tens, parse_digit(text[0]));
  TESSARY_TRY(ones, parse_digit(text[1]));
  TESSARY_TRY_VOID(nonzero(tens * 10 + ones));
  return tens * 10 + ones;
}

// The view is copied into the coroutine's frame but its characters are not; here they are string
// literals, which outlive the run.
asio::awaitable<Result<int>> two_digits_later(std::string_view text) {
  TESSARY_CO_TRY(tens, parse_digit(text[0]));
  TESSARY_CO_TRY(ones, parse_digit(text[1]));
  TESSARY_CO_TRY_VOID(nonzero(tens * 10 + ones));
  co_return tens * 10 + ones;
}

// "zz" reports the first z only, while "00" passes both digit checks and fails in nonzero, as 0 *
// 10 + 0 is 0.
TEST(Result, TheFirstFailurePropagatesInFunctionsAndCoroutines) {
  const std::pair<std::string_view, std::expected<int, std::string>> cases[] = {
      {"42", 42}, {"x2", std::unexpected("not a digit: x")}, {"4y", std::unexpected("not a digit: y")},
      {"00", std::unexpected("zero")}, {"zz", std::unexpected("not a digit: z")},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::expected<int, std::string> direct = two_digits(text);
    EXPECT_EQ(direct, expected);
    asio::io_context io;
    std::optional<std::expected<int, std::string>> later;
    asio::co_spawn(io, two_digits_later(text), [&](std::exception_ptr, Result<int> r) { later = r; });
    // run returns when no work is left, so the coroutine has finished and later is set before the
    // comparison.
    io.run();
    EXPECT_EQ(later, expected);
  }
}

}  // namespace
}  // namespace tessary::base
