// Guide record, guide-region rotation, cost-volume blend and variance weights.
#include "refocus/stereo/stereo_guide.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

// ---- guide record ----

i32 CensusStereo_GuideRecordCreate(CensusStereoCtx* ctx) {
  if (!ctx) return VL_BAD_ARG;
  void* p = MMemAlloc(0, sizeof(CensusStereo_GuideRecord));
  if (!p) return VL_NO_MEMORY;
  std::memset(p, 0, sizeof(CensusStereo_GuideRecord));
  ctx->pExt = static_cast<CensusStereo_GuideRecord*>(p);
  return VL_OK;
}

// Takes the address of the caller's pointer so that it can null it; a second call then returns
// VL_BAD_ARG instead of freeing twice.
i32 CensusStereo_GuideRecordDestroy(CensusStereo_GuideRecord** guide) {
  if (!guide || !*guide) return VL_BAD_ARG;
  CensusStereo_GuideRecord* g = *guide;
  // The plane buffer goes first because its memHandle is stored in the record. The record itself
  // is freed with handle 0, the one it was allocated from.
  if (g->planeBuffer) MMemFree(g->memHandle, g->planeBuffer);
  MMemFree(0, g);
  *guide = nullptr;
  return VL_OK;
}

namespace {

void SetPlane(CensusStereo_PlaneDesc* p, u8* data, i32 pitch, i32 width, i32 height) {
  p->data = data;
  p->pitch = pitch;
  p->width = width;
  p->height = height;
}

}  // namespace

// Lays ten planes out in one zeroed buffer: four of rows x cols, then six of smallRows x
// smallCols. With 4 x 6 big and 2 x 3 small planes that is 4 * 24 + 6 * 6 = 132 bytes, and the
// first small plane starts at byte 96.
i32 CensusStereo_GuideRecordAlloc(CensusStereoCtx* ctx, i32 smallRows, i32 smallCols, i32 rows, i32 cols) {
  if (!ctx || !ctx->pExt) return VL_BAD_ARG;
  CensusStereo_GuideRecord* g = ctx->pExt;
  // Widened before multiplying, so the product is not limited to the i32 range.
  const size_t big = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const size_t small = static_cast<size_t>(smallRows) * static_cast<size_t>(smallCols);
  const size_t bytes = 4 * big + 6 * small;
  // A second set-up on the same record replaces the buffer of the first.
  if (g->planeBuffer) {
    MMemFree(g->memHandle, g->planeBuffer);
    // Cleared before the new allocation, so that if it fails the record holds no freed pointer for
    // a later destroy to free again.
    g->planeBuffer = nullptr;
  }
  u8* buf = static_cast<u8*>(MMemAlloc(g->memHandle, bytes));
  if (!buf) return VL_NO_MEMORY;
  std::memset(buf, 0, bytes);
  g->planeBuffer = buf;
  for (i32 k = 0; k < 4; ++k) SetPlane(&g->astPlane[k], buf + k * big, cols, cols, rows);
  for (i32 k = 0; k < 6; ++k) SetPlane(&g->astPlane[4 + k], buf + 4 * big + k * small, smallCols, smallCols, smallRows);
  return VL_OK;
}

// Maps two {left, top, right, bottom} rectangles with inclusive edges into the rotated image,
// whose size is rows x cols. At 90 degrees point (x, y) goes to (cols - 1 - y, x), at 270 to (y,
// rows - 1 - x). With rows = 100, cols = 80 and 90 degrees, {10, 20, 30, 50} becomes {29, 10, 59,
// 30}. Opposite edges trade places where an axis flips, which keeps left <= right and top <=
// bottom.
i32 CensusStereo_RotateGuideRegion(CensusStereoCtx* ctx, const i32* r, i32 rotation, i32 rows, i32 cols) {
  if (!ctx || !ctx->pExt || !r) return VL_BAD_ARG;
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return VL_BAD_ARG;
  if (rotation == 0) return VL_OK;
  const i32 A1 = rows - 1, B1 = cols - 1;
  i32 out[8];
  for (i32 k = 0; k < 2; ++k) {
    const i32 l = r[4 * k], t = r[4 * k + 1], rt = r[4 * k + 2], b = r[4 * k + 3];
    i32* o = out + 4 * k;
    if (rotation == 90) {
      o[0] = B1 - b;
      o[1] = l;
      o[2] = B1 - t;
      o[3] = rt;
    } else if (rotation == 180) {
      o[0] = B1 - rt;
      o[1] = A1 - b;
      o[2] = B1 - l;
      o[3] = A1 - t;
    } else {
      o[0] = t;
      o[1] = A1 - rt;
      o[2] = b;
      o[3] = A1 - l;
    }
  }
  // Results are gathered in a local array first, so r may point at aiRegion itself.
  std::memcpy(ctx->pExt->aiRegion, out, sizeof(out));
  return VL_OK;
}

