// Wavelet low-band guided denoiser: luma two levels down the Daubechies-2
// approximation path, a guided filter on the quarter-resolution band under
// the same band of the pre-tone guide, and what it removed carried back up
// through the synthesis filters and subtracted from the luma. Detail bands
// are never formed, so nothing finer than the quarter scale changes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/vl_bands.h"
#include "night/denoise/night_denoise.h"
#include "night/strip/night_resample.h"
#include "platform/mmem.h"

namespace {

// Either set sums to about 1.41421, the square root of two, so one analysis step over rows and
// columns doubles the value of a flat area.
const f32 kAnalysisLow[4] = {-0.129409521818161f, 0.2241438627243042f, 0.8365163207054138f, 0.4829629063606262f};
const f32 kSynthesisLow[4] = {0.4829629063606262f, 0.8365163207054138f, 0.2241438627243042f, -0.129409521818161f};

constexpr i32 kBands = 8;

// Whole-sample mirror: -1 -> 1, n -> n - 2, n + 1 -> n - 3 (then kept inside
// planes too small to mirror).
inline i32 Mirror(i32 i, i32 n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * n - 2 - i;
  return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

inline i32 Clamp255(i64 v) { return static_cast<i32>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline i32 SatI32(i64 v) {
  return static_cast<i32>(
      std::min<i64>(std::max<i64>(v, std::numeric_limits<i32>::min()), std::numeric_limits<i32>::max()));
}

// ---- one analysis step: rows 2y-1 .. 2y+2 and columns 2x-1 .. 2x+2.

enum class StepKind { Guide, Level1, Level2 };

struct StepBand {
  VlRowBand rows;
  StepKind kind;
  const u8* src8;    // Guide, Level1: 8-bit source
  const i32* src32;  // Level2: level-1 coefficients
  i32 srcW, srcH, srcPitch;
  u8* dst8;    // Guide
  i32* dst32;  // Level1, Level2
  i32 dstW;    // packed output, pitch = dstW
  const i32* taps;
  i64* buf;  // srcW values
};

// Vertical pass of one output row into t[0 .. n): 8-bit sources in 32-bit
// sums (at most 1712 x 255), coefficient sources in 64-bit ones.
template <typename T>
inline void VerticalRow(const T* const r[4], const i32* k, i64* t, i32 n, StepKind kind) {
  if (kind == StepKind::Guide) {
    for (i32 x = 0; x < n; ++x) {
      const i32 s = k[0] * r[0][x] + k[1] * r[1][x] + k[2] * r[2][x] + k[3] * r[3][x];
      // The guide taps sum to 1024, so the shift by 10 returns to the 8-bit range. The clamp is
      // needed because one tap is negative and can push a sum below 0 or past 255 at an edge.
      t[x] = Clamp255(s >> 10);
    }
  } else if (sizeof(T) == 1) {
    // Two passes shift by 5 each, which leaves 10 of the taps' 20 fraction bits. A flat 100 gives
    // 100 * 1448 >> 5 = 4525 here and 4525 * 1448 >> 5 = 204756 after the horizontal pass, about
    // 200 * 1024.
    for (i32 x = 0; x < n; ++x) t[x] = (k[0] * r[0][x] + k[1] * r[1][x] + k[2] * r[2][x] + k[3] * r[3][x]) >> 5;
  } else {
    for (i32 x = 0; x < n; ++x) {
      const i64 s = static_cast<i64>(k[0]) * r[0][x] + static_cast<i64>(k[1]) * r[1][x] +
                    static_cast<i64>(k[2]) * r[2][x] + static_cast<i64>(k[3]) * r[3][x];
      t[x] = static_cast<i32>(s >> 5);
    }
  }
}

void StepRows(StepBand* b) {
  const i32* k = b->taps;
  const i32 w = b->srcW;
  // t has two guard samples at each end, mirrored like the rows.
  i64* t = b->buf + 2;
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    i32 r[4];
    for (i32 j = 0; j < 4; ++j) r[j] = Mirror(2 * y - 1 + j, b->srcH);
    if (b->kind == StepKind::Level2) {
      const i32* rows[4];
      for (i32 j = 0; j < 4; ++j) rows[j] = b->src32 + static_cast<i64>(r[j]) * b->srcPitch;
      VerticalRow(rows, k, t, w, b->kind);
    } else {
      const u8* rows[4];
      for (i32 j = 0; j < 4; ++j) rows[j] = b->src8 + static_cast<i64>(r[j]) * b->srcPitch;
      VerticalRow(rows, k, t, w, b->kind);
    }
    // The guards are filled between the two passes: they copy finished vertical results, and the
    // horizontal window starts at column -1 for x = 0 and can run past the last column.
    t[-1] = t[Mirror(-1, w)];
    t[-2] = t[Mirror(-2, w)];
    t[w] = t[Mirror(w, w)];
    t[w + 1] = t[Mirror(w + 1, w)];
    const i64 o = static_cast<i64>(y) * b->dstW;
    const i32 n = b->dstW;
    switch (b->kind) {
      case StepKind::Guide:
        for (i32 x = 0; x < n; ++x) {
          const i64* q = t + 2 * x - 1;
          b->dst8[o + x] = static_cast<u8>(Clamp255((k[0] * q[0] + k[1] * q[1] + k[2] * q[2] + k[3] * q[3]) >> 10));
        }
        break;
      case StepKind::Level1:
        for (i32 x = 0; x < n; ++x) {
          const i64* q = t + 2 * x - 1;
          b->dst32[o + x] = static_cast<i32>((k[0] * q[0] + k[1] * q[1] + k[2] * q[2] + k[3] * q[3]) >> 5);
        }
        break;
      case StepKind::Level2:
        for (i32 x = 0; x < n; ++x) {
          const i64* q = t + 2 * x - 1;
          // The input already carries 10 fraction bits, so the shifts of 5 and 15 remove the taps'
          // scale entirely. The flat 100 ends as 409424, close to 100 << 12.
          b->dst32[o + x] = SatI32((k[0] * q[0] + k[1] * q[1] + k[2] * q[2] + k[3] * q[3]) >> 15);
        }
        break;
    }
  }
}

// Runs one step over dstH output rows in kBands bands with row buffers from mem.
i32 RunStep(MemHandle mem, WorkerPool* pool, StepBand proto, i32 dstH) {
  if (dstH < 1 || proto.dstW < 1) return VL_OK;
  // Each band gets its own row: the source width plus two guards at each end. A shared row would
  // mix the work of bands running together.
  i64* bufs = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * static_cast<size_t>(proto.srcW + 4) * kBands));
  if (!bufs) return VL_NO_MEMORY;
  VlBand_RunRows(pool, VlBand_Task<StepBand, StepRows>, proto, dstH, kBands, true,
                 [&](StepBand& r, VlRowBand b, i32 i) {
                   r.rows = b;
                   r.buf = bufs + static_cast<i64>(i) * (proto.srcW + 4);
                 });
  MMemFree(mem, bufs);
  return VL_OK;
}

