/*
 * Wraps the library's single-instance calls for the hub, reducing each error to its text and
 * moving a won claim into `listen`, which uses it up, so that listening again takes a fresh claim
 * through `reclaim`.
 */
#include "hub/single_instance.hpp"

namespace tessary::hub::single_instance {

base::Result<std::variant<Claim, Forwarded>> claim_or_forward(std::string_view id) {
  auto claimed = lib::claim_or_forward(id);
  if (!claimed) return std::unexpected(std::move(claimed.error().text));
  if (std::holds_alternative<Forwarded>(*claimed)) return Forwarded{};
  return std::get<lib::Primary>(std::move(*claimed));
}

base::Result<ListenerHandle> listen(Claim claim, lib::Handler handler) {
  auto listener = std::move(claim).listen(std::move(handler));
  if (!listener) return std::unexpected(std::move(listener.error().text));
  return std::move(*listener);
}

base::Result<ListenerHandle> reclaim(const std::string& socket_path, lib::Handler handler) {
  auto claimed = lib::claim_at(socket_path);
  if (!claimed) return std::unexpected(std::move(claimed.error().text));
  // Losing to another holder is a successful answer of `claim_at`, so it is turned into an error
  // here; `std::get` below would throw on it.
  if (std::holds_alternative<lib::Secondary>(*claimed)) {
    return std::unexpected(std::string("another Tessary holds the single-instance claim"));
  }
  return listen(std::get<lib::Primary>(std::move(*claimed)), std::move(handler));
}

}  // namespace tessary::hub::single_instance
