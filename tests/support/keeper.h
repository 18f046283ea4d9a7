// A memory keeper for one test: created empty, destroyed with what it holds.
#ifndef VORLUNE_TESTS_SUPPORT_KEEPER_H
#define VORLUNE_TESTS_SUPPORT_KEEPER_H

#include <cstddef>

#include "platform/mmem.h"

namespace vltest {

struct Keeper {
  MemHandle mem = MMemKeepCreate();
  Keeper() = default;
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;
  ~Keeper() { MMemMgrDestroy(mem); }
  // Blocks the keeper has taken from the heap and still holds.
  long HeapBlocks() const {
    long n = 0;
    MMemKeepGetInfo(mem, nullptr, &n);
    return n;
  }
  // Bytes of those blocks.
  size_t Held() const {
    size_t b = 0;
    MMemKeepGetInfo(mem, &b, nullptr);
    return b;
  }
};

}  // namespace vltest

#endif
