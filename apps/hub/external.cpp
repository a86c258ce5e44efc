#include "hub/external.hpp"

#include "hub/log.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

namespace tessary::hub::external {

namespace {

class GioOpener final : public Opener {
 public:
  std::expected<void, std::string> open(const std::string& address) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
};

}  // namespace

std::shared_ptr<Opener> system_opener() { return std::make_shared<GioOpener>(); }

std::expected<base::Url, std::string> check_url(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url) return std::unexpected(fmt::format("not an address: {}", text));
  if (url->scheme != "https" || !url->host || url->host->empty()) {
    return std::unexpected(std::string("only https addresses open outside the hub"));
  }
  return url;
}

std::expected<void, std::string> open(std::string_view text, std::string_view source, Opener& opener) {
  auto url = check_url(text);
  if (!url) return std::unexpected(url.error());
  log::hub("open-external", {{"from", std::string(source)}, {"host", *url->host}});
  if (auto opened = opener.open(url->href()); !opened) {
    return std::unexpected(fmt::format("could not open the browser: {}", opened.error()));
  }
  return {};
}

}  // namespace tessary::hub::external
