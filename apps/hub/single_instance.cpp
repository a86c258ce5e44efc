#include "hub/single_instance.hpp"

namespace tessary::hub::single_instance {

std::expected<std::variant<Claim, Forwarded>, std::string> claim_or_forward(std::string_view) {
  return std::unexpected(std::string("the single-instance lock is not part of this build"));
}

std::expected<ListenerHandle, std::string> listen(Claim, std::function<void(Message)>) {
  return std::unexpected(std::string("the single-instance listener is not part of this build"));
}

void stop_listener(ListenerHandle& handle) {
  if (handle.stop) {
    auto stop = std::move(handle.stop);
    handle.stop = nullptr;
    stop();
  }
}

}  // namespace tessary::hub::single_instance
