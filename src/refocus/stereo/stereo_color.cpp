/*
 * Converts NV21 frames to interleaved B, G, R and such images to grey, in 14-bit fixed point. The
 * two frame functions put their arguments into a prototype record, and VlBand_RunRows runs a task
 * over each row band, with the band's row range written into its own record. The task walks those
 * rows and calls a row kernel. Each kernel is one template for both paths: the vector loop takes
 * whole blocks, and the scalar loop takes the rest of the row, or all of it on the C path. Both
 * must give the same bytes, so a change to a weight or to the rounding belongs in both loops.
 */
#include "refocus/stereo/stereo_color.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"

namespace {

// Output rows do not depend on one another, so this count changes how the work is shared out but
// not the result.
constexpr i32 kBands = 8;

inline u8 Clamp255(i32 t) { return static_cast<u8>(t < 0 ? 0 : (t > 255 ? 255 : t)); }

// The rounding half, 8192, is added once in yy and so reaches all three channels. Results can
// leave the byte range before the clamp: y = 0 with cb = 0 gives -3710080 >> 14 = -227 for blue,
// stored as 0.
inline void PixelToBgr(i32 y, i32 cb, i32 cr, u8* d) {
  const i32 u = cb - 128;
  const i32 v = cr - 128;
  const i32 yy = y * 16384 + 8192;
  d[0] = Clamp255((yy + 29049 * u) >> 14);
  d[1] = Clamp255((yy - 5636 * u - 11698 * v) >> 14);
  d[2] = Clamp255((yy + 22987 * v) >> 14);
}

// (c * k + 8192) >> 14 for the 8 chroma samples of c, as int16.
inline simde_int16x8_t Term(simde_int16x8_t c, i16 k) {
  // The products need 32 bits, but after the shift the largest weight, 29049, yields only -227 to
  // 225 for c in -128 .. 127, so the narrowing to 16 bits loses nothing.
  simde_int32x4_t lo = simde_vmlal_n_s16(simde_vdupq_n_s32(8192), simde_vget_low_s16(c), k);
  simde_int32x4_t hi = simde_vmlal_n_s16(simde_vdupq_n_s32(8192), simde_vget_high_s16(c), k);
  return simde_vcombine_s16(simde_vmovn_s32(simde_vshrq_n_s32(lo, 14)), simde_vmovn_s32(simde_vshrq_n_s32(hi, 14)));
}

// Both products are summed before the one rounding shift, as in PixelToBgr. Rounding them apart
// could be off by one: a = 2 and b = 1 with the green weights give -14778 >> 14 = -1 together, but
// -1 + -1 = -2 apart.
inline simde_int16x8_t Term2(simde_int16x8_t a, i16 ka, simde_int16x8_t b, i16 kb) {
  simde_int32x4_t lo = simde_vmlal_n_s16(simde_vdupq_n_s32(8192), simde_vget_low_s16(a), ka);
  simde_int32x4_t hi = simde_vmlal_n_s16(simde_vdupq_n_s32(8192), simde_vget_high_s16(a), ka);
  lo = simde_vmlal_n_s16(lo, simde_vget_low_s16(b), kb);
  hi = simde_vmlal_n_s16(hi, simde_vget_high_s16(b), kb);
  return simde_vcombine_s16(simde_vmovn_s32(simde_vshrq_n_s32(lo, 14)), simde_vmovn_s32(simde_vshrq_n_s32(hi, 14)));
}

// Y * 16384 is a multiple of 2^14, so (Y * 16384 + t) >> 14 = Y + (t >> 14):
// the vector path adds the chroma terms to the luma and saturates.
template <VlPath P>
void Nv21Row(const u8* __restrict yr, const u8* __restrict cr, u8* __restrict out, i32 cols) {
  i32 x = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_int16x8_t off = simde_vdupq_n_s16(128);
    // Sixteen luma bytes go with sixteen chroma bytes, that is eight V, U pairs, so x serves as
    // the offset into both rows.
    for (; x + 16 <= cols; x += 16) {
      const simde_uint8x8x2_t vu = simde_vld2_u8(cr + x);
      const simde_int16x8_t v = simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(vu.val[0])), off);
      const simde_int16x8_t u = simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(vu.val[1])), off);
      // Zipping a vector with itself doubles each chroma term for its two columns: val[0] serves
      // columns x to x + 7, val[1] the next eight.
      const simde_int16x8x2_t b = simde_vzipq_s16(Term(u, 29049), Term(u, 29049));
      const simde_int16x8_t gt = Term2(u, -5636, v, -11698);
      const simde_int16x8x2_t g = simde_vzipq_s16(gt, gt);
      const simde_int16x8x2_t r = simde_vzipq_s16(Term(v, 22987), Term(v, 22987));
      const simde_uint8x16_t yv = simde_vld1q_u8(yr + x);
      const simde_int16x8_t ylo = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vget_low_u8(yv)));
      const simde_int16x8_t yhi = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vget_high_u8(yv)));
      simde_uint8x16x3_t px;
      // The saturating narrowing does the work of Clamp255: 200 + 100 is stored as 255 and a
      // negative sum as 0.
      px.val[0] = simde_vcombine_u8(simde_vqmovun_s16(simde_vaddq_s16(ylo, b.val[0])),
                                    simde_vqmovun_s16(simde_vaddq_s16(yhi, b.val[1])));
      px.val[1] = simde_vcombine_u8(simde_vqmovun_s16(simde_vaddq_s16(ylo, g.val[0])),
                                    simde_vqmovun_s16(simde_vaddq_s16(yhi, g.val[1])));
      px.val[2] = simde_vcombine_u8(simde_vqmovun_s16(simde_vaddq_s16(ylo, r.val[0])),
                                    simde_vqmovun_s16(simde_vaddq_s16(yhi, r.val[1])));
      simde_vst3q_u8(out + 3 * x, px);
    }
  }
  for (; x < cols; ++x) {
    // Both columns of a pair share one chroma sample: columns 6 and 7 read V at byte 6 and U at
    // byte 7.
    const i32 c = x & ~1;
    PixelToBgr(yr[x], cr[c + 1], cr[c], out + 3 * x);
  }
}

