#pragma once

// How a library opens an address in the user's browser without starting a program itself: the
// application implements this interface (the desktop's default handler, or a stand-in in tests
// and local runs) and hands it down.

#include "base/result.hpp"

#include <string>

namespace tessary::base {

// Hands an address to the user's default browser. Never a shell: the address is one argument.
class Opener {
 public:
  virtual ~Opener() = default;
  // Success, or the description of the failure.
  virtual Result<void> open(const std::string& address) = 0;
};

}  // namespace tessary::base
