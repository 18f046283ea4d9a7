// Input layer: conversion of the caller's pixels, fixed-point resize,
// normalisation.
#include "cnn/cpu/mcnn_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_inpimg.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Converts a weight to fixed point with 2048 standing for 1.0. Halves round away from zero, so
// 0.25 gives 512 and -0.25 gives -512, and results outside the 16-bit range saturate.
i16 Q(float v) {
  float p = v * 2048.0f;
  p = p >= 0.0f ? p + 0.5f : p - 0.5f;
  i32 t = static_cast<i32>(p);
  if (t > 32767) t = 32767;
  if (t < -32768) t = -32768;
  return static_cast<i16>(t);
}

// Source index and weights of each destination position along one axis.
void Table(i32 src, i32 dst, i32* idx, i16* w0, i16* w1) {
  // Pixel centres are aligned: destination d maps to (d + 0.5) * scale - 0.5. For src = 4 and dst
  // = 8, scale is 0.5 and d = 1 maps to 0.25, giving index 0 with weights 1536 and 512.
  const double scale = static_cast<double>(src) / dst;
  for (i32 d = 0; d < dst; ++d) {
    float f = static_cast<float>((d + 0.5) * scale - 0.5);
    // The cast truncates toward zero, so a position just left of the first pixel keeps index 0 and
    // a negative fraction. In the 4 to 8 case d = 0 maps to -0.25, with weights 2560 and -512.
    i32 s = static_cast<i32>(f);
    if (s < src - 1) {
      f = f - static_cast<float>(s);
    } else {
      // At the far edge the pair is moved back to the last two samples with all weight on the
      // second, so index s + 1 stays inside the source. This needs src >= 2, which
      // mcResizeBilinearU8 checks first.
      s = src - 2;
      f = 1.0f;
    }
    idx[d] = s;
    w0[d] = Q(1.0f - f);
    w1[d] = Q(f);
  }
}

// The horizontal sums stay in 32 bits: where an enlargement extrapolates
// (weights 2560 and -512) a bright edge reaches 40800, past the 16-bit range.
void HPass(const u8* S, i32* R, i32 dstW, i32 cn, const i32* sx, const i16* a0, const i16* a1) {
  for (i32 d = 0; d < dstW; ++d) {
    const u8* p = S + static_cast<size_t>(sx[d]) * cn;
    // Weights carry a factor of 2048 and the shift removes 16, so a row value is the pixel times
    // 128: a flat 255 becomes 32640. Vert relies on this scale.
    for (i32 k = 0; k < cn; ++k) R[d * cn + k] = (p[k] * a0[d] + p[cn + k] * a1[d]) >> 4;
  }
}

