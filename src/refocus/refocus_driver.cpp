// The disparity-calculation driver: checks, working size, step memory, the
// segmentation launch, the RSR stage, CSD, the refinement, the turn back into
// the frame's orientation and the one exit path that waits for every pending
// task and releases everything.
//
// The steps of the disparity-steps library read and write the engine's
// RefocusDispState, which the driver fills from the engine before they run
// and whose face regions it takes back after the import and the turn.
#include <algorithm>
#include <cstring>

#include "calib/eprt_model.h"
#include "common/vl_exception.h"
#include "platform/mmem.h"
#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/refocus_regions.h"
#include "refocus/disparity/rsr_step.h"
#include "refocus/disparity/sre_step.h"
#include "refocus/disparity/stored_map.h"
#include "refocus/kernels/imgop_blend.h"
#include "refocus/kernels/imgop_convert.h"
#include "refocus/kernels/imgop_header.h"
#include "refocus/kernels/imgop_keepmat.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/kernels/imgop_rotate.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/kernels/imgop_tone.h"
#include "refocus/refocus_driver.h"
#include "refocus/stereo/census_stereo.h"

namespace {

bool AngleOk(i32 a) { return a == 0 || a == 90 || a == 180 || a == 270; }

// A field of view whose focal length the steps can hold: from 1 degree (a
// focal length of about 57 times the frame's larger side) up to, but not
// including, a half turn. Not a number is outside.
bool FieldOfViewOk(f32 degrees) { return degrees >= 1.0f && degrees < 180.0f; }

// (Re)creates m with the size and type unless it already has them.
void Shape(cv::Mat* m, i32 rows, i32 cols, i32 type) {
  if (m->empty() || m->rows != rows || m->cols != cols || m->type() != type) m->create(rows, cols, type);
}

i64 Max3(i64 a, i64 b, i64 c) { return std::max(a, std::max(b, c)); }

// Bytes of step memory for one calculation.
i64 StepMemoryBytes(const RefocusEngineCtx* e, const DriverState& st) {
  const i64 W = e->workWidth, H = e->workHeight;
  const i64 WH = W * H;
  const i64 R = static_cast<i64>(e->rectifiedSize[0]) * e->rectifiedSize[1];
  const ImageFrame* mf = st.mainFrame;
  const ImageFrame* af = st.auxFrame;
  i64 A;
  if (!st.calibrated) {
    A = WH / 2 + 5 * WH;
  } else {
    const i64 mw = mf->iWidth, mh = mf->iHeight, aw = af->iWidth, ah = af->iHeight;
    const i64 m = std::max(mw, mh) / 8;
    const i64 ev = (m + 2) & ~static_cast<i64>(1);
    const i64 Pm = (mw + 2 * m) * (mh + 2 * m) + (ev + mw / 2) * (ev + mh / 2);
    const i64 n = std::max(aw, ah) / 8;
    const i64 Pa = (aw + 2 * n) * (ah + 2 * n);
    A = 2 * (WH / 2) + 5 * WH + R + std::max(Pm, Pa);
  }
  if (A < 0) A = 0;
  const bool quarter = st.angle == 90 || st.angle == 270;
  const i32 mw = quarter ? e->workWidth : e->workHeight;
  const i32 mh = quarter ? e->workHeight : e->workWidth;
  CensusStereoParams preset;
  std::memset(&preset, 0, sizeof(preset));
  CensusStereo_LevelPreset(&preset, e->matchLevel);
  preset.iMode = e->matchMode;
  const i64 eprt = Eprt_WorkSize(mw, mh);
  const i64 cdm = CensusStereo_WorkSize(mw, mh, &preset);
  const i64 B = 9 * static_cast<i64>(mw) * mh + static_cast<i64>(mh & ~1) * (mw / 2) + R + std::max(eprt, cdm);
  return Max3(A, B, 12 * WH) + 4194304;
}

// Resize through a table made for this call.
i32 ResizeOnce(WorkerPool* pool, const cv::Mat& src, cv::Mat* dst, i32 channels) {
  ResizeTable table{};
  if (ImgOp_ResizeSetup(0, src.cols, src.rows, channels, dst->cols, dst->rows, 8, &table) != VL_OK)
    return VL_NO_MEMORY;
  ImgOp_Resize(pool, 8, &src, dst, &table);
  MMemFree(0, table.pu32Coef);
  return VL_OK;
}

cv::Mat WrapPlane(const ImageFrame* f, i32 plane, i32 rows, i32 cols, i32 type) {
  const i32 pitch = f->iPitch[plane];
  return cv::Mat(rows, cols, type, f->pu8Plane[plane], pitch > 0 ? static_cast<size_t>(pitch) : static_cast<size_t>(cv::Mat::AUTO_STEP));
}

// The main views of the image-based path: working luma, V-first chroma and
// RGB.
i32 PrepareUncalibratedMain(RefocusEngineCtx* e, const DriverState& st, cv::Mat* rgb, cv::Mat* luma,
                            cv::Mat* chroma) {
  WorkerPool* pool = e->pool4;
  if (!pool) return VL_BAD_ARG;
  const ImageFrame* mf = st.mainFrame;
  const i32 W = e->workWidth, H = e->workHeight;
  cv::Mat mainLuma = WrapPlane(mf, 0, mf->iHeight, mf->iWidth, CV_8UC1);
  if (W >= mf->iWidth)
    mainLuma(cv::Rect(0, 0, std::min(W, mf->iWidth), std::min(H, mf->iHeight))).copyTo((*luma)(
        cv::Rect(0, 0, std::min(W, mf->iWidth), std::min(H, mf->iHeight))));
  else if (mf->iWidth == 4 * W && mf->iHeight == 4 * H)
    ImgOp_DownScale4x4(pool, 8, &mainLuma, luma);
  else if (ResizeOnce(pool, mainLuma, luma, 1) != VL_OK)
    return VL_NO_MEMORY;

  const i32 hw = mf->iWidth / 2, hh = mf->iHeight / 2;
  cv::Mat mainChroma = WrapPlane(mf, 1, hh, hw, CV_8UC2);
  if (hw == W / 2 && hh == H / 2)
    mainChroma.copyTo(*chroma);
  else if (hw == 4 * (W / 2) && hh == 4 * (H / 2))
    ImgOp_DownScale4xCentre(pool, 4, &mainChroma, chroma);
  else if (hh == (H & ~1) && hw == (W & ~1))
    ImgOp_DownScale2xUv(pool, 4, &mainChroma, chroma);
  else if (ResizeOnce(pool, mainChroma, chroma, 2) != VL_OK)
    return VL_NO_MEMORY;
  if (mf->uPixFmt == PIXFMT_NV12) ImgOp_ChromaPass(pool, 8, chroma);

  ImageFrame yuv, bgr;
  MMemSet(&yuv, 0, sizeof(yuv));
  MMemSet(&bgr, 0, sizeof(bgr));
  ImgOp_FrameSetNv21(&yuv, luma->data, static_cast<i32>(luma->step[0]), chroma->data,
                     static_cast<i32>(chroma->step[0]), luma->rows, luma->cols);
  ImgOp_FrameFromMatRgb(&bgr, rgb);
  return ImgOp_CvtParallelChecked(ImgOp_Cvt802To201Parallel, pool, 8, &yuv, &bgr);
}

// The auxiliary view of the image-based path: its working luma with the tone
// matched to the main luma (read only).
i32 PrepareUncalibratedAux(RefocusEngineCtx* e, const DriverState& st, const cv::Mat* luma, cv::Mat* aux) {
  WorkerPool* pool = e->pool4;
  const ImageFrame* af = st.auxFrame;
  const i32 W = e->workWidth, H = e->workHeight;
  cv::Mat auxLuma = WrapPlane(af, 0, af->iHeight, af->iWidth, CV_8UC1);
  if (af->iWidth == W && af->iHeight == H)
    auxLuma.copyTo(*aux);
  else if (af->iWidth == 4 * W && af->iHeight == 4 * H)
    ImgOp_DownScale4x4(pool, 8, &auxLuma, aux);
  else if (ResizeOnce(pool, auxLuma, aux, 1) != VL_OK)
    return VL_NO_MEMORY;
  return ImgOp_HistToneCurve(luma, aux);
}

// Posts ICF to the one-thread pool; a refused post runs it here.
void PostIcf(RefocusEngineCtx* e, DriverState& st) {
  st.icf = IcfArgs{e->pool2a, VL_OK, e->work[REFOCUS_SLOT_MAIN_LUMA], e->work[REFOCUS_SLOT_MAIN_CHROMA], &st.mask,
                   nullptr, &st.listA, e->icfKeep, e->solver};
  e->solver = nullptr;
  st.icfPending = true;
  st.icfTaskId = WorkerPool_Post(e->pool1, RefocusStep_ICF, &st.icf);
  if (st.icfTaskId < 0) RefocusStep_ICF(&st.icf);
}

// RSR stage: the views in one buffer of step memory, then turned upright
// into the work slots. The main views are made and turned first: with
// `postIcf` set, ICF (which reads only them and the cleared mask) is posted
// as soon as they are upright and builds its solver beside the rest of RSR
// and CSD.
i32 RunRsr(RefocusEngineCtx* e, DriverState& st, bool postIcf) {
  const i32 W = e->workWidth, H = e->workHeight;
  const size_t WH = static_cast<size_t>(W) * H;
  const i32 rw = e->rectifiedSize[0], rh = e->rectifiedSize[1];
  const size_t R = static_cast<size_t>(rw) * rh;
  const size_t bytes = WH / 2 + 4 * WH + R + (st.calibrated ? WH / 2 + WH : 0);
  u8* buf = static_cast<u8*>(MMemAlloc(e->memHandle, bytes));
  if (!buf) return VL_NO_MEMORY;
  u8* p = buf;
  cv::Mat rgb(H, W, CV_8UC3, p);
  p += 3 * WH;
  cv::Mat luma(H, W, CV_8UC1, p);
  p += WH;
  cv::Mat chroma(H / 2, W / 2, CV_8UC2, p);
  p += WH / 2;
  cv::Mat auxView(rh, rw, CV_8UC1, p);
  p += R;
  i32 status = st.calibrated ? RefocusRsr_PrepareMain(e->pool4, st.mainFrame, &rgb, &luma, &chroma, W, H)
                             : PrepareUncalibratedMain(e, st, &rgb, &luma, &chroma);
  if (status == VL_OK)
    status = RefocusRsr_RotateMain(e->pool4, &luma, &chroma, &rgb, e->work[REFOCUS_SLOT_MAIN_LUMA],
                                   e->work[REFOCUS_SLOT_MAIN_CHROMA], e->work[REFOCUS_SLOT_MAIN_RGB], st.angle);
  if (status == VL_OK && postIcf) PostIcf(e, st);
  if (status == VL_OK && st.calibrated) {
    cv::Mat rectLuma(H, W, CV_8UC1, p);
    p += WH;
    cv::Mat rectChroma(H / 2, W / 2, CV_8UC2, p);
    status = RefocusStep_RSR(&e->disp, st.mainFrame, st.auxFrame, &rectLuma, &auxView, &rectChroma);
    if (status == VL_OK)
      status = RefocusRsr_RotatePlanes(e->pool4, &rectLuma, &rectChroma, &auxView, e->work[REFOCUS_SLOT_RECT_LUMA],
                                       e->work[REFOCUS_SLOT_RECT_CHROMA], e->work[REFOCUS_SLOT_RECT_AUX], st.angle);
  } else if (status == VL_OK) {
    status = PrepareUncalibratedAux(e, st, &luma, &auxView);
    if (status == VL_OK) {
      cv::Mat* dst = e->work[REFOCUS_SLOT_AUX_LUMA];
      if (st.angle == 0)
        auxView.copyTo(*dst);
      else
        ImgOp_Rotate(e->pool4, 8, st.angle, auxView.data, static_cast<i32>(auxView.step[0]), auxView.cols,
                     auxView.rows, dst->data, static_cast<i32>(dst->step[0]), dst->cols, dst->rows);
    }
  }
  if (status == VL_OK && (st.angle == 90 || st.angle == 270)) std::swap(e->rectifiedOffset[0], e->rectifiedOffset[1]);
  MMemFree(e->memHandle, buf);
  return status;
}

// A net a network run made for itself goes back once it is done with.
void ReleaseRunNet(RefocusEngineCtx* e, McnnNetInst** net) {
  const QdsNetOps* ops = e->disp.net;
  if (!e->net && *net && *net != e->disp.netInst && ops && ops->release) ops->release(net);
  *net = nullptr;
}

}  // namespace

