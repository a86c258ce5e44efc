#include "desktop-os/updater.hpp"

#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"
#include "base/semver.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace tessary::desktop_os::updates {

namespace {

namespace http = base::http;
using base::posix::Fd;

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

std::expected<Updater, std::string> Updater::prepare(UpdaterConfig config) {
  // The feed and the package come over https only (a local feed in tests has a certificate of
  // its own, checked against the configured CA file).
  if (auto allowed = http::check_url(config.feed_url, false); !allowed) {
    return std::unexpected(fmt::format("the update feed must be an https address: {}", allowed.error()));
  }
  auto key = base::minisign::PublicKey::decode_base64_file(config.pubkey);
  if (!key) return std::unexpected("invalid updater public key: " + key.error());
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

std::expected<std::optional<ReleaseHandle>, CheckError> Updater::check() const {
  const CheckError no_document{CheckErrorKind::no_release_document,
                               "Could not fetch a valid release JSON from the remote"};
  auto fetched = client_.fetch(get(config_.feed_url, config_.timeout));
  if (!fetched) return std::unexpected(CheckError{CheckErrorKind::other, fetch_error(config_.feed_url, fetched.error())});
  if (fetched->head.status != 200) return std::unexpected(no_document);
  auto release = read_feed(fetched->body, config_.current_version);
  if (release && *release) (*release)->download_timeout = config_.timeout;
  return release;
}

std::expected<std::optional<ReleaseHandle>, CheckError> read_feed(std::string_view body,
                                                                  std::string_view running_version) {
  const CheckError no_document{CheckErrorKind::no_release_document,
                               "Could not fetch a valid release JSON from the remote"};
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
  if (!running || !(*offered > *running)) return std::optional<ReleaseHandle>();
  const auto entry = platforms->find(std::string(kPlatform));
  if (entry == platforms->end()) {
    return std::unexpected(CheckError{CheckErrorKind::platform_missing,
                                      fmt::format("the platform `{}` was not found in the response `platforms` object",
                                                  kPlatform)});
  }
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

std::expected<Bytes, std::string> Updater::download(const ReleaseHandle& release, const Progress& progress) const {
  Bytes package;
  std::uint16_t status = 0;
  std::optional<std::uint64_t> announced;
  http::Sink sink;
  sink.on_head = [&](const http::Head& head) {
    status = head.status;
    announced = head.content_length;
    return status == 200;
  };
  sink.on_data = [&](std::string_view chunk, std::uint64_t) {
    package.insert(package.end(), chunk.begin(), chunk.end());
    if (progress) progress(chunk.size(), announced);
    return true;
  };
  auto head = client_.stream(get(release.url, release.download_timeout), sink);
  if (!head) {
    if (head.error().kind == http::ErrorKind::Aborted && status != 200) {
      return std::unexpected(fmt::format("the update package answered HTTP {}", status));
    }
    return std::unexpected(fetch_error(release.url, head.error()));
  }
  if (auto verified = verify(release, package); !verified) return std::unexpected(verified.error());
  return package;
}

std::expected<void, std::string> Updater::verify(const ReleaseHandle& release, const Bytes& package) const {
  auto signature = base::minisign::Signature::decode_base64_file(release.signature);
  if (!signature) return std::unexpected("invalid update signature: " + signature.error());
  return base::minisign::verify(key_, as_text(package), *signature);
}

FoundRelease found(const ReleaseHandle& release) { return {release.version, release.notes, release.document}; }

std::expected<void, std::string> replace_executable(const std::filesystem::path& target, const Bytes& bytes) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return std::unexpected(fmt::format("{}: {}", target.string(), os_text(errno)));
  const std::filesystem::path folder = target.parent_path();
  static std::atomic<unsigned> counter{0};
  const auto temporary =
      folder / fmt::format(".{}.{}.{}.update", target.filename().string(), ::getpid(), counter.fetch_add(1));
  auto fail = [&](const std::filesystem::path& subject, int code) -> std::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("{}: {}", subject.string(), os_text(code)));
  };
  Fd file(base::posix::retry_eintr(
      [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700); }));
  if (!file) return std::unexpected(fmt::format("{}: {}", temporary.string(), os_text(errno)));
  if (auto written = base::posix::write_all(file.get(), as_text(bytes)); !written) {
    return fail(temporary, written.error().value());
  }
  if (::fchmod(file.get(), info.st_mode & 07777) != 0) return fail(temporary, errno);
  if (base::posix::retry_eintr([&] { return ::fsync(file.get()); }) != 0) return fail(temporary, errno);
  if (::close(file.release()) != 0) return fail(temporary, errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(target, errno);
  // The rename is durable once the folder's entry is flushed too; the new file is in place
  // whatever this answers.
  if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

std::string restart(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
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
  return fmt::format("could not restart {}: {}", program.string(), os_text(errno));
}

}  // namespace tessary::desktop_os::updates
