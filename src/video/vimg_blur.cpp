#include "video/vimg_blur.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "platform/mmem.h"
#include "video/vimg_frame.h"
#include "video/vimg_sample.h"

namespace {

// The five separable kernels: radius K, channels C of the plane, taps,
// whether a tap outside the row takes the centre sample (else the edge one),
// and the final shift (the total weight is 2^shift).
struct BlurY5 {
  static constexpr i32 K = 2, C = 1, kShift = 8;
  static constexpr bool kCentre = false;
  static constexpr u16 kTaps[5] = {1, 4, 6, 4, 1};
  static constexpr VlKernelId kId = VL_K_VIDEO_BLUR_Y5;
};
struct BlurY7 {
  static constexpr i32 K = 3, C = 1, kShift = 16;
  static constexpr bool kCentre = true;
  static constexpr u16 kTaps[7] = {8, 28, 56, 72, 56, 28, 8};
  static constexpr VlKernelId kId = VL_K_VIDEO_BLUR_Y7;
};
struct BlurY9 {
  static constexpr i32 K = 4, C = 1, kShift = 16;
  static constexpr bool kCentre = true;
  static constexpr u16 kTaps[9] = {4, 13, 30, 51, 60, 51, 30, 13, 4};
  static constexpr VlKernelId kId = VL_K_VIDEO_BLUR_Y9;
};
struct BlurUv3 {
  static constexpr i32 K = 1, C = 2, kShift = 4;
  static constexpr bool kCentre = false;
  static constexpr u16 kTaps[3] = {1, 2, 1};
  static constexpr VlKernelId kId = VL_K_VIDEO_BLUR_UV3;
};
struct BlurUv5 {
  static constexpr i32 K = 2, C = 2, kShift = 8;
  static constexpr bool kCentre = false;
  static constexpr u16 kTaps[5] = {1, 4, 6, 4, 1};
  static constexpr VlKernelId kId = VL_K_VIDEO_BLUR_UV5;
};

// Sum of the horizontal taps at sample x, channel c, near a row end.
template <class B>
u16 HorizAt(const u8* s, i32 W, i32 x, i32 c) {
  u32 sum = 0;
  for (i32 j = -B::K; j <= B::K; ++j) {
    i32 i = x + j;
    if (i < 0 || i >= W) i = B::kCentre ? x : (i < 0 ? 0 : W - 1);
    sum += B::kTaps[j + B::K] * s[B::C * i + c];
  }
  return static_cast<u16>(sum);
}

// Interior values [i0, i1) (value index i = C * x + c), all taps inside.
// Every partial sum stays below 256 * 255, so 16-bit lanes hold them (the
// compiler then vectorises eight values a step).
template <class B>
void HorizInner_C(const u8* __restrict s, u16* __restrict out, i32 i0, i32 i1) {
  for (i32 i = i0; i < i1; ++i) {
    u16 sum = static_cast<u16>(B::kTaps[B::K] * s[i]);
    for (i32 j = 1; j <= B::K; ++j)
      sum = static_cast<u16>(sum + B::kTaps[B::K + j] * static_cast<u16>(s[i - B::C * j] + s[i + B::C * j]));
    out[i] = sum;
  }
}

// Whole blocks of 16 values from i0 on; returns the first value not done.
// The taps are symmetric, so each pair of mirrored samples takes one widening
// add and one multiply-accumulate.
template <class B>
i32 HorizInner_NEON(const u8* s, u16* out, i32 i0, i32 i1) {
  i32 i = i0;
  for (; i + 16 <= i1; i += 16) {
    const simde_uint8x16_t c = simde_vld1q_u8(s + i);
    simde_uint16x8_t lo = simde_vmulq_n_u16(simde_vmovl_u8(simde_vget_low_u8(c)), B::kTaps[B::K]);
    simde_uint16x8_t hi = simde_vmulq_n_u16(simde_vmovl_u8(simde_vget_high_u8(c)), B::kTaps[B::K]);
    for (i32 j = 1; j <= B::K; ++j) {
      const simde_uint8x16_t l = simde_vld1q_u8(s + i - B::C * j), r = simde_vld1q_u8(s + i + B::C * j);
      lo = simde_vmlaq_n_u16(lo, simde_vaddl_u8(simde_vget_low_u8(l), simde_vget_low_u8(r)), B::kTaps[B::K + j]);
      hi = simde_vmlaq_n_u16(hi, simde_vaddl_u8(simde_vget_high_u8(l), simde_vget_high_u8(r)), B::kTaps[B::K + j]);
    }
    simde_vst1q_u16(out + i, lo);
    simde_vst1q_u16(out + i + 8, hi);
  }
  return i;
}

template <class B>
void RowFilter(const u8* s, i32 W, u16* out, bool neon) {
  constexpr i32 K = B::K, C = B::C;
  if (W < 2 * K + 1) {
    for (i32 x = 0; x < W; ++x)
      for (i32 c = 0; c < C; ++c) out[C * x + c] = HorizAt<B>(s, W, x, c);
    return;
  }
  for (i32 x = 0; x < K; ++x)
    for (i32 c = 0; c < C; ++c) {
      out[C * x + c] = HorizAt<B>(s, W, x, c);
      out[C * (W - 1 - x) + c] = HorizAt<B>(s, W, W - 1 - x, c);
    }
  const i32 i1 = C * (W - K);
  const i32 i = neon ? HorizInner_NEON<B>(s, out, C * K, i1) : C * K;
  HorizInner_C<B>(s, out, i, i1);
}

// Vertical taps over the ring rows r[0 .. 2K] into bytes, values [x0, n).
// With a total weight of at most 2^8 each way the sums (255 * 256 + 128 at
// most) fit 16 bits. The wide kernels (2^16) split each row value h into
// 256 * hi + lo and sum both parts in 16 bits: with H = sum t * hi and
// L = sum t * lo, (256 H + L + 32768) >> 16 = (H + (L >> 8) + 128) >> 8, and
// H + L / 256 is at most 65280 (each h is at most 256 * 255), so the last sum
// stays below 2^16 too.
template <class B>
void Vert_C(const u16* const* r, u8* __restrict d, i32 x0, i32 n) {
  const u16* __restrict rows[2 * B::K + 1];
  for (i32 k = 0; k <= 2 * B::K; ++k) rows[k] = r[k];
  if constexpr (B::kShift <= 8) {
    constexpr u16 round = static_cast<u16>(1u << (B::kShift - 1));
    for (i32 x = x0; x < n; ++x) {
      u16 sum = round;
      for (i32 k = 0; k <= 2 * B::K; ++k) sum = static_cast<u16>(sum + B::kTaps[k] * rows[k][x]);
      d[x] = static_cast<u8>(sum >> B::kShift);
    }
  } else {
    static_assert(B::kShift == 16, "wide kernels weigh 2^16");
    for (i32 x = x0; x < n; ++x) {
      u16 hi = 0, lo = 0;
      for (i32 k = 0; k <= 2 * B::K; ++k) {
        hi = static_cast<u16>(hi + B::kTaps[k] * static_cast<u16>(rows[k][x] >> 8));
        lo = static_cast<u16>(lo + B::kTaps[k] * static_cast<u16>(rows[k][x] & 0xFF));
      }
      d[x] = static_cast<u8>(static_cast<u16>(hi + (lo >> 8) + 128) >> 8);
    }
  }
}

// Blocks of 8 values. A total weight of at most 2^8 each way keeps every sum
// within 16 bits (255 * 256 + 128 at most); the wide kernels accumulate in
// 32 bits. The rounding narrowing shifts add half the weight.
template <class B>
i32 Vert_NEON(const u16* const* r, u8* d, i32 n) {
  i32 x = 0;
  if constexpr (B::kShift <= 8) {
    for (; x + 8 <= n; x += 8) {
      simde_uint16x8_t acc = simde_vmulq_n_u16(simde_vld1q_u16(r[0] + x), B::kTaps[0]);
      for (i32 k = 1; k <= 2 * B::K; ++k) acc = simde_vmlaq_n_u16(acc, simde_vld1q_u16(r[k] + x), B::kTaps[k]);
      simde_vst1_u8(d + x, simde_vrshrn_n_u16(acc, B::kShift));
    }
    return x;
  }
  for (; x + 8 <= n; x += 8) {
    simde_uint32x4_t lo = simde_vdupq_n_u32(0), hi = simde_vdupq_n_u32(0);
    for (i32 k = 0; k <= 2 * B::K; ++k) {
      const simde_uint16x8_t v = simde_vld1q_u16(r[k] + x);
      lo = simde_vmlal_n_u16(lo, simde_vget_low_u16(v), B::kTaps[k]);
      hi = simde_vmlal_n_u16(hi, simde_vget_high_u16(v), B::kTaps[k]);
    }
    const simde_uint16x8_t s = simde_vcombine_u16(simde_vrshrn_n_u32(lo, 16), simde_vrshrn_n_u32(hi, 16));
    simde_vst1_u8(d + x, simde_vmovn_u16(s));
  }
  return x;
}

template <class B>
void Vert(const u16* const* r, u8* d, i32 n, bool neon) {
  Vert_C<B>(r, d, neon ? Vert_NEON<B>(r, d, n) : 0, n);
}

// Rows [b, e) of a blur over W samples x H rows: the ring starts with the
// rows b - K .. b + K - 1 (clamped), then each output row adds row y + K in
// the oldest slot.
template <class B>
void BlurRows(const u8* src, i32 W, i32 H, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch, i32 b, i32 e, bool neon) {
  if (b >= e || W < 1) return;
  constexpr i32 K = B::K, N = 2 * K + 1;
  const i32 n = B::C * W;
  u16* ring[N];
  for (i32 k = 0; k < N; ++k) ring[k] = scratch + static_cast<size_t>(k) * n;
  auto row = [&](i32 y) {
    y = y < 0 ? 0 : (y >= H ? H - 1 : y);
    return src + static_cast<size_t>(srcPitch) * y;
  };
  for (i32 k = 0; k < 2 * K; ++k) RowFilter<B>(row(b - K + k), W, ring[k], neon);
  for (i32 y = b; y < e; ++y) {
    RowFilter<B>(row(y + K), W, ring[2 * K], neon);
    Vert<B>(ring, dst + static_cast<size_t>(dstPitch) * y, n, neon);
    u16* t = ring[0];
    for (i32 k = 0; k < 2 * K; ++k) ring[k] = ring[k + 1];
    ring[2 * K] = t;
  }
}

struct BlurRec {
  VlRowBand rows;
  i32 band;
  const u8* src;
  i32 width;  // samples: pixels, or pairs
  i32 height;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  u16* scratch;  // the band's ring
};

// A band's rows on the path its kernel takes now.
template <class B>
void Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch, i32 b, i32 e) {
  BlurRows<B>(src, width, height, srcPitch, dst, dstPitch, scratch, b, e, VlSimd_Path(B::kId) == VL_PATH_NEON);
}