i32 RefocusDriver_CollectIcf(RefocusEngineCtx* e, DriverState& st) {
  if (!st.icfPending) return VL_OK;
  if (st.icfTaskId >= 0) WorkerPool_Wait(e->pool1, st.icfTaskId);
  st.icfTaskId = -1;
  st.icfPending = false;
  RefocusEngine_TakeSolver(e, st.icf.solver);
  return static_cast<i32>(st.icf.status);
}

i32 RefocusDriver_Exit(RefocusEngineCtx* e, DriverState& st, i32 status) {
  if (st.icfPending) {
    const i32 icf = RefocusDriver_CollectIcf(e, st);
    if (st.icfFailureFirst && icf != VL_OK) status = icf;
  }
  if (st.qdsTaskId >= 0) {
    WorkerPool_Wait(e->pool1, st.qdsTaskId);
    st.qdsTaskId = -1;
  }
  // The task's own instance goes back whatever the run answered.
  ReleaseRunNet(e, &st.qds.instance);
  if (st.viewsReady) PoolEvent_Signal(st.viewsReady);
  if (st.segTaskId >= 0) {
    WorkerPool_Wait(e->pool1, st.segTaskId);
    st.segTaskId = -1;
  }
  ReleaseRunNet(e, &st.seg.net);
  if (st.viewsReady) PoolEvent_Destroy(st.viewsReady);
  st.viewsReady = nullptr;
  if (st.seg.sreDone) PoolEvent_Destroy(st.seg.sreDone);
  st.seg.sreDone = nullptr;
  // The manager ends; its block stays for the next calculation.
  if (e->memHandle) MMemMgrDestroy(e->memHandle);
  e->memHandle = 0;
  if (status != VL_OK) {
    e->disparityReady = 1;
    cv::Mat* map = e->work[REFOCUS_SLOT_MAP];
    if (map) *map = cv::Mat::zeros(e->workHeight > 0 ? e->workHeight : 0, e->workWidth > 0 ? e->workWidth : 0, CV_8UC1);
  }
  REFOCUS_LOG("CD all end \n");
  return status;
}

