// Centre-aligned plane resize: column tables, row parameters, the two-row
// cache and the four row kernels with their NEON twins.
#include <simde/arm/neon.h>

#include <cmath>
#include <cstring>

#include "common/imgprim_resize.h"
#include "common/simd_switch.h"

namespace {

// ---- scalar kernels: the reference arithmetic ------------------------------

void RowBilinearFrom(const u8* __restrict src, u16* __restrict out, i32 begin, i32 count,
                  const u16* __restrict x0, const u16* __restrict x1, const u16* __restrict w) {
  // count is the exclusive end column here, not a length, so neighbouring spans of one row can be
  // handed to different loops. The index tables are read at the same absolute i.
  for (i32 i = begin; i < count; ++i) {
    const u32 a = src[x0[i]], b = src[x1[i]], wi = w[i];
    // The weights add up to 256, so the result is the sample scaled by 256, at most 255 * 256 =
    // 65280, and fits u16. With a = 100, b = 200, w = 64: 192 * 100 + 64 * 200 = 32000, which is
    // 125 * 256.
    out[i] = static_cast<u16>((256u - wi) * a + wi * b);
  }
}

// Columns [begin, end) whose right neighbour is the next source pixel
// (x1 = x0 + 1): both bytes come from one 16-bit load. Same values as
// RowBilinearFrom; (256 - w) * a + w * b = 256 * a + w * (b - a) modulo 2^16.
void RowBilinearPairsFrom(const u8* __restrict src, u16* __restrict out, i32 begin, i32 end,
                       const u16* __restrict x0, const u16* __restrict w) {
  for (i32 i = begin; i < end; ++i) {
    u16 pair;
    // memcpy because x0[i] may be odd and the address unaligned. The low byte is the left pixel
    // only on a little-endian target. The load stays in the row because x0[i] + 1 is a valid index
    // for every column of the range.
    std::memcpy(&pair, src + x0[i], 2);
    const u32 a = pair & 0xFFu, b = static_cast<u32>(pair) >> 8;
    // b - a wraps when the right pixel is darker, and the cast to 16 bits brings the value back.
    // With a = 200, b = 100, w = 64: 51200 - 6400 = 44800, the same as 192 * 200 + 64 * 100.
    out[i] = static_cast<u16>(256u * a + w[i] * (b - a));
  }
}

// Range of columns where x1 = x0 + 1: the centre mapping clamps only at the
// two ends, so the range lies between the border columns; an exception in
// the middle (a float rounding of the right index) empties it.
struct PairRange {
  // The empty default is a valid split: the border span before it and the pair span are both
  // empty, and the span after it covers the whole row through the general loop.
  i32 begin = 0, end = 0;
};

// Trims non-adjacent columns from both ends, then checks what is left. For 4 to 8 columns the
// first has x0 = x1 = 0 and the last x0 = x1 = 3, which gives the range [1, 7). If no column is
// adjacent, b reaches count and the general loop does all the work.
PairRange FindPairRange(const u16* x0, const u16* x1, i32 count) {
  i32 b = 0, e = count;
  while (b < e && x1[b] != x0[b] + 1) ++b;
  while (e > b && x1[e - 1] != x0[e - 1] + 1) --e;
  for (i32 i = b; i < e; ++i)
    if (x1[i] != x0[i] + 1) return PairRange{};
  return PairRange{b, e};
}

// Two source rows in one pass over the columns: two independent load streams
// keep more cache misses in flight than two passes one after the other.
void RowBilinearPairs2From(const u8* __restrict srcA, const u8* __restrict srcB, u16* __restrict outA,
                        u16* __restrict outB, i32 begin, i32 end, const u16* __restrict x0,
                        const u16* __restrict w) {
  // The caller must give two separate output rows, as the pointers are declared __restrict.
  // Columns outside [begin, end) are not touched and have to be filled by the general loop.
  for (i32 i = begin; i < end; ++i) {
    u16 pa, pb;
    std::memcpy(&pa, srcA + x0[i], 2);
    std::memcpy(&pb, srcB + x0[i], 2);
    const u32 a0 = pa & 0xFFu, a1 = static_cast<u32>(pa) >> 8;
    const u32 b0 = pb & 0xFFu, b1 = static_cast<u32>(pb) >> 8;
    outA[i] = static_cast<u16>(256u * a0 + w[i] * (a1 - a0));
    outB[i] = static_cast<u16>(256u * b0 + w[i] * (b1 - b0));
  }
}

// The three spans join without gap or overlap as long as 0 <= pr.begin <= pr.end <= count. The
// range must come from the same index tables, because the middle span never looks at x1.
void RowBilinear_C(const u8* src, u16* out, i32 count, const u16* x0, const u16* x1, const u16* w, PairRange pr) {
  RowBilinearFrom(src, out, 0, pr.begin, x0, x1, w);
  RowBilinearPairsFrom(src, out, pr.begin, pr.end, x0, w);
  RowBilinearFrom(src, out, pr.end, count, x0, x1, w);
}

void RowNearestFrom(const u8* __restrict src, u8* __restrict out, i32 begin, i32 count,
                 const u16* __restrict x0, const u16* __restrict x1, const u16* __restrict w) {
  // A tie goes to the right: weight 127 takes the left pixel and 128 the right one. Each output is
  // an unchanged source byte.
  for (i32 i = begin; i < count; ++i) out[i] = src[w[i] < 128 ? x0[i] : x1[i]];
}

// (a * (256 - wB) + b * wB) >> 16 in 16-bit lanes so that the loop
// vectorises: with a = 256 ah + al and b = 256 bh + bl the sum is 256 H + L,
// H = ah wA + bh wB and L = al wA + bl wB (each at most 65280), and
// (256 H + L) >> 16 = (H + (L >> 8)) >> 8. The result never exceeds 255, so
// the saturation is implicit. Requires weightB in 0..256.
void BlendBilinearFrom(const u16* __restrict a, const u16* __restrict b, u8* __restrict dst, i32 begin,
                    i32 count, u32 weightB) {
  // A weight of 256 is legal and gives wA = 0, so both weights need more than 8 bits.
  const u16 wB = static_cast<u16>(weightB), wA = static_cast<u16>(256u - weightB);
  for (i32 i = begin; i < count; ++i) {
    const u16 hi = static_cast<u16>((a[i] >> 8) * wA + (b[i] >> 8) * wB);
    const u16 lo = static_cast<u16>((a[i] & 0xFF) * wA + (b[i] & 0xFF) * wB);
    // The sum cannot wrap: hi is at most 65280 and lo >> 8 at most 255, together 65535. The final
    // shift truncates. With a = 32000, b = 44800 and weightB = 64, hi = 125 * 192 + 175 * 64 =
    // 35200 and lo = 0, so the output is 137 (137.5 cut down).
    dst[i] = static_cast<u8>(static_cast<u16>(hi + (lo >> 8)) >> 8);
  }
}

void BlendNearestFrom(const u8* __restrict a, const u8* __restrict b, u8* __restrict dst, i32 begin, i32 count,
                   i32 weightB) {
  // The weight is constant along the row, so the choice is made once and the loop is a plain copy.
  // As in the horizontal pass, 128 already selects the second row.
  const u8* __restrict s = weightB < 128 ? a : b;
  for (i32 i = begin; i < count; ++i) dst[i] = s[i];
}

// ---- NEON twins: 16 columns per step, the scalar code finishes the row ----

// Generic gather: 16 left and 16 right bytes through the index tables.
void RowBilinearGather_NEON(const u8* src, u16* out, i32 begin, i32 end, const u16* x0, const u16* x1,
                           const u16* w) {
  const simde_uint16x8_t k256 = simde_vdupq_n_u16(256);
  i32 i = begin;
  for (; i + 16 <= end; i += 16) {
    // The indices are arbitrary, so the bytes are collected one at a time into small arrays, and
    // only the arithmetic is done in vectors.
    u8 left[16], right[16];
    for (int j = 0; j < 16; ++j) {
      left[j] = src[x0[i + j]];
      right[j] = src[x1[i + j]];
    }
    const simde_uint8x16_t l = simde_vld1q_u8(left), r = simde_vld1q_u8(right);
    const simde_uint16x8_t w0 = simde_vld1q_u16(w + i), w1 = simde_vld1q_u16(w + i + 8);
    // 16-bit lanes are enough: the weights are at most 255, each product is at most 255 * 256, and
    // the sum of both products stays within 65280, so the result equals the scalar one.
    simde_uint16x8_t lo = simde_vmulq_u16(simde_vmovl_u8(simde_vget_low_u8(l)), simde_vsubq_u16(k256, w0));
    simde_uint16x8_t hi = simde_vmulq_u16(simde_vmovl_u8(simde_vget_high_u8(l)), simde_vsubq_u16(k256, w1));
    lo = simde_vmlaq_u16(lo, simde_vmovl_u8(simde_vget_low_u8(r)), w0);
    hi = simde_vmlaq_u16(hi, simde_vmovl_u8(simde_vget_high_u8(r)), w1);
    simde_vst1q_u16(out + i, lo);
    simde_vst1q_u16(out + i + 8, hi);
  }
  // Fewer than 16 columns are left. The scalar loop continues at the same i, so no vector load or
  // store passes the end of the tables or of the row.
  RowBilinearFrom(src, out, i, end, x0, x1, w);
}

// Columns with x1 = x0 + 1: each left/right pair comes from one 16-bit load,
// low byte left, high byte right.
void RowBilinearPairs_NEON(const u8* src, u16* out, i32 begin, i32 end, const u16* x0, const u16* w) {
  const simde_uint16x8_t k256 = simde_vdupq_n_u16(256), kLow = simde_vdupq_n_u16(0xFF);
  i32 i = begin;
  for (; i + 16 <= end; i += 16) {
    u16 pairs[16];
    for (int j = 0; j < 16; ++j) std::memcpy(&pairs[j], src + x0[i + j], 2);
    for (int h = 0; h < 2; ++h) {
      const simde_uint16x8_t p = simde_vld1q_u16(pairs + 8 * h);
      const simde_uint16x8_t wv = simde_vld1q_u16(w + i + 8 * h);
      // The mask isolates the left pixels and the shift by 8 below isolates the right ones, so
      // eight pairs are weighted without widening. This relies on the same little-endian byte
      // order as the scalar pair loop.
      simde_uint16x8_t v = simde_vmulq_u16(simde_vandq_u16(p, kLow), simde_vsubq_u16(k256, wv));
      v = simde_vmlaq_u16(v, simde_vshrq_n_u16(p, 8), wv);
      simde_vst1q_u16(out + i + 8 * h, v);
    }
  }
  RowBilinearPairsFrom(src, out, i, end, x0, w);
}

void RowBilinear_NEON(const u8* src, u16* out, i32 count, const u16* x0, const u16* x1, const u16* w,
                      PairRange pr) {
  RowBilinearGather_NEON(src, out, 0, pr.begin, x0, x1, w);
  RowBilinearPairs_NEON(src, out, pr.begin, pr.end, x0, w);
  RowBilinearGather_NEON(src, out, pr.end, count, x0, x1, w);
}

void RowNearest_C(const u8* src, u8* out, i32 count, const u16* x0, const u16* x1, const u16* w) {
  RowNearestFrom(src, out, 0, count, x0, x1, w);
}

void RowNearest_NEON(const u8* src, u8* out, i32 count, const u16* x0, const u16* x1, const u16* w) {
  const simde_uint16x8_t k128 = simde_vdupq_n_u16(128);
  i32 i = 0;
  for (; i + 16 <= count; i += 16) {
    u8 left[16], right[16];
    for (int j = 0; j < 16; ++j) {
      left[j] = src[x0[i + j]];
      right[j] = src[x1[i + j]];
    }
    // The comparison sets a lane to all ones where the weight is below 128. Narrowing keeps the
    // low byte of each lane, which leaves 0xFF or 0x00 per column as the selector between left and
    // right bytes.
    const simde_uint16x8_t m0 = simde_vcltq_u16(simde_vld1q_u16(w + i), k128);
    const simde_uint16x8_t m1 = simde_vcltq_u16(simde_vld1q_u16(w + i + 8), k128);
    const simde_uint8x16_t mask = simde_vcombine_u8(simde_vmovn_u16(m0), simde_vmovn_u16(m1));
    simde_vst1q_u8(out + i, simde_vbslq_u8(mask, simde_vld1q_u8(left), simde_vld1q_u8(right)));
  }
  RowNearestFrom(src, out, i, count, x0, x1, w);
}

void BlendBilinear_NEON(const u16* a, const u16* b, u8* dst, i32 count, u32 weightB) {
  const simde_uint16x4_t wa = simde_vdup_n_u16(static_cast<u16>(256u - weightB));
  const simde_uint16x4_t wb = simde_vdup_n_u16(static_cast<u16>(weightB));
  i32 i = 0;
  for (; i + 16 <= count; i += 16) {
    simde_uint16x8_t n[2];
    for (int h = 0; h < 2; ++h) {
      const simde_uint16x8_t va = simde_vld1q_u16(a + i + 8 * h), vb = simde_vld1q_u16(b + i + 8 * h);
      // Full 32-bit products are used instead of the split into high and low bytes. The sum is at
      // most 65535 * 256, so it cannot overflow, and the shift by 16 gives exactly the scalar
      // result.
      simde_uint32x4_t s0 = simde_vmull_u16(simde_vget_low_u16(va), wa);
      simde_uint32x4_t s1 = simde_vmull_u16(simde_vget_high_u16(va), wa);
      s0 = simde_vmlal_u16(s0, simde_vget_low_u16(vb), wb);
      s1 = simde_vmlal_u16(s1, simde_vget_high_u16(vb), wb);
      // After the shift every lane is at most 255, so the saturating narrowing steps never change
      // a value.
      n[h] = simde_vcombine_u16(simde_vqmovn_u32(simde_vshrq_n_u32(s0, 16)),
                                simde_vqmovn_u32(simde_vshrq_n_u32(s1, 16)));
    }
    simde_vst1q_u8(dst + i, simde_vcombine_u8(simde_vqmovn_u16(n[0]), simde_vqmovn_u16(n[1])));
  }
  BlendBilinearFrom(a, b, dst, i, count, weightB);
}

void BlendBilinear_C(const u16* a, const u16* b, u8* dst, i32 count, u32 weightB) {
  BlendBilinearFrom(a, b, dst, 0, count, weightB);
}

void BlendNearest_NEON(const u8* a, const u8* b, u8* dst, i32 count, i32 weightB) {
  const u8* s = weightB < 128 ? a : b;
  i32 i = 0;
  for (; i + 16 <= count; i += 16) simde_vst1q_u8(dst + i, simde_vld1q_u8(s + i));
  BlendNearestFrom(a, b, dst, i, count, weightB);
}

void BlendNearest_C(const u8* a, const u8* b, u8* dst, i32 count, i32 weightB) {
  BlendNearestFrom(a, b, dst, 0, count, weightB);
}

typedef void (*RowBilinearFn)(const u8*, u16*, i32, const u16*, const u16*, const u16*, PairRange);
typedef void (*RowNearestFn)(const u8*, u8*, i32, const u16*, const u16*, const u16*);
typedef void (*BlendBilinearFn)(const u16*, const u16*, u8*, i32, u32);
typedef void (*BlendNearestFn)(const u8*, const u8*, u8*, i32, i32);

// Kernel set chosen once per call.
struct Kernels {
  // Kept beside the function pointer because the row engine has to know which twin is active: its
  // two-row pass exists only in scalar form. Both fields derive from the same query, so they
  // agree.
  bool rowBilinearNeon;
  RowBilinearFn rowBilinear;
  RowNearestFn rowNearest;
  BlendBilinearFn blendBilinear;
  BlendNearestFn blendNearest;
  // Each kernel has its own switch, so one set may mix scalar and NEON functions. That is harmless
  // because the twins give equal results.
  static Kernels Pick() {
    Kernels k;
    k.rowBilinearNeon = VlSimd_Path(VL_K_IMGPRIM_RESIZE_ROW_BILINEAR) == VL_PATH_NEON;
    k.rowBilinear = k.rowBilinearNeon ? RowBilinear_NEON : RowBilinear_C;
    k.rowNearest = VlSimd_Pick<RowNearestFn>(VL_K_IMGPRIM_RESIZE_ROW_NEAREST, RowNearest_C, RowNearest_NEON);
    k.blendBilinear = VlSimd_Pick<BlendBilinearFn>(VL_K_IMGPRIM_BLEND_BILINEAR, BlendBilinear_C, BlendBilinear_NEON);
    k.blendNearest = VlSimd_Pick<BlendNearestFn>(VL_K_IMGPRIM_BLEND_NEAREST, BlendNearest_C, BlendNearest_NEON);
    return k;
  }
};

// Marks an empty cache slot. It must never equal a real row number, which holds while source
// heights stay below 65535.
constexpr i32 kNoRow = 0xFFFF;

// Work layout of the plane resize (10 * dstW bytes): rows A and B (u16 for
// bilinear, u8 for nearest), then weights, left and right indices (u16).
struct PlaneWork {
  // All pointers lead into the caller's work buffer and nothing here is owned. In bilinear mode
  // the two rows hold u16 values behind their u8 pointers.
  u8* rowA;
  u8* rowB;
  u16* weight;
  u16* x0;
  u16* x1;
};

// For dstW = 100 the bilinear byte offsets are A 0, B 200, weights 400, x0 600, x1 800, ending at
// 1000. For nearest they are 0, 100, 200, 400 and 600, ending at 800. Two rows always take an even
// number of bytes, so the tables keep the 2-byte alignment of the buffer even for an odd dstW.
PlaneWork CarvePlaneWork(void* work, i32 dstW, bool nearest) {
  u8* base = static_cast<u8*>(work);
  const size_t rowBytes = static_cast<size_t>(dstW) * (nearest ? 1 : 2);
  PlaneWork p;
  p.rowA = base;
  p.rowB = base + rowBytes;
  p.weight = reinterpret_cast<u16*>(base + 2 * rowBytes);
  p.x0 = p.weight + dstW;
  p.x1 = p.x0 + dstW;
  return p;
}

// The two-row cache and both passes for one destination row: brings source
// rows y0 and y1 into A and B, then writes dstRow.
class CentreRowEngine {
 public:
  // The column tables must be filled before construction, since the pair range is read from them
  // here and kept for every row. In nearest mode the range stays empty and unused.
  CentreRowEngine(const PlaneWork& w, bool nearest, const u8* src, i32 srcPitch, i32 dstW)
      : w_(w), nearest_(nearest), src_(src), srcPitch_(srcPitch), dstW_(dstW), k_(Kernels::Pick()) {
    if (!nearest) pairs_ = FindPairRange(w.x0, w.x1, dstW);
  }

