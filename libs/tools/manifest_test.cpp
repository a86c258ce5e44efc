/*
 * Tests the manifest code from JSON text to files on disk. Most cases start from one good document
 * and change a single key through `with`, so the expected message can be traced to that change.
 * Reading faults must come from parse_manifest, while the catalog cases must first parse and then
 * fail in check_manifest. Whole messages are compared, so a change of wording in the code needs
 * the same change here.
 */
#include "tools/manifest.hpp"

#include "base/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// B_VAR stands before A_VAR to show that the map sorts them, and "homepage" is a key the reader
// does not know and must pass over.
const std::string good = R"({
  "schema": 1,
  "id": "lumetto",
  "name": "Lumetto",
  "version": "2.3.0",
  "contract": 1,
  "kind": "native-window",
  "platform": "linux-x64",
  "entry": "bin/lumetto",
  "link": {"protocol": "lumetto-link", "min": 1, "max": 2},
  "env": {"B_VAR": "{data_dir}/cache", "A_VAR": "x"},
  "args": ["--root={tool_dir}", ""],
  "homepage": "ignored"
})";

// Gives success a text of its own, so a case that wrongly parses fails with a readable difference.
std::string parse_text(std::string_view bytes) {
  auto m = manifest::parse_manifest(bytes);
  return m ? "parsed" : m.error().text();
}

// `good` with one key's value replaced, or the key removed when `value` is empty.
std::string with(std::string_view key, std::string_view value) {
  // `value` is JSON text, so a string needs its own quotes: R"("other")" sets a string, while "2"
  // sets a number. The ordered type keeps the keys in the order of `good`.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(good);
  if (value.empty()) j.erase(std::string(key));
  else j[std::string(key)] = nlohmann::ordered_json::parse(value);
  return j.dump();
}

TEST(Manifest, ReadsAGoodManifest) {
  auto m = manifest::parse_manifest(good);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->id, "lumetto");
  EXPECT_EQ(m->name, "Lumetto");
  EXPECT_EQ(m->version, "2.3.0");
  EXPECT_EQ(m->kind, ToolKind::NativeWindow);
  EXPECT_EQ(m->entry, "bin/lumetto");
  EXPECT_EQ(m->link.protocol, "lumetto-link");
  EXPECT_EQ(m->link.max, 2u);
  // The first entry is A_VAR, though the document lists B_VAR first.
  EXPECT_EQ(m->env.begin()->first, "A_VAR");
  EXPECT_EQ(m->args, (std::vector<std::string>{"--root={tool_dir}", ""}));
  EXPECT_TRUE(manifest::check_manifest(*m, {"lumetto", "2.3.0", 1, Platform::LinuxX64, ToolKind::NativeWindow}));

  // Both optional keys are removed at once; parsing must succeed and leave their containers empty.
  nlohmann::ordered_json without = nlohmann::ordered_json::parse(good);
  without.erase("env");
  without.erase("args");
  auto bare = manifest::parse_manifest(without.dump());
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->env.empty());
  EXPECT_TRUE(bare->args.empty());
}