namespace {
// The steps from the time budget's start to the refinement's end.
i32 RunSteps(RefocusEngineCtx* e, DriverState& st);
}  // namespace

i32 RefocusEngine_CalcDisparity(RefocusEngineCtx* e, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                                DetectionSet* det) {
  if (!e) return VL_BAD_ARG;
  e->mainFrame = mainFrame;
  e->auxFrame = auxFrame;
  if (!det || !AngleOk(det->cameraAngle)) return VL_BAD_ARG;
  // Mode 2 engines keep no working images: they render from handed-in records.
  if (e->mode != 1 || !e->work[REFOCUS_SLOT_MAP]) return VL_BAD_ARG;

  DriverState st;
  // The driver's own images come from the engine's kept memory, so that a
  // repeated calculation of one size finds their pages mapped.
  cv::Mat* const own[] = {&st.level, &st.copy, &st.work1, &st.work2, &st.mask};
  ImgOp_KeepAllocatorUse(e->keepMats, own, 5);
  st.mainFrame = mainFrame;
  st.auxFrame = auxFrame;
  st.det = det;
  st.angle = det->cameraAngle;
  st.fov = det->csdValue;
  const bool quarter = st.angle == 90 || st.angle == 270;
  {
    const i32 pw = e->priorMap ? e->priorMapWidth : 0, ph = e->priorMap ? e->priorMapHeight : 0;
    for (cv::Mat& m : st.prior) m = cv::Mat::zeros(quarter ? pw : ph, quarter ? ph : pw, CV_8UC1);
  }

  auto usable = [](const ImageFrame* f) {
    return f && f->iWidth >= 2 && f->iHeight >= 2 && f->pu8Plane[0] && f->pu8Plane[1];
  };
  if (!usable(mainFrame) || !usable(auxFrame)) return RefocusDriver_Exit(e, st, VL_BAD_ARG);
  if (mainFrame->uPixFmt != PIXFMT_NV12 && mainFrame->uPixFmt != PIXFMT_NV21)
    return RefocusDriver_Exit(e, st, VL_BAD_ARG);
  if (auxFrame->uPixFmt != mainFrame->uPixFmt) return RefocusDriver_Exit(e, st, VL_BAD_ARG);
  if (!FieldOfViewOk(st.fov)) return RefocusDriver_Exit(e, st, VL_BAD_ARG);
  // From here tasks may be pending: a step that throws still leaves through
  // the exit path, which waits for them before the records they use go.
  try {
    return RunSteps(e, st);
  } catch (...) {
    return RefocusDriver_Exit(e, st, VlStatus_OfCaughtException());
  }
}

