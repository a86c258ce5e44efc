#pragma once

// Randomness for secrets (sign-in verifiers and states, the command bridge's invoke key, the
// editor link's token, the page's policy nonces): the system's cryptographically secure
// generator through OpenSSL. Any thread.

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tessary::base {

// Bytes from the system's cryptographically secure generator. Stops the process when the
// generator fails: nothing that needs these bytes can go on without them.
void secure_random(std::span<std::uint8_t> out);
// The same for callers that report the failure themselves: the whole buffer, or the
// generator's description of why it failed (the buffer's contents are then unspecified).
Result<void> try_secure_random(std::span<std::uint8_t> out);
std::uint64_t secure_random_u64();
// `bytes` random bytes written as lower-case hexadecimal.
std::string secure_random_hex(std::size_t bytes);

}  // namespace tessary::base
