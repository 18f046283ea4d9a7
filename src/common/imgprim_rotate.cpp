/*
 * Rotates, mirrors and flips byte planes, planes of two-byte pairs and two-plane 0x802 frames by
 * moving pixels without changing their values. The exported functions check their input, ask the
 * SIMD switch for a path and hand the work to a scalar or a vector twin. In the plane rotations
 * the vector twins move whole blocks and pass the remaining columns and rows to the scalar
 * rectangle and row helpers. Frame calls first gather planes, pitches and the source size in one
 * struct; their quarter and half turns move whole 8-pixel blocks only, while the mirror covers
 * full rows. Nothing is kept between calls.
 */
#include "common/imgprim_rotate.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"

namespace {

// Goes through memcpy because a pair may start at an odd address, where a direct u16 read is not
// allowed. Load and store use the same byte order, so the two bytes of a pair never swap.
inline u16 LoadPair(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void StorePair(u8* p, u16 v) { std::memcpy(p, &v, 2); }

inline i32 Min32(i32 a, i32 b) { return a < b ? a : b; }

// ---------------------------------------------------------------------------
// Scalar plane rotations. Each rectangle form handles the source rectangle
// [x0, x1) x [y0, y1), so that the vector twins can hand over the columns and
// rows left beside their whole blocks.

// 90: dst[x][height-1-y] = src[y][x].
void Rot90U8Rect(const u8* __restrict src, i32 srcPitch, i32 height, u8* __restrict dst, i32 dstPitch,
                i32 x0, i32 x1, i32 y0, i32 y1) {
  for (i32 y = y0; y < y1; ++y) {
    // The row offset is widened before the multiplication, so large planes do not overflow 32
    // bits.
    const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    // A source row becomes one destination column, counted from the right. With height 4, row 0
    // fills column 3, and its pixel x = 2 lands in destination row 2.
    u8* d = dst + (height - 1 - y);
    for (i32 x = x0; x < x1; ++x) d[static_cast<ptrdiff_t>(x) * dstPitch] = s[x];
  }
}

// 270: dst[dstHeight-1-x][y] = src[y][x].
void Rot270U8Rect(const u8* __restrict src, i32 srcPitch, u8* __restrict dst, i32 dstPitch, i32 dstHeight,
                  i32 x0, i32 x1, i32 y0, i32 y1) {
  for (i32 y = y0; y < y1; ++y) {
    const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    u8* d = dst + y;
    // Rows are counted up from dstHeight, not from the source width. With dstHeight 6 and four
    // source columns, x = 0..3 land in rows 5..2 and rows 0 and 1 are left as they were.
    for (i32 x = x0; x < x1; ++x) d[static_cast<ptrdiff_t>(dstHeight - 1 - x) * dstPitch] = s[x];
  }
}

// 180 on one row: dRowEnd[-x] = s[x] for x in [x0, x1).
void ReverseRowU8From(const u8* s, u8* dRowEnd, i32 x0, i32 x1) {
  // dRowEnd is the last byte of the destination row, not one past it: x = 0 is written there and x
  // = 3 three bytes before. The bytes go strictly one after another in rising x.
  for (i32 x = x0; x < x1; ++x) dRowEnd[-x] = s[x];
}

void Rot90U16Rect(const u8* __restrict src, i32 srcPitch, i32 height, u8* __restrict dst, i32 dstPitch,
                 i32 k0, i32 k1, i32 y0, i32 y1) {
  for (i32 y = y0; y < y1; ++y) {
    const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    // Column positions count pairs and are doubled to bytes, while both pitches are in bytes
    // already.
    u8* d = dst + 2 * (height - 1 - y);
    for (i32 k = k0; k < k1; ++k) StorePair(d + static_cast<ptrdiff_t>(k) * dstPitch, LoadPair(s + 2 * k));
  }
}

void Rot270U16Rect(const u8* __restrict src, i32 srcPitch, u8* __restrict dst, i32 dstPitch, i32 dstHeight,
                   i32 k0, i32 k1, i32 y0, i32 y1) {
  for (i32 y = y0; y < y1; ++y) {
    const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    // Source row y becomes pair column y, so it starts 2 * y bytes into each destination row.
    u8* d = dst + 2 * y;
    for (i32 k = k0; k < k1; ++k)
      StorePair(d + static_cast<ptrdiff_t>(dstHeight - 1 - k) * dstPitch, LoadPair(s + 2 * k));
  }
}

// 180 on one row of pairs: pair k goes to pair column lastPair - k.
void ReverseRowU16From(const u8* s, u8* dRow, i32 lastPair, i32 k0, i32 k1) {
  // With lastPair 3, pair 0 goes to bytes 6 and 7 and pair 3 to bytes 0 and 1, each keeping its
  // inner byte order.
  for (i32 k = k0; k < k1; ++k) StorePair(dRow + 2 * (lastPair - k), LoadPair(s + 2 * k));
}

// The scalar twins: the whole plane or row.
void Rot90U8_C(const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst, i32 dstPitch) {
  Rot90U8Rect(src, srcPitch, height, dst, dstPitch, 0, width, 0, height);
}
void Rot270U8_C(const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst, i32 dstPitch, i32 dstHeight) {
  Rot270U8Rect(src, srcPitch, dst, dstPitch, dstHeight, 0, width, 0, height);
}
void Rot90U16_C(const u8* src, i32 srcPitch, i32 pairs, i32 height, u8* dst, i32 dstPitch) {
  Rot90U16Rect(src, srcPitch, height, dst, dstPitch, 0, pairs, 0, height);
}
void Rot270U16_C(const u8* src, i32 srcPitch, i32 pairs, i32 height, u8* dst, i32 dstPitch, i32 dstHeight) {
  Rot270U16Rect(src, srcPitch, dst, dstPitch, dstHeight, 0, pairs, 0, height);
}
// 180 on one row of w bytes ending at dRowEnd.
void ReverseRowU8_C(const u8* s, u8* dRowEnd, i32 w) { ReverseRowU8From(s, dRowEnd, 0, w); }
// 180 on one row of n pairs into pair columns lastPair .. lastPair - n + 1.
void ReverseRowU16_C(const u8* s, u8* dRow, i32 lastPair, i32 n) { ReverseRowU16From(s, dRow, lastPair, 0, n); }

// ---------------------------------------------------------------------------
// Vector helpers.

// Transposes 16 rows of 16 bytes in place: four rounds of interleaving row i
// with row i + 8.
inline void Transpose16x16(simde_uint8x16_t r[16]) {
  // Take row and column as one 8-bit number, row in the high half. Each round rotates that number
  // left by one bit, so four rounds swap the halves. The byte at row 1, column 0 passes through
  // rows 2, 4 and 8 and ends at row 0, column 1.
  for (int round = 0; round < 4; ++round) {
    // A second array is needed because the outputs would overwrite rows still to be read: i = 1
    // writes rows 2 and 3, which are inputs of the next steps.
    simde_uint8x16_t t[16];
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = simde_vzip1q_u8(r[i], r[i + 8]);
      t[2 * i + 1] = simde_vzip2q_u8(r[i], r[i + 8]);
    }
    for (int i = 0; i < 16; ++i) r[i] = t[i];
  }
}

// Transposes 8 rows of 8 two-byte elements in place (three interleaving rounds).
inline void Transpose8x8U16(simde_uint16x8_t r[8]) {
  // Row and column take three bits each here, so three one-bit rotations exchange them; a fourth
  // would spoil the result.
  for (int round = 0; round < 3; ++round) {
    simde_uint16x8_t t[8];
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = simde_vzip1q_u16(r[i], r[i + 4]);
      t[2 * i + 1] = simde_vzip2q_u16(r[i], r[i + 4]);
    }
    for (int i = 0; i < 8; ++i) r[i] = t[i];
  }
}

