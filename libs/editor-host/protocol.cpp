#include "editor-host/protocol.hpp"

#include "base/overload.hpp"
#include "base/strict_json.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace tessary::editor_host::protocol {

using nlohmann::json;
namespace sj = base::strict_json;

namespace {

json place_json(const Place& p) {
  return json{{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height},
              {"scale", std::isfinite(p.scale) ? json(p.scale) : json(nullptr)}};
}

json window_json(const WindowRef& w) { return json{{"kind", to_text(w.kind)}, {"value", w.value}}; }

json reply_fields(const Reply& r) {
  json o{{"id", r.id}, {"ok", r.ok}};
  if (r.result) o["result"] = *r.result;
  if (r.error) o["error"] = json{{"code", r.error->code}, {"message", r.error->message}};
  return o;
}

json fields(const HubMsg& msg) {
  return std::visit(
      base::Overload{
          [](const Welcome& w) {
            json o{{"protocol", w.protocol}, {"hub_version", w.hub_version}, {"hub_pid", w.hub_pid},
                   {"hub_keys", w.hub_keys}};
            if (w.owner) o["owner"] = window_json(*w.owner);
            if (w.corner_radius)
              o["corner_radius"] = std::isfinite(*w.corner_radius) ? json(*w.corner_radius) : json(nullptr);
            if (w.initial) {
              json initial{{"visibility", to_text(w.initial->visibility)}};
              if (w.initial->place) initial["place"] = place_json(*w.initial->place);
              o["initial"] = std::move(initial);
            }
            return o;
          },
          [](const Refuse& r) { return json{{"reason", r.reason}}; },
          [](const Account& a) {
            json o{{"signed_in", a.signed_in}};
            if (a.token) o["token"] = *a.token;
            if (a.user_id) o["user_id"] = *a.user_id;
            if (a.email) o["email"] = *a.email;
            if (a.expires_at) o["expires_at"] = *a.expires_at;
            return o;
          },
          [](const Place& p) { return place_json(p); },
          [](const Show& s) { return json{{"activate", s.activate}}; },
          [](const Park&) { return json::object(); },
          [](const Hide&) { return json::object(); },
          [](const Focus&) { return json::object(); },
          [](const Ping& p) { return json{{"seq", p.seq}}; },
          [](const ImageImport& m) {
            json o{{"id", m.id}, {"path", m.path}, {"as", m.as == ImportAs::Layer ? "layer" : "document"}};
            if (m.name) o["name"] = *m.name;
            return o;
          },
          [](const ImageExport& m) {
            return json{{"id", m.id}, {"path", m.path}, {"what", m.what == ExportWhat::Selection ? "selection" : "document"}};
          },
          [](const QueryUnsaved& m) { return json{{"id", m.id}}; },
          [](const SaveAll& m) { return json{{"id", m.id}}; },
          [](const DiscardAll& m) { return json{{"id", m.id}}; },
          [](const Quit& m) { return json{{"id", m.id}}; },
          [](const Reply& r) { return reply_fields(r); },
      },
      msg);
}

// ---- Reading fields -----------------------------------------------------------------------

sj::Read<std::int64_t> read_i64(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::unexpected(sj::invalid_value(value, "i64"));
  }
  return std::unexpected(sj::invalid_type(value, "i64"));
}

sj::Read<WindowKind> read_window_kind(const json& value) {
  if (!value.is_string()) return std::unexpected(sj::invalid_type(value, "a window kind"));
  const auto& text = value.get_ref<const std::string&>();
  for (WindowKind k : {WindowKind::Hwnd, WindowKind::NsWindow, WindowKind::None, WindowKind::X11})
    if (text == to_text(k)) return k;
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `hwnd`, `nswindow`, `none`, `x11`", text));
}

sj::Read<WindowRef> read_window(const json& value) {
  WindowRef w;
  const std::array<sj::Field, 2> f{{
      {"kind", true, sj::into(w.kind, read_window_kind)},
      {"value", false, sj::into(w.value, read_i64)},
  }};
  if (auto r = sj::read_record(value, "struct WindowRef", f); !r) return std::unexpected(r.error());
  return w;
}