i32 CensusStereo_GuideRecordSetup(CensusStereoCtx* ctx, i32 smallRows, i32 smallCols, u64 value1, u64 value2,
                                  i32 value3, const i32* regionRects, i32 rotation, f64 setting1, f64 setting2,
                                  const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& image3,
                                  const cv::Mat& image4, const void* block24, i32 setting3, i32 setting4,
                                  u64 setting5, u64 setting6, u64 setting7, i32 setting8) {
  const i32 rc = CensusStereo_GuideRecordAlloc(ctx, smallRows, smallCols, image1.rows, image1.cols);
  if (rc != VL_OK) return rc;
  CensusStereo_GuideRecord* g = ctx->pExt;
  g->u64Value1 = value1;
  g->u64Value2 = value2;
  g->i64Value3 = static_cast<i64>(value3);
  const cv::Mat* images[4] = {&image1, &image2, &image3, &image4};
  for (i32 k = 0; k < 4; ++k) {
    // Redirects the four big planes to the images' own pixels, with the row step in bytes. Only
    // the raw pointer is kept, with no cv::Mat reference, so the pixel data must outlive every use
    // of these planes.
    SetPlane(&g->astPlane[k], images[k]->data, static_cast<i32>(images[k]->step[0]), images[k]->cols,
             images[k]->rows);
  }
  // The six small planes keep the data pointers into planeBuffer that the allocation gave them.
  for (i32 k = 0; k < 6; ++k) {
    g->astPlane[4 + k].pitch = smallCols;
    g->astPlane[4 + k].width = smallCols;
    g->astPlane[4 + k].height = smallRows;
  }
  g->iSetting3 = setting3;
  g->iSetting4 = setting4;
  g->u64Setting5 = setting5;
  g->u64Setting6 = setting6;
  g->u64Setting7 = setting7;
  g->iSetting8 = setting8;
  g->dSetting1 = setting1;
  g->dSetting2 = setting2;
  if (block24) std::memcpy(g->au8Block, block24, sizeof(g->au8Block));
  return CensusStereo_RotateGuideRegion(ctx, regionRects, rotation, image1.rows, image1.cols);
}

// ---- cost-volume blend ----

