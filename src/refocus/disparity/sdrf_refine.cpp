/*
 * Improves an 8-bit disparity map and its confidences around a masked subject, then solves a
 * reduced copy on a bilateral grid and writes the solved levels back at full size. Sdrf_Refine
 * drives this: the face levels choose one of two preparations, which edit D8 and W32 in place.
 * Sdrf_DownscaleSet, Whiten and Sdrf_SolverRefine must then run in that order, as they hand the
 * reduced planes on to one another. The write-back goes through SmoothAndResize and a banded task
 * reading a MergeRec. The bounds lo2 and hi2, taken from the masked disparity, decide which solved
 * values may reach the map.
 */
#include "refocus/disparity/sdrf_refine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"
#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/dbf_step.h"
#include "refocus/disparity/sdrf_stages.h"
#include "refocus/disparity/yuv_color_score.h"
#include "refocus/kernels/imgop_boxcanny.h"
#include "refocus/kernels/imgop_floodfill.h"
#include "refocus/kernels/imgop_header.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/kernels/imgop_resize.h"

namespace {

// The resize tables are set up for this band count and the resizes run with the same one, so the
// two uses have to change together.
constexpr i32 kBands = 8;

// Weights of the hole filling by mask value: trunc((1572864 - 16384 i) / 96)
// for i < 96 (16384, 16213, ... 170), then 0.
struct WeightTable {
  i32 w[256];
  constexpr WeightTable() : w() {
    for (i32 i = 0; i < 96; ++i) w[i] = (1572864 - 16384 * i) / 96;
  }
};
// Hole pixels have a mask below 96, so FillLine reads only the falling part of the table; a mask
// of 48, for example, gives 8192.
constexpr WeightTable kWeights;

// Mode of the non-zero values inside rect (lowest on ties, 0 without one).
i32 ModeIn(const u8* D8, i32 stride, i32 rows, i32 cols, const IntRect& r) {
  u32 hist[256] = {};
  // Right and bottom are exclusive and the rectangle is clipped to the map, so a face may lie
  // partly or wholly outside; the latter leaves the histogram empty and gives 0.
  for (i32 y = std::max(r.top, 0); y < std::min(r.bottom, rows); ++y)
    for (i32 x = std::max(r.left, 0); x < std::min(r.right, cols); ++x) ++hist[D8[static_cast<ptrdiff_t>(y) * stride + x]];
  i32 mode = 0;
  u32 most = 0;
  for (i32 v = 1; v < 256; ++v)
    if (hist[v] > most) {
      most = hist[v];
      mode = v;
    }
  return mode;
}

// The planes have the same size except chroma, which holds pairs at half the rows and columns. The
// sizes must be set before Sdrf_DownscaleSet, which takes its target size from the luma plane.
struct Reduced {
  cv::Mat mask, luma, chroma, disp, weights;
};

// Sizes of the reduced images: smaller side about 240, both even.
void ReducedSize(i32 rows, i32 cols, i32* rh, i32* rw) {
  // For 1000 x 1337 the scale is 0.24: the rows give 240, the columns 320.88, rounded to 321 and
  // then cut to 320. Even sides are needed because the chroma plane is created with exactly half
  // of each.
  const f32 s = 240.0f / static_cast<f32>(std::min(rows, cols));
  *rh = static_cast<i32>(static_cast<f64>(s * static_cast<f32>(rows)) + 0.5) & ~1;
  *rw = static_cast<i32>(static_cast<f64>(s * static_cast<f32>(cols)) + 0.5) & ~1;
}

// Whitens the reduced guide with a weight per pixel, in raster order.
void Whiten(cv::Mat* luma, cv::Mat* chroma, const cv::Mat& weight) {
  // The order matters for chroma: one pair serves a 2 x 2 block of luma pixels and is blended
  // again for each of them with a non-zero weight. With weight 128 throughout, a chroma value of
  // 64 goes to 96, 112, 120 and 124.
  for (i32 y = 0; y < luma->rows; ++y) {
    u8* Y = luma->ptr<u8>(y);
    u8* C = chroma->ptr<u8>(y / 2);
    const u8* m = weight.ptr<u8>(y);
    for (i32 x = 0; x < luma->cols; ++x) {
      const i32 w = m[x];
      // Outside the weighted area luma is halved and chroma stays, which sets the subject apart
      // from its surroundings in the solver's guide.
      if (w == 0) {
        Y[x] = static_cast<u8>(Y[x] >> 1);
        continue;
      }
      // The blend runs from the halved luma towards 255: luma 200 becomes 177 at weight 128 and
      // 254 at weight 255.
      Y[x] = static_cast<u8>((255 * w + (256 - w) * (Y[x] >> 1)) >> 8);
      u8* c = C + 2 * (x / 2);
      c[0] = static_cast<u8>((128 * w + (256 - w) * c[0]) >> 8);
      c[1] = static_cast<u8>((128 * w + (256 - w) * c[1]) >> 8);
    }
  }
}

// Shared by both write-back tasks. The prototype leaves `rows` empty; a task handles only the rows
// from first up to, but not including, end, so bands write separate parts of D8.
struct MergeRec {
  VlRowBand rows;
  const u8* v;  // solved, at full size
  i32 vStride;
  const u8* M;
  i32 mStride;
  u8* D8;
  i32 d8Stride;
  i32 cols;
  i32 upper, lower;
  i32 k;  // pull of the mask pull
};

// Smoothed (3x3 box) and resized solved map into `out` (rows x cols).
i32 SmoothAndResize(WorkerPool* pool, const cv::Mat* solved, cv::Mat* out, i32 rows, i32 cols) {
  // The box mean runs at the reduced size, before enlarging, so a small window there covers a much
  // wider area of a large map.
  cv::Mat smooth(solved->rows, solved->cols, CV_8UC1);
  const i32 st = ImgOp_BoxMeanU8(pool, solved->data, solved->cols, solved->rows, static_cast<i32>(solved->step[0]),
                                 smooth.data, static_cast<i32>(smooth.step[0]), 1);
  if (st != VL_OK) return st;
  out->create(rows, cols, CV_8UC1);
  ResizeTable table{};
  // The table's coefficients belong to this function once the setup succeeds and are released
  // after the resize.
  if (ImgOp_ResizeSetup(0, smooth.cols, smooth.rows, 1, cols, rows, kBands, &table) != VL_OK) return VL_NO_MEMORY;
  ImgOp_Resize(pool, kBands, &smooth, out, &table);
  MMemFree(0, table.pu32Coef);
  return VL_OK;
}

void RunMerge(WorkerPool* pool, PoolTaskFn fn, const MergeRec& proto, i32 rows) {
  // Without a pool the whole map is one band.
  VlBand_RunRows(pool, fn, proto, rows, pool ? kBands : 1);
}

}  // namespace

