// Small memory helpers shared by the front end's sources: a zero-filled block
// from a MemHandle, and freeing a block a context field owns (the field is
// cleared, so a second release is harmless).
#ifndef VORLUNE_HDRFRONT_HDR_FRONT_MEM_H
#define VORLUNE_HDRFRONT_HDR_FRONT_MEM_H

#include <cstddef>

#include "platform/mmem.h"

namespace vlfront {

template <typename T>
inline void FreeBlock(MemHandle mem, T*& p) {
  if (p) MMemFree(mem, const_cast<void*>(static_cast<const void*>(p)));
  p = nullptr;
}

inline void* Zalloc(MemHandle mem, size_t bytes) {
  void* p = MMemAlloc(mem, bytes);
  if (p) MMemSet(p, 0, bytes);
  return p;
}

}  // namespace vlfront

#endif  // VORLUNE_HDRFRONT_HDR_FRONT_MEM_H
