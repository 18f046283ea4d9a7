/*
 * Computes a blurred 8-bit plane in which each pixel's level selects a kernel through index and a
 * 14-bit blend through fraction. A mean is the quotient of two rectangle sums, taken from
 * summed-area tables of values and of weights. The entry points go through RunLuma to LumaRows,
 * which walks each row eight pixels at a time. Steps with clear flags take Vec8, which gathers
 * matching neighbours into a span and sums them later; other steps and the row tail take
 * ScalarRule pixel by pixel. Vec8 mostly divides by a reciprocal estimate and ScalarRule exactly,
 * so the two paths can differ slightly.
 */
#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"
#include "refocus/render/aperture_blur.h"
#include "refocus/render/aperture_lanes.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_context.h"

using namespace aperture;

f32 ApertureBlur_RecipEstimate(f32 x) { return RecipEstimate(x); }

namespace {

// Exact truncating mean for kernel k, both tables summed over the same rectangles. A zero weight
// sum gives 0.
inline i32 MeanOf(const u32* v, const u32* w, i32 k, const u32* count, const i32* const* offsets) {
  return Quot(KernelSum(v, count[k], offsets[k]), KernelSum(w, count[k], offsets[k]));
}

// Blends in 14-bit fixed point: 16384 is one and 8192 rounds. With s = 100, q0 = 200 and w = 4096
// the sum is 12288 * 100 + 4096 * 200 + 8192 = 2056192, which shifts down to 125. A w above 16384
// would wrap the subtraction.
inline u8 MixSource(u8 s, i32 q0, u32 w) {
  return static_cast<u8>(((16384u - w) * s + static_cast<u32>(q0) * w + 8192u) >> 14);
}

}  // namespace

// Reads kernels k and k + 1, so it needs 0 <= k < nK - 1; both callers sort out the other indices
// first.
void ApertureBlur_LerpPixel(const u32* valueElem, const u32* weightElem, u8* dst, i32 k, const u32* count,
                            const i32* const* offsets, u32 w) {
  const u32 q0 = static_cast<u32>(MeanOf(valueElem, weightElem, k, count, offsets));
  const u32 q1 = static_cast<u32>(MeanOf(valueElem, weightElem, k + 1, count, offsets));
  *dst = static_cast<u8>((q1 * w + q0 * (16384u - w) + 8192u) >> 14);
}

// Index -2 and below keeps the source, -1 fades from the source to kernel 0, and 0 to nK - 2 fades
// from kernel k to k + 1. The last kernel has no successor and is used alone; an index above nK -
// 1 would read past the kernels.
u8 ApertureBlur_LumaPixel(const u32* valueElem, const u32* weightElem, u8 s, i32 k, u32 w, i32 nK,
                          const u32* count, const i32* const* offsets) {
  if (k <= -2 || nK < 1) return s;
  if (k == -1) return MixSource(s, MeanOf(valueElem, weightElem, 0, count, offsets), w);
  if (k >= nK - 1) return static_cast<u8>(MeanOf(valueElem, weightElem, k, count, offsets));
  u8 out;
  ApertureBlur_LerpPixel(valueElem, weightElem, &out, k, count, offsets, w);
  return out;
}

