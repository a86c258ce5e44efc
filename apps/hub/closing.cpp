/*
 * Decides whether the hub may quit and carries the decision out. A request claims the running flag
 * and starts the flow on a thread of its own, which may therefore block while the page answers.
 * For each question the flow puts a sender into a slot of the shared Closing state, emits an event
 * and waits at the receiver; the two command functions empty the slot and send the answer through
 * it. A flow that stops releases the flag, and one that goes ahead sets quit_approved.
 */
#include "hub/closing.hpp"

#include "hub/config/bridge_names.hpp"
#include "hub/lumetto.hpp"
#include "hub/log.hpp"
#include "hub/native_surface.hpp"
#include "hub/updates.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <system_error>
#include <thread>

namespace tessary::hub::closing {

namespace {

namespace ns = ::tessary::native_surface;
using Clock = std::chrono::steady_clock;
constexpr auto kWebQueryLimit = std::chrono::milliseconds(5000);
constexpr auto kUnsavedLimit = std::chrono::seconds(5);

std::string_view reason_text(CloseMode mode) { return mode == CloseMode::close ? "close" : "update"; }

std::string_view choice_name(CloseChoice c) {
  switch (c) {
    case CloseChoice::save: return "save";
    case CloseChoice::discard: return "discard";
    case CloseChoice::cancel: return "cancel";
  }
  // Reached only by a value outside the enumeration; the choice that closes nothing is the answer
  // then.
  return "cancel";
}

// A tool that cannot tell counts as unsaved: dirty false with unknown true still leads to the
// prompt.
bool needs_attention(const ToolUnsaved& t) { return t.report.dirty || t.report.unknown; }

void occlude_all(const std::vector<ns::BoundSurface>& bound, bool occluded) {
  for (const auto& b : bound) b.surface->occlude(occluded);
}

// Starts the flow on a detached thread named "hub-close"; the system's text on failure.
base::Result<void> start_thread(framework::App& app, CloseMode mode) {
  try {
    // The thread is detached and holds the application by reference, so the application must
    // outlive the flow.
    std::thread flow([&app, mode] {
      ::pthread_setname_np(::pthread_self(), "hub-close");
      run_close_flow(app, mode);
    });
    flow.detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Asks the user through the page; cancel when the prompt cannot be shown or nobody answers.
CloseChoice prompt_choice(framework::App& app, Closing& state, const std::vector<ToolUnsaved>& tools,
                          std::string_view reason) {
  auto [sender, receiver] = Channel<CloseChoice>::make();
  {
    // The sender goes into the slot before the event goes out, otherwise a quick answer would find
    // no prompt open.
    std::lock_guard lock(state.prompt_mutex);
    state.pending_prompt = std::move(sender);
  }
  bring_main_forward(app);
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& t : tools) {
    listed.push_back({{"toolId", t.tool_id},
                      {"documents", t.report.documents.size()},
                      {"unknown", t.report.unknown}});
  }
  log::hub("close-prompt", {{"reason", std::string(reason)}, {"tools", listed}});
  nlohmann::ordered_json payload;
  payload["reason"] = std::string(reason);
  payload["tools"] = nlohmann::ordered_json(tools);
  try {
    app.emit(config::events::kClosePrompt, payload);
  } catch (const std::exception& e) {
    log::hub("close-prompt-failed", {{"error", e.what()}});
    return CloseChoice::cancel;
  }
  // Waits without a time limit, unlike the query to the page, as a person has to decide. An empty
  // result counts as cancel, so a lost answer never discards work.
  return receiver.receive().value_or(CloseChoice::cancel);
}

}  // namespace

void bring_main_forward(framework::App& app) {
  app.post([&app] {
    if (auto window = app.window("main")) window->present();
  });
}

void request(framework::App& app, std::string_view reason) {
  auto state = app.try_state<Closing>();
  if (!state || state->quit_approved.load()) return;
  // The exchange tests and claims the flag in one step, so of two requests at the same moment
  // exactly one starts a flow.
  if (state->running.exchange(true)) {
    log::hub("close-already-running", {{"source", std::string(reason)}});
    bring_main_forward(app);
    return;
  }
  log::hub("close-requested", {{"source", std::string(reason)}});
  if (auto started = start_thread(app, CloseMode::close); !started) {
    log::hub("close-thread-failed", {{"error", started.error()}});
    // Set before the exit, so that a request arriving while the hub shuts down returns at once.
    state->quit_approved.store(true);
    app.exit(0);
  }
}

base::Result<void> request_update(framework::App& app) {
  auto state = app.try_state<Closing>();
  if (!state) return std::unexpected(std::string("the close flow is not set up"));
  // Checked before running, which stays true after an approved close; the other way round the
  // caller would be told that the user is still being asked.
  if (state->quit_approved.load()) return std::unexpected(std::string("Tessary is closing"));
  if (state->running.exchange(true)) {
    bring_main_forward(app);
    return std::unexpected(std::string("Tessary is already asking about unsaved work"));
  }
  log::hub("close-requested", {{"source", "update"}});
  if (auto started = start_thread(app, CloseMode::update); !started) {
    // No flow exists that could release the flag, and while it stayed set each later request would
    // be taken for a second one.
    state->running.store(false);
    return std::unexpected(fmt::format("could not start the close flow: {}", started.error()));
  }
  return {};
}

void run_close_flow(framework::App& app, CloseMode mode) {
  auto state = app.state<Closing>();
  std::vector<ns::BoundSurface> bound;
  // A copy taken once for the whole flow, because the indices stored in native below point into
  // it. Without a registry it is empty and only the page is asked.
  if (auto registry = app.try_state<SurfaceRegistry>()) bound = registry->bound();

  // 1. What the page holds unsaved, answered within 5 seconds.
  std::vector<ToolUnsaved> web;
  {
    auto [sender, receiver] = Channel<std::vector<ToolUnsaved>>::make();
    {
      std::lock_guard lock(state->query_mutex);
      state->pending_query = std::move(sender);
    }
    bool emitted = true;
    try {
      app.emit(config::events::kCloseQuery, nlohmann::json::object());
    } catch (const std::exception& e) {
      log::hub("close-query-failed", {{"error", e.what()}});
      emitted = false;
    }
    // If the event could not be sent, no answer can come, so the wait is skipped. In that case,
    // and when the time runs out, web stays empty and the flow goes on with the native tools.
    if (emitted) {
      auto report = receiver.receive_until(Clock::now() + kWebQueryLimit);
      if (report) web = std::move(*report);
      else log::hub("close-query-unanswered", {{"ms", 5000}});
    }
  }

  // 2. What each native tool holds unsaved.
  std::vector<std::pair<std::size_t, ToolUnsaved>> native;
  // The tools are asked one after another, each with a limit of its own, so three tools that use
  // up their 5 seconds take 15.
  for (std::size_t i = 0; i < bound.size(); ++i) {
    ToolUnsaved tool{bound[i].tool_id, bound[i].surface->unsaved(kUnsavedLimit)};
    log::hub("close-unsaved", {{"toolId", tool.tool_id},
                               {"dirty", tool.report.dirty},
                               {"unknown", tool.report.unknown},
                               {"documents", tool.report.documents.size()}});
    // Keeps the position in bound beside the report, so that discard and save reach the right
    // surface: if only the second of two tools is dirty, native holds the single index 1.
    if (needs_attention(tool)) native.emplace_back(i, std::move(tool));
  }
  const bool web_unsaved = std::any_of(web.begin(), web.end(), needs_attention);

  std::optional<std::string> stop;
  if (!native.empty() || web_unsaved) {
    // Covers all bound surfaces, clean ones too, while the page shows the prompt. Each path that
    // keeps the hub open has to uncover them again.
    occlude_all(bound, true);
    std::vector<ToolUnsaved> listed;
    for (const auto& [_, t] : native) listed.push_back(t);
    for (const auto& t : web) {
      if (needs_attention(t)) listed.push_back(t);
    }
    const CloseChoice choice = prompt_choice(app, *state, listed, reason_text(mode));
    log::hub("close-choice", {{"choice", std::string(choice_name(choice))}});
    if (choice == CloseChoice::cancel) {
      occlude_all(bound, false);
      stop = "cancelled";
    } else if (choice == CloseChoice::discard) {
      // A failed discard is only logged and does not stop the quit. The surfaces stay occluded, as
      // they are about to quit.
      for (const auto& [index, t] : native) {
        if (auto discarded = bound[index].surface->discard_all(); !discarded) {
          log::hub("close-discard-failed", {{"toolId", t.tool_id}, {"error", discarded.error()}});
        }
      }
    } else {
      // Uncovered before saving, since a tool may need the user for it: a save can come back as
      // cancelled.
      occlude_all(bound, false);
      for (const auto& [index, t] : native) {
        const auto outcome = bound[index].surface->save_all();
        log::hub("close-save", {{"toolId", t.tool_id}, {"outcome", ns::text_form(outcome)}});
        using Kind = ns::SaveOutcome::Kind;
        if (outcome.kind == Kind::Unsaved) stop = fmt::format("{} still has unsaved documents", t.tool_id);
        else if (outcome.kind == Kind::Cancelled) stop = "save cancelled";
        else if (outcome.kind == Kind::Failed) stop = fmt::format("{} could not save: {}", t.tool_id, outcome.error);
        // The first tool that does not finish its save ends the loop. Tools before it remain
        // saved, and those after it are not asked.
        if (stop) break;
      }
      // Only native tools are saved here, so unsaved web tabs keep the hub open even when each
      // native save went well.
      if (!stop && web_unsaved) stop = "other tabs have unsaved work";
    }
  }

  // 3. Every native tool quits.
  if (!stop) {
    for (const auto& b : bound) {
      const auto outcome = b.surface->quit();
      log::hub("close-quit", {{"toolId", b.tool_id}, {"outcome", ns::text_form(outcome)}});
      // Only a cancelled quit stops the flow; a failed one is logged and the next tool is asked.
      // Tools that quit before the cancelling one are not started again here.
      if (outcome.kind == ns::QuitOutcome::Kind::Cancelled) {
        occlude_all(bound, false);
        stop = fmt::format("{} cancelled the quit", b.tool_id);
        break;
      }
    }
  }

  if (stop) {
    log::hub("close-decided", {{"close", false}, {"reason", *stop}});
    // Lets the next request start a fresh flow; quit_approved was not set on this path.
    state->running.store(false);
    if (mode == CloseMode::update) updates::install_cancelled(app);
    return;
  }
  log::hub("close-decided", {{"close", true}, {"then", std::string(reason_text(mode))}});
  // Comes before the exit, because the exit request itself may arrive here as another close
  // request and must then be ignored.
  state->quit_approved.store(true);
  if (mode == CloseMode::close) {
    app.exit(0);
    return;
  }
  if (auto installed = updates::install(app); !installed) {
    // The hub stays open after all, so both flags are taken back and requests work again. The
    // native tools have already been told to quit by now, hence the start of the editor.
    state->quit_approved.store(false);
    state->running.store(false);
    lumetto::start_editor(app, "update-failed");
  }
}

base::Result<void> hub_close_answer(Closing& state, const std::string& choice) {
  // The text is checked before the slot is touched, so an unknown choice leaves the prompt open
  // for another answer.
  CloseChoice parsed;
  if (choice == "save") parsed = CloseChoice::save;
  else if (choice == "discard" || choice == "dont_save") parsed = CloseChoice::discard;
  else if (choice == "cancel") parsed = CloseChoice::cancel;
  else return std::unexpected(fmt::format("unknown choice: {}", choice));

  std::shared_ptr<Channel<CloseChoice>::Sender> sender;
  {
    std::lock_guard lock(state.prompt_mutex);
    // Swapping with an empty pointer takes the sender out under the lock, so a second answer to
    // the same prompt finds nothing.
    sender.swap(state.pending_prompt);
  }
  if (!sender) return std::unexpected(std::string("no close prompt is open"));
  log::hub("close-answer", {{"choice", std::string(choice_name(parsed))}});
  if (!sender->send(parsed)) return std::unexpected(std::string("the close flow ended"));
  return {};
}

base::Result<void> hub_close_web_unsaved(Closing& state, std::vector<ToolUnsaved> tools) {
  std::shared_ptr<Channel<std::vector<ToolUnsaved>>::Sender> sender;
  {
    std::lock_guard lock(state.query_mutex);
    sender.swap(state.pending_query);
  }
  if (!sender) return std::unexpected(std::string("no close query is open"));
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& t : tools) {
    listed.push_back({{"toolId", t.tool_id}, {"dirty", t.report.dirty}, {"unknown", t.report.unknown}});
  }
  log::hub("close-web-unsaved", {{"tools", listed}});
  // Comes after the logging because it moves the list away. A report that arrives after the 5
  // seconds still finds the sender in its slot, but the receiver is gone and the send fails.
  if (!sender->send(std::move(tools))) return std::unexpected(std::string("the close flow ended"));
  return {};
}

}  // namespace tessary::hub::closing
