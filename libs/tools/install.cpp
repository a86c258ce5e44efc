/*
 * Installs tool versions into a folder per tool and keeps the record, installed.json, of the
 * current, previous, staged and bad versions. install_downloaded unpacks and checks an archive
 * under a ".partial" name, renames it into place and records it as current, or as staged when
 * there is a current one. activate_staged later makes the staged version current; record_handshake
 * then confirms it, and record_start_failure counts failures until it rolls back. These functions
 * change the record under the tool's lock, which read_installed, write_installed and prune do not
 * take.
 */
#include "tools/install.hpp"

#include "base/posix/temporary.hpp"
#include "base/semver.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "tools/fsutil.hpp"
#include "tools/manifest.hpp"
#include "tools/unpack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>

namespace tessary::tools {

namespace fs = std::filesystem;
namespace sj = base::strict_json;
using nlohmann::json;

// ---- ToolLocks ------------------------------------------------------------------------------

std::unique_lock<std::mutex> ToolLocks::lock_record(std::string_view tool) {
  // `mutex_` is held only to find or add the tool's entry and is released before the wait on the
  // record's own mutex, so a wait for one tool does not hold up other tools or claims. The mutex
  // sits behind a unique_ptr, so this pointer stays good when entries are added.
  std::mutex* record;
  {
    std::lock_guard guard(mutex_);
    auto it = records_.find(tool);
    if (it == records_.end()) it = records_.emplace(std::string(tool), std::make_unique<std::mutex>()).first;
    record = it->second.get();
  }
  return std::unique_lock(*record);
}

ToolLocks::Claim::Claim(ToolLocks* owner, std::string tool, std::string name)
    : owner_(owner), tool_(std::move(tool)), name_(std::move(name)) {}

// Taking the owner out of `other` makes its destructor do nothing, so a claim is released once
// however often it is moved.
ToolLocks::Claim::Claim(Claim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), tool_(std::move(other.tool_)), name_(std::move(other.name_)) {}

ToolLocks::Claim::~Claim() {
  if (owner_ == nullptr) return;
  std::lock_guard guard(owner_->mutex_);
  // Erasing through the iterator takes out one entry, where erasing by key would take out all
  // equal ones.
  owner_->claims_.erase(owner_->claims_.find({tool_, name_}));
}

ToolLocks::Claim ToolLocks::claim(std::string_view tool, std::string name) {
  std::lock_guard guard(mutex_);
  claims_.emplace(std::string(tool), name);
  return Claim(this, std::string(tool), std::move(name));
}

bool ToolLocks::claimed(std::string_view tool, std::string_view name) const {
  std::lock_guard guard(mutex_);
  return claims_.contains({std::string(tool), std::string(name)});
}

// ---- Paths ----------------------------------------------------------------------------------

ToolPaths ToolPaths::under(fs::path root) {
  ToolPaths p;
  // `temp` is built before `root` is moved from; in the other order it would be made from an
  // unspecified path.
  p.temp = root / "tool-temp";
  p.root = std::move(root);
  return p;
}

// Joins the id as it is given; read_installed, write_installed and prune run check_tool_id before
// they come here.
fs::path ToolPaths::tool_dir(std::string_view tool) const { return root / "tools" / tool; }

fs::path ToolPaths::version_dir(std::string_view tool, std::string_view version) const {
  return tool_dir(tool) / version;
}

fs::path ToolPaths::installed_file(std::string_view tool) const { return tool_dir(tool) / "installed.json"; }

bool InstalledState::is_bad(std::string_view version) const {
  // Compares the exact text, so versions that differ only in build metadata are different entries.
  return std::find(bad.begin(), bad.end(), version) != bad.end();
}

namespace install {

// ---- Checks ---------------------------------------------------------------------------------

bool is_valid_tool_id(std::string_view tool) {
  // The id becomes a folder name, and these rules leave no room for a separator or a dot.
  // "my-tool2" passes; "2tool", "-x", "My" and a name of 41 characters do not. The empty test has
  // to come first because tool[0] is read after it.
  if (tool.empty() || tool.size() > 40 || tool[0] < 'a' || tool[0] > 'z') return false;
  return std::all_of(tool.begin(), tool.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Result<void> check_tool_id(std::string_view tool) {
  if (is_valid_tool_id(tool)) return {};
  return std::unexpected(ToolsError::InvalidName{fmt::format("tool id {}", base::quoted(tool))});
}

Result<void> check_version(std::string_view version) {
  if (base::Version::parse(version)) return {};
  return std::unexpected(ToolsError::InvalidName{fmt::format("version {} is not semver", base::quoted(version))});
}

// ---- installed.json -------------------------------------------------------------------------

namespace {

nlohmann::ordered_json version_json(const std::optional<InstalledVersion>& v) {
  // A missing version is written as null, which read_version turns back into none.
  if (!v) return nullptr;
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = v->version;
  o["confirmed"] = v->confirmed;
  o["failed_starts"] = v->failed_starts;
  return o;
}

std::string with_place(std::string message, const sj::RepeatedKey& at) {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

// Reads one version entry. `pointer` is the entry's place in the document, needed to look up
// repeated keys there.
sj::Read<std::optional<InstalledVersion>> read_version(const sj::Document& doc, const json& v,
                                                       const std::string& pointer) {
  if (v.is_null()) return std::optional<InstalledVersion>{};
  InstalledVersion out;
  const sj::Field fields[] = {
      {"version", true, sj::into(out.version, sj::read_string)},
      {"confirmed", false, sj::into(out.confirmed, sj::read_bool)},
      {"failed_starts", false, sj::into(out.failed_starts, sj::read_u32)},
  };
  // Repeated fields are looked for before the record is read, so a duplicate is reported first,
  // with its line and column, even if a value is wrong too.
  if (v.is_object())
    if (const auto* repeated = sj::first_repeated_field(doc, pointer, fields))
      return std::unexpected(with_place(sj::duplicate_field(repeated->key), *repeated));
  if (auto r = sj::read_record(v, "struct InstalledVersion", fields); !r) return std::unexpected(std::move(r.error()));
  return std::optional<InstalledVersion>(std::move(out));
}

}  // namespace

std::string serialize_installed(const InstalledState& state) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["current"] = version_json(state.current);
  o["previous"] = version_json(state.previous);
  o["staged"] = version_json(state.staged);
  o["bad"] = state.bad;
  // Indents by two spaces and leaves non-ASCII text as it is. With `replace`, a string that is not
  // valid UTF-8 gets replacement characters; the default handler would throw.
  return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Result<InstalledState> parse_installed(std::string_view bytes) {
  auto doc = sj::parse(bytes);
  if (!doc) return std::unexpected(doc.error().text());
  const json& top = doc->value;
  const bool object = top.is_object();
  // Gives the place of a field for either shape of the top value: by key in an object, otherwise
  // by position, so that "previous" is looked up at index 1.
  const auto pointer = [&](std::string_view key, std::string_view index) {
    return std::string(object ? sj::child_pointer("", key) : sj::child_pointer("", index));
  };

  InstalledState state;
  // `p` is moved into the reader because the reader runs later, inside read_record, after this
  // call's parameter is gone; `doc` can be captured by reference as it lives until parse_installed
  // returns.
  const auto version_field = [&](std::optional<InstalledVersion>& target, std::string p) -> sj::FieldReader {
    return sj::into(target, [&doc, p = std::move(p)](const json& v) { return read_version(*doc, v, p); });
  };
  const sj::Field fields[] = {
      {"current", false, version_field(state.current, pointer("current", "0"))},
      {"previous", false, version_field(state.previous, pointer("previous", "1"))},
      {"staged", false, version_field(state.staged, pointer("staged", "2"))},
      {"bad", false, sj::into(state.bad, sj::read_string_list)},
  };
  if (object)
    if (const auto* repeated = sj::first_repeated_field(*doc, "", fields))
      return std::unexpected(with_place(sj::duplicate_field(repeated->key), *repeated));
  if (auto r = sj::read_record(top, "struct InstalledState", fields); !r) return std::unexpected(std::move(r.error()));
  return state;
}

// ---- Record operations ----------------------------------------------------------------------

std::unique_lock<std::mutex> lock_record(const ToolPaths& paths, std::string_view tool) {
  return paths.locks->lock_record(tool);
}

// A missing file is an empty state and not an error, while a file that cannot be parsed is an
// error that names the tool. Reading without the lock gives a complete old or new record, as
// write_atomic replaces the file in one step; a caller that means to write back needs the lock
// around both.
Result<InstalledState> read_installed(const ToolPaths& paths, std::string_view tool) {
  if (auto ok = check_tool_id(tool); !ok) return std::unexpected(std::move(ok.error()));
  auto bytes = fsutil::read_if_exists(paths.installed_file(tool));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return InstalledState{};
  auto state = parse_installed(as_text(**bytes));
  if (!state) return std::unexpected(ToolsError::InvalidInstalledState{std::string(tool), std::move(state.error())});
  return std::move(*state);
}

Result<void> write_installed(const ToolPaths& paths, std::string_view tool, const InstalledState& state) {
  if (auto ok = check_tool_id(tool); !ok) return ok;
  return fsutil::write_atomic(paths.installed_file(tool), serialize_installed(state));
}

// Makes the staged version current and the current one previous. With current 1.1.0, previous
// 1.0.0 and staged 1.2.0, the record becomes current 1.2.0 and previous 1.1.0, and prune removes
// the 1.0.0 folder, which nothing names any more. With nothing staged the state is returned
// unwritten.
Result<InstalledState> activate_staged(const ToolPaths& paths, std::string_view tool) {
  auto held = lock_record(paths, tool);
  auto state = read_installed(paths, tool);
  if (!state || !state->staged) return state;
  InstalledVersion staged = std::move(*state->staged);
  state->staged.reset();
  std::error_code ec;
  // The staged folder may be gone. Then only the staged entry is dropped and the current version
  // stays; an error while looking counts as gone as well.
  if (fs::is_directory(paths.version_dir(tool, staged.version), ec)) {
    state->previous = std::move(state->current);
    state->current = std::move(staged);
    // The record is written before anything is deleted, so a failed write leaves the folders that
    // the old record names.
    if (auto ok = write_installed(paths, tool, *state); !ok) return std::unexpected(std::move(ok.error()));
    if (auto pruned = prune(paths, tool, *state); !pruned) return std::unexpected(std::move(pruned.error()));
    return state;
  }
  if (auto ok = write_installed(paths, tool, *state); !ok) return std::unexpected(std::move(ok.error()));
  return state;
}

Result<std::string> current_version(const ToolPaths& paths, std::string_view tool) {
  auto state = read_installed(paths, tool);
  if (!state) return std::unexpected(std::move(state.error()));
  // A version that is only staged does not count as installed here.
  if (!state->current) return std::unexpected(ToolsError::NotInstalled{std::string(tool)});
  return std::move(state->current->version);
}

Result<InstalledState> record_handshake(const ToolPaths& paths, std::string_view tool, std::string_view version) {
  auto held = lock_record(paths, tool);
  auto state = read_installed(paths, tool);
  if (!state) return state;
  auto& current = state->current;
  // A handshake from a version that is no longer current changes nothing, and a version already
  // confirmed with no failures costs no write.
  if (current && current->version == version && (!current->confirmed || current->failed_starts != 0)) {
    current->confirmed = true;
    current->failed_starts = 0;
    if (auto ok = write_installed(paths, tool, *state); !ok) return std::unexpected(std::move(ok.error()));
  }
  return state;
}

// Counts a failed start of an unconfirmed current version and rolls back at the third. With
// current 1.2.0 and previous 1.1.0, the first two calls answer Counted with 1 and 2; the third
// puts 1.2.0 on the bad list, makes 1.1.0 current and answers RolledBack with both. Without a
// previous version, no current one remains and `restored` is empty.
Result<StartFailure> record_start_failure(const ToolPaths& paths, std::string_view tool, std::string_view version) {
  auto held = lock_record(paths, tool);
  auto state = read_installed(paths, tool);
  if (!state) return std::unexpected(std::move(state.error()));
  auto& current = state->current;
  // A confirmed version is not rolled back, and a late report about another version does not count
  // against the current one.
  if (!current || current->version != version || current->confirmed) return NotCounted{};
  current->failed_starts += 1;
  if (current->failed_starts < 3) {
    if (auto ok = write_installed(paths, tool, *state); !ok) return std::unexpected(std::move(ok.error()));
    return Counted{current->failed_starts};
  }
  std::string failed = std::move(current->version);
  if (!state->is_bad(failed)) state->bad.push_back(failed);
  state->current = std::move(state->previous);
  // Moving from an optional leaves it holding a moved-from value, so without the reset the record
  // would keep a `previous` entry with unspecified text.
  state->previous.reset();
  if (auto ok = write_installed(paths, tool, *state); !ok) return std::unexpected(std::move(ok.error()));
  // Removed by name because prune would keep the folder if `staged` named the same version.
  if (auto ok = fsutil::remove_path(paths.version_dir(tool, failed)); !ok) return std::unexpected(std::move(ok.error()));
  if (auto pruned = prune(paths, tool, *state); !pruned) return std::unexpected(std::move(pruned.error()));
  std::optional<std::string> restored;
  if (state->current) restored = state->current->version;
  return RolledBack{std::move(failed), std::move(restored)};
}

// Deletes everything in the tool's folder that `state` does not name, apart from the record, its
// temporary siblings still in use and claimed names. The caller must pass the state as recorded: a
// version missing from it loses its folder. Answers the removed names; an error midway leaves the
// earlier removals done.
Result<std::vector<std::string>> prune(const ToolPaths& paths, std::string_view tool, const InstalledState& state) {
  if (auto ok = check_tool_id(tool); !ok) return std::unexpected(std::move(ok.error()));
  const fs::path dir = paths.tool_dir(tool);
  std::vector<std::string> names;
  {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      // A tool without a folder has nothing to prune.
      if (errno == ENOENT) return std::vector<std::string>{};
      return std::unexpected(ToolsError::io_errno(dir, errno));
    }
    for (;;) {
      // readdir answers null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(d);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved at once, because closedir may change errno.
    const int listing_error = errno;
    ::closedir(d);
    if (listing_error != 0) return std::unexpected(ToolsError::io_errno(dir, listing_error));
  }

  std::vector<std::string> removed;
  for (const std::string& raw : names) {
    // The readable form is for comparing with the record and for the answer. Claims and the
    // removal use the raw name, since a name that is not valid UTF-8 would no longer match the
    // entry on disk.
    std::string name = base::utf8_lossy(raw);
    const auto kept = [&](const std::optional<InstalledVersion>& v) { return v && v->version == name; };
    // The record's temporary siblings stay, but for those of a writer that was killed.
    const bool record_file = name == "installed.json" ||
                             (name.starts_with(".installed") &&
                              !base::posix::abandoned_temporary(raw, "installed.json", fsutil::kTemporarySuffix));
    if (record_file || kept(state.current) || kept(state.previous) || kept(state.staged) ||
        paths.locks->claimed(tool, raw))
      continue;
    if (auto ok = fsutil::remove_path(dir / raw); !ok) return std::unexpected(std::move(ok.error()));
    removed.push_back(std::move(name));
  }
  // The folder is listed in no fixed order; sorting makes the answer repeatable.
  std::sort(removed.begin(), removed.end());
  return removed;
}

// ---- Package installation --------------------------------------------------------------------

Result<std::optional<std::string>> check_request(const ToolPaths& paths, const InstallRequest& request) {
  if (!is_valid_tool_id(request.tool)) {
    return std::unexpected(ToolsError::InvalidName{fmt::format("tool id {}", base::quoted(request.tool))});
  }
  const std::string& version = request.release.version;
  if (auto ok = check_version(version); !ok) return std::unexpected(std::move(ok.error()));
  auto state = read_installed(paths, request.tool);
  if (!state) return std::unexpected(std::move(state.error()));
  if (state->is_bad(version)) return std::unexpected(ToolsError::BadVersion{request.tool, version});
  const bool named = (state->current && state->current->version == version) ||
                     (state->staged && state->staged->version == version);
  std::error_code ec;
  // Being named in the record is not enough: if the folder is gone, the version is installed
  // again. A version that is only `previous` goes on to installation too.
  if (named && fs::is_directory(paths.version_dir(request.tool, version), ec)) return std::optional<std::string>(version);
  return std::optional<std::string>();
}

Result<InstallOutcome> install_downloaded(const ToolPaths& paths, const InstallRequest& request,
                                          const fs::path& archive) {
  auto already = check_request(paths, request);
  if (!already) return std::unexpected(std::move(already.error()));
  if (*already) return AlreadyInstalled{std::move(**already)};

  const std::string& tool = request.tool;
  const std::string& version = request.release.version;
  // For version 1.2.0 this is "1.2.0.partial", beside the final folder, so that the rename below
  // stays within one parent folder.
  const std::string partial_name = fmt::format("{}.partial", version);
  const fs::path partial = paths.tool_dir(tool) / partial_name;
  const fs::path version_dir = paths.version_dir(tool, version);
  // A prune that runs meanwhile (an activation at launch) keeps the unpack target.
  auto claim = paths.locks->claim(tool, partial_name);

  // An earlier attempt may have left this folder, and its files must not mix with the new ones.
  if (auto ok = fsutil::remove_path(partial); !ok) return std::unexpected(std::move(ok.error()));
  const auto fail = [&](ToolsError error) -> Result<InstallOutcome> {
    (void)fsutil::remove_path(partial);
    return std::unexpected(std::move(error));
  };

  // All checks run on the partial folder, so a bad archive leaves an existing version folder
  // untouched. The order matters: the manifest is compared with the request before its entry is
  // looked up and before it decides which path the signature check covers.
  if (auto ok = unpack::unpack_tar_gz(archive, partial); !ok) return fail(std::move(ok.error()));
  auto manifest = manifest::read_manifest(partial);
  if (!manifest) return fail(std::move(manifest.error()));
  const ManifestExpectation expected{tool, version, request.release.contract, request.platform, request.kind};
  if (auto ok = manifest::check_manifest(*manifest, expected); !ok) return fail(std::move(ok.error()));
  if (auto ok = manifest::check_entry_exists(partial, *manifest); !ok) return fail(std::move(ok.error()));

  SignatureOutcome signature;
  if (auto ok = os_signature::verify_path(request.verifier, os_signature::signed_path(partial, *manifest)); !ok) {
    // Under Enforce a failed signature ends the installation. Otherwise the failure text is kept
    // in the outcome and the installation goes on.
    if (request.policy == SignaturePolicy::Enforce) return fail(ToolsError::OsSignature{ok.error()});
    signature.failure = ok.error();
  }

  // A rename cannot replace a folder that has something in it, so an old folder of the same
  // version goes first.
  if (auto ok = fsutil::remove_path(version_dir); !ok) return fail(std::move(ok.error()));
  std::error_code ec;
  fs::rename(partial, version_dir, ec);
  if (ec) return fail(ToolsError::io(version_dir, ec));

  bool active = false;
  InstalledState state;
  {
    auto held = lock_record(paths, tool);
    // Read again under the lock, because the record may have changed since check_request while the
    // archive was unpacked.
    auto read = read_installed(paths, tool);
    if (!read) return std::unexpected(std::move(read.error()));
    state = std::move(*read);
    // The first version of a tool is current at once. A later one is staged and waits for
    // activate_staged, taking the place of a version staged earlier, whose folder prune can then
    // remove.
    active = !state.current.has_value();
    (active ? state.current : state.staged) = InstalledVersion::make(version);
    if (auto ok = write_installed(paths, tool, state); !ok) {
      (void)fsutil::remove_path(version_dir);
      return std::unexpected(std::move(ok.error()));
    }
  }
  // The record already names the new version, so an error from here does not undo the
  // installation.
  if (auto pruned = prune(paths, tool, state); !pruned) return std::unexpected(std::move(pruned.error()));
  return Installed{version, version_dir, std::move(signature), active};
}

}  // namespace install

std::string_view policy_name(SignaturePolicy policy) {
  return policy == SignaturePolicy::Enforce ? "Enforce" : "LogOnly";
}

std::string SignatureOutcome::debug() const {
  if (!failure) return "Verified";
  // The failure text is quoted, so a signature failure that was let through reads as FailedAllowed
  // with the reason in brackets.
  return fmt::format("FailedAllowed({})", base::quoted(*failure));
}

}  // namespace tessary::tools
