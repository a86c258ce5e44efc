#pragma once

// What the application is built with, fixed at build time and read by the framework: the
// package's identity, the windows' definitions, the embedded page, the content-security policy
// and the default window icon.

#include "framework/content_policy.hpp"
#include "framework/page_assets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::framework {

enum class Theme { light, dark };

// How one window is opened. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  // Opened by the framework itself when the loop is ready; otherwise the application opens
  // it (`App::create_window`).
  bool create = true;
  // The page, as a path of the embedded assets ("index.html").
  std::string url = "index.html";
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Files dropped on the web view reach the page as "tessary://file-drop" events.
  bool drag_drop_enabled = true;
  // The web inspector; off unless a build asks for it.
  bool devtools = false;
  // A private session that keeps no website data.
  bool incognito = false;
  // The theme of the window's own parts (menu bar, title bar where the toolkit draws one);
  // unset follows the system's appearance. GTK keeps one preference per process, so a dark
  // window asks for the dark variant of the whole application.
  std::optional<Theme> theme;
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string short_name;
};

// An RGBA image, rows from the top.
struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// What the framework needs to know about the application, fixed when it was built.
struct Context {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  const EmbeddedAssets* assets = nullptr;
  ContentPolicy policy;
  std::optional<Icon> default_icon;

  const WindowConfig* window(std::string_view label) const {
    for (const auto& w : windows)
      if (w.label == label) return &w;
    return nullptr;
  }
};

}  // namespace tessary::framework
