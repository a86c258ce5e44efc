/*
 * Ties one editor host to the application through a single HubEditor, built by create_surface and
 * looked up afresh by the start, restart, account, hide and window calls, which leave out the
 * editor's part while it is absent. A launch goes through callbacks: the host asks resolve_launch
 * for the program, which picks the override or the installed version and notes that version in
 * HubTools, and the outcome comes back through on_editor_launch. Hiding goes through the AppHide
 * kept in HubEditor: hide_app opens a numbered hide, a timer checks it, and later window events
 * can end it. HubTools must be managed before create_surface runs.
 */
#include "hub/lumetto.hpp"

#include "hub/auth.hpp"
#include "hub/environment.hpp"
#include "hub/log.hpp"
#include "hub/paths.hpp"
#include "hub/tools.hpp"
#include "hub/version.hpp"
#include "tools/launch.hpp"
#include "tools/manifest.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sys/stat.h>

namespace tessary::hub::lumetto {

namespace {

namespace ns = ::tessary::native_surface;
namespace eh = ::tessary::editor_host;
namespace tl = ::tessary::tools;
using nlohmann::json;

constexpr std::string_view kTool = "lumetto";
constexpr std::string_view kNotInstalled = "Lumetto is not installed.";
// How long after the hub window gains focus the editor is given the keyboard.
constexpr std::chrono::milliseconds kRaiseDelay{250};

// Null until create_surface has stored HubEditor, so callers test it. The pointer is shared, which
// keeps the editor alive for the length of the caller's work.
std::shared_ptr<eh::Editor> editor_of(framework::App& app) {
  auto state = app.try_state<HubEditor>();
  return state ? state->editor() : nullptr;
}

// Access tokens from the sign-in subsystem, through the managed HubAuth.
class HubTokens final : public eh::account::TokenSource {
 public:
  explicit HubTokens(framework::App& app) : app_(app) {}
  asio::awaitable<base::Result<eh::account::AccessToken>> access_token() override {
    // Looked up at each request, so a HubAuth managed after the surface was created is still
    // found.
    auto hub_auth = app_.try_state<HubAuth>();
    if (!hub_auth) co_return std::unexpected(std::string("sign-in is not set up"));
    auto fetching = auth::access_token(*hub_auth);
    auto answer = co_await std::move(fetching);
    if (!answer) co_return std::unexpected(answer.error());
    const auto token = answer->find("token");
    const auto expires = answer->find("expiresAt");
    // The types are checked before get(), which would throw on a mismatch. An "expiresAt" of
    // "3600" or 12.5 is refused, since only an integer passes.
    if (token == answer->end() || !token->is_string() || expires == answer->end() || !expires->is_number_integer())
      co_return std::unexpected(std::string("the access token has no expiry"));
    co_return eh::account::AccessToken{token->get<std::string>(), expires->get<std::int64_t>()};
  }

