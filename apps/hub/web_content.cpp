/*
 * Opens the main window and handles what its web view reports: new-window requests, downloads,
 * permission requests, context menus and a page process that ended. `build_main` installs thin
 * hooks that hand the process log, the opener and the download folder to handlers taking them as
 * parameters. A download passes through twice: its request claims a file and records the path or
 * the refusal under its address, and its end takes that record out again to build the notice for
 * the pages. Page ends arrive separately through `on_window_event`, which needs the PageReloads
 * that `build_main` manages.
 */
#include "hub/web_content.hpp"

#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "base/xdg.hpp"
#include "hub/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tessary::hub::web_content {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kDefaultName = "download";
// The longest file name, in bytes, that the common file systems take (NAME_MAX).
constexpr std::size_t kMaxNameBytes = 255;

// Empty when the address does not parse or has no host, so callers can log the result without a
// check.
std::string host_of(std::string_view address) {
  auto url = base::parse_url(address);
  return url && url->host ? *url->host : std::string();
}

// An address that does not parse gives "null", the text web standards use for an opaque origin.
// Logs and notices carry this instead of the full address, which keeps paths and queries out of
// them.
std::string origin_of(std::string_view address) {
  auto url = base::parse_url(address);
  return url ? url->origin() : std::string("null");
}

// The file name of a path as text, empty when it has none.
std::string name_of(const std::optional<fs::path>& path) {
  return path ? base::utf8_lossy(path->filename().string()) : std::string();
}

// The last component of a suggested path when it is a normal name; none for an empty path,
// the root alone, "." or "..", and for a component holding a NUL byte, which no file name can
// (the system would read the name only up to it).
std::optional<std::string> last_normal_component(std::string_view suggested) {
  std::string_view last;
  // Walks back from the end past trailing slashes: "a/b//" loses one slash per round until "a/b"
  // yields "b", while "/" shrinks to nothing and leaves `last` empty.
  while (!suggested.empty()) {
    const auto slash = suggested.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    if (!piece.empty()) {
      last = piece;
      break;
    }
    suggested.remove_suffix(1);  // a trailing slash
  }
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(last);
}

// `stem`, `tail` and `extension` joined, shortened to a file name the system takes: the stem
// loses its last whole characters until the name fits `kMaxNameBytes`, so that the tail (a
// " (n)" that keeps another file) and the extension stay. An extension too long to leave any
// of the stem is cut like the stem.
std::string fitted_name(std::string_view stem, std::string_view tail, std::string_view extension) {
  if (stem.size() + tail.size() + extension.size() <= kMaxNameBytes)
    return fmt::format("{}{}{}", stem, tail, extension);
  // The strict comparison leaves at least one byte for the stem. With a 300-byte ASCII stem, "
  // (1)" and ".txt", the stem keeps 255 - 4 - 4 = 247 bytes.
  if (tail.size() + extension.size() < kMaxNameBytes) {
    const std::string_view kept = base::utf8_prefix(stem, kMaxNameBytes - tail.size() - extension.size());
    // The prefix can be empty even with room left, when the stem's first character needs more
    // bytes than remain; the name is then cut as a whole below.
    if (!kept.empty()) return fmt::format("{}{}{}", kept, tail, extension);
  }
  const std::string whole = fmt::format("{}{}", stem, extension);
  // The subtraction cannot wrap: a tail is at most 23 bytes, three for " (" and ")" plus the 20
  // digits of the largest 64-bit number.
  return fmt::format("{}{}", base::utf8_prefix(whole, kMaxNameBytes - tail.size()), tail);
}

// Creates `path` empty, only when nothing (not even a dangling link) is there: whether it did,
// or the error of any other failure. A path with a NUL byte is refused: the system would take
// the bytes before it for another file, and every further candidate would meet that one.
base::Result<bool, std::error_code> claim(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // O_EXCL makes the existence check and the creation one step, so two downloads racing for a name
  // cannot both get it. The descriptor closes on return, but the empty file stays and holds the
  // name.
  base::posix::Fd file(base::posix::retry_eintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  }));
  if (file) return true;
  // A taken name is an ordinary answer that sends `destination` to its next candidate; other
  // errors end its search.
  if (errno == EEXIST) return false;
  return std::unexpected(base::posix::system_error());
}

bool on_requested(DownloadPaths& paths, base::log::Sink& log, const std::optional<fs::path>& folder,
                  framework::DownloadRequested& requested) {
  const std::string origin = origin_of(requested.url);
  auto chosen = destination(requested.destination.string(), folder);
  if (!chosen) {
    log.native("web-download-refused", {{"origin", origin}, {"error", chosen.error()}});
    std::lock_guard lock(paths.mutex);
    // Kept for `on_finished`, which reports this text in preference to the web view's own error.
    paths.refused.insert_or_assign(requested.url, chosen.error());
    return false;
  }
  log.native("web-download-started", {{"origin", origin}, {"name", name_of(*chosen)}});
  {
    std::lock_guard lock(paths.mutex);
    // Stores a copy, because `*chosen` is moved into the request afterwards.
    paths.by_url.insert_or_assign(requested.url, *chosen);
  }
  requested.destination = std::move(*chosen);
  // The file there is the empty one claimed for this download.
  requested.replace_existing = true;
  return true;
}

