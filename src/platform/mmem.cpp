#include "platform/mmem.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VL_MMEM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VL_MMEM_ASAN)
#define VL_MMEM_ASAN 1
#endif
#ifdef VL_MMEM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// A keeper block: its capacity and the largest size it has served (the
// bytes its users may have touched; past them its pages may be unmapped).
struct KeepBlock {
  void* p;
  size_t cap;
  size_t served;
};

// Keeper state: blocks lent out (address -> block) and kept free
// (capacity -> block, in the order they came back).
struct KeepState {
  std::unordered_map<void*, KeepBlock> lent;
  std::multimap<size_t, KeepBlock> kept;
  size_t heldBytes = 0;
  long heapBlocks = 0;
};

struct MemMgr {
  std::mutex lock;
  uintptr_t base = 0;  // first aligned address of the block
  size_t size = 0;     // usable bytes from base, a multiple of 16
  size_t used = 0;
  std::map<size_t, size_t> freeByOffset;           // offset -> length
  std::set<std::pair<size_t, size_t>> freeBySize;  // (length, offset)
  std::unordered_map<size_t, size_t> usedByOffset; // offset -> length
  KeepState* keep = nullptr;                       // set for a keeper (no block of its own)
};

std::atomic<long> g_allocCount{0};
std::atomic<long> g_failAt{0};
std::atomic<int> g_failSticky{0};
thread_local int t_depth = 0;

// Marks the calling thread as inside the library for the scope.
struct InsideCall {
  InsideCall() { ++t_depth; }
  ~InsideCall() { --t_depth; }
  InsideCall(const InsideCall&) = delete;
  InsideCall& operator=(const InsideCall&) = delete;
};

bool ShouldFail() {
  long n = g_allocCount.fetch_add(1, std::memory_order_relaxed) + 1;
  long at = g_failAt.load(std::memory_order_relaxed);
  if (at <= 0) return false;
  return g_failSticky.load(std::memory_order_relaxed) ? n >= at : n == at;
}

// A readers-writer lock that lets a waiting writer in before readers that
// come after it. Allocations hold the manager table shared for a few
// microseconds each, but several threads allocating back to back keep it
// held shared almost all the time, so a lock that prefers readers (the
// default) makes a create or destroy wait for a gap that may not come for
// seconds. No thread takes the table shared twice, which a writer-first lock
// would deadlock.
class TableLock {
 public:
#ifdef PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP
  TableLock() = default;
#else
  TableLock() {
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
#ifdef PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
    pthread_rwlock_init(&rw_, &a);
    pthread_rwlockattr_destroy(&a);
  }
#endif
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  void lock() { pthread_rwlock_wrlock(&rw_); }
  void unlock() { pthread_rwlock_unlock(&rw_); }
  void lock_shared() { pthread_rwlock_rdlock(&rw_); }
  void unlock_shared() { pthread_rwlock_unlock(&rw_); }

 private:
#ifdef PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP
  // Made at compile time, so it is ready for any use before main.
  pthread_rwlock_t rw_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
#else
  pthread_rwlock_t rw_;
#endif
};

// Live managers by handle. Handles are numbers that are never reused, so a
// handle is checked by looking it up here, never by reading what it points
// to: a destroyed or made-up handle is refused without touching freed memory.
// Operations hold the table shared while they use their manager, so a
// destroy (which holds it exclusively) cannot free a manager in use.
TableLock g_mgrLock;
std::unordered_map<MemHandle, MemMgr*>* g_mgrs = nullptr;  // made on first use, never freed
MemHandle g_nextHandle = 1;

// The manager of a handle (g_mgrLock held in either mode), or null.
MemMgr* AsMgr(MemHandle h) {
  if (h == 0 || !g_mgrs) return nullptr;
  auto it = g_mgrs->find(h);
  return it == g_mgrs->end() ? nullptr : it->second;
}

size_t RoundUp16(size_t n) { return (n + 15u) & ~size_t(15u); }

void InsertFree(MemMgr* m, size_t off, size_t len) {
  m->freeByOffset.emplace(off, len);
  m->freeBySize.emplace(len, off);
}

void EraseFree(MemMgr* m, std::map<size_t, size_t>::iterator it) {
  m->freeBySize.erase({it->second, it->first});
  m->freeByOffset.erase(it);
}

