/*
 * Hands out memory in layers, from aligned heap blocks up to growable sequences and a clustering
 * pass over them. An arena packs requests into one buffer and sends what does not fit to aligned
 * blocks. A storage carves 8-byte units from chained blocks, which a child storage can borrow from
 * its parent. Sequences live inside a storage and have no release of their own, so the storage
 * must outlive them and the element pointers taken from them.
 */
#include "face/face_mem.h"

#include <cstddef>
#include <cstring>

#include "platform/mmem.h"

// ---------------------------------------------------------------------------
// Aligned blocks.

void* FaceMem_Alloc(u32 size, MemHandle mem) {
  if (size > (1u << 30)) return nullptr;
  // The data starts 17 to 48 bytes into the block, which leaves room in front for the saved block
  // address and at least size bytes behind. A block at 0x1010 gives (0x1010 + 0x30) & ~31 =
  // 0x1040, exactly 48 bytes in.
  const size_t total = static_cast<size_t>(size) + 16 + (size > 4095 ? 64 : 32);
  u8* block = static_cast<u8*>(MMemAlloc(mem, total));
  if (!block) return nullptr;
  u8* p = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(block) + 48) & ~static_cast<uintptr_t>(31));
  std::memcpy(p - 8, &block, sizeof(block));
  return p;
}

void FaceMem_Free(void** holder, MemHandle mem) {
  if (!holder || !*holder) return;
  // An address off the 32-byte grid cannot come from FaceMem_Alloc; it is left alone and the
  // holder keeps it.
  if ((reinterpret_cast<uintptr_t>(*holder) & 31) != 0) return;
  u8* block;
  std::memcpy(&block, static_cast<u8*>(*holder) - 8, sizeof(block));
  MMemFree(mem, block);
  *holder = nullptr;
}

// ---------------------------------------------------------------------------
// Arena. Spilled blocks carry a link to the previous spill in front of the
// caller's bytes.

struct FaceArenaSpill {
  FaceArenaSpill* next;
};

namespace {
constexpr size_t kArenaHeader = (sizeof(FaceArena) + 31) & ~static_cast<size_t>(31);
constexpr u32 kSpillHeader = 32;  // keeps the caller's bytes 32-byte aligned
}  // namespace

FaceArena* FaceArena_Create(i32 capacity, MemHandle mem) {
  if (capacity < 1) return nullptr;
  u8* block = static_cast<u8*>(MMemAlloc(mem, kArenaHeader + static_cast<size_t>(capacity)));
  if (!block) return nullptr;
  FaceArena* a = reinterpret_cast<FaceArena*>(block);
  std::memset(a, 0, sizeof(*a));
  a->base = block + kArenaHeader;
  a->mem = mem;
  a->used = 0;
  a->capacity = static_cast<u32>(capacity);
  return a;
}

// Works in 4-byte slices: with capacity 10, a first request of 5 takes 8, and a second finds only
// 2 left and spills. A spill leaves used unchanged, so smaller requests can still fit later. Size
// 0 returns the current position without advancing, so the next fitting request gets the same
// address.
void* FaceArena_Alloc(u32 size, FaceArena* arena) {
  if (!arena) return nullptr;
  const u64 slice = (static_cast<u64>(size) + 3) & ~static_cast<u64>(3);
  if (slice <= arena->capacity - arena->used) {
    void* p = arena->base + arena->used;
    arena->used += static_cast<u32>(slice);
    return p;
  }
  // Keeps size + kSpillHeader from wrapping and within the limit of FaceMem_Alloc.
  if (size > (1u << 30) - kSpillHeader) return nullptr;
  u8* block = static_cast<u8*>(FaceMem_Alloc(size + kSpillHeader, arena->mem));
  if (!block) return nullptr;
  FaceArenaSpill* s = reinterpret_cast<FaceArenaSpill*>(block);
  s->next = arena->spill;
  arena->spill = s;
  ++arena->spillCount;
  return block + kSpillHeader;
}

