// Input preparation of an instance: crop, resize, turn and convert a camera
// frame into the instance's width x height x 3 byte image.
#include <cstring>

#include "cnn/mcnn_netinst_steps.h"
#include "common/imgprim_convert.h"
#include "common/imgprim_resize.h"
#include "common/imgprim_rotate.h"
#include "platform/mmem_scoped.h"

namespace {

// The crop clipped to the frame (the whole frame without one); false when
// nothing of it remains.
bool Clip(const ImageFrame* src, const IntRect* crop, IntRect* r) {
  *r = IntRect{0, 0, src->iWidth, src->iHeight};
  if (crop) {
    r->left = crop->left < 0 ? 0 : crop->left;
    r->top = crop->top < 0 ? 0 : crop->top;
    r->right = crop->right > src->iWidth ? src->iWidth : crop->right;
    r->bottom = crop->bottom > src->iHeight ? src->iHeight : crop->bottom;
  }
  // Each edge is clipped on one side only, so a crop wholly outside the frame comes out reversed
  // and fails here: on a frame 100 wide, left 120 and right 150 become 120 and 100.
  return r->right > r->left && r->bottom > r->top;
}

// 0 and 360 are not in this set; callers handle them as a plain copy.
bool RightAngle(i32 a) { return a == 90 || a == 180 || a == 270; }

// A two-plane 4:2:0 crop: luma from plane 0 at its pitch and chroma pairs
// from plane 1 at its pitch, packed as one block (chroma directly after the
// luma, both `w` bytes per row) for the fixed-layout resizers. The crop
// starts on an even row and column so that it keeps its chroma pairing.
u8* PackNv(MMemOwnedList* own, const ImageFrame* src, const IntRect& r, i32* w, i32* h) {
  // Rounding start and size down to even values can take in one column before the crop and drop
  // one at its end, but never passes its right or bottom edge. Columns 3 up to 11 give left 2 and
  // width (11 - 2) & ~1 = 8, so columns 2 to 9 are read.
  const i32 left = r.left & ~1, top = r.top & ~1;
  *w = (r.right - left) & ~1;
  *h = (r.bottom - top) & ~1;
  // w and h are set before this return because NvToRgb reads them after a null result to choose
  // its status.
  if (*w < 2 || *h < 2 || !src->pu8Plane[0] || !src->pu8Plane[1]) return nullptr;
  u8* block = own->Array<u8>(static_cast<size_t>(*w) * *h * 3 / 2);
  if (!block) return nullptr;
  for (i32 y = 0; y < *h; ++y)
    std::memcpy(block + static_cast<size_t>(y) * *w,
                src->pu8Plane[0] + static_cast<size_t>(top + y) * src->iPitch[0] + left, static_cast<size_t>(*w));
  u8* chroma = block + static_cast<size_t>(*w) * *h;
  // Chroma has half the rows but as many bytes per row as luma, since one two-byte pair serves two
  // columns. The row offset is therefore top / 2 while the byte offset stays left: column 6 starts
  // pair 3, at byte 6.
  for (i32 y = 0; y < *h / 2; ++y)
    std::memcpy(chroma + static_cast<size_t>(y) * *w,
                src->pu8Plane[1] + static_cast<size_t>(top / 2 + y) * src->iPitch[1] + left, static_cast<size_t>(*w));
  return block;
}

// Turns a packed two-plane block of the destination size (square) into `out`
// (plain copy for other angles).
void TurnNv(i32 angle, const u8* in, u8* out, i32 W, i32 H) {
  const size_t luma = static_cast<size_t>(W) * H;
  if (!RightAngle(angle)) {
    std::memcpy(out, in, luma * 3 / 2);
    return;
  }
  ImgPrim_RotatePlaneU8(angle, in, W, W, H, out, W, W, H);
  // Chroma is turned in 16-bit elements so that the two bytes of a pair move together; turned as
  // single bytes, the two components would mix.
  ImgPrim_RotatePlaneU16(angle, in + luma, W, W, H / 2, out + luma, W, W, H / 2);
}

// Path shared by both two-plane formats: clip, pack, resize, turn, convert, each step reading the
// buffer the previous one filled. The crop is in the coordinates of the unturned frame and is
// stretched to W x H without keeping its aspect ratio.
u32 NvToRgb(bool nv12, i32 rotationDeg, const ImageFrame* src, ImageFrame* dst, const IntRect* crop) {
  if (!src || !dst || src->uPixFmt != (nv12 ? PIXFMT_NV12 : PIXFMT_NV21) || dst->uPixFmt != PIXFMT_BGR24)
    return VL_BAD_ARG;
  const i32 W = dst->iWidth, H = dst->iHeight;
  // Quarter turns keep the size only for square images.
  if ((rotationDeg == 90 || rotationDeg == 270) && W != H) return VL_BAD_ARG;
  // One chroma pair covers a 2 x 2 block of pixels, so an odd or smaller destination cannot be
  // laid out.
  if (W < 2 || H < 2 || (W & 1) || (H & 1)) return VL_BAD_ARG;
  IntRect r;
  if (!Clip(src, crop, &r)) return VL_BAD_ARG;
  MMemOwnedList own(0);
  i32 cw, ch;
  const u8* packed = PackNv(&own, src, r, &cw, &ch);
  // A crop can pass Clip and still be too small for one chroma pair: columns 4 up to 5 give width
  // 1 & ~1 = 0, which is a bad argument and not a memory failure.
  if (!packed) return cw < 2 || ch < 2 ? VL_BAD_ARG : VL_NO_MEMORY;
  const size_t luma = static_cast<size_t>(W) * H;
  u8* sized = own.Array<u8>(luma * 3 / 2);
  u8* turned = own.Array<u8>(luma * 3 / 2);
  // One scratch buffer serves both resizers. The NV12 call is told about 9 * W bytes and the NV21
  // call 12 * W, so the allocation has to cover the larger figure.
  u8* work = own.Array<u8>(static_cast<size_t>(12) * W);
  if (!sized || !turned || !work) return VL_NO_MEMORY;
  i32 st;
  if (nv12) {
    // This resizer takes one pointer per image, so it depends on the chroma following the luma
    // directly, as PackNv lays it out.
    st = ImgPrim_ResizeBilinearA(work, (9 * W) & ~1, packed, cw, ch, cw, sized, W, H, W);
  } else {
    ImageFrame s{PIXFMT_NV21, cw, ch, {const_cast<u8*>(packed), const_cast<u8*>(packed) + static_cast<size_t>(cw) * ch}, {cw, cw}};
    ImageFrame d{PIXFMT_NV21, W, H, {sized, sized + luma}, {W, W}};
    st = ImgPrim_ResizeBilinearD(work, 12 * W, &s, &d);
  }
  if (st != 0) return static_cast<u32>(st);
  TurnNv(rotationDeg, sized, turned, W, H);
  ImageFrame t{nv12 ? static_cast<u32>(PIXFMT_NV12) : static_cast<u32>(PIXFMT_NV21), W, H, {turned, turned + luma}, {W, W}};
  st = nv12 ? ImgPrim_Cvt801To201(&t, dst) : ImgPrim_Cvt802To201(&t, dst);
  return static_cast<u32>(st);
}

}  // namespace