inline u8 Vert(i32 r0, i32 r1, i16 b0, i16 b1) {
  // The row scale of 128 times 2048, shifted by 16, leaves four times the pixel; adding 2 before
  // the last shift rounds it. A flat 255 runs 32640 * 2048 >> 16 = 1020, then 1022 >> 2 = 255. The
  // clamp catches what extrapolating weights push below 0 or above 255.
  i32 v = (((b0 * r0) >> 16) + ((b1 * r1) >> 16) + 2) >> 2;
  return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// n counts bytes of the row, i.e. width times channels, since each channel value is blended alike.
void VPass(const i32* R0, const i32* R1, u8* D, i32 n, i16 b0, i16 b1, bool neon) {
  i32 i = 0;
  if (neon) {
    const simde_int32x4_t vb0 = simde_vdupq_n_s32(b0), vb1 = simde_vdupq_n_s32(b1);
    const simde_int32x4_t two = simde_vdupq_n_s32(2);
    for (; i + 8 <= n; i += 8) {
      // Each product is shifted before the sum, just as in Vert. Adding first and shifting once
      // could change the low bit and make the vector part differ from the scalar tail.
      simde_int32x4_t lo = simde_vaddq_s32(simde_vshrq_n_s32(simde_vmulq_s32(simde_vld1q_s32(R0 + i), vb0), 16),
                                           simde_vshrq_n_s32(simde_vmulq_s32(simde_vld1q_s32(R1 + i), vb1), 16));
      simde_int32x4_t hi = simde_vaddq_s32(simde_vshrq_n_s32(simde_vmulq_s32(simde_vld1q_s32(R0 + i + 4), vb0), 16),
                                           simde_vshrq_n_s32(simde_vmulq_s32(simde_vld1q_s32(R1 + i + 4), vb1), 16));
      lo = simde_vshrq_n_s32(simde_vaddq_s32(lo, two), 2);
      hi = simde_vshrq_n_s32(simde_vaddq_s32(hi, two), 2);
      // The two saturating narrowings, to signed 16 bits and then to unsigned 8, do the work of
      // the clamp in Vert.
      const simde_int16x8_t s16 = simde_vcombine_s16(simde_vqmovn_s32(lo), simde_vqmovn_s32(hi));
      simde_vst1_u8(D + i, simde_vqmovun_s16(s16));
    }
  }
  for (; i < n; ++i) D[i] = Vert(R0[i], R1[i], b0, b1);
}

// Planes of one code: plane p takes byte order[p] of each pixel, or the grey
// sum of bytes g0, g1, g2 when grey is set.
struct Cvt {
  // Bytes from one source pixel to the next, which may exceed the number of planes: four-byte
  // pixels can fill three planes and drop the last byte.
  i32 bytes;
  i32 planes;
  // Only the first planes entries count, and none of them when grey is set; the rest are filler.
  i32 order[4];
  bool grey;
  i32 g[3];
};

// The one table of supported codes, shared by mcPixelFormatShape and mcCvtPixelToPlanes, so a new
// code is added here. An unknown code returns false and leaves *c unset, so callers must test the
// result before reading it.
bool CvtOf(u32 fmt, Cvt* c) {
  switch (fmt) {
    case 1: case 2: *c = {3, 3, {0, 1, 2, 0}, false, {0, 0, 0}}; return true;
    case 4: *c = {1, 1, {0, 0, 0, 0}, false, {0, 0, 0}}; return true;
    case 8: *c = {4, 4, {0, 1, 2, 3}, false, {0, 0, 0}}; return true;
    case 0x10002: case 0x20001: *c = {3, 3, {2, 1, 0, 0}, false, {0, 0, 0}}; return true;
    // One source byte repeated in three planes. CvtRun_NEON depends on one-byte layouts using byte
    // 0 for each plane, as it does not look at order for them.
    case 0x10004: case 0x20004: *c = {1, 3, {0, 0, 0, 0}, false, {0, 0, 0}}; return true;
    case 0x10008: *c = {4, 3, {0, 1, 2, 0}, false, {0, 0, 0}}; return true;
    case 0x20008: *c = {4, 3, {2, 1, 0, 0}, false, {0, 0, 0}}; return true;
    case 0x40001: *c = {3, 1, {0, 0, 0, 0}, true, {0, 1, 2}}; return true;
    case 0x40002: *c = {3, 1, {0, 0, 0, 0}, true, {2, 1, 0}}; return true;
    case 0x40008: *c = {4, 1, {0, 0, 0, 0}, true, {0, 1, 2}}; return true;
    default: return false;
  }
}

inline float GreyOf(const u8* px, const i32* g) {
  // The weights add up to 256, so the largest sum is 255 * 256 = 65280 and fits 16 bits. The shift
  // drops the fraction: bytes 10, 20, 30 give 770 + 3000 + 870 = 4640, and 4640 >> 8 = 18.
  const u16 s = static_cast<u16>(77 * px[g[0]] + 150 * px[g[1]] + 29 * px[g[2]]);
  return static_cast<float>(s >> 8);
}

// n pixels from index i0 into the planes.
void CvtRun_C(const u8* src, const Cvt& c, float* out, size_t P, size_t i0, size_t n) {
  // i0 is the index at which the vector loop stopped, or 0 when it did not run; both src and out
  // are still addressed from the start of the run.
  for (size_t i = i0; i < n; ++i) {
    const u8* px = src + i * c.bytes;
    if (c.grey) {
      out[i] = GreyOf(px, c.g);
    } else {
      for (i32 p = 0; p < c.planes; ++p) out[p * P + i] = static_cast<float>(px[c.order[p]]);
    }
  }
}

inline void Store8(float* d, simde_uint8x8_t v) {
  // Bytes widen in two steps, to 16 and then 32 bits, because the float conversion works on 32-bit
  // lanes.
  const simde_uint16x8_t w = simde_vmovl_u8(v);
  simde_vst1q_f32(d, simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_low_u16(w))));
  simde_vst1q_f32(d + 4, simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_high_u16(w))));
}

