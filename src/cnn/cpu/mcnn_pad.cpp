// Border padding of planar feature maps.
#include "cnn/cpu/mcnn_pad.h"

#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"

namespace {

u32 AddPad(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pad, i32 dstPitch, float* dst,
           bool logs) {
  if (!src || !dst) {
    if (logs) MCNN_LOG("pfSrc: %p,  pfDst: %p \n", static_cast<const void*>(src), static_cast<void*>(dst));
    return MCNN_PAD_NULL;
  }
  if (!pad) return MCNN_PAD_BAD_RECORD;
  if (pad->enPadType >= 2u) {
    if (logs) MCNN_LOG("pstPad->enPadType: %d,  pstPad->enPadType: %d \n", pad->enPadType, pad->enPadType);
    return MCNN_PAD_BAD_RECORD;
  }
  const i32 top = pad->iPadTop, bottom = pad->iPadBottom, left = pad->iPadLeft, right = pad->iPadRight;
  if (top < 0 || bottom < 0 || left < 0 || right < 0) {
    if (logs)
      MCNN_LOG("pstPad->iPadTop: %d,  pstPad->iPadBottom: %d, pstPad->iPadLeft: %d, pstPad->iPadRight: %d \n", top,
               bottom, left, right);
    return MCNN_PAD_BAD_RECORD;
  }
  if (channels < 1 || H < 1 || W < 1) return MCNN_OK;
  const i32 Ho = top + H + bottom, Wo = left + W + right;
  const float v = pad->fPadVal;
  const bool edge = pad->enPadType == 1u;
  for (i32 c = 0; c < channels; ++c) {
    const float* s = src + static_cast<size_t>(c) * srcPitch;
    float* d = dst + static_cast<size_t>(c) * dstPitch;
    for (i32 r = 0; r < Ho; ++r) {
      float* row = d + static_cast<size_t>(r) * Wo;
      const i32 sr = r - top;
      if (!edge && (sr < 0 || sr >= H)) {
        std::fill(row, row + Wo, v);
        continue;
      }
      const float* srow = s + static_cast<size_t>(std::min(std::max(sr, 0), H - 1)) * W;
      std::fill(row, row + left, edge ? srow[0] : v);
      std::memcpy(row + left, srow, static_cast<size_t>(W) * sizeof(float));
      std::fill(row + left + W, row + Wo, edge ? srow[W - 1] : v);
    }
  }
  return MCNN_OK;
}

}  // namespace

u32 mcAddPad(const float* pfSrc, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pstPad, i32 dstPitch,
             float* pfDst) {
  return AddPad(pfSrc, channels, H, W, srcPitch, pstPad, dstPitch, pfDst, true);
}

u32 mcAddPadQuiet(const float* pfSrc, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pstPad, i32 dstPitch,
                  float* pfDst) {
  return AddPad(pfSrc, channels, H, W, srcPitch, pstPad, dstPitch, pfDst, false);
}
