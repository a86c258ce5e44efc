/*
 * Builds tool packages, unpacks them and compares the result with exact refusal or error texts, or
 * with the files, modes and links on disk. Packages come mainly by two routes: write_archive uses
 * libarchive's writer for what it can express, while raw_header, raw_entry and write_gzip compose
 * bytes by hand for odd headers and damaged streams. The Unpack fixture holds one archive path and
 * one target path that table cases reuse, and outcome() turns an unpack into a string to compare.
 * A successful unpack leaves the target standing, so it must be removed before the next one in the
 * same test.
 */
#include "tools/unpack.hpp"

#include "base/test_support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tessary::tools {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

// One entry for write_archive. The helpers and some tables fill it by position, so reordering the
// fields would silently change what they mean.
struct Entry {
  std::string path;
  unsigned type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFBLK, AE_IFIFO
  std::string data;
  unsigned mode = 0644;
  std::string link;      // symbolic link text
  std::string hardlink;  // hard link target
};

// Ustar has room for 100 bytes of name plus a prefix split off at a slash; tests with longer paths
// need Pax, which carries them in an extended header.
enum class Format { Ustar, Pax };

// Writes a tar archive with libarchive's writer, compressed with gzip unless `gzip` is false.
void write_archive(const fs::path& out, const std::vector<Entry>& entries, bool gzip = true,
                   Format format = Format::Ustar) {
  archive* a = archive_write_new();
  if (format == Format::Ustar) archive_write_set_format_ustar(a);
  else archive_write_set_format_pax(a);
  if (gzip) archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (!e.link.empty()) archive_entry_copy_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_copy_hardlink(entry, e.hardlink.c_str());
    // Only the two device types carry a device number.
    if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(entry, makedev(1, 3));
    // The size goes into the header, so it must be set before the header is written; links and
    // folders have empty data and so size 0.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    // ARCHIVE_WARN is below ARCHIVE_OK, so a header written with a warning is accepted and only
    // real failures stop the test.
    ASSERT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << archive_error_string(a);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

Entry folder(std::string path) { return {std::move(path), AE_IFDIR, "", 0755}; }
Entry file(std::string path, std::string data = "x", unsigned mode = 0644) {
  return {std::move(path), AE_IFREG, std::move(data), mode};
}
Entry symlink(std::string path, std::string text) { return {std::move(path), AE_IFLNK, "", 0777, std::move(text)}; }
Entry hardlink(std::string path, std::string target) {
  // The empty string fills the symbolic link field, so that the target lands in `hardlink`. The
  // entry has size 0: its content must come from the file it names.
  return {std::move(path), AE_IFREG, "", 0644, "", std::move(target)};
}

// Permission bits of the path itself, not of what a link points at. The mask 07777 keeps the
// set-user, set-group and sticky bits, so a set-user bit that survived unpacking would show as
// 04755 instead of 0755.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class Unpack : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers of the two paths below use it, and members are
  // initialised in the order of declaration.
  TempDir dir;
  fs::path archive = dir / "package.tar.gz";
  fs::path target = dir / "tools/lumetto/1.0.0.partial";

  // The refusal or error text of unpacking `entries`, after checking that nothing is left.
  std::string refusal(const std::vector<Entry>& entries, const unpack::Limits& limits = {}) {
    write_archive(archive, entries);
    return outcome(limits);
  }
  // Unpacks whatever is at `archive` now, so a test can write or damage that file by other means
  // first. Gives "unpacked" or the error text.
  std::string outcome(const unpack::Limits& limits = {}) {
    auto r = unpack::unpack_tar_gz(archive, target, limits);
    if (r) return "unpacked";
    // symlink_status does not follow links, so even a dangling link left at the target would be
    // noticed; a plain exists() would report it as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "left behind: " << r.error().text();
    return r.error().text();
  }
};

