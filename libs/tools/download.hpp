#pragma once

// The package download: one tool package fetched from the address the signed catalog names,
// streamed to a file and checked on the way against the catalog's size and SHA-256. A download
// that fails for any reason leaves no file at its destination.

#include "base/http.hpp"
#include "base/runtime.hpp"
#include "tools/catalog.hpp"
#include "tools/error.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tessary::tools {

// Called with (received, total) after the file is created and after each piece of the body;
// total is always the catalog's size.
using DownloadProgressFn = std::function<void(std::uint64_t received, std::uint64_t total)>;

namespace download {

// https, or http to "localhost", "127.0.0.1" or "[::1]"; else InsecureUrl with the parser's
// text or "{scheme}:// is not allowed for {address}".
Result<void> check_url(std::string_view url);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);

// The whole download on the calling thread, which it blocks (the progress callback runs there
// too). The status and the announced length are judged when the response head is complete,
// before any folder or file is made; the file is created with O_EXCL|O_NOFOLLOW after whatever
// was at the destination has been removed, so nothing already there is written through.
Result<void> fetch_to_file(const base::http::Client& client, const PackageRef& package,
                           const std::filesystem::path& destination, const DownloadProgressFn& progress,
                           const base::http::Cancel& cancel = base::http::Cancel());

}  // namespace download

// The same on a blocking worker of `runtime`, the awaiting task suspended meanwhile.
asio::awaitable<Result<void>> download_tool_archive(base::Runtime& runtime, base::http::Client client,
                                                    PackageRef package, std::filesystem::path destination,
                                                    DownloadProgressFn progress,
                                                    base::http::Cancel cancel = base::http::Cancel());

}  // namespace tessary::tools
