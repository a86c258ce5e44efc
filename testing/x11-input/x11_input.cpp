// Usage:
//   tessary_x11_input close <title>        send WM_DELETE_WINDOW to the window titled <title>
//   tessary_x11_input key <title> <keys>   focus it and type <keys>, such as "ctrl+q"
//   tessary_x11_input unfocus <title>      give the input focus to the root window instead
//   tessary_x11_input focused <title>      exit 0 when it (or a window inside it) has the focus, 3 if not
//   tessary_x11_input move <title> <x> <y>   move the pointer to <x>, <y> (pixels from its top left corner)
//   tessary_x11_input click <title> <x> <y>  move the pointer there and click the left button
//   tessary_x11_input right-click <title> <x> <y>  the same with the right button
//   tessary_x11_input double-click <title> <x> <y> [<gap>]  the same as click, twice, the second
//                                        press <gap> ms (default kDoubleClickGapMs, at most
//                                        kMultiClickGapLimitMs) after the first release
//   tessary_x11_input triple-click <title> <x> <y> [<gap>]  the same, three times
//   tessary_x11_input wheel <title> <x> <y> <up|down|left|right> <steps>  move the pointer there
//                                             and turn the wheel <steps> notches that way
// Exits 0 when done, 1 when the window is not found, 2 on a usage or display error.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Other clients' windows come and go while this walks the tree (a popup closes, the editor's
// window is parked): a request on one that has gone fails with BadWindow, which the call
// reports as a failure and the walk passes over. Any other error is ours: say it and stop.
int on_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
  std::exit(2);
}

// The bytes of a text property (WM_NAME may be STRING or COMPOUND_TEXT, _NET_WM_NAME UTF-8;
// a plain ASCII title has the same bytes in each).
bool property_is(Display* display, Window window, Atom property, const std::string& title) {
  XTextProperty text{};
  if (!XGetTextProperty(display, window, &text, property) || !text.value) return false;
  const bool match = text.format == 8 &&
                     std::string(reinterpret_cast<const char*>(text.value), text.nitems) == title;
  XFree(text.value);
  return match;
}

// A shown window with that title, other than a menu or a tooltip (toolkits also title hidden
// helper windows, and GTK gives its popups the application's name).
bool has_title(Display* display, Window window, const std::string& title) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
      attributes.override_redirect)
    return false;
  return property_is(display, window, XInternAtom(display, "_NET_WM_NAME", False), title) ||
         property_is(display, window, XA_WM_NAME, title);
}

// The first shown window below `parent` (depth first) titled `title`.
Window find(Display* display, Window parent, const std::string& title) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (has_title(display, children[i], title)) found = children[i];
    else found = find(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

int close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  return 0;
}

int type_keys(Display* display, Window window, const std::string& keys) {
  std::vector<KeyCode> codes;
  std::size_t start = 0;
  while (start <= keys.size()) {
    const auto plus = keys.find('+', start);
    std::string part = keys.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    start = plus == std::string::npos ? keys.size() + 1 : plus + 1;
    if (part == "ctrl") part = "Control_L";
    else if (part == "shift") part = "Shift_L";
    else if (part == "alt") part = "Alt_L";
    const KeySym sym = XStringToKeysym(part.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
      std::fprintf(stderr, "unknown key: %s\n", part.c_str());
      return 2;
    }
    codes.push_back(code);
  }
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, 0);
  XSync(display, False);
  return 0;
}

// Whether `inner` is `outer` or lies inside it.
bool inside(Display* display, Window inner, Window outer) {
  while (inner != 0 && inner != PointerRoot) {
    if (inner == outer) return true;
    Window root_return, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, inner, &root_return, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (inner == root_return) return false;
    inner = parent;
  }
  return false;
}

int focused(Display* display, Window window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return inside(display, focus, window) ? 0 : 3;
}

int unfocus(Display* display) {
  XSetInputFocus(display, DefaultRootWindow(display), RevertToNone, CurrentTime);
  XSync(display, False);
  return 0;
}

// The time between the clicks of a double- or triple-click: a quick user's pace, well within the
// double-click time of GTK (400 ms by default).
constexpr unsigned long kDoubleClickGapMs = 50;
// The longest gap asked for: a slower user's pace, still within GTK's double-click time.
constexpr unsigned long kMultiClickGapLimitMs = 300;

