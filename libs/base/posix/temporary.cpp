/*
 * Builds temporary names that carry the writer's pid, and parses them back to find and delete
 * those whose writer has ended. The removal asks `abandoned_temporary` about each listed entry,
 * which needs a strict match of the name first and then a pid that does not run. Any doubt keeps
 * the file.
 */
#include "base/posix/temporary.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>

namespace tessary::base::posix {

namespace {

// Shared by all threads; the atomic increment gives each call its own number.
std::atomic<std::uint64_t> g_count{0};

// The decimal number that `text` is, all of it; none for anything else.
template <class Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value{};
  // from_chars accepts a minus for signed types, so signs are refused beforehand.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for the type gives an error code; stopping before the end means other
  // characters follow.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pid in a temporary name of `name` with `suffix`, or none when `entry` is not one.
std::optional<pid_t> writer_of(std::string_view entry, std::string_view name, std::string_view suffix) {
  if (!entry.starts_with('.') || !entry.ends_with(suffix)) return std::nullopt;
  entry.remove_prefix(1);
  entry.remove_suffix(suffix.size());
  if (!entry.starts_with(name) || entry.size() <= name.size() || entry[name.size()] != '.') return std::nullopt;
  // For `name` "a.json", ".a.json.42.3.tmp" is "a.json.42.3" by now and becomes "42.3": pid 42,
  // count 3. The name is matched as a prefix because it may contain dots itself.
  entry.remove_prefix(name.size() + 1);
  const auto dot = entry.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto pid = whole_number<pid_t>(entry.substr(0, dot));
  // kill treats 0 and negative numbers as process groups, so they must not reach `runs`.
  if (!pid || *pid <= 0 || !whole_number<std::uint64_t>(entry.substr(dot + 1))) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and just checks the target; EPERM means that the process exists but
// belongs to someone else.
bool runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string temporary_name(std::string_view name, std::string_view suffix) {
  return fmt::format(".{}.{}.{}{}", name, ::getpid(), g_count.fetch_add(1), suffix);
}

bool abandoned_temporary(std::string_view entry, std::string_view name, std::string_view suffix) {
  const auto pid = writer_of(entry, name, suffix);
  return pid && *pid != ::getpid() && !runs(*pid);
}

std::vector<std::string> remove_abandoned_temporaries(const std::filesystem::path& folder, std::string_view name,
                                                      std::string_view suffix) {
  std::vector<std::string> removed;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return removed;
  const int dir = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    // Flag 0 makes unlinkat refuse folders, and `dir` ties the removal to the folder being listed.
    if (abandoned_temporary(entry_name, name, suffix) && ::unlinkat(dir, entry->d_name, 0) == 0) {
      removed.emplace_back(entry_name);
    }
  }
  ::closedir(listing);
  return removed;
}

}  // namespace tessary::base::posix