void FaceArena_Release(FaceArena** holder) {
  if (!holder || !*holder) return;
  FaceArena* a = *holder;
  const MemHandle mem = a->mem;
  // The spills go before the arena, whose block holds the head of their list; next is read before
  // its block is freed.
  for (FaceArenaSpill* s = a->spill; s;) {
    FaceArenaSpill* next = s->next;
    void* p = s;
    FaceMem_Free(&p, mem);
    s = next;
  }
  MMemFree(mem, a);
  *holder = nullptr;
}

namespace {

// The low 32 bits of the packed size are the width, the high 32 bits the height: 640 x 480 is (480
// << 32) | 640.
FaceImage* MakeImage(u64 packedSize, u32 depth, i32 channels, u8* data, FaceImage* rec) {
  rec->headerSize = 32;
  rec->width = static_cast<i32>(packedSize & 0xFFFFFFFFu);
  rec->height = static_cast<i32>(packedSize >> 32);
  rec->depth = depth;
  rec->channels = channels;
  rec->pitch = FaceImg_Pitch(rec->width, depth, channels);
  rec->data = data;
  return rec;
}

bool ShapeOk(u64 packedSize, u32 depth, i32 channels, u64* bytes) {
  const i64 w = static_cast<i32>(packedSize & 0xFFFFFFFFu), h = static_cast<i32>(packedSize >> 32);
  if (w < 1 || h < 1 || channels < 1 || channels > 4 || FaceImg_ElemCode(depth) < 0) return false;
  const u64 pitch = static_cast<u64>(((channels * w * static_cast<i64>(depth & ~FACE_DEPTH_SIGNED)) + 31) / 32 * 4);
  *bytes = pitch * static_cast<u64>(h);
  return *bytes < (1u << 30);
}

}  // namespace

// Record and zeroed pixels share one allocation and live until the arena is released. A 3 x 3
// one-channel 8-bit image has pitch 4 and 12 pixel bytes; with the 32-byte record that makes 44,
// rounded up to 48.
FaceImage* FaceImage_CreateInArena(u64 packedSize, u32 depth, i32 channels, FaceArena* arena) {
  u64 bytes = 0;
  if (!arena || !ShapeOk(packedSize, depth, channels, &bytes)) return nullptr;
  // Record and pixels in a multiple of 8 bytes, so that the next record in
  // the arena stays aligned for its pointer.
  const u64 total = (sizeof(FaceImage) + bytes + 7) & ~static_cast<u64>(7);
  u8* p = static_cast<u8*>(FaceArena_Alloc(static_cast<u32>(total), arena));
  if (!p) return nullptr;
  std::memset(p + sizeof(FaceImage), 0, static_cast<size_t>(bytes));
  return MakeImage(packedSize, depth, channels, p + sizeof(FaceImage), reinterpret_cast<FaceImage*>(p));
}

// Only the record comes from the arena. The pixels stay the caller's, must outlast the record's
// use and must be laid out with the pitch of FaceImg_Pitch, since no other can be given.
FaceImage* FaceImage_Wrap(u64 packedSize, u32 depth, i32 channels, void* data, FaceArena* arena) {
  u64 bytes = 0;
  if (!arena || !ShapeOk(packedSize, depth, channels, &bytes)) return nullptr;
  void* p = FaceArena_Alloc(sizeof(FaceImage), arena);
  if (!p) return nullptr;
  return MakeImage(packedSize, depth, channels, static_cast<u8*>(data), static_cast<FaceImage*>(p));
}

// ---------------------------------------------------------------------------
// Storage.

