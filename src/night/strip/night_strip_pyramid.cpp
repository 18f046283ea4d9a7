/*
 * Halves an image level into the next coarser one and, on the way back, adds the change made at a
 * coarse level to the finer image. Going down, luma takes the four-tap kernel; interleaved chroma
 * takes it too, or at level 1 a box mean with an optional median. Going up, the difference of two
 * coarse images is held as biased bytes, widened by a vertical and then a horizontal pass, and
 * added to the fine rows. No state survives a call, and the caller supplies all working memory.
 * Interleaved widths are counted in pairs by the four-tap and expand steps, but in bytes by the
 * box and median steps.
 */
#include "night/strip/night_strip_pyramid.h"

#include <algorithm>
#include <cstring>

namespace {

// The weights sum to 1024, so a flat area keeps its value. Each half used when expanding, 350 +
// 162 or 605 - 93, sums to 512.
constexpr i32 kW0 = 350, kW1 = 605, kW2 = 162, kW3 = -93;

inline i32 Sat16(i32 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline u8 ClampU8(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Steps back by one period only, so i has to stay below 2n.
inline i32 Wrap(i32 i, i32 n) {
  if (i < 0) return n - 1;
  return i >= n ? i - n : i;
}

// Four-tap reduction of C interleaved channels; W counts pixels (pairs).
template <int C>
i32 Reduce4Tap(const u8* src, u8* dst, i32 W, i32 H, i32 srcPitch, i32 w, i32 h, i32 dstPitch, void* scratch,
               i32 scratchBytes) {
  // Room for W * C ints plus two border pixels on each side, 4 * C ints or 16 * C bytes. This
  // comes before the test for empty sizes, so a short scratch fails even when there is nothing to
  // do.
  if (static_cast<i64>(4) * C * W + 16 * C > scratchBytes || !scratch) return VL_NO_MEMORY;
  if (h < 1 || W < 1 || H < 1) return VL_OK;
  i32* t = static_cast<i32*>(scratch) + 2 * C;  // t[-2 .. W + 1] per channel
  for (i32 y = 0; y < h; ++y) {
    const u8* r0 = src + static_cast<i64>(Wrap(2 * y - 1, H)) * srcPitch;
    const u8* r1 = src + static_cast<i64>(Wrap(2 * y, H)) * srcPitch;
    const u8* r2 = src + static_cast<i64>(Wrap(2 * y + 1, H)) * srcPitch;
    const u8* r3 = src + static_cast<i64>(Wrap(2 * y + 2, H)) * srcPitch;
    // The shift by 5 leaves 32 times the pixel value, keeping five fraction bits for the second
    // pass. A flat 100 becomes 3200 here, and 3200 * 1024 >> 15 gives 100 again.
    for (i32 i = 0; i < W * C; ++i) t[i] = Sat16((kW0 * r0[i] + kW1 * r1[i] + kW2 * r2[i] + kW3 * r3[i]) >> 5);
    for (i32 c = 0; c < C; ++c) {
      // The circular borders are copied in once per row so that the column pass can read past both
      // ends. The modulo keeps the indices valid for a source one pixel wide.
      t[-2 * C + c] = t[((W - 2 + W) % W) * C + c];
      t[-C + c] = t[(W - 1) * C + c];
      t[W * C + c] = t[c];
      t[(W + 1) * C + c] = t[(1 % W) * C + c];
    }
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < w; ++x) {
      // Columns past W + 1 (a destination wider than half the source) wrap.
      for (i32 c = 0; c < C; ++c) {
        auto at = [&](i32 k) { return t[(k < -2 || k > W + 1 ? ((k % W) + W) % W : k) * C + c]; };
        const i32 v = (kW0 * at(2 * x - 1) + kW1 * at(2 * x) + kW2 * at(2 * x + 1) + kW3 * at(2 * x + 2)) >> 15;
        // The negative weight lets the result overshoot at edges, below 0 or above 255, hence the
        // clamp.
        out[x * C + c] = ClampU8(v);
      }
    }
  }
  return VL_OK;
}

// Reflects at the start (-1 becomes 1) but repeats the last index at the end; with n = 1
// everything maps to 0.
inline i32 MirrorStart(i32 i, i32 n) {
  if (i < 0) i = -i;
  if (i >= n) i = n - 1;
  return i < 0 ? 0 : i;
}

// Ordering two pairs leaves the middle two of the first four values in m and M; the result is the
// median of those and e. For 1, 9, 4, 6, 5 they are 6 and 4, and the answer is 5.
inline u8 Med5(u8 a, u8 b, u8 c, u8 d, u8 e) {
  const u8 lo1 = std::min(a, b), hi1 = std::max(a, b), lo2 = std::min(c, d), hi2 = std::max(c, d);
  const u8 m = std::min(hi1, hi2), M = std::max(lo1, lo2);
  return std::max(std::min(m, e), std::min(std::max(m, e), M));
}

inline void Cx(u8& a, u8& b) {
  const u8 lo = std::min(a, b), hi = std::max(a, b);
  a = lo, b = hi;
}

// The 19-exchange median-of-nine network.
inline u8 Med9(u8* p) {
  Cx(p[1], p[2]), Cx(p[4], p[5]), Cx(p[7], p[8]), Cx(p[0], p[1]), Cx(p[3], p[4]), Cx(p[6], p[7]);
  Cx(p[1], p[2]), Cx(p[4], p[5]), Cx(p[7], p[8]), Cx(p[0], p[3]), Cx(p[5], p[8]), Cx(p[4], p[7]);
  Cx(p[3], p[6]), Cx(p[1], p[4]), Cx(p[2], p[5]), Cx(p[4], p[7]), Cx(p[4], p[2]), Cx(p[6], p[4]);
  Cx(p[4], p[2]);
  return p[4];
}

}  // namespace

i32 NightStrip_Reduce4TapU8(const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW, i32 dstH,
                            i32 dstPitch, void* scratch, i32 scratchBytes) {
  return Reduce4Tap<1>(src, dst, srcW, srcH, srcPitch, dstW, dstH, dstPitch, scratch, scratchBytes);
}

i32 NightStrip_Reduce4TapUV(const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW, i32 dstH,
                            i32 dstPitch, void* scratch, i32 scratchBytes) {
  return Reduce4Tap<2>(src, dst, srcW, srcH, srcPitch, dstW, dstH, dstPitch, scratch, scratchBytes);
}

void NightStrip_ReduceBox3UV(const u8* src, i32 srcRows, i32 srcRowBytes, i32 srcPitch, u8* dst, i32 dstRows,
                             i32 dstRowBytes, i32 dstPitch) {
  const i32 sp = srcRowBytes / 2, dp = dstRowBytes / 2;
  if (srcRows < 1 || sp < 1) return;
  for (i32 y = 0; y < dstRows; ++y) {
    const u8* rows[3];
    for (i32 k = 0; k < 3; ++k)
      rows[k] = src + static_cast<i64>(MirrorStart(2 * y - 1 + k, srcRows)) * srcPitch;
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < dp; ++x) {
      i32 cols[3];
      for (i32 k = 0; k < 3; ++k) cols[k] = MirrorStart(2 * x - 1 + k, sp);
      for (i32 c = 0; c < 2; ++c) {
        i32 sum = 0;
        for (i32 r = 0; r < 3; ++r)
          for (i32 k = 0; k < 3; ++k) sum += rows[r][cols[k] * 2 + c];
        // 3640 / 32768 is a rounded ninth. Nine samples of 255 sum to 2295 and give 255, so the
        // cast needs no clamp.
        out[2 * x + c] = static_cast<u8>((sum * 3640 + 16384) >> 15);
      }
    }
  }
}