// 8 x 8 byte transpose with byte, halfword and word interleaving steps; c[i]
// receives column i of the rows r[0..7].
inline void Transpose8x8U8(const simde_uint8x8_t r[8], simde_uint8x8_t c[8]) {
  // Pairs neighbouring rows: val[0] keeps the even columns and val[1] the odd ones, with the bytes
  // of the two rows side by side.
  simde_uint8x8x2_t t01 = simde_vtrn_u8(r[0], r[1]);
  simde_uint8x8x2_t t23 = simde_vtrn_u8(r[2], r[3]);
  simde_uint8x8x2_t t45 = simde_vtrn_u8(r[4], r[5]);
  simde_uint8x8x2_t t67 = simde_vtrn_u8(r[6], r[7]);
  // The digits in the names are the columns found in val[0] and val[1]. After this step u02.val[0]
  // holds columns 0 and 4 of rows 0..3, and u02.val[1] holds columns 2 and 6.
  simde_uint16x4x2_t u02 = simde_vtrn_u16(simde_vreinterpret_u16_u8(t01.val[0]), simde_vreinterpret_u16_u8(t23.val[0]));
  simde_uint16x4x2_t u13 = simde_vtrn_u16(simde_vreinterpret_u16_u8(t01.val[1]), simde_vreinterpret_u16_u8(t23.val[1]));
  simde_uint16x4x2_t u46 = simde_vtrn_u16(simde_vreinterpret_u16_u8(t45.val[0]), simde_vreinterpret_u16_u8(t67.val[0]));
  simde_uint16x4x2_t u57 = simde_vtrn_u16(simde_vreinterpret_u16_u8(t45.val[1]), simde_vreinterpret_u16_u8(t67.val[1]));
  // Joins the upper four rows with the lower four, so each half of the result is one complete
  // column: w04 holds columns 0 and 4.
  simde_uint32x2x2_t w04 = simde_vtrn_u32(simde_vreinterpret_u32_u16(u02.val[0]), simde_vreinterpret_u32_u16(u46.val[0]));
  simde_uint32x2x2_t w15 = simde_vtrn_u32(simde_vreinterpret_u32_u16(u13.val[0]), simde_vreinterpret_u32_u16(u57.val[0]));
  simde_uint32x2x2_t w26 = simde_vtrn_u32(simde_vreinterpret_u32_u16(u02.val[1]), simde_vreinterpret_u32_u16(u46.val[1]));
  simde_uint32x2x2_t w37 = simde_vtrn_u32(simde_vreinterpret_u32_u16(u13.val[1]), simde_vreinterpret_u32_u16(u57.val[1]));
  c[0] = simde_vreinterpret_u8_u32(w04.val[0]);
  c[4] = simde_vreinterpret_u8_u32(w04.val[1]);
  c[1] = simde_vreinterpret_u8_u32(w15.val[0]);
  c[5] = simde_vreinterpret_u8_u32(w15.val[1]);
  c[2] = simde_vreinterpret_u8_u32(w26.val[0]);
  c[6] = simde_vreinterpret_u8_u32(w26.val[1]);
  c[3] = simde_vreinterpret_u8_u32(w37.val[0]);
  c[7] = simde_vreinterpret_u8_u32(w37.val[1]);
}