// ---- one synthesis step: coarse r x c to 2r x 2c.

struct SynthBand {
  VlRowBand rows;  // coarse rows
  const i32* src;
  i32 r, c;
  i32* dst32;  // next level (pitch dstPitch), or null for the image
  i32 dstPitch;
  u8* img;
  i32 imgPitch;
  const i32* s;
  i64* buf;  // two rows of c values
};

// Coarse row y makes fine rows 2y and 2y + 1, so bands write separate rows. Even outputs apply
// taps 0 and 2 to the previous and current coarse samples, odd outputs taps 1 and 3 to the current
// and next. The pairs sum to 723 and 725 out of 1024, so a step over both directions roughly
// halves a flat value, undoing the doubling of the analysis.
void SynthRows(SynthBand* b) {
  const i64 s0 = b->s[0], s1 = b->s[1], s2 = b->s[2], s3 = b->s[3];
  const i32 c = b->c;
  // Two rows with one guard sample at each end.
  i64* e = b->buf + 1;
  // The right guard of `e` is at buf + c + 1 and the left guard of `o` at buf + c + 2, so the rows
  // meet without overlapping.
  i64* o = b->buf + c + 3;
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    const i32* above = b->src + static_cast<i64>(Mirror(y - 1, b->r)) * c;
    const i32* mid = b->src + static_cast<i64>(y) * c;
    const i32* below = b->src + static_cast<i64>(Mirror(y + 1, b->r)) * c;
    for (i32 x = 0; x < c; ++x) {
      e[x] = (s0 * above[x] + s2 * mid[x]) >> 10;
      o[x] = (s1 * mid[x] + s3 * below[x]) >> 10;
    }
    for (i64* t : {e, o}) {
      t[-1] = t[Mirror(-1, c)];
      t[c] = t[Mirror(c, c)];
    }
    for (i32 i = 0; i < 2; ++i) {
      const i64* t = i == 0 ? e : o;
      const i32 fy = 2 * y + i;
      if (b->dst32) {
        i32* d = b->dst32 + static_cast<i64>(fy) * b->dstPitch;
        for (i32 x = 0; x < c; ++x) {
          d[2 * x] = SatI32((s0 * t[x - 1] + s2 * t[x]) >> 10);
          d[2 * x + 1] = SatI32((s1 * t[x] + s3 * t[x + 1]) >> 10);
        }
      } else {
        u8* d = b->img + static_cast<i64>(fy) * b->imgPitch;
        for (i32 x = 0; x < c; ++x) {
          // At the image the shift of 20 removes the coefficients' 10 fraction bits along with the
          // taps' 10. The rebuilt value is the part to take out, so it is subtracted in place; an
          // odd last row or column lies past the doubled area and is not touched.
          d[2 * x] = static_cast<u8>(Clamp255(d[2 * x] - ((s0 * t[x - 1] + s2 * t[x]) >> 20)));
          d[2 * x + 1] = static_cast<u8>(Clamp255(d[2 * x + 1] - ((s1 * t[x] + s3 * t[x + 1]) >> 20)));
        }
      }
    }
  }
}

}  // namespace