template <class B>
void BlurTask(void* record) {
  const BlurRec& r = *static_cast<const BlurRec*>(record);
  Rows<B>(r.src, r.width, r.height, r.srcPitch, r.dst, r.dstPitch, r.scratch, r.rows.first, r.rows.end);
}

template <class B>
i32 Blur(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst, void (*task)(void*)) {
  if (!ctx || !src || !dst) return VL_BAD_ARG;
  const i32 p = B::C == 1 ? 0 : 1;
  if (!src->pu8Plane[p] || !dst->pu8Plane[p]) return VL_BAD_ARG;
  if (src->iWidth != dst->iWidth || src->iHeight != dst->iHeight) return VL_BAD_ARG;
  const i32 W = B::C == 1 ? src->iWidth : src->iWidth / 2;
  const i32 H = B::C == 1 ? src->iHeight : src->iHeight / 2;
  if (nBands < 1 || W < 1 || H < 1) return VL_OK;
  const size_t slice = static_cast<size_t>(2 * B::K + 1) * B::C * W;  // u16 values of one ring
  const size_t slices = ctx->pu16KernelScratch ? ctx->uKernelScratchBytes / (slice * sizeof(u16)) : 0;
  if (slices < 1) return VL_NO_MEMORY;
  const i32 bands = slices < static_cast<size_t>(nBands) ? static_cast<i32>(slices) : nBands;
  const BlurRec proto{{}, 0, src->pu8Plane[p], W, H, src->iPitch[p], dst->pu8Plane[p], dst->iPitch[p], nullptr};
  u16* scratch = ctx->pu16KernelScratch;
  return VideoImg_RunJobBands(ctx, ctx->pstKernelPool, static_cast<size_t>(B::C) * W * H, task, proto, H, bands, 1, 0,
                              [&](BlurRec& r, void*) { r.scratch = scratch + slice * r.band; });
}

