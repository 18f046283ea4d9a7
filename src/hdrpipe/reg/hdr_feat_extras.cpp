/*
 * Rebuilds the reference side of an existing feature set in place, and separately tracks points
 * between two frames using planes that live only for the call. Both routes copy luma into level 0
 * first, then walk the pyramid upwards, since each gradient call also fills the next level. The
 * set route borrows slot 0's row buffer and leaves the slot results as they were; the pair route
 * shares no state with a set. The 32-bit plane functions stand apart from both and work in plain
 * index arithmetic.
 */
#include "hdrpipe/reg/hdr_feat_extras.h"

#include <cmath>
#include <cstring>

#include "hdrpipe/reg/hdr_desc.h"
#include "platform/mmem.h"

namespace {

inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Widening to double keeps the added 0.5 exact: 0.49999997f + 0.5f in float would round up to 1.
// Halves go outwards, so 2.5 gives 3 and -2.5 gives -3.
inline i32 RoundHalfAway(float v) {
  return static_cast<i32>(v >= 0.0f ? std::trunc(static_cast<double>(v) + 0.5) : std::trunc(static_cast<double>(v) - 0.5));
}

// Copies row by row because the two pitches may differ; padding bytes past the width are left
// alone. The caller must already have matched the frame's size to dst.
void CopyLuma(const ImageFrame* frame, HdrPlane8* dst) {
  for (i32 y = 0; y < dst->height; ++y)
    std::memcpy(dst->data + static_cast<ptrdiff_t>(y) * dst->pitch,
                frame->pu8Plane[0] + static_cast<ptrdiff_t>(y) * frame->iPitch[0], dst->width);
}

constexpr i32 kPairLevels = 3;
constexpr i32 kPairRadius = 8;

}  // namespace

i32 HdrFeat_SetReference(MemHandle mem, HdrFeatureSet* set, const ImageFrame* frame, const float* x, const float* y,
                         i32 n) {
  if (!set || !frame || !frame->pu8Plane[0] || !set->referenceLevels[0]) return 0;
  HdrPlane8* ref0 = set->referenceLevels[0];
  const i32 w = ref0->width, h = ref0->height;
  if (frame->iWidth != w || frame->iHeight != h) return 0;
  CopyLuma(frame, ref0);
  // Slot 0's row buffer (4 x width words) serves the gradients.
  for (i32 l = 0; l < set->levels; ++l)
    HdrFeat_Gradients(set->slotRowBuffer[0], set->referenceLevels[l], set->gradX[l], set->gradY[l],
                      l + 1 < set->levels ? set->referenceLevels[l + 1] : nullptr);
  const i32 mp = set->maxPoints;
  i32 count = 0;
  if (!x || !y || n < 1) {
    // One block holds both coordinate lists: x in the first mp entries, y in the next mp. If it
    // cannot be had, the set still keeps the new pyramid but ends with count 0.
    i32* ix = mp > 0 ? static_cast<i32*>(MMemAlloc(mem, 2 * sizeof(i32) * static_cast<size_t>(mp))) : nullptr;
    if (ix) {
      // For a side of 20 pixels or less the far edge is held at 10, which makes the rectangle
      // empty rather than inverted.
      const IntRect border = {10, 10, w - 10 > 10 ? w - 10 : 10, h - 10 > 10 ? h - 10 : 10};
      const i32 c = set->cols, r = set->rows;
      // A quarter of the longer frame side per cell of the longer grid side: 1920 x 1080 with a 16
      // x 9 grid gives 1920 / 16 / 4 = 30 pixels.
      const i32 minDist = ((w > h ? w : h) / (c > r ? c : r)) / 4;
      count = HdrFeat_SelectGrid(mem, set->gradX[0], set->gradY[0], c, r, set->perCell, mp, minDist, &border, ix,
                                 ix + mp);
      for (i32 i = 0; i < count; ++i) {
        set->refX[i] = static_cast<float>(ix[i]);
        set->refY[i] = static_cast<float>(ix[mp + i]);
      }
      MMemFree(mem, ix);
    }
  } else {
    count = n < mp ? n : mp;
    for (i32 i = 0; i < count; ++i) {
      // Unlike RoundHalfAway this adds 0.5 for negative values too: 12.5 becomes 13, but -0.7
      // becomes 0, not -1.
      set->refX[i] = static_cast<float>(static_cast<i32>(std::trunc(static_cast<double>(x[i]) + 0.5)));
      set->refY[i] = static_cast<float>(static_cast<i32>(std::trunc(static_cast<double>(y[i]) + 0.5)));
    }
  }
  for (i32 i = 0; i < count; ++i)
    HdrDesc_Compute(ref0->data, ref0->pitch, w, h, static_cast<i32>(set->refX[i]), static_cast<i32>(set->refY[i]),
                    set->refDesc + 32 * i);
  set->count = count;
  return count;
}

