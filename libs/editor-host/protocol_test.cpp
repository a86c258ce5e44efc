/*
 * Pins the link's wire format from both sides. The encoding test compares whole lines byte for
 * byte, so key order, omitted members, number forms and escapes are all part of what is fixed. The
 * decoding tests feed in raw lines and check which defaults apply, what is ignored and how a
 * faulty line is classified, including the text that describes it. The larger tests run over
 * tables of cases and name the current case in any failure, so a new case is usually one more row.
 */
#include "editor-host/protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::editor_host::protocol {
namespace {

// Covers each kind of hub message at least once; those with optional parts appear with and without
// them.
TEST(ProtocolEncode, LinesHaveTheirKeysInByteOrderAndOmitWhatIsNone) {
  // JSON cannot express this value, so the cases that use it expect null.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    HubMsg msg;
    // The expected text without its line feed, which the loop adds.
    const char* line;
  };
  // A few rows show more than their name says. The full welcome has sorted keys inside "place"
  // too, although the struct begins with x and y. The ping carries the largest 64-bit number,
  // which would be rounded if it passed through a double. The control characters \x01 and \x1f are
  // escaped while \x7f is copied. In the damaged text, \xff and \xfe give one replacement
  // character each, but the cut sequence \xe2\x82 gives a single one for both bytes. The result
  // reply is built with z before a and comes out sorted.
  const Case cases[] = {
      {"bare welcome", Welcome{1, "0.1.7", 42, std::nullopt, {}, std::nullopt, std::nullopt},
       R"({"hub_keys":[],"hub_pid":42,"hub_version":"0.1.7","protocol":1,"type":"welcome","v":1})"},
      {"full welcome",
       Welcome{1, "0.1.7", 42, WindowRef{WindowKind::X11, 77}, {"Cmd+T", "Cmd+W"}, 10.0,
               InitialState{Place{-5, 6, 800, 600, 2.0}, Visibility::Parked}},
       R"({"corner_radius":10.0,"hub_keys":["Cmd+T","Cmd+W"],"hub_pid":42,"hub_version":"0.1.7",)"
       R"("initial":{"place":{"height":600,"scale":2.0,"width":800,"x":-5,"y":6},"visibility":"parked"},)"
       R"("owner":{"kind":"x11","value":77},"protocol":1,"type":"welcome","v":1})"},
      {"welcome without place", Welcome{1, "1", 1, std::nullopt, {}, nan, InitialState{std::nullopt, Visibility::Shown}},
       R"({"corner_radius":null,"hub_keys":[],"hub_pid":1,"hub_version":"1","initial":{"visibility":"shown"},"protocol":1,"type":"welcome","v":1})"},
      {"signed out", Account{false, {}, {}, {}, {}}, R"({"signed_in":false,"type":"account","v":1})"},
      {"signed in", Account{true, "tok", "u1", "a@b.c", "2026-01-02T03:04:05Z"},
       R"({"email":"a@b.c","expires_at":"2026-01-02T03:04:05Z","signed_in":true,"token":"tok","type":"account","user_id":"u1","v":1})"},
      {"place", Place{-10, -20, 30, 40, 1.5}, R"({"height":40,"scale":1.5,"type":"place","v":1,"width":30,"x":-10,"y":-20})"},
      {"place nan", Place{0, 0, 1, 1, nan}, R"({"height":1,"scale":null,"type":"place","v":1,"width":1,"x":0,"y":0})"},
      {"place infinite", Place{0, 0, 1, 1, std::numeric_limits<double>::infinity()},
       R"({"height":1,"scale":null,"type":"place","v":1,"width":1,"x":0,"y":0})"},
      {"place whole scale", Place{0, 0, 1, 1, 1.0}, R"({"height":1,"scale":1.0,"type":"place","v":1,"width":1,"x":0,"y":0})"},
      {"ping", Ping{18446744073709551615ULL}, R"({"seq":18446744073709551615,"type":"ping","v":1})"},
      {"show", Show{true}, R"({"activate":true,"type":"show","v":1})"},
      {"park", Park{}, R"({"type":"park","v":1})"},
      {"hide", Hide{}, R"({"type":"hide","v":1})"},
      {"focus", Focus{}, R"({"type":"focus","v":1})"},
      {"refuse", Refuse{"no \"range\"\n"}, R"({"reason":"no \"range\"\n","type":"refuse","v":1})"},
      {"control characters", Refuse{"tab\there \x01 \x1f del\x7f"},
       "{\"reason\":\"tab\\there \\u0001 \\u001f del\x7f\",\"type\":\"refuse\",\"v\":1}"},
      {"bytes that are not UTF-8", Refuse{"bad \xff\xfe end, cut \xe2\x82"},
       "{\"reason\":\"bad \xef\xbf\xbd\xef\xbf\xbd end, cut \xef\xbf\xbd\",\"type\":\"refuse\",\"v\":1}"},
      {"place small scale", Place{0, 0, 1, 1, 2.5e-5}, R"({"height":1,"scale":2.5e-05,"type":"place","v":1,"width":1,"x":0,"y":0})"},
      {"welcome large radius", Welcome{1, "1", 1, std::nullopt, {"a\"b"}, 1e21, std::nullopt},
       R"({"corner_radius":1e+21,"hub_keys":["a\"b"],"hub_pid":1,"hub_version":"1","protocol":1,"type":"welcome","v":1})"},
      {"import unnamed", ImageImport{3, "/t/a.png", ImportAs::Layer, std::nullopt},
       R"({"as":"layer","id":3,"path":"/t/a.png","type":"image_import","v":1})"},
      {"import named", ImageImport{3, "/t/a.png", ImportAs::Document, "Bild ä"},
       R"({"as":"document","id":3,"name":"Bild ä","path":"/t/a.png","type":"image_import","v":1})"},
      {"export", ImageExport{4, "/t/o.png", ExportWhat::Selection},
       R"({"id":4,"path":"/t/o.png","type":"image_export","v":1,"what":"selection"})"},
      {"query", QueryUnsaved{5}, R"({"id":5,"type":"query_unsaved","v":1})"},
      {"save", SaveAll{6}, R"({"id":6,"type":"save_all","v":1})"},
      {"discard", DiscardAll{7}, R"({"id":7,"type":"discard_all","v":1})"},
      {"quit", Quit{8}, R"({"id":8,"type":"quit","v":1})"},
      {"bare reply", Reply{9, true, std::nullopt, std::nullopt}, R"({"id":9,"ok":true,"type":"reply","v":1})"},
      {"error reply", Reply{9, false, std::nullopt, ErrorBody{"unknown_type", "unknown message type x"}},
       R"({"error":{"code":"unknown_type","message":"unknown message type x"},"id":9,"ok":false,"type":"reply","v":1})"},
      {"result reply", Reply{1, true, nlohmann::json{{"z", 1}, {"a", 2}}, std::nullopt},
       R"({"id":1,"ok":true,"result":{"a":2,"z":1},"type":"reply","v":1})"},
      {"result reply with a damaged text", Reply{1, true, nlohmann::json{{"t", "x\xff"}}, std::nullopt},
       "{\"id\":1,\"ok\":true,\"result\":{\"t\":\"x\xef\xbf\xbd\"},\"type\":\"reply\",\"v\":1}"},
  };
  for (const auto& c : cases) {
    // The cases share one comparison, so the name is what tells them apart when it fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(1, c.msg), std::string(c.line) + "\n");
  }
  // The version comes from the argument and not from link_version, so 7 is written as given.
  EXPECT_EQ(encode(7, Park{}), "{\"type\":\"park\",\"v\":7}\n");
}

