#include "video/vimg_blend.h"

#include <simde/arm/neon.h>

#include <opencv2/core.hpp>

#include "common/simd_switch.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_percentile.h"
#include "video/vimg_frame.h"

namespace {

inline const u8* RowOf(const ImageFrame* f, i32 p, i32 y) {
  return f->pu8Plane[p] + static_cast<size_t>(f->iPitch[p]) * y;
}
inline u8* RowOf(ImageFrame* f, i32 p, i32 y) { return f->pu8Plane[p] + static_cast<size_t>(f->iPitch[p]) * y; }

bool SameSize(const ImageFrame* a, const ImageFrame* b) { return a->iWidth == b->iWidth && a->iHeight == b->iHeight; }

struct BlendRec {
  VlRowBand rows;
  i32 band;
  ImageFrame* cur;
  const ImageFrame* prev;
  i32 a;
};

struct ComposeRec {
  VlRowBand rows;  // luma rows, or chroma rows
  i32 band;
  const ImageFrame* sharp;
  const ImageFrame* blurred;
  ImageFrame* out;
  const ImageFrame* weight;
};

struct RestoreRec {
  VlRowBand rows;
  i32 band;
  const ImageFrame* full;
  const ImageFrame* weight;
  ImageFrame* out;
  i32 threshold;
};

}  // namespace

// ---- rows ----

void VideoImg_TemporalBlendRow_C(u8* cur, const u8* prev, i32 a, i32 n, i32 x0) {
  const u32 wa = static_cast<u32>(a), wb = 128u - wa;
  for (i32 x = x0; x < n; ++x) cur[x] = static_cast<u8>((cur[x] * wa + prev[x] * wb + 64u) >> 7);
}

// At most 255 * 128 + 64: the sums fit 16 bits; vrshrn adds the 64.
i32 VideoImg_TemporalBlendRow_NEON(u8* cur, const u8* prev, i32 a, i32 n) {
  const simde_uint8x8_t wa = simde_vdup_n_u8(static_cast<u8>(a)), wb = simde_vdup_n_u8(static_cast<u8>(128 - a));
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    const simde_uint8x16_t c = simde_vld1q_u8(cur + x), p = simde_vld1q_u8(prev + x);
    simde_uint16x8_t lo = simde_vmull_u8(simde_vget_low_u8(c), wa);
    simde_uint16x8_t hi = simde_vmull_u8(simde_vget_high_u8(c), wa);
    lo = simde_vmlal_u8(lo, simde_vget_low_u8(p), wb);
    hi = simde_vmlal_u8(hi, simde_vget_high_u8(p), wb);
    simde_vst1q_u8(cur + x, simde_vcombine_u8(simde_vrshrn_n_u16(lo, 7), simde_vrshrn_n_u16(hi, 7)));
  }
  return x;
}

void VideoImg_RestoreRow_C(const u8* f0, const u8* f1, const u8* w, u8* o0, u8* o1, i32 t, i32 blocks, i32 x0) {
  for (i32 x = x0; x < blocks; ++x) {
    if (w[x] > t) continue;
    o0[2 * x] = f0[2 * x];
    o0[2 * x + 1] = f0[2 * x + 1];
    o1[2 * x] = f1[2 * x];
    o1[2 * x + 1] = f1[2 * x + 1];
  }
}

// 16 weights select 32 bytes of each row: the comparison mask is doubled by
// zipping it with itself. t is at least 1 and below 256 here. Runs that are
// all blurred (nothing to copy) or all in focus (copy without reading the
// output) are the common cases and skip the select.
i32 VideoImg_RestoreRow_NEON(const u8* f0, const u8* f1, const u8* w, u8* o0, u8* o1, i32 t, i32 blocks) {
  const simde_uint8x16_t vt = simde_vdupq_n_u8(static_cast<u8>(t));
  i32 x = 0;
  for (; x + 16 <= blocks; x += 16) {
    const simde_uint8x16_t m = simde_vcleq_u8(simde_vld1q_u8(w + x), vt);
    // The mask's two halves as words: cheaper to test than a lane reduction,
    // which SIMDe emulates lane by lane.
    const simde_uint64x2_t mw = simde_vreinterpretq_u64_u8(m);
    const u64 m0 = simde_vgetq_lane_u64(mw, 0), m1 = simde_vgetq_lane_u64(mw, 1);
    if ((m0 | m1) == 0) continue;
    if ((m0 & m1) == ~0ull) {
      for (i32 h = 0; h < 2; ++h) {
        const i32 o = 2 * x + 16 * h;
        simde_vst1q_u8(o0 + o, simde_vld1q_u8(f0 + o));
        simde_vst1q_u8(o1 + o, simde_vld1q_u8(f1 + o));
      }
      continue;
    }
    const simde_uint8x16x2_t mm = simde_vzipq_u8(m, m);
    for (i32 h = 0; h < 2; ++h) {
      const i32 o = 2 * x + 16 * h;
      simde_vst1q_u8(o0 + o, simde_vbslq_u8(mm.val[h], simde_vld1q_u8(f0 + o), simde_vld1q_u8(o0 + o)));
      simde_vst1q_u8(o1 + o, simde_vbslq_u8(mm.val[h], simde_vld1q_u8(f1 + o), simde_vld1q_u8(o1 + o)));
    }
  }
  return x;
}

