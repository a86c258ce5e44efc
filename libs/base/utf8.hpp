#pragma once

#include <string_view>

namespace tessary::base {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

// `text` (well-formed UTF-8) without the Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tessary::base
