#pragma once

// The one error type of the tool catalog and installation: every fallible operation of this
// library returns its result or a ToolsError, whose display text is what the user reads.

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace tessary::tools {

// An I/O failure: an operating-system error (its number) or one the program made itself
// (a kind and a message, such as "unpack target exists").
struct IoSource {
  std::string kind;             // the error kind's name, for the debug form ("NotFound", "Other")
  std::optional<int> os_code;   // errno of an operating-system error
  std::string message;          // the message of an error of our own

  static IoSource os(int code);
  // An error code of the system (or generic) category as `os`; one of base::posix's own
  // (a write that took nothing: "WriteZero") or of another category as a message of our own.
  static IoSource os(const std::error_code& ec);
  static IoSource other(std::string message);
  static IoSource made(std::string kind, std::string message);

  // "{system message} (os error {code})", or the message of our own.
  std::string text() const;
};

class ToolsError {
 public:
  struct InvalidPublicKey { std::string text; };
  struct BadSignature { std::string text; };
  struct InvalidCatalog { std::string text; };
  struct UnknownSchema { std::uint64_t schema; };
  struct WrongChannel { std::string expected; std::string found; };
  struct SequenceRollback { std::uint64_t last; std::uint64_t found; };
  struct InsecureUrl { std::string text; };
  struct Http { std::string text; };
  struct HttpStatus { std::uint16_t status; std::string url; };
  struct SizeMismatch { std::uint64_t expected; std::uint64_t found; };
  struct ShaMismatch {};
  struct UnsafePackage { std::string text; };
  struct InvalidManifest { std::string text; };
  struct ManifestMismatch { std::string text; };
  struct OsSignature { std::string text; };
  struct InvalidName { std::string text; };
  struct BadVersion { std::string tool; std::string version; };
  struct NotInstalled { std::string tool; };
  struct InvalidInstalledState { std::string tool; std::string reason; };
  struct Io { std::filesystem::path path; IoSource source; };

  // In declared order: the index is the variant's number, 0 to 19.
  using Variant = std::variant<InvalidPublicKey, BadSignature, InvalidCatalog, UnknownSchema, WrongChannel,
                               SequenceRollback, InsecureUrl, Http, HttpStatus, SizeMismatch, ShaMismatch,
                               UnsafePackage, InvalidManifest, ManifestMismatch, OsSignature, InvalidName,
                               BadVersion, NotInstalled, InvalidInstalledState, Io>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  ToolsError(V&& v) : v_(std::forward<V>(v)) {}

  static ToolsError io(std::filesystem::path path, const std::error_code& ec);
  static ToolsError io_errno(std::filesystem::path path, int code);

  const Variant& variant() const { return v_; }
  std::size_t index() const { return v_.index(); }
  template <class V>
  const V* get_if() const { return std::get_if<V>(&v_); }

  // The user's text: one line filled in from the payload.
  std::string text() const;
  // For diagnostics: the variant's name and its payload, texts in quoted form.
  std::string debug() const;

 private:
  Variant v_;
};

template <class T>
using Result = base::Result<T, ToolsError>;

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tessary::tools