inline void StoreGrey8(float* d, simde_uint8x8_t a, simde_uint8x8_t b, simde_uint8x8_t c) {
  // Same weights and truncating shift as GreyOf, so a pixel gets the same grey value whether it
  // falls in a vector group or in the tail. The 16-bit lanes cannot overflow, as the sum stays at
  // or below 65280.
  simde_uint16x8_t s = simde_vmull_u8(a, simde_vdup_n_u8(77));
  s = simde_vmlal_u8(s, b, simde_vdup_n_u8(150));
  s = simde_vmlal_u8(s, c, simde_vdup_n_u8(29));
  s = simde_vshrq_n_u16(s, 8);
  simde_vst1q_f32(d, simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_low_u16(s))));
  simde_vst1q_f32(d + 4, simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_high_u16(s))));
}

// Whole groups of 8 pixels (16 for one-byte layouts); returns the first pixel
// not done.
size_t CvtRun_NEON(const u8* src, const Cvt& c, float* out, size_t P, size_t n) {
  size_t i = 0;
  if (c.bytes == 1) {
    for (; i + 16 <= n; i += 16) {
      const simde_uint8x16_t v = simde_vld1q_u8(src + i);
      for (i32 p = 0; p < c.planes; ++p) {
        Store8(out + p * P + i, simde_vget_low_u8(v));
        Store8(out + p * P + i + 8, simde_vget_high_u8(v));
      }
    }
    return i;
  }
  for (; i + 8 <= n; i += 8) {
    // Holds the pixel's bytes split by position, so that order and g can index it directly, as
    // CvtRun_C indexes px.
    simde_uint8x8_t ch[4];
    if (c.bytes == 3) {
      const simde_uint8x8x3_t v = simde_vld3_u8(src + i * 3);
      ch[0] = v.val[0];
      ch[1] = v.val[1];
      ch[2] = v.val[2];
      // Filler that leaves no element unset; the three-byte codes in CvtOf do not select index 3.
      ch[3] = v.val[0];
    } else {
      const simde_uint8x8x4_t v = simde_vld4_u8(src + i * 4);
      for (int k = 0; k < 4; ++k) ch[k] = v.val[k];
    }
    if (c.grey) {
      StoreGrey8(out + i, ch[c.g[0]], ch[c.g[1]], ch[c.g[2]]);
    } else {
      for (i32 p = 0; p < c.planes; ++p) Store8(out + p * P + i, ch[c.order[p]]);
    }
  }
  return i;
}

