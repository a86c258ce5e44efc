#pragma once

// The operating system's code-signature check of an unpacked tool package: which path is
// verified, and the check itself by the code-signing program `tessary-codesign`, run as a
// child process (`tessary-codesign --verify --deep --strict PATH`).

#include "base/result.hpp"
#include "tools/manifest.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tessary::tools::os_signature {

// The environment variable through which the hub hands a developer's tool-signing key to the
// program (set only when the hub itself was given one on the "dev" channel).
inline constexpr const char* kKeyVariable = "TESSARY_CODESIGN_PUBKEY";

// The outermost application bundle (a component "<name>.app", any case) on the way to the
// manifest's entry; else the package folder itself, whose signed manifest covers every file.
std::filesystem::path signed_path(const std::filesystem::path& package_folder, const ToolManifest& manifest);

struct Verifier {
  std::filesystem::path program;          // tessary-codesign
  std::optional<std::string> key_override;  // Base64 of a public-key file, "dev" channel only
};

// Runs the program on `path` and waits for it (no time limit). On failure: "codesign could not
// run: {}" with the system's text, or "codesign refused {}: {}" with the path and the
// program's standard error, trimmed.
base::Result<void> verify_path(const Verifier& verifier, const std::filesystem::path& path);

// `tessary-codesign` beside the running executable.
std::filesystem::path program_beside_executable();

}  // namespace tessary::tools::os_signature
