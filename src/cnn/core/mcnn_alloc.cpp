#include "cnn/core/mcnn_alloc.h"

#include <cstdint>
#include <cstring>

#include "platform/mmem.h"

extern "C" {

void* mcFastMalloc_Align16Byte(u64 size) {
  if (size > UINT64_MAX - 24 || size + 24 > SIZE_MAX) return nullptr;
  u8* block = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(size + 24)));
  if (!block) return nullptr;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 16 + 15) & ~static_cast<uintptr_t>(15);
  u8* p = reinterpret_cast<u8*>(at);
  std::memcpy(p - 8, &block, sizeof block);
  return p;
}

void mcFastFree_Align16Byte(void* p) {
  if (!p) return;
  u8* block;
  std::memcpy(&block, static_cast<u8*>(p) - 8, sizeof block);
  MMemFree(0, block);
}

}  // extern "C"