// x and y need room for set->count entries.
i32 HdrFeat_GetPoints(const HdrFeatureSet* set, float* x, float* y) {
  if (!set || !x || !y) return 0;
  for (i32 i = 0; i < set->count; ++i) {
    x[i] = set->refX[i];
    y[i] = set->refY[i];
  }
  return set->count;
}

i32 HdrFeat_TrackPair(MemHandle mem, const ImageFrame* a, const ImageFrame* b, const float* x1, const float* y1,
                      float* x2, float* y2, i32* status, i32* det, i32 count) {
  if (!a || !b || !a->pu8Plane[0] || !b->pu8Plane[0] || !x1 || !y1 || !x2 || !y2 || count < 0) return 0;
  const i32 w = a->iWidth, h = a->iHeight;
  // b is read over a's size.
  if (w < 1 || h < 1 || b->iWidth != w || b->iHeight != h) return 0;
  // Null entries matter: when an allocation fails part way, the cleanup loop still visits every
  // level and must find null where nothing was created.
  HdrPlane8* pa[kPairLevels] = {};
  HdrPlane8* pb[kPairLevels] = {};
  HdrPlane8* gx[kPairLevels] = {};
  HdrPlane8* gy[kPairLevels] = {};
  // Sized for level 0, the widest, so the same buffer serves the smaller levels.
  u32* rowBuffer = static_cast<u32*>(MMemAlloc(mem, 3 * sizeof(u32) * static_cast<size_t>(w)));
  bool ok = rowBuffer != nullptr;
  for (i32 l = 0; l < kPairLevels && ok; ++l) {
    // Halving rounds down (1023, 511, 255), so each level is at least twice the next in both axes,
    // as the decimation requires.
    const i32 lw = w >> l, lh = h >> l;
    pa[l] = HdrPlane8_Create(mem, lw, lh);
    pb[l] = HdrPlane8_Create(mem, lw, lh);
    gx[l] = HdrGradPlane_Create(mem, lw, lh);
    gy[l] = HdrGradPlane_Create(mem, lw, lh);
    ok = pa[l] && pb[l] && gx[l] && gy[l];
  }
  i32 tracked = 0;
  if (ok) {
    CopyLuma(a, pa[0]);
    CopyLuma(b, pb[0]);
    for (i32 l = 0; l < kPairLevels; ++l) {
      HdrFeat_Gradients(rowBuffer, pa[l], gx[l], gy[l], l + 1 < kPairLevels ? pa[l + 1] : nullptr);
      // Only a needs gradients; b gets just its pyramid, each level made from the one finished in
      // the previous pass.
      if (l > 0) HdrFeat_DownsampleLevel(pb[l - 1], pb[l]);
    }
    for (i32 i = 0; i < count; ++i) {
      i32 scratch = 0;
      const i32 r = HdrLk_TrackPoint(pa, gx, gy, pb, kPairLevels, kPairRadius, &x2[i], &y2[i], nullptr, nullptr,
                                     det ? &det[i] : &scratch, x1[i], y1[i]);
      if (r >= 0) ++tracked;
      // The tracker ran without descriptors, so its result only tells lost from kept and the
      // distance is computed here on level 0. The start is read again after x2 and y2 are written,
      // so with status wanted they must not overlap x1 and y1.
      if (status)
        status[i] = r < 0 ? -1
                          : HdrDesc_PairDistance(pa[0]->data, pa[0]->pitch, w, h, pb[0]->data, pb[0]->pitch, w, h,
                                                 RoundHalfAway(x1[i]), RoundHalfAway(y1[i]), RoundHalfAway(x2[i]),
                                                 RoundHalfAway(y2[i]));
    }
  }
  for (i32 l = 0; l < kPairLevels; ++l) {
    HdrPlane8_Free(mem, pa[l]);
    HdrPlane8_Free(mem, pb[l]);
    HdrGradPlane_Free(mem, gx[l]);
    HdrGradPlane_Free(mem, gy[l]);
  }
  if (rowBuffer) MMemFree(mem, rowBuffer);
  return tracked;
}

HdrPlane32* HdrPlane32_Create(MemHandle mem, i32 width, i32 height) {
  if (width < 1 || height < 1) return nullptr;
  HdrPlane32* p = static_cast<HdrPlane32*>(MMemAlloc(mem, sizeof(HdrPlane32)));
  if (!p) return nullptr;
  const size_t bytes = static_cast<size_t>(width) * height * sizeof(u32);
  p->data = static_cast<u32*>(MMemAlloc(mem, bytes));
  if (!p->data) {
    MMemFree(mem, p);
    return nullptr;
  }
  std::memset(p->data, 0, bytes);
  p->width = width;
  p->height = height;
  return p;
}

