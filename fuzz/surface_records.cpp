// The native-surface records that the front end sends.
#include "native-surface/close.hpp"
#include "native-surface/geometry.hpp"
#include "fuzz/fuzz.hpp"

using namespace tessary;

// Parses the input as strict JSON and hands the one document to several record readers at fixed
// paths, checking two refusals on the way.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = base::strict_json::parse(fuzz::text(data, size));
  if (!doc) return 0;
  const bool repeats = doc->repeated_within("/tools") != nullptr;
  auto tools = native_surface::read_tool_unsaved_list(*doc, "/tools");
  // The check goes one way: a list without repeats may still be refused for other reasons.
  fuzz::check(!(repeats && tools), "a list with a repeated key is refused");
  (void)native_surface::read_css_rect(*doc, "/rect");
  const auto& root = doc->value;
  // The order matters, since at() throws when the key is missing or the root is no object.
  const bool too_many = root.is_object() && root.contains("covers") && root.at("covers").is_array() &&
                        root.at("covers").size() > native_surface::kMaxCovers;
  auto covers = native_surface::read_css_rect_list(*doc, "/covers");
  fuzz::check(!(too_many && covers), "more rectangles than a placement takes are refused");
  (void)native_surface::read_unsaved_document(*doc, "");
  (void)native_surface::read_tool_unsaved(*doc, "/tools/0");
  return 0;
}
