#include "bench_load.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

// Applies `set` to every thread of the process.
void PinAllThreads(const cpu_set_t& set) {
  DIR* d = opendir("/proc/self/task");
  if (!d) {
    sched_setaffinity(0, sizeof(set), &set);
    return;
  }
  while (dirent* e = readdir(d)) {
    const int tid = std::atoi(e->d_name);
    if (tid > 0) sched_setaffinity(tid, sizeof(set), &set);
  }
  closedir(d);
}

[[noreturn]] void BusyLoop(int cpu, int readyFd) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof(one), &one);
  if (readyFd >= 0) {
    const char byte = 1;
    if (write(readyFd, &byte, 1) != 1) _exit(0);
    close(readyFd);
  }
  volatile unsigned long x = 0;
  for (;;) x = x + 1;
}

// A busy loop is this program started again with VL_BENCH_BUSY_CPU set: it
// spins before anything else of the run starts. Starting it by spawning
// rather than forking leaves the benchmark's own pages alone (a fork marks
// them copy-on-write, and the benchmark's next writes would fault them in
// again and count in its page-fault figures).
struct BusyChild {
  BusyChild() {
    const char* cpu = std::getenv("VL_BENCH_BUSY_CPU");
    const char* parent = std::getenv("VL_BENCH_BUSY_PARENT");
    const char* ready = std::getenv("VL_BENCH_BUSY_READY");
    if (!cpu || !parent || !ready) return;
    // The loop must not outlive the benchmark, whatever ends it; the parent
    // may have ended before the signal was asked for.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != std::atoi(parent)) _exit(0);
    BusyLoop(std::atoi(cpu), std::atoi(ready));
  }
};
// Defined before the run's load below, so a busy loop never starts loops of
// its own.
const BusyChild g_busyChild;

// OpenCV's thread pool sizes itself from the processors the process may use
// when it first runs a loop. When that first loop ran inside a row pinned to
// one processor, later peer rows ran on one thread whatever thread count they
// asked for; so the pool starts here, before any row pins the process.
// OpenCV also counts the processors once, on the first call that asks, and
// cv::setNumThreads(-1) (the default many rows restore) means that count for
// the rest of the run: asked first inside a one-processor row, every later
// "default" was one thread. So it is asked here too.
struct CvPoolStart {
  // The processors and OpenCV thread count every row starts from.
  cpu_set_t runSet;
  bool haveSet = false;
  int cvThreads = 0;
  CvPoolStart() {
    CPU_ZERO(&runSet);
    haveSet = sched_getaffinity(0, sizeof(runSet), &runSet) == 0;
    (void)cv::getNumberOfCPUs();
    cv::parallel_for_(cv::Range(0, 256), [](const cv::Range& r) {
      volatile int sink = r.start;
      (void)sink;
    });
    cvThreads = cv::getNumThreads();
  }
};
const CvPoolStart g_cvPoolStart;

// Puts every thread whose processors differ from `set` back on `set`;
// returns how many it moved.
int RepinStrays(const cpu_set_t& set) {
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  int moved = 0;
  while (dirent* e = readdir(d)) {
    const int tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    cpu_set_t cur;
    CPU_ZERO(&cur);
    if (sched_getaffinity(tid, sizeof(cur), &cur) != 0 || CPU_EQUAL(&cur, &set)) continue;
    if (sched_setaffinity(tid, sizeof(set), &set) == 0) ++moved;
  }
  closedir(d);
  return moved;
}

struct RunLoad {
  std::vector<int> pids;
  int level = 0;
  RunLoad() {
    const char* v = std::getenv("VL_BENCH_LOAD");
    level = v ? std::atoi(v) : 0;
    if (level <= 0) {
      level = 0;
      return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) BenchLoad_Start(set, level, &pids);
  }
  ~RunLoad() { BenchLoad_Stop(&pids); }
};

RunLoad& TheRunLoad() {
  static RunLoad load;
  return load;
}

// Started before main, so that every benchmark of the run shares the load.
const int g_runLoadLevel = TheRunLoad().level;

}  // namespace

namespace {

pid_t SpawnBusyLoop(int cpu, int readyFd) {
  const std::string cpuVar = "VL_BENCH_BUSY_CPU=" + std::to_string(cpu);
  const std::string readyVar = "VL_BENCH_BUSY_READY=" + std::to_string(readyFd);
  const std::string parentVar = "VL_BENCH_BUSY_PARENT=" + std::to_string(getpid());
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("VL_BENCH_", 0) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(cpuVar.c_str()));
  env.push_back(const_cast<char*>(parentVar.c_str()));
  env.push_back(const_cast<char*>(readyVar.c_str()));
  env.push_back(nullptr);
  char name[] = "vl-bench-busy";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

}  // namespace

void BenchLoad_Start(const cpu_set_t& set, int perCore, std::vector<int>* pids) {
  // Each loop writes one byte to `ready` once it is on its processor; the
  // read end is not passed on.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  const int childEnd = fcntl(ready[1], F_DUPFD, 3);  // without close-on-exec
  close(ready[1]);
  size_t started = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    for (int k = 0; k < perCore; ++k) {
      const pid_t pid = childEnd >= 0 ? SpawnBusyLoop(cpu, childEnd) : -1;
      if (pid > 0) {
        pids->push_back(pid);
        ++started;
      }
    }
  }
  if (childEnd >= 0) close(childEnd);
  // Wait until every loop spins (a loop that dies first closes its end, and
  // the read then ends early).
  char buf[64];
  while (started > 0) {
    const ssize_t n = read(ready[0], buf, started < sizeof(buf) ? started : sizeof(buf));
    if (n <= 0) break;
    started -= static_cast<size_t>(n);
  }
  close(ready[0]);
}

void BenchLoad_Stop(std::vector<int>* pids) {
  for (int pid : *pids) kill(pid, SIGKILL);
  for (int pid : *pids) waitpid(pid, nullptr, 0);
  pids->clear();
}

int BenchLoad_RunLevel() { return g_runLoadLevel; }

BenchCores::BenchCores(int cores, int loadPerCore) {
  CPU_ZERO(&old_);
  if (sched_getaffinity(0, sizeof(old_), &old_) != 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && n < cores; ++cpu)
    if (CPU_ISSET(cpu, &old_)) {
      CPU_SET(cpu, &set);
      ++n;
    }
  if (n == 0) return;
  PinAllThreads(set);
  pinned_ = true;
  cores_ = n;
  if (loadPerCore > 0) BenchLoad_Start(set, loadPerCore, &loops_);
}

BenchCores::~BenchCores() {
  BenchLoad_Stop(&loops_);
  if (pinned_) PinAllThreads(old_);
}

void BenchRow_Setup(const benchmark::State&) {
  if (g_cvPoolStart.haveSet) {
    const int moved = RepinStrays(g_cvPoolStart.runSet);
    if (moved > 0) std::fprintf(stderr, "vorlune_bench: %d thread(s) were off the run's processors before a row\n", moved);
  }
  if (cv::getNumThreads() != g_cvPoolStart.cvThreads) cv::setNumThreads(g_cvPoolStart.cvThreads);
}
