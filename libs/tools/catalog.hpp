#pragma once

// The tool catalog ("catalog.json"): its reading into a Catalog, and the choice of the release
// that this hub may use.

#include "base/result.hpp"
#include "base/semver.hpp"
#include "tools/error.hpp"

#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::tools {

enum class ToolKind { NativeWindow, Web, Builtin, Other };

// "native-window", "web", "builtin"; any other text is ToolKind::Other.
ToolKind kind_from_text(std::string_view text);
// "NativeWindow", "Web", "Builtin", "Other".
std::string_view kind_name(ToolKind kind);

struct PackageRef {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct Release {
  std::string version;
  std::uint32_t contract = 0;
  std::optional<std::string> min_hub;
  std::optional<std::string> published_at;
  bool security = false;
  std::optional<std::string> notes;
  std::map<std::string, PackageRef> packages;  // platform key -> package
  std::optional<std::string> url;
  std::optional<std::string> origin;
};

// A release entry that could not be read; only its contract number survives.
struct UnreadableRelease {
  std::optional<std::uint64_t> contract;
};

struct CatalogTool {
  std::string name;
  ToolKind kind = ToolKind::Other;
  std::vector<Release> releases;             // in file order
  std::vector<UnreadableRelease> unreadable;  // in file order
};

struct Catalog {
  std::uint64_t schema = 1;
  std::string channel;
  std::uint64_t sequence = 0;
  std::string generated_at;
  std::map<std::string, CatalogTool> tools;  // by tool id, in byte order
};

namespace catalog {

// The first steps of reading a document that names its schema (the catalog, a tool manifest):
// one JSON value by the strict reader's rules, an object holding "schema" as a non-negative
// integer. The fault text ("{} at line {} column {}", or "missing integer `schema`"), or the
// value with its schema number.
struct SchemaDocument {
  nlohmann::json value;
  std::uint64_t schema;
};
base::Result<SchemaDocument> read_schema_document(std::string_view bytes);

// A kind as the catalog and the tool manifest write it: a string, or an object of one key whose
// value is null; else the reader's fault text.
base::Result<ToolKind> read_kind(const nlohmann::json& value);

// Reads the whole document. Whole-document faults give ToolsError::InvalidCatalog or
// ToolsError::UnknownSchema; a release entry that cannot be read only becomes unreadable.
Result<Catalog> parse_catalog(std::string_view bytes);

}  // namespace catalog

// ---- Release selection ----------------------------------------------------------------------

// A package platform with its key and its candidate keys, most preferred first.
enum class Platform { WindowsX64, WindowsArm64, MacosArm64, MacosX64, MacosUniversal, LinuxX64 };

std::string_view platform_key(Platform platform);
std::span<const Platform> platform_candidates(Platform platform);
std::optional<Platform> platform_from_key(std::string_view key);

// The platform of this build.
inline constexpr Platform this_platform = Platform::LinuxX64;

struct ContractRange {
  std::uint32_t low = 1;
  std::uint32_t high = 1;
};

struct SelectionContext {
  base::Version hub_version;
  std::vector<std::string> bad_versions;
  ContractRange contracts;
  Platform platform = this_platform;
};

enum class NoReleaseReason { NoneUsable, NoPackageForPlatform, Builtin };

// Refers into the Catalog, which must outlive it.
struct NativeChoice {
  const Release* release;
  Platform platform;
  const PackageRef* package;
};
struct WebChoice {
  const Release* release;
  std::string url;
  std::string origin;
};
struct NeedsNewerHub {};
struct NoRelease {
  NoReleaseReason reason;
};
using ReleaseChoice = std::variant<NativeChoice, WebChoice, NeedsNewerHub, NoRelease>;

namespace catalog {

ReleaseChoice select_release(const CatalogTool& tool, const SelectionContext& context);

// None when either text is not a semantic version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace catalog

}  // namespace tessary::tools
