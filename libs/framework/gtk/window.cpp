/*
 * Builds a top-level GTK window around one WebKit view and turns the signals of both into window
 * events, hook calls and events for the page. The constructor wires everything but loads nothing,
 * so show() has to follow it. Window events go through emit() to the application; page events go
 * through deliver(), which drops them unless the page listens. window_ and view_ belong to GTK and
 * are cleared together in on_destroy(), which is why methods test them before use. A file drag
 * spans several signals, tied together by drag_inside_ and drag_leave_source_.
 */
#include "framework/gtk/window.hpp"

#include "framework/gtk/paint.hpp"

#include <gdk/gdkx.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessary::framework {

namespace {

constexpr std::string_view kFileDropEvent = "tessary://file-drop";

// The slash in the prefix ends the host part: the bare origin and any path below it match, but an
// address that merely continues the origin's text, say with ".other", does not.
bool on_our_origin(std::string_view uri) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return uri == kPageOrigin || uri.starts_with(prefix);
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(Application::Impl& app, const WindowConfig& config, WebViewHooks hooks)
    : app_(app), label_(config.label), hooks_(std::move(hooks)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_accept_focus(win, config.focus);
  gtk_window_set_focus_on_map(win, config.focus);

  GdkGeometry geometry{};
  int hints = 0;
  // Presence counts here, not the value, so a minimum of 0 is still a hint. A side left out gets a
  // neutral bound: min_width 400 alone gives 400 by 0, and max_width 900 alone gives 900 by 32767.
  if (config.min_width || config.min_height) {
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = config.max_width.value_or(G_MAXINT16);
    geometry.max_height = config.max_height.value_or(G_MAXINT16);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  // Both coordinates are needed for a fixed position; with only one of them the window falls back
  // to centring if asked, else to the window manager's choice.
  if (config.x && config.y) gtk_window_move(win, *config.x, *config.y);
  else if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  // The bridge's user script: our own top frame only, before any script of the page.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  const std::string source = bridge_script(app_.invoke_key);
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference to the script, so ours is given up here.
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, hence g_object_new with properties instead of setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                       "web-context", app_.web_context,
                                       "user-content-manager", content,
                                       "settings", settings,
                                       "is-controlled-by-automation", app_.settings->automation,
                                       nullptr));
  // The view has taken its own references to both. The view in turn is owned by the box and the
  // box by the window, so view_ and box_ are borrowed pointers that live as long as the window.
  g_object_unref(settings);
  g_object_unref(content);

  // The menu bar, when the application has one, goes above the web view in this box.
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  // Each handler gets this object as a bare pointer, which GTK does not keep alive. Both
  // on_destroy() and the destructor therefore disconnect by that pointer, and a signal connected
  // on a further widget needs the same treatment.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  // Without these handlers file drags stay with the web view's own handling.
  if (config.drag_drop_enabled) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }
}