// Three taps are converted one by one and the largest takes the remainder, which fixes the sum of
// each set. The guide taps are -93, 162, 605, 350, with sum 1024; the analysis taps are -132, 229,
// 857, 494, with sum 1448; the synthesis taps are the analysis taps reversed.
void NightWavelet_Taps(NightWaveletTaps* t) {
  if (!t) return;
  const f32* h = kAnalysisLow;
  const f32* g = kSynthesisLow;
  const f32 S = h[0] + h[1] + h[2] + h[3];
  const f32 k = 1024.0f / S;
  t->guide[0] = static_cast<i32>(k * h[0] + 0.5f);
  t->guide[1] = static_cast<i32>(k * h[1] + 0.5f);
  t->guide[3] = static_cast<i32>(k * h[3] + 0.5f);
  t->guide[2] = 1024 - t->guide[0] - t->guide[1] - t->guide[3];
  t->analysis[0] = static_cast<i32>(1024.0f * h[0]);
  t->analysis[1] = static_cast<i32>(1024.0f * h[1]);
  t->analysis[3] = static_cast<i32>(1024.0f * h[3]);
  t->analysis[2] = static_cast<i32>(1024.0f * S + 0.5f - static_cast<f32>(t->analysis[0]) -
                                    static_cast<f32>(t->analysis[1]) - static_cast<f32>(t->analysis[3]));
  const f32 Sg = g[0] + g[1] + g[2] + g[3];
  t->synthesis[0] = static_cast<i32>(1024.0f * g[0]);
  t->synthesis[2] = static_cast<i32>(1024.0f * g[2]);
  t->synthesis[3] = static_cast<i32>(1024.0f * g[3]);
  t->synthesis[1] = static_cast<i32>(1024.0f * Sg + 0.5f - static_cast<f32>(t->synthesis[0]) -
                                     static_cast<f32>(t->synthesis[2]) - static_cast<f32>(t->synthesis[3]));
}