  // When enlarging, several destination rows share the same source pair and only the blend runs.
  // When the upper row is the cached lower one, a single new row is filtered. Otherwise both are
  // refilled.
  void Row(i32 y0, i32 y1, i32 wy, u8* dstRow) {
    if (!(y0 == kA_ && y1 == kB_)) {
      if (y0 == kB_) {
        // Going from rows (3, 4) to (4, 5), row 5 overwrites row 3 in buffer A, then the pointers
        // are swapped so that A is row 4 and B is row 5. Filtering into B instead would destroy
        // the row still needed.
        Horizontal(y1, w_.rowA);
        u8* t = w_.rowA;
        w_.rowA = w_.rowB;
        w_.rowB = t;
      } else if (!nearest_ && !k_.rowBilinearNeon && y0 != y1) {
        HorizontalTwo(y0, y1);
      } else {
        Horizontal(y0, w_.rowA);
        Horizontal(y1, w_.rowB);
      }
      // The keys follow the buffers: every branch above leaves y0 in A and y1 in B, and the next
      // call trusts these values without looking at the data.
      kA_ = y0;
      kB_ = y1;
    }
    if (nearest_) {
      k_.blendNearest(w_.rowA, w_.rowB, dstRow, dstW_, wy);
    } else {
      const u16* a = reinterpret_cast<const u16*>(w_.rowA);
      const u16* b = reinterpret_cast<const u16*>(w_.rowB);
      k_.blendBilinear(a, b, dstRow, dstW_, static_cast<u32>(wy));
    }
  }