void* MgrAlloc(MemMgr* m, size_t size) {
  size_t need = RoundUp16(size ? size : 1) + MMEM_MGR_BLOCK_OVERHEAD;
  if (need < size) return nullptr;  // overflow
  std::lock_guard<std::mutex> g(m->lock);
  try {
    auto fit = m->freeBySize.lower_bound({need, 0});
    if (fit == m->freeBySize.end()) return nullptr;
    size_t len = fit->first, off = fit->second;
    EraseFree(m, m->freeByOffset.find(off));
    if (len > need) InsertFree(m, off + need, len - need);
    m->usedByOffset.emplace(off, need);
    m->used += need;
    return reinterpret_cast<void*>(m->base + off);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void MgrFree(MemMgr* m, void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  std::lock_guard<std::mutex> g(m->lock);
  if (a < m->base || a >= m->base + m->size) return;
  size_t off = a - m->base;
  auto u = m->usedByOffset.find(off);
  if (u == m->usedByOffset.end()) return;
  size_t len = u->second;
  m->usedByOffset.erase(u);
  m->used -= len;
  try {
    auto next = m->freeByOffset.lower_bound(off);
    if (next != m->freeByOffset.end() && off + len == next->first) {
      len += next->second;
      EraseFree(m, next);
    }
    auto prev = m->freeByOffset.lower_bound(off);
    if (prev != m->freeByOffset.begin()) {
      --prev;
      if (prev->first + prev->second == off) {
        off = prev->first;
        len += prev->second;
        EraseFree(m, prev);
      }
    }
    InsertFree(m, off, len);
  } catch (const std::bad_alloc&) {
    // The run stays lost to this manager; the caller's block is unaffected.
  }
}

// Poisoning of kept bytes, so that AddressSanitizer reports a read of a kept
// block or past the size an allocation asked for.
void Poison(void* p, size_t n) {
#ifdef VL_MMEM_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void Unpoison(void* p, size_t n) {
#ifdef VL_MMEM_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// The size class of a keeper allocation: n rounded up to an eighth of the
// largest power of two not above it (so at most 1/8 of a block is slack),
// 64 bytes at least; 0 on overflow.
size_t KeepClass(size_t n) {
  if (n <= 64) return 64;
  size_t top = size_t{1} << (63 - __builtin_clzll(static_cast<unsigned long long>(n)));
  const size_t step = top / 8;
  const size_t c = (n + step - 1) / step * step;
  return c < n ? 0 : c;
}

void* KeepAlloc(MemMgr* m, size_t size) {
  const size_t want = size ? size : 1;
  const size_t cls = KeepClass(want);
  if (cls == 0) return nullptr;
  std::lock_guard<std::mutex> g(m->lock);
  KeepState& k = *m->keep;
  try {
    // A kept block of the class itself. Steps that run side by side
    // allocate and free in an order that changes from call to call; were a
    // block of one class to serve another, the 1st call's blocks would not
    // match the 2nd call's sizes, and the 2nd would take new ones.
    // Within the class, the block that served the size closest above this
    // one, else the one that served the most: users of one class with
    // different sizes each find the block whose pages their size touched
    // the last time, however the blocks came back (a block that served a
    // smaller size would leave the rest of this one's pages to fault in).
    const auto range = k.kept.equal_range(cls);
    auto it = k.kept.end();
    for (auto c = range.first; c != range.second; ++c) {
      if (it == k.kept.end()) {
        it = c;
        continue;
      }
      const size_t sv = c->second.served, best = it->second.served;
      if (sv >= want ? (best < want || sv < best) : (best < want && sv > best)) it = c;
    }
    void* p = nullptr;
    if (it != k.kept.end()) {
      KeepBlock b = it->second;
      p = b.p;
      b.served = b.served > want ? b.served : want;
      k.lent.emplace(p, b);
      k.kept.erase(it);
    } else {
      p = std::malloc(cls);
      if (!p) return nullptr;
      try {
        k.lent.emplace(p, KeepBlock{p, cls, want});
      } catch (const std::bad_alloc&) {
        std::free(p);
        return nullptr;
      }
      k.heldBytes += cls;
      ++k.heapBlocks;
      Poison(p, cls);
    }
    Unpoison(p, want);
    return p;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void KeepFree(MemMgr* m, void* p) {
  std::lock_guard<std::mutex> g(m->lock);
  KeepState& k = *m->keep;
  auto it = k.lent.find(p);
  if (it == k.lent.end()) return;
  const KeepBlock b = it->second;
  const size_t cap = b.cap;
  k.lent.erase(it);
  try {
    k.kept.emplace(cap, b);
    Poison(p, cap);
  } catch (const std::bad_alloc&) {
    // No room to record it: the block goes back to the heap.
    k.heldBytes -= cap;
    Unpoison(p, cap);
    std::free(p);
  }
}

void KeepRelease(KeepState* k, bool lentToo) {
  for (auto& e : k->kept) {
    Unpoison(e.second.p, e.second.cap);
    std::free(e.second.p);
    k->heldBytes -= e.second.cap;
  }
  k->kept.clear();
  if (!lentToo) return;
  for (auto& e : k->lent) {
    Unpoison(e.first, e.second.cap);
    std::free(e.first);
    k->heldBytes -= e.second.cap;
  }
  k->lent.clear();
}

// Enters a new manager or keeper in the table; its handle, or 0.
MemHandle Register(MemMgr* m) {
  std::unique_lock<TableLock> g(g_mgrLock);
  if (!g_mgrs) g_mgrs = new std::unordered_map<MemHandle, MemMgr*>();
  const MemHandle h = g_nextHandle++;
  g_mgrs->emplace(h, m);
  return h;
}

}  // namespace

extern "C" {

namespace {
thread_local long t_failedAllocations = 0;

void* Counted(void* p) {
  if (!p) ++t_failedAllocations;
  return p;
}
}  // namespace

void* MMemAlloc(MemHandle handle, size_t size) {
  const InsideCall inside;
  if (ShouldFail()) return Counted(nullptr);
  if (handle == 0) return Counted(std::malloc(size ? size : 1));
  std::shared_lock<TableLock> g(g_mgrLock);
  MemMgr* m = AsMgr(handle);
  if (!m) return Counted(nullptr);
  return Counted(m->keep ? KeepAlloc(m, size) : MgrAlloc(m, size));
}

long MMemThreadFailedAllocations(void) { return t_failedAllocations; }

void MMemFree(MemHandle handle, void* block) {
  if (!block) return;
  const InsideCall inside;
  if (handle == 0) {
    std::free(block);
    return;
  }
  std::shared_lock<TableLock> g(g_mgrLock);
  if (MemMgr* m = AsMgr(handle)) {
    if (m->keep)
      KeepFree(m, block);
    else
      MgrFree(m, block);
  }
}

void MMemSet(void* dst, int value, size_t size) {
  if (dst && size) std::memset(dst, value, size);
}

void MMemCpy(void* dst, const void* src, size_t size) {
  if (dst && src && size) std::memcpy(dst, src, size);
}

void MMemMove(void* dst, const void* src, size_t size) {
  if (dst && src && size) std::memmove(dst, src, size);
}

MemHandle MMemMgrCreate(void* block, size_t size) {
  if (!block) return 0;
  const InsideCall inside;
  uintptr_t b = reinterpret_cast<uintptr_t>(block);
  uintptr_t base = (b + 15u) & ~uintptr_t(15u);
  if (size < (base - b) + MMEM_ALIGNMENT) return 0;
  size_t usable = (size - (base - b)) & ~size_t(15u);
  MemMgr* m = new (std::nothrow) MemMgr();
  if (!m) return 0;
  try {
    m->base = base;
    m->size = usable;
    InsertFree(m, 0, usable);
    return Register(m);
  } catch (const std::bad_alloc&) {
    delete m;
    return 0;
  }
}

void MMemMgrDestroy(MemHandle handle) {
  const InsideCall inside;
  MemMgr* m = nullptr;
  {
    std::unique_lock<TableLock> g(g_mgrLock);
    m = AsMgr(handle);
    if (!m) return;
    g_mgrs->erase(handle);
  }
  if (m->keep) {
    KeepRelease(m->keep, true);
    delete m->keep;
  }
  delete m;
}

MemHandle MMemKeepCreate(void) {
  const InsideCall inside;
  MemMgr* m = new (std::nothrow) MemMgr();
  if (!m) return 0;
  m->keep = new (std::nothrow) KeepState();
  if (!m->keep) {
    delete m;
    return 0;
  }
  try {
    return Register(m);
  } catch (const std::bad_alloc&) {
    delete m->keep;
    delete m;
    return 0;
  }
}

void MMemKeepTrim(MemHandle handle) {
  const InsideCall inside;
  std::shared_lock<TableLock> g(g_mgrLock);
  MemMgr* m = AsMgr(handle);
  if (!m || !m->keep) return;
  std::lock_guard<std::mutex> l(m->lock);
  KeepRelease(m->keep, false);
}

void MMemKeepGetInfo(MemHandle handle, size_t* heldBytes, long* heapBlocks) {
  size_t b = 0;
  long n = 0;
  std::shared_lock<TableLock> g(g_mgrLock);
  if (MemMgr* m = AsMgr(handle)) {
    if (m->keep) {
      std::lock_guard<std::mutex> l(m->lock);
      b = m->keep->heldBytes;
      n = m->keep->heapBlocks;
    }
  }
  if (heldBytes) *heldBytes = b;
  if (heapBlocks) *heapBlocks = n;
}

void MMemMgrGetInfo(MemHandle handle, size_t* usedBytes, size_t* largestFree) {
  size_t u = 0, l = 0;
  std::shared_lock<TableLock> g(g_mgrLock);
  if (MemMgr* m = AsMgr(handle)) {
    std::lock_guard<std::mutex> g(m->lock);
    u = m->used;
    if (!m->freeBySize.empty()) l = m->freeBySize.rbegin()->first;
  }
  if (usedBytes) *usedBytes = u;
  if (largestFree) *largestFree = l;
}

void MMemTest_FailAllocation(long nth, int sticky) {
  g_failSticky.store(sticky ? 1 : 0);
  g_allocCount.store(0);
  g_failAt.store(nth > 0 ? nth : 0);
}

long MMemTest_AllocationCount(void) { return g_allocCount.load(); }

int MMemTest_InsideCall(void) { return t_depth; }

}  // extern "C"
