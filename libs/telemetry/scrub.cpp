#include "telemetry/scrub.hpp"

#include "base/text.hpp"


namespace tessary::telemetry {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Whether `c` is one of `set` (never the NUL byte, which no set here holds).
bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }
bool word_char(char c) { return ascii_alnum(c) || c == '-' || c == '_'; }
bool credential_char(char c) { return ascii_alnum(c) || one_of(c, "+-./=_~"); }
bool local_char(char c) { return ascii_alnum(c) || one_of(c, "%+-._"); }
bool domain_char(char c) { return ascii_alnum(c) || c == '-' || c == '.'; }
bool parameter_name_char(char c) { return ascii_alnum(c) || one_of(c, "-._"); }
// A query value ends at the next parameter, the fragment, white space, a control character or
// what usually closes an address in a text (quotes, angle brackets, a backslash).
bool parameter_value_char(char c) {
  return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && !one_of(c, "&#;\"'<>\\");
}
bool line_char(char c) { return c != '\r' && c != '\n'; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Where the last part of a name begins: after its last "_", "-" or ".", or at its last
// camel-case step ("accessToken", "APIKey"), whichever comes later.
std::size_t last_part_start(std::string_view name) {
  const auto cut = name.find_last_of("_-.");
  std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  for (std::size_t i = name.size(); i-- > start + 1;) {
    if (!ascii_upper(name[i])) continue;
    const char before = name[i - 1];
    const bool after_lower = ascii_lower_or_digit(before);
    const bool acronym_end = ascii_upper(before) && i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
    if (after_lower || acronym_end) return i;
  }
  return start;
}

// Whether a field of this name carries a credential, as a query parameter, an object key, a
// quoted key in a text or a header: one of the names below, or a name whose last part (after
// "_", "-" or ".", or its last camel-case word) is a credential word ("access_token",
// "refreshToken", "client_secret", "X-Amz-Signature", "Proxy-Authorization"...). ASCII letter
// case does not count.
bool secret_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "token",     "code",      "code_verifier", "key",         "apikey",     "secret",
      "password",  "passwd",    "pwd",           "signature",   "sig",        "auth",
      "credential", "session",  "sessionid",     "authorization", "cookie",   "cookies",
      "set-cookie"};
  static constexpr std::string_view kLastParts[] = {"token",      "key",      "secret",       "password",
                                                    "signature",  "credential", "verifier",   "authorization"};
  const std::string lower = ascii_lower(name);
  for (const auto known : kNames) {
    if (lower == known) return true;
  }
  const std::size_t start = last_part_start(name);
  if (start == 0) return false;
  const std::string_view last = std::string_view(lower).substr(start);
  for (const auto part : kLastParts) {
    if (last == part) return true;
  }
  return false;
}

