/*
 * Smooths plane 0 of an image under a guide with two threaded passes over shared coefficient
 * planes. Drive allocates the planes and scratch and cuts the region into bands; RunPass joins
 * every band of the first pass before the second starts, because a band averages coefficient rows
 * that its neighbours wrote. Both passes keep one running sum per column, adding the entering row
 * and subtracting the leaving one, and slide a window across those sums, so a step to the next
 * pixel costs the same for every radius. The second pass hands its means either to 8-bit pixels or
 * to two 16-bit planes.
 */
#include "hdr/hdr_guided.h"

#include <string.h>

#include "common/worker_pool.h"
#include "platform/mmem.h"

namespace {

constexpr int kBands = 8;

// Mirror about the edge pixel; a second clamp keeps a radius beyond the
// region (outside the filter's contract) inside it rather than out of bounds.
inline i32 Reflect(i32 v, i32 lo, i32 hi) {
  // With lo 0 and hi 10, -3 becomes 3 and 11 becomes 7; the edge pixel itself is not repeated.
  if (v < lo) v = 2 * lo - v;
  else if (v >= hi) v = 2 * (hi - 1) - v;
  if (v < lo) v = lo;
  if (v > hi - 1) v = hi - 1;
  return v;
}

inline const u8* Row(const ImageFrame* img, i32 y) {
  return img->pu8Plane[0] + static_cast<ptrdiff_t>(y) * img->iPitch[0];
}

// Column sums of one band, laid out as four slices of its scratch. Entry k stands for column left
// - r + k and sums the 2r + 1 rows of the current window in 32 bits; the totals over a whole
// window are 64-bit.
struct CoefSums {
  i32* p;
  i32* I;
  i32* Ip;
  i32* II;
};

// Entries of the column-sum arrays split into the mirrored left part, the
// direct middle and the mirrored right part, so the middle reads its row
// without index arithmetic.
struct Span {
  i32 n;       // entries: right - left + 2r
  i32 midLo;   // first entry whose column lies inside the reflection rectangle
  i32 midHi;   // one past the last such entry
};

// For left 0, right 100 and r 4 the entries cover columns -4..103: n is 108, midLo 4 and midHi
// 104. The clamps keep 0 <= midLo <= midHi <= n, so the three loops of each row function visit
// every entry exactly once.
Span MakeSpan(const HdrGuidedFilterJob* j) {
  const i32 r = j->radius;
  Span sp;
  sp.n = j->right - j->left + 2 * r;
  const i32 x0 = j->left - r;  // column of entry 0
  sp.midLo = j->reflLeft - x0;
  if (sp.midLo < 0) sp.midLo = 0;
  if (sp.midLo > sp.n) sp.midLo = sp.n;
  sp.midHi = j->reflRight - x0;
  if (sp.midHi > sp.n) sp.midHi = sp.n;
  if (sp.midHi < sp.midLo) sp.midHi = sp.midLo;
  return sp;
}

// Sign 1 adds a row to the column sums, -1 takes it out again. Reflect yields the same source row
// for the same y both times, so the integer sums cancel exactly and no error builds up down the
// band.
void AddCoefRow(const HdrGuidedFilterJob* j, const CoefSums& s, i32 y, int sign) {
  const i32 r = j->radius;
  const i32 ry = Reflect(y, j->reflTop, j->reflBottom);
  const u8* gp = Row(j->guide, ry);
  const u8* ip = Row(j->input, ry);
  const Span sp = MakeSpan(j);
  const i32 x0 = j->left - r;
  auto add = [&](i32 k, i32 x) {
    const i32 p = ip[x], I = gp[x];
    s.p[k] += sign * p;
    s.I[k] += sign * I;
    s.Ip[k] += sign * I * p;
    s.II[k] += sign * I * I;
  };
  for (i32 k = 0; k < sp.midLo; ++k) add(k, Reflect(x0 + k, j->reflLeft, j->reflRight));
  for (i32 k = sp.midLo; k < sp.midHi; ++k) add(k, x0 + k);
  for (i32 k = sp.midHi; k < sp.n; ++k) add(k, Reflect(x0 + k, j->reflLeft, j->reflRight));
}

inline void Coefficients(i64 Sp, i64 SI, i64 SIp, i64 SII, i32 N, double inv, double eps, i32* A, i32* B) {
  // Samples are at most 255, so these limits mean an input window that is all 0 or all 255. The
  // gain is then 0 and the offset alone carries the level: B is 0 or 255 * 16 = 4080.
  if (Sp <= 0 || Sp >= 255LL * N) {
    *A = 0;
    *B = static_cast<i32>((Sp * 16) / N);
    return;
  }
  const double mI = SI * inv, mp = Sp * inv;
  const double var = SII * inv - mI * mI;
  const double cov = SIp * inv - mI * mp;
  // In a flat guide window var is about 0, so a positive eps is what keeps this division defined.
  // When guide and input are the same image cov equals var: var 300 with eps 100 gives a = 0.75,
  // stored as 768.
  const double a = cov / (var + eps);
  const double b = mp - a * mI;
  *A = a > 32.0 ? 32768 : (a < -32.0 ? -32768 : static_cast<i32>(a * 1024));
  *B = b > 4096.0 ? 65536 : (b < -4096.0 ? -65536 : static_cast<i32>(b * 16));
}

// The coefficient planes are unpadded: their row length is the input's width, whatever the image
// pitch. The first pass fills only the region's entries, and mirroring keeps these reads within
// them.
void AddMeanRow(const HdrGuidedFilterJob* j, i32* sa, i32* sb, i32 y, int sign) {
  const i32 r = j->radius;
  const i32 w = j->input->iWidth;
  const i32 ry = Reflect(y, j->reflTop, j->reflBottom);
  const i32* A = j->planeA + static_cast<ptrdiff_t>(ry) * w;
  const i32* B = j->planeB + static_cast<ptrdiff_t>(ry) * w;
  const Span sp = MakeSpan(j);
  const i32 x0 = j->left - r;
  for (i32 k = 0; k < sp.midLo; ++k) {
    const i32 x = Reflect(x0 + k, j->reflLeft, j->reflRight);
    sa[k] += sign * A[x];
    sb[k] += sign * B[x];
  }
  for (i32 k = sp.midLo; k < sp.midHi; ++k) {
    sa[k] += sign * A[x0 + k];
    sb[k] += sign * B[x0 + k];
  }
  for (i32 k = sp.midHi; k < sp.n; ++k) {
    const i32 x = Reflect(x0 + k, j->reflLeft, j->reflRight);
    sa[k] += sign * A[x];
    sb[k] += sign * B[x];
  }
}

// The second pass over one band: window means of A and B per pixel, handed
// to `store` (x, y, ma, mb).
template <typename Store>
void MeanBand(const HdrGuidedFilterJob* j, Store store) {
  const i32 r = j->radius;
  const i32 span = j->input->iWidth + 2 * r;
  i32* sa = j->scratch;
  i32* sb = j->scratch + span;
  // The scratch still holds the first pass's sums and must be cleared before priming. Two of the
  // band's four slices are enough here.
  memset(j->scratch, 0, sizeof(i32) * 2 * static_cast<size_t>(span));
  for (i32 y = j->rowStart - r; y <= j->rowStart + r; ++y) AddMeanRow(j, sa, sb, y, 1);
  const i32 N = (2 * r + 1) * (2 * r + 1);
  for (i32 y = j->rowStart; y < j->rowEnd; ++y) {
    i64 SA = 0, SB = 0;
    for (i32 k = 0; k <= 2 * r; ++k) {
      SA += sa[k];
      SB += sb[k];
    }
    for (i32 x = j->left; x < j->right; ++x) {
      store(x, y, static_cast<i32>(SA / N), static_cast<i32>(SB / N));
      if (x + 1 < j->right) {
        const i32 k = x - j->left;
        SA += sa[k + 2 * r + 1] - sa[k];
        SB += sb[k + 2 * r + 1] - sb[k];
      }
    }
    // This also runs after the band's last row, where the updated sums go unused; mirroring keeps
    // row y + r + 1 inside the region even then.
    AddMeanRow(j, sa, sb, y + r + 1, 1);
    AddMeanRow(j, sa, sb, y - r, -1);
  }
}

// Starts one pass (eight threads) and joins it. False when a start failed:
// the threads that did start have been joined before it returns, since they
// use the jobs and buffers the caller is about to release.
bool RunPass(PoolThreadFn fn, HdrGuidedFilterJob* jobs) {
  u64 threads[kBands] = {0};
  bool ok = true;
  for (int i = 0; i < kBands && ok; ++i) {
    threads[i] = PoolThread_Create(fn, &jobs[i]);
    if (!threads[i]) ok = false;
  }
  for (int i = 0; i < kBands; ++i) PoolThread_Join(threads[i]);
  return ok;
}

// A negative radius or a region outside the input would make the band
// bodies index before their column sums or outside the planes.
bool Sound(const ImageFrame* input, i32 radius, const IntRect* region) {
  if (radius < 0 || input->iWidth < 1 || input->iHeight < 1) return false;
  if (!region) return true;
  return region->left >= 0 && region->top >= 0 && region->left < region->right && region->top < region->bottom &&
         region->right <= input->iWidth && region->bottom <= input->iHeight;
}

// Owns both blocks and releases them only after the passes have joined, on success and on a thread
// failure alike. Sizes come from the input alone, so the guide and output must cover the region
// too.
i32 Drive(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius, const IntRect* region,
          ImageFrame* output, i16* meanA, i16* meanB, double eps) {
  if (!Sound(input, radius, region)) return HDRGF_ERR_ALIAS;
  const i32 w = input->iWidth, h = input->iHeight;
  i32* coef = static_cast<i32*>(MMemAlloc(mem, static_cast<size_t>(w) * h * 8));
  if (!coef) return HDRGF_ERR_NOMEM;
  const size_t span = static_cast<size_t>(w) + 2 * static_cast<size_t>(radius);
  // 128 bytes per column entry: 8 bands times 4 sums times 4 bytes. Each band has its own slice,
  // so the threads share no column sums.
  i32* scratch = static_cast<i32*>(MMemAlloc(mem, span * 128));
  if (!scratch) {
    MMemFree(mem, coef);
    return HDRGF_ERR_NOMEM;
  }
  const IntRect rg = region ? *region : IntRect{0, 0, w, h};
  const i32 rows = rg.bottom - rg.top;
  HdrGuidedFilterJob jobs[kBands];
  for (int i = 0; i < kBands; ++i) {
    HdrGuidedFilterJob& j = jobs[i];
    j.guide = guide;
    j.input = input;
    j.output = output;
    j.radius = radius;
    j.eps = eps;
    j.meanA16 = meanA;
    j.meanB16 = meanB;
    j.left = rg.left;
    // 100 rows give band starts 0, 12, 25, 37, 50, 62, 75 and 87. One band's rowEnd is the next
    // one's rowStart, so no row is skipped or done twice; with fewer than eight rows some bands
    // are empty and write nothing.
    j.rowStart = rg.top + (i * rows) / kBands;
    j.right = rg.right;
    j.rowEnd = rg.top + ((i + 1) * rows) / kBands;
    j.reflLeft = rg.left;
    j.reflTop = rg.top;
    j.reflRight = rg.right;
    j.reflBottom = rg.bottom;
    j.planeA = coef;
    j.planeB = coef + static_cast<size_t>(w) * h;
    j.scratch = scratch + static_cast<size_t>(i) * span * 4;
  }
  i32 rc = HDRGF_OK;
  // A failed first pass leaves coefficient rows unwritten, so the short circuit skips the second
  // pass.
  if (!RunPass(HdrGuidedFilter_CoefBand, jobs) ||
      !RunPass(output ? HdrGuidedFilter_OutputBand : HdrGuidedFilter_Coef16Band, jobs))
    rc = HDRGF_ERR_THREAD;
  MMemFree(mem, scratch);
  MMemFree(mem, coef);
  return rc;
}

}  // namespace

