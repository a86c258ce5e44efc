#pragma once

// Strict Base64 for what arrives as Base64 from outside (minisign keys and signatures in
// settings, feeds and catalogs): only the canonical encoding of a byte string decodes, so no two
// texts stand for the same bytes, and a refusal says what was wrong and where. Pure functions;
// any thread.

#include "base/bytes.hpp"
#include "base/result.hpp"

#include <string>
#include <string_view>

namespace tessary::base {

// Decodes standard Base64 (A-Z, a-z, 0-9, "+", "/") with "=" padding in its canonical form and
// no stray bits after the last byte. A fault is described by its kind and place:
// "Invalid symbol {byte}, offset {i}.", "Invalid input length.", "Invalid padding" or
// "Invalid last symbol {byte}, offset {i}.".
Result<Bytes> decode_base64_strict(std::string_view text);

// A text file carried as Base64 (a minisign key or signature file in a setting or a document):
// white space trimmed at both ends, strictly decoded, and UTF-8; else the reason:
// "not base64: {}" or "not UTF-8 text".
Result<std::string> decode_base64_text(std::string_view text);

}  // namespace tessary::base