// 4 x 4 transpose of two-byte elements; c[i] receives column i.
inline void Transpose4x4U16(const simde_uint16x4_t r[4], simde_uint16x4_t c[4]) {
  // The same scheme with one step less: first even and odd columns of neighbouring rows, then
  // two-row halves joined into full columns.
  simde_uint16x4x2_t t01 = simde_vtrn_u16(r[0], r[1]);
  simde_uint16x4x2_t t23 = simde_vtrn_u16(r[2], r[3]);
  simde_uint32x2x2_t w02 = simde_vtrn_u32(simde_vreinterpret_u32_u16(t01.val[0]), simde_vreinterpret_u32_u16(t23.val[0]));
  simde_uint32x2x2_t w13 = simde_vtrn_u32(simde_vreinterpret_u32_u16(t01.val[1]), simde_vreinterpret_u32_u16(t23.val[1]));
  c[0] = simde_vreinterpret_u16_u32(w02.val[0]);
  c[2] = simde_vreinterpret_u16_u32(w02.val[1]);
  c[1] = simde_vreinterpret_u16_u32(w13.val[0]);
  c[3] = simde_vreinterpret_u16_u32(w13.val[1]);
}

// ---------------------------------------------------------------------------
// Vector plane rotations: whole 16 x 16 byte blocks (8 x 8 pair blocks), the
// scalar code doing the columns and rows beside them.

void Rot90U8_NEON(const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst, i32 dstPitch) {
  // Clearing the low four bits rounds down to whole blocks. A plane narrower or lower than 16 gets
  // no block at all and is done by the scalar calls below.
  const i32 w16 = width & ~15, h16 = height & ~15;
  for (i32 by = 0; by < h16; by += 16) {
    const u8* s = src + static_cast<ptrdiff_t>(by) * srcPitch;
    // Source rows by..by+15 fill 16 columns that end at height - 1 - by. With height 40, the block
    // at 0 goes to columns 24..39, the one at 16 to columns 8..23, and rows 32..39 are left for
    // columns 7..0.
    u8* d = dst + (height - 16 - by);
    for (i32 bx = 0; bx < w16; bx += 16) {
      simde_uint8x16_t r[16];
      // Rows in reverse order, so that each transposed row runs right to left
      // through the source column, as the destination row needs it.
      for (int i = 0; i < 16; ++i) r[i] = simde_vld1q_u8(s + static_cast<ptrdiff_t>(15 - i) * srcPitch + bx);
      Transpose16x16(r);
      // Transposed row i is source column bx + i, which is also its destination row.
      for (int i = 0; i < 16; ++i) simde_vst1q_u8(d + static_cast<ptrdiff_t>(bx + i) * dstPitch, r[i]);
    }
  }
  // The remainder is two rectangles that do not overlap: the right strip beside the blocks, then
  // the full-width rows below them. For 40 x 35 these are columns 32..39 of rows 0..31, then rows
  // 32..34 whole.
  Rot90U8Rect(src, srcPitch, height, dst, dstPitch, w16, width, 0, h16);
  Rot90U8Rect(src, srcPitch, height, dst, dstPitch, 0, width, h16, height);
}

