#include "support/heap_count.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/mmem.h"

// The build leaves the counter out (VLTEST_HEAP_COUNT=0) under
// ThreadSanitizer, and compiles this file without instrumentation: a
// sanitizer's runtime makes its first allocations here, before it is set up.
#ifndef VLTEST_HEAP_COUNT
#define VLTEST_HEAP_COUNT 1
#endif

#if VLTEST_HEAP_COUNT

// Each replacement forwards to the next definition in the lookup order (the
// C library's, or a sanitizer's that stands in front of it), found with
// dlsym. dlsym may itself allocate before the functions are known: those
// few blocks come from a static arena, and free and realloc recognise them.

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using MemalignFn = void* (*)(size_t, size_t);
using PosixMemalignFn = int (*)(void**, size_t, size_t);
using NewFn = void* (*)(size_t);
using NewNothrowFn = void* (*)(size_t, const std::nothrow_t&);
using NewAlignFn = void* (*)(size_t, std::align_val_t);
using NewAlignNothrowFn = void* (*)(size_t, std::align_val_t, const std::nothrow_t&);

struct Next {
  MallocFn malloc_;
  CallocFn calloc_;
  ReallocFn realloc_;
  FreeFn free_;
  MemalignFn memalign_;
  MemalignFn aligned_alloc_;
  PosixMemalignFn posix_memalign_;
  MallocFn valloc_;
  NewFn new_, newArray_;
  NewNothrowFn newNothrow_, newArrayNothrow_;
  NewAlignFn newAlign_, newArrayAlign_;
  NewAlignNothrowFn newAlignNothrow_, newArrayAlignNothrow_;
};

Next g_next;
std::atomic<int> g_state{0};  // 0 unresolved, 1 resolving, 2 resolved
std::atomic<bool> g_counting{false};
std::atomic<long> g_count{0};
bool g_trace = false;
// Allocations of the counter's own work (forwarding a new, tracing) are
// not counted again.
thread_local int t_own = 0;

alignas(16) char g_arena[1 << 16];
std::atomic<size_t> g_arenaUsed{0};

bool InArena(const void* p) {
  const char* c = static_cast<const char*>(p);
  return c >= g_arena && c < g_arena + sizeof(g_arena);
}

// 16 bytes of size ahead of each arena block (realloc copies that much).
void* ArenaAlloc(size_t n) {
  const size_t need = ((n + 15) & ~size_t(15)) + 16;
  const size_t at = g_arenaUsed.fetch_add(need);
  if (at + need > sizeof(g_arena)) return nullptr;
  std::memcpy(g_arena + at, &n, sizeof(n));
  return g_arena + at + 16;
}

template <typename F>
void Find(F* f, const char* name) {
  *f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Resolve() {
  int expected = 0;
  if (!g_state.compare_exchange_strong(expected, 1)) return;
  Next n{};
  Find(&n.malloc_, "malloc");
  Find(&n.calloc_, "calloc");
  Find(&n.realloc_, "realloc");
  Find(&n.free_, "free");
  Find(&n.memalign_, "memalign");
  Find(&n.aligned_alloc_, "aligned_alloc");
  Find(&n.posix_memalign_, "posix_memalign");
  Find(&n.valloc_, "valloc");
  Find(&n.new_, "_Znwm");
  Find(&n.newArray_, "_Znam");
  Find(&n.newNothrow_, "_ZnwmRKSt9nothrow_t");
  Find(&n.newArrayNothrow_, "_ZnamRKSt9nothrow_t");
  Find(&n.newAlign_, "_ZnwmSt11align_val_t");
  Find(&n.newArrayAlign_, "_ZnamSt11align_val_t");
  Find(&n.newAlignNothrow_, "_ZnwmSt11align_val_tRKSt9nothrow_t");
  Find(&n.newArrayAlignNothrow_, "_ZnamSt11align_val_tRKSt9nothrow_t");
  g_next = n;
  g_trace = std::getenv("VLTEST_HEAP_TRACE") != nullptr;
  g_state.store(2);
}

// True while the functions are not known yet (the caller then serves the
// arena).
bool Unresolved() {
  if (g_state.load(std::memory_order_acquire) == 2) return false;
  Resolve();
  return g_state.load(std::memory_order_acquire) != 2;
}

// 0: every allocation outside the memory library counts; else those of at
// least this many bytes, wherever they are made.
std::atomic<size_t> g_minBytes{0};

void Note(size_t bytes) {
  if (!g_counting.load(std::memory_order_relaxed) || t_own > 0) return;
  const size_t least = g_minBytes.load(std::memory_order_relaxed);
  if (least ? bytes < least : MMemTest_InsideCall() != 0) return;
  g_count.fetch_add(1, std::memory_order_relaxed);
  if (g_trace) {
    ++t_own;
    void* frames[24];
    const int n = backtrace(frames, 24);
    char mark[64];
    const int len = std::snprintf(mark, sizeof(mark), "-- heap allocation of %zu bytes\n", bytes);
    if (len > 0 && write(2, mark, static_cast<size_t>(len)) < 0) {
    }
    backtrace_symbols_fd(frames, n, 2);
    --t_own;
  }
}

struct Own {
  Own() { ++t_own; }
  ~Own() { --t_own; }
};

}  // namespace

