#include "cnn/core/mcnn_alloc.h"

#include <cstdint>
#include <cstring>

#include "platform/mmem.h"

namespace {

// The handle this thread's blocks come from (mcFastMalloc_BindThreadMem).
thread_local MemHandle t_boundMem = 0;

}  // namespace

extern "C" {

// Layout: the handle at p - 16, the block start at p - 8, then the size.
// MMemAlloc's blocks are MMEM_ALIGNMENT (16) aligned, so p = block + 16 and
// the block holds p + size with 8 bytes to spare.
void* mcFastMalloc_Align16Byte(u64 size) {
  if (size > UINT64_MAX - 24 || size + 24 > SIZE_MAX) return nullptr;
  const MemHandle mem = t_boundMem;
  u8* block = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(size + 24)));
  if (!block) return nullptr;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 16 + 15) & ~static_cast<uintptr_t>(15);
  u8* p = reinterpret_cast<u8*>(at);
  std::memcpy(p - 16, &mem, sizeof mem);
  std::memcpy(p - 8, &block, sizeof block);
  return p;
}

void mcFastFree_Align16Byte(void* p) {
  if (!p) return;
  MemHandle mem;
  u8* block;
  std::memcpy(&mem, static_cast<u8*>(p) - 16, sizeof mem);
  std::memcpy(&block, static_cast<u8*>(p) - 8, sizeof block);
  MMemFree(mem, block);
}

MemHandle mcFastMalloc_BindThreadMem(MemHandle mem) {
  const MemHandle prev = t_boundMem;
  t_boundMem = mem;
  return prev;
}

}  // extern "C"