TEST(ProtocolDecode, HelloDefaultsAndNulls) {
  // The smallest hello that is accepted: both protocol numbers and a window whose value is left
  // out.
  auto d = decode_editor(R"({"type":"hello","v":1,"protocol":1,"protocol_min":1,"window":{"kind":"none"}})");
  // ASSERT leaves the test on failure, so the result is not dereferenced when it holds an error.
  // The later tests guard their results in the same way.
  ASSERT_TRUE(d.has_value());
  const auto& msg = std::get<Decoded>(*d);
  const auto& h = std::get<Hello>(msg.msg);
  EXPECT_EQ(msg.v, 1u);
  EXPECT_EQ(h.editor, "");
  EXPECT_EQ(h.editor_version, "");
  EXPECT_EQ(h.engine_version, "");
  EXPECT_EQ(h.platform, "");
  EXPECT_EQ(h.pid, 0u);
  // The default is 1.0, not zero: a member that is absent leaves the struct's own initial value in
  // place.
  EXPECT_EQ(h.scale, 1.0);
  EXPECT_FALSE(h.token.has_value());
  EXPECT_TRUE(h.features.empty());
  EXPECT_EQ(h.window, (WindowRef{WindowKind::None, 0}));

  // Members come in no special order, since sorted keys are a rule for written lines alone. The
  // integer 2 is accepted for the floating-point scale, and the member "unknown" is passed over
  // without a fault. Protocol 3 is above link_version and is still decoded; judging it is not the
  // decoder's task.
  auto full = decode_editor(
      R"({"type":"hello","v":1,"protocol":3,"protocol_min":1,"window":{"kind":"x11","value":4194305},"token":"t",)"
      R"("features":["unsaved","image_export"],"scale":2,"pid":99,"editor_version":"9.1","unknown":[1]})");
  ASSERT_TRUE(full.has_value());
  const auto& f = std::get<Hello>(std::get<Decoded>(*full).msg);
  EXPECT_EQ(f.window, (WindowRef{WindowKind::X11, 4194305}));
  EXPECT_EQ(f.token, "t");
  EXPECT_EQ(f.features, (std::vector<std::string>{"unsaved", "image_export"}));
  EXPECT_EQ(f.scale, 2.0);
  EXPECT_EQ(f.pid, 99u);
  EXPECT_EQ(f.protocol, 3u);

  // For the token, null means the same as absent. A plain string field such as "platform" refuses
  // null, as the fault table below shows.
  auto null_token = decode_editor(R"({"type":"hello","v":1,"protocol":1,"protocol_min":1,"window":{"kind":"none"},"token":null})");
  ASSERT_TRUE(null_token.has_value());
  EXPECT_FALSE(std::get<Hello>(std::get<Decoded>(*null_token).msg).token.has_value());
}

