#include "platform/mmem.h"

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

namespace {

struct MemMgr {
  std::mutex lock;
  uintptr_t base = 0;  // first aligned address of the block
  size_t size = 0;     // usable bytes from base, a multiple of 16
  size_t used = 0;
  std::map<size_t, size_t> freeByOffset;           // offset -> length
  std::set<std::pair<size_t, size_t>> freeBySize;  // (length, offset)
  std::unordered_map<size_t, size_t> usedByOffset; // offset -> length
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

// Live managers by handle. Handles are numbers that are never reused, so a
// handle is checked by looking it up here, never by reading what it points
// to: a destroyed or made-up handle is refused without touching freed memory.
// Operations hold the table shared while they use their manager, so a
// destroy (which holds it exclusively) cannot free a manager in use.
std::shared_mutex g_mgrLock;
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
  std::shared_lock<std::shared_mutex> g(g_mgrLock);
  MemMgr* m = AsMgr(handle);
  return Counted(m ? MgrAlloc(m, size) : nullptr);
}

long MMemThreadFailedAllocations(void) { return t_failedAllocations; }

void MMemFree(MemHandle handle, void* block) {
  if (!block) return;
  const InsideCall inside;
  if (handle == 0) {
    std::free(block);
    return;
  }
  std::shared_lock<std::shared_mutex> g(g_mgrLock);
  if (MemMgr* m = AsMgr(handle)) MgrFree(m, block);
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
    std::unique_lock<std::shared_mutex> g(g_mgrLock);
    if (!g_mgrs) g_mgrs = new std::unordered_map<MemHandle, MemMgr*>();
    const MemHandle h = g_nextHandle++;
    g_mgrs->emplace(h, m);
    return h;
  } catch (const std::bad_alloc&) {
    delete m;
    return 0;
  }
}

void MMemMgrDestroy(MemHandle handle) {
  const InsideCall inside;
  MemMgr* m = nullptr;
  {
    std::unique_lock<std::shared_mutex> g(g_mgrLock);
    m = AsMgr(handle);
    if (!m) return;
    g_mgrs->erase(handle);
  }
  delete m;
}

void MMemMgrGetInfo(MemHandle handle, size_t* usedBytes, size_t* largestFree) {
  size_t u = 0, l = 0;
  std::shared_lock<std::shared_mutex> g(g_mgrLock);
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
