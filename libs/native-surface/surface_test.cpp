/*
 * Checks the default surface operations, the status and title reporting of a host, and the exact
 * JSON and text forms. RecordingServices takes the hub's place and keeps what it is told, so tests
 * can compare the calls made with what the shared map holds. Each host test builds its own map and
 * services, so no state passes from one test to another. The form tests compare whole strings, so
 * a change in key order or escaping fails them.
 */
#include "native-surface/surface.hpp"

#include "native-surface/test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tessary::native_surface {
namespace {

using testing::RecordingServices;

// A surface that provides only what every surface must.
class MinimalSurface : public NativeSurface {
 public:
  // These four overrides are the pure virtual ones. Everything else the first test calls on this
  // class therefore runs the NativeSurface default.
  base::Result<void> attach(SurfaceHost, HubWindowHandle) override { return {}; }
  void layout(const SurfacePlacement&, bool) override {}
  void put_work(const std::string&) override {}
  void detach() override {}
};

TEST(NativeSurfaceDefaults, AMinimalSurfaceQuitsAsAToolWithNothingUnsaved) {
  MinimalSurface surface;
  auto services = std::make_shared<RecordingServices>();
  SurfaceHost host("t", "s", std::make_shared<StatusMap>(), services);

  EXPECT_TRUE(surface.prepare(host, HubWindowHandle{7}).has_value());
  EXPECT_EQ(surface.unsaved(std::chrono::seconds(5)), UnsavedReport{});
  EXPECT_EQ(surface.save_all(), SaveOutcome::Saved());
  EXPECT_TRUE(surface.discard_all().has_value());
  EXPECT_EQ(surface.quit(), QuitOutcome::Quit());
  surface.focus();
  surface.occlude(true);

  auto restarted = surface.restart();
  // The assertion has to stop the test here, because reading error() from a result that holds a
  // value is undefined.
  ASSERT_FALSE(restarted.has_value());
  EXPECT_EQ(restarted.error(), "this native surface cannot restart");
  auto exported = surface.export_image();
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error(), "this native surface cannot export an image");
  // None of the defaults talks to the hub.
  EXPECT_TRUE(services->statuses().empty());
  EXPECT_TRUE(services->logs().empty());
}

TEST(SurfaceHost, StoresEveryReportThenTellsTheServices) {
  auto services = std::make_shared<RecordingServices>();
  SurfaceHost host("lumetto", "editor", std::make_shared<StatusMap>(), services);
  // A name that was never stored gives no status at all, which differs from the Starting kind a
  // default SurfaceStatus has.
  EXPECT_EQ(host.status(), std::nullopt);

  host.set_status(SurfaceStatus::Ready());
  // The repeat is deliberate: the map still holds one entry, but the services must receive two
  // equal reports, so dropping unchanged statuses would fail the comparison below.
  host.set_status(SurfaceStatus::Ready());
  EXPECT_EQ(host.status(), SurfaceStatus::Ready());
  const StatusReport ready{"lumetto", "editor", SurfaceStatus::Ready()};
  EXPECT_EQ(services->statuses(), (std::vector<StatusReport>{ready, ready}));
}

TEST(SurfaceHost, HostsOfOneSurfaceShareOneEntryWhateverTheirTool) {
  auto services = std::make_shared<RecordingServices>();
  auto statuses = std::make_shared<StatusMap>();
  SurfaceHost first("a", "shared", statuses, services);
  SurfaceHost second("b", "shared", statuses, services);
  // Shares its tool id with the first host but not its surface name, so it shows which of the two
  // selects the entry.
  SurfaceHost other("a", "other", statuses, services);

  first.set_status(SurfaceStatus::Ready());
  second.set_status(SurfaceStatus::Crashed("gone"));
  EXPECT_EQ(first.status(), SurfaceStatus::Crashed("gone"));
  // The second host's report replaced the whole entry, tool id included: "a" with Ready became "b"
  // with Crashed.
  EXPECT_EQ(statuses->get("shared"), (StatusReport{"b", "shared", SurfaceStatus::Crashed("gone")}));
  EXPECT_EQ(other.status(), std::nullopt);

  // A copy shares the map and the services.
  SurfaceHost copy = first;
  // Setting through the copy and reading through the second host proves that both reach the same
  // map.
  copy.set_status(SurfaceStatus::Exited());
  EXPECT_EQ(second.status(), SurfaceStatus::Exited());
  // One Ready, one Crashed and one Exited make three, the last sent through the copy, so its
  // services are the shared ones as well.
  EXPECT_EQ(services->statuses().size(), 3u);
}

TEST(SurfaceHost, StatusChangedRunsAfterTheReportIsStoredAndMayReadTheMap) {
  auto services = std::make_shared<RecordingServices>();
  SurfaceHost host("t", "s", std::make_shared<StatusMap>(), services);
  std::optional<SurfaceStatus> seen;
  // Runs inside set_status and locks the map again through status(). The mutex is not recursive,
  // so this works only because store has released it before the services are called.
  services->on_status = [&](const StatusReport&) { seen = host.status(); };
  host.set_status(SurfaceStatus::NotResponding());
  EXPECT_EQ(seen, SurfaceStatus::NotResponding());
}

