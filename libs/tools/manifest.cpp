/*
 * Reads a package's tool.json into a ToolManifest and judges it in separate steps. Parsing settles
 * the JSON, the schema number and the field types; check_manifest then compares the result with
 * the expectation and tests the form of its values, and check_entry_exists looks at the disk. A
 * manifest that merely parsed may therefore still name another tool or hold an unusable entry.
 * Faults in the content become InvalidManifest, while differences from the expectation become
 * ManifestMismatch.
 */
#include "tools/manifest.hpp"

#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "tools/fsutil.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sys/stat.h>

namespace tessary::tools::manifest {

namespace fs = std::filesystem;
namespace sj = base::strict_json;
using nlohmann::json;

namespace {

ToolsError invalid(std::string text) { return ToolsError::InvalidManifest{std::move(text)}; }

ToolsError mismatch(std::string_view field, std::string_view found, std::string_view promised) {
  return ToolsError::ManifestMismatch{
      fmt::format("{} is {}, the catalog says {}", field, base::quoted(found), base::quoted(promised))};
}

// Settles the types only: a range such as 3..2 is read without complaint and refused later by
// check_manifest.
sj::Read<LinkRange> read_link(const json& v) {
  LinkRange link;
  const sj::Field fields[] = {
      {"protocol", true, sj::into(link.protocol, sj::read_string)},
      {"min", true, sj::into(link.min, sj::read_u32)},
      {"max", true, sj::into(link.max, sj::read_u32)},
  };
  if (auto r = sj::read_record(v, "struct LinkRange", fields); !r) return std::unexpected(std::move(r.error()));
  return link;
}

bool is_env_name(std::string_view name) {
  // A leading digit is refused, so "2X" fails while "_X" and "PATH_2" pass. The empty test comes
  // first because name[0] is read next.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

Result<ToolManifest> read_manifest(const fs::path& folder) {
  auto bytes = fsutil::read_if_exists(folder / "tool.json");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Two layers are unwrapped here: a failed read keeps its own error, while a file that does not
  // exist is a successful read without bytes and becomes an invalid manifest.
  if (!*bytes) return std::unexpected(invalid("no tool.json at the package root"));
  return parse_manifest(as_text(**bytes));
}

Result<ToolManifest> parse_manifest(std::string_view bytes) {
  auto doc = catalog::read_schema_document(bytes);
  if (!doc) return std::unexpected(invalid(std::move(doc.error())));
  // Tested before the fields are read, so a manifest of another schema is reported by its number
  // and not by whichever field happens to differ.
  if (doc->schema != 1) return std::unexpected(invalid(fmt::format("schema {}, this hub reads schema 1", doc->schema)));
  const json& top = doc->value;

  ToolManifest m;
  // The readers fill `m` in place, so on failure it may be half filled and is dropped. The flag
  // says whether a key is required: without "env" or "args" the members stay empty.
  const sj::Field fields[] = {
      {"schema", true, sj::into(m.schema, sj::read_u64)},
      {"id", true, sj::into(m.id, sj::read_string)},
      {"name", true, sj::into(m.name, sj::read_string)},
      {"version", true, sj::into(m.version, sj::read_string)},
      {"contract", true, sj::into(m.contract, sj::read_u32)},
      {"kind", true, sj::into(m.kind, catalog::read_kind)},
      {"platform", true, sj::into(m.platform, sj::read_string)},
      {"entry", true, sj::into(m.entry, sj::read_string)},
      {"link", true, sj::into(m.link, read_link)},
      {"env", false, sj::into(m.env, [](const json& v) { return sj::read_map<std::string>(v, sj::read_string); })},
      {"args", false, sj::into(m.args, sj::read_string_list)},
  };
  if (auto r = sj::read_record(top, "struct ToolManifest", fields); !r) return std::unexpected(invalid(r.error()));
  return m;
}

// Returns the first fault found, with the comparisons ahead of the form checks. Versions are
// compared as text, so "2.3.0+1" does not match "2.3.0".
Result<void> check_manifest(const ToolManifest& m, const ManifestExpectation& expected) {
  if (m.id != expected.id) return std::unexpected(mismatch("id", m.id, expected.id));
  if (m.version != expected.version) return std::unexpected(mismatch("version", m.version, expected.version));
  if (m.contract != expected.contract)
    return std::unexpected(mismatch("contract", std::to_string(m.contract), std::to_string(expected.contract)));
  if (m.platform != platform_key(expected.platform))
    return std::unexpected(mismatch("platform", m.platform, platform_key(expected.platform)));
  if (m.kind != expected.kind) return std::unexpected(mismatch("kind", kind_name(m.kind), kind_name(expected.kind)));
  // Reached with another kind only when the expectation names that same kind, as the comparison
  // above has already passed.
  if (m.kind != ToolKind::NativeWindow) return std::unexpected(invalid("only native-window tools come as packages"));
  if (!is_plain_relative_path(m.entry))
    return std::unexpected(invalid(fmt::format("entry {} is not a plain relative path", base::quoted(m.entry))));
  // Equal ends are allowed: 1..1 is a range of one version.
  if (m.link.protocol.empty() || m.link.min > m.link.max)
    return std::unexpected(invalid(
        fmt::format("link {} {}..{} is not a valid range", base::quoted(m.link.protocol), m.link.min, m.link.max)));
  // The map is walked in name order, so with several bad names the first in byte order is
  // reported.
  for (const auto& [name, value] : m.env) {
    if (!is_env_name(name)) return std::unexpected(invalid(fmt::format("env name {} is not valid", base::quoted(name))));
    if (is_reserved_env_name(name)) return std::unexpected(invalid(fmt::format("env {} is reserved for the hub", name)));
    if (auto unknown = first_unknown_placeholder(value))
      return std::unexpected(invalid(fmt::format("env {} uses the unknown placeholder {}", name, *unknown)));
  }
  return {};
}

Result<void> check_entry_exists(const fs::path& folder, const ToolManifest& m) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes, while a dangling link or a directory
  // fails.
  if (::stat((folder / m.entry).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
  return std::unexpected(invalid(fmt::format("entry {} is not a file of the package", base::quoted(m.entry))));
}

bool is_reserved_env_name(std::string_view name) {
  constexpr std::string_view prefix = "LU_HUB_";
  // Keeps name[i] within bounds below. "LU_HUB" is one character short and so not reserved, while
  // "LU_HUB_" alone is.
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Raises ASCII letters by hand, independent of the locale: 'l' is 108, and 108 - 32 gives 76,
    // 'L'.
    const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos ||
      path.front() == '/')
    return false;
  bool first = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") return false;
    // A "." is refused only as the first part: "./bin/tool" fails, "a/./b" passes. Empty parts, as
    // in "bin//tool/", are let through.
    if (first && part == ".") return false;
    if (!part.empty()) first = false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

std::optional<std::string> first_unknown_placeholder(std::string_view value) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = value.find('{', at);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = value.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = value.substr(open + 1, close - open - 1);
    // Only lower-case letters and underscores make a placeholder, so "{}" and "{Tool_Dir}" count
    // as plain text. In "{{tool_dir}}" the inner text is "{tool_dir", whose brace rules it out
    // too.
    const bool placeholder =
        !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    if (placeholder && inner != "tool_dir" && inner != "data_dir" && inner != "temp_dir")
      return std::string(value.substr(open, close - open + 1));
    at = close + 1;
  }
}

}  // namespace tessary::tools::manifest