// Row y - 1 of src is read after row y - 1 of dst has been written, so the two must not share
// memory. At row 0 both vertical neighbours are row 1, which then counts twice.
void NightStrip_CrossMedianUV(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows, i32 rowBytes,
                              i32 firstRow, i32 endRow) {
  const i32 W = rowBytes / 2;
  if (rows < 1 || W < 1) return;
  auto mirror = [](i32 i, i32 n) {
    if (n < 2) return 0;
    if (i < 0) return 1;
    if (i >= n) return n - 2;
    return i;
  };
  for (i32 y = firstRow; y < endRow; ++y) {
    const u8* c = src + static_cast<i64>(y) * srcPitch;
    const u8* a = src + static_cast<i64>(mirror(y - 1, rows)) * srcPitch;
    const u8* b = src + static_cast<i64>(mirror(y + 1, rows)) * srcPitch;
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < W; ++x) {
      const i32 l = mirror(x - 1, W), r = mirror(x + 1, W);
      for (i32 ch = 0; ch < 2; ++ch)
        out[2 * x + ch] = Med5(a[2 * x + ch], c[2 * x + ch], c[2 * l + ch], c[2 * r + ch], b[2 * x + ch]);
    }
  }
}

void NightStrip_CrossMedian9UV(const u8* src, u8* dst, u8* rowBuffer, i32 rows, i32 rowBytes, i32 pitch,
                               i32 firstRow, i32 endRow) {
  const i32 W = rowBytes / 2;
  if (rows < 1 || W < 1 || !rowBuffer) return;
  auto clampRow = [rows](i32 y) { return y < 0 ? 0 : (y >= rows ? rows - 1 : y); };
  // Mirror without repeating the edge; tiny rows fall back to the nearest
  // pixel that exists.
  auto mirror = [W](i32 x) {
    if (x < 0) x = -x;
    if (x >= W) x = 2 * (W - 1) - x;
    return x < 0 ? 0 : (x >= W ? W - 1 : x);
  };
  // Leaves room for two pairs in front of the row, so buf[-4] is valid; two more pairs follow the
  // row.
  u8* buf = rowBuffer + 4;
  for (i32 y = firstRow; y < endRow; ++y) {
    const u8* row = src + static_cast<i64>(y) * pitch;
    std::memcpy(buf, row, static_cast<size_t>(W) * 2);
    for (i32 k : {-2, -1, W, W + 1})
      for (i32 c = 0; c < 2; ++c) buf[2 * k + c] = row[2 * mirror(k) + c];
    // Near the ends the clamped rows repeat the row itself: at y = 0 the centre sample enters the
    // median three times.
    const u8* v[4] = {src + static_cast<i64>(clampRow(y - 2)) * pitch, src + static_cast<i64>(clampRow(y - 1)) * pitch,
                      src + static_cast<i64>(clampRow(y + 1)) * pitch, src + static_cast<i64>(clampRow(y + 2)) * pitch};
    u8* out = dst + static_cast<i64>(y) * pitch;
    for (i32 x = 0; x < W; ++x)
      for (i32 c = 0; c < 2; ++c) {
        const i32 i = 2 * x + c;
        u8 p[9] = {v[0][i], v[1][i], v[2][i], v[3][i], buf[i - 4], buf[i - 2], buf[i], buf[i + 2], buf[i + 4]};
        out[i] = Med9(p);
      }
  }
}

