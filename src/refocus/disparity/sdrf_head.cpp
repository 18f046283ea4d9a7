/*
 * Edits an 8-bit disparity map and its companion W32 map in two independent passes. The first
 * scores colour in a grown box around each head, takes disparity levels from that box's histogram,
 * and uses both to fill zeros and correct low values in the head's own box. The second works on
 * one zone: it levels and closes a copy of the disparity, goes on only if the closing changes a
 * certain number of large areas, then labels red regions by shape and edits the pixels labelled
 * 127. Zero means "no disparity" throughout, so each pass keeps zeros out of its statistics or
 * replaces them first.
 */
#include "refocus/disparity/sdrf_head.h"

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "platform/mmem.h"
#include "platform/mmem_scoped.h"
#include "refocus/disparity/ddrf_step.h"
#include "refocus/disparity/yuv_color_score.h"
#include "refocus/kernels/imgop_convert.h"
#include "refocus/kernels/imgop_floodfill.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_keepmat.h"
#include "refocus/kernels/imgop_mask.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_percentile.h"

namespace {

// True when the single face and the single head share more than half of the smaller box. A 40 x 50
// overlap with a smaller area of 3000 gives 2000 / 3000 = 0.67 and passes. Null lists, or any
// count other than one, give false, so refinement goes ahead.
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

// n 7x7 dilations then n erosions of m in place (scratch of m's size).
bool CloseA(WorkerPool* pool, i32 bands, cv::Mat* m, cv::Mat* scratch, i32 n) {
  // All dilations come before the first erosion, so gaps wider than one step can bridge before the
  // outline shrinks back. The result is copied back after each step because the next one reads m
  // again; a failure leaves m partly processed.
  for (i32 k = 0; k < n; ++k) {
    if (ImgOp_DilateA(pool, bands, m, scratch)) return false;
    scratch->copyTo(*m);
  }
  for (i32 k = 0; k < n; ++k) {
    if (ImgOp_ErodeA(pool, bands, m, scratch)) return false;
    scratch->copyTo(*m);
  }
  return true;
}

}  // namespace

