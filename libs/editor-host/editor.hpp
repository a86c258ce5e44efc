#pragma once

// The hub's single host of the editor process: its settings, its own runtime (two threads
// named "lumetto-link") on which every task of the editor host runs, and one locked state
// record shared by the handshake, the window glue and the requests.
//
// Locks: host, owner and state, each held only to read or write fields, never across a call
// into the host's services, a send on the link or a wait. The nestings: `start` reads the
// current session's recorded exit (the session's exit lock) while holding the state lock; the
// cut lock is held while the cut of the editor's window is decided (from the state, read under
// its lock, and the session's hello) and made, so that cuts reach the window in the order of the
// states they follow.

#include "base/restart_policy.hpp"
#include "base/result.hpp"
#include "editor-host/process.hpp"
#include "editor-host/protocol.hpp"
#include "editor-host/session.hpp"
#include "editor-host/window.hpp"
#include "native-surface/surface.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessary::editor_host {

using Duration = std::chrono::nanoseconds;

struct EditorConfig {
  std::optional<double> corner_radius = 10.0;
  std::string hub_version;
  std::vector<std::string> hub_keys;
  std::filesystem::path work_dir;
  Duration hello_timeout = std::chrono::seconds(20);
  Duration ping_every = std::chrono::seconds(2);
  Duration pong_timeout = std::chrono::seconds(10);
  Duration export_timeout = std::chrono::seconds(120);
  Duration reply_timeout = std::chrono::seconds(5);
  Duration quit_exit_wait = std::chrono::seconds(10);
  // How long a save or a quit waits between checks of the link and the editor's pongs.
  Duration request_slice = std::chrono::milliseconds(250);
  // How long a quit waits for the process after killing it.
  Duration kill_wait = std::chrono::seconds(3);
  Duration restart_delay = std::chrono::milliseconds(500);
  Duration crash_window = std::chrono::seconds(60);
  // How long an editor may keep running after its link closed before it is killed.
  Duration link_close_grace = std::chrono::seconds(5);
  // What to start: the installed editor's launch plan, or the text saying why there is none.
  std::function<base::Result<LaunchSpec>()> resolve;
  std::shared_ptr<Launcher> launcher;
  std::function<void(const LaunchEvent&)> on_launch;
  // Cuts what the hub's page draws over the editor out of the editor's window; none: nothing
  // is cut.
  std::shared_ptr<window::Shaper> shaper;
};

// The editor's crash-restart policy: the first two crashes within `crash_window` restart it.
using RestartPolicy = base::RestartPolicy;

class Editor final : public WindowEvents, public std::enable_shared_from_this<Editor> {
 public:
  using Clock = std::chrono::steady_clock;
  using Host = native_surface::SurfaceHost;
  using Status = native_surface::SurfaceStatus;

  // Builds the runtime and the editor host; the error text when threads cannot be started.
  static base::Result<std::shared_ptr<Editor>> create(EditorConfig config);
  ~Editor() override;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  const EditorConfig& config() const { return config_; }
  asio::any_io_executor executor() { return io_->get_executor(); }

  // ---- Lifecycle --------------------------------------------------------------------------
  // At hub start: keeps the host, installs the window glue and launches. Always succeeds.
  base::Result<void> prepare(native_surface::HubWindowHandle window, Host host);
  // When the tab is first placed: launches with the first host only.
  void attach(Host host);
  // Starts a launch unless one runs, the editor runs, the host is missing or it is stopping.
  bool start();
  // After a hub update failed to install once the surfaces were detached: the editor host
  // takes launches again and starts the editor. A detach for the hub's exit is never undone.
  bool resume_after_failed_update();
  // Kills a running editor (its exit relaunches it) or launches at once.
  base::Result<void> restart();
  // Stops for good: no launch after this; the link's outgoing side is closed.
  void detach();
  // Stops the runtime and kills a running editor, waiting up to `limit` for its end (tests and
  // the end of the process). The editor host does nothing afterwards.
  void shutdown(Duration limit = std::chrono::seconds(5));

  void forget(const std::shared_ptr<Session>& session);
  void on_exit(const std::shared_ptr<Session>& session, ExitInfo exit);
  // The launch driver.
  void launch();

  void set_status(Status status);
  void log(std::string_view event, nlohmann::json data);
  std::optional<Host> host() const;
  // The current session when it is welcomed and not closed.
  std::shared_ptr<Session> live_session() const;
  std::shared_ptr<Session> current_session() const;

  // ---- Messages from the editor -------------------------------------------------------------
  // Handles one message of `session`; false only for a hello with a missing or wrong token.
  bool on_message(const std::shared_ptr<Session>& session, const protocol::EditorMsg& msg, const std::string& token,
                  Clock::time_point spawned);

  // ---- Unsaved documents, saving and quitting ----------------------------------------------
  // Each blocks its caller until the editor answers; never call them on the editor host's
  // runtime, whose link reader delivers the replies.
  // What is unsaved; what cannot be learnt within `timeout` is reported as unknown.
  native_surface::UnsavedReport unsaved(Duration timeout);
  native_surface::SaveOutcome save_all();
  base::Result<void> discard_all();
  // Asks the editor to quit and ends its process (but when the editor cancels).
  native_surface::QuitOutcome quit();