  // Starts loading the source rows that the next destination row needs and
  // the cache does not hold, so that their latency overlaps this row's work.
  void Prefetch(i32 y0, i32 y1) const {
    // Compares with the current keys, so it has to run after Row for the present destination row.
    // Called earlier it would judge by a stale cache.
    if (y0 != kA_ && y0 != kB_) PrefetchRow(y0);
    if (y1 != y0 && y1 != kA_ && y1 != kB_) PrefetchRow(y1);
  }

 private:
  void PrefetchRow(i32 sy) const {
    const u8* row = src_ + static_cast<ptrdiff_t>(sy) * srcPitch_;
    // The column indices do not decrease along the row, so these two entries bound all bytes the
    // horizontal pass reads.
    const i32 first = w_.x0[0], last = w_.x1[dstW_ - 1];
    for (i32 x = first; x <= last; x += 64) __builtin_prefetch(row + x);
    // The stride of 64 can stop short of the cache line holding the last byte, for instance at 128
    // when last is 130 and the row is not aligned, so that byte gets its own request.
    __builtin_prefetch(row + last);
  }

  // Scalar bilinear pass of two rows together; same values as two passes.
  void HorizontalTwo(i32 y0, i32 y1) {
    const u8* ra = src_ + static_cast<ptrdiff_t>(y0) * srcPitch_;
    const u8* rb = src_ + static_cast<ptrdiff_t>(y1) * srcPitch_;
    u16* oa = reinterpret_cast<u16*>(w_.rowA);
    u16* ob = reinterpret_cast<u16*>(w_.rowB);
    // The border columns go through the general loop row by row, and only the adjacent middle is
    // done for both rows at once. With an empty pair range the last two calls do the full width.
    RowBilinearFrom(ra, oa, 0, pairs_.begin, w_.x0, w_.x1, w_.weight);
    RowBilinearFrom(rb, ob, 0, pairs_.begin, w_.x0, w_.x1, w_.weight);
    RowBilinearPairs2From(ra, rb, oa, ob, pairs_.begin, pairs_.end, w_.x0, w_.weight);
    RowBilinearFrom(ra, oa, pairs_.end, dstW_, w_.x0, w_.x1, w_.weight);
    RowBilinearFrom(rb, ob, pairs_.end, dstW_, w_.x0, w_.x1, w_.weight);
  }

