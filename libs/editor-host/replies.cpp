/*
 * Turns the outcome of a hub request into values its callers can use: a fixed sentence when no
 * reply came, a one-line text when the reply failed, and a document list read leniently from JSON.
 * JSON lookups go through `member`, which answers null for a missing key or a non-object, so one
 * type check on its result is enough.
 */
#include "editor-host/replies.hpp"

#include <fmt/format.h>

namespace tessary::editor_host::replies {

std::string_view text(RequestError error) {
  switch (error) {
    case RequestError::TimedOut: return "Lumetto did not answer in time";
    case RequestError::Disconnected: return "Lumetto's link closed";
    case RequestError::NotResponding: return "Lumetto is not responding";
  }
  return "Lumetto's link closed";
}

std::string failure(std::string_view name, const protocol::Reply& reply) {
  if (!reply.error) return fmt::format("{}: failed", name);
  if (reply.error->message.empty()) return fmt::format("{}: {}", name, reply.error->code);
  return fmt::format("{}: {} ({})", name, reply.error->message, reply.error->code);
}

bool cancelled(const protocol::Reply& reply) { return !reply.ok && reply.error && reply.error->code == "cancelled"; }

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  // One shared null outlives the call, so the reference returned for an absent key stays valid. A
  // reference to a found member lasts only as long as `object` does.
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

std::vector<native_surface::UnsavedDocument> documents(const nlohmann::json& value) {
  std::vector<native_surface::UnsavedDocument> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    native_surface::UnsavedDocument document{"Untitled", std::nullopt};
    if (const auto& title = member(element, "title"); title.is_string()) document.title = title.get<std::string>();
    if (const auto& path = member(element, "path"); path.is_string()) document.path = path.get<std::string>();
    out.push_back(std::move(document));
  }
  return out;
}

}  // namespace tessary::editor_host::replies
