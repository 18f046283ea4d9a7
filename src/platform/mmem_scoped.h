// Scoped memory over the platform memory library.
//
// MMemOwnedList: blocks taken from one handle and all returned when the list
// ends (or earlier, one by one). MMemStepArena: one block from a parent handle
// with a memory manager over it, for the working memory of one step; the
// manager and the block end with the arena.
//
// Both take every byte through MMemAlloc, so the allocation-failure hook
// reaches them. Neither is copyable.
#ifndef VORLUNE_PLATFORM_MMEM_SCOPED_H
#define VORLUNE_PLATFORM_MMEM_SCOPED_H

#include <cstddef>
#include <cstdint>

#include "platform/mmem.h"

class MMemOwnedList {
 public:
  explicit MMemOwnedList(MemHandle mem = 0) : mem_(mem) {}
  ~MMemOwnedList() { ReleaseAll(); }
  MMemOwnedList(const MMemOwnedList&) = delete;
  MMemOwnedList& operator=(const MMemOwnedList&) = delete;

  // A block of `bytes`, owned by the list; null when it cannot be allocated
  // or recorded (nothing is then held).
  void* Alloc(size_t bytes);
  // The same, cleared to zero.
  void* Calloc(size_t bytes);
  // n elements of T (uninitialised); null on overflow of n * sizeof(T).
  template <typename T>
  T* Array(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(Alloc(n * sizeof(T)));
  }
  template <typename T>
  T* ZeroArray(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(Calloc(n * sizeof(T)));
  }
  // Returns one block early; a pointer the list does not hold is ignored.
  void Free(void* block);
  // Returns every block, the latest first.
  void ReleaseAll();

  MemHandle Handle() const { return mem_; }
  size_t Count() const { return count_; }

 private:
  static constexpr size_t kInline = 16;
  MemHandle mem_;
  void* inline_[kInline] = {};
  void** blocks_ = inline_;  // inline_ or a heap array of capacity_ entries
  size_t capacity_ = kInline;
  size_t count_ = 0;
};

class MMemStepArena {
 public:
  // Takes `bytes` from `parent` and puts a manager over them. Ok() tells
  // whether both succeeded; a failed arena holds nothing.
  MMemStepArena(MemHandle parent, size_t bytes);
  ~MMemStepArena();
  MMemStepArena(const MMemStepArena&) = delete;
  MMemStepArena& operator=(const MMemStepArena&) = delete;

  bool Ok() const { return mgr_ != 0; }
  // The manager's handle (0 when the arena failed).
  MemHandle Handle() const { return mgr_; }
  // The block under the manager and its size (for advice such as huge pages;
  // the manager itself never writes into it).
  void* Block() const { return block_; }
  size_t Bytes() const { return bytes_; }

 private:
  MemHandle parent_;
  void* block_ = nullptr;
  size_t bytes_ = 0;
  MemHandle mgr_ = 0;
};

#endif
