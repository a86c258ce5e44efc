#pragma once

#include "native-surface/close.hpp"

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary::hub {

using ToolUnsaved = ::tessary::native_surface::ToolUnsaved;
using UnsavedDocument = ::tessary::native_surface::UnsavedDocument;

enum class CloseChoice { save, discard, cancel };

// Managed state of the quit flow. A waiting flow leaves a one-shot sender in a slot; sending
// answers false when the flow no longer listens.
struct Closing {
  std::mutex web_mutex;
  std::optional<std::function<bool(std::vector<ToolUnsaved>)>> web_reply;  // pending web query
  std::mutex prompt_mutex;
  std::optional<std::function<bool(CloseChoice)>> prompt_reply;  // pending prompt choice
  std::atomic<bool> running{false};
  std::atomic<bool> closing{false};  // set once the flow decided that the hub exits
};

namespace closing {

// "save", "discard" (also "dont_save") or "cancel" for the open close prompt.
std::expected<void, std::string> hub_close_answer(Closing& state, const std::string& choice);
// The page's unsaved web tools for the waiting close query.
std::expected<void, std::string> hub_close_web_unsaved(Closing& state, std::vector<ToolUnsaved> tools);

}  // namespace closing
}  // namespace tessary::hub