void Rot270U8_NEON(const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst, i32 dstPitch, i32 dstHeight) {
  const i32 w16 = width & ~15, h16 = height & ~15;
  for (i32 by = 0; by < h16; by += 16) {
    const u8* s = src + static_cast<ptrdiff_t>(by) * srcPitch;
    u8* d = dst + by;
    for (i32 bx = 0; bx < w16; bx += 16) {
      simde_uint8x16_t r[16];
      // Rows are loaded top-down here: a source column read downwards is a destination row read
      // from left to right.
      for (int i = 0; i < 16; ++i) r[i] = simde_vld1q_u8(s + static_cast<ptrdiff_t>(i) * srcPitch + bx);
      Transpose16x16(r);
      // Later source columns go further up, so the row index falls with both bx and i.
      for (int i = 0; i < 16; ++i)
        simde_vst1q_u8(d + static_cast<ptrdiff_t>(dstHeight - 1 - bx - i) * dstPitch, r[i]);
    }
  }
  Rot270U8Rect(src, srcPitch, dst, dstPitch, dstHeight, w16, width, 0, h16);
  Rot270U8Rect(src, srcPitch, dst, dstPitch, dstHeight, 0, width, h16, height);
}

// Reverses 16 bytes with one table lookup.
inline simde_uint8x16_t Reverse16_NEON(simde_uint8x16_t v) {
  static const u8 kIdx[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  return simde_vqtbl1q_u8(v, simde_vld1q_u8(kIdx));
}

void Rot90U16_NEON(const u8* src, i32 srcPitch, i32 pairs, i32 height, u8* dst, i32 dstPitch) {
  // A 16-byte vector holds eight pairs, so blocks are 8 x 8 pairs and both limits round down to
  // multiples of 8.
  const i32 k8 = pairs & ~7, h8 = height & ~7;
  for (i32 by = 0; by < h8; by += 8) {
    const u8* s = src + static_cast<ptrdiff_t>(by) * srcPitch;
    // The block's leftmost pair column, doubled to bytes: height 20 and by = 0 give pair column
    // 12, byte 24.
    u8* d = dst + 2 * (height - 8 - by);
    for (i32 bk = 0; bk < k8; bk += 8) {
      simde_uint16x8_t r[8];
      for (int i = 0; i < 8; ++i)
        r[i] = simde_vreinterpretq_u16_u8(simde_vld1q_u8(s + static_cast<ptrdiff_t>(7 - i) * srcPitch + 2 * bk));
      Transpose8x8U16(r);
      for (int i = 0; i < 8; ++i)
        simde_vst1q_u8(d + static_cast<ptrdiff_t>(bk + i) * dstPitch, simde_vreinterpretq_u8_u16(r[i]));
    }
  }
  // The pairs right of the blocks first, then all pairs of the last height mod 8 rows.
  Rot90U16Rect(src, srcPitch, height, dst, dstPitch, k8, pairs, 0, h8);
  Rot90U16Rect(src, srcPitch, height, dst, dstPitch, 0, pairs, h8, height);
}

void Rot270U16_NEON(const u8* src, i32 srcPitch, i32 pairs, i32 height, u8* dst, i32 dstPitch, i32 dstHeight) {
  const i32 k8 = pairs & ~7, h8 = height & ~7;
  for (i32 by = 0; by < h8; by += 8) {
    const u8* s = src + static_cast<ptrdiff_t>(by) * srcPitch;
    // Source row by starts at pair column by, so blocks advance to the right as by grows.
    u8* d = dst + 2 * by;
    for (i32 bk = 0; bk < k8; bk += 8) {
      simde_uint16x8_t r[8];
      for (int i = 0; i < 8; ++i)
        r[i] = simde_vreinterpretq_u16_u8(simde_vld1q_u8(s + static_cast<ptrdiff_t>(i) * srcPitch + 2 * bk));
      Transpose8x8U16(r);
      for (int i = 0; i < 8; ++i)
        simde_vst1q_u8(d + static_cast<ptrdiff_t>(dstHeight - 1 - bk - i) * dstPitch,
                       simde_vreinterpretq_u8_u16(r[i]));
    }
  }
  Rot270U16Rect(src, srcPitch, dst, dstPitch, dstHeight, k8, pairs, 0, h8);
  Rot270U16Rect(src, srcPitch, dst, dstPitch, dstHeight, 0, pairs, h8, height);
}

// Both ranges have the same length and exclude their end, so rows that merely touch do not count
// as overlapping.
bool RowsOverlap(const u8* a, const u8* b, i32 bytes) { return a < b + bytes && b < a + bytes; }

// 16 bytes at a time unless the source row overlaps its destination row.
void ReverseRowU8_NEON(const u8* s, u8* dEnd, i32 w) {
  i32 x = 0;
  // dEnd - (w - 1) is the first byte of the destination row. On an overlap x stays 0 and the
  // scalar loop does the whole row, so the result matches the scalar twin, whose later reads may
  // see bytes it has already written.
  if (w >= 16 && !RowsOverlap(s, dEnd - (w - 1), w)) {
    // The vector for x covers dEnd - x - 15 to dEnd - x; its lowest address therefore takes the
    // last of the 16 source bytes.
    for (; x + 16 <= w; x += 16) simde_vst1q_u8(dEnd - x - 15, Reverse16_NEON(simde_vld1q_u8(s + x)));
  }
  ReverseRowU8From(s, dEnd, x, w);
}

void ReverseRowU16_NEON(const u8* s, u8* dRow, i32 lastPair, i32 n) {
  i32 k = 0;
  for (; k + 8 <= n; k += 8) {
    // Reverse the order of eight pairs: swap the halves, then the four pairs
    // within each half.
    simde_uint16x8_t v = simde_vreinterpretq_u16_u8(simde_vld1q_u8(s + 2 * k));
    // Pairs 0..7 become 3 2 1 0 7 6 5 4 here, and the rotation by four lanes below makes them 7 6
    // 5 4 3 2 1 0. Working on 16-bit lanes keeps each pair's bytes in order.
    v = simde_vrev64q_u16(v);
    v = simde_vextq_u16(v, v, 4);
    // Fills pair columns lastPair - 7 - k to lastPair - k. For lastPair 9 and k = 0 these are
    // 2..9, leaving columns 1 and 0 to the scalar tail when n is 10.
    simde_vst1q_u8(dRow + 2 * (lastPair - 7 - k), simde_vreinterpretq_u8_u16(v));
  }
  ReverseRowU16From(s, dRow, lastPair, k, n);
}

// The planes of a 0x802 source and destination.
struct Frame802 {
  const u8* sY;
  const u8* sC;
  u8* dY;
  u8* dC;
  // Pitches in bytes. Luma and chroma have their own, so the two planes may be padded differently.
  i32 sYp, sCp, dYp, dCp;
  // The source size. The destination's own size is not read by the frame operations, so its planes
  // must be large enough for the turned image.
  i32 W, H;
};

Frame802 Planes802(const ImageFrame* src, const ImageFrame* dst) {
  Frame802 f;
  f.sY = src->pu8Plane[0];
  f.sC = src->pu8Plane[1];
  f.dY = dst->pu8Plane[0];
  f.dC = dst->pu8Plane[1];
  f.sYp = src->iPitch[0];
  f.sCp = src->iPitch[1];
  f.dYp = dst->iPitch[0];
  f.dCp = dst->iPitch[1];
  f.W = src->iWidth;
  f.H = src->iHeight;
  return f;
}

// Quarter turns of whole 8 x 8 luma blocks (turn 1 clockwise, 3 counter-
// clockwise) with their 4 x 4 blocks of chroma pairs; H >= 8.
void Rotate802Quarter_C(const Frame802& f, i32 turn) {
  // Only the block limits are rounded down; positions below still count from the full W and H.
  // With H = 10 a clockwise turn sends rows 0..7 to columns 9..2 and leaves columns 1 and 0
  // unwritten.
  const i32 w8 = f.W & ~7, h8 = f.H & ~7;
  if (turn == 1) {
    Rot90U8Rect(f.sY, f.sYp, f.H, f.dY, f.dYp, 0, w8, 0, h8);
    // Chroma has half as many rows and pairs as luma has rows and columns, so each limit is
    // halved. With H = 10, chroma rows 0..3 go to pair columns 4..1.
    Rot90U16Rect(f.sC, f.sCp, f.H / 2, f.dC, f.dCp, 0, w8 / 2, 0, h8 / 2);
  } else {
    Rot270U8Rect(f.sY, f.sYp, f.dY, f.dYp, f.W, 0, w8, 0, h8);
    Rot270U16Rect(f.sC, f.sCp, f.dC, f.dCp, f.W / 2, 0, w8 / 2, 0, h8 / 2);
  }
}

void Rotate802Quarter_NEON(const Frame802& f, i32 turn) {
  const i32 W = f.W, H = f.H;
  const i32 w8 = W & ~7, h8 = H & ~7;
  for (i32 by = 0; by < h8; by += 8) {
    for (i32 bx = 0; bx < w8; bx += 8) {
      simde_uint8x8_t r[8], c[8];
      const u8* s = f.sY + static_cast<ptrdiff_t>(by) * f.sYp + bx;
      for (int i = 0; i < 8; ++i) {
        // Clockwise: rows bottom-up, so each column comes out right to left.
        const int row = turn == 1 ? 7 - i : i;
        // Eight bytes are loaded per row, so nothing is read beyond the whole blocks.
        r[i] = simde_vld1_u8(s + static_cast<ptrdiff_t>(row) * f.sYp);
      }
      Transpose8x8U8(r, c);
      for (int i = 0; i < 8; ++i) {
        // Column bx + i of the block becomes a full 8-byte run. Clockwise it goes to row bx + i,
        // starting at H - 8 - by; the other way to row W - 1 - bx - i, starting at by.
        u8* d = turn == 1 ? f.dY + static_cast<ptrdiff_t>(bx + i) * f.dYp + (H - 8 - by)
                          : f.dY + static_cast<ptrdiff_t>(W - 1 - bx - i) * f.dYp + by;
        simde_vst1_u8(d, c[i]);
      }
      // The matching 4 x 4 block of chroma pairs.
      const i32 bk = bx / 2, bj = by / 2;
      simde_uint16x4_t q[4], qc[4];
      const u8* sc = f.sC + static_cast<ptrdiff_t>(bj) * f.sCp + 2 * bk;
      for (int i = 0; i < 4; ++i) {
        // The same bottom-up loading as for luma; both planes must turn the same way or the
        // colours would leave their pixels.
        const int row = turn == 1 ? 3 - i : i;
        q[i] = simde_vreinterpret_u16_u8(simde_vld1_u8(sc + static_cast<ptrdiff_t>(row) * f.sCp));
      }
      Transpose4x4U16(q, qc);
      for (int i = 0; i < 4; ++i) {
        // H / 2 - 4 - bj is the block's first pair column. With H = 16, the block at bj = 0 goes
        // to pair columns 4..7.
        u8* d = turn == 1 ? f.dC + static_cast<ptrdiff_t>(bk + i) * f.dCp + 2 * (H / 2 - 4 - bj)
                          : f.dC + static_cast<ptrdiff_t>(W / 2 - 1 - bk - i) * f.dCp + 2 * bj;
        simde_vst1_u8(d, simde_vreinterpret_u8_u16(qc[i]));
      }
    }
  }
}

// Half turn: whole 8-byte chunks of every row; the last W mod 8 source
// columns are not moved. Luma rows all go; chroma has H / 2 rows.
void Rotate802Half_C(const Frame802& f) {
  const i32 w8 = f.W & ~7;
  for (i32 y = 0; y < f.H; ++y) {
    const u8* s = f.sY + static_cast<ptrdiff_t>(y) * f.sYp;
    // The row is anchored at the full width, so the gap appears on the left: with W = 13, source
    // columns 0..7 land in columns 12..5 and columns 4..0 are not written.
    ReverseRowU8From(s, f.dY + static_cast<ptrdiff_t>(f.H - 1 - y) * f.dYp + (f.W - 1), 0, w8);
  }
  const i32 cRows = f.H / 2, lastPair = f.W / 2 - 1;
  for (i32 j = 0; j < cRows; ++j) {
    const u8* s = f.sC + static_cast<ptrdiff_t>(j) * f.sCp;
    // w8 / 2 pairs belong to the luma columns moved above. With W = 13, lastPair is 5 and pairs
    // 0..3 land in 5..2.
    ReverseRowU16From(s, f.dC + static_cast<ptrdiff_t>(cRows - 1 - j) * f.dCp, lastPair, 0, w8 / 2);
  }
}

void Rotate802Half_NEON(const Frame802& f) {
  const i32 w8 = f.W & ~7;
  for (i32 y = 0; y < f.H; ++y) {
    const u8* s = f.sY + static_cast<ptrdiff_t>(y) * f.sYp;
    u8* dEnd = f.dY + static_cast<ptrdiff_t>(f.H - 1 - y) * f.dYp + (f.W - 1);
    // One 64-bit reversal turns eight bytes round. w8 is a multiple of 8, so no scalar tail is
    // needed.
    for (i32 x = 0; x < w8; x += 8) simde_vst1_u8(dEnd - x - 7, simde_vrev64_u8(simde_vld1_u8(s + x)));
  }
  const i32 cRows = f.H / 2, lastPair = f.W / 2 - 1;
  for (i32 j = 0; j < cRows; ++j) {
    const u8* s = f.sC + static_cast<ptrdiff_t>(j) * f.sCp;
    u8* dRow = f.dC + static_cast<ptrdiff_t>(cRows - 1 - j) * f.dCp;
    // w8 / 2 is a multiple of 4, so whole vectors of four pairs cover it exactly.
    for (i32 k = 0; k < w8 / 2; k += 4) {
      simde_uint16x4_t v = simde_vreinterpret_u16_u8(simde_vld1_u8(s + 2 * k));
      simde_vst1_u8(dRow + 2 * (lastPair - 3 - k), simde_vreinterpret_u8_u16(simde_vrev64_u16(v)));
    }
  }
}

// Every row reversed in place of the destination (chroma pairs keep their
// byte order).
void Mirror802_C(const Frame802& f) {
  // Unlike the half turn, the mirror moves the columns beyond the last multiple of 8 too. An odd W
  // has one luma column without a chroma pair: W = 7 gives 3 pairs.
  const i32 pairs = f.W / 2;
  for (i32 y = 0; y < f.H; ++y)
    ReverseRowU8From(f.sY + static_cast<ptrdiff_t>(y) * f.sYp, f.dY + static_cast<ptrdiff_t>(y) * f.dYp + (f.W - 1),
                     0, f.W);
  for (i32 j = 0; j < f.H / 2; ++j)
    ReverseRowU16From(f.sC + static_cast<ptrdiff_t>(j) * f.sCp, f.dC + static_cast<ptrdiff_t>(j) * f.dCp, pairs - 1,
                      0, pairs);
}

void Mirror802_NEON(const Frame802& f) {
  const i32 W = f.W, pairs = W / 2;
  for (i32 y = 0; y < f.H; ++y) {
    const u8* s = f.sY + static_cast<ptrdiff_t>(y) * f.sYp;
    u8* dEnd = f.dY + static_cast<ptrdiff_t>(y) * f.dYp + (W - 1);
    i32 x = 0;
    for (; x + 8 <= W; x += 8) simde_vst1_u8(dEnd - x - 7, simde_vrev64_u8(simde_vld1_u8(s + x)));
    // Continues at the first column the vectors left: with W = 13 it does x = 8..12, which land in
    // columns 4..0.
    ReverseRowU8From(s, dEnd, x, W);
  }
  for (i32 j = 0; j < f.H / 2; ++j) {
    const u8* s = f.sC + static_cast<ptrdiff_t>(j) * f.sCp;
    u8* dRow = f.dC + static_cast<ptrdiff_t>(j) * f.dCp;
    i32 k = 0;
    for (; k + 4 <= pairs; k += 4) {
      simde_uint16x4_t v = simde_vreinterpret_u16_u8(simde_vld1_u8(s + 2 * k));
      // Reversing 16-bit lanes swaps the pairs but not the bytes inside them. The four pairs at k
      // land in pair columns pairs - 4 - k to pairs - 1 - k.
      simde_vst1_u8(dRow + 2 * (pairs - 4 - k), simde_vreinterpret_u8_u16(simde_vrev64_u16(v)));
    }
    ReverseRowU16From(s, dRow, pairs - 1, k, pairs);
  }
}

}  // namespace

