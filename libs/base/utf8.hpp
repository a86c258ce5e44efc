#pragma once

// Walking well-formed UTF-8 by code point, and trimming and splitting it at Unicode white space,
// as the configuration and user texts are read. The callers check the text is UTF-8 first
// (`is_utf8` in text.hpp). Pure functions; any thread.

#include "base/text.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tessary::base {

// The code point that starts at `text[i]`, advancing `i` past it; none (and `i` unchanged) when
// no well-formed UTF-8 sequence starts there or `i` is at the end.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// `text` (well-formed UTF-8) without the Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);
// `text` (well-formed UTF-8) without the Unicode white space at its end.
std::string_view trim_unicode_space_end(std::string_view text);

// The longest start of `text` (well-formed UTF-8) that holds at most `max_bytes` bytes and ends
// where a code point ends: no character is cut in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The pieces of `text` (well-formed UTF-8) between runs of Unicode white space, empty pieces
// left out.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace tessary::base