// Covers an object that goes before its GTK window: the handlers are cut so that no later signal
// reaches freed memory. The GTK window itself is not destroyed here. After on_destroy() window_ is
// null and the handlers are already gone.
GtkWindowImpl::~GtkWindowImpl() {
  // The idle callback carries this object's pointer and would otherwise still run after it is
  // freed.
  if (drag_leave_source_) g_source_remove(drag_leave_source_);
  if (accelerators_) g_object_unref(accelerators_);
  if (window_) {
    for (GtkWidget* menu : menus_) g_signal_handlers_disconnect_by_data(menu, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  }
}

void GtkWindowImpl::show(const WindowConfig& config) {
  // Kept for reload_page(). The slash is added here, so "index.html" becomes the origin followed
  // by "/index.html".
  page_uri_ = std::string(kPageOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view_, page_uri_.c_str());
  // GTK loads its whole theme again when the dark preference changes, tens of milliseconds on
  // this thread: set once the page has begun to load, it overlaps the web process's start, and
  // still comes before the window is drawn.
  if (config.theme) {
    // This setting belongs to GTK's default settings object, not to the window, so it changes the
    // application's other windows too. A config without a theme leaves it as it stands.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *config.theme == Theme::dark ? TRUE : FALSE, nullptr);
  }
  // Asked for before the window is shown, so that it first appears in that state.
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  gtk_widget_show_all(window_);
  // show_all has marked the box and the view visible as well. Hiding just the window afterwards
  // means that present() can bring everything back by showing the window alone.
  if (!config.visible) gtk_widget_hide(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

std::optional<double> GtkWindowImpl::scale_factor() const {
  if (!window_) return std::nullopt;
  return gtk_widget_get_scale_factor(window_);
}

// Gives the view's top-left corner on the screen in device pixels, or nothing before the view is
// realized. GDK counts in logical pixels, so the sum is scaled last: a GDK window at (100, 50), an
// allocation at (0, 30) and scale 2 give (200, 160).
std::optional<ScreenPoint> GtkWindowImpl::content_origin() const {
  if (!view_) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!gdk) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
  // A widget without a window of its own draws inside its parent's window.
  if (!gtk_widget_get_has_window(GTK_WIDGET(view_))) {
    x += allocation.x;
    y += allocation.y;
  }
  const double scale = gtk_widget_get_scale_factor(window_);
  return ScreenPoint{x * scale, y * scale};
}

// Returns the X11 window id. 0 stands for no id: the window is gone, is not realized yet, or runs
// on another GDK backend such as Wayland.
std::uint64_t GtkWindowImpl::native_handle() const {
  if (!window_) return 0;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return GDK_WINDOW_XID(gdk);
}

bool GtkWindowImpl::is_minimized() const {
  if (!window_) return false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool GtkWindowImpl::is_visible() const { return window_ && gtk_widget_is_visible(window_); }

// Undoes both ways of being out of sight, minimized and hidden, before asking for the front;
// raising alone would not be enough for a hidden window.
void GtkWindowImpl::present() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkWindowImpl::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

// Takes the same route as the window manager's close button: it leads to on_delete(), where a
// handler may hold the window back. destroy() skips that question.
void GtkWindowImpl::close() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

// GTK emits "destroy" during this call, so on_destroy() has run by the time it returns. The object
// may have been released by then, and nothing here touches it afterwards. A second call finds
// window_ null and does nothing.
void GtkWindowImpl::destroy() {
  if (window_) gtk_widget_destroy(window_);
}

void GtkWindowImpl::after_next_paint(std::function<void()> done) {
  // When the view is gone, the callback is dropped without being called, so callers must not count
  // on it. The qualified name is needed because the method hides the free function of the same
  // name.
  if (view_) framework::after_next_paint(view_, std::move(done));
}

// Loads the address from show() again instead of using WebKit's reload, so a page that has moved
// on within our origin returns to its start. Before show() the address is empty and nothing
// happens.
void GtkWindowImpl::reload_page() {
  if (view_ && !page_uri_.empty()) webkit_web_view_load_uri(view_, page_uri_.c_str());
}

void GtkWindowImpl::deliver(const std::string& event, const std::string& script) {
  if (!view_ || !listeners_.listens(event)) return;
  // Fire and forget: with no callback given, neither the script's result nor an error in it is
  // reported.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The event goes by reference because handlers answer through it: on_delete() and on_view_close()
// read close_prevented() once this returns.
void GtkWindowImpl::emit(WindowEvent& event) { app_.window_event(*this, event); }

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  WindowEvent event(WindowEvent::Kind::close_requested);
  me->emit(event);
  // TRUE stops GTK and keeps the window; FALSE lets it go on to destroy the window, which ends in
  // on_destroy().
  return event.close_prevented();
}

// The order matters. Handlers are cut while the pointers are still valid, then the pointers are
// cleared so that alive() is false and the other methods do nothing while the application is told.
// window_destroyed() comes last because it may release this object.
void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  g_signal_handlers_disconnect_by_data(me->window_, me);
  if (me->view_) g_signal_handlers_disconnect_by_data(me->view_, me);
  for (GtkWidget* menu : me->menus_) g_signal_handlers_disconnect_by_data(menu, me);
  me->menus_.clear();
  me->window_ = nullptr;
  me->view_ = nullptr;
  me->listeners_.clear();
  me->app_.window_destroyed(*me);
}

// GTK sends one signal for moves and resizes alike, so each half is compared with the last values
// seen. The starting values, INT32_MIN and -1, make the first signal report both.
gboolean GtkWindowImpl::on_configure(GtkWidget* widget, GdkEventConfigure* configure, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (configure->x != me->last_x_ || configure->y != me->last_y_) {
    me->last_x_ = configure->x;
    me->last_y_ = configure->y;
    WindowEvent event(WindowEvent::Kind::moved);
    // The comparison uses logical pixels, the event device pixels: x 100 at scale 2 is reported as
    // 200. A change of scale alone therefore emits nothing here; on_scale() reports it.
    event.x = configure->x * scale;
    event.y = configure->y * scale;
    me->emit(event);
  }
  if (configure->width != me->last_width_ || configure->height != me->last_height_) {
    me->last_width_ = configure->width;
    me->last_height_ = configure->height;
    WindowEvent event(WindowEvent::Kind::resized);
    event.width = configure->width * scale;
    event.height = configure->height * scale;
    me->emit(event);
  }
  // FALSE lets GTK do its own work on the configure event.
  return FALSE;
}

void GtkWindowImpl::on_scale(GObject*, GParamSpec*, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  if (!me->window_) return;
  const int scale = gtk_widget_get_scale_factor(me->window_);
  // last_scale_ starts at 0, which is no valid scale, so the first notification gets through and
  // repeats of the same value do not.
  if (scale == me->last_scale_) return;
  me->last_scale_ = scale;
  WindowEvent event(WindowEvent::Kind::scale_changed);
  event.scale = scale;
  me->emit(event);
}

gboolean GtkWindowImpl::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
  WindowEvent event(WindowEvent::Kind::focus_changed);
  event.focused = focus->in != 0;
  static_cast<GtkWindowImpl*>(self)->emit(event);
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* state, gpointer self) {
  // The signal also covers maximizing, fullscreen, focus and more; without this test each of those
  // would repeat the minimized state.
  if (!(state->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  WindowEvent event(WindowEvent::Kind::minimized_changed);
  event.minimized = (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  static_cast<GtkWindowImpl*>(self)->emit(event);
  return FALSE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  // Returning TRUE from this handler means the decision has been made here; FALSE leaves it to
  // WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link or a form aimed at another window: the hook hears of it, no window opens, and
    // nothing loads here either.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    static_cast<GtkWindowImpl*>(self)->new_window_requested(
        webkit_navigation_policy_decision_get_navigation_action(navigation));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The window shows our page only. A navigation decision does not tell the top frame from
  // the web tools' frames, which load other origins; the decision on the response does.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Frames and subresources pass; only the document of the top frame is held to our origin.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  // A missing address counts as foreign and is refused.
  if (uri && on_our_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_STARTED) {
    // Stop a top-level navigation away from our origin as early as it shows; the response
    // decision above refuses it in any case.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && !on_our_origin(uri)) webkit_web_view_stop_loading(view);
  }
  // The other load stages need nothing more. Commit is the point where the new document replaces
  // the old one.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document starts without any event handlers, and the application hears of it.
  auto* me = static_cast<GtkWindowImpl*>(self);
  me->listeners_.clear();
  WindowEvent committed(WindowEvent::Kind::page_committed);
  me->emit(committed);
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  // Emptied before the event goes out, so deliver() sends nothing to the dead process, not even
  // from a handler of this event. Listeners come back when a new page registers them.
  me->listeners_.clear();
  WindowEvent ended(WindowEvent::Kind::page_ended);
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: ended.reason = "crashed"; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: ended.reason = "memory-limit"; break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: ended.reason = "ended-by-request"; break;
  }
  // The switch has no default, so a reason it does not know leaves the text empty and is reported
  // as a crash.
  if (ended.reason.empty()) ended.reason = "crashed";
  me->emit(ended);
}

void GtkWindowImpl::on_view_close(WebKitWebView*, gpointer self) {
  // The page asks to close its window (window.close(), or a driver closing the browsing
  // context): a close request like the window manager's, which the window-event handlers may
  // hold back. Only a request nobody held back destroys the window.
  auto* me = static_cast<GtkWindowImpl*>(self);
  auto it = me->app_.windows.find(me->label_);
  // Keeps this object alive to the end of the function: a handler or destroy() can take it out of
  // the window table while this code still uses it. If a handler has already destroyed the window,
  // destroy() does nothing.
  const std::shared_ptr<GtkWindowImpl> hold = it == me->app_.windows.end() ? nullptr : it->second;
  WindowEvent event(WindowEvent::Kind::close_requested);
  me->emit(event);
  if (!event.close_prevented()) me->destroy();
}

// Shared by on_decide_policy() and on_create(). A missing action, request or address reaches the
// hook as an empty string. The hook's result is ignored, so no answer of its can open a window.
void GtkWindowImpl::new_window_requested(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (hooks_.on_new_window) (void)hooks_.on_new_window(uri ? uri : "");
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->new_window_requested(action);
  return nullptr;  // no web view: WebKit opens no window
}

namespace {

// What a permission request asks for, as the hook sees it (camera and microphone together
// ask for each, the microphone first).
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_display_device(media)) kinds.push_back(PermissionKind::display_capture);
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::camera);
    // An empty list would skip the loop in on_permission_request() and leave the request allowed
    // without the hook being asked.
    if (kinds.empty()) kinds.push_back(PermissionKind::other);
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::geolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::notifications};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {PermissionKind::pointer_lock};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {PermissionKind::device_info};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {PermissionKind::media_key_system};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {PermissionKind::website_data_access};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::clipboard};
  return {PermissionKind::other};
}

}  // namespace