namespace {

// kMixed blends by the fraction, kGated blends kernels only where the mask is on, and kFixed takes
// one kernel or the source without blending.
enum LumaVariant { kGated, kMixed, kFixed };

// The scalar rule of each variant for one pixel.
inline u8 ScalarRule(i32 variant, const u32* v, const u32* w, u8 s, i32 k, u32 f, i32 nK, bool maskOn,
                     const u32* count, const i32* const* offsets) {
  if (variant == kMixed) return ApertureBlur_LumaPixel(v, w, s, k, f, nK, count, offsets);
  if (k <= -2 || nK < 1) return s;
  if (variant == kFixed) return k < 0 ? s : static_cast<u8>(MeanOf(v, w, k, count, offsets));
  // Gated.
  if (k == -1) return maskOn ? MixSource(s, MeanOf(v, w, 0, count, offsets), f) : s;
  // With the mask off the fraction is dropped, not rounded to the nearer kernel.
  if (k >= nK - 1 || !maskOn) return static_cast<u8>(MeanOf(v, w, k, count, offsets));
  u8 out;
  ApertureBlur_LerpPixel(v, w, &out, k, count, offsets, f);
  return out;
}

// ---------------------------------------------------------------------------
// Fast step, scalar reference. Group g = pixels x + 4g .. x + 4g + 3.

enum GroupAction { kCopy, kSingle, kMix, kMixSourceExact };

// FastMean multiplies by an 8-bit reciprocal estimate, so it can land below the exact quotient: V
// = 20000 and W = 100 give 20000 * 0.009979 = 199.58, stored as 199 where Quot gives 200.
void Single_C(const ApertureStep* s, i32 g, i32 k) {
  const i32 o = 4 * g;
  for (i32 j = 0; j < 4; ++j) {
    const u32 W = KernelSum(s->w + o + j, s->count[k], s->offsets[k]);
    const u32 V = KernelSum(s->v + o + j, s->count[k], s->offsets[k]);
    // Saturates at 65535, then drops the high byte, as the vector narrowing does: 300 is stored as
    // 44 and 70000 as 255.
    s->dst[o + j] = LowByteSat16(FastMean(V, W));
  }
}

void Mix_C(const ApertureStep* s, i32 g, i32 k, u32 f) {
  const i32 o = 4 * g;
  for (i32 j = 0; j < 4; ++j) {
    const u32 q0 = FastMean(KernelSum(s->v + o + j, s->count[k], s->offsets[k]),
                            KernelSum(s->w + o + j, s->count[k], s->offsets[k]));
    const u32 q1 = FastMean(KernelSum(s->v + o + j, s->count[k + 1], s->offsets[k + 1]),
                            KernelSum(s->w + o + j, s->count[k + 1], s->offsets[k + 1]));
    // The sum wraps in 32 bits and is then read as signed, so a negative reading stores 0.
    // Mix_NEON follows the same order, and the two must change together.
    s->dst[o + j] = static_cast<u8>(RoundShift14Sat(q1 * f + q0 * (16384u - f)));
  }
}

// Both twins use this scalar code with the exact quotient, so it equals ApertureBlur_LumaPixel at
// k = -1 for the fraction shared by the group.
void MixSourceExact_C(const ApertureStep* s, i32 g, u32 f) {
  const i32 o = 4 * g;
  for (i32 j = 0; j < 4; ++j)
    s->dst[o + j] = MixSource(s->src[o + j], MeanOf(s->v + o + j, s->w + o + j, 0, s->count, s->offsets), f);
}

// Group actions of each variant, shared by both twins.
inline GroupAction Action(i32 variant, const ApertureStep* s, i32 g, i32 k) {
  if (variant == kFixed) return k < 0 ? kCopy : kSingle;
  if (variant == kGated) {
    if (k < 0) return kCopy;
    // The mask is sampled at the group's first and last pixel; one nonzero end is enough to mix
    // all four. Testing k first also keeps kMix from reaching past the last kernel.
    if (k >= s->nK - 1 || !s->mask || (s->mask[4 * g] == 0 && s->mask[4 * g + 3] == 0)) return kSingle;
    return kMix;
  }
  if (k <= -2) return kCopy;
  if (k == -1) return kMixSourceExact;
  return k >= s->nK - 1 ? kSingle : kMix;
}

// In the mixed variant an index of -1 must fail this test, because it blends with kernel 0 and is
// no copy.
inline bool BothCopy(i32 variant, i32 k0, i32 k1) {
  return variant == kFixed ? (k0 < 0 && k1 < 0) : (k0 <= -2 && k1 <= -2);
}

// ---------------------------------------------------------------------------
// Fast step, vector twin.

inline simde_uint32x4_t FastMeanKernel4(const ApertureStep* s, i32 g, i32 k) {
  simde_uint32x4_t W, V;
  KernelSum4x2(s->w + 4 * g, s->v + 4 * g, s->count[k], s->offsets[k], &W, &V);
  return FastMean4(V, W);
}

void Single_NEON(const ApertureStep* s, i32 g, i32 k) {
  StoreLow4(s->dst + 4 * g, simde_vqmovn_u32(FastMeanKernel4(s, g, k)));
}

void Mix_NEON(const ApertureStep* s, i32 g, i32 k, u32 f) {
  const simde_uint32x4_t q0 = FastMeanKernel4(s, g, k);
  const simde_uint32x4_t q1 = FastMeanKernel4(s, g, k + 1);
  simde_uint32x4_t r = simde_vmulq_n_u32(q1, f);
  r = simde_vmlaq_n_u32(r, q0, 16384u - f);
  // The narrowing shift rounds by 8192 and clamps to 0..65535, matching RoundShift14Sat in each
  // lane.
  StoreLow4(s->dst + 4 * g, simde_vqrshrun_n_s32(simde_vreinterpretq_s32_u32(r), 14));
}

// ---------------------------------------------------------------------------
// Spans.

}  // namespace

