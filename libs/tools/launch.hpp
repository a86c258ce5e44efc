#pragma once

// What the editor host starts for an installed native tool: program, arguments, working
// folder and environment, with the manifest's path placeholders replaced.

#include "tools/error.hpp"
#include "tools/install.hpp"
#include "tools/manifest.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::tools {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct ToolLaunchSpec {
  std::filesystem::path program;   // the tool folder joined with the manifest's entry
  std::vector<std::string> args;
  std::filesystem::path tool_dir;  // the working folder
  EnvPairs env;                    // the caller's extra pairs, then the manifest's in name order
  std::filesystem::path data_dir;
  std::filesystem::path temp_dir;
};

namespace launch {

// Creates the tool's data and temporary folders when missing, checks the program, and fills in
// the placeholders.
Result<ToolLaunchSpec> build_launch_spec(const ToolPaths& paths, std::string_view tool, std::string_view version,
                                         const ToolManifest& manifest, const EnvPairs& extra_env);

// Replaces "{tool_dir}", then "{data_dir}", then "{temp_dir}" by the folders' texts.
std::string substitute(std::string_view text, const std::filesystem::path& tool_dir,
                       const std::filesystem::path& data_dir, const std::filesystem::path& temp_dir);

}  // namespace launch

}  // namespace tessary::tools