// ---- box mean ----

struct BoxRec {
  VlRowBand rows;
  i32 band;
  i32 width;
  i32 height;
  const u8* src;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  i32 radius;
  u32* rowBuffer;
};

}  // namespace

size_t VideoImg_BoxMeanRowBufferBytes(i32 width, i32 radius) {
  return (2 * (static_cast<size_t>(width) + 2 * static_cast<size_t>(radius)) + 101) * sizeof(u32);
}

// ---- named rows ----

void VideoImg_RowFilterY5(const u8* s, i32 width, u16* out, bool neon) { RowFilter<BlurY5>(s, width, out, neon); }
void VideoImg_RowFilterY7(const u8* s, i32 width, u16* out, bool neon) { RowFilter<BlurY7>(s, width, out, neon); }
void VideoImg_RowFilterY9(const u8* s, i32 width, u16* out, bool neon) { RowFilter<BlurY9>(s, width, out, neon); }
void VideoImg_RowFilterUv3(const u8* s, i32 pairs, u16* out, bool neon) { RowFilter<BlurUv3>(s, pairs, out, neon); }
void VideoImg_RowFilterUv5(const u8* s, i32 pairs, u16* out, bool neon) { RowFilter<BlurUv5>(s, pairs, out, neon); }
void VideoImg_ColFilterY7(const u16* const* ring, i32 n, u8* dst, bool neon) { Vert<BlurY7>(ring, dst, n, neon); }
void VideoImg_ColFilterY9(const u16* const* ring, i32 n, u8* dst, bool neon) { Vert<BlurY9>(ring, dst, n, neon); }
void VideoImg_ColFilterUv5(const u16* const* ring, i32 n, u8* dst, bool neon) { Vert<BlurUv5>(ring, dst, n, neon); }

