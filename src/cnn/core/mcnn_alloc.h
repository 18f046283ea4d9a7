// The CNN engine's aligned allocator and its diagnostic log.
#ifndef VORLUNE_CNN_CORE_MCNN_ALLOC_H
#define VORLUNE_CNN_CORE_MCNN_ALLOC_H

#include "platform/android_log.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// size + 24 bytes from the process heap (MMemAlloc, handle 0); returns the
// first 16-byte aligned address at or above block start + 16 and keeps the
// block start in the 8 bytes below it. Null when the heap refuses (or the size
// overflows). A size of 0 still gives a distinct pointer.
void* mcFastMalloc_Align16Byte(u64 size);
// Releases a block of mcFastMalloc_Align16Byte; null is ignored.
void mcFastFree_Align16Byte(void* p);

#ifdef __cplusplus
}
#endif

// Every engine message: Android log, priority 4, tag "MCNN:".
#define MCNN_LOG(...) __android_log_print(ANDROID_LOG_INFO, "MCNN:", __VA_ARGS__)

#endif
