#pragma once

// False positives of GCC 12's warnings, silenced around the code that draws them and nowhere
// else. Each pair of macros encloses whole functions.
//
// TESSARY_ASIO_FRAME_BEGIN / TESSARY_ASIO_FRAME_END, around a coroutine of asio (an
// `asio::awaitable`) for which GCC reports -Wmismatched-new-delete at its closing brace: asio's
// frame allocation (the frame's class operator new, which calls the global one) is inlined into
// the coroutine and GCC takes the frame's class operator delete for a mismatch (GCC bug
// 109224). Which coroutines draw it depends on inlining, so only those that do are enclosed.
//
// TESSARY_FREE_NONHEAP_BEGIN / TESSARY_FREE_NONHEAP_END, around code that destroys a
// `std::expected` holding a vector in a coroutine frame or a future's state, for which GCC
// reports -Wfree-nonheap-object: it takes the frame or state for the freed block (one of the
// false positives gathered under GCC bug 99098).

#define TESSARY_ASIO_FRAME_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define TESSARY_ASIO_FRAME_END _Pragma("GCC diagnostic pop")

#define TESSARY_FREE_NONHEAP_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wfree-nonheap-object\"")
#define TESSARY_FREE_NONHEAP_END _Pragma("GCC diagnostic pop")