gboolean GtkWindowImpl::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                              gpointer self) {
  // Answered here, always: WebKitGTK has no prompt of its own, so the web view's default
  // decision is a refusal.
  auto* me = static_cast<GtkWindowImpl*>(self);
  // Without a hook the answer is a refusal.
  bool allowed = static_cast<bool>(me->hooks_.on_permission);
  if (allowed) {
    // One refused kind refuses the whole request, since WebKit takes a single answer. The hook
    // call stands left of && so that it still runs after a refusal: microphone denied and camera
    // allowed gives false, then true && false, so the request is denied, yet both were asked.
    for (PermissionKind kind : kinds_of(request))
      allowed = (me->hooks_.on_permission(*me, kind) == PermissionResponse::allow) && allowed;
  }
  if (allowed) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

namespace {

// Several WebKit actions share one value, and on_context_menu() keeps or removes them together:
// play, pause and mute all count as media_controls, so a hook that drops it loses all three.
ContextMenuAction action_of(WebKitContextMenuAction action) {
  using A = ContextMenuAction;
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return A::back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return A::forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return A::stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return A::reload;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return A::open_link;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return A::open_link_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return A::download_link;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return A::copy_link;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return A::open_image_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return A::download_image;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return A::copy_image;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return A::copy_image_address;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return A::open_frame_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return A::open_media_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD: return A::copy_media_address;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return A::download_media;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return A::media_controls;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return A::cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return A::copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return A::paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return A::paste_as_plain_text;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return A::delete_selection;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return A::select_all;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return A::insert_emoji;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return A::input_methods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return A::unicode;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return A::spelling;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return A::font;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return A::inspect_element;
    // Actions without a case of their own, custom ones among them, still reach the hook under this
    // value.
    default: return A::other;
  }
}

// Removes the separators that lead, trail or follow another separator; whether an item is left.
bool tidy_separators(WebKitContextMenu* menu) {
  // Works on a copy, since removing an item changes the menu's own list. For separator, A,
  // separator, separator, B, separator, the first is dropped as nothing precedes it, the second
  // waits, the third is dropped, B confirms the second, and the last is dropped at the end: A,
  // separator, B remain.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
  std::vector<WebKitContextMenuItem*> drop;
  bool after_item = false;
  WebKitContextMenuItem* pending = nullptr;  // a separator kept only if an item follows it
  for (WebKitContextMenuItem* item : items) {
    if (!webkit_context_menu_item_is_separator(item)) {
      after_item = true;
      pending = nullptr;
      continue;
    }
    if (!after_item || pending) drop.push_back(item);
    else pending = item;
  }
  if (pending) drop.push_back(pending);
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  return after_item;
}

}  // namespace

