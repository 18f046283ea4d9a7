// The segmentation of the main view beside the disparity driver: PSP
// prepares the network input and posts the segmentation task to the engine's
// one-thread pool; the task runs the network, waits for the driver's upright
// views, refines the mask (SRE), signals the driver and builds the
// bilateral-grid solver (ICF). Two events carry the handshake; the task
// checks the time budget on a private copy.
//
// The crop of the network input goes to the steps' QDS crop rectangle, as
// the direct and the posted runs leave it: RefocusRegions_Rotate turns it
// with the views after RSR, and the task's SRE places the network's mask
// there once the views are ready. From that signal until SRE-done the
// driver writes none of the state SRE reads (the crop, the face regions):
// it fills the steps' state again only after SRE-done.
//
// The network runs through the CNN engine's instance layer, which the
// disparity steps reach through the engine's table of its calls
// (disp.net); without that table the network input cannot be made and PSP
// answers the preparation's VL_MISSING_INPUT.
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/disparity/bilateral_solver.h"
#include "refocus/disparity/qds_step.h"
#include "refocus/disparity/sre_step.h"
#include "refocus/kernels/imgop_keepmat.h"
#include "refocus/kernels/imgop_sample.h"
#include "refocus/kernels/imgop_tone.h"
#include "refocus/refocus_steps.h"

namespace {

bool HasPixels(const cv::Mat* m) { return m && m->data && m->total() != 0; }

void Signal(PoolEvent* ev) {
  if (ev) PoolEvent_Signal(ev);
}

// The guide of ICF's solver in row bands: the luma through the tone curve,
// then (blend set) the mask folded in. Each row's bytes depend on that row
// alone, so the bands give the bytes of the whole-image passes.
struct IcfGuideBand {
  const cv::Mat* src;
  cv::Mat* dst;
  const cv::Mat* mask;
  const u8* lut;
  bool blend;
  VlRowBand rows;
};

void IcfGuideTask(void* arg) {
  const IcfGuideBand& b = *static_cast<const IcfGuideBand*>(arg);
  if (b.rows.first >= b.rows.end) return;
  for (i32 y = b.rows.first; y < b.rows.end; ++y) {
    const u8* in = b.src->ptr<u8>(y);
    u8* out = b.dst->ptr<u8>(y);
    for (i32 x = 0; x < b.dst->cols; ++x) out[x] = b.lut[in[x]];
  }
  if (b.blend) {
    cv::Mat rows = b.dst->rowRange(b.rows.first, b.rows.end);
    const cv::Mat maskRows = b.mask->rowRange(b.rows.first, b.rows.end);
    IcfMask_Blend(&rows, &maskRows);
  }
}

// Bands of the guide: the pool's workers and the calling thread.
constexpr i32 kIcfGuideBands = 3;

}  // namespace

void RefocusStep_ICF(void* arg) {
  IcfArgs* a = static_cast<IcfArgs*>(arg);
  cv::Mat luma, chroma;
  ImgOp_KeepMatCreate(a->mem, &luma, a->luma->rows, a->luma->cols, a->luma->type());
  ImgOp_KeepMatCreate(a->mem, &chroma, a->chroma->rows, a->chroma->cols, a->chroma->type());
  if (!a->pool) {
    BilateralSolver_Destroy(a->spare);
    a->spare = nullptr;
    a->status = VL_BAD_ARG;
    return;
  }
  a->chroma->copyTo(chroma);
  u8 lut[256];
  ImgOp_ToneCurveLut(lut, 1.6, 224.0);
  // The blend lifts the subject above a halved background. A mask without a
  // subject pixel has nothing to lift: blending it would only halve the whole
  // guide, which doubles the solver's luma cells and lets its smoothing cross
  // luma edges (and depth edges with them) that the grid is built to keep.
  const bool blend = HasPixels(a->mask) && cv::countNonZero(*a->mask) > 0;
  const IcfGuideBand proto{a->luma, &luma, a->mask, lut, blend, VlRowBand{0, 0}};
  VlBand_RunRows(a->pool, IcfGuideTask, proto, luma.rows, kIcfGuideBands, false,
                 [](IcfGuideBand& b, VlRowBand rows, i32) { b.rows = rows; });
  a->solver = BilateralSolver_Recycle(a->spare, a->mem, a->pool, &luma, &chroma, 24, 6, 4, 16.0f);
  a->spare = nullptr;
  a->status = a->solver ? VL_OK : VL_NO_MEMORY;
  REFOCUS_LOG("ICF end \n");
}