// ---- tasks ----

void VideoImg_TemporalBlendTask(void* record) {
  const BlendRec& r = *static_cast<const BlendRec*>(record);
  const bool neon = VlSimd_Path(VL_K_VIDEO_TEMPORAL) == VL_PATH_NEON;
  const i32 n = r.cur->iWidth;
  for (i32 y = r.rows.first; y < r.rows.end; ++y) {
    u8* c = RowOf(r.cur, 0, y);
    const u8* p = RowOf(r.prev, 0, y);
    VideoImg_TemporalBlendRow_C(c, p, r.a, n, neon ? VideoImg_TemporalBlendRow_NEON(c, p, r.a, n) : 0);
  }
}

void VideoImg_ComposeTask(void* record) {
  const ComposeRec& r = *static_cast<const ComposeRec*>(record);
  const bool neon = VlSimd_Path(VL_K_VIDEO_COMPOSE) == VL_PATH_NEON;
  const i32 n = r.sharp->iWidth;
  for (i32 y = r.rows.first; y < r.rows.end; ++y) {
    const u8* a = RowOf(r.sharp, 0, y);
    const u8* b = RowOf(r.blurred, 0, y);
    const u8* w = RowOf(r.weight, 0, y);
    u8* d = RowOf(r.out, 0, y);
    const i32 k = neon ? ImgOp_BlendRow_NEON(a, b, w, d, n) : 0;
    ImgOp_BlendRow_C(a + k, b + k, w + k, d + k, n - k);
  }
}

void VideoImg_ComposeUvTask(void* record) {
  const ComposeRec& r = *static_cast<const ComposeRec*>(record);
  const bool neon = VlSimd_Path(VL_K_VIDEO_COMPOSE_UV) == VL_PATH_NEON;
  const i32 pairs = r.sharp->iWidth / 2, wCols = r.weight->iWidth;
  for (i32 y = r.rows.first; y < r.rows.end; ++y) {
    const u8* a = RowOf(r.sharp, 1, y);
    const u8* b = RowOf(r.blurred, 1, y);
    const u8* w = RowOf(r.weight, 0, 2 * y);
    u8* d = RowOf(r.out, 1, y);
    const i32 k = neon ? ImgOp_BlendUvRow_NEON(a, b, w, d, pairs, wCols) : 0;
    ImgOp_BlendUvRow_C(a + 2 * k, b + 2 * k, w + 2 * k, d + 2 * k, pairs - k);
  }
}

void VideoImg_RestoreSharpLumaTask(void* record) {
  const RestoreRec& r = *static_cast<const RestoreRec*>(record);
  const bool neon = VlSimd_Path(VL_K_VIDEO_RESTORE) == VL_PATH_NEON;
  const i32 blocks = r.full->iWidth / 2;
  const i32 t = r.threshold > 255 ? 255 : r.threshold;
  for (i32 y = r.rows.first; y + 1 < r.rows.end; y += 2) {
    const u8* f0 = RowOf(r.full, 0, y);
    const u8* f1 = RowOf(r.full, 0, y + 1);
    const u8* w = RowOf(r.weight, 0, y / 2);
    u8* o0 = RowOf(r.out, 0, y);
    u8* o1 = RowOf(r.out, 0, y + 1);
    const i32 k = neon ? VideoImg_RestoreRow_NEON(f0, f1, w, o0, o1, t, blocks) : 0;
    VideoImg_RestoreRow_C(f0, f1, w, o0, o1, t, blocks, k);
  }
}

// ---- dispatchers ----

i32 VideoImg_ApplyLut(VideoRefocusCtx* /*ctx*/, i32 /*unused*/, const ImageFrame* src, ImageFrame* dst,
                      const u8 table[256]) {
  if (!src || !dst || !table || !src->pu8Plane[0] || !dst->pu8Plane[0] || !SameSize(src, dst)) return VL_BAD_ARG;
  // A private copy of the table: the stores cannot alias it, so the loop
  // keeps it in cache lines of its own and need not reload after each store.
  u8 lut[256];
  MMemCpy(lut, table, sizeof(lut));
  const i32 w = src->iWidth;
  for (i32 y = 0; y < src->iHeight; ++y) {
    const u8* __restrict s = RowOf(src, 0, y);
    u8* __restrict d = RowOf(dst, 0, y);
    i32 x = 0;
    for (; x + 4 <= w; x += 4) {
      const u8 a = lut[s[x]], b = lut[s[x + 1]], c = lut[s[x + 2]], e = lut[s[x + 3]];
      d[x] = a;
      d[x + 1] = b;
      d[x + 2] = c;
      d[x + 3] = e;
    }
    for (; x < w; ++x) d[x] = lut[s[x]];
  }
  return VL_OK;
}