extern "C" {

void ImgPrim_RotatePlaneU8(i32 angle, const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst,
                           i32 dstPitch, i32 dstWidth, i32 dstHeight) {
  // Bad input and unknown angles leave the destination untouched and are not reported, since there
  // is no result code.
  if (!src || !dst || height < 1 || width < 1) return;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_ROTATE_U8) == VL_PATH_NEON;
  switch (angle) {
    case 90:
      (neon ? Rot90U8_NEON : Rot90U8_C)(src, srcPitch, width, height, dst, dstPitch);
      return;
    case 270: {
      // Source columns beyond dstHeight have no destination row.
      const i32 w = Min32(width, dstHeight);
      if (w < 1) return;
      (neon ? Rot270U8_NEON : Rot270U8_C)(src, srcPitch, w, height, dst, dstPitch, dstHeight);
      return;
    }
    case 180: {
      void (*row)(const u8*, u8*, i32) = neon ? ReverseRowU8_NEON : ReverseRowU8_C;
      // Only the part that fits is turned: the source's left columns and top rows are kept.
      const i32 w = Min32(width, dstWidth), h = Min32(height, dstHeight);
      for (i32 y = 0; y < h; ++y) {
        const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        u8* dRow = dst + static_cast<ptrdiff_t>(dstHeight - 1 - y) * dstPitch;
        // The image is anchored at the destination's bottom right corner. With dstWidth 10 and w =
        // 8, columns 9..2 are written and 1 and 0 stay as they were.
        row(s, dRow + (dstWidth - 1), w);
      }
      return;
    }
    default:
      return;
  }
}