// The weights add up to 16384, so white stays 255 and no clamp is needed. Source and destination
// must not overlap, as __restrict promises.
template <VlPath P>
void GrayRow(const u8* __restrict s, u8* __restrict d, i32 cols) {
  i32 x = 0;
  if constexpr (P == VL_PATH_NEON) {
    for (; x + 8 <= cols; x += 8) {
      const simde_uint8x8x3_t p = simde_vld3_u8(s + 3 * x);
      const simde_uint16x8_t b = simde_vmovl_u8(p.val[0]);
      const simde_uint16x8_t g = simde_vmovl_u8(p.val[1]);
      const simde_uint16x8_t r = simde_vmovl_u8(p.val[2]);
      simde_uint32x4_t lo = simde_vmull_n_u16(simde_vget_low_u16(b), 1868);
      simde_uint32x4_t hi = simde_vmull_n_u16(simde_vget_high_u16(b), 1868);
      lo = simde_vmlal_n_u16(lo, simde_vget_low_u16(g), 9617);
      hi = simde_vmlal_n_u16(hi, simde_vget_high_u16(g), 9617);
      lo = simde_vmlal_n_u16(lo, simde_vget_low_u16(r), 4899);
      hi = simde_vmlal_n_u16(hi, simde_vget_high_u16(r), 4899);
      // The narrowing shift adds 8192 itself, which matches the explicit rounding in the scalar
      // loop.
      const simde_uint16x8_t v = simde_vcombine_u16(simde_vrshrn_n_u32(lo, 14), simde_vrshrn_n_u32(hi, 14));
      simde_vst1_u8(d + x, simde_vmovn_u16(v));
    }
  }
  for (; x < cols; ++x) {
    const u8* p = s + 3 * x;
    d[x] = static_cast<u8>((1868 * p[0] + 9617 * p[1] + 4899 * p[2] + 8192) >> 14);
  }
}

template <VlPath P>
void Nv21Task(void* arg) {
  const auto* r = static_cast<const CensusStereo_Nv21BandRecord*>(arg);
  for (i32 y = r->iRowStart; y < r->iRowEnd; ++y) {
    // Rows 2 and 3 both read chroma row 1, so a band may start on an odd row. The casts keep the
    // row offsets from overflowing 32 bits.
    Nv21Row<P>(r->pLuma + static_cast<ptrdiff_t>(y) * r->iLumaPitch,
               r->pChroma + static_cast<ptrdiff_t>(y / 2) * r->iChromaPitch,
               r->pOut + static_cast<ptrdiff_t>(y) * r->iOutPitch, r->iCols);
  }
}

template <VlPath P>
void GrayTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_GrayBandRecord*>(arg);
  for (i32 y = r->iRowStart; y < r->iRowEnd; ++y) {
    GrayRow<P>(r->pSrc + static_cast<ptrdiff_t>(y) * r->iSrcPitch, r->pOut + static_cast<ptrdiff_t>(y) * r->iOutPitch,
               r->iCols);
  }
}

}  // namespace

// Runs the scalar arithmetic of the row kernels, so a single pixel agrees with the frame
// conversion.
void CensusStereo_YuvPixelToRgb(u8 y, u8 u, u8 v, u8* outB, u8* outG, u8* outR) {
  u8 px[3];
  PixelToBgr(y, u, v, px);
  *outB = px[0];
  *outG = px[1];
  *outR = px[2];
}

void CensusStereo_Nv21ToBgrRow_C(const u8* luma, const u8* chroma, u8* out, i32 cols) {
  Nv21Row<VL_PATH_C>(luma, chroma, out, cols);
}

void CensusStereo_Nv21ToBgrRow_NEON(const u8* luma, const u8* chroma, u8* out, i32 cols) {
  Nv21Row<VL_PATH_NEON>(luma, chroma, out, cols);
}

void CensusStereo_Nv21ToBgr(WorkerPool* pool, const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch,
                            u8* out, i32 outPitch, i32 rows, i32 cols) {
  // The record is filled by position, so its field order matters. The zeros for the band index and
  // row range are replaced for each band by the lambda below.
  const CensusStereo_Nv21BandRecord proto{0, luma, lumaPitch, chroma, chromaPitch, out, outPitch, rows, cols, 0, 0};
  VlBand_RunRows(pool, VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_NV21_TO_BGR, Nv21Task<VL_PATH_C>, Nv21Task<VL_PATH_NEON>),
                 proto, rows, pool ? kBands : 1, false, [](CensusStereo_Nv21BandRecord& r, VlRowBand b, i32 i) {
                   r.iBand = i;
                   r.iRowStart = b.first;
                   r.iRowEnd = b.end;
                 });
}

void CensusStereo_BgrToGray(WorkerPool* pool, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows,
                            i32 cols) {
  const CensusStereo_GrayBandRecord proto{0, src, srcPitch, dst, dstPitch, rows, cols, 0, 0};
  VlBand_RunRows(pool, VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_BGR_TO_GRAY, GrayTask<VL_PATH_C>, GrayTask<VL_PATH_NEON>),
                 proto, rows, pool ? kBands : 1, false, [](CensusStereo_GrayBandRecord& r, VlRowBand b, i32 i) {
                   r.iBand = i;
                   r.iRowStart = b.first;
                   r.iRowEnd = b.end;
                 });
}