// Handles the heads in list order, and each one reads D8 as the earlier ones left it, so
// overlapping boxes depend on that order. One block of 3 * N bytes holds three map-sized planes:
// scores S, mask K and scratch T. They are not cleared, so only the current head's grown box holds
// valid data.
i32 Sdrf_RefineMask(WorkerPool* pool, MemHandle mem, const u8* Y, i32 yStride, const u8* C2, i32 c2Stride, u8* D8,
                    i32 d8Stride, i32* W32, i32 w32Stride, i32 rows, i32 cols, const RefocusRegionList* faces,
                    const RefocusRegionList* heads) {
  if (FaceIsHead(faces, heads)) return VL_OK;
  const size_t N = static_cast<size_t>(rows) * cols;
  u8* block = static_cast<u8*>(MMemAlloc(mem, 3 * N));
  if (!block) return VL_NO_MEMORY;
  u8* S = block;
  u8* K = block + N;
  u8* T = block + 2 * N;
  i32 status = VL_OK;
  // A failure ends the loop through status instead of returning, so that the block below is still
  // released.
  for (i32 k = 0; heads && k < heads->count && status == VL_OK; ++k) {
    IntRect g;
    RefocusRegions_ExpandRect(&heads->rects[k], &g, rows, cols, 0.2f);
    const i32 gx = std::max(g.left, 0), gy = std::max(g.top, 0);
    const i32 gw = std::min(g.right, cols) - gx, gh = std::min(g.bottom, rows) - gy;
    if (gw < 1 || gh < 1) continue;
    u32 hist[256] = {};
    u32 a = 0, n = 0, b = 0;
    for (i32 y = gy; y < gy + gh; ++y)
      for (i32 x = gx; x < gx + gw; ++x) {
        const size_t i = static_cast<size_t>(y) * cols + x;
        // One chroma pair serves 2 x 2 luma pixels, and x & ~1 is the byte offset of the pair:
        // pixel (7, 5) reads bytes 6 and 7 of chroma row 2.
        const u8* c = C2 + static_cast<ptrdiff_t>(y / 2) * c2Stride + (x & ~1);
        S[i] = YuvColorScore(Y[static_cast<ptrdiff_t>(y) * yStride + x], c[0], c[1]);
        K[i] = S[i] >= 193 ? 255 : 0;
        a += S[i] >= 193;
        const u8 d = D8[static_cast<ptrdiff_t>(y) * d8Stride + x];
        if (d != 0) {
          ++hist[d];
          ++n;
          b += S[i] >= 225;
        }
      }
    // Four percent of the non-zero disparities, rounded. With n = 1000 the limit is 40, so lo4 is
    // the 41st smallest value and hi4 the 41st largest, which keeps a few outliers from setting
    // the levels.
    const u32 limit = (n * 40 + 500) / 1000;
    i32 lo4 = 255, hi4 = 0;
    u32 run = 0;
    for (i32 v = 0; v < 256; ++v)
      if ((run += hist[v]) > limit) {
        lo4 = v;
        break;
      }
    run = 0;
    for (i32 v = 255; v >= 0; --v)
      if ((run += hist[v]) > limit) {
        hi4 = v;
        break;
      }
    // Three fifths of the way up from lo4, in integer arithmetic: lo4 = 40 and hi4 = 90 give 40 +
    // 150 / 5 = 70.
    const i32 mid = lo4 + (hi4 - lo4) * 3 / 5;
    // The a > 0 test must come first, as it guards the division. b counts only pixels that have a
    // disparity, while a counts every high score in the box.
    const bool flag = a > 0 && static_cast<f32>(b) / static_cast<f32>(a) > 0.4f &&
                      static_cast<f32>(b) / static_cast<f32>(gw * gh) > 0.2f;
    // Opening (3x3) then closing (7x7, three times) of K over the grown box.
    cv::Mat kv, tv;
    ImgOp_MatWrap(&kv, K + static_cast<size_t>(gy) * cols + gx, gw, gh, cols, CV_8UC1);
    ImgOp_MatWrap(&tv, T + static_cast<size_t>(gy) * cols + gx, gw, gh, cols, CV_8UC1);
    // The opening ends in kv and the closing works on kv in place, so K holds the final mask when
    // the loop below reads it. Opening first removes small specks that the closing would otherwise
    // grow together.
    if (ImgOp_ErodeB(pool, 4, kv.data, gw, gh, cols, tv.data, gw, gh, cols) ||
        ImgOp_DilateB(pool, 4, tv.data, gw, gh, cols, kv.data, gw, gh, cols) || !CloseA(pool, 4, &kv, &tv, 3)) {
      status = VL_NO_MEMORY;
      break;
    }
    // The head's own box, inside the grown box whose scores were taken.
    const IntRect& h = heads->rects[k];
    for (i32 y = std::max(h.top, gy); y < std::min(h.bottom, gy + gh); ++y)
      for (i32 x = std::max(h.left, gx); x < std::min(h.right, gx + gw); ++x) {
        const size_t i = static_cast<size_t>(y) * cols + x;
        u8& d = D8[static_cast<ptrdiff_t>(y) * d8Stride + x];
        i32& w = W32[static_cast<ptrdiff_t>(y) * w32Stride + x];
        const i32 s = S[i];
        // Empty pixels take a level by score: below 192 hi4, above 224 with flag set lo4, and
        // otherwise mid with the smaller W32 entry of 1024.
        if (d == 0) {
          if (s < 192) {
            d = static_cast<u8>(hi4);
            w = 4096;
          } else if (s <= 224 || !flag) {
            d = static_cast<u8>(mid);
            w = 1024;
          } else {
            d = static_cast<u8>(lo4);
            w = 4096;
          }
        } else if (d < mid && s < 192) {
          if (K[i] == 255) {
            d = static_cast<u8>(hi4);
            w = 1;
          } else {
            w >>= 4;
          }
        }
      }
  }
  MMemFree(mem, block);
  return status;
}