void ImgPrim_RotatePlaneU16(i32 angle, const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst,
                            i32 dstPitch, i32 dstWidth, i32 dstHeight) {
  if (!src || !dst || height < 1) return;
  // width is given in bytes and a last odd byte is dropped: 7 bytes make 3 pairs.
  const i32 pairs = width / 2;
  if (pairs < 1) return;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_ROTATE_U16) == VL_PATH_NEON;
  switch (angle) {
    case 90:
      (neon ? Rot90U16_NEON : Rot90U16_C)(src, srcPitch, pairs, height, dst, dstPitch);
      return;
    case 270: {
      // As with bytes, pairs beyond dstHeight would land above the first destination row, so they
      // are cut off.
      const i32 n = Min32(pairs, dstHeight);
      if (n < 1) return;
      (neon ? Rot270U16_NEON : Rot270U16_C)(src, srcPitch, n, height, dst, dstPitch, dstHeight);
      return;
    }
    case 180: {
      void (*row)(const u8*, u8*, i32, i32) = neon ? ReverseRowU16_NEON : ReverseRowU16_C;
      // An odd byte at the end of a destination row belongs to no pair, so the last pair column is
      // counted in whole pairs.
      const i32 dstPairs = dstWidth / 2;
      const i32 n = Min32(pairs, dstPairs), h = Min32(height, dstHeight);
      for (i32 y = 0; y < h; ++y) {
        const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        row(s, dst + static_cast<ptrdiff_t>(dstHeight - 1 - y) * dstPitch, dstPairs - 1, n);
      }
      return;
    }
    default:
      return;
  }
}

