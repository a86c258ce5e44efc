/*
 * Looks a record up by JSON pointer and checks it for repeated keys, giving null or success where
 * there is nothing to find.
 */
#include "native-surface/record_reading.hpp"

namespace tessary::native_surface {

const nlohmann::json& value_at(const base::strict_json::Document& document,
                               std::string_view pointer) {
  // Static because the function returns a reference, which must outlive the call.
  static const nlohmann::json null_value;
  const nlohmann::json::json_pointer path{std::string(pointer)};
  return document.value.contains(path) ? document.value.at(path) : null_value;
}

base::Result<void> refuse_repeats_within(const base::strict_json::Document& document,
                                         std::string_view pointer) {
  if (const auto* repeated = document.repeated_within(pointer)) {
    return std::unexpected(base::strict_json::duplicate_field(repeated->key));
  }
  return {};
}

}  // namespace tessary::native_surface
