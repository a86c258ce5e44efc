/*
 * Builds the window definition, the policy, the updater settings and the whole context, and holds
 * each to literal expectations, so that a changed default or a reordered directive fails here. The
 * default icon has no test of its own and is examined through the context that carries it. The
 * tests share no state and need neither a window nor a served page, since the context is built
 * over an empty asset set. Where a value depends on the build, the expectation is put together
 * from the same build settings.
 */
#include "hub/config/build_settings.hpp"
#include "hub/config/context.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tessary::hub::config {
namespace {

TEST(AppContext, MainWindowDefinition) {
  const auto w = main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create);  // the shell opens it during set-up
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tessary");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1100);
  EXPECT_EQ(w.min_height, 700);
  // No upper size limit and no fixed position are set; the window is centred instead.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.visible && w.decorations && w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar || w.devtools ||
               w.incognito);  EXPECT_EQ(w.theme, framework::Theme::dark);  // the menu bar matches the dark page
}

TEST(AppContext, PolicyDirectivesInOrder) {
  const auto policy = content_policy();
  const std::vector<std::string> names = {"default-src", "script-src", "style-src", "img-src",
                                          "media-src",   "font-src",   "worker-src", "connect-src",
                                          "frame-src",   "object-src", "base-uri"};
  // Collected twice: the vector keeps the directives' order for the comparison, while the map
  // gives each directive's sources by name.
  std::map<std::string, std::vector<std::string>> sources;
  std::vector<std::string> order;
  for (const auto& d : policy.directives()) {
    order.push_back(d.name);
    sources[d.name] = d.sources;
  }
  EXPECT_EQ(order, names);
  EXPECT_EQ(sources["script-src"], (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'"}));
  EXPECT_EQ(sources["style-src"], (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(sources["object-src"], (std::vector<std::string>{"'none'"}));
  EXPECT_EQ(sources["base-uri"], (std::vector<std::string>{"'self'"}));
  EXPECT_EQ(sources["connect-src"].size(), 13u);
  EXPECT_EQ(sources["connect-src"][0], "'self'");
  EXPECT_EQ(sources["connect-src"][2], std::string("https://*.") + build::kConvexDeploymentHost);
  EXPECT_EQ(sources["connect-src"][3], std::string("wss://*.") + build::kConvexDeploymentHost);
  EXPECT_EQ(sources["frame-src"].size(), 7u);
  EXPECT_EQ(sources["frame-src"][0], std::string("https://") + build::kWebAppHost);

  // The text form joins name and sources with spaces and directives with "; ", with no separator
  // left at the end. A rfind from position 0 that returns 0 is a prefix test.
  const std::string text = policy.text();
  EXPECT_EQ(text.rfind("default-src 'self' tessary://localhost; script-src", 0), 0u) << text;
  EXPECT_NE(text.back(), ' ');
  EXPECT_NE(text.back(), ';');
  EXPECT_EQ(text.find("'unsafe-eval'"), std::string::npos);
}

TEST(AppContext, UpdaterSettings) {
  const auto updater = updater_settings();
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/tessary/updates/stable/latest.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"], nlohmann::json({{"installMode", "passive"}}));
}

TEST(AppContext, GeneratedContext) {
  const framework::EmbeddedAssets none;
  const auto context = generated_context(none);
  EXPECT_EQ(context.package.product_name, "Tessary");
  EXPECT_EQ(context.package.version, TESSARY_PROJECT_VERSION);  // the build's version
  EXPECT_EQ(context.package.identifier, "com.korvane.hub");
  EXPECT_EQ(context.package.description, "Tessary: every Korvane tool as a tab");
  // The context points at the caller's asset set and makes no copy, so the set has to outlive it.
  EXPECT_EQ(context.assets, &none);
  ASSERT_NE(context.window("main"), nullptr);
  EXPECT_EQ(context.windows.size(), 1u);
  ASSERT_TRUE(context.default_icon);
  EXPECT_EQ(context.default_icon->width, 32);
  EXPECT_EQ(context.default_icon->height, 32);
  EXPECT_EQ(context.default_icon->rgba.size(), 4096u);
  EXPECT_EQ(context.default_icon->rgba[3], 0);  // a rounded corner is transparent
  // Alpha of row 16, column 1: pixel 16 * 32 + 1 = 513, its alpha byte at 513 * 4 + 3 = 2055. The
  // left edge is opaque at mid-height.
  EXPECT_EQ(context.default_icon->rgba[(16 * 32 + 1) * 4 + 3], 255);
}

}  // namespace
}  // namespace tessary::hub::config