// The caller sets rows, cols and data of each level beforehand. Level 0 is reduced from the
// guide's first plane and level 1 from level 0. An empty level ends the work with VL_OK, while a
// level that has a size but no data is a bad argument.
i32 NightWavelet_GuidePyramid(MemHandle mem, WorkerPool* pool, const ImageFrame* guide, NightGuidePyramid* pyr,
                              i32 levels) {
  if (!guide || !guide->pu8Plane[0] || !pyr) return VL_BAD_ARG;
  NightWaveletTaps taps;
  NightWavelet_Taps(&taps);
  levels = std::min(std::max(levels, 1), 2);
  const u8* src = guide->pu8Plane[0];
  i32 w = guide->iWidth, h = guide->iHeight, pitch = guide->iPitch[0];
  for (i32 l = 0; l < levels; ++l) {
    NightGuideLevel& lv = pyr->level[l];
    if (lv.rows < 1 || lv.cols < 1) break;  // nothing left to reduce
    if (!lv.data) return VL_BAD_ARG;
    StepBand proto{};
    proto.kind = StepKind::Guide;
    proto.src8 = src;
    proto.srcW = w, proto.srcH = h, proto.srcPitch = pitch;
    proto.dst8 = lv.data;
    proto.dstW = lv.cols;
    proto.taps = taps.guide;
    const i32 st = RunStep(mem, pool, proto, lv.rows);
    if (st != VL_OK) return st;
    src = lv.data, w = lv.cols, h = lv.rows, pitch = lv.cols;
  }
  return VL_OK;
}

i32 NightWavelet_Analyze(MemHandle mem, WorkerPool* pool, const ImageFrame* img, NightWaveletLevel levels[],
                         i32 count) {
  if (!img || !img->pu8Plane[0] || !levels) return VL_BAD_ARG;
  NightWaveletTaps taps;
  NightWavelet_Taps(&taps);
  for (i32 l = 0; l < count; ++l) {
    if (levels[l].rows < 1 || levels[l].cols < 1) break;
    if (!levels[l].coefficients) return VL_BAD_ARG;
    StepBand proto{};
    proto.taps = taps.analysis;
    proto.dst32 = levels[l].coefficients;
    proto.dstW = levels[l].cols;
    // The first level reads bytes and the later ones read coefficients with 10 fraction bits,
    // hence the separate kinds with their own final shifts.
    if (l == 0) {
      proto.kind = StepKind::Level1;
      proto.src8 = img->pu8Plane[0];
      proto.srcW = img->iWidth, proto.srcH = img->iHeight, proto.srcPitch = img->iPitch[0];
    } else {
      // Levels past the second repeat the second's arithmetic.
      proto.kind = StepKind::Level2;
      proto.src32 = levels[l - 1].coefficients;
      proto.srcW = levels[l - 1].cols, proto.srcH = levels[l - 1].rows, proto.srcPitch = levels[l - 1].cols;
    }
    const i32 st = RunStep(mem, pool, proto, levels[l].rows);
    if (st != VL_OK) return st;
  }
  return VL_OK;
}

// Works from the coarsest level down to the image. Each step overwrites the next finer level's
// coefficients with its own output, so with two levels the contents of levels[0] are lost and
// levels[1] alone acts as input.
i32 NightWavelet_Synthesize(MemHandle mem, WorkerPool* pool, NightWaveletLevel levels[], i32 rows, i32 cols, i32 count,
                            ImageFrame* img) {
  (void)rows;
  (void)cols;
  if (!levels || !img || !img->pu8Plane[0] || count < 1) return VL_BAD_ARG;
  NightWaveletTaps taps;
  NightWavelet_Taps(&taps);
  // Every row buffer first, so that a failure leaves the image untouched.
  i32 widest = 1;
  for (i32 l = 0; l < count; ++l) widest = std::max(widest, levels[l].cols);
  const i32 perBand = 2 * (widest + 2);
  i64* bufs = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * static_cast<size_t>(perBand) * kBands));
  if (!bufs) return VL_NO_MEMORY;
  for (i32 l = count - 1; l >= 0; --l) {
    const NightWaveletLevel& c = levels[l];
    if (c.rows < 1 || c.cols < 1) continue;
    SynthBand proto{};
    proto.src = c.coefficients;
    proto.r = c.rows, proto.c = c.cols;
    proto.s = taps.synthesis;
    if (l > 0) {
      // Written at the finer level's own stride.
      NightWaveletLevel& f = levels[l - 1];
      proto.dst32 = f.coefficients;
      proto.dstPitch = f.cols;
    } else {
      proto.img = img->pu8Plane[0];
      proto.imgPitch = img->iPitch[0];
    }
    VlBand_RunRows(pool, VlBand_Task<SynthBand, SynthRows>, proto, c.rows, kBands, true,
                   [&](SynthBand& r, VlRowBand b, i32 i) {
                     r.rows = b;
                     r.buf = bufs + static_cast<i64>(i) * perBand;
                   });
    if (l > 0) {
      // An odd finer size leaves its last row or column past the doubled
      // area; it repeats its neighbour, so the correction reaches every
      // covered luma sample without a seam (a zero there would ring).
      NightWaveletLevel& f = levels[l - 1];
      const i32 cr = 2 * c.rows, cc = 2 * c.cols;
      // With 5 finer rows over 2 coarse ones cr is 4, so row 4 copies row 3. Rows are visited in
      // ascending order, so the copied row already has its extra columns filled.
      for (i32 y = 0; y < f.rows; ++y) {
        i32* d = f.coefficients + static_cast<i64>(y) * f.cols;
        if (y >= cr) MMemCpy(d, f.coefficients + static_cast<i64>(cr - 1) * f.cols, sizeof(i32) * f.cols);
        for (i32 x = cc; x < f.cols; ++x) d[x] = d[cc - 1];
      }
    }
  }
  MMemFree(mem, bufs);
  return VL_OK;
}

