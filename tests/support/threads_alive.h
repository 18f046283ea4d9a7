// Thread counts of the test process, read from /proc/self/task, for tests
// that check a failed run leaves no thread behind.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace vltest {

inline int ThreadsAlive() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// `want` once the count is back to at most `want`, else the last reading. A
// joined thread can stay listed for a moment while the kernel finishes its
// exit, both after the run under test and before it (when `want` was read),
// so the count is read again for up to five seconds, and a count below `want`
// means no thread was left behind.
inline int ThreadsAliveSettled(int want) {
  int n = ThreadsAlive();
  for (int i = 0; i < 500 && n > want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadsAlive();
  }
  return n <= want ? want : n;
}

}  // namespace vltest