// Runs of adjacent fast groups that take the same kernel (and mix with the
// same next one) are summed rectangle by rectangle along the run, so each
// corner row of the tables is read in order; the per-group means and mixes
// are those of the fast step. The twin that opened a span takes its sums.
constexpr i32 kSpanGroups = 64;

// A pending run of up to 64 groups, or 256 pixels. k and mix hold for the whole run while frac
// varies by group, so groups of different levels can share it. The pointers are borrowed and must
// stay valid until the flush.
struct ApertureSpan {
  const u32* w;  // table elements of the span's first pixel
  const u32* v;
  u8* dst;
  i32 groups;
  i32 k;
  bool mix;
  u32 frac[kSpanGroups];
  const u32* count;
  const i32* const* offsets;
  void (*run)(const ApertureSpan*);
};

namespace {

using SpanFn = void (*)(const ApertureSpan*);

// Gathered pixels reach dst only here, so a span must be flushed before its results are used or
// its row is left.
void FlushSpan(ApertureSpan* sp) {
  if (sp->groups > 0) sp->run(sp);
  sp->groups = 0;
}

// Group g of the step joins the step's span: a group right after the span's
// last one with the same kernel and mix extends it, any other closes the span
// and opens a new one.
__attribute__((always_inline)) inline void SpanAdd(const ApertureStep* s, i32 g, i32 k, bool mix, u32 f, SpanFn run) {
  ApertureSpan* sp = s->span;
  u8* d = s->dst + 4 * g;
  // The empty test comes first, so stale fields are not compared. Adjacency is judged by dst
  // alone, which works while w, v and dst advance together. count and offsets are not compared and
  // must stay the same while a span is open. The size limit keeps frac and the buffers of
  // Span_NEON in bounds.
  if (sp->groups == 0 || d != sp->dst + 4 * sp->groups || k != sp->k || mix != sp->mix ||
      sp->groups == kSpanGroups || run != sp->run) {
    FlushSpan(sp);
    sp->w = s->w + 4 * g;
    sp->v = s->v + 4 * g;
    sp->dst = d;
    sp->k = k;
    sp->mix = mix;
    sp->count = s->count;
    sp->offsets = s->offsets;
    sp->run = run;
  }
  sp->frac[sp->groups++] = mix ? f : 0u;
}

// Replays the run one group at a time, each as group 0 of a temporary step. Only tables, kernels
// and dst are set, so Single_C and Mix_C must not read level, src or mask.
void Span_C(const ApertureSpan* s) {
  ApertureStep st{};
  st.count = s->count;
  st.offsets = s->offsets;
  for (i32 g = 0; g < s->groups; ++g) {
    st.w = s->w + 4 * g;
    st.v = s->v + 4 * g;
    st.dst = s->dst + 4 * g;
    if (s->mix)
      Mix_C(&st, 0, s->k, s->frac[g]);
    else
      Single_C(&st, 0, s->k);
  }
}

// Adds (or with First stores) the sums over R consecutive rectangles (R = 1
// or 2, corner offsets from off) of the span's n pixels to W and V: each
// sweep along the span reads the corners of R rectangles, halving the
// accumulator traffic for pairs. Wrapping integer sums do not depend on the
// order they are taken in.
template <i32 R, bool First>
inline void SpanSweep(const u32* w, const u32* v, i32 n, const i32* off, u32* W, u32* V) {
  // Corner pointers held in locals: the stores to W and V may alias off.
  const u32* cw[8];
  const u32* cv[8];
  for (i32 c = 0; c < 4 * R; ++c) {
    cw[c] = w + off[c];
    cv[c] = v + off[c];
  }
  for (i32 j = 0; j < n; j += 4) {
    // Corners come as top-left, top-right, bottom-left, bottom-right, hence 3 + 0 - 2 - 1. Wrapped
    // table entries cancel as long as the true sum fits 32 bits.
    simde_uint32x4_t dw = simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(cw[3] + j), simde_vld1q_u32(cw[0] + j)),
                                          simde_vaddq_u32(simde_vld1q_u32(cw[2] + j), simde_vld1q_u32(cw[1] + j)));
    simde_uint32x4_t dv = simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(cv[3] + j), simde_vld1q_u32(cv[0] + j)),
                                          simde_vaddq_u32(simde_vld1q_u32(cv[2] + j), simde_vld1q_u32(cv[1] + j)));
    if (R == 2) {
      dw = simde_vaddq_u32(dw, simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(cw[7] + j), simde_vld1q_u32(cw[4] + j)),
                                               simde_vaddq_u32(simde_vld1q_u32(cw[6] + j), simde_vld1q_u32(cw[5] + j))));
      dv = simde_vaddq_u32(dv, simde_vsubq_u32(simde_vaddq_u32(simde_vld1q_u32(cv[7] + j), simde_vld1q_u32(cv[4] + j)),
                                               simde_vaddq_u32(simde_vld1q_u32(cv[6] + j), simde_vld1q_u32(cv[5] + j))));
    }
    if (First) {
      simde_vst1q_u32(W + j, dw);
      simde_vst1q_u32(V + j, dv);
    } else {
      simde_vst1q_u32(W + j, simde_vaddq_u32(simde_vld1q_u32(W + j), dw));
      simde_vst1q_u32(V + j, simde_vaddq_u32(simde_vld1q_u32(V + j), dv));
    }
  }
}