// Each region is filled with 127 while it is measured, then filled again with 254 from the same
// seed if it is not thin. Both labels differ from 255, so the scan does not measure a labelled
// region twice. Regions without a pixel where F is 0 are never seeded and keep 255.
i32 Sdrf_ClassifyRedRegions(cv::Mat* red, const cv::Mat* F) {
  const i32 w = red->cols, h = red->rows;
  const i32 ringSize = 2 * std::max(w, h);
  FloodSegment* ring = static_cast<FloodSegment*>(MMemAlloc(0, sizeof(FloodSegment) * static_cast<size_t>(ringSize)));
  if (!ring) return VL_NO_MEMORY;
  const i32 step = static_cast<i32>(red->step[0]);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      if (red->at<u8>(y, x) != 255 || F->at<u8>(y, x) != 0) continue;
      FloodRegion reg{};
      if (ImgOp_FloodFillLabel(red->data, w, h, step, FloodPoint{x, y}, 127, &reg, ring, ringSize, 8) != 0) continue;
      const i64 n = reg.count;
      const f32 bw = static_cast<f32>(reg.right - reg.left + 1), bh = static_cast<f32>(reg.bottom - reg.top + 1);
      // r is the filled share of the bounding box and e its elongation. 200 pixels in a 50 x 10
      // box give r = 0.4 and e = 5, which counts as thin. Regions of up to 100 or at least 1000
      // pixels never do.
      const f32 r = static_cast<f32>(n) / (bw * bh), e = std::max(bw / bh, bh / bw);
      const bool thin = (n >= 181 && n <= 999 && r < 0.35f) || (n >= 101 && n <= 499 && r < 0.55f && e >= 3.0f) ||
                        (n >= 101 && n <= 499 && r < 0.7f && e >= 4.0f) || (n >= 101 && n <= 399 && e >= 5.0f);
      if (!thin) {
        FloodRegion again{};
        ImgOp_FloodFillLabel(red->data, w, h, step, FloodPoint{x, y}, 254, &again, ring, ringSize, 8);
      }
    }
  MMemFree(0, ring);
  return VL_OK;
}