TEST(ProtocolDecode, SmallMessagesAndTheirDefaults) {
  // A title message without any fields is valid, because none of them is required.
  auto title = decode_editor(R"({"type":"title","v":1})");
  ASSERT_TRUE(title.has_value());
  const auto& t = std::get<Title>(std::get<Decoded>(*title).msg);
  EXPECT_EQ(t.title, "");
  EXPECT_FALSE(t.dirty);
  EXPECT_EQ(t.documents, 0u);

  struct Case {
    const char* line;
    QuitSource source;
  };
  // "keyboard" is not a known source and "other" is, yet both give Other, so the two cannot be
  // told apart after decoding.
  for (const auto& c : {Case{R"({"type":"quit_request","v":1,"source":"keyboard"})", QuitSource::Other},
                        Case{R"({"type":"quit_request","v":1,"source":"menu"})", QuitSource::Menu},
                        Case{R"({"type":"quit_request","v":1,"source":"shortcut"})", QuitSource::Shortcut},
                        Case{R"({"type":"quit_request","v":1,"source":"window"})", QuitSource::Window},
                        Case{R"({"type":"quit_request","v":1,"source":"other"})", QuitSource::Other}}) {
    SCOPED_TRACE(c.line);
    auto d = decode_editor(c.line);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(std::get<QuitRequest>(std::get<Decoded>(*d).msg).source, c.source);
  }

  auto pong = decode_editor(R"({"type":"pong","v":1,"seq":5,"id":12})");  // "id" on a pong is ignored
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(std::get<Pong>(std::get<Decoded>(*pong).msg).seq, 5u);

  // Three rules in one line: a null result is read as absent, an error body needs just its code,
  // and the missing message becomes empty text.
  auto reply = decode_editor(R"({"type":"reply","v":1,"id":3,"ok":false,"result":null,"error":{"code":"cancelled"}})");
  ASSERT_TRUE(reply.has_value());
  const auto& r = std::get<Reply>(std::get<Decoded>(*reply).msg);
  EXPECT_EQ(r.id, 3u);
  EXPECT_FALSE(r.result.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, "cancelled");
  EXPECT_EQ(r.error->message, "");
  // The fallback is an empty object even though the reply says that it failed.
  EXPECT_EQ(r.result_or_empty(), nlohmann::json::object());

  // A repeated key is not a fault: the last value wins, so "b" replaces "a".
  auto twice = decode_editor(R"({"type":"attention","v":1,"reason":"a","reason":"b"})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(std::get<Attention>(std::get<Decoded>(*twice).msg).reason, "b");

  // Neither message has fields, so the stray "x" does no harm. The second line also shows that
  // version 2 is accepted by the decoder.
  for (const char* line : {R"({"type":"app_hide","v":1,"x":[1]})", R"({"type":"app_minimize","v":2})"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(decode_editor(line).has_value());
  }
}

TEST(ProtocolDecode, FaultsAreClassified) {
  // The first three follow the order of the alternatives in DecodeError, because the loop compares
  // them with the variant's index. Unk stands last, since an unknown tag is not an error and has
  // no index there.
  enum Kind { NotObject, Envelope, Bad, Unk };
  struct Case {
    const char* line;
    Kind kind;
    const char* text;  // what describe() gives, or the unknown type
  };
  // The rows follow the order of the checks: first the JSON itself, then the envelope, then the
  // fields. The numbers sit just past a limit: 4294967296 is one more than 32 unsigned bits can
  // hold, and 9223372036854775808 is one more than a signed 64-bit value can hold. As a version
  // the first spoils the envelope, but as a document count it makes a bad message, because the tag
  // is known by then. "Hello" is unknown since tags are compared with their case.
  const Case cases[] = {
      {"", NotObject, "not a JSON object: "},
      {"[1,2]", NotObject, "not a JSON object: not an object"},
      {"{\"type\":", NotObject, "not a JSON object: "},
      {R"({"type":"pong","v":1.0,"seq":1})", Envelope, "no `v` or `type`"},
      {R"({"type":"pong","v":-1,"seq":1})", Envelope, "no `v` or `type`"},
      {R"({"type":"pong","v":4294967296,"seq":1})", Envelope, "no `v` or `type`"},
      {R"({"type":"pong","v":"1","seq":1})", Envelope, "no `v` or `type`"},
      {R"({"type":"pong","seq":1})", Envelope, "no `v` or `type`"},
      {R"({"type":7,"v":1})", Envelope, "no `v` or `type`"},
      {R"({"v":1})", Envelope, "no `v` or `type`"},
      {R"({"type":"pong","v":1})", Bad, "bad `pong` message: missing field `seq`"},
      {R"({"type":"hello","v":1,"protocol":1,"protocol_min":1,"window":{"kind":"none"},"platform":null})", Bad,
       "bad `hello` message: invalid type: null, expected a string"},
      {R"({"type":"hello","v":1,"protocol":1,"protocol_min":1})", Bad, "bad `hello` message: missing field `window`"},
      {R"({"type":"hello","v":1,"protocol":1,"protocol_min":1,"window":{"kind":"wayland"}})", Bad,
       "bad `hello` message: unknown variant `wayland`, expected one of `hwnd`, `nswindow`, `none`, `x11`"},
      {R"({"type":"hello","v":1,"protocol":1,"protocol_min":1,"window":{"kind":"x11","value":9223372036854775808}})",
       Bad, "bad `hello` message: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"hello","v":1,"protocol":-1,"protocol_min":1,"window":{"kind":"none"}})", Bad,
       "bad `hello` message: invalid value: integer `-1`, expected u32"},
      {R"({"type":"quit_request","v":1,"source":3})", Bad, "bad `quit_request` message: invalid type: integer `3`, expected a quit source"},
      {R"({"type":"reply","v":1,"ok":true})", Bad, "bad `reply` message: missing field `id`"},
      {R"({"type":"reply","v":1,"id":2})", Bad, "bad `reply` message: missing field `ok`"},
      {R"({"type":"reply","v":1,"id":2,"ok":true,"error":{"message":"m"}})", Bad, "bad `reply` message: missing field `code`"},
      {R"({"type":"title","v":1,"documents":4294967296})", Bad,
       "bad `title` message: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"Hello","v":1})", Unk, "Hello"},
      {R"({"type":"nope","v":1,"id":"7"})", Unk, "nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto d = decode_editor(c.line);
    // An unknown tag is on the success side of the result, so it is handled before the error
    // checks.
    if (c.kind == Unk) {
      ASSERT_TRUE(d.has_value());
      const auto& u = std::get<Unknown>(*d);
      EXPECT_EQ(u.type, c.text);
      // Holds for both rows, for different reasons: the first has no id, and the second has "7", a
      // string, which is not taken as one.
      EXPECT_FALSE(u.id.has_value());
      continue;
    }
    ASSERT_FALSE(d.has_value());
    // Relies on the enum's values 0, 1 and 2 matching NotJsonObject, MissingEnvelope and
    // BadMessage.
    EXPECT_EQ(d.error().index(), static_cast<std::size_t>(c.kind));
    // Compares just the beginning, because the rows for broken JSON leave out the parser's own
    // words after the colon.
    EXPECT_TRUE(describe(d.error()).starts_with(c.text)) << describe(d.error());
  }

  // The table checks only the prefix for an empty line; this adds that the parser's text gives the
  // position.
  auto empty = decode_editor("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(describe(empty.error()).find("line 1 column 0"), std::string::npos) << describe(empty.error());

  // The counterpart of the "7" row: a numeric id is kept for an unknown tag, together with the
  // line's version.
  auto with_id = decode_editor(R"({"type":"nope","v":3,"id":9})");
  ASSERT_TRUE(with_id.has_value());
  EXPECT_EQ(std::get<Unknown>(*with_id).id, 9u);
  EXPECT_EQ(std::get<Unknown>(*with_id).v, 3u);

  // A key message without its required "accel" is bad, but its id 4 is still reported. "id" is not
  // one of that message's own fields; the decoder picks it up before reading those.
  auto bad_with_id = decode_editor(R"({"type":"key","v":1,"id":4})");
  ASSERT_FALSE(bad_with_id.has_value());
  EXPECT_EQ(std::get<BadMessage>(bad_with_id.error()).id, 4u);
}

}  // namespace
}  // namespace tessary::editor_host::protocol
