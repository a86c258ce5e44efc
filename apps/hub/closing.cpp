#include "hub/closing.hpp"

#include "hub/log.hpp"

#include <fmt/format.h>

namespace tessary::hub::closing {

std::expected<void, std::string> hub_close_answer(Closing& state, const std::string& choice) {
  CloseChoice parsed;
  if (choice == "save") parsed = CloseChoice::save;
  else if (choice == "discard" || choice == "dont_save") parsed = CloseChoice::discard;
  else if (choice == "cancel") parsed = CloseChoice::cancel;
  else return std::unexpected(fmt::format("unknown choice: {}", choice));

  std::optional<std::function<bool(CloseChoice)>> reply;
  {
    std::lock_guard lock(state.prompt_mutex);
    reply.swap(state.prompt_reply);
  }
  if (!reply) return std::unexpected(std::string("no close prompt is open"));
  log::hub("close-answer", {{"choice", choice}});
  if (!(*reply)(parsed)) return std::unexpected(std::string("the close flow ended"));
  return {};
}

std::expected<void, std::string> hub_close_web_unsaved(Closing& state, std::vector<ToolUnsaved> tools) {
  std::optional<std::function<bool(std::vector<ToolUnsaved>)>> reply;
  {
    std::lock_guard lock(state.web_mutex);
    reply.swap(state.web_reply);
  }
  if (!reply) return std::unexpected(std::string("no close query is open"));
  for (const auto& t : tools) {
    log::hub("close-web-unsaved", {{"toolId", t.tool_id},
                                   {"dirty", t.report.dirty},
                                   {"unknown", t.report.unknown},
                                   {"documents", t.report.documents.size()}});
  }
  if (!(*reply)(std::move(tools))) return std::unexpected(std::string("no close query is open"));
  return {};
}

}  // namespace tessary::hub::closing