// Expects a full-size solved map. A solved value outside [lower, upper] leaves the pixel as it
// was, and with lower above upper nothing is written.
void Sdrf_MergeSolvedTask(void* record) {
  const MergeRec& r = *static_cast<const MergeRec*>(record);
  for (i32 y = r.rows.first; y < r.rows.end; ++y) {
    const u8* v = r.v + static_cast<ptrdiff_t>(y) * r.vStride;
    const u8* m = r.M + static_cast<ptrdiff_t>(y) * r.mStride;
    u8* d = r.D8 + static_cast<ptrdiff_t>(y) * r.d8Stride;
    for (i32 x = 0; x < r.cols; ++x) {
      const i32 vv = v[x];
      if (vv < r.lower || vv > r.upper) continue;
      const i32 mm = m[x], dd = d[x];
      // An empty pixel takes the solved level only well inside the mask; with a weaker mask it
      // stays empty, since blending with 0 would invent a false level. Otherwise mask 200, solved
      // 100 and old 60 give (20000 + 3360 + 128) >> 8 = 91.
      if (mm >= 197 && dd == 0)
        d[x] = static_cast<u8>(vv);
      else if (mm != 0 && dd != 0)
        d[x] = static_cast<u8>((vv * mm + (256 - mm) * dd + 128) >> 8);
    }
  }
}

