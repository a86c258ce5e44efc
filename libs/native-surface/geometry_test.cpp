/*
 * Pins down the pixel conversion, the number texts, the placement built from a request, and the
 * JSON forms of rectangles. Most tests are tables whose expected values sit at the borders:
 * halves, 32-bit limits, overflow to infinity, NaN, and the magnitudes where the debug text
 * changes its notation. Placement is called directly with hand-made requests, so no window is
 * needed. The reader tests parse real JSON text, because repeated keys have to pass through the
 * strict parser to be noticed.
 */
#include "native-surface/geometry.hpp"

#include "native-surface/registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tessary::native_surface {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The 32-bit limits to which positions and sizes are clamped.
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kSizeMax = std::numeric_limits<std::uint32_t>::max();

struct ConversionCase {
  // Printed with a failing assertion to tell the rows of the table apart.
  const char* what;
  CssRect rect;
  double scale;
  PhysicalRect expected;
};

TEST(CssToPhysical, RoundsEdgesClampsAndKeepsSizeFromUnclampedEdges) {
  // The rows can be worked out edge by edge. Top -2.5 with height 3 has the edges -2.5 and 0.5,
  // which round away from zero to -3 and 1, so the height is 4. In the last row both horizontal
  // edges overflow to infinity: x clamps to the maximum, and the width, infinity minus infinity,
  // becomes 0.
  const ConversionCase cases[] = {
      {"plain doubling", {10, 20, 300, 200}, 2, {20, 40, 600, 400}},
      {"quarter rounds down, three quarters up", {0.25, 0, 0.5, 0}, 1, {0, 0, 1, 0}},
      {"half away from zero, negative", {-0.5, 0, 0, 0}, 1, {-1, 0, 0, 0}},
      {"edges rounded, not the size", {1, 0, 1, 0}, 1.5, {2, 0, 1, 0}},
      {"negative top and height across zero", {0, -2.5, 0, 3}, 1, {0, -3, 0, 4}},
      {"negative size counts as zero", {5, 6, -10, -3}, 1, {5, 6, 0, 0}},
      {"x beyond 32 bits keeps its width", {3e9, 0, 10, 0}, 1, {kIntMax, 0, 10, 0}},
      {"x below 32 bits keeps its width", {-3e9, 0, 10, 0}, 1, {kIntMin, 0, 10, 0}},
      {"width beyond 32 bits", {0, 0, 5e9, 0}, 1, {0, 0, kSizeMax, 0}},
      {"subnormal scale is valid", {1, 1, 1, 1}, 5e-324, {0, 0, 0, 0}},
      {"overflowing product", {1e308, 0, 1e308, 0}, 10, {kIntMax, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto result = css_to_physical(c.rect, c.scale);
    // Stops the test before `*result` is read from a failed conversion.
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.what;
  }
}

TEST(CssToPhysical, RefusesNonFiniteValuesAndNonPositiveScalesNamingBoth) {
  // The messages mix two number forms: the rectangle's fields show a fraction or exponent ("1.0",
  // "1e16"), while the scale is shown plainly ("1"). A change to either form therefore breaks
  // these texts too.
  const struct {
    CssRect rect;
    double scale;
    const char* text;
  } cases[] = {
      {{kNaN, 0, 1, 1},
       1,
       "invalid rect or scale: CssRect { x: NaN, y: 0.0, width: 1.0, height: 1.0 } × 1"},
      {{0, kInf, 1, 1},
       1,
       "invalid rect or scale: CssRect { x: 0.0, y: inf, width: 1.0, height: 1.0 } × 1"},
      {{0, 0, -kInf, 1},
       2,
       "invalid rect or scale: CssRect { x: 0.0, y: 0.0, width: -inf, height: 1.0 } × 2"},
      {{0.5, 1e16, 2.5, 1e-5},
       0,
       "invalid rect or scale: CssRect { x: 0.5, y: 1e16, width: 2.5, height: 1e-5 } × 0"},
      {{1, 2, 3, 4},
       -1.5,
       "invalid rect or scale: CssRect { x: 1.0, y: 2.0, width: 3.0, height: 4.0 } × -1.5"},
      {{1, 2, 3, 4},
       kNaN,
       "invalid rect or scale: CssRect { x: 1.0, y: 2.0, width: 3.0, height: 4.0 } × NaN"},
      {{1, 2, 3, 4},
       kInf,
       "invalid rect or scale: CssRect { x: 1.0, y: 2.0, width: 3.0, height: 4.0 } × inf"},
      {{1, 2, 3, 4},
       -kInf,
       "invalid rect or scale: CssRect { x: 1.0, y: 2.0, width: 3.0, height: 4.0 } × -inf"},
  };
  for (const auto& c : cases) {
    auto result = css_to_physical(c.rect, c.scale);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.text);
  }
}

TEST(NumberForms, DebugFormAlwaysShowsAFractionOrAnExponent) {
  // Several rows sit on either side of a change in notation. 9999999999999998 is the last double
  // below 1e16 and stays positional, while 1e16 gets an exponent; 1e-4 is still written out, while
  // 1e-5 is not. The sum 0.1 + 0.2 needs 17 digits to read back to the same value.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {-1e300, "-1e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1e-4, "0.0001"},
      {1e-5, "1e-5"},
      {1.5e-5, "1.5e-5"},
      {5e-324, "5e-324"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_form(c.value), c.text);
}

TEST(NumberForms, DisplayFormNeverUsesAnExponent) {
  // The zeros are filled in from the exponent: 1.5e-7 has the digits "15" and exponent -7, so six
  // zeros follow the point. Negative zero keeps its sign here as well.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2, "2"},
      {1.5, "1.5"},
      {-3, "-3"},
      {0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e16, "10000000000000000"},
      {1e21, "1000000000000000000000"},
      {1e-5, "0.00001"},
      {1.5e-7, "0.00000015"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_form(c.value), c.text);
}

// Builds a request with `covers` left out; `visible` follows from whether there is a rectangle.
LayoutRequest request_at(std::optional<CssRect> rect, double scale, double window_scale) {
  return {.tool_id = "lumetto",
          .rect = rect,
          .scale = scale,
          .window_scale = window_scale,
          .visible = rect.has_value()};
}

TEST(SlotPlacement, NewRequestUsesThePageScaleAndMovesTheScreenRectByTheOrigin) {
  // Scale 2 * 2 / 2 stays 2, so the page position (10, 20) becomes (40 / 2 = 20, 40). The origin
  // (100, 50) then moves the screen copy to (120, 90) and leaves its size alone.
  const auto placement =
      Slot::placement(request_at(CssRect{10, 20, 300, 200}, 2, 2), "editor", 100, 50, 2);
  EXPECT_EQ(placement, (SurfacePlacement{.tool_id = "lumetto",
                                         .surface = "editor",
                                         .rect = {20, 40, 600, 400},
                                         .screen = {120, 90, 600, 400},
                                         .scale = 2}));
}

TEST(SlotPlacement, FollowsTheRatioOfTheNewWindowScaleOnlyWhenBothArePositive) {
  const CssRect rect{10, 20, 300, 200};
  // The page scale is 2 in all rows. Going from window scale 2 to 1 gives 1 * 2 / 2 = 1, and from
  // 1 to 3 gives 3 * 2 / 1 = 6. In the other rows one of the window scales is not positive, NaN
  // included, so the page scale must stay 2.
  const struct {
    const char* what;
    double stored_window_scale;
    double window_scale;
    double scale;
    PhysicalRect expected;
  } cases[] = {
      {"window scale 2 to 1", 2, 1, 1, {10, 20, 300, 200}},
      {"window scale 1 to 3", 1, 3, 6, {60, 120, 1800, 1200}},
      {"new window scale 0", 2, 0, 2, {20, 40, 600, 400}},
      {"new window scale NaN", 2, kNaN, 2, {20, 40, 600, 400}},
      {"new window scale negative", 2, -1, 2, {20, 40, 600, 400}},
      {"stored window scale 0", 0, 3, 2, {20, 40, 600, 400}},
  };
  for (const auto& c : cases) {
    const auto placement =
        Slot::placement(request_at(rect, 2, c.stored_window_scale), "s", 0, 0, c.window_scale);
    EXPECT_EQ(placement.scale, c.scale) << c.what;
    EXPECT_EQ(placement.rect, c.expected) << c.what;
  }
}

TEST(SlotPlacement, MissingOrInvalidRectangleGivesAnEmptyRectAtTheOrigin) {
  // No rectangle and a rectangle with NaN must end the same way: zero size, with the screen
  // position equal to the origin.
  for (const auto& rect : {std::optional<CssRect>{}, std::optional<CssRect>{{kNaN, 0, 1, 1}}}) {
    const auto placement = Slot::placement(request_at(rect, 1, 1), "s", -7, 9, 1);
    EXPECT_EQ(placement.rect, (PhysicalRect{0, 0, 0, 0}));
    EXPECT_EQ(placement.screen, (PhysicalRect{-7, 9, 0, 0}));
  }
  // A scale that overflowed makes the conversion fail: empty rectangle, the scale as computed.
  const auto overflowed =
      Slot::placement(request_at(CssRect{1, 1, 1, 1}, 1e308, 1e-10), "s", 0, 0, 1);
  // The scale is 1 * 1e308 / 1e-10, beyond the largest double, so it becomes infinite and the
  // conversion refuses it.
  EXPECT_EQ(overflowed.rect, (PhysicalRect{0, 0, 0, 0}));
  EXPECT_TRUE(std::isinf(overflowed.scale));
}

TEST(SlotPlacement, ScreenPositionWrapsAroundIn32Bits) {
  const auto placement =
      Slot::placement(request_at(CssRect{3e9, -3e9, 10, 10}, 1, 1), "s", 1, -1, 1);
  // Clamping comes first and wrapping second: 3e9 is cut to the 32-bit maximum, and adding the
  // origin 1 then wraps to the minimum. The y axis does the same in the other direction with -3e9
  // and -1.
  EXPECT_EQ(placement.rect.x, kIntMax);
  EXPECT_EQ(placement.screen.x, kIntMin);
  EXPECT_EQ(placement.rect.y, kIntMin);
  EXPECT_EQ(placement.screen.y, kIntMax);
}

TEST(PhysicalRectJson, WritesIntegerKeys) {
  // `nlohmann::json` keeps its keys sorted, so the text starts with "height" although `to_json`
  // writes "x" first.
  const nlohmann::json j = PhysicalRect{-1, 2, 3, 4};
  EXPECT_EQ(j.dump(), R"({"height":4,"width":3,"x":-1,"y":2})");
}

TEST(ReadCssRect, FourRequiredNumbersOtherKeysIgnoredRepeatedKeysRefused) {
  // Where a repeat stands decides its effect. "scale" given twice beside "rect" is harmless, as is
  // a repeat in a "rect" that a later "rect" replaces, but one inside an ignored "meta" refuses
  // the rectangle. In [1,2,3,{"k":0,"k":1}] the repeat is reported rather than the wrong type of
  // the fourth item, because repeats are looked for first.
  const struct {
    const char* json;
    std::optional<CssRect> rect;
    const char* error;
  } cases[] = {
      {R"({"rect":{"x":1,"y":2.5,"width":300,"height":-4,"z":"ignored"}})",
       CssRect{1, 2.5, 300, -4}, ""},
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4},"scale":1,"scale":2})", CssRect{1, 2, 3, 4},
       ""},
      {R"({"rect":{"x":1,"y":2,"width":3}})", std::nullopt, "missing field `height`"},
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4,"x":5}})", std::nullopt, "duplicate field `x`"},
      {R"({"rect":{"x":"1","y":2,"width":3,"height":4}})", std::nullopt,
       R"(invalid type: string "1", expected f64)"},
      {R"({"rect":null})", std::nullopt, "invalid type: null, expected struct CssRect"},
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4,"meta":{"a":1,"a":2}}})", std::nullopt,
       "duplicate field `a`"},
      {R"({"rect":{"x":1,"x":9},"rect":{"x":1,"y":2,"width":3,"height":4}})", CssRect{1, 2, 3, 4},
       ""},
      {R"({"rect":[1,2,3,{"k":0,"k":1}]})", std::nullopt, "duplicate field `k`"},
      {R"({"rect":[1,2,3,4]})", CssRect{1, 2, 3, 4}, ""},
  };
  for (const auto& c : cases) {
    const auto document = base::strict_json::parse(c.json);
    ASSERT_TRUE(document.has_value()) << c.json;
    const auto read = read_css_rect(*document, "/rect");
    if (c.rect) {
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.rect);
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(ReadCssRectList, AShortSequenceOfRectangles) {
  std::string many = R"({"covers":[)";
  // The loop runs up to and including kMaxCovers, so the list has 33 entries, one more than
  // allowed. They are valid rectangles, which leaves the length as the sole reason to refuse them.
  for (std::size_t i = 0; i <= kMaxCovers; ++i) many += i == 0 ? "[0,0,1,1]" : ",[0,0,1,1]";
  many += "]}";
  // Object and array rectangles may be mixed in one list. A single object in place of the list is
  // refused, not taken as a list of one.
  const struct {
    std::string json;
    std::vector<CssRect> rects;
    std::string error;
  } cases[] = {
      {R"({"covers":[]})", {}, ""},
      {R"({"covers":[{"x":1,"y":2,"width":3,"height":4},[5,6,7,8]]})", {{1, 2, 3, 4}, {5, 6, 7, 8}}, ""},
      {R"({"covers":{"x":1,"y":2,"width":3,"height":4}})", {}, "invalid type: map, expected a sequence"},
      {R"({"covers":[{"x":1,"y":2,"width":3}]})", {}, "missing field `height`"},
      {R"({"covers":[[1,2,3,4],{"x":1,"y":2,"width":3,"height":4,"x":0}]})", {}, "duplicate field `x`"},
      {R"({"covers":["big"]})", {}, R"(invalid type: string "big", expected struct CssRect)"},
      {many, {}, fmt::format("invalid length {}, expected at most {} rectangles", kMaxCovers + 1, kMaxCovers)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto document = base::strict_json::parse(c.json);
    ASSERT_TRUE(document.has_value());
    const auto read = read_css_rect_list(*document, "/covers");
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, c.rects);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tessary::native_surface
