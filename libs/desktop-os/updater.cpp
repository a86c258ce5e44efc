/*
 * Takes the hub from an update feed to a replaced executable and a restart into it. `prepare` vets
 * the configuration, `check` turns the feed's body into a ReleaseHandle through `read_feed`, and
 * `download` streams that release's package into a PackageFile and verifies it before handing it
 * over. The PackageFile owns its file on disk, so dropping the object deletes the file until
 * `install` has renamed it over the target. `install` looks at no signature, so `download` or
 * `verify` has to succeed first.
 */
#include "desktop-os/updater.hpp"

#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"
#include "base/posix/temporary.hpp"
#include "base/semver.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <system_error>

namespace tessary::desktop_os::updates {

namespace {

namespace http = base::http;
using base::posix::Fd;

// `PackageFile::create` and `remove_abandoned_packages` have to agree on this suffix for leftovers
// to be found.
constexpr std::string_view kPackageSuffix = ".update";

std::string os_text(int code) { return std::system_category().message(code); }

http::Request get(const std::string& url, std::chrono::seconds limit) {
  auto request = http::Request::get(url);
  request.timeout = limit;
  return request;
}

std::string fetch_error(const std::string& url, const http::Error& error) {
  return fmt::format("{}: {}", url, error.message);
}

}  // namespace

base::Result<Updater> Updater::prepare(UpdaterConfig config) {
  // The feed and the package come over https only (a local feed in tests has a certificate of
  // its own, checked against the configured CA file).
  if (auto allowed = http::check_url(config.feed_url, false); !allowed) {
    return std::unexpected(fmt::format("the update feed must be an https address: {}", allowed.error()));
  }
  auto key = base::minisign::PublicKey::decode_base64_file(config.pubkey);
  if (!key) return std::unexpected("invalid updater public key: " + key.error());
  // Parsed only to be refused early: `read_feed` answers "nothing newer" for a running version it
  // cannot parse, which would look like a hub that is up to date.
  if (!base::Version::parse(config.current_version)) {
    return std::unexpected(fmt::format("the running version {} is not a semantic version", config.current_version));
  }
  http::Options options;
  options.user_agent = config.user_agent;
  options.low_speed_bytes = config.low_speed_bytes;
  options.low_speed_time = config.low_speed_time;
  if (!config.ca_file.empty()) options.ca_file = config.ca_file;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(client.error());
  return Updater(std::move(config), *key, std::move(*client));
}

base::Result<std::optional<ReleaseHandle>, CheckError> Updater::check() const {
  const CheckError no_document{CheckErrorKind::no_release_document,
                               "Could not fetch a valid release JSON from the remote"};
  auto request = get(config_.feed_url, config_.timeout);
  request.max_body = kMaxFeedBytes;
  auto fetched = client_.fetch(request);
  // A failed transfer keeps its own text as `other`, while an answer with another status than 200
  // counts as a feed without a release.
  if (!fetched) return std::unexpected(CheckError{CheckErrorKind::other, fetch_error(config_.feed_url, fetched.error())});
  if (fetched->head.status != 200) return std::unexpected(no_document);
  auto release = read_feed(fetched->body, config_.current_version);
  // The first test is for an error, the second for "nothing newer". `read_feed` knows no
  // configuration, so the time limit of the later download is set here.
  if (release && *release) (*release)->download_timeout = config_.timeout;
  return release;
}

base::Result<std::optional<ReleaseHandle>, CheckError> read_feed(std::string_view body,
                                                                 std::string_view running_version) {
  const CheckError no_document{CheckErrorKind::no_release_document,
                               "Could not fetch a valid release JSON from the remote"};
  // With exceptions off, a body that is not JSON gives a discarded value, which is no object
  // either, so the next test catches both.
  const auto document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object()) return std::unexpected(no_document);
  const auto version_text = document.find("version");
  if (version_text == document.end() || !version_text->is_string()) return std::unexpected(no_document);
  const auto offered = base::Version::parse(version_text->get<std::string>());
  if (!offered) return std::unexpected(no_document);
  std::optional<std::string> notes;
  if (auto n = document.find("notes"); n != document.end() && n->is_string()) notes = n->get<std::string>();
  const auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) return std::unexpected(no_document);
  // Nothing newer than the running version is offered.
  const auto running = base::Version::parse(running_version);
  // This comes before the platform lookup, so a feed that lacks this platform is an error only
  // when it offers something newer. With 1.0.0 running, 1.0.0-rc.1 orders below it and gives none.
  if (!running || !(*offered > *running)) return std::optional<ReleaseHandle>();
  const auto entry = platforms->find(std::string(kPlatform));
  if (entry == platforms->end()) {
    return std::unexpected(CheckError{CheckErrorKind::platform_missing,
                                      fmt::format("the platform `{}` was not found in the response `platforms` object",
                                                  kPlatform)});
  }
  // The order matters: `document` is const, and `[]` on a const object needs a key that exists, so
  // `contains` has to come first.
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string()) {
    return std::unexpected(no_document);
  }
  ReleaseHandle release;
  release.version = version_text->get<std::string>();
  release.notes = std::move(notes);
  release.document = document;
  release.url = (*entry)["url"].get<std::string>();
  release.signature = (*entry)["signature"].get<std::string>();
  return std::optional<ReleaseHandle>(std::move(release));
}

