#pragma once

#include "framework/context.hpp"
#include "framework/page_assets.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace tessary::hub::config {

// The application's version (the version text is hub::kVersion) as a semantic version.
struct PackageVersion {
  int major, minor, patch;
};
inline constexpr PackageVersion kPackageVersion{0, 1, 7};

inline constexpr std::string_view kAuthors = "Korvane";
inline constexpr std::string_view kDescription = "Tessary: every Korvane tool as a tab";
inline constexpr std::string_view kShortName = "tessary";

// Build settings: they matter only when building or developing the page, never to a built
// hub, which always shows the embedded page.
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";
// Icons for packaging, relative to this folder (the desktop entry uses the PNG files).
inline constexpr std::array<std::string_view, 3> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};

// The main window: label "main", opened by the shell during set-up (not by the framework),
// 1440 x 900, at least 1100 x 700, centred, titled "Tessary", showing "index.html".
framework::WindowConfig main_window();

// The content-security policy of every served page, before its hashes and nonce.
framework::ContentPolicy content_policy();

// The self-updater's settings (plug-in "updater"); keys in byte order.
nlohmann::json updater_settings();

// The default window icon: 32 x 32 RGBA, rows from the top.
framework::Icon default_window_icon();

// The whole application context over the embedded page. Built once at start-up.
framework::Context generated_context(const framework::EmbeddedAssets& assets);

}  // namespace tessary::hub::config