void VideoImg_TemporalBlend(VideoRefocusCtx* ctx, i32 nBands, ImageFrame* cur, const ImageFrame* prev, f32 strength) {
  if (!ctx || !cur || !prev || !cur->pu8Plane[0] || !prev->pu8Plane[0] || !SameSize(cur, prev)) return;
  if (cur->iWidth < 1) return;
  // A strength outside (0, 1] would take the weights out of 0..128.
  f32 s = strength;
  if (!(s > 0.0f)) s = 0.0f;
  if (s > 1.0f) s = 1.0f;
  const BlendRec proto{{}, 0, cur, prev, static_cast<i32>(s * 128.0f)};
  VideoImg_RunStackBands(ctx->pstKernelPool, static_cast<size_t>(cur->iWidth) * cur->iHeight,
                         VideoImg_TemporalBlendTask, proto, cur->iHeight, VlBand_Count(nBands), 1);
}

i32 VideoImg_ComposeUv(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* sharp, const ImageFrame* blurred,
                       ImageFrame* out, const ImageFrame* weight) {
  if (!ctx || !sharp || !blurred || !out || !weight) return VL_BAD_ARG;
  if (!SameSize(sharp, blurred) || !SameSize(sharp, out) || !SameSize(sharp, weight)) return VL_BAD_ARG;
  if (!sharp->pu8Plane[1] || !blurred->pu8Plane[1] || !out->pu8Plane[1] || !weight->pu8Plane[0]) return VL_BAD_ARG;
  if (sharp->iHeight < 2 || sharp->iWidth < 2) return VL_OK;
  const ComposeRec proto{{}, 0, sharp, blurred, out, weight};
  return VideoImg_RunJobBands(ctx, ctx->pstKernelPool,
                              static_cast<size_t>(sharp->iWidth / 2) * 2 * (sharp->iHeight / 2), VideoImg_ComposeUvTask,
                              proto, sharp->iHeight / 2, nBands, 1, 0, [](ComposeRec&, void*) {});
}

i32 VideoImg_Compose(VideoRefocusCtx* ctx, i32 nBands, const ImageFrame* sharp, const ImageFrame* blurred,
                     ImageFrame* out, const ImageFrame* weight) {
  if (!ctx || !sharp || !blurred || !out || !weight) return VL_BAD_ARG;
  if (!SameSize(sharp, blurred) || !SameSize(sharp, out) || !SameSize(sharp, weight)) return VL_BAD_ARG;
  if (!sharp->pu8Plane[0] || !blurred->pu8Plane[0] || !out->pu8Plane[0] || !weight->pu8Plane[0]) return VL_BAD_ARG;
  i32 r = VL_OK;
  if (sharp->iHeight > 0 && sharp->iWidth > 0) {
    const ComposeRec proto{{}, 0, sharp, blurred, out, weight};
    r = VideoImg_RunJobBands(ctx, ctx->pstKernelPool, static_cast<size_t>(sharp->iWidth) * sharp->iHeight,
                             VideoImg_ComposeTask, proto, sharp->iHeight, nBands, 1, 0, [](ComposeRec&, void*) {});
  }
  // The chroma tries on its own even when the luma could not get its records.
  const i32 rc = VideoImg_ComposeUv(ctx, nBands, sharp, blurred, out, weight);
  return r != VL_OK ? r : rc;
}

void VideoImg_RestoreSharpLuma(WorkerPool* pool, i32 nBands, const ImageFrame* full, const ImageFrame* weight,
                               i32 threshold, ImageFrame* out) {
  if (!full || !weight || !out || !full->pu8Plane[0] || !weight->pu8Plane[0] || !out->pu8Plane[0]) return;
  if (!SameSize(full, out) || weight->iWidth < full->iWidth / 2 || weight->iHeight < full->iHeight / 2) return;
  if (full->iWidth < 2) return;
  const RestoreRec proto{{}, 0, full, weight, out, threshold < 1 ? 1 : threshold};
  VideoImg_RunStackBands(pool, static_cast<size_t>(full->iWidth) * full->iHeight, VideoImg_RestoreSharpLumaTask, proto,
                         full->iHeight, VlBand_Count(nBands, 16), 2);
}

void VideoImg_PercentileBounds(const ImageFrame* img, u32* low, u32* high, i32 perMille) {
  if (!img || !low || !high || !img->pu8Plane[0] || img->iWidth < 0 || img->iHeight < 0) return;
  const cv::Mat m(img->iHeight, img->iWidth, CV_8UC1, img->pu8Plane[0], static_cast<size_t>(img->iPitch[0]));
  ImgOp_ImagePercentile(&m, low, high, perMille);
}
