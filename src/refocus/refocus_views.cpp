// CCD (calibrated rectification) and the view operations of the RSR step.
#include <cmath>

#include "calib/refocus_ccd.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_convert.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_rotate.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/refocus_steps.h"

namespace {

// Word i of the 30-float record goes to word kWordMap[i] of the 38-float one.
const int kWordMap[30] = {20, 21, 22, 26, 27, 28, 5,  6,  8,  9,  7,  32, 33, 34, 15,
                          16, 18, 19, 17, 35, 36, 37, 0,  1,  2,  3,  10, 11, 12, 13};

// Clears the lowest bit, so 571 becomes 570 and 428 stays. Working sizes must be even because the
// chroma views have half the luma's width and height.
i32 Even(i32 v) { return v & ~1; }

// Resize through a coefficient table made for this one call.
i32 ResizeOnce(WorkerPool* pool, i32 stripes, const cv::Mat& src, cv::Mat* dst, i32 channels) {
  ResizeTable table{};
  // Every setup failure is reported as lack of memory, before dst is touched. After a success the
  // coefficients belong to this call: they must stay alive until ImgOp_Resize has returned and are
  // freed right after it.
  if (ImgOp_ResizeSetup(0, src.cols, src.rows, channels, dst->cols, dst->rows, 8, &table) != VL_OK)
    return VL_NO_MEMORY;
  ImgOp_Resize(pool, stripes, &src, dst, &table);
  MMemFree(0, table.pu32Coef);
  return VL_OK;
}

bool Empty(const cv::Mat* m) { return !m || !m->data || m->total() == 0; }

// Destination of a turn: the source's size, exchanged for quarter turns.
bool TurnFits(const cv::Mat& src, const cv::Mat& dst, i32 angle) {
  // A half turn keeps the size; any other angle is taken as a quarter turn, so a 1000 x 750 source
  // needs a 750 x 1000 destination. Angle 0 must not get here: TurnSet copies and returns before
  // asking.
  if (angle == 180) return dst.rows == src.rows && dst.cols == src.cols;
  return dst.rows == src.cols && dst.cols == src.rows;
}

}  // namespace

void RefocusCcd_WorkingSize(i32 mainW, i32 mainH, i32 resolutionMode, i32* workW, i32* workH) {
  const i32 limit = resolutionMode == 1 ? 1008 : resolutionMode == 2 ? 800 : resolutionMode == 3 ? 640 : 1080;
  const i32 m = mainW > mainH ? mainW : mainH;
  // The divisor is raised until the truncated quotient fits. For 4000 x 3000 in mode 3 the limit
  // is 640: 4000 / 6 is 666, still too large, and 4000 / 7 is 571, so d is 7 and the sides 571 and
  // 428 become 570 x 428. A frame within the limit keeps d at 1 and is only made even.
  i32 d = 1;
  if (m > limit)
    for (d = 2; m / d > limit; ++d) {
    }
  *workW = Even(mainW / d);
  *workH = Even(mainH / d);
}

bool RefocusCcd_WorkingSizeUsable(i32 workW, i32 workH) {
  const i32 longer = workW > workH ? workW : workH;
  const i32 shorter = workW > workH ? workH : workW;
  return longer >= REFOCUS_MIN_WORK_LONG_SIDE && shorter >= REFOCUS_MIN_WORK_SHORT_SIDE;
}

bool RefocusCcd_FrameUsable(i32 w, i32 h, i32 resolutionMode) {
  if (w < 1 || h < 1) return false;
  i32 workW = 0, workH = 0;
  // A long, narrow frame can fail on its short side alone: 4000 x 200 in mode 0 is divided by 4 to
  // 1000 x 50, and 50 is below the minimum of 64.
  RefocusCcd_WorkingSize(w, h, resolutionMode, &workW, &workH);
  return RefocusCcd_WorkingSizeUsable(workW, workH);
}

