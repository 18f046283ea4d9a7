#include "refocus/kernels/imgop_keepmat.h"

#include <cstdint>
#include <new>

#include "platform/mmem.h"

namespace {

// Layout of a block: the tag at its first 64-byte boundary, the matrix's
// UMatData after it, then the pixels, each part starting on a 64-byte
// boundary; 63 bytes of slack let the first boundary fall anywhere.
constexpr size_t kAlign = 64;
constexpr size_t RoundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

struct BlockTag {
  MemHandle mem;
  void* block;
};

constexpr size_t kTagBytes = RoundUp(sizeof(BlockTag));
constexpr size_t kHeadBytes = kTagBytes + RoundUp(sizeof(cv::UMatData));

class KeepAllocator final : public cv::MatAllocator {
 public:
  // The releasing allocator of every block (mem 0): blocks go back by the
  // handle in their tag, so a matrix does not depend on the allocator object
  // that made it.
  static const KeepAllocator* Releaser();

  explicit KeepAllocator(MemHandle mem) : mem_(mem) {}

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    // Headers over caller memory are OpenCV's own business.
    if (data0) return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) step[i] = total;
      const size_t n = static_cast<size_t>(sizes[i]);
      if (n != 0 && total > SIZE_MAX / n) throw std::bad_alloc();
      total *= n;
    }
    if (total > SIZE_MAX - kHeadBytes - kAlign) throw std::bad_alloc();
    void* block = MMemAlloc(mem_, kHeadBytes + kAlign - 1 + total);
    // Thrown, the fall-back to OpenCV's default allocator takes over.
    if (!block) throw std::bad_alloc();
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + kAlign - 1) & ~uintptr_t{kAlign - 1};
    BlockTag* tag = new (reinterpret_cast<void*>(at)) BlockTag{mem_, block};
    (void)tag;
    cv::UMatData* u = new (reinterpret_cast<void*>(at + kTagBytes)) cv::UMatData(Releaser());
    u->data = u->origdata = reinterpret_cast<uchar*>(at + kHeadBytes);
    u->size = total;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    const uintptr_t at = reinterpret_cast<uintptr_t>(u) - kTagBytes;
    const BlockTag tag = *reinterpret_cast<const BlockTag*>(at);
    u->~UMatData();
    MMemFree(tag.mem, tag.block);
  }

 private:
  MemHandle mem_;
};

const KeepAllocator* KeepAllocator::Releaser() {
  // Never destroyed: a matrix released during the process's exit still
  // finds it.
  alignas(KeepAllocator) static unsigned char storage[sizeof(KeepAllocator)];
  static const KeepAllocator* releaser = new (storage) KeepAllocator(0);
  return releaser;
}

}  // namespace

cv::MatAllocator* ImgOp_KeepAllocatorCreate(MemHandle mem) {
  KeepAllocator::Releaser();
  void* p = MMemAlloc(0, sizeof(KeepAllocator));
  return p ? new (p) KeepAllocator(mem) : nullptr;
}

void ImgOp_KeepAllocatorDestroy(cv::MatAllocator* allocator) {
  if (!allocator) return;
  allocator->~MatAllocator();
  MMemFree(0, allocator);
}

void ImgOp_KeepMatCreate(MemHandle mem, cv::Mat* m, i32 rows, i32 cols, i32 type) {
  KeepAllocator local(mem);
  cv::MatAllocator* const was = m->allocator;
  m->allocator = &local;
  try {
    m->create(rows, cols, type);
  } catch (...) {
    m->allocator = was;
    throw;
  }
  m->allocator = was;
}

void ImgOp_KeepAllocatorUse(cv::MatAllocator* allocator, cv::Mat* const* mats, i32 n) {
  for (i32 i = 0; i < n; ++i)
    if (mats[i]) mats[i]->allocator = allocator;
}
