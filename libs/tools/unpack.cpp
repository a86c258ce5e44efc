#include "tools/unpack.hpp"

#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"
#include "base/text.hpp"
#include "tools/fsutil.hpp"
#include "tools/gzip_stream.hpp"
#include "tools/tar_headers.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <locale.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace tessary::tools::unpack {

namespace fs = std::filesystem;
using base::posix::Fd;

namespace {

constexpr std::size_t piece = 8192;  // read buffer and copy piece

ToolsError refuse(std::string text) { return ToolsError::UnsafePackage{std::move(text)}; }

// Components of a raw path as paths split: whether it begins at the root, and its parts without
// empty and "." ones.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

Components components(std::string_view raw) {
  Components c;
  c.absolute = !raw.empty() && raw.front() == '/';
  while (!raw.empty()) {
    const std::size_t slash = raw.find('/');
    const std::string_view part = raw.substr(0, slash);
    if (!part.empty() && part != ".") c.parts.push_back(part);
    if (slash == std::string_view::npos) break;
    raw.remove_prefix(slash + 1);
  }
  return c;
}

bool has_separator_char(std::string_view part) {
  return part.find('\\') != std::string_view::npos || part.find(':') != std::string_view::npos;
}

// Names ordered component by component, so that everything below a name sorts right after it.
struct ComponentLess {
  bool operator()(std::string_view a, std::string_view b) const {
    for (;;) {
      const std::size_t sa = a.find('/'), sb = b.find('/');
      const std::string_view ca = a.substr(0, sa), cb = b.substr(0, sb);
      if (const int c = ca.compare(cb); c != 0) return c < 0;
      if (sa == std::string_view::npos || sb == std::string_view::npos)
        return sa == std::string_view::npos && sb != std::string_view::npos;
      a.remove_prefix(sa + 1);
      b.remove_prefix(sb + 1);
    }
  }
  using is_transparent = void;
};

std::pair<std::string_view, std::string_view> split_parent(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {{}, name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

// Entry names in this folder are read as UTF-8 whatever the process locale says, so that
// names from extended headers reach us unchanged.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{}) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != locale_t{}) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_{};
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string reader_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

enum class Kind { File, Folder, Symlink, Hardlink, Refused };

class Unpacker {
 public:
  Unpacker(const fs::path& target, const Limits& limits) : target_(target), limits_(limits) {}

  Result<void> run(const fs::path& archive_path) {
    root_ = Fd(::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root_) return std::unexpected(ToolsError::io_errno(target_, errno));
    Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::unexpected(ToolsError::io_errno(archive_path, errno));

    const Utf8Names utf8;
    // The gzip stream is inflated here and the tar reader reads what it gives; every header
    // block is looked at on its way between them.
    gzip::Stream stream(std::move(file));
    stream_ = &stream;
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    a_ = reader.get();
    // The format is set, not guessed: guessing refuses a first header whose mode field it
    // cannot read, which the rules accept.
    archive_read_set_format(a_, ARCHIVE_FORMAT_TAR);
    if (archive_read_open(a_, this, nullptr, &Unpacker::pass_on, nullptr) != ARCHIVE_OK)
      return std::unexpected(refuse("archive cannot be read: " + reader_error(a_)));

    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) break;
      // A damaged header is ARCHIVE_RETRY: the reader could skip it, the rules refuse it.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return std::unexpected(refuse("archive cannot be read: " + reader_error(a_)));
      if (auto ok = one_entry(entry); !ok) return ok;
    }
    // The rest of the stream (the tar's padding, members that follow) is checked too.
    if (auto rest = stream.finish(); !rest) return std::unexpected(refuse("archive cannot be read: " + rest.error()));
    return end_phase();
  }

 private:
  fs::path target_;
  const Limits& limits_;
  Fd root_;
  gzip::Stream* stream_ = nullptr;
  archive* a_ = nullptr;
  tar::HeaderWatch headers_;
  std::uint64_t count_ = 0;
  std::uint64_t written_ = 0;
  std::set<std::string, ComponentLess> all_names_;
  std::unordered_set<std::string> file_names_;
  std::vector<Deferred> symlinks_;
  std::vector<Deferred> hardlinks_;
  std::string cached_parent_;
  Fd cached_fd_;

  // The tar reader's source: the next piece of the inflated stream.
  static la_ssize_t pass_on(archive* reader, void* self, const void** buffer) {
    auto* unpacker = static_cast<Unpacker*>(self);
    auto piece = unpacker->stream_->next();
    if (!piece) {
      archive_set_error(reader, EIO, "%s", piece.error().c_str());
      return -1;
    }
    *buffer = piece->data();
    unpacker->headers_.feed(std::string_view(reinterpret_cast<const char*>(piece->data()), piece->size()));
    return static_cast<la_ssize_t>(piece->size());
  }

  // The kind of an entry. The raw header, when it was seen, tells GNU sparse entries and
  // unknown type bytes apart from the regular files the tar reader makes of them.
  static Kind kind_of(archive_entry* entry, const std::optional<tar::RawHeader>& raw, std::string& refused_kind) {
    if (raw) {
      switch (raw->type) {
        case '0': case '\0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
          break;
        case 'S':
          refused_kind = "GNUSparse";
          return Kind::Refused;
        default:
          refused_kind = fmt::format("__Nonexhaustive({})", static_cast<unsigned>(static_cast<unsigned char>(raw->type)));
          return Kind::Refused;
      }
    }
    if (archive_entry_hardlink(entry) != nullptr) return Kind::Hardlink;
    switch (archive_entry_filetype(entry)) {
      case 0: return Kind::Hardlink;  // a hard-link header whose link text is empty
      case AE_IFREG:
        if (archive_entry_sparse_count(entry) == 0) return Kind::File;
        refused_kind = "GNUSparse";
        return Kind::Refused;
      case AE_IFDIR: return Kind::Folder;
      case AE_IFLNK: return Kind::Symlink;
      case AE_IFCHR: refused_kind = "Char"; return Kind::Refused;
      case AE_IFBLK: refused_kind = "Block"; return Kind::Refused;
      case AE_IFIFO: refused_kind = "Fifo"; return Kind::Refused;
      default: refused_kind = fmt::format("__Nonexhaustive({})", archive_entry_filetype(entry) >> 12); return Kind::Refused;
    }
  }

  Result<void> one_entry(archive_entry* entry) {
    const auto raw = headers_.take(static_cast<std::uint64_t>(archive_read_header_position(a_)));
    if (++count_ > limits_.entries) return std::unexpected(refuse(fmt::format("more than {} entries", limits_.entries)));
    const char* raw_path = archive_entry_pathname(entry);
    auto name = entry_name(raw_path != nullptr ? raw_path : "");
    if (!name) return std::unexpected(std::move(name.error()));
    std::string refused_kind;
    const Kind kind = kind_of(entry, raw, refused_kind);
    if (name->empty()) {
      if (kind == Kind::Folder) return {};
      return std::unexpected(refuse("an entry other than a folder names the root"));
    }
    all_names_.insert(*name);
    switch (kind) {
      case Kind::Folder: return folder(*name);
      case Kind::File: {
        // The mode field as stored; the tar reader's value where the header was not seen.
        const std::optional<std::uint32_t> mode =
            raw ? raw->mode : std::optional<std::uint32_t>(archive_entry_perm(entry));
        return file(*name, mode ? static_cast<mode_t>((*mode & 0155) | 0600) : mode_t{0644});
      }
      case Kind::Symlink: {
        const char* text = archive_entry_symlink(entry);
        if (auto ok = check_symlink(*name, text != nullptr ? text : ""); !ok) return ok;
        symlinks_.push_back({*name, text});
        return {};
      }
      case Kind::Hardlink: {
        const char* text = archive_entry_hardlink(entry);
        if (text == nullptr || *text == '\0')
          return std::unexpected(refuse(fmt::format("hard link {} has no target", base::quoted(*name))));
        auto linked = entry_name(text);
        if (!linked) return std::unexpected(std::move(linked.error()));
        if (!file_names_.insert(*name).second)
          return std::unexpected(refuse(fmt::format("{} appears twice", base::quoted(*name))));
        hardlinks_.push_back({*name, std::move(*linked)});
        return {};
      }
      case Kind::Refused: break;
    }
    return std::unexpected(refuse(fmt::format("{} is a {} entry; only files, folders and links are allowed",
                                              base::quoted(*name), refused_kind)));
  }

  // Opens the folder `rel` below the target ("" is the target), creating what is missing with
  // mode 0777 and never following a link; failures name `shown`. Where something other than a
  // folder stands in the way, the error is the one that making the whole of `rel` would give:
  // "File exists" for its last component, "Not a directory" for one above it.
  Result<Fd> open_folder(std::string_view rel, const fs::path& shown) {
    Fd current(::dup(root_.get()));
    if (!current) return std::unexpected(ToolsError::io_errno(shown, errno));
    const auto parts = components(rel).parts;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::string c(parts[k]);
      const bool existed = ::mkdirat(current.get(), c.c_str(), 0777) != 0;
      if (existed && errno != EEXIST) return std::unexpected(ToolsError::io_errno(shown, errno));
      Fd next(::openat(current.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        int e = errno;
        if (existed && (e == ENOTDIR || e == ELOOP)) e = k + 1 == parts.size() ? EEXIST : ENOTDIR;
        return std::unexpected(ToolsError::io_errno(shown, e));
      }
      current = std::move(next);
    }
    return current;
  }

  // The folder that holds `name`, created when missing (kept open for the next entry).
  Result<int> parent_of(std::string_view name) {
    const std::string_view parent = split_parent(name).first;
    if (cached_fd_ && parent == cached_parent_) return cached_fd_.get();
    auto fd = open_folder(parent, target_ / parent);
    if (!fd) return std::unexpected(std::move(fd.error()));
    cached_fd_ = std::move(*fd);
    cached_parent_ = std::string(parent);
    return cached_fd_.get();
  }

  Result<void> folder(const std::string& name) {
    const fs::path destination = target_ / name;
    auto fd = open_folder(name, destination);
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (::fchmod(fd->get(), 0755) != 0) return std::unexpected(ToolsError::io_errno(destination, errno));
    return {};
  }

  Result<void> file(const std::string& name, mode_t mode) {
    if (!file_names_.insert(name).second)
      return std::unexpected(refuse(fmt::format("{} appears twice", base::quoted(name))));
    const fs::path destination = target_ / name;
    auto dir = parent_of(name);
    if (!dir) return std::unexpected(std::move(dir.error()));
    const std::string leaf(split_parent(name).second);
    Fd out(::openat(*dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return std::unexpected(ToolsError::io_errno(destination, errno));

    const std::uint64_t allowance = limits_.bytes - written_;
    std::uint64_t copied = 0;
    char buf[piece];
    while (copied <= allowance) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, allowance + 1 - copied));
      const la_ssize_t n = archive_read_data(a_, buf, want);
      if (n < 0) return std::unexpected(ToolsError::Io{destination, IoSource::other(reader_error(a_))});
      if (n == 0) break;
      if (auto written = base::posix::write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n)));
          !written)
        return std::unexpected(ToolsError::io(destination, written.error()));
      copied += static_cast<std::uint64_t>(n);
    }
    if (copied > allowance) return std::unexpected(refuse(fmt::format("unpacks to more than {} bytes", limits_.bytes)));
    if (::fchmod(out.get(), mode) != 0) return std::unexpected(ToolsError::io_errno(destination, errno));
    written_ += copied;
    return {};
  }

  static Result<void> check_symlink(const std::string& name, std::string_view text) {
    if (text.empty()) return std::unexpected(refuse(fmt::format("symlink {} has no target", base::quoted(name))));
    const auto leaves = [&](std::string_view why) {
      return std::unexpected(refuse(fmt::format("symlink {} -> {} {}", base::quoted(name), base::quoted(text), why)));
    };
    const std::size_t depth = components(name).parts.size() - 1;
    const Components link = components(text);
    if (link.absolute) return leaves("leaves the package");
    std::size_t up = 0;
    bool named = false;
    for (std::string_view part : link.parts) {
      if (part == "..") {
        if (named) return leaves("has `..` after a name");
        ++up;
      } else if (!base::is_utf8(part) || has_separator_char(part)) {
        return leaves("leaves the package");
      } else {
        named = true;
      }
    }
    if (up > depth) return leaves("leaves the package");
    return {};
  }

  Result<void> copy_hardlink(const Deferred& link) {
    const fs::path destination = target_ / link.name;
    auto source_dir = open_folder(split_parent(link.target).first, destination);
    if (!source_dir) return std::unexpected(std::move(source_dir.error()));
    const std::string source_leaf(split_parent(link.target).second);
    const Fd in(::openat(source_dir->get(), source_leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0) return std::unexpected(ToolsError::io_errno(destination, errno));

    auto dir = parent_of(link.name);
    if (!dir) return std::unexpected(std::move(dir.error()));
    const std::string leaf(split_parent(link.name).second);
    const Fd out(::openat(*dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return std::unexpected(ToolsError::io_errno(destination, errno));
    auto copied = base::posix::copy_all(in.get(), out.get());
    if (!copied) return std::unexpected(ToolsError::io(destination, copied.error()));
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return std::unexpected(ToolsError::io_errno(destination, errno));
    written_ += *copied;
    if (written_ > limits_.bytes) return std::unexpected(refuse(fmt::format("unpacks to more than {} bytes", limits_.bytes)));
    return {};
  }

  Result<void> end_phase() {
    std::unordered_set<std::string_view> link_names;
    for (const auto& link : hardlinks_) link_names.insert(link.name);
    for (const auto& link : hardlinks_) {
      if (!file_names_.contains(link.target) || link_names.contains(link.target))
        return std::unexpected(
            refuse(fmt::format("hard link {} does not point at a file of the package", base::quoted(link.name))));
      if (auto ok = copy_hardlink(link); !ok) return ok;
    }
    for (const auto& link : symlinks_) {
      const auto after = all_names_.upper_bound(link.name);
      if (after != all_names_.end() && after->size() > link.name.size() && after->starts_with(link.name) &&
          (*after)[link.name.size()] == '/')
        return std::unexpected(refuse(
            fmt::format("{} lies under the symlink {}", base::quoted(*after), base::quoted(link.name))));
    }
    for (const auto& link : symlinks_) {
      auto dir = parent_of(link.name);
      if (!dir) return std::unexpected(std::move(dir.error()));
      const std::string leaf(split_parent(link.name).second);
      if (::symlinkat(link.target.c_str(), *dir, leaf.c_str()) != 0)
        return std::unexpected(ToolsError::io_errno(target_ / link.name, errno));
    }
    return {};
  }
};

}  // namespace

Result<std::string> entry_name(std::string_view raw) {
  const Components c = components(raw);
  if (c.absolute) return std::unexpected(refuse(fmt::format("{} is absolute", base::quoted(raw))));
  std::string name;
  for (std::string_view part : c.parts) {
    if (part == "..") return std::unexpected(refuse(fmt::format("{} contains `..`", base::quoted(raw))));
    if (!base::is_utf8(part)) return std::unexpected(refuse(fmt::format("{} is not UTF-8", base::quoted(raw))));
    if (has_separator_char(part))
      return std::unexpected(refuse(fmt::format("{} has `\\` or `:` in a name", base::quoted(raw))));
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

Result<void> unpack_entries(const fs::path& archive, const fs::path& target, const Limits& limits) {
  return Unpacker(target, limits).run(archive);
}

Result<void> unpack_tar_gz(const fs::path& archive, const fs::path& target, const Limits& limits) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0)
    return std::unexpected(ToolsError::Io{target, IoSource::made("AlreadyExists", "unpack target exists")});
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ToolsError::io(target, ec));
  }
  if (::mkdir(target.c_str(), 0777) != 0) return std::unexpected(ToolsError::io_errno(target, errno));
  auto done = unpack_entries(archive, target, limits);
  if (!done) (void)fsutil::remove_path(target);
  return done;
}

}  // namespace tessary::tools::unpack
