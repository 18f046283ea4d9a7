/*
 * Scores pixels by luma and chroma and uses the score to correct the subject mask, the disparity
 * map and its confidences. The mask blend reweights mask values inside enlarged head boxes. The
 * disparity fix first decides from labels and region sizes whether a rectangle qualifies, then
 * builds local high and low estimates and corrects it row by row. For faces, the medians of the
 * pixels that score high enough give the thresholds of a colour pass, which puts the closed map's
 * values back where a pixel fails them. That pass runs in row bands that write separate rows.
 */
#include "refocus/disparity/yuv_color_score.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"
#include "refocus/kernels/imgop_floodfill.h"
#include "refocus/kernels/imgop_header.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_percentile.h"
#include "refocus/kernels/imgop_sample.h"

namespace {

inline u8 ScoreAt(const u8* luma, i32 lumaStride, const u8* chroma, i32 chromaStride, i32 x, i32 y) {
  // Chroma has half the rows and stores two bytes per pixel pair, so pixel x = 7, y = 5 reads
  // bytes 6 and 7 of chroma row 2.
  const u8* c = chroma + static_cast<ptrdiff_t>(y / 2) * chromaStride + (x & ~1);
  return YuvColorScore(luma[static_cast<ptrdiff_t>(y) * lumaStride + x], c[0], c[1]);
}

// One face and one head that overlap by more than half of the smaller box.
bool FaceIsHead(const RefocusRegionList* faces, const RefocusRegionList* heads) {
  if (!faces || !heads || faces->count != 1 || heads->count != 1) return false;
  const IntRect& f = faces->rects[0];
  const IntRect& h = heads->rects[0];
  const i32 iw = std::min(f.right, h.right) - std::max(f.left, h.left);
  const i32 ih = std::min(f.bottom, h.bottom) - std::max(f.top, h.top);
  if (iw <= 0 || ih <= 0) return false;
  const i32 smaller = std::min(RefocusRegions_Area(f), RefocusRegions_Area(h));
  return smaller > 0 && static_cast<f32>(iw * ih) / static_cast<f32>(smaller) > 0.5f;
}

}  // namespace

// Leaves the mask as it is when the single face and the single head are largely the same box, or
// when there are no heads. Pixels in the overlap of two enlarged head boxes are reweighted once
// per box, the second time from the already changed value.
i32 Sre_ColorScoreBlend(WorkerPool*, MemHandle mem, u8* mask, i32 maskStride, const u8* chroma, i32 chromaStride,
                        const u8* luma, i32 lumaStride, i32 cols, i32 rows, const RefocusRegionList* faces,
                        const RefocusRegionList* heads) {
  if (FaceIsHead(faces, heads)) return VL_OK;
  void* block = MMemAlloc(mem, static_cast<size_t>(3) * cols * rows);
  if (!block) return VL_NO_MEMORY;
  for (i32 k = 0; heads && k < heads->count; ++k) {
    IntRect g;
    RefocusRegions_ExpandRect(&heads->rects[k], &g, rows, cols, 0.2f);
    for (i32 y = g.top; y < g.bottom; ++y) {
      u8* m = mask + static_cast<ptrdiff_t>(y) * maskStride;
      for (i32 x = g.left; x < g.right; ++x) {
        const i32 v = m[x];
        if (v < 17) continue;
        const i32 s = ScoreAt(luma, lumaStride, chroma, chromaStride, x, y);
        // A score above the mask value raises it, in proportion to the value itself: v = 100 with
        // s = 200 gives (355 * 100) >> 8 = 138. A score no higher than v gives (255 * v) >> 8,
        // which is v - 1. The largest result is 254, so the cast loses nothing.
        m[x] = static_cast<u8>(((std::max(v, s) + (255 - v)) * v) >> 8);
      }
    }
  }
  MMemFree(mem, block);
  return VL_OK;
}

