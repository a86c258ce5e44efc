#pragma once

// Reading the records that the front end sends, from a document of the strict JSON reader.

#include "base/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tessary::native_surface {

// The value at `pointer` in the document; null when there is none.
const nlohmann::json& value_at(const base::strict_json::Document& document,
                               std::string_view pointer);

// Reads `value`, found at `pointer` in the document, as the record `name` with `fields`
// (`strict_json::read_record`); first fails "duplicate field `{}`" when the object at
// `pointer` gave a key twice.
std::expected<void, std::string> read_record_at(const base::strict_json::Document& document,
                                                std::string_view pointer,
                                                const nlohmann::json& value, std::string_view name,
                                                std::span<const base::strict_json::Field> fields);

}  // namespace tessary::native_surface
