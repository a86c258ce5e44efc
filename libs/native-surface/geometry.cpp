/*
 * Converts page rectangles into physical pixels, builds the placement of a surface from a layout
 * request, and reads rectangles from JSON. Conversion refuses non-finite input, rounds the edges
 * in double and narrows to 32 bits as its last step. `Slot::placement` uses that conversion for
 * the surface and for its covers, then shifts the results by the window origin. The number texts
 * serve the conversion's error message: both forms start from the same shortest digits and differ
 * in when they use an exponent or a fraction.
 */
#include "native-surface/geometry.hpp"

#include "native-surface/record_reading.hpp"
#include "native-surface/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace tessary::native_surface {
namespace {

// The shortest decimal digits that read back to |value| (finite, not zero), and the decimal
// exponent of the first digit: value = d.ddd × 10^exponent.
struct Decimal {
  // Significant digits without sign or point; trailing zeros are cut, but at least one digit
  // stays.
  std::string digits;
  int exponent = 0;
};

// Splits the scientific text at the 'e': 0.000015 is written as 1.5e-05, which gives the digits
// "15" and the exponent -5. The sign is dropped here, and the callers put it back.
Decimal shortest_decimal(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a double's shortest scientific form
  const std::string_view text(buffer, end);
  const auto e = text.find('e');
  Decimal decimal;
  for (char c : text.substr(0, e)) {
    if (c != '.') decimal.digits.push_back(c);
  }
  const auto exponent = text.substr(e + 1);
  // `from_chars` accepts a minus sign but no plus, so a leading '+' is stepped over.
  std::from_chars(exponent.data() + (exponent.front() == '+' ? 1 : 0),
                  exponent.data() + exponent.size(), decimal.exponent);
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
  return decimal;
}

// Positional notation of a decimal: integer part and fraction (possibly empty).
std::pair<std::string, std::string> positional(const Decimal& d) {
  const int length = static_cast<int>(d.digits.size());
  // The point lies before the first digit: "15" with exponent -5 needs 5 - 1 = 4 zeros, giving 0
  // and "000015".
  if (d.exponent < 0) {
    return {"0", std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits};
  }
  // The digits end at or before the units place, so zeros fill the rest: "1" with exponent 16 gets
  // 16 + 1 - 1 = 16 zeros.
  if (d.exponent + 1 >= length) {
    return {d.digits + std::string(static_cast<std::size_t>(d.exponent + 1 - length), '0'), ""};
  }
  // The point falls inside the digits: "123456789" with exponent 5 splits after six digits into
  // 123456 and 789.
  return {d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1)),
          d.digits.substr(static_cast<std::size_t>(d.exponent + 1))};
}

// NaN and the infinities, or none for a finite value.
const char* non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return nullptr;
}

// Rounds a double into T's range; NaN gives 0.
template <class T>
T saturate(double value) {
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  // The cast itself drops a fraction; the callers pass values that are already whole, so nothing
  // is lost.
  return static_cast<T>(value);
}

// Adds as unsigned because signed overflow is undefined: the largest value plus 1 becomes the
// smallest.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

std::string debug_form(double value) {
  if (const char* text = non_finite_text(value)) return text;
  // `signbit` also sees the sign of negative zero, which a comparison with 0 would miss.
  const std::string sign = std::signbit(value) ? "-" : "";
  // Zero has to leave here: it is below 1e-4 and would otherwise be written with an exponent.
  if (value == 0) return sign + "0.0";
  const Decimal d = shortest_decimal(value);
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    std::string mantissa = d.digits.substr(0, 1);
    // Appended in place: GCC 12 takes `"." + d.digits.substr(1)` for an overlapping copy
    // (-Wrestrict, a false positive of its optimiser).
    if (d.digits.size() > 1) mantissa.append(".").append(d.digits, 1);
    return fmt::format("{}{}e{}", sign, mantissa, d.exponent);
  }
  const auto [whole, fraction] = positional(d);
  return fmt::format("{}{}.{}", sign, whole, fraction.empty() ? "0" : fraction);
}

std::string display_form(double value) {
  if (const char* text = non_finite_text(value)) return text;
  const std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0) return sign + "0";
  const auto [whole, fraction] = positional(shortest_decimal(value));
  return fraction.empty() ? sign + whole : fmt::format("{}{}.{}", sign, whole, fraction);
}

std::string text_form(const CssRect& rect) {
  return fmt::format("CssRect {{ x: {}, y: {}, width: {}, height: {} }}", debug_form(rect.x),
                     debug_form(rect.y), debug_form(rect.width), debug_form(rect.height));
}

