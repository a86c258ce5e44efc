#pragma once

// Reading the editor's replies to the hub's requests: the texts of a request that got no usable
// reply, and the document lists of unsaved and save replies. Pure functions.

#include "editor-host/protocol.hpp"
#include "editor-host/session.hpp"
#include "native-surface/close.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tessary::editor_host::replies {

// "Lumetto did not answer in time", "Lumetto's link closed" or "Lumetto is not responding".
std::string_view text(RequestError error);

// The text of a reply whose "ok" is false, for the request `name`: "{name}: failed" without an
// error, "{name}: {code}" when its message is empty, else "{name}: {message} ({code})".
std::string failure(std::string_view name, const protocol::Reply& reply);

// Whether the reply failed with exactly the error code "cancelled".
bool cancelled(const protocol::Reply& reply);

// The documents of a reply's "documents" member: a value that is not an array gives none; an
// element's "title" when it is a string (else "Untitled"), its "path" when it is a string
// (else none), in the array's order.
std::vector<native_surface::UnsavedDocument> documents(const nlohmann::json& value);

// The member `key` of `object` when `object` is an object that has it; else null.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

}  // namespace tessary::editor_host::replies