std::size_t run_of(std::string_view text, std::size_t at, bool (*accept)(char)) {
  std::size_t end = at;
  while (end < text.size() && accept(text[end])) ++end;
  return end;
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view keyword) {
  if (text.size() - at < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

// The end of a three-part token starting at `at`, or none.
std::optional<std::size_t> jwt_end(std::string_view text, std::size_t at) {
  if (text.substr(at, 3) != "eyJ") return std::nullopt;
  const std::size_t first = run_of(text, at, word_char);
  if (first - at < 4 || first >= text.size() || text[first] != '.') return std::nullopt;
  const std::size_t second = run_of(text, first + 1, word_char);
  if (second - first - 1 < 4 || second >= text.size() || text[second] != '.') return std::nullopt;
  const std::size_t third = run_of(text, second + 1, word_char);
  if (third - second - 1 < 1) return std::nullopt;
  return third;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out.append(with);
    from = at + what.size();
  }
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

// Header lines whose value is a credential whatever its scheme; at a word start, the value runs
// to the end of the line.
constexpr std::string_view kSecretHeaders[] = {"set-cookie:", "cookie:", "proxy-authorization:", "authorization:"};

// What may stand in the authority of an address ("user:secret@host:port").
bool authority_char(char c) {
  return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && !one_of(c, "/?#\"'<>\\");
}
// A value without quotes after a quoted key ("password": 1234) ends at what ends a value in JSON
// or a listing.
bool bare_value_char(char c) {
  return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && !one_of(c, ",;&)}]\"'\\");
}

// The number of backslashes right before `at`, no further back than `from`.
std::size_t backslashes_before(std::string_view text, std::size_t from, std::size_t at) {
  std::size_t count = 0;
  while (at - count > from && text[at - count - 1] == '\\') ++count;
  return count;
}

// A quote at `at`, plain (`"`, `'`) or escaped once more (`\"`, `\'`, as a JSON text shows a
// JSON text inside it): its length, or 0 when there is none.
std::size_t quote_at(std::string_view text, std::size_t at, bool escaped) {
  if (at >= text.size()) return 0;
  if (!escaped) return one_of(text[at], "\"'") ? 1 : 0;
  return text[at] == '\\' && at + 1 < text.size() && one_of(text[at + 1], "\"'") ? 2 : 0;
}

// Where a quoted value that begins at `from` ends (where its closing quote begins), or the end
// of the text. Plain: at the first `quote` after an even number of backslashes. Escaped once
// more: at a `quote` after 4n + 1 backslashes (the closing `\"` of the inner text), or after an
// even number (the outer text's own quote ends it too).
std::size_t quoted_value_end(std::string_view text, std::size_t from, char quote, bool escaped) {
  for (std::size_t at = text.find(quote, from); at != std::string_view::npos; at = text.find(quote, at + 1)) {
    const std::size_t slashes = backslashes_before(text, from, at);
    if (slashes % 2 == 0) return at;
    if (escaped && slashes % 4 == 1) return at - 1;
  }
  return text.size();
}

// A quoted credential-like key at `at` ("password": or 'token': or \"secret\":, as JSON texts,
// listings and their escaped forms show them): the run of its value, which may be quoted or
// bare, or none. Values that are objects or lists are left to their own keys.
std::optional<std::pair<std::size_t, std::size_t>> quoted_secret_value(std::string_view text, std::size_t at) {
  const bool escaped = text[at] == '\\';
  const std::size_t open = quote_at(text, at, escaped);
  if (open == 0) return std::nullopt;
  const char quote = text[at + open - 1];
  const std::size_t name = at + open;
  const std::size_t name_end = run_of(text, name, parameter_name_char);
  if (name_end == name || quote_at(text, name_end, escaped) != open || text[name_end + open - 1] != quote ||
      !secret_name(text.substr(name, name_end - name))) {
    return std::nullopt;
  }
  std::size_t value = name_end + open;
  while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
  if (value >= text.size() || text[value] != ':') return std::nullopt;
  ++value;
  while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
  if (const std::size_t value_open = quote_at(text, value, escaped); value_open != 0) {
    const std::size_t start = value + value_open;
    return std::pair{start, quoted_value_end(text, start, text[start - 1], escaped)};
  }
  if (value >= text.size() || text[value] == '{' || text[value] == '[') return std::nullopt;
  return std::pair{value, run_of(text, value, bare_value_char)};
}

// Every text in `value`, at any depth, becomes "[redacted]" (the empty text stays).
void redact_all_texts(nlohmann::json& value) {
  if (value.is_string()) {
    if (!value.get_ref<const std::string&>().empty()) value = kRedacted;
  } else if (value.is_object() || value.is_array()) {
    for (auto& child : value) redact_all_texts(child);
  }
}

// `scrub_text` on every text at any depth; the values of credential-like fields (cookies,
// authorization headers, tokens, passwords...), under a key that names them or as the second of
// a [name, value] pair (a header list), are redacted whole, and a request's "query_string" is
// read as the query of an address.
void scrub_all_texts(nlohmann::json& value, const std::optional<std::string>& home) {
  if (value.is_string()) {
    scrub_text(value.get_ref<std::string&>(), home);
  } else if (value.is_object()) {
    for (auto& [key, child] : value.items()) {
      if (secret_name(key)) {
        redact_all_texts(child);
      } else if (key == "query_string" && child.is_string()) {
        // A request's query without its "?": read as the query of an address.
        auto& text = child.get_ref<std::string&>();
        text = scrub_secrets("?" + text).substr(1);
        scrub_text(text, home);
      } else {
        scrub_all_texts(child, home);
      }
    }
  } else if (value.is_array()) {
    if (value.size() == 2 && value[0].is_string() && secret_name(value[0].get_ref<const std::string&>())) {
      redact_all_texts(value[1]);
      return;
    }
    for (auto& child : value) scrub_all_texts(child, home);
  }
}

}  // namespace

std::optional<std::string> usable_home(const char* raw) {
  if (raw == nullptr) return std::nullopt;
  std::string home(raw);
  if (home.size() < 2 || !base::is_utf8(home)) return std::nullopt;
  return home;
}

std::string scrub_tokens(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool word_start = i == 0 || !word_char(text[i - 1]);
    if (word_start) {
      if (auto end = jwt_end(text, i)) {
        out.append("[jwt]");
        i = *end;
        changed = true;
        continue;
      }
      std::size_t keyword = 0;
      if (starts_with_ci(text, i, "bearer ")) keyword = 7;
      else if (starts_with_ci(text, i, "basic ")) keyword = 6;
      if (keyword != 0 && i + keyword < text.size()) {
        const std::size_t end = run_of(text, i + keyword, credential_char);
        if (end > i + keyword) {
          out.append(text.substr(i, keyword));
          out.append("[redacted]");
          i = end;
          changed = true;
          continue;
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return changed ? out : std::string(text);
}

std::string scrub_secrets(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  // Appends the text up to `value` and "[redacted]" for the run from `value` to `end`.
  const auto redact = [&](std::size_t value, std::size_t end) {
    out.append(text.substr(i, value - i));
    out.append(kRedacted);
    i = end;
    changed = true;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (one_of(c, "?&#;")) {
      const std::size_t name_end = run_of(text, i + 1, parameter_name_char);
      if (name_end > i + 1 && name_end < text.size() && text[name_end] == '=' &&
          secret_name(text.substr(i + 1, name_end - i - 1))) {
        const std::size_t value_end = run_of(text, name_end + 1, parameter_value_char);
        if (value_end > name_end + 1) {
          redact(name_end + 1, value_end);
          continue;
        }
      }
    }
    if (one_of(c, "\"'\\")) {
      if (const auto value = quoted_secret_value(text, i); value && value->second > value->first) {
        redact(value->first, value->second);
        continue;
      }
    }
    if (c == ':' && i > 0 && (ascii_alnum(text[i - 1]) || one_of(text[i - 1], "+-.")) &&
        text.substr(i, 3) == "://") {
      // The user information of an address (a name, a password, a token) goes whole.
      const std::size_t authority = i + 3;
      const std::size_t end = run_of(text, authority, authority_char);
      const std::size_t at = text.substr(authority, end - authority).rfind('@');
      if (at != std::string_view::npos && at > 0) {
        redact(authority, authority + at);
        continue;
      }
    }
    if (i == 0 || !word_char(text[i - 1])) {
      std::size_t header = 0;
      for (const auto name : kSecretHeaders) {
        if (starts_with_ci(text, i, name)) {
          header = name.size();
          break;
        }
      }
      if (header != 0) {
        std::size_t value = i + header;
        while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
        const std::size_t end = run_of(text, value, line_char);
        if (end > value) {
          redact(value, end);
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return changed ? out : std::string(text);
}

std::string scrub_emails(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // where the last replacement ended
  std::size_t at = text.find('@');
  while (at != std::string_view::npos) {
    std::size_t local = at;
    while (local > copied && local_char(text[local - 1])) --local;
    std::size_t domain_end = run_of(text, at + 1, domain_char);
    while (domain_end > at + 1 && (text[domain_end - 1] == '-' || text[domain_end - 1] == '.')) --domain_end;
    const std::string_view domain = text.substr(at + 1, domain_end - at - 1);
    const bool address = local < at && domain.find('.') != std::string_view::npos && domain.front() != '-' &&
                         domain.front() != '.' && domain.find("..") == std::string_view::npos;
    if (address) {
      out.append(text.substr(copied, local - copied));
      out.append("[email]");
      copied = domain_end;
      at = text.find('@', domain_end);
    } else {
      at = text.find('@', at + 1);
    }
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

void scrub_text(std::string& text, const std::optional<std::string>& home) {
  text = scrub_emails(scrub_secrets(scrub_tokens(text)));
  if (!home || home->size() < 2) return;
  std::string doubled, forward;
  for (const char c : *home) {
    doubled.append(c == '\\' ? "\\\\" : std::string(1, c));
    forward.push_back(c == '\\' ? '/' : c);
  }
  if (doubled != *home) replace_all(text, doubled, "~");
  replace_all(text, *home, "~");
  if (forward != *home) replace_all(text, forward, "~");
}

void scrub_event(nlohmann::json& event, const std::optional<std::string>& home) {
  if (!event.is_object()) return;
  event.erase("server_name");
  if (auto contexts = event.find("contexts"); contexts != event.end() && contexts->is_object()) {
    if (auto device = contexts->find("device"); device != contexts->end() && device->is_object()) {
      device->erase("name");
    }
  }
  if (auto user = event.find("user"); user != event.end() && !user->is_null()) {
    nlohmann::json kept = nlohmann::json::object();
    if (user->is_object() && user->contains("id")) kept["id"] = (*user)["id"];
    *user = std::move(kept);
  }
  // Every text but the client's own fields, which carry no user data and must reach the
  // service as they are (a release such as "tessary@0.1.7" would read as an address).
  for (auto& [key, value] : event.items()) {
    if (key == "event_id" || key == "timestamp" || key == "platform" || key == "level" || key == "release" ||
        key == "environment" || key == "sdk") {
      continue;
    }
    scrub_all_texts(value, home);
  }
}

}  // namespace tessary::telemetry
