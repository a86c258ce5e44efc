#include "editor-host/window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// For XESetError, the one hook that catches the errors of a single connection.
#include <X11/Xlibint.h>
#undef min
#undef max

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace tessary::editor_host::window {

namespace {

// Shapes are sent as one region larger than any window; the server clips it to the window, so
// that a window that grows keeps its whole shape.
constexpr XRectangle kEverything{0, 0, 32767, 32767};

// The shape of one kind (what is drawn, where the pointer is taken) that a window had of its
// own: none (the window's whole rectangle), or these rectangles.
using OwnShape = std::optional<std::vector<XRectangle>>;

class X11Shaper final : public Shaper {
 public:
  explicit X11Shaper(std::string display) : display_name_(std::move(display)) {}
  ~X11Shaper() override {
    if (display_) XCloseDisplay(display_);
  }

  bool cut(std::uint64_t window, const std::vector<PhysicalRect>& parts) override {
    std::lock_guard lock(mutex_);
    if (!open()) return false;
    const Window w = static_cast<Window>(window);
    errors_ = 0;
    if (parts.empty()) {
      if (w != window_) return true;
      restore(ShapeBounding, bounding_);
      restore(ShapeInput, input_);
      window_ = 0;
    } else {
      if (w != window_) {
        window_ = w;
        keep_own_shapes();
      }
      apply(ShapeBounding, bounding_, parts);
      apply(ShapeInput, input_, parts);
    }
    XSync(display_, False);
    return errors_ == 0;
  }

  void forget(std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    if (static_cast<Window>(window) != window_) return;
    window_ = 0;
    bounding_.reset();
    input_.reset();
  }

 private:
  bool open() {
    if (display_) return true;
    if (tried_) return false;
    tried_ = true;
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display_) return false;
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(display_, &event_base, &error_base)) {
      XCloseDisplay(display_);
      display_ = nullptr;
      return false;
    }
    // Errors of this connection (a window that is gone) are counted here and go no further:
    // the process's error handler, which would end it, never sees them. The hook finds this
    // shaper through the private data its extension number names on the connection.
    XExtCodes* codes = XAddExtension(display_);
    auto* data = static_cast<XExtData*>(std::calloc(1, sizeof(XExtData)));
    if (!codes || !data) {
      std::free(data);
      XCloseDisplay(display_);
      display_ = nullptr;
      return false;
    }
    data->number = codes->extension;
    data->private_data = reinterpret_cast<XPointer>(this);
    data->free_private = [](XExtData*) { return 0; };  // the shaper is not Xlib's to free
    XAddToExtensionList(XEHeadOfExtensionList(XEDataObject{.display = display_}), data);
    XESetError(display_, codes->extension, &X11Shaper::on_error);
    return true;
  }

  static int on_error(Display* display, xError*, XExtCodes* codes, int* result) {
    XExtData* data = XFindOnExtensionList(XEHeadOfExtensionList(XEDataObject{.display = display}), codes->extension);
    if (data) ++reinterpret_cast<X11Shaper*>(data->private_data)->errors_;
    *result = 0;
    return 1;
  }

  // Reads the shapes the window has of its own before the first cut.
  void keep_own_shapes() {
    bounding_.reset();
    input_.reset();
    int bounding_shaped = 0, clip_shaped = 0, x = 0, y = 0;
    unsigned w = 0, h = 0;
    if (!XShapeQueryExtents(display_, window_, &bounding_shaped, &x, &y, &w, &h, &clip_shaped, &x, &y, &w, &h))
      return;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes)) return;
    // A window without a shape of its own answers its rectangle, from its border's corner.
    const int border = attributes.border_width;
    const auto read = [&](int kind) -> OwnShape {
      int count = 0, ordering = 0;
      XRectangle* rects = XShapeGetRectangles(display_, window_, kind, &count, &ordering);
      std::vector<XRectangle> own(rects, rects + std::max(count, 0));
      if (rects) XFree(rects);
      // (The server adds a border's width to its size once, not twice.)
      const bool plain = own.size() == 1 && own[0].x == -border && own[0].y == -border &&
                         own[0].width >= attributes.width && own[0].height >= attributes.height;
      if (plain) return std::nullopt;
      return own;
    };
    if (bounding_shaped) bounding_ = read(ShapeBounding);
    input_ = read(ShapeInput);
  }

  void apply(int kind, const OwnShape& own, const std::vector<PhysicalRect>& parts) {
    Region region = XCreateRegion();
    Region cut = XCreateRegion();
    for (XRectangle r : own ? *own : std::vector<XRectangle>{kEverything}) XUnionRectWithRegion(&r, region, region);
    for (const auto& p : parts) {
      XRectangle r{static_cast<short>(std::clamp<std::int64_t>(p.x, 0, 32767)),
                   static_cast<short>(std::clamp<std::int64_t>(p.y, 0, 32767)),
                   static_cast<unsigned short>(std::min<std::uint32_t>(p.width, 32767)),
                   static_cast<unsigned short>(std::min<std::uint32_t>(p.height, 32767))};
      XUnionRectWithRegion(&r, cut, cut);
    }
    XSubtractRegion(region, cut, region);
    XShapeCombineRegion(display_, window_, kind, 0, 0, region, ShapeSet);
    XDestroyRegion(cut);
    XDestroyRegion(region);
  }

  void restore(int kind, const OwnShape& own) {
    if (own) {
      auto rects = *own;
      XShapeCombineRectangles(display_, window_, kind, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                              Unsorted);
    } else {
      XShapeCombineMask(display_, window_, kind, 0, 0, None, ShapeSet);
    }
  }

  const std::string display_name_;
  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
  int errors_ = 0;
  // The window cut now (0: none), and the shapes it had of its own before.
  Window window_ = 0;
  OwnShape bounding_;
  OwnShape input_;
};

}  // namespace

Covered covered(const protocol::Place& place, const std::vector<PhysicalRect>& covers) {
  Covered out;
  const std::int64_t left = place.x, top = place.y;
  const std::int64_t right = left + place.width, bottom = top + place.height;
  for (const auto& c : covers) {
    const std::int64_t c_left = c.x, c_top = c.y;
    const std::int64_t c_right = c_left + c.width, c_bottom = c_top + c.height;
    const std::int64_t x0 = std::max(left, c_left), y0 = std::max(top, c_top);
    const std::int64_t x1 = std::min(right, c_right), y1 = std::min(bottom, c_bottom);
    if (x0 >= x1 || y0 >= y1) continue;
    if (x0 == left && y0 == top && x1 == right && y1 == bottom) return Covered{true, {}};
    out.parts.push_back(PhysicalRect{static_cast<std::int32_t>(x0 - left), static_cast<std::int32_t>(y0 - top),
                                     static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
  }
  return out;
}

std::shared_ptr<Shaper> x11_shaper(std::string display) { return std::make_shared<X11Shaper>(std::move(display)); }

base::Result<protocol::WindowRef> install(native_surface::HubWindowHandle window) {
  if (window.id == 0 || window.id > static_cast<std::uint64_t>(INT64_MAX))
    return std::unexpected(std::string("the hub window is not an X11 window"));
  return protocol::WindowRef{protocol::WindowKind::X11, static_cast<std::int64_t>(window.id)};
}

void allow_focus(std::int32_t) {}

}  // namespace tessary::editor_host::window