  void Horizontal(i32 sy, u8* out) {
    const u8* row = src_ + static_cast<ptrdiff_t>(sy) * srcPitch_;
    if (nearest_) {
      k_.rowNearest(row, out, dstW_, w_.x0, w_.x1, w_.weight);
    } else {
      k_.rowBilinear(row, reinterpret_cast<u16*>(out), dstW_, w_.x0, w_.x1, w_.weight, pairs_);
    }
  }

  // A private copy, so swapping rowA and rowB does not affect the caller's structure. The index
  // and weight pointers never change.
  PlaneWork w_;
  bool nearest_;
  const u8* src_;
  i32 srcPitch_;
  i32 dstW_;
  Kernels k_;
  PairRange pairs_;
  i32 kA_ = kNoRow;
  i32 kB_ = kNoRow;
};

i32 CheckPlane(const void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, const u8* dst, i32 dstW,
               i32 dstH) {
  if (!work || !src || !dst) return IMGPRIM_ERR_NULL;
  // Computed in 64 bits, so a huge dstW cannot overflow into a small requirement. A negative dstW
  // may pass this test and is caught by the size check below. Nearest mode is held to the same 10
  // bytes per column although its layout takes 8.
  if (static_cast<i64>(workSize) < 10 * static_cast<i64>(dstW)) return IMGPRIM_ERR_UNSUPPORTED;
  // 16-bit index tables and the 0xFFFF no-row key bound the source size.
  if (srcW <= 0 || srcH <= 0 || srcW >= 65535 || srcH >= 65535 || dstW <= 0 || dstH <= 0)
    return IMGPRIM_ERR_UNSUPPORTED;
  return IMGPRIM_OK;
}

i32 ResizePlane(bool nearest, void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                i32 dstW, i32 dstH, i32 dstPitch) {
  const i32 rc = CheckPlane(work, workSize, src, srcW, srcH, dst, dstW, dstH);
  if (rc != IMGPRIM_OK) return rc;
  ImgPrim_ResizeCentrePlaneRows(nearest ? 1 : 0, work, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, 0,
                                dstH);
  return IMGPRIM_OK;
}

}  // namespace

