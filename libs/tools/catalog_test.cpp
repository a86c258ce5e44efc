/*
 * Checks the catalog reader and the choice of a release from what it read. The parsing tests hand
 * JSON text to parse_catalog and compare the resulting tools, releases and unreadable entries, or
 * the exact error text. The selection tests leave JSON out: release, native and mac_context build
 * the structs directly, select_release picks from them, and outcome turns the returned variant
 * into one short string, so that a table row can state its whole expectation. The last tests cover
 * platform keys and version comparison on their own. No state is shared between tests.
 */
#include "tools/catalog.hpp"

#include <gtest/gtest.h>

namespace tessary::tools {
namespace {

using catalog::parse_catalog;

// A document that parses although it should not gives "parsed", which no expected text equals, so
// the row fails instead of asking a successful result for its error.
std::string error_text(std::string_view bytes) {
  auto c = parse_catalog(bytes);
  return c ? std::string("parsed") : c.error().text();
}

// A catalog document around one tools object.
std::string with_tools(std::string_view tools) {
  // The text in front of the tools object is 90 characters on a single line. The
  // trailing-characters row of WholeDocumentFaults expects a column counted from it, so a change
  // to any of these fields shifts that column.
  return R"({"schema":1,"channel":"stable","sequence":7,"generated_at":"2024-05-01T00:00:00Z","tools":)" +
         std::string(tools) + "}";
}

TEST(CatalogFormat, ReadsAGoodDocument) {
  // Mixes both accepted spellings: objects with named keys, and arrays that give the same fields
  // by position. "board" is an array of name, kind and releases, and the second lumetto release is
  // an array of version and contract. The unknown keys `extra` and `unlisted` must not cause an
  // error. The digests "ab" and "cd" are too short for a download but parse all the same, because
  // their length is checked only when a package is fetched.
  const std::string doc = R"({
  "schema": 1,
  "channel": "stable",
  "sequence": 42,
  "generated_at": "2024-05-01T10:00:00Z",
  "extra": {"ignored": [1, 2, 3]},
  "tools": {
    "lumetto": {
      "name": "Lumetto",
      "kind": "native-window",
      "releases": [
        {
          "version": "2.3.0",
          "contract": 1,
          "min_hub": "0.1.0",
          "published_at": "2024-04-30",
          "security": true,
          "notes": "Faster brushes",
          "packages": {
            "linux-x64": {"url": "https://dl.example.com/l.tar.gz", "sha256": "ab", "size": 1234},
            "amiga-68k": {"url": "https://dl.example.com/a.tar.gz", "sha256": "cd", "size": 5}
          },
          "unlisted": "read normally"
        },
        ["2.2.0", 1]
      ]
    },
    "Zed": {"name": "Zed", "kind": {"web": null}, "releases": []},
    "board": ["Board", "web", [{"version": "1.0.0", "contract": 1, "url": "https://b.example.com/", "origin": "https://b.example.com"}]]
  }
})";
  auto c = parse_catalog(doc);
  // The streamed operand is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->schema, 1u);
  EXPECT_EQ(c->channel, "stable");
  EXPECT_EQ(c->sequence, 42u);
  EXPECT_EQ(c->generated_at, "2024-05-01T10:00:00Z");
  ASSERT_EQ(c->tools.size(), 3u);
  EXPECT_EQ(c->tools.begin()->first, "Zed");  // byte order: capitals first
  EXPECT_EQ(c->tools.at("Zed").kind, ToolKind::Web);
  EXPECT_TRUE(c->tools.at("Zed").releases.empty());
  EXPECT_TRUE(c->tools.at("Zed").unreadable.empty());

  const CatalogTool& lumetto = c->tools.at("lumetto");
  EXPECT_EQ(lumetto.name, "Lumetto");
  EXPECT_EQ(lumetto.kind, ToolKind::NativeWindow);
  ASSERT_EQ(lumetto.releases.size(), 2u);
  // Releases keep the order of the document, which matters because selection takes the first of
  // two equal versions.
  const Release& r = lumetto.releases[0];
  EXPECT_EQ(r.version, "2.3.0");
  EXPECT_EQ(r.contract, 1u);
  EXPECT_EQ(r.min_hub, "0.1.0");
  EXPECT_EQ(r.published_at, "2024-04-30");
  EXPECT_TRUE(r.security);
  EXPECT_EQ(r.notes, "Faster brushes");
  // Both packages are kept under their keys, amiga-68k included; an unfamiliar platform key is not
  // a reason to drop the package or the release.
  ASSERT_EQ(r.packages.size(), 2u);
  EXPECT_EQ(r.packages.at("linux-x64").url, "https://dl.example.com/l.tar.gz");
  EXPECT_EQ(r.packages.at("linux-x64").size, 1234u);
  // An array may stop after the contract. The fields it leaves out take their defaults: security
  // is false, min_hub is unset and packages is empty.
  const Release& array_form = lumetto.releases[1];
  EXPECT_EQ(array_form.version, "2.2.0");
  EXPECT_FALSE(array_form.security);
  EXPECT_FALSE(array_form.min_hub);
  EXPECT_TRUE(array_form.packages.empty());