 private:
  framework::App& app_;
};

// The signed-in user of an account state's JSON, or none for every other state.
std::optional<eh::account::User> signed_in_user(const nlohmann::ordered_json& state) {
  // The object check comes first because value() throws on JSON that is not an object.
  if (!state.is_object() || state.value("status", "") != "signed_in") return std::nullopt;
  const auto user = state.find("user");
  if (user == state.end() || !user->is_object()) return std::nullopt;
  const auto id = user->find("id");
  if (id == user->end() || !id->is_string()) return std::nullopt;
  // The id is required and the email is not: {"id": "u1", "email": null} still gives a user, with
  // no email.
  eh::account::User out{id->get<std::string>(), std::nullopt};
  if (const auto email = user->find("email"); email != user->end() && email->is_string())
    out.email = email->get<std::string>();
  return out;
}

// The quit outcome as the log shows it: "Quit", "Cancelled" or "Failed(\"...\")".
std::string outcome_text(const ns::QuitOutcome& outcome) { return ns::text_form(outcome); }

// Holds the editor weakly, so a pending wait does not keep it alive. `app` is held by reference
// and must outlive the wait.
asio::awaitable<void> raise_editor_after_focus(framework::App& app, std::weak_ptr<eh::Editor> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kRaiseDelay);
  asio::error_code ec;
  // A cancelled wait lands in `ec` instead of being thrown, and the post below is made either way.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The wait runs on the runtime's executor, so the focus call is posted to the application's
  // event loop, and the editor is locked only once it runs there.
  const bool posted = app.post([weak] {
    auto editor = weak.lock();
    if (!editor) return;
    log::hub("lumetto-focus-after-hub-key", json::object());
    editor->focus_editor(true);
  });
  if (!posted) log::hub("lumetto-raise-failed", {{"error", "the event loop has ended"}});
}

// The check of hide `number` once the main window had time to change.
asio::awaitable<void> check_hide_later(framework::App& app, std::uint64_t number) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kHideCheckDelay);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // State and window are read inside the posted call because AppHide belongs to the main thread
  // and the window's state counts as it is then.
  app.post([&app, number] {
    auto state = app.try_state<HubEditor>();
    if (!state) return;
    auto window = app.window("main");
    // Without a main window both values are false, which leaves the editor hidden.
    const bool on_screen = window && window->is_visible();
    const bool minimized = window && window->is_minimized();
    // The number drops outdated checks. With hide 1 at 0 ms and hide 2 at 300 ms, the check at 500
    // ms carries 1 and is ignored, and the one at 800 ms decides.
    const bool shown = state->hide.check(number, on_screen, minimized);
    log::hub("lumetto-hide-checked", {{"minimized", minimized}, {"onScreen", on_screen}, {"shown", shown}});
    if (shown) state->editor()->set_app_hidden(false);
  });
}

}  // namespace

base::Result<std::shared_ptr<ns::NativeSurface>> create_surface(framework::App& app) {
  // Having no log folder is no error: the launch then simply gets no log file.
  std::optional<std::filesystem::path> log_folder;
  if (auto folder = paths::log_folder()) log_folder = *folder;
  auto tools = app.try_state<HubTools>();
  if (!tools) return std::unexpected(std::string("the tools installer is not set up"));

  // Leftovers of earlier runs go; a link in the folder's place is removed as a link.
  const auto work_dir = tools->settings().paths.temp / kTool;
  std::error_code ec;
  // With the error_code overload a folder that cannot be removed does not throw, and creation goes
  // on.
  std::filesystem::remove_all(work_dir, ec);

  eh::EditorConfig config;
  config.corner_radius = 10.0;
  config.hub_version = std::string(kVersion);
  config.hub_keys = {"Ctrl+Tab", "Ctrl+Shift+Tab", "Ctrl+PageDown", "Ctrl+PageUp"};
  config.work_dir = work_dir;
  // Stored here and run when the host needs a program, so a version installed or staged since then
  // is found. restart_for_update relies on this.
  config.resolve = [&app, log_folder] { return resolve_launch(app, log_folder); };
  config.launcher = std::make_shared<eh::SystemLauncher>();
  config.on_launch = [&app](const eh::LaunchEvent& event) { on_editor_launch(app, event); };
  config.shaper = eh::window::x11_shaper();
  auto editor = eh::Editor::create(std::move(config));
  if (!editor) return std::unexpected(fmt::format("Lumetto link: {}", editor.error()));

  // A second creation keeps the first state and answers its surface; the new editor goes.
  if (auto existing = app.try_state<HubEditor>()) {
    (*editor)->shutdown();
    return std::static_pointer_cast<ns::NativeSurface>(existing->surface);
  }
  auto state = std::make_shared<HubEditor>();
  state->surface = std::make_shared<eh::LumettoSurface>(*editor);
  state->account = std::make_shared<eh::account::HandOff>(*editor, std::make_shared<HubTokens>(app),
                                                         app.runtime().executor(), log::process_writer(),
                                                         eh::account::HandOff::Options{});
  // Stored last, once surface and account are both set, so whoever finds a HubEditor can use
  // either without a null test.
  app.manage(state);
  return std::static_pointer_cast<ns::NativeSurface>(state->surface);
}