extern "C" {

void ImgPrim_ResizeRowBilinearU8(const u8* srcRow, u16* outRow, i32 count, const u16* x0Table,
                                 const u16* x1Table, const u16* weightTable) {
  if (count <= 0) return;
  // Scans both index tables on every call, unlike the plane resize, which does it once for all
  // rows.
  const PairRange pr = FindPairRange(x0Table, x1Table, count);
  VlSimd_Pick<RowBilinearFn>(VL_K_IMGPRIM_RESIZE_ROW_BILINEAR, RowBilinear_C, RowBilinear_NEON)(
      srcRow, outRow, count, x0Table, x1Table, weightTable, pr);
}

void ImgPrim_ResizeRowNearestU8(const u8* srcRow, u8* outRow, i32 count, const u16* x0Table, const u16* x1Table,
                                const u16* weightTable) {
  if (count <= 0) return;
  VlSimd_Pick<RowNearestFn>(VL_K_IMGPRIM_RESIZE_ROW_NEAREST, RowNearest_C, RowNearest_NEON)(
      srcRow, outRow, count, x0Table, x1Table, weightTable);
}

void ImgPrim_BlendRowsBilinear(const u16* rowA, const u16* rowB, u8* dst, i32 count, i32 weightB) {
  VlSimd_Pick(VL_K_IMGPRIM_BLEND_BILINEAR, ImgPrim_BlendRowsBilinear_C, ImgPrim_BlendRowsBilinear_NEON)(
      rowA, rowB, dst, count, weightB);
}

void ImgPrim_BlendRowsBilinear_C(const u16* rowA, const u16* rowB, u8* dst, i32 count, i32 weightB) {
  if (count > 0) BlendBilinear_C(rowA, rowB, dst, count, static_cast<u32>(weightB));
}

void ImgPrim_BlendRowsBilinear_NEON(const u16* rowA, const u16* rowB, u8* dst, i32 count, i32 weightB) {
  if (count > 0) BlendBilinear_NEON(rowA, rowB, dst, count, static_cast<u32>(weightB));
}

void ImgPrim_BlendRowsNearest(const u8* rowA, const u8* rowB, u8* dst, i32 count, i32 weightB) {
  if (count <= 0) return;
  VlSimd_Pick<BlendNearestFn>(VL_K_IMGPRIM_BLEND_NEAREST, BlendNearest_C, BlendNearest_NEON)(rowA, rowB, dst, count,
                                                                                           weightB);
}

void ImgPrim_ResizeCentreColumns(i32 srcW, i32 dstW, u16* x0Table, u16* x1Table, u16* weightTable) {
  const float scaleX = static_cast<float>(srcW) / static_cast<float>(dstW);
  const float lastX = static_cast<float>(srcW - 1);
  for (i32 x = 0; x < dstW; ++x) {
    const float c = static_cast<float>(x) + 0.5f;
    // Pixel centres are mapped, then moved back by half a pixel. Halving 8 columns to 4 puts
    // column 0 at 0.5 * 2 - 0.5 = 0.5, so x0 = 0, x1 = 1 and the weight is 128, an even mix of
    // both pixels.
    const float sx = c * scaleX - 0.5f;
    const i32 x0 = sx < 0.0f ? 0 : static_cast<i32>(sx);
    // The right index is computed on its own and not as x0 + 1, so float rounding may make the two
    // differ. Code that relies on adjacency has to check it, as FindPairRange does.
    const float right = c * scaleX + 0.5f;
    const i32 x1 = right > lastX ? srcW - 1 : static_cast<i32>(right);
    x0Table[x] = static_cast<u16>(x0);
    x1Table[x] = static_cast<u16>(x1);
    // At the left border sx can be negative: -0.25 gives weight 64. This does no harm there,
    // because both indices are 0 and the mix returns the same pixel.
    weightTable[x] = static_cast<u16>(static_cast<i32>(std::fabs(sx - static_cast<float>(x0)) * 256.0f));
  }
}

// Depends only on y and the two heights, so a band can start at any row and still match a full
// run. For 4 to 8 rows, y = 3 gives s = 1.75, y0 = 1, y1 = 2 and wy = 64.
void ImgPrim_ResizeCentreRow(i32 y, i32 srcH, i32 dstH, i32* y0, i32* y1, i32* wy) {
  const float scaleY = static_cast<float>(srcH) / static_cast<float>(dstH);
  const float s = (static_cast<float>(y) + 0.5f) * scaleY;
  const float sy = s - 0.5f;
  *y0 = sy < 0.0f ? 0 : static_cast<i32>(sy);
  const float below = s + 0.5f;
  *y1 = below > static_cast<float>(srcH - 1) ? srcH - 1 : static_cast<i32>(below);
  *wy = static_cast<i32>(std::fabs(sy - static_cast<float>(*y0)) * 256.0f);
}

void ImgPrim_ResizeCentrePlaneRows(i32 nearest, void* work, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                   u8* dst, i32 dstW, i32 dstH, i32 dstPitch, i32 rowBegin, i32 rowEnd) {
  const PlaneWork w = CarvePlaneWork(work, dstW, nearest != 0);
  // Has to precede the engine, whose constructor reads these tables. Bands running at the same
  // time each need their own work buffer, since tables and cached rows are written into it.
  ImgPrim_ResizeCentreColumns(srcW, dstW, w.x0, w.x1, w.weight);
  CentreRowEngine eng(w, nearest != 0, src, srcPitch, dstW);
  i32 y0, y1, wy;
  // With an empty band the row parameters stay unset, and the loop below never reads them.
  if (rowBegin < rowEnd) ImgPrim_ResizeCentreRow(rowBegin, srcH, dstH, &y0, &y1, &wy);
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    i32 n0 = 0, n1 = 0, nw = 0;
    // The next row is mapped one step ahead for the prefetch and then carried over, so each row is
    // mapped once. On the last row the zeros are placeholders that nothing uses.
    if (y + 1 < rowEnd) ImgPrim_ResizeCentreRow(y + 1, srcH, dstH, &n0, &n1, &nw);
    eng.Row(y0, y1, wy, dst + static_cast<ptrdiff_t>(y) * dstPitch);
    if (y + 1 < rowEnd) eng.Prefetch(n0, n1);
    y0 = n0;
    y1 = n1;
    wy = nw;
  }
}