namespace {

i32 RunSteps(RefocusEngineCtx* e, DriverState& st) {
  const ImageFrame* mainFrame = st.mainFrame;
  const ImageFrame* auxFrame = st.auxFrame;
  const DetectionSet* det = st.det;
  const bool quarter = st.angle == 90 || st.angle == 270;
  RefocusTime_Start(e->timeBudget);

  st.calibrated = e->calib != nullptr;
  if (st.calibrated) {
    if (!e->rectifyReady) {
      const i32 rc = RefocusStep_CCD(e, mainFrame->iWidth, mainFrame->iHeight, auxFrame->iWidth, auxFrame->iHeight);
      if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
    }
  } else {
    i32 w, h;
    RefocusCcd_WorkingSize(mainFrame->iWidth, mainFrame->iHeight, e->resolutionMode, &w, &h);
    e->workWidth = e->ccdOutputSize[0] = e->rectifiedSize[0] = w;
    e->workHeight = e->ccdOutputSize[1] = e->rectifiedSize[1] = h;
  }
  const i32 W = e->workWidth, H = e->workHeight;
  if (!RefocusCcd_WorkingSizeUsable(W, H)) return VL_BAD_ARG;
  // Blocks kept for another working size would mostly not fit this one's.
  if (W != e->keepWidth || H != e->keepHeight) {
    MMemKeepTrim(e->keepMem);
    MMemKeepTrim(e->icfKeep);
    e->keepWidth = W;
    e->keepHeight = H;
  }

  // The step block stays with the engine between calculations: a repeated
  // call of the same size finds its pages mapped and faulted in. A larger
  // call replaces it.
  const size_t S = static_cast<size_t>(StepMemoryBytes(e, st));
  if (e->memBlock && e->memBlockBytes < S) RefocusEngine_FreeStepBlock(e);
  if (!e->memBlock) {
    e->memBlock = MMemAlloc(0, S);
    e->memBlockBytes = e->memBlock ? S : 0;
  }
  if (e->memBlock) e->memHandle = MMemMgrCreate(e->memBlock, S);
  if (!e->memBlock || !e->memHandle) return RefocusDriver_Exit(e, st, VL_NO_MEMORY);

  RefocusEngine_SyncDispState(e);
  {
    RefocusRegionInput in;
    in.angle = st.angle;
    in.faces = RefocusRegionList{det->faces, det->faceCodes, det->faceCount};
    in.heads = RefocusRegionList{det->heads, det->headValues, det->headCount};
    in.subjects = RefocusRegionList{det->subjects, det->subjectValues, det->subjectCount};
    const i32 rc = RefocusRegions_Import(&e->disp, mainFrame, &in,
                                         static_cast<f32>(H) / static_cast<f32>(mainFrame->iHeight));
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
    RefocusEngine_TakeRegions(e);
    const RefocusDispState& d = e->disp;
    st.listA = RefocusRegionList{e->disp.faceRects, e->disp.faceCodes, d.faceCount};
    st.listB = RefocusRegionList{e->disp.headRects, e->disp.headValues, d.headCount};
    st.listX = RefocusRegionList{e->disp.subjectRects, e->disp.subjectValues, d.subjectCount};
  }

  if (e->regionCount >= 1) {
    i32 rc = VL_OK;
    if (e->segmentationMode == 0) {
      rc = Qds_RunDirect(&e->disp, mainFrame, &st.netOutput, &st.netInput);
    } else if (e->segmentationMode == 1) {
      rc = Qds_RunPosted(&e->disp, mainFrame, &st.netOutput, &st.netInput, &st.qds, &st.qdsTaskId);
      // A refused post ran the network here (no id): it counts as posted.
      if (rc == VL_OK) st.segPosted = true;
    } else if (e->segmentationMode == 2) {
      st.viewsReady = PoolEvent_Create();
      rc = RefocusStep_PSP(e, mainFrame, e->work[REFOCUS_SLOT_MAIN_LUMA], e->work[REFOCUS_SLOT_MAIN_CHROMA],
                           e->work[REFOCUS_SLOT_MAIN_RGB], &st.netOutput, &st.netInput, &st.mask, &st.listA,
                           &st.listB, &st.listX, &st.seg, &st.segTaskId, st.viewsReady);
      if (rc == VL_OK && st.segTaskId < 0) {
        // The pool refused the task: go on without segmentation rather than
        // wait for an id that was never issued.
        REFOCUS_LOG("PSP task not posted (%d) \n", st.segTaskId);
        st.segTaskId = -1;
        ReleaseRunNet(e, &st.seg.net);
        if (st.seg.sreDone) PoolEvent_Destroy(st.seg.sreDone);
        st.seg.sreDone = nullptr;
      } else if (rc == VL_OK) {
        st.segPosted = true;
      }
    }
    e->net = e->disp.netInst;
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  }
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return RefocusDriver_Exit(e, st, VL_TIME_BUDGET);

  const i32 ur = quarter ? W : H, uc = quarter ? H : W;  // upright rows, columns
  const i32 rr = quarter ? e->rectifiedSize[0] : e->rectifiedSize[1];
  const i32 rc_ = quarter ? e->rectifiedSize[1] : e->rectifiedSize[0];
  Shape(e->work[REFOCUS_SLOT_MAIN_RGB], ur, uc, CV_8UC3);
  Shape(e->work[REFOCUS_SLOT_MAIN_LUMA], ur, uc, CV_8UC1);
  Shape(e->work[REFOCUS_SLOT_MAIN_CHROMA], ur / 2, uc / 2, CV_8UC2);
  if (st.calibrated) {
    Shape(e->work[REFOCUS_SLOT_RECT_LUMA], ur, uc, CV_8UC1);
    Shape(e->work[REFOCUS_SLOT_RECT_CHROMA], ur / 2, uc / 2, CV_8UC2);
    Shape(e->work[REFOCUS_SLOT_RECT_AUX], rr, rc_, CV_8UC1);
  } else {
    Shape(e->work[REFOCUS_SLOT_AUX_LUMA], rr, rc_, CV_8UC1);
  }

  // ICF reads the upright main views and the working mask. Unless SRE is to
  // write that mask first (posted segmentation posts ICF after SRE; mode 0
  // with a region runs SRE on this thread before ICF), the mask stays
  // cleared and ICF is posted from within RSR as soon as the views are
  // final; the mask is made before the post, since the task reads it from
  // then on. Under an enabled time budget ICF waits for the check that
  // follows RSR, so that a budget spent by then starts no solver.
  const bool budget = e->timeBudget && e->timeBudget->enabled;
  const bool icfInRsr = !st.segPosted && !(e->segmentationMode == 0 && e->regionCount >= 1) && !budget;
  if (icfInRsr) st.mask = cv::Mat::zeros(ur, uc, CV_8UC1);
  i32 rc = RunRsr(e, st, icfInRsr);
  if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  REFOCUS_LOG("RSR end \n");
  RefocusRegions_Rotate(&e->disp, &st.listA, &st.listB, &st.listX, st.angle);
  RefocusEngine_TakeRegions(e);

  const cv::Mat* luma = e->work[REFOCUS_SLOT_MAIN_LUMA];
  // A map left in the frame's orientation by an earlier run is re-made at
  // the upright size, so that no step writes past it.
  Shape(e->work[REFOCUS_SLOT_MAP], luma->rows, luma->cols, CV_8UC1);
  st.level.create(luma->rows, luma->cols, CV_32SC1);
  st.copy.create(luma->rows, luma->cols, CV_8UC1);
  st.work1 = cv::Mat::zeros(luma->rows, luma->cols, CV_8UC1);
  st.work2.create(luma->rows, luma->cols, CV_8UC1);
  if (st.mask.empty()) st.mask = cv::Mat::zeros(luma->rows, luma->cols, CV_8UC1);
  Shape(e->work[REFOCUS_SLOT_MASK], luma->rows, luma->cols, CV_8UC1);

  if (e->segmentationMode == 2 && st.segPosted) PoolEvent_Signal(st.viewsReady);

  if (e->priorMap) {
    DisparityValidRatio_Check(&e->disp);
    e->priorValid = e->disp.storedMapValid;
    e->priorPlain = e->disp.plainMapFlag;
  }
  e->priorPlain = 0;
  e->disp.plainMapFlag = 0;
  if (e->priorValid) {
    rc = DispMap_ToTagAndLevel(&e->disp, &st.prior[0], &st.prior[1], &st.angle);
    if (rc == VL_OK && e->priorPlain) rc = DispMap_ToU8(&e->disp, &st.prior[2], &st.angle);
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  }

  if (e->segmentationMode == 0 && e->regionCount >= 1) {
    rc = RefocusStep_SRE(&e->disp, e->pool4, &st.mask, e->work[REFOCUS_SLOT_MASK], e->work[REFOCUS_SLOT_MAIN_RGB],
                         e->work[REFOCUS_SLOT_MAIN_LUMA], e->work[REFOCUS_SLOT_MAIN_CHROMA], &st.netOutput,
                         &st.netInput);
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  }
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return RefocusDriver_Exit(e, st, VL_TIME_BUDGET);

  if (!st.segPosted && !st.icfPending) PostIcf(e, st);

  cv::Mat* views[3];
  if (st.calibrated) {
    views[0] = e->work[REFOCUS_SLOT_RECT_LUMA];
    views[1] = e->work[REFOCUS_SLOT_RECT_CHROMA];
    views[2] = e->work[REFOCUS_SLOT_RECT_AUX];
  } else {
    views[0] = e->work[REFOCUS_SLOT_MAIN_LUMA];
    views[1] = e->work[REFOCUS_SLOT_MAIN_CHROMA];
    views[2] = e->work[REFOCUS_SLOT_AUX_LUMA];
  }
  RefocusRegionList listCopy = st.listA;
  rc = RefocusStep_CSD(e, mainFrame, views[0], views[1], views[2], &listCopy, e->work[REFOCUS_SLOT_MAP], &st.level,
                       &st.prior[0], &st.prior[1], &st.prior[2], &st.model, &st.dispA, &st.dispB, &st.work1,
                       &st.work2, st.calibrated ? 1 : 0, st.angle, st.segPosted ? 1 : 0, st.fov);
  if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  REFOCUS_LOG("CSD end \n");

  // The solver is first read by DBF: ICF goes on beside the refinement
  // before it, and is collected there. From here on its failure is the
  // calculation's answer, as when it was collected at this point.
  if (!st.segPosted) st.icfFailureFirst = true;
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return RefocusDriver_Exit(e, st, VL_TIME_BUDGET);

  if (e->segmentationMode == 1 && st.segPosted) {
    if (st.qdsTaskId >= 0) WorkerPool_Wait(e->pool1, st.qdsTaskId);
    st.qdsTaskId = -1;
    if (st.qds.status != VL_OK) return RefocusDriver_Exit(e, st, st.qds.status);
    ReleaseRunNet(e, &st.qds.instance);
    rc = RefocusStep_SRE(&e->disp, e->pool4, &st.mask, e->work[REFOCUS_SLOT_MASK], e->work[REFOCUS_SLOT_MAIN_RGB],
                         e->work[REFOCUS_SLOT_MAIN_LUMA], e->work[REFOCUS_SLOT_MAIN_CHROMA], &st.netOutput,
                         &st.netInput);
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
    PostIcf(e, st);
  }
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return RefocusDriver_Exit(e, st, VL_TIME_BUDGET);
  return RefocusDriver_Refine(e, st);
}

}  // namespace
