/*
 * Checks a signed folder against the manifest stored inside it. verify_folder reads the manifest
 * and its signature, verifies the signature over the raw bytes, and only then parses them into a
 * Listing. It walks the folder and compares each file and link with the Listing, noting matches in
 * `seen`, and finally looks for listed paths that were never met. The walk finds additions and
 * changes, the last pass finds removals, so both are needed. The first fault ends the check with a
 * text for a person to read.
 */
#include "tools/code_manifest.hpp"

#include "base/digest.hpp"
#include "base/posix/fd.hpp"
#include "tools/signature.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::tools::code_manifest {

namespace fs = std::filesystem;
using base::posix::Fd;

std::string_view embedded_signing_key() { return TESSARY_TOOLS_SIGNING_PUBKEY; }

base::Result<base::minisign::PublicKey> signing_key(std::string_view base64_key_file) {
  return base::minisign::PublicKey::decode_base64_file(base64_key_file);
}

namespace {

struct FileEntry {
  std::uint64_t size = 0;
  std::string sha256;
  bool executable = false;
};

// Keys are paths relative to the signed folder with forward slashes, as the walk in verify_folder
// spells them. If a path is listed twice, the last entry wins.
struct Listing {
  std::map<std::string, FileEntry> files;
  std::map<std::string, std::string> links;
};

// Used for the manifest and the signature file. O_NOFOLLOW makes the open fail when the file
// itself is a symbolic link.
base::Result<std::string> read_small(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("cannot read {}", path.filename().string()));
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any data arrived, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("cannot read {}", path.filename().string()));
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    // The limit is 64 MiB, 67108864 bytes; exactly that much still passes. It is tested after each
    // block, so memory use exceeds it by no more than one buffer.
    if (out.size() > (64u << 20)) return std::unexpected(std::string("the manifest is too large"));
  }
}

// Hashes in blocks of 1 MiB, so large files are not held in memory. The error has no path because
// verify_folder puts the relative path in front.
base::Result<std::string> file_sha256(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string("cannot be read"));
  base::Sha256 hash;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("cannot be read"));
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  const auto d = hash.finish();
  // The result is compared with the manifest as plain text, so the digests listed there must be in
  // lower case.
  return base::hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

base::Result<Listing> parse_listing(std::string_view bytes) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so fails the next test.
  const auto value = nlohmann::json::parse(bytes, nullptr, false);
  if (!value.is_object() || value.value("schema", 0) != 1 || !value.contains("files") || !value["files"].is_array()) {
    return std::unexpected(std::string("the manifest is not of schema 1"));
  }
  Listing listing;
  try {
    for (const auto& f : value["files"]) {
      // at() throws for a missing key and get() for a wrong type; the handler below turns both
      // into one message.
      listing.files[f.at("path").get<std::string>()] = {f.at("size").get<std::uint64_t>(),
                                                        f.at("sha256").get<std::string>(),
                                                        f.at("executable").get<bool>()};
    }
    // `links` may be absent. The listing then has none, and any symbolic link in the folder is
    // reported as not in the manifest.
    if (value.contains("links")) {
      for (const auto& l : value["links"]) listing.links[l.at("path").get<std::string>()] = l.at("target").get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string("the manifest has an unreadable entry"));
  }
  return listing;
}

// Whether the link at `rel` (relative to the folder) with `target` stays inside the folder.
bool stays_inside(const std::string& rel, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  // Works on the text alone, without looking at the disk. For the link "lib/a", the target "../b"
  // becomes "b" and is accepted, while "../../x" becomes "../x" and is refused.
  const fs::path joined = (fs::path(rel).parent_path() / target).lexically_normal();
  const std::string text = joined.generic_string();
  return !(text == ".." || text.starts_with("../"));
}

}  // namespace

