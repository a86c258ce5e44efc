#include "tools/fsutil.hpp"

#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"
#include "base/posix/temporary.hpp"
#include "base/result.hpp"
#include "base/text.hpp"


#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tessary::tools::fsutil {

namespace fs = std::filesystem;
using base::posix::Fd;
using base::posix::retry_eintr;

namespace {

int sync_fd(int fd) { return retry_eintr([fd] { return ::fsync(fd); }) == 0 ? 0 : errno; }

// Lists the open folder `dir`: unlinks every entry that is not a folder and returns the names
// of its sub-folders. Uses one descriptor of its own while it lists.
base::Result<std::vector<std::string>, int> unlink_files_in(int dir) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    const int e = errno;
    ::close(listing);
    return std::unexpected(e);
  }
  std::vector<std::string> folders;
  int failure = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        failure = errno;
        break;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      folders.emplace_back(name);
    } else if (::unlinkat(dir, entry->d_name, 0) != 0 && errno != ENOENT) {
      failure = errno;
      break;
    }
  }
  ::closedir(d);
  if (failure != 0) return std::unexpected(failure);
  return folders;
}

// Removes everything inside the open folder `top`, never following a link, with at most three
// descriptors open at any depth: the walk holds only the folder it is in and climbs back through
// "..", checking that it arrives in the folder it came from.
int remove_contents(int top) {
  struct Level {
    dev_t dev;
    ino_t ino;
    std::vector<std::string> pending;  // sub-folders still to remove
  };
  std::vector<Level> levels;
  Fd current(::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return errno;
  for (;;) {
    auto folders = unlink_files_in(current.get());
    if (!folders) return folders.error();
    struct stat here {};
    if (::fstat(current.get(), &here) != 0) return errno;
    levels.push_back({here.st_dev, here.st_ino, std::move(*folders)});
    // Into the next sub-folder left, climbing out of every folder that has none.
    for (;;) {
      if (levels.back().pending.empty()) {
        levels.pop_back();
        if (levels.empty()) return 0;
        Fd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent) return errno;
        struct stat st {};
        if (::fstat(parent.get(), &st) != 0) return errno;
        if (st.st_dev != levels.back().dev || st.st_ino != levels.back().ino) return ESTALE;  // moved away
        current = std::move(parent);
        const std::string& done = levels.back().pending.back();
        if (::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
        levels.back().pending.pop_back();
        continue;
      }
      Fd child(::openat(current.get(), levels.back().pending.back().c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child) {
        current = std::move(child);
        break;
      }
      if (errno != ENOENT) return errno;
      levels.back().pending.pop_back();  // gone meanwhile
    }
  }
}

}  // namespace

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  if (target.empty() || target.relative_path().empty())
    return std::unexpected(ToolsError::Io{target, IoSource::other("no parent folder")});
  const fs::path parent = target.parent_path();
  const fs::path folder = parent.empty() ? fs::path(".") : parent;
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ToolsError::io(parent, ec));
  }

  // The sibling is created, never reused: a name left by a killed process whose pid came round
  // again is passed over for the next one, and a link planted under the name is not followed.
  const std::string name = base::utf8_lossy(target.filename().native());
  fs::path temp;
  Fd file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    temp = folder / base::posix::temporary_name(name, kTemporarySuffix);
    file = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return std::unexpected(ToolsError::io(target, base::posix::system_error()));
  const auto fail = [&](std::error_code code) -> Result<void> {
    ::unlink(temp.c_str());
    return std::unexpected(ToolsError::io(target, code));
  };

  if (auto written = base::posix::write_all(file.get(), bytes); !written) return fail(written.error());
  if (const int e = sync_fd(file.get()); e != 0) return fail(base::posix::system_error(e));
  file.reset();
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(base::posix::system_error());

  // The rename is durable once the folder's entry is flushed too. The new file is in place
  // whatever this gives, so a failure here is not reported.
  if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) sync_fd(dir.get());
  return {};
}

std::vector<std::string> remove_abandoned_temporaries(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return base::posix::remove_abandoned_temporaries(parent.empty() ? fs::path(".") : parent,
                                                   base::utf8_lossy(target.filename().native()), kTemporarySuffix);
}

Result<std::optional<Bytes>> read_if_exists(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::optional<Bytes>{};
    return std::unexpected(ToolsError::io_errno(path, errno));
  }
  auto bytes = base::posix::read_all(file.get());
  if (!bytes) return std::unexpected(ToolsError::io(path, bytes.error()));
  return std::optional<Bytes>(std::move(*bytes));
}

Result<void> remove_path(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(ToolsError::io_errno(path, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(ToolsError::io_errno(path, errno));
    return {};
  }
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(ToolsError::io_errno(path, errno));
  if (const int e = remove_contents(dir.get()); e != 0) return std::unexpected(ToolsError::io_errno(path, e));
  dir.reset();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(ToolsError::io_errno(path, errno));
  return {};
}

}  // namespace tessary::tools::fsutil