// Unlike the merge, this overwrites the old disparity wherever the mask is non-zero and the solved
// value is in range, so empty pixels are filled as well.
void Sdrf_MaskPullTask(void* record) {
  const MergeRec& r = *static_cast<const MergeRec*>(record);
  for (i32 y = r.rows.first; y < r.rows.end; ++y) {
    const u8* v = r.v + static_cast<ptrdiff_t>(y) * r.vStride;
    const u8* m = r.M + static_cast<ptrdiff_t>(y) * r.mStride;
    u8* d = r.D8 + static_cast<ptrdiff_t>(y) * r.d8Stride;
    for (i32 x = 0; x < r.cols; ++x) {
      const i32 vv = v[x], mm = m[x];
      // The range test applies to the solved value before the pull, so the value written can lie
      // below `lower`.
      if (mm == 0 || vv < r.lower || vv > r.upper) continue;
      // The pull is negative: values it would take below 0 stay at 0.
      const i32 out = vv + ((std::clamp(mm - 32, 0, 128) * r.k) >> 7);
      d[x] = static_cast<u8>(std::clamp(out, 0, 255));
    }
  }
}

// `solved` may have any size; it is brought to rows x cols before the bands start. D8 is untouched
// if that step fails.
i32 Sdrf_MergeSolved(WorkerPool* pool, const cv::Mat* solved, const u8* M, i32 mStride, u8* D8, i32 d8Stride, i32*,
                     i32, i32 rows, i32 cols, i32 upper, i32 lower) {
  cv::Mat full;
  const i32 st = SmoothAndResize(pool, solved, &full, rows, cols);
  if (st != VL_OK) return st;
  MergeRec proto{{}, full.data, static_cast<i32>(full.step[0]), M, mStride, D8, d8Stride, cols, upper, lower, 0};
  RunMerge(pool, Sdrf_MergeSolvedTask, proto, rows);
  return VL_OK;
}

i32 Sdrf_DownscaleSet(WorkerPool* pool, MemHandle mem, const u8* Y, i32 yStride, const u8* C2, i32 c2Stride,
                      const u8* M, i32 mStride, const u8* D8, i32 d8Stride, const i32* W32, i32 w32Stride, i32 cols,
                      i32 rows, cv::Mat* rMask, cv::Mat* rLuma, cv::Mat* rChroma, cv::Mat* rDisp, cv::Mat* rWeights) {
  // One table serves the full-size planes, the other the chroma pairs at half size. Both must
  // exist before the first resize, so a failure here leaves the outputs unwritten.
  ResizeTable one{}, two{};
  const i32 rw = rLuma->cols, rh = rLuma->rows;
  if (ImgOp_ResizeSetup(mem, cols, rows, 1, rw, rh, kBands, &one) != VL_OK) return VL_NO_MEMORY;
  if (ImgOp_ResizeSetup(mem, cols / 2, rows / 2, 2, rw / 2, rh / 2, kBands, &two) != VL_OK) {
    MMemFree(mem, one.pu32Coef);
    return VL_NO_MEMORY;
  }
  cv::Mat y, c, m, d;
  ImgOp_MatWrap(&y, const_cast<u8*>(Y), cols, rows, yStride, CV_8UC1);
  ImgOp_MatWrap(&c, const_cast<u8*>(C2), cols / 2, rows / 2, c2Stride, CV_8UC2);
  ImgOp_MatWrap(&m, const_cast<u8*>(M), cols, rows, mStride, CV_8UC1);
  ImgOp_MatWrap(&d, const_cast<u8*>(D8), cols, rows, d8Stride, CV_8UC1);
  ImgOp_Resize(pool, kBands, &y, rLuma, &one);
  ImgOp_Resize(pool, kBands, &m, rMask, &one);
  ImgOp_Resize(pool, kBands, &c, rChroma, &two);
  // Nearest neighbour keeps real levels: averaging a disparity of 0, which means none, with 80
  // would give 40, a depth nobody measured. The weights use the same table so that they stay
  // paired with their disparity.
  ImgOp_ResizeNearestMat(pool, kBands, &d, rDisp, &one);
  // The weights pass as u32 because they are only copied; both strides count elements, hence the
  // division of the byte step by 4.
  ImgOp_ResizeNearest(pool, kBands, reinterpret_cast<const u32*>(W32), cols, rows, w32Stride,
                      reinterpret_cast<u32*>(rWeights->data), rw, rh, static_cast<i32>(rWeights->step[0] / 4), &one);
  MMemFree(mem, one.pu32Coef);
  MMemFree(mem, two.pu32Coef);
  return VL_OK;
}