// Returns roughly the 15th percentile of the absolute values, in steps of 4. With 20 values m
// starts at 3; if bin 0 holds 2 and bin 1 holds 5, bin 0 lowers m to 1, bin 1 exceeds it, and the
// result is 4. No input gives 0, and a failed allocation gives -1, so callers must test the sign.
i32 NightWavelet_NoiseFloor(MemHandle mem, const i32* values, i32 n) {
  if (!values || n < 1) return 0;
  i32 M = 0;
  for (i32 i = 0; i < n; ++i) {
    // The counting pass below must round in exactly the same way, because M sizes the histogram
    // and a larger index would fall outside it.
    const i32 q = static_cast<i32>(static_cast<f64>(std::fabs(static_cast<f32>(values[i]))) * 0.25 + 0.5);
    M = std::max(M, q);
  }
  i32* hist = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * (static_cast<size_t>(M) + 1)));
  if (!hist) return -1;
  MMemSet(hist, 0, sizeof(i32) * (static_cast<size_t>(M) + 1));
  for (i32 i = 0; i < n; ++i)
    ++hist[static_cast<i32>(static_cast<f64>(std::fabs(static_cast<f32>(values[i]))) * 0.25 + 0.5)];
  i64 m = static_cast<i64>(static_cast<f64>(static_cast<i64>(n) * 15) * 0.01);
  i32 k = 0;
  while (k < M) {
    if (hist[k] > m) break;
    m -= hist[k];
    ++k;
  }
  MMemFree(mem, hist);
  return 4 * k;
}

namespace {

struct BoxBand {
  VlRowBand rows;
  const i32* src;
  i32 cols, nrows, srcPitch;
  i32* dst;
  i32 dstPitch;
  i32 r;
  f32 recip;
  i64* buf;  // cols column sums, then cols + 2r + 1 prefix sums
};

// Column sums slide down row by row, and prefix sums over them give each window by one
// subtraction, so the work per sample hardly grows with the radius. Each band adds up its first
// window itself and needs nothing from the band above.
void BoxRows(BoxBand* b) {
  const i32 r = b->r, cols = b->cols;
  i64* col = b->buf;
  i64* pre = b->buf + cols;
  auto row = [&](i32 y) { return b->src + static_cast<i64>(std::min(std::max(y, 0), b->nrows - 1)) * b->srcPitch; };
  for (i32 x = 0; x < cols; ++x) col[x] = 0;
  for (i32 j = b->rows.first - r; j <= b->rows.first + r; ++j) {
    const i32* s = row(j);
    for (i32 x = 0; x < cols; ++x) col[x] += s[x];
  }
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    pre[0] = 0;
    // Positions past either side repeat the edge column, so border windows keep their full weight:
    // with r = 1, column 0 sums columns 0, 0 and 1.
    for (i32 i = 0; i < cols + 2 * r; ++i) pre[i + 1] = pre[i] + col[std::min(std::max(i - r, 0), cols - 1)];
    i32* d = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < cols; ++x) {
      const f32 v = static_cast<f32>(pre[x + 2 * r + 1] - pre[x]) * b->recip;
      // Converting a float outside the i32 range is undefined in C++, so both limits are tested
      // before the cast.
      d[x] = v >= 2147483648.0f ? std::numeric_limits<i32>::max()
                                : (v < -2147483648.0f ? std::numeric_limits<i32>::min() : static_cast<i32>(v));
    }
    if (y + 1 < b->rows.end) {
      // Source rows are read again after output rows above and beside them have been written, so
      // src and dst must not overlap.
      const i32* in = row(y + r + 1);
      const i32* out = row(y - r);
      for (i32 x = 0; x < cols; ++x) col[x] += static_cast<i64>(in[x]) - out[x];
    }
  }
}

}  // namespace

