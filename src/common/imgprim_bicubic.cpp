// Bicubic plane resize. The vertical pass has a NEON twin (eight columns per
// step: 32-bit multiply-accumulates, the rounding shift by 20 and a
// saturating narrowing) with the same arithmetic as the scalar columns.
#include "common/imgprim_bicubic.h"

#include <simde/arm/neon.h>

#include <array>

#include "common/simd_switch.h"
#include "platform/mmem.h"

namespace {

// Cubic convolution kernel with parameter -0.5. It is 1 at distance 0 and 0 at distances 1 and 2,
// so a sample that falls exactly on a source pixel reproduces it.
constexpr double Keys(double t) {
  const double a = t < 0 ? -t : t;
  if (a <= 1) return 1.5 * a * a * a - 2.5 * a * a + 1;
  if (a < 2) return -0.5 * a * a * a + 2.5 * a * a - 4 * a + 2;
  return 0;
}

// Row d holds the Q10 weights at distances d/1024 and 1 + d/1024. Row 512 is 576 and -63: the cast
// truncates towards zero, so -64 + 0.5 ends at -63. Row 1024 is needed because a fraction just
// under 1 can round up to 1024.
constexpr std::array<std::array<i32, 2>, 1025> MakeTable() {
  std::array<std::array<i32, 2>, 1025> t{};
  for (int d = 0; d <= 1024; ++d) {
    t[d][0] = static_cast<i32>(Keys(d / 1024.0) * 1024 + 0.5);
    t[d][1] = static_cast<i32>(Keys(1 + d / 1024.0) * 1024 + 0.5);
  }
  return t;
}

constexpr std::array<std::array<i32, 2>, 1025> kTable = MakeTable();

inline i32 Near(i32 d) { return BicubicTapWeights[d][0]; }
inline i32 Far(i32 d) { return BicubicTapWeights[d][1]; }

inline i32 Slot(const i64* t, u32 i) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(t[i]) & 0xffffffffu)); }