i32 RefocusStep_PSP(RefocusEngineCtx* e, const ImageFrame* f, cv::Mat* luma, cv::Mat* chroma, cv::Mat* rgb,
                    cv::Mat* netOutput, cv::Mat* netInput, cv::Mat* mask, RefocusRegionList* listA,
                    RefocusRegionList* listB, RefocusRegionList* listX, SegmentTaskArgs* args, i32* taskId,
                    PoolEvent* viewsReady) {
  if (!e || !f || !args || !taskId || !f->pu8Plane[0] || !f->pu8Plane[1]) return VL_BAD_ARG;
  const i32 hw = f->iWidth / 2, hh = f->iHeight / 2;
  cv::Mat half(hh, hw, CV_8UC1);
  cv::Mat halfChroma(hh, hw, CV_8UC2, f->pu8Plane[1],
                     f->iPitch[1] > 0 ? static_cast<size_t>(f->iPitch[1]) : static_cast<size_t>(cv::Mat::AUTO_STEP));
  ImgOp_DownScale2x(e->pool4, 8, f->pu8Plane[0], f->iWidth, f->iHeight, f->iPitch[0], half.data, hw, hh,
                    static_cast<i32>(half.step[0]));
  const i32 rc = Qds_PrepareInput(&e->disp, e->pool4, &args->net, &half, &halfChroma, f->uPixFmt, netOutput, netInput,
                                  &e->disp.qdsCrop);
  if (rc != VL_OK) return rc;
  REFOCUS_LOG("PSP end \n");

  args->engine = e;
  args->status = VL_OK;
  args->netInput = netInput;
  args->netOutput = netOutput;
  args->mask = mask;
  args->luma = luma;
  args->chroma = chroma;
  args->rgb = rgb;
  args->listA = listA;
  args->listB = listB;
  args->listX = listX;
  args->sreDone = PoolEvent_Create();
  args->viewsReady = viewsReady;
  args->budget = e->timeBudget ? *e->timeBudget : TimeBudget{};
  *taskId = WorkerPool_Post(e->pool1, RefocusStep_Segment, args);
  return VL_OK;
}

void RefocusStep_Segment(void* arg) {
  SegmentTaskArgs* a = static_cast<SegmentTaskArgs*>(arg);
  RefocusEngineCtx* e = a->engine;
  const QdsNetOps* ops = e->disp.net;
  i32 rc = a->net && ops && ops->runU8
               ? ops->runU8(a->net, a->netInput->data, static_cast<i32>(a->netInput->step[0]), a->netOutput->data,
                            static_cast<i32>(a->netOutput->step[0]))
               : VL_MISSING_INPUT;
  if (rc != VL_OK) {
    Signal(a->sreDone);
    a->status = rc;
    return;
  }
  REFOCUS_LOG("QDS end \n");
  if (RefocusTime_Check(&a->budget) != VL_OK) {
    Signal(a->sreDone);
    a->status = VL_TIME_BUDGET;
    return;
  }
  PoolEvent_Wait(a->viewsReady, -1);
  if (!HasPixels(a->mask) || !HasPixels(a->luma) || !HasPixels(a->chroma) || !HasPixels(a->rgb)) {
    Signal(a->sreDone);
    a->status = VL_BAD_ARG;
    return;
  }
  if (RefocusTime_Check(&a->budget) != VL_OK) {
    Signal(a->sreDone);
    a->status = VL_TIME_BUDGET;
    return;
  }
  rc = RefocusStep_SRE(&e->disp, e->pool2a, a->mask, e->work[REFOCUS_SLOT_MASK], a->rgb, a->luma, a->chroma,
                       a->netOutput, a->netInput);
  if (rc != VL_OK) {
    Signal(a->sreDone);
    a->status = rc;
    return;
  }
  REFOCUS_LOG("SRE end \n");
  Signal(a->sreDone);
  if (RefocusTime_Check(&a->budget) != VL_OK) {
    a->status = VL_TIME_BUDGET;
    return;
  }
  IcfArgs icf = {e->pool2a, VL_OK, a->luma, a->chroma, a->mask, nullptr, a->listA, e->icfKeep, e->solver};
  e->solver = nullptr;
  RefocusStep_ICF(&icf);
  RefocusEngine_TakeSolver(e, icf.solver);
  a->status = icf.status;
  if (icf.status == VL_OK) REFOCUS_LOG("ICF end \n");
}