base::Result<PhysicalRect> css_to_physical(const CssRect& rect, double scale) {
  // Finite inputs can still overflow when multiplied; `saturate` takes care of those results.
  const bool valid = std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
                     std::isfinite(rect.height) && std::isfinite(scale) && scale > 0;
  if (!valid) {
    return std::unexpected(
        fmt::format("invalid rect or scale: {} × {}", text_form(rect), display_form(scale)));
  }
  // Edges are rounded, not sizes, so rectangles that share an edge on the page still meet. With x
  // 1, width 1 and scale 1.5, the edges 1.5 and 3 become 2 and 3: width 1, where rounding the size
  // alone would give 2.
  const double left = std::round(rect.x * scale);
  const double top = std::round(rect.y * scale);
  const double right = std::round((rect.x + std::max(rect.width, 0.0)) * scale);
  const double bottom = std::round((rect.y + std::max(rect.height, 0.0)) * scale);
  // Sizes come from the edges before clamping, so x = 3e9 with width 10 keeps its 10. If both
  // edges overflow to infinity, their difference is NaN and the size becomes 0.
  return PhysicalRect{
      .x = saturate<std::int32_t>(left),
      .y = saturate<std::int32_t>(top),
      .width = saturate<std::uint32_t>(right - left),
      .height = saturate<std::uint32_t>(bottom - top),
  };
}

namespace {

base::Result<CssRect> read_css_rect_value(const nlohmann::json& value) {
  namespace sj = base::strict_json;
  CssRect rect;
  // The order matters as well as the names: a rectangle may also come as an array, [x, y, width,
  // height], matched by position.
  const sj::Field fields[] = {
      {"x", true, sj::into(rect.x, sj::read_f64)},
      {"y", true, sj::into(rect.y, sj::read_f64)},
      {"width", true, sj::into(rect.width, sj::read_f64)},
      {"height", true, sj::into(rect.height, sj::read_f64)},
  };
  if (auto read = sj::read_record(value, "struct CssRect", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return rect;
}

}  // namespace

base::Result<CssRect> read_css_rect(const base::strict_json::Document& document,
                                    std::string_view pointer) {
  if (auto unique = refuse_repeats_within(document, pointer); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  return read_css_rect_value(value_at(document, pointer));
}

base::Result<std::vector<CssRect>> read_css_rect_list(const base::strict_json::Document& document,
                                                      std::string_view pointer) {
  namespace sj = base::strict_json;
  if (auto unique = refuse_repeats_within(document, pointer); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  const nlohmann::json& value = value_at(document, pointer);
  if (!value.is_array()) return std::unexpected(sj::invalid_type(value, "a sequence"));
  // The count is checked before any rectangle is read, so a list that is too long reports its
  // length even if its entries are bad.
  if (value.size() > kMaxCovers) {
    return std::unexpected(sj::invalid_length(value.size(), fmt::format("at most {} rectangles", kMaxCovers)));
  }
  std::vector<CssRect> rects;
  for (const auto& element : value) {
    auto rect = read_css_rect_value(element);
    if (!rect) return std::unexpected(std::move(rect.error()));
    rects.push_back(*rect);
  }
  return rects;
}

// Builds the placement without failing. The scale is window_scale * request.scale /
// request.window_scale: a page scale of 2 requested at window scale 1 becomes 6 at window scale 3.
// If either window scale is zero, negative or NaN, the page's scale is used as it is.
SurfacePlacement Slot::placement(const LayoutRequest& request, std::string_view surface,
                                 std::int32_t origin_x, std::int32_t origin_y,
                                 double window_scale) {
  // The front end's scale, followed by any change of the window's scale since the request.
  const double scale = window_scale > 0 && request.window_scale > 0
                           ? window_scale * request.scale / request.window_scale
                           : request.scale;
  PhysicalRect rect;
  if (request.rect) {
    // A missing or unconvertible rectangle leaves `rect` all zero, which puts the screen rectangle
    // at the origin with no size; the error text is dropped.
    if (auto converted = css_to_physical(*request.rect, scale)) rect = *converted;
  }
  const auto on_screen = [&](PhysicalRect r) {
    r.x = wrapping_add(r.x, origin_x);
    r.y = wrapping_add(r.y, origin_y);
    return r;
  };
  std::vector<PhysicalRect> covers;
  for (const CssRect& cover : request.covers) {
    // A cover that cannot be converted is skipped, so positions in `covers` need not match those
    // in `request.covers`.
    if (auto converted = css_to_physical(cover, scale)) covers.push_back(on_screen(*converted));
  }
  return SurfacePlacement{
      .tool_id = request.tool_id,
      .surface = std::string(surface),
      .rect = rect,
      .screen = on_screen(rect),
      .scale = scale,
      .covers = std::move(covers),
  };
}

}  // namespace tessary::native_surface
