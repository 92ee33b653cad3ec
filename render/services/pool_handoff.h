// Happens-before edges of a parallel loop, stated for ThreadSanitizer.
//
// The system's TBB is not built with ThreadSanitizer, so the ordering its task queue gives
// is invisible to it: everything the caller did before a parallel loop happens before the
// loop's bodies; a thread that splits the range and hands a part (with a copy of the body)
// to another thread did so before that thread runs it; every body happens before the loop
// returns. Without these edges each read of the loop's inputs, of the body's captures and
// of the results looks like a race. A HandedOff body states these edges, so that what
// ThreadSanitizer still reports is a race between the bodies themselves. (One sync object
// collects every hand-off, which orders a little more than TBB does: a body comes after
// every split made before it started, not only the one that produced its part.)
// Outside ThreadSanitizer builds the wrapper only forwards the call.
#pragma once

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define HEV_TSAN_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HEV_TSAN_HANDOFF 1
#endif
#endif

#ifdef HEV_TSAN_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

namespace hevr {

namespace pool_sync {
// Addresses only: the sync objects ThreadSanitizer keys its clocks on. Static, so that a body
// reaches them without reading the task memory whose hand-off it is about to acquire.
inline char handed_over = 0;  // caller and splitting threads release; bodies acquire
inline char finished = 0;     // bodies release; the caller acquires when the loop returns
#ifdef HEV_TSAN_HANDOFF
inline void release(char* sync) { __tsan_release(sync); }
inline void acquire(char* sync) { __tsan_acquire(sync); }
#else
inline void release(char*) {}
inline void acquire(char*) {}
#endif
}  // namespace pool_sync

// Wraps a loop body (held by reference: it must outlive the loop).
template <class Body>
class HandedOff {
 public:
  explicit HandedOff(const Body& body) : body_(&body) { pool_sync::release(&pool_sync::handed_over); }
  // A copy is made by the thread that splits the range, from a task another thread made.
  HandedOff(const HandedOff& other) : body_((pool_sync::acquire(&pool_sync::handed_over), other.body_)) {
    pool_sync::release(&pool_sync::handed_over);
  }
  HandedOff& operator=(const HandedOff&) = delete;

  template <class... Args>
  void operator()(Args&&... args) const {
    pool_sync::acquire(&pool_sync::handed_over);
    (*body_)(std::forward<Args>(args)...);
    pool_sync::release(&pool_sync::finished);
  }

 private:
  const Body* body_;
};

template <class Body>
HandedOff<Body> handed_off(const Body& body) {
  return HandedOff<Body>(body);
}

// Called by the loop's caller once the loop has returned, before it reads the results.
inline void loop_finished() { pool_sync::acquire(&pool_sync::finished); }

}  // namespace hevr
