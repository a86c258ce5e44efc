// Start-up of the hub: the least that opens the main window with the embedded page and the
// command bridge.

#include "framework/application.hpp"
#include "hub/config/context.hpp"
#include "hub/config/embedded_page.hpp"

#include <asio/post.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace tessary;

// Stand-in until the hub's grant table lands: the main window's own page may call the
// commands that exist so far.
std::expected<void, std::string> check_permission(const framework::CallSite& site) {
  static constexpr std::string_view allowed[] = {"hub_info", "transfer_put", "plugin:event|listen",
                                                 "plugin:event|unlisten"};
  const bool known = std::find(std::begin(allowed), std::end(allowed), site.command) != std::end(allowed);
  if (known && site.window_label == "main" && site.origin == "tessary://localhost") return {};
  return std::unexpected(fmt::format("{} not allowed. Command not found", site.command));
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Stand-in until the hub's dispatcher lands.
bool invoke_handler(framework::Invocation& call) {
  if (call.command == "hub_info") {
    nlohmann::ordered_json info;
    info["version"] = hub::config::kVersion;
    info["channel"] = env("HUB_UPDATE_CHANNEL").value_or("stable");
    info["platform"] = "linux";
    const auto account = env("HUB_ACCOUNT_URL"), site = env("HUB_CONVEX_SITE_URL");
    info["accountUrl"] = account ? nlohmann::ordered_json(*account) : nullptr;
    info["convexSiteUrl"] = site ? nlohmann::ordered_json(*site) : nullptr;
    const auto convex = env("HUB_CONVEX_URL");
    info["convexUrl"] = convex ? nlohmann::ordered_json(*convex) : nullptr;
    info["authConfigured"] = account.has_value() && site.has_value();
    call.resolver.json(info.dump());
    return true;
  }
  if (call.command == "transfer_put") {
    auto task = std::make_shared<framework::Invocation>(std::move(call));
    asio::post(task->app->runtime().io(), [task] {
      if (!task->raw) return task->resolver.error_text(
          "transfer_put needs the bytes as the raw request body (Uint8Array or ArrayBuffer)");
      if (!task->headers.contains("x-tessary-meta"))
        return task->resolver.error_text("transfer_put needs the x-tessary-meta header");
      static std::atomic<std::uint64_t> counter{0};
      nlohmann::ordered_json answer;
      answer["handle"] = fmt::format("xfer-{}", ++counter);
      answer["byteLength"] = task->body.size();
      task->resolver.json(answer.dump());
    });
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Placing other programs' windows over the hub needs X11.
  setenv("GDK_BACKEND", "x11", 1);
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  framework::Builder builder;
  builder.invoke_handler(invoke_handler)
      .permission_check(check_permission)
      .automation(automation)
      .setup([](framework::App& app) -> std::expected<void, std::string> {
        const framework::WindowConfig* main = app.context().window("main");
        if (!main) return std::unexpected(std::string("no main window in the configuration"));
        auto window = app.create_window(*main);
        if (!window) return std::unexpected(window.error());
        return {};
      });
  auto application = builder.build(hub::config::generated_context(hub::config::embedded_page()));
  if (!application) {
    std::fprintf(stderr, "error while building Tessary: %s\n", application.error().c_str());
    return 101;
  }
  return (*application)->run();
}
