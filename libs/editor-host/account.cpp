#include "editor-host/account.hpp"

#include "base/saturate.hpp"
#include "editor-host/editor.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tessary::editor_host {

namespace account {

namespace {

// Division rounding toward minus infinity, and its non-negative remainder.
std::pair<std::int64_t, std::int64_t> floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b, r = a % b;
  if (r < 0) {
    --q;
    r += b;
  }
  return {q, r};
}

}  // namespace

std::string rfc3339_utc(std::int64_t ms) {
  const auto [seconds, ms_rest] = floor_div(ms, 1000);
  const auto [days, second_of_day] = floor_div(seconds, 86'400);
  // Days since 1970-01-01 to a proleptic Gregorian date, counted in eras of 400 years that
  // begin on 0000-03-01. |days| stays below 2^47 here, so nothing below overflows.
  const std::int64_t z = days + 719'468;
  const auto [era, doe] = floor_div(z, 146'097);
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  (void)ms_rest;
  const std::string sign = year < 0 ? "-" : "";
  return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", sign, year < 0 ? -year : year, month, day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

std::chrono::milliseconds renew_after(std::int64_t expires_at_ms, std::int64_t now_ms, const Timing& timing) {
  const std::int64_t now = std::max<std::int64_t>(now_ms, 0);
  const std::int64_t remaining = base::sub_sat(expires_at_ms, now);
  const std::int64_t pause = std::max(base::sub_sat(remaining, timing.lead.count()), timing.least.count());
  // A timer counts in nanoseconds from now: keep well inside that range.
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 1'000'000 / 2;
  return std::chrono::milliseconds(std::min(pause, most));
}

std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

HandOff::HandOff(std::shared_ptr<Editor> editor, std::shared_ptr<TokenSource> tokens, asio::any_io_executor executor,
                 base::log::Sink& log, Options options)
    : editor_(std::move(editor)),
      tokens_(std::move(tokens)),
      executor_(std::move(executor)),
      log_(log),
      options_(std::move(options)) {
  if (!options_.now_ms) options_.now_ms = system_now_ms;
}

void HandOff::changed(const std::optional<User>& user) {
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  if (!user) {
    editor_->set_account(protocol::Account{});
    return;
  }
  // Started from the executor's queue, never inline: the caller may hold a lock that the token
  // source takes (the sign-in client tells of a change under its own lock), and co_spawn runs
  // the task at once when called on a thread of the executor.
  asio::post(executor_, [weak = weak_from_this(), executor = executor_, generation, user = *user]() mutable {
    asio::co_spawn(executor, run(std::move(weak), generation, std::move(user)), asio::detached);
  });
}

asio::awaitable<void> HandOff::run(std::weak_ptr<HandOff> weak, std::uint64_t generation, User user) {
  for (;;) {
    std::chrono::milliseconds pause;
    {
      auto self = weak.lock();
      if (!self || self->generation_.load() != generation) co_return;
      protocol::Account account{.signed_in = true, .user_id = user.id, .email = user.email};
      auto tokens = self->tokens_;
      auto token = co_await tokens->access_token();
      if (token) {
        account.token = token->token;
        account.expires_at = rfc3339_utc(token->expires_at);
        pause = renew_after(token->expires_at, self->options_.now_ms(), self->options_.timing);
      } else {
        self->log_.native("lumetto-account-token-failed", {{"error", token.error()}});
        pause = self->options_.timing.retry;
      }
      if (self->generation_.load() != generation) co_return;
      self->editor_->set_account(std::move(account));
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

}  // namespace account

void Editor::set_account(protocol::Account account) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.account == account) return;
    state_.account = account;
    session = state_.session;
  }
  if (!session || !session->welcomed()) return;
  const bool signed_in = account.signed_in;
  session->send(std::move(account));
  log("lumetto-account-sent", {{"signedIn", signed_in}});
}

}  // namespace tessary::editor_host
