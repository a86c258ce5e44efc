/*
 * Feeds JSON texts through the strict parser into the readers and compares the outcome with a
 * whole record or an exact error text. The tables hold both sorts of expectation in a variant, and
 * the loop picks its assertions by the alternative it finds. The list tests read at "/tools"
 * inside a larger object, which lets them show that what lies outside the pointer has no effect on
 * the result.
 */
#include "native-surface/close.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace tessary::native_surface {
namespace {

namespace sj = base::strict_json;

// Uses EXPECT because the ASSERT macros need a function that returns void. After a text that does
// not parse, the test is marked failed and goes on with an empty document.
sj::Document parsed(std::string_view text) {
  auto document = sj::parse(text);
  EXPECT_TRUE(document.has_value()) << text;
  return document ? std::move(*document) : sj::Document{};
}

TEST(ReadToolUnsaved, RequiredKeysDefaultsAndRefusals) {
  // The braces of an expected report follow the declared order: documents, dirty, unknown. So {{},
  // true, false} is a dirty report without documents. The rows cover defaults, shuffled and
  // ignored keys, missing keys, repeats at several depths and wrong types.
  const struct {
    const char* json;
    std::variant<ToolUnsaved, const char*> expected;
  } cases[] = {
      {R"({"toolId":"lumetto","dirty":true})", ToolUnsaved{"lumetto", {{}, true, false}}},
      {R"({"extra":[1],"documents":[{"title":"a"},{"title":"b","path":null},)"
       R"({"title":"c","path":"/c","size":3}],"unknown":true,"dirty":false,"toolId":"web"})",
       ToolUnsaved{"web", {{{"a", std::nullopt}, {"b", std::nullopt}, {"c", "/c"}}, false, true}}},
      {R"({"toolId":"t"})", "missing field `dirty`"},
      {R"({"dirty":true})", "missing field `toolId`"},
      {R"({"toolId":"a","dirty":true,"toolId":"b"})", "duplicate field `toolId`"},
      {R"({"toolId":"t","dirty":true,"extra":1,"extra":2})", "duplicate field `extra`"},
      {R"({"toolId":"t","dirty":true,"documents":[{"title":"a"},{"title":"a","title":"b"}]})",
       "duplicate field `title`"},
      {R"({"toolId":"t","dirty":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"toolId":"t","dirty":true,"documents":{}})", "invalid type: map, expected a sequence"},
      {R"({"toolId":"t","dirty":true,"documents":[{"path":"/a"}]})", "missing field `title`"},
      {R"({"toolId":"t","dirty":true,"documents":[{"title":"a","path":5}]})",
       "invalid type: integer `5`, expected a string"},
      {R"("lumetto")", R"(invalid type: string "lumetto", expected struct ToolUnsaved)"},
  };
  for (const auto& c : cases) {
    const auto document = parsed(c.json);
    // The empty JSON pointer names the whole document.
    const auto read = read_tool_unsaved(document, "");
    if (const auto* tool = std::get_if<ToolUnsaved>(&c.expected)) {
      // ASSERT leaves the test at once, so `*read` below is not reached without a value; the rows
      // after a failing one are then not run.
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *tool) << c.json;
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error(), std::get<const char*>(c.expected)) << c.json;
    }
  }
}

TEST(ReadUnsavedDocument, NullPathAndAbsentPathAreEqual) {
  // The parsed document is a temporary that ends with this statement; the record can be used
  // afterwards because it owns its strings.
  const auto with_null = read_unsaved_document(parsed(R"({"title":"a","path":null})"), "");
  const auto without = read_unsaved_document(parsed(R"({"title":"a"})"), "");
  ASSERT_TRUE(with_null.has_value());
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(*with_null, *without);
  // Equality alone would also hold if both reads produced the same wrong path.
  EXPECT_EQ(without->path, std::nullopt);
}

