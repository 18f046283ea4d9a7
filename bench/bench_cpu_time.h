#pragma once
// Included ahead of every source of vorlune_bench (bench/CMakeLists.txt).
//
// A row's cpu_time is the CPU time of the whole process over its timed loop:
// every thread counts (the calling thread, our pool's workers, OpenCV's and
// OpenBLAS's threads), so cpu_time / real_time is the number of threads the
// row really kept busy. On a quiet machine a row set to N threads that shows
// far less than N ran on fewer threads than it says (the table generator,
// bench/table_gen.py, flags such rows); a one-thread row that shows more had
// helpers it does not admit to. The busy loops of a competing load are other
// processes and never count.
//
// BENCHMARK(...) registers the function exactly as the library's own macro
// does and then asks for process CPU time, so no benchmark file has to say so
// (rows registered through the library's other macros keep its default and
// show no thread figure in the table).
// The library then tags each row's name with "/process_time" (a filter that
// ends in "/real_time" no longer matches; bench/table_gen.py ignores the tag).
// A row on one thread keeps its CPU figure unless another thread of the
// process is busy during it; a row on more threads that does not use real time
// now picks its iteration count by the whole process's CPU time instead of the
// calling thread's.
//
// Before each run of a row, BenchRow_Setup (bench/bench_load.h) puts the
// process back on the processors and OpenCV thread count the run started
// with (a row's own ->Setup() would replace it).
#include <benchmark/benchmark.h>

#include "bench_load.h"

namespace vlbench {
inline ::benchmark::internal::Benchmark* ProcessCpuTime(::benchmark::internal::Benchmark* b) {
  return b->MeasureProcessCPUTime()->Setup(&BenchRow_Setup);
}
}  // namespace vlbench

#undef BENCHMARK
#define BENCHMARK(...)                                                                        \
  BENCHMARK_PRIVATE_DECLARE(_benchmark_) = ::vlbench::ProcessCpuTime(                         \
      ::benchmark::internal::RegisterBenchmarkInternal(                                        \
          new ::benchmark::internal::FunctionBenchmark(#__VA_ARGS__, &__VA_ARGS__)))
