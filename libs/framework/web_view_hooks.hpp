#pragma once

// What an application may decide for the pages of one web view: their requests for new
// windows, their downloads, their permission requests and what their context menus offer. The
// hooks are given to `App::create_window` with the window's definition and are called on the
// main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// What an item of a page's context menu does when chosen.
enum class ContextMenuAction {
  // The page's own navigation.
  back,
  forward,
  stop,
  reload,
  // A link, an image, a frame or a media element under the pointer.
  open_link,
  open_link_in_new_window,
  download_link,
  copy_link,
  open_image_in_new_window,
  download_image,
  copy_image,
  copy_image_address,
  open_frame_in_new_window,
  open_media_in_new_window,
  copy_media_address,
  download_media,
  media_controls,  // play, pause, mute, loop, controls, full screen
  // Text fields and selections.
  cut,
  copy,
  paste,
  paste_as_plain_text,
  delete_selection,
  select_all,
  insert_emoji,
  input_methods,
  unicode,
  spelling,  // a guess, "no guesses", ignore or learn a word, ignore grammar
  font,      // the font menu and its bold, italic, underline, outline
  inspect_element,
  other,
};

// The action's name in logs: "back", "open-link-in-new-window", "select-all", ...
constexpr std::string_view name_of(ContextMenuAction action) {
  using A = ContextMenuAction;
  switch (action) {
    case A::back: return "back";
    case A::forward: return "forward";
    case A::stop: return "stop";
    case A::reload: return "reload";
    case A::open_link: return "open-link";
    case A::open_link_in_new_window: return "open-link-in-new-window";
    case A::download_link: return "download-link";
    case A::copy_link: return "copy-link";
    case A::open_image_in_new_window: return "open-image-in-new-window";
    case A::download_image: return "download-image";
    case A::copy_image: return "copy-image";
    case A::copy_image_address: return "copy-image-address";
    case A::open_frame_in_new_window: return "open-frame-in-new-window";
    case A::open_media_in_new_window: return "open-media-in-new-window";
    case A::copy_media_address: return "copy-media-address";
    case A::download_media: return "download-media";
    case A::media_controls: return "media-controls";
    case A::cut: return "cut";
    case A::copy: return "copy";
    case A::paste: return "paste";
    case A::paste_as_plain_text: return "paste-as-plain-text";
    case A::delete_selection: return "delete";
    case A::select_all: return "select-all";
    case A::insert_emoji: return "insert-emoji";
    case A::input_methods: return "input-methods";
    case A::unicode: return "unicode";
    case A::spelling: return "spelling";
    case A::font: return "font";
    case A::inspect_element: return "inspect-element";
    case A::other: return "other";
  }
  return "other";
}

struct WebViewHooks {
  // Every request of the view's pages for a new window, with the address asked for (empty
  // when there is none). Unset: denied, nothing else happens.
  std::function<NewWindowResponse(const std::string& url)> on_new_window;
  // Every download of the view's pages: false cancels a requested download. Unset: the web
  // view's own handling.
  std::function<bool(Window&, DownloadEvent&)> on_download;
  // Every permission request of the view's pages. Unset: denied.
  std::function<PermissionResponse(Window&, PermissionKind)> on_permission;
  // Every context menu of the view's pages, before it shows: `items` holds the actions of what
  // the web view offers, in order (separators left out); the hook erases those that must not be
  // offered, and every item whose action is left shows. With none left no menu shows. Unset:
  // the web view's own menu.
  std::function<void(Window&, std::vector<ContextMenuAction>& items)> on_context_menu;
};

}  // namespace tessary::framework
