// The memory manager against a shadow model: a byte program allocates, frees
// (its own blocks, foreign pointers, twice), fills blocks with a pattern and
// queries the manager; every block must lie inside the caller's block,
// aligned, disjoint from the others, keep its pattern, and the used-byte
// count must equal the model's; a destroyed handle must be refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz_input.h"
#include "platform/mmem.h"

namespace {

struct Live {
  size_t size;
  size_t charged;  // size rounded up to the alignment
  uint8_t tag;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const size_t blockSize = 64 + in.U16() % 8192;
  const size_t offset = in.Byte() % 16;
  std::vector<uint8_t> backing(blockSize + offset);
  uint8_t* block = backing.data() + offset;
  MemHandle h = MMemMgrCreate(block, blockSize);
  if (h == 0) return 0;
  std::map<uintptr_t, Live> live;
  size_t model = 0;
  uint8_t nextTag = 1;
  for (int step = 0; step < 400 && in.Left() > 0; ++step) {
    const uint8_t op = in.Byte() % 6;
    if (op <= 1) {
      const size_t n = in.U16() % 2048;
      uint8_t* p = static_cast<uint8_t*>(MMemAlloc(h, n));
      if (!p) continue;
      const uintptr_t a = reinterpret_cast<uintptr_t>(p);
      const size_t charged = ((n ? n : 1) + 15) & ~size_t(15);
      Check(a % MMEM_ALIGNMENT == 0);
      Check(p >= block && p + charged <= block + blockSize);
      auto next = live.lower_bound(a);
      if (next != live.end()) Check(a + charged <= next->first);
      if (next != live.begin()) {
        auto prev = std::prev(next);
        Check(prev->first + prev->second.charged <= a);
      }
      const uint8_t tag = nextTag++;
      std::memset(p, tag, n);
      live[a] = Live{n, charged, tag};
      model += charged;
    } else if (op == 2 && !live.empty()) {
      auto it = live.begin();
      std::advance(it, in.Byte() % live.size());
      const uint8_t* p = reinterpret_cast<const uint8_t*>(it->first);
      for (size_t k = 0; k < it->second.size; ++k) Check(p[k] == it->second.tag);
      MMemFree(h, reinterpret_cast<void*>(it->first));
      model -= it->second.charged;
      live.erase(it);
    } else if (op == 3) {
      // A pointer the manager did not hand out (inside or outside its block).
      const size_t at = in.U16() % (blockSize + 64);
      uint8_t* p = block + at;
      if (!live.count(reinterpret_cast<uintptr_t>(p))) MMemFree(h, p);
    } else if (op == 4) {
      size_t used = 0, largest = 0;
      MMemMgrGetInfo(h, &used, &largest);
      Check(used == model);
      Check(largest <= blockSize - model);
    } else {
      MMemFree(h, nullptr);
    }
  }
  size_t used = 0;
  MMemMgrGetInfo(h, &used, nullptr);
  Check(used == model);
  MMemMgrDestroy(h);
  Check(MMemAlloc(h, 16) == nullptr);
  MMemMgrGetInfo(h, &used, nullptr);
  Check(used == 0);
  return 0;
}