void ImgPrim_Rotate802(const ImageFrame* src, const ImageFrame* dst, i32 turn) {
  // The frames are read before any test, so both must be non-null and hold both planes.
  const Frame802 f = Planes802(src, dst);
  if (f.W < 1 || f.H < 1) return;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_ROTATE_802) == VL_PATH_NEON;
  // 1 turns clockwise and 3 counter-clockwise; every other value falls through to the half turn.
  if (turn == 1 || turn == 3) {
    // A quarter turn needs at least one whole block of rows. A width below 8 also moves nothing,
    // as its block loops stay empty; the half turn has no such limit on H.
    if (f.H < 8) return;
    (neon ? Rotate802Quarter_NEON : Rotate802Quarter_C)(f, turn);
    return;
  }
  (neon ? Rotate802Half_NEON : Rotate802Half_C)(f);
}

i32 ImgPrim_Mirror802(const ImageFrame* src, const ImageFrame* dst) {
  // Only the source's format is tested; the destination has to share its layout.
  if (src->uPixFmt != PIXFMT_NV21) return IMGPRIM_ERR_UNSUPPORTED;
  // An empty frame is a success with nothing written.
  if (src->iWidth < 1 || src->iHeight < 1) return IMGPRIM_OK;
  VlSimd_Pick(VL_K_IMGPRIM_MIRROR_802, Mirror802_C, Mirror802_NEON)(Planes802(src, dst));
  return IMGPRIM_OK;
}

