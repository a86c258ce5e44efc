#include "framework/gtk/paint.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace tessary::framework {

namespace {

// Resolves once the page has gone through two more animation frames. Run by the view, outside
// the page's content-security policy.
constexpr const char* kTwoFrames =
    "for (let frame = 0; frame < 2; ++frame)"
    "  await new Promise((resolve) => requestAnimationFrame(resolve));"
    "return true;";

// How long the screen is compared with the page before the page is taken as shown: a page
// that never holds still (an animation) would never match.
constexpr gint64 kCheckLimitUs = 10'000'000;

void wait_for_paint(WebKitWebView* view, std::function<void()> done, gint64 deadline);

// One wait, from the page's frame until the X server holds the view's next drawing. Owned by
// its handler on the frame clock, which frees it when disconnected or when the clock goes.
struct PaintWait {
  PaintWait(WebKitWebView* view, std::function<void()> done, gint64 deadline)
      : done(std::move(done)), deadline(deadline) {
    g_weak_ref_init(&this->view, view);
  }
  ~PaintWait() {
    if (GtkWidget* widget = widget_ref()) {
      if (drawn_handler) g_signal_handler_disconnect(widget, drawn_handler);
      g_object_unref(widget);
    }
    g_weak_ref_clear(&view);
  }
  PaintWait(const PaintWait&) = delete;
  PaintWait& operator=(const PaintWait&) = delete;

  // The view with a reference of its own, or none once it is gone.
  GtkWidget* widget_ref() { return static_cast<GtkWidget*>(g_weak_ref_get(&view)); }

  GWeakRef view;
  std::function<void()> done;
  gint64 deadline;
  gulong drawn_handler = 0;
  gulong paint_handler = 0;
  bool drawn = false;
};

// The view's drawing can still be the frame before: on a loaded machine the engine may not
// have handed the view the page's new frame when the view draws. What the X server shows of
// the view is therefore compared with the page rendered as it is now, and the wait starts over
// until the two agree (or the time for comparing is up).
struct ScreenCheck {
  ScreenCheck(WebKitWebView* view, GdkPixbuf* shown, std::function<void()> done, gint64 deadline)
      : shown(shown), done(std::move(done)), deadline(deadline) {
    g_weak_ref_init(&this->view, view);
  }
  ~ScreenCheck() {
    if (shown) g_object_unref(shown);
    g_weak_ref_clear(&view);
  }
  ScreenCheck(const ScreenCheck&) = delete;
  ScreenCheck& operator=(const ScreenCheck&) = delete;