// Luma goes first, so a failure in chroma leaves a finished luma plane behind. Interleaved chroma
// needs slightly more scratch: for a width of 640 luma takes 2576 bytes, while 320 pairs take
// 2592.
i32 NightStrip_ReduceLevel(const ImageFrame* src, ImageFrame* dst, void* scratch, i32 scratchBytes,
                           const ImageFrame* copy, u8* filterBuffer, i32 chromaMedianOn, i32 medianSize, i32 level,
                           i32 boxFirst) {
  const i32 sw = src->iWidth, sh = src->iHeight, dw = dst->iWidth, dh = dst->iHeight;
  i32 st = NightStrip_Reduce4TapU8(src->pu8Plane[0], dst->pu8Plane[0], sw, sh, src->iPitch[0], dw, dh, dst->iPitch[0],
                                   scratch, scratchBytes);
  if (st != VL_OK) return st;
  const u32 f = src->uPixFmt;
  if (f == PIXFMT_NV12 || f == PIXFMT_NV21) {
    const i32 sRows = sh >> 1, dRows = dh >> 1;
    if (level == 1 && boxFirst == 1) {
      const i32 dBytes = dw & ~1;
      NightStrip_ReduceBox3UV(src->pu8Plane[1], sRows, sw & ~1, src->iPitch[1], dst->pu8Plane[1], dRows, dBytes,
                              dst->iPitch[1]);
      if (medianSize >= 2 && chromaMedianOn == 1 && copy && copy->pu8Plane[1] &&
          (medianSize == 3 || medianSize == 5)) {
        const i32 p = dst->iPitch[1];
        // Whole rows are copied, padding included, so the plane in copy must hold dRows * p bytes
        // and is read with dst's pitch.
        std::memcpy(copy->pu8Plane[1], dst->pu8Plane[1], static_cast<size_t>(dRows) * p);
        // Size 5 needs filterBuffer; when it is null the median returns at once and the box mean
        // stays in dst.
        if (medianSize == 5)
          NightStrip_CrossMedian9UV(copy->pu8Plane[1], dst->pu8Plane[1], filterBuffer, dRows, dBytes, p, 0, dRows);
        else
          NightStrip_CrossMedianUV(copy->pu8Plane[1], p, dst->pu8Plane[1], p, dRows, dBytes, 0, dRows);
      }
      return VL_OK;
    }
    return NightStrip_Reduce4TapUV(src->pu8Plane[1], dst->pu8Plane[1], sw >> 1, sRows, src->iPitch[1], dw >> 1, dRows,
                                   dst->iPitch[1], scratch, scratchBytes);
  }
  // Everything else as two half-size chroma planes, where it has them.
  for (i32 p = 1; p <= 2; ++p) {
    // A plane missing on either side is skipped without an error, so an image with luma alone also
    // succeeds.
    if (!src->pu8Plane[p] || !dst->pu8Plane[p]) continue;
    st = NightStrip_Reduce4TapU8(src->pu8Plane[p], dst->pu8Plane[p], sw >> 1, sh >> 1, src->iPitch[p], dw >> 1,
                                 dh >> 1, dst->iPitch[p], scratch, scratchBytes);
    if (st != VL_OK) return st;
  }
  return VL_OK;
}