// Works in place on each plane. With both flags the result is k * (x - m), so a value of 130 with
// mean 128 and factor 0.5 becomes 1; with one flag only that step is done. A flag counts as set
// only when it equals 1.
u32 MeanNorm(McnnImage* img, const McnnMeanNorm* mn, bool first) {
  // Only the first variant tests the shape, and it does so before looking at the flags, so a
  // nonzero shape is an error even when neither step is wanted.
  if (first && mn->iMeanNormShape != 0) {
    MCNN_LOG("Mean Norm Data Shape Err: %d \n", mn->iMeanNormShape);
    return MCNN_MEANNORM_SHAPE;
  }
  const bool mean = mn->iMeanFlag == 1, norm = mn->iNormFlag == 1;
  if (!mean && !norm) return MCNN_OK;
  // An array is required only when its flag is set; the other pointer may be null because the
  // plane code below does not read it.
  if ((mean && !mn->pfMean) || (norm && !mn->pfNorm)) return MCNN_MEANNORM_SHAPE;
  const size_t n = static_cast<size_t>(img->iImgHgt) * img->iImgWth, P = static_cast<size_t>(img->iImgPitch);
  const bool neon = VlSimd_Path(VL_K_CNN_INPUT) == VL_PATH_NEON;
  auto plane = [&](i32 c) {
    float* x = img->pfImgData + c * P;
    // One mean and one factor per channel, so the arrays need at least iImgChnl entries.
    const float m = mean ? mn->pfMean[c] : 0.0f, k = norm ? mn->pfNorm[c] : 0.0f;
    size_t i = 0;
    if (neon) {
      const simde_float32x4_t mv = simde_vdupq_n_f32(m), kv = simde_vdupq_n_f32(k);
      for (; i + 4 <= n; i += 4) {
        const simde_float32x4_t v = simde_vld1q_f32(x + i);
        simde_vst1q_f32(x + i, mean && norm ? simde_vmulq_f32(kv, simde_vsubq_f32(v, mv))
                                            : mean ? simde_vsubq_f32(v, mv) : simde_vmulq_f32(v, kv));
      }
    }
    // Finishes the up to three values left by the vector loop, or the whole plane when the vector
    // path is off.
    for (; i < n; ++i) x[i] = mean && norm ? k * (x[i] - m) : mean ? x[i] - m : x[i] * k;
  };
  if (first) {
    // Four threads, or the layer's share of the processors when fewer.
    const i32 team = std::min<i32>(4, McnnTeam());
    McnnParallelRanges(
        img->iImgChnl,
        [&](i64 first, i64 end, i32) {
          for (i64 c = first; c < end; ++c) plane(static_cast<i32>(c));
        },
        team);
  } else {
    for (i32 c = 0; c < img->iImgChnl; ++c) plane(c);
  }
  return MCNN_OK;
}

// Checks the request, fills the output planes, then normalises them. Planar input is copied or
// widened directly; interleaved pixels are resized first if needed and then split into planes. The
// first flag selects the messages and the normalising variant.
u32 Layer(i32 srcC, i32 srcW, i32 srcH, u8* src, u32 fmt, u32 elem, McnnMeanNorm* mn, McnnImage* out, bool first) {
  const i32 W = out->iImgWth, H = out->iImgHgt, C = out->iImgChnl;
  const size_t P = static_cast<size_t>(out->iImgPitch);
  if (!src) return MCNN_RESIZE_U8_NULL;
  if (!out->pfImgData) return MCNN_CVT_NULL;
  if (fmt == PIXEL_R_G_B && (elem == 116 || elem == 1)) {
    if (srcW != W || srcH != H) {
      if (first)
        MCNN_LOG("Not Support PIXEL_R_G_B with resize.(InW:%d, OutW:%d, InH:%d, OutH:%d) \n", srcW, W, srcH, H);
      else
        MCNN_LOG(elem == 116 ? "Not Support PIXEL_R_G_B with resize. \n" : "Not Support PIXEL_R_G_B with resize \n");
      return MCNN_CVT_SIZE;
    }
    // The caller's planes must cover the output's.
    if (srcC < C) return MCNN_INPUT_FORMAT;
    // Source planes are packed hw values apart while output planes are P apart, so copying is done
    // channel by channel rather than in one block.
    const size_t hw = static_cast<size_t>(W) * H;
    for (i32 c = 0; c < C; ++c) {
      float* d = out->pfImgData + c * P;
      // Element type 116 is read as floats and copied unchanged; type 1 is read as bytes and
      // converted value by value.
      if (elem == 116) {
        std::memcpy(d, reinterpret_cast<const float*>(src) + c * hw, hw * sizeof(float));
      } else {
        const u8* s = src + c * hw;
        for (size_t i = 0; i < hw; ++i) d[i] = static_cast<float>(s[i]);
      }
    }
  } else {
    i32 bytes, planes;
    mcPixelFormatShape(fmt, &bytes, &planes);
    // The code decides how many bytes each pixel has and how many planes it
    // fills: the caller's pixels and the output must match it.
    if (bytes == 0 || bytes != srcC || planes != C) return MCNN_INPUT_FORMAT;
    u32 st;
    if (srcW != W || srcH != H) {
      // The resize writes srcC * W * H bytes here, so the output pitch must not be below W * H.
      // Resizing comes before the conversion because it works on interleaved bytes.
      u8* tmp = static_cast<u8*>(mcFastMalloc_Align16Byte(static_cast<u64>(srcC) * P));
      if (!tmp) return MCNN_INPUT_NO_MEMORY;
      st = mcResizeBilinearU8(src, srcC, srcW, srcH, tmp, W, H);
      if (st == MCNN_OK) st = mcCvtPixelToPlanes(tmp, W, H, fmt, out);
      // Released whatever the status, before st is tested, so a failed resize or conversion does
      // not leak the buffer.
      mcFastFree_Align16Byte(tmp);
    } else {
      st = mcCvtPixelToPlanes(src, srcW, srcH, fmt, out);
    }
    if (st != MCNN_OK) return st;
  }
  // Normalisation runs last since it expects float planes. Both variants compute the same formula;
  // the first spreads channels over a team, the other handles them in turn.
  const u32 st = first ? mcSubMeanAndNorm_neon(out, mn) : mcSubMeanAndNorm_st(out, mn);
  if (st != MCNN_OK) MCNN_LOG("mcSubMeanAndNorm_neon Err: %x \n", st);
  return st;
}

}  // namespace

