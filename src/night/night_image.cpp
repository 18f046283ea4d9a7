/*
 * Sizes, allocates, copies and releases the planar images the engine works in, and passes thread
 * start and join on to the pool's thread calls. The allocator works out one byte count for the
 * format, then places the chroma planes inside the block with the same pitches, so its two
 * switches must agree. The copy requires equal size and format, derives the plane count from the
 * format and copies only the pixels of each row, not the padding. The format test at the end
 * guards the copy and leaves out grey images.
 */
#include "night/night_image.h"

#include "common/worker_pool.h"
#include "platform/mmem.h"

namespace {

// The row offset is computed in 64 bits, so y times pitch cannot overflow i32 on a large plane.
// Bytes of dst past rowBytes stay as they were.
void CopyRows(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 rowBytes, i32 rows) {
  for (i32 y = 0; y < rows; ++y)
    MMemCpy(dst + static_cast<i64>(y) * dstPitch, src + static_cast<i64>(y) * srcPitch, static_cast<size_t>(rowBytes));
}

}  // namespace

i32 NightImg_Alloc(MemHandle mem, i32 width, i32 height, u32 format, ImageFrame* out, i32 pitch, i32 reserved) {
  (void)reserved;
  if (!out || width < 1 || height < 1) return VL_BAD_ARG;
  // Odd sizes round down: 101 x 51 becomes 100 x 50, which as NV12 takes 100 * (50 + 25) = 7500
  // bytes.
  const i64 w = width & ~1, h = height & ~1;
  const i64 lumaPitch = (w + 3) & ~static_cast<i64>(3);
  const i64 chromaPitch = (width / 2 + 3) & ~3;
  const i64 chromaRows = height / 2;
  i64 bytes = 0;
  i64 p0 = lumaPitch;
  switch (format) {
    case PIXFMT_GRAY8:
      // A pitch below the row would make rows overlap: refused.
      if (pitch != 0 && pitch < w) return VL_BAD_ARG;
      p0 = pitch != 0 ? pitch : lumaPitch;
      bytes = p0 * h;
      break;
    case PIXFMT_NV12:
    case PIXFMT_NV21:
      bytes = lumaPitch * (h + chromaRows);
      break;
    case PIXFMT_NV16:
    case VL_PIXFMT_NV61:
      bytes = lumaPitch * 2 * h;
      break;
    case PIXFMT_I420:
      // Chroma rows are padded on their own: at 100 x 50 the chroma pitch is 52, giving 5000 + 2 *
      // 25 * 52 = 7600 bytes.
      bytes = h * lumaPitch + 2 * chromaRows * chromaPitch;
      break;
    case PIXFMT_I422H:
      bytes = h * lumaPitch + 2 * h * chromaPitch;
      break;
    case PIXFMT_YUYV:
    case PIXFMT_UYVY:
      p0 = 2 * w;
      bytes = p0 * h;
      break;
    default:
      return VL_UNSUPPORTED;
  }
  u8* block = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(bytes)));
  if (!block) {
    // The null plane lets a caller pass the image to NightImg_Free after a failed allocation.
    out->pu8Plane[0] = nullptr;
    return VL_NO_MEMORY;
  }
  out->pu8Plane[0] = block;
  out->iPitch[0] = static_cast<i32>(p0);
  switch (format) {
    case PIXFMT_GRAY8:
      out->pu8Plane[1] = out->pu8Plane[2] = nullptr;
      out->iPitch[1] = out->iPitch[2] = 0;
      break;
    case PIXFMT_NV12:
    case PIXFMT_NV21:
    case PIXFMT_NV16:
    case VL_PIXFMT_NV61:
      out->pu8Plane[1] = block + h * lumaPitch;
      out->iPitch[1] = static_cast<i32>(lumaPitch);
      break;
    case PIXFMT_I420:
    case PIXFMT_I422H: {
      const i64 rows = format == PIXFMT_I420 ? chromaRows : h;
      out->pu8Plane[1] = block + h * lumaPitch;
      out->pu8Plane[2] = out->pu8Plane[1] + rows * chromaPitch;
      out->iPitch[1] = out->iPitch[2] = static_cast<i32>(chromaPitch);
      break;
    }
    default:
      break;
  }
  out->uPixFmt = format;
  out->iWidth = static_cast<i32>(w);
  out->iHeight = static_cast<i32>(h);
  return VL_OK;
}

void NightImg_Free(MemHandle mem, ImageFrame* img) {
  if (!img || !img->pu8Plane[0]) return;
  MMemFree(mem, img->pu8Plane[0]);
  img->pu8Plane[0] = nullptr;
}

i32 NightImg_Copy(ImageFrame* dst, const ImageFrame* src) {
  if (!dst || !src || dst->iWidth != src->iWidth || dst->iHeight != src->iHeight || dst->uPixFmt != src->uPixFmt)
    return VL_BAD_ARG;
  const u32 f = src->uPixFmt;
  if (!NightImg_CarriedFormat(f)) return VL_UNSUPPORTED;
  const i32 w = src->iWidth, h = src->iHeight;
  const int planes = (f == PIXFMT_YUYV || f == PIXFMT_UYVY) ? 1 : (f == PIXFMT_I420 || f == PIXFMT_I422H) ? 3 : 2;
  // Planes are checked before the size, so a missing plane is refused even for an empty image.
  for (int p = 0; p < planes; ++p)
    if (!dst->pu8Plane[p] || !src->pu8Plane[p]) return VL_BAD_ARG;
  if (w < 1 || h < 1) return VL_OK;
  if (planes == 1) {
    CopyRows(dst->pu8Plane[0], dst->iPitch[0], src->pu8Plane[0], src->iPitch[0], 2 * w, h);
    return VL_OK;
  }
  CopyRows(dst->pu8Plane[0], dst->iPitch[0], src->pu8Plane[0], src->iPitch[0], w, h);
  const bool fullChroma = f == PIXFMT_NV16 || f == VL_PIXFMT_NV61 || f == PIXFMT_I422H;
  const i32 cRows = fullChroma ? h : h / 2;
  if (planes == 2) {
    // Interleaved chroma holds w / 2 pairs, so a row is w bytes; three-plane chroma has w / 2
    // bytes per row in each plane.
    CopyRows(dst->pu8Plane[1], dst->iPitch[1], src->pu8Plane[1], src->iPitch[1], w, cRows);
  } else {
    CopyRows(dst->pu8Plane[1], dst->iPitch[1], src->pu8Plane[1], src->iPitch[1], w / 2, cRows);
    CopyRows(dst->pu8Plane[2], dst->iPitch[2], src->pu8Plane[2], src->iPitch[2], w / 2, cRows);
  }
  return VL_OK;
}

u64 Night_ThreadStart(NightThreadFn routine, void* arg) {
  if (!routine) return 0;
  return PoolThread_Create(routine, arg);
}

i32 Night_ThreadJoin(u64 thread) {
  PoolThread_Join(thread);
  return 0;
}

bool NightImg_CarriedFormat(u32 f) {
  switch (f) {
    case PIXFMT_YUYV:
    case PIXFMT_UYVY:
    case PIXFMT_I420:
    case PIXFMT_I422H:
    case PIXFMT_NV12:
    case PIXFMT_NV21:
    case PIXFMT_NV16:
    case VL_PIXFMT_NV61:
      return true;
    default:
      return false;
  }
}
