#pragma once

// The tool manifest "tool.json" at the root of a package: its reading, and its checks against
// what the signed catalog promised for the download.

#include "tools/catalog.hpp"
#include "tools/error.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::tools {

struct LinkRange {
  std::string protocol;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

struct ToolManifest {
  std::uint64_t schema = 1;
  std::string id;
  std::string name;
  std::string version;
  std::uint32_t contract = 0;
  ToolKind kind = ToolKind::Other;
  std::string platform;
  std::string entry;  // relative to the package root, "/" separated
  LinkRange link;
  std::map<std::string, std::string> env;  // in name (byte) order
  std::vector<std::string> args;
};

// What the catalog promised for one install.
struct ManifestExpectation {
  std::string id;
  std::string version;
  std::uint32_t contract = 0;
  Platform platform = this_platform;
  ToolKind kind = ToolKind::NativeWindow;
};

namespace manifest {

Result<ToolManifest> read_manifest(const std::filesystem::path& folder);
Result<ToolManifest> parse_manifest(std::string_view bytes);
Result<void> check_manifest(const ToolManifest& manifest, const ManifestExpectation& expected);
// The entry must name a regular file of the package (links followed).
Result<void> check_entry_exists(const std::filesystem::path& folder, const ToolManifest& manifest);

bool is_plain_relative_path(std::string_view path);
// Names whose upper-case form begins with "LU_HUB_" carry the hub's link to the tool.
bool is_reserved_env_name(std::string_view name);
// The first placeholder in `value` other than {tool_dir}, {data_dir} and {temp_dir}, braces included.
std::optional<std::string> first_unknown_placeholder(std::string_view value);

}  // namespace manifest

}  // namespace tessary::tools
