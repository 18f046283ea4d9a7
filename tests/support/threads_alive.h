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

// The count once it is back to `want`. A joined thread can stay listed for a
// moment while the kernel finishes its exit, so the count is read again for
// up to five seconds; the last reading is returned either way.
inline int ThreadsAliveSettled(int want) {
  int n = ThreadsAlive();
  for (int i = 0; i < 500 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadsAlive();
  }
  return n;
}

}  // namespace vltest
