#pragma once

// Signed tool packages made at test time (included by tests only): a tool-signing key pair
// made by minisign, package folders with their tool.json, and scripts/package-tool to sign and
// pack them. The test's environment names the program and the script (TESSARY_CODESIGN,
// TESSARY_PACKAGE_TOOL).

#include "base/digest.hpp"
#include "base/test_support.hpp"
#include "tools/catalog.hpp"
#include "tools/os_signature.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tessary::test_support {

inline std::string env_or_throw(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) throw std::runtime_error(std::string(name) + " is not set");
  return v;
}

// A tool-signing key pair, gone with the object.
class ToolSigningKeys {
 public:
  ToolSigningKeys() {
    if (!run("minisign -G -W -p " + (dir_ / "tools.pub").string() + " -s " + (dir_ / "tools.key").string() +
             " >/dev/null")) {
      throw std::runtime_error("minisign -G failed");
    }
  }
  std::filesystem::path secret() const { return dir_ / "tools.key"; }
  std::string public_base64() const { return base64(read_file(dir_ / "tools.pub")); }
  tools::os_signature::Verifier verifier() const {
    return {env_or_throw("TESSARY_CODESIGN"), public_base64()};
  }

 private:
  TempDir dir_;
};

// A package folder for `version` of "lumetto": tool.json, an executable entry and a data file.
inline void make_tool_folder(const std::filesystem::path& folder, const std::string& version,
                             const std::string& entry = "bin/lumetto") {
  nlohmann::ordered_json manifest = {{"schema", 1},     {"id", "lumetto"},          {"name", "Lumetto"},
                                     {"version", version}, {"contract", 1},         {"kind", "native-window"},
                                     {"platform", "linux-x64"}, {"entry", entry},
                                     {"link", {{"protocol", "lumetto-link"}, {"min", 1}, {"max", 1}}},
                                     {"env", nlohmann::ordered_json::object()}, {"args", nlohmann::ordered_json::array()}};
  write_file(folder / "tool.json", manifest.dump(1));
  write_file(folder / entry, "#!/bin/sh\necho lumetto " + version + "\n");
  std::filesystem::permissions(folder / entry, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
  write_file(folder / "share" / "brushes.dat", std::string(5000, 'b'));
}

// Signs `folder` (or `signed_sub` in it) and packs it to `archive`; the package reference that a
// catalog would carry for `url`.
inline tools::PackageRef pack(const std::filesystem::path& folder, const std::filesystem::path& archive,
                              const ToolSigningKeys& keys, const std::string& url, const std::string& signed_sub = "") {
  std::filesystem::create_directories(archive.parent_path());
  const std::string command = env_or_throw("TESSARY_PACKAGE_TOOL") + " --key " + keys.secret().string() +
                              " --out " + archive.string() + " --signed '" + signed_sub + "' " + folder.string() +
                              " >/dev/null";
  if (!run(command)) throw std::runtime_error("package-tool failed");
  const std::string bytes = read_file(archive);
  return {url, base::Sha256::hex(bytes), bytes.size()};
}

// Packs an unsigned folder as it is.
inline tools::PackageRef pack_unsigned(const std::filesystem::path& folder, const std::filesystem::path& archive,
                                       const std::string& url) {
  std::filesystem::create_directories(archive.parent_path());
  if (!run("tar -czf " + archive.string() + " -C " + folder.string() + " .")) throw std::runtime_error("tar failed");
  const std::string bytes = read_file(archive);
  return {url, base::Sha256::hex(bytes), bytes.size()};
}

}  // namespace tessary::test_support