// Turns first into a local maximum and second into a local minimum, computed at half size and
// scaled back up over the inputs. Images too small to halve are left as they are with VL_OK.
i32 Sdrf_SmoothPair(WorkerPool* pool, MemHandle mem, u8* first, u8* second, i32 width, i32 height) {
  const i32 w2 = width / 2, h2 = height / 2;
  if (w2 < 2 || h2 < 2) return VL_OK;  // too small to halve and double again
  MMemOwnedList own(mem);
  const size_t half = static_cast<size_t>(w2) * h2;
  u8* a = static_cast<u8*>(own.Alloc(half));
  u8* b = static_cast<u8*>(own.Alloc(half));
  u8* t = static_cast<u8*>(own.Alloc(half));
  u16* scratch = own.Array<u16>(static_cast<size_t>(8) * 2 * width);
  if (!a || !b || !t || !scratch) return VL_NO_MEMORY;
  ImgOp_DownScale2x(pool, 8, first, width, height, width, a, w2, h2, w2);
  ImgOp_DownScale2x(pool, 8, second, width, height, width, b, w2, h2, w2);
  cv::Mat ma, mb, mt;
  ImgOp_MatWrap(&ma, a, w2, h2, w2, CV_8UC1);
  ImgOp_MatWrap(&mb, b, w2, h2, w2, CV_8UC1);
  ImgOp_MatWrap(&mt, t, w2, h2, w2, CV_8UC1);
  // Each round goes out to mt and back, so the results end in a and b, which the upscaling reads.
  // A failure here returns before first or second has been changed.
  for (i32 k = 0; k < 2; ++k) {
    if (ImgOp_DilateA(pool, 8, &ma, &mt) || ImgOp_DilateA(pool, 8, &mt, &ma)) return VL_NO_MEMORY;
    if (ImgOp_ErodeA(pool, 8, &mb, &mt) || ImgOp_ErodeA(pool, 8, &mt, &mb)) return VL_NO_MEMORY;
  }
  ImgOp_UpScale2x(pool, 8, a, w2, h2, w2, first, width, height, width, scratch);
  ImgOp_UpScale2x(pool, 8, b, w2, h2, w2, second, width, height, width, scratch);
  return VL_OK;
}

// Corrects one row against the range lo..hi, with h as half its width. With lo = 40 and hi = 100,
// h is 30: a value of 50 whose smoothA is 95 differs by 45 and is lifted to 95 if the mask is
// below 192 and s1 is at most 11. Holes are filled only for a mask below 128, with values above
// 70, or above 224, with values below 70; s2 is preferred at weight 4096 and the smoothed value
// gets 1024.
void Sdrf_ColorScoreRow(const u8* lumaRow, const u8* chromaRow, i32 x0, const u8* maskRow, const u8* s1Row,
                        u8* d8Row, const u8* s2Row, i32* w32Row, const u8* smoothA, const u8* smoothB, i32 n,
                        i32 hi, i32 lo) {
  const i32 h = (hi - lo) >> 1;
  for (i32 x = 0; x < n; ++x) {
    const i32 d = d8Row[x];
    // The clamp also tames the 255 that stands for missing values in the second plane, so no
    // estimate leaves the range found in the rectangle.
    const i32 a = std::clamp<i32>(smoothA[x], lo, hi), b = std::clamp<i32>(smoothB[x], lo, hi);
    const i32 m = maskRow[x], q = s1Row[x], s2 = s2Row[x];
    if (d != 0) {
      if (a - d > h && m < 192 && q <= 11) {
        // chromaRow starts at image column 0 while the other rows start at x0, hence the added x0;
        // masking the sum keeps the byte pair aligned for an odd x0.
        const u8* c = chromaRow + ((x0 + x) & ~1);
        const u8 score = YuvColorScore(lumaRow[x], c[0], c[1]);
        d8Row[x] = static_cast<u8>(a);
        w32Row[x] = (score & 0x80) ? 2048 : 4096;
      } else if (d - b > h && m >= 225) {
        d8Row[x] = static_cast<u8>(b);
        w32Row[x] = 4096;
      }
    } else if (m < 128) {
      if (s2 != 0 && s2 > hi - h) {
        d8Row[x] = static_cast<u8>(s2);
        w32Row[x] = 4096;
      } else if (a > hi - h) {
        d8Row[x] = static_cast<u8>(a);
        w32Row[x] = 1024;
      }
    } else if (m > 224) {
      if (s2 != 0 && s2 < lo + h) {
        d8Row[x] = static_cast<u8>(s2);
        w32Row[x] = 4096;
      } else if (b < lo + h) {
        d8Row[x] = static_cast<u8>(b);
        w32Row[x] = 1024;
      }
    }
  }
}

