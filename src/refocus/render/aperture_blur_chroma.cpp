/*
 * Blurs the interleaved chroma plane with kernels chosen by the blur level, reading kernel sums
 * from the weight and value integrals. ApertureBlur_Chroma collects the arguments in a ChromaBand,
 * picks the C or NEON step and starts the row bands. Each band walks its rows four positions at a
 * time: runs whose two block flags are clear go to the fast step, the others and the row's tail to
 * ApertureBlur_ChromaPixel. The bands share the inputs read-only and write separate destination
 * rows.
 */
#include <simde/arm/neon.h>

#include <algorithm>
#include <cstring>

#include "common/simd_switch.h"
#include "refocus/render/aperture_blur.h"
#include "refocus/render/aperture_lanes.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_context.h"

using namespace aperture;

namespace {

// (V + (W >> 1)) / W as signed 32-bit integers: the mean rounded to nearest.
inline u8 RoundedMean(u32 v, u32 w) { return static_cast<u8>(Quot(v + static_cast<u32>(static_cast<i32>(w) >> 1), w)); }

}  // namespace

void ApertureBlur_ChromaPixel(u8 level, const u8* srcPair, u8* dstPair, const u32* weightElem,
                              const u32* valueElemPair, const u32* count, const i32* const* offsets,
                              const i16* index) {
  // A negative index has to leave before count and offsets are read, since it would address memory
  // in front of both arrays.
  const i32 k = index[level];
  if (k < 0) {
    dstPair[0] = srcPair[0];
    dstPair[1] = srcPair[1];
    return;
  }
  // Both channels share one weight sum. Half of it is added before dividing: V0 = 1005 with W = 7
  // gives 1008 / 7 = 144, where plain truncation would give 143.
  const u32 W = KernelSum(weightElem, count[k], offsets[k]);
  u32 V0, V1;
  KernelSum2(valueElemPair, count[k], offsets[k], &V0, &V1);
  dstPair[0] = RoundedMean(V0, W);
  dstPair[1] = RoundedMean(V1, W);
}

// Positions c..c+3 as two groups of two; group g takes the level at column
// 2c + 4g (s->level points at column 2c of level row 2y).
void ApertureBlur_ChromaVec4_C(const ApertureStep* s) {
  // One chroma position spans two level columns, so a group of two spans four. At c = 8 the level
  // pointer stands at column 16 and the groups take columns 16 and 20.
  const i32 k0 = s->index[s->level[0]], k1 = s->index[s->level[4]];
  if (k0 < 0 && k1 < 0) {
    std::memcpy(s->dst, s->src, 8);
    return;
  }
  for (i32 g = 0; g < 2; ++g) {
    const i32 k = g ? k1 : k0;
    if (k < 0) {
      std::memcpy(s->dst + 4 * g, s->src + 4 * g, 4);
      continue;
    }
    for (i32 j = 0; j < 2; ++j) {
      const i32 pos = 2 * g + j;
      const u32 W = KernelSum(s->w + pos, s->count[k], s->offsets[k]);
      u32 V0, V1;
      // The value table holds two elements per position, hence the doubled step beside the weight
      // pointer.
      KernelSum2(s->v + 2 * pos, s->count[k], s->offsets[k], &V0, &V1);
      s->dst[2 * pos] = LowByteSat16(FastMeanRound(V0, W));
      s->dst[2 * pos + 1] = LowByteSat16(FastMeanRound(V1, W));
    }
  }
}

