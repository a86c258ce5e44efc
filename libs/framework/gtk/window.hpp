#pragma once

// A window of the GTK implementation: a top-level GTK window holding one WebKit web view, with
// its menu bar, its window events (its page's documents and process among them) and the view's
// new-window, download, permission, context-menu and file-drop signals. Main thread only.
// Internal to the GTK implementation.

#include "framework/gtk/internal.hpp"

namespace tessary::framework {

// One top-level window holding one web view. Lives in the application's window table until
// GTK destroys it; a handle kept longer sees a window that is gone and does nothing.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(Application::Impl& app, const WindowConfig& config, WebViewHooks hooks);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return label_; }
  std::optional<double> scale_factor() const override;
  std::optional<ScreenPoint> content_origin() const override;
  std::uint64_t native_handle() const override;
  bool is_minimized() const override;
  bool is_visible() const override;
  void present() override;
  void minimize() override;
  void close() override;
  void destroy() override;
  void after_next_paint(std::function<void()> done) override;
  void reload_page() override;

  void show(const WindowConfig& config);
  // Puts the application menu above the web view, replacing an earlier one, with its
  // accelerators on this window.
  void set_menu(const Menu& menu);
  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }
  EventListeners& listeners() { return listeners_; }
  const WebViewHooks& hooks() const { return hooks_; }
  // Sends an event to this web view's page when it listens to it.
  void deliver(const std::string& event, const std::string& script);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* state, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  // A page's context menu, before it shows: the hook keeps what it may offer.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  // A page asks for a new window (window.open); none is ever created.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  // Files dragged from other applications onto the web view.
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                                 gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                               gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, gpointer self);
  static gboolean on_drag_left(gpointer self);
  // A submenu of the menu bar pops up or down.
  static void on_menu_shown(GtkWidget*, gpointer self);
  static void on_menu_hidden(GtkWidget*, gpointer self);
  // Stops hearing of the menu bar's submenus; a menu that was open counts as closed.
  void forget_menus();

  void emit(WindowEvent& event);
  void new_window_requested(WebKitNavigationAction* action);
  void emit_file_drop(std::string_view type, const std::vector<std::string>& paths, int x, int y);
  static bool offers_files(GtkWidget* widget, GdkDragContext* context);

  Application::Impl& app_;
  std::string label_;
  std::string page_uri_;  // the first address the page was loaded from
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  // The menu bar's submenus, and how many of them are open.
  std::vector<GtkWidget*> menus_;
  int open_menus_ = 0;
  GtkAccelGroup* accelerators_ = nullptr;
  WebKitWebView* view_ = nullptr;
  EventListeners listeners_;
  WebViewHooks hooks_;
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_width_ = -1, last_height_ = -1;
  int last_scale_ = 0;
  bool drag_inside_ = false;
  guint drag_leave_source_ = 0;
};

}  // namespace tessary::framework