TEST(SurfaceHost, SetTitleReportsWithoutStoring) {
  auto services = std::make_shared<RecordingServices>();
  SurfaceHost host("lumetto", "editor", std::make_shared<StatusMap>(), services);
  host.set_title("photo.lum", true, 3);
  EXPECT_EQ(services->titles(),
            (std::vector<TitleChange>{{"lumetto", "editor", "photo.lum", true, 3}}));
  // The title went to the services alone, so the surface still has no entry in the map.
  EXPECT_EQ(host.status(), std::nullopt);
}

TEST(StatusReportJson, KeysInDeclaredOrderAndReasonOnlyWhereTheStatusHasOne) {
  const struct {
    SurfaceStatus status;
    const char* json;
  } cases[] = {
      {SurfaceStatus::NotInstalled("Install Lumetto first."),
       R"({"toolId":"lumetto","surface":"editor","status":"not_installed",)"
       R"("reason":"Install Lumetto first."})"},
      {SurfaceStatus::Starting(), R"({"toolId":"lumetto","surface":"editor","status":"starting"})"},
      {SurfaceStatus::Ready(), R"({"toolId":"lumetto","surface":"editor","status":"ready"})"},
      {SurfaceStatus::NotResponding(),
       R"({"toolId":"lumetto","surface":"editor","status":"not_responding"})"},
      {SurfaceStatus::Crashed("exit code 3"),
       R"({"toolId":"lumetto","surface":"editor","status":"crashed","reason":"exit code 3"})"},
      {SurfaceStatus::Exited(), R"({"toolId":"lumetto","surface":"editor","status":"exited"})"},
  };
  for (const auto& c : cases) {
    // An ordered_json keeps keys in the order to_json assigns them, so moving an assignment there
    // changes the text and fails the case.
    const nlohmann::ordered_json j = StatusReport{"lumetto", "editor", c.status};
    EXPECT_EQ(j.dump(), c.json);
  }
  // As log data the same object comes out in byte order.
  const nlohmann::json data = StatusReport{"t", "s", SurfaceStatus::Crashed("x")};
  // The plain json type sorts its keys, so "reason" moves from last place to first although the
  // same to_json filled the object.
  EXPECT_EQ(data.dump(), R"({"reason":"x","status":"crashed","surface":"s","toolId":"t"})");
}

TEST(RecordJson, TitleChangeAndUnsavedRecordsKeepTheirDeclaredKeyOrder) {
  const nlohmann::ordered_json title = TitleChange{"lumetto", "editor", "a \"b\"", false, 2};
  EXPECT_EQ(
      title.dump(),
      R"({"toolId":"lumetto","surface":"editor","title":"a \"b\"","dirty":false,"documents":2})");

  // The report is nested here but its fields appear beside "toolId" in the JSON, with "documents"
  // last although it is set first. A document without a path keeps its key with the value null.
  const ToolUnsaved tool{
      .tool_id = "lumetto",
      .report = {.documents = {{"Untitled", std::nullopt}, {"photo", "/home/u/photo.lum"}},
                 .dirty = true,
                 .unknown = false},
  };
  const nlohmann::ordered_json j = tool;
  EXPECT_EQ(j.dump(),
            R"({"toolId":"lumetto","dirty":true,"unknown":false,"documents":[)"
            R"({"title":"Untitled","path":null},{"title":"photo","path":"/home/u/photo.lum"}]})");
}

TEST(OutcomeTextForms, VariantNameThenItsDataInParentheses) {
  EXPECT_EQ(text_form(SaveOutcome::Saved()), "Saved");
  EXPECT_EQ(text_form(SaveOutcome::Cancelled()), "Cancelled");
  // The input holds a quote, a backslash, a newline and a control character. The first three
  // become backslash escapes, and the character with value 1 becomes a u escape with its number in
  // braces.
  EXPECT_EQ(text_form(SaveOutcome::Failed("disk \"full\"\\\n\x01")),
            R"(Failed("disk \"full\"\\\n\u{1}"))");
  // An empty list still prints its brackets, so Unsaved without documents stays distinct from
  // Saved.
  EXPECT_EQ(text_form(SaveOutcome::Unsaved({})), "Unsaved([])");
  EXPECT_EQ(text_form(SaveOutcome::Unsaved({{"a", "/x/a"}, {"b", std::nullopt}})),
            R"(Unsaved([UnsavedDocument { title: "a", path: Some("/x/a") }, )"
            R"(UnsavedDocument { title: "b", path: None }]))");
  EXPECT_EQ(text_form(QuitOutcome::Quit()), "Quit");
  EXPECT_EQ(text_form(QuitOutcome::Cancelled()), "Cancelled");
  EXPECT_EQ(text_form(QuitOutcome::Failed("no link")), R"(Failed("no link"))");
  EXPECT_EQ(text_form(HubWindowAction::HideApp), "HideApp");
  EXPECT_EQ(text_form(HubWindowAction::Minimize), "Minimize");
}

}  // namespace
}  // namespace tessary::native_surface