namespace {

constexpr i32 kBlockHeader = static_cast<i32>(sizeof(FaceStorageBlock));
static_assert(sizeof(FaceStorageBlock) == 16, "storage block header");

u8* BlockEnd(const FaceStorage* s, FaceStorageBlock* b) { return reinterpret_cast<u8*>(b) + s->blockSize; }
u8* FreeStart(const FaceStorage* s) { return BlockEnd(s, s->current) - s->freeBytes; }

// A fresh block for s: from its parent (a spare after the parent's current
// block, or a new block of the parent) or from the heap handle.
FaceStorageBlock* TakeBlock(FaceStorage* s) {
  // The search for a spare goes one level up only. A block taken here belongs to the child until
  // FaceStorage_Release hands it back, and NextBlock sets its links.
  FaceStorage* p = s->parent;
  if (p) {
    FaceStorageBlock* spare = p->current ? p->current->next : p->first;
    if (spare) {
      // Unlink the spare; the parent's current position does not move.
      if (spare->prev) spare->prev->next = spare->next;
      if (spare->next) spare->next->prev = spare->prev;
      if (p->first == spare) p->first = spare->next;
      spare->prev = spare->next = nullptr;
      return spare;
    }
    return static_cast<FaceStorageBlock*>(MMemAlloc(p->mem, static_cast<size_t>(p->blockSize)));
  }
  return static_cast<FaceStorageBlock*>(MMemAlloc(s->mem, static_cast<size_t>(s->blockSize)));
}

// Moves s to its next block (taking a new one when it has none).
bool NextBlock(FaceStorage* s) {
  // A block already linked behind the current one is reused first. Moving on gives up the bytes
  // still free in the old block; on failure s is unchanged.
  FaceStorageBlock* next = s->current ? s->current->next : s->first;
  if (!next) {
    next = TakeBlock(s);
    if (!next) return false;
    next->prev = s->current;
    next->next = nullptr;
    if (s->current)
      s->current->next = next;
    else
      s->first = next;
  }
  s->current = next;
  s->freeBytes = s->blockSize - kBlockHeader;
  return true;
}

}  // namespace