i32 RefocusStep_CCD(RefocusEngineCtx* e, i32 mainW, i32 mainH, i32 auxW, i32 auxH) {
  if (!e || !e->calib) return VL_BAD_ARG;
  if (mainW < 1 || mainH < 1 || auxW < 1 || auxH < 1) return VL_BAD_ARG;
  CalibRecord rec;
  for (f32& v : rec.afVal) v = 0.0f;
  // Scatters the 30 stored words over the 38-word record. Words 4, 14, 23 to 25 and 29 to 31 have
  // no source: they keep the zero from the line above, apart from word 31, which is set to 1 next.
  for (int i = 0; i < 30; ++i) rec.afVal[kWordMap[i]] = e->calib->afVal[i];
  rec.afVal[31] = 1.0f;

  if (e->geometry) {
    const GeometryRecord* g = e->geometry;
    Calib_AdaptToImage(&rec, g->floatCount, g->mainWidth, g->mainHeight, g->auxWidth, g->auxHeight, g->extra, &rec,
                       g->mainScale, g->auxScale);
    // Gathers the adapted words back through the same map, so adaptedCalib has the word order of
    // the stored record. It is refreshed only when a geometry record is present.
    if (e->adaptedCalib)
      for (int i = 0; i < 30; ++i) e->adaptedCalib->afVal[i] = rec.afVal[kWordMap[i]];
  }

  i32 workW, workH;
  // A size already held by the engine wins over resolutionMode. This step stores its result in the
  // same two fields, so later runs keep that size until the fields are cleared.
  if (e->workWidth >= 1 && e->workHeight > 0) {
    workW = Even(e->workWidth);
    workH = Even(e->workHeight);
  } else {
    RefocusCcd_WorkingSize(mainW, mainH, e->resolutionMode, &workW, &workH);
  }
  if (workW < 2 || workH < 2) return VL_BAD_ARG;

  i32 rectW = workW, rectH = workH;
  e->rectifiedOffset[0] = e->rectifiedOffset[1] = 0;
  if (e->cropRotation) {
    // The crop size comes in main-frame pixels and is scaled by the width ratio on both axes. With
    // mainW 4000 and workW 1000 a crop width of 4210 gives 1052.5, rounded up to 1053 and made
    // even at 1052; the offset is then (1052 - 1000) >> 1 = 26, which centres the working view in
    // the rectified one.
    const f32 s = static_cast<f32>(workW) / static_cast<f32>(mainW);
    i32 size[2] = {0, 0}, offset[2] = {0, 0};
    Calib_RotateCrop(mainW, mainH, size, offset, rec.afVal[0], 2.0f);
    rectW = Even(static_cast<i32>(std::ceil(static_cast<f32>(size[0]) * s)));
    rectH = Even(static_cast<i32>(std::ceil(static_cast<f32>(size[1]) * s)));
    e->rectifiedOffset[0] = (rectW - workW) >> 1;
    e->rectifiedOffset[1] = (rectH - workH) >> 1;
  }
  e->rectifiedSize[0] = rectW;
  e->rectifiedSize[1] = rectH;
  e->ccdOutputSize[0] = e->workWidth = workW;
  e->ccdOutputSize[1] = e->workHeight = workH;

  // Slots 0, 1, 4, 5 (the main view's maps and view maps) at the working
  // size, 2, 3 (the auxiliary view's) at the rectified size.
  const int order[6] = {0, 1, 4, 5, 2, 3};
  for (int k = 0; k < 6; ++k) {
    const int slot = order[k];
    const size_t px = slot == 2 || slot == 3 ? static_cast<size_t>(rectW) * rectH : static_cast<size_t>(workW) * workH;
    MMemFree(0, e->ccdBuffers[slot]);
    // The result goes straight into the slot, so a failed allocation leaves null there and not the
    // address just freed. One f32 is held per pixel: 1000 x 750 takes 3,000,000 bytes.
    e->ccdBuffers[slot] = static_cast<f32*>(MMemAlloc(0, px * 4));
    if (!e->ccdBuffers[slot]) return VL_NO_MEMORY;
  }

  RefocusCcdState st;
  // The builder gets borrowed pointers; the map buffers stay the engine's.
  for (int i = 0; i < 6; ++i) st.pfMap[i] = e->ccdBuffers[i];
  st.pstProfile[0] = e->distortionMain;
  st.pstProfile[1] = e->distortionAux;
  st.uLensModelB = e->distortionSet ? 1u : 0u;
  st.uDeriveProfiles = e->distortionDerive ? 1u : 0u;
  st.iFirstStored[0] = e->distortionStartMain;
  st.iFirstStored[1] = e->distortionStartAux;
  // Maps a failed build left incomplete would rectify with garbage: the step
  // reports the failure and stays not ready, so the next run tries again.
  const i32 rc = e->cropRotation
                     ? RefocusCcd_RectifyA(&st, mainW, mainH, auxW, auxH, workW, workH, e->rectifiedSize, &rec)
                     : RefocusCcd_RectifyB(&st, mainW, mainH, auxW, auxH, workW, workH, &rec);
  if (rc != VL_OK) return rc;
  e->rectifyReady = 1;
  REFOCUS_LOG("CCD end \n");
  return VL_OK;
}

