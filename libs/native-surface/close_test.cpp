#include "native-surface/close.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace tessary::native_surface {
namespace {

namespace sj = base::strict_json;

sj::Document parsed(std::string_view text) {
  auto document = sj::parse(text);
  EXPECT_TRUE(document.has_value()) << text;
  return document ? std::move(*document) : sj::Document{};
}

TEST(ReadToolUnsaved, RequiredKeysDefaultsAndRefusals) {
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
    const auto read = read_tool_unsaved(document, "");
    if (const auto* tool = std::get_if<ToolUnsaved>(&c.expected)) {
      ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *tool) << c.json;
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error(), std::get<const char*>(c.expected)) << c.json;
    }
  }
}

TEST(ReadUnsavedDocument, NullPathAndAbsentPathAreEqual) {
  const auto with_null = read_unsaved_document(parsed(R"({"title":"a","path":null})"), "");
  const auto without = read_unsaved_document(parsed(R"({"title":"a"})"), "");
  ASSERT_TRUE(with_null.has_value());
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(*with_null, *without);
  EXPECT_EQ(without->path, std::nullopt);
}

TEST(ReadToolUnsavedList, ReadsEveryEntryInOrderAndOneBadEntryRefusesTheWholeList) {
  const auto good =
      parsed(R"({"tools":[{"toolId":"b","dirty":true},)"
             R"({"toolId":"a","dirty":false,"unknown":true}],"tools2":0,"tools2":1})");
  const auto tools = read_tool_unsaved_list(good, "/tools");
  ASSERT_TRUE(tools.has_value()) << tools.error();
  EXPECT_EQ(*tools, (std::vector<ToolUnsaved>{{"b", {{}, true, false}}, {"a", {{}, false, true}}}));

  const auto repeated = parsed(R"({"tools":[{"toolId":"b","dirty":true},)"
                               R"({"toolId":"a","dirty":false,"dirty":true}]})");
  EXPECT_EQ(read_tool_unsaved_list(repeated, "/tools").error(), "duplicate field `dirty`");
  EXPECT_EQ(read_tool_unsaved_list(parsed("{}"), "/tools").error(),
            "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace tessary::native_surface
