/*
 * Builds the errors of the tools library and turns them into words. The IoSource factories bring
 * system errors and messages of our own into one shape, in which os_code alone decides how the
 * error is printed later. ToolsError adds the path and holds the result as its Io variant, next to
 * the payloads of the other failures. text() writes the sentence for the user and debug() the
 * diagnostic form; both only read the stored variant, so neither depends on the other having run.
 */
#include "tools/error.hpp"

#include "base/overload.hpp"
#include "base/posix/io.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace tessary::tools {

namespace {

// The name appears only in the debug form, never in the user's text. EACCES and EPERM share one
// name.
std::string kind_of(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EINTR: return "Interrupted";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case EINVAL: return "InvalidInput";
    case EXDEV: return "CrossesDevices";
    // Nothing is lost for an unlisted code: the number is kept in os_code and printed beside this
    // name.
    default: return "Uncategorized";
  }
}

// Puts text in quotes and escapes quotes inside it, so tool id "A" becomes "tool id \"A\"".
// Numbers and kind names are printed without it.
std::string q(std::string_view s) { return base::quoted(s); }

}  // namespace

// The message stays empty because text() and debug() look up the system's words from the code when
// they are asked.
IoSource IoSource::os(int code) { return {kind_of(code), code, {}}; }

IoSource IoSource::os(const std::error_code& ec) {
  // On POSIX both categories carry errno values, so the number can be kept. The value of another
  // category must not get this far, as it would be read as an unrelated errno.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return os(ec.value());
  // Tested before the general case below, which would file it under "Other" and lose the kind.
  if (ec == base::posix::IoErrc::write_zero) return made("WriteZero", ec.message());
  return other(ec.message());
}

// An empty os_code is what marks an error of our own and makes the printing code use the message.
IoSource IoSource::other(std::string message) { return {"Other", std::nullopt, std::move(message)}; }

IoSource IoSource::made(std::string kind, std::string message) {
  return {std::move(kind), std::nullopt, std::move(message)};
}

// ENOENT gives "No such file or directory (os error 2)"; an error made here gives its message
// alone, without the kind.
std::string IoSource::text() const {
  if (os_code) return fmt::format("{} (os error {})", std::system_category().message(*os_code), *os_code);
  return message;
}

// For callers holding an error_code, whose category decides between a system error and a message
// of our own.
ToolsError ToolsError::io(std::filesystem::path path, const std::error_code& ec) {
  return Io{std::move(path), IoSource::os(ec)};
}

// For callers holding a plain errno, which is taken as a system error without looking at a
// category.
ToolsError ToolsError::io_errno(std::filesystem::path path, int code) { return Io{std::move(path), IoSource::os(code)}; }

// For display only: different bytes that are not UTF-8 give the same replacement character, so the
// text cannot be used to find the file again.
std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

// There is one lambda for each alternative and no catch-all, so a variant added without its
// sentence does not compile. std::visit needs the same return type from all of them, which is why
// the fixed ShaMismatch text is wrapped in std::string.
std::string ToolsError::text() const {
  return std::visit(
      base::Overload{
          [](const InvalidPublicKey& e) { return fmt::format("The tools public key is not valid: {}", e.text); },
          [](const BadSignature& e) { return fmt::format("The catalog signature is not valid: {}", e.text); },
          [](const InvalidCatalog& e) { return fmt::format("The catalog is not valid JSON of schema 1: {}", e.text); },
          [](const UnknownSchema& e) {
            return fmt::format("The catalog has schema {}, this hub reads schema 1.", e.schema);
          },
          [](const WrongChannel& e) {
            // The sentence names the found channel first, the payload the expected one. Both are
            // strings, so a swap would compile: {"stable", "beta"} must read "is for channel beta,
            // this hub is on channel stable".
            return fmt::format("The catalog is for channel {}, this hub is on channel {}.", e.found, e.expected);
          },
          [](const SequenceRollback& e) {
            // Here too the payload order is the reverse: {12, 9} means 12 was accepted before and
            // 9 was found.
            return fmt::format("The catalog has sequence {}, lower than the {} already accepted.", e.found, e.last);
          },
          [](const InsecureUrl& e) { return fmt::format("Download refused: {}", e.text); },
          [](const Http& e) { return fmt::format("Download failed: {}", e.text); },
          [](const HttpStatus& e) { return fmt::format("Download failed: HTTP {} for {}", e.status, e.url); },
          [](const SizeMismatch& e) {
            // {1000, 999} reads as 999 bytes received against 1000 in the catalog.
            return fmt::format("The download has {} bytes, the catalog says {}.", e.found, e.expected);
          },
          [](const ShaMismatch&) { return std::string("The download's SHA-256 does not match the catalog."); },
          [](const UnsafePackage& e) { return fmt::format("The package is refused: {}", e.text); },
          [](const InvalidManifest& e) { return fmt::format("The package's tool.json is not valid: {}", e.text); },
          [](const ManifestMismatch& e) {
            return fmt::format("The package's tool.json does not match the catalog: {}", e.text);
          },
          [](const OsSignature& e) { return fmt::format("The tool's OS signature check failed: {}", e.text); },
          [](const InvalidName& e) { return fmt::format("Tool id or version not usable in a path: {}", e.text); },
          [](const BadVersion& e) {
            // The version comes first in the sentence but second in the payload.
            return fmt::format("Version {} of {} is marked bad and is not installed again.", e.version, e.tool);
          },
          [](const NotInstalled& e) { return fmt::format("{} is not installed.", e.tool); },
          [](const InvalidInstalledState& e) {
            return fmt::format("installed.json of {} is not valid: {}", e.tool, e.reason);
          },
          [](const Io& e) { return fmt::format("File error at {}: {}", path_text(e.path), e.source.text()); },
      },
      v_);
}