i32 RefocusRsr_PrepareMain(WorkerPool* pool, const ImageFrame* f, cv::Mat* rgb, cv::Mat* luma, cv::Mat* chroma,
                           i32 targetW, i32 targetH) {
  if (!pool || !f || !f->pu8Plane[0] || f->iWidth < 1 || f->iHeight < 1) return VL_BAD_ARG;
  // Only a header over the frame's memory, without a copy. A pitch of zero or less means rows
  // without padding.
  cv::Mat srcLuma(f->iHeight, f->iWidth, CV_8UC1, f->pu8Plane[0],
                  f->iPitch[0] > 0 ? static_cast<size_t>(f->iPitch[0]) : static_cast<size_t>(cv::Mat::AUTO_STEP));
  if (Empty(luma)) return VL_BAD_ARG;
  const f32 s = static_cast<f32>(targetW) / static_cast<f32>(f->iWidth);
  // Only the width decides. Nothing is enlarged: copyTo gives luma the frame's own size,
  // reallocating it when that differs from the target.
  if (s >= 1.0f) {
    srcLuma.copyTo(*luma);
  } else if (f->iHeight == 4 * targetH && f->iWidth == 4 * targetW) {
    ImgOp_DownScale4x4(pool, 8, &srcLuma, luma);
  } else if (ResizeOnce(pool, 8, srcLuma, luma, 1) != VL_OK) {
    return VL_NO_MEMORY;
  }

  if (!f->pu8Plane[1]) return VL_BAD_ARG;
  const i32 hw = f->iWidth / 2, hh = f->iHeight / 2;
  cv::Mat srcChroma(hh, hw, CV_8UC2, f->pu8Plane[1],
                    f->iPitch[1] > 0 ? static_cast<size_t>(f->iPitch[1]) : static_cast<size_t>(cv::Mat::AUTO_STEP));
  if (Empty(chroma)) return VL_BAD_ARG;
  // The tests compare the half-size source with the target: a 4000 x 3000 frame for 1000 x 750 has
  // 2000 x 1500 chroma, four times 500 x 375. A 2000 x 1500 frame has 1000 x 750 chroma and takes
  // the halving branch below. Other ratios, including a frame already at the target size, go
  // through the table.
  if (hh == (targetH >> 1) * 4 && hw == (targetW >> 1) * 4) {
    ImgOp_DownScale4xCentre(pool, 4, &srcChroma, chroma);
  } else if (hh == Even(targetH) && hw == Even(targetW)) {
    ImgOp_DownScale2xUv(pool, 4, &srcChroma, chroma);
  } else if (ResizeOnce(pool, 8, srcChroma, chroma, 2) != VL_OK) {
    return VL_NO_MEMORY;
  }
  // NV12 stores U first while the views hold V first, so only NV12 needs this pass. It runs after
  // scaling, on the smaller plane.
  if (f->uPixFmt == PIXFMT_NV12) ImgOp_ChromaPass(pool, 8, chroma);

  if (rgb) {
    if (rgb->rows != luma->rows || rgb->cols != luma->cols || rgb->type() != CV_8UC3)
      rgb->create(luma->rows, luma->cols, CV_8UC3);
    // The format matters only for the RGB image; by now luma and chroma are already filled.
    if (f->uPixFmt != PIXFMT_NV12 && f->uPixFmt != PIXFMT_NV21) return VL_UNSUPPORTED;
    ImageFrame yuv, bgr;
    MMemSet(&yuv, 0, sizeof(yuv));
    // The conversion reads the finished views, not the frame, so it runs at working size and sees
    // V-first chroma for either input format.
    ImgOp_FrameSetNv21(&yuv, luma->data, static_cast<i32>(luma->step[0]), chroma->data,
                       static_cast<i32>(chroma->step[0]), luma->rows, luma->cols);
    MMemSet(&bgr, 0, sizeof(bgr));
    ImgOp_FrameFromMatRgb(&bgr, rgb);
    return ImgOp_CvtParallelChecked(ImgOp_Cvt802To201Parallel, pool, 8, &yuv, &bgr);
  }
  return VL_OK;
}

