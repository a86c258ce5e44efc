/*
 * Keeps a signed-in session as one JSON text and moves it in and out of memory or the Secret
 * Service. Both end stores encode on save and decode on load, so a damaged record surfaces as a
 * Storage error from `load`. The prefetching store wraps another store and shares a small
 * mutex-guarded slot with a detached thread that fills it once. A load takes that slot or falls
 * through to the wrapped store; a write marks the slot spent before it writes.
 */
#include "auth/store.hpp"

#include "base/strict_json.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <array>
#include <system_error>
#include <thread>
#include <utility>

namespace tessary::auth {

namespace sj = base::strict_json;

namespace store {

std::string encode_session(const StoredSession& s) {
  nlohmann::ordered_json out;
  out["v"] = s.v;
  out["token"] = s.token;
  out["userId"] = s.user_id;
  if (s.expires_at) out["expiresAt"] = *s.expires_at;
  if (s.email) out["email"] = *s.email;
  if (s.name) out["name"] = *s.name;
  out["obtainedAt"] = s.obtained_at;
  // Invalid UTF-8 in a field is written as the replacement character; the default handler would
  // throw from `dump` instead.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

AuthError unreadable(std::string_view fault) {
  return AuthError::Storage{fmt::format("stored session unreadable: {}", fault)};
}

// Maps null to an unset value, so `"expiresAt":null` reads the same as a missing key; anything
// else must pass the plain integer reader.
sj::Read<std::optional<std::int64_t>> read_optional_i64(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<std::int64_t>{};
  auto number = sj::read_i64(value);
  if (!number) return std::unexpected(std::move(number.error()));
  return std::optional<std::int64_t>(*number);
}

}  // namespace

Result<StoredSession> decode_session(std::string_view text) {
  auto doc = sj::parse(text);
  if (!doc) return std::unexpected(unreadable(doc.error().text()));
  // Repeated keys are looked for before any field is read, so a repeated unknown key is refused
  // too, although a single one is skipped.
  if (const auto* repeated = doc->repeated_in("")) {
    return std::unexpected(unreadable(fmt::format("{} at line {} column {}", sj::duplicate_field(repeated->key),
                                                  repeated->line, repeated->column)));
  }
  StoredSession s;
  // The order here is also the order of values when the record is an array, so a new field in the
  // middle would shift the meaning of such records. Each entry writes straight into `s`, which may
  // be partly filled when reading fails and is then discarded.
  const std::array<sj::Field, 7> fields{{
      {"v", true, sj::into(s.v, sj::read_u32)},
      {"token", true, sj::into(s.token, sj::read_string)},
      {"userId", true, sj::into(s.user_id, sj::read_string)},
      {"expiresAt", false, sj::into(s.expires_at, read_optional_i64)},
      {"email", false, sj::into(s.email, sj::read_optional_string)},
      {"name", false, sj::into(s.name, sj::read_optional_string)},
      {"obtainedAt", true, sj::into(s.obtained_at, sj::read_i64)},
  }};
  if (auto read = sj::read_record(doc->value, "struct StoredSession", fields); !read) {
    return std::unexpected(unreadable(read.error()));
  }
  // Checked only after the types are known to fit: a version of 2 is a readable number but not a
  // record this code understands.
  if (s.v != 1 || s.token.empty() || s.user_id.empty()) {
    return std::unexpected(AuthError::Storage{"stored session has an unknown shape"});
  }
  return s;
}

}  // namespace store

// ---- MemoryStore ----------------------------------------------------------------------------

Result<std::optional<StoredSession>> MemoryStore::load() {
  std::lock_guard lock(mutex_);
  // The injected failure comes before the record is looked at, so it hides the record without
  // changing it.
  if (failure_) return std::unexpected(AuthError::Storage{*failure_});
  if (!record_) return std::optional<StoredSession>{};
  auto session = store::decode_session(*record_);
  if (!session) return std::unexpected(session.error());
  return std::optional<StoredSession>(std::move(*session));
}

Result<void> MemoryStore::save(const StoredSession& session) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(AuthError::Storage{*failure_});
  // Storing the encoded text, not the struct, makes each later load run the real decoder.
  record_ = store::encode_session(session);
  return {};
}

Result<void> MemoryStore::clear() {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(AuthError::Storage{*failure_});
  record_.reset();
  return {};
}

std::optional<std::string> MemoryStore::text() const {
  std::lock_guard lock(mutex_);
  return record_;
}

