/*
 * Turns catalog bytes into a Catalog and picks, for one tool, the release that a given hub and
 * platform can use. parse_catalog settles the schema number first, reads the tools with their
 * releases still as raw JSON, then reads those one by one, so a faulty release does not cost the
 * rest of the document. select_release tries the releases of such a tool from the highest version
 * down and finds packages through the platform table. No state is kept between calls; a choice
 * points into the tool it was made from.
 */
#include "tools/catalog.hpp"

#include "base/strict_json.hpp"

#include <algorithm>
#include <array>

namespace tessary::tools {

namespace sj = base::strict_json;
using nlohmann::json;

// Unknown text is no fault: a catalog with a new kind still reads, and select_release answers
// Other with NeedsNewerHub.
ToolKind kind_from_text(std::string_view text) {
  if (text == "native-window") return ToolKind::NativeWindow;
  if (text == "web") return ToolKind::Web;
  if (text == "builtin") return ToolKind::Builtin;
  return ToolKind::Other;
}

std::string_view kind_name(ToolKind kind) {
  switch (kind) {
    case ToolKind::NativeWindow: return "NativeWindow";
    case ToolKind::Web: return "Web";
    case ToolKind::Builtin: return "Builtin";
    case ToolKind::Other: break;
  }
  return "Other";
}

namespace catalog {

namespace {

}  // namespace

base::Result<SchemaDocument> read_schema_document(std::string_view bytes) {
  auto doc = sj::parse(bytes);
  if (!doc) return std::unexpected(doc.error().text());
  json& top = doc->value;
  // A value that is not an object also yields end(), so the one test below covers it together with
  // an absent key. A string "1" or a negative number fails there too.
  const auto schema = top.is_object() ? top.find("schema") : top.end();
  if (schema == top.end() || !schema->is_number_unsigned()) return std::unexpected(std::string("missing integer `schema`"));
  // Taken before `top` is moved into the result, because `schema` is an iterator into it.
  const std::uint64_t number = schema->get<std::uint64_t>();
  return SchemaDocument{std::move(top), number};
}

// Both "web" and {"web": null} give ToolKind::Web, while {"web": 1} and an object of no keys or
// two are faults.
sj::Read<ToolKind> read_kind(const json& v) {
  if (v.is_string()) return kind_from_text(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(sj::invalid_value(v, "map with a single key"));
    const auto only = v.begin();
    if (!only->is_null()) return std::unexpected(sj::invalid_type(*only, "unit"));
    return kind_from_text(only.key());
  }
  return std::unexpected(sj::invalid_type(v, "string or map"));
}

namespace {

// Checks only the outer shape; the elements stay unread so that parse_catalog can judge each on
// its own.
sj::Read<json> read_array(const json& v) {
  if (!v.is_array()) return std::unexpected(sj::invalid_type(v, "a sequence"));
  return v;
}

sj::Read<PackageRef> read_package(const json& v) {
  PackageRef p;
  const sj::Field fields[] = {
      {"url", true, sj::into(p.url, sj::read_string)},
      {"sha256", true, sj::into(p.sha256, sj::read_string)},
      {"size", true, sj::into(p.size, sj::read_u64)},
  };
  if (auto r = sj::read_record(v, "struct PackageRef", fields); !r) return std::unexpected(std::move(r.error()));
  return p;
}

// The keys of `packages` are not compared with the platform table, so an entry under an unknown
// key is kept and select_release does not look it up.
sj::Read<Release> read_release(const json& v) {
  Release r;
  const sj::Field fields[] = {
      {"version", true, sj::into(r.version, sj::read_string)},
      {"contract", true, sj::into(r.contract, sj::read_u32)},
      {"min_hub", false, sj::into(r.min_hub, sj::read_optional_string)},
      {"published_at", false, sj::into(r.published_at, sj::read_optional_string)},
      {"security", false, sj::into(r.security, sj::read_bool)},
      {"notes", false, sj::into(r.notes, sj::read_optional_string)},
      {"packages", false, sj::into(r.packages, [](const json& p) { return sj::read_map<PackageRef>(p, read_package); })},
      {"url", false, sj::into(r.url, sj::read_optional_string)},
      {"origin", false, sj::into(r.origin, sj::read_optional_string)},
  };
  if (auto ok = sj::read_record(v, "struct Release", fields); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

struct RawTool {
  std::string name;
  ToolKind kind = ToolKind::Other;
  json releases;
};

sj::Read<RawTool> read_raw_tool(const json& v) {
  RawTool t;
  const sj::Field fields[] = {
      {"name", true, sj::into(t.name, sj::read_string)},
      {"kind", true, sj::into(t.kind, read_kind)},
      {"releases", true, sj::into(t.releases, read_array)},
  };
  if (auto r = sj::read_record(v, "struct RawTool", fields); !r) return std::unexpected(std::move(r.error()));
  return t;
}

ToolsError invalid(std::string text) { return ToolsError::InvalidCatalog{std::move(text)}; }

}  // namespace

Result<Catalog> parse_catalog(std::string_view bytes) {
  auto doc = read_schema_document(bytes);
  if (!doc) return std::unexpected(invalid(std::move(doc.error())));
  // Decided before the other fields are read: {"schema":2} gives UnknownSchema{2}, not a fault
  // about the fields it lacks.
  if (doc->schema != 1) return std::unexpected(ToolsError::UnknownSchema{doc->schema});
  const json& top = doc->value;

  Catalog c;
  std::map<std::string, RawTool> raw_tools;
  const sj::Field fields[] = {
      {"schema", true, sj::into(c.schema, sj::read_u64)},
      {"channel", true, sj::into(c.channel, sj::read_string)},
      {"sequence", true, sj::into(c.sequence, sj::read_u64)},
      {"generated_at", true, sj::into(c.generated_at, sj::read_string)},
      {"tools", true, sj::into(raw_tools, [](const json& t) { return sj::read_map<RawTool>(t, read_raw_tool); })},
  };
  if (auto r = sj::read_record(top, "struct RawCatalog", fields); !r) return std::unexpected(invalid(r.error()));

  for (auto& [id, raw] : raw_tools) {
    CatalogTool tool{std::move(raw.name), raw.kind, {}, {}};
    for (const json& entry : raw.releases) {
      if (auto release = read_release(entry)) {
        tool.releases.push_back(std::move(*release));
        continue;
      }
      // The contract is looked up again in the raw entry, since a failed read yields no Release.
      // It is held in 64 bits, so a number too large for Release::contract, such as 5000000000,
      // survives; when it is missing or negative the field stays empty.
      UnreadableRelease bad;
      if (entry.is_object()) {
        const auto contract = entry.find("contract");
        if (contract != entry.end() && contract->is_number_unsigned()) bad.contract = contract->get<std::uint64_t>();
      }
      tool.unreadable.push_back(bad);
    }
    c.tools.emplace(id, std::move(tool));
  }
  return c;
}

}  // namespace catalog

// ---- Release selection ----------------------------------------------------------------------

namespace {

struct PlatformInfo {
  Platform platform;
  std::string_view key;
  std::array<Platform, 2> candidates;
  std::size_t count;
};

// info() indexes this table by the enum's value, so the rows must stay in the order of Platform.
// Where count is 1, the unused second candidate is zero-initialized and equals WindowsX64; `count`
// keeps it out of the span from platform_candidates.
constexpr PlatformInfo platforms[] = {
    {Platform::WindowsX64, "windows-x64", {Platform::WindowsX64}, 1},
    {Platform::WindowsArm64, "windows-arm64", {Platform::WindowsArm64}, 1},
    {Platform::MacosArm64, "macos-arm64", {Platform::MacosArm64, Platform::MacosUniversal}, 2},
    {Platform::MacosX64, "macos-x64", {Platform::MacosX64, Platform::MacosUniversal}, 2},
    {Platform::MacosUniversal, "macos-universal", {Platform::MacosUniversal}, 1},
    {Platform::LinuxX64, "linux-x64", {Platform::LinuxX64}, 1},
};

const PlatformInfo& info(Platform p) { return platforms[static_cast<std::size_t>(p)]; }

}  // namespace

std::string_view platform_key(Platform platform) { return info(platform).key; }

std::span<const Platform> platform_candidates(Platform platform) {
  const auto& i = info(platform);
  return {i.candidates.data(), i.count};
}

std::optional<Platform> platform_from_key(std::string_view key) {
  for (const auto& p : platforms)
    if (p.key == key) return p.platform;
  return std::nullopt;
}

namespace catalog {

ReleaseChoice select_release(const CatalogTool& tool, const SelectionContext& context) {
  if (tool.kind == ToolKind::Builtin) return NoRelease{NoReleaseReason::Builtin};
  if (tool.kind == ToolKind::Other) return NeedsNewerHub{};

  // An unreadable release cannot be chosen, but a contract above the range still shows that a
  // newer hub could have a use for it.
  bool needs_newer = std::any_of(tool.unreadable.begin(), tool.unreadable.end(), [&](const UnreadableRelease& u) {
    return u.contract && *u.contract > context.contracts.high;
  });
  bool no_package = false;

  struct Candidate {
    base::Version version;
    const Release* release;
  };
  std::vector<Candidate> candidates;
  // A release whose version does not parse drops out here and leaves no mark on the result.
  for (const auto& r : tool.releases)
    if (auto v = base::Version::parse(r.version)) candidates.push_back({std::move(*v), &r});
  // Highest version first, so the first release to pass every test below is the answer; equal
  // versions keep their file order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.version > b.version; });

  for (const auto& [version, release] : candidates) {
    // With a range of 1 to 2, contract 3 is skipped and noted as needing a newer hub, while
    // contract 0 is only skipped.
    if (release->contract < context.contracts.low || release->contract > context.contracts.high) {
      if (release->contract > context.contracts.high) needs_newer = true;
      continue;
    }
    if (release->min_hub) {
      const auto min_hub = base::Version::parse(*release->min_hub);
      // A minimum that does not parse rules the release out without asking for a newer hub.
      if (!min_hub) continue;
      if (*min_hub > context.hub_version) {
        needs_newer = true;
        continue;
      }
    }
    // Compared as text, so a bad version must be spelled just as the catalog spells it.
    if (std::find(context.bad_versions.begin(), context.bad_versions.end(), release->version) !=
        context.bad_versions.end())
      continue;
    if (tool.kind == ToolKind::Web) {
      if (release->url && release->origin) return WebChoice{release, *release->url, *release->origin};
      continue;
    }
    // All candidates are tried on one release before an older one is looked at: on MacosArm64, a
    // 2.0.0 with only "macos-universal" wins over a 1.9.0 with "macos-arm64".
    for (Platform candidate : platform_candidates(context.platform)) {
      const auto package = release->packages.find(std::string(platform_key(candidate)));
      if (package != release->packages.end()) return NativeChoice{release, candidate, &package->second};
    }
    no_package = true;
  }
  // Reached when no release passed. A newer hub is the stronger answer: if 3.0.0 has too high a
  // contract and 2.0.0 only lacks a package, the result is NeedsNewerHub.
  if (needs_newer) return NeedsNewerHub{};
  if (no_package) return NoRelease{NoReleaseReason::NoPackageForPlatform};
  return NoRelease{NoReleaseReason::NoneUsable};
}

// Orders by parsed version, not by text: "1.10.0" is greater than "1.9.0".
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  const auto va = base::Version::parse(a);
  const auto vb = base::Version::parse(b);
  if (!va || !vb) return std::nullopt;
  return *va <=> *vb;
}

}  // namespace catalog

}  // namespace tessary::tools
