#pragma once

// The hub's main window and what its pages may do beyond it: a request for a new window opens
// an https address in the browser and nothing else; downloads land in the user's download
// folder under a name that overwrites nothing, and the page hears how each one ended
// ("web://content"); permission requests are left to the web view, which grants nothing; a
// context menu offers only what text fields and selections need; and a page whose process
// ended is loaded again, a bounded number of times.

#include "base/log.hpp"
#include "base/restart_policy.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/events.hpp"
#include "framework/web_view_hooks.hpp"
#include "hub/external.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::hub::web_content {

inline constexpr std::string_view kNoticeEvent = "web://content";

enum class NavigationDecision { OpenExternal = 0, Refuse = 1 };
std::string_view decision_name(NavigationDecision decision);  // "OpenExternal", "Refuse"

enum class DownloadState { Saved, Failed };

// The payload of "web://content", tagged by "kind".
struct WebContentNotice {
  // {"kind": "download", "state": "saved" or "failed", "name", "origin"}, and "reason" after
  // them when a failure's reason is known.
  struct Download {
    DownloadState state = DownloadState::Failed;
    std::string name;    // the file name of the download's path, empty when there is none
    std::string origin;  // the origin of the download's address
    std::string reason;  // why it failed: the hub's refusal or the web view's error; may be empty
  };
  // {"kind": "link", "state": "failed", "host"}: the browser did not open an address.
  struct Link {
    std::string host;
  };
  std::variant<Download, Link> value;

  nlohmann::ordered_json json() const;
};

// Emits "web://content" to every web view; a failed emission is ignored.
void emit_web_content_notice(framework::App& app, const WebContentNotice& notice);

// The destination chosen for each download, by its address, from its start to its end, and
// the reason for each download refused at its start, until its end. The mutex is held for one
// insertion or removal only.
struct DownloadPaths {
  std::mutex mutex;
  std::map<std::string, std::filesystem::path, std::less<>> by_url;
  std::map<std::string, std::string, std::less<>> refused;
};

// How often the main window's page is loaded again after its process ended: three times within
// a minute, then no more (a page that always ends does not loop). Managed state, used on the
// main thread only (window events arrive there).
struct PageReloads {
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::size_t kReloads = 3;
  base::RestartPolicy policy{kWindow, kReloads + 1};
};

// Opens the main window from its compiled-in definition, with the four hooks of its web view,
// and manages its PageReloads. Stops the process when the configuration has no window labelled
// "main"; a framework error is returned. Called once, by the set-up hook, on the main thread.
base::Result<void> build_main(framework::App& app);

// A page's request for a new window: https addresses with a host go to the browser (origin
// label "new-window"); everything else is refused. Logs "web-new-window" {host, action} and,
// when the browser fails, "web-new-window-failed" {host, error} with a link notice. Always
// denies the window.
framework::NewWindowResponse on_new_window(framework::App& app, external::Opener& opener, base::log::Sink& log,
                                           std::string_view address);

// A download of the main window's pages. Requested: the destination becomes
// `destination(suggestion, folder)`, claimed on disk; none cancels the download (false) and
// keeps the reason for its end. Finished: logs "web-download-finished" and emits the download
// notice, a failure with its reason (the refusal's, else the web view's). Logs and records as
// the comments in the source say.
bool on_download(framework::App& app, DownloadPaths& paths, base::log::Sink& log,
                 const std::optional<std::filesystem::path>& folder, framework::DownloadEvent& event);

// The web view's default decision (which grants nothing) for every kind.
framework::PermissionResponse on_permission(framework::PermissionKind kind);

// A context menu of the main window's pages keeps only what a text field or a selection needs:
// cut, copy, paste, paste as plain text, delete and select all. Nothing that navigates,
// reloads or leaves the page, opens a window or downloads stays. Logs "web-context-menu"
// {offered, kept}, the actions' names in order.
void on_context_menu(base::log::Sink& log, std::vector<framework::ContextMenuAction>& items);

// The main window's page after its process ended (`reason` as the window event gives it):
// logs "web-process-ended" {reason}; then, while `reloads` allows it at `now`, loads the page
// again and logs "web-page-reload" {reason}, else logs "web-page-reload-gave-up" {reason,
// reloads, withinSeconds} and leaves the window empty.
void on_page_ended(framework::Window& window, PageReloads& reloads, base::log::Sink& log,
                   std::string_view reason, std::chrono::steady_clock::time_point now);

// Every event of a window, on the main thread: the end of the main window's page process goes
// to `on_page_ended` with the managed PageReloads.
void on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event);

// Where a download whose suggested path is `suggested` goes: only the suggestion's last
// component counts, "download" when that is no normal name (empty, "/", "." or "..", or
// holding a NUL byte). The file is `folder`/name, else the first free
// "{stem} ({n}){extension}" for n = 1, 2, ..., where the extension starts at the name's last
// dot unless that dot leads the name ("archive.tar (1).gz", ".profile (1)", "README (1)").
// Every name tried fits in 255 bytes: the stem loses its last whole UTF-8 characters as needed,
// the " ({n})" and the extension stay (an extension that leaves no room for the stem is cut
// with it).
// The chosen file is created empty with O_EXCL, so that no existing file, link or other
// download's file is ever overwritten; the folder is created when missing. Errors: "no
// download folder" (none given), "cannot create {}: {}" (with the system's description).
base::Result<std::filesystem::path> destination(std::string_view suggested,
                                                const std::optional<std::filesystem::path>& folder);

}  // namespace tessary::hub::web_content
