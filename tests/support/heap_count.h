// Counts the plain process-heap allocations of a code path: the calls of
// malloc, calloc, realloc, the aligned forms and operator new that any
// thread makes between two marks, leaving out those the memory library makes
// for its own blocks and bookkeeping (MMemTest_InsideCall). What is counted
// is memory the allocation-failure hook cannot reach.
//
// The counter replaces the allocation functions of the whole process, so it
// lives in its own object library (vl_test_heap_count) that only the
// programs which count link; Available() tells whether this program has it.
// With VLTEST_HEAP_TRACE set in the environment, each counted allocation
// prints its call stack to stderr (addresses for addr2line).
#ifndef VORLUNE_TESTS_SUPPORT_HEAP_COUNT_H
#define VORLUNE_TESTS_SUPPORT_HEAP_COUNT_H

#include <cstddef>

namespace vltest {

class HeapCount {
 public:
  // The first mark: counting starts.
  HeapCount();
  // The same for the allocations of at least minBytes, the memory library's
  // own blocks included: the blocks that take fresh pages from the system
  // unless the heap has freed memory of that size to give.
  explicit HeapCount(size_t minBytes);
  // Stops counting if Stop() was not called.
  ~HeapCount();
  HeapCount(const HeapCount&) = delete;
  HeapCount& operator=(const HeapCount&) = delete;
  // The second mark: counting stops; returns the allocations counted.
  long Stop();

  static bool Available();

 private:
  bool running_ = true;
};

}  // namespace vltest

#endif