TEST(ReadToolUnsavedList, ReadsEveryEntryInOrderAndOneBadEntryRefusesTheWholeList) {
  // "b" stands before "a" so that a reader that sorted its entries would fail. "tools2" is given
  // twice, but outside "/tools", so it must not refuse the list.
  const auto good =
      parsed(R"({"tools":[{"toolId":"b","dirty":true},)"
             R"({"toolId":"a","dirty":false,"unknown":true}],"tools2":0,"tools2":1})");
  const auto tools = read_tool_unsaved_list(good, "/tools");
  ASSERT_TRUE(tools.has_value()) << tools.error();
  EXPECT_EQ(*tools, (std::vector<ToolUnsaved>{{"b", {{}, true, false}}, {"a", {{}, false, true}}}));
  // A pointer that finds nothing reads as null, hence an error about the type and not about a
  // missing key.
  EXPECT_EQ(read_tool_unsaved_list(parsed("{}"), "/tools").error(),
            "invalid type: null, expected a sequence");
  // The first entry is valid; the error of the second must still replace the whole list.
  EXPECT_EQ(read_tool_unsaved_list(parsed(R"({"tools":[{"toolId":"b","dirty":true},{"dirty":true}]})"),
                                   "/tools")
                .error(),
            "missing field `toolId`");
}

// A key given twice anywhere in the list refuses it, in a record or in a part that is
// ignored; a repeat inside a value that a later repeat of its key replaced does not count.
TEST(ReadToolUnsavedList, RepeatedKeysAnywhereInTheListAsKept) {
  // The later of two equal keys is the one kept, and the search for repeats covers kept values. A
  // repeated "x" in the first "tools" is therefore forgotten when a second "tools" follows, while
  // the same repeat in the second one refuses the list. Likewise, where "k" first holds an object
  // with "q" twice and is then given as 0, the error names `k`, since the object with `q` is gone.
  const struct {
    const char* json;
    std::variant<std::vector<ToolUnsaved>, const char*> expected;
  } cases[] = {
      {R"({"tools":[{"toolId":"b","dirty":true},{"toolId":"a","dirty":false,"dirty":true}]})",
       "duplicate field `dirty`"},
      {R"({"tools":[{"toolId":"a","dirty":true,"x":1,"x":2}],"tools":[{"toolId":"b","dirty":true}]})",
       std::vector<ToolUnsaved>{{"b", {{}, true, false}}}},
      {R"({"tools":[{"toolId":"b","dirty":true}],"tools":[{"toolId":"a","dirty":true,"x":1,"x":2}]})",
       "duplicate field `x`"},
      {R"({"tools":[{"toolId":"a","dirty":true,"extra":{"k":1,"k":2}}]})", "duplicate field `k`"},
      {R"({"tools":[{"toolId":"a","dirty":true,"documents":[{"title":"d","meta":[{"z":0,"z":1}]}]}]})",
       "duplicate field `z`"},
      {R"({"tools":[{"toolId":"a","dirty":true,"extra":{"k":{"q":1,"q":2},"k":0}}]})",
       "duplicate field `k`"},
      {R"({"tools":[{"toolId":"a","dirty":true,"extra":{"k":{"q":1,"q":2},"k":0}}],)"
       R"("tools":[{"toolId":"a","dirty":true}]})",
       std::vector<ToolUnsaved>{{"a", {{}, true, false}}}},
      {R"({"other":{"k":1,"k":2},"tools":[{"toolId":"a","dirty":true}]})",
       std::vector<ToolUnsaved>{{"a", {{}, true, false}}}},
  };
  for (const auto& c : cases) {
    // Adds the JSON text to the message of any assertion that fails in this pass of the loop.
    SCOPED_TRACE(c.json);
    const auto read = read_tool_unsaved_list(parsed(c.json), "/tools");
    if (const auto* tools = std::get_if<std::vector<ToolUnsaved>>(&c.expected)) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, *tools);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), std::get<const char*>(c.expected));
    }
  }
}

}  // namespace
}  // namespace tessary::native_surface
