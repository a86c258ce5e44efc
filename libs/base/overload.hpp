#pragma once

// A visitor made of several callables, for std::visit: `std::visit(Overload{[](A&) {...},
// [](B&) {...}}, v)`.

namespace tessary::base {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// clang before 17 deduces no aggregate's template arguments without this guide.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace tessary::base
