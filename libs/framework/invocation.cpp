/*
 * Passes a command's first answer to its sink and drops later ones; a resolver destroyed or
 * overwritten while unanswered sends an error instead.
 */
#include "framework/invocation.hpp"

#include <nlohmann/json.hpp>

namespace tessary::framework {

Resolver::Resolver(Sink sink) : sink_(std::move(sink)) {}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (sink_) error_text("the command ended without an answer");
    sink_ = std::move(other.sink_);
    // A moved-from sink is not sure to be empty, and the other resolver would then answer too.
    other.sink_ = nullptr;
  }
  return *this;
}

Resolver::~Resolver() {
  if (sink_) error_text("the command ended without an answer");
}

void Resolver::finish(Answer answer) {
  if (!sink_) return;
  // Emptied before the call, so an answer given from inside the sink finds none.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(answer));
}

void Resolver::json(std::string json_text) {
  finish({Answer::Kind::json, std::move(json_text), {}});
}

void Resolver::bytes(Bytes data) { finish({Answer::Kind::bytes, {}, std::move(data)}); }

void Resolver::error(std::string json_value) {
  finish({Answer::Kind::error, std::move(json_value), {}});
}

void Resolver::error_text(std::string_view message) {
  // Invalid UTF-8 in a message is replaced rather than thrown.
  error(nlohmann::json(std::string(message)).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace));
}

}  // namespace tessary::framework