  // ---- Images -----------------------------------------------------------------------------
  // Imports the transfer now when the editor is welcomed, else after its next welcome.
  void put_work(const std::string& handle);
  // Blocks its caller up to `export_timeout`.
  base::Result<native_surface::ExportedImage> export_image();

  // ---- Account ----------------------------------------------------------------------------
  // Stores the account and sends it to a welcomed editor; the same account again does nothing.
  void set_account(protocol::Account account);

  // ---- Window glue ---------------------------------------------------------------------------
  // `covers`: what the hub's page draws over the tab, in screen coordinates (its menus, drawers
  // and notices). Parts of the place are cut out of the editor's window; a cover over the whole
  // place parks the editor like an occlusion.
  void set_layout(const protocol::Place& place, bool attached,
                  std::vector<native_surface::PhysicalRect> covers = {});
  void set_occluded(bool occluded);
  // While a menu of the hub's own is open over its window, the editor is neither ordered above
  // the hub nor given the keyboard nor shown (a new editor's first show included): each raises
  // its window over the menu. A show held back so is sent once the menu closes, and the editor
  // is given the keyboard with it, as a show that was never held would have been.
  void set_hub_menu_open(bool open);
  void set_app_hidden(bool hidden);
  void set_hub_hidden(bool hidden);
  void focus_editor(bool allow_focus);
  void apply_window_state();
  void reorder_above_hub();

  void hub_moving(std::int32_t dx, std::int32_t dy) override;
  void hub_activated() override;
  void foreign_icon_refused() override;
  void hub_app_hidden(bool hidden) override;
  void hub_app_activated() override;

 private:
  struct State {
    std::optional<protocol::Place> layout;
    std::vector<native_surface::PhysicalRect> covers;
    std::optional<protocol::Place> last_sent_place;
    protocol::Account account;
    std::vector<std::string> queued_work;
    RestartPolicy restart_policy;
    std::string title;
    std::shared_ptr<Session> session;
    bool attached = false;
    bool occluded = false;
    bool hub_hidden = false;
    bool app_hidden = false;
    bool editor_focused = false;
    bool menu_open = false;
    // A show is held back while a hub menu is open.
    bool show_held = false;
    bool stopping = false;
    bool launching = false;
    std::optional<protocol::Visibility> sent_visibility;
  };

  explicit Editor(EditorConfig config);
  void spawn(asio::awaitable<void> task);
  // Cuts the covered parts out of the current editor's window when they changed, or when the
  // window is another one than the one cut last (a new editor's window has nothing cut out of it,
  // whatever its id).
  void apply_cut();
  bool is_current(const std::shared_ptr<Session>& session) const;
  bool on_hello(const std::shared_ptr<Session>& session, const protocol::Hello& hello, const std::string& token,
                Clock::time_point spawned);

  static asio::awaitable<void> supervise_launch(std::shared_ptr<Editor> self, LaunchSpec spec, std::uint64_t launch);
  static asio::awaitable<base::Result<void>> launch_task(std::shared_ptr<Editor> self,
                                                         LaunchSpec spec, std::uint64_t launch);
  static asio::awaitable<void> exit_watcher(std::shared_ptr<Editor> self, std::shared_ptr<Session> session,
                                            std::shared_ptr<ExitChannel> exit);
  static asio::awaitable<void> hello_timer(std::shared_ptr<Editor> self, std::shared_ptr<Session> session);
  static asio::awaitable<void> heartbeat(std::shared_ptr<Editor> self, std::shared_ptr<Session> session);
  static asio::awaitable<void> delayed_restart(std::shared_ptr<Editor> self);

  // A request on `session`: "Lumetto is not ready" unless it is welcomed and open, else the
  // reply, or the text of why none came. A bounded request waits up to `limit`; without one it
  // waits in slices as long as the editor answers pings.
  base::Result<protocol::Reply> ask(const std::shared_ptr<Session>& session,
                                    const std::function<protocol::HubMsg(std::uint64_t)>& make,
                                    std::optional<Duration> limit);
  // Starts the import of `handle` on the blocking pool (nothing when the editor host is gone).
  void spawn_import(const std::shared_ptr<Session>& session, std::string handle);
  void import_image(const std::shared_ptr<Session>& session, const std::string& handle);

  const EditorConfig config_;
  // Tasks hold the editor host; `shutdown` destroys the runtime to let go of them.
  std::unique_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  // Imports run here: they block while they wait for the editor's reply. The lock guards the
  // pointer against `shutdown`, never a running import.
  std::mutex blocking_mutex_;
  std::unique_ptr<asio::thread_pool> blocking_;
  std::atomic<bool> shut_down_{false};

  mutable std::mutex host_mutex_;
  std::optional<Host> host_;
  mutable std::mutex owner_mutex_;
  std::optional<protocol::WindowRef> owner_;
  mutable std::mutex state_mutex_;
  State state_;
  // The window cut last, known by its editor's launch and its X11 id, and the parts cut out of
  // it.
  std::mutex cut_mutex_;
  std::uint64_t cut_launch_ = 0;
  std::uint64_t cut_window_ = 0;
  std::vector<native_surface::PhysicalRect> cut_parts_;
  std::atomic<std::uint64_t> launch_counter_{0};
  // Numbers the image files of imports and exports (1, 2, ...).
  std::atomic<std::uint64_t> file_counter_{0};
};

}  // namespace tessary::editor_host