namespace {

inline i32 ScaledIndex(i32 num, i32 den, i32 v, i32 last) {
  const f32 s = static_cast<f32>(num) * static_cast<f32>(v) / static_cast<f32>(den) + 0.5f;
  return std::min(static_cast<i32>(s), last);
}

// Blends b into a in place: w = 255 yields b, w = 0 keeps a. For w = 64, b = 200, a = 100 the sum
// is 31900, and 31900 / 255 = 125.1 is stored as 125.
void BlendPixel_C(u8* a, const u8* b, i32 D, i32 w) {
  for (i32 d = 0; d < D; ++d) {
    const f32 p = static_cast<f32>(w * b[d] + (255 - w) * a[d]);
    a[d] = static_cast<u8>(static_cast<i32>(p / 255.0f + 0.5f));
  }
}

// round(P / 255) for P = w * b + (255 - w) * a, as (P + 127) / 255 computed
// with t / 255 = (t + 1 + (t >> 8)) >> 8 (exact for t < 65535). No P lies
// halfway between two integers, so this is the scalar rounding exactly.
void BlendPixel_NEON(u8* a, const u8* b, i32 D, i32 w) {
  const simde_uint8x8_t vw = simde_vdup_n_u8(static_cast<u8>(w));
  const simde_uint8x8_t vw1 = simde_vdup_n_u8(static_cast<u8>(255 - w));
  const simde_uint16x8_t k127 = simde_vdupq_n_u16(127);
  const simde_uint16x8_t k1 = simde_vdupq_n_u16(1);
  i32 d = 0;
  for (; d + 8 <= D; d += 8) {
    const simde_uint16x8_t p = simde_vmlal_u8(simde_vmull_u8(simde_vld1_u8(b + d), vw), simde_vld1_u8(a + d), vw1);
    const simde_uint16x8_t t = simde_vaddq_u16(p, k127);
    // Stays within 16 bits: the largest P is 255 * 255 = 65025, so t is at most 65152 and the full
    // sum at most 65152 + 1 + 254 = 65407.
    const simde_uint16x8_t q = simde_vshrq_n_u16(simde_vaddq_u16(simde_vaddq_u16(t, k1), simde_vshrq_n_u16(t, 8)), 8);
    simde_vst1_u8(a + d, simde_vmovn_u16(q));
  }
  // The remaining D % 8 entries take the scalar path, which rounds identically.
  if (d < D) BlendPixel_C(a + d, b + d, D - d, w);
}

typedef void (*BlendPixelFn)(u8* a, const u8* b, i32 D, i32 w);

template <BlendPixelFn Pixel>
void BlendRows(const CensusStereo_BlendBandRecord& r) {
  // Rows run at weight-map resolution, so several can hit the same cost row, each blending into
  // the previous result. With a 1/2 scale, rows 1 and 2 both map to cost row 1. The outcome
  // therefore depends on row order.
  for (i32 y = r.rowStart; y < r.rowEnd; ++y) {
    const i32 cy = ScaledIndex(r.rowNum, r.rowDen, y, r.costRows - 1);
    const u8* m0 = r.M0 + static_cast<ptrdiff_t>(cy) * r.m0Pitch;
    const u8* m1 = r.M1.ptr<u8>(y);
    const u8* m2 = r.M2.ptr<u8>(y);
    const u8* w = r.W.ptr<u8>(y);
    u8* a = r.A + static_cast<ptrdiff_t>(cy) * r.costPitch;
    const u8* b = r.B + static_cast<ptrdiff_t>(cy) * r.costPitch;
    for (i32 x = 0; x < r.cols; ++x) {
      const i32 cx = ScaledIndex(r.colNum, r.colDen, x, r.maskCols - 1);
      // M0 is sampled at the scaled position, M1 and M2 at the weight-map pixel. A pixel is
      // blended only if M0 is at most 9, M1 is non-zero and M2 is zero.
      if (m0[cx] > 9 || m1[x] == 0 || m2[x] != 0) continue;
      const size_t off = static_cast<size_t>(x) * r.D;
      Pixel(a + off, b + off, r.D, w[x]);
    }
  }
}

template <BlendPixelFn Pixel>
void BlendTask(void* record) {
  BlendRows<Pixel>(*static_cast<const CensusStereo_BlendBandRecord*>(record));
}

PoolTaskFn BlendTaskPick() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_COST_BLEND, BlendTask<BlendPixel_C>, BlendTask<BlendPixel_NEON>);
}

}  // namespace

void CensusStereo_BlendBandTask(void* record) { BlendTaskPick()(record); }

// Drops the band's cv::Mat references; A, B and M0 are borrowed raw pointers and are left alone.
void CensusStereo_BlendBandRelease(CensusStereo_BlendBandRecord* record) {
  record->M1.release();
  record->W.release();
  record->M2.release();
}

