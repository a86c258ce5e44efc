#include "hub/transfer.hpp"

#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "hub/log.hpp"

#include <fmt/format.h>

namespace tessary::hub::transfer {

namespace {

struct Meta {
  std::string name, mime, to;
  std::optional<double> width, height;
};

std::expected<Meta, std::string> read_meta(const framework::Headers& headers) {
  const auto found = headers.find(std::string(kMetaHeader));
  if (found == headers.end()) {
    return std::unexpected(fmt::format("transfer_put needs the {} header", kMetaHeader));
  }
  const std::string& text = found->second;
  if (!base::is_utf8(text)) return std::unexpected(fmt::format("{} is not UTF-8", kMetaHeader));
  auto doc = base::strict_json::parse(text);
  if (!doc) {
    return std::unexpected(fmt::format("{} is not valid JSON meta: {}", kMetaHeader, doc.error().text()));
  }
  Meta meta;
  namespace sj = base::strict_json;
  const auto optional_number = [](std::optional<double>& target) {
    return [&target](const nlohmann::json& v) -> std::expected<void, std::string> {
      if (v.is_null()) return {};
      auto n = sj::read_f64(v);
      if (!n) return std::unexpected(n.error());
      target = *n;
      return {};
    };
  };
  const sj::Field fields[] = {
      {"name", false, sj::into(meta.name, sj::read_string)},
      {"mime", false, sj::into(meta.mime, sj::read_string)},
      {"to", false, sj::into(meta.to, sj::read_string)},
      {"width", false, optional_number(meta.width)},
      {"height", false, optional_number(meta.height)},
  };
  if (auto read = sj::read_record(doc->value, "struct TransferMeta", fields); !read) {
    return std::unexpected(fmt::format("{} is not valid JSON meta: {}", kMetaHeader, read.error()));
  }
  if (const auto* repeated = doc->repeated_in("")) {
    return std::unexpected(fmt::format("{} is not valid JSON meta: {}", kMetaHeader,
                                       sj::duplicate_field(repeated->key)));
  }
  if (meta.name.empty() || meta.mime.empty() || meta.to.empty()) {
    return std::unexpected(fmt::format("{} needs non-empty name, mime and to", kMetaHeader));
  }
  return meta;
}

}  // namespace

std::expected<Stored, std::string> store(TransferState& state, Transfer transfer) {
  const std::uint64_t size = transfer.bytes.size();
  std::lock_guard lock(state.mutex);
  const std::uint64_t after = state.bytes_held + size;
  if (after > state.byte_limit) {
    return std::unexpected(fmt::format(
        "transfer store full: {} bytes would bring it to {} bytes, over its {} byte limit; "
        "take or drop earlier transfers first",
        size, after, state.byte_limit));
  }
  std::string handle = fmt::format("xfer-{}", ++state.counter);
  state.bytes_held = after;
  state.transfers.emplace(handle, std::move(transfer));
  return Stored{std::move(handle), size};
}

std::expected<nlohmann::ordered_json, std::string> put(TransferState& state,
                                                       native_surface::SurfaceRegistry& registry,
                                                       Bytes body, const framework::Headers& headers) {
  auto meta = read_meta(headers);
  if (!meta) return std::unexpected(meta.error());
  if (body.empty()) return std::unexpected(std::string("transfer_put: the body is empty"));
  auto stored = store(state, Transfer{std::move(body), meta->name, meta->mime, meta->to,
                                      meta->width, meta->height});
  if (!stored) return std::unexpected(stored.error());
  log::hub("transfer-put", {{"handle", stored->handle}, {"to", meta->to}, {"bytes", stored->bytes}});
  registry.notify_work(meta->to, stored->handle);
  nlohmann::ordered_json answer;
  answer["handle"] = stored->handle;
  answer["byteLength"] = stored->bytes;
  return answer;
}

std::expected<Bytes, std::string> take(framework::App& app, TransferState& state,
                                       native_surface::SurfaceRegistry& registry,
                                       const std::string& handle) {
  Transfer taken;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.transfers.find(handle);
    if (it == state.transfers.end()) {
      return std::unexpected(fmt::format("unknown transfer handle: {}", handle));
    }
    taken = std::move(it->second);
    state.transfers.erase(it);
    state.bytes_held -= taken.bytes.size();
  }
  registry.forget_work(handle);
  app.emit("transfer://taken", nlohmann::json{{"handle", handle}});
  log::hub("transfer-taken", {{"handle", handle}, {"bytes", taken.bytes.size()}});
  return std::move(taken.bytes);
}

nlohmann::ordered_json stats(TransferState& state) {
  std::uint64_t handles = 0;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(state.mutex);
    handles = state.transfers.size();
    for (const auto& [_, t] : state.transfers) bytes += t.bytes.size();
  }
  nlohmann::ordered_json answer;
  answer["handles"] = handles;
  answer["bytes"] = bytes;
  return answer;
}

}  // namespace tessary::hub::transfer