TEST(Manifest, ReadingFaults) {
  const std::string prefix = "The package's tool.json is not valid: ";
  struct Case {
    std::string bytes;
    std::string_view text;
  };
  // The first document breaks off at the "}" in the third line, behind eight characters, hence
  // column 9. A schema that is a string, a fraction or negative counts as missing, and so does one
  // looked for in an array. The last number, 4294967296, is one more than a u32 can hold.
  const Case cases[] = {
      {"{\n  \"schema\": 1,\n  \"id\": }", "expected value at line 3 column 9"},
      {with("schema", "2"), "schema 2, this hub reads schema 1"},
      {with("schema", R"("1")"), "missing integer `schema`"},
      {with("schema", "1.0"), "missing integer `schema`"},
      {with("schema", "-1"), "missing integer `schema`"},
      {"[1]", "missing integer `schema`"},
      {with("name", ""), "missing field `name`"},
      {[] {
         // Two faults in one document: "name" is missing and "contract" has the wrong type. The
         // type error must win, so the missing field is reported only when the present ones can be
         // read.
         nlohmann::ordered_json j = nlohmann::ordered_json::parse(good);
         j.erase("name");
         j["contract"] = "1";
         return j.dump();
       }(),
       R"(invalid type: string "1", expected u32)"},
      {with("link", R"({"protocol":"p","min":1})"), "missing field `max`"},
      {with("link", "5"), "invalid type: integer `5`, expected struct LinkRange"},
      {with("env", "[]"), "invalid type: sequence, expected a map"},
      {with("env", R"({"A":1})"), "invalid type: integer `1`, expected a string"},
      {with("args", R"({"a":"b"})"), "invalid type: map, expected a sequence"},
      {with("contract", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.bytes), prefix + std::string(c.text)) << c.bytes;
}

TEST(Manifest, ChecksAgainstTheCatalog) {
  const ManifestExpectation expected{"lumetto", "2.3.0", 1, Platform::LinuxX64, ToolKind::NativeWindow};
  struct Case {
    std::string bytes;
    std::string_view text;
  };
  const std::string mismatch = "The package's tool.json does not match the catalog: ";
  const std::string invalid = "The package's tool.json is not valid: ";
  // One key differs from `good` in each case, so the checks before the intended one pass. The
  // "web" case is a mismatch here because the expectation asks for a native window.
  const Case cases[] = {
      {with("id", R"("other")"), R"(id is "other", the catalog says "lumetto")"},
      {with("version", R"("2.3.0+1")"), R"(version is "2.3.0+1", the catalog says "2.3.0")"},
      {with("contract", "2"), R"(contract is "2", the catalog says "1")"},
      {with("platform", R"("macos-x64")"), R"(platform is "macos-x64", the catalog says "linux-x64")"},
      {with("kind", R"("web")"), R"(kind is "Web", the catalog says "NativeWindow")"},
      {with("entry", R"("./bin/lumetto")"), R"(entry "./bin/lumetto" is not a plain relative path)"},
      {with("link", R"({"protocol":"","min":1,"max":1})"), R"(link "" 1..1 is not a valid range)"},
      {with("link", R"({"protocol":"p","min":3,"max":2})"), R"(link "p" 3..2 is not a valid range)"},
      {with("env", R"({"2X":"v"})"), R"(env name "2X" is not valid)"},
      {with("env", R"({"A-B":"v"})"), R"(env name "A-B" is not valid)"},
      {with("env", R"({"":"v"})"), R"(env name "" is not valid)"},
      {with("env", R"({"lu_hub_token":"v"})"), "env lu_hub_token is reserved for the hub"},
      {with("env", R"({"LU_HUB_":"v"})"), "env LU_HUB_ is reserved for the hub"},
      {with("env", R"({"X":"{tool_dir}{home}"})"), "env X uses the unknown placeholder {home}"},
  };
  for (const auto& c : cases) {
    auto m = manifest::parse_manifest(c.bytes);
    // A case that does not even parse would prove nothing about check_manifest, so the test stops
    // there.
    ASSERT_TRUE(m) << c.bytes << ": " << m.error().text();
    auto r = manifest::check_manifest(*m, expected);
    // The prefix follows from the type of the error, so the comparison below covers the message
    // together with a prefix that fits that type.
    const bool is_mismatch = !r && r.error().get_if<ToolsError::ManifestMismatch>();
    EXPECT_EQ(r ? std::string("fine") : r.error().text(), (is_mismatch ? mismatch : invalid) + std::string(c.text));
  }
  // Values close to a fault that must pass: doubled braces, capitals inside braces, empty braces,
  // and "LU_HUB" without the last underscore of the reserved prefix.
  for (std::string_view fine : {R"({"PATH_2":"{tool_dir}/bin"})", R"({"_X":"{{tool_dir}}"})", R"({"x":"{Tool_Dir}"})",
                                R"({"LU_HUB":"{}"})"}) {
    auto m = manifest::parse_manifest(with("env", fine));
    EXPECT_TRUE(manifest::check_manifest(*m, expected)) << fine;
  }
  // With the expectation changed to Web the kinds agree, and the check reaches the rule that
  // refuses other kinds than native windows.
  ManifestExpectation web = expected;
  web.kind = ToolKind::Web;
  EXPECT_EQ(manifest::check_manifest(*manifest::parse_manifest(with("kind", R"("web")")), web).error().text(),
            invalid + "only native-window tools come as packages");
}

TEST(Manifest, PathsAndPlaceholders) {
  // Doubled and trailing slashes are accepted, and so is a "." behind the first part; the next
  // list has the same "." in front, where it is refused.
  for (std::string_view plain : {"bin/tool", "bin//tool/", "tool", "a/./b", "bin/."})
    EXPECT_TRUE(manifest::is_plain_relative_path(plain)) << plain;
  for (std::string_view unplain : {"./bin/tool", "/bin/tool", "bin/../tool", "C:tool", "bin\\tool", "", ".", ".."})
    EXPECT_FALSE(manifest::is_plain_relative_path(unplain)) << unplain;
  EXPECT_EQ(manifest::first_unknown_placeholder("{tool_dir}/bin"), std::nullopt);
  EXPECT_EQ(manifest::first_unknown_placeholder("{{tool_dir}}"), std::nullopt);
  EXPECT_EQ(manifest::first_unknown_placeholder("{Tool_Dir}"), std::nullopt);
  EXPECT_EQ(manifest::first_unknown_placeholder("{}"), std::nullopt);
  EXPECT_EQ(manifest::first_unknown_placeholder("{home}"), "{home}");
  EXPECT_EQ(manifest::first_unknown_placeholder("{tool_dir}{home}{x}"), "{home}");
  // The first "{" pairs with the "}" behind data_dir, and the space in between makes that plain
  // text. The search goes on to {user_name}; the last "{" has no partner and is never reached.
  EXPECT_EQ(manifest::first_unknown_placeholder("{ {data_dir} {user_name} {"), "{user_name}");
}

TEST(Manifest, ReadingFromThePackageFolder) {
  TempDir dir;
  EXPECT_EQ(manifest::read_manifest(dir.path()).error().text(),
            "The package's tool.json is not valid: no tool.json at the package root");
  write_file(dir / "sub/tool.json", good);
  // A tool.json in a subfolder does not count; it has to lie in the folder given.
  EXPECT_FALSE(manifest::read_manifest(dir.path()));
  write_file(dir / "tool.json", good);
  auto m = manifest::read_manifest(dir.path());
  ASSERT_TRUE(m);

  const std::string not_a_file = "The package's tool.json is not valid: entry \"bin/lumetto\" is not a file of the package";
  EXPECT_EQ(manifest::check_entry_exists(dir.path(), *m).error().text(), not_a_file);
  // The same message is expected for nothing at the path, a directory, and a link whose target
  // does not exist.
  fs::create_directories(dir / "bin/lumetto");
  EXPECT_EQ(manifest::check_entry_exists(dir.path(), *m).error().text(), not_a_file);
  fs::remove(dir / "bin/lumetto");
  fs::create_symlink("missing", dir / "bin/lumetto");
  EXPECT_EQ(manifest::check_entry_exists(dir.path(), *m).error().text(), not_a_file);
  fs::remove(dir / "bin/lumetto");
  // The link's target is relative to the link's own folder, so "real" means bin/real, a regular
  // file, and the entry is accepted.
  write_file(dir / "bin/real", "#!/bin/sh\n");
  fs::create_symlink("real", dir / "bin/lumetto");
  EXPECT_TRUE(manifest::check_entry_exists(dir.path(), *m));
}

}  // namespace
}  // namespace tessary::tools