// The larger of two sizes counts. For fineW 640, coarseW 320 and one channel they are 5136 and
// 3536 bytes; the second only wins once coarseW passes about 6/7 of fineW.
i32 NightStrip_ExpandScratchBytes(i32 fineW, i32 coarseW, i32 channels) {
  const i32 documented = (2 * fineW + 4 * coarseW) * channels + 8 * (fineW / 2 + 2) * channels;
  // Three difference rows and two extended Q5 rows of the coarse width.
  const i32 used = 3 * coarseW * channels + 2 * 4 * (coarseW + 2) * channels;
  return std::max(documented, used);
}

void NightStrip_ExpandColumnsUV(const u8* prev, const u8* cur, const u8* next, i32* v0, i32* v1, i32 pairs) {
  for (i32 i = 0; i < 2 * pairs; ++i) {
    // Adding 65536 keeps the value positive despite the negative weight. The neutral difference
    // 128 becomes (65536 + 512 * 128) >> 5 = 4096, the zero point that the row pass subtracts.
    v0[i] = (65536 + kW0 * prev[i] + kW2 * cur[i]) >> 5;
    v1[i] = (65536 + kW1 * cur[i] + kW3 * next[i]) >> 5;
  }
}

namespace {

template <int C>
void ExpandRows(const i32* v, const u8* fine, u8* out, i32 count, i32 coarseCount) {
  // The correction is cut to -128 .. 127 before it is added, and the sum is clamped to a byte
  // again.
  auto put = [&](i32 i, i32 s) { out[i] = fine ? ClampU8(fine[i] + ClampU8(128 + s) - 128) : ClampU8(128 + s); };
  // v[-C .. -1] and v[coarseCount * C ..] hold the circular neighbours.
  const i32 full = std::min(count, 2 * coarseCount);
  for (i32 x = 0; x < full; ++x) {
    const i32 k = x >> 1;
    for (i32 c = 0; c < C; ++c) {
      const i32* p = v + k * C + c;
      // 2097152 is 512 * 4096, so a neutral row yields 0. A flat difference byte of 138 arrives as
      // 4256, and (512 * 4256 - 2097152) >> 13 gives back 10.
      const i32 s = (x & 1) ? Sat16((kW1 * p[0] + kW3 * p[C] - 2097152) >> 13)
                            : Sat16((kW0 * p[-C] + kW2 * p[0] - 2097152) >> 13);
      put(x * C + c, s);
    }
  }
  // Fine columns past twice the coarse width repeat the last coarse column.
  for (i32 x = full; x < count; ++x)
    for (i32 c = 0; c < C; ++c) {
      const i32 last = v[(coarseCount - 1) * C + c];
      // 512 is the combined weight of either phase, so the repeated columns have the same gain as
      // the filtered ones.
      put(x * C + c, Sat16((512 * last - 2097152) >> 13));
    }
}

}  // namespace

void NightStrip_ExpandRowsU8(const i32* v, const u8* fine, u8* out, i32 count, i32 coarseCount) {
  ExpandRows<1>(v, fine, out, count, coarseCount);
}
void NightStrip_ExpandRowsUV(const i32* v, const u8* fine, u8* out, i32 count, i32 coarseCount) {
  ExpandRows<2>(v, fine, out, count, coarseCount);
}