// count is the number of offsets, four per rectangle. With count = 20 the first sweep stores
// offsets 0..7, the loop adds 8..15 and the last line adds the single rectangle at 16..19.
void SpanSums(const ApertureSpan* s, i32 k, u32* W, u32* V) {
  const i32 n = 4 * s->groups;
  const u32 count = s->count[k];
  const i32* off = s->offsets[k];
  // No sweep would store anything for an empty kernel, so the caller's uninitialised buffers are
  // cleared here. Its mean then comes out as 0, since 0 times the infinite estimate is NaN and
  // converts to 0.
  if (count == 0) {
    for (i32 j = 0; j < n; j += 4) {
      simde_vst1q_u32(W + j, simde_vdupq_n_u32(0));
      simde_vst1q_u32(V + j, simde_vdupq_n_u32(0));
    }
    return;
  }
  u32 i;
  if (count >= 8) {
    SpanSweep<2, true>(s->w, s->v, n, off, W, V);
    i = 8;
  } else {
    SpanSweep<1, true>(s->w, s->v, n, off, W, V);
    i = 4;
  }
  for (; i + 8 <= count; i += 8) SpanSweep<2, false>(s->w, s->v, n, off + i, W, V);
  if (i < count) SpanSweep<1, false>(s->w, s->v, n, off + i, W, V);
}

void Span_NEON(const ApertureSpan* s) {
  // These take 16 KB of stack in all and grow with kSpanGroups. Wb and Vb are filled only for a
  // mixing span.
  u32 Wa[4 * kSpanGroups], Va[4 * kSpanGroups], Wb[4 * kSpanGroups], Vb[4 * kSpanGroups];
  SpanSums(s, s->k, Wa, Va);
  if (s->mix) SpanSums(s, s->k + 1, Wb, Vb);
  for (i32 g = 0; g < s->groups; ++g) {
    const i32 j = 4 * g;
    const simde_uint32x4_t q0 = FastMean4(simde_vld1q_u32(Va + j), simde_vld1q_u32(Wa + j));
    if (!s->mix) {
      StoreLow4(s->dst + j, simde_vqmovn_u32(q0));
      continue;
    }
    const simde_uint32x4_t q1 = FastMean4(simde_vld1q_u32(Vb + j), simde_vld1q_u32(Wb + j));
    const u32 f = s->frac[g];
    simde_uint32x4_t r = simde_vmulq_n_u32(q1, f);
    r = simde_vmlaq_n_u32(r, q0, 16384u - f);
    StoreLow4(s->dst + j, simde_vqrshrun_n_s32(simde_vreinterpretq_s32_u32(r), 14));
  }
}

// The two twins' group steps.
struct OpsC {
  static void Single(const ApertureStep* s, i32 g, i32 k) { Single_C(s, g, k); }
  static void Mix(const ApertureStep* s, i32 g, i32 k, u32 f) { Mix_C(s, g, k, f); }
  static constexpr SpanFn kSpan = Span_C;
};
struct OpsNeon {
  static void Single(const ApertureStep* s, i32 g, i32 k) { Single_NEON(s, g, k); }
  static void Mix(const ApertureStep* s, i32 g, i32 k, u32 f) { Mix_NEON(s, g, k, f); }
  static constexpr SpanFn kSpan = Span_NEON;
};

