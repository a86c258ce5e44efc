#pragma once

// The result of a fallible operation, and the macros that pass a failure on to the caller.
//
// `Result<T, E>` is `std::expected<T, E>` that the compiler will not let a caller drop
// unread: every function that can fail returns one, and a caller that means to ignore the
// outcome says so with a `(void)` cast. It converts both ways with `std::expected<T, E>`, so
// code written against either type keeps working.
//
//   Result<Config, std::string> load(const fs::path& path) {
//     TESSARY_TRY(bytes, read_text(path));         // returns read_text's failure unchanged
//     TESSARY_TRY_VOID(check_header(bytes));
//     return parse(bytes);
//   }
//
// The `_CO_` forms do the same inside a coroutine (`co_return`). The failure is moved into
// `std::unexpected`, so the calling function's error type must be constructible from it.

#include <expected>
#include <string>
#include <utility>

namespace tessary::base {

template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Result() = default;
  Result(const std::expected<T, E>& other) : std::expected<T, E>(other) {}
  Result(std::expected<T, E>&& other) : std::expected<T, E>(std::move(other)) {}
};

}  // namespace tessary::base

// Declares `name` as a reference to the value of `expr`, or returns its failure.
#define TESSARY_TRY(name, expr)                                                   \
  auto name##_result_ = (expr);                                                   \
  if (!name##_result_) return ::std::unexpected(std::move(name##_result_.error())); \
  auto& name = *name##_result_

// Returns the failure of `expr`, whose value (if any) is not needed.
#define TESSARY_TRY_VOID(expr)                                                 \
  do {                                                                         \
    auto tessary_result_ = (expr);                                             \
    if (!tessary_result_) return ::std::unexpected(std::move(tessary_result_.error())); \
  } while (false)

// The same two inside a coroutine.
#define TESSARY_CO_TRY(name, expr)                                                   \
  auto name##_result_ = (expr);                                                      \
  if (!name##_result_) co_return ::std::unexpected(std::move(name##_result_.error())); \
  auto& name = *name##_result_

#define TESSARY_CO_TRY_VOID(expr)                                                 \
  do {                                                                            \
    auto tessary_result_ = (expr);                                                \
    if (!tessary_result_) co_return ::std::unexpected(std::move(tessary_result_.error())); \
  } while (false)
