/*
 * Converts between the link's typed messages and their JSON lines. For sending, the message's
 * fields are gathered as ready JSON texts, the envelope members join them, and the whole set is
 * sorted by key and joined into one line. For receiving, a line is parsed and its envelope checked
 * before the tag selects a table of fields that fills a default-built message. A tag outside the
 * known list is a normal result rather than an error. Nothing is kept between calls, but the tag
 * tables have to stay in step with the variants and with the branches that read them.
 */
#include "editor-host/protocol.hpp"

#include "base/overload.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace tessary::editor_host::protocol {

using nlohmann::json;
namespace sj = base::strict_json;

namespace {

// ---- Writing lines ---------------------------------------------------------------------------
// Lines are written straight to text rather than through a JSON tree: the link sends a line for
// every heartbeat and every move of the tab. Texts that need escapes and floating-point numbers
// are still written by the JSON library, so the bytes are those a tree would give.

// A JSON string: plain UTF-8 text is copied between quotes; anything else (escapes, bytes that
// are not UTF-8, which become U+FFFD) is left to the JSON writer.
std::string string_text(std::string_view text) {
  // The cast matters where char is signed: the first byte of "ä", 0xC3, would be negative there
  // and count as a control character. Byte 0x7F is plain and is copied as it is.
  const bool plain = std::ranges::none_of(text, [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (!plain || !base::is_utf8(text)) return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  // Two more for the quotes.
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// One object: members are added in any order and come out with their keys in byte order, as
// an object built as a map is written. Keys are the protocol's own names and need no escapes.
class ObjectText {
 public:
  // Enough for the largest message, a full welcome: seven fields plus "type" and "v" make nine.
  ObjectText() { members_.reserve(10); }

  // `text` must already be valid JSON, since it is written out unchanged; raw strings go through
  // text() instead. The key is kept as a view and has to outlive this object, as string literals
  // do. A key added twice would be written twice.
  ObjectText& value(std::string_view key, std::string text) {
    members_.emplace_back(key, std::move(text));
    return *this;
  }
  // Written digit by digit from the integer type, so 18446744073709551615 stays exact, which a
  // double could not hold.
  ObjectText& integer(std::string_view key, std::integral auto number) {
    return value(key, fmt::format_int(number).str());
  }
  ObjectText& boolean(std::string_view key, bool flag) { return value(key, flag ? "true" : "false"); }
  ObjectText& text(std::string_view key, std::string_view string) { return value(key, string_text(string)); }
  // Null when not finite.
  ObjectText& number(std::string_view key, double number) {
    // JSON has no form for NaN or infinity. The library writes a whole number with its fraction,
    // so 1.0 gives "1.0" and not "1".
    return value(key, std::isfinite(number) ? json(number).dump() : "null");
  }

  std::string str() {
    // Sorting here lets callers add members in whatever order suits them. Nested objects arrive as
    // finished text and were sorted by their own str().
    std::ranges::sort(members_, {}, &Member::first);
    std::string out = "{";
    for (const auto& [key, text] : members_) {
      // The opening brace is one character, so a longer text means that a member came before and a
      // comma is due.
      if (out.size() > 1) out += ',';
      out += '"';
      out += key;
      out += "\":";
      out += text;
    }
    out += '}';
    return out;
  }

 private:
  using Member = std::pair<std::string_view, std::string>;
  std::vector<Member> members_;
};

// Shared by the place message, whose fields lie beside the envelope, and by place_text, which
// wraps the same fields in an object of their own.
void add_place(ObjectText& o, const Place& p) {
  o.integer("x", p.x).integer("y", p.y).integer("width", p.width).integer("height", p.height).number("scale", p.scale);
}

std::string place_text(const Place& p) {
  ObjectText o;
  add_place(o, p);
  return o.str();
}

std::string window_text(const WindowRef& w) {
  return ObjectText{}.text("kind", to_text(w.kind)).integer("value", w.value).str();
}

std::string texts_text(const std::vector<std::string>& texts) {
  // Keeps the order of the list, unlike object members; an empty list gives "[]".
  std::string out = "[";
  for (const auto& t : texts) {
    if (out.size() > 1) out += ',';
    out += string_text(t);
  }
  out += ']';
  return out;
}

// The message's own members.
void add_fields(ObjectText& o, const HubMsg& msg) {
  // The visitor names each kind of message, so a new alternative in HubMsg needs a branch here.
  // Messages without fields have empty branches and end up as the envelope alone.
  std::visit(
      base::Overload{
          [&](const Welcome& w) {
            o.integer("protocol", w.protocol)
                .text("hub_version", w.hub_version)
                .integer("hub_pid", w.hub_pid)
                .value("hub_keys", texts_text(w.hub_keys));
            // An empty optional leaves the member out altogether. That differs from a corner
            // radius that is present but not finite, which is written as null.
            if (w.owner) o.value("owner", window_text(*w.owner));
            if (w.corner_radius) o.number("corner_radius", *w.corner_radius);
            if (w.initial) {
              // A separate builder keeps the inner keys out of the outer object. The visibility is
              // written even when there is no place.
              ObjectText initial;
              initial.text("visibility", to_text(w.initial->visibility));
              if (w.initial->place) initial.value("place", place_text(*w.initial->place));
              o.value("initial", initial.str());
            }
          },
          [&](const Refuse& r) { o.text("reason", r.reason); },
          [&](const Account& a) {
            // When signed out with the other fields empty, just "signed_in" is sent; the editor
            // gets no nulls to interpret.
            o.boolean("signed_in", a.signed_in);
            if (a.token) o.text("token", *a.token);
            if (a.user_id) o.text("user_id", *a.user_id);
            if (a.email) o.text("email", *a.email);
            if (a.expires_at) o.text("expires_at", *a.expires_at);
          },
          [&](const Place& p) { add_place(o, p); },
          [&](const Show& s) { o.boolean("activate", s.activate); },
          [](const Park&) {},
          [](const Hide&) {},
          [](const Focus&) {},
          [&](const Ping& p) { o.integer("seq", p.seq); },
          [&](const ImageImport& m) {
            o.integer("id", m.id).text("path", m.path).text("as", m.as == ImportAs::Layer ? "layer" : "document");
            if (m.name) o.text("name", *m.name);
          },
          [&](const ImageExport& m) {
            o.integer("id", m.id).text("path", m.path);
            o.text("what", m.what == ExportWhat::Selection ? "selection" : "document");
          },
          [&](const QueryUnsaved& m) { o.integer("id", m.id); },
          [&](const SaveAll& m) { o.integer("id", m.id); },
          [&](const DiscardAll& m) { o.integer("id", m.id); },
          [&](const Quit& m) { o.integer("id", m.id); },
          [&](const Reply& r) {
            o.integer("id", r.id).boolean("ok", r.ok);
            // The result is arbitrary JSON, so the library writes it, compact and with damaged
            // text replaced. Its objects are sorted maps, which keeps the byte order at every
            // depth.
            if (r.result) o.value("result", r.result->dump(-1, ' ', false, json::error_handler_t::replace));
            if (r.error) o.value("error", ObjectText{}.text("code", r.error->code).text("message", r.error->message).str());
          },
      },
      msg);
}

// ---- Reading fields -----------------------------------------------------------------------

sj::Read<std::int64_t> read_i64(const json& value) {
  // The library counts unsigned numbers as integers too, hence the second test. A negative value
  // such as -5 is taken here, and 77, when stored as unsigned, goes on to the next branch.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    // Compared as unsigned before the cast: 9223372036854775808 is one above the limit and is
    // refused instead of turning negative. A floating-point number is a wrong type, even a whole
    // one such as 2.0.
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::unexpected(sj::invalid_value(value, "i64"));
  }
  return std::unexpected(sj::invalid_type(value, "i64"));
}

sj::Read<WindowKind> read_window_kind(const json& value) {
  if (!value.is_string()) return std::unexpected(sj::invalid_type(value, "a window kind"));
  const auto& text = value.get_ref<const std::string&>();
  // Matching against to_text keeps reading and writing on the same spellings. The fault text below
  // lists the names by hand and needs the same change when a kind is added.
  for (WindowKind k : {WindowKind::Hwnd, WindowKind::NsWindow, WindowKind::None, WindowKind::X11})
    if (text == to_text(k)) return k;
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `hwnd`, `nswindow`, `none`, `x11`", text));
}

sj::Read<WindowRef> read_window(const json& value) {
  WindowRef w;
  // In these tables the flag says whether the member is required. An optional member that is
  // absent leaves the target at its default, here 0 for `value`. The entries write into `w`, so it
  // has to be declared before the table and outlive it.
  const std::array<sj::Field, 2> f{{
      {"kind", true, sj::into(w.kind, read_window_kind)},
      {"value", false, sj::into(w.value, read_i64)},
  }};
  if (auto r = sj::read_record(value, "struct WindowRef", f); !r) return std::unexpected(r.error());
  return w;
}

sj::Read<std::optional<ErrorBody>> read_error_body(const json& value) {
  // Null counts as no error body. Once an object is there, its code is required, while a missing
  // message stays empty.
  if (value.is_null()) return std::optional<ErrorBody>{};
  ErrorBody e;
  const std::array<sj::Field, 2> f{{
      {"code", true, sj::into(e.code, sj::read_string)},
      {"message", false, sj::into(e.message, sj::read_string)},
  }};
  if (auto r = sj::read_record(value, "struct ErrorBody", f); !r) return std::unexpected(r.error());
  return std::optional<ErrorBody>(std::move(e));
}

sj::Read<QuitSource> read_quit_source(const json& value) {
  if (!value.is_string()) return std::unexpected(sj::invalid_type(value, "a quit source"));
  const auto& t = value.get_ref<const std::string&>();
  if (t == "shortcut") return QuitSource::Shortcut;
  if (t == "menu") return QuitSource::Menu;
  if (t == "window") return QuitSource::Window;
  // An unfamiliar word such as "keyboard" is accepted as Other, whereas an unknown window kind
  // rejects the message. A value that is not a string is still a fault.
  return QuitSource::Other;
}

sj::Read<std::optional<json>> read_any(const json& value) {
  // Just null becomes "no result"; false, 0 and an empty object are kept as results.
  if (value.is_null()) return std::optional<json>{};
  return std::optional<json>(value);
}

using FieldList = std::span<const sj::Field>;

// Taking a span lets tables of different lengths share one call.
base::Result<void> read(const json& o, std::string_view name, FieldList f) {
  return sj::read_record(o, name, f);
}

// Expects a tag from editor_tags: the last return does not check it, so any other text would come
// out as AppMinimize.
base::Result<EditorMsg> read_editor(std::string_view type, const json& o) {
  // Looks at the read result first, so a message filled only in part is dropped together with its
  // fault.
  auto done = [](auto msg, base::Result<void> r) -> base::Result<EditorMsg> {
    if (!r) return std::unexpected(std::move(r.error()));
    return EditorMsg(std::move(msg));
  };
  if (type == "hello") {
    Hello h;
    // Three members are required: both protocol numbers and the window. The token may be null, but
    // the plain strings may not: a null platform is a fault, while a missing one is an empty
    // string.
    const std::array<sj::Field, 11> f{{
        {"protocol", true, sj::into(h.protocol, sj::read_u32)},
        {"protocol_min", true, sj::into(h.protocol_min, sj::read_u32)},
        {"editor", false, sj::into(h.editor, sj::read_string)},
        {"editor_version", false, sj::into(h.editor_version, sj::read_string)},
        {"engine_version", false, sj::into(h.engine_version, sj::read_string)},
        {"pid", false, sj::into(h.pid, sj::read_u32)},
        {"platform", false, sj::into(h.platform, sj::read_string)},
        {"window", true, sj::into(h.window, read_window)},
        {"scale", false, sj::into(h.scale, sj::read_f64)},
        {"token", false, sj::into(h.token, sj::read_optional_string)},
        {"features", false, sj::into(h.features, sj::read_string_list)},
    }};
    // The read has to be a statement of its own. Inside the call to done() the order of the
    // arguments is not fixed, and `h` could be moved away before it was filled. The other branches
    // do the same.
    auto r = read(o, "struct Hello", f);
    return done(std::move(h), std::move(r));
  }
  if (type == "reply") {
    Reply rep;
    // Null for `result` or `error` reads as absent. Nothing here ties them to `ok`, so a failed
    // reply may come without an error body.
    const std::array<sj::Field, 4> f{{
        {"id", true, sj::into(rep.id, sj::read_u64)},
        {"ok", true, sj::into(rep.ok, sj::read_bool)},
        {"result", false, sj::into(rep.result, read_any)},
        {"error", false, sj::into(rep.error, read_error_body)},
    }};
    auto r = read(o, "struct Reply", f);
    return done(std::move(rep), std::move(r));
  }
  if (type == "key") {
    Key k;
    const std::array<sj::Field, 1> f{{{"accel", true, sj::into(k.accel, sj::read_string)}}};
    auto r = read(o, "struct Key", f);
    return done(std::move(k), std::move(r));
  }
  if (type == "quit_request") {
    QuitRequest q;
    const std::array<sj::Field, 1> f{{{"source", true, sj::into(q.source, read_quit_source)}}};
    auto r = read(o, "struct QuitRequest", f);
    return done(q, std::move(r));
  }
  if (type == "focus_changed") {
    FocusChanged m;
    const std::array<sj::Field, 1> f{{{"focused", true, sj::into(m.focused, sj::read_bool)}}};
    auto r = read(o, "struct FocusChanged", f);
    return done(m, std::move(r));
  }
  if (type == "attention") {
    Attention m;
    const std::array<sj::Field, 1> f{{{"reason", false, sj::into(m.reason, sj::read_string)}}};
    auto r = read(o, "struct Attention", f);
    return done(std::move(m), std::move(r));
  }
  if (type == "title") {
    Title m;
    // Nothing is required, so a bare title message means an empty title, not dirty and zero
    // documents.
    const std::array<sj::Field, 3> f{{
        {"title", false, sj::into(m.title, sj::read_string)},
        {"dirty", false, sj::into(m.dirty, sj::read_bool)},
        {"documents", false, sj::into(m.documents, sj::read_u32)},
    }};
    auto r = read(o, "struct Title", f);
    return done(std::move(m), std::move(r));
  }
  if (type == "pong") {
    Pong m;
    const std::array<sj::Field, 1> f{{{"seq", true, sj::into(m.seq, sj::read_u64)}}};
    auto r = read(o, "struct Pong", f);
    return done(m, std::move(r));
  }
  if (type == "bye") {
    Bye m;
    const std::array<sj::Field, 1> f{{{"reason", false, sj::into(m.reason, sj::read_string)}}};
    auto r = read(o, "struct Bye", f);
    return done(std::move(m), std::move(r));
  }
  if (type == "app_hide") return EditorMsg(AppHide{});
  // Reached by "app_minimize", the one tag in editor_tags without a branch above. Neither this
  // message nor app_hide reads any fields, so extra members are ignored.
  return EditorMsg(AppMinimize{});
}

// Decides which tags reach read_editor. A tag with a branch there but missing here is reported as
// Unknown; one listed here without a branch would be read as AppMinimize.
constexpr std::array<std::string_view, 11> editor_tags{
    "hello", "reply", "key", "quit_request", "focus_changed", "attention", "title", "pong", "bye", "app_hide",
    "app_minimize"};

}  // namespace

// These are the spellings on the wire, used in both directions. The return after the switch covers
// a value outside the enum.
std::string_view to_text(WindowKind kind) {
  switch (kind) {
    case WindowKind::Hwnd: return "hwnd";
    case WindowKind::NsWindow: return "nswindow";
    case WindowKind::None: return "none";
    case WindowKind::X11: return "x11";
  }
  return "none";
}

std::string_view to_text(Visibility visibility) {
  switch (visibility) {
    case Visibility::Shown: return "shown";
    case Visibility::Parked: return "parked";
    case Visibility::Hidden: return "hidden";
  }
  return "hidden";
}

// The same words that read_quit_source accepts, so a known source survives a round trip.
std::string_view to_text(QuitSource source) {
  switch (source) {
    case QuitSource::Shortcut: return "shortcut";
    case QuitSource::Menu: return "menu";
    case QuitSource::Window: return "window";
    case QuitSource::Other: return "other";
  }
  return "other";
}

bool Place::operator==(const Place& o) const {
  // NaN differs from itself, so without the second half a place with such a scale would not even
  // equal its own copy.
  const bool same_scale = scale == o.scale || (std::isnan(scale) && std::isnan(o.scale));
  return x == o.x && y == o.y && width == o.width && height == o.height && same_scale;
}

// Returns a copy, so the caller may keep or change it without touching the reply.
json Reply::result_or_empty() const { return result ? *result : json::object(); }

std::string_view tag(const HubMsg& msg) {
  // Indexed by the variant's position, so the order must be that of HubMsg: Place is fourth there
  // and "place" is fourth here. The compiler does not notice two swapped names.
  static constexpr std::array<std::string_view, 16> tags{
      "welcome", "refuse", "account", "place", "show", "park", "hide", "focus", "ping", "image_import",
      "image_export", "query_unsaved", "save_all", "discard_all", "quit", "reply"};
  return tags[msg.index()];
}

std::string encode(std::uint32_t v, const HubMsg& msg) {
  ObjectText line;
  add_fields(line, msg);
  // The envelope is added last but sorted in with the fields: a ping gives "seq", "type", "v". No
  // message may have a field with either envelope name, or the key would appear twice.
  line.text("type", tag(msg)).integer("v", v);
  std::string out = line.str();
  // The only raw line feed in the line, because those inside strings are escaped and the JSON is
  // written compact.
  out.push_back('\n');
  return out;
}

base::Result<DecodedLine, DecodeError> decode_editor(std::string_view line) {
  auto doc = sj::parse(line);
  if (!doc) return std::unexpected(NotJsonObject{doc.error().text()});
  // `o`, and later `type`, refer into `doc`, which therefore has to live until the return; the
  // results take copies.
  const json& o = doc->value;
  if (!o.is_object()) return std::unexpected(NotJsonObject{"not an object"});

  const auto v_it = o.find("v");
  // The order of the tests matters: the end iterator is not dereferenced, and the range is checked
  // before the value is narrowed. So 1.0, -1, "1" and 4294967296 all count as a missing envelope.
  if (v_it == o.end() || !v_it->is_number_unsigned() ||
      v_it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(MissingEnvelope{});
  // Not compared with link_version: any 32-bit version is decoded and handed on to the caller.
  const auto v = static_cast<std::uint32_t>(v_it->get<std::uint64_t>());

  const auto type_it = o.find("type");
  if (type_it == o.end() || !type_it->is_string()) return std::unexpected(MissingEnvelope{});
  const std::string& type = type_it->get_ref<const std::string&>();

  // Read apart from the message's own fields, so the id is still known when those are bad or the
  // tag is unknown. An id of another type is not a fault here: "7" just leaves it empty.
  std::optional<std::uint64_t> id;
  if (const auto id_it = o.find("id"); id_it != o.end() && id_it->is_number_unsigned())
    id = id_it->get<std::uint64_t>();

  for (std::string_view known : editor_tags) {
    // An exact comparison: "Hello" is not "hello" and ends as Unknown.
    if (type != known) continue;
    auto msg = read_editor(type, o);
    if (!msg) return std::unexpected(BadMessage{id, type, std::move(msg.error())});
    return Decoded{std::move(*msg), v};
  }
  return Unknown{type, id, v};
}

std::string describe(const DecodeError& error) {
  // A branch for every kind of fault; the texts are checked by tests and begin with the kind,
  // followed by the detail where there is one.
  return std::visit(base::Overload{
                        [](const NotJsonObject& e) { return fmt::format("not a JSON object: {}", e.text); },
                        [](const MissingEnvelope&) { return std::string("no `v` or `type`"); },
                        [](const BadMessage& e) { return fmt::format("bad `{}` message: {}", e.type, e.error); },
                    },
                    error);
}

}  // namespace tessary::editor_host::protocol
