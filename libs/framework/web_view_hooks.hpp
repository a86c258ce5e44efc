#pragma once

// What an application may decide for the pages of one web view: their requests for new
// windows, their downloads and their permission requests. The hooks are given to
// `App::create_window` with the window's definition and are called on the main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tessary::framework {

class Window;

// The answer to a page's request for a new window (window.open, a link or a form aimed at
// another window). Pages never get a window from the framework: the request is only handed
// to the hook, which may send the address elsewhere.
enum class NewWindowResponse { deny };

// A download has been given its suggested file name and waits for its destination. The hook
// may replace `destination` (the web view's suggestion, a bare file name) with an absolute
// path; a relative destination cancels the download. A file already at the destination makes
// the download fail, unless `replace_existing` is set (a hook that created the file itself to
// claim its name sets it).
struct DownloadRequested {
  std::string url;
  std::filesystem::path destination;
  bool replace_existing = false;
};

// A download ended, once per download: saved (`success`), or failed or cancelled. `path` is
// where it was written, none when it never got a destination; `error` is the web view's
// description of a failure (empty when saved or when it gave none).
struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
  std::string error;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// What a page may ask the web view for. A request for camera and microphone together asks
// for each, the microphone first.
enum class PermissionKind {
  geolocation,
  notifications,
  microphone,
  camera,
  display_capture,
  pointer_lock,
  device_info,
  media_key_system,
  website_data_access,
  clipboard,
  other,
};

// `allow` grants the request; `default_decision` leaves it to the web view, which on this
// platform has no prompt of its own and denies it.
enum class PermissionResponse { allow, default_decision };

struct WebViewHooks {
  // Every request of the view's pages for a new window, with the address asked for (empty
  // when there is none). Unset: denied, nothing else happens.
  std::function<NewWindowResponse(const std::string& url)> on_new_window;
  // Every download of the view's pages: false cancels a requested download. Unset: the web
  // view's own handling.
  std::function<bool(Window&, DownloadEvent&)> on_download;
  // Every permission request of the view's pages. Unset: denied.
  std::function<PermissionResponse(Window&, PermissionKind)> on_permission;
};

}  // namespace tessary::framework
