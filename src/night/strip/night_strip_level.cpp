// Fusion of one coarse pyramid level on 2 x 2 blocks.
#include <algorithm>

#include "night/night_boxmean.h"
#include "night/strip/night_strip.h"
#include "night/strip/night_strip_window.h"

namespace {

inline u32 AbsDiff(u8 a, u8 b) { return a > b ? a - b : b - a; }

}  // namespace

// Keeps one vertical sum per byte column and slides a sum of 2r + 1 pairs along those, so the cost
// per pixel does not grow with r. src and dst must be different planes: row y - r - 1 is
// subtracted after the rows above y have been written. scratch needs 2 * pairs entries.
void NightStrip_BoxMeanUV(const u8* src, i32 pairs, i32 rows, i32 srcPitch, u8* dst, i32 dstPitch, i32 first, i32 end,
                          i32 r, u32* scratch) {
  if (pairs < 1 || rows < 1 || first >= end) return;
  const i32 span = 2 * r + 1;
  const u32 recip = 4194304u / static_cast<u32>(span * span);
  const i32 bytes = 2 * pairs;
  u32* col = scratch;  // column sums of every byte over the window rows
  // Rows past either end repeat the nearest real row, so with first = 0 and r = 1 the opening
  // window holds rows 0, 0 and 1.
  auto rowAt = [&](i32 y) { return src + static_cast<i64>(y < 0 ? 0 : (y >= rows ? rows - 1 : y)) * srcPitch; };
  std::fill(col, col + bytes, 0u);
  for (i32 y = first - r; y <= first + r; ++y) {
    const u8* p = rowAt(y);
    for (i32 i = 0; i < bytes; ++i) col[i] += p[i];
  }
  for (i32 y = first; y < end; ++y) {
    if (y > first) {
      const u8* add = rowAt(y + r);
      const u8* sub = rowAt(y - r - 1);
      // The difference can be negative; it wraps in u32, and the sum comes out right again because
      // the true total is never below zero.
      for (i32 i = 0; i < bytes; ++i) col[i] += add[i] - sub[i];
    }
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    for (i32 c = 0; c < 2; ++c) {
      u32 run = 0;
      for (i32 k = -r; k <= r; ++k) run += col[std::min(std::max(k, 0), pairs - 1) * 2 + c];
      for (i32 x = 0; x < pairs; ++x) {
        const u32 m = static_cast<u32>((static_cast<u64>(run) * recip) >> 22);
        out[2 * x + c] = static_cast<u8>(m > 255 ? 255 : m);
        // Moves the window from x to x + 1 under the same clamping as the opening sum, so what
        // leaves is exactly what once entered. With r = 1 at x = 0 the window 0, 0, 1 gains column
        // 2 and drops one copy of column 0.
        const i32 in = std::min(x + r + 1, pairs - 1), outIdx = std::max(x - r, 0);
        run += col[in * 2 + c] - col[outIdx * 2 + c];
      }
    }
  }
}

i32 NightStrip_FuseLevelEntry(const ImageFrame* levels, ImageFrame* dst, ImageFrame* const* smoothed,
                              NightFuseWork* work, const NightWeightTables* entry, i32 ref, i32 level, i32 N,
                              i32 smoothSel, u32* scratch, const i32* overlaps) {
  return NightStrip_FuseLevel(levels, dst, smoothed, N, work, entry->luma[0], entry->chroma[0], entry->recip, ref,
                              level, overlaps, entry->window, smoothSel, scratch);
}