// One fast step of 8 pixels: the group actions of the variant, with the
// summed groups taken at once or, with a span, gathered into it.
template <i32 Variant, class Ops>
void Vec8(const ApertureStep* s) {
  // One level stands for four pixels, so a step may come here only if each group can share its
  // first pixel's level.
  const i32 k0 = s->index[s->level[0]], k1 = s->index[s->level[4]];
  if (BothCopy(Variant, k0, k1)) {
    std::memcpy(s->dst, s->src, 8);
    return;
  }
  for (i32 g = 0; g < 2; ++g) {
    const i32 k = g ? k1 : k0;
    // The fixed variant runs with a null fraction table, so this lookup has to stay behind the
    // test.
    const u32 f = (Variant == kFixed) ? 0u : s->fraction[s->level[4 * g]];
    const GroupAction a = Action(Variant, s, g, k);
    if (a == kCopy) {
      std::memcpy(s->dst + 4 * g, s->src + 4 * g, 4);
    } else if (a == kMixSourceExact) {
      MixSourceExact_C(s, g, f);
    } else if (s->span) {
      // dst is written at the flush, possibly after later groups. The order does not matter,
      // because groups cover separate pixels and the sums read only the tables.
      SpanAdd(s, g, k, a == kMix, f, Ops::kSpan);
    } else if (a == kMix) {
      Ops::Mix(s, g, k, f);
    } else {
      Ops::Single(s, g, k);
    }
  }
}

// ---------------------------------------------------------------------------
// Bands.

using StepFn = void (*)(const ApertureStep*);

// The job for Render_RunBands. RunLuma fills everything but rows, the range that LumaRows works
// on. Matrices are held by pointer and must outlive the run; pMask may be null, and pFraction is
// null for the fixed variant.
struct LumaBand {
  VlRowBand rows;
  const cv::Mat* pLevel;
  const cv::Mat* pSrc;
  const cv::Mat* pMask;
  const cv::Mat* pWeightI;
  const cv::Mat* pValueI;
  const cv::Mat* pFlags;
  cv::Mat* pDst;
  i32 nK;
  i32 iPad;
  const u32* pCount;
  const i32* const* pOffsets;
  const i16* pIndex;
  const u16* pFraction;
  i32 iVariant;
  StepFn pfnStep;
};



// The step and the span are locals, so calls on different row ranges share no working state.
void LumaRows(LumaBand* t) {
  if (t->rows.first >= t->rows.end) return;
  const i32 W = t->pSrc->cols, p = t->iPad;
  ApertureSpan span{};
  ApertureStep st{};
  st.count = t->pCount;
  st.offsets = t->pOffsets;
  st.index = t->pIndex;
  st.fraction = t->pFraction;
  st.nK = t->nK;
  st.span = &span;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* lv = Render_Row(t->pLevel, y);
    const u8* src = Render_Row(t->pSrc, y);
    const u8* fl = Render_Row(t->pFlags, y);
    const u8* mk = t->pMask ? Render_Row(t->pMask, y) : nullptr;
    u8* dst = Render_Row(t->pDst, y);
    // The tables carry a margin of p rows and columns: pixel (x, y) sits at column x + p, row y +
    // p, which lets corner offsets reach above and to the left of it.
    const u32* wRow = Render_Row<const u32>(t->pWeightI, y + p) + p;
    const u32* vRow = Render_Row<const u32>(t->pValueI, y + p) + p;
    i32 x = 0;
    // With W = 21 the steps start at 0 and 8, and pixels 16 to 20 are left to the tail loop, which
    // ignores the flags.
    for (; W >= 8 && x < W - 7; x += 8) {
      // One flag byte covers four pixels. A single nonzero flag sends all eight to the scalar
      // rule, where each pixel looks up its own level.
      if (fl[x / 4] == 0 && fl[x / 4 + 1] == 0) {
        st.w = wRow + x;
        st.v = vRow + x;
        st.src = src + x;
        st.dst = dst + x;
        st.level = lv + x;
        st.mask = mk ? mk + x : nullptr;
        t->pfnStep(&st);
      } else {
        for (i32 j = x; j < x + 8; ++j) {
          const u8 L = lv[j];
          dst[j] = ScalarRule(t->iVariant, vRow + j, wRow + j, src[j], t->pIndex[L],
                              t->pFraction ? t->pFraction[L] : 0u, t->nK, mk && mk[j] != 0, t->pCount, t->pOffsets);
        }
      }
    }
    // A span never reaches into the next row: its table rows end here.
    FlushSpan(&span);
    for (; x < W; ++x) {
      const u8 L = lv[x];
      dst[x] = ScalarRule(t->iVariant, vRow + x, wRow + x, src[x], t->pIndex[L], t->pFraction ? t->pFraction[L] : 0u,
                          t->nK, mk && mk[x] != 0, t->pCount, t->pOffsets);
    }
  }
}