// Corrects d8 and w32 inside the clamped rectangle, or leaves both alone with VL_OK when the
// rectangle is empty, has no disparity or fails one of the label tests. The tests come before the
// smoothing, so d8 and w32 are written only in the last loop. s2 shares the stride of d8.
i32 Sdrf_ColorScoreFix(WorkerPool* pool, MemHandle mem, const u8* luma, i32 lumaStride, const u8* chroma,
                       i32 chromaStride, const u8* mask, i32 maskStride, const u8* s1, i32 s1Stride, u8* labels,
                       i32 labelStride, u8 label1, u8 label2, u8 label3, u8* d8, const u8* s2, i32 d8Stride,
                       i32* w32, i32 w32Stride, i32 rows, i32 cols, const IntRect* rect) {
  const i32 x0 = std::max(rect->left, 0), y0 = std::max(rect->top, 0);
  const i32 x1 = std::min(rect->right, cols), y1 = std::min(rect->bottom, rows);
  const i32 w = x1 - x0, h = y1 - y0;
  if (w < 1 || h < 1) return VL_OK;
  MMemOwnedList own(mem);
  u8* first = static_cast<u8*>(own.Alloc(static_cast<size_t>(w) * h));
  u8* second = static_cast<u8*>(own.Alloc(static_cast<size_t>(w) * h));
  if (!first || !second) return VL_NO_MEMORY;
  for (i32 y = 0; y < h; ++y) {
    const u8* d = d8 + static_cast<ptrdiff_t>(y0 + y) * d8Stride + x0;
    for (i32 x = 0; x < w; ++x) {
      first[y * w + x] = d[x];
      // Holes become 255 here and stay 0 in first, so neither the erosion of second nor the
      // dilation of first prefers a hole over a real value.
      second[y * w + x] = d[x] ? d[x] : 255;
    }
  }
  cv::Mat firstMat;
  ImgOp_MatWrap(&firstMat, first, w, h, w, CV_8UC1);
  u32 lo = 255, hi = 0;
  if (!ImgOp_HistPercentileTaken(&firstMat, &lo, &hi, 20)) return VL_NO_MEMORY;
  if (hi < lo) return VL_OK;  // no disparity in the rectangle

  i32 strong = 0;
  for (i32 y = y0; y < y1; ++y)
    for (i32 x = x0; x < x1; ++x) {
      const u8 l = labels[static_cast<ptrdiff_t>(y) * labelStride + x];
      strong += (l == label1 || l == label2);
    }
  // A tenth or more of the area under label1 or label2 ends the fix.
  if (static_cast<f32>(strong) >= 0.1f * static_cast<f32>(w * h)) return VL_OK;

  const i32 ringSize = 2 * std::max(w, h);
  FloodSegment* ring = static_cast<FloodSegment*>(MMemAlloc(0, sizeof(FloodSegment) * ringSize));
  // Without memory for the ring the region test is skipped and the fix goes on.
  if (ring) {
    i32 large = 0, medium = 0;
    u8* sub = labels + static_cast<ptrdiff_t>(y0) * labelStride + x0;
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x) {
        if (sub[static_cast<ptrdiff_t>(y) * labelStride + x] != label3) continue;
        FloodRegion reg{};
        // The fill marks the region with 127 in the caller's label map, so later pixels of the
        // same region no longer match label3 and it is counted once.
        if (ImgOp_FloodFillLabel(sub, w, h, labelStride, FloodPoint{x, y}, 127, &reg, ring, ringSize, 8) != 0)
          continue;
        if (reg.count >= 801)
          ++large;
        else if (reg.count > 150)
          ++medium;
      }
    MMemFree(0, ring);
    // One region of 801 pixels or more, or four of 151 to 800, stops the fix; smaller ones do not
    // count.
    if (large >= 1 || medium > 3) return VL_OK;
  }

  const i32 st = Sdrf_SmoothPair(pool, mem, first, second, w, h);
  if (st != VL_OK) return st;
  for (i32 y = y0; y < y1; ++y) {
    const ptrdiff_t yy = y;
    Sdrf_ColorScoreRow(luma + yy * lumaStride + x0, chroma + (yy / 2) * chromaStride, x0, mask + yy * maskStride + x0,
                       s1 + yy * s1Stride + x0, d8 + yy * d8Stride + x0, s2 + yy * d8Stride + x0,
                       w32 + yy * w32Stride + x0, first + static_cast<size_t>(y - y0) * w,
                       second + static_cast<size_t>(y - y0) * w, w, static_cast<i32>(hi), static_cast<i32>(lo));
  }
  return VL_OK;
}

// Medians of luma and both chroma bytes over every second row and column of the clamped face box,
// counting only pixels with a score index of at least 65. The face index is not checked here, so
// the caller must pass a valid one.
void Ddrf_FaceColorStats(const RefocusDispState* s, i32 face, const cv::Mat* luma, const cv::Mat* chroma, i32* mY,
                         i32* mC1, i32* mC0) {
  const IntRect& r = s->faceRects[face];
  const i32 x0 = std::max(r.left, 0), y0 = std::max(r.top, 0);
  const i32 x1 = std::min(r.right, luma->cols), y1 = std::min(r.bottom, luma->rows);
  u32 hy[256] = {}, h1[256] = {}, h0[256] = {};
  u32 n = 0;
  for (i32 y = y0; y < y1; y += 2) {
    const u8* L = luma->ptr<u8>(y);
    const u8* C = chroma->ptr<u8>(y / 2);
    for (i32 x = x0; x < x1; x += 2) {
      const u8 c0 = C[x & ~1], c1 = C[(x & ~1) + 1];
      if (YuvColorScore_Index(L[x], c0, c1) < 65) continue;
      ++hy[L[x]];
      ++h1[c1];
      ++h0[c0];
      ++n;
    }
  }
  // The median is the first value whose running count exceeds this limit: for n = 10 the limit is
  // 5, which selects the sixth smallest. With no samples no count exceeds 0 and 255 is returned.
  const u32 limit = (n * 500 + 500) / 1000;
  auto median = [&](const u32* h) {
    u32 run = 0;
    for (i32 v = 0; v < 256; ++v)
      if ((run += h[v]) > limit) return v;
    return 255;
  };
  *mY = median(hy);
  *mC1 = median(h1);
  *mC0 = median(h0);
}