void start_editor(framework::App& app, std::string_view why) {
  auto editor = editor_of(app);
  if (!editor) return;
  // A hub update that failed to install after the surfaces were detached gives the editor back.
  const bool started = why == "update-failed" ? editor->resume_after_failed_update() : editor->start();
  log::hub("lumetto-start", {{"started", started}, {"why", std::string(why)}});
}

base::Result<void> restart_for_update(framework::App& app) {
  auto editor = editor_of(app);
  if (!editor) return std::unexpected(std::string("Lumetto is not set up"));
  const auto report = editor->unsaved(std::chrono::seconds(5));
  // An unknown answer refuses like a dirty one: work that cannot be ruled out is treated as work
  // that could be lost.
  if (report.dirty || report.unknown) {
    log::hub("lumetto-update-refused", {{"dirty", report.dirty}, {"unknown", report.unknown}});
    return std::unexpected(std::string("Save your work in Lumetto first, then restart to update."));
  }
  const auto outcome = editor->quit();
  log::hub("lumetto-update-quit", {{"outcome", outcome_text(outcome)}});
  // Only a cancelled quit ends the restart here; every other outcome goes on to the start.
  if (outcome.kind == ns::QuitOutcome::Kind::Cancelled) return std::unexpected(std::string("Lumetto kept running."));
  // Whether the start succeeded goes to the log and not to the caller.
  start_editor(app, "update");
  return {};
}

base::Result<eh::LaunchSpec> resolve_launch(
    framework::App& app, const std::optional<std::filesystem::path>& log_folder) {
  // Without a "dev" part in the configuration the override stays empty and the installed editor is
  // used.
  auto config = app.try_state<HubConfig>();
  const std::optional<std::string> override_exe =
      config && config->dev ? config->dev->lumetto_exe : std::nullopt;
  eh::LaunchSpec spec;
  if (override_exe) {
    // Forgets the version of an earlier launch, so the override's outcome is not recorded against
    // an installed version. This happens before the file check, so a refused override clears it
    // too.
    if (auto tools = app.try_state<HubTools>()) tools->set_launched(kTool, std::nullopt);
    const std::filesystem::path exe(*override_exe);
    struct stat st {};
    // stat follows links: a link to a regular file passes, while a folder or a dangling link is
    // refused.
    if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return std::unexpected(fmt::format("Lumetto is not installed: {} (HUB_LUMETTO_EXE) is not a file.", *override_exe));
    spec.program = exe;
    // A bare name such as "lumetto" has no parent path, and the working folder is then left unset.
    if (exe.has_parent_path()) spec.cwd = exe.parent_path();
  } else {
    auto installed = installed_editor(app);
    if (!installed) return std::unexpected(std::string(kNotInstalled));
    spec = std::move(*installed);
  }
  if (log_folder) spec.log = *log_folder / "lumetto-editor.log";
  return spec;
}

std::optional<eh::LaunchSpec> installed_editor(framework::App& app) {
  auto tools = app.try_state<HubTools>();
  if (!tools) return std::nullopt;
  const auto& paths = tools->settings().paths;
  // An install at work holds the lock: its staged version is left for a later launch.
  if (auto held = tools->install_lock().try_lock()) {
    // A failed activation is only logged; whatever version is current can still be launched.
    if (auto state = tl::install::activate_staged(paths, kTool); !state) {
      log::hub("lumetto-activate-failed", {{"error", state.error().text()}});
    } else if (state->current) {
      log::hub("lumetto-version", {{"confirmed", state->current->confirmed}, {"version", state->current->version}});
    }
  }
  // Read separately because `state` exists only when the lock was free. With 1.0.0 current and
  // 1.1.0 staged this gives 1.1.0 after an activation and 1.0.0 during an install.
  auto version = tl::install::current_version(paths, kTool);
  if (!version) return std::nullopt;
  // Noted before the manifest is read, so it names this version even when the launch then fails on
  // an unreadable install.
  tools->set_launched(kTool, *version);
  auto manifest = tl::manifest::read_manifest(paths.version_dir(kTool, *version));
  if (!manifest) {
    log::hub("lumetto-install-unreadable", {{"error", manifest.error().text()}, {"version", *version}});
    return std::nullopt;
  }
  auto plan = tl::launch::build_launch_spec(paths, kTool, *version, *manifest, {});
  if (!plan) {
    log::hub("lumetto-install-unreadable", {{"error", plan.error().text()}, {"version", *version}});
    return std::nullopt;
  }
  eh::LaunchSpec spec;
  spec.program = plan->program;
  spec.args = plan->args;
  spec.env = plan->env;
  spec.cwd = plan->tool_dir;
  return spec;
}

