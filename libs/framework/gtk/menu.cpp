// The application menu on GTK: a menu bar above each window's web view, with the
// accelerators on the window.

#include "framework/gtk/internal.hpp"
#include "framework/gtk/window.hpp"

#include <glib-unix.h>

#include <csignal>

namespace tessary::framework {

namespace {

struct StandardSpec {
  const char* label;        // with a mnemonic
  const char* accelerator;  // GTK's form, or null
};

// Maps a standard item to its label and shortcut. The underscore marks the mnemonic letter: "Cu_t"
// answers to T, which leaves C to "_Copy". A null accelerator, as for `about` and `zoom`, makes
// `set_menu` add no shortcut.
StandardSpec spec_of(StandardItem item) {
  switch (item) {
    case StandardItem::about: return {"_About", nullptr};
    case StandardItem::undo: return {"_Undo", "<Control>z"};
    case StandardItem::redo: return {"_Redo", "<Control><Shift>z"};
    case StandardItem::cut: return {"Cu_t", "<Control>x"};
    case StandardItem::copy: return {"_Copy", "<Control>c"};
    case StandardItem::paste: return {"_Paste", "<Control>v"};
    case StandardItem::select_all: return {"Select _All", "<Control>a"};
    case StandardItem::minimize: return {"Mi_nimize", "<Control>m"};
    case StandardItem::zoom: return {"_Zoom", nullptr};
    case StandardItem::close_window: return {"_Close Window", "<Control>w"};
  }
  // Reached only for a value that no case names.
  return {"", nullptr};
}

// "CmdOrCtrl+Shift+Q" in GTK's form ("<Control><Shift>q"); empty when it names no key.
std::string gtk_accelerator(std::string_view text) {
  std::string out;
  std::string key;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto plus = text.find('+', start);
    std::string part(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // One past the end stops the loop after the last part. A trailing plus still yields an empty
    // last part: "Ctrl+" has 5 characters, so `start` becomes 5, the loop runs once more with an
    // empty part, and `start` then becomes 6.
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Cmd" || part == "Command" ||
        part == "Ctrl" || part == "Control") {
      out += "<Control>";
    } else if (part == "Shift") {
      out += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      out += "<Alt>";
    } else if (part == "Super" || part == "Meta") {
      out += "<Super>";
    } else {
      // A part that is no modifier is the key, and a later one replaces an earlier one. A single
      // letter is lowered because Shift is spelled as a modifier of its own; longer names keep
      // their case, so "Alt+F4" gives "<Alt>F4".
      key = part.size() == 1 ? std::string(1, static_cast<char>(g_ascii_tolower(part[0]))) : part;
    }
  }
  // Modifiers alone, as in "Ctrl+Shift", are no shortcut. `Application::Impl::set_menu` relies on
  // this empty result to refuse such an item.
  if (key.empty()) return {};
  return out + key;
}

// What a menu item does when chosen; freed with the item.
struct Activation {
  Application::Impl* app;
  // The label, not a pointer to the window: `on_activate` looks the window up when the item is
  // chosen and so copes with one that is gone.
  std::string window_label;
  MenuItem item;
};

// GLib calls this when the signal handler's closure is released, which happens at the latest when
// the menu item is destroyed.
void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

// Custom items go to the application's handler by id and need no window. Standard items act on the
// window whose menu bar they belong to, and do nothing if it is no longer registered or alive.
void on_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  Application::Impl& app = *a->app;
  if (a->item.kind == MenuItem::Kind::custom) {
    if (app.on_menu) app.on_menu(app, a->item.id);
    return;
  }
  auto it = app.windows.find(a->window_label);
  if (it == app.windows.end() || !it->second->alive()) return;
  GtkWindowImpl& window = *it->second;
  WebKitWebView* view = window.view();
  // Editing goes through WebKit's own commands, so it applies to whatever is focused or selected
  // in the page.
  const auto edit = [view](const char* command) { webkit_web_view_execute_editing_command(view, command); };
  switch (a->item.standard) {
    case StandardItem::about: {
      const PackageInfo& package = app.context().package;
      GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
      gtk_show_about_dialog(GTK_WINDOW(toplevel), "program-name", package.product_name.c_str(),
                            "version", package.version.c_str(), nullptr);
      break;
    }
    case StandardItem::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case StandardItem::minimize: window.minimize(); break;
    case StandardItem::zoom: {
      GtkWindow* toplevel = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
      // Zoom is a toggle: choosing it again restores the window's former size.
      if (gtk_window_is_maximized(toplevel)) gtk_window_unmaximize(toplevel);
      else gtk_window_maximize(toplevel);
      break;
    }
    case StandardItem::close_window: window.close(); break;
  }
}

// Runs from the main loop rather than inside the signal handler proper, so it may call application
// code. Exit is requested only when a handler is set and answers true.
gboolean on_signal(gpointer impl) {
  auto* app = static_cast<Application::Impl*>(impl);
  if (app->should_terminate && app->should_terminate(*app)) app->request_exit(0);
  // Keeps the source installed, so after a refusal the next signal asks again.
  return G_SOURCE_CONTINUE;
}

}  // namespace