gboolean GtkWindowImpl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult*, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  // Without a hook WebKit shows its full menu.
  if (!me->hooks_.on_context_menu) return FALSE;
  // The two vectors run in parallel: offered[i] is the action of items[i]. Only the top level is
  // walked, so a submenu stands or falls with the item that opens it.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextMenuAction> offered;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    items.push_back(item);
    offered.push_back(action_of(webkit_context_menu_item_get_stock_action(item)));
  }
  // The hook edits a copy and only membership is read back. Removing a value removes its items;
  // adding or reordering values has no effect on the menu.
  std::vector<ContextMenuAction> kept = offered;
  me->hooks_.on_context_menu(*me, kept);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (std::find(kept.begin(), kept.end(), offered[i]) == kept.end()) webkit_context_menu_remove(menu, items[i]);
  }
  // TRUE: the view shows no menu at all.
  return tidy_separators(menu) ? FALSE : TRUE;
}

bool GtkWindowImpl::offers_files(GtkWidget* widget, GdkDragContext* context) {
  // Drags that start inside the page itself are the page's business.
  if (gtk_drag_get_source_widget(context)) return false;
  static GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  (void)widget;
  return false;
}

void GtkWindowImpl::emit_file_drop(std::string_view type, const std::vector<std::string>& paths,
                                   int x, int y) {
  // An example of the payload is {"type":"over","paths":[],"position":{"x":10,"y":20}}. The
  // position is in the view's logical pixels, not scaled as window events are.
  nlohmann::ordered_json payload;
  payload["type"] = type;
  payload["paths"] = paths;
  payload["position"] = {{"x", x}, {"y", y}};
  // File names on Linux need not be valid UTF-8, and by default dump() throws on such bytes; the
  // replace handler puts a substitute character there instead.
  deliver(std::string(kFileDropEvent),
          event_script(kFileDropEvent,
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

gboolean GtkWindowImpl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                       guint time, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  if (!offers_files(widget, context)) return FALSE;
  // The pointer is still over the view, so a leave waiting to be reported is cancelled; the page
  // then sees "over" and not "leave" followed by "enter".
  if (me->drag_leave_source_) {
    g_source_remove(me->drag_leave_source_);
    me->drag_leave_source_ = 0;
  }
  me->emit_file_drop(me->drag_inside_ ? "over" : "enter", {}, x, y);
  me->drag_inside_ = true;
  // Tells the drag's source that a copy would be accepted here. Returning TRUE then keeps the
  // motion from the web view's own handler.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean GtkWindowImpl::on_drag_left(gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  // The source ends with this call, so its id is forgotten first; a later g_source_remove() must
  // not be given a dead id.
  me->drag_leave_source_ = 0;
  // The flag is already false when the drop's data came first, and the page then hears "drop"
  // without a "leave". The 0, 0 sent with "leave" is no real position.
  if (me->drag_inside_) {
    me->drag_inside_ = false;
    me->emit_file_drop("leave", {}, 0, 0);
  }
  return G_SOURCE_REMOVE;
}

void GtkWindowImpl::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  // GTK also sends a leave right before a drop: decide once the drop had its chance.
  if (me->drag_inside_ && !me->drag_leave_source_)
    me->drag_leave_source_ = g_idle_add(&GtkWindowImpl::on_drag_left, me);
}

gboolean GtkWindowImpl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                     guint time, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  if (!offers_files(widget, context)) return FALSE;
  // The leave that came just before this drop must not be reported. drag_inside_ stays true,
  // because on_drag_data() requires it.
  if (me->drag_leave_source_) {
    g_source_remove(me->drag_leave_source_);
    me->drag_leave_source_ = 0;
  }
  // The file list is only requested here; it arrives later in on_drag_data(), which also finishes
  // the drag.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkWindowImpl::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 GtkSelectionData* data, guint, guint time, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  // Data for a drag that never entered as files, or that has already been handled, is left to the
  // web view.
  if (!me->drag_inside_ || !offers_files(widget, context)) return;
  me->drag_inside_ = false;
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // Sent even with no paths, so that a page which saw "enter" also learns that the drag is over.
  me->emit_file_drop("drop", paths, x, y);
  // The drop counts as successful only if a path was found. The FALSE tells the source not to
  // delete its files, as this is a copy.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  // The web view must not treat the files as a drop of its own.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace tessary::framework