void RunLuma(const RenderContext* ctx, i32 variant, StepFn step, const cv::Mat* level, const cv::Mat* flags,
             const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst, const cv::Mat* mask,
             const u32* count, const i32* const* offsets, const i16* index, const u16* fraction) {
  LumaBand p{};
  p.pLevel = level;
  p.pSrc = src;
  p.pMask = mask;
  p.pWeightI = weightI;
  p.pValueI = valueI;
  p.pFlags = flags;
  p.pDst = dst;
  p.nK = ctx->iLumaKernelNum;
  p.iPad = ctx->iLumaDiam / 2;
  p.pCount = count;
  p.pOffsets = offsets;
  p.pIndex = index;
  p.pFraction = fraction;
  p.iVariant = variant;
  p.pfnStep = step;
  if (p.nK < 1) {  // no kernels: nothing to blur with
    src->copyTo(*dst);
    return;
  }
  Render_RunBands<LumaBand, LumaRows>(ctx->pstPool, 16, src->rows, p);
}

}  // namespace

void ApertureBlur_LumaVec8_C(const ApertureStep* s) { Vec8<kMixed, OpsC>(s); }
void ApertureBlur_LumaVec8_NEON(const ApertureStep* s) { Vec8<kMixed, OpsNeon>(s); }
void ApertureBlur_LumaGatedVec8_C(const ApertureStep* s) { Vec8<kGated, OpsC>(s); }
void ApertureBlur_LumaGatedVec8_NEON(const ApertureStep* s) { Vec8<kGated, OpsNeon>(s); }
void ApertureBlur_LumaFixedVec8_C(const ApertureStep* s) { Vec8<kFixed, OpsC>(s); }
void ApertureBlur_LumaFixedVec8_NEON(const ApertureStep* s) { Vec8<kFixed, OpsNeon>(s); }

// With a null interpMask no kernels are blended, and a pixel of index 0 or more takes its kernel
// alone.
void ApertureBlur_LumaGated(const RenderContext* ctx, const cv::Mat* level, const cv::Mat* flags,
                            const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst,
                            const cv::Mat* interpMask, const u32* count, const i32* const* offsets,
                            const i16* index, const u16* fraction) {
  const StepFn step =
      VlSimd_Pick<StepFn>(VL_K_RENDER_BLUR_LUMA_GATED, ApertureBlur_LumaGatedVec8_C, ApertureBlur_LumaGatedVec8_NEON);
  RunLuma(ctx, kGated, step, level, flags, weightI, src, valueI, dst, interpMask, count, offsets, index, fraction);
}

void ApertureBlur_Luma(const RenderContext* ctx, const cv::Mat* level, const cv::Mat* flags,
                       const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst,
                       const u32* count, const i32* const* offsets, const i16* index, const u16* fraction) {
  const StepFn step = VlSimd_Pick<StepFn>(VL_K_RENDER_BLUR_LUMA, ApertureBlur_LumaVec8_C, ApertureBlur_LumaVec8_NEON);
  RunLuma(ctx, kMixed, step, level, flags, weightI, src, valueI, dst, nullptr, count, offsets, index, fraction);
}

// Passes a null fraction table on; the fast step and the scalar loops both allow for that in this
// variant.
void ApertureBlur_LumaFixed(const RenderContext* ctx, const cv::Mat* level, const cv::Mat* flags,
                            const cv::Mat* weightI, const cv::Mat* src, const cv::Mat* valueI, cv::Mat* dst,
                            const u32* count, const i32* const* offsets, const i16* index) {
  const StepFn step =
      VlSimd_Pick<StepFn>(VL_K_RENDER_BLUR_LUMA_FIXED, ApertureBlur_LumaFixedVec8_C, ApertureBlur_LumaFixedVec8_NEON);
  RunLuma(ctx, kFixed, step, level, flags, weightI, src, valueI, dst, nullptr, count, offsets, index, nullptr);
}
