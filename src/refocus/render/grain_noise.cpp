/*
 * Adds fine texture to a rendered luma plane. GrainNoise_Apply drives it: mode 1 adds the small
 * differences between the input and its box mean, while mode 2 draws a noise plane from tables,
 * filters it, resamples it to full size and adds it as offsets from 128. One GrainBand record is
 * refilled between passes, so its plane pointers must be set before the run that reads them. The
 * output is written in the final pass of either mode, so each earlier return leaves it as it was.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>

#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_smooth.h"
#include "refocus/render/grain_noise.h"
#include "refocus/render/render_band.h"
#include "refocus/render/render_tables.h"
#include "refocus/render/render_status.h"

namespace {

// Standard normal distribution function from its series, in single precision
// in a fixed order: the counts of the grain values depend on these bits.
f32 Phi(f32 x) {
  f32 term = x, sum = x;
  for (i32 k = 3; k <= 201; k += 2) {
    term = term * x * x / static_cast<f32>(k);
    sum += term;
  }
  const f32 p = sum * 0.3989422917f;
  return p * std::exp(x * (-0.5f * x)) + 0.5f;
}

// rowScale is the number of input rows per grain row. The input serves only as a seed, through
// columns 0 and 1, so it needs two columns whatever W is.
void GrainRows(const u8* in, i32 inStep, u8* grain, i32 grainStep, i32 W, u8 neutral, const u8* samples, i32 N,
               f32 sparsity, i32 first, i32 end, i32 rowScale) {
  if (first >= end) return;
  // A pixel gets grain where the gate table exceeds G, so a higher sparsity gives less grain; 0.5
  // gives G = 16384.
  const i32 G = static_cast<i32>(sparsity * 32767.0f + 0.5f);
  const f32 q = static_cast<f32>(N) / 4096.0f;
  // The row generator starts from the range's own first row and advances two draws per row, so the
  // pattern depends on where ranges begin: another band count gives other grain.
  cv::RNG rng(in[static_cast<i64>(first) * rowScale * inStep]);
  // uniform excludes its upper bound, so o1 + x stays below 8192 and o2 + x below 32768. At W =
  // 8192 span1 is 0 and uniform(0, 0) returns 0, which still fits.
  const i32 span1 = 8192 - W, span2 = 32768 - W;
  for (i32 y = first; y < end; ++y) {
    const u8* src = in + static_cast<i64>(y) * rowScale * inStep;
    const u32 r1 = rng.next();
    cv::RNG g1(static_cast<u32>(r1 + src[0]));
    const i32 o1 = g1.uniform(0, span1);
    const u32 r2 = rng.next();
    cv::RNG g2(static_cast<u32>(r2 + src[1]));
    const i32 o2 = g2.uniform(0, span2);
    u8* out = grain + static_cast<i64>(y) * grainStep;
    for (i32 x = 0; x < W; ++x) {
      if (GrainGateTable[o2 + x] > G) {
        // Scales a table entry to the pool and rounds: with N = 2248, entry 2048 gives 1124.5 and
        // so index 1124. An entry of 4096 would land on N, one past the pool, hence the clamp.
        i32 idx = static_cast<i32>(static_cast<f32>(GrainPoolIndexTable[o1 + x]) * q + 0.5f);
        if (idx >= N) idx = N - 1;
        out[x] = samples[idx];
      } else {
        out[x] = neutral;
      }
    }
  }
}

// One cell of the half-size planes decides for a 2 x 2 block of pixels. For an odd width or height
// they need the rounded-up half, since x / 2 reaches (w - 1) / 2.
inline bool Allowed(const cv::Mat* level, const cv::Mat* mask, i32 x, i32 y, i32 k) {
  return mask->at<u8>(y / 2, x / 2) != 0 || level->at<u8>(y / 2, x / 2) >= k;
}

struct GrainBand {
  VlRowBand rows;
  const cv::Mat* pIn;
  cv::Mat* pOut;
  const cv::Mat* pM;  // box mean (mode 1) or full-size grain (mode 2)
  const cv::Mat* pLevel;
  const cv::Mat* pMask;
  i32 iGate;          // allowed: mask set or level >= iGate
  i32 iThresh;
  bool bWhole;
  // Grain generation and resampling.
  const cv::Mat* pSrc;
  cv::Mat* pDst;
  const u8* pSamples;
  i32 iN;
  f32 fSparsity;
  // Set by a resampling band whose row buffers could not be had.
  std::atomic<bool>* pFailed;
};

void GrainNoise_DetailTask(GrainBand* t) {
  const i32 cols = t->pIn->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* in = t->pIn->ptr<u8>(y);
    const u8* m = t->pM->ptr<u8>(y);
    u8* out = t->pOut->ptr<u8>(y);
    for (i32 x = 0; x < cols; ++x) {
      const i32 d = static_cast<i32>(in[x]) - m[x];
      // Only small differences count as texture; a larger one is treated as an edge and left out.
      // With iThresh 4, input 103 over mean 100 turns an output of 98 into 101.
      if ((d < 0 ? -d : d) <= t->iThresh && Allowed(t->pLevel, t->pMask, x, y, t->iGate))
        out[x] = static_cast<u8>(std::min(std::max(out[x] + d, 0), 255));
    }
  }
}

void GrainNoise_RowsTask(GrainBand* t) {
  GrainNoise_Rows(t->pIn->data, static_cast<i32>(t->pIn->step), t->pDst->data, static_cast<i32>(t->pDst->step),
                  t->pDst->cols, 128, t->pSamples, t->iN, t->fSparsity, t->rows.first, t->rows.end);
}

void GrainNoise_RowsHalfTask(GrainBand* t) {
  GrainNoise_RowsHalf(t->pIn->data, static_cast<i32>(t->pIn->step), t->pDst->data, static_cast<i32>(t->pDst->step),
                      t->pDst->cols, 128, t->pSamples, t->iN, t->fSparsity, t->rows.first, t->rows.end);
}

void GrainNoise_Resample1xTask(GrainBand* t) {
  if (GrainNoise_Resample1x(t->pDst->data, t->pSrc->data, t->pDst->cols, t->pDst->rows, static_cast<i32>(t->pDst->step),
                        t->pSrc->cols, t->pSrc->rows, static_cast<i32>(t->pSrc->step), 128, t->rows.first,
                        t->rows.end) != RENDER_OK)
    t->pFailed->store(true);
}

void GrainNoise_Resample2xTask(GrainBand* t) {
  if (GrainNoise_Resample2x(t->pDst->data, t->pSrc->data, t->pDst->cols, t->pDst->rows,
                            static_cast<i32>(t->pDst->step), t->pSrc->cols, t->pSrc->rows,
                            static_cast<i32>(t->pSrc->step), 128, t->rows.first, t->rows.end) != RENDER_OK)
    t->pFailed->store(true);
}

void GrainNoise_AddTask(GrainBand* t) {
  const i32 cols = t->pOut->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* g = t->pM->ptr<u8>(y);
    u8* out = t->pOut->ptr<u8>(y);
    // 128 is neutral: grain 131 turns 250 into 253, while grain 140 would give 262 and is held at
    // 255.
    for (i32 x = 0; x < cols; ++x) out[x] = static_cast<u8>(std::min(std::max(out[x] + g[x] - 128, 0), 255));
  }
}

void GrainNoise_AddMaskedTask(GrainBand* t) {
  const i32 cols = t->pOut->cols;
  for (i32 y = t->rows.first; y < t->rows.end; ++y) {
    const u8* g = t->pM->ptr<u8>(y);
    u8* out = t->pOut->ptr<u8>(y);
    for (i32 x = 0; x < cols; ++x)
      if (Allowed(t->pLevel, t->pMask, x, y, t->iGate))
        out[x] = static_cast<u8>(std::min(std::max(out[x] + g[x] - 128, 0), 255));
  }
}

}  // namespace

void GrainNoise_Rows(const u8* in, i32 inStep, u8* grain, i32 grainStep, i32 W, u8 neutral, const u8* samples, i32 N,
                     f32 sparsity, i32 first, i32 end) {
  GrainRows(in, inStep, grain, grainStep, W, neutral, samples, N, sparsity, first, end, 1);
}

void GrainNoise_RowsHalf(const u8* in, i32 inStep, u8* grain, i32 grainStep, i32 W, u8 neutral, const u8* samples,
                         i32 N, f32 sparsity, i32 first, i32 end) {
  GrainRows(in, inStep, grain, grainStep, W, neutral, samples, N, sparsity, first, end, 2);
}

// The count of value i is the difference of Phi at i + 0.5 and i - 0.5, each over sigma, times
// 2250 and rounded. Strength 1 gives U = 3 and counts 13, 136, 544, 862, 544, 136, 13, so N is
// 2248 and not 2250; callers must use the returned sum.
i32 GrainNoise_Counts(f32 strength, i32* counts) {
  const i32 U = static_cast<i32>(3.0f * strength + 0.5f);
  const f32 sigma = strength;
  f32 upper = Phi(0.5f / sigma);
  for (i32 i = 0; i >= -U; --i) {
    const f32 lower = Phi((static_cast<f32>(i) - 0.5f) / sigma);
    counts[i + U] = static_cast<i32>((upper - lower) * 2250.0f + 0.5f);
    upper = lower;
  }
  // Mirroring the negative half makes the pool exactly symmetric around 0.
  for (i32 v = 1; v <= U; ++v) counts[v + U] = counts[-v + U];
  i32 N = 0;
  for (i32 i = 0; i < 2 * U + 1; ++i) N += counts[i];
  return N;
}

i32 GrainNoise_Apply(WorkerPool* pool, MemHandle mem, i32 mode, i32 detailThresh, i32 detailRadius, f32 strength,
                     f32 sparsity, u64 wholeImage, i32 filterKind, const cv::Mat* inLuma, cv::Mat* outLuma,
                     const cv::Mat* levelMap, const cv::Mat* maskMap, i32 L0, i32 resolutionFlag) {
  const i32 w = inLuma->cols, h = inLuma->rows;
  GrainBand p{};
  p.pIn = inLuma;
  p.pOut = outLuma;
  p.pLevel = levelMap;
  p.pMask = maskMap;
  // Gives 1 for L0 up to 2 and 2 for anything larger: L0 = 3 gives (3 + 1) / 2 = 2.
  p.iGate = std::min((std::max(L0, 2) + 1) / 2, 2);
  if (mode == 1) {
    if (detailThresh < 1 || detailRadius < 1) return RENDER_OK;
    cv::Mat M(h, w, CV_8UC1);
    const i32 mean = ImgOp_BoxMeanU8(pool, inLuma->data, w, h, static_cast<i32>(inLuma->step), M.data,
                                     static_cast<i32>(M.step), detailRadius);
    if (mean != 0) return mean == VL_NO_MEMORY ? RENDER_NO_MEMORY : RENDER_OK;
    p.pM = &M;
    p.iThresh = detailThresh;
    Render_RunBands<GrainBand, GrainNoise_DetailTask>(pool, 8, h, p);
    return RENDER_OK;
  }
  if (mode != 2) return RENDER_OK;
  // NaN fails each comparison, so the negated condition turns it away too. The limit of 20 keeps U
  // at 60, so the pool values v + 128 span 68..188 and fit a byte.
  if (!(sparsity >= 0.0f && sparsity < 1.0f && strength > 0.0f && strength <= 20.0f)) return RENDER_OK;
  const i32 s = resolutionFlag == 1 ? 0 : 1;
  const i32 gw = w >> s, gh = h >> s;
  // The gate and index tables hold rows of at most 8192 samples.
  if (gw > 8192 || gw < 2 || gh < 2 || w < 2) return RENDER_OK;

  MMemOwnedList blocks(mem);
  const size_t planeBytes = static_cast<size_t>(gw) * gh;
  // One block holds P0, P1 and the full-size P2 in that order. The cv::Mat headers only point into
  // it and free nothing, so the block must outlive them.
  u8* work = static_cast<u8*>(blocks.Alloc(2 * planeBytes + static_cast<size_t>(w) * h));
  if (!work) return RENDER_NO_MEMORY;
  cv::Mat P0(gh, gw, CV_8UC1, work), P1(gh, gw, CV_8UC1, work + planeBytes);
  cv::Mat P2(h, w, CV_8UC1, work + 2 * planeBytes);
  const i32 U = static_cast<i32>(3.0f * strength + 0.5f);
  i32* counts = blocks.Array<i32>(static_cast<size_t>(2 * U + 1));
  if (!counts) return RENDER_NO_MEMORY;
  const i32 N = GrainNoise_Counts(strength, counts);
  u8* samples = static_cast<u8*>(blocks.Alloc(static_cast<size_t>(std::max(N, 1))));
  if (!samples) return RENDER_NO_MEMORY;
  if (N < 1) return RENDER_OK;
  // Each value is stored as often as its count, in ascending order, so evenly spread indices yield
  // the Gaussian distribution.
  for (i32 v = -U, k = 0; v <= U; ++v)
    for (i32 c = 0; c < counts[v + U]; ++c) samples[k++] = static_cast<u8>(v + 128);

  p.pDst = &P0;
  p.pSamples = samples;
  p.iN = N;
  p.fSparsity = sparsity;
  if (s == 0)
    Render_RunBands<GrainBand, GrainNoise_RowsTask>(pool, 8, gh, p);
  else
    Render_RunBands<GrainBand, GrainNoise_RowsHalfTask>(pool, 8, gh, p);

  switch (filterKind) {
    case 1:
      GrainNoise_Median3(pool, 8, P0.data, gw, P1.data, gw, gw, gh);
      break;
    case 2:
      GrainNoise_Median5(pool, 8, P0.data, gw, P1.data, gw, gw, gh);
      break;
    case 3:
      ImgOp_Smooth121(pool, 8, P0.data, P1.data, gw, gw, gh, gw);
      break;
    default:
      // Resampling reads P1 in each case, so no filter still needs a copy. P1 already has this
      // size and type, so copyTo writes into the work block.
      P0.copyTo(P1);
      break;
  }

  p.pSrc = &P1;
  p.pDst = &P2;
  std::atomic<bool> failed{false};
  p.pFailed = &failed;
  if (s == 0)
    Render_RunBands<GrainBand, GrainNoise_Resample1xTask>(pool, 4, h, p, true);
  else
    Render_RunBands<GrainBand, GrainNoise_Resample2xTask>(pool, 4, h, p, true);
  // A band without its grain rows: nothing is added rather than grain in
  // some bands only.
  if (failed.load()) return RENDER_NO_MEMORY;

  p.pM = &P2;
  if (wholeImage)
    Render_RunBands<GrainBand, GrainNoise_AddTask>(pool, 8, outLuma->rows, p);
  else
    Render_RunBands<GrainBand, GrainNoise_AddMaskedTask>(pool, 8, outLuma->rows, p);
  return RENDER_OK;
}