base::Result<PackageFile> Updater::download(const ReleaseHandle& release,
                                            const std::filesystem::path& target,
                                            const Progress& progress) const {
  // Made before the request, so a folder that cannot be written costs no transfer. Each error
  // return below destroys the object and with it the partial file.
  auto package = PackageFile::create(target);
  if (!package) return std::unexpected(package.error());
  std::uint16_t status = 0;
  std::optional<std::uint64_t> announced;
  std::optional<std::string> write_failure;
  http::Sink sink;
  sink.on_head = [&](const http::Head& head) {
    status = head.status;
    announced = head.content_length;
    // False ends the transfer before the body, so an error page never reaches the package file.
    return status == 200;
  };
  sink.on_data = [&](std::string_view chunk, std::uint64_t) {
    if (auto written = package->append(chunk); !written) {
      // The stream reports a stop asked for by the sink only as an abort, so the real reason is
      // kept here for the code after it.
      write_failure = written.error();
      return false;
    }
    if (progress) progress(chunk.size(), announced);
    return true;
  };
  auto request = get(release.url, release.download_timeout);
  request.max_body = config_.max_package;
  auto head = client_.stream(request, sink);
  // The most specific cause goes first: a failed write, then a refused status, then the transfer's
  // own error. A 404 sets `status` to 404, makes `on_head` return false, and so ends as "answered
  // HTTP 404".
  if (!head) {
    if (write_failure) return std::unexpected(*write_failure);
    if (head.error().kind == http::ErrorKind::Aborted && status != 200) {
      return std::unexpected(fmt::format("the update package answered HTTP {}", status));
    }
    return std::unexpected(fetch_error(release.url, head.error()));
  }
  if (auto verified = verify(release, *package); !verified) return std::unexpected(verified.error());
  return std::move(*package);
}