sj::Read<std::optional<ErrorBody>> read_error_body(const json& value) {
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
  return QuitSource::Other;
}

sj::Read<std::optional<json>> read_any(const json& value) {
  if (value.is_null()) return std::optional<json>{};
  return std::optional<json>(value);
}

using FieldList = std::span<const sj::Field>;

std::expected<void, std::string> read(const json& o, std::string_view name, FieldList f) {
  return sj::read_record(o, name, f);
}

std::expected<EditorMsg, std::string> read_editor(std::string_view type, const json& o) {
  auto done = [](auto msg, std::expected<void, std::string> r) -> std::expected<EditorMsg, std::string> {
    if (!r) return std::unexpected(std::move(r.error()));
    return EditorMsg(std::move(msg));
  };
  if (type == "hello") {
    Hello h;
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
    auto r = read(o, "struct Hello", f);
    return done(std::move(h), std::move(r));
  }
  if (type == "reply") {
    Reply rep;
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
  return EditorMsg(AppMinimize{});
}

constexpr std::array<std::string_view, 11> editor_tags{
    "hello", "reply", "key", "quit_request", "focus_changed", "attention", "title", "pong", "bye", "app_hide",
    "app_minimize"};

}  // namespace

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
  const bool same_scale = scale == o.scale || (std::isnan(scale) && std::isnan(o.scale));
  return x == o.x && y == o.y && width == o.width && height == o.height && same_scale;
}

json Reply::result_or_empty() const { return result ? *result : json::object(); }

std::string_view tag(const HubMsg& msg) {
  static constexpr std::array<std::string_view, 16> tags{
      "welcome", "refuse", "account", "place", "show", "park", "hide", "focus", "ping", "image_import",
      "image_export", "query_unsaved", "save_all", "discard_all", "quit", "reply"};
  return tags[msg.index()];
}

std::string encode(std::uint32_t v, const HubMsg& msg) {
  json line = fields(msg);
  line["type"] = tag(msg);
  line["v"] = v;
  std::string out = line.dump(-1, ' ', false, json::error_handler_t::replace);
  out.push_back('\n');
  return out;
}

std::expected<DecodedLine, DecodeError> decode_editor(std::string_view line) {
  auto doc = sj::parse(line);
  if (!doc) return std::unexpected(NotJsonObject{doc.error().text()});
  const json& o = doc->value;
  if (!o.is_object()) return std::unexpected(NotJsonObject{"not an object"});

  const auto v_it = o.find("v");
  if (v_it == o.end() || !v_it->is_number_unsigned() ||
      v_it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(MissingEnvelope{});
  const auto v = static_cast<std::uint32_t>(v_it->get<std::uint64_t>());

  const auto type_it = o.find("type");
  if (type_it == o.end() || !type_it->is_string()) return std::unexpected(MissingEnvelope{});
  const std::string& type = type_it->get_ref<const std::string&>();

  std::optional<std::uint64_t> id;
  if (const auto id_it = o.find("id"); id_it != o.end() && id_it->is_number_unsigned())
    id = id_it->get<std::uint64_t>();

  for (std::string_view known : editor_tags) {
    if (type != known) continue;
    auto msg = read_editor(type, o);
    if (!msg) return std::unexpected(BadMessage{id, type, std::move(msg.error())});
    return Decoded{std::move(*msg), v};
  }
  return Unknown{type, id, v};
}

std::string describe(const DecodeError& error) {
  return std::visit(base::Overload{
                        [](const NotJsonObject& e) { return fmt::format("not a JSON object: {}", e.text); },
                        [](const MissingEnvelope&) { return std::string("no `v` or `type`"); },
                        [](const BadMessage& e) { return fmt::format("bad `{}` message: {}", e.type, e.error); },
                    },
                    error);
}

}  // namespace tessary::editor_host::protocol
