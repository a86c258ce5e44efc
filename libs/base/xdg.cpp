/*
 * Works out the user's folders from environment variables, falling back to the home folder, which
 * itself falls back to the user database. The environment comes in as a function, so the same code
 * runs on the real process or on a table. The download folder also needs a parsed user-dirs.dirs
 * text: each line is unquoted, expanded and normalised before it counts.
 */
#include "base/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace tessary::base::xdg {

namespace fs = std::filesystem;

namespace {

// The variable's value when it is an absolute path.
std::optional<fs::path> absolute_value(const Environment& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

// $<variable>/<app_id>, else <home>/<fallback>/<app_id>.
Result<fs::path> app_folder(const Environment& env, std::string_view variable, std::string_view fallback,
                            std::string_view app_id) {
  if (auto base = absolute_value(env, variable)) return *base / app_id;
  // The home folder is looked up only after the variable gave no absolute path, so a missing home
  // does no harm when the variable is good.
  TESSARY_TRY(home_folder, home(env));
  return home_folder / fallback / app_id;
}

// `path` in normal form without a trailing "/".
fs::path tidy(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // "/srv/in/" has an empty file name after normalising, and its parent is "/srv/in". The root "/"
  // has no relative part and is left as it is.
  if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
  return normal;
}

// The text after `key=` with shell quoting undone, when the line sets `key`.
std::optional<std::string> assignment(std::string_view line, std::string_view key) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // The size test comes before the index, since a line that is just the key has no character after
  // it. Asking for "=" right there keeps XDG_DOWNLOAD_DIRX from matching XDG_DOWNLOAD_DIR.
  if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != '=') return std::nullopt;
  line.remove_prefix(key.size() + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  // A lone quote would pass as both the opening and the closing one, hence the length test.
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
  line = line.substr(1, line.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash is dropped and the character after it taken literally; one at the very end has
    // nothing to escape and stays.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value.push_back(line[i]);
  }
  return value;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end with a NUL, which getenv needs, so the name is copied first.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<fs::path> home(const Environment& env) {
  if (auto value = absolute_value(env, "HOME")) return *value;
  // The user database, read with the re-entrant call: another thread may be reading it too.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit; the fixed size is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with `found` null when the user has no entry, so both are tested.
  // `pw_dir` points into `buffer`, and the returned path copies it.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return std::unexpected(std::string("unknown path"));
}

Result<fs::path> data_folder(std::string_view app_id, const Environment& env) {
  return app_folder(env, "XDG_DATA_HOME", ".local/share", app_id);
}

Result<fs::path> state_folder(std::string_view app_id, const Environment& env) {
  return app_folder(env, "XDG_STATE_HOME", ".local/state", app_id);
}

Result<fs::path> runtime_folder(std::string_view app_id, const Environment& env) {
  if (auto base = absolute_value(env, "XDG_RUNTIME_DIR")) return *base / app_id;
  return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
}

std::optional<fs::path> user_dir(std::string_view text, std::string_view key, const fs::path& home_folder) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The line is taken off before it is examined, so each `continue` below still moves on.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto value = assignment(line, key);
    if (!value) continue;
    std::optional<fs::path> path;
    if (value->starts_with("$HOME/")) {
      // The six characters dropped include the slash: appending a path that starts with "/" would
      // replace the home folder instead of extending it.
      path = home_folder / std::string_view(*value).substr(6);
    } else if (!value->empty() && value->front() == '/') {
      path = fs::path(*value);
    }
    // A relative value is skipped and leaves the result of an earlier line standing, whereas a
    // line naming the home folder clears it.
    if (!path) continue;
    // A folder that comes out as the home folder itself means the folder is switched off.
    const fs::path normal = tidy(*path);
    found = normal == tidy(home_folder) ? std::nullopt : std::optional<fs::path>(normal);
  }
  return found;
}

Result<fs::path> download_folder(const Environment& env) {
  // The home folder is needed even when XDG_CONFIG_HOME is set, because "$HOME" in the file
  // expands to it.
  TESSARY_TRY(home_folder, home(env));
  const fs::path config = absolute_value(env, "XDG_CONFIG_HOME").value_or(home_folder / ".config");
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (in) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (auto dir = user_dir(text, "XDG_DOWNLOAD_DIR", home_folder)) return *dir;
  }
  return home_folder / "Downloads";
}

}  // namespace tessary::base::xdg
