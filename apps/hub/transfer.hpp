#pragma once

#include "base/bytes.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "native-surface/registry.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessary::hub {

// One transfer held for a native tool: its bytes and what the page said of them.
struct Transfer {
  Bytes bytes;
  std::string name;
  std::string mime;
  std::string to;
  std::optional<double> width;
  std::optional<double> height;
};

// The store of byte transfers between the page and native tools, behind one lock.
struct TransferState {
  static constexpr std::uint64_t kDefaultLimit = 2'147'483'648ull;  // 2 GiB

  std::mutex mutex;
  std::map<std::string, Transfer> transfers;  // by handle
  std::uint64_t bytes_held = 0;
  std::uint64_t byte_limit = kDefaultLimit;
  std::uint64_t counter = 0;  // the first handle issued is "xfer-1"
};

namespace transfer {

inline constexpr std::string_view kMetaHeader = "x-tessary-meta";

struct Stored {
  std::string handle;
  std::uint64_t bytes = 0;
};

// Keeps the transfer under a new handle "xfer-{n}", unless it would pass the store's limit.
std::expected<Stored, std::string> store(TransferState& state, Transfer transfer);

// Stores the raw body under a new handle and offers it to the target tool's native surface (at
// once, or when it attaches); answers {"handle","byteLength"}.
std::expected<nlohmann::ordered_json, std::string> put(TransferState& state,
                                                       native_surface::SurfaceRegistry& registry,
                                                       Bytes body, const framework::Headers& headers);

// Removes the transfer, withdraws it from the surfaces' queues, emits "transfer://taken" and
// answers its bytes. Error "unknown transfer handle: {}".
std::expected<Bytes, std::string> take(framework::App& app, TransferState& state,
                                       native_surface::SurfaceRegistry& registry,
                                       const std::string& handle);

// {"handles": count, "bytes": total}.
nlohmann::ordered_json stats(TransferState& state);

}  // namespace transfer
}  // namespace tessary::hub