  GWeakRef view;
  GdkPixbuf* shown;
  std::function<void()> done;
  gint64 deadline;
};

// What the X server shows in the view's area, or none when it cannot be read.
GdkPixbuf* shown_pixels(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return nullptr;
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  const int x = gtk_widget_get_has_window(widget) ? 0 : area.x;
  const int y = gtk_widget_get_has_window(widget) ? 0 : area.y;
  return gdk_pixbuf_get_from_window(window, x, y, area.width, area.height);
}

// Whether the screen's pixels and the page's rendering agree: the same size, and no more than
// one pixel in a hundred of another colour. The page is rendered for the comparison apart from
// the frames on the screen, and the edges of text and lines come out a few shades apart (about
// one pixel in a thousand beyond the tolerance below); an earlier frame differs in every text
// and border (one in twenty and more).
bool apart(unsigned shown, unsigned page) {
  constexpr unsigned kShades = 24;
  return (shown > page ? shown - page : page - shown) > kShades;
}

bool agree(GdkPixbuf* shown, cairo_surface_t* page) {
  if (cairo_image_surface_get_format(page) != CAIRO_FORMAT_ARGB32 &&
      cairo_image_surface_get_format(page) != CAIRO_FORMAT_RGB24)
    return true;  // nothing to compare with: taken as shown
  cairo_surface_flush(page);
  const int width = gdk_pixbuf_get_width(shown);
  const int height = gdk_pixbuf_get_height(shown);
  if (cairo_image_surface_get_width(page) != width || cairo_image_surface_get_height(page) != height)
    return true;  // a scaled screen: the two cannot be compared pixel by pixel
  const int channels = gdk_pixbuf_get_n_channels(shown);
  const int shown_stride = gdk_pixbuf_get_rowstride(shown);
  const int page_stride = cairo_image_surface_get_stride(page);
  const guchar* shown_data = gdk_pixbuf_read_pixels(shown);
  const unsigned char* page_data = cairo_image_surface_get_data(page);
  if (!shown_data || !page_data || channels < 3) return true;
  std::int64_t differing = 0;
  for (int row = 0; row < height; ++row) {
    const guchar* s = shown_data + static_cast<std::ptrdiff_t>(row) * shown_stride;
    const auto* p = reinterpret_cast<const std::uint32_t*>(page_data + static_cast<std::ptrdiff_t>(row) * page_stride);
    for (int column = 0; column < width; ++column, s += channels) {
      const std::uint32_t pixel = p[column];  // 0xAARRGGBB, opaque
      if (apart(s[0], (pixel >> 16) & 0xff) || apart(s[1], (pixel >> 8) & 0xff) || apart(s[2], pixel & 0xff))
        ++differing;
    }
  }
  return differing * 100 <= static_cast<std::int64_t>(width) * height;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScreenCheck> check(static_cast<ScreenCheck*>(data));
  GError* error = nullptr;
  cairo_surface_t* page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!page) {  // the page cannot be rendered: taken as shown, unless the view is gone
    g_error_free(error);
    if (GObject* view = static_cast<GObject*>(g_weak_ref_get(&check->view))) {
      g_object_unref(view);
      check->done();
    }
    return;
  }
  const bool shown = agree(check->shown, page);
  cairo_surface_destroy(page);
  if (shown || g_get_monotonic_time() >= check->deadline) {
    check->done();
    return;
  }
  // The screen still shows an earlier frame: wait for the next one.
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&check->view));
  if (!view) return;
  wait_for_paint(view, std::move(check->done), check->deadline);
  g_object_unref(view);
}

void check_screen(GtkWidget* widget, std::function<void()> done, gint64 deadline) {
  GdkPixbuf* shown = shown_pixels(widget);
  if (!shown) {
    done();
    return;
  }
  auto* check = new ScreenCheck(WEBKIT_WEB_VIEW(widget), shown, std::move(done), deadline);
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(widget), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, check);
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer wait) {
  static_cast<PaintWait*>(wait)->drawn = true;
  return FALSE;
}

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  auto* wait = static_cast<PaintWait*>(data);
  GtkWidget* widget = wait->widget_ref();
  if (widget && !wait->drawn) {  // a paint of other widgets: the view's own comes later
    g_object_unref(widget);
    return;
  }
  std::function<void()> done = std::move(wait->done);
  const gint64 deadline = wait->deadline;
  g_signal_handler_disconnect(clock, wait->paint_handler);  // frees `wait`
  if (!widget) return;
  // The paint's requests are queued for the X server, not yet carried out: a round trip makes
  // sure that a screenshot taken from now on shows them.
  gdk_display_sync(gtk_widget_get_display(widget));
  check_screen(widget, std::move(done), deadline);
  g_object_unref(widget);
}

void on_frame(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PaintWait> wait(static_cast<PaintWait*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {  // the page went away (a new load, or the view is gone)
    g_error_free(error);
    return;
  }
  g_object_unref(value);
  GtkWidget* widget = wait->widget_ref();
  if (!widget) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (clock) {
    wait->drawn_handler = g_signal_connect_after(widget, "draw", G_CALLBACK(on_draw), wait.get());
    PaintWait* owned = wait.release();
    owned->paint_handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(on_after_paint), owned,
        [](gpointer wait, GClosure*) { delete static_cast<PaintWait*>(wait); }, GConnectFlags{});
    gtk_widget_queue_draw(widget);
  }
  g_object_unref(widget);
}

void wait_for_paint(WebKitWebView* view, std::function<void()> done, gint64 deadline) {
  auto* wait = new PaintWait(view, std::move(done), deadline);
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_frame, wait);
}

}  // namespace

void after_next_paint(WebKitWebView* view, std::function<void()> done) {
  wait_for_paint(view, std::move(done), g_get_monotonic_time() + kCheckLimitUs);
}

}  // namespace tessary::framework