void VideoImg_BlurY5Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                         i32 rowBegin, i32 rowEnd) {
  Rows<BlurY5>(src, width, height, srcPitch, dst, dstPitch, scratch, rowBegin, rowEnd);
}
void VideoImg_BlurY7Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                         i32 rowBegin, i32 rowEnd) {
  Rows<BlurY7>(src, width, height, srcPitch, dst, dstPitch, scratch, rowBegin, rowEnd);
}
void VideoImg_BlurY9Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                         i32 rowBegin, i32 rowEnd) {
  Rows<BlurY9>(src, width, height, srcPitch, dst, dstPitch, scratch, rowBegin, rowEnd);
}
void VideoImg_BlurUv3Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                          i32 rowBegin, i32 rowEnd) {
  Rows<BlurUv3>(src, width, height, srcPitch, dst, dstPitch, scratch, rowBegin, rowEnd);
}
void VideoImg_BlurUv5Rows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, u16* scratch,
                          i32 rowBegin, i32 rowEnd) {
  Rows<BlurUv5>(src, width, height, srcPitch, dst, dstPitch, scratch, rowBegin, rowEnd);
}

void VideoImg_BlurY5Task(void* record) { BlurTask<BlurY5>(record); }
void VideoImg_BlurY7Task(void* record) { BlurTask<BlurY7>(record); }
void VideoImg_BlurY9Task(void* record) { BlurTask<BlurY9>(record); }
void VideoImg_BlurUv3Task(void* record) { BlurTask<BlurUv3>(record); }
void VideoImg_BlurUv5Task(void* record) { BlurTask<BlurUv5>(record); }