// Shaped as the variant's name with one value in parentheses, or with named fields in braces where
// there are several or the name helps. Doubled braces in the format strings print as single ones.
// As in text(), a new variant needs its own lambda.
std::string ToolsError::debug() const {
  return std::visit(
      base::Overload{
          [](const InvalidPublicKey& e) { return fmt::format("InvalidPublicKey({})", q(e.text)); },
          [](const BadSignature& e) { return fmt::format("BadSignature({})", q(e.text)); },
          [](const InvalidCatalog& e) { return fmt::format("InvalidCatalog({})", q(e.text)); },
          [](const UnknownSchema& e) { return fmt::format("UnknownSchema({})", e.schema); },
          [](const WrongChannel& e) {
            return fmt::format("WrongChannel {{ expected: {}, found: {} }}", q(e.expected), q(e.found));
          },
          [](const SequenceRollback& e) {
            return fmt::format("SequenceRollback {{ last: {}, found: {} }}", e.last, e.found);
          },
          [](const InsecureUrl& e) { return fmt::format("InsecureUrl({})", q(e.text)); },
          [](const Http& e) { return fmt::format("Http({})", q(e.text)); },
          [](const HttpStatus& e) { return fmt::format("HttpStatus {{ status: {}, url: {} }}", e.status, q(e.url)); },
          [](const SizeMismatch& e) {
            return fmt::format("SizeMismatch {{ expected: {}, found: {} }}", e.expected, e.found);
          },
          [](const ShaMismatch&) { return std::string("ShaMismatch"); },
          [](const UnsafePackage& e) { return fmt::format("UnsafePackage({})", q(e.text)); },
          [](const InvalidManifest& e) { return fmt::format("InvalidManifest({})", q(e.text)); },
          [](const ManifestMismatch& e) { return fmt::format("ManifestMismatch({})", q(e.text)); },
          [](const OsSignature& e) { return fmt::format("OsSignature({})", q(e.text)); },
          [](const InvalidName& e) { return fmt::format("InvalidName({})", q(e.text)); },
          [](const BadVersion& e) { return fmt::format("BadVersion {{ tool: {}, version: {} }}", q(e.tool), q(e.version)); },
          [](const NotInstalled& e) { return fmt::format("NotInstalled {{ tool: {} }}", q(e.tool)); },
          [](const InvalidInstalledState& e) {
            return fmt::format("InvalidInstalledState {{ tool: {}, reason: {} }}", q(e.tool), q(e.reason));
          },
          [](const Io& e) {
            // A system error prints as Os with code, kind and message; one of our own has no
            // number and prints as Custom with kind and error.
            const std::string source =
                e.source.os_code
                    ? fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *e.source.os_code, e.source.kind,
                                  q(std::system_category().message(*e.source.os_code)))
                    : fmt::format("Custom {{ kind: {}, error: {} }}", e.source.kind, q(e.source.message));
            // The native bytes of the path are quoted as they are, without the replacement that
            // path_text makes for the user. The source is already formatted and must not be quoted
            // again.
            return fmt::format("Io {{ path: {}, source: {} }}", q(e.path.native()), source);
          },
      },
      v_);
}

}  // namespace tessary::tools
