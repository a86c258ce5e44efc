#pragma once

// The code signature of a tool package on this platform: a manifest of every file (path, size,
// SHA-256, executable bit) and every symbolic link (path, target) of a signed folder, kept in
// the folder's ".codesign" folder beside its minisign signature by the tool-signing key.
// `scripts/package-tool` writes it; `tessary-codesign` checks it with `verify_folder`.

#include "base/minisign.hpp"
#include "base/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::tools::code_manifest {

inline constexpr std::string_view kFolder = ".codesign";
inline constexpr std::string_view kManifest = "manifest.json";
inline constexpr std::string_view kSignature = "manifest.json.minisig";

// The signature must verify with `key`; then every entry of the folder must be listed and
// unchanged, every listed entry present, no entry a special file, and no link may lead out of
// the folder. No link is followed. The first fault found, for a person to read.
base::Result<void> verify_folder(const std::filesystem::path& folder,
                                 const base::minisign::PublicKey& key);

// A key given as Base64 of its minisign public-key file; the reason when it does not decode.
base::Result<base::minisign::PublicKey> signing_key(std::string_view base64_key_file);
// The compiled-in tool-signing key, in that form.
std::string_view embedded_signing_key();

}  // namespace tessary::tools::code_manifest
