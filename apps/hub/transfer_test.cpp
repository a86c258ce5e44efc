/*
 * Exercises the transfer store from the text of its header down to the one handover of its bytes.
 * The cases move from parsing the x-tessary-meta value, through put, take and stats on a bare
 * TransferState, to put_command, which checks header and body together, and take_for_native, which
 * also emits an event. A test that stores something builds its own TransferState, so its handles
 * start at xfer-1. Inside a test the order of the calls matters, because the counter and the byte
 * total carry over from one put to the next.
 */
#include "hub/transfer.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tessary::hub {
namespace {

// An absent width and an explicit null both come out as `-`, an unknown key is ignored, and an
// array is read in the order name, mime, width, height, to. A name of one space or a `to` of
// U+3000 counts as empty. 4294967296 is one more than a u32 holds. Columns count from 1: column 18
// is the closing quote of the second `name`, column 34 the stray x.
TEST(TransferMeta, ReadingTable) {
  struct Case {
    std::string header;
    std::string outcome;  // "name|mime|width|height|to", or the error text
  } cases[] = {
      {R"({"name":"a.png","mime":"image/png","to":"lumetto"})", "a.png|image/png|-|-|lumetto"},
      {R"( {"name":"a.png","mime":"image/png","to":"lumetto","width":null,"height":7,"extra":1} )",
       "a.png|image/png|-|7|lumetto"},
      {R"(["a.png","image/png",1,2,"lumetto"])", "a.png|image/png|1|2|lumetto"},
      {R"({"name":" ","mime":"image/png","to":"lumetto"})", "x-tessary-meta needs non-empty name, mime and to"},
      {R"({"name":"a","mime":"m","to":"\u3000"})", "x-tessary-meta needs non-empty name, mime and to"},
      {R"({"name":"a","mime":"m","to":"t","width":-1})",
       "x-tessary-meta is not valid JSON meta: invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","mime":"m","to":"t","width":1.5})",
       "x-tessary-meta is not valid JSON meta: invalid type: floating point `1.5`, expected u32"},
      {R"({"name":"a","mime":"m","to":"t","width":4294967296})",
       "x-tessary-meta is not valid JSON meta: invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","mime":"m"})", "x-tessary-meta is not valid JSON meta: missing field `to`"},
      {R"({"name":"a","name":"b","mime":"m","to":"t"})",
       "x-tessary-meta is not valid JSON meta: duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","mime":"m","to":"t"} x)",
       "x-tessary-meta is not valid JSON meta: trailing characters at line 1 column 34"},
  };
  for (const auto& c : cases) {
    auto meta = transfer::parse_meta(c.header);
    const auto opt = [](const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : "-"; };
    const std::string got = meta ? meta->name + "|" + meta->mime + "|" + opt(meta->width) + "|" +
                                       opt(meta->height) + "|" + meta->to
                                 : meta.error();
    EXPECT_EQ(got, c.outcome) << c.header;
  }
}

TEST(TransferStore, HandlesCountOnAndTheLimitHoldsExactly) {
  TransferState state;
  state.limit = 1000;
  const TransferMeta meta{"a", "m", std::nullopt, std::nullopt, "t"};
  EXPECT_EQ(transfer::put(state, meta, Bytes(10, 1))->handle, "xfer-1");
  EXPECT_TRUE(transfer::take(state, "xfer-1"));
  // The take gave its 10 bytes back but not its number: 990 and 10 bytes now fill the store under
  // xfer-2 and xfer-3.
  EXPECT_EQ(transfer::put(state, meta, Bytes(990, 2))->handle, "xfer-2");
  EXPECT_EQ(transfer::put(state, meta, Bytes(10, 3))->handle, "xfer-3");  // exactly the limit
  EXPECT_EQ(transfer::put(state, meta, Bytes(1, 4)).error(),
            "transfer store full: 1 bytes would bring it to 1001 bytes, over its 1000 byte limit; "
            "take or drop earlier transfers first");
  EXPECT_EQ(transfer::put(state, meta, Bytes{}).error(), "transfer_put: the body is empty");
  // Neither the put over the limit nor the empty one used up a number.
  EXPECT_EQ(state.issued, 3u);
  EXPECT_EQ(transfer::stats(state).dump(), R"({"handles":2,"bytes":1000})");
  EXPECT_FALSE(transfer::take(state, "xfer-1"));
}

// A store as the hub creates it holds at most 2 GiB at once.
TEST(TransferStore, AFreshStoreHoldsTwoGibibytes) {
  TransferState state;
  // 2147483000 + 648 = 2147483648, which is 2 GiB to the byte. The limit is left as constructed,
  // since its default is what is tested.
  state.total = 2'147'483'000;  // as if earlier transfers held that much
  const TransferMeta meta{"a", "m", std::nullopt, std::nullopt, "t"};
  const auto filled = transfer::put(state, meta, Bytes(648, 1));
  ASSERT_TRUE(filled.has_value()) << filled.error();
  EXPECT_EQ(filled->handle, "xfer-1");
  EXPECT_EQ(state.total, 2'147'483'648u);
  const auto over = transfer::put(state, meta, Bytes(1, 2));
  ASSERT_FALSE(over.has_value()) << "a put over the limit was taken as " << over->handle;
  EXPECT_EQ(over.error(),
            "transfer store full: 1 bytes would bring it to 2147483649 bytes, over its 2147483648 byte limit; "
            "take or drop earlier transfers first");
  // A refused put leaves both the total and the counter as they were.
  EXPECT_EQ(state.total, 2'147'483'648u);
  EXPECT_EQ(state.issued, 1u);
}

TEST(TransferCommand, HeaderIsCheckedBeforeTheBody) {
  TransferState state;
  native_surface::SurfaceRegistry registry(std::make_shared<test_support::QuietServices>());
  // Header and body are both missing here, and the header's error wins.
  EXPECT_EQ(transfer::put_command(state, registry, Bytes{}, {}).error(), "transfer_put needs the x-tessary-meta header");
  // The byte 0xFF occurs in no UTF-8 text, so this is refused before the JSON is looked at.
  EXPECT_EQ(transfer::put_command(state, registry, Bytes{1}, {{"x-tessary-meta", "{\"name\":\"\xFF\"}"}}).error(),
            "x-tessary-meta is not UTF-8");
  const framework::Headers headers{{"x-tessary-meta", R"({"name":"a","mime":"m","to":"nobody"})"}};
  EXPECT_EQ(transfer::put_command(state, registry, Bytes{}, headers).error(), "transfer_put: the body is empty");
  // The three refusals above took no number, so the first stored body is xfer-1. No surface was
  // registered for `nobody`, and the put goes through all the same.
  EXPECT_EQ(transfer::put_command(state, registry, Bytes{1, 2}, headers)->dump(), R"({"handle":"xfer-1","byteLength":2})");
}

TEST(TransferForNative, TakesOnceAndAnnouncesIt) {
  test_support::FakeApp app;
  TransferState state;
  ASSERT_TRUE(transfer::put(state, {"a", "m", 3, std::nullopt, "lumetto"}, Bytes{7}));
  auto item = transfer::take_for_native(app, state, "xfer-1");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->meta.width, 3u);
  EXPECT_FALSE(transfer::take_for_native(app, state, "xfer-1"));
  // Two calls but one event: the second take found nothing and announced nothing.
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].second, R"({"handle":"xfer-1"})");
}

}  // namespace
}  // namespace tessary::hub
