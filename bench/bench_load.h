#pragma once
// Pinned cores and a competing load for the benchmarks.
//
// A phone's cores are always shared, so rows are measured quiet and under a
// load: busy-loop processes pinned to the same cores as the benchmark.
//
// BenchCores pins every thread of the process (the ones that exist and, by
// inheritance, the ones made later) to `cores` processors taken in order from
// the processors the process may use (so `taskset -c 8-15 vorlune_bench`
// picks from 8..15), and starts `loadPerCore` busy loops on each of them. The
// destructor stops the loops and gives every thread its old processors back.
//
// The environment variable VL_BENCH_LOAD=N starts N busy loops per processor
// the process may use for the whole run (for benchmarks without a load
// argument); see bench/run_table.sh.

#include <sched.h>

#include <vector>

namespace benchmark {
class State;
}

class BenchCores {
 public:
  BenchCores(int cores, int loadPerCore);
  ~BenchCores();
  BenchCores(const BenchCores&) = delete;
  BenchCores& operator=(const BenchCores&) = delete;
  // Processors the benchmark runs on (0 when pinning was refused).
  int Cores() const { return cores_; }

 private:
  cpu_set_t old_;
  bool pinned_ = false;
  int cores_ = 0;
  std::vector<int> loops_;  // process ids of the busy loops
};

// Starts `perCore` busy loops pinned to each processor of `set`; their ids
// are appended to `pids`.
void BenchLoad_Start(const cpu_set_t& set, int perCore, std::vector<int>* pids);
void BenchLoad_Stop(std::vector<int>* pids);
// Busy loops per processor started for the whole run by VL_BENCH_LOAD.
int BenchLoad_RunLevel();

// Runs before each run of every benchmark (bench/bench_cpu_time.h): every
// thread of the process goes back on the processors the run started with and
// OpenCV back on the thread count it started with, so a row measures the same
// whatever rows ran before it under random interleaving (a row that sets
// OpenCV's threads and never restores them, or a thread left on a row's
// processors). A thread found off them is reported on stderr.
void BenchRow_Setup(const benchmark::State& state);