// Walks the coarse rows with a ring of three difference rows and writes up to two fine rows for
// each. O may be F, because a fine row is read only while that same row is written. K and G must
// stay unchanged throughout, since coarse row 0 is read again for the last step.
i32 NightStrip_ExpandAddLevel(const u8* F, u8* O, i32 fineW, i32 fineH, i32 finePitch, const u8* K, i32 coarseW,
                              i32 coarseH, i32 coarsePitch, const u8* G, i32 gPitch, const i32* margins, u8 bias,
                              i32 channels, void* scratch, i32 scratchBytes) {
  if (channels != 1 && channels != 2) return VL_UNSUPPORTED;
  if (!scratch || scratchBytes < NightStrip_ExpandScratchBytes(fineW, coarseW, channels)) return VL_NO_MEMORY;
  if (fineW < 1 || fineH < 1 || coarseW < 1) return VL_OK;
  const i32 C = channels;
  const i32 left = margins[0], right = margins[1], top = margins[2], bottom = margins[3];
  const i32 rowLen = coarseW * C;
  u8* dr[3];
  dr[0] = static_cast<u8*>(scratch);
  dr[1] = dr[0] + rowLen;
  dr[2] = dr[1] + rowLen;
  // The byte rows can end off an int boundary: with coarseW 321 and one channel they take 963
  // bytes, so the address is rounded up to a multiple of 4.
  i32* vb0 = reinterpret_cast<i32*>(((reinterpret_cast<uintptr_t>(dr[2] + rowLen)) + 3) & ~static_cast<uintptr_t>(3));
  i32* vb1 = vb0 + (coarseW + 2) * C;
  // Guard against the alignment step eating the slack.
  if (reinterpret_cast<u8*>(vb1 + (coarseW + 2) * C) > static_cast<u8*>(scratch) + scratchBytes) return VL_NO_MEMORY;
  // The circle closes after the coarse rows that the fine height needs, not after coarseH. fineH =
  // 5 gives R = 3.
  const i32 R = std::max(1, (fineH + 1) / 2);
  auto makeDiff = [&](i32 i, u8* out) {
    // Where G has no data the row is filled with bias, which at 128 means no change. The test also
    // keeps rows past coarseH from being read.
    if (i < top || i >= coarseH - bottom || !G || !K) {
      std::memset(out, bias, static_cast<size_t>(rowLen));
      return;
    }
    const u8* k = K + static_cast<i64>(i) * coarsePitch;
    const u8* g = G + static_cast<i64>(i - top) * gPitch;
    for (i32 j = 0; j < coarseW; ++j)
      for (i32 c = 0; c < C; ++c) {
        const i32 idx = j * C + c;
        // The change is limited to -128 .. 127 around 128: fused 255 over 0 is stored as 255, a
        // change of 127.
        out[idx] = (j < left || j >= coarseW - right) ? bias : ClampU8(g[(j - left) * C + c] - k[idx] + 128);
      }
  };
  auto wrapRow = [R](i32 i) { return i < 0 ? R - 1 : (i >= R ? 0 : i); };
  // Ring: dr[0] = row m - 1, dr[1] = row m, dr[2] = row m + 1.
  makeDiff(wrapRow(-1), dr[0]);
  makeDiff(0, dr[1]);
  makeDiff(wrapRow(1), dr[2]);
  i32* v0 = vb0 + C;
  i32* v1 = vb1 + C;
  for (i32 m = 0; m < R; ++m) {
    if (m > 0) {
      // The oldest buffer is recycled for the new row, so each step computes a single difference
      // row.
      u8* old = dr[0];
      dr[0] = dr[1];
      dr[1] = dr[2];
      dr[2] = old;
      makeDiff(wrapRow(m + 1), dr[2]);
    }
    if (C == 1) {
      for (i32 j = 0; j < coarseW; ++j) {
        v0[j] = (65536 + kW1 * dr[1][j] + kW3 * dr[0][j]) >> 5;
        v1[j] = (65536 + kW2 * dr[1][j] + kW0 * dr[2][j]) >> 5;
      }
    } else {
      NightStrip_ExpandColumnsUV(dr[0], dr[1], dr[2], v0, v1, coarseW);
    }
    for (i32* v : {v0, v1})
      for (i32 c = 0; c < C; ++c) {
        // The row pass reads one pixel beyond each end, so both circular neighbours must be set
        // before it runs; vb0 and vb1 hold coarseW + 2 pixels for this.
        v[-C + c] = v[(coarseW - 1) * C + c];
        v[coarseW * C + c] = v[c];
      }
    for (i32 half = 0; half < 2; ++half) {
      const i32 y = 2 * m + half;
      // An odd fineH leaves the last coarse row with a single fine row to write.
      if (y >= fineH) break;
      u8* o = O + static_cast<i64>(y) * finePitch;
      const u8* fr = F + static_cast<i64>(y) * finePitch;
      if (C == 1)
        NightStrip_ExpandRowsU8(half ? v1 : v0, fr, o, fineW, coarseW);
      else
        NightStrip_ExpandRowsUV(half ? v1 : v0, fr, o, fineW, coarseW);
    }
  }
  return VL_OK;
}