base::Result<void> Updater::verify(const ReleaseHandle& release, const PackageFile& package) const {
  auto signature = base::minisign::Signature::decode_base64_file(release.signature);
  if (!signature) return std::unexpected("invalid update signature: " + signature.error());
  // The bytes as they are in the file now, read through the descriptor that wrote them.
  base::minisign::Prehash hash;
  // One fixed buffer of 1 MiB serves a package of any size. `pread` takes its own offset and
  // leaves the descriptor's position at the end, where `append` writes. For 200,000 bytes a full
  // first read moves `at` to 200,000 and the next read returns 0, which ends the loop.
  std::string buffer(1u << 20, '\0');
  for (off_t at = 0;;) {
    const ssize_t n = base::posix::retry_eintr([&] { return ::pread(package.fd(), buffer.data(), buffer.size(), at); });
    if (n < 0) return std::unexpected(fmt::format("{}: {}", package.path().string(), os_text(errno)));
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  return base::minisign::verify_prehashed(key_, hash.finish(), *signature);
}

FoundRelease found(const ReleaseHandle& release) { return {release.version, release.notes, release.document}; }

base::Result<PackageFile> PackageFile::create(const std::filesystem::path& target) {
  if (!target.has_filename()) return std::unexpected(fmt::format("{}: no file to replace", target.string()));
  // In the target's own folder because `install` renames the file, and a rename cannot cross file
  // systems.
  const auto path = target.parent_path() / base::posix::temporary_name(target.filename().string(), kPackageSuffix);
  // Opened for reading too, since `verify` reads the package back through this same descriptor.
  Fd file(base::posix::retry_eintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
  if (!file) return std::unexpected(fmt::format("{}: {}", path.string(), os_text(errno)));
  return PackageFile(std::move(file), path, target);
}

// A moved-from path may keep its text, so it is emptied explicitly; otherwise the old object's
// destructor would unlink the file that the new one now owns.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  // Without this test a self-assignment would delete the file it is meant to keep.
  if (this != &other) {
    remove();
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, {});
    target_ = std::move(other.target_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageFile::~PackageFile() { remove(); }

// An empty path means there is nothing to unlink, which covers default-made, moved-from and
// installed packages and makes a second call harmless.
void PackageFile::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  fd_.reset();
}

base::Result<void> PackageFile::append(std::string_view bytes) {
  if (auto written = base::posix::write_all(fd_.get(), bytes); !written) {
    return std::unexpected(fmt::format("{}: {}", path_.string(), written.error().message()));
  }
  // Counted only after the whole chunk is written, so a failed write leaves the size as it was.
  size_ += bytes.size();
  return {};
}

// Taking the package by value makes each early return delete its file, because the parameter is
// destroyed with the path still set.
base::Result<void> install(PackageFile package) {
  const auto& target = package.target();
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return std::unexpected(fmt::format("{}: {}", target.string(), os_text(errno)));
  const auto fail = [&](const std::filesystem::path& subject, int code) -> base::Result<void> {
    return std::unexpected(fmt::format("{}: {}", subject.string(), os_text(code)));
  };
  const int fd = package.fd();
  // The mask drops the file-type bits: 0100755 becomes 0755. Done before the rename, so the
  // target's name never shows a file with the private mode 0600.
  if (::fchmod(fd, info.st_mode & 07777) != 0) return fail(package.path(), errno);
  // The contents have to reach the disk before the name does, or a crash could leave the target's
  // name on an incomplete file.
  if (base::posix::retry_eintr([&] { return ::fsync(fd); }) != 0) return fail(package.path(), errno);
  if (::rename(package.path().c_str(), target.c_str()) != 0) return fail(target, errno);
  package.path_.clear();  // the file is the target now
  // The rename is durable once the folder's entry is flushed too; the new file is in place
  // whatever this answers.
  if (Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

std::vector<std::string> remove_abandoned_packages(const std::filesystem::path& target) {
  return base::posix::remove_abandoned_temporaries(target.parent_path(), target.filename().string(), kPackageSuffix);
}

base::Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  // Linux appends " (deleted)" to this link once the running file has been replaced, so the path
  // has to be read before `install`.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

std::string restart(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // The pointers borrow from `arguments`, which outlives the call. `program` is not added to the
  // list, so the caller supplies argv[0] as the first argument.
  std::vector<char*> argv;
  for (const auto& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The new hub starts as a fresh process would: it inherits no descriptor of this one but the
  // standard streams, and no signal blocked by the calling thread.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when the exec failed. The descriptors were merely marked to close on exec, so
  // they are still open here, but the thread's signal mask stays cleared.
  return fmt::format("could not restart {}: {}", program.string(), os_text(errno));
}

}  // namespace tessary::desktop_os::updates