void ApertureBlur_ChromaVec4_NEON(const ApertureStep* s) {
  const i32 k0 = s->index[s->level[0]], k1 = s->index[s->level[4]];
  if (k0 < 0 && k1 < 0) {
    std::memcpy(s->dst, s->src, 8);
    return;
  }
  // Equal indexes are non-negative here, because the case of two negative ones has returned above.
  if (k0 == k1) {
    // One kernel for all four positions: their weights in one vector and
    // their values in two, each rectangle's corners read once.
    const u32 n = s->count[k0];
    const i32* off = s->offsets[k0];
    simde_uint32x4_t W = simde_vdupq_n_u32(0), Va = simde_vdupq_n_u32(0), Vb = simde_vdupq_n_u32(0);
    for (u32 i = 0; i < n; i += 4) {
      const i32 o0 = off[i], o1 = off[i + 1], o2 = off[i + 2], o3 = off[i + 3];
      // Offsets are in weight elements; the value table has two per element, so an offset of 100
      // moves 200 entries.
      const u32* v0 = s->v + 2 * o0;
      const u32* v1 = s->v + 2 * o1;
      const u32* v2 = s->v + 2 * o2;
      const u32* v3 = s->v + 2 * o3;
      // The unsigned lanes may wrap on the way; the result is right as long as the true sum fits
      // 32 bits. Corners 10 and 4294967290 differ by 16.
      W = simde_vaddq_u32(W, simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(s->w + o3), simde_vld1q_u32(s->w + o0)),
                                             simde_vaddq_u32(simde_vld1q_u32(s->w + o2), simde_vld1q_u32(s->w + o1))));
      Va = simde_vaddq_u32(Va, simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(v3), simde_vld1q_u32(v0)),
                                               simde_vaddq_u32(simde_vld1q_u32(v2), simde_vld1q_u32(v1))));
      Vb = simde_vaddq_u32(Vb, simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(v3 + 4), simde_vld1q_u32(v0 + 4)),
                                               simde_vaddq_u32(simde_vld1q_u32(v2 + 4), simde_vld1q_u32(v1 + 4))));
    }
    // Zipping W with itself gives w0, w0, w1, w1, which lines each weight up with the two channels
    // of its position; the upper half serves positions 2 and 3.
    StoreLow4(s->dst, simde_vqmovn_u32(FastMeanRound4(Va, simde_vzip1q_u32(W, W))));
    StoreLow4(s->dst + 4, simde_vqmovn_u32(FastMeanRound4(Vb, simde_vzip2q_u32(W, W))));
    return;
  }
  for (i32 g = 0; g < 2; ++g) {
    const i32 k = g ? k1 : k0;
    if (k < 0) {
      std::memcpy(s->dst + 4 * g, s->src + 4 * g, 4);
      continue;
    }
    const u32 n = s->count[k];
    const i32* off = s->offsets[k];
    // Weights of the two positions, and their values: lanes V0, V1 of the
    // first position, then of the second.
    simde_uint32x2_t W = simde_vdup_n_u32(0);
    simde_uint32x4_t V = simde_vdupq_n_u32(0);
    // Group 1 starts two positions on: two weight elements, four value elements.
    const u32* ew = s->w + 2 * g;
    const u32* ev = s->v + 4 * g;
    for (u32 i = 0; i < n; i += 4) {
      const i32 o0 = off[i], o1 = off[i + 1], o2 = off[i + 2], o3 = off[i + 3];
      W = simde_vadd_u32(W, simde_vsub_u32(simde_vadd_u32(simde_vld1_u32(ew + o3), simde_vld1_u32(ew + o0)),
                                           simde_vadd_u32(simde_vld1_u32(ew + o2), simde_vld1_u32(ew + o1))));
      V = simde_vaddq_u32(V, simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(ev + 2 * o3), simde_vld1q_u32(ev + 2 * o0)),
                                             simde_vaddq_u32(simde_vld1q_u32(ev + 2 * o2), simde_vld1q_u32(ev + 2 * o1))));
    }
    // Doubles the two weights to w0, w0, w1, w1 to match the lanes of V.
    const simde_uint32x4_t Wx = simde_vzip1q_u32(simde_vcombine_u32(W, W), simde_vcombine_u32(W, W));
    StoreLow4(s->dst + 4 * g, simde_vqmovn_u32(FastMeanRound4(V, Wx)));
  }
}

