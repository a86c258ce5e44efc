#pragma once

// The last accepted catalog of the hub's channel, kept on disk as its last good pair of files
// ("catalog.json" and "catalog.json.sig"), and the decision whether a fetched catalog replaces it.

#include "tools/catalog.hpp"
#include "tools/signature.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::tools {

struct CatalogStore {
  std::filesystem::path folder;  // <data>/tool-catalog/<channel>
  std::string channel;
  CatalogKey key;
  // Accepts run one at a time from reading the last good sequence to storing the new pair, so
  // two refreshes at once cannot store the older catalog last.
  std::shared_ptr<std::mutex> accept_lock = std::make_shared<std::mutex>();

  // Verifies, reads and checks the fetched pair and stores it as the last good one.
  Result<Catalog> accept(std::string_view bytes, std::string_view signature_text) const;
  // The stored catalog when its pair still verifies, reads and is for this channel.
  std::optional<Catalog> last_good() const;
  // Removes the temporary files of the pair that a writer killed while it stored them left in
  // the folder (see `fsutil::write_atomic`), and answers their names.
  std::vector<std::string> remove_abandoned_temporaries() const;
};

namespace catalog_store {

// The most bytes a fetched catalog or signature may have. A real catalog is a few kilobytes
// and a signature file under 400 bytes; a host that sends more is refused before the body
// grows past these.
inline constexpr std::uint64_t kMaxCatalogBytes = 16u << 20;
inline constexpr std::uint64_t kMaxSignatureBytes = 64u << 10;

// WrongChannel, or SequenceRollback when `last_sequence` is above the catalog's.
Result<void> check_catalog(const Catalog& catalog, std::string_view channel, std::optional<std::uint64_t> last_sequence);

}  // namespace catalog_store

}  // namespace tessary::tools
