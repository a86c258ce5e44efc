#include "desktop-os/updater.hpp"

#include "base/base64_strict.hpp"
#include "base/semver.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace tessary::desktop_os::updates {

namespace {

std::string os_text(int code) { return std::system_category().message(code); }

bool loopback_url(std::string_view url) {
  for (std::string_view prefix : {"http://127.", "http://localhost:", "http://localhost/", "http://[::1]"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

bool allowed_url(std::string_view url) { return url.starts_with("https://") || loopback_url(url); }

struct Fetched {
  long status = 0;
  Bytes body;
};

struct FetchOptions {
  std::chrono::seconds timeout;
  const UpdaterConfig* config;
  const Progress* progress = nullptr;
};

// GET of `url`, the whole body in memory.
std::expected<Fetched, std::string> fetch(const std::string& url, const FetchOptions& options) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!allowed_url(url)) return std::unexpected(fmt::format("refusing a non-https address: {}", url));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string("could not start an HTTP request"));
  struct Sink {
    Fetched fetched;
    CURL* curl;
    const Progress* progress;
  } sink{{}, curl, options.progress};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.config->low_speed_bytes));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.config->low_speed_time.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.config->user_agent.c_str());
  if (!options.config->ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.config->ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* s = static_cast<Sink*>(user);
    const std::size_t length = size * count;
    s->fetched.body.insert(s->fetched.body.end(), data, data + length);
    if (s->progress != nullptr && *s->progress) {
      long status = 0;
      curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status == 200) {
        curl_off_t announced = -1;
        curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        (*s->progress)(length, announced >= 0 ? std::optional<std::uint64_t>(announced) : std::nullopt);
      }
    }
    return length;
  });
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &sink.fetched.status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::unexpected(fmt::format("{}: {}", url, curl_easy_strerror(code)));
  return std::move(sink.fetched);
}

}  // namespace

std::expected<Updater, std::string> Updater::prepare(UpdaterConfig config) {
  if (!allowed_url(config.feed_url)) {
    return std::unexpected(fmt::format("the update feed must be an https address: {}", config.feed_url));
  }
  auto file = base::decode_base64_text(config.pubkey);
  if (!file) return std::unexpected("invalid updater public key: " + file.error());
  auto key = base::minisign::PublicKey::decode(*file);
  if (!key) return std::unexpected("invalid updater public key: " + key.error());
  if (!base::Version::parse(config.current_version)) {
    return std::unexpected(fmt::format("the running version {} is not a semantic version", config.current_version));
  }
  return Updater(std::move(config), *key);
}

std::expected<std::optional<ReleaseHandle>, CheckError> Updater::check() const {
  const CheckError no_document{CheckErrorKind::no_release_document,
                               "Could not fetch a valid release JSON from the remote"};
  auto fetched = fetch(config_.feed_url, {config_.timeout, &config_});
  if (!fetched) return std::unexpected(CheckError{CheckErrorKind::other, fetched.error()});
  if (fetched->status != 200) return std::unexpected(no_document);
  const auto document = nlohmann::json::parse(as_text(fetched->body), nullptr, false);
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
  if (!(*offered > *base::Version::parse(config_.current_version))) return std::optional<ReleaseHandle>();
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
  release.download_timeout = config_.timeout;
  return std::optional<ReleaseHandle>(std::move(release));
}

std::expected<Bytes, std::string> Updater::download(const ReleaseHandle& release, const Progress& progress) const {
  auto fetched = fetch(release.url, {release.download_timeout, &config_, &progress});
  if (!fetched) return std::unexpected(fetched.error());
  if (fetched->status != 200) {
    return std::unexpected(fmt::format("the update package answered HTTP {}", fetched->status));
  }
  if (auto verified = verify(release, fetched->body); !verified) return std::unexpected(verified.error());
  return std::move(fetched->body);
}

std::expected<void, std::string> Updater::verify(const ReleaseHandle& release, const Bytes& package) const {
  auto file = base::decode_base64_text(release.signature);
  if (!file) return std::unexpected("invalid update signature: " + file.error());
  auto signature = base::minisign::Signature::decode(*file);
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
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", temporary.string(), os_text(errno)));
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("{}: {}", temporary.string(), os_text(code)));
  };
  std::string_view rest = as_text(bytes);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fchmod(fd, info.st_mode & 07777) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("{}: {}", temporary.string(), os_text(code)));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("{}: {}", target.string(), os_text(code)));
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

std::vector<std::string> current_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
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
