#pragma once

// Reading the records that the front end sends, from a document of the strict JSON reader.
//
// One rule for repeated keys: a key given twice anywhere in the value read (in the object at
// its pointer or in any object nested in it, whether the reader uses that part or ignores it)
// refuses the whole value. A repeat inside a value that a later repeat of its key replaced is
// gone with that value and does not count.

#include "base/result.hpp"
#include "base/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tessary::native_surface {

// The value at `pointer` in the document; null when there is none.
const nlohmann::json& value_at(const base::strict_json::Document& document,
                               std::string_view pointer);

// Fails "duplicate field `{}`", naming the first key met twice anywhere in the value at
// `pointer`.
base::Result<void> refuse_repeats_within(const base::strict_json::Document& document,
                                         std::string_view pointer);

}  // namespace tessary::native_surface
