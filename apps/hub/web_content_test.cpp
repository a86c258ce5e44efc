/*
 * Exercises how the hub answers what a web page asks of its window: downloads, new windows,
 * permissions, context menu items and reloads after the page ends. The download tests first call
 * destination alone, which claims a file by creating it empty, then send on_download a request
 * followed by its end; DownloadPaths carries the chosen path or the refusal from the first to the
 * second. Recording fakes stand in for the application, opener, window and log, and the tests
 * compare what they recorded with exact values. Files are real, in temporary folders, so a claim
 * made by one case changes the name the next one gets.
 */
#include "hub/web_content.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tessary::hub::web_content {
namespace {

namespace fs = std::filesystem;
using framework::DownloadEvent;
using framework::DownloadFinished;
using framework::DownloadRequested;
using nlohmann::json;
using test_support::LogRecorder;
using test_support::FakeApp;
using test_support::RecordingOpener;
using test_support::TempDir;


// symlink_status does not follow links, so a link to an empty file does not count as one. The type
// is tested first because file_size throws for a missing path.
bool empty_regular_file(const fs::path& path) {
  return fs::is_regular_file(fs::symlink_status(path)) && fs::file_size(path) == 0;
}

// Copies the matching payloads in the order they were emitted, under the lock, so the caller can
// compare them after it is released.
std::vector<std::string> payloads(FakeApp& app, std::string_view event) {
  std::lock_guard lock(app.mutex);
  std::vector<std::string> out;
  for (const auto& [name, payload] : app.emitted)
    if (name == event) out.push_back(payload);
  return out;
}

// The cases share one folder and depend on their order: each success leaves a file that the next
// must avoid. The number goes before the last extension only, so "archive.tar.gz" gives
// "archive.tar (1).gz", while the leading dot of ".profile" starts no extension and the number
// goes to the end.
TEST(DownloadDestination, TakesTheLastNameIntoTheFolderAndNeverOverwrites) {
  TempDir downloads, elsewhere;
  // Claimed files are empty, so this content shows at the end whether one of the taken names was
  // truncated or replaced.
  for (const char* taken : {"report.pdf", "report (1).pdf", "archive.tar.gz", ".profile", "README", "name.ext"})
    test_support::write_file(downloads / taken, "kept");
  fs::create_directory(downloads / "sub");
  fs::create_symlink(elsewhere / "target.txt", downloads / "link.txt");  // dangling
  test_support::write_file(elsewhere / "x.pdf", "kept");
  const fs::path folder = downloads.path();

  // Suggestions are std::string with explicit lengths where they hold a NUL, since a plain literal
  // would be cut there. A NUL matters only in the last name: in "a\0b/d.txt" it sits in the folder
  // part, which is dropped, and "d.txt" remains.
  struct Case {
    std::string suggested;
    std::string file;  // the name chosen in the folder
  } cases[] = {
      {"report.pdf", "report (2).pdf"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"},
      {"README", "README (1)"},
      {"name.ext", "name (1).ext"},
      {"name.ext", "name (2).ext"},  // the first one's file is claimed already
      {"fresh.txt", "fresh.txt"},
      {"", "download"},
      {"/", "download (1)"},
      {"..", "download (2)"},
      {".", "download (3)"},
      {"a/..", "download (4)"},
      {"a/b.txt", "b.txt"},
      {"dir/c.txt/", "c.txt"},
      // An absolute suggestion names only a file name: nothing is written outside the folder.
      {(elsewhere / "x.pdf").string(), "x.pdf"},
      {"../../etc/passwd", "passwd"},
      {"sub", "sub (1)"},            // a folder of that name
      {"link.txt", "link (1).txt"},  // a link, even one that leads nowhere
      {"bad\xff.txt", "bad\xEF\xBF\xBD.txt"},
      // A name with a NUL byte is no file name: the system would stop reading it at the NUL.
      {std::string("re\0reportf", 10), "download (5)"},
      {std::string(".\0x", 3), "download (6)"},
      {std::string("a\0b/d.txt", 9), "d.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    auto chosen = destination(c.suggested, folder);
    // Stops the whole test, not just this case: the value is read below, and later numbers count
    // on the file this case should have made.
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, folder / c.file);
    EXPECT_TRUE(empty_regular_file(*chosen));
  }
  for (const char* taken : {"report.pdf", "report (1).pdf", "archive.tar.gz", ".profile", "README", "name.ext"})
    EXPECT_EQ(test_support::read_file(downloads / taken), "kept") << taken;
  EXPECT_EQ(test_support::read_file(elsewhere / "x.pdf"), "kept");
  // Creating the file through the dangling link would have made its target here, outside the
  // download folder.
  EXPECT_FALSE(fs::exists(elsewhere / "target.txt"));
}

// Covers a folder whose parents are missing too, no folder at all, and a path that cannot become a
// folder. The last two come back as error texts, which the download tests below expect to see
// again in the log and in the page's message.
TEST(DownloadDestination, CreatesAMissingFolderAndReportsWhatCannotBeCreated) {
  TempDir dir;
  auto created = destination("a.txt", dir / "new" / "Downloads");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, dir / "new" / "Downloads" / "a.txt");

  EXPECT_EQ(destination("a.txt", std::nullopt).error(), "no download folder");

  // A regular file stands where a parent folder is needed, so "below" cannot be made. The error
  // names the full path of the intended file, not the folder that failed.
  test_support::write_file(dir / "file", "");
  EXPECT_EQ(destination("a.txt", dir / "file" / "below").error(),
            "cannot create " + (dir / "file" / "below" / "a.txt").string() + ": Not a directory");
}

// Leaves open whether such a name is refused or replaced. What it fixes is that the search for a
// free name comes to an end and that the path returned is the one created.
TEST(DownloadDestination, ANameWithANulByteEndsAndClaimsNoOtherFile) {
  TempDir dir;
  test_support::write_file(dir / "x", "kept");
  // Before their NUL byte these name what exists (the folder itself, a file), and so would every
  // numbered candidate made from them.
  for (const std::string_view suggested : {std::string_view(".\0a", 3), std::string_view("x\0.txt", 6)}) {
    // PrintToString escapes the NUL, so the trace shows the whole suggestion.
    SCOPED_TRACE(testing::PrintToString(std::string(suggested)));
    auto chosen = destination(suggested, dir.path());
    if (!chosen) continue;
    EXPECT_EQ(chosen->native().find('\0'), std::string::npos) << "the file answered is the file made";
    EXPECT_TRUE(empty_regular_file(*chosen));
  }
  EXPECT_EQ(test_support::read_file(dir / "x"), "kept");
}

// Counts pieces, not bytes: 83 repeats of a three-byte character make 249 bytes. Zero repeats give
// an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Lengths are in bytes. ".png" leaves 251 of 255 for the stem, and 251 / 3 is 83 whole characters;
// " (1)" takes four more, and 247 / 3 is 82. In the last case ".woff2" leaves 249: 247 letters
// fit, the four-byte character would reach 251, so it goes and the "b" after it goes too.
TEST(DownloadDestination, ALongNameIsShortenedToWholeCharactersAndKeepsItsExtension) {
  TempDir downloads;
  const fs::path folder = downloads.path();
  const std::string han = "\xE6\xBC\xA2";  // one CJK character, three bytes
  const std::string at_most = repeated("n", 251) + ".txt";
  // Cases with the same suggestion come in pairs: the first claims the shortened name, the second
  // must then find room for the number. Their order therefore matters.
  struct Case {
    std::string suggested;
    std::string file;
  } cases[] = {
      // 100 CJK characters are 300 bytes: 83 of them and ".png" fit in 255.
      {repeated(han, 100) + ".png", repeated(han, 83) + ".png"},
      // Taken: the " (1)" costs the stem one more character.
      {repeated(han, 100) + ".png", repeated(han, 82) + " (1).png"},
      {repeated("a", 300) + ".jpg", repeated("a", 251) + ".jpg"},
      {repeated("a", 300) + ".jpg", repeated("a", 247) + " (1).jpg"},
      {repeated("b", 300), repeated("b", 255)},
      {repeated("b", 300), repeated("b", 251) + " (1)"},
      // Exactly 255 bytes stays whole; taken, the stem gives way to the number.
      {at_most, at_most},
      {at_most, repeated("n", 247) + " (1).txt"},
      // An extension that leaves no room for the stem is cut with it.
      {"x." + repeated("e", 300), "x." + repeated("e", 253)},
      // Taken: the number still fits, at the cost of the extension's end.
      {"x." + repeated("e", 300), "x." + repeated("e", 249) + " (1)"},
      // A character that does not fit whole is left out whole.
      {"dir/" + repeated("a", 247) + "\xF0\x9F\x98\x80" + "b.woff2", repeated("a", 247) + ".woff2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    auto chosen = destination(c.suggested, folder);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, folder / c.file);
    // The size of the native string is a count of bytes, which is how the limit is measured; a
    // count of characters would let the CJK names through too long.
    EXPECT_LE(chosen->filename().native().size(), 255u);
    EXPECT_TRUE(empty_regular_file(*chosen));
  }
}

// Each test gets a new fixture, so it starts with an empty folder, no remembered downloads and an
// empty log. Within a test, paths lives across calls to send, which is what links a download's end
// to its start.
class Downloads : public ::testing::Test {
 protected:
  // The event is taken by value because on_download edits it in place, for example to fill in the
  // destination; seen receives the edited copy, also after a refusal. An empty "to" means the
  // fixture's folder, so the case without a folder has to call on_download directly.
  bool send(DownloadEvent event, DownloadEvent* seen = nullptr, std::optional<fs::path> to = std::nullopt) {
    const bool answer = on_download(app, paths, log, to ? to : std::optional<fs::path>(folder.path()), event);
    if (seen) *seen = event;
    return answer;
  }
  // Downloads that have started and not yet ended: an accepted request adds an entry under its URL
  // and the matching end removes it. Takes the lock itself.
  std::size_t recorded() {
    std::lock_guard lock(paths.mutex);
    return paths.by_url.size();
  }

  FakeApp app;
  DownloadPaths paths;
  LogRecorder log;
  TempDir folder;
};

TEST_F(Downloads, ASavedDownloadIsPlacedLoggedAndAnnounced) {
  // The origin expected below has the host in lower case and lacks the default port 443, the path
  // and the query.
  const std::string url = "https://Tool.Example.com:443/files/r.pdf?x=1";
  DownloadEvent seen;
  ASSERT_TRUE(send(DownloadRequested{url, "r.pdf"}, &seen));
  const auto& requested = std::get<DownloadRequested>(seen);
  EXPECT_EQ(requested.destination, folder / "r.pdf");
  EXPECT_TRUE(requested.replace_existing);  // the empty file there is this download's
  EXPECT_EQ(recorded(), 1u);

  EXPECT_TRUE(send(DownloadFinished{url, folder / "r.pdf", true}));
  EXPECT_EQ(recorded(), 0u);
  // Payloads are compared as text, so the order of their keys is part of the expectation. The log
  // data below is compared as JSON objects, where key order does not count.
  EXPECT_EQ(payloads(app, "web://content"),
            std::vector<std::string>{
                R"({"kind":"download","state":"saved","name":"r.pdf","origin":"https://tool.example.com"})"});
  const auto lines = log.lines();
  // Asserted before the lines are indexed, since a shorter log would be read past its end.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].event, "web-download-started");
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // further macro arguments.
  EXPECT_EQ(lines[0].data, (json{{"origin", "https://tool.example.com"}, {"name", "r.pdf"}}));
  EXPECT_EQ(lines[1].event, "web-download-finished");
  EXPECT_EQ(lines[1].data, (json{{"origin", "https://tool.example.com"}, {"name", "r.pdf"}, {"ok", true}}));
}

TEST_F(Downloads, FailedAndUnknownDownloadsAreAnnouncedWithTheNameTheyHad) {
  // A download that fails before it was written reports the destination chosen at its start.
  ASSERT_TRUE(send(DownloadRequested{"http://127.0.0.1:8000/a.zip", "a.zip"}));
  // The end carries no path, so "a.zip" can only come from the entry stored under the same URL.
  // Port 8000 stays in the origin because it is not the default for http.
  EXPECT_TRUE(send(DownloadFinished{"http://127.0.0.1:8000/a.zip", std::nullopt, false}));
  // One that was never given a destination reports no name; an opaque origin is "null".
  EXPECT_TRUE(send(DownloadFinished{"data:text/plain,hi", std::nullopt, false}));
  EXPECT_EQ(payloads(app, "web://content"),
            (std::vector<std::string>{
                R"({"kind":"download","state":"failed","name":"a.zip","origin":"http://127.0.0.1:8000"})",
                R"({"kind":"download","state":"failed","name":"","origin":"null"})"}));
  EXPECT_EQ(log.lines().back().data, (json{{"origin", "null"}, {"name", ""}, {"ok", false}}));
  EXPECT_EQ(recorded(), 0u);
}

TEST_F(Downloads, WithoutADownloadFolderTheDownloadIsCancelled) {
  test_support::write_file(folder / "file", "");
  DownloadEvent event = DownloadRequested{"https://a.example/x", "x"};
  // Bypasses send, which would put the fixture's folder in place of the missing one.
  EXPECT_FALSE(on_download(app, paths, log, std::nullopt, event));
  EXPECT_FALSE(send(DownloadRequested{"https://a.example/y", "y"}, nullptr, folder / "file"));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"web-download-refused", "web-download-refused"}));
  EXPECT_EQ(log.lines()[0].data, (json{{"origin", "https://a.example"}, {"error", "no download folder"}}));
  EXPECT_EQ(recorded(), 0u);
  EXPECT_TRUE(payloads(app, "web://content").empty());  // the cancelled download's end reports it
}

// Follows three downloads to their end: refused, failed under way and saved. The reason comes from
// the refusal first, then from the web view, and is left out of the payload when the file was
// saved.
TEST_F(Downloads, AFailureSaysWhy) {
  // Refused at its start: the refusal is the reason, also when the web view names its own.
  test_support::write_file(folder / "file", "");
  ASSERT_FALSE(send(DownloadRequested{"https://a.example/y", "y"}, nullptr, folder / "file"));
  // The refusal was remembered under this URL at the request, and it wins over the text given
  // here.
  EXPECT_TRUE(send(DownloadFinished{"https://a.example/y", std::nullopt, false, "Operation was cancelled"}));
  // Failed on its way: the web view's reason; a saved download has none.
  ASSERT_TRUE(send(DownloadRequested{"https://a.example/z", "z"}));
  EXPECT_TRUE(send(DownloadFinished{"https://a.example/z", std::nullopt, false, "Connection terminated unexpectedly"}));
  ASSERT_TRUE(send(DownloadRequested{"https://a.example/w", "w"}));
  EXPECT_TRUE(send(DownloadFinished{"https://a.example/w", folder / "w", true, "ignored"}));
  // Holds the temporary folder's path, so this payload is built at run time. ordered_json keeps
  // the keys as written; plain json would sort them and the text would differ.
  const std::string refusal = "cannot create " + (folder / "file" / "y").string() + ": Not a directory";
  EXPECT_EQ(payloads(app, "web://content"),
            (std::vector<std::string>{
                nlohmann::ordered_json{{"kind", "download"}, {"state", "failed"}, {"name", ""},
                                       {"origin", "https://a.example"}, {"reason", refusal}}
                    .dump(),
                R"({"kind":"download","state":"failed","name":"z","origin":"https://a.example","reason":"Connection terminated unexpectedly"})",
                R"({"kind":"download","state":"saved","name":"w","origin":"https://a.example"})"}));
  // Both maps are read under one lock. An entry left in either would outlive its download and
  // could be taken for a later one from the same URL.
  std::lock_guard lock(paths.mutex);
  EXPECT_TRUE(paths.refused.empty());
  EXPECT_TRUE(paths.by_url.empty());
}

TEST(NewWindows, OnlyHttpsAddressesLeaveAndNoWindowIsEverMade) {
  // An empty opened list means the opener must not be called; an empty host is what the log shows
  // for an address that has none.
  struct Case {
    std::string address;
    std::string host;
    std::string action;
    std::vector<std::string> opened;
  } cases[] = {
      {"https://Example.com/page?q=1", "example.com", "OpenExternal", {"https://example.com/page?q=1"}},
      {"https://[::1]:8443/", "[::1]", "OpenExternal", {"https://[::1]:8443/"}},
      {"http://example.com/", "example.com", "Refuse", {}},
      {"http://127.0.0.1:9/x", "127.0.0.1", "Refuse", {}},
      {"about:blank", "", "Refuse", {}},
      {"javascript:alert(1)", "", "Refuse", {}},
      {"", "", "Refuse", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    FakeApp app;
    LogRecorder log;
    RecordingOpener opener;
    EXPECT_EQ(on_new_window(app, opener, log, c.address), framework::NewWindowResponse::deny);
    EXPECT_EQ(opener.opened, c.opened);
    ASSERT_EQ(log.events(), std::vector<std::string>{"web-new-window"});
    // Only the host is logged; the path and query of the address stay out of the log.
    EXPECT_EQ(log.lines()[0].data, (json{{"host", c.host}, {"action", c.action}}));
    // Neither an opened nor a refused link is announced to the page; the next test shows the case
    // that is.
    EXPECT_TRUE(app.emitted.empty());
  }
}

// The answer to the web view is still deny when the browser fails. The log gets the opener's error
// with a prefix, the page only the host.
TEST(NewWindows, ABrowserThatFailsIsLoggedAndAnnounced) {
  FakeApp app;
  LogRecorder log;
  RecordingOpener opener;
  opener.fail_with = "no handler";
  EXPECT_EQ(on_new_window(app, opener, log, "https://example.com/"), framework::NewWindowResponse::deny);
  EXPECT_EQ(log.events(), (std::vector<std::string>{"web-new-window", "web-new-window-failed"}));
  EXPECT_EQ(log.lines()[1].data,
            (json{{"host", "example.com"}, {"error", "could not open the browser: no handler"}}));
  EXPECT_EQ(payloads(app, "web://content"),
            std::vector<std::string>{R"({"kind":"link","state":"failed","host":"example.com"})"});
}

// An application whose window system only records the window asked for.
class WindowRecordingApp final : public framework::App {
 public:
  // build_main requires a window labelled "main" in the configuration. With false the list stays
  // empty, which the death test at the end relies on.
  explicit WindowRecordingApp(bool with_main) {
    if (with_main) context_.windows.push_back(framework::WindowConfig{.label = "main", .create = false});
  }
  // Runs the work at once on the calling thread, so its effects can be checked without an event
  // loop or waiting.
  bool post(std::function<void()> work) override {
    work();
    return true;
  }
  void emit_text(std::string_view event, std::string payload) override { emitted.emplace_back(event, payload); }
  std::shared_ptr<framework::Window> window(std::string_view) override { return nullptr; }
  // Records the label and hooks before it looks at fail, so they are kept for a failed attempt
  // too. Success carries a null window, so the result may be tested for a value but the pointer
  // must not be dereferenced.
  base::Result<std::shared_ptr<framework::Window>> create_window(
      const framework::WindowConfig& config, framework::WebViewHooks given) override {
    labels.push_back(config.label);
    hooks = std::move(given);
    if (fail) return std::unexpected(std::string("no display"));
    return std::shared_ptr<framework::Window>();
  }
  const framework::Context& context() const override { return context_; }
  base::Runtime& runtime() override { return rt; }

  framework::Context context_;
  std::vector<std::string> labels;
  framework::WebViewHooks hooks;
  std::vector<std::pair<std::string, std::string>> emitted;
  bool fail = false;
  base::Runtime rt{1, 1};
};

TEST(MainWindow, IsBuiltOnceWithItsFourHooks) {
  WindowRecordingApp app(true);
  auto opener = std::make_shared<RecordingOpener>();
  // The explicit type registers the recorder under its interface, not under its own class.
  app.manage<external::Opener>(opener);
  ASSERT_TRUE(build_main(app).has_value());
  EXPECT_EQ(app.labels, std::vector<std::string>{"main"});
  ASSERT_TRUE(app.hooks.on_new_window && app.hooks.on_download && app.hooks.on_permission &&
              app.hooks.on_context_menu);
  // build_main registers the reload counter; without it on_window_event ignores an ended page.
  EXPECT_NE(app.try_state<PageReloads>(), nullptr);
  // The new-window hook reaches the application's opener.
  EXPECT_EQ(app.hooks.on_new_window("https://example.com/a"), framework::NewWindowResponse::deny);
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/a"});
  // Nothing is granted.
  for (auto kind : {framework::PermissionKind::camera, framework::PermissionKind::microphone,
                    framework::PermissionKind::geolocation, framework::PermissionKind::clipboard,
                    framework::PermissionKind::notifications, framework::PermissionKind::other})
    EXPECT_EQ(on_permission(kind), framework::PermissionResponse::default_decision);

  // This application has no opener, yet the error of create_window comes back unchanged.
  WindowRecordingApp failing(true);
  failing.fail = true;
  EXPECT_EQ(build_main(failing).error(), "no display");
}

// What is kept stays in the order offered, since the lists are compared element by element.
// Copying a selection stays; copying a link's address or an image does not.
TEST(ContextMenu, KeepsOnlyWhatTextFieldsAndSelectionsNeed) {
  using A = framework::ContextMenuAction;
  struct Case {
    const char* name;
    std::vector<A> offered;
    std::vector<A> kept;
  };
  const Case cases[] = {
      {"the page itself: nothing", {A::back, A::forward, A::stop, A::reload}, {}},
      {"a text field",
       {A::cut, A::copy, A::paste, A::paste_as_plain_text, A::delete_selection, A::select_all, A::insert_emoji,
        A::input_methods, A::unicode},
       {A::cut, A::copy, A::paste, A::paste_as_plain_text, A::delete_selection, A::select_all}},
      {"a selection in a link",
       {A::open_link, A::open_link_in_new_window, A::download_link, A::copy_link, A::copy},
       {A::copy}},
      {"an image, media and a frame",
       {A::open_image_in_new_window, A::download_image, A::copy_image, A::copy_image_address,
        A::open_frame_in_new_window, A::open_media_in_new_window, A::copy_media_address, A::download_media,
        A::media_controls},
       {}},
      {"spelling, fonts, the inspector and unknown items",
       {A::spelling, A::font, A::inspect_element, A::other, A::select_all},
       {A::select_all}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    // on_context_menu filters the list in place, so it gets a copy; the original is still needed
    // for the log comparison.
    auto items = c.offered;
    on_context_menu(log, items);
    EXPECT_EQ(items, c.kept);
    ASSERT_EQ(log.events(), std::vector<std::string>{"web-context-menu"});
    // A default json is null, which would not equal the empty list logged when nothing is kept.
    json offered = json::array(), kept = json::array();
    for (A a : c.offered) offered.push_back(std::string(framework::name_of(a)));
    for (A a : c.kept) kept.push_back(std::string(framework::name_of(a)));
    EXPECT_EQ(log.lines()[0].data, (json{{"offered", offered}, {"kept", kept}}));
  }
}

// A window that counts the loads of its page.
class ReloadingWindow final : public framework::Window {
 public:
  // The default label matters: on_window_event acts only for the window named "main".
  explicit ReloadingWindow(std::string label = "main") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::optional<double> scale_factor() const override { return 1.0; }
  std::optional<framework::ScreenPoint> content_origin() const override { return std::nullopt; }
  std::uint64_t native_handle() const override { return 0; }
  bool is_minimized() const override { return false; }
  bool is_visible() const override { return true; }
  void present() override {}
  void minimize() override {}
  void reload_page() override { ++reloads; }

  int reloads = 0;

 private:
  std::string label_;
};

// The time of each end is passed in, so a minute goes by without waiting. Ends at 0, 1 and 2 s
// each reload; the one at 3 s finds three reloads within 60 s and gives up.
TEST(PageEnded, IsLoadedAgainThreeTimesAMinuteThenGivenUp) {
  using namespace std::chrono_literals;
  ReloadingWindow window;
  PageReloads reloads;
  LogRecorder log;
  const auto t0 = std::chrono::steady_clock::time_point(1h);
  for (auto at : {0s, 1s, 2s, 3s}) on_page_ended(window, reloads, log, "crashed", t0 + at);
  EXPECT_EQ(window.reloads, 3);
  EXPECT_EQ(log.events(), (std::vector<std::string>{"web-process-ended", "web-page-reload", "web-process-ended",
                                                    "web-page-reload", "web-process-ended", "web-page-reload",
                                                    "web-process-ended", "web-page-reload-gave-up"}));
  EXPECT_EQ(log.lines()[0].data, (json{{"reason", "crashed"}}));
  EXPECT_EQ(log.lines()[1].data, (json{{"reason", "crashed"}}));
  EXPECT_EQ(log.lines().back().data, (json{{"reason", "crashed"}, {"reloads", 3}, {"withinSeconds", 60}}));

  // A minute after the last end, the page is loaded again.
  on_page_ended(window, reloads, log, "memory-limit", t0 + 64s);
  EXPECT_EQ(window.reloads, 4);
  EXPECT_EQ(log.events().back(), "web-page-reload");
}

// A reload needs three things at once: managed PageReloads, an event of kind page_ended and the
// main window. Each of the first three calls lacks one of them, and the last has all, which shows
// that the zeros before it are not due to a window that cannot reload.
TEST(PageEnded, OnlyTheMainWindowsPageEndGoesThroughTheManagedReloads) {
  FakeApp app;
  ReloadingWindow window, other("other");
  framework::WindowEvent committed(framework::WindowEvent::Kind::page_committed);
  framework::WindowEvent ended(framework::WindowEvent::Kind::page_ended);
  ended.reason = "crashed";
  on_window_event(app, window, ended);  // no PageReloads managed: nothing
  EXPECT_EQ(window.reloads, 0);
  app.manage(std::make_shared<PageReloads>());
  on_window_event(app, window, committed);
  EXPECT_EQ(window.reloads, 0);
  on_window_event(app, other, ended);
  EXPECT_EQ(other.reloads, 0);
  on_window_event(app, window, ended);
  EXPECT_EQ(window.reloads, 1);
}

TEST(MainWindowDeathTest, AConfigurationWithoutItStopsTheProcess) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which matters when threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The application is built inside the statement, so it exists in the child alone. The text is
  // matched against what the dying process writes to standard error.
  EXPECT_DEATH(
      {
        WindowRecordingApp app(false);
        (void)build_main(app);
      },
      "the application configuration must have the main window");
}

}  // namespace
}  // namespace tessary::hub::web_content