// `open_menus_` counts the menus now showing, and only the step from 0 to 1 is reported. If menu B
// shows before menu A hides, the count goes 1, 2, 1, 0: one opened event at the start and one
// closed event at the end.
void GtkWindowImpl::on_menu_shown(GtkWidget*, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  if (me->open_menus_++ > 0) return;
  WindowEvent event(WindowEvent::Kind::menu_changed);
  event.menu_open = true;
  me->emit(event);
}

void GtkWindowImpl::on_menu_hidden(GtkWidget*, gpointer self) {
  auto* me = static_cast<GtkWindowImpl*>(self);
  // The test for zero comes first so that a hide with no counted show cannot take the count below
  // zero.
  if (me->open_menus_ == 0 || --me->open_menus_ > 0) return;
  WindowEvent event(WindowEvent::Kind::menu_changed);
  event.menu_open = false;
  me->emit(event);
}

// Detaches this window from its menus. The handlers go first, so that hides caused by destroying
// the widgets are not counted as well.
void GtkWindowImpl::forget_menus() {
  for (GtkWidget* menu : menus_) g_signal_handlers_disconnect_by_data(menu, this);
  menus_.clear();
  if (open_menus_ > 0) {
    // With the count forced to 1, the call below brings it to 0 and emits a single closed event,
    // however many menus were showing. Without it the application would go on believing that a
    // menu is open.
    open_menus_ = 1;
    on_menu_hidden(nullptr, this);
  }
}

// Rebuilds the menu bar from scratch, replacing the previous bar and its accelerators. Does
// nothing once the window is gone.
void GtkWindowImpl::set_menu(const Menu& menu) {
  if (!window_) return;
  // Must precede the destruction of the bar, which takes the submenus with it: `menus_` holds
  // plain pointers to them.
  forget_menus();
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  // Both steps are needed: the window holds a reference of its own to the group, and a group left
  // on it would stay attached beside the new one.
  if (accelerators_) {
    gtk_window_remove_accel_group(GTK_WINDOW(window_), accelerators_);
    g_object_unref(accelerators_);
  }
  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators_);
  menu_bar_ = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators_);
    for (const MenuItem& item : submenu.items) {
      GtkWidget* widget = nullptr;
      std::string accelerator;
      if (item.kind == MenuItem::Kind::separator) {
        widget = gtk_separator_menu_item_new();
      } else if (item.kind == MenuItem::Kind::standard) {
        const StandardSpec spec = spec_of(item.standard);
        widget = gtk_menu_item_new_with_mnemonic(spec.label);
        if (spec.accelerator) accelerator = spec.accelerator;
      } else {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        accelerator = gtk_accelerator(item.accelerator);
      }
      if (item.kind != MenuItem::Kind::separator) {
        // The handler owns the `Activation`, which holds its own copy of the item, so it does not
        // depend on `menu` outliving this call.
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                              new Activation{&app_, label_, item}, free_activation, GConnectFlags{});
        guint key = 0;
        GdkModifierType modifiers{};
        if (!accelerator.empty()) gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        // The key stays 0 when there is no accelerator or GTK does not recognise its name; the
        // item can then be chosen from the menu only.
        if (key != 0) {
          gtk_widget_add_accelerator(widget, "activate", accelerators_, key, modifiers, GTK_ACCEL_VISIBLE);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
    }
    // A menu pops up above everything on the screen: the application hears when one is open.
    g_signal_connect(items, "show", G_CALLBACK(on_menu_shown), this);
    g_signal_connect(items, "hide", G_CALLBACK(on_menu_hidden), this);
    menus_.push_back(items);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), top);
  }
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
}

// Checks the whole menu before storing anything, so on failure the earlier menu and handler stay
// in force in every window. Standard items are not checked, as their shortcuts come from
// `spec_of`.
base::Result<void> Application::Impl::set_menu(Menu new_menu, MenuEventHandler handler) {
  for (const Submenu& submenu : new_menu.submenus) {
    for (const MenuItem& item : submenu.items) {
      // An empty accelerator is allowed and means no shortcut; only one that is given but names no
      // key is refused.
      if (item.kind == MenuItem::Kind::custom && !item.accelerator.empty() &&
          gtk_accelerator(item.accelerator).empty()) {
        return std::unexpected("menu item " + item.id + " has an accelerator without a key: " + item.accelerator);
      }
    }
  }
  menu = std::move(new_menu);
  on_menu = std::move(handler);
  for (const auto& [label, window] : windows) window->set_menu(*menu);
  return {};
}

void Application::Impl::hide() {
  // There is no separate hidden state here: each window is minimised.
  for (const auto& [label, window] : windows) window->minimize();
}

bool Application::Impl::on_system_quit(std::function<bool(App&)> handler) {
  should_terminate = std::move(handler);
  // The signal sources are installed once. `on_signal` reads `should_terminate` at each signal, so
  // a later call only has to replace the handler.
  if (!signal_sources.empty()) return true;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const guint source = g_unix_signal_add(signal, on_signal, this);
    if (source == 0) return false;
    signal_sources.push_back(source);
  }
  return true;
}

}  // namespace tessary::framework
