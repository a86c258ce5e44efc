#include "framework/gtk/paint.hpp"

#include <gtk/gtk.h>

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

// One wait, from the page's frame until the X server holds the view's next drawing. Owned by
// its handler on the frame clock, which frees it when disconnected or when the clock goes.
struct PaintWait {
  explicit PaintWait(WebKitWebView* view, std::function<void()> done) : done(std::move(done)) {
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
  gulong drawn_handler = 0;
  gulong paint_handler = 0;
  bool drawn = false;
};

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
  g_signal_handler_disconnect(clock, wait->paint_handler);  // frees `wait`
  if (!widget) return;
  // The paint's requests are queued for the X server, not yet carried out: a round trip makes
  // sure that a screenshot taken from now on shows them.
  gdk_display_sync(gtk_widget_get_display(widget));
  g_object_unref(widget);
  done();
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

}  // namespace

void after_next_paint(WebKitWebView* view, std::function<void()> done) {
  auto* wait = new PaintWait(view, std::move(done));
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_frame, wait);
}

}  // namespace tessary::framework