void CensusStereo_BlendCostVolumes(WorkerPool* pool, i32 rows, i32 cols, i32 costRows, i32 maskCols, u8* A,
                                   const u8* B, i32 costPitch, const u8* M0, i32 m0Pitch, const cv::Mat& M1,
                                   const cv::Mat& W, const cv::Mat& M2, i32 D, i32 rowNum, i32 rowDen, i32 colNum,
                                   i32 colDen) {
  if (rows <= 0 || cols <= 0) return;
  if (!pool) {
    CensusStereo_BlendBandRecord all{0,      A,    B,       costPitch, M0,       m0Pitch, M1,     W,      M2,     0,
                                     rows,   costRows, maskCols, rows,    cols,    D,      rowNum, rowDen, colNum,
                                     colDen};
    BlendTaskPick()(&all);
    return;
  }
  // Band borders start at rows/4 multiples and move down to the first row of
  // a new cost row: every weight-map row of one cost row stays in one band,
  // which blends them in row order as a single pass would.
  i32 start[5];
  start[0] = 0;
  start[4] = rows;
  for (i32 i = 1; i < 4; ++i) {
    // The previous border may have moved past this one's nominal start, so the maximum keeps
    // borders in ascending order; a band can end up empty. With 16 rows, a 1/2 scale and enough
    // cost rows, border 1 starts at 4, but rows 3 and 4 both map to cost row 2, so it moves to 5.
    i32 s = std::max(VlBand_Rows(rows, 4, i).first, start[i - 1]);
    while (s > 0 && s < rows &&
           ScaledIndex(rowNum, rowDen, s, costRows - 1) == ScaledIndex(rowNum, rowDen, s - 1, costRows - 1)) {
      ++s;
    }
    start[i] = s;
  }
  CensusStereo_BlendBandRecord bands[4];
  for (i32 i = 0; i < 4; ++i) {
    bands[i] = CensusStereo_BlendBandRecord{i,        A,       B,    costPitch, M0,     m0Pitch, M1,
                                            W,        M2,      start[i], start[i + 1], costRows, maskCols, rows,
                                            cols,     D,       rowNum, rowDen,  colNum, colDen};
  }
  // The records live on this stack frame and are released right after, so all bands must have
  // finished when this call returns.
  VlBand_Run(pool, BlendTaskPick(), bands, 4);
  for (i32 i = 0; i < 4; ++i) CensusStereo_BlendBandRelease(&bands[i]);
}

// ---- variance weights ----

void CensusStereo_VarianceWeightTask(void* record) {
  CensusStereo_VarianceWeightRecord& r = *static_cast<CensusStereo_VarianceWeightRecord*>(record);
  for (i32 y = r.rowStart; y < r.rowEnd; ++y) {
    const u8* mask = r.mask + static_cast<ptrdiff_t>(y) * r.maskPitch;
    const u8* mean = r.mean.ptr<u8>(y);
    const u16* meanSq = r.meanSq.ptr<u16>(y);
    u8* out = r.out.ptr<u8>(y);
    for (i32 x = 0; x < r.cols; ++x) {
      // Pixels outside the mask keep whatever out already held.
      if (mask[x] == 0) continue;
      const i32 m = mean[x];
      const i32 s = meanSq[x];
      // Variance is the mean of squares minus the squared mean, and the weight is 256 *
      // exp(-variance / 100). Mean 10 and mean square 200 give variance 100 and weight 94.
      const f32 t = static_cast<f32>(s - m * m) / -100.0f;
      const f32 v = 256.0f * std::exp(t) + 0.5f;
      // Zero variance gives 256.5, and a negative difference gives more still, so the cap is
      // needed before narrowing to u8.
      out[x] = static_cast<u8>(v >= 255.0f ? 255 : static_cast<i32>(v));
    }
  }
}

void CensusStereo_VarianceWeightRelease(CensusStereo_VarianceWeightRecord* record) {
  record->mean.release();
  record->meanSq.release();
  record->out.release();
}

// Counts the links between horizontal and vertical neighbours in a w x h grid, both sizes at least
// 1: 3 x 2 gives 2 * 2 + 1 * 3 = 7.
i32 CensusStereo_GridEdgeCount(i32 w, i32 h) { return (w - 1) * h + (h - 1) * w; }