extern "C" {

void* malloc(size_t n) {
  if (Unresolved()) return ArenaAlloc(n);
  Note(n);
  return g_next.malloc_(n);
}

void* calloc(size_t n, size_t size) {
  if (Unresolved()) return size && n > SIZE_MAX / size ? nullptr : ArenaAlloc(n * size);  // the arena is zero
  Note(size && n > SIZE_MAX / size ? SIZE_MAX : n * size);
  return g_next.calloc_(n, size);
}

void* realloc(void* p, size_t n) {
  if (Unresolved() || InArena(p)) {
    void* q = Unresolved() ? ArenaAlloc(n) : g_next.malloc_(n);
    if (q && p) {
      size_t old;
      std::memcpy(&old, static_cast<char*>(p) - 16, sizeof(old));
      std::memcpy(q, p, old < n ? old : n);
    }
    return q;
  }
  Note(n);
  return g_next.realloc_(p, n);
}

void free(void* p) {
  if (!p || InArena(p)) return;
  if (Unresolved()) return;
  g_next.free_(p);
}

void* memalign(size_t align, size_t n) {
  if (Unresolved()) return nullptr;
  Note(n);
  return g_next.memalign_(align, n);
}

void* aligned_alloc(size_t align, size_t n) {
  if (Unresolved()) return nullptr;
  Note(n);
  return g_next.aligned_alloc_(align, n);
}

int posix_memalign(void** out, size_t align, size_t n) {
  if (Unresolved()) return ENOMEM;
  Note(n);
  return g_next.posix_memalign_(out, align, n);
}

void* valloc(size_t n) {
  if (Unresolved()) return nullptr;
  Note(n);
  return g_next.valloc_(n);
}

}  // extern "C"

// The operators count once; the allocation they forward to is theirs.
void* operator new(size_t n) {
  Unresolved();
  Note(n);
  const Own own;
  return g_next.new_(n);
}
void* operator new[](size_t n) {
  Unresolved();
  Note(n);
  const Own own;
  return g_next.newArray_(n);
}
void* operator new(size_t n, const std::nothrow_t& t) noexcept {
  Unresolved();
  Note(n);
  const Own own;
  return g_next.newNothrow_(n, t);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
  Unresolved();
  Note(n);
  const Own own;
  return g_next.newArrayNothrow_(n, t);
}
void* operator new(size_t n, std::align_val_t a) {
  Unresolved();
  Note(n);
  const Own own;
  return g_next.newAlign_(n, a);
}
void* operator new[](size_t n, std::align_val_t a) {
  Unresolved();
  Note(n);
  const Own own;
  return g_next.newArrayAlign_(n, a);
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  Unresolved();
  Note(n);
  const Own own;
  return g_next.newAlignNothrow_(n, a, t);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  Unresolved();
  Note(n);
  const Own own;
  return g_next.newArrayAlignNothrow_(n, a, t);
}

#endif  // VLTEST_HEAP_COUNT

namespace vltest {

HeapCount::HeapCount() : HeapCount(0) {}

HeapCount::HeapCount(size_t minBytes) {
#if VLTEST_HEAP_COUNT
  g_minBytes.store(minBytes);
  if (g_trace) {
    // The first stack walk loads the unwinder (and allocates): not counted.
    void* frames[4];
    ++t_own;
    backtrace(frames, 4);
    --t_own;
  }
  g_count.store(0);
  g_counting.store(true);
#else
  (void)minBytes;
#endif
}

HeapCount::~HeapCount() {
  if (running_) Stop();
}

long HeapCount::Stop() {
  running_ = false;
#if VLTEST_HEAP_COUNT
  g_counting.store(false);
  return g_count.load();
#else
  return 0;
#endif
}

bool HeapCount::Available() { return VLTEST_HEAP_COUNT != 0; }

}  // namespace vltest