// No block is allocated until the first request. The size is capped before rounding so that adding
// 7 cannot overflow; 100 becomes 104, which leaves 88 bytes after the block header.
FaceStorage* FaceStorage_Create(i32 blockSize, MemHandle mem) {
  FaceStorage* s = static_cast<FaceStorage*>(MMemAlloc(mem, sizeof(FaceStorage)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(*s));
  s->signature = FACE_STORAGE_SIGNATURE;
  if (blockSize < 1) blockSize = FACE_STORAGE_DEFAULT_BLOCK;
  if (blockSize > (1 << 30)) blockSize = 1 << 30;
  s->blockSize = (blockSize + 7) & ~7;
  if (s->blockSize < kBlockHeader + 8) s->blockSize = kBlockHeader + 8;
  s->mem = mem;
  return s;
}

// The child takes over the parent's block size, which lets blocks move between them. The parent
// must still exist when the child is released.
FaceStorage* FaceStorage_CreateChild(FaceStorage* parent, MemHandle mem) {
  if (!parent) return nullptr;
  FaceStorage* s = FaceStorage_Create(parent->blockSize, mem);
  if (s) s->parent = parent;
  return s;
}

i32 FaceStorage_Release(FaceStorage** holder, MemHandle mem) {
  if (!holder) return FACE_ERR_ARG;
  FaceStorage* s = *holder;
  if (!s) return FACE_OK;
  FaceStorageBlock* b = s->first;
  if (s->parent) {
    // Hand every block back after the parent's current block.
    FaceStorage* p = s->parent;
    // Each block goes directly behind the parent's current one, so child blocks A, B end up as
    // current, B, A, where NextBlock and TakeBlock find them as spares.
    while (b) {
      FaceStorageBlock* next = b->next;
      if (p->current) {
        b->prev = p->current;
        b->next = p->current->next;
        if (b->next) b->next->prev = b;
        p->current->next = b;
      } else {
        b->prev = nullptr;
        b->next = p->first;
        if (b->next) b->next->prev = b;
        p->first = b;
      }
      b = next;
    }
  } else {
    while (b) {
      FaceStorageBlock* next = b->next;
      MMemFree(s->mem, b);
      b = next;
    }
  }
  // The header is freed through the argument, unlike a root storage's blocks, which use the handle
  // stored in it.
  MMemFree(mem, s);
  *holder = nullptr;
  return FACE_OK;
}

// Data never spans blocks, so a request must fit one block after its header. Rounding to 8 keeps
// freeBytes a multiple of 8. Size 0 consumes nothing, and its address can be handed out again.
void* FaceStorage_Alloc(FaceStorage* s, u32 size) {
  if (!s) return nullptr;
  const i64 need = (static_cast<i64>(size) + 7) & ~static_cast<i64>(7);
  if (need > s->blockSize - kBlockHeader) return nullptr;
  if (!s->current || need > s->freeBytes) {
    if (!NextBlock(s)) return nullptr;
  }
  void* p = FreeStart(s);
  s->freeBytes -= static_cast<i32>(need);
  return p;
}

// ---------------------------------------------------------------------------
// Sequences.

namespace {

constexpr i32 kSeqBlockHeader = static_cast<i32>(sizeof(FaceSeqBlock));
static_assert(sizeof(FaceSeqBlock) == 32, "sequence block header");

u8* BlockData(FaceSeqBlock* b) { return reinterpret_cast<u8*>(b) + kSeqBlockHeader; }

// Links b at the end of the circular list.
void AppendBlock(FaceSeq* q, FaceSeqBlock* b) {
  // first->prev is the last block, so appending needs no walk. A recycled block keeps its capacity
  // but gets a new startIndex and count.
  if (!q->first) {
    b->prev = b->next = b;
    q->first = b;
    b->startIndex = 0;
  } else {
    FaceSeqBlock* last = q->first->prev;
    b->prev = last;
    b->next = q->first;
    last->next = b;
    q->first->prev = b;
    b->startIndex = last->startIndex + last->count;
  }
  b->count = 0;
  q->ptr = BlockData(b);
  q->blockMax = BlockData(b) + static_cast<size_t>(b->capacity) * q->elemSize;
}

bool Grow(FaceSeq* q) {
  FaceStorage* s = q->storage;
  // 1. A free block of the sequence.
  if (q->freeBlocks) {
    FaceSeqBlock* b = q->freeBlocks;
    q->freeBlocks = b->next;
    AppendBlock(q, b);
    return true;
  }
  // 2. The current block ends where the storage's free space begins: extend it.
  if (q->first && s->current && q->blockMax == FreeStart(s)) {
    // The addresses meet only if nothing was allocated from the storage behind the last block and
    // rounding left no gap; the block can then grow in place without a second header.
    const i32 room = s->freeBytes / q->elemSize;
    const i32 add = q->deltaElems < room ? q->deltaElems : room;
    if (add >= 1) {
      FaceSeqBlock* last = q->first->prev;
      const i32 bytes = (add * q->elemSize + 7) & ~7;
      if (bytes <= s->freeBytes) {
        s->freeBytes -= bytes;
        last->capacity += add;
        q->blockMax += static_cast<size_t>(add) * q->elemSize;
        return true;
      }
    }
  }
  // 3. A new block from the storage.
  i32 bytes = ((kSeqBlockHeader + q->deltaElems * q->elemSize) + 7) & ~7;
  // Decides whether the tail of the current block is worth using. With 4-byte elements and
  // deltaElems 256, bytes is 1056 and least is 4 x 85 + 39 = 379: with 400 bytes free the new
  // block takes them all and holds (400 - 32) / 4 = 92 elements, with 376 free the storage moves
  // on.
  const i32 least = q->elemSize * (q->deltaElems < 6 ? 1 : q->deltaElems / 3) + 39;
  if (!s->current || s->freeBytes < bytes) {
    if (s->current && s->freeBytes > least) {
      bytes = s->freeBytes & ~7;
    } else if (!NextBlock(s)) {
      return false;
    }
  }
  if (bytes > s->freeBytes) bytes = s->freeBytes & ~7;
  const i32 cap = (bytes - kSeqBlockHeader) / q->elemSize;
  if (cap < 1) return false;
  FaceSeqBlock* b = static_cast<FaceSeqBlock*>(FaceStorage_Alloc(s, static_cast<u32>(bytes)));
  if (!b) return false;
  b->capacity = cap;
  b->pad = 0;
  AppendBlock(q, b);
  return true;
}

}  // namespace

FaceSeq* FaceSeq_Create(u16 flags, i32 headerSize, i32 elemSize, FaceStorage* storage, MemHandle mem) {
  (void)mem;
  if (!storage || elemSize < 1 || headerSize < 96 || headerSize < static_cast<i32>(sizeof(FaceSeq))) return nullptr;
  if (elemSize > storage->blockSize - kBlockHeader - kSeqBlockHeader) return nullptr;
  FaceSeq* q = static_cast<FaceSeq*>(FaceStorage_Alloc(storage, static_cast<u32>(headerSize)));
  if (!q) return nullptr;
  std::memset(q, 0, static_cast<size_t>(headerSize));
  q->flags = FACE_SEQ_SIGNATURE | flags;
  q->headerSize = headerSize;
  q->elemSize = elemSize;
  q->storage = storage;
  // Growth aims at about 1024 bytes but must fit one block. With 104-byte blocks usable is 56 - 32
  // = 24, so 4-byte elements drop from 256 to 6 per step.
  const i32 usable = ((storage->blockSize - 48) & ~7) - kSeqBlockHeader;
  i32 delta = 1024 / elemSize;
  if (delta < 1) delta = 1;
  if (delta * elemSize > usable) delta = usable / elemSize;
  if (delta < 1) delta = 1;
  q->deltaElems = delta;
  return q;
}

// The returned slot stays where it is as the sequence grows, because Grow adds or extends blocks
// without moving elements. A null elem gives a zeroed slot; a failed Grow leaves the counts
// unchanged.
void* FaceSeq_Push(FaceSeq* q, const void* elem, MemHandle mem) {
  (void)mem;
  if (!q) return nullptr;
  if (!q->first || q->ptr + q->elemSize > q->blockMax) {
    if (!Grow(q)) return nullptr;
  }
  u8* slot = q->ptr;
  if (elem)
    std::memcpy(slot, elem, static_cast<size_t>(q->elemSize));
  else
    std::memset(slot, 0, static_cast<size_t>(q->elemSize));
  q->ptr += q->elemSize;
  q->first->prev->count += 1;
  q->total += 1;
  return slot;
}

void* FaceSeq_GetElem(const FaceSeq* q, i32 index, FaceSeqBlock** outBlock) {
  if (!q || q->total == 0) return nullptr;
  // One wrap in either direction is accepted: with 5 elements, -1 becomes 4 and 5 becomes 0, while
  // -6 and 10 give null.
  if (index < 0) index += q->total;
  else if (index >= q->total) index -= q->total;
  if (index < 0 || index >= q->total) return nullptr;
  FaceSeqBlock* b = q->first;
  while (index >= b->startIndex + b->count) b = b->next;
  if (outBlock) *outBlock = b;
  return BlockData(b) + static_cast<size_t>(index - b->startIndex) * q->elemSize;
}

// Nothing goes back to the storage: the blocks wait in freeBlocks for Grow, and later pushes may
// overwrite slots that old element pointers refer to.
void FaceSeq_Clear(FaceSeq* q) {
  if (!q || !q->first) return;
  FaceSeqBlock* b = q->first;
  do {
    FaceSeqBlock* next = b->next;
    b->count = 0;
    b->next = q->freeBlocks;
    q->freeBlocks = b;
    b = next;
  } while (b != q->first);
  q->first = nullptr;
  q->total = 0;
  q->ptr = q->blockMax = nullptr;
}

namespace {

// Node of a disjoint-set forest. A null parent marks a root and a null elem an element left out of
// the classes; the label is set at roots only.
struct PartNode {
  PartNode* parent;
  const void* elem;
  i32 rank;
  i32 label;
};

PartNode* Root(PartNode* n) {
  while (n->parent) n = n->parent;
  return n;
}

// root must already be an ancestor of n, so this runs after the two trees are linked. It shortens
// the later Root walks from the nodes on this path to one step.
void Compress(PartNode* n, PartNode* root) {
  while (n != root) {
    PartNode* next = n->parent;
    n->parent = root;
    n = next ? next : root;
  }
}

}  // namespace

// Elements accepted by similar share a class, directly or through a chain, and classes are
// numbered by first appearance. If 0 matches 2, 1 is left out and 3 stands alone, the labels are
// 0, -1, 0, 1 and the result is 2. An empty sequence gives 0 classes, a failure -1.
i32 FaceSeq_Partition(MemHandle mem, const FaceSeq* seq, FaceStorage* storage, FaceSeq** labels,
                      FaceSimilarFn similar, void* user, i32 flag) {
  if (labels) *labels = nullptr;
  if (!seq || !labels || !similar) return -1;
  FaceStorage* home = storage ? storage : seq->storage;
  // The nodes are temporary; in a child storage their blocks return to home at the end.
  FaceStorage* child = FaceStorage_CreateChild(home, mem);
  if (!child) return -1;
  const i32 n = seq->total;
  FaceSeq* nodes = FaceSeq_Create(0, 96, static_cast<i32>(sizeof(PartNode)), child, mem);
  PartNode** table = n > 0 ? static_cast<PartNode**>(MMemAlloc(mem, sizeof(PartNode*) * static_cast<size_t>(n))) : nullptr;
  i32 classes = -1;
  bool ok = nodes && (n == 0 || table);
  for (i32 i = 0; ok && i < n; ++i) {
    const void* e = FaceSeq_GetElem(seq, i, nullptr);
    PartNode node{nullptr, e, 0, -1};
    i32 first;
    // Read whatever flag says, so an element must have at least 4 bytes.
    std::memcpy(&first, e, sizeof(first));
    if (flag && first < 0) node.elem = nullptr;
    table[i] = static_cast<PartNode*>(FaceSeq_Push(nodes, &node, mem));
    ok = table[i] != nullptr;
  }
  if (ok) {
    for (i32 i = 0; i < n; ++i) {
      if (!table[i]->elem) continue;
      // Pairs are visited in both orders, so one accepting direction is enough if similar is not
      // symmetric. The number of calls grows with the square of n.
      for (i32 j = 0; j < n; ++j) {
        if (j == i || !table[j]->elem) continue;
        if (!similar(table[i]->elem, table[j]->elem, user)) continue;
        PartNode* ri = Root(table[i]);
        PartNode* rj = Root(table[j]);
        if (ri == rj) continue;
        PartNode* root;
        // The root of lower rank goes under the other, which keeps the trees shallow; only a tie
        // raises a rank.
        if (ri->rank <= rj->rank) {
          ri->parent = rj;
          if (ri->rank == rj->rank) rj->rank += 1;
          root = rj;
        } else {
          rj->parent = ri;
          root = ri;
        }
        Compress(table[i], root);
        Compress(table[j], root);
      }
    }
    // Taken from home rather than the child, so the labels survive the release below.
    FaceSeq* out = FaceSeq_Create(0, 96, 4, home, mem);
    if (out) {
      classes = 0;
      for (i32 i = 0; i < n && out; ++i) {
        i32 label = -1;
        if (table[i]->elem) {
          PartNode* r = Root(table[i]);
          if (r->label < 0) r->label = classes++;
          label = r->label;
        }
        if (!FaceSeq_Push(out, &label, mem)) {
          out = nullptr;
          classes = -1;
        }
      }
      *labels = out;
    }
  }
  if (table) MMemFree(mem, table);
  FaceStorage_Release(&child, mem);
  return classes;
}