void HdrPlane32_Free(MemHandle mem, HdrPlane32* plane) {
  if (!plane) return;
  MMemFree(mem, plane->data);
  MMemFree(mem, plane);
}

// Bytes are taken as unsigned, so the largest product is 255 x 255 = 65025 and a stored signed -1
// counts as 255.
HdrPlane32* HdrPlane32_Product(MemHandle mem, const HdrPlane8* a, const HdrPlane8* b) {
  if (!a || !b || !a->data || !b->data || a->width < b->width || a->height < b->height) return nullptr;
  HdrPlane32* p = HdrPlane32_Create(mem, b->width, b->height);
  if (!p) return nullptr;
  for (i32 y = 0; y < b->height; ++y) {
    const u8* ra = a->data + static_cast<ptrdiff_t>(y) * a->pitch;
    const u8* rb = b->data + static_cast<ptrdiff_t>(y) * b->pitch;
    u32* o = p->data + static_cast<size_t>(y) * b->width;
    for (i32 x = 0; x < b->width; ++x) o[x] = static_cast<u32>(ra[x]) * rb[x];
  }
  return p;
}

// Reads source rows and columns up to 2 x dst size - 1 without a check, so the caller must
// guarantee that extent. The weights total 16: a flat 100 stays 100 inside, but the top left
// corner keeps only 9 of 16 and gives 900 >> 4 = 56. A flat 300 wraps to 44.
void HdrFeat_Downsample2x32(u32* rowBuffer, const u32* src, i32 srcPitch, u32* dst, i32 dstWidth, i32 dstHeight) {
  (void)rowBuffer;
  if (!src || !dst) return;
  static const u32 k[3] = {1, 2, 1};
  for (i32 y = 0; y < dstHeight; ++y)
    for (i32 x = 0; x < dstWidth; ++x) {
      u32 sum = 0;  // wraps like the 32-bit sum it stands for; only the low byte is kept
      for (int j = -1; j <= 1; ++j) {
        const i32 sy = 2 * y + j;
        if (sy < 0) continue;
        const u32* row = src + static_cast<ptrdiff_t>(sy) * srcPitch;
        for (int i = -1; i <= 1; ++i) {
          const i32 sx = 2 * x + i;
          if (sx >= 0) sum += k[i + 1] * k[j + 1] * row[sx];
        }
      }
      dst[static_cast<ptrdiff_t>(y) * dstWidth + x] = (sum >> 4) & 255u;
    }
}

i32 HdrFeat_Gradients32(u32* rowBuffer, const HdrPlane32* src, HdrPlane32* gradX, HdrPlane32* gradY,
                        HdrPlane32* target) {
  if (!src || !gradX || !gradY || !src->data || !gradX->data || !gradY->data) return 2;
  const i32 w = src->width, h = src->height;
  if (gradX->width < w || gradX->height < h || gradY->width < w || gradY->height < h) return 2;
  if (!rowBuffer) return 0;
  // A target too large for src is skipped silently and the gradients are still computed, with 0
  // returned.
  if (target && target->data && 2 * target->width <= w && 2 * target->height <= h)
    HdrFeat_Downsample2x32(rowBuffer, src->data, w, target->data, target->width, target->height);
  // 64-bit because a 1-2-1 sum of full 32-bit values needs 34 bits. Neighbours are read while
  // results are written, so the gradient planes must not share src's data.
  auto I = [&](i32 x, i32 y) -> i64 { return src->data[static_cast<size_t>(Clamp(y, 0, h - 1)) * w + Clamp(x, 0, w - 1)]; };
  auto s = [&](i32 x, i32 y) { return I(x, y - 1) + 2 * I(x, y) + I(x, y + 1); };
  auto t = [&](i32 x, i32 y) { return I(x - 1, y) + 2 * I(x, y) + I(x + 1, y); };
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const i32 xm = Clamp(x - 1, 0, w - 1), xp = Clamp(x + 1, 0, w - 1);
      const i32 ym = Clamp(y - 1, 0, h - 1), yp = Clamp(y + 1, 0, h - 1);
      // The shift scales to slope per pixel: a ramp of 10 per column gives (4 x 20) >> 3 = 10, and
      // 5 at the replicated edge. The extreme differences shift down to just within the signed
      // 32-bit range, so the casts lose nothing.
      const i64 gxv = (s(xp, y) - s(xm, y)) >> 3, gyv = (t(x, yp) - t(x, ym)) >> 3;
      gradX->data[static_cast<size_t>(y) * gradX->width + x] = static_cast<u32>(static_cast<i32>(gxv));
      gradY->data[static_cast<size_t>(y) * gradY->width + x] = static_cast<u32>(static_cast<i32>(gyv));
    }
  return 0;
}
