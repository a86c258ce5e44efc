/*
 * Checks the strict JSON reader from the bytes up to finished records. The earlier tests go
 * through `parse` and compare fault texts, number kinds, decoded strings and the list of repeated
 * keys, with places counted in bytes. The later ones give hand-made values to the describing and
 * reading functions, then join both halves in `read_sample`, which parses a text and hands the
 * tree to `read_record`. The tests share no state, so they can run in any order. Expected texts
 * are compared whole, so changing a word or a column in the reader means changing the tables here.
 */
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace tessary::base::strict_json {
namespace {

using nlohmann::json;
using namespace std::string_view_literals;

// Gives "parsed" for input that is accepted, so a fault that fails to appear shows as a text
// mismatch in the caller's comparison and `error()` is not called on a result holding a document.
std::string fault_text(std::string_view bytes) {
  auto doc = parse(bytes);
  if (doc) return "parsed";
  return doc.error().text();
}

// The column counts the bytes taken from the line up to and including the one that showed the
// fault; at the end of input it is the number of bytes in the line so far.
TEST(StrictJson, SyntaxFaultsNameTheirPlace) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"{\"\xC0\x80\":1}", "invalid unicode code point at line 1 column 5"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_text(c.bytes), c.text) << c.bytes;
}

// Arrays and objects count towards the same limit, and an empty innermost container counts as a
// level too.
TEST(StrictJson, NestingStopsAtTheHundredTwentyEighthLevel) {
  const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(deepest_allowed));
  // 126 objects around one empty array make exactly 127 levels.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 126; ++i) s += R"({"a":)";
    return s + "[]" + std::string(126, '}');
  }();
  EXPECT_TRUE(parse(objects));
  EXPECT_EQ(fault_text(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  // The 100 arrays leave room for 27 objects, so the 28th opening brace is the one refused. Each
  // `{"a":` takes 5 bytes, which puts that brace at 100 + 27 * 5 + 1 = 236. The text is never
  // closed, yet the depth fault comes first because it is raised at the opening brace.
  std::string mixed(100, '[');
  for (int i = 0; i < 28; ++i) mixed += R"({"a":)";
  EXPECT_EQ(fault_text(mixed), "recursion limit exceeded at line 1 column 236");
}

TEST(StrictJson, NumbersKeepTheirKind) {
  struct Case {
    std::string_view bytes;
    json::value_t type;
    json value;
  };
  // The integer rows sit on both sides of each limit: 2^64-1 stays unsigned and 2^64 becomes a
  // float, -2^63 stays signed and one less becomes a float. `-0` is an unsigned zero, so its sign
  // is lost. A number too small for a double, such as `1e-400`, reads as 0.0, while one too large
  // is a fault; a zero with a huge exponent is still zero.
  const Case cases[] = {
      {"0", json::value_t::number_unsigned, json(std::uint64_t{0})},
      {"-0", json::value_t::number_unsigned, json(std::uint64_t{0})},
      {"18446744073709551615", json::value_t::number_unsigned, json(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", json::value_t::number_float, json(18446744073709551616.0)},
      {"-1", json::value_t::number_integer, json(std::int64_t{-1})},
      {"-9223372036854775808", json::value_t::number_integer, json(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", json::value_t::number_float, json(-9223372036854775809.0)},
      {"1.0", json::value_t::number_float, json(1.0)},
      {"1e2", json::value_t::number_float, json(100.0)},
      {"-2.5E-3", json::value_t::number_float, json(-0.0025)},
      {"1e-400", json::value_t::number_float, json(0.0)},
      {"0e99999999999", json::value_t::number_float, json(0.0)},
      {"0.30000000000000004", json::value_t::number_float, json(0.30000000000000004)},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.bytes);
    // The streamed part is evaluated only when the assertion fails, so `error()` is not reached on
    // a successful parse.
    ASSERT_TRUE(doc) << c.bytes << ": " << doc.error().text();
    // The kind needs a check of its own: nlohmann compares numbers across kinds, so an integer 1
    // and a float 1.0 would pass as equal in the next check.
    EXPECT_EQ(doc->value.type(), c.type) << c.bytes;
    EXPECT_EQ(doc->value, c.value) << c.bytes;
  }
}

TEST(StrictJson, ReadsValuesWithEscapesAndWhitespace) {
  auto doc = parse(" \t\r\n{\"b\": [true, false, null], \"a\": \"x\\u00e9\\ud83d\\ude00\\n\\/\"}\n ");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->value["a"], "x\xC3\xA9\xF0\x9F\x98\x80\n/");
  EXPECT_EQ(doc->value["b"], json::parse("[true,false,null]"));
  EXPECT_EQ(doc->value.begin().key(), "a");  // keys in byte order
  EXPECT_TRUE(doc->repeated.empty());
}

TEST(StrictJson, RepeatedKeysKeepTheLastValueAndAreListed) {
  auto doc = parse(R"({"a":1,"rect":{"x":1,"x":2},"a":3,"list":[{"k/~":0,"k/~":1}]})");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->value["a"], 3);
  EXPECT_EQ(doc->value["rect"]["x"], 2);
  ASSERT_EQ(doc->repeated.size(), 3u);

  // The column is that of the closing quote of the second "x", the 24th byte of the text.
  const RepeatedKey* rect = doc->repeated_in("/rect");
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->key, "x");
  EXPECT_EQ(rect->line, 1u);
  EXPECT_EQ(rect->column, 24u);

  const RepeatedKey* top = doc->repeated_in("");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->key, "a");
  EXPECT_EQ(top->column, 31u);

  // An array element is addressed by its index. `key` holds the plain text "k/~"; escaping applies
  // only where a key becomes part of a pointer, `~` as `~0` and `/` as `~1`.
  const RepeatedKey* escaped = doc->repeated_in("/list/0");
  ASSERT_NE(escaped, nullptr);
  EXPECT_EQ(escaped->key, "k/~");
  // The lookup wants the exact object, so a repeat one level below does not count for the array
  // around it.
  EXPECT_EQ(doc->repeated_in("/list"), nullptr);
  EXPECT_EQ(child_pointer("/tools", "a/b~c"), "/tools/a~1b~0c");
}

