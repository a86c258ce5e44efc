// Safe unpacking: the input is a tar stream, compressed here with gzip, or, when it begins with
// the gzip magic, a gzip stream as it stands (so that its members, header fields and trailers
// are explored too). Whatever it holds, nothing lands beside the target folder, a failure
// leaves no target, and no link of a package that unpacked leads out of it.
#include "base/temp_dir.hpp"
#include "tools/fsutil.hpp"
#include "tools/unpack.hpp"
#include "fuzz/fuzz.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace tessary;
namespace fs = std::filesystem;

namespace {

// The run's private folder, removed when the run ends.
const fs::path& sandbox() {
  static const test_support::TempDir dir;
  return dir.path();
}

void write_gzip(const fs::path& out, std::string_view tar) {
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  fuzz::check(archive_write_open_filename(a, out.c_str()) == ARCHIVE_OK, "open the archive file");
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(tar.size()));
  fuzz::check(archive_write_header(a, entry) == ARCHIVE_OK, "write the archive header");
  if (!tar.empty()) archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
}

// Every link below `top`, read as a path from its own folder, stays inside `top`.
void check_links(const fs::path& top) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) continue;
    const fs::path link = fs::read_symlink(it->path(), ec);
    fuzz::check(!link.is_absolute(), "no absolute link");
    const fs::path resolved = (it->path().parent_path() / link).lexically_normal();
    const auto rel = resolved.lexically_relative(top);
    fuzz::check(!rel.empty() && *rel.begin() != "..", "no link leaves the package");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = sandbox() / "package.tar.gz";
  const fs::path target = sandbox() / "unpacked";
  const std::string_view input = fuzz::text(data, size);
  if (input.starts_with("\x1f\x8b")) {
    std::ofstream(archive, std::ios::binary | std::ios::trunc).write(input.data(), static_cast<std::streamsize>(input.size()));
  } else {
    write_gzip(archive, input);
  }
  const tools::unpack::Limits limits{1000, 1 << 20};
  const auto done = tools::unpack::unpack_tar_gz(archive, target, limits);
  std::error_code ec;
  if (!done) fuzz::check(!fs::exists(fs::symlink_status(target, ec)), "a failed unpack leaves no target");
  else check_links(target);
  std::size_t beside = 0;
  for (const auto& e : fs::directory_iterator(sandbox(), ec)) beside += e.path() != archive && e.path() != target;
  fuzz::check(beside == 0, "nothing lands beside the target");
  fuzz::check(tools::fsutil::remove_path(target).has_value(), "the target is removed");
  return 0;
}