// All intermediate results go to separate images, and the edits to D8 and W32 wait for the last
// loop, so every early return leaves both as they were.
i32 Sdrf_Finish(WorkerPool* pool, MemHandle mem, cv::Mat* D8, const cv::Mat* S2, cv::Mat* W32, const cv::Mat* Y,
                const ImageFrame* mainFrame, i32 faceCount, const i32* faceCodes, const IntRect* faceRects,
                u64 redHue) {
  if (faceCount > 1 || !D8 || !S2 || !W32 || !Y || !mainFrame) return VL_OK;
  if (mainFrame->uPixFmt != PIXFMT_NV12 && mainFrame->uPixFmt != PIXFMT_NV21) return VL_OK;
  const i32 W = D8->cols, H = D8->rows;
  IntRect z;
  cv::Point c;
  if (faceCount == 1) {
    IntRect inner;
    RefocusRegions_ExpandFace(&faceRects[0], faceCodes[0], &inner, 4, &z, H, W, 0.55f, 0.55f, 0.85f, 0.0f);
    c = cv::Point((faceRects[0].left + faceRects[0].right) / 2, (faceRects[0].top + faceRects[0].bottom) / 2);
  } else {
    // The margins depend on orientation: a 640 x 480 map gives x0 = 160 and y0 = 96, hence a zone
    // of 320 x 288.
    const f32 f = H < W ? 0.25f : 0.2f, g = H < W ? 0.2f : 0.25f;
    const i32 x0 = static_cast<i32>(f * W + 0.5f), y0 = static_cast<i32>(g * H + 0.5f);
    z = IntRect{x0, y0, W - x0, H - y0};
    c = cv::Point(W / 2, H / 2);
  }
  const cv::Rect Z = cv::Rect(z.left, z.top, z.right - z.left, z.bottom - z.top) & cv::Rect(0, 0, W, H);
  if (Z.width < 8 || Z.height < 8) return VL_OK;
  const i32 zw = Z.width, zh = Z.height;

  // Closed map with its zeros filled along the rows.
  cv::Mat dz, t, Mz, bin, sel, a, b, marks;
  for (cv::Mat* m : {&dz, &t, &Mz, &bin, &sel, &a, &b, &marks}) ImgOp_KeepMatCreate(mem, m, zh, zw, CV_8UC1);
  (*D8)(Z).copyTo(dz);
  if (ImgOp_DilateA(pool, 8, &dz, &t) || ImgOp_ErodeA(pool, 8, &t, &Mz)) return VL_OK;
  // The forward pass copies the last value to the right and the backward pass fills what is left
  // at the row's start: 0 0 5 0 7 becomes 5 5 5 5 7. A row of zeros stays zero.
  for (i32 y = 0; y < zh; ++y) {
    u8* r = Mz.ptr<u8>(y);
    for (i32 x = 1; x < zw; ++x)
      if (r[x] == 0) r[x] = r[x - 1];
    for (i32 x = zw - 2; x >= 0; --x)
      if (r[x] == 0) r[x] = r[x + 1];
  }
  u32 lo = 255, hi = 0;
  ImgOp_ImagePercentile(&Mz, &lo, &hi, 50);
  // Converted before subtracting because the percentiles are unsigned. With lo = 40 and hi = 100
  // the range is 60, the binarizing level 59, the levelling value 70 and the later difference
  // threshold 40.
  const f64 range = static_cast<f64>(hi) - static_cast<f64>(lo);
  ImgOp_BinarizeBelow(pool, 8, &Mz, &bin, static_cast<i32>(range * 0.33 + lo));
  // The region holding the centre is relabelled 128, so the comparison with 255 below leaves it
  // alone and levels only the other marked areas. If no ring can be allocated, it is levelled with
  // them.
  const cv::Point cz(c.x - Z.x, c.y - Z.y);
  if (cz.x >= 0 && cz.x < zw && cz.y >= 0 && cz.y < zh && bin.at<u8>(cz) == 255) {
    const i32 ringSize = 2 * std::max(zw, zh);
    FloodSegment* ring = static_cast<FloodSegment*>(MMemAlloc(0, sizeof(FloodSegment) * static_cast<size_t>(ringSize)));
    if (ring) {
      FloodRegion reg{};
      ImgOp_FloodFillLabel(bin.data, zw, zh, static_cast<i32>(bin.step[0]), FloodPoint{cz.x, cz.y}, 128, &reg, ring,
                           ringSize, 8);
      MMemFree(0, ring);
    }
  }
  cv::compare(bin, 255, sel, cv::CMP_EQ);
  Mz.setTo(static_cast<i32>(range * 0.5 + lo), sel);

  Mz.copyTo(a);
  // Swapping exchanges only the matrix headers, so each step reads the previous result and the
  // closed map ends in a.
  for (i32 k = 0; k < 6; ++k) {
    if (ImgOp_Dilate(pool, 8, &a, &b)) return VL_OK;
    std::swap(a, b);
  }
  for (i32 k = 0; k < 6; ++k) {
    if (ImgOp_Erode(pool, 8, &a, &b)) return VL_OK;
    std::swap(a, b);
  }
  ImgOp_AbsDiffThreshold(pool, 8, &a, &Mz, &marks, static_cast<i32>(range * 0.67));
  i32 n = 0;
  Ddrf_CountLargeRegions(marks.data, zw, zh, static_cast<i32>(marks.step[0]), 800, &n);
  if (n < 6 || n > 10) return VL_OK;

  // Colours of the region from the frame's chroma, brought to one pair per
  // working pixel so that the 4:4:4 converter reads only inside it.
  cv::Mat chroma(mainFrame->iHeight / 2, mainFrame->iWidth / 2, CV_8UC2, mainFrame->pu8Plane[1], mainFrame->iPitch[1]);
  cv::Mat full;
  cv::resize(chroma, full, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
  cv::Mat bgr(H, W, CV_8UC3);
  if (mainFrame->uPixFmt == PIXFMT_NV12)
    ImgOp_Yuv444UvToBgr24(pool, 8, Y->data, static_cast<i32>(Y->step[0]), full.data, static_cast<i32>(full.step[0]),
                          W, H, bgr.data, static_cast<i32>(bgr.step[0]));
  else
    ImgOp_Yuv444VuToBgr24(pool, 8, Y->data, static_cast<i32>(Y->step[0]), full.data, static_cast<i32>(full.step[0]),
                          W, H, bgr.data, static_cast<i32>(bgr.step[0]));
  cv::Mat hsv;
  cv::cvtColor(bgr(Z), hsv, cv::COLOR_BGR2HSV);
  // 8-bit OpenCV hue runs from 0 to 179 and red lies at both ends, hence the two ranges. redHue
  // widens the lower one from 0..1 to 0..5.
  const i32 h0 = redHue ? 6 : 2;
  cv::Mat red(zh, zw, CV_8UC1);
  for (i32 y = 0; y < zh; ++y)
    for (i32 x = 0; x < zw; ++x) {
      const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
      const bool hueOk = p[0] < h0 || (p[0] >= 170 && p[0] <= 179);
      red.at<u8>(y, x) = (hueOk && p[1] >= 110 && p[1] <= 254 && p[2] >= 130 && p[2] <= 254) ? 255 : 0;
    }
  cv::Mat r2(zh, zw, CV_8UC1);
  if (ImgOp_DilateC(pool, 8, &red, &r2) || ImgOp_ErodeB(pool, 8, r2.data, zw, zh, static_cast<i32>(r2.step[0]),
                                                         red.data, zw, zh, static_cast<i32>(red.step[0])))
    return VL_OK;

  u32 lo2 = 255, hi2 = 0;
  ImgOp_HistPercentile(D8, &lo2, &hi2, 20);
  if (hi2 < lo2) return VL_OK;  // no disparity to judge by
  const i32 thr = static_cast<i32>(lo2) + (static_cast<i32>(hi2) - static_cast<i32>(lo2)) / 2;
  const cv::Mat s2z = (*S2)(Z);
  cv::Mat F(zh, zw, CV_8UC1), Ft(zh, zw, CV_8UC1);
  for (i32 y = 0; y < zh; ++y)
    for (i32 x = 0; x < zw; ++x) {
      const i32 s = s2z.at<u8>(y, x);
      // Red pixels and valid S2 values below thr form F. The opening that follows wipes out its
      // narrow parts, so narrow red structures end up over zeros of F and get classified, while
      // red inside broad areas is skipped.
      F.at<u8>(y, x) = (red.at<u8>(y, x) == 255 || (s > 0 && s < thr)) ? 255 : 0;
    }
  if (ImgOp_ErodeA(pool, 8, &F, &Ft) || ImgOp_ErodeA(pool, 8, &Ft, &F) || ImgOp_DilateA(pool, 8, &F, &Ft) ||
      ImgOp_DilateA(pool, 8, &Ft, &F))
    return VL_OK;
  // Without its fill queue the test cannot tell thin structures from compact
  // ones: the stage then changes nothing.
  if (Sdrf_ClassifyRedRegions(&red, &F) != VL_OK) return VL_OK;

  // Erosion takes the local minimum, so missing values are raised to 255 in a copy to keep them
  // from winning. S2 itself is not changed.
  cv::Mat ge = s2z.clone(), geT(zh, zw, CV_8UC1);
  ge.setTo(255, s2z == 0);
  if ((faceCount == 1 ? ImgOp_ErodeA(pool, 8, &ge, &geT) : ImgOp_ErodeC(pool, 8, &ge, &geT)) != VL_OK) return VL_OK;
  for (i32 y = 0; y < zh; ++y)
    for (i32 x = 0; x < zw; ++x) {
      // Only thin regions are edited. With thr = 70, d = 90 and g = 40 the pixel takes 40 and a
      // W32 entry of 16384; with g = 80 it keeps 90 and the entry falls to 1. An empty pixel with
      // g at or above thr is left alone.
      if (red.at<u8>(y, x) != 127) continue;
      u8& d = D8->at<u8>(Z.y + y, Z.x + x);
      i32& w = W32->at<i32>(Z.y + y, Z.x + x);
      const i32 g = geT.at<u8>(y, x);
      if (d != 0 && d >= thr && g >= thr) {
        w = 1;
      } else if (d == 0 && g < thr) {
        d = static_cast<u8>(g);
        w = 16384;
      } else if (d != 0 && g < thr && d >= thr) {
        d = static_cast<u8>(g);
        w = 16384;
      } else if (d > 0 && d < thr) {
        w = 16384;
      }
    }
  return VL_OK;
}
