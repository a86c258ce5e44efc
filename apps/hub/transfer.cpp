/*
 * Moves bytes between the page and native tools through one in-memory store. `put` and `take` are
 * the two operations that change it, and they keep `total` equal to the bytes held; the commands
 * and native entry points wrap them with header parsing, logging, events and the surface registry.
 * Both release the lock before returning, so the registry and the app are called without it. A
 * handle can be taken once, and whoever comes second is told it is unknown.
 */
#include "hub/transfer.hpp"

#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "hub/config/bridge_names.hpp"
#include "hub/log.hpp"

#include <fmt/format.h>

#include <limits>

namespace tessary::hub::transfer {

namespace {

namespace sj = base::strict_json;

std::string meta_fault(std::string_view description) {
  return fmt::format("{} is not valid JSON meta: {}", kMetaHeader, description);
}

// Unicode spaces count as blank, so a name made only of them is refused like an empty one.
bool blank(std::string_view text) { return base::trim_unicode_space(text).empty(); }

}  // namespace

base::Result<TransferMeta> parse_meta(std::string_view header) {
  auto doc = sj::parse(header);
  if (!doc) return std::unexpected(meta_fault(doc.error().text()));
  // The parsed value has room for one value per key, so a repeated field must be caught here, with
  // its line and column, before the record is read.
  if (const auto* repeated = doc->repeated_in("")) {
    return std::unexpected(meta_fault(fmt::format("{} at line {} column {}", sj::duplicate_field(repeated->key),
                                                  repeated->line, repeated->column)));
  }
  TransferMeta meta;
  // Builds a reader that writes into `target`: null leaves it unset, as if the field were absent,
  // and anything else must fit 32 unsigned bits. The reader holds a reference, so `meta` has to
  // outlive `fields`.
  const auto dimension = [](std::optional<std::uint32_t>& target) {
    return [&target](const nlohmann::json& v) -> base::Result<void> {
      if (v.is_null()) {
        target.reset();
        return {};
      }
      auto n = sj::read_u32(v);
      if (!n) return std::unexpected(n.error());
      target = *n;
      return {};
    };
  };
  const sj::Field fields[] = {
      {"name", true, sj::into(meta.name, sj::read_string)},
      {"mime", true, sj::into(meta.mime, sj::read_string)},
      {"width", false, dimension(meta.width)},
      {"height", false, dimension(meta.height)},
      {"to", true, sj::into(meta.to, sj::read_string)},
  };
  if (auto read = sj::read_record(doc->value, "struct TransferMeta", fields); !read) {
    return std::unexpected(meta_fault(read.error()));
  }
  // The required fields are present by now, but they may still be empty strings, which is checked
  // here.
  if (blank(meta.name) || blank(meta.mime) || blank(meta.to)) {
    return std::unexpected(fmt::format("{} needs non-empty name, mime and to", kMetaHeader));
  }
  return meta;
}

base::Result<Stored> put(TransferState& state, TransferMeta meta, Bytes bytes) {
  if (bytes.empty()) return std::unexpected(std::string("transfer_put: the body is empty"));
  // The length is read now because `bytes` is moved into the store further down.
  const std::uint64_t length = bytes.size();
  std::lock_guard lock(state.mutex);
  // The sum stops at the largest 64-bit value instead of wrapping round to a small number that
  // would pass the limit.
  const std::uint64_t after = state.total > std::numeric_limits<std::uint64_t>::max() - length
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : state.total + length;
  // Reaching the limit exactly is allowed. With 2'147'483'600 bytes held under the default limit,
  // 48 more fit and 49 are refused.
  if (after > state.limit) {
    return std::unexpected(fmt::format(
        "transfer store full: {} bytes would bring it to {} bytes, over its {} byte limit; "
        "take or drop earlier transfers first",
        length, after, state.limit));
  }
  // Counted up only after the checks, so a refused put uses no number. The counter never goes
  // down, so a taken handle is not given out again.
  std::string handle = fmt::format("xfer-{}", ++state.issued);
  state.total = after;
  state.items.insert_or_assign(handle, TransferItem{std::move(meta), std::move(bytes)});
  return Stored{std::move(handle), length};
}

std::optional<TransferItem> take(TransferState& state, const std::string& handle) {
  std::lock_guard lock(state.mutex);
  auto it = state.items.find(handle);
  if (it == state.items.end()) return std::nullopt;
  // The item is moved out before the erase destroys its entry, and its size is then read from the
  // moved copy.
  TransferItem item = std::move(it->second);
  state.items.erase(it);
  state.total -= item.bytes.size();
  return item;
}

base::Result<nlohmann::ordered_json> put_command(TransferState& state,
                                                 native_surface::SurfaceRegistry& registry,
                                                 Bytes body, const framework::Headers& headers) {
  const auto found = headers.find(std::string(kMetaHeader));
  if (found == headers.end()) {
    return std::unexpected(fmt::format("transfer_put needs the {} header", kMetaHeader));
  }
  if (!base::is_utf8(found->second)) return std::unexpected(fmt::format("{} is not UTF-8", kMetaHeader));
  auto meta = parse_meta(found->second);
  if (!meta) return std::unexpected(meta.error());
  // Copied because `put` takes the meta by move, while the log and the registry still need these
  // two.
  const std::string to = meta->to;
  const std::string mime = meta->mime;
  auto stored = put(state, std::move(*meta), std::move(body));
  if (!stored) return std::unexpected(stored.error());
  log::hub("transfer-put",
           {{"handle", stored->handle}, {"byteLength", stored->byte_length}, {"to", to}, {"mime", mime}});
  // The handle is offered only once the bytes are stored, so a tool that reacts at once can take
  // them. Without a route nothing is logged here, but the item stays stored and the receipt is
  // still returned.
  if (auto route = registry.notify_work(to, stored->handle)) {
    log::hub("native-work", {{"handle", stored->handle},
                             {"to", to},
                             {"route", *route == native_surface::WorkRoute::Delivered ? "delivered" : "queued"}});
  }
  nlohmann::ordered_json receipt;
  receipt["handle"] = stored->handle;
  receipt["byteLength"] = stored->byte_length;
  return receipt;
}

base::Result<Bytes> take_command(framework::App& app, TransferState& state,
                                 native_surface::SurfaceRegistry& registry,
                                 const std::string& handle) {
  auto item = take(state, handle);
  if (!item) return std::unexpected(fmt::format("unknown transfer handle: {}", handle));
  // The bytes are gone from the store, so a queued offer of this handle would lead a tool to
  // nothing. An unknown handle returns earlier and emits no event.
  registry.forget_work(handle);
  app.emit(config::events::kTransferTaken, nlohmann::json{{"handle", handle}});
  log::hub("transfer-taken", {{"handle", handle}, {"byteLength", item->bytes.size()}, {"by", "web"}});
  // `item->bytes` is a member, which a plain return would copy.
  return std::move(item->bytes);
}

nlohmann::ordered_json stats(TransferState& state) {
  std::uint64_t handles = 0;
  std::uint64_t bytes = 0;
  {
    // Both numbers are read under one lock, so they describe the same moment.
    std::lock_guard lock(state.mutex);
    handles = state.items.size();
    bytes = state.total;
  }
  nlohmann::ordered_json answer;
  answer["handles"] = handles;
  answer["bytes"] = bytes;
  return answer;
}

// Emits the same event as a take by the page, but leaves the registry untouched. An unknown handle
// gives nothing and stays silent.
std::optional<TransferItem> take_for_native(framework::App& app, TransferState& state, const std::string& handle) {
  auto item = take(state, handle);
  if (!item) return std::nullopt;
  app.emit(config::events::kTransferTaken, nlohmann::json{{"handle", handle}});
  log::hub("transfer-taken", {{"handle", handle}, {"by", "native"}});
  return item;
}

base::Result<Stored> put_from_native(TransferState& state, const std::string& tool_id,
                                     native_surface::ExportedImage image) {
  // Built without `parse_meta`, so its blank checks do not apply to exports. With no receiver
  // named, no tool is notified either; the handle goes back to the caller.
  TransferMeta meta{std::move(image.name), std::move(image.mime), image.width, image.height, {}};
  auto stored = put(state, std::move(meta), std::move(image.bytes));
  if (!stored) return stored;
  log::hub("transfer-put", {{"handle", stored->handle}, {"byteLength", stored->byte_length}, {"from", tool_id}});
  return stored;
}

}  // namespace tessary::hub::transfer
