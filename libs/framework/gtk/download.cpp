/*
 * Routes a WebKit download to the download hook of the window that started it. watch_download
 * attaches a DownloadWatch to the download object and connects three signals: the first asks the
 * hook for a destination, "failed" only records the error, and "finished" reports the result. The
 * watch remembers the window by label and looks it up at each step, because a download can outlast
 * its window.
 */
#include "framework/gtk/download.hpp"

#include "framework/gtk/window.hpp"

#include <optional>
#include <string>

namespace tessary::framework {

namespace {

// One download of a window whose hooks handle downloads. Lives as long as the download object.
struct DownloadWatch {
  Application::Impl* app;
  std::string window_label;
  bool failed = false;
  bool reported = false;
  std::string error;  // the first failure's message
};

std::shared_ptr<GtkWindowImpl> window_of(const DownloadWatch& watch) {
  auto it = watch.app->windows.find(watch.window_label);
  if (it == watch.app->windows.end() || !it->second->alive()) return nullptr;
  return it->second;
}

std::string request_uri(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The hook must return true and set an absolute path. With no window, a refusal or a relative path
// such as files/a.txt, uri stays null and the download is cancelled.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  auto window = window_of(*watch);
  DownloadEvent event = DownloadRequested{request_uri(download), suggested ? suggested : "", false};
  const bool go_on = window && window->hooks().on_download && window->hooks().on_download(*window, event);
  // Looked up again after the hook, which was given the event itself and could have put something
  // else in it.
  const auto* requested = std::get_if<DownloadRequested>(&event);
  gchar* uri = nullptr;
  if (go_on && requested && requested->destination.is_absolute())
    uri = g_filename_to_uri(requested->destination.c_str(), nullptr, nullptr);
  if (!uri) {
    // Cancelled: WebKit reports it as failed, then finished.
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, requested->replace_existing);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  // Only the first failure's message is kept; failed is set even when no message came.
  if (!watch->failed && error && error->message) watch->error = error->message;
  watch->failed = true;
}

// WebKit sends "finished" after every download, also after "failed": this is where each
// download is reported, once.
void on_finished(WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  if (watch->reported) return;
  watch->reported = true;
  // Stays empty when no destination was set, as after a cancelled choice.
  std::optional<std::filesystem::path> path;
  if (const char* uri = webkit_download_get_destination(download)) {
    if (gchar* file = g_filename_from_uri(uri, nullptr, nullptr)) {
      path = std::filesystem::path(file);
      g_free(file);
    }
  }
  auto window = window_of(*watch);
  if (!window || !window->hooks().on_download) return;
  DownloadEvent event = DownloadFinished{request_uri(download), std::move(path), !watch->failed, watch->error};
  (void)window->hooks().on_download(*window, event);
}

}  // namespace

void watch_download(Application::Impl& app, WebKitDownload* download) {
  GtkWindowImpl* window = app.window_of_view(webkit_download_get_web_view(download));
  // Downloads of other web views, and of windows without a download hook, are WebKit's.
  if (!window || !window->hooks().on_download) return;
  auto* watch = new DownloadWatch{&app, window->label()};
  // Tied to the download object, which frees the watch when it goes, so the handlers connected
  // below can use the raw pointer for as long as the download sends signals.
  g_object_set_data_full(G_OBJECT(download), "tessary-download-watch", watch,
                         [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);
}

}  // namespace tessary::framework
