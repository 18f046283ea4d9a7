// Border padding of planar feature maps.
#include "cnn/cpu/mcnn_pad.h"

#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_omp.h"

namespace {

// Writes a bordered copy of each plane. Output rows are packed Wo floats apart and planes dstPitch
// apart, so dstPitch must be at least Ho x Wo; anything beyond that in a plane is not written. The
// buffers must not overlap, as rows are copied with memcpy.
u32 AddPad(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pad, i32 dstPitch, float* dst,
           bool logs) {
  if (!src || !dst) {
    if (logs) MCNN_LOG("pfSrc: %p,  pfDst: %p \n", static_cast<const void*>(src), static_cast<void*>(dst));
    return MCNN_PAD_NULL;
  }
  if (!pad) return MCNN_PAD_BAD_RECORD;
  // Type 0 fills the border with fPadVal and type 1 repeats the nearest edge value.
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
  // An empty map succeeds without writing, but only after the pad record has passed its checks.
  if (channels < 1 || H < 1 || W < 1) return MCNN_OK;
  // A 2 x 3 plane with top 1, bottom 1, left 2 and right 0 becomes 4 x 5.
  const i32 Ho = top + H + bottom, Wo = left + W + right;
  const float v = pad->fPadVal;
  const bool edge = pad->enPadType == 1u;
  auto copy = [&](i64 c0, i64 c1, i32) {
    for (i64 c = c0; c < c1; ++c) {
      const float* s = src + static_cast<size_t>(c) * srcPitch;
      float* d = dst + static_cast<size_t>(c) * dstPitch;
      for (i32 r = 0; r < Ho; ++r) {
        float* row = d + static_cast<size_t>(r) * Wo;
        const i32 sr = r - top;
        if (!edge && (sr < 0 || sr >= H)) {
          std::fill(row, row + Wo, v);
          continue;
        }
        // The clamp only matters for edge padding: with top 2 and H 3, output row 0 gives sr = -2
        // and reads source row 0, while row 6 gives sr = 4 and reads row 2.
        const float* srow = s + static_cast<size_t>(std::min(std::max(sr, 0), H - 1)) * W;
        std::fill(row, row + left, edge ? srow[0] : v);
        std::memcpy(row + left, srow, static_cast<size_t>(W) * sizeof(float));
        std::fill(row + left + W, row + Wo, edge ? srow[W - 1] : v);
      }
    }
  };
  // Channels are copied apart from each other, so the layer's team splits
  // them once the copy is worth a split (a value read and written is 8 work
  // units); the calling thread alone would leave the team waiting on copies
  // of large early maps.
  const u64 work = 8 * static_cast<u64>(channels) * static_cast<u64>(Ho) * static_cast<u64>(Wo);
  // This comes to one thread per 16384 output values: 16 channels of 56 x 56 allow 3. Below 16384
  // it is 0, which McnnParallelRanges runs as a single band on the calling thread.
  const u64 most = work / (2 * kMcnnWorkPerThread);
  const i32 team = static_cast<i32>(std::min<u64>(static_cast<u64>(McnnTeam()), most));
  McnnParallelRanges(channels, copy, team);
  return MCNN_OK;
}

}  // namespace

u32 mcAddPad(const float* pfSrc, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pstPad, i32 dstPitch,
             float* pfDst) {
  return AddPad(pfSrc, channels, H, W, srcPitch, pstPad, dstPitch, pfDst, true);
}

// Same copy and return codes as mcAddPad, without the log lines.
u32 mcAddPadQuiet(const float* pfSrc, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pstPad, i32 dstPitch,
                  float* pfDst) {
  return AddPad(pfSrc, channels, H, W, srcPitch, pstPad, dstPitch, pfDst, false);
}
