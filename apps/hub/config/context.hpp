#pragma once

// The compiled-in application context: the identity, the main window's definition, the
// content-security policy, the default window icon and the embedded page, plus the self-updater's
// settings. Everything here is fixed at build time (the addresses and keys are CMake settings);
// the hub reads no configuration file.

#include "framework/context.hpp"
#include "framework/page_assets.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tessary::hub::config {

inline constexpr std::string_view kAuthors = "Korvane";
inline constexpr std::string_view kDescription = "Tessary: every Korvane tool as a tab";
inline constexpr std::string_view kShortName = "tessary";

// The main window: label "main", opened by the shell during set-up (not by the framework),
// 1440 x 900, at least 1100 x 700, centred, titled "Tessary", showing "index.html".
framework::WindowConfig main_window();

// The content-security policy of every served page, before its hashes and nonce.
framework::ContentPolicy content_policy();

// The self-updater's settings (plug-in "updater"); keys in byte order. The hub's updater
// reads them from here.
nlohmann::json updater_settings();

// The default window icon: 32 x 32 RGBA, rows from the top.
framework::Icon default_window_icon();

// The whole application context over the embedded page. Built once at start-up.
framework::Context generated_context(const framework::EmbeddedAssets& assets);

}  // namespace tessary::hub::config
