// tessary-codesign --verify [--deep] [--strict] PATH
//
// Checks that the folder PATH holds exactly what its signed file manifest lists (see
// tools/code_manifest.hpp), signed by the compiled-in tool-signing key, or by the key in
// TESSARY_CODESIGN_PUBKEY when the hub hands a developer's key on. Exit status 0 when it does;
// 1 with the reason on standard error when it does not; 2 for a wrong command line.

#include "tools/code_manifest.hpp"
#include "tools/os_signature.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  namespace cm = tessary::tools::code_manifest;
  bool verify = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--verify") verify = true;
    else if (arg == "--deep" || arg == "--strict") continue;
    else if (!arg.starts_with("--") && path == nullptr) path = argv[i];
    else {
      std::fprintf(stderr, "usage: tessary-codesign --verify [--deep] [--strict] PATH\n");
      return 2;
    }
  }
  if (!verify || path == nullptr) {
    std::fprintf(stderr, "usage: tessary-codesign --verify [--deep] [--strict] PATH\n");
    return 2;
  }
  const char* given = std::getenv(tessary::tools::os_signature::kKeyVariable);
  auto key = cm::signing_key(given != nullptr ? std::string_view(given) : cm::embedded_signing_key());
  if (!key) {
    std::fprintf(stderr, "%s: the tool-signing key is not valid: %s\n", path, key.error().c_str());
    return 1;
  }
  if (auto ok = cm::verify_folder(path, *key); !ok) {
    std::fprintf(stderr, "%s: %s\n", path, ok.error().c_str());
    return 1;
  }
  return 0;
}