// Streams rows of 2 x 2 blocks through a w x w window of differences against frame ref and writes
// an output block row once its window is full. The overlaps are level pixels that dst does not
// cover, so dst row dy comes from level row dy + top. Every frame is read with the size and format
// of the reference and has to match them.
i32 NightStrip_FuseLevel(const ImageFrame* levels, ImageFrame* dst, ImageFrame* const* smoothed, i32 N,
                         NightFuseWork* work, const u32* lumaTable, const u32* chromaTable, const u32* recip, i32 ref,
                         i32 level, const i32* overlaps, i32 w, i32 smoothSel, u32* scratch) {
  const i32 left = overlaps[0], right = overlaps[1], top = overlaps[2], bottom = overlaps[3];
  const i32 Wd = dst->iWidth, Hd = dst->iHeight;
  const i32 W = levels[ref].iWidth, H = levels[ref].iHeight;
  const i32 nbReal = W / 2;
  // Two extra blocks on each side cover the reach of the widest window, w = 5. Real block j
  // therefore sits at entry j + 2.
  const i32 ext = nbReal + 4;
  if (work->capacity <= (Wd + 8) / 2 || work->accBytes < ((Wd + 8) / 2 + 1) * 28 || ext + 1 > work->capacity)
    return VL_NO_MEMORY;
  if (w != 1 && w != 3 && w != 5) w = 1;
  const u32 f = levels[ref].uPixFmt;
  const bool planar = f == PIXFMT_I420;
  // Any other format is fused on luma alone: its chroma differences count as 0 and no chroma is
  // written.
  const bool pairs = f == PIXFMT_NV12 || f == PIXFMT_NV21;
  const i32 r = smoothSel < 6 ? 1 : 2;
  // Differences are measured on box-smoothed copies.
  for (i32 i = 0; i < N; ++i) {
    // smoothed is indexed by frame and then level, while levels holds one image per frame. Only
    // the size is set here; planes and pitches must already be in place.
    ImageFrame* s = &smoothed[i][level];
    const ImageFrame* l = &levels[i];
    s->iWidth = l->iWidth;
    s->iHeight = l->iHeight;
    NightImg_BoxMeanPlane(0, l->pu8Plane[0], W, H, l->iPitch[0], s->pu8Plane[0], s->iPitch[0], r, scratch);
    if (pairs)
      NightStrip_BoxMeanUV(l->pu8Plane[1], W / 2, H / 2, l->iPitch[1], s->pu8Plane[1], s->iPitch[1], 0, H / 2, r,
                           scratch);
    else if (planar)
      for (i32 p = 1; p <= 2; ++p)
        NightImg_BoxMeanPlane(0, l->pu8Plane[p], W / 2, H / 2, l->iPitch[p], s->pu8Plane[p], s->iPitch[p], r,
                              scratch);
  }
  // The entry of ref stays uninitialised, so every loop over the sums has to skip it. N must not
  // exceed NIGHT_MAX_FRAMES.
  NightWindowSums sums[NIGHT_MAX_FRAMES];
  for (i32 i = 0; i < N; ++i)
    if (i != ref) NightWindow_Init(&sums[i], work->rings[i], work->vsums[i], work->capacity, ext, w);
  const ImageFrame* sr = &smoothed[ref][level];
  auto pushRow = [&](i32 i, i32 blockRow, bool isVirtual) {
    const ImageFrame* s = &smoothed[i][level];
    const u8* y0 = isVirtual ? nullptr : s->pu8Plane[0] + static_cast<i64>(2 * blockRow) * s->iPitch[0];
    const u8* y1 = isVirtual ? nullptr : y0 + s->iPitch[0];
    const u8* r0 = isVirtual ? nullptr : sr->pu8Plane[0] + static_cast<i64>(2 * blockRow) * sr->iPitch[0];
    const u8* r1 = isVirtual ? nullptr : r0 + sr->iPitch[0];
    const u8 *cu = nullptr, *cv = nullptr, *ru = nullptr, *rv = nullptr;
    if (!isVirtual && pairs) {
      cu = s->pu8Plane[1] + static_cast<i64>(blockRow) * s->iPitch[1];
      ru = sr->pu8Plane[1] + static_cast<i64>(blockRow) * sr->iPitch[1];
    } else if (!isVirtual && planar) {
      cu = s->pu8Plane[1] + static_cast<i64>(blockRow) * s->iPitch[1];
      cv = s->pu8Plane[2] + static_cast<i64>(blockRow) * s->iPitch[2];
      ru = sr->pu8Plane[1] + static_cast<i64>(blockRow) * sr->iPitch[1];
      rv = sr->pu8Plane[2] + static_cast<i64>(blockRow) * sr->iPitch[2];
    }
    // d is 0 for luma and 1 or 2 for the chroma channels. Blocks beyond a side count as a full
    // mismatch if dst reaches that side (overlap 0), else as 0. The column tests come first, so
    // they also decide the corners of virtual rows.
    NightWindow_Push(&sums[i], [&](i32 d, i32 e) -> u32 {
      const i32 j = e - 2;
      if (j < 0) return left == 0 ? 255u : 0u;
      if (j >= nbReal) return right == 0 ? 255u : 0u;
      if (isVirtual) return 255u;
      // Only the top left and bottom right pixels of the block are compared, and the larger
      // difference stands for all four.
      if (d == 0) return std::max(AbsDiff(y0[2 * j], r0[2 * j]), AbsDiff(y1[2 * j + 1], r1[2 * j + 1]));
      if (pairs) return 2 * AbsDiff(cu[2 * j + d - 1], ru[2 * j + d - 1]);
      if (planar) return 2 * (d == 1 ? AbsDiff(cu[j], ru[j]) : AbsDiff(cv[j], rv[j]));
      return 0u;
    });
  };
  // Last valid table index. For w = 3 it is 2303, which a luma sum of at most 9 * 255 = 2295
  // cannot pass.
  const i32 lumaMax = w * w * 256 - 1;
  auto emit = [&](i32 centreRow) {
    const i32 dy = centreRow - top;
    if (dy < 0 || dy >= Hd) return;
    const i32 cRow = centreRow / 2;
    const ImageFrame* rf = &levels[ref];
    u8* out0 = dst->pu8Plane[0] + static_cast<i64>(dy) * dst->iPitch[0];
    u8* out1 = dy + 1 < Hd ? out0 + dst->iPitch[0] : nullptr;
    for (i32 k = 0; 2 * k < Wd; ++k) {
      const i32 x = left + 2 * k;
      const i32 c = k + left / 2 + 2;
      // The reference always weighs 256, so wsum is never zero, even when no other frame agrees.
      u32 wsum = 256;
      u32 sy[4], su, sv;
      auto px = [&](const ImageFrame* im, i32 yy, i32 xx) {
        return static_cast<u32>(im->pu8Plane[0][static_cast<i64>(yy) * im->iPitch[0] + xx]);
      };
      auto chroma = [&](const ImageFrame* im, i32 ch) -> u32 {
        if (pairs) return im->pu8Plane[1][static_cast<i64>(cRow) * im->iPitch[1] + x + ch];
        if (planar) return im->pu8Plane[1 + ch][static_cast<i64>(cRow) * im->iPitch[1 + ch] + x / 2];
        return 0;
      };
      sy[0] = px(rf, centreRow, x) << 8;
      sy[1] = px(rf, centreRow, x + 1) << 8;
      sy[2] = px(rf, centreRow + 1, x) << 8;
      sy[3] = px(rf, centreRow + 1, x + 1) << 8;
      su = chroma(rf, 0) << 8;
      sv = chroma(rf, 1) << 8;
      for (i32 i = 0; i < N; ++i) {
        if (i == ref) continue;
        const u32 SY = std::min<u32>(NightWindow_Sum(&sums[i], 0, c), lumaMax);
        // A chroma sum reaches w w 510: beyond the table's w w 256 entries it
        // counts as the largest mismatch the table holds.
        const u32 SU = std::min<u32>(NightWindow_Sum(&sums[i], 1, c), lumaMax);
        const u32 SV = std::min<u32>(NightWindow_Sum(&sums[i], 2, c), lumaMax);
        // The smallest exponent wins, so a mismatch in one channel is enough to lower the frame's
        // weight for the whole block.
        const u32 e = std::min(lumaTable[SY], std::min(chromaTable[SU], chromaTable[SV]));
        const ImageFrame* fi = &levels[i];
        wsum += 1u << e;
        sy[0] += px(fi, centreRow, x) << e;
        sy[1] += px(fi, centreRow, x + 1) << e;
        sy[2] += px(fi, centreRow + 1, x) << e;
        sy[3] += px(fi, centreRow + 1, x + 1) << e;
        su += chroma(fi, 0) << e;
        sv += chroma(fi, 1) << e;
      }
      const u32 R = recip[wsum < NIGHT_RECIP_ENTRIES ? wsum : NIGHT_RECIP_ENTRIES - 1];
      // Rounded division by wsum, with reciprocals scaled by 2^22. Reference 100 and one frame of
      // 110 at e = 7 give 25600 + 14080 = 39680 over 384, which is stored as 103.
      auto norm = [R](u32 s) { return static_cast<u8>((static_cast<u64>(s) * R + 2097152) >> 22); };
      out0[2 * k] = norm(sy[0]);
      if (2 * k + 1 < Wd) out0[2 * k + 1] = norm(sy[1]);
      if (out1) {
        out1[2 * k] = norm(sy[2]);
        if (2 * k + 1 < Wd) out1[2 * k + 1] = norm(sy[3]);
      }
      const i64 cy = dy / 2;
      if (pairs) {
        u8* oc = dst->pu8Plane[1] + cy * dst->iPitch[1];
        oc[2 * k] = norm(su);
        oc[2 * k + 1] = norm(sv);
      } else if (planar) {
        dst->pu8Plane[1][cy * dst->iPitch[1] + k] = norm(su);
        dst->pu8Plane[2][cy * dst->iPitch[2] + k] = norm(sv);
      }
    }
  };
  const i32 half = w / 2;
  i32 entered = 0;
  auto pushAll = [&](i32 blockRow, bool v) {
    for (i32 i = 0; i < N; ++i)
      if (i != ref) pushRow(i, blockRow, v);
    ++entered;
  };
  // Virtual rows stand in for the missing upper half of the window, so that the first output row
  // has w rows to sum.
  if (top == 0)
    for (i32 v = 0; v < half; ++v) pushAll(0, true);
  // Starts early enough to fill the window before the first output row. With w = 3 and top = 4,
  // rows 2, 4 and 6 enter and the first emit is centred on row 4, which is dy = 0.
  const i32 firstRow = w == 3 ? top / 2 : (w == 1 ? top : 0);
  const i32 endRow = w == 3 ? H - bottom / 2 : (w == 1 ? H - bottom : H);
  i32 y = firstRow & ~1;
  for (; y < endRow && y + 1 < H; y += 2) {
    pushAll(y / 2, false);
    if (entered >= w) emit(y - 2 * half);
  }
  // The centre lags the newest row by 2 * half, so virtual rows keep entering until the last
  // output rows have been centred.
  if (bottom == 0)
    for (; y - 2 * half - top < Hd; y += 2) {
      pushAll(0, true);
      if (entered >= w) emit(y - 2 * half);
    }
  return VL_OK;
}
