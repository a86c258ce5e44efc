#pragma once

// The transfer store: bytes that the page puts (`transfer_put`) for a native tool, or that a
// native tool exports for the page, kept under a handle ("xfer-1", "xfer-2", ...) until they are
// taken once, by the page (`transfer_take`) or by the tool they were put for. Empty bodies are
// refused, and the store holds at most 2 GiB in all.

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "native-surface/registry.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessary::hub {

// What the page (or a native export) said of the bytes it stored.
struct TransferMeta {
  std::string name;
  std::string mime;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string to;  // the receiving tool; empty for a native export
};

struct TransferItem {
  TransferMeta meta;
  Bytes bytes;
};

// The byte store between the page and native tools, behind one lock held only around one
// map operation.
struct TransferState {
  static constexpr std::uint64_t kDefaultLimit = 2'147'483'648ull;  // 2 GiB

  std::mutex mutex;
  std::unordered_map<std::string, TransferItem> items;  // by handle
  std::uint64_t total = 0;
  std::uint64_t limit = kDefaultLimit;
  std::uint64_t issued = 0;  // the first handle of a run is "xfer-1"
};

namespace transfer {

inline constexpr std::string_view kMetaHeader = "x-tessary-meta";

struct Stored {
  std::string handle;
  std::uint64_t byte_length = 0;
};

// Keeps the item under a new handle, unless the body is empty or it would pass the limit.
base::Result<Stored> put(TransferState& state, TransferMeta meta, Bytes bytes);
// Removes the item under `handle`.
std::optional<TransferItem> take(TransferState& state, const std::string& handle);
// Reads the "x-tessary-meta" header's JSON.
base::Result<TransferMeta> parse_meta(std::string_view header);

// `transfer_put`: the raw body and its meta header; offers the handle to the target tool's
// surface; answers {"handle","byteLength"}.
base::Result<nlohmann::ordered_json> put_command(TransferState& state,
                                                 native_surface::SurfaceRegistry& registry,
                                                 Bytes body, const framework::Headers& headers);
// `transfer_take`: the item's bytes; withdraws queued copies and emits "transfer://taken".
base::Result<Bytes> take_command(framework::App& app, TransferState& state,
                                 native_surface::SurfaceRegistry& registry,
                                 const std::string& handle);
// `transfer_stats`: {"handles": count, "bytes": total}.
nlohmann::ordered_json stats(TransferState& state);

// A native tool takes the bytes put for it; none when the handle is unknown.
std::optional<TransferItem> take_for_native(framework::App& app, TransferState& state,
                                            const std::string& handle);
// Stores an image exported by a native tool (its `to` stays empty).
base::Result<Stored> put_from_native(TransferState& state, const std::string& tool_id,
                                     native_surface::ExportedImage image);

}  // namespace transfer
}  // namespace tessary::hub