extern "C" {

void* HdrGuidedFilter_CoefBand(void* job) {
  const HdrGuidedFilterJob* j = static_cast<const HdrGuidedFilterJob*>(job);
  const i32 r = j->radius;
  const i32 w = j->input->iWidth;
  const i32 span = w + 2 * r;
  CoefSums s{j->scratch, j->scratch + span, j->scratch + 2 * span, j->scratch + 3 * span};
  memset(j->scratch, 0, sizeof(i32) * 4 * static_cast<size_t>(span));
  for (i32 y = j->rowStart - r; y <= j->rowStart + r; ++y) AddCoefRow(j, s, y, 1);
  const i32 N = (2 * r + 1) * (2 * r + 1);
  const double inv = 1.0 / N;
  for (i32 y = j->rowStart; y < j->rowEnd; ++y) {
    i64 Sp = 0, SI = 0, SIp = 0, SII = 0;
    for (i32 k = 0; k <= 2 * r; ++k) {
      Sp += s.p[k];
      SI += s.I[k];
      SIp += s.Ip[k];
      SII += s.II[k];
    }
    i32* A = j->planeA + static_cast<ptrdiff_t>(y) * w;
    i32* B = j->planeB + static_cast<ptrdiff_t>(y) * w;
    for (i32 x = j->left; x < j->right; ++x) {
      Coefficients(Sp, SI, SIp, SII, N, inv, j->eps, &A[x], &B[x]);
      // At the last column k + 2r + 1 would equal the entry count, one past the sums in use, so
      // the window is not moved again.
      if (x + 1 < j->right) {
        const i32 k = x - j->left;
        Sp += s.p[k + 2 * r + 1] - s.p[k];
        SI += s.I[k + 2 * r + 1] - s.I[k];
        SIp += s.Ip[k + 2 * r + 1] - s.Ip[k];
        SII += s.II[k + 2 * r + 1] - s.II[k];
      }
    }
    AddCoefRow(j, s, y + r + 1, 1);
    AddCoefRow(j, s, y - r, -1);
  }
  return nullptr;
}

void* HdrGuidedFilter_OutputBand(void* job) {
  const HdrGuidedFilterJob* j = static_cast<const HdrGuidedFilterJob*>(job);
  MeanBand(j, [j](i32 x, i32 y, i32 ma, i32 mb) {
    const i32 I = Row(j->guide, y)[x];
    // Times 64 brings mb from 1/16 to the 1/1024 units of ma. With ma 512, mb 800 and I 100 this
    // is (51200 + 51200) >> 10 = 100.
    i32 v = (mb * 64 + I * ma) >> 10;
    v = v < 0 ? 0 : (v > 255 ? 255 : v);
    j->output->pu8Plane[0][static_cast<ptrdiff_t>(y) * j->output->iPitch[0] + x] = static_cast<u8>(v);
  });
  return nullptr;
}

void* HdrGuidedFilter_Coef16Band(void* job) {
  const HdrGuidedFilterJob* j = static_cast<const HdrGuidedFilterJob*>(job);
  const i32 w = j->input->iWidth;
  MeanBand(j, [j, w](i32 x, i32 y, i32 ma, i32 mb) {
    const size_t k = static_cast<size_t>(y) * w + x;
    j->meanA16[k] = static_cast<i16>(ma);
    // Halving turns 1/16 units into 1/8, so an offset of 255 goes from 4080 to 2040.
    j->meanB16[k] = static_cast<i16>(mb >> 1);
  });
  return nullptr;
}

i32 HdrGuidedFilter_Apply(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                          const IntRect* region, ImageFrame* output, double eps) {
  if (!guide || !input || !output) return HDRGF_ERR_ALIAS;
  if (input->pu8Plane[0] == output->pu8Plane[0]) return HDRGF_ERR_ALIAS;
  return Drive(mem, guide, input, radius, region, output, nullptr, nullptr, eps);
}

i32 HdrGuidedFilter_ApplyCoef16(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                                const IntRect* region, i16* meanA, i16* meanB, double eps) {
  if (!guide || !input || !meanA || !meanB) return 2;
  return Drive(mem, guide, input, radius, region, nullptr, meanA, meanB, eps);
}

}  // extern "C"
