/*
 * Reads the page's TypeScript source when the test runs and compares the string literals of two
 * union types with the native arrays of names. Both sides are sorted first, so a difference in
 * order passes, while a name present on one side only fails. A second test covers what that
 * comparison can't see: names repeated within an array, and commands without an entry in the grant
 * table.
 */
#include "hub/config/bridge_names.hpp"

#include "hub/config/capabilities.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace tessary::hub::config {
namespace {

// The string literals of the union type `name` in a TypeScript text: the members between
// "export type <name> =" and the ";" that ends it.
std::vector<std::string> union_members(const std::string& source, const std::string& name) {
  const std::string start = "export type " + name + " =";
  const auto at = source.find(start);
  // An absent type gives an empty list, which the caller reports as a missing union rather than as
  // a long mismatch.
  if (at == std::string::npos) return {};
  const auto end = source.find(';', at);
  // The first ";" after the name ends the body, so no member may contain one. If none follows, the
  // count is huge and `substr` stops at the end of the text.
  const std::string body = source.substr(at + start.size(), end - at - start.size());
  std::vector<std::string> members;
  // Quotes are taken in pairs: in `"a" | "b"` the first pair is at 0 and 2, and the next search
  // starts at 3 and finds the quote at 6.
  for (std::size_t open = body.find('"'); open != std::string::npos; open = body.find('"', open)) {
    const std::size_t close = body.find('"', open + 1);
    if (close == std::string::npos) break;
    members.push_back(body.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return members;
}

template <std::size_t N>
std::vector<std::string> sorted(const std::array<std::string_view, N>& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BridgeNames, ThePagesUnionsNameWhatTheNativeSideDoes) {
  std::ifstream in(TESSARY_PAGE_BRIDGE, std::ios::binary);
  ASSERT_TRUE(in) << TESSARY_PAGE_BRIDGE;
  const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"HubCommand", sorted(kHubCommands)},
      {"HubEvent", sorted(events::kAll)},
  };
  for (const auto& [type, native] : cases) {
    SCOPED_TRACE(type);
    auto page = union_members(source, type);
    ASSERT_FALSE(page.empty()) << "bridge.ts has no union " << type;
    std::sort(page.begin(), page.end());
    EXPECT_EQ(page, native);
  }
}

TEST(BridgeNames, EveryNameOnce) {
  // A set drops repeats, so equal sizes mean no name occurs twice. The sorted comparison would
  // miss a name doubled on both sides.
  EXPECT_EQ(std::set<std::string_view>(kHubCommands.begin(), kHubCommands.end()).size(), kHubCommands.size());
  EXPECT_EQ(std::set<std::string_view>(events::kAll.begin(), events::kAll.end()).size(), events::kAll.size());
  // Each command has its permission in the grant table.
  for (auto command : kHubCommands) EXPECT_TRUE(grant_table().allowed.contains(command)) << command;
}

}  // namespace
}  // namespace tessary::hub::config
