// Ring box means and the integral-image mean of packed 4:2:2 images. The
// column-sum updates (add the entering ring row, subtract the leaving one)
// and the emit step have NEON twins; the row sums are running sums.
#include "common/imgprim_boxmean.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"

namespace {

inline i32 Clamp(i32 v, i32 n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

template <int Step>
void RowBoxSum(const u8* row, u16* out, i32 r, i32 w) {
  u32 s = 0;
  for (i32 d = -r; d <= r; ++d) s += row[Step * Clamp(d, w)];
  out[0] = static_cast<u16>(s);
  for (i32 x = 1; x < w; ++x) {
    s += row[Step * Clamp(x + r, w)];
    s -= row[Step * Clamp(x - 1 - r, w)];
    out[x] = static_cast<u16>(s);
  }
}

// col += in (and -= out when given) over [0, n).
void ColAdd_C(u32* col, const u16* in, i32 n) {
  for (i32 x = 0; x < n; ++x) col[x] += in[x];
}
void ColSub_C(u32* col, const u16* in, i32 n) {
  for (i32 x = 0; x < n; ++x) col[x] -= in[x];
}
void ColAdd_NEON(u32* col, const u16* in, i32 n) {
  i32 x = 0;
  for (; x + 8 <= n; x += 8) {
    const simde_uint16x8_t v = simde_vld1q_u16(in + x);
    simde_vst1q_u32(col + x, simde_vaddw_u16(simde_vld1q_u32(col + x), simde_vget_low_u16(v)));
    simde_vst1q_u32(col + x + 4, simde_vaddw_u16(simde_vld1q_u32(col + x + 4), simde_vget_high_u16(v)));
  }
  ColAdd_C(col + x, in + x, n - x);
}
void ColSub_NEON(u32* col, const u16* in, i32 n) {
  i32 x = 0;
  for (; x + 8 <= n; x += 8) {
    const simde_uint16x8_t v = simde_vld1q_u16(in + x);
    simde_vst1q_u32(col + x, simde_vsubw_u16(simde_vld1q_u32(col + x), simde_vget_low_u16(v)));
    simde_vst1q_u32(col + x + 4, simde_vsubw_u16(simde_vld1q_u32(col + x + 4), simde_vget_high_u16(v)));
  }
  ColSub_C(col + x, in + x, n - x);
}

// out[step x] = (col[x] recip) >> 23.
template <int Step>
void Emit_C(const u32* col, u8* out, u32 recip, i32 n) {
  for (i32 x = 0; x < n; ++x) out[Step * x] = static_cast<u8>((static_cast<u64>(col[x]) * recip) >> 23);
}
template <int Step>
void Emit_NEON(const u32* col, u8* out, u32 recip, i32 n) {
  i32 x = 0;
  if (Step == 1)
    for (; x + 4 <= n; x += 4) {
      const simde_uint32x4_t c = simde_vld1q_u32(col + x);
      const simde_uint64x2_t lo = simde_vshrq_n_u64(simde_vmull_n_u32(simde_vget_low_u32(c), recip), 23);
      const simde_uint64x2_t hi = simde_vshrq_n_u64(simde_vmull_n_u32(simde_vget_high_u32(c), recip), 23);
      const simde_uint32x4_t v = simde_vcombine_u32(simde_vmovn_u64(lo), simde_vmovn_u64(hi));
      u32 t[4];
      simde_vst1q_u32(t, v);
      for (int i = 0; i < 4; ++i) out[x + i] = static_cast<u8>(t[i]);
    }
  Emit_C<Step>(col + x, out + Step * x, recip, n - x);
}

struct Ops {
  void (*add)(u32*, const u16*, i32);
  void (*sub)(u32*, const u16*, i32);
};
Ops PickOps() {
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_BOXMEAN) == VL_PATH_NEON;
  return neon ? Ops{ColAdd_NEON, ColSub_NEON} : Ops{ColAdd_C, ColSub_C};
}

// The ring mean shared by both forms: Step 1 on bytes, Step 2 on even bytes.
template <int Step>
void RingMean(const u8* src, u8* dst, u32* col, u16* ring, i32 k, i32 w, i32 h, i32 pitch) {
  const i32 r = k >> 1;
  const u32 recip = 0x800000u / static_cast<u32>(k * k);
  const Ops ops = PickOps();
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_BOXMEAN) == VL_PATH_NEON;
  auto slot = [&](i32 i) { return ring + static_cast<size_t>(i) * w; };
  auto rowOf = [&](i32 y) { return src + static_cast<ptrdiff_t>(Clamp(y, h)) * pitch; };
  // Slots 0..r: row 0 (the r rows above repeat it); r+1 .. 2r-1: rows 1 .. r-1.
  RowBoxSum<Step>(rowOf(0), slot(0), r, w);
  for (i32 i = 1; i <= r; ++i) std::memcpy(slot(i), slot(0), sizeof(u16) * w);
  for (i32 i = r + 1; i <= 2 * r - 1; ++i) RowBoxSum<Step>(rowOf(i - r), slot(i), r, w);
  std::memset(col, 0, sizeof(u32) * w);
  for (i32 i = 0; i <= k - 2; ++i) ops.add(col, slot(i), w);
  for (i32 y = 0; y < h; ++y) {
    u16* in = slot((y + k - 1) % k);
    if (y + r < h)
      RowBoxSum<Step>(rowOf(y + r), in, r, w);
    else
      std::memcpy(in, slot((y + k - 2) % k), sizeof(u16) * w);  // the last row again
    ops.add(col, in, w);
    u8* out = dst + static_cast<ptrdiff_t>(y) * pitch;
    if (neon)
      Emit_NEON<Step>(col, out, recip, w);
    else
      Emit_C<Step>(col, out, recip, w);
    ops.sub(col, slot(y % k), w);
  }
}

}  // namespace