  const CatalogTool& board = c->tools.at("board");
  ASSERT_EQ(board.releases.size(), 1u);
  EXPECT_EQ(board.releases[0].url, "https://b.example.com/");
  EXPECT_EQ(board.releases[0].origin, "https://b.example.com");
}

// These faults reject the whole catalog, unlike a bad release, which is only set aside. Anything
// but a non-negative integer counts as a missing schema: 1.0, "1", -1, null, or a document that is
// not an object. When several fields are wrong, one is reported: with channel 5 and sequence "x",
// only the channel is named.
TEST(CatalogFormat, WholeDocumentFaults) {
  struct Case {
    // Owns its text because some rows are concatenated at run time; the expected texts are
    // literals, so a view is enough for them.
    std::string doc;
    std::string_view text;
  };
  const std::string prefix = "The catalog is not valid JSON of schema 1: ";
  // Columns count from 1 and name the offending character. In the second row the document takes 90
  // + 2 + 1 = 93 characters and a space follows, so the second `{` is at column 95. In the third
  // row ten characters, `"tools": {`, stand before the `]`, which gives column 11. Empty input is
  // the exception, with column 0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {with_tools("{}") + " {}", "trailing characters at line 1 column 95"},
      {"{\n\"schema\": 1,\n\"tools\": {]}", "key must be a string at line 3 column 11"},
      {R"({"schema":1.0})", "missing integer `schema`"},
      {R"({"schema":"1"})", "missing integer `schema`"},
      {R"({"schema":-1})", "missing integer `schema`"},
      {R"({"schema":null})", "missing integer `schema`"},
      {R"({"channel":"stable"})", "missing integer `schema`"},
      {R"([1])", "missing integer `schema`"},
      {R"({"schema":1,"channel":"stable","sequence":1,"tools":{}})", "missing field `generated_at`"},
      {R"({"schema":1,"generated_at":"x","tools":{}})", "missing field `channel`"},
      {R"({"schema":1,"channel":5,"sequence":"x","generated_at":"x","tools":{}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"schema":1,"channel":"s","sequence":-1,"generated_at":"x","tools":{}})",
       "invalid value: integer `-1`, expected u64"},
      {with_tools("[]"), "invalid type: sequence, expected a map"},
      {with_tools(R"({"a":{"name":"A","kind":"web","releases":{}}})"), "invalid type: map, expected a sequence"},
      {with_tools(R"({"a":{"name":"A","kind":{"web":1},"releases":[]}})"),
       "invalid type: integer `1`, expected unit"},
      {with_tools(R"({"a":{"name":"A","kind":{},"releases":[]}})"),
       "invalid value: map, expected map with a single key"},
      {with_tools(R"({"a":{"name":"A","kind":{"web":null,"builtin":null},"releases":[]}})"),
       "invalid value: map, expected map with a single key"},
      {with_tools(R"({"a":{"name":"A","kind":5,"releases":[]}})"), "invalid type: integer `5`, expected string or map"},
      {with_tools(R"({"a":"tool"})"), R"(invalid type: string "tool", expected struct RawTool)"},
      {with_tools(R"({"a":["A","web"]})"), "invalid length 2, expected struct RawTool with 3 elements"},
      {with_tools(R"({"a":["A","web",[],1]})"), "invalid length 4, expected fewer elements in array"},
      {with_tools(R"({"a":{"kind":"web","releases":[]}})"), "missing field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.doc), prefix + std::string(c.text)) << c.doc;
}

TEST(CatalogFormat, UnknownSchemaWinsOverEverythingElse) {
  // The document also lacks the channel, sequence and time, and its tools are a string. The schema
  // has to be judged before those are read, so that a catalog of a later format is reported as
  // such and not as broken.
  auto c = parse_catalog(R"({"schema":2,"tools":"nonsense"})");
  ASSERT_FALSE(c);
  // get_if gives null when the error is of another type, so this has to stop the test before the
  // next line dereferences the pointer.
  ASSERT_NE(c.error().get_if<ToolsError::UnknownSchema>(), nullptr);
  EXPECT_EQ(c.error().get_if<ToolsError::UnknownSchema>()->schema, 2u);
  EXPECT_EQ(c.error().text(), "The catalog has schema 2, this hub reads schema 1.");
}

// Kind names match exactly, so "Web" is Other, and an unknown name is accepted as Other instead of
// failing the catalog. A map with a single key and a null value means the same as the plain
// string.
TEST(CatalogFormat, KindTexts) {
  struct Case {
    std::string_view kind_json;
    ToolKind kind;
  };
  const Case cases[] = {
      {R"("native-window")", ToolKind::NativeWindow}, {R"("web")", ToolKind::Web},
      {R"("builtin")", ToolKind::Builtin},           {R"("Web")", ToolKind::Other},
      {R"("plugin")", ToolKind::Other},              {R"({"web":null})", ToolKind::Web},
      {R"({"plugin":null})", ToolKind::Other},
  };
  for (const auto& c : cases) {
    // The "}}" closes the tool and the tools object; with_tools adds the brace of the document.
    auto parsed = parse_catalog(with_tools(R"({"t":{"name":"T","releases":[],"kind":)" + std::string(c.kind_json) + "}}"));
    ASSERT_TRUE(parsed) << c.kind_json << ": " << parsed.error().text();
    EXPECT_EQ(parsed->tools.at("t").kind, c.kind) << c.kind_json;
  }
}

// Of the fourteen entries three are readable: the plain first one, the one with a repeated
// version, and the array of exactly nine values. The other eleven land in `unreadable` in document
// order, and the catalog as a whole still parses.
TEST(CatalogFormat, ABadReleaseCostsOnlyItself) {
  const std::string releases = R"([
    {"version":"1.0.0","contract":1},
    {"version":"1.0.1","contract":4294967296},
    {"contract":3},
    {"version":"1.0.2","contract":"3"},
    {"version":"1.0.3","contract":-1},
    {"version":"1.0.4","contract":1,"security":null},
    {"version":"1.0.5","contract":1,"packages":null},
    {"version":"1.0.6","contract":1,"min_hub":5},
    {"version":"1.0.7","contract":1,"packages":{"linux-x64":{"url":"u","sha256":"s"}}},
    ["1.0.8"],
    "1.0.9",
    {"version":"1.1.0","version":"1.2.0","contract":1,"new_field":{"x":[]}},
    ["1.3.0",1,null,null,false,null,{},null,null],
    ["1.4.0",1,null,null,false,null,{},null,null,"tenth"]
  ])";
  auto c = parse_catalog(with_tools(R"({"lumetto":{"name":"Lumetto","kind":"native-window","releases":)" + releases + "}}"));
  ASSERT_TRUE(c) << c.error().text();
  const CatalogTool& t = c->tools.at("lumetto");
  ASSERT_EQ(t.releases.size(), 3u);
  EXPECT_EQ(t.releases[0].version, "1.0.0");
  EXPECT_EQ(t.releases[1].version, "1.2.0");  // a repeated key keeps its last value
  EXPECT_EQ(t.releases[2].version, "1.3.0");
  // What could be saved of each unreadable entry's contract. An object keeps it when it is a
  // non-negative integer, even 4294967296, which is one more than 32 bits can hold. The text "3",
  // -1, a bare string and the array forms give none, not even the ten-value array whose second
  // value is 1. Selection needs this number to tell "newer" from "none".
  const std::optional<std::uint64_t> contracts[] = {4294967296u, 3u, std::nullopt, std::nullopt, 1u, 1u, 1u, 1u,
                                                    std::nullopt, std::nullopt, std::nullopt};
  // Has to stop the test on a mismatch, since the loop indexes `unreadable` by the length of
  // `contracts`.
  ASSERT_EQ(t.unreadable.size(), std::size(contracts));
  for (std::size_t i = 0; i < std::size(contracts); ++i) EXPECT_EQ(t.unreadable[i].contract, contracts[i]) << i;
}

