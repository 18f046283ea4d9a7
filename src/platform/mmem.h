// Platform memory library: the process heap (handle 0) and memory managers
// that serve allocations from one block the caller owns.
//
// Manager blocks: every allocation is 16-byte aligned and takes its size
// rounded up to 16 bytes of the caller's block (MMEM_MGR_BLOCK_OVERHEAD extra
// bytes per block). The bookkeeping lives on the process heap, so a manager
// never writes into its block: pages it has not handed out stay untouched.
// Freed blocks coalesce with free neighbours; allocation is best fit.
// All functions are thread-safe, the heap and each manager alike.
#ifndef VORLUNE_PLATFORM_MMEM_H
#define VORLUNE_PLATFORM_MMEM_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MMEM_ALIGNMENT 16
#define MMEM_MGR_BLOCK_OVERHEAD 0

// A block of at least `size` bytes, or null. A size of 0 gives a minimal block.
void* MMemAlloc(MemHandle handle, size_t size);
// Releases a block of the same handle; null is ignored, as is a pointer the
// handle did not hand out (manager handles only).
void MMemFree(MemHandle handle, void* block);
// Null answers of MMemAlloc on the calling thread so far, every handle and
// the test hook's included. Two readings around a step that failed tell a
// failed allocation from the step's other causes.
long MMemThreadFailedAllocations(void);
void MMemSet(void* dst, int value, size_t size);
void MMemCpy(void* dst, const void* src, size_t size);
void MMemMove(void* dst, const void* src, size_t size);

// A manager over [block, block + size); 0 when block is null, the block is too
// small to hold one aligned allocation, or the bookkeeping cannot be made.
MemHandle MMemMgrCreate(void* block, size_t size);
// Ends a manager (its blocks become invalid; the caller's block stays its
// own) or a keeper (every block it holds goes back to the heap).
// Handles are never reused: a destroyed or unknown handle is refused by every
// function (null from MMemAlloc, nothing done by the others).
void MMemMgrDestroy(MemHandle handle);

// Bytes handed out and the largest free run of a manager (0, 0 for a bad handle).
void MMemMgrGetInfo(MemHandle handle, size_t* usedBytes, size_t* largestFree);

// A keeper: blocks from the process heap that its frees keep instead of
// returning, for the allocations that follow. A repeated sequence of the same
// sizes is served by the blocks of the first one, whose pages are mapped and
// faulted in already. An allocation takes a kept block of its size class
// (the size rounded up to an eighth of its power of two, 64 bytes at least),
// never one of another class, so that steps running side by side, whose
// allocations interleave differently from call to call, still find the
// blocks the last call left; without one a new block of the class comes
// from the heap. Each allocation is one MMemAlloc call, so the
// failure hook sees it as before. The keeper never shrinks by itself; Trim
// returns the kept (not handed out) blocks, MMemMgrDestroy every block.
// Under AddressSanitizer a block is poisoned past the size asked for and
// while kept, so over-reads and reads after a free are still reported.
// 0 when the bookkeeping cannot be made.
MemHandle MMemKeepCreate(void);
// Returns the blocks a keeper holds that are not handed out.
void MMemKeepTrim(MemHandle handle);
// Bytes of all blocks the keeper holds (handed out or kept) and the blocks it
// took from the heap since it was made (0, 0 for a handle that is no keeper).
void MMemKeepGetInfo(MemHandle handle, size_t* heldBytes, long* heapBlocks);

// Test hook: the nth allocation from now on (1 = the next one) fails, and with
// `sticky` set every later one too. n = 0 switches failures off. Counts every
// MMemAlloc call, heap and managers alike.
void MMemTest_FailAllocation(long nth, int sticky);
// Allocations made since the last MMemTest_FailAllocation call.
long MMemTest_AllocationCount(void);
// Nonzero while the calling thread is inside a call of this library (the
// process-heap memory it takes there is its own blocks and bookkeeping; a
// test that counts the other heap allocations of a path leaves it out).
int MMemTest_InsideCall(void);

#ifdef __cplusplus
}
#endif

#endif
