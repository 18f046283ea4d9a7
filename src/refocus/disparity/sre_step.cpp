/*
 * Turns a network mask into the working-size subject mask, and separately folds a mask into a luma
 * image. The step places the mask, keeps a copy of that state, lets the colour score reshape it
 * and then aligns it to the colour view. These stages share one working mask and change it in
 * place, so their order decides what the next one sees. Refinement works on tightly packed copies
 * and writes the mask back only after its last filter has succeeded. The luma blend stands apart
 * and is not called by the step.
 */
#include "refocus/disparity/sre_step.h"

#include <algorithm>
#include <cstring>

#include "common/imgprim_rotate.h"
#include "platform/mmem_scoped.h"
#include "refocus/disparity/guided_filter.h"
#include "refocus/disparity/yuv_color_score.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_median.h"
#include "common/imgop_morph.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_rotate.h"

const u8 SreContrastCurve[256] = {
    0,   0,   0,   1,   1,   1,   1,   2,   2,   2,   2,   2,   2,   2,   3,   3,   3,   4,   4,   4,   5,   5,
    6,   6,   7,   7,   8,   8,   8,   9,   9,   10,  11,  11,  12,  13,  13,  14,  15,  16,  17,  18,  19,  20,
    21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  32,  33,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,
    46,  47,  48,  49,  50,  51,  53,  54,  55,  56,  57,  59,  60,  62,  63,  64,  65,  67,  68,  69,  70,  71,
    73,  74,  75,  76,  78,  79,  80,  81,  83,  84,  86,  87,  89,  90,  92,  93,  95,  96,  98,  99,  100, 102,
    103, 104, 105, 107, 108, 109, 110, 112, 113, 114, 116, 117, 118, 120, 121, 122, 123, 125, 126, 127, 129, 130,
    132, 133, 134, 136, 137, 139, 140, 141, 143, 144, 146, 147, 148, 150, 151, 152, 154, 155, 156, 158, 159, 160,
    162, 163, 165, 166, 167, 169, 170, 171, 173, 174, 176, 177, 179, 180, 182, 183, 185, 186, 188, 189, 191, 192,
    194, 195, 197, 198, 199, 201, 202, 204, 205, 207, 208, 210, 211, 212, 214, 215, 216, 217, 218, 219, 221, 222,
    223, 224, 225, 227, 228, 230, 231, 232, 233, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 246,
    247, 248, 248, 249, 250, 250, 251, 251, 252, 252, 253, 253, 253, 254, 254, 254, 254, 254, 254, 254, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

namespace {

// A null rectangle means the whole image. One that lies outside gives zero width and height, which
// both callers test before they touch pixels.
cv::Rect Clamped(const IntRect* r, i32 cols, i32 rows) {
  if (!r) return cv::Rect(0, 0, cols, rows);
  return cv::Rect(r->left, r->top, r->right - r->left, r->bottom - r->top) & cv::Rect(0, 0, cols, rows);
}

}  // namespace

i32 Sre_ScaleMask(const RefocusDispState* s, WorkerPool* pool, cv::Mat* workMask, cv::Mat* netMask,
                  cv::Mat* netInput, const IntRect* rect) {
  // Without a state or a face the code falls back to 1, which takes the plain copy below.
  const i32 code = s && s->faceCount >= 1 ? s->faceCodes[0] : 1;
  cv::Mat turned;
  const i32 w = netMask->cols, h = netMask->rows;
  if (netMask->empty() || netMask->type() != CV_8UC1) {
    // nothing to place
  } else if (code == 2 || code == 3) {
    // A quarter turn swaps the sides: a mask of 320 columns by 240 rows needs 320 rows by 240
    // columns here, and create takes rows first.
    turned.create(w, h, CV_8UC1);
    ImgPrim_RotatePlaneU8(code == 2 ? 270 : 90, netMask->data, static_cast<i32>(netMask->step[0]), w, h,
                          turned.data, static_cast<i32>(turned.step[0]), h, w);
  } else if (code == 4) {
    turned.create(h, w, CV_8UC1);
    ImgOp_Rotate(nullptr, 1, 180, netMask->data, static_cast<i32>(netMask->step[0]), w, h, turned.data,
                 static_cast<i32>(turned.step[0]), w, h);
  } else {
    turned = netMask->clone();
  }
  for (i32 y = 0; y < workMask->rows; ++y) std::memset(workMask->ptr<u8>(y), 0, workMask->step[0]);
  i32 st = VL_OK;
  const cv::Rect r = Clamped(rect, workMask->cols, workMask->rows);
  // An empty or non-8-bit network mask, or a rectangle outside the view, ends with VL_OK and a
  // mask of zeros.
  if (!turned.empty() && r.width > 0 && r.height > 0) {
    ResizeTable table{};
    st = ImgOp_ResizeSetup(0, turned.cols, turned.rows, 1, r.width, r.height, 8, &table);
    if (st == VL_OK) {
      // This header shares its pixels with workMask, so the resize writes straight into the
      // rectangle and the surroundings stay zero.
      cv::Mat dst = (*workMask)(r);
      ImgOp_Resize(pool, 8, &turned, &dst, &table);
    }
    MMemFree(0, table.pu32Coef);
  }
  netMask->release();
  netInput->release();
  return st;
}

i32 Sre_RefineMask(WorkerPool* pool, const ImageFrame* colour, ImageFrame* mask, const IntRect* rect) {
  if (!colour || !mask || colour->uPixFmt != PIXFMT_BGR24 || mask->uPixFmt != PIXFMT_GRAY8) return VL_BAD_ARG;
  if (colour->iWidth != mask->iWidth || colour->iHeight != mask->iHeight || !colour->pu8Plane[0] ||
      !mask->pu8Plane[0])
    return VL_BAD_ARG;
  const cv::Rect r = Clamped(rect, colour->iWidth, colour->iHeight);
  if (r.width < 1 || r.height < 1) return VL_OK;
  const i32 w = r.width, h = r.height;
  const size_t n = static_cast<size_t>(w) * h;
  MMemOwnedList own(0);
  u8* col = static_cast<u8*>(own.Alloc(3 * n));
  u8* m = static_cast<u8*>(own.Alloc(n));
  u8* dil = static_cast<u8*>(own.Alloc(n));
  u8* filt = static_cast<u8*>(own.Alloc(n));
  if (!col || !m || !dil || !filt) return VL_NO_MEMORY;
  for (i32 y = 0; y < h; ++y) {
    MMemCpy(col + static_cast<size_t>(y) * 3 * w, colour->pu8Plane[0] + static_cast<ptrdiff_t>(r.y + y) * colour->iPitch[0] + 3 * r.x,
            3 * static_cast<size_t>(w));
    MMemCpy(m + static_cast<size_t>(y) * w, mask->pu8Plane[0] + static_cast<ptrdiff_t>(r.y + y) * mask->iPitch[0] + r.x,
            static_cast<size_t>(w));
  }
  // Only the guided filter sees the dilated copy; m keeps the undilated values, which the merge
  // below needs as a limit.
  i32 st = ImgOp_DilateB(pool, 8, m, w, h, w, dil, w, h, w);
  if (st != VL_OK) return st;

  GuidedFilterParams p;
  GuidedFilter_Init(&p);
  p.radius = 5;
  p.eps = 6.5025f;
  p.mode = 2;
  p.factor = 2;
  GuidedFilter* gf = nullptr;
  st = GuidedFilter_Create(&gf, 0);
  if (st != VL_OK) return st;
  ImageFrame g{}, in{}, out{};
  g.uPixFmt = PIXFMT_BGR24;
  g.iWidth = w;
  g.iHeight = h;
  g.pu8Plane[0] = col;
  g.iPitch[0] = 3 * w;
  in.uPixFmt = out.uPixFmt = PIXFMT_GRAY8;
  in.iWidth = out.iWidth = w;
  in.iHeight = out.iHeight = h;
  in.pu8Plane[0] = dil;
  out.pu8Plane[0] = filt;
  in.iPitch[0] = out.iPitch[0] = w;
  st = GuidedFilter_Prepare(gf, pool, &g, &p);
  if (st == VL_OK) st = GuidedFilter_Apply(gf, pool, &in, &out);
  // Destroyed before the status is looked at, so a failed prepare or apply releases the filter
  // too.
  GuidedFilter_Destroy(&gf);
  if (st != VL_OK) return st;

  // The undilated value limits the filtered one: 0 stays 0, so dilation cannot spread the mask
  // into empty pixels, and from 128 up the larger of the two is taken whole. In between it is
  // scaled by mv / 128: mv = 64 with o = 200 gives (64 + 200 * 64) >> 7 = 100. The peak, 255 * 128
  // + 64, still shifts down to 255.
  for (size_t i = 0; i < n; ++i) {
    const i32 mv = m[i], o = filt[i];
    filt[i] = static_cast<u8>((64 + std::max(o, mv) * std::min(mv, 128)) >> 7);
  }
  // m can serve as the output because the merge was the last reader of the undilated mask.
  st = ImgOp_MedianFilter(pool, 8, filt, w, m, w, w, h, 5);
  if (st != VL_OK) return st;
  for (i32 y = 0; y < h; ++y) {
    u8* dst = mask->pu8Plane[0] + static_cast<ptrdiff_t>(r.y + y) * mask->iPitch[0] + r.x;
    const u8* src = m + static_cast<size_t>(y) * w;
    for (i32 x = 0; x < w; ++x) dst[x] = SreContrastCurve[src[x]];
  }
  return VL_OK;
}

void IcfMask_Blend(cv::Mat* image, const cv::Mat* mask) {
  for (i32 y = 0; y < image->rows; ++y) {
    u8* v = image->ptr<u8>(y);
    const u8* m = mask->ptr<u8>(y);
    for (i32 x = 0; x < image->cols; ++x) {
      i32 a = v[x];
      const i32 b = m[x];
      // The floor is at most (3 * 255) >> 4 = 47, so it lifts only dark pixels. For v = 10 and b =
      // 200 it gives 37, then 18 + 100 = 118; where b is 0 the pixel is simply halved.
      if (b != 0) a = std::max(a, (3 * b) >> 4);
      a = (a >> 1) + (b >> 1);
      v[x] = static_cast<u8>(a > 255 ? 255 : a);
    }
  }
}

i32 RefocusStep_SRE(RefocusDispState* s, WorkerPool* pool, cv::Mat* workMask, cv::Mat* savedMask,
                    const cv::Mat* colourView, const cv::Mat* workLuma, const cv::Mat* workChroma, cv::Mat* netMask,
                    cv::Mat* netInput) {
  if (!s || !workMask || !savedMask || !colourView || !workLuma || !workChroma || !netMask || !netInput)
    return VL_BAD_ARG;
  ImageFrame maskFrame{}, colourFrame{};
  ImgOp_FrameFromMatGray(&maskFrame, workMask);
  ImgOp_FrameFromMatRgb(&colourFrame, colourView);
  // Any other answer leaves a cleared mask to work with; without memory for
  // the table the step cannot give the subject's mask at all.
  const i32 scaled = Sre_ScaleMask(s, pool, workMask, netMask, netInput, &s->qdsCrop);
  if (scaled == VL_NO_MEMORY) return scaled;
  // A deep copy, so the in-place changes of the two stages below do not reach savedMask.
  workMask->copyTo(*savedMask);
  const RefocusRegionList faces{s->faceRects, s->faceCodes, s->faceCount};
  const RefocusRegionList heads{s->headRects, s->headValues, s->headCount};
  const i32 st = Sre_ColorScoreBlend(pool, 0, workMask->data, static_cast<i32>(workMask->step[0]), workChroma->data,
                                     static_cast<i32>(workChroma->step[0]), workLuma->data,
                                     static_cast<i32>(workLuma->step[0]), workMask->cols, workMask->rows, &faces,
                                     &heads);
  if (st != VL_OK) return st;
  return Sre_RefineMask(pool, &colourFrame, &maskFrame, nullptr);
}