namespace {

i32 TurnSet(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma, const cv::Mat* third, cv::Mat* dstLuma,
            cv::Mat* dstChroma, cv::Mat* dstThird, i32 angle, bool thirdIsPlane) {
  if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return VL_UNSUPPORTED;
  // copyTo sizes the destinations itself, so the size checks below concern the real turns only.
  if (angle == 0) {
    luma->copyTo(*dstLuma);
    chroma->copyTo(*dstChroma);
    if (third && dstThird) third->copyTo(*dstThird);
    return VL_OK;
  }
  // The destinations are the caller's; a kernel only runs into one that has
  // the turned size, so nothing is written outside it.
  if (TurnFits(*luma, *dstLuma, angle))
    ImgOp_Rotate(pool, 8, angle, luma->data, static_cast<i32>(luma->step[0]), luma->cols, luma->rows,
                 dstLuma->data, static_cast<i32>(dstLuma->step[0]), dstLuma->cols, dstLuma->rows);
  // The columns of a chroma view count pairs, not bytes, so the same size rule holds as for luma.
  if (TurnFits(*chroma, *dstChroma, angle))
    ImgOp_RotateUv(pool, 8, angle, chroma->data, static_cast<i32>(chroma->step[0]), chroma->cols, chroma->rows,
                   dstChroma->data, static_cast<i32>(dstChroma->step[0]), dstChroma->cols, dstChroma->rows);
  if (third && dstThird && !third->empty() && (thirdIsPlane || !Empty(dstThird)) &&
      TurnFits(*third, *dstThird, angle)) {
    // The kernel follows the bytes per pixel: one for a plane, three for RGB.
    if (thirdIsPlane)
      ImgOp_Rotate(pool, 8, angle, third->data, static_cast<i32>(third->step[0]), third->cols, third->rows,
                   dstThird->data, static_cast<i32>(dstThird->step[0]), dstThird->cols, dstThird->rows);
    else
      ImgOp_Rotate3(pool, 8, angle, third->data, static_cast<i32>(third->step[0]), third->cols, third->rows,
                    dstThird->data, static_cast<i32>(dstThird->step[0]), dstThird->cols, dstThird->rows);
  }
  return VL_OK;
}

}  // namespace

i32 RefocusRsr_RotateMain(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma, const cv::Mat* rgb,
                          cv::Mat* dstLuma, cv::Mat* dstChroma, cv::Mat* dstRgb, i32 angle) {
  // The third image is left out of the check because TurnSet accepts null for it.
  if (!luma || !chroma || !dstLuma || !dstChroma) return VL_BAD_ARG;
  return TurnSet(pool, luma, chroma, rgb, dstLuma, dstChroma, dstRgb, angle, false);
}

i32 RefocusRsr_RotatePlanes(WorkerPool* pool, const cv::Mat* luma, const cv::Mat* chroma, const cv::Mat* plane,
                            cv::Mat* dstLuma, cv::Mat* dstChroma, cv::Mat* dstPlane, i32 angle) {
  if (!luma || !chroma || !dstLuma || !dstChroma) return VL_BAD_ARG;
  return TurnSet(pool, luma, chroma, plane, dstLuma, dstChroma, dstPlane, angle, true);
}