i32 ImgPrim_Flip802(const ImageFrame* src, const ImageFrame* dst) {
  if (src->uPixFmt != PIXFMT_NV21) return IMGPRIM_ERR_UNSUPPORTED;
  const i32 W = src->iWidth, H = src->iHeight;
  if (W < 1 || H < 1) return IMGPRIM_OK;
  for (i32 y = 0; y < H; ++y) {
    // Rows change places top to bottom and their bytes stay in order, so plain row copies do.
    // memcpy needs separate memory, so a frame cannot be flipped onto itself.
    std::memcpy(dst->pu8Plane[0] + static_cast<ptrdiff_t>(H - 1 - y) * dst->iPitch[0],
                src->pu8Plane[0] + static_cast<ptrdiff_t>(y) * src->iPitch[0], static_cast<size_t>(W));
  }
  // With an odd H the last luma row has no chroma of its own: H = 5 gives 2 chroma rows, which
  // swap with each other.
  const i32 cRows = H / 2;
  // Whole pairs only: W = 7 copies 6 chroma bytes per row.
  const size_t cBytes = static_cast<size_t>(W / 2) * 2;
  for (i32 j = 0; j < cRows; ++j) {
    std::memcpy(dst->pu8Plane[1] + static_cast<ptrdiff_t>(cRows - 1 - j) * dst->iPitch[1],
                src->pu8Plane[1] + static_cast<ptrdiff_t>(j) * src->iPitch[1], cBytes);
  }
  return IMGPRIM_OK;
}

}  // extern "C"