void on_finished(framework::App& app, DownloadPaths& paths, base::log::Sink& log,
                 const framework::DownloadFinished& finished) {
  std::optional<fs::path> recorded;
  std::optional<std::string> refusal;
  {
    // Both records are taken out under one lock, so nothing stays behind for this address; logging
    // and emitting happen after the lock is released.
    std::lock_guard lock(paths.mutex);
    if (auto it = paths.by_url.find(finished.url); it != paths.by_url.end()) {
      recorded = std::move(it->second);
      paths.by_url.erase(it);
    }
    if (auto it = paths.refused.find(finished.url); it != paths.refused.end()) {
      refusal = std::move(it->second);
      paths.refused.erase(it);
    }
  }
  // The path in the event wins; the recorded one fills in when the event has none. A refused
  // download may have neither, and its name is then empty.
  const std::optional<fs::path>& path = finished.path ? finished.path : recorded;
  const std::string origin = origin_of(finished.url);
  const std::string name = name_of(path);
  log.native("web-download-finished", {{"origin", origin}, {"name", name}, {"ok", finished.success}});
  WebContentNotice::Download notice{DownloadState::Saved, name, origin, {}};
  if (!finished.success) {
    notice.state = DownloadState::Failed;
    // Made valid UTF-8 because the JSON library throws by default when it serialises invalid
    // bytes.
    notice.reason = base::utf8_lossy(refusal.value_or(finished.error));
  }
  emit_web_content_notice(app, {std::move(notice)});
}

}  // namespace

std::string_view decision_name(NavigationDecision decision) {
  return decision == NavigationDecision::OpenExternal ? "OpenExternal" : "Refuse";
}

ordered_json WebContentNotice::json() const {
  ordered_json out;
  if (const auto* download = std::get_if<Download>(&value)) {
    // The ordered JSON type keeps keys in insertion order, so the order of these assignments is
    // the order in the payload.
    out["kind"] = "download";
    out["state"] = download->state == DownloadState::Saved ? "saved" : "failed";
    out["name"] = download->name;
    out["origin"] = download->origin;
    if (!download->reason.empty()) out["reason"] = download->reason;
  } else {
    out["kind"] = "link";
    out["state"] = "failed";
    out["host"] = std::get<Link>(value).host;
  }
  return out;
}

void emit_web_content_notice(framework::App& app, const WebContentNotice& notice) {
  app.emit(kNoticeEvent, notice.json());
}

base::Result<void> build_main(framework::App& app) {
  const framework::WindowConfig* definition = app.context().window("main");
  if (!definition) {
    std::fputs("the application configuration must have the main window (a window labelled \"main\")\n", stderr);
    std::fflush(stderr);
    std::abort();
  }
  // Shared with the download hook, which outlives this function; the request and the end of a
  // download must see the same maps.
  auto paths = std::make_shared<DownloadPaths>();
  framework::WebViewHooks hooks;
  hooks.on_download = [&app, paths](framework::Window&, framework::DownloadEvent& event) {
    std::optional<fs::path> folder;
    // The folder matters only for a request, so it is looked up then, once per download. If the
    // lookup fails, `folder` stays empty and `destination` refuses the download.
    if (std::holds_alternative<framework::DownloadRequested>(event)) {
      if (auto found = base::xdg::download_folder()) folder = std::move(*found);
    }
    return on_download(app, *paths, log::process_writer(), folder, event);
  };
  hooks.on_new_window = [&app](const std::string& address) {
    return on_new_window(app, *external::opener_of(app), log::process_writer(), address);
  };
  hooks.on_permission = [](framework::Window&, framework::PermissionKind kind) { return on_permission(kind); };
  hooks.on_context_menu = [](framework::Window&, std::vector<framework::ContextMenuAction>& items) {
    on_context_menu(log::process_writer(), items);
  };
  // Managed before the window is created, so that a page that ends early already finds its reload
  // count.
  app.manage(std::make_shared<PageReloads>());
  auto window = app.create_window(*definition, std::move(hooks));
  if (!window) return std::unexpected(window.error());
  return {};
}