inline i32 ClampCol(i32 i, i32 n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Filters one source row into dstW sums scaled by 1024, left unrounded for the vertical pass.
// Columns before innerBegin clamp all four taps, those up to innerEnd clamp none, and the rest
// clamp only on the right, which relies on x0 being at least 1 there. The bounds must therefore
// belong to this table and source width.
void Horizontal(const u8* p, i32 srcW, u32 dstW, i32 innerBegin, i32 innerEnd, const i64* table, i32* out) {
  for (u32 x = 0; x < dstW; ++x) {
    const i32 x0 = Slot(table, 2 * x), fx = Slot(table, 2 * x + 1);
    const i32 xi = static_cast<i32>(x);
    i32 a, b, c, d;
    if (xi < innerBegin) {
      a = p[ClampCol(x0 - 1, srcW)], b = p[ClampCol(x0, srcW)], c = p[ClampCol(x0 + 1, srcW)], d = p[ClampCol(x0 + 2, srcW)];
    } else if (xi < innerEnd) {
      a = p[x0 - 1], b = p[x0], c = p[x0 + 1], d = p[x0 + 2];
    } else {
      auto top = [srcW](i32 i) { return i >= srcW ? srcW - 1 : i; };
      a = p[x0 - 1], b = p[top(x0)], c = p[top(x0 + 1)], d = p[top(x0 + 2)];
    }
    // The taps lie at distances 1 + f, f, 1 - f and 2 - f from the sample, hence the mirrored
    // index 1024 - fx for the right-hand pair.
    out[x] = Far(fx) * a + Near(fx) * b + Near(1024 - fx) * c + Far(1024 - fx) * d;
  }
}

inline u8 Clamp8(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Two Q10 passes leave 20 fraction bits, so 1 << 19 rounds to nearest. With both fractions at 512
// the weight magnitudes add up to 1278 per axis, bounding the sum near 1278 * 1278 * 255, about
// 416 million, which fits i32.
void VerticalFrom(i32* const r[4], i32 w0, i32 w1, i32 w2, i32 w3, u8* out, u32 x0, u32 n) {
  for (u32 x = x0; x < n; ++x) out[x] = Clamp8((w0 * r[0][x] + w1 * r[1][x] + w2 * r[2][x] + w3 * r[3][x] + (1 << 19)) >> 20);
}

void Vertical_C(i32* const r[4], i32 w0, i32 w1, i32 w2, i32 w3, u8* out, u32 n) {
  VerticalFrom(r, w0, w1, w2, w3, out, 0, n);
}

void Vertical_NEON(i32* const r[4], i32 w0, i32 w1, i32 w2, i32 w3, u8* out, u32 n) {
  u32 x = 0;
  for (; x + 8 <= n; x += 8) {
    simde_int32x4_t q[2];
    for (int h = 0; h < 2; ++h) {
      const u32 o = x + 4 * h;
      simde_int32x4_t s = simde_vdupq_n_s32(1 << 19);
      s = simde_vmlaq_n_s32(s, simde_vld1q_s32(r[0] + o), w0);
      s = simde_vmlaq_n_s32(s, simde_vld1q_s32(r[1] + o), w1);
      s = simde_vmlaq_n_s32(s, simde_vld1q_s32(r[2] + o), w2);
      s = simde_vmlaq_n_s32(s, simde_vld1q_s32(r[3] + o), w3);
      q[h] = simde_vshrq_n_s32(s, 20);
    }
    // The two saturating narrowings, first to signed 16 bits and then to unsigned 8, give the same
    // result as Clamp8.
    simde_vst1_u8(out + x, simde_vqmovun_s16(simde_vcombine_s16(simde_vqmovn_s32(q[0]), simde_vqmovn_s32(q[1]))));
  }
  VerticalFrom(r, w0, w1, w2, w3, out, x, n);
}

}  // namespace

extern "C" {

const i32 BicubicTapWeights[1025][2] = {
#define VL_ROW(d) {kTable[d][0], kTable[d][1]}
#define VL_R8(d) VL_ROW(d), VL_ROW(d + 1), VL_ROW(d + 2), VL_ROW(d + 3), VL_ROW(d + 4), VL_ROW(d + 5), VL_ROW(d + 6), VL_ROW(d + 7)
#define VL_R64(d) VL_R8(d), VL_R8(d + 8), VL_R8(d + 16), VL_R8(d + 24), VL_R8(d + 32), VL_R8(d + 40), VL_R8(d + 48), VL_R8(d + 56)
#define VL_R512(d) VL_R64(d), VL_R64(d + 64), VL_R64(d + 128), VL_R64(d + 192), VL_R64(d + 256), VL_R64(d + 320), VL_R64(d + 384), VL_R64(d + 448)
    VL_R512(0), VL_R512(512), VL_ROW(1024),
#undef VL_ROW
#undef VL_R8
#undef VL_R64
#undef VL_R512
};

// Each row buffer must hold dstW values. The pointers in rowBuffers are permuted in place, so the
// caller finds them in a different order afterwards.
void ImgPrim_ResizeBicubicU8(const u8* src, u32 srcW, u32 srcH, u32 srcPitch, u8* dst, u32 dstW, u32 dstH,
                             u32 dstPitch, i32 innerBegin, i32 innerEnd, const i64* columnTable, i32** rowBuffers) {
  if (dstH == 0 || !src || !dst || !columnTable || !rowBuffers || srcW == 0 || srcH == 0) return;
  for (int k = 0; k < 4; ++k)
    if (!rowBuffers[k]) return;
  const auto vertical = VlSimd_Pick(VL_K_IMGPRIM_BICUBIC, Vertical_C, Vertical_NEON);
  const f32 scaleY = static_cast<f32>(srcH) / static_cast<f32>(dstH);
  const i32 h = static_cast<i32>(srcH), w = static_cast<i32>(srcW);
  const size_t rowBytes = sizeof(i32) * dstW;
  // Last source row held in the buffers; -2 makes the first output row fill all four slots.
  i32 top = -2;
  for (u32 i = 0; i < dstH; ++i) {
    const f32 pos = scaleY * static_cast<f32>(i);
    const i32 y0 = static_cast<i32>(pos);
    const i32 fy = static_cast<i32>((pos - static_cast<f32>(y0)) * 1024.0f + 0.5f);
    // Slot k stands for source row y0 - 1 + k. When enlarging, successive output rows often share
    // y0 and skip the filtering entirely.
    if (y0 + 2 > top) {
      // Number of rows still usable. Moving from y0 = 0 to 1 gives 2 - 1 + 2 = 3: slots 1 to 3
      // become 0 to 2, and old slot 0 is refilled with row 3.
      i32 v = top - y0 + 2;
      if (v >= 1) {
        // The last v slots (rows y0 - 1 onwards, already filtered) come first.
        i32* old[4] = {rowBuffers[0], rowBuffers[1], rowBuffers[2], rowBuffers[3]};
        for (int k = 0; k < 4; ++k) rowBuffers[k] = old[(k + 4 - v) % 4];
      } else {
        v = 0;
      }
      for (i32 k = v; k < 4; ++k) {
        const i32 r = y0 - 1 + k;
        if (r >= 0 && r < h) {
          Horizontal(src + static_cast<size_t>(r) * srcPitch, w, dstW, innerBegin, innerEnd, columnTable, rowBuffers[k]);
          // Slots above the image were passed over by this loop; they receive copies of row 0 once
          // it is filtered.
          if (r == 0)
            for (i32 j = 0; j < k; ++j) MMemCpy(rowBuffers[j], rowBuffers[k], rowBytes);
        } else if (r >= h && k > 0) {
          // Below the image the previous slot is repeated, which works because slots are filled in
          // ascending order.
          MMemCpy(rowBuffers[k], rowBuffers[k - 1], rowBytes);
        }
      }
      top = y0 + 2;
    }
    vertical(rowBuffers, Far(fy), Near(fy), Near(1024 - fy), Far(1024 - fy), dst + static_cast<size_t>(i) * dstPitch,
             dstW);
  }
}

// Writes a pair (x0, fraction) per output column, so table needs 2 * dstW entries. For srcW 4 and
// dstW 8, column 3 sits at 1.5 and stores 1 and 512; only columns 2 and 3 have all taps inside,
// giving the range 2 to 4.
void ImgPrim_BicubicColumnTable(u32 srcW, u32 dstW, i64* table, i32* innerBegin, i32* innerEnd) {
  i32 begin = -1, end = -1;
  const f64 scale = static_cast<f64>(srcW) / (dstW ? dstW : 1);
  for (u32 x = 0; x < dstW; ++x) {
    const f64 pos = x * scale;
    const i32 x0 = static_cast<i32>(pos);
    const i32 fx = static_cast<i32>((pos - x0) * 1024 + 0.5);
    table[2 * x] = x0;
    table[2 * x + 1] = fx;
    const bool inner = x0 >= 1 && x0 + 2 <= static_cast<i32>(srcW) - 1;
    if (inner && begin < 0) begin = static_cast<i32>(x);
    if (inner) end = static_cast<i32>(x) + 1;
  }
  // With no inner column, both bounds become dstW, which sends every column through the fully
  // clamped branch.
  if (begin < 0) begin = end = static_cast<i32>(dstW);
  if (innerBegin) *innerBegin = begin;
  if (innerEnd) *innerEnd = end;
}

}  // extern "C"