extern "C" {

void ImgPrim_RowBoxSumU8(const u8* row, u16* out, i32 r, i32 w) {
  if (row && out && w > 0 && r >= 0) RowBoxSum<1>(row, out, r, w);
}

void ImgPrim_RowBoxSumEvenBytesU8(const u8* row, u16* out, i32 r, i32 w) {
  if (row && out && w > 0 && r >= 0) RowBoxSum<2>(row, out, r, w);
}

i32 ImgPrim_BoxMeanU8(const u8* src, u8* dst, u32* work, i32 k, i32 width, i32 height, i32 pitch) {
  if (!src || !dst || !work) return IMGPRIM_ERR_NULL;
  if (width < 4 || height < 4 || k < 3 || (k & 1) == 0) return IMGPRIM_ERR_UNSUPPORTED;
  if (k > width) k = (width - 1) | 1;
  if (k > 257) return IMGPRIM_ERR_UNSUPPORTED;
  u32* col = work;
  u16* ring = reinterpret_cast<u16*>(work + width);
  RingMean<1>(src, dst, col, ring, k, width, height, pitch);
  return IMGPRIM_OK;
}

i32 ImgPrim_BoxMeanEvenBytesU8(u8* buf, u16* work, i32 k, i32 width, i32 height, i32 pitch) {
  if (!buf || !work) return IMGPRIM_ERR_NULL;
  if (width < 4 || height < 4 || (width & 1) || k < 3 || (k & 1) == 0) return IMGPRIM_ERR_UNSUPPORTED;
  if (k > width) k = width - 1;
  if (k > 257) return IMGPRIM_ERR_UNSUPPORTED;
  u16* ring = work;
  u32* col = reinterpret_cast<u32*>(work + static_cast<size_t>(k) * width);
  RingMean<2>(buf, buf, col, ring, k, width, height, pitch);
  return IMGPRIM_OK;
}

i32 ImgPrim_BoxMeanYuyvPow2(u8* img, u32* intY, u32* intU, u32* intV, i32 pitch, i32 width, i32 height, i32 n) {
  if (n < 2 || n > 12) return IMGPRIM_ERR_UNSUPPORTED;
  if (!img || !intY || !intU || !intV) return IMGPRIM_ERR_NULL;
  if (width < 2 || height < 1) return IMGPRIM_OK;
  const i32 pairs = width >> 1;
  const size_t ly = static_cast<size_t>((width + 4) & ~3), lc = static_cast<size_t>((pairs + 4) & ~3);
  std::memset(intY, 0, sizeof(u32) * ly);
  std::memset(intU, 0, sizeof(u32) * lc);
  std::memset(intV, 0, sizeof(u32) * lc);
  for (i32 y = 0; y < height; ++y) {
    const u8* row = img + static_cast<ptrdiff_t>(y) * pitch;
    u32 *yPrev = intY + y * ly, *yCur = yPrev + ly, *uPrev = intU + y * lc, *uCur = uPrev + lc;
    u32 *vPrev = intV + y * lc, *vCur = vPrev + lc;
    yCur[0] = uCur[0] = vCur[0] = 0;
    u32 sy = 0, su = 0, sv = 0;
    for (i32 p = 0; p < pairs; ++p) {
      sy += row[4 * p];
      yCur[2 * p + 1] = yPrev[2 * p + 1] + sy;
      sy += row[4 * p + 2];
      yCur[2 * p + 2] = yPrev[2 * p + 2] + sy;
      su += row[4 * p + 1];
      uCur[p + 1] = uPrev[p + 1] + su;
      sv += row[4 * p + 3];
      vCur[p + 1] = vPrev[p + 1] + sv;
    }
  }
  const i32 s = 1 << n, hs = s >> 1;
  const u32 rY = 1u << (2 * n - 1), rC = 1u << (2 * n - 2);
  auto box = [](const u32* I, size_t stride, i32 r0, i32 r1, i32 c0, i32 c1) {
    return I[r1 * stride + c1] - I[r1 * stride + c0] - I[r0 * stride + c1] + I[r0 * stride + c0];
  };
  for (i32 j = 0; j + s < height; ++j) {
    u8* out = img + static_cast<ptrdiff_t>(j + hs) * pitch;
    for (i32 q = 0; q < ((width - s) >> 1); ++q) {
      out[4 * q + s] = static_cast<u8>((box(intY, ly, j, j + s, 2 * q, 2 * q + s) + rY) >> (2 * n));
      out[4 * q + s + 2] = static_cast<u8>((box(intY, ly, j, j + s, 2 * q + 1, 2 * q + 1 + s) + rY) >> (2 * n));
      out[4 * q + s + 1] = static_cast<u8>((box(intU, lc, j, j + s, q, q + hs) + rC) >> (2 * n - 1));
      out[4 * q + s + 3] = static_cast<u8>((box(intV, lc, j, j + s, q, q + hs) + rC) >> (2 * n - 1));
    }
  }
  return IMGPRIM_OK;
}

}  // extern "C"
