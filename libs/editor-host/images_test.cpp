// Image names, and imports and exports against the real stand-in.

#include "editor-host/images.hpp"

#include "editor-host/editor.hpp"
#include "editor-host/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tessary::editor_host {
namespace {

using namespace std::chrono_literals;
using native_surface::SurfaceStatus;
using native_surface::WorkItem;
using nlohmann::json;
using test::EditorRig;
using test::events_named;
using test::Knobs;
namespace fs = std::filesystem;

// The rows pin the order of choice. A known type wins over the name, so "image/jpeg" with
// "photo.PNG" gives "jpg". The type is compared exactly, so "Image/PNG" is unknown and "x.GIF"
// supplies "gif" in lower case. With neither, the answer is "png".
TEST(ImageNames, Extension) {
  struct Case {
    const char* mime;
    const char* name;
    const char* want;
  };
  // Several rows mark the edges of the name rule. "p.12345678" has 8 characters after the dot and
  // keeps them, while the 9 of "p.123456789" fall back to "png". A leading dot alone, as in
  // ".profile", starts no extension. A dot in a folder name does not count, so "dir.d/file" gives
  // "png". A closing "." component is skipped, so "a.Txt/." gives "txt", but a closing ".." is
  // not, so "a.txt/.." gives "png".
  const Case cases[] = {
      {"image/png", "x", "png"},           {"image/gif", "x", "gif"},
      {"image/bmp", "x", "bmp"},           {"image/jpeg", "photo.PNG", "jpg"},
      {"image/webp", "x", "webp"},         {"image/tiff", "x.tiff", "tif"},
      {"Image/PNG", "x.GIF", "gif"},       {"image/svg+xml", "logo.SVG", "svg"},
      {"application/octet-stream", "archive.tar.gz", "gz"},
      {"text/plain", ".profile", "png"},   {"text/plain", "scan", "png"},
      {"text/plain", "picture.verylongext", "png"},
      {"text/plain", "p.12345678", "12345678"},
      {"text/plain", "p.123456789", "png"}, {"text/plain", "a.b-c", "png"},
      {"text/plain", "trailing.", "png"},  {"text/plain", "dir.d/file", "png"},
      {"text/plain", "dir/shot.JPEG", "jpeg"},
      {"text/plain", "", "png"},           {"text/plain", "/", "png"},
      {"text/plain", "..", "png"},         {"text/plain", "a.txt/..", "png"},
      {"text/plain", "a.Txt/.", "txt"},    {"text/plain", "caf\xc3\xa9.\xc3\xa9", "png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mime) + " " + c.name);
    EXPECT_EQ(images::extension(c.mime, c.name), c.want);
  }
}

// The extension must come off before the white space is trimmed: "  Sketch 2 .png" first becomes "
// Sketch 2 " and then "Sketch 2". Trimming first would leave the inner space at the end of the
// name.
TEST(ImageNames, ExportName) {
  struct Case {
    const char* title;
    const char* want;
  };
  // Just the last extension goes, so "Poster.final.tif" keeps "Poster.final", and ".hidden" counts
  // as a whole name without one. " .psd" leaves a single space, which trims to nothing and gives
  // the fallback name. A closing slash is passed over, so "a/b/" is named after "b".
  const Case cases[] = {
      {"Holiday.psd", "Holiday.png"},
      {"folder/Poster.final.tif", "Poster.final.png"},
      {"   ", "Lumetto.png"},
      {"", "Lumetto.png"},
      {"/", "Lumetto.png"},
      {".", "Lumetto.png"},
      {".hidden", ".hidden.png"},
      {"Untitled", "Untitled.png"},
      {"  Sketch 2 .png", "Sketch 2.png"},
      {"\xe3\x80\x80Wide\xc2\xa0.jpg", "Wide.png"},  // ideographic and no-break spaces
      {"\xe2\x80\x8bZero.jpg", "\xe2\x80\x8bZero.png"},  // a zero-width space is no white space
      {"a/b/", "b.png"},
      {" .psd", "Lumetto.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(images::export_name(c.title), c.want);
  }
}

WorkItem png_item(const std::string& name) { return WorkItem{name, "image/png", {1, 2, 3}, std::nullopt, std::nullopt}; }

// The error code keeps a missing folder from throwing: the iterator is then at its end and the
// list is empty. An empty result therefore means either no files or no folder at all.
std::vector<std::string> work_files(EditorRig& rig) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(rig.dir / "work", ec)) names.push_back(entry.path().filename());
  return names;
}

// Offers made before the handshake is complete must be held and then imported without a second
// offer. The test then exports, to show that both directions draw on one file counter.
TEST(EditorImages, WorkOfferedBeforeTheWelcomeIsImportedAfterItThenExportsCountOn) {
  // This first rig is never attached. It lends its folder to the control pipe, whose path has to
  // be in the knobs before the second rig is built.
  EditorRig setup_only;
  test::ControlPipe control(setup_only.dir / "control");
  EditorRig rig(Knobs{{"STANDIN_HELLO", "late:300"}, {"STANDIN_CONTROL", control.path()}});
  rig.services->add_work("xfer-1", png_item("a.png"));
  rig.services->add_work("xfer-2", WorkItem{"b.JPG", "application/octet-stream", {9}, std::nullopt, std::nullopt});
  rig.editor->attach(rig.host);
  // The wait is for the connection and not for the ready status, because both handles have to be
  // offered while the hello is still held back. Waiting for ready would make the queueing check
  // below fail.
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-connected")));
  rig.editor->put_work("xfer-1");
  rig.editor->put_work("xfer-2");
  // Index 1 is the second offer: the two calls are made in turn from this thread, and each logs
  // its own queued line.
  EXPECT_EQ(events_named(rig.logs(), "lumetto-work-queued")[1].data,
            (json{{"handle", "xfer-2"}, {"reason", "not ready"}}));
  ASSERT_TRUE(rig.services->logs.wait_for(test::count_of("lumetto-import", 2)));
  const auto work = rig.dir / "work";
  const std::string out = rig.output(1);
  // The two imports ran side by side: each took the next number.
  const bool first_a = out.find("imported " + (work / "in-1-1.png").string() + " 3 a.png") != std::string::npos &&
                       out.find("imported " + (work / "in-1-2.jpg").string() + " 1 b.JPG") != std::string::npos;
  // The mirror case, in which b.JPG took number 1. Its type is not a known image type, so the
  // file's "jpg" comes from the name in lower case, while the name passed to the editor stays
  // "b.JPG".
  const bool first_b = out.find("imported " + (work / "in-1-2.png").string() + " 3 a.png") != std::string::npos &&
                       out.find("imported " + (work / "in-1-1.jpg").string() + " 1 b.JPG") != std::string::npos;
  EXPECT_TRUE(first_a || first_b) << out;
  for (const auto& line : events_named(rig.logs(), "lumetto-import")) {
    SCOPED_TRACE(line.data.dump());
    EXPECT_EQ(line.data["ok"], true);
    EXPECT_EQ(line.data["error"], nullptr);
    EXPECT_TRUE(line.data["document"].get<std::string>().starts_with("doc-"));
    EXPECT_TRUE(line.data["ms"].is_number_integer());
  }
  EXPECT_TRUE(work_files(rig).empty());

  // The export takes the next number, and its name from the document's title.
  control.send("title 1 1 Holiday.psd");
  ASSERT_TRUE(rig.services->titles.wait_for([](const auto& t) { return !t.empty(); }));
  auto image = rig.editor->export_image();
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->name, "Holiday.png");
  EXPECT_EQ(image->mime, "image/png");
  EXPECT_EQ(image->bytes.size(), 70u);
  EXPECT_EQ(image->width, 1u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_NE(rig.output(1).find("exported " + (work / "out-1-3.png").string()), std::string::npos);
  EXPECT_TRUE(work_files(rig).empty());
  const auto exported = events_named(rig.logs(), "lumetto-export");
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].data["bytes"], 70);
  EXPECT_EQ(exported[0].data["ok"], true);
  EXPECT_EQ(exported[0].data["error"], nullptr);
}