base::Result<void> verify_folder(const fs::path& folder, const base::minisign::PublicKey& key) {
  struct stat root {};
  // lstat describes a symbolic link itself instead of what it points to, so a link does not count
  // as a folder here or for the signature folder below.
  if (::lstat(folder.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
    return std::unexpected(std::string("not a folder"));
  }
  const fs::path sign_dir = folder / kFolder;
  struct stat sd {};
  if (::lstat(sign_dir.c_str(), &sd) != 0 || !S_ISDIR(sd.st_mode)) {
    return std::unexpected(std::string("code object is not signed at all"));
  }
  // The reason from read_small is dropped: a missing, unreadable or oversized file is reported as
  // not signed.
  auto manifest = read_small(sign_dir / kManifest);
  if (!manifest) return std::unexpected(std::string("code object is not signed at all"));
  auto signature_file = read_small(sign_dir / kSignature);
  if (!signature_file) return std::unexpected(std::string("code object is not signed at all"));
  auto signature = base::minisign::Signature::decode(*signature_file);
  if (!signature) return std::unexpected("invalid signature: " + signature.error());
  // Must come before parse_listing, so that no content is interpreted until the key has vouched
  // for these exact bytes.
  if (auto ok = base::minisign::verify(key, *manifest, *signature); !ok) {
    return std::unexpected("invalid signature: " + ok.error());
  }
  auto listing = parse_listing(*manifest);
  if (!listing) return std::unexpected(listing.error());

  std::set<std::string> seen;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return std::unexpected(std::string("the folder cannot be listed"));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(std::string("the folder cannot be listed"));
    // For the folder "/t", the entry "/t/bin/x" becomes "bin/x", the form used in the manifest.
    const std::string rel = it->path().lexically_relative(folder).generic_string();
    if (rel == kFolder) {
      // The signature folder cannot be covered by the manifest it holds, so the walk does not
      // enter it. A manifest that lists a path in there fails at the end with "file missing", as
      // such a path never gets into `seen`.
      it.disable_recursion_pending();
      // Only the manifest and its signature live there.
      for (const auto& inner : fs::directory_iterator(sign_dir, ec)) {
        const auto name = inner.path().filename().string();
        if (name != kManifest && name != kSignature) return std::unexpected(fmt::format("{}/{}: not in the signed manifest", kFolder, name));
      }
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return std::unexpected(fmt::format("{}: cannot be examined", rel));
    // Directories have no manifest entries of their own; the walk goes on to what they contain.
    if (S_ISDIR(st.st_mode)) continue;
    if (S_ISLNK(st.st_mode)) {
      // Looks only among the links, so a listed regular file that was replaced by a link is
      // refused.
      const auto listed = listing->links.find(rel);
      if (listed == listing->links.end()) return std::unexpected(fmt::format("{}: not in the signed manifest", rel));
      const auto target = fs::read_symlink(it->path(), ec);
      if (ec || target.string() != listed->second) return std::unexpected(fmt::format("{}: link changed", rel));
      // Applies to a signed link as well: matching the manifest is not enough if the target leads
      // out.
      if (!stays_inside(rel, listed->second)) return std::unexpected(fmt::format("{}: link leaves the folder", rel));
      seen.insert(rel);
      continue;
    }
    // Comes before any open, because opening a FIFO for reading would block until a writer
    // appears.
    if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: a special file", rel));
    const auto listed = listing->files.find(rel);
    if (listed == listing->files.end()) return std::unexpected(fmt::format("{}: not in the signed manifest", rel));
    // Only the owner's execute bit counts: mode 0755 is executable, 0654 is not.
    const bool executable = (st.st_mode & S_IXUSR) != 0;
    // Size and mode are already known from lstat, so most of the cost of hashing is spared when
    // they differ.
    if (static_cast<std::uint64_t>(st.st_size) != listed->second.size || executable != listed->second.executable) {
      return std::unexpected(fmt::format("{}: file modified", rel));
    }
    auto sum = file_sha256(it->path());
    if (!sum) return std::unexpected(fmt::format("{}: {}", rel, sum.error()));
    if (*sum != listed->second.sha256) return std::unexpected(fmt::format("{}: file modified", rel));
    seen.insert(rel);
  }
  // Whatever is listed but was not met on disk has been removed.
  for (const auto& [path, entry] : listing->files) {
    if (!seen.contains(path)) return std::unexpected(fmt::format("{}: file missing", path));
  }
  for (const auto& [path, target] : listing->links) {
    if (!seen.contains(path)) return std::unexpected(fmt::format("{}: file missing", path));
  }
  return {};
}

}  // namespace tessary::tools::code_manifest
