#pragma once

// The one quit flow. Every way of quitting (the window's close button, the menu, the system, the
// application's exit request, a native tool, an update restart) becomes a request here, and one
// flow at a time, on the thread "hub-close", asks the page and each bound native tool about
// unsaved work, prompts the user through the page when something is unsaved or unknown, then
// saves, discards or cancels, quits the native tools and exits (in update mode: installs the
// update and restarts). While a flow runs, another request only brings the main window forward;
// once the flow has decided to close, requests are ignored. The page answers through the
// commands `hub_close_web_unsaved` and `hub_close_answer`.

#include "base/channel.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "native-surface/close.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessary::hub {

using ToolUnsaved = ::tessary::native_surface::ToolUnsaved;
using UnsavedDocument = ::tessary::native_surface::UnsavedDocument;
using base::Channel;

enum class CloseChoice { save, discard, cancel };
enum class CloseMode { close, update };

// Managed state of the quit flow. A waiting flow leaves the sender of a fresh channel in a
// slot; the commands take it out and answer through it.
struct Closing {
  std::mutex prompt_mutex;
  std::shared_ptr<Channel<CloseChoice>::Sender> pending_prompt;
  std::mutex query_mutex;
  std::shared_ptr<Channel<std::vector<ToolUnsaved>>::Sender> pending_query;
  std::atomic<bool> running{false};
  // Set once the flow has decided that the hub exits: requests are ignored from then on.
  std::atomic<bool> quit_approved{false};
};

namespace closing {

// Starts the quit flow on the thread "hub-close", unless one runs (the main window is then
// brought forward) or the quit is already approved. Returns at once.
void request(framework::App& app, std::string_view reason);
// Starts the quit flow in update mode. Errors: "the close flow is not set up", "Tessary is
// closing", "Tessary is already asking about unsaved work", "could not start the close flow: {}".
base::Result<void> request_update(framework::App& app);
// The flow itself; blocks on the page's answers, so never on the main thread.
void run_close_flow(framework::App& app, CloseMode mode);
// Un-minimises, shows and focuses the main window (on the main thread); any thread may call.
void bring_main_forward(framework::App& app);

// "save", "discard" (also "dont_save") or "cancel" for the open close prompt.
base::Result<void> hub_close_answer(Closing& state, const std::string& choice);
// The page's unsaved web tools for the waiting close query.
base::Result<void> hub_close_web_unsaved(Closing& state, std::vector<ToolUnsaved> tools);

}  // namespace closing
}  // namespace tessary::hub