TEST(EditorImages, ImportFailures) {
  struct Case {
    const char* name;
    Knobs knobs;
    const char* error;
    Duration limit;
  };
  // Each row ends an import in another way: by the time limit, by a refusal, or by the loss of the
  // link. The refusal shows how the text is put together: the command, the message, then the code
  // in brackets, as in "import: not an image (format)".
  const Case cases[] = {
      {"no answer in time", {{"STANDIN_SILENT", "image_import"}}, "Lumetto did not answer in time", 300ms},
      {"refused", {{"STANDIN_REPLY_image_import", R"({"ok":false,"error":{"code":"format","message":"not an image"}})"}},
       "import: not an image (format)", 10s},
      {"link closed", {{"STANDIN_EXIT_ON", "image_import:5"}}, "Lumetto's link closed", 10s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorRig rig(c.knobs, [&](EditorConfig& config) {
      // The export limit bounds imports too, which is why 300 ms here is enough to end the silent
      // row quickly.
      config.export_timeout = c.limit;
      // The long delay keeps a new launch from starting while the row with the closed link is
      // still being checked.
      config.restart_delay = 10s;
    });
    rig.services->add_work("xfer-1", png_item("a.png"));
    rig.editor->attach(rig.host);
    // Once the editor is ready the offer is imported directly instead of being queued, so the
    // limit and the failure belong to the import itself.
    ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
    rig.editor->put_work("xfer-1");
    ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-import")));
    const auto line = events_named(rig.logs(), "lumetto-import")[0].data;
    EXPECT_EQ(line["ok"], false);
    EXPECT_EQ(line["error"], c.error);
    EXPECT_EQ(line["name"], "a.png");
    EXPECT_EQ(line["bytes"], 3);
    EXPECT_EQ(line["document"], nullptr);
    EXPECT_TRUE(work_files(rig).empty());  // removed whatever the answer
  }
}

TEST(EditorImages, AnUnknownHandleAndAWorkFolderThatCannotBeMade) {
  EditorRig rig;
  rig.editor->attach(rig.host);
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  rig.editor->put_work("xfer-9");
  ASSERT_TRUE(rig.services->logs.wait_for(test::has_event("lumetto-import")));
  // The whole object is compared, so this line must carry no name, size or document: without bytes
  // under the handle there is nothing to report about them.
  EXPECT_EQ(events_named(rig.logs(), "lumetto-import")[0].data,
            (json{{"error", "no bytes under this handle"}, {"handle", "xfer-9"}, {"ok", false}}));

  // The work folder's place is taken by a file.
  std::ofstream(rig.dir / "work") << "x";
  const std::string cannot = "cannot create " + (rig.dir / "work").string() + ": Not a directory";
  rig.services->add_work("xfer-1", png_item("a.png"));
  rig.editor->put_work("xfer-1");
  ASSERT_TRUE(rig.services->logs.wait_for(test::count_of("lumetto-import", 2)));
  EXPECT_EQ(events_named(rig.logs(), "lumetto-import")[1].data["error"], cannot);
  // An export needs the same folder and fails with the same text. The comparison holds only if the
  // result carries an error equal to it.
  EXPECT_EQ(rig.editor->export_image(), std::unexpected(cannot));
}

TEST(EditorImages, ExportAnswers) {
  struct Case {
    const char* name;
    Knobs knobs;
    // Either the expected width and height, each of which may be absent, or the exact error text.
    base::Result<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> want;
    Duration limit = 10s;
  };
  // Each size is judged by itself: with 1920 and -1 the width is kept and the height left out.
  // 4294967296 is one more than 32 bits can hold and 2.5 is not whole, so both are dropped, while
  // 4294967295 and 0 are kept. A bad size does not fail the export. A refusal with an empty
  // message shows its code instead, giving "export: empty" without brackets.
  const Case cases[] = {
      {"sizes that do not fit are left out",
       {{"STANDIN_REPLY_image_export", R"({"ok":true,"result":{"width":1920,"height":-1}})"}},
       std::pair{std::optional<std::uint32_t>(1920), std::optional<std::uint32_t>()}},
      {"past 32 bits, or not whole",
       {{"STANDIN_REPLY_image_export", R"({"ok":true,"result":{"width":4294967296,"height":2.5}})"}},
       std::pair{std::optional<std::uint32_t>(), std::optional<std::uint32_t>()}},
      {"the largest size", {{"STANDIN_REPLY_image_export", R"({"ok":true,"result":{"width":4294967295,"height":0}})"}},
       std::pair{std::optional<std::uint32_t>(4294967295u), std::optional<std::uint32_t>(0)}},
      {"refused", {{"STANDIN_REPLY_image_export", R"({"ok":false,"error":{"code":"empty","message":""}})"}},
       std::unexpected(std::string("export: empty"))},
      {"no answer in time", {{"STANDIN_SILENT", "image_export"}},
       std::unexpected(std::string("Lumetto did not answer in time")), 300ms},
      {"an editor that cannot export", {{"STANDIN_FEATURES", "unsaved"}},
       std::unexpected(std::string("this Lumetto cannot export images to the hub"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorRig rig(c.knobs, [&](EditorConfig& config) { config.export_timeout = c.limit; });
    rig.editor->attach(rig.host);
    ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
    auto image = rig.editor->export_image();
    if (c.want) {
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(image->name, "Lumetto.png");  // no title yet
      EXPECT_EQ(std::pair(image->width, image->height), *c.want);
    } else {
      EXPECT_EQ(image, std::unexpected(c.want.error()));
    }
    // Holds for successes and failures alike: an export leaves no file behind, even when the
    // editor never answered.
    EXPECT_TRUE(work_files(rig).empty());
  }
}

// The refusal has to come from the hub itself. The error text is checked in the table above; here
// the request must be missing from the editor's output and the attempt must leave no export line
// in the log.
TEST(EditorImages, AnEditorThatCannotExportIsNotAsked) {
  EditorRig rig(Knobs{{"STANDIN_FEATURES", "unsaved"}});
  rig.editor->attach(rig.host);
  ASSERT_TRUE(rig.services->statuses.wait_for(test::last_status_is(SurfaceStatus::Ready())));
  EXPECT_FALSE(rig.editor->export_image());
  EXPECT_EQ(rig.output(1).find("image_export"), std::string::npos);
  EXPECT_TRUE(events_named(rig.logs(), "lumetto-export").empty());
}

}  // namespace
}  // namespace tessary::editor_host