void ImgPrim_ResizeCentreFrameRows(i32 nearest, i32 threePlane, void* work, const ImageFrame* src,
                                   const ImageFrame* dst, i32 rowBegin, i32 rowEnd) {
  const i32 srcW = src->iWidth, srcH = src->iHeight, dstW = dst->iWidth, dstH = dst->iHeight;
  u16* chromaTable = static_cast<u16*>(work);
  // The chroma table takes the first 2 * dstW bytes, of which only dstW / 2 entries are filled,
  // and the 10 * dstW bytes of the plane layout follow.
  const PlaneWork w = CarvePlaneWork(chromaTable + dstW, dstW, nearest != 0);
  ImgPrim_ResizeCentreColumns(srcW, dstW, w.x0, w.x1, w.weight);

  // Chroma of a 4:2:0 frame covers srcW / 2 x srcH / 2 samples; picks are kept
  // inside it so that odd source sizes never read past the last sample.
  const i32 pairs = dstW / 2, chromaRows = dstH / 2;
  const i32 lastCx = srcW / 2 - 1, lastCy = srcH / 2 - 1;
  for (i32 k = 0; k < pairs; ++k) {
    // Chroma is picked and not interpolated, in both modes: the left luma index of every even
    // destination column is halved. With srcW = 5 that can give 4 >> 1 = 2, while the chroma row
    // has samples 0 and 1, hence the limit.
    i32 c = w.x0[2 * k] >> 1;
    if (c > lastCx) c = lastCx;
    // For byte pairs the table holds the offset of the first byte, so sample 3 becomes 6 and the
    // copy loop reads bytes 6 and 7.
    chromaTable[k] = static_cast<u16>(threePlane ? c : 2 * c);
  }

  const i32 srcPitch = src->iPitch[0], dstPitch = dst->iPitch[0];
  const i32 srcCPitch = threePlane ? (srcPitch >> 1) : srcPitch;
  const i32 dstCPitch = threePlane ? (dstPitch >> 1) : dstPitch;
  CentreRowEngine eng(w, nearest != 0, src->pu8Plane[0], srcPitch, dstW);
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    i32 y0, y1, wy;
    ImgPrim_ResizeCentreRow(y, srcH, dstH, &y0, &y1, &wy);
    eng.Row(y0, y1, wy, dst->pu8Plane[0] + static_cast<ptrdiff_t>(y) * dstPitch);
    // rowBegin is even, so this equals y / 2, and neighbouring bands never write the same chroma
    // row.
    const i32 cRow = (rowBegin >> 1) + ((y - rowBegin) >> 1);
    // With dstH = 5 there are two chroma rows. Luma row 4 would map to chroma row 2 and is skipped
    // here, after its luma has been written.
    if (((y - rowBegin) & 1) != 0 || cRow >= chromaRows) continue;
    // The source chroma row follows the upper luma row of the pair, without regard to wy, and is
    // limited in the same way as the columns.
    i32 sc = y0 >> 1;
    if (sc > lastCy) sc = lastCy;
    const ptrdiff_t sOff = static_cast<ptrdiff_t>(sc) * srcCPitch;
    const ptrdiff_t dOff = static_cast<ptrdiff_t>(cRow) * dstCPitch;
    if (threePlane) {
      const u8* __restrict su = src->pu8Plane[1] + sOff;
      const u8* __restrict sv = src->pu8Plane[2] + sOff;
      u8* __restrict du = dst->pu8Plane[1] + dOff;
      u8* __restrict dv = dst->pu8Plane[2] + dOff;
      for (i32 k = 0; k < pairs; ++k) {
        du[k] = su[chromaTable[k]];
        dv[k] = sv[chromaTable[k]];
      }
    } else {
      const u8* __restrict s = src->pu8Plane[1] + sOff;
      u8* __restrict d = dst->pu8Plane[1] + dOff;
      for (i32 k = 0; k < pairs; ++k) {
        // Both bytes are copied in stored order, so the frame keeps its U, V or V, U arrangement
        // without the code knowing which it is.
        d[2 * k] = s[chromaTable[k]];
        d[2 * k + 1] = s[chromaTable[k] + 1];
      }
    }
  }
}

// The fraction is dropped only in the vertical pass. Halving a 2 x 2 block of 10, 20 over 30, 40
// gives the rows 3840 and 8960, and (3840 * 128 + 8960 * 128) >> 16 = 25.
i32 ImgPrim_ResizeBilinearU8(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                             i32 dstW, i32 dstH, i32 dstPitch) {
  return ResizePlane(false, work, workSize, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch);
}

// Halving an even size gives weights of 128 in both directions, so the right and lower pixel of
// each 2 x 2 block is the one kept.
i32 ImgPrim_ResizeNearestU8(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                            i32 dstW, i32 dstH, i32 dstPitch) {
  return ResizePlane(true, work, workSize, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch);
}

}  // extern "C"