i32 NightBox_MeanI32(MemHandle mem, WorkerPool* pool, const i32* src, i32 cols, i32 rows, i32 srcPitch, i32* dst,
                     i32 dstPitch, i32 radius) {
  if (!src || !dst || radius < 0) return VL_BAD_ARG;
  if (cols < 1 || rows < 1) return VL_OK;
  const i32 words = 2 * cols + 2 * radius + 101;
  i64* bufs = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * static_cast<size_t>(words) * kBands));
  if (!bufs) return VL_NO_MEMORY;
  const i32 win = 2 * radius + 1;
  BoxBand proto{};
  proto.src = src, proto.cols = cols, proto.nrows = rows, proto.srcPitch = srcPitch;
  proto.dst = dst, proto.dstPitch = dstPitch, proto.r = radius;
  proto.recip = 1.0f / static_cast<f32>(win * win);
  VlBand_RunRows(pool, VlBand_Task<BoxBand, BoxRows>, proto, rows, kBands, true, [&](BoxBand& r, VlRowBand b, i32 i) {
    r.rows = b;
    r.buf = bufs + static_cast<i64>(i) * words;
  });
  MMemFree(mem, bufs);
  return VL_OK;
}

namespace {

// Element-wise work over a packed plane of nrows x cols, in row bands on the
// pool; fn(i0, i1) handles elements [i0, i1).
template <typename F>
struct ElemBand {
  VlRowBand rows;
  // Points at the caller's callable, which has to stay alive until the pool run is over.
  const F* fn;
  i32 cols;
};

template <typename F>
void ElemRows(ElemBand<F>* b) {
  (*b->fn)(static_cast<size_t>(b->rows.first) * b->cols, static_cast<size_t>(b->rows.end) * b->cols);
}

template <typename F>
void ForRows(WorkerPool* pool, i32 nrows, i32 cols, const F& fn) {
  const ElemBand<F> proto{{0, 0}, &fn, cols};
  VlBand_RunRows(pool, VlBand_Task<ElemBand<F>, ElemRows<F>>, proto, nrows, kBands);
}

}  // namespace

