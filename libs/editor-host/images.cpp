// Image import and export: transfers written to files that the editor opens, and documents the
// editor writes as PNG files that the hub reads back.

#include "editor-host/images.hpp"

#include "base/posix/fd.hpp"
#include "base/posix/io.hpp"
#include "base/text.hpp"
#include "editor-host/editor.hpp"
#include "editor-host/replies.hpp"

#include <asio/post.hpp>
#include <fcntl.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace tessary::editor_host {

using nlohmann::json;

namespace images {

namespace {

// The last component of `text` read as a path, when it is a plain name: "a/b.c" gives "b.c",
// "a/." gives "a"; "", "/", "." and a last component ".." give none.
std::optional<std::string_view> file_name(std::string_view text) {
  // Holds the last part seen that is neither empty nor ".", so "photos//cat.png/." still ends up
  // as "cat.png".
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // The bound is inclusive: for "a/" the last round starts at 2, the size of the text, takes an
  // empty part and breaks, which leaves "a" as the answer.
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    const auto part = text.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Checked only after the loop, because ".." matters just as the final name: "../b" gives "b".
  if (last && *last == "..") return std::nullopt;
  return last;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The code points with the Unicode White_Space property. The zero width space, U+200B, is not one
// of them and stays in a name.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point that starts at `at` in well-formed UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  const std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  // A sequence cut off by the end of the text gives U+FFFD, which is not white space, so trimming
  // stops there instead of reading past the end.
  if (at + n > text.size()) return {0xfffd, 1};
  // The lead byte gives its low bits and each following byte six more: E3 80 80 starts as 3,
  // becomes 0xC0, then 0x3000, the ideographic space.
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
  return {c, n};
}

// Returns a view into the caller's text, which must outlive it. Text made up of white space alone
// comes back empty.
std::string_view trim_white_space(std::string_view text) {
  // Forward: drop leading white space.
  while (!text.empty()) {
    const auto [c, n] = decode(text, 0);
    if (!white_space(c)) break;
    text.remove_prefix(n);
  }
  // Backward: find the start of the last code point (skip continuation bytes).
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    const auto [c, n] = decode(text, start);
    // The code point must end exactly where the text ends. For a space followed by a stray byte
    // 0x80, start lands on the space with n = 1, and removing one byte would take the stray byte,
    // not the space.
    if (!white_space(c) || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace

// A known MIME type wins over the name, and is compared exactly. Otherwise the name's own ending
// is used if it is one to eight ASCII letters or digits, lower-cased: "Photo.PSD" gives "psd".
// Everything else falls back to "png", so the result can go into a file name as it is.
std::string extension(std::string_view mime, std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> known{{
      {"image/png", "png"},
      {"image/gif", "gif"},
      {"image/bmp", "bmp"},
      {"image/jpeg", "jpg"},
      {"image/webp", "webp"},
      {"image/tiff", "tif"},
  }};
  for (const auto& [type, ext] : known)
    if (type == mime) return std::string(ext);
  const auto last = file_name(name);
  if (!last) return "png";
  const auto dot = last->rfind('.');
  // A dot in front marks a hidden file, not an ending: ".gif" has no extension here.
  if (dot == std::string_view::npos || dot == 0) return "png";
  const auto ext = last->substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return "png";
  std::string out;
  for (char c : ext) {
    if (!ascii_alnum(c)) return "png";
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Swaps the title's last ending for ".png": "work/Photo.v2.psd" gives "Photo.v2.png". Without a
// usable name the result is "Lumetto.png".
std::string export_name(std::string_view title) {
  const auto last = file_name(title);
  if (!last) return "Lumetto.png";
  std::string_view stem = *last;
  if (const auto dot = stem.rfind('.'); dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  stem = trim_white_space(stem);
  // Reached by a title such as " .psd", whose stem is a single space.
  if (stem.empty()) return "Lumetto.png";
  return std::string(stem) + ".png";
}

}  // namespace images

namespace {

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  return now > start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() : 0;
}

std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

// Creates the work folder with its parents; the error text when that fails.
std::optional<std::string> make_work_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error, so this can run before every transfer.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fmt::format("cannot create {}: {}", path_text(dir), ec.message());
  return std::nullopt;
}

// A width or height from the editor's answer. The JSON library stores integers as signed or
// unsigned, so both forms are read; negative, fractional and non-numeric values, and those above
// 4294967295, give none.
std::optional<std::uint32_t> size_member(const json& result, std::string_view key) {
  const json& value = replies::member(result, key);
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

}  // namespace

void Editor::put_work(const std::string& handle) {
  std::shared_ptr<Session> session;
  {
    // The session check and the push share one hold of the lock, so no other holder can change the
    // session between them and leave the handle in neither place.
    std::lock_guard lock(state_mutex_);
    if (state_.session && state_.session->welcomed()) {
      session = state_.session;
    } else {
      state_.queued_work.push_back(handle);
    }
  }
  // Started after state_mutex_ is released, since spawn_import takes blocking_mutex_.
  if (session) {
    spawn_import(session, handle);
    return;
  }
  log("lumetto-work-queued", {{"handle", handle}, {"reason", "not ready"}});
}

// Hands the import to the blocking pool, because it writes a file and waits for the editor's
// answer. The task holds shared pointers to the editor and the session, so both live until it is
// done.
void Editor::spawn_import(const std::shared_ptr<Session>& session, std::string handle) {
  auto self = weak_from_this().lock();
  if (!self) return;
  std::lock_guard lock(blocking_mutex_);
  // Tested under blocking_mutex_ together with the post. Once shutdown has begun, the handle is
  // dropped without a log line.
  if (shut_down_.load() || !blocking_) return;
  asio::post(*blocking_, [self = std::move(self), session, handle = std::move(handle)] {
    self->import_image(session, handle);
  });
}

void Editor::import_image(const std::shared_ptr<Session>& session, const std::string& handle) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<native_surface::WorkItem> item;
  if (auto h = host()) item = h->services->take_work(handle);
  if (!item) {
    log("lumetto-import", {{"handle", handle}, {"ok", false}, {"error", "no bytes under this handle"}});
    return;
  }

  // Stays empty until a step fails; the closing log line takes both "ok" and "error" from it.
  std::optional<std::string> error;
  json document = nullptr;
  if (auto failed = make_work_dir(config_.work_dir)) {
    error = std::move(failed);
  } else {
    // Imports and exports draw on the same counter, so transfers running at once get different
    // numbers: launch 2 with number 5 gives "in-2-5.png".
    const std::uint64_t n = file_counter_.fetch_add(1) + 1;
    const auto path = config_.work_dir / fmt::format("in-{}-{}.{}", session->launch(), n,
                                                     images::extension(item->mime, item->name));
    // Readable by the owner alone, not inherited by programs started meanwhile, and emptied first
    // if an earlier run left a file of this name.
    base::posix::Fd file(base::posix::retry_eintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }));
    std::error_code ec;
    if (!file) ec = base::posix::system_error();
    else if (auto written = base::posix::write_all(file.get(), std::span<const std::uint8_t>(item->bytes)); !written)
      ec = written.error();
    // Closed before the editor is asked to open the path.
    file.reset();
    if (ec) {
      error = fmt::format("cannot write {}: {}", path_text(path), ec.message());
    } else {
      auto reply = ask(session,
                       [&](std::uint64_t id) {
                         return protocol::HubMsg(
                             protocol::ImageImport{id, path_text(path), protocol::ImportAs::Document, item->name});
                       },
                       config_.export_timeout);
      // Also runs when the request failed. The outcome in ec is not looked at, so a file that
      // cannot be removed does not turn a finished import into a failed one.
      std::filesystem::remove(path, ec);  // the editor has read it once it answered
      if (!reply) error = reply.error();
      else if (!reply->ok) error = replies::failure("import", *reply);
      else if (reply->result && reply->result->is_object() && reply->result->contains("document"))
        document = (*reply->result)["document"];
    }
  }
  log("lumetto-import", {{"bytes", item->bytes.size()},
                         {"document", document},
                         {"error", error ? json(*error) : json(nullptr)},
                         {"handle", handle},
                         {"ms", ms_since(started)},
                         {"name", item->name},
                         {"ok", !error}});
}

// Asks the editor to write its document to a path chosen here, then reads that file back. The
// caller waits for all of it, and gets any failure as text.
base::Result<native_surface::ExportedImage> Editor::export_image() {
  auto session = live_session();
  if (!session) return std::unexpected(std::string("Lumetto is not running"));
  if (!session->has_feature("image_export"))
    return std::unexpected(std::string("this Lumetto cannot export images to the hub"));
  if (auto failed = make_work_dir(config_.work_dir)) return std::unexpected(std::move(*failed));
  const std::uint64_t n = file_counter_.fetch_add(1) + 1;
  const auto path = config_.work_dir / fmt::format("out-{}-{}.png", session->launch(), n);
  const auto started = std::chrono::steady_clock::now();

  // A placeholder: each branch below replaces it with the image or an error text.
  base::Result<native_surface::ExportedImage> image = std::unexpected(std::string());
  auto reply = ask(session,
                   [&](std::uint64_t id) {
                     return protocol::HubMsg(protocol::ImageExport{id, path_text(path), protocol::ExportWhat::Document});
                   },
                   config_.export_timeout);
  if (!reply) {
    image = std::unexpected(reply.error());
  } else if (!reply->ok) {
    image = std::unexpected(replies::failure("export", *reply));
  } else if (auto bytes = base::posix::read_file(path, std::numeric_limits<std::uint64_t>::max()); !bytes) {
    const auto& e = bytes.error();
    const std::string why = e.kind == base::posix::FileReadError::Kind::not_regular ? "not a regular file"
                                                                                     : e.code.message();
    image = std::unexpected(fmt::format("could not read Lumetto's image: {}", why));
  } else {
    std::string title;
    {
      // The title is copied as it stands after the answer, and the lock is let go before the name
      // is built.
      std::lock_guard lock(state_mutex_);
      title = state_.title;
    }
    const json result = reply->result_or_empty();
    // The sizes are optional: an answer without a usable width or height still gives an image.
    image = native_surface::ExportedImage{images::export_name(title), "image/png", std::move(*bytes),
                                          size_member(result, "width"), size_member(result, "height")};
  }
  // Runs after success and failure alike. If the editor never wrote the file, removing it is no
  // error.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // The byte count comes from the image, since the read buffer was moved into it. The early
  // returns above, before a request is made, write no such line.
  log("lumetto-export", {{"bytes", image ? json(image->bytes.size()) : json(nullptr)},
                         {"error", image ? json(nullptr) : json(image.error())},
                         {"ms", ms_since(started)},
                         {"ok", image.has_value()}});
  return image;
}

}  // namespace tessary::editor_host
