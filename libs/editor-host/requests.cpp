// The editor's answers about unsaved documents, saving everything, discarding everything and
// quitting: each is one request on the link and a wait for its reply on the caller's thread.

#include "editor-host/editor.hpp"
#include "editor-host/replies.hpp"

namespace tessary::editor_host {

using native_surface::QuitOutcome;
using native_surface::SaveOutcome;
using native_surface::UnsavedReport;
using nlohmann::json;

// Failures come back as text ready to show: no welcomed, open session, or no reply. A reply whose
// "ok" is false still counts as success here, so callers must check it themselves. With `limit`
// the wait has one deadline; without it, the wait lasts as long as pongs keep arriving.
base::Result<protocol::Reply> Editor::ask(
    const std::shared_ptr<Session>& session,
    const std::function<protocol::HubMsg(std::uint64_t)>& make, std::optional<Duration> limit) {
  if (!session || !session->welcomed() || session->closed()) return std::unexpected(std::string("Lumetto is not ready"));
  auto reply = limit ? session->request(make, *limit)
                     : session->request_sliced(make, config_.request_slice, config_.pong_timeout);
  if (!reply) return std::unexpected(std::string(replies::text(reply.error())));
  return std::move(*reply);
}

UnsavedReport Editor::unsaved(Duration timeout) {
  auto session = live_session();
  // An editor that is not running has nothing unsaved.
  if (!session) return {};
  if (!session->has_feature("unsaved")) return {.unknown = true};
  auto reply = ask(session, [](std::uint64_t id) { return protocol::HubMsg(protocol::QueryUnsaved{id}); }, timeout);
  // Folds a refusal into the error path, so refusals and lost replies are both logged and reported
  // as unknown.
  if (reply && !reply->ok) reply = std::unexpected(replies::failure("query_unsaved", *reply));
  if (!reply) {
    log("lumetto-unsaved-failed", {{"error", reply.error()}});
    return {.unknown = true};
  }
  // Kept in a local because `dirty` and the documents are read through references into it.
  const json result = reply->result_or_empty();
  const json& dirty = replies::member(result, "dirty");
  // A missing or non-boolean "dirty" counts as dirty: {} and {"dirty":"yes"} both give true, and
  // only an explicit false gives false.
  return {.documents = replies::documents(replies::member(result, "documents")),
          .dirty = dirty.is_boolean() ? dirty.get<bool>() : true,
          .unknown = false};
}

SaveOutcome Editor::save_all() {
  auto session = live_session();
  if (!session) return SaveOutcome::Failed("Lumetto is not running");
  // No fixed limit, so a long save is not cut off while the editor still answers pings.
  auto reply = ask(session, [](std::uint64_t id) { return protocol::HubMsg(protocol::SaveAll{id}); }, std::nullopt);
  if (!reply) return SaveOutcome::Failed(reply.error());
  if (!reply->ok) {
    if (replies::cancelled(*reply)) return SaveOutcome::Cancelled();
    return SaveOutcome::Failed(replies::failure("save_all", *reply));
  }
  const json result = reply->result_or_empty();
  // Checked before the documents, so a reply with "cancelled" true and a non-empty list is
  // Cancelled. A value that is not a boolean, such as "yes", is ignored.
  if (const json& cancelled = replies::member(result, "cancelled"); cancelled.is_boolean() && cancelled.get<bool>())
    return SaveOutcome::Cancelled();
  // Documents still listed after a save are the ones that were not saved, so an ok reply alone
  // does not mean Saved.
  auto left = replies::documents(replies::member(result, "documents"));
  if (!left.empty()) return SaveOutcome::Unsaved(std::move(left));
  return SaveOutcome::Saved();
}

base::Result<void> Editor::discard_all() {
  auto session = live_session();
  if (!session) return std::unexpected(std::string("Lumetto is not running"));
  auto reply = ask(session, [](std::uint64_t id) { return protocol::HubMsg(protocol::DiscardAll{id}); },
                   config_.reply_timeout);
  if (!reply) return std::unexpected(reply.error());
  if (!reply->ok) return std::unexpected(replies::failure("discard_all", *reply));
  return {};
}

QuitOutcome Editor::quit() {
  auto session = current_session();
  if (!session || session->exit()) return QuitOutcome::Quit();
  // The exit that follows is the one the hub asked for.
  session->set_cause(CloseCause::Quit);
  QuitOutcome outcome = QuitOutcome::Quit();
  // Before the welcome, or once the link is closed, nothing is sent: the outcome stays Quit and
  // only the wait for the exit below applies.
  if (session->welcomed() && !session->closed()) {
    auto reply = ask(session, [](std::uint64_t id) { return protocol::HubMsg(protocol::Quit{id}); }, std::nullopt);
    if (!reply) {
      outcome = QuitOutcome::Failed(reply.error());
    } else if (!reply->ok) {
      if (replies::cancelled(*reply)) {
        // The editor keeps running, so the cause must go back to None; otherwise a later crash
        // would be recorded as a requested quit.
        session->clear_cause();
        return QuitOutcome::Cancelled();
      }
      outcome = QuitOutcome::Failed(replies::failure("quit", *reply));
    }
  }
  // Whatever the editor answered, it ends now.
  if (!session->wait_exit(config_.quit_exit_wait)) {
    log("lumetto-quit-kill",
        {{"after_ms", std::chrono::duration_cast<std::chrono::milliseconds>(config_.quit_exit_wait).count()}});
    // The kill does not change the outcome: an editor that accepted the quit but stayed is still
    // reported as Quit.
    session->kill();
    (void)session->wait_exit(config_.kill_wait);
  }
  return outcome;
}

}  // namespace tessary::editor_host