// Fits band = a * guide + b in windows at half size, smooths a and b, enlarges them and applies
// them at full size. Radius 5 becomes a box radius of 2 at half size. `band` is written in the
// final pass alone, so an earlier failure leaves it as it was, and a plane too small to halve
// returns VL_OK unchanged.
i32 NightWavelet_GuidedLowBand(MemHandle mem, WorkerPool* pool, const u8* guideBand, i32* band, i32 cols, i32 rows,
                               i32 radius, f32 regulariser) {
  if (!guideBand || !band || radius < 0) return VL_BAD_ARG;
  const i32 hr = rows >> 1, hc = cols >> 1;
  if (hr < 1 || hc < 1) return VL_OK;
  const i32 r = radius >> 1;
  const size_t full = static_cast<size_t>(rows) * cols, half = static_cast<size_t>(hr) * hc;
  // Full size: I, A, B; half size: the rest.
  enum { I, A, B, Ih, Ph, MI, MP, I2, P2, MI2, MP2, Sq, BoxSq, Pr, BoxPr, Ca, kCount };
  i32* pl[kCount] = {};
  i32 st = VL_OK;
  for (i32 k = 0; k < kCount && st == VL_OK; ++k) {
    // The size test depends on the enum order: I, A and B must stay ahead of the half-size planes.
    pl[k] = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * (k <= B ? full : half)));
    if (!pl[k]) st = VL_NO_MEMORY;
  }
  auto box = [&](const i32* s, i32* d) { return NightBox_MeanI32(mem, pool, s, hc, hr, hc, d, hc, r); };
  if (st == VL_OK) {
    ForRows(pool, rows, cols, [&](size_t i0, size_t i1) {
      // The shift by 12 puts guide bytes on the scale of the second analysis level, so a slope of
      // 1 means equal contrast in both.
      for (size_t i = i0; i < i1; ++i) pl[I][i] = static_cast<i32>(guideBand[i]) << 12;
    });
    st = NightImg_ResamplePow2(pool, pl[I], pl[Ih], rows, cols, 0, 1);
  }
  if (st == VL_OK) st = NightImg_ResamplePow2(pool, band, pl[Ph], rows, cols, 0, 1);
  if (st == VL_OK) st = box(pl[Ih], pl[MI]);
  if (st == VL_OK) st = box(pl[Ph], pl[MP]);
  if (st == VL_OK) {
    ForRows(pool, hr, hc, [&](size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i) {
        // Dropping 10 bits leaves one grey step at 4. A guide value of 255 becomes 1020 and its
        // square, 1040400, fits in i32; the product with the band has no such bound and is
        // saturated.
        pl[I2][i] = pl[Ih][i] >> 10;
        pl[P2][i] = pl[Ph][i] >> 10;
        pl[Sq][i] = pl[I2][i] * pl[I2][i];
        pl[Pr][i] = SatI32(static_cast<i64>(pl[I2][i]) * pl[P2][i]);
      }
    });
    st = box(pl[I2], pl[MI2]);
  }
  if (st == VL_OK) st = box(pl[P2], pl[MP2]);
  if (st == VL_OK) st = box(pl[Sq], pl[BoxSq]);
  if (st == VL_OK) st = box(pl[Pr], pl[BoxPr]);
  // var into BoxSq, cov into BoxPr.
  if (st == VL_OK) {
    ForRows(pool, hr, hc, [&](size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i) {
        // Variance is the mean of squares minus the square of the mean, and covariance likewise.
        // As one grey step is 4 here, the regulariser counts sixteenths of a squared grey step:
        // 140 stands for 8.75.
        pl[BoxSq][i] = SatI32(static_cast<i64>(pl[BoxSq][i]) - static_cast<i64>(pl[MI2][i]) * pl[MI2][i]);
        pl[BoxPr][i] = SatI32(static_cast<i64>(pl[BoxPr][i]) - static_cast<i64>(pl[MI2][i]) * pl[MP2][i]);
      }
    });
  }
  f32 e = regulariser;
  // A negative regulariser selects an automatic one, twice the noise floor of the covariances, so
  // this has to follow the step that puts them into BoxPr.
  if (st == VL_OK && e < 0) {
    const i32 floor4 = NightWavelet_NoiseFloor(mem, pl[BoxPr], static_cast<i32>(half));
    if (floor4 < 0)
      st = VL_NO_MEMORY;
    else
      e = static_cast<f32>(2 * floor4);
  }
  if (st == VL_OK) {
    // a (Q20) into Ca, b into P2 (no longer needed).
    ForRows(pool, hr, hc, [&](size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i) {
        const i32 cov = pl[BoxPr][i];
        f32 d = static_cast<f32>(pl[BoxSq][i]) + e;
        // Limits a to 10 and also covers d = 0 with a positive covariance. With cov = 500 and d =
        // 20, d becomes 50.
        if (static_cast<f32>(cov) > 10.0f * d) d = static_cast<f32>(static_cast<f64>(cov) * 0.1);
        const f32 a = static_cast<f32>(cov) / d;
        const f64 q = static_cast<f64>(a) * 1048576.0;
        i32 aq;
        // A flat patch with e = 0 gives 0 / 0. Taking a as 0 then makes b the local mean of the
        // band.
        if (std::isnan(q))
          aq = 0;
        else if (q >= 2147483647.0)
          aq = std::numeric_limits<i32>::max();
        else if (q <= -2147483648.0)
          aq = std::numeric_limits<i32>::min();
        else
          aq = static_cast<i32>(q);
        pl[Ca][i] = aq;
        // The offset uses the unshifted means, so b is on the band's own scale. With cov = var =
        // 100 and e = 140, a is 100 / 240, stored as 436906, and the patch keeps about 42 percent
        // of its contrast.
        pl[P2][i] = SatI32(static_cast<i64>(pl[MP][i]) - ((static_cast<i64>(pl[MI][i]) * aq) >> 20));
      }
    });
    // MI2 and MP2 were last read for the variance and covariance, so they can now take the
    // smoothed a and b.
    st = box(pl[Ca], pl[MI2]);  // ma
  }
  if (st == VL_OK) st = box(pl[P2], pl[MP2]);  // mb
  if (st == VL_OK) st = NightImg_ResamplePow2(pool, pl[MI2], pl[A], rows, cols, 1, 0);
  if (st == VL_OK) st = NightImg_ResamplePow2(pool, pl[MP2], pl[B], rows, cols, 1, 0);
  if (st == VL_OK) {
    ForRows(pool, rows, cols, [&](size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i)
        band[i] = SatI32(static_cast<i64>(pl[B][i]) + ((static_cast<i64>(pl[A][i]) * pl[I][i]) >> 20));
    });
  }
  for (i32 k = 0; k < kCount; ++k) MMemFree(mem, pl[k]);
  return st;
}

