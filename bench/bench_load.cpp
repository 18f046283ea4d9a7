#include "bench_load.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

[[noreturn]] void BusyLoop(int cpu) {
  // The loop must not outlive the benchmark, whatever ends it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof(one), &one);
  volatile unsigned long x = 0;
  for (;;) x = x + 1;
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

void BenchLoad_Start(const cpu_set_t& set, int perCore, std::vector<int>* pids) {
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    for (int k = 0; k < perCore; ++k) {
      const pid_t pid = fork();
      if (pid == 0) BusyLoop(cpu);
      if (pid > 0) pids->push_back(pid);
    }
  }
  // Let the loops reach their processors before anything is timed.
  if (!pids->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