// Unknown codes give 0 for both values instead of an error; Layer rejects a zero byte count, while
// ProtoInpImg uses zero planes to skip its channel comparison.
void mcPixelFormatShape(u32 iPixFmt, i32* srcBytes, i32* planes) {
  Cvt c;
  if (!CvtOf(iPixFmt, &c)) {
    *srcBytes = 0;
    *planes = 0;
    return;
  }
  *srcBytes = c.bytes;
  *planes = c.planes;
}

u32 mcResizeBilinearU8(const u8* src, i32 channels, i32 srcW, i32 srcH, u8* dst, i32 dstW, i32 dstH) {
  if (!src || !dst) return MCNN_RESIZE_U8_NULL;
  if (channels != 1 && channels != 3 && channels != 4) {
    std::printf("input_channel = %d : not implemented!\n", channels);
    return MCNN_RESIZE_U8_CHANNELS;
  }
  // The source must have two samples per axis because each output blends an index with its
  // successor.
  if (srcW < 2 || srcH < 2 || dstW < 1 || dstH < 1) return MCNN_RESIZE_U8_SMALL;
  const i32 cn = channels, rowN = dstW * cn;
  // One block: column offsets and weights, row indices and weights, two rows.
  const size_t bytes = static_cast<size_t>(dstW) * (sizeof(i32) + 2 * sizeof(i16)) +
                       static_cast<size_t>(dstH) * (sizeof(i32) + 2 * sizeof(i16)) + 2 * rowN * sizeof(i32) + 64;
  u8* block = static_cast<u8*>(mcFastMalloc_Align16Byte(bytes));
  if (!block) return MCNN_INPUT_NO_MEMORY;
  // The 32-bit tables come first and the 16-bit ones after, so every array is aligned for its type
  // without padding between them. The spare bytes in the size cover the rounding ahead of the two
  // rows.
  i32* sx = reinterpret_cast<i32*>(block);
  i32* sy = sx + dstW;
  i16* a0 = reinterpret_cast<i16*>(sy + dstH);
  i16* a1 = a0 + dstW;
  i16* b0 = a1 + dstW;
  i16* b1 = b0 + dstH;
  // Rows start on a 4-byte boundary after the 16-bit weights.
  i32* rows0 = reinterpret_cast<i32*>(reinterpret_cast<uintptr_t>(b1 + dstH + 1) & ~static_cast<uintptr_t>(3));
  // rows[0] holds the upper source row and rows[1] the lower one; swapping the pointers reuses a
  // row without copying it.
  i32* rows[2] = {rows0, rows0 + rowN};
  Table(srcW, dstW, sx, a0, a1);
  Table(srcH, dstH, sy, b0, b1);
  const bool neon = VlSimd_Path(VL_K_CNN_INPUT) == VL_PATH_NEON;
  const size_t srcRow = static_cast<size_t>(srcW) * cn;
  // Row indices start at 0 or above, so prev + 1 = -1 cannot match and the first output row fills
  // both buffers.
  i32 prev = -2;
  for (i32 dy = 0; dy < dstH; ++dy) {
    const i32 y = sy[dy];
    // When the source position moves down by exactly one row, the old lower row becomes the new
    // upper one and only one pass is needed. Other steps, including a repeated index, recompute
    // both. Enlarging 4 rows to 8 gives indices 0, 0, 0, 1, 1, 2, 2, 2, so the fourth and sixth
    // rows take the short way.
    if (y == prev + 1) {
      std::swap(rows[0], rows[1]);
      HPass(src + static_cast<size_t>(y + 1) * srcRow, rows[1], dstW, cn, sx, a0, a1);
    } else {
      HPass(src + static_cast<size_t>(y) * srcRow, rows[0], dstW, cn, sx, a0, a1);
      HPass(src + static_cast<size_t>(y + 1) * srcRow, rows[1], dstW, cn, sx, a0, a1);
    }
    prev = y;
    VPass(rows[0], rows[1], dst + static_cast<size_t>(dy) * rowN, rowN, b0[dy], b1[dy], neon);
  }
  mcFastFree_Align16Byte(block);
  return MCNN_OK;
}

