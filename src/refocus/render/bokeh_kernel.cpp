/*
 * Turns an aperture shape into rectangles and then into summed-area-table offsets. A drawn disc or
 * a resized mask is scanned row by row for runs of set pixels, a run with the same span as the
 * last one extends that rectangle, and Encode converts the list into bounds and corner offsets.
 * The set builders repeat this for each radius and store the kernels with their count in the
 * RenderContext. The offsets hold only for the stride and channel count they were built with, so
 * another table layout needs a rebuild.
 */
#include "refocus/render/bokeh_kernel.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "refocus/render/render_context.h"

namespace {

// Leaves iRadius alone: both fillers set it before Encode, which reads it to centre the
// rectangles.
void Clear(BokehKernel* k) {
  k->vecBounds.clear();
  k->vecCornerPix.clear();
  k->vecCornerElem.clear();
  k->iArea = 0;
}

struct Rect {
  i32 x, y, w, h;
};

// Appends the bounds and corner offsets of every rectangle, in order.
void Encode(BokehKernel* k, const std::vector<Rect>& rects, i32 rowStride, i32 channels) {
  const i32 r = k->iRadius;
  // Example: rowStride 300 and 3 channels give P = 100. With r = 1, the rectangle {0, 0, 3, 3} has
  // bounds -1, 2, -1, 2, pixel offsets -101, -98, 199, 202 and element offsets three times those.
  const i32 P = channels > 0 ? rowStride / channels : rowStride;
  for (const Rect& q : rects) {
    const i32 top = q.y - r, bottom = top + q.h, left = q.x - r, right = left + q.w;
    k->vecBounds.insert(k->vecBounds.end(), {top, bottom, left, right});
    const i32 pix[4] = {left + top * P, right + top * P, left + bottom * P, right + bottom * P};
    for (i32 v : pix) {
      k->vecCornerPix.push_back(v);
      k->vecCornerElem.push_back(v * channels);
    }
  }
}

using KernelSet = std::vector<cv::Ptr<BokehKernel>>;

void ReleaseSet(KernelSet* set) {
  // Drops only the set's own references; a kernel that another handle still shares survives.
  for (size_t i = set->size(); i-- > 0;) BokehKernel_Release(&(*set)[i]);
  set->clear();
}

// Radii d/2, d/2 - 1, ... 1 (built from d, d - 2, ... down to 2 or 3), then
// reversed so that element i has radius i + 1.
template <typename Fill>
void BuildSet(KernelSet* set, i32* count, i32 d, Fill fill) {
  ReleaseSet(set);
  *count = 0;
  if (d >= 2) {
    // d = 7 visits 7, 5, 3 and d = 6 visits 6, 4, 2; both give radii 3, 2, 1. Stopping at 2 or 3
    // keeps radius 0 out of the set.
    for (i32 cur = d;; cur -= 2) {
      cv::Ptr<BokehKernel> k = cv::makePtr<BokehKernel>();
      k->iRadius = 0;
      k->iArea = 0;
      fill(k.get(), cur / 2);
      set->push_back(k);
      ++*count;
      if (cur == 2 || cur == 3) break;
    }
    std::reverse(set->begin(), set->end());
  }
}

}  // namespace

void BokehKernel_Circle(BokehKernel* k, i32 rowStride, i32 channels, i32 r) {
  Clear(k);
  const i32 side = 2 * r + 1;
  cv::Mat K = cv::Mat::zeros(side, side, CV_8UC1);
  cv::circle(K, cv::Point(r, r), r, cv::Scalar(255), cv::FILLED, cv::LINE_8, 0);
  auto set = [&](i32 row, i32 col) { K.at<u8>(row, col) = 255; };
  // For r = 3 this sets columns 2 and 4 of rows 0 and 6, and rows 2 and 4 of columns 0 and 6.
  if (r == 3 || r == 4) {
    for (i32 c : {r - 1, r + 1}) {
      set(0, c);
      set(2 * r, c);
      set(c, 0);
      set(c, 2 * r);
    }
  } else if (r == 5 || r == 6) {
    for (i32 c : {r - 2, r - 1, r + 1, r + 2}) {
      set(0, c);
      set(2 * r, c);
      set(c, 0);
      set(c, 2 * r);
    }
  }
  k->iRadius = r;
  std::vector<Rect> rects;
  i32 px0 = -1, px1 = -1;  // previous used span
  i32 prevX0 = -1, prevX1 = -1;  // span of the row just above
  for (i32 y = 0; y < side; ++y) {
    const u8* row = K.ptr<u8>(y);
    i32 x0 = -1, x1 = -1;
    for (i32 x = 0; x < side; ++x)
      if (row[x]) {
        if (x0 < 0) x0 = x;
        x1 = x;
      }
    const i32 ownX0 = x0, ownX1 = x1;
    // From radius 4 on, the centre row takes the span of the row above it, so the two merge into
    // one rectangle.
    if (r >= 4 && y == r) {
      x0 = prevX0;
      x1 = prevX1;
    }
    prevX0 = ownX0;
    prevX1 = ownX1;
    // Small discs keep rows of a single pixel; from radius 4 on a row needs at least two. An empty
    // row has x0 = x1 = -1 and fails both tests.
    const bool used = (r < 4) ? x0 >= 0 : x1 > x0;
    if (!used) continue;
    if (!rects.empty() && x0 == px0 && x1 == px1) {
      ++rects.back().h;
    } else {
      rects.push_back({x0, y, x1 - x0 + 1, 1});
      px0 = x0;
      px1 = x1;
    }
    k->iArea += x1 - x0 + 1;
  }
  Encode(k, rects, rowStride, channels);
}