TEST(StrictJson, RepeatsInsideAReplacedValueGoWithIt) {
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::string, std::string>> repeated;  // object pointer, key
  };
  // In the third row the second "a" discards the repeated "k" and the third discards the repeated
  // "j", but both repeats of "a" itself stay, since they belong to the surviving outer object. In
  // the fifth row repeating "b" must leave the entry of its sibling "/a" alone. In the last row
  // the replacement under "/0" must not touch the entry under "/1".
  const Case cases[] = {
      {R"({"tools":[{"toolId":"a","x":1,"x":2}],"tools":[{"toolId":"b"}]})", {{"", "tools"}}},
      {R"({"a":{"b":{"k":1,"k":2},"b":3,"c":{"m":0,"m":1}},"a":{"d":{"z":1,"z":1}}})",
       {{"", "a"}, {"/a/d", "z"}}},
      {R"({"a":{"k":1,"k":1},"a":{"j":1,"j":1},"a":{}})", {{"", "a"}, {"", "a"}}},
      {R"({"a":{"k":1},"a":{"k":1,"k":2}})", {{"", "a"}, {"/a", "k"}}},
      {R"({"a":{"k":1,"k":2},"b":1,"b":2})", {{"/a", "k"}, {"", "b"}}},
      {R"([{"a":[{"k":1,"k":2}],"a":0},{"a":[{"k":1,"k":2}]}])", {{"/0", "a"}, {"/1/a/0", "k"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse(c.text);
    ASSERT_TRUE(doc) << doc.error().text();
    std::vector<std::pair<std::string, std::string>> repeated;
    for (const auto& r : doc->repeated) repeated.emplace_back(r.object, r.key);
    // Order matters here: an outer repeat comes before those inside its new value, because its key
    // is met first.
    EXPECT_EQ(repeated, c.repeated);
  }
}

TEST(StrictJson, RepeatsWithinAValue) {
  auto doc = parse(R"({"ab":{"k":1,"k":2},"a":{"list":[{"deep":{"q":0,"q":1}}]},"c":{}})");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->repeated_within("/a/list/0/deep")->key, "q");
  // "/ab" also begins with the characters "/a", and its repeat was met earlier. A match on bare
  // text prefixes would answer "k"; the pointer has to end there or go on with a `/`.
  EXPECT_EQ(doc->repeated_within("/a")->key, "q");
  EXPECT_EQ(doc->repeated_within("/ab")->key, "k");
  EXPECT_EQ(doc->repeated_within("")->key, "k");  // the first met
  EXPECT_EQ(doc->repeated_within("/c"), nullptr);
  // A pointer to an element that does not exist gives null, just like an existing value without
  // repeats.
  EXPECT_EQ(doc->repeated_within("/a/list/1"), nullptr);
  EXPECT_EQ(doc->repeated_in("/a"), nullptr);
}

// The place of every repeat, and of a fault after them, counted over many lines.
TEST(StrictJson, PlacesOfRepeatsAndOfALaterFault) {
  const std::string text = "{\n  \"a\": 1,\n  \"a\": 2,\n\n  \"b\": {\"x\":0,\r\n \"x\":1},\n  \"a\": 3\n}";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().text();
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> places;
  for (const auto& r : doc->repeated) places.emplace_back(r.key, r.line, r.column);
  EXPECT_EQ(places, (std::vector<std::tuple<std::string, std::size_t, std::size_t>>{
                        {"a", 3, 5}, {"x", 6, 4}, {"a", 7, 5}}));
  EXPECT_EQ(fault_text(text + "\n\n  x"), "trailing characters at line 10 column 3");
}

TEST(StrictJson, DescribesEveryKindOfValue) {
  struct Case {
    json value;
    std::string_view text;
  };
  // Floats are written without an exponent and with at least one digit after the point, so 1.0
  // cannot be taken for the integer 1, and -0.0 keeps its sign. In the escaped string a backslash
  // followed by `n` becomes `\\n` while a real line feed becomes `\n`; the two must stay distinct.
  const Case cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json(std::uint64_t{5}), "integer `5`"},
      {json(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
      {json(std::int64_t{-5}), "integer `-5`"},
      {json(1.5), "floating point `1.5`"},
      {json(1.0), "floating point `1.0`"},
      {json(-0.0), "floating point `-0.0`"},
      {json(0.1), "floating point `0.1`"},
      {json(1e-7), "floating point `0.0000001`"},
      {json(1e21), "floating point `1000000000000000000000.0`"},
      {json(123456.789), "floating point `123456.789`"},
      {json("plain"), "string \"plain\""},
      {json("q\"b\\n\n\x01"), R"(string "q\"b\\n\n\u{1}")"},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.value), c.text) << c.value.dump();
}

TEST(StrictJson, RecordFaultTexts) {
  EXPECT_EQ(invalid_type(json("3"), "u32"), R"(invalid type: string "3", expected u32)");
  EXPECT_EQ(invalid_value(json(std::uint64_t{4294967296}), "u32"),
            "invalid value: integer `4294967296`, expected u32");
  // The expectation is inserted as given, so the "with 9 elements" part is up to the caller.
  EXPECT_EQ(invalid_length(1, "struct Release with 9 elements"),
            "invalid length 1, expected struct Release with 9 elements");
  EXPECT_EQ(missing_field("generated_at"), "missing field `generated_at`");
  EXPECT_EQ(duplicate_field("x"), "duplicate field `x`");
}

// An integer outside the target's range is an invalid value, whereas another kind of value is an
// invalid type. That is why 1.0 is refused as a u64 although it is whole.
TEST(StrictJson, FieldValueReaders) {
  EXPECT_EQ(read_u64(json(std::uint64_t{7})).value(), 7u);
  EXPECT_EQ(read_u64(json(std::int64_t{-1})).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_u64(json(1.0)).error(), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(read_u64(json("1")).error(), R"(invalid type: string "1", expected u64)");
  EXPECT_EQ(read_u32(json(std::uint64_t{4294967295})).value(), 4294967295u);
  EXPECT_EQ(read_u32(json(std::uint64_t{4294967296})).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_u32(json(std::int64_t{-1})).error(), "invalid value: integer `-1`, expected u32");
  // Written as a subtraction because 9223372036854775808, before any minus sign is applied, does
  // not fit a signed 64-bit literal.
  EXPECT_EQ(read_i64(json(std::int64_t{-9223372036854775807 - 1})).value(), INT64_MIN);
  // The parser stores non-negative integers as unsigned, so `read_i64` has to accept that kind up
  // to 2^63-1.
  EXPECT_EQ(read_i64(json(std::uint64_t{9223372036854775807})).value(), INT64_MAX);
  EXPECT_EQ(read_i64(json(std::uint64_t{9223372036854775808u})).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_i64(json(1.5)).error(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(read_f64(json(std::int64_t{-3})).value(), -3.0);
  EXPECT_EQ(read_f64(json(nullptr)).error(), "invalid type: null, expected f64");
  EXPECT_EQ(read_bool(json(nullptr)).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_string(json::array()).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ(read_optional_string(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read_optional_string(json("x")).value(), "x");
  EXPECT_EQ(read_optional_string(json(1)).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_string_list(json::parse(R"(["a",""])")).value(), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(read_string_list(json(nullptr)).error(), "invalid type: null, expected a sequence");
  // A bad element gives its own fault, not one about the list.
  EXPECT_EQ(read_string_list(json::parse(R"(["a",2])")).error(), "invalid type: integer `2`, expected a string");
  EXPECT_EQ((read_map<std::string>(json::parse(R"({"b":"2","a":"1"})"), read_string).value()),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(read_map<std::string>(json::array(), read_string).error(), "invalid type: sequence, expected a map");
  EXPECT_EQ(read_map<std::string>(json::parse(R"({"a":1})"), read_string).error(),
            "invalid type: integer `1`, expected a string");
}

// The record that `read_sample` fills. The initial values of `c` and `d` are what remains when the
// input leaves those optional fields out.
struct Sample {
  std::string a;
  std::uint32_t b = 0;
  std::optional<std::string> c;
  bool d = false;
};

// `into` keeps references to the members of `s`, so `s` has to outlive `fields`. The order of the
// entries is also the order of the elements when the record comes as an array. A failed read may
// have filled some members already, but then only the fault is returned.
base::Result<Sample> read_sample(std::string_view text) {
  Sample s;
  const Field fields[] = {
      {"a", true, into(s.a, read_string)},
      {"b", true, into(s.b, read_u32)},
      {"c", false, into(s.c, read_optional_string)},
      {"d", false, into(s.d, read_bool)},
  };
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  if (auto r = read_record(doc->value, "struct Sample", fields); !r) return std::unexpected(r.error());
  return s;
}

TEST(StrictJson, RecordsReadAsObjectsOrArrays) {
  struct Case {
    std::string_view text;
    std::string_view fault;  // empty: reads
  };
  // An explicit null suits `c`, whose reader takes it as none, but not `d`: being optional allows
  // a field to be absent, not null. For arrays, `["x"]` is too short because the last required
  // field is second, yet the text names all 4 fields. `[1]` is too short as well but reports the
  // type fault, since elements are read before the shortage is met.
  const Case cases[] = {
      {R"({"a":"x","b":1})", ""},
      {R"({"b":1,"a":"x","zz":{"deep":[1,2]},"c":null,"d":true})", ""},
      {R"({"b":"x","a":5})", "invalid type: integer `5`, expected a string"},  // keys in byte order
      {R"({"a":"x"})", "missing field `b`"},
      {R"({"b":"1"})", R"(invalid type: string "1", expected u32)"},  // type faults before missing ones
      {R"({"a":"x","b":1,"d":null})", "invalid type: null, expected a boolean"},
      {R"(["x",1])", ""},
      {R"(["x",1,null,true])", ""},
      {R"(["x"])", "invalid length 1, expected struct Sample with 4 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements"},
      {R"(["x",1,null,true,5])", "invalid length 5, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected struct Sample)"},
      {"null", "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto r = read_sample(c.text);
    // When a fault was expected but the record reads, the comparison sees "read" and does not call
    // `error()` on a value.
    if (c.fault.empty()) EXPECT_TRUE(r) << c.text << ": " << r.error();
    else EXPECT_EQ(r ? std::string("read") : r.error(), c.fault) << c.text;
  }
  auto doc = parse(R"({"a":"x","b":1,"zz":0,"zz":1,"b":2})");
  ASSERT_TRUE(doc);
  // The readers are empty since the lookup goes by key; calling an empty `std::function` would
  // throw.
  const Field fields[] = {{"a", true, {}}, {"b", true, {}}};
  const RepeatedKey* repeated = first_repeated_field(*doc, "", fields);
  ASSERT_NE(repeated, nullptr);
  EXPECT_EQ(repeated->key, "b");  // "zz" is no field of the record
  // The value at "/a" is a string and has no keys, and the repeat of "b" belongs to the top level,
  // so nothing is found.
  EXPECT_EQ(first_repeated_field(*doc, "/a", fields), nullptr);

  // Sets every field away from its default, with `b` at the largest u32, to show that each value
  // reaches its own member.
  auto full = read_sample(R"({"a":"x","b":4294967295,"c":"see","d":true})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->b, 4294967295u);
  EXPECT_EQ(full->c, "see");
  EXPECT_TRUE(full->d);
}

}  // namespace
}  // namespace tessary::base::strict_json
