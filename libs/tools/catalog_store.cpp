/*
 * Decides whether a signed catalog replaces the stored one, and reads the stored one back. accept
 * verifies the signature before it parses the bytes, then, under the lock, compares channel and
 * sequence with what last_good finds on disk and writes the pair. The files are the only record of
 * the last sequence, so a store built anew on the same folder goes on from it.
 */
#include "tools/catalog_store.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tools/fsutil.hpp"

namespace tessary::tools {

namespace {
constexpr std::string_view catalog_name = "catalog.json";
constexpr std::string_view signature_name = "catalog.json.sig";
}  // namespace

namespace catalog_store {

// An equal sequence passes: after 7, another 7 is taken and 6 gives SequenceRollback{7, 6}.
// Without a last sequence any number passes.
Result<void> check_catalog(const Catalog& catalog, std::string_view channel, std::optional<std::uint64_t> last_sequence) {
  if (catalog.channel != channel)
    return std::unexpected(ToolsError::WrongChannel{std::string(channel), catalog.channel});
  if (last_sequence && catalog.sequence < *last_sequence)
    return std::unexpected(ToolsError::SequenceRollback{*last_sequence, catalog.sequence});
  return {};
}

}  // namespace catalog_store

Result<Catalog> CatalogStore::accept(std::string_view bytes, std::string_view signature_text) const {
  if (auto ok = key.verify(bytes, signature_text); !ok) return std::unexpected(std::move(ok.error()));
  auto catalog = catalog::parse_catalog(bytes);
  if (!catalog) return catalog;

  std::lock_guard serial(*accept_lock);
  std::optional<std::uint64_t> last_sequence;
  if (auto stored = last_good()) last_sequence = stored->sequence;
  if (auto ok = catalog_store::check_catalog(*catalog, channel, last_sequence); !ok)
    return std::unexpected(std::move(ok.error()));
  if (auto ok = fsutil::write_atomic(folder / signature_name, base::trim_unicode_space(signature_text)); !ok)
    return std::unexpected(std::move(ok.error()));
  if (auto ok = fsutil::write_atomic(folder / catalog_name, bytes); !ok) return std::unexpected(std::move(ok.error()));
  return catalog;
}

// An absent file, a failed read and a pair that does not verify all give nullopt, with no reason
// told. This must not take accept_lock: accept calls it while holding that mutex, which is not
// recursive.
std::optional<Catalog> CatalogStore::last_good() const {
  auto bytes = fsutil::read_if_exists(folder / catalog_name);
  if (!bytes || !*bytes) return std::nullopt;
  auto sig = fsutil::read_if_exists(folder / signature_name);
  if (!sig || !*sig) return std::nullopt;
  const std::string_view sig_text = as_text(**sig);
  if (!base::is_utf8(sig_text)) return std::nullopt;
  if (!key.verify(as_text(**bytes), sig_text)) return std::nullopt;
  auto catalog = catalog::parse_catalog(as_text(**bytes));
  if (!catalog || catalog->channel != channel) return std::nullopt;
  return std::move(*catalog);
}

std::vector<std::string> CatalogStore::remove_abandoned_temporaries() const {
  auto removed = fsutil::remove_abandoned_temporaries(folder / signature_name);
  for (auto& name : fsutil::remove_abandoned_temporaries(folder / catalog_name)) removed.push_back(std::move(name));
  return removed;
}

}  // namespace tessary::tools