void on_editor_launch(framework::App& app, const eh::LaunchEvent& event) {
  tools::record_launch(app, kTool, event);
}

void account_changed(framework::App& app, const nlohmann::ordered_json& account) {
  auto state = app.try_state<HubEditor>();
  if (!state) return;
  // Every state other than signed-in is passed on as none, so the hand-off hears of a sign-out as
  // well.
  state->account->changed(signed_in_user(account));
}

// A new hide replaces one still waiting for its check, since the older number no longer matches.
// Numbers start at 1.
std::uint64_t AppHide::hide() {
  hidden_ = true;
  checked_ = false;
  return ++hides_;
}

bool AppHide::check(std::uint64_t number, bool on_screen, bool minimized) {
  // Before the first hide `hides_` is 0 and `checked_` is true, so even check(0, ...) answers
  // false.
  if (number != hides_ || checked_) return false;
  // Must be set before seen(), which refuses while it is false. It stays set when the window is
  // not showing, and that lets later events end the hide.
  checked_ = true;
  return seen(on_screen, minimized);
}

bool AppHide::seen(bool on_screen, bool minimized) {
  // After hide(), seen(true, false) is false because the check is due; check(1, true, true) is
  // false because the window is minimised; the next seen(true, false) is true and clears
  // `hidden_`, so a further one is false.
  if (!hidden_ || !checked_ || !on_screen || minimized) return false;
  hidden_ = false;
  return true;
}

void hide_app(framework::App& app) {
  // Comes before the lookup, so the application hides even without an editor.
  app.hide();
  auto state = app.try_state<HubEditor>();
  if (!state) return;
  const std::uint64_t number = state->hide.hide();
  state->editor()->set_app_hidden(true);
  app.runtime().spawn(check_hide_later(app, number));
}

void on_window_event(framework::App& app, framework::Window& window, const framework::WindowEvent& event) {
  using Kind = framework::WindowEvent::Kind;
  if (event.kind() == Kind::menu_changed) {
    if (auto state = app.try_state<HubEditor>()) state->editor()->set_hub_menu_open(event.menu_open);
    return;
  }
  const bool focus = event.kind() == Kind::focus_changed;
  if (event.kind() != Kind::moved && event.kind() != Kind::resized && event.kind() != Kind::minimized_changed &&
      !focus)
    return;
  auto state = app.try_state<HubEditor>();
  if (!state) return;
  const auto& editor = state->editor();
  const bool minimized = window.is_minimized();
  // Follows minimising alone and is set on each of these events; set_app_hidden carries the
  // separate hide of the whole application.
  editor->set_hub_hidden(minimized);
  // Runs before the focus test below, so a move, a resize or a loss of focus can also bring the
  // editor back.
  if (state->hide.seen(window.is_visible(), minimized)) {
    log::hub("lumetto-shown-with-hub", json::object());
    editor->set_app_hidden(false);
  }
  if (!focus || !event.focused) return;
  // The stacking order changes at once, while the keyboard follows after kRaiseDelay.
  editor->reorder_above_hub();
  app.runtime().spawn(raise_editor_after_focus(app, editor));
}

}  // namespace tessary::hub::lumetto
