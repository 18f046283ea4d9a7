// Private helpers of the fusion passes: work images released on every path,
// and row access to 8-bit and 16-bit planes of an image.
#ifndef VORLUNE_HDRPIPE_FUSE_HDR_FUSE_UTIL_H
#define VORLUNE_HDRPIPE_FUSE_HDR_FUSE_UTIL_H

#include "hdr/hdr_image.h"
#include "platform/mmem.h"
#include "platform/vl_types.h"

namespace hdrfuse {

// Up to eight work images of one pass, freed when the pass returns.
class WorkImages {
 public:
  explicit WorkImages(MemHandle mem) : mem_(mem) {}
  ~WorkImages() {
    for (int i = 0; i < n_; ++i) HdrImage_Free(&img_[i], mem_);
  }
  WorkImages(const WorkImages&) = delete;
  WorkImages& operator=(const WorkImages&) = delete;
  // A new image, or null when it cannot be made.
  ImageFrame* Create(i32 width, i32 height, u32 format) {
    if (n_ == kMax) return nullptr;
    ImageFrame* img = nullptr;
    if (HdrImage_Create(&img, width, height, format, mem_) != HDRIMG_OK) return nullptr;
    img_[n_++] = img;
    return img;
  }

 private:
  static const int kMax = 8;
  MemHandle mem_;
  ImageFrame* img_[kMax] = {};
  int n_ = 0;
};

// A block of n elements of T, freed with the object.
template <typename T>
class WorkBlock {
 public:
  WorkBlock(MemHandle mem, size_t n) : mem_(mem), p_(static_cast<T*>(MMemAlloc(mem, n * sizeof(T)))) {}
  ~WorkBlock() { MMemFree(mem_, p_); }
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  T* get() const { return p_; }

 private:
  MemHandle mem_;
  T* p_;
};

inline u8* Row8(const ImageFrame* img, i32 y, int plane = 0) {
  return img->pu8Plane[plane] + static_cast<ptrdiff_t>(y) * img->iPitch[plane];
}
inline i16* Row16(const ImageFrame* img, i32 y) {
  return reinterpret_cast<i16*>(img->pu8Plane[0] + static_cast<ptrdiff_t>(y) * img->iPitch[0]);
}

// Copies plane 0 of src into dst (same size, 8-bit).
inline void CopyPlane8(ImageFrame* dst, const ImageFrame* src) {
  for (i32 y = 0; y < dst->iHeight; ++y) MMemCpy(Row8(dst, y), Row8(src, y), static_cast<size_t>(dst->iWidth));
}

// True when img is a usable image of at least width x height.
inline bool Fits(const ImageFrame* img, i32 width, i32 height) {
  return img && img->pu8Plane[0] && img->iWidth >= width && img->iHeight >= height;
}

}  // namespace hdrfuse

#endif
