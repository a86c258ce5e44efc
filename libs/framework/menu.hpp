#pragma once

// The application menu as data: submenus of the platform's standard items, separators and
// custom items, whose ids reach the application's menu handler on the main thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::framework {

class App;

// Items whose text, accelerator and action are the platform's own.
enum class StandardItem { about, undo, redo, cut, copy, paste, select_all, minimize, zoom, close_window };

struct MenuItem {
  enum class Kind { standard, separator, custom };
  Kind kind = Kind::separator;
  StandardItem standard = StandardItem::about;
  // Custom items: the id handed to the menu handler, the text and an accelerator such as
  // "CmdOrCtrl+Q" (CmdOrCtrl and Cmd are the Control key here).
  std::string id;
  std::string text;
  std::string accelerator;

  static MenuItem separator() { return {}; }
  static MenuItem of(StandardItem item) { return {Kind::standard, item, {}, {}, {}}; }
  static MenuItem custom(std::string id, std::string text, std::string accelerator) {
    return {Kind::custom, StandardItem::about, std::move(id), std::move(text), std::move(accelerator)};
  }
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// The application menu: submenus in order.
struct Menu {
  std::vector<Submenu> submenus;
};

// Receives the id of every custom item chosen, on the main thread.
using MenuEventHandler = std::function<void(App&, std::string_view id)>;

}  // namespace tessary::framework