TEST_F(Unpack, AWellFormedPackageWithTheModesOfThePart) {
  // The order matters: "early-copy" names a file that comes later, so it can only succeed if hard
  // links wait for the end. "bin" comes twice, with and without "./", which is allowed for
  // folders.
  write_archive(archive, {
                             folder("./"),
                             folder("./bin/"),
                             file("./bin/tool", "#!/bin/sh\n", 04777),
                             hardlink("early-copy", "lib/data"),
                             file("lib/data", "data bytes", 0640),
                             file("zero", "", 0),
                             file("a/./b", "ab"),
                             symlink("lib/cur", "../bin/tool"),
                             symlink("lib/dot", "./data"),
                             folder("bin"),
                         });
  ASSERT_EQ(outcome(), "unpacked");
  EXPECT_EQ(mode_of(target / "bin"), 0755u);
  // Stored as 04777: the set-user bit and the write bits of group and others go, the owner's write
  // bit stays.
  EXPECT_EQ(mode_of(target / "bin/tool"), 0755u);
  EXPECT_EQ(mode_of(target / "lib/data"), 0640u);
  // Stored as 0: the owner still gets read and write.
  EXPECT_EQ(mode_of(target / "zero"), 0600u);
  EXPECT_EQ(read_file(target / "bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(read_file(target / "a/b"), "ab");
  EXPECT_EQ(fs::read_symlink(target / "lib/cur"), "../bin/tool");
  // The link text is kept as stored; "./data" is not normalised the way entry names are.
  EXPECT_EQ(fs::read_symlink(target / "lib/dot"), "./data");
  EXPECT_EQ(read_file(target / "lib/cur"), "#!/bin/sh\n");
  // Checked without following links, because a symbolic link to lib/data would also read as a
  // regular file otherwise.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target / "early-copy")));
  EXPECT_EQ(read_file(target / "early-copy"), "data bytes");
  // The copy takes the mode of the file it names, not the 0644 in the hard link's own entry.
  EXPECT_EQ(mode_of(target / "early-copy"), 0640u);
  EXPECT_EQ(fs::hard_link_count(target / "lib/data"), 1u);  // a copy, not a link
}

TEST_F(Unpack, HostileEntriesAreRefusedWithTheirText) {
  struct Case {
    std::string_view name;
    std::vector<Entry> entries;
    std::string_view text;
  };
  // Link targets are counted from the link's folder: from "lib/cur" one `..` reaches the root and
  // is fine, as "../bin/tool" above, while a second one leaves. "a/../b" would stay inside by its
  // text alone but is refused too. A file below a link is refused whichever of the two comes
  // first, and a hard link may name only a file entry, not a folder, a link or another hard link.
  const Case cases[] = {
      {"absolute", {file("/etc/x")}, R"("/etc/x" is absolute)"},
      {"dot-dot", {file("a/../../x")}, R"("a/../../x" contains `..`)"},
      {"not UTF-8", {file("bin/a\xFF")}, R"("bin/a\xFF" is not UTF-8)"},
      {"colon", {file("C:x")}, R"("C:x" has `\` or `:` in a name)"},
      {"backslash", {file("a\\b")}, R"("a\\b" has `\` or `:` in a name)"},
      {"file names the root", {file(".", "")}, "an entry other than a folder names the root"},
      {"repeated name", {file("bin/tool"), file("./bin//tool")}, R"("bin/tool" appears twice)"},
      {"link leaves", {symlink("lib/cur", "../../x")}, R"(symlink "lib/cur" -> "../../x" leaves the package)"},
      {"absolute link", {symlink("lib/cur", "/usr/lib")}, R"(symlink "lib/cur" -> "/usr/lib" leaves the package)"},
      {"dot-dot after a name", {symlink("lib/cur", "a/../b")},
       R"(symlink "lib/cur" -> "a/../b" has `..` after a name)"},
      {"link at the top leaves", {symlink("cur", "../x")}, R"(symlink "cur" -> "../x" leaves the package)"},
      {"written through a link", {symlink("lnk", "sub"), folder("sub"), file("lnk/f")},
       R"("lnk/f" lies under the symlink "lnk")"},
      {"link after the file", {file("lnk/f"), symlink("lnk", "elsewhere")}, R"("lnk/f" lies under the symlink "lnk")"},
      {"hard link outside", {hardlink("h", "../../etc/passwd")}, R"("../../etc/passwd" contains `..`)"},
      {"hard link absolute", {hardlink("h", "/etc/passwd")}, R"("/etc/passwd" is absolute)"},
      {"hard link to nothing", {hardlink("h", "missing")}, R"(hard link "h" does not point at a file of the package)"},
      {"hard link to a folder", {folder("d"), hardlink("h", "d")}, R"(hard link "h" does not point at a file of the package)"},
      {"hard link to a link", {file("f"), symlink("s", "f"), hardlink("h", "s")},
       R"(hard link "h" does not point at a file of the package)"},
      {"hard link to a hard link", {file("f"), hardlink("h1", "f"), hardlink("h2", "h1")},
       R"(hard link "h2" does not point at a file of the package)"},
      {"hard link repeats a name", {file("f"), hardlink("f", "f")}, R"("f" appears twice)"},
      {"character device", {{"dev/null", AE_IFCHR}}, R"("dev/null" is a Char entry; only files, folders and links are allowed)"},
      {"block device", {{"dev/sda", AE_IFBLK}}, R"("dev/sda" is a Block entry; only files, folders and links are allowed)"},
      {"fifo", {{"pipe", AE_IFIFO}}, R"("pipe" is a Fifo entry; only files, folders and links are allowed)"},
  };
  // No cleanup between cases: each one ends in a refusal, which has to remove the target itself.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.entries), "The package is refused: " + std::string(c.text)) << c.name;
}

// Clashes between a file and a folder or link are not refusals of the package: they surface as
// file errors with the system's own text, at the path where the call failed. Only a repeated
// folder passes.
TEST_F(Unpack, NameCollisionsWithFoldersAndLinks) {
  struct Case {
    std::string_view name;
    std::vector<Entry> entries;
    std::string outcome;
  };
  const auto io = [&](std::string_view path, std::string_view error) {
    return "File error at " + (target / path).string() + ": " + std::string(error);
  };
  // With "a" a file, "a/b/c" fails while its parent "a/b" is being made, so the error names "a/b"
  // and not "a"; with "d" a file, "d/f" fails on making "d" itself. The symbolic link "x" meets
  // the file already standing there.
  const Case cases[] = {
      {"folder twice", {folder("d"), folder("d/"), file("d/f")}, "unpacked"},
      // Making a folder where a file stands reports what mkdir reports for the whole path.
      {"folder over a file", {file("d"), folder("d")}, io("d", "File exists (os error 17)")},
      {"parent over a file", {file("d"), file("d/f")}, io("d", "File exists (os error 17)")},
      {"grandparent over a file", {file("a"), file("a/b/c")}, io("a/b", "Not a directory (os error 20)")},
      {"folder under a file", {file("a"), folder("a/b/c")}, io("a/b/c", "Not a directory (os error 20)")},
      {"link over a file", {file("x"), symlink("x", "y")}, io("x", "File exists (os error 17)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.entries), c.outcome);
    // Needed after the folder case, which succeeds; after the others there is nothing left to
    // remove.
    fs::remove_all(target);
  }
}

// ---- Headers written byte by byte, for what libarchive's writer will not write -------------

// One ustar header block with its checksum. `mode` is the raw mode field (8 bytes, padded with
// NULs); `gnu` writes the old GNU magic, under which type 'S' carries a sparse map.
std::string raw_header(std::string_view name, char type, std::string_view mode, std::size_t size,
                       bool gnu = false) {
  // Zero-filled, so a field shorter than its width comes out padded with NULs.
  std::string h(512, '\0');
  // Overwrites as many bytes as it is given, so the block stays 512 long. Nothing checks field
  // widths: a name must fit in its 100 bytes.
  const auto put = [&h](std::size_t at, std::string_view bytes) { h.replace(at, bytes.size(), bytes); };
  put(0, name);
  // Cut to 8 bytes, since a longer value would run into the next field at 108.
  put(100, mode.substr(0, 8));
  put(108, "0000000");
  put(116, "0000000");
  // Eleven octal digits and the NUL already there fill the 12-byte field: size 10 becomes
  // "00000000012".
  put(124, fmt::format("{:011o}", size));
  put(136, "00000000000");
  h[156] = type;
  // Both values contain or end in a NUL, hence the explicit length 8. The POSIX literal is split
  // because "\000" would be read as a single octal escape, losing the two version digits.
  put(257, gnu ? std::string_view("ustar  \0", 8) : std::string_view("ustar\0" "00", 8));
  // The checksum is taken with its own field counted as eight spaces, so this comes before the sum
  // and after all other fields are set.
  put(148, "        ");
  unsigned sum = 0;
  // Summed as unsigned char: with a signed char, bytes from 0x80 up, as in a non-ASCII name, would
  // lower the sum.
  for (unsigned char c : h) sum += c;
  // Six octal digits at 148 to 153, then a NUL and a space at 154 and 155, which ends just before
  // the type byte at 156.
  put(148, fmt::format("{:06o}", sum));
  put(154, std::string_view("\0 ", 2));
  return h;
}

std::string raw_entry(std::string_view name, char type, std::string_view mode, std::string_view data = "",
                      bool gnu = false) {
  std::string out = raw_header(name, type, mode, data.size(), gnu) + std::string(data);
  // Rounds up to whole 512-byte blocks: 10 bytes of data make 522, padded to 1024, while a header
  // alone stays at 512.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

// A pax extended header naming the next entry's path.
std::string pax_path(std::string_view path) {
  std::string record = fmt::format(" path={}\n", path);
  // A pax record starts with its own total length, digits included, so the length is searched for
  // upwards. A path of 125 bytes makes a record of 132; trying from 133, the first that fits is
  // 135, as 3 digits and 132 bytes are 135.
  std::size_t length = record.size() + 1;
  while (fmt::format("{}", length).size() + record.size() != length) ++length;
  // Type 'x' applies to the next entry only, so the entry it names must follow directly.
  return raw_entry("PaxHeader", 'x', "0000644", fmt::format("{}{}", length, record));
}

// Two zero blocks of 512 bytes.
std::string end_mark() { return std::string(1024, '\0'); }

// `tar` compressed with gzip into `out`.
void write_gzip(const fs::path& out, const std::string& tar) {
  archive* a = archive_write_new();
  // The raw format writes the one entry's bytes with no framing of its own, so the gzip stream
  // inflates to exactly `tar`, whether that is a valid archive or not.
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(tar.size()));
  ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
  archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
}

// The mode is read from the raw field, not from libarchive's parsed value, so what counts as a
// number is pinned here.
TEST_F(Unpack, ModeFieldsAsStored) {
  struct Case {
    std::string_view name;
    std::string mode;  // the raw field
    unsigned expected;
  };
  // Spaces and a plus sign around octal digits are tolerated, but one bad character discards the
  // whole field: "644zzzz" and "0000648" give the default 0644, not their leading digits. An empty
  // field also gives 0644, unlike a stored zero, which is a real mode and becomes 0600.
  const Case cases[] = {
      {"octal", "0000640", 0640},
      {"set-user and all write bits dropped", "0004777", 0755},
      {"nothing", "0000000", 0600},
      {"spaces and a plus sign around", " +755  ", 0755},
      {"letters", "zzzzzzz", 0644},
      {"digits then letters", "644zzzz", 0644},
      {"an eight", "0000648", 0644},
      {"empty", std::string(8, '\0'), 0644},
      {"only spaces", "       ", 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // First entry, a later entry, and a later entry whose name comes in a pax header.
    write_gzip(archive, raw_entry("first", '0', c.mode, "1") + raw_entry("second", '0', "0000600", "2") +
                            raw_entry("third", '0', c.mode, "3") + pax_path("long/" + std::string(120, 'n')) +
                            raw_entry("short", '0', c.mode, "4") + end_mark());
    ASSERT_EQ(outcome(), "unpacked");
    EXPECT_EQ(mode_of(target / "first"), c.expected);
    // The neighbour keeps its own mode, so nothing carries over from one entry to the next.
    EXPECT_EQ(mode_of(target / "second"), 0600u);
    EXPECT_EQ(mode_of(target / "third"), c.expected);
    // Must come from the header of "short", not from the pax header before it, whose own mode
    // field is 0644.
    EXPECT_EQ(mode_of(target / "long" / std::string(120, 'n')), c.expected);
    EXPECT_EQ(read_file(target / "long" / std::string(120, 'n')), "4");
    fs::remove_all(target);
  }
}

TEST_F(Unpack, RawHeadersTheReaderWouldPassOn) {
  struct Case {
    std::string_view name;
    std::string tar;
    std::string_view text;
  };
  std::string damaged = raw_entry("second", '0', "0000644", "2");
  // Lowers the byte sum by 32 while the stored checksum stays.
  damaged[0] = 'S';  // the checksum no longer matches
  // The number in a __Nonexhaustive text is the type byte in decimal: 'Z' is 90 and 'D' is 68.
  // Sparse entries are refused by type, whatever the magic, the map or the data. In the cases with
  // a good first entry, that entry must be gone again as well.
  const Case cases[] = {
      {"damaged header", raw_entry("first", '0', "0000644", "1") + damaged + end_mark(),
       "archive cannot be read: Damaged tar archive"},
      {"sparse, empty map", raw_entry("sparse", 'S', "0000644", "", true) + end_mark(),
       R"("sparse" is a GNUSparse entry; only files, folders and links are allowed)"},
      {"sparse with data, empty map",
       raw_entry("first", '0', "0000644", "1") + raw_entry("sparse", 'S', "0000644", "abc", true) + end_mark(),
       R"("sparse" is a GNUSparse entry; only files, folders and links are allowed)"},
      {"sparse, POSIX magic", raw_entry("sparse", 'S', "0000644", "abc") + end_mark(),
       R"("sparse" is a GNUSparse entry; only files, folders and links are allowed)"},
      {"unknown type", raw_entry("odd", 'Z', "0000644", "abc") + end_mark(),
       R"("odd" is a __Nonexhaustive(90) entry; only files, folders and links are allowed)"},
      {"GNU dump folder", raw_entry("dump/", 'D', "0000755") + end_mark(),
       R"("dump" is a __Nonexhaustive(68) entry; only files, folders and links are allowed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_gzip(archive, c.tar);
    EXPECT_EQ(outcome(), "The package is refused: " + std::string(c.text));
  }
  // Contiguous files are files; an empty stream is an empty package.
  write_gzip(archive, raw_entry("c", '7', "0000755", "cc") + end_mark());
  ASSERT_EQ(outcome(), "unpacked");
  EXPECT_EQ(read_file(target / "c"), "cc");
  EXPECT_EQ(mode_of(target / "c"), 0755u);
}

TEST_F(Unpack, SparseEntriesAreRefused) {
  const fs::path sparse = dir / "src/sparse.bin";
  write_file(sparse, "");
  // Extends the empty file to 1 MiB without writing data, which leaves a hole where the file
  // system supports it.
  fs::resize_file(sparse, 1 << 20);
  // One byte at offset 500000, with holes on both sides. Without conv=notrunc, dd would cut the
  // file there and the hole after it would be lost.
  ASSERT_TRUE(run("printf x | dd of=" + sparse.string() + " bs=1 seek=500000 conv=notrunc 2>/dev/null"));
  // The two formats store the map of holes differently, yet both have to be refused with the same
  // text.
  for (std::string format : {"gnu", "pax"}) {
    ASSERT_TRUE(run("tar -S --format=" + format + " -czf " + archive.string() + " -C " + (dir / "src").string() +
                    " sparse.bin"));
    EXPECT_EQ(outcome(),
              R"(The package is refused: "sparse.bin" is a GNUSparse entry; only files, folders and links are allowed)")
        << format;
  }
}

TEST_F(Unpack, EntryCountLimit) {
  // Repeats of one folder are allowed and each one counts, so the limit is reached while only a
  // single folder is made.
  std::vector<Entry> entries(200'000, folder("d"));
  EXPECT_EQ(refusal(entries), "unpacked");
  fs::remove_all(target);
  // This name would be refused as absolute; getting the count's text instead shows that the count
  // is checked first.
  entries.push_back(file("/checked/after/the/count"));
  EXPECT_EQ(refusal(entries), "The package is refused: more than 200000 entries");

  // Extended headers (long names here) are not counted.
  const std::string long_name = std::string(150, 'n');
  // A name of 151 bytes without a slash cannot fit a ustar header, so each file brings an extended
  // header along. Counting those would exceed the limit of 3.
  write_archive(archive, {file(long_name + "1"), file(long_name + "2"), file(long_name + "3")}, true, Format::Pax);
  EXPECT_EQ(outcome({3, 1000}), "unpacked");
  fs::remove_all(target);
  write_archive(archive, {file(long_name + "1"), file(long_name + "2"), file(long_name + "3"), folder("d")}, true,
                Format::Pax);
  EXPECT_EQ(outcome({3, 1000}), "The package is refused: more than 3 entries");
}

TEST_F(Unpack, ByteLimitCountsFilesAndHardLinkCopies) {
  // Unless a caller lowers them, packages are unpacked under these limits.
  EXPECT_EQ(unpack::Limits{}.bytes, 8'589'934'592ULL);
  EXPECT_EQ(unpack::Limits{}.entries, 200'000ULL);

  const unpack::Limits limits{100, 1000};
  // 600 + 400 is exactly 1000: the limit itself is still allowed, and 1001 in the next check is
  // not.
  EXPECT_EQ(refusal({file("a", std::string(600, 'a')), file("b", std::string(400, 'b'))}, limits), "unpacked");
  fs::remove_all(target);
  EXPECT_EQ(refusal({file("a", std::string(600, 'a')), file("b", std::string(401, 'b'))}, limits),
            "The package is refused: unpacks to more than 1000 bytes");
  // The hard link's entry has size 0, but its copy adds the 600 bytes of "a" again, which makes
  // 1200.
  EXPECT_EQ(refusal({file("a", std::string(600, 'a')), hardlink("h", "a")}, limits),
            "The package is refused: unpacks to more than 1000 bytes");
}

TEST_F(Unpack, BrokenStreams) {
  write_archive(archive, {file("a")}, false);
  EXPECT_EQ(outcome(), "The package is refused: archive cannot be read: Unrecognized archive format");

  std::string noise(300'000, '\0');
  std::uint32_t x = 12345;
  // A fixed sequence, the same in each run, of bytes that hardly compress. The archive therefore
  // consists almost wholly of "big", and a cut at half its length falls inside that file's
  // content.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  write_archive(archive, {file("first", "small"), file("big", noise)});
  const std::string whole = read_file(archive);
  write_file(archive, whole.substr(0, whole.size() / 2));
  const std::string text = outcome();
  // "first" had been read whole, so the damage shows while "big" is being copied and is reported
  // at that file.
  EXPECT_TRUE(text.starts_with("File error at " + (target / "big").string() + ": ")) << text;

  // Forty bytes end before the first entry can be read, so there is no file to name and the
  // archive as a whole is refused.
  write_file(archive, whole.substr(0, 40));
  EXPECT_TRUE(outcome().starts_with("The package is refused: archive cannot be read: "));
}

// The whole gzip stream is checked, also where it goes on after the tar's end mark: a package
// whose stream is damaged is refused even when every entry could be read.
TEST_F(Unpack, GzipStreamsAreCheckedToTheirEnd) {
  // The 8192 zeros after the end mark keep the gzip stream going well past the point where a tar
  // reader may stop.
  const std::string tar = raw_entry("bin/tool", '0', "0000755", "#!/bin/sh\n") +
                          raw_entry("data", '0', "0000644", std::string(3000, 'd')) + end_mark() +
                          std::string(8192, '\0');
  // Uses `archive` as scratch space, so the loop below has to write its own file there for each
  // case.
  const auto gzipped = [&](const std::string& bytes) {
    write_gzip(archive, bytes);
    return read_file(archive);
  };
  const std::string whole = gzipped(tar);
  const auto flipped = [&](std::size_t at) {
    std::string s = whole;
    s[at] = static_cast<char>(s[at] ^ 1);
    return s;
  };
  struct Case {
    std::string_view name;
    std::string file;
    std::string_view outcome;
  };
  // A gzip trailer is 4 bytes of CRC and 4 of length, so size - 8 hits the first and size - 4 the
  // second. The damaged member has a valid 10-byte header, then 0xff, which opens a deflate block
  // of the reserved type. Splitting at 700 puts the member boundary inside the first entry's
  // padding. Trailing bytes without the magic are ignored.
  const Case cases[] = {
      {"CRC", flipped(whole.size() - 8), "The package is refused: archive cannot be read: gzip checksum or length mismatch"},
      {"length", flipped(whole.size() - 4), "The package is refused: archive cannot be read: gzip checksum or length mismatch"},
      {"cut trailer", whole.substr(0, whole.size() - 3), "The package is refused: archive cannot be read: truncated gzip input"},
      {"a damaged member after it", whole + std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03\xff\xff", 12),
       "The package is refused: archive cannot be read: gzip decompression failed"},
      {"not gzip", tar, "The package is refused: archive cannot be read: Unrecognized archive format"},
      {"two members", gzipped(tar.substr(0, 700)) + gzipped(tar.substr(700)), "unpacked"},
      {"trailing zeros", whole + std::string(512, '\0'), "unpacked"},
      {"trailing garbage", whole + "garbage", "unpacked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(archive, c.file);
    ASSERT_EQ(outcome(), c.outcome);
    if (c.outcome == "unpacked") {
      EXPECT_EQ(read_file(target / "bin/tool"), "#!/bin/sh\n");
      EXPECT_EQ(read_file(target / "data"), std::string(3000, 'd'));
      fs::remove_all(target);
    }
  }
  // An empty stream is an empty package.
  write_gzip(archive, "");
  EXPECT_EQ(outcome(), "unpacked");
  // The target folder is made even when the package has no entries.
  EXPECT_TRUE(fs::is_empty(target));
}

// Bytes after a member that begin with the gzip magic are a member, read or refused as one: a
// package is never cut short at a header it cannot read and reported as unpacked.
TEST_F(Unpack, WhatFollowsAMemberIsReadAsAMemberWhenItBeginsWithTheMagic) {
  // Has no end mark, so a reader that stopped after this member would see a clean end of input and
  // miss the rest.
  const std::string first_entry = raw_entry("a.txt", '0', "0000644", "first\n");
  const std::string rest = raw_entry("b.txt", '0', "0000644", "second\n") + end_mark();
  const auto gzipped = [&](const std::string& bytes) {
    write_gzip(archive, bytes);
    return read_file(archive);
  };
  // The first member ends where an entry ends: without what follows, a.txt alone unpacks.
  const std::string first = gzipped(first_entry), second = gzipped(rest);
  // Changes one byte in the gzip header of the second member: offset 2 is the compression method,
  // offset 3 the flags.
  const auto header_with = [&](std::size_t at, char byte) {
    std::string h = second;
    h[at] = byte;
    return h;
  };
  struct Case {
    std::string_view name;
    std::string file;
    std::string outcome;
  };
  const std::string refused = "The package is refused: archive cannot be read: ";
  // Both magic bytes are needed to make a member: a lone "\x1f" at the end is ignored like other
  // trailing bytes, while "\x1f\x8b" alone is a truncated header. Seven bytes stop short of the
  // fixed part's ten.
  const Case cases[] = {
      {"a method-7 header between the members", first + header_with(2, 7),
       refused + "unknown gzip compression method"},
      {"a reserved flag between the members", first + header_with(3, '\x20'), refused + "reserved gzip header flag set"},
      {"a header cut after the magic", first + "\x1f\x8b", refused + "truncated gzip input"},
      {"a header cut in its fixed part", first + second.substr(0, 7), refused + "truncated gzip input"},
      {"a header cut after the last member", first + second + "\x1f\x8b\x08\x00", refused + "truncated gzip input"},
      {"both members", first + second, "unpacked"},
      {"both members, then zero padding", first + second + std::string(1024, '\0'), "unpacked"},
      {"both members, then bytes that only begin like the magic", first + second + "\x1f", "unpacked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(archive, c.file);
    ASSERT_EQ(outcome(), c.outcome);
    if (c.outcome == "unpacked") {
      EXPECT_EQ(read_file(target / "a.txt"), "first\n");
      EXPECT_EQ(read_file(target / "b.txt"), "second\n");
      fs::remove_all(target);
    }
  }
}

TEST_F(Unpack, TargetAndArchiveFaults) {
  write_archive(archive, {file("a")});
  write_file(target / "existing", "kept");
  // Called directly, because outcome() expects the target to be gone after an error and here it
  // must survive.
  EXPECT_EQ(unpack::unpack_tar_gz(archive, target).error().text(),
            "File error at " + target.string() + ": unpack target exists");
  // Cleanup after a failure must not reach a folder that the call did not make itself.
  EXPECT_EQ(read_file(target / "existing"), "kept");
  fs::remove_all(target);

  EXPECT_EQ(unpack::unpack_tar_gz(dir / "missing.tar.gz", target).error().text(),
            "File error at " + (dir / "missing.tar.gz").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(target));
}

// A refused package with a deep tree is removed whole, however few descriptors the process may
// hold: 300 nested folders, then an entry that leaves the package, with at most 16 open.
TEST_F(Unpack, ARefusedDeepTreeLeavesNothingWithFewDescriptors) {
  std::vector<Entry> entries;
  std::string path;
  // Builds "d/", "d/d/" and so on, with a file at each level, so removal has to go down through
  // all 300 and cannot just drop empty folders.
  for (int level = 0; level < 300; ++level) {
    path += "d/";
    entries.push_back(folder(path));
    entries.push_back(file(path + "f"));
  }
  // Comes last, so the whole tree is on disk when the refusal happens.
  entries.push_back(file("../evil"));
  // The longest path has 601 bytes, more than ustar can hold.
  write_archive(archive, entries, true, Format::Pax);
  const int status = test_support::in_child_with_descriptor_limit(16, [&] {
    auto r = unpack::unpack_tar_gz(archive, target);
    // The child reports through one bool, which must cover both the failure and its exact text;
    // the parent then checks the disk itself.
    return !r && r.error().text() == R"(The package is refused: "../evil" contains `..`)";
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

// The empty name stands for the package's root. "x/../y" is refused rather than resolved to "y",
// and valid UTF-8 passes through byte for byte.
TEST(UnpackNames, NameRule) {
  EXPECT_EQ(unpack::entry_name("a/./b").value(), "a/b");
  EXPECT_EQ(unpack::entry_name("./bin//tool/").value(), "bin/tool");
  EXPECT_EQ(unpack::entry_name("./").value(), "");
  EXPECT_EQ(unpack::entry_name("caf\xC3\xA9").value(), "caf\xC3\xA9");
  EXPECT_EQ(unpack::entry_name("x/../y").error().text(), R"(The package is refused: "x/../y" contains `..`)");
}

}  // namespace
}  // namespace tessary::tools