// Filters the quarter-size band of `out` and synthesises only what the filter removed, so the luma
// is corrected and not rebuilt from coefficients. The image is first written in the last synthesis
// step, so a failure before that leaves it unchanged.
i32 NightWavelet_LowBandDenoise(MemHandle mem, WorkerPool* pool, const NightGuidePyramid* guidePyr, ImageFrame* out,
                                i32 levels, const NightParam* params) {
  if (!guidePyr || !out || !out->pu8Plane[0] || !params) return VL_BAD_ARG;
  (void)levels;  // the method always works two levels down
  const i32 W = out->iWidth, H = out->iHeight;
  const NightGuideLevel& g2 = guidePyr->level[1];
  // The guided filter uses one packed index for guide and band, so the guide level must have
  // exactly the size of lv[1].
  if (g2.rows != (H >> 2) || g2.cols != (W >> 2) || !g2.data) return VL_BAD_ARG;
  // Two levels and a halving of the band need at least 8 rows and columns.
  if ((H >> 3) < 1 || (W >> 3) < 1) return VL_OK;
  const i32 L = params->iDenoiseLevel;
  // A negative level passes through and selects the automatic regulariser. Otherwise each level
  // adds 7, up to the limit of 140 at level 20.
  const i32 e = L < 0 ? L : std::min(7 * L, 140);
  NightWaveletLevel lv[2];
  for (i32 l = 0; l < 2; ++l) {
    lv[l].rows = H >> (l + 1);
    lv[l].cols = W >> (l + 1);
    lv[l].coefficients = nullptr;
  }
  i32* copy = nullptr;
  i32 st = VL_OK;
  for (i32 l = 0; l < 2 && st == VL_OK; ++l) {
    lv[l].coefficients = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * static_cast<size_t>(lv[l].rows) * lv[l].cols));
    if (!lv[l].coefficients) st = VL_NO_MEMORY;
  }
  const size_t n2 = static_cast<size_t>(lv[1].rows) * lv[1].cols;
  if (st == VL_OK) {
    copy = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * n2));
    if (!copy) st = VL_NO_MEMORY;
  }
  if (st == VL_OK) st = NightWavelet_Analyze(mem, pool, out, lv, 2);
  if (st == VL_OK) {
    // The filter overwrites the band in place, so the original is kept for the subtraction below.
    MMemCpy(copy, lv[1].coefficients, sizeof(i32) * n2);
    st = NightWavelet_GuidedLowBand(mem, pool, g2.data, lv[1].coefficients, lv[1].cols, lv[1].rows, 5,
                                    static_cast<f32>(e));
  }
  if (st == VL_OK) {
    // If the band held 409600 and the filter left 405504, the difference of 4096 is about one grey
    // step to take off the luma.
    for (size_t i = 0; i < n2; ++i) lv[1].coefficients[i] = SatI32(static_cast<i64>(copy[i]) - lv[1].coefficients[i]);
    st = NightWavelet_Synthesize(mem, pool, lv, H, W, 2, out);
  }
  MMemFree(mem, copy);
  for (i32 l = 0; l < 2; ++l) MMemFree(mem, lv[l].coefficients);
  return st;
}