framework::NewWindowResponse on_new_window(framework::App& app, external::Opener& opener, base::log::Sink& log,
                                           std::string_view address) {
  const std::string host = host_of(address);
  // The decision rests on `external::check_url` alone; the host is taken for the log and the
  // notice.
  const NavigationDecision decision =
      external::check_url(address) ? NavigationDecision::OpenExternal : NavigationDecision::Refuse;
  log.native("web-new-window", {{"host", host}, {"action", std::string(decision_name(decision))}});
  if (decision == NavigationDecision::Refuse) return framework::NewWindowResponse::deny;
  if (auto opened = external::open(address, "new-window", opener); !opened) {
    log.native("web-new-window-failed", {{"host", host}, {"error", opened.error()}});
    emit_web_content_notice(app, {WebContentNotice::Link{host}});
  }
  // Denied after a successful open too, since the browser now shows the address.
  return framework::NewWindowResponse::deny;
}

bool on_download(framework::App& app, DownloadPaths& paths, base::log::Sink& log,
                 const std::optional<fs::path>& folder, framework::DownloadEvent& event) {
  if (auto* requested = std::get_if<framework::DownloadRequested>(&event))
    return on_requested(paths, log, folder, *requested);
  // `std::get` throws if the event is neither kind, so a new kind of event needs its own branch
  // before this line.
  on_finished(app, paths, log, std::get<framework::DownloadFinished>(event));
  return true;
}

framework::PermissionResponse on_permission(framework::PermissionKind) {
  return framework::PermissionResponse::default_decision;
}

void on_context_menu(base::log::Sink& log, std::vector<framework::ContextMenuAction>& items) {
  using A = framework::ContextMenuAction;
  const auto names = [](const std::vector<A>& actions) {
    std::vector<std::string> out;
    for (A action : actions) out.emplace_back(framework::name_of(action));
    return out;
  };
  // Taken before the erasure below, which changes `items` in place; the log then shows both lists.
  json offered = names(items);
  std::erase_if(items, [](A action) {
    switch (action) {
      case A::cut:
      case A::copy:
      case A::paste:
      case A::paste_as_plain_text:
      case A::delete_selection:
      case A::select_all:
        return false;
      // An allow list: an action the framework adds later is dropped until it is named above.
      default:
        return true;
    }
  });
  log.native("web-context-menu", {{"offered", std::move(offered)}, {"kept", names(items)}});
}

void on_page_ended(framework::Window& window, PageReloads& reloads, base::log::Sink& log,
                   std::string_view reason, std::chrono::steady_clock::time_point now) {
  log.native("web-process-ended", {{"reason", reason}});
  // `crash` is given this end and answers whether another reload is allowed. The policy's limit is
  // kReloads + 1 = 4, so three ends within 60 seconds reload the page and the fourth gives up.
  if (!reloads.policy.crash(now)) {
    log.native("web-page-reload-gave-up", {{"reason", reason},
                                           {"reloads", PageReloads::kReloads},
                                           {"withinSeconds", PageReloads::kWindow.count()}});
    return;
  }
  log.native("web-page-reload", {{"reason", reason}});
  window.reload_page();
}

void on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event) {
  // Ends of pages in windows with other labels are ignored and do not use up the main window's
  // reloads.
  if (event.kind() != framework::WindowEvent::Kind::page_ended || window.label() != "main") return;
  auto reloads = app.try_state<PageReloads>();
  if (!reloads) return;
  on_page_ended(window, *reloads, log::process_writer(), event.reason, std::chrono::steady_clock::now());
}

base::Result<fs::path> destination(std::string_view suggested,
                                   const std::optional<fs::path>& folder) {
  if (!folder) return std::unexpected(std::string("no download folder"));
  // Converted before any length is measured, because a replacement character takes three bytes and
  // can make the name longer than the suggestion.
  const std::string name = base::utf8_lossy(last_normal_component(suggested).value_or(std::string(kDefaultName)));
  std::error_code ignored;
  fs::create_directories(*folder, ignored);  // a failure shows when the file is created

  // "archive.tar.gz" -> "archive.tar" + ".gz"; ".profile" and "README" have no extension.
  const auto dot = name.rfind('.');
  // A dot at position 0 belongs to the stem, so ".profile" is numbered as ".profile (1)".
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();

  // Round 0 tries the plain name. With "a.txt" and "a (1).txt" present, rounds 0 and 1 find them
  // taken and round 2 claims "a (2).txt".
  for (std::uint64_t n = 0;; ++n) {
    const std::string tail = n == 0 ? std::string() : fmt::format(" ({})", n);
    // The number is fitted together with the name, not appended and then cut off, so long names
    // still differ from round to round and the loop moves on.
    fs::path candidate = *folder / fitted_name(stem, tail, extension);
    auto claimed = claim(candidate);
    // Stopping here matters for failures such as a missing or unwritable folder, which would
    // otherwise repeat for each number without end.
    if (!claimed) return std::unexpected(fmt::format("cannot create {}: {}", candidate.string(), claimed.error().message()));
    if (*claimed) return candidate;
  }
}

}  // namespace tessary::hub::web_content