i32 VideoImg_BlurY5(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst) {
  return Blur<BlurY5>(ctx, nBands, src, dst, VideoImg_BlurY5Task);
}
i32 VideoImg_BlurY7(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst) {
  return Blur<BlurY7>(ctx, nBands, src, dst, VideoImg_BlurY7Task);
}
i32 VideoImg_BlurY9(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst) {
  return Blur<BlurY9>(ctx, nBands, src, dst, VideoImg_BlurY9Task);
}
i32 VideoImg_BlurUv3(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst) {
  return Blur<BlurUv3>(ctx, nBands, src, dst, VideoImg_BlurUv3Task);
}
i32 VideoImg_BlurUv5(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* src, ImageFrame* dst) {
  return Blur<BlurUv5>(ctx, nBands, src, dst, VideoImg_BlurUv5Task);
}

// The window sums come from column sums of the padded rows (each padded
// column k holds source column clamp(k - r)): their prefix sums give each
// window as one difference, and per output row one pass adds row y + r + 1
// and takes away row y - r. The sums are the exact integers of the
// prefix-sum formulation, and sum * f stays below 255 * 2^22 < 2^32 for every
// radius. Only the prefix pass runs serially; the column update and the
// output pass vectorise.
void VideoImg_BoxMeanRows(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, i32 radius,
                          u32* rowBuffer, i32 rowBegin, i32 rowEnd) {
  if (rowBegin >= rowEnd || width < 1) return;
  const i32 r = radius, W = width, P = width + 2 * radius, span = 2 * radius + 1;
  const u32 side = static_cast<u32>(span);
  const u32 f = (1u << 22) / (side * side);
  u32* __restrict col = rowBuffer;
  u32* __restrict pre = rowBuffer + P;
  auto row = [&](i32 y) {
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return src + static_cast<size_t>(srcPitch) * y;
  };
  for (i32 k = 0; k < P; ++k) col[k] = 0;
  for (i32 yy = rowBegin - r; yy <= rowBegin + r; ++yy) {
    const u8* s = row(yy);
    for (i32 k = 0; k < r; ++k) col[k] += s[0];
    for (i32 x = 0; x < W; ++x) col[r + x] += s[x];
    for (i32 k = r + W; k < P; ++k) col[k] += s[W - 1];
  }
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    u32 run = 0;
    pre[0] = 0;
    for (i32 k = 0; k < P; ++k) pre[k + 1] = run += col[k];
    u8* __restrict d = dst + static_cast<size_t>(dstPitch) * y;
    for (i32 x = 0; x < W; ++x) d[x] = static_cast<u8>(((pre[x + span] - pre[x]) * f + (1u << 21)) >> 22);
    if (y + 1 == rowEnd) break;
    const u8* __restrict in = row(y + r + 1);
    const u8* __restrict out = row(y - r);
    if (in == out) continue;
    for (i32 k = 0; k < r; ++k) col[k] += static_cast<u32>(in[0]) - out[0];
    for (i32 x = 0; x < W; ++x) col[r + x] += static_cast<u32>(in[x]) - out[x];
    for (i32 k = r + W; k < P; ++k) col[k] += static_cast<u32>(in[W - 1]) - out[W - 1];
  }
}

