/*
 * Assembles what the framework needs to start the application: package strings, the description of
 * the one window, the content-security policy and an icon drawn pixel by pixel.
 * `generated_context` gathers these into a single object, while the updater's settings are
 * returned separately as JSON. Each call builds fresh values from constants. The context holds a
 * pointer to the caller's assets, so their lifetime matters.
 */
#include "hub/config/context.hpp"

#include "hub/config/build_settings.hpp"
#include "hub/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tessary::hub::config {

framework::WindowConfig main_window() {
  framework::WindowConfig w;
  // The capability's window pattern is "main" too. If the two differ, the permission check refuses
  // every command this window sends.
  w.label = "main";
  w.create = false;
  w.url = "index.html";
  w.title = "Tessary";
  w.width = 1440;
  w.height = 900;
  w.min_width = 1100;
  w.min_height = 700;
  w.center = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focus = w.visible = w.decorations = true;
  w.drag_drop_enabled = true;
  w.fullscreen = w.maximized = w.always_on_top = w.skip_taskbar = false;
  w.devtools = false;
  w.incognito = false;
  // The page is dark: the menu bar above it matches.
  w.theme = framework::Theme::dark;
  return w;
}

namespace {

std::string every_subdomain(std::string_view scheme, std::string_view host) {
  return fmt::format("{}://*.{}", scheme, host);
}

std::string https(std::string_view host) { return fmt::format("https://{}", host); }

}  // namespace

framework::ContentPolicy content_policy() {
  using namespace build;
  // The page's own origin serves both the files and the command channel.
  const std::string self = "'self'";
  // The same text as `kLocalOrigin` in capabilities.hpp, which the permission check compares with;
  // change both together.
  const std::string page = "tessary://localhost";
  const std::string storage = every_subdomain("https", kStorageHost);
  // The ":*" accepts any port on the local machine.
  const std::vector<std::string> local = {"http://localhost:*", "http://127.0.0.1:*"};

  std::vector<framework::PolicyDirective> d;
  // The fallback for fetch directives that are not listed here; a directive given below replaces
  // it entirely and does not add to it.
  d.push_back({"default-src", {self, page}});
  // Lets the page compile WebAssembly without also allowing JavaScript's `eval`.
  d.push_back({"script-src", {self, "'wasm-unsafe-eval'"}});
  d.push_back({"style-src", {self, "'unsafe-inline'"}});
  d.push_back({"img-src", {self, "data:", "blob:", storage, local[0], local[1]}});
  d.push_back({"media-src", {self, "blob:", "data:"}});
  d.push_back({"font-src", {self, "data:", storage, local[0], local[1]}});
  d.push_back({"worker-src", {self, "blob:"}});
  // WebSocket schemes are listed beside the HTTP ones because an https source does not cover a wss
  // connection.
  d.push_back({"connect-src",
               {self, page, every_subdomain("https", kConvexDeploymentHost),
                every_subdomain("wss", kConvexDeploymentHost),
                every_subdomain("https", kConvexSiteHost), storage, "http://localhost:*",
                "ws://localhost:*", "http://127.0.0.1:*", "ws://127.0.0.1:*",
                every_subdomain("https", kCrashIngestHost),
                every_subdomain("https", kCrashIngestUsHost),
                every_subdomain("https", kCrashIngestEuHost)}});
  d.push_back({"frame-src",
               {https(kWebAppHost), https(kWebAppStagingHost),
                https(fmt::format("www.{}", kBrennicDomain)), https(kBrennicDomain),
                https(kBrennicDevHost), local[0], local[1]}});
  d.push_back({"object-src", {"'none'"}});
  // Has no fallback to default-src, so leaving it out would allow any base address.
  d.push_back({"base-uri", {self}});
  return framework::ContentPolicy(std::move(d));
}

// The doubled braces around "installMode" matter: they make an object with one key, where a single
// pair would become an array of two strings.
nlohmann::json updater_settings() {
  return {
      {"endpoints", {fmt::format("https://{}/tessary/updates/stable/latest.json", build::kDownloadHost)}},
      {"pubkey", build::kUpdaterPubkey},
      {"windows", {{"installMode", "passive"}}},
  };
}

framework::Icon default_window_icon() {
  // A dark square with curved corners, a blue rim and the maker's two letters in white.
  constexpr int n = 32;
  static constexpr const char* kGlyphs[7] = {
      // "K" and "V", 5 x 7 each, one column apart.
      "X...X.X...X", "X..X..X...X", "X.X...X...X", "XX.....X.X.",
      "X.X....X.X.", "X..X....X..", "X...X...X..",
  };
  // Four bytes per pixel, all zero at first, so a pixel that is skipped stays fully transparent.
  framework::Icon icon{n, n, std::vector<std::uint8_t>(n * n * 4, 0)};
  const double radius = 7, rim = 2;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Distance outside the rounded square's inner core, to find corners, rim and inside.
      const double cx = std::clamp(x + 0.5, radius, n - radius);
      const double cy = std::clamp(y + 0.5, radius, n - radius);
      // Along a straight side only one coordinate is clamped, in a corner both are. Pixel (0, 0)
      // has its centre at 0.5 and is clamped to 7 each way, so its distance is about 9.2, beyond
      // the radius of 7, and it is left out. Pixel (16, 0) is 6.5 away, which puts it inside and
      // on the rim.
      const double dist = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      std::uint8_t* p = &icon.rgba[(y * n + x) * 4];
      if (dist > radius) continue;  // transparent corner
      const bool on_rim = dist > radius - rim || x < rim || y < rim || x >= n - rim || y >= n - rim;
      std::uint8_t r = 0x15, g = 0x18, b = 0x20;  // dark body
      if (on_rim) r = 0x3b, g = 0x82, b = 0xf6;   // blue rim
      // Places the 11 by 7 glyph box at columns 10 to 20 and rows 12 to 18, roughly the middle of
      // the icon. The range tests below must come before the lookup, as `gx` and `gy` are negative
      // to the left of and above the box.
      const int gx = x - 10, gy = y - 12;
      if (gx >= 0 && gx < 11 && gy >= 0 && gy < 7 && kGlyphs[gy][gx] == 'X') r = g = b = 0xff;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 0xff;
    }
  }
  return icon;
}

framework::Context generated_context(const framework::EmbeddedAssets& assets) {
  framework::Context context;
  context.package = {std::string(kProductName), std::string(hub::kVersion), std::string(kAppId),
                     std::string(kAuthors),     std::string(kDescription), std::string(kShortName)};
  context.windows = {main_window()};
  // Only the address is stored, so `assets` must outlive the context and every use of it.
  context.assets = &assets;
  context.policy = content_policy();
  context.default_icon = default_window_icon();
  return context;
}

}  // namespace tessary::hub::config
