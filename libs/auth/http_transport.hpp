#pragma once

// The sign-in transport over the shared HTTP client.

#include "auth/transport.hpp"
#include "base/http.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

#include <memory>
#include <string>

namespace tessary::auth {

// The answers of the account services are small: a longer body counts as unreadable.
inline constexpr std::uint64_t kMaxAnswerBytes = 1 << 20;

// Exchanges run on the runtime's blocking workers; cancelling the request's token aborts the
// transfer at once. Error: the HTTP library's description.
base::Result<std::shared_ptr<Transport>> make_http_transport(base::Runtime& runtime,
                                                             base::http::Options options);

}  // namespace tessary::auth