// ---- Selection --------------------------------------------------------------------------------

Release release(std::string version, std::uint32_t contract, std::vector<std::string> platforms = {"macos-x64"}) {
  Release r;
  r.version = std::move(version);
  r.contract = contract;
  // Reads r.version because `version` has been moved from. The URL holds version and platform, so
  // a test can tell which package was picked.
  for (auto& p : platforms) r.packages[p] = PackageRef{"https://dl.example.com/" + r.version + "/" + p, "00", 1};
  return r;
}

CatalogTool native(std::vector<Release> releases, std::vector<UnreadableRelease> unreadable = {}) {
  return CatalogTool{"Tool", ToolKind::NativeWindow, std::move(releases), std::move(unreadable)};
}

SelectionContext mac_context(std::vector<std::string> bad = {}) {
  // A hub of version 0.1.7 that accepts contract 1: in the table below, contract 2 gives "newer"
  // and contract 0 gives "none". `bad` lists the versions that must not be chosen.
  return SelectionContext{*base::Version::parse("0.1.7"), std::move(bad), {1, 1}, Platform::MacosX64};
}

// The outcome as one short text: "native 1.1.0 macos-x64", "web 1.0.0", "newer", "none",
// "no-package", "builtin".
std::string outcome(const CatalogTool& tool, const SelectionContext& context) {
  // The choice is read through pointers, so `tool` has to stay alive while the text is built; the
  // caller keeps it in its table.
  const ReleaseChoice choice = catalog::select_release(tool, context);
  if (const auto* n = std::get_if<NativeChoice>(&choice)) {
    // Compares addresses, not contents: the package must be the very element of the chosen
    // release's map, filed under the reported platform. EXPECT is used because ASSERT works only
    // in functions that return void.
    EXPECT_EQ(n->package, &n->release->packages.at(std::string(platform_key(n->platform))));
    return "native " + n->release->version + " " + std::string(platform_key(n->platform));
  }
  if (const auto* w = std::get_if<WebChoice>(&choice)) return "web " + w->release->version + " " + w->url;
  if (std::holds_alternative<NeedsNewerHub>(choice)) return "newer";
  // std::get throws if the variant holds something else, so an outcome not handled above cannot
  // pass unnoticed.
  switch (std::get<NoRelease>(choice).reason) {
    case NoReleaseReason::NoneUsable: return "none";
    case NoReleaseReason::NoPackageForPlatform: return "no-package";
    case NoReleaseReason::Builtin: return "builtin";
  }
  return "?";
}