// The output must already have the size of the pixels, as nothing is scaled here. The caller must
// also supply planes for the code: c.planes planes are written at iImgPitch steps, and iImgChnl is
// not consulted.
u32 mcCvtPixelToPlanes(const u8* src, i32 W, i32 H, u32 iPixFmt, McnnImage* out) {
  if (out->iImgHgt != H || out->iImgWth != W) return MCNN_CVT_SIZE;
  Cvt c;
  if (!out->pfImgData) return MCNN_CVT_NULL;
  if (!CvtOf(iPixFmt, &c)) return MCNN_INPUT_FORMAT;
  const size_t n = static_cast<size_t>(W) * H, P = static_cast<size_t>(out->iImgPitch);
  const bool neon = VlSimd_Path(VL_K_CNN_INPUT) == VL_PATH_NEON;
  // Pixels convert apart from each other: a team of up to four (the input
  // layer's count) splits them in runs of whole 16-pixel blocks once the
  // conversion is worth a split (a value written is 8 work units), each run
  // with the vector blocks and the plain tail it would have alone.
  constexpr size_t kBlock = 16;
  // Rounded up so that a partial block is counted: 45 pixels make 3 blocks.
  const i64 blocks = static_cast<i64>((n + kBlock - 1) / kBlock);
  const u64 work = 8 * static_cast<u64>(n) * static_cast<u64>(c.planes);
  // The team is limited by 4, by the layer's threads and by the amount of work; the quotient falls
  // to 0 for small images.
  const i32 team = static_cast<i32>(std::min<u64>(std::min<i32>(4, McnnTeam()), work / (2 * kMcnnWorkPerThread)));
  McnnParallelRanges(
      blocks,
      [&](i64 b0, i64 b1, i32) {
        // Cutting the end at n matters only for the last block: with 45 pixels it covers 32 to 45,
        // where a three-byte layout gets 8 pixels from the vector loop and 5 from the tail.
        const size_t a = static_cast<size_t>(b0) * kBlock, e = std::min(n, static_cast<size_t>(b1) * kBlock);
        const u8* s = src + a * static_cast<size_t>(c.bytes);
        // Only the start moves by a; the plane pitch stays P, so plane p of the run begins at p *
        // P + a of the whole image.
        float* o = out->pfImgData + a;
        const size_t done = neon ? CvtRun_NEON(s, c, o, P, e - a) : 0;
        CvtRun_C(s, c, o, P, done, e - a);
      },
      team);
  return MCNN_OK;
}