namespace {

// closed, cleaned and labels are indexed from the region's corner, while d8, luma and chroma cover
// the full view and need the region's offset. first and end are rows within the region.
struct ColorPassRec {
  const cv::Mat* closed;
  const cv::Mat* cleaned;
  cv::Mat* d8;
  cv::Rect region;
  const cv::Mat* labels;
  const cv::Mat* luma;
  const cv::Mat* chroma;
  i32 t0, t1, t2;
  i32 first, end;
};

inline bool Passes(u8 score, i32 Y, i32 c0, i32 c1, i32 limit, const ColorPassRec& r) {
  return score >= limit && std::abs(128 - c0) >= r.t2 && Y >= r.t0 && std::abs(128 - c1) >= r.t1;
}

}  // namespace

void Ddrf_ColorPassTask(void* record) {
  const ColorPassRec& r = *static_cast<const ColorPassRec*>(record);
  for (i32 y = r.first; y < r.end; ++y) {
    const i32 Y = r.region.y + y;
    const u8* L = r.luma->ptr<u8>(Y);
    const u8* C = r.chroma->ptr<u8>(Y / 2);
    const u8* lab = r.labels->ptr<u8>(y);
    const u8* cl = r.closed->ptr<u8>(y);
    const u8* q = r.cleaned->ptr<u8>(y);
    u8* d = r.d8->ptr<u8>(Y) + r.region.x;
    for (i32 x = 0; x < r.region.width; ++x) {
      if (lab[x] == 64) continue;
      const i32 X = r.region.x + x;
      const i32 c0 = C[X & ~1], c1 = C[(X & ~1) + 1];
      const u8 score = YuvColorScore(L[X], static_cast<u32>(c0), static_cast<u32>(c1));
      // Where cleaned is 0 a pixel keeps its disparity only with a score of at least 196 and all
      // three colour thresholds met. Label 254 asks for just 48, so a score of 100 can pass there
      // but not here. Label 64 is exempt from both tests.
      if (q[x] == 0 && !Passes(score, L[X], c0, c1, 196, r)) d[x] = cl[x];
      if (lab[x] == 254 && !Passes(score, L[X], c0, c1, 48, r)) d[x] = cl[x];
    }
  }
}

void Ddrf_ColorPass(WorkerPool* pool, const cv::Mat* closed, const cv::Mat* cleaned, cv::Mat* d8,
                    const cv::Rect& region, const cv::Mat* labels, const cv::Mat* luma, const cv::Mat* chroma, i32 mY,
                    i32 mC1, i32 mC0) {
  ColorPassRec proto{closed, cleaned, d8, region, labels, luma, chroma, 0, 0, 0, 0, region.height};
  // Half the median luma, then 60 % of each chroma median's distance from 128, capped at 12: a
  // median of 117 gives 6, one of 150 gives 13 and is cut to 12. A median of 128 gives 0, which
  // any chroma value passes.
  proto.t0 = static_cast<i32>(mY * 0.5);
  proto.t1 = std::min(static_cast<i32>(std::abs(128 - mC1) * 0.6), 12);
  proto.t2 = std::min(static_cast<i32>(std::abs(128 - mC0) * 0.6), 12);
  if (!pool) {
    Ddrf_ColorPassTask(&proto);
    return;
  }
  ColorPassRec* recs = static_cast<ColorPassRec*>(MMemAlloc(0, sizeof(ColorPassRec) * 8));
  // Without memory for the records the pass is dropped and d8 stays unchanged.
  if (!recs) return;
  for (i32 i = 0; i < 8; ++i) {
    const VlRowBand b = VlBand_Rows(region.height, 8, i);
    // The allocator returns raw memory, so each record is constructed in place as a copy of proto
    // and then given its own rows. The records hold only pointers and plain numbers, so they are
    // freed without destructor calls.
    ColorPassRec* r = new (&recs[i]) ColorPassRec(proto);
    r->first = b.first;
    r->end = b.end;
  }
  VlBand_Run(pool, Ddrf_ColorPassTask, recs, 8);
  MMemFree(0, recs);
}

