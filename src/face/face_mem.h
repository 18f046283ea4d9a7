// Memory services of the face engine: 32-byte aligned blocks, a bump arena
// for a detector's long-lived images and lists, image records in the arena,
// and a block storage with growable sequences of fixed-size records.
//
// Every byte comes from MMemAlloc on the caller's handle, so the
// allocation-failure hook reaches every path. Shortage is reported by a null
// result; nothing is logged.
#ifndef VORLUNE_FACE_FACE_MEM_H
#define VORLUNE_FACE_FACE_MEM_H

#include "face/face_image.h"
#include "face/face_types.h"
#include "platform/vl_types.h"

// ---------------------------------------------------------------------------
// Aligned blocks. The platform block's address sits in the 8 bytes before
// the returned (32-byte aligned) address.

// Null when size exceeds 2^30 bytes or memory is short.
void* FaceMem_Alloc(u32 size, MemHandle mem);
// Frees the held block when its address is not null and 32-byte aligned, and
// clears the holder; anything else is left alone.
void FaceMem_Free(void** holder, MemHandle mem);

// ---------------------------------------------------------------------------
// Bump arena: one platform block holding the header and `capacity` bytes.
// Requests the arena cannot serve take a block of their own, which the arena
// records and frees with itself.
struct FaceArenaSpill;
typedef struct FaceArena {
  u8* base;         // first byte of the capacity
  MemHandle mem;
  u32 used;
  u32 capacity;
  FaceArenaSpill* spill;  // blocks taken outside the full arena
  u32 spillCount;
} FaceArena;

// Null when capacity is below 1 or memory is short.
FaceArena* FaceArena_Create(i32 capacity, MemHandle mem);
// The next slice of (size + 3) rounded down to a multiple of 4 bytes, or a
// recorded block of its own when the arena has not that much left; null when
// that block cannot be had.
void* FaceArena_Alloc(u32 size, FaceArena* arena);
// Frees the arena, every block it recorded, and clears the holder.
void FaceArena_Release(FaceArena** holder);

// Width and height packed as width + (height << 32).
inline u64 Face_PackSize(i32 width, i32 height) {
  return static_cast<u64>(static_cast<u32>(width)) | (static_cast<u64>(static_cast<u32>(height)) << 32);
}

// An image record with its pixels (pitch x height bytes) directly behind it,
// cleared; null for a size below 1, an unknown depth or a short arena.
FaceImage* FaceImage_CreateInArena(u64 packedSize, u32 depth, i32 channels, FaceArena* arena);
// A record in the arena over the caller's pixels; null as above.
FaceImage* FaceImage_Wrap(u64 packedSize, u32 depth, i32 channels, void* data, FaceArena* arena);

// ---------------------------------------------------------------------------
// Block storage. Blocks form a doubly linked list; each begins with a 16-byte
// header (previous, next) and hands out the rest upward in 8-byte steps.
struct FaceStorageBlock {
  FaceStorageBlock* prev;
  FaceStorageBlock* next;
};

#define FACE_STORAGE_SIGNATURE 0x42890000u
#define FACE_STORAGE_DEFAULT_BLOCK 8064

typedef struct FaceStorage {
  u32 signature;
  FaceStorageBlock* first;
  FaceStorageBlock* current;
  struct FaceStorage* parent;
  i32 blockSize;
  i32 freeBytes;  // bytes free at the end of the current block
  MemHandle mem;
} FaceStorage;

// Block size below 1 takes 8064 bytes; others are rounded up to 8.
FaceStorage* FaceStorage_Create(i32 blockSize, MemHandle mem);
// A storage with the parent's block size whose blocks come from the parent
// and go back to it on release; null for a null parent.
FaceStorage* FaceStorage_CreateChild(FaceStorage* parent, MemHandle mem);
// FACE_ERR_ARG for a null holder, else FACE_OK: blocks go back to the parent
// (after its current block) or are freed, the header is freed and the holder
// cleared.
i32 FaceStorage_Release(FaceStorage** holder, MemHandle mem);
// 8-byte aligned space; null when size exceeds a block's usable part or no
// further block can be had.
void* FaceStorage_Alloc(FaceStorage* storage, u32 size);

// ---------------------------------------------------------------------------
// Sequences of fixed-size elements in a storage. Data blocks form a circular
// doubly linked list; each has a 32-byte header then its elements.
struct FaceSeqBlock {
  FaceSeqBlock* prev;
  FaceSeqBlock* next;
  i32 startIndex;
  i32 count;
  i32 capacity;  // elements the block can hold
  i32 pad;
};

#define FACE_SEQ_SIGNATURE 0x42990000u

typedef struct FaceSeq {
  u32 flags;       // caller's 16 bits | FACE_SEQ_SIGNATURE
  i32 headerSize;
  i32 total;
  i32 elemSize;
  u8* blockMax;    // end of the current data block
  u8* ptr;         // next free slot
  i32 deltaElems;  // growth step in elements
  FaceStorage* storage;
  FaceSeqBlock* freeBlocks;
  FaceSeqBlock* first;
} FaceSeq;

// Null for a null storage, an element size below 1, a header size below 96
// (or below the record) or no space.
FaceSeq* FaceSeq_Create(u16 flags, i32 headerSize, i32 elemSize, FaceStorage* storage, MemHandle mem);
// The new last element (a copy of elem when given), or null when the
// sequence cannot grow.
void* FaceSeq_Push(FaceSeq* seq, const void* elem, MemHandle mem);
// Element address or null. A negative index counts from the end; an index in
// total .. 2 total - 1 wraps once. outBlock, when given, receives the block.
void* FaceSeq_GetElem(const FaceSeq* seq, i32 index, FaceSeqBlock** outBlock);
// Removes every element; emptied blocks go to the sequence's free list.
void FaceSeq_Clear(FaceSeq* seq);

typedef i32 (*FaceSimilarFn)(const void* a, const void* b, void* user);
// Partitions the elements into classes of the similarity's transitive
// closure (union by rank with path compression). Classes are numbered in
// the order of their first element. The labels sequence (one i32 per
// element, created in `storage`, or in the sequence's storage) is stored in
// *labels. With flag set, an element whose first i32 is negative is absent
// and labelled -1. Returns the class count, or -1 when memory is short
// (*labels is then null).
i32 FaceSeq_Partition(MemHandle mem, const FaceSeq* seq, FaceStorage* storage, FaceSeq** labels,
                      FaceSimilarFn similar, void* user, i32 flag);

#endif