// Scatters source pixels into dst, so the two buffers must not overlap. With W = 3 and H = 2 the
// top left pixel lands at index 1 for 90 (top right of an image 2 wide), at 4 for 270 (bottom
// left) and at 5 for 180 (last pixel).
u32 mcNetInstRotateRgb(i32 angle, const u8* src, u8* dst, i32 b, i32 W, i32 H) {
  const size_t bytes = static_cast<size_t>(W) * H * b;
  if (angle == 0 || angle == 360) {
    std::memcpy(dst, src, bytes);
    return VL_OK;
  }
  if (!RightAngle(angle)) return VL_BAD_ARG;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      size_t to;
      if (angle == 90)
        to = static_cast<size_t>(x) * H + (H - 1 - y);
      else if (angle == 270)
        to = static_cast<size_t>(W - 1 - x) * H + y;
      else
        to = static_cast<size_t>(H - 1 - y) * W + (W - 1 - x);
      std::memcpy(dst + to * b, src + (static_cast<size_t>(y) * W + x) * b, static_cast<size_t>(b));
    }
  return VL_OK;
}

u32 mcNetInstCropResizeRgb(const ImageFrame* src, ImageFrame* dst, const IntRect* crop) {
  if (!src || !dst || src->uPixFmt != PIXFMT_BGR24 || dst->uPixFmt != PIXFMT_BGR24 || !src->pu8Plane[0] ||
      !dst->pu8Plane[0])
    return VL_BAD_ARG;
  IntRect r;
  if (!Clip(src, crop, &r)) return VL_BAD_ARG;
  const i32 W = dst->iWidth, H = dst->iHeight;
  // Only a call without a crop takes the plain copy; a crop equal to the whole frame still goes
  // through the resizer. Copying row by row lets the two pitches differ.
  if (!crop && src->iWidth == W && src->iHeight == H) {
    for (i32 y = 0; y < H; ++y)
      std::memcpy(dst->pu8Plane[0] + static_cast<size_t>(y) * dst->iPitch[0],
                  src->pu8Plane[0] + static_cast<size_t>(y) * src->iPitch[0], static_cast<size_t>(W) * 3);
    return VL_OK;
  }
  MMemOwnedList own(0);
  u8* work = own.Array<u8>(static_cast<size_t>(16) * W);
  if (!work) return VL_NO_MEMORY;
  const u8* at = src->pu8Plane[0] + static_cast<size_t>(r.top) * src->iPitch[0] + static_cast<size_t>(r.left) * 3;
  // The output pitch passed is W * 3 and not dst->iPitch[0], so a resized destination needs dense
  // rows, as the work frame of mcNetInstPrepareInput has.
  return static_cast<u32>(ImgPrim_ResizeBilinearB(work, 16 * W, at, r.right - r.left, r.bottom - r.top,
                                                  src->iPitch[0], dst->pu8Plane[0], W, H, W * 3));
}

