#pragma once

// The editor link's messages: what the hub sends (`HubMsg`), what the editor sends
// (`EditorMsg`), one line of each as JSON, and how a received line is classified.
//
// Every line is one compact JSON object with its keys in byte order, holding the message's
// fields beside the envelope members "type" (the tag) and "v" (the link version). Both
// operations are pure.

#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::editor_host::protocol {

// The hub speaks link versions 1 to 1.
inline constexpr std::uint32_t link_version = 1;

// What kind of window a reference names. The hub's own window on Linux is "x11" with the X11
// window id; the others are the values that editors on other systems send.
enum class WindowKind { Hwnd, NsWindow, None, X11 };
std::string_view to_text(WindowKind kind);

struct WindowRef {
  WindowKind kind = WindowKind::None;
  std::int64_t value = 0;
  bool operator==(const WindowRef&) const = default;
};

// Where the editor's window goes, in physical pixels of the screen, with the tab's scale.
struct Place {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  // Equal when every field is; a scale that is not a number equals another one that is not.
  bool operator==(const Place& o) const;
};

enum class Visibility { Shown, Parked, Hidden };
std::string_view to_text(Visibility visibility);

struct InitialState {
  std::optional<Place> place;
  Visibility visibility = Visibility::Parked;
};

struct ErrorBody {
  std::string code;
  std::string message;
};

// A reply to a request; the same record in both directions.
struct Reply {
  std::uint64_t id = 0;
  bool ok = false;
  std::optional<nlohmann::json> result;
  std::optional<ErrorBody> error;

  // The result value, or an empty object when there is none (whatever "ok" says).
  nlohmann::json result_or_empty() const;
};

// ---- Hub to editor -------------------------------------------------------------------------

struct Welcome {
  std::uint32_t protocol = link_version;
  std::string hub_version;
  std::uint32_t hub_pid = 0;
  std::optional<WindowRef> owner;
  std::vector<std::string> hub_keys;
  std::optional<double> corner_radius;
  std::optional<InitialState> initial;
};
struct Refuse { std::string reason; };
struct Account {
  bool signed_in = false;
  std::optional<std::string> token;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> expires_at;  // RFC 3339, UTC
  bool operator==(const Account&) const = default;
};
struct Show { bool activate = false; };
struct Park {};
struct Hide {};
struct Focus {};
struct Ping { std::uint64_t seq = 0; };
enum class ImportAs { Document, Layer };
struct ImageImport {
  std::uint64_t id = 0;
  std::string path;
  ImportAs as = ImportAs::Document;
  std::optional<std::string> name;
};
enum class ExportWhat { Document, Selection };
struct ImageExport {
  std::uint64_t id = 0;
  std::string path;
  ExportWhat what = ExportWhat::Document;
};
struct QueryUnsaved { std::uint64_t id = 0; };
struct SaveAll { std::uint64_t id = 0; };
struct DiscardAll { std::uint64_t id = 0; };
struct Quit { std::uint64_t id = 0; };

using HubMsg = std::variant<Welcome, Refuse, Account, Place, Show, Park, Hide, Focus, Ping, ImageImport,
                            ImageExport, QueryUnsaved, SaveAll, DiscardAll, Quit, Reply>;

// The message's tag ("welcome", "place", ...).
std::string_view tag(const HubMsg& msg);

// One line for the editor: the compact object with "v" = `v`, and a line feed. Never fails.
std::string encode(std::uint32_t v, const HubMsg& msg);

// ---- Editor to hub -------------------------------------------------------------------------

struct Hello {
  std::uint32_t protocol = 0;
  std::uint32_t protocol_min = 0;
  std::string editor;
  std::string editor_version;
  std::string engine_version;
  std::uint32_t pid = 0;
  std::string platform;
  WindowRef window;
  double scale = 1.0;
  std::optional<std::string> token;
  std::vector<std::string> features;
};
struct Key { std::string accel; };
enum class QuitSource { Shortcut, Menu, Window, Other };
std::string_view to_text(QuitSource source);
struct QuitRequest { QuitSource source = QuitSource::Other; };
struct FocusChanged { bool focused = false; };
struct Attention { std::string reason; };
struct Title {
  std::string title;
  bool dirty = false;
  std::uint32_t documents = 0;
};
struct Pong { std::uint64_t seq = 0; };
struct Bye { std::string reason; };
struct AppHide {};
struct AppMinimize {};

using EditorMsg = std::variant<Hello, Reply, Key, QuitRequest, FocusChanged, Attention, Title, Pong, Bye,
                               AppHide, AppMinimize>;

// ---- Decoding one received line --------------------------------------------------------------

struct Decoded {
  EditorMsg msg;
  std::uint32_t v = 0;
};
struct Unknown {
  std::string type;
  std::optional<std::uint64_t> id;
  std::uint32_t v = 0;
};
using DecodedLine = std::variant<Decoded, Unknown>;

// Not JSON, or not an object: the reader's fault text, or "not an object".
struct NotJsonObject { std::string text; };
// "v" or "type" missing or of the wrong kind.
struct MissingEnvelope {};
// A known tag whose fields do not fit.
struct BadMessage {
  std::optional<std::uint64_t> id;
  std::string type;
  std::string error;
};
using DecodeError = std::variant<NotJsonObject, MissingEnvelope, BadMessage>;

// Classifies one received line (without its line end).
base::Result<DecodedLine, DecodeError> decode_editor(std::string_view line);

// The text the link logs for a decoding fault ("not a JSON object: ...", "no `v` or `type`",
// "bad `title` message: ...").
std::string describe(const DecodeError& error);

}  // namespace tessary::editor_host::protocol
