#pragma once

// User texts and outside bytes: the UTF-8 check, the lossy conversion of any bytes to UTF-8, and
// the quoted form in which error texts show names and values taken from outside. Pure
// functions; any thread.

#include <string>
#include <string_view>

namespace tessary::base {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool is_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The quoted form in which user texts show names and values: the text in double quotes,
// `"` and `\` preceded by a backslash, control characters as \n, \r, \t, \0 or \u{hex}, and
// every byte that is not part of well-formed UTF-8 as \x and two upper-case hex digits.
std::string quoted(std::string_view bytes);

}  // namespace tessary::base