u32 mcNetInstNv21ToRgb(i32 rotationDeg, const ImageFrame* src, ImageFrame* dst, const IntRect* crop) {
  return NvToRgb(false, rotationDeg, src, dst, crop);
}

u32 mcNetInstNv12ToRgb(i32 rotationDeg, const ImageFrame* src, ImageFrame* dst, const IntRect* crop) {
  return NvToRgb(true, rotationDeg, src, dst, crop);
}

u32 mcNetInstPrepareInput(const ImageFrame* src, const IntRect* crop, i32 rotationDeg, McnnNetInst* inst, u8* dst) {
  if (!inst || !dst || !src) return VL_BAD_ARG;
  const i32 W = static_cast<i32>(inst->iNetInpWth), H = static_cast<i32>(inst->iNetInpHgt);
  const u32 fmt = src->uPixFmt;
  if (fmt != PIXFMT_NV12 && fmt != PIXFMT_NV21 && fmt != PIXFMT_BGR24) return VL_BAD_ARG;
  if (fmt == PIXFMT_BGR24 && !(rotationDeg == 0 || rotationDeg == 360 || RightAngle(rotationDeg))) return VL_BAD_ARG;
  MMemOwnedList own(inst->hMemHandle);
  const size_t bytes = static_cast<size_t>(W) * H * 3;
  u8* work = own.Array<u8>(bytes);
  if (!work) return VL_NO_MEMORY;
  ImageFrame w{PIXFMT_BGR24, W, H, {work, nullptr, nullptr, nullptr}, {W * 3, 0, 0, 0}};
  u32 st;
  const u8* result = work;
  if (fmt == PIXFMT_NV21) {
    st = mcNetInstNv21ToRgb(rotationDeg, src, &w, crop);
  } else if (fmt == PIXFMT_NV12) {
    st = mcNetInstNv12ToRgb(rotationDeg, src, &w, crop);
  } else {
    st = mcNetInstCropResizeRgb(src, &w, crop);
    if (st == VL_OK && rotationDeg != 0 && rotationDeg != 360) {
      // A quarter turn of a non-square image swaps its sides and would no longer fit the net's
      // input, so it is refused.
      if ((rotationDeg == 90 || rotationDeg == 270) && W != H) return VL_BAD_ARG;
      u8* turned = own.Array<u8>(bytes);
      if (!turned) return VL_NO_MEMORY;
      st = mcNetInstRotateRgb(rotationDeg, work, turned, 3, W, H);
      result = turned;
    }
  }
  // The result is built in a work buffer and copied last, so dst keeps its old content when a step
  // fails.
  if (st == VL_OK) std::memcpy(dst, result, bytes);
  return st;
}