namespace {

using StepFn = void (*)(const ApertureStep*);

// Arguments of one band; the pointers are borrowed and must outlive the run.
struct ChromaBand {
  VlRowBand rows;
  const cv::Mat* pLevel;
  const cv::Mat* pSrc;
  const cv::Mat* pWeightI;
  const cv::Mat* pValueI;
  const cv::Mat* pFlags;
  cv::Mat* pDst;
  i32 iPad;
  const u32* pCount;
  const i32* const* pOffsets;
  const i16* pIndex;
  StepFn pfnStep;
};

void ApertureBlur_ChromaTask(ChromaBand* t) {
  // With fewer than 16 rows H / 16 is 0, so the first 15 bands are empty and the last takes all
  // rows.
  if (t->rows.first >= t->rows.end) return;
  const i32 Wc = t->pSrc->cols, p = t->iPad;
  ApertureStep st{};
  st.count = t->pCount;
  st.offsets = t->pOffsets;
  st.index = t->pIndex;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* lv = Render_Row(t->pLevel, 2 * y);
    const u8* fl = Render_Row(t->pFlags, 2 * y);
    const u8* src = Render_Row(t->pSrc, y);
    u8* dst = Render_Row(t->pDst, y);
    // Skips the padding, so that kernel offsets may reach up and left of the pixel without leaving
    // the table.
    const u32* wRow = Render_Row<const u32>(t->pWeightI, y + p) + p;
    const u32* vRow = Render_Row<const u32>(t->pValueI, y + p) + 2 * p;
    i32 c = 0;
    for (; Wc >= 4 && c < Wc - 3; c += 4) {
      // A flag covers four luma columns, that is two chroma positions. At c = 8 flags 4 and 5
      // cover luma columns 16 to 23; both must be clear, as the step reads one level per group.
      if (fl[c / 2] == 0 && fl[c / 2 + 1] == 0) {
        st.w = wRow + c;
        st.v = vRow + 2 * c;
        st.src = src + 2 * c;
        st.dst = dst + 2 * c;
        st.level = lv + 2 * c;
        t->pfnStep(&st);
      } else {
        for (i32 j = c; j < c + 4; ++j)
          ApertureBlur_ChromaPixel(lv[2 * j], src + 2 * j, dst + 2 * j, wRow + j, vRow + 2 * j, t->pCount,
                                   t->pOffsets, t->pIndex);
      }
    }
    // The last one to three positions use the exact rule whatever their flags say: a width of 10
    // leaves positions 8 and 9.
    for (; c < Wc; ++c)
      ApertureBlur_ChromaPixel(lv[2 * c], src + 2 * c, dst + 2 * c, wRow + c, vRow + 2 * c, t->pCount, t->pOffsets,
                               t->pIndex);
  }
}

}  // namespace

void ApertureBlur_Chroma(const RenderContext* ctx, const cv::Mat* level, const cv::Mat* flags,
                         const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst,
                         const u32* count, const i32* const* offsets, const i16* index) {
  ChromaBand p{};
  p.pLevel = level;
  p.pSrc = src;
  p.pWeightI = weightI;
  p.pValueI = valueI;
  p.pFlags = flags;
  p.pDst = dst;
  // Must equal the padding the integrals were built with. A diameter of 50 gives 12; below 4 the
  // division gives 0 and the minimum of 1 applies.
  p.iPad = std::max(1, ctx->iLumaDiam / 4);
  p.pCount = count;
  p.pOffsets = offsets;
  p.pIndex = index;
  p.pfnStep = VlSimd_Pick<StepFn>(VL_K_RENDER_BLUR_CHROMA, ApertureBlur_ChromaVec4_C, ApertureBlur_ChromaVec4_NEON);
  Render_RunBands<ChromaBand, ApertureBlur_ChromaTask>(ctx->pstPool, 16, src->rows, p);
}