Release with_min_hub(Release r, std::string min_hub) {
  r.min_hub = std::move(min_hub);
  return r;
}

TEST(ReleaseSelection, Table) {
  struct Case {
    std::string_view name;
    CatalogTool tool;
    SelectionContext context;
    std::string_view expected;
  };
  // Has a release that would fit, to show that the kind alone decides.
  CatalogTool builtin = native({release("1.0.0", 1)});
  builtin.kind = ToolKind::Builtin;
  // Has no releases at all, yet the expected outcome is "newer": a kind this hub does not know
  // calls for a newer hub.
  CatalogTool other{"X", ToolKind::Other, {}, {}};
  CatalogTool web_without_origin{"W", ToolKind::Web, {release("1.0.0", 1)}, {}};
  web_without_origin.releases[0].url = "https://w.example.com/";
  // Copied after the URL was set, so the two web tools differ only in the origin. Without one, a
  // web release is not usable.
  CatalogTool web = web_without_origin;
  web.releases[0].origin = "https://w.example.com";
  Release first_copy = release("1.0.0", 1);
  Release second_copy = release("1.0.0", 1);
  second_copy.packages["macos-x64"].url = "second";
  CatalogTool same_versions = native({first_copy, second_copy});
  SelectionContext linux = mac_context();
  linux.platform = Platform::LinuxX64;

  // Versions rank by precedence, not by position: 2.0.0-beta, then 1.0.0, then 1.0.0-rc.1, and
  // each version marked bad uncovers the next. The same order applies to min_hub against hub
  // 0.1.7: 0.1.7-beta is lower and fits, while 0.1.7+1 is higher and gives "newer". A version or
  // min_hub that does not parse makes the release count for nothing, so "1.2" with contract 2
  // gives "none". A fitting older release wins over "newer", which in turn wins over "no-package".
  const Case cases[] = {
      {"builtin", builtin, mac_context(), "builtin"},
      {"other kind without releases", other, mac_context(), "newer"},
      {"older release of the accepted contract", native({release("1.2.0", 2), release("1.1.0", 1)}), mac_context(),
       "native 1.1.0 macos-x64"},
      {"only a newer contract", native({release("1.2.0", 2)}), mac_context(), "newer"},
      {"only contract 0", native({release("1.2.0", 0)}), mac_context(), "none"},
      {"unreadable with contract 2", native({}, {{2}}), mac_context(), "newer"},
      {"unreadable with contract 1", native({}, {{1}}), mac_context(), "none"},
      {"unreadable without contract", native({}, {{std::nullopt}}), mac_context(), "none"},
      {"unparsable version never counts", native({release("1.2", 2)}), mac_context(), "none"},
      {"min_hub above", native({with_min_hub(release("1.0.0", 1), "0.2.0")}), mac_context(), "newer"},
      {"min_hub pre-release of this hub", native({with_min_hub(release("1.0.0", 1), "0.1.7-beta")}), mac_context(),
       "native 1.0.0 macos-x64"},
      {"min_hub with build identifiers", native({with_min_hub(release("1.0.0", 1), "0.1.7+1")}), mac_context(), "newer"},
      {"min_hub no version", native({with_min_hub(release("1.0.0", 1), "soon")}), mac_context(), "none"},
      {"newest first", native({release("1.0.0", 1), release("2.0.0-beta", 1), release("1.0.0-rc.1", 1)}),
       mac_context(), "native 2.0.0-beta macos-x64"},
      {"then the release", native({release("1.0.0", 1), release("2.0.0-beta", 1), release("1.0.0-rc.1", 1)}),
       mac_context({"2.0.0-beta"}), "native 1.0.0 macos-x64"},
      {"then the release candidate",
       native({release("1.0.0", 1), release("2.0.0-beta", 1), release("1.0.0-rc.1", 1)}),
       mac_context({"2.0.0-beta", "1.0.0"}), "native 1.0.0-rc.1 macos-x64"},
      {"a bad version excludes only itself", native({release("1.2.0+1", 1), release("1.2.0", 1)}),
       mac_context({"1.2.0"}), "native 1.2.0+1 macos-x64"},
      {"preferred platform", native({release("1.0.0", 1, {"macos-universal", "macos-x64"})}), mac_context(),
       "native 1.0.0 macos-x64"},
      {"fallback platform", native({release("1.0.0", 1, {"macos-universal"})}), mac_context(),
       "native 1.0.0 macos-universal"},
      {"other processor only", native({release("1.0.0", 1, {"macos-arm64"})}), mac_context(), "no-package"},
      {"needs-newer wins over no-package", native({release("2.0.0", 2), release("1.0.0", 1, {"macos-arm64"})}),
       mac_context(), "newer"},
      {"an older fitting release wins over flags", native({release("2.0.0", 2), release("1.0.0", 1)}), mac_context(),
       "native 1.0.0 macos-x64"},
      {"web release without origin", web_without_origin, mac_context(), "none"},
      {"web release", web, mac_context(), "web 1.0.0 https://w.example.com/"},
      {"linux package", native({release("1.0.0", 1, {"macos-x64", "linux-x64"})}), linux, "native 1.0.0 linux-x64"},
      {"no linux package", native({release("1.0.0", 1, {"macos-x64", "macos-universal"})}), linux, "no-package"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.tool, c.context), c.expected) << c.name;

  // Tested apart from the table because outcome would give the same text for both copies; only the
  // URL shows that the first of two equal versions wins.
  const ReleaseChoice choice = catalog::select_release(same_versions, mac_context());
  EXPECT_EQ(std::get<NativeChoice>(choice).package->url, "https://dl.example.com/1.0.0/macos-x64");
}

