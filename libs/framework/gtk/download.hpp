#pragma once

// Downloads started by a window's web view, handed to that window's download hook. Internal to
// the GTK implementation.

#include "framework/gtk/internal.hpp"

namespace tessary::framework {

// Hands a download that has just started to the download hook of the window whose web view
// started it: for its destination, then once when it ends. Main thread only.
void watch_download(Application::Impl& app, WebKitDownload* download);

}  // namespace tessary::framework