void VideoImg_BoxMeanTask(void* record) {
  const BoxRec& b = *static_cast<const BoxRec*>(record);
  VideoImg_BoxMeanRows(b.src, b.width, b.height, b.srcPitch, b.dst, b.dstPitch, b.radius, b.rowBuffer, b.rows.first,
                       b.rows.end);
}

i32 VideoImg_BoxMean(VideoRefocusCtx* ctx, WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch,
                     u8* dst, i32 dstPitch, i32 radius) {
  if (!ctx || !src || !dst || radius < 0) return VL_BAD_ARG;
  if (width < 1 || height < 1) return VL_OK;
  const BoxRec proto{{}, 0, width, height, src, srcPitch, dst, dstPitch, radius, nullptr};
  return VideoImg_RunJobBands(ctx, pool, static_cast<size_t>(width) * height, VideoImg_BoxMeanTask, proto, height, 8, 1,
                              VideoImg_BoxMeanRowBufferBytes(width, radius),
                              [](BoxRec& b, void* extra) { b.rowBuffer = static_cast<u32*>(extra); });
}

i32 VideoImg_BlurAndExpand(VideoRefocusCtx* ctx) {
  if (!ctx || !ctx->pstQuarter || !ctx->pstQuarterBlurred || !ctx->pstHalfBlurred) return VL_BAD_ARG;
  const ImageFrame* q = ctx->pstQuarter;
  ImageFrame* qb = ctx->pstQuarterBlurred;
  ImageFrame* hb = ctx->pstHalfBlurred;
  i32 r;
  if (ctx->iBgKernelSet == 0) {
    r = VideoImg_BlurY5(ctx, 8, q, qb);
    if (r == VL_OK) r = VideoImg_BlurUv3(ctx, 8, q, qb);
  } else if (ctx->iBgKernelSet == 2) {
    r = VideoImg_BlurY9(ctx, 8, q, qb);
    if (r == VL_OK) r = VideoImg_BlurUv5(ctx, 8, q, qb);
  } else {
    r = VideoImg_BlurY7(ctx, 8, q, qb);
    if (r == VL_OK) r = VideoImg_BlurUv3(ctx, 8, q, qb);
  }
  if (r != VL_OK) return r;
  const i32 qw = qb->iWidth, qh = qb->iHeight, hw = hb->iWidth, hh = hb->iHeight;
  if (qw < 1 || qh < 1) return VL_OK;
  if ((hw != 2 * qw && hw != 2 * qw + 1) || (hh != 2 * qh && hh != 2 * qh + 1) || !hb->pu8Plane[0] ||
      !hb->pu8Plane[1] || !qb->pu8Plane[0] || !qb->pu8Plane[1])
    return VL_BAD_ARG;
  // The doubling's bands take two scratch rows of the destination width each.
  const size_t need = (ctx->pstKernelPool ? 8u : 1u) * 2u * static_cast<size_t>(hw) * sizeof(u16);
  if (!ctx->pu16KernelScratch || ctx->uKernelScratchBytes < need) return VL_NO_MEMORY;
  VideoImg_Upsample2xBilinear(ctx->pstKernelPool, 8, qb->pu8Plane[0], qw, qh, qb->iPitch[0], hb->pu8Plane[0], hw, hh,
                              hb->iPitch[0], ctx->pu16KernelScratch);
  VideoImg_Upsample2xMidUv(ctx->pstKernelPool, 8, qb->pu8Plane[1], qw / 2, qh / 2, qb->iPitch[1], hb->pu8Plane[1],
                           hw / 2, hh / 2, hb->iPitch[1]);
  return VL_OK;
}
