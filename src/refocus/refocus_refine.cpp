// The refinement after CSD (SDRF, DBF, DDRF), the map statistics, the focus
// pair, and the turn of the face regions and the map back into the frame's
// orientation.
//
#include <algorithm>

#include "common/imgprim_rotate.h"
#include "refocus/disparity/dbf_step.h"
#include "refocus/disparity/ddrf_step.h"
#include "refocus/disparity/sdrf_head.h"
#include "refocus/disparity/sdrf_prepare.h"
#include "refocus/disparity/sdrf_refine.h"
#include "refocus/disparity/sdrf_stages.h"
#include "refocus/kernels/imgop_rotate.h"
#include "refocus/refocus_driver.h"

// Judges by the largest face region alone whether Refine compresses the map's high levels. The
// first region's code must be 2. Of equal areas the first one wins, and when no region has a
// positive area, region 0 stands in with area 0.
bool RefocusRefine_FaceCompression(const RefocusEngineCtx* e, i32 rows, i32 cols) {
  if (e->regionCount < 1 || e->regionValue[0] != 2) return false;
  const i32 n = std::min(e->regionCount, REFOCUS_MAX_REGIONS);
  i32 best = 0;
  i64 bestArea = 0;
  for (i32 i = 0; i < n; ++i) {
    const IntRect& r = e->regionRect[i];
    // Widening before the multiplication keeps the area exact for sides whose product passes 32
    // bits.
    const i64 area = static_cast<i64>(r.right - r.left) * (r.bottom - r.top);
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  const f32 ratio = static_cast<f32>(bestArea) / static_cast<f32>(static_cast<i64>(rows) * cols);
  const i32 right = e->regionRect[best].right;
  // A small face may reach further right than a larger one. On a 400 x 300 map, a 40 x 40 face has
  // ratio 0.013 and passes with its right edge below 240. A 100 x 150 face has ratio 0.125 and
  // needs its right edge below 133.
  return (ratio < 0.015f && right < 3 * cols / 5) || (ratio < 0.2f && right < cols / 3);
}

// Turns the rectangles and their direction codes from the upright view back into the frame. w and
// h are the sides before the turn, so the caller must read them from the map before turning the
// map itself. An angle other than 90, 180 or 270 changes nothing.
void RefocusRects_Rotate(IntRect* rects, i32* codes, i32 count, i32 w, i32 h, i32 angle) {
  if (!rects || count < 1) return;
  // Indexed by the old code, each table gives the code after the turn. Under 90 the codes cycle 1,
  // 2, 4, 3 and back to 1; 270 runs the same cycle backwards and 180 equals two steps of 90. Entry
  // 0 is only a filler, since codes outside 1 to 4 are left as they are.
  static const i32 k90[5] = {0, 2, 4, 1, 3};
  static const i32 k180[5] = {0, 4, 3, 2, 1};
  static const i32 k270[5] = {0, 3, 1, 4, 2};
  const i32* map = angle == 90 ? k90 : angle == 180 ? k180 : angle == 270 ? k270 : nullptr;
  if (!map) return;
  for (i32 i = 0; i < count; ++i) {
    const IntRect r = rects[i];
    // A counter-clockwise quarter turn: x becomes the old y, and y becomes w minus the old x. Left
    // and right swap roles in that subtraction so the result stays ordered. With w = 400, {10, 20,
    // 50, 80} becomes {20, 350, 80, 390} in a map 400 rows high.
    if (angle == 90)
      rects[i] = IntRect{r.top, w - r.right, r.bottom, w - r.left};
    else if (angle == 180)
      rects[i] = IntRect{w - r.right, h - r.bottom, w - r.left, h - r.top};
    else
      rects[i] = IntRect{h - r.bottom, r.left, h - r.top, r.right};
    if (codes && codes[i] >= 1 && codes[i] <= 4) codes[i] = map[codes[i]];
  }
}

// Turns an 8-bit single-channel matrix through a second buffer, which m then takes over. Other
// cv::Mat headers onto the old buffer keep the unturned pixels. Angle 0 succeeds before m is
// looked at, so an empty matrix is accepted there only.
i32 RefocusMat_Rotate(WorkerPool* pool, cv::Mat* m, i32 angle) {
  if (angle == 0) return VL_OK;
  if (angle != 90 && angle != 180 && angle != 270) return VL_UNSUPPORTED;
  if (!m || m->empty() || m->type() != CV_8UC1) return VL_BAD_ARG;
  cv::Mat out;
  if (angle == 180) {
    out.create(m->rows, m->cols, m->type());
    ImgOp_Rotate(pool, 8, 180, m->data, static_cast<i32>(m->step[0]), m->cols, m->rows, out.data,
                 static_cast<i32>(out.step[0]), out.cols, out.rows);
  } else {
    // Upright to frame: a quarter turn counter-clockwise undoes 90.
    out.create(m->cols, m->rows, m->type());
    ImgPrim_RotatePlaneU8(angle == 90 ? 270 : 90, m->data, static_cast<i32>(m->step[0]), m->cols, m->rows, out.data,
                          static_cast<i32>(out.step[0]), out.cols, out.rows);
  }
  *m = out;
  return VL_OK;
}

i32 RefocusDriver_Refine(RefocusEngineCtx* e, DriverState& st) {
  cv::Mat* map = e->work[REFOCUS_SLOT_MAP];
  cv::Mat* luma = e->work[REFOCUS_SLOT_MAIN_LUMA];
  cv::Mat* chroma = e->work[REFOCUS_SLOT_MAIN_CHROMA];
  const MemHandle mem = e->memHandle;
  WorkerPool* pool = e->pool4;
  i32 rc;
  // The pooled task's SRE reads the steps' state (the turned QDS crop, the
  // face regions) from the views-ready signal on; it is filled again only
  // once SRE is done with it, so no schedule lets SRE see a crop the sync
  // put back.
  if (e->segmentationMode == 2 && st.segPosted && st.seg.sreDone) {
    // The wait has no time limit. It ends because RefocusStep_Segment signals this event on its
    // failing paths as well as after SRE.
    PoolEvent_Wait(st.seg.sreDone, -1);
    PoolEvent_Destroy(st.seg.sreDone);
    st.seg.sreDone = nullptr;
  }
  RefocusEngine_SyncDispState(e);
  if (st.calibrated) {
    rc = Sdrf_Prepare(&e->disp, map, &st.level, &st.work1, &st.work2, st.angle);
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  }
  // Keeps the map as it stands before compression and refinement; Ddrf_Refine receives this copy
  // at the end beside the refined map.
  map->copyTo(st.copy);
  if (e->faceCompression && RefocusRefine_FaceCompression(e, map->rows, map->cols)) {
    const i32 level = Sdrf_RegionLevel(map, &st.listA);
    Sdrf_CompressHigh(map, st.dispA, st.dispB, level, 1.0f);
  }
  if (e->levelMapSwitch) {
    // Steps are in bytes while the level matrix holds i32 values, hence the division by 4 to pass
    // its stride in elements.
    rc = Sdrf_LevelMap(pool, mem, luma->data, static_cast<i32>(luma->step[0]), map->data,
                       static_cast<i32>(map->step[0]), st.level.ptr<i32>(), static_cast<i32>(st.level.step[0] / 4),
                       luma->rows, luma->cols, 250);
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  }
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return RefocusDriver_Exit(e, st, VL_TIME_BUDGET);
  const cv::Mat* saved = e->work[REFOCUS_SLOT_MASK];
  if (e->regionCount >= 1) {
    // work1 is passed without a stride of its own and goes with the map's, so both need the same
    // row stride.
    rc = Sdrf_Refine(pool, mem, luma->data, static_cast<i32>(luma->step[0]), chroma->data,
                     static_cast<i32>(chroma->step[0]), st.mask.data, static_cast<i32>(st.mask.step[0]), saved->data,
                     static_cast<i32>(saved->step[0]), st.work2.data, static_cast<i32>(st.work2.step[0]), map->data,
                     st.work1.data, static_cast<i32>(map->step[0]), st.level.ptr<i32>(),
                     static_cast<i32>(st.level.step[0] / 4), luma->rows, luma->cols, &st.listA, &st.listX, st.dispB,
                     st.dispA);
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  }
  if (st.listB.count >= 1) {
    rc = Sdrf_RefineMask(pool, mem, luma->data, static_cast<i32>(luma->step[0]), chroma->data,
                         static_cast<i32>(chroma->step[0]), map->data, static_cast<i32>(map->step[0]),
                         st.level.ptr<i32>(), static_cast<i32>(st.level.step[0] / 4), map->rows, map->cols, &st.listA,
                         &st.listB);
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  }
  rc = Sdrf_Finish(pool, e->keepMem, map, &st.work1, &st.level, luma, st.mainFrame, e->regionCount, e->regionValue,
                   e->regionRect, e->isoFlag);
  if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  if (e->faceBandSwitch) Sdrf_FaceBandAdjust(&e->disp, &st.level, map);
  DispMap_ZeroToOne(&st.level);
  REFOCUS_LOG("SDRF end \n");
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return RefocusDriver_Exit(e, st, VL_TIME_BUDGET);

  if (e->segmentationMode == 2 && st.segPosted) {
    // Only after this wait may the task's results be read. On its failing paths the task signals
    // SRE-done before it writes its status, so that event alone does not make the status valid.
    // The solver DBF uses below is also handed to the engine inside the task.
    WorkerPool_Wait(e->pool1, st.segTaskId);
    st.segTaskId = -1;
    // The task's network instance is released only when neither the steps' state nor the engine
    // holds a network to keep, and only now that the task can no longer run it.
    if (st.seg.net && st.seg.net != e->disp.netInst && !e->net && e->disp.net && e->disp.net->release)
      e->disp.net->release(&st.seg.net);
    // The task waits on this event, so it must outlive the task.
    if (st.viewsReady) PoolEvent_Destroy(st.viewsReady);
    st.viewsReady = nullptr;
    if (st.seg.status != VL_OK) return RefocusDriver_Exit(e, st, static_cast<i32>(st.seg.status));
  } else if (st.icfPending) {
    // ICF, posted beside CSD or after the network run, is collected where
    // its solver is first needed.
    rc = RefocusDriver_CollectIcf(e, st);
    if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  }
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return RefocusDriver_Exit(e, st, VL_TIME_BUDGET);
  // The matcher's 8-bit levels span its dispA disparities in 255 steps. The
  // occlusion bands lie left of near objects along the map's rows only when
  // the camera is not turned: turned upright, the pair's baseline runs
  // down the columns (90, 270) or the main view lies on the right (180).
  const f64 pixelsPerLevel = st.angle == 0 && st.dispA > 0 ? st.dispA / 255.0 : 0.0;
  // With dispA = 51 and an upright camera, one level is 0.2 pixels; for a turned camera the value
  // is 0.
  rc = RefocusStep_DBF(pool, e->solver, &st.level, map, mem, luma, pixelsPerLevel);
  if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  REFOCUS_LOG("DBF end \n");
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return RefocusDriver_Exit(e, st, VL_TIME_BUDGET);

  // The range is measured after DBF and before DDRF. The start values lie at the opposite ends, so
  // the first pixel replaces both.
  i32 lo = 255, hi = 0;
  for (i32 y = 0; y < map->rows; ++y) {
    const u8* row = map->ptr(y);
    for (i32 x = 0; x < map->cols; ++x) {
      lo = std::min<i32>(lo, row[x]);
      hi = std::max<i32>(hi, row[x]);
    }
  }
  e->mapMinLevel = e->disp.dispMin = lo;
  e->mapMaxLevel = e->disp.dispMax = hi;
  Ddrf_Refine(&e->disp, map, luma, chroma, e->work[REFOCUS_SLOT_MAIN_RGB], &st.copy);
  REFOCUS_LOG("DDRF end \n");

  // RefocusRender_Level reads the pair in this order, dispB as its offset and dispA as its scale,
  // and skips its scaling when both are 0.
  e->focusPair[0] = st.dispB;
  e->focusPair[1] = st.dispA;
  // This must come before the map is turned: the rectangles are still upright, and so must be the
  // sides taken from the map.
  RefocusRects_Rotate(e->regionRect, e->regionValue, std::min(e->regionCount, REFOCUS_MAX_REGIONS), map->cols,
                      map->rows, st.angle);
  if (st.angle == 90 || st.angle == 270) std::swap(e->rectifiedOffset[0], e->rectifiedOffset[1]);
  rc = RefocusMat_Rotate(e->pool4, map, st.angle);
  if (rc != VL_OK) return RefocusDriver_Exit(e, st, rc);
  // Set only once the map and regions are in the frame's orientation. In mode 1 the render and the
  // filter mask refuse to start without it.
  e->disparityReady = 1;
  return RefocusDriver_Exit(e, st, VL_OK);
}
