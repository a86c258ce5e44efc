#pragma once

// The strict JSON reader: bytes into nlohmann values (object keys in byte order), with the
// hub's acceptance rules and fault texts, and the shared pieces of reading records from them.
//
// Rules: one value, then only white space (space, tab, line feed, carriage return); strings
// must be UTF-8; arrays and objects nest at most 127 levels. Numbers keep their kind: a
// non-negative integer is `number_unsigned` (up to 2^64-1), a negative one `number_integer`
// (down to -2^63), anything with a fraction or exponent, or an integer beyond those ranges,
// `number_float`. A key given twice in one object keeps its last value, and every such
// repetition in the value as read is listed in the document so that record readers can refuse
// it; repetitions inside a value that a later repetition of its key replaced are gone with it.

#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::base::strict_json {

inline constexpr std::size_t max_depth = 127;

// A syntax fault: the reader's description and where it was found (line from 1, column as a
// count of bytes within that line).
struct SyntaxError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}".
  std::string text() const;
};

// A key met a second time within one object.
struct RepeatedKey {
  std::string object;  // JSON pointer of the object ("" for the top level, "/rect", "/tools/a")
  std::string key;
  std::size_t line = 0;    // just after the repeated key
  std::size_t column = 0;
};

struct Document {
  nlohmann::json value;
  std::vector<RepeatedKey> repeated;  // in the order met, each in an object of `value`

  // The first key repeated in the object at `object_pointer`, or null.
  const RepeatedKey* repeated_in(std::string_view object_pointer) const;
  // The first key repeated anywhere in the value at `pointer`: in the object there or in any
  // object nested in it. Null when there is none.
  const RepeatedKey* repeated_within(std::string_view pointer) const;
};

Result<Document, SyntaxError> parse(std::string_view bytes);

// The JSON pointer of `key` inside the object at `object_pointer`.
std::string child_pointer(std::string_view object_pointer, std::string_view key);

// ---- Texts of record faults -------------------------------------------------------------

// The value found, as fault texts name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"...\"" (quoted form), "sequence" or "map".
std::string describe(const nlohmann::json& value);

std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// ---- Field values -------------------------------------------------------------------------
// Each gives the value or the text of its type fault.

template <class T>
using Read = Result<T>;

Read<std::uint64_t> read_u64(const nlohmann::json& value);                  // "u64"
Read<std::uint32_t> read_u32(const nlohmann::json& value);                  // "u32"
Read<std::int64_t> read_i64(const nlohmann::json& value);                   // "i64"
Read<double> read_f64(const nlohmann::json& value);                         // "f64", any number
Read<bool> read_bool(const nlohmann::json& value);                          // "a boolean"
Read<std::string> read_string(const nlohmann::json& value);                 // "a string"
Read<std::optional<std::string>> read_optional_string(const nlohmann::json& value);  // null: none
Read<std::vector<std::string>> read_string_list(const nlohmann::json& value);  // "a sequence" of strings

// An object whose every value `read_value` reads ("a map"), keys in byte order.
template <class T, class F>
Read<std::map<std::string, T>> read_map(const nlohmann::json& value, F read_value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, T> out;
  for (const auto& [key, member] : value.items()) {
    auto r = read_value(member);
    if (!r) return std::unexpected(std::move(r.error()));
    out.emplace(key, std::move(*r));
  }
  return out;
}

// ---- Records ------------------------------------------------------------------------------

using FieldReader = std::function<Result<void>(const nlohmann::json&)>;

struct Field {
  std::string_view key;
  bool required;  // a missing optional field keeps what its target holds (its default)
  FieldReader read;
};

// A field reader that stores what `read` gives into `target`.
template <class T, class F>
FieldReader into(T& target, F read) {
  return [&target, read](const nlohmann::json& v) -> Result<void> {
    auto r = read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    target = std::move(*r);
    return {};
  };
}

// Reads `value` as the record `name` ("struct Release") with `fields` in declared order.
// An object: listed keys are read in byte order of the keys, others skipped unseen; then the
// first missing required field fails "missing field `{}`". An array: read by position, at
// least up to the last required field ("invalid length {n}, expected {name} with {count}
// elements") and at most one element per field ("invalid length {n}, expected fewer elements
// in array"). Anything else: "invalid type: {}, expected {name}". Repeated keys are the
// caller's to check (`Document::repeated_in`): the value tree no longer has them.
Result<void> read_record(const nlohmann::json& value, std::string_view name,
                         std::span<const Field> fields);

// The first key repeated in the object at `object_pointer` that names one of `fields` (keys a
// record does not list may repeat, as they are skipped unseen), or null.
const RepeatedKey* first_repeated_field(const Document& doc, std::string_view object_pointer,
                                        std::span<const Field> fields);

}  // namespace tessary::base::strict_json