u32 mcSubMeanAndNorm_neon(McnnImage* img, const McnnMeanNorm* mn) { return MeanNorm(img, mn, true); }
u32 mcSubMeanAndNorm_st(McnnImage* img, const McnnMeanNorm* mn) { return MeanNorm(img, mn, false); }

u32 mcInpImgInter(i32 iSrcChnl, i32 iSrcWth, i32 iSrcHgt, u8* pvdSrcData, u32 iPixFmt, u32 iElemType,
                  McnnMeanNorm* stMeanNorm, McnnImage* stOutImg) {
  return Layer(iSrcChnl, iSrcWth, iSrcHgt, pvdSrcData, iPixFmt, iElemType, stMeanNorm, stOutImg, true);
}

// Differs from mcInpImgInter in the normalising variant and the messages; mcCvtPixelToPlanes may
// still split its work over a team.
u32 mcInpImgInter_st(i32 iSrcChnl, i32 iSrcWth, i32 iSrcHgt, u8* pvdSrcData, u32 iPixFmt, u32 iElemType,
                     McnnMeanNorm* stMeanNorm, McnnImage* stOutImg) {
  return Layer(iSrcChnl, iSrcWth, iSrcHgt, pvdSrcData, iPixFmt, iElemType, stMeanNorm, stOutImg, false);
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoInpImg(McnnProtoCtx* c) {
  McnnLayerUnit* u = c->unit;
  McnnInpImgParam* p = static_cast<McnnInpImgParam*>(c->record);
  MCNN_TRY(AddOutput(c));
  // The pitch is written before Out(u) is assigned to p->stOutImg below, so keep these steps in
  // this order.
  c->nextOut[-1].iImgPitch = McnnPitchOf(Out(u).iImgHgt, Out(u).iImgWth);
  p->stOutImg = Out(u);
  // The caller must describe exactly as many inputs as the net declares, and one of them must
  // match this layer's image.
  if (c->inputCount != static_cast<u32>(c->net->iNetInpImgNum)) {
    MCNN_LOG("Input Image Num Err: %d %d \n", c->inputCount, c->net->iNetInpImgNum);
    return MCNN_ERR_MODEL;
  }
  const SuperNetInpInf* e = InputEntry(c->net, u, c->inputCount, c->inputs);
  if (!e) {
    MCNN_LOG("No Matched Input Image ID \n");
    return MCNN_ERR_MODEL;
  }
  p->iPixFmt = e->iPixFmt;
  p->stMeanNorm.iMeanFlag = e->iMeanFlag;
  p->stMeanNorm.iNormFlag = e->iNormFlag;
  // Loading accepts shapes 0, 1 and 2; mcSubMeanAndNorm_neon later accepts only 0.
  if (e->iMeanNormShape < 0 || e->iMeanNormShape >= 3) {
    MCNN_LOG("Input Image Mean/Norm Data Err \n");
    return MCNN_ERR_MODEL;
  }
  p->stMeanNorm.iMeanNormShape = e->iMeanNormShape;
  // Per-channel values: one per plane of the entry's pixel format (the
  // descriptor's arrays hold that many; an image of more channels would
  // read past them).
  i32 bytes, planes;
  mcPixelFormatShape(p->iPixFmt, &bytes, &planes);
  // The comparison applies only to per-channel data that is really used, and formats CvtOf does
  // not know are let through because they report zero planes.
  if ((e->iMeanFlag == 1 || e->iNormFlag == 1) && e->iMeanNormShape == 0 && planes != 0 &&
      planes != Out(u).iImgChnl) {
    MCNN_LOG("Input Image Mean/Norm Data Err \n");
    return MCNN_ERR_MODEL;
  }
  return MCNN_OK;
}

// Must agree with what WeightsInpImg copies: n floats of 4 bytes for each flag that is set. With n
// = 3 and both flags that is 24 bytes. It reads the shape and flags that ProtoInpImg stored, so it
// has to run after it.
u64 ParamBytesInpImg(const McnnNet*, const McnnLayerUnit* u, u32, const SuperNetInpInf*) {
  const void* rec = u->pvdLayerParam;
  const McnnInpImgParam* p = static_cast<const McnnInpImgParam*>(rec);
  const i64 n = MeanNormCount(Out(u), p->stMeanNorm.iMeanNormShape);
  return 4u * static_cast<u64>(n) *
         ((p->stMeanNorm.iMeanFlag == 1 ? 1u : 0u) + (p->stMeanNorm.iNormFlag == 1 ? 1u : 0u));
}

// The values come from the caller's input entry, not from the weight reader, whose parameter is
// unnamed. Mean is copied before norm, and a refused copy ends loading with the length error.
u32 WeightsInpImg(McnnNet* net, McnnLayerUnit* u, McnnWeightReader*, McnnParamWriter* pw, u32 inputCount,
                  const SuperNetInpInf* inputs) {
  void* rec = u->pvdLayerParam;
  const u32 bad = MCNN_ERR_WEIGHT_LENGTH;
  McnnInpImgParam* p = static_cast<McnnInpImgParam*>(rec);
  const SuperNetInpInf* e = InputEntry(net, u, inputCount, inputs);
  if (!e) return MCNN_ERR_MODEL;
  const u64 n = static_cast<u64>(MeanNormCount(Out(u), p->stMeanNorm.iMeanNormShape));
  if (p->stMeanNorm.iMeanFlag == 1 && !pw->Copy(e->pfMean, n, &p->stMeanNorm.pfMean)) return bad;
  if (p->stMeanNorm.iNormFlag == 1 && !pw->Copy(e->pfNorm, n, &p->stMeanNorm.pfNorm)) return bad;
  return MCNN_OK;
}

// Refreshes the source fields of the record from the images of this forward. The pixel format and
// the mean and norm settings stay as loaded.
u32 BindInpImg(McnnNet* net, McnnLayerUnit* u, i32, i32 inputCount, const SuperNetImg* inputs) {
  void* rec = u->pvdLayerParam;
  McnnInpImgParam* p = static_cast<McnnInpImgParam*>(rec);
  p->stOutImg = Out(u);
  const SuperNetImg* e = nullptr;
  // Names are turned into IDs through the net's table and compared with this layer's output image.
  // 0xFFFFFFFF marks a name without an ID and is skipped; the first match ends the search.
  for (i32 k = 0; k < inputCount && !e; ++k) {
    const u32 id = mcGetImgIDByName(inputs[k].acImgName, net->iNetInpImgNum, net->pstNetInputImgIDMapTable);
    if (id != 0xFFFFFFFFu && id == McnnImgId(Out(u).iImgID)) e = &inputs[k];
  }
  if (!e) {
    MCNN_LOG("No Matching Input Image\n");
    return MCNN_ERR_PLACEMENT;
  }
  p->iSrcChnl = e->iImgChnl;
  p->iSrcWth = e->iImgWth;
  p->iSrcHgt = e->iImgHgt;
  p->iElemType = static_cast<u32>(e->iElemType);
  // Only the pointer is kept, so the caller's pixels must stay valid until the layer has run.
  p->pvdSrcData = e->pvdData;
  return MCNN_OK;
}

u32 PlanInpImg(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return OwnNodes(l, u);
}

}  // namespace

// The entries are matched by position, so their order and the null slots must follow the
// declaration of McnnLayerOps.
const McnnLayerOps kMcnnLayerOpsInpImg = {
    sizeof(McnnInpImgParam), "InpImg Layer Init Err: %d \n", "InpImg Param Set Err: %x \n", ProtoInpImg,
    ParamBytesInpImg, WeightsInpImg, "mcPreExeInpImgSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindInpImg, nullptr,
    PlanInpImg};