// Moves the pointer to a point of `window` (and clicks there `presses` times with `button`, 1 the
// left and 3 the right one, 4 to 7 the wheel up, down, left and right; 0 clicks nothing), as a
// mouse does: the X server sends the events to whatever window is under the pointer. Each press
// after the first comes `gap_ms` after the release before it.
int pointer(Display* display, Window window, const char* x_text, const char* y_text, unsigned int button,
            long presses = 1, unsigned long gap_ms = 0) {
  char* end_x = nullptr;
  char* end_y = nullptr;
  const long x = std::strtol(x_text, &end_x, 10);
  const long y = std::strtol(y_text, &end_y, 10);
  if (*x_text == '\0' || *end_x != '\0' || *y_text == '\0' || *end_y != '\0') {
    std::fprintf(stderr, "not a point: %s %s\n", x_text, y_text);
    return 2;
  }
  int root_x = 0, root_y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), static_cast<int>(x), static_cast<int>(y),
                             &root_x, &root_y, &child)) {
    std::fprintf(stderr, "the window has gone\n");
    return 1;
  }
  XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, 0);
  for (long i = 0; button != 0 && i < presses; ++i) {
    // The server holds the press that long before it takes it (and what follows it).
    XTestFakeButtonEvent(display, button, True, i == 0 ? 0 : gap_ms);
    XTestFakeButtonEvent(display, button, False, 0);
  }
  XSync(display, False);
  return 0;
}

// The wheel's button for a direction ("up", "down", "left", "right"), 0 for anything else.
unsigned int wheel_button(const char* direction) {
  const char* names[] = {"up", "down", "left", "right"};
  for (unsigned int i = 0; i < 4; ++i)
    if (std::strcmp(direction, names[i]) == 0) return 4 + i;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned int button = 0;
  long presses = 1;
  unsigned long gap_ms = 0;
  const bool wheel = argc > 1 && std::strcmp(argv[1], "wheel") == 0;
  if (argc > 1 && std::strcmp(argv[1], "click") == 0) button = 1;
  if (argc > 1 && std::strcmp(argv[1], "right-click") == 0) button = 3;
  if (argc > 1 && (std::strcmp(argv[1], "double-click") == 0 || std::strcmp(argv[1], "triple-click") == 0)) {
    button = 1;
    presses = std::strcmp(argv[1], "double-click") == 0 ? 2 : 3;
    gap_ms = kDoubleClickGapMs;
    if (argc == 6) {
      char* end = nullptr;
      const long gap = std::strtol(argv[5], &end, 10);
      if (*argv[5] == '\0' || *end != '\0' || gap < 0 || gap > static_cast<long>(kMultiClickGapLimitMs)) button = 0;
      else gap_ms = static_cast<unsigned long>(gap);
    }
  }
  if (wheel && argc == 7) {
    button = wheel_button(argv[5]);
    char* end = nullptr;
    presses = std::strtol(argv[6], &end, 10);
    if (*argv[6] == '\0' || *end != '\0' || presses < 1 || presses > 100) button = 0;
  }
  const bool at_point = argc > 1 && (std::strcmp(argv[1], "move") == 0 || button != 0);
  const bool multi = presses > 1 && !wheel;
  if (argc < 3 || (std::strcmp(argv[1], "key") == 0 && argc < 4) || (at_point && argc < 5) ||
      (wheel && button == 0) || (multi && button == 0)) {
    std::fprintf(stderr,
                 "usage: %s close <title> | key <title> <keys> | unfocus <title> | focused <title>"
                 " | move <title> <x> <y> | click <title> <x> <y> | right-click <title> <x> <y>"
                 " | double-click <title> <x> <y> [<gap ms 0-300>] | triple-click <title> <x> <y> [<gap ms 0-300>]"
                 " | wheel <title> <x> <y> <up|down|left|right> <steps 1-100>\n",
                 argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(on_x_error);
  const Window window = find(display, DefaultRootWindow(display), argv[2]);
  int status = 1;
  if (window == 0) std::fprintf(stderr, "no window titled %s\n", argv[2]);
  else if (std::strcmp(argv[1], "close") == 0) status = close_window(display, window);
  else if (std::strcmp(argv[1], "key") == 0) status = type_keys(display, window, argv[3]);
  else if (std::strcmp(argv[1], "focused") == 0) status = focused(display, window);
  else if (std::strcmp(argv[1], "unfocus") == 0) status = unfocus(display);
  else if (at_point) status = pointer(display, window, argv[3], argv[4], button, presses, gap_ms);
  else status = 2;
  XCloseDisplay(display);
  return status;
}