i32 Sdrf_SolverRefine(WorkerPool* pool, const cv::Mat* rLuma, const cv::Mat* rChroma, cv::Mat* rWeights,
                      cv::Mat* rDisp) {
  // The solver is built from the guide alone, so the guide must already be whitened when it
  // arrives here.
  BilateralSolver* s = BilateralSolver_Create(pool, rLuma, rChroma, 24, 12, 6, 148.0f);
  if (!s) return VL_NO_MEMORY;
  // This changes the caller's reduced weights in place.
  DispMap_ZeroToOne(rWeights);
  // The run's other answers leave the reduced map as it was, which still
  // serves; a run short of memory leaves it half solved.
  const long failedBefore = MMemThreadFailedAllocations();
  const i32 run = BilateralSolver_Run(pool, s, rWeights, rDisp);
  BilateralSolver_Destroy(s);
  // The failure counter is compared as well as the answer, so an allocation that failed during the
  // run is reported even when the run returns something else.
  return run == VL_NO_MEMORY || MMemThreadFailedAllocations() != failedBefore ? VL_NO_MEMORY : VL_OK;
}

namespace {

// Fills the mask holes along one scan line of n pixels (pointers stepping by
// `step` elements).
void FillLine(u8* d, ptrdiff_t dStep, const u8* m, ptrdiff_t mStep, const u8* hole, ptrdiff_t hStep, i32* w,
              ptrdiff_t wStep, i32 n, i32 cut, i32 fill) {
  // Holes are handled as whole runs [s, e). Values found beside a run and inside it are gathered
  // before the first write, so its pixels do not influence one another while being filled.
  i32 s = 0;
  while (s < n) {
    if (!hole[s * hStep]) {
      ++s;
      continue;
    }
    i32 e = s;
    while (e < n && hole[e * hStep]) ++e;
    i32 vL = -1, vR = -1, r = 0;
    // Only unmasked pixels with a disparity count, however far away along the line; -1 stands for
    // none found.
    for (i32 j = s - 1; j >= 0; --j)
      if (m[j * mStep] == 0 && d[j * dStep] != 0) {
        vL = d[j * dStep];
        break;
      }
    for (i32 j = s + 1; j < e; ++j) r = std::max<i32>(r, d[j * dStep]);
    // Hole pixels further right are skipped, because their runs have not been filled yet.
    for (i32 j = e; j < n; ++j)
      if (m[j * mStep] == 0 && d[j * dStep] != 0 && !hole[j * hStep]) {
        vR = d[j * dStep];
        break;
      }
    for (i32 j = s; j < e; ++j) {
      const i32 mv = m[j * mStep];
      // With no level on either side, the run's own maximum r is kept only if it exceeds `cut`;
      // otherwise the estimate `fill` is used with a low fixed weight of 512.
      if (vL < 0 && vR < 0) {
        if (cut >= r) {
          d[j * dStep] = static_cast<u8>(fill);
          w[j * wStep] = 512;
        } else {
          d[j * dStep] = static_cast<u8>(r);
          w[j * wStep] = kWeights.w[mv];
        }
      } else {
        // The largest level wins, and a missing side loses as -1: 40, none and 25 give 40. Larger
        // means further above `cut`, up to which pixels count as near, so holes take the level
        // behind the subject.
        d[j * dStep] = static_cast<u8>(std::max(std::max(vL, vR), r));
        w[j * wStep] = kWeights.w[mv];
      }
    }
    s = e;
  }
}

}  // namespace

