/*
 * The list records every block it hands out in one array, inline at first, and releases by walking
 * that record; the arena stacks a manager on one parent block and unwinds the two in reverse
 * order.
 */
#include "platform/mmem_scoped.h"

void* MMemOwnedList::Alloc(size_t bytes) {
  // Room in the record is made before the block is taken, so a failed growth returns null with
  // nothing left unrecorded.
  if (count_ == capacity_) {
    const size_t cap = capacity_ * 2;
    void** grown = static_cast<void**>(MMemAlloc(mem_, cap * sizeof(void*)));
    if (!grown) return nullptr;
    for (size_t i = 0; i < count_; ++i) grown[i] = blocks_[i];
    if (blocks_ != inline_) MMemFree(mem_, blocks_);
    blocks_ = grown;
    capacity_ = cap;
  }
  void* p = MMemAlloc(mem_, bytes);
  if (p) blocks_[count_++] = p;
  return p;
}

void* MMemOwnedList::Calloc(size_t bytes) {
  void* p = Alloc(bytes);
  if (p) MMemSet(p, 0, bytes);
  return p;
}

void MMemOwnedList::Free(void* block) {
  if (!block) return;
  for (size_t i = count_; i-- > 0;) {
    if (blocks_[i] != block) continue;
    MMemFree(mem_, block);
    for (size_t j = i + 1; j < count_; ++j) blocks_[j - 1] = blocks_[j];
    --count_;
    return;
  }
}

void MMemOwnedList::ReleaseAll() {
  while (count_ > 0) MMemFree(mem_, blocks_[--count_]);
  if (blocks_ != inline_) MMemFree(mem_, blocks_);
  blocks_ = inline_;
  capacity_ = kInline;
}

MMemStepArena::MMemStepArena(MemHandle parent, size_t bytes) : parent_(parent) {
  block_ = MMemAlloc(parent_, bytes);
  if (!block_) return;
  mgr_ = MMemMgrCreate(block_, bytes);
  if (!mgr_) {
    MMemFree(parent_, block_);
    block_ = nullptr;
    return;
  }
  bytes_ = bytes;
}

MMemStepArena::~MMemStepArena() {
  // The manager goes first, since it serves its allocations from the block freed next.
  if (mgr_) MMemMgrDestroy(mgr_);
  if (block_) MMemFree(parent_, block_);
}
