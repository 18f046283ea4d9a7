// A memory manager over a heap block of the test's own, so that what is still
// handed out after a call (a leak, a block kept on a failure path) can be read
// back through Used().
#ifndef VORLUNE_TESTS_SUPPORT_MEM_ARENA_H
#define VORLUNE_TESTS_SUPPORT_MEM_ARENA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mmem.h"

namespace vltest {

class MemArena {
 public:
  explicit MemArena(size_t bytes = 1 << 22) : block_(bytes) { h_ = MMemMgrCreate(block_.data(), block_.size()); }
  ~MemArena() { MMemMgrDestroy(h_); }
  MemArena(const MemArena&) = delete;
  MemArena& operator=(const MemArena&) = delete;
  MemHandle h() const { return h_; }
  MemHandle handle() const { return h_; }
  size_t Used() const {
    size_t used = 0, largest = 0;
    MMemMgrGetInfo(h_, &used, &largest);
    return used;
  }

 private:
  std::vector<uint8_t> block_;
  MemHandle h_ = 0;
};

}  // namespace vltest

#endif