i32 Sdrf_Refine(WorkerPool* pool, MemHandle mem, const u8* Y, i32 yStride, const u8* C2, i32 c2Stride,
                const u8* M, i32 mStride, const u8*, i32, const u8* S1, i32 s1Stride, u8* D8, const u8* S2,
                i32 d8Stride, i32* W32, i32 w32Stride, i32 rows, i32 cols, const RefocusRegionList* faces,
                const RefocusRegionList*, i32 dispBase, i32 dispLevels) {
  (void)dispBase;
  if (dispLevels < 1 || rows < 2 || cols < 2) return VL_OK;
  const i32 nFaces = faces ? faces->count : 0;
  // One disparity step in 8-bit units, rounded: 32 levels give 8. Faces whose modes differ by no
  // more than this share a depth and select the face path.
  const i32 tol = static_cast<i32>(255.0 / dispLevels + 0.5);
  i32 m0 = 255, mMax = 0;
  for (i32 i = 0; i < nFaces; ++i) {
    const i32 md = ModeIn(D8, d8Stride, rows, cols, faces->rects[i]);
    m0 = std::min(m0, md);
    mMax = std::max(mMax, md);
  }
  const bool facePath = nFaces >= 1 && mMax - m0 <= tol;

  cv::Mat d8m, mm;
  ImgOp_MatWrap(&d8m, D8, cols, rows, d8Stride, CV_8UC1);
  ImgOp_MatWrap(&mm, const_cast<u8*>(M), cols, rows, mStride, CV_8UC1);
  const size_t N = static_cast<size_t>(rows) * cols;
  MMemOwnedList own(mem);
  // An inverted range, 255 above 0, stands for no values found.
  u32 lo2 = 255, hi2 = 0;
  u32 lo = 255, hi = 0;
  i32 cut = 0;
  cv::Mat Q;  // plain path: weight plane of the reduced guide

  if (!facePath) {
    // Measured before the clamping below, which needs hi2 as its ceiling.
    if (!ImgOp_MaskedHistPercentileTaken(&d8m, &mm, &lo2, &hi2, 50, 128)) return VL_NO_MEMORY;
    for (i32 y = 0; y < rows; ++y)
      for (i32 x = 0; x < cols; ++x) {
        if (M[static_cast<ptrdiff_t>(y) * mStride + x] <= 128) continue;
        u8& d = D8[static_cast<ptrdiff_t>(y) * d8Stride + x];
        i32& w = W32[static_cast<ptrdiff_t>(y) * w32Stride + x];
        const u8 s2 = S2[static_cast<ptrdiff_t>(y) * d8Stride + x];
        // Levels above the ceiling are pulled down to it with the weakest weight, so the solver
        // can still move them easily. Empty pixels take the alternative disparity only if it fits
        // under the ceiling, with a firmer weight.
        if (d > static_cast<i32>(hi2)) {
          d = static_cast<u8>(hi2);
          w = 1;
        } else if (d == 0 && s2 > 0 && s2 <= hi2) {
          d = s2;
          w = 4096;
        }
      }
  } else {
    if (!ImgOp_HistPercentileTaken(&d8m, &lo, &hi, 10)) return VL_NO_MEMORY;
    // A sixth of the map's range, counted in disparity steps, becomes the allowed depth above the
    // nearest face, with at least one step. For lo 20, hi 219 and 51 levels the range is 40 steps
    // and a is 7, so lim is m0 + 35.
    const i32 a = ((static_cast<i32>(hi) + 1 - static_cast<i32>(lo)) * dispLevels / 255 + 2) / 6;
    const i32 lim = static_cast<i32>(std::ceil(static_cast<f32>(a > 1 ? 255 * a : 255) / static_cast<f32>(dispLevels))) + m0;
    u32 hist[256] = {};
    u32 n = 0;
    for (i32 y = 0; y < rows; ++y)
      for (i32 x = 0; x < cols; ++x) {
        const u8 d = D8[static_cast<ptrdiff_t>(y) * d8Stride + x];
        if (M[static_cast<ptrdiff_t>(y) * mStride + x] >= 220 && d != 0) {
          ++hist[d];
          ++n;
        }
      }
    // Five percent of the strongly masked pixels, rounded. Walking down from 255, p is the first
    // level at which more than that share has been passed, so a few high outliers do not raise it;
    // with no such pixels p stays 0 and lim decides.
    const u32 limit = (n * 50 + 500) / 1000;
    i32 p = 0;
    u32 run = 0;
    for (i32 v = 255; v >= 0; --v)
      if ((run += hist[v]) > limit) {
        p = v;
        break;
      }
    cut = std::max(p, lim);

    // One allocation holds the flood-fill queue of Np entries followed by four byte planes. L is
    // separate and zeroed, because labels are written only where R is set.
    const size_t Np = N + (N & 1);
    u8* block = static_cast<u8*>(own.Alloc(12 * Np + 4 * N));
    u8* L = own.ZeroArray<u8>(N);
    if (!block || !L) return VL_NO_MEMORY;
    FloodSegment* queue = reinterpret_cast<FloodSegment*>(block);
    u8* R = block + 12 * Np;
    u8* B = R + N;
    u8* Rp = B + N;
    u8* T = Rp + N;
    for (i32 y = 0; y < rows; ++y)
      for (i32 x = 0; x < cols; ++x) {
        const size_t i = static_cast<size_t>(y) * cols + x;
        const i32 d = D8[static_cast<ptrdiff_t>(y) * d8Stride + x], m = M[static_cast<ptrdiff_t>(y) * mStride + x];
        // R marks near pixels the mask leaves out, the candidates for correction. B is the wider
        // body, near or at least faintly masked, through which the face is connected to them.
        const bool near = d > 0 && d <= cut;
        R[i] = (near && m < 128) ? 255 : 0;
        B[i] = (near || m > 31) ? 255 : 0;
      }
    std::memcpy(Rp, R, N);
    cv::Mat rp, t;
    ImgOp_MatWrap(&rp, Rp, cols, rows, cols, CV_8UC1);
    ImgOp_MatWrap(&t, T, cols, rows, cols, CV_8UC1);
    // The first pair closes small gaps; two erosions and two dilations then remove thin parts. The
    // buffers alternate, so the result must end in Rp, which the labelling reads.
    if (ImgOp_DilateB(pool, kBands, Rp, cols, rows, cols, T, cols, rows, cols) ||
        ImgOp_ErodeB(pool, kBands, T, cols, rows, cols, Rp, cols, rows, cols) || ImgOp_ErodeC(pool, kBands, &rp, &t) ||
        ImgOp_ErodeB(pool, kBands, T, cols, rows, cols, Rp, cols, rows, cols) || ImgOp_DilateC(pool, kBands, &rp, &t) ||
        ImgOp_DilateB(pool, kBands, T, cols, rows, cols, Rp, cols, rows, cols))
      return VL_NO_MEMORY;
    const IntRect& f = faces->rects[0];
    const FloodPoint c{f.left + (f.right - f.left) / 2, f.top + (f.bottom - f.top) / 2};
    // A face centre outside the map skips the labelling; no pixel then gets 192 or 255.
    if (c.x >= 0 && c.x < cols && c.y >= 0 && c.y < rows) {
      FloodRegion reg{};
      ImgOp_FloodFillLabel(B, cols, rows, cols, c, 128, &reg, queue, static_cast<i32>(Np), 8);
    }
    for (size_t i = 0; i < N; ++i) {
      if (R[i] != 255) continue;
      // Connected to the face: 255 if the pixel survived the cleaning, 192 if not. Unconnected:
      // 128 and 64 in the same way.
      L[i] = B[i] == 128 ? (Rp[i] ? 255 : 192) : (Rp[i] ? 128 : 64);
    }
    for (i32 y = 0; y < rows; ++y)
      for (i32 x = 0; x < cols; ++x) {
        const size_t i = static_cast<size_t>(y) * cols + x;
        const i32 s1 = S1[static_cast<ptrdiff_t>(y) * s1Stride + x];
        i32& w = W32[static_cast<ptrdiff_t>(y) * w32Stride + x];
        // Low counts weaken the confidence. For 192 the mask is below 128, so weight 1000 at mask
        // 32 becomes 250; for 255 a count of 8 halves the weight and 4 or less clears it. The
        // products are formed in 64 bits to avoid overflow.
        if (s1 <= 15 && L[i] == 192)
          w = static_cast<i32>((static_cast<i64>(w) * M[static_cast<ptrdiff_t>(y) * mStride + x]) >> 7);
        else if (s1 <= 11 && L[i] == 255)
          w = static_cast<i32>((static_cast<i64>(w) * std::max(s1 - 4, 0)) >> 3);
      }
    IntRect inner, outer;
    RefocusRegions_ExpandFace(&f, faces->codes ? faces->codes[0] : 1, &inner, 31, &outer, rows, cols, 0.6f, 0.6f,
                              0.6f, 0.6f);
    const i32 st = Sdrf_ColorScoreFix(pool, mem, Y, yStride, C2, c2Stride, M, mStride, S1, s1Stride, L, cols, 192,
                                      255, 128, D8, S2, d8Stride, W32, w32Stride, rows, cols, &outer);
    if (st != VL_OK) return st;

    // Mask holes: M < 96 where its closing is more than 63 above it.
    u8* Mc = static_cast<u8*>(own.Alloc(N));
    u8* Mt = static_cast<u8*>(own.Alloc(N));
    u8* hole = static_cast<u8*>(own.Alloc(N));
    if (!Mc || !Mt || !hole) return VL_NO_MEMORY;
    cv::Mat mc, mt;
    ImgOp_MatWrap(&mc, Mc, cols, rows, cols, CV_8UC1);
    ImgOp_MatWrap(&mt, Mt, cols, rows, cols, CV_8UC1);
    // Three dilations and three erosions form one wide closing; the buffers alternate and the
    // result lies in Mt.
    if (ImgOp_DilateA(pool, kBands, &mm, &mc) || ImgOp_DilateA(pool, kBands, &mc, &mt) ||
        ImgOp_DilateA(pool, kBands, &mt, &mc) || ImgOp_ErodeA(pool, kBands, &mc, &mt) ||
        ImgOp_ErodeA(pool, kBands, &mt, &mc) || ImgOp_ErodeA(pool, kBands, &mc, &mt))
      return VL_NO_MEMORY;
    for (i32 y = 0; y < rows; ++y)
      for (i32 x = 0; x < cols; ++x) {
        const i32 m = M[static_cast<ptrdiff_t>(y) * mStride + x], c2 = Mt[static_cast<size_t>(y) * cols + x];
        hole[static_cast<size_t>(y) * cols + x] = (m < 96 && c2 - m > 63) ? 1 : 0;
      }
    // A third of the way from `cut` up to the map's high level, rounded: cut 80 and hi 200 give
    // 120.
    const i32 fill = std::min(static_cast<i32>(static_cast<f32>(static_cast<i32>(hi) - cut) / 3.0f +
                                               static_cast<f32>(cut) + 0.5f),
                              255);
    const i32 code = faces->codes ? faces->codes[0] : 1;
    // The first face's code chooses the scan direction, rows or columns; other codes leave the
    // holes as they are.
    if (code == 1 || code == 4) {
      for (i32 y = 0; y < rows; ++y)
        FillLine(D8 + static_cast<ptrdiff_t>(y) * d8Stride, 1, M + static_cast<ptrdiff_t>(y) * mStride, 1,
                 hole + static_cast<size_t>(y) * cols, 1, W32 + static_cast<ptrdiff_t>(y) * w32Stride, 1, cols, cut,
                 std::max(fill, 0));
    } else if (code == 2 || code == 3) {
      for (i32 x = 0; x < cols; ++x)
        FillLine(D8 + x, d8Stride, M + x, mStride, hole + x, cols, W32 + x, w32Stride, rows, cut, std::max(fill, 0));
    }
    // Taken again here because the colour correction and the filling have changed the masked
    // disparity.
    if (!ImgOp_MaskedHistPercentileTaken(&d8m, &mm, &lo2, &hi2, 50, 128)) return VL_NO_MEMORY;
  }

  // Reduced solve.
  i32 rh, rw;
  ReducedSize(rows, cols, &rh, &rw);
  if (rh < 4 || rw < 4) return VL_OK;
  Reduced r;
  r.mask.create(rh, rw, CV_8UC1);
  r.luma.create(rh, rw, CV_8UC1);
  r.chroma.create(rh / 2, rw / 2, CV_8UC2);
  r.disp.create(rh, rw, CV_8UC1);
  r.weights.create(rh, rw, CV_32SC1);
  // The face path's solve is a refinement the map can do without: a stage
  // that cannot run ends it early with the map as it stands, except for
  // memory, whose lack is the caller's to hear of.
  auto fail = [&](i32 st) { return facePath && st != VL_NO_MEMORY ? VL_OK : st; };
  i32 st = Sdrf_DownscaleSet(pool, mem, Y, yStride, C2, c2Stride, M, mStride, D8, d8Stride, W32, w32Stride, cols,
                             rows, &r.mask, &r.luma, &r.chroma, &r.disp, &r.weights);
  if (st != VL_OK) return fail(st);
  if (!facePath) {
    u32 lo3 = 255, hi3 = 0;
    if (!ImgOp_MaskedHistPercentileTaken(&r.disp, &r.mask, &lo3, &hi3, 50, 128)) return VL_NO_MEMORY;
    const i32 L3 = static_cast<i32>(lo3), H3 = static_cast<i32>(hi3);
    // The weight may drop by at most 80 across the subject's depth. With the full 80, base is 224
    // at L3 and 144 at H3, and a mask of 255 turns these into 223 and 143.
    const i32 k = std::min(static_cast<i32>(static_cast<f32>(H3 - L3 + 1) * static_cast<f32>(dispLevels) / 255.0f * 24.0f), 80);
    Q.create(rh, rw, CV_8UC1);
    for (i32 y = 0; y < rh; ++y)
      for (i32 x = 0; x < rw; ++x) {
        const i32 m = r.mask.at<u8>(y, x), d = r.disp.at<u8>(y, x);
        i32 q = 0;
        if (m != 0 && d != 0) {
          // Equal bounds leave no depth range to weight by: the middle weight.
          const f32 slope = H3 != L3 ? static_cast<f32>(k) / static_cast<f32>(H3 - L3) : 0.0f;
          const i32 base = std::clamp(static_cast<i32>(224.0f - slope * static_cast<f32>(d - L3)), 48, 255);
          q = (base * m) >> 8;
        }
        Q.at<u8>(y, x) = static_cast<u8>(q);
      }
    Whiten(&r.luma, &r.chroma, Q);
  } else {
    Whiten(&r.luma, &r.chroma, r.mask);
  }
  st = Sdrf_SolverRefine(pool, &r.luma, &r.chroma, &r.weights, &r.disp);
  if (st != VL_OK) return fail(st);
  // The depth from the nearest face to the map's high level, in steps. With 51 levels and m0 60,
  // hi 100 gives 8.2 and merges, while hi 70 gives 2.2: too flat to separate by blending, so the
  // mask pull is used.
  const bool merge = !facePath ||
                     static_cast<f32>((static_cast<i32>(hi) - m0 + 1) * dispLevels) / 255.0f > 3.25f;
  if (merge) {
    st = Sdrf_MergeSolved(pool, &r.disp, M, mStride, D8, d8Stride, W32, w32Stride, rows, cols,
                          static_cast<i32>(hi2), static_cast<i32>(lo2));
    return fail(st);
  }
  cv::Mat full;
  st = SmoothAndResize(pool, &r.disp, &full, rows, cols);
  if (st != VL_OK) return fail(st);
  // The pull is one and a half disparity steps, cut towards 0: 51 levels give -7. It takes full
  // effect from mask 160 upwards.
  MergeRec proto{{},   full.data, static_cast<i32>(full.step[0]), M, mStride, D8, d8Stride, cols,
                 static_cast<i32>(hi2), static_cast<i32>(lo2), static_cast<i32>(-255.0 / dispLevels * 1.5)};
  RunMerge(pool, Sdrf_MaskPullTask, proto, rows);
  return VL_OK;
}
