#pragma once

// Where a native window goes: the page's rectangle in CSS pixels, turned with the device scale
// into whole physical pixels relative to the hub window's content and to the screen; the strict
// reader of the page's rectangle and the number texts of its error messages. Pure functions; any
// thread.

#include "base/result.hpp"
#include "base/strict_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::native_surface {

// A rectangle in CSS pixels, relative to the top-left corner of the page.
struct CssRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const CssRect&) const = default;
};

// A rectangle in whole physical pixels.
struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PhysicalRect&) const = default;
};

// Where a surface must show its window: what `NativeSurface::layout` receives.
struct SurfacePlacement {
  std::string tool_id;
  std::string surface;
  PhysicalRect rect;    // relative to the top-left corner of the hub window's content area
  PhysicalRect screen;  // the same rectangle in screen coordinates
  double scale = 1.0;   // the device scale the surface should use
  // What the page draws over it (its menus, drawers and notices), in screen coordinates like
  // `screen`, as the page gave them: not clipped to `screen`. Empty while nothing does.
  std::vector<PhysicalRect> covers;

  bool operator==(const SurfacePlacement&) const = default;
};

// Converts a page rectangle to physical pixels: each edge is rounded (halves away from
// zero), a negative size counts as zero, the position is clamped to 32 bits and the size,
// taken from the unclamped edges, to 0 ... 2^32-1. Fails for a value that is not finite or a
// scale that is not finite and positive.
base::Result<PhysicalRect> css_to_physical(const CssRect& rect, double scale);

// Number texts used in error messages.
// Debug form: shortest round-trip decimal that always shows a fraction or an exponent
// ("1.0", "0.5", "1e16", "1.5e-5"); NaN, inf, -inf.
std::string debug_form(double value);
// Display form: shortest round-trip decimal without exponent and without a fraction for
// whole numbers ("2", "1.5", "0.00001"); NaN, inf, -inf.
std::string display_form(double value);
// "CssRect { x: 1.0, y: 2.0, width: 3.0, height: 4.0 }", numbers in debug form.
std::string text_form(const CssRect& rect);

// Reads the rectangle that the front end sends, found at `pointer` (a JSON pointer) in a
// document of the strict reader: the number keys "x", "y", "width" and "height", all required
// (integers count as numbers); other keys are ignored, and a key given twice anywhere in the
// value, also inside an ignored one, refuses it (see record_reading.hpp).
base::Result<CssRect> read_css_rect(const base::strict_json::Document& document,
                                    std::string_view pointer);

// The most rectangles the front end may send as what it draws over a placement.
inline constexpr std::size_t kMaxCovers = 32;

// Reads the list of rectangles that the front end draws over a placement, found at `pointer`:
// a sequence of at most kMaxCovers rectangles, each read as `read_css_rect` reads one; a key
// given twice anywhere in the value refuses it.
base::Result<std::vector<CssRect>> read_css_rect_list(const base::strict_json::Document& document,
                                                      std::string_view pointer);

// JSON form of a physical rectangle: the integer keys "x", "y", "width" and "height".
template <class Json>
void to_json(Json& j, const PhysicalRect& rect) {
  j = Json::object();
  j["x"] = rect.x;
  j["y"] = rect.y;
  j["width"] = rect.width;
  j["height"] = rect.height;
}

}  // namespace tessary::native_surface