TEST(ReleaseSelection, PlatformKeys) {
  // Holds only in a build for linux-x64.
  EXPECT_EQ(platform_key(this_platform), "linux-x64");
  EXPECT_EQ(platform_from_key("macos-universal"), Platform::MacosUniversal);
  EXPECT_EQ(platform_from_key("linux-arm64"), std::nullopt);
  // The order is the preference: the machine's own build comes first, the universal one is the
  // fallback.
  const auto mac = platform_candidates(Platform::MacosArm64);
  ASSERT_EQ(mac.size(), 2u);
  EXPECT_EQ(mac[0], Platform::MacosArm64);
  EXPECT_EQ(mac[1], Platform::MacosUniversal);
}

TEST(ReleaseSelection, CompareVersions) {
  EXPECT_EQ(catalog::compare_versions("1.0.0", "1.0.0"), std::strong_ordering::equal);
  // Build identifiers take part in the order, so two versions that differ only there are not
  // equal. A leading zero counts too: +1 ranks below +01.
  EXPECT_EQ(catalog::compare_versions("1.0.0+1", "1.0.0"), std::strong_ordering::greater);
  EXPECT_EQ(catalog::compare_versions("1.0.0-rc.1", "1.0.0"), std::strong_ordering::less);
  EXPECT_EQ(catalog::compare_versions("1.0.0+1", "1.0.0+01"), std::strong_ordering::less);
  // Both sides must be full versions; a missing part or a leading "v" on either side gives no
  // order at all.
  EXPECT_EQ(catalog::compare_versions("1.0", "1.0.0"), std::nullopt);
  EXPECT_EQ(catalog::compare_versions("1.0.0", "v1.0.0"), std::nullopt);
}

}  // namespace
}  // namespace tessary::tools
