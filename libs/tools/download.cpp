/*
 * Downloads one tool package to a file and accepts it only if its size and SHA-256 match the
 * catalog entry. download_tool_archive runs fetch_to_file as blocking work on the runtime;
 * fetch_to_file calls fetch and removes the file on failure. In fetch the response arrives through
 * two callbacks that share the open file, the running hash, the byte count and the reason for
 * stopping. The head must be accepted before data is, since only the head callback opens the file.
 */
#include "tools/download.hpp"

#include "base/digest.hpp"
#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"

#include <fmt/format.h>

#include <cctype>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::tools {

using base::posix::Fd;

namespace fs = std::filesystem;

namespace download {

Result<void> check_url(std::string_view url) {
  if (auto ok = base::http::check_url(url, true); !ok) return std::unexpected(ToolsError::InsecureUrl{ok.error()});
  return {};
}

std::string hex_lower(std::string_view bytes) { return base::hex_lower(bytes); }

namespace {

// The catalog may give the digest in either case; it is lowered here because the computed sum is
// lower-case hex and the two are compared as text.
std::optional<std::string> expected_digest(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string out;
  out.reserve(64);
  for (const char c : text) {
    // The cast is required: isxdigit and tolower are undefined for negative values, which a plain
    // char can have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

Result<void> fetch(const base::http::Client& client, const PackageRef& package, const fs::path& destination,
                   const DownloadProgressFn& progress, const base::http::Cancel& cancel) {
  if (auto ok = check_url(package.url); !ok) return ok;
  const auto digest = expected_digest(package.sha256);
  if (!digest) {
    return std::unexpected(ToolsError::InvalidCatalog{fmt::format("sha256 of {} is not 64 hex digits", package.url)});
  }

  std::optional<ToolsError> failure;  // what made a callback stop the transfer
  // Also serves as the sign that a head was accepted: it stays empty until on_head has opened the
  // destination.
  Fd file;
  base::Sha256 hash;
  std::uint64_t received = 0;

  base::http::Sink sink;
  sink.on_head = [&](const base::http::Head& head) {
    if (head.status < 200 || head.status > 299) {
      failure = ToolsError::HttpStatus{head.status, package.url};
      return false;
    }
    // The length is optional. When it is given, a wrong one ends the transfer before the
    // destination is touched; otherwise the byte count decides.
    if (head.content_length && *head.content_length != package.size) {
      failure = ToolsError::SizeMismatch{package.size, *head.content_length};
      return false;
    }
    if (destination.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(destination.parent_path(), ec);
      if (ec) {
        failure = ToolsError::io(destination.parent_path(), ec);
        return false;
      }
    }
    // Whatever an earlier attempt left is removed, never written through or truncated.
    if (::unlink(destination.c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
      failure = ToolsError::io_errno(destination, errno);
      return false;
    }
    // O_EXCL makes the open fail if something has appeared at the path since the unlink, so the
    // bytes go into a newly created file.
    file = Fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
      failure = ToolsError::io_errno(destination, errno);
      return false;
    }
    if (progress) progress(0, package.size);
    return true;
  };
  sink.on_data = [&](std::string_view chunk, std::uint64_t) {
    if (!file) return false;  // no head was accepted
    received += chunk.size();
    // Tested before the write, so the file never grows beyond the announced size. With size 5 and
    // chunks of 3 and 4 bytes, the count reaches 7, the second chunk is not written and the error
    // carries 5 and 7.
    if (received > package.size) {
      failure = ToolsError::SizeMismatch{package.size, received};
      return false;
    }
    hash.update(chunk);
    if (auto written = base::posix::write_all(file.get(), chunk); !written) {
      failure = ToolsError::io(destination, written.error());
      return false;
    }
    if (progress) progress(received, package.size);
    return true;
  };

  auto head = client.stream(base::http::Request::get(package.url), sink, cancel);
  if (!head) {
    // A reason recorded by a callback is more exact than the client's own error, so it goes first.
    if (failure) return std::unexpected(std::move(*failure));
    if (head.error().kind == base::http::ErrorKind::Refused) {
      return std::unexpected(ToolsError::InsecureUrl{head.error().message});
    }
    return std::unexpected(ToolsError::Http{head.error().message});
  }
  // The transfer can end without an error although no head opened the file.
  if (!file) return std::unexpected(ToolsError::Http{"no response was received"});
  if (base::posix::retry_eintr([&] { return ::fsync(file.get()); }) != 0) {
    return std::unexpected(ToolsError::io_errno(destination, errno));
  }
  file.reset();
  // Catches a body that ended early; one that is too long was stopped in on_data.
  if (received != package.size) return std::unexpected(ToolsError::SizeMismatch{package.size, received});
  const auto sum = hash.finish();
  if (hex_lower(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size())) != *digest) {
    return std::unexpected(ToolsError::ShaMismatch{});
  }
  return {};
}

}  // namespace

Result<void> fetch_to_file(const base::http::Client& client, const PackageRef& package, const fs::path& destination,
                           const DownloadProgressFn& progress, const base::http::Cancel& cancel) {
  auto done = fetch(client, package, destination, progress, cancel);
  // Runs for every failure, also one found before the request, so a bad URL or digest removes what
  // an earlier attempt left at the destination.
  if (!done) ::unlink(destination.c_str());  // a failure leaves no file; a missing one is fine
  return done;
}

}  // namespace download

// Takes its arguments by value and moves them into the work, so nothing refers to the caller's
// objects while the coroutine is suspended.
asio::awaitable<Result<void>> download_tool_archive(base::Runtime& runtime, base::http::Client client,
                                                    PackageRef package, fs::path destination,
                                                    DownloadProgressFn progress, base::http::Cancel cancel) {
  auto work = runtime.run_blocking([client = std::move(client), package = std::move(package),
                                    destination = std::move(destination), progress = std::move(progress),
                                    cancel = std::move(cancel)] {
    return download::fetch_to_file(client, package, destination, progress, cancel);
  });
  co_return co_await std::move(work);
}

}  // namespace tessary::tools
