// The CNN engine's aligned allocator and its diagnostic log.
#ifndef VORLUNE_CNN_CORE_MCNN_ALLOC_H
#define VORLUNE_CNN_CORE_MCNN_ALLOC_H

#include "platform/android_log.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// size + 24 bytes (MMemAlloc of the calling thread's bound handle, the
// process heap, 0, unless a net has bound its keeper; see below); returns the
// first 16-byte aligned address at or above block start + 16 and keeps the
// block's handle and start in the 16 bytes below it. Null when the handle
// refuses (or the size overflows). A size of 0 still gives a distinct
// pointer.
void* mcFastMalloc_Align16Byte(u64 size);
// Releases a block of mcFastMalloc_Align16Byte to the handle it came from,
// on any thread; null is ignored.
void mcFastFree_Align16Byte(void* p);

// Binds `mem` as the handle of the calling thread's mcFastMalloc_Align16Byte
// calls (0 = the process heap) and returns the one bound before. A net binds
// its keeper for a forward, so that the layers' padded copies and work
// blocks of a repeated forward take the blocks of the last one again, whose
// pages are faulted in already. Only the forward's own thread is bound: the
// bands its loops hand to other threads allocate from the heap, so which
// band runs where never changes what the keeper holds.
MemHandle mcFastMalloc_BindThreadMem(MemHandle mem);

#ifdef __cplusplus
}

// The binding for a scope; the one before comes back at its end.
class McnnThreadMemScope {
 public:
  explicit McnnThreadMemScope(MemHandle mem) : prev_(mcFastMalloc_BindThreadMem(mem)) {}
  ~McnnThreadMemScope() { mcFastMalloc_BindThreadMem(prev_); }
  McnnThreadMemScope(const McnnThreadMemScope&) = delete;
  McnnThreadMemScope& operator=(const McnnThreadMemScope&) = delete;

 private:
  MemHandle prev_;
};
#endif

// Every engine message: Android log, priority 4, tag "MCNN:".
#define MCNN_LOG(...) __android_log_print(ANDROID_LOG_INFO, "MCNN:", __VA_ARGS__)

#endif
