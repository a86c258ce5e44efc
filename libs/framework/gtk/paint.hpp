#pragma once

// Knowing when what a page drew is on the screen. A page's own word ("my frame is drawn",
// after requestAnimationFrame) comes before the engine has handed that frame to the window,
// and the window's drawing is queued for the X server before the server has carried it out:
// a screenshot taken at the page's word can show the frame before.

#include <webkit2/webkit2.h>

#include <functional>

namespace tessary::framework {

// Runs `done` on the main thread once what the page in `view` had drawn before this call is
// on the screen: the page has gone through two more animation frames (by then the engine has
// handed the view the frames it had under way; under Xvfb on a loaded machine one frame was
// not always enough), the view has then drawn again, the X server has carried out that
// drawing, and what the server shows of the view agrees with the page rendered at that moment
// (else the wait starts over; after 10 s of a page that never holds still, it is taken as
// shown). `done` never runs while the view draws nothing (hidden, minimised or destroyed);
// nothing is kept after the view is gone. Main thread only.
void after_next_paint(WebKitWebView* view, std::function<void()> done);

}  // namespace tessary::framework
