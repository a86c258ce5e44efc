// The strict JSON reader: whatever it accepts, nlohmann's reader accepts too, and every listed
// repeat lies in an object of the value read.
#include "base/strict_json.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::text(data, size);
  auto doc = base::strict_json::parse(bytes);
  if (!doc) {
    fuzz::check(doc.error().line >= 1, "a fault has a line");
    return 0;
  }
  fuzz::check(nlohmann::json::accept(bytes), "the reference reader accepts what we accept");
  for (const auto& r : doc->repeated) {
    const nlohmann::json::json_pointer at{r.object};
    fuzz::check(doc->value.contains(at) && doc->value.at(at).is_object(), "a repeat lies in a kept object");
    fuzz::check(doc->value.at(at).contains(r.key), "a repeated key is kept");
    fuzz::check(doc->repeated_within(r.object) != nullptr, "a repeat is found within its object");
  }
  return 0;
}