// Ignores the injected failure and checks nothing, so a test can plant text that `load` will
// refuse.
void MemoryStore::put_text(std::string text) {
  std::lock_guard lock(mutex_);
  record_ = std::move(text);
}

void MemoryStore::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

// ---- PrefetchedStore -------------------------------------------------------------------------

PrefetchedStore::PrefetchedStore(std::shared_ptr<TokenStore> inner)
    : inner_(std::move(inner)), early_(std::make_shared<Early>()) {
  try {
    // The thread holds what it uses: a store dropped meanwhile does not wait for it.
    std::thread([early = early_, inner = inner_] {
      // Read without the lock: a slow answer must not hold up `void_early`, and through it a save
      // or clear.
      auto result = inner->load();
      std::lock_guard lock(early->mutex);
      if (early->spent) return;  // voided meanwhile: the answer is stale
      early->result.emplace(std::move(result));
      early->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // A null `early_` is the sign for "no early read"; `take_early` and `void_early` both return
    // at once on it.
    early_.reset();  // no thread: the first load reads the store when it is asked
  }
}

std::optional<Result<std::optional<StoredSession>>> PrefetchedStore::take_early() {
  if (!early_) return std::nullopt;
  std::unique_lock lock(early_->mutex);
  // Wakes for an answer or for a write that voided it. Of two loads waiting here, the first to get
  // the lock takes the answer; the other finds `spent` set and goes to `inner_`.
  early_->changed.wait(lock, [&] { return early_->spent || early_->result.has_value(); });
  if (early_->spent) return std::nullopt;
  early_->spent = true;
  return std::exchange(early_->result, std::nullopt);
}

void PrefetchedStore::void_early() {
  if (!early_) return;
  std::lock_guard lock(early_->mutex);
  early_->spent = true;
  early_->result.reset();
  // Without this wake-up a load already waiting would sleep on, since the early thread returns
  // without notifying once it sees `spent`.
  early_->changed.notify_all();
}

Result<std::optional<StoredSession>> PrefetchedStore::load() {
  // Taken before `calls_` is locked: a load waiting for a slow early read while holding `calls_`
  // would block the very write that is meant to release it.
  if (auto early = take_early()) return std::move(*early);
  std::lock_guard calls(calls_);
  return inner_->load();
}

Result<void> PrefetchedStore::save(const StoredSession& session) {
  // Locked before the early result is voided, so the load woken by that finds `calls_` held and
  // reads only after the write has finished.
  std::lock_guard calls(calls_);
  void_early();
  return inner_->save(session);
}

Result<void> PrefetchedStore::clear() {
  std::lock_guard calls(calls_);
  void_early();
  return inner_->clear();
}

// ---- KeyringStore ---------------------------------------------------------------------------

namespace {

// A generic item: matched by its attributes alone, whatever schema wrote it.
const SecretSchema* schema() {
  // Static because callers receive its address.
  static const SecretSchema value = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &value;
}

// Takes ownership of `error` and frees it, so the message is copied first and callers must not use
// the pointer afterwards. Null is allowed and gives the general text.
AuthError keychain_error(GError* error) {
  std::string text = error && error->message ? error->message : "the Secret Service failed";
  if (error) g_error_free(error);
  return AuthError::Storage{std::move(text)};
}

}  // namespace

Result<std::optional<StoredSession>> KeyringStore::load() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                              "account", account_.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return std::unexpected(keychain_error(error));
  }
  // No secret and no error means that no item matched, which is an empty store and not a failure.
  if (!secret) return std::optional<StoredSession>{};
  auto session = store::decode_session(secret);
  secret_password_free(secret);  // wipes the copy
  if (!session) return std::unexpected(session.error());
  return std::optional<StoredSession>(std::move(*session));
}

Result<void> KeyringStore::save(const StoredSession& session) {
  std::string record = store::encode_session(session);
  GError* error = nullptr;
  const std::string label = fmt::format("{} session", service_);
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), record.c_str(), nullptr,
                                 &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
  std::fill(record.begin(), record.end(), '\0');
  // A false result may come without an error object; `keychain_error` accepts null for that case.
  if (!stored || error) return std::unexpected(keychain_error(error));
  return {};
}

Result<void> KeyringStore::clear() {
  GError* error = nullptr;
  // The returned flag is left unused because it is also false when nothing matched, and clearing
  // an empty store counts as success.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                             account_.c_str(), nullptr);
  if (error) return std::unexpected(keychain_error(error));
  return {};
}

}  // namespace tessary::auth
