/*
 * Computes box means of 8-bit, 16-bit and float planes with replicated borders, and bilinear
 * resizes of 8-bit and float planes, one band of destination rows at a time. The box mean keeps a
 * row of cells that sum the prefix sums of the rows in the window; moving down adds the entering
 * row and takes off the leaving one, and a mean is a scaled difference of two cells. A resize
 * reads a table that the matching build function must have filled for the same sizes. That table
 * also holds two scratch rows per band, so bands running at once need different band indices, just
 * as box-mean bands need separate cells.
 */
#include "refocus/disparity/gf_boxmean.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"

namespace {

// Rows above the image read row 0 and rows below it read the last one: with h = 4, rows -1 and 4
// become 0 and 3. h must be at least 1, which BoxMeanBand checks first.
inline i32 ClampRow(i32 y, i32 h) { return y < 0 ? 0 : (y >= h ? h - 1 : y); }

// ---------------------------------------------------------------------------
// Box means, scalar. The padded row of a source row repeats its first pixel R
// times before it and its last pixel R times after it; P is its prefix and
// cell[k] collects P[k] of every window row. One pass per row adds (enter -
// leave) padded values into a running sum t and t into the cells.

template <typename T, typename Acc>
void CellsPass_C(const T* __restrict enter, const T* __restrict leave, Acc* __restrict cells, i32 width, i32 R) {
  // With an unsigned Acc a negative difference wraps modulo 2^32, and the wrap cancels when two
  // cells are subtracted later. cells[0] is the empty prefix and stays as it is, so writing starts
  // at cells + 1. The row 10 20 30 with R = 1 adds 10, 20, 40, 70, 100 to cells[1..5].
  Acc t = 0;
  Acc* c = cells + 1;
  // A null leave row means add only, which BoxMeanBand uses while it builds the first window of a
  // band.
  if (leave) {
    // The left padding repeats one pixel, so the difference is the same for all R cells and is
    // formed once.
    const Acc d0 = static_cast<Acc>(enter[0]) - static_cast<Acc>(leave[0]);
    for (i32 j = 0; j < R; ++j) {
      t += d0;
      c[j] += t;
    }
    c += R;
    for (i32 j = 0; j < width; ++j) {
      t += static_cast<Acc>(enter[j]) - static_cast<Acc>(leave[j]);
      c[j] += t;
    }
    c += width;
    const Acc d1 = static_cast<Acc>(enter[width - 1]) - static_cast<Acc>(leave[width - 1]);
    for (i32 j = 0; j < R; ++j) {
      t += d1;
      c[j] += t;
    }
  } else {
    const Acc d0 = static_cast<Acc>(enter[0]);
    for (i32 j = 0; j < R; ++j) {
      t += d0;
      c[j] += t;
    }
    c += R;
    for (i32 j = 0; j < width; ++j) {
      t += static_cast<Acc>(enter[j]);
      c[j] += t;
    }
    c += width;
    const Acc d1 = static_cast<Acc>(enter[width - 1]);
    for (i32 j = 0; j < R; ++j) {
      t += d1;
      c[j] += t;
    }
  }
}

void CellsOut_C(const u32* __restrict cells, f32* __restrict dst, i32 width, i32 N, f32 scale) {
  // The unsigned difference is right even if the cells have wrapped, as long as the true window
  // sum stays below 2^31, because it is then read as signed. For full-scale 16-bit pixels that
  // holds up to R = 90 (N = 181).
  for (i32 x = 0; x < width; ++x) dst[x] = scale * static_cast<f32>(static_cast<i32>(cells[x + N] - cells[x]));
}

void CellsOut_C(const f32* __restrict cells, f32* __restrict dst, i32 width, i32 N, f32 scale) {
  // Float cells do not wrap, so the plain difference is the window sum, with whatever rounding the
  // cells have gathered on the way down the band.
  for (i32 x = 0; x < width; ++x) dst[x] = scale * (cells[x + N] - cells[x]);
}

// One band of rows. Pass and Out are the row routines of the path.
template <typename T, typename Acc, typename Pass, typename Out>
void BoxMeanBand(const T* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                 i32 endRow, i32 R, Acc* cells, Pass pass, Out out) {
  // Besides skipping empty bands, this ensures that the first and last pixel of a row exist, since
  // the row passes read both without a check.
  if (startRow >= endRow || width < 1 || height < 1 || R < 0) return;
  const i32 N = 2 * R + 1;
  // Padded row length. The prefix has one entry more, so the caller's cells must hold width + 2 *
  // R + 1 elements; their old content is cleared below.
  const i32 L = width + 2 * R;
  const f32 scale = 1.0f / static_cast<f32>(N * N);
  std::memset(cells, 0, sizeof(Acc) * static_cast<size_t>(L + 1));
  // Pitches count elements, not bytes. The offset is widened before the multiplication so that
  // large planes do not overflow i32.
  auto row = [&](i32 y) { return src + static_cast<ptrdiff_t>(ClampRow(y, height)) * srcPitch; };
  // The first window is summed from scratch with 2R + 1 adding passes, which lets a band start at
  // any row without state from the band above. With R = 1 and startRow = 0 it takes rows 0, 0, 1,
  // the first standing in for row -1.
  for (i32 i = -R; i <= R; ++i) pass(row(startRow + i), static_cast<const T*>(nullptr), cells, width, R);
  out(cells, dst + static_cast<ptrdiff_t>(startRow) * dstPitch, width, N, scale);
  for (i32 y = startRow + 1; y < endRow; ++y) {
    // One pass moves the window down: with R = 1, y = 1 adds row 2 and takes off row -1, clamped
    // to row 0, leaving rows 0, 1, 2. The leaving row must be clamped just as it was when it
    // entered, or the cells would keep a remainder.
    pass(row(y + R), row(y - R - 1), cells, width, R);
    // dst is indexed by the absolute row, so all bands are given the same base pointer.
    out(cells, dst + static_cast<ptrdiff_t>(y) * dstPitch, width, N, scale);
  }
}

// ---------------------------------------------------------------------------
// Box means, vector. The integer cells wrap modulo 2^32, so a running sum
// formed by an in-register scan of four lanes gives the same cells as the
// scalar chain.

inline simde_uint32x4_t Scan4(simde_uint32x4_t v) {
  // Two shifted additions make the prefix sums: (a, b, c, d) becomes (a, a+b, b+c, c+d), then (a,
  // a+b, a+b+c, a+b+c+d). The zero vector supplies the lanes shifted in.
  const simde_uint32x4_t z = simde_vdupq_n_u32(0);
  v = simde_vaddq_u32(v, simde_vextq_u32(z, v, 3));
  return simde_vaddq_u32(v, simde_vextq_u32(z, v, 2));
}

// cells[0..n) += t + (d, 2d, ... n d) for a constant difference d; returns t.
inline u32 ConstRun(u32* c, i32 n, u32 d, u32 t) {
  i32 j = 0;
  static const u32 kRamp[4] = {1, 2, 3, 4};
  // Holds d, 2d, 3d, 4d, so four steps of the running sum are added at once. With d = 5, t = 0 and
  // n = 6 the lanes add 5, 10, 15, 20, and the tail goes on from t = 20 with 25 and 30.
  const simde_uint32x4_t step = simde_vmulq_n_u32(simde_vld1q_u32(kRamp), d);
  for (; j + 4 <= n; j += 4) {
    const simde_uint32x4_t s = simde_vaddq_u32(simde_vdupq_n_u32(t), step);
    simde_vst1q_u32(c + j, simde_vaddq_u32(simde_vld1q_u32(c + j), s));
    t += 4u * d;
  }
  for (; j < n; ++j) {
    t += d;
    c[j] += t;
  }
  return t;
}

// Adds the scanned differences of four lanes into c and returns the new t.
inline u32 AddScanned(u32* c, simde_uint32x4_t d, u32 t) {
  const simde_uint32x4_t s = simde_vaddq_u32(Scan4(d), simde_vdupq_n_u32(t));
  simde_vst1q_u32(c, simde_vaddq_u32(simde_vld1q_u32(c), s));
  // The last lane holds the sum over all four differences plus the old t, which is what the next
  // group starts from.
  return simde_vgetq_lane_u32(s, 3);
}

void CellsPassU8_NEON(const u8* enter, const u8* leave, u32* cells, i32 width, i32 R) {
  u32* c = cells + 1;
  // Unsigned subtraction gives the difference modulo 2^32, the form the cells need, so a darker
  // entering pixel needs no special case.
  const u32 d0 = static_cast<u32>(enter[0]) - (leave ? static_cast<u32>(leave[0]) : 0u);
  const u32 d1 = static_cast<u32>(enter[width - 1]) - (leave ? static_cast<u32>(leave[width - 1]) : 0u);
  // The three parts of the padded row must run in this order, each handing its t to the next,
  // because a cell depends on everything to its left.
  u32 t = ConstRun(c, R, d0, 0);
  c += R;
  i32 j = 0;
  const simde_uint8x8_t zero8 = simde_vdup_n_u8(0);
  for (; j + 8 <= width; j += 8) {
    const simde_uint8x8_t e = simde_vld1_u8(enter + j);
    const simde_uint8x8_t l = leave ? simde_vld1_u8(leave + j) : zero8;
    // The widening subtraction wraps in 16 bits, but the true difference lies in -255..255, so
    // reading it as signed recovers it. It must then be sign-extended: 10 - 11 gives 0xFFFF, which
    // has to become 0xFFFFFFFF and not 65535.
    const simde_int16x8_t d = simde_vreinterpretq_s16_u16(simde_vsubl_u8(e, l));
    const simde_uint32x4_t lo = simde_vreinterpretq_u32_s32(simde_vmovl_s16(simde_vget_low_s16(d)));
    const simde_uint32x4_t hi = simde_vreinterpretq_u32_s32(simde_vmovl_s16(simde_vget_high_s16(d)));
    t = AddScanned(c + j, lo, t);
    t = AddScanned(c + j + 4, hi, t);
  }
  for (; j < width; ++j) {
    t += static_cast<u32>(enter[j]) - (leave ? static_cast<u32>(leave[j]) : 0u);
    c[j] += t;
  }
  c += width;
  ConstRun(c, R, d1, t);
}

void CellsPassU16_NEON(const u16* enter, const u16* leave, u32* cells, i32 width, i32 R) {
  u32* c = cells + 1;
  const u32 d0 = static_cast<u32>(enter[0]) - (leave ? static_cast<u32>(leave[0]) : 0u);
  const u32 d1 = static_cast<u32>(enter[width - 1]) - (leave ? static_cast<u32>(leave[width - 1]) : 0u);
  u32 t = ConstRun(c, R, d0, 0);
  c += R;
  i32 j = 0;
  const simde_uint16x4_t zero4 = simde_vdup_n_u16(0);
  for (; j + 8 <= width; j += 8) {
    const simde_uint16x4_t e0 = simde_vld1_u16(enter + j), e1 = simde_vld1_u16(enter + j + 4);
    const simde_uint16x4_t l0 = leave ? simde_vld1_u16(leave + j) : zero4;
    const simde_uint16x4_t l1 = leave ? simde_vld1_u16(leave + j + 4) : zero4;
    // Here the widening subtraction already yields 32-bit lanes modulo 2^32, so unlike the 8-bit
    // pass no sign extension is needed.
    t = AddScanned(c + j, simde_vsubl_u16(e0, l0), t);
    t = AddScanned(c + j + 4, simde_vsubl_u16(e1, l1), t);
  }
  for (; j < width; ++j) {
    t += static_cast<u32>(enter[j]) - (leave ? static_cast<u32>(leave[j]) : 0u);
    c[j] += t;
  }
  c += width;
  ConstRun(c, R, d1, t);
}

void CellsOutU32_NEON(const u32* cells, f32* dst, i32 width, i32 N, f32 scale) {
  i32 x = 0;
  for (; x + 4 <= width; x += 4) {
    // The subtraction wraps like the scalar one and is then converted as signed, so the same limit
    // of 2^31 on the window sum applies.
    const simde_int32x4_t d =
        simde_vreinterpretq_s32_u32(simde_vsubq_u32(simde_vld1q_u32(cells + x + N), simde_vld1q_u32(cells + x)));
    simde_vst1q_f32(dst + x, simde_vmulq_n_f32(simde_vcvtq_f32_s32(d), scale));
  }
  for (; x < width; ++x) dst[x] = scale * static_cast<f32>(static_cast<i32>(cells[x + N] - cells[x]));
}

// Float cells: the running sum is a chain of float additions whose order fixes
// the rounding, so it stays serial; the cell update and the output vectorise.
void CellsPassF32_NEON(const f32* enter, const f32* leave, f32* cells, i32 width, i32 R) {
  CellsPass_C<f32, f32>(enter, leave, cells, width, R);
}

void CellsOutF32_NEON(const f32* cells, f32* dst, i32 width, i32 N, f32 scale) {
  i32 x = 0;
  for (; x + 4 <= width; x += 4) {
    const simde_float32x4_t d = simde_vsubq_f32(simde_vld1q_f32(cells + x + N), simde_vld1q_f32(cells + x));
    simde_vst1q_f32(dst + x, simde_vmulq_n_f32(d, scale));
  }
  for (; x < width; ++x) dst[x] = scale * (cells[x + N] - cells[x]);
}

// ---------------------------------------------------------------------------
// Resize tables.

struct Mapping {
  // Index of the left or upper of the two samples to blend.
  i32 index;
  f32 t;  // weight of the next sample (0 at the clamped ends)
};

Mapping MapPos(i32 x, f32 s, i32 srcN) {
  // Maps pixel centres onto pixel centres. For 4 samples stretched to 8, s = 0.5: x = 1 gives
  // 0.25, so index 0 with weight 0.25, and x = 6 gives 2.75, so index 2 with weight 0.75.
  const f32 f = s * (static_cast<f32>(x) + 0.5f) - 0.5f;
  const i32 i = static_cast<i32>(f);
  const f32 t = f - static_cast<f32>(i);
  // The cast truncates toward zero, so a position just before the first sample, such as -0.25,
  // gives i = 0 and a negative t. It is clamped to sample 0.
  if (t < 0.0f) return {0, 0.0f};
  // From the last sample on there is no right neighbour, so the weight becomes 0. An index below
  // srcN - 1 therefore always has a valid index + 1.
  if (i >= srcN - 1) return {srcN - 1, 0.0f};
  return {i, t};
}

// First x whose index reaches srcN - 1, or dstN.
i32 MapCount(i32 srcN, i32 dstN, f32 s) {
  // The index never falls as x grows, so every x from the returned one on maps to the last sample.
  // In the 4 to 8 example the result is 7; for a single source sample it is 0.
  for (i32 x = 0; x < dstN; ++x)
    if (MapPos(x, s, srcN).index >= srcN - 1) return x;
  return dstN;
}

// Typed pointers into one block of 32-bit words. Each cols or rows entry packs the index in its
// low 16 bits and the Q7 weight, 0..128, in its high 16 bits, so source indices must not exceed
// 65535.
struct Q7View {
  // Number of leading columns that have a right neighbour to blend with.
  u32* count;
  u32* cols;
  u32* rows;
  i16* scratch;  // GF_BANDS * 2 rows of dstW
};

Q7View Q7(void* table, i32 dstW, i32 dstH) {
  u32* w = static_cast<u32*>(table);
  // The offsets depend on dstW and dstH, so building and resizing must pass the same sizes. The
  // order here must agree with ResizeTableQ7_Bytes.
  return {w, w + 1, w + 1 + dstW, reinterpret_cast<i16*>(w + 1 + dstW + dstH)};
}

// The float layout keeps index and weight in separate arrays, so its indices are not limited to 16
// bits. It cannot be exchanged with the Q7 layout.
struct F32View {
  u32* count;
  i32* colIdx;
  f32* colW;
  i32* rowIdx;
  f32* rowW;
  f32* scratch;
};

F32View F32T(void* table, i32 dstW, i32 dstH) {
  // Every field is 4 bytes wide, so all arrays are laid out in steps of one word; the total must
  // agree with ResizeTableF32_Bytes.
  u32* w = static_cast<u32*>(table);
  F32View v;
  v.count = w;
  v.colIdx = reinterpret_cast<i32*>(w + 1);
  v.colW = reinterpret_cast<f32*>(w + 1 + dstW);
  v.rowIdx = reinterpret_cast<i32*>(w + 1 + 2 * dstW);
  v.rowW = reinterpret_cast<f32*>(w + 1 + 2 * dstW + dstH);
  v.scratch = reinterpret_cast<f32*>(w + 1 + 2 * dstW + 2 * dstH);
  return v;
}

// ---------------------------------------------------------------------------
// Bilinear resize, 8-bit (Q7 weights, Q14 vertical sums).

void HPassU8(const u8* __restrict r, const u32* __restrict cols, i32 count, i32 dstW, i16* __restrict h) {
  for (i32 x = 0; x < count; ++x) {
    const i32 i = static_cast<i32>(cols[x] & 0xFFFFu), w = static_cast<i32>(cols[x] >> 16);
    // The result keeps 7 fraction bits and is at most 255 * 128 = 32640, which fits i16. Samples
    // 100 and 200 with w = 32 give 3200 + 12800 = 16000, that is 125 * 128.
    h[x] = static_cast<i16>((r[i + 1] - r[i]) * w + r[i] * 128);
  }
  // These columns sit on the last sample, where reading r[i + 1] would run past the row, so they
  // only scale the sample to Q7.
  for (i32 x = count; x < dstW; ++x) h[x] = static_cast<i16>(r[cols[x] & 0xFFFFu] * 128);
}

void VPassU8_C(const i16* __restrict a, const i16* __restrict b, i32 wy, u8* __restrict d, i32 n) {
  // Q7 samples times Q7 weights give Q14, and 8192 is half a unit for rounding. With a = 16000
  // (125), b = 12800 (100) and wy = 64 the sum is 1851392, which shifts to 113, the rounded 112.5.
  for (i32 x = 0; x < n; ++x) d[x] = static_cast<u8>(((b[x] - a[x]) * wy + a[x] * 128 + 8192) >> 14);
}

void VCopyU8_C(const i16* __restrict a, u8* __restrict d, i32 n) {
  // Gives the same value as the blend with wy = 0, with 64 as half a unit in Q7.
  for (i32 x = 0; x < n; ++x) d[x] = static_cast<u8>((a[x] + 64) >> 7);
}

void VPassU8_NEON(const i16* a, const i16* b, i32 wy, u8* d, i32 n) {
  i32 x = 0;
  const simde_int32x4_t rnd = simde_vdupq_n_s32(8192);
  for (; x + 8 <= n; x += 8) {
    const simde_int16x8_t va = simde_vld1q_s16(a + x), vb = simde_vld1q_s16(b + x);
    const simde_int16x8_t diff = simde_vsubq_s16(vb, va);  // |diff| <= 32640
    // The products need 32 bits, since 32640 * 128 exceeds the 16-bit range.
    simde_int32x4_t lo = simde_vmull_n_s16(simde_vget_low_s16(diff), static_cast<i16>(wy));
    simde_int32x4_t hi = simde_vmull_n_s16(simde_vget_high_s16(diff), static_cast<i16>(wy));
    lo = simde_vaddq_s32(simde_vaddq_s32(lo, simde_vshll_n_s16(simde_vget_low_s16(va), 7)), rnd);
    hi = simde_vaddq_s32(simde_vaddq_s32(hi, simde_vshll_n_s16(simde_vget_high_s16(va), 7)), rnd);
    // Rounding was added above, so the narrowing shift only truncates. The lanes are already in
    // 0..255, and the saturating step that follows does not change them.
    const simde_int16x8_t r = simde_vcombine_s16(simde_vshrn_n_s32(lo, 14), simde_vshrn_n_s32(hi, 14));
    simde_vst1_u8(d + x, simde_vqmovun_s16(r));
  }
  // The last n - x pixels, fewer than 8, go through the scalar code, which uses the same
  // arithmetic.
  VPassU8_C(a + x, b + x, wy, d + x, n - x);
}

void VCopyU8_NEON(const i16* a, u8* d, i32 n) {
  i32 x = 0;
  // The rounding shift adds the 64 itself, matching the scalar expression.
  for (; x + 8 <= n; x += 8) simde_vst1_u8(d + x, simde_vqrshrun_n_s16(simde_vld1q_s16(a + x), 7));
  VCopyU8_C(a + x, d + x, n - x);
}

template <bool kNeon>
void ResizeBilinearU8_T(const u8* src, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH, i32 dstPitch,
                        i32 startRow, i32 endRow, i32 band, void* table) {
  if (startRow >= endRow) return;
  const Q7View t = Q7(table, dstW, dstH);
  const i32 count = static_cast<i32>(*t.count);
  // Each band owns two rows of dstW values, so band must be below GF_BANDS.
  i16* s0 = t.scratch + static_cast<size_t>(band) * 2 * dstW;
  i16* s1 = s0 + dstW;
  i32 haveA = -1, haveB = -1;  // source rows held by s0 and s1
  for (i32 y = startRow; y < endRow; ++y) {
    const i32 iy = static_cast<i32>(t.rows[y] & 0xFFFFu), wy = static_cast<i32>(t.rows[y] >> 16);
    // Row iy + 1 is read only if it exists and has weight; otherwise the output comes from one row
    // alone.
    const bool two = wy != 0 && iy < srcH - 1;
    const i32 needB = two ? iy + 1 : iy;
    if (!(haveA == iy && haveB == needB)) {
      // Going down, the lower row often becomes the upper one. With rows 3 and 4 held and 4 and 5
      // needed, the buffers swap and only row 5 is computed, over the old row 3.
      if (haveB == iy) {
        i16* tmp = s0;
        s0 = s1;
        s1 = tmp;
        haveA = iy;
      } else if (haveA != iy) {
        HPassU8(src + static_cast<ptrdiff_t>(iy) * srcPitch, t.cols, count, dstW, s0);
        haveA = iy;
      }
      if (needB == iy) {
        // s1 is not read for this output row, but it must really hold the row recorded in haveB,
        // because a later row may swap it into s0.
        std::memcpy(s1, s0, sizeof(i16) * static_cast<size_t>(dstW));
      } else {
        HPassU8(src + static_cast<ptrdiff_t>(needB) * srcPitch, t.cols, count, dstW, s1);
      }
      haveB = needB;
    }
    u8* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    if (two) {
      if (kNeon)
        VPassU8_NEON(s0, s1, wy, d, dstW);
      else
        VPassU8_C(s0, s1, wy, d, dstW);
    } else {
      if (kNeon)
        VCopyU8_NEON(s0, d, dstW);
      else
        VCopyU8_C(s0, d, dstW);
    }
  }
}

// ---------------------------------------------------------------------------
// Bilinear resize, float.

void HPassF32(const f32* __restrict r, const i32* __restrict idx, const f32* __restrict w, i32 count, i32 dstW,
              f32* __restrict h) {
  for (i32 x = 0; x < count; ++x) {
    const i32 i = idx[x];
    // Safe to read r[i + 1] here because the columns before count all have an index below the last
    // sample.
    h[x] = r[i] + w[x] * (r[i + 1] - r[i]);
  }
  for (i32 x = count; x < dstW; ++x) h[x] = r[idx[x]];
}

void VPassF32_C(const f32* __restrict a, const f32* __restrict b, f32 wy, f32* __restrict d, i32 n) {
  for (i32 x = 0; x < n; ++x) d[x] = a[x] + wy * (b[x] - a[x]);
}

void VPassF32_NEON(const f32* a, const f32* b, f32 wy, f32* d, i32 n) {
  i32 x = 0;
  for (; x + 4 <= n; x += 4) {
    const simde_float32x4_t va = simde_vld1q_f32(a + x);
    const simde_float32x4_t diff = simde_vsubq_f32(simde_vld1q_f32(b + x), va);
    // Blends as a + wy * (b - a), so equal rows give back their value unchanged for a finite
    // input.
    simde_vst1q_f32(d + x, simde_vaddq_f32(va, simde_vmulq_n_f32(diff, wy)));
  }
  VPassF32_C(a + x, b + x, wy, d + x, n - x);
}

template <bool kNeon>
void ResizeBilinearF32_T(const f32* src, i32 srcH, i32 srcPitch, f32* dst, i32 dstW, i32 dstH, i32 dstPitch,
                         i32 startRow, i32 endRow, i32 band, void* table) {
  if (startRow >= endRow) return;
  const F32View t = F32T(table, dstW, dstH);
  const i32 count = static_cast<i32>(*t.count);
  f32* s0 = t.scratch + static_cast<size_t>(band) * 2 * dstW;
  f32* s1 = s0 + dstW;
  i32 haveA = -1, haveB = -1;
  // Reuses the scratch rows in the same way as the 8-bit resize: swap when the lower row becomes
  // the upper one, and compute only what is missing.
  for (i32 y = startRow; y < endRow; ++y) {
    const i32 iy = t.rowIdx[y];
    const f32 wy = t.rowW[y];
    const bool two = iy < srcH - 1 && wy > 0.0f;
    const i32 needB = two ? iy + 1 : iy;
    if (!(haveA == iy && haveB == needB)) {
      if (haveB == iy) {
        f32* tmp = s0;
        s0 = s1;
        s1 = tmp;
        haveA = iy;
      } else if (haveA != iy) {
        HPassF32(src + static_cast<ptrdiff_t>(iy) * srcPitch, t.colIdx, t.colW, count, dstW, s0);
        haveA = iy;
      }
      if (needB == iy) {
        std::memcpy(s1, s0, sizeof(f32) * static_cast<size_t>(dstW));
      } else {
        HPassF32(src + static_cast<ptrdiff_t>(needB) * srcPitch, t.colIdx, t.colW, count, dstW, s1);
      }
      haveB = needB;
    }
    f32* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    if (two) {
      if (kNeon)
        VPassF32_NEON(s0, s1, wy, d, dstW);
      else
        VPassF32_C(s0, s1, wy, d, dstW);
    } else {
      // Float rows carry no fixed-point scale, so a single-row output is a plain copy.
      std::memcpy(d, s0, sizeof(f32) * static_cast<size_t>(dstW));
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Row-level cell updates and outputs.

void BoxCellsRowU8_C(const u8* enter, const u8* leave, u32* cells, i32 width, i32 R) {
  // A caller driving the rows itself must clear the cells and add 2R + 1 rows with a null leave
  // before the first output, as BoxMeanBand does.
  CellsPass_C<u8, u32>(enter, leave, cells, width, R);
}
void BoxCellsRowU8_NEON(const u8* enter, const u8* leave, u32* cells, i32 width, i32 R) {
  CellsPassU8_NEON(enter, leave, cells, width, R);
}
void BoxCellsRowU16_C(const u16* enter, const u16* leave, u32* cells, i32 width, i32 R) {
  CellsPass_C<u16, u32>(enter, leave, cells, width, R);
}
void BoxCellsRowU16_NEON(const u16* enter, const u16* leave, u32* cells, i32 width, i32 R) {
  CellsPassU16_NEON(enter, leave, cells, width, R);
}
void BoxCellsOutU32_C(const u32* cells, f32* dst, i32 width, i32 N, f32 scale) {
  CellsOut_C(cells, dst, width, N, scale);
}
void BoxCellsOutU32_NEON(const u32* cells, f32* dst, i32 width, i32 N, f32 scale) {
  CellsOutU32_NEON(cells, dst, width, N, scale);
}
void BoxCellsOutF32_C(const f32* cells, f32* dst, i32 width, i32 N, f32 scale) {
  CellsOut_C(cells, dst, width, N, scale);
}
void BoxCellsOutF32_NEON(const f32* cells, f32* dst, i32 width, i32 N, f32 scale) {
  CellsOutF32_NEON(cells, dst, width, N, scale);
}

// Several float planes at once: each keeps its own running sum, so every
// plane sees exactly the additions of the one-plane pass; the chains only
// overlap in time.
void BoxCellsRowsF32(const f32* const* enter, const f32* const* leave, f32* const* cells, i32 planes, i32 width,
                     i32 R) {
  // Planes are taken in groups of up to four, and the last group may be smaller. The cell rows
  // must not overlap, or the interleaved sums would mix.
  for (i32 p0 = 0; p0 < planes; p0 += 4) {
    const i32 np = planes - p0 < 4 ? planes - p0 : 4;
    f32 t[4] = {0, 0, 0, 0};
    const f32* e[4];
    const f32* l[4];
    f32* c[4];
    for (i32 k = 0; k < np; ++k) {
      e[k] = enter[p0 + k];
      // A null leave array makes every plane add only; a null entry does so for that plane alone.
      l[k] = leave ? leave[p0 + k] : nullptr;
      c[k] = cells[p0 + k] + 1;
    }
    const i32 L = width + 2 * R;
    for (i32 j = 0; j < L; ++j) {
      // Maps a padded position to its source pixel: for R = 2 and width = 3, positions 0..6 read
      // pixels 0, 0, 0, 1, 2, 2, 2.
      const i32 src = j < R ? 0 : (j < R + width ? j - R : width - 1);
      for (i32 k = 0; k < np; ++k) {
        // The difference is formed before it is added to t, as in CellsPass_C; another grouping
        // could round differently.
        t[k] += l[k] ? e[k][src] - l[k][src] : e[k][src];
        c[k][j] += t[k];
      }
    }
  }
}

// ---------------------------------------------------------------------------

void BoxMeanFilterU8_C(const u8* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                       i32 endRow, i32 radius, u32* cells) {
  // CellsOut_C is overloaded for integer and float cells, so its bare name could not be deduced as
  // a template argument; the lambda settles the choice.
  BoxMeanBand(src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells, CellsPass_C<u8, u32>,
              [](const u32* c, f32* d, i32 w, i32 n, f32 s) { CellsOut_C(c, d, w, n, s); });
}

void BoxMeanFilterU8_NEON(const u8* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                          i32 startRow, i32 endRow, i32 radius, u32* cells) {
  BoxMeanBand(src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells, CellsPassU8_NEON,
              CellsOutU32_NEON);
}

void BoxMeanFilterU16_C(const u16* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                        i32 startRow, i32 endRow, i32 radius, u32* cells) {
  BoxMeanBand(src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells, CellsPass_C<u16, u32>,
              [](const u32* c, f32* d, i32 w, i32 n, f32 s) { CellsOut_C(c, d, w, n, s); });
}

void BoxMeanFilterU16_NEON(const u16* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                           i32 startRow, i32 endRow, i32 radius, u32* cells) {
  BoxMeanBand(src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells, CellsPassU16_NEON,
              CellsOutU32_NEON);
}

void BoxMeanFilterF32_C(const f32* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                        i32 startRow, i32 endRow, i32 radius, f32* cells) {
  BoxMeanBand(src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells, CellsPass_C<f32, f32>,
              [](const f32* c, f32* d, i32 w, i32 n, f32 s) { CellsOut_C(c, d, w, n, s); });
}

void BoxMeanFilterF32_NEON(const f32* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width,
                           i32 startRow, i32 endRow, i32 radius, f32* cells) {
  BoxMeanBand(src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells, CellsPassF32_NEON,
              CellsOutF32_NEON);
}

void BoxMeanFilterU8(const u8* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                     i32 endRow, i32 radius, u32* cells) {
  // Both candidates take the same arguments and cells layout, so the choice does not concern the
  // caller.
  VlSimd_Pick(VL_K_GF_BOXMEAN_U8, BoxMeanFilterU8_C, BoxMeanFilterU8_NEON)(
      src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells);
}

void BoxMeanFilterU16(const u16* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                      i32 endRow, i32 radius, u32* cells) {
  VlSimd_Pick(VL_K_GF_BOXMEAN_U16, BoxMeanFilterU16_C, BoxMeanFilterU16_NEON)(
      src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells);
}

void BoxMeanFilterF32(const f32* src, i32 srcPitch, f32* dst, i32 dstPitch, i32 height, i32 width, i32 startRow,
                      i32 endRow, i32 radius, f32* cells) {
  VlSimd_Pick(VL_K_GF_BOXMEAN_F32, BoxMeanFilterF32_C, BoxMeanFilterF32_NEON)(
      src, srcPitch, dst, dstPitch, height, width, startRow, endRow, radius, cells);
}

size_t ResizeTableQ7_Bytes(i32 dstW, i32 dstH) {
  // One count word, one word per column and per row, then two i16 rows per band. For 100 x 50 that
  // is 604 bytes plus 400 for each band.
  return 4u * (1u + static_cast<size_t>(dstW) + static_cast<size_t>(dstH)) +
         sizeof(i16) * 2u * GF_BANDS * static_cast<size_t>(dstW);
}

size_t ResizeTableF32_Bytes(i32 dstW, i32 dstH) {
  // Two words per column and per row here, and f32 scratch rows: 1204 bytes plus 800 for each band
  // at 100 x 50.
  return 4u * (1u + 2u * static_cast<size_t>(dstW) + 2u * static_cast<size_t>(dstH)) +
         sizeof(f32) * 2u * GF_BANDS * static_cast<size_t>(dstW);
}

void ResizeTable_BuildQ7(i32 srcW, i32 srcH, i32 dstW, i32 dstH, void* table) {
  const Q7View t = Q7(table, dstW, dstH);
  const f32 sx = static_cast<f32>(srcW) / static_cast<f32>(dstW);
  const f32 sy = static_cast<f32>(srcH) / static_cast<f32>(dstH);
  for (i32 x = 0; x < dstW; ++x) {
    const Mapping m = MapPos(x, sx, srcW);
    // Rounds the weight to 1/128 steps: 0.25 becomes 32. A weight close to 1 may round up to 128,
    // which selects the next sample entirely and still fits the i16 arithmetic.
    const u32 w = static_cast<u32>(static_cast<i32>(m.t * 128.0f + 0.5f));
    t.cols[x] = static_cast<u32>(m.index) | (w << 16);
  }
  for (i32 y = 0; y < dstH; ++y) {
    // No count is stored for rows, because the resize compares each row index with srcH - 1
    // itself.
    const Mapping m = MapPos(y, sy, srcH);
    const u32 w = static_cast<u32>(static_cast<i32>(m.t * 128.0f + 0.5f));
    t.rows[y] = static_cast<u32>(m.index) | (w << 16);
  }
  *t.count = static_cast<u32>(MapCount(srcW, dstW, sx));
}

void ResizeTable_BuildF32(i32 srcW, i32 srcH, i32 dstW, i32 dstH, void* table) {
  const F32View t = F32T(table, dstW, dstH);
  const f32 sx = static_cast<f32>(srcW) / static_cast<f32>(dstW);
  const f32 sy = static_cast<f32>(srcH) / static_cast<f32>(dstH);
  for (i32 x = 0; x < dstW; ++x) {
    const Mapping m = MapPos(x, sx, srcW);
    t.colIdx[x] = m.index;
    // Weights stay unrounded floats, and the clamped ends have exactly 0, which the resize tests
    // to skip the vertical blend.
    t.colW[x] = m.t;
  }
  for (i32 y = 0; y < dstH; ++y) {
    const Mapping m = MapPos(y, sy, srcH);
    t.rowIdx[y] = m.index;
    t.rowW[y] = m.t;
  }
  *t.count = static_cast<u32>(MapCount(srcW, dstW, sx));
}

void ResizeBilinearU8_C(const u8* src, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH, i32 dstPitch,
                        i32 startRow, i32 endRow, i32 band, void* table) {
  ResizeBilinearU8_T<false>(src, srcH, srcPitch, dst, dstW, dstH, dstPitch, startRow, endRow, band, table);
}

void ResizeBilinearU8_NEON(const u8* src, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH, i32 dstPitch,
                           i32 startRow, i32 endRow, i32 band, void* table) {
  ResizeBilinearU8_T<true>(src, srcH, srcPitch, dst, dstW, dstH, dstPitch, startRow, endRow, band, table);
}

void ResizeBilinearF32_C(const f32* src, i32 srcH, i32 srcPitch, f32* dst, i32 dstW, i32 dstH, i32 dstPitch,
                         i32 startRow, i32 endRow, i32 band, void* table) {
  ResizeBilinearF32_T<false>(src, srcH, srcPitch, dst, dstW, dstH, dstPitch, startRow, endRow, band, table);
}

void ResizeBilinearF32_NEON(const f32* src, i32 srcH, i32 srcPitch, f32* dst, i32 dstW, i32 dstH, i32 dstPitch,
                            i32 startRow, i32 endRow, i32 band, void* table) {
  ResizeBilinearF32_T<true>(src, srcH, srcPitch, dst, dstW, dstH, dstPitch, startRow, endRow, band, table);
}

void ResizeBilinearU8(const u8* src, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstH, i32 dstPitch,
                      i32 startRow, i32 endRow, i32 band, void* table) {
  // The table is not const because the resize writes its scratch rows into it, whichever version
  // is picked.
  VlSimd_Pick(VL_K_GF_RESIZE_U8, ResizeBilinearU8_C, ResizeBilinearU8_NEON)(src, srcH, srcPitch, dst, dstW, dstH,
                                                                            dstPitch, startRow, endRow, band, table);
}

void ResizeBilinearF32(const f32* src, i32 srcH, i32 srcPitch, f32* dst, i32 dstW, i32 dstH, i32 dstPitch,
                       i32 startRow, i32 endRow, i32 band, void* table) {
  VlSimd_Pick(VL_K_GF_RESIZE_F32, ResizeBilinearF32_C, ResizeBilinearF32_NEON)(
      src, srcH, srcPitch, dst, dstW, dstH, dstPitch, startRow, endRow, band, table);
}