void BokehKernel_FromMask(BokehKernel* k, i32 rowStride, i32 channels, i32 r, const cv::Mat& mask) {
  Clear(k);
  const i32 side = 2 * r + 1;
  cv::Mat K = cv::Mat::zeros(side, side, CV_8UC1);
  // The result takes the mask's type and is read below as one byte per pixel, so the mask must be
  // 8-bit with one channel.
  cv::resize(mask, K, K.size(), 0, 0, cv::INTER_AREA);
  k->iRadius = r;
  std::vector<Rect> rects;
  i32 px0 = -1, px1 = -1;
  if (K.cols >= 2) {
    for (i32 y = 0; y < K.rows; ++y) {
      const u8* row = K.ptr<u8>(y);
      for (i32 x = 0; x < K.cols;) {
        if (row[x] <= 128) {
          ++x;
          continue;
        }
        const i32 x0 = x;
        while (x + 1 < K.cols && row[x + 1] > 128) ++x;
        const i32 x1 = x;
        ++x;
        // Drops isolated pixels, which would each cost four table reads for an area of 1.
        if (x1 - x0 < 1) continue;
        if (!rects.empty() && x0 == px0 && x1 == px1) {
          ++rects.back().h;
        } else {
          rects.push_back({x0, y, x1 - x0 + 1, 1});
          px0 = x0;
          px1 = x1;
        }
        k->iArea += x1 - x0 + 1;
      }
    }
  }
  // Keeps iArea above 0 when no run was found, which includes r = 0 with its single column. The
  // rectangle encodes to bounds 0, 1, 0, 1.
  if (k->iArea == 0) {
    rects.assign(1, Rect{r, r, 1, 1});
    k->iArea = 1;
  }
  Encode(k, rects, rowStride, channels);
}

void BokehKernelSet_BuildDiscLuma(RenderContext* ctx, i32 d, i32 rowStride, i32 channels) {
  BuildSet(&ctx->vecLumaKernels, &ctx->iLumaKernelNum, d,
           [&](BokehKernel* k, i32 r) { BokehKernel_Circle(k, rowStride, channels, r); });
}

void BokehKernelSet_BuildDiscChroma(RenderContext* ctx, i32 d, i32 rowStride, i32 channels) {
  BuildSet(&ctx->vecChromaKernels, &ctx->iChromaKernelNum, d,
           [&](BokehKernel* k, i32 r) { BokehKernel_Circle(k, rowStride, channels, r); });
}

void BokehKernelSet_BuildMaskLuma(RenderContext* ctx, i32 d, i32 rowStride, i32 channels, const cv::Mat& mask) {
  BuildSet(&ctx->vecLumaKernels, &ctx->iLumaKernelNum, d,
           [&](BokehKernel* k, i32 r) { BokehKernel_FromMask(k, rowStride, channels, r, mask); });
}

void BokehKernelSet_BuildMaskChroma(RenderContext* ctx, i32 d, i32 rowStride, i32 channels,
                                    const cv::Mat& mask) {
  BuildSet(&ctx->vecChromaKernels, &ctx->iChromaKernelNum, d,
           [&](BokehKernel* k, i32 r) { BokehKernel_FromMask(k, rowStride, channels, r, mask); });
}

void BokehKernel_Release(cv::Ptr<BokehKernel>* handle) {
  if (handle) handle->release();
}

void BokehKernel_GatherOffsets(const std::vector<cv::Ptr<BokehKernel>>& list, u32* count, const i32** offsets,
                               i32 n) {
  for (i32 k = 0; k < n; ++k) {
    cv::Ptr<BokehKernel> ref = list[static_cast<size_t>(k)];  // counted reference while read
    count[k] = static_cast<u32>(ref->vecCornerPix.size());
    // Stays valid after ref goes, because the list still holds the kernel. Rebuilding the set
    // drops those handles, so the pointers must then be gathered again.
    offsets[k] = ref->vecCornerPix.data();
  }
}
