/*
 * Builds what is needed to start a tool, in a fixed order. The id and version are checked before
 * they become parts of paths, then the data and temporary folders are created, the entry is
 * tested, and the placeholders are filled in last. A failing step returns its error at once, so
 * folders created before a later failure stay on disk.
 */
#include "tools/launch.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace tessary::tools::launch {

namespace fs = std::filesystem;

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  // The search goes on behind the match in the source, so inserted text is not scanned again
  // within one call. `from` must not be empty: an empty match would never move `at` forward.
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

std::string substitute(std::string_view text, const fs::path& tool_dir, const fs::path& data_dir,
                       const fs::path& temp_dir) {
  std::string out = replace_all(std::string(text), "{tool_dir}", path_text(tool_dir));
  out = replace_all(std::move(out), "{data_dir}", path_text(data_dir));
  return replace_all(std::move(out), "{temp_dir}", path_text(temp_dir));
}

Result<ToolLaunchSpec> build_launch_spec(const ToolPaths& paths, std::string_view tool, std::string_view version,
                                         const ToolManifest& manifest, const EnvPairs& extra_env) {
  if (auto ok = install::check_tool_id(tool); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = install::check_version(version); !ok) return std::unexpected(std::move(ok.error()));

  ToolLaunchSpec spec;
  spec.tool_dir = paths.version_dir(tool, version);
  spec.data_dir = paths.root / "tool-data" / tool;
  spec.temp_dir = paths.temp / tool;
  for (const fs::path& folder : {spec.data_dir, spec.temp_dir}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ToolsError::io(folder, ec));
  }

  spec.program = spec.tool_dir / manifest.entry;
  struct stat st {};
  if (::stat(spec.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(ToolsError::InvalidManifest{
        fmt::format("entry {} is not a file of {} {}", base::quoted(manifest.entry), tool, version)});

  // The caller's pairs are copied as they are: no placeholder is replaced and no reserved name
  // refused. The manifest's pairs are appended, not merged, so a name used by both appears twice.
  spec.env = extra_env;
  for (const auto& [name, value] : manifest.env) {
    if (tools::manifest::is_reserved_env_name(name))
      return std::unexpected(ToolsError::InvalidManifest{fmt::format("env {} is reserved for the hub", name)});
    spec.env.emplace_back(name, substitute(value, spec.tool_dir, spec.data_dir, spec.temp_dir));
  }
  for (const auto& arg : manifest.args) spec.args.push_back(substitute(arg, spec.tool_dir, spec.data_dir, spec.temp_dir));
  return spec;
}

}  // namespace tessary::tools::launch
