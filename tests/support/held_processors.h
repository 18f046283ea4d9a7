// Holds the calling thread to the first `count` processors it may use, for
// the guard's lifetime: the stages that split their work by the processors
// the caller may run on take their one-processor form. Ok() is false (and
// nothing changes) when the thread may use fewer.
#ifndef VORLUNE_TESTS_SUPPORT_HELD_PROCESSORS_H
#define VORLUNE_TESTS_SUPPORT_HELD_PROCESSORS_H

#include <sched.h>

namespace vltest {

class ScopedProcessors {
 public:
  explicit ScopedProcessors(int count) {
    CPU_ZERO(&saved_);
    if (count < 1 || sched_getaffinity(0, sizeof saved_, &saved_) != 0 || CPU_COUNT(&saved_) < count) return;
    cpu_set_t want;
    CPU_ZERO(&want);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < count; ++c) {
      if (!CPU_ISSET(c, &saved_)) continue;
      CPU_SET(c, &want);
      ++n;
    }
    ok_ = sched_setaffinity(0, sizeof want, &want) == 0;
  }
  ~ScopedProcessors() {
    if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  ScopedProcessors(const ScopedProcessors&) = delete;
  ScopedProcessors& operator=(const ScopedProcessors&) = delete;
  bool Ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

}  // namespace vltest

#endif
