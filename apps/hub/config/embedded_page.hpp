#pragma once

// The page the main window shows, built by npm and compressed into the executable.

#include "framework/page_assets.hpp"

namespace tessary::hub::config {

// The built page, compressed into the executable at build time (target tessary_page_assets).
const framework::EmbeddedAssets& embedded_page();

}  // namespace tessary::hub::config
