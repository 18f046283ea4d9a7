// The alternate per-frame path (rectification and remapping inside its
// update task) and the engine's small image utilities.
//
// The update task works on the engine record captured when it was posted
// (pTaskView); the owner copies the task's rectification results, and the
// main view maps it remaps through, when it collects the finished task. So
// while the task runs the owner and the task share no field.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "depth/depth_dtf.h"
#include "depth/depth_matrix.h"
#include "depth/depth_process.h"
#include "depth/depth_rectify.h"
#include "depth/depth_rectify_io.h"
#include "depth/depth_remap.h"
#include "platform/mmem.h"

namespace {

// A width already on a 128 boundary stays as it is (640 gives 640), and 641 gives 768.
inline i32 Pitch128(i32 w) { return (w + 127) & ~127; }

// ProcessFrameAsync turns other formats away with DEPTH_FRAME_BAD_FORMAT before it writes to the
// engine.
inline bool Remappable(u32 f) {
  return f == PIXFMT_NV12 || f == PIXFMT_NV21 || f == PIXFMT_BGR24 || f == PIXFMT_RGB24 || f == PIXFMT_GRAY8;
}

// Bytes a frame copy needs: luma (and, for two-plane frames, chroma at its
// own pitch right after the luma rows).
size_t CopyBytes(const ImageFrame* f) {
  // A negative pitch or height counts as zero, since converting it to size_t would give a huge
  // size.
  const size_t luma = static_cast<size_t>(f->iPitch[0] > 0 ? f->iPitch[0] : 0) * (f->iHeight > 0 ? f->iHeight : 0);
  // Chroma rows round up, so 1081 luma rows bring 541 chroma rows.
  if (f->uPixFmt == PIXFMT_NV12 || f->uPixFmt == PIXFMT_NV21)
    return luma + static_cast<size_t>(f->iPitch[1] > 0 ? f->iPitch[1] : 0) * ((f->iHeight + 1) / 2);
  return luma;
}

// Copies the header first, so format, size and pitches carry over, then moves the planes into
// store, which must hold CopyBytes(src) bytes. Because the pitches are kept, row padding is copied
// too.
void CopyFrame(ImageFrame* dst, u8* store, const ImageFrame* src) {
  *dst = *src;
  // The header copy brought the caller's plane pointers along. Clearing them keeps the engine's
  // copy from pointing into memory the caller may reuse while the task runs.
  std::memset(dst->pu8Plane, 0, sizeof(dst->pu8Plane));
  dst->pu8Plane[0] = store;
  const size_t luma = static_cast<size_t>(src->iPitch[0]) * src->iHeight;
  std::memcpy(store, src->pu8Plane[0], luma);
  if (src->uPixFmt == PIXFMT_NV12 || src->uPixFmt == PIXFMT_NV21) {
    // Chroma starts directly after the luma rows, the layout CopyBytes sized the block for.
    dst->pu8Plane[1] = store + luma;
    std::memcpy(dst->pu8Plane[1], src->pu8Plane[1], static_cast<size_t>(src->iPitch[1]) * ((src->iHeight + 1) / 2));
  }
}

// Both frames into the engine's copies (their block grows as needed).
bool CopyFrames(DepthEngine* e, const ImageFrame* main, const ImageFrame* aux) {
  // The main frame's share is rounded up to a multiple of 64 so that the aux copy starts at such
  // an offset: 1000 bytes take 1024.
  const size_t a = (CopyBytes(main) + 63) & ~static_cast<size_t>(63), b = CopyBytes(aux);
  // The block only grows; smaller frames reuse it. Its old content can be dropped before the new
  // allocation because both frames are rewritten in full below.
  if (a + b > e->szFrameCopies || !e->pFrameCopies) {
    MMemFree(e->hMem, e->pFrameCopies);
    e->pFrameCopies = static_cast<u8*>(MMemAlloc(e->hMem, a + b > 0 ? a + b : 1));
    // A failed allocation leaves size 0 and a null pointer, so the next call tries to allocate
    // again.
    e->szFrameCopies = e->pFrameCopies ? a + b : 0;
    if (!e->pFrameCopies) return false;
  }
  // This overwrites the buffers the update task reads, so ProcessFrameAsync waits for the task
  // before each call.
  CopyFrame(&e->stMainCopy, e->pFrameCopies, main);
  CopyFrame(&e->stAuxCopy, e->pFrameCopies + a, aux);
  return true;
}

// Captures the task's record and posts the update task.
bool PostUpdate(DepthEngine* e) {
  // When posting fails, llAltCollect is left alone, so the owner does not try to collect a task
  // that was never queued.
  if (DepthEngine_PostTaskFunction(e, DepthEngine_UpdateTask) < 0) return false;
  // Marks a result as owed. Until CollectUpdate clears this, ProcessFrameAsync posts no further
  // task.
  e->llAltCollect = 1;
  return true;
}

// What the update task changed of the engine, back into the live record.
void CollectUpdate(DepthEngine* e) {
  // The record the task worked on. Read it only after DepthEngine_WaitTask, when the task has
  // stopped writing to it.
  const DepthEngine* s = e->pTaskView;
  std::memcpy(e->adHomoMain, s->adHomoMain, sizeof(e->adHomoMain));
  std::memcpy(e->adHomoAux, s->adHomoAux, sizeof(e->adHomoAux));
  std::memcpy(e->adHomoMainInv, s->adHomoMainInv, sizeof(e->adHomoMainInv));
  std::memcpy(e->adHomoAuxInv, s->adHomoAuxInv, sizeof(e->adHomoAuxInv));
  std::memcpy(e->adSavedHomoMain, s->adSavedHomoMain, sizeof(e->adSavedHomoMain));
  std::memcpy(e->adSavedHomoAux, s->adSavedHomoAux, sizeof(e->adSavedHomoAux));
  std::memcpy(e->adSavedHomoMainInv, s->adSavedHomoMainInv, sizeof(e->adSavedHomoMainInv));
  std::memcpy(e->adSavedHomoAuxInv, s->adSavedHomoAuxInv, sizeof(e->adSavedHomoAuxInv));
  std::memcpy(e->aiSavedDisp, s->aiSavedDisp, sizeof(e->aiSavedDisp));
  std::memcpy(e->afSavedAuxScale, s->afSavedAuxScale, sizeof(e->afSavedAuxScale));
  std::memcpy(e->afAuxScale, s->afAuxScale, sizeof(e->afAuxScale));
  e->fRectCostLimit = s->fRectCostLimit;
  e->iAuxShiftRows = s->iAuxShiftRows;
  e->iDispMin = s->iDispMin;
  e->iDispMax = s->iDispMax;
  e->iDispCount = s->iDispCount;
  e->llColourInput = s->llColourInput;
  e->stMainColourView = s->stMainColourView;
  e->stAuxColourView = s->stAuxColourView;
  // One float per view pixel in each map. The owner remaps new frames through its own copies, so a
  // later task can work with pfMainRemapX and pfMainRemapY at the same time.
  const size_t m = static_cast<size_t>(e->iViewWidth) * e->iViewHeight;
  std::memcpy(e->pfOwnerMapX, e->pfMainRemapX, m * sizeof(f32));
  std::memcpy(e->pfOwnerMapY, e->pfMainRemapY, m * sizeof(f32));
  // Cleared last, once everything is taken over; this is what lets ProcessFrameAsync post the next
  // task, even within the same call.
  e->llAltCollect = 0;
}

}  // namespace

// Remaps both frame copies to grey and, if a rectification is pending, estimates it and derives
// the view maps and the disparity range. With none pending it returns after the grey images and
// leaves iResultValid untouched. Otherwise iResultValid ends as 0 on a failed estimate and 1 on
// success, which UpdateTask reads to decide whether to go on.
void DepthEngine_UpdateRectification(DepthEngine* e) {
  // Both grey images take the main colour size, so the estimate and the statistics below can treat
  // them as equal-sized buffers of w * h bytes.
  const i32 w = e->stMainColour.iWidth, h = e->stMainColour.iHeight;
  Remap_Luma(&e->stMainCopy, e->pAltMainGrey, w, h, e->pfMainMapX, e->pfMainMapY, 1);
  Remap_Luma(&e->stAuxCopy, e->pAltAuxGrey, w, h, e->pfAuxMapX, e->pfAuxMapY, 1);
  e->llColourInput = e->stMainColour.uPixFmt != PIXFMT_GRAY8 ? 1 : 0;
  if (DepthEngine_LoadFlag(&e->llRectifyPending) != 1) return;
  if (!Rectify_Estimate(e, e->pAltMainGrey, e->pAltAuxGrey)) {
    const DepthViewStats st = DepthEngine_ViewStats(e->pAltMainGrey, e->pAltAuxGrey, static_cast<size_t>(w) * h);
    const i64 meanA = st.meanA, meanB = st.meanB, madA = st.madA, madB = st.madB, d = std::llabs(madA - madB);
    const bool noFaces = e->stTaskIn.iFaceCount == 0;
    // A failed estimate is blamed on differing views only if madA and madB are more than 9 apart
    // and one further test holds. With madA 40, madB 20 and meanB 90, d is 20 and the third test
    // (madB below 27, madA above 32) decides it. With 35 and 30, d is 5 and nothing is flagged.
    // The last two tests apply only when no faces were reported.
    if (d > 9 && (madB < meanB / 5 || d > 20 || (madB < 27 && madA > 32) || (madB > 32 && madA < 27 && noFaces) ||
                  (madA < meanA / 5 && noFaces))) {
      // Keeps the request standing so that a later task estimates again; UpdateTask passes both
      // words on to the live engine.
      DepthEngine_StoreFlag(&e->llRectifyPending, 1);
      DepthEngine_StoreWord(&e->iViewsDiffer, 1);
    }
    DepthEngine_StoreWord(&e->iResultValid, 0);
    return;
  }
  DepthEngine_BoundRangeMode1(e);
  DepthEngine_BuildViewMaps(e);
  if (e->iMode == DEPTH_MODE_0) {
    // Narrowed in working-size columns, then brought to the view columns the
    // task searches (the views are afViewFactor of the working size).
    e->iDispMax -= 15;
    e->iDispMin += 15;
    DepthEngine_ScaleRangeOutwards(e);
  } else {
    DepthEngine_ScaleRangeMode1(e);
  }
  // Whole groups of four candidates (at least one group).
  i32 count = (e->iDispMax + 4 - e->iDispMin) / 4 * 4;
  // Narrowing can leave the maximum below the minimum. With minimum 10 and maximum 2 the formula
  // gives -4, and the search still gets one group.
  if (count < 4) count = 4;
  // iDispMax is inclusive. A range of 0 to 32 holds 33 candidates, is rounded up to 36 and so ends
  // at 35. The rounding has to follow the scaling above, because it counts candidates in view
  // columns.
  e->iDispMax = e->iDispMin + count - 1;
  DepthEngine_CapRange(e);
  Rectify_SetViewFormats(e);
  // Set after the maps and the range are complete, as it declares them usable.
  DepthEngine_StoreWord(&e->iResultValid, 1);
}

// Body of the posted task. It receives the live engine but works on the record s: it renews the
// rectification if one is pending, remaps the frame copies into the colour and grey views, and
// then runs the disparity task on the same record. Only flags and result words are written back to
// the live engine here; the remaining results wait for CollectUpdate.
void DepthEngine_UpdateTask(void* engine) {
  DepthEngine* live = static_cast<DepthEngine*>(engine);
  // A record that is already captured must not be captured again, since the owner may be changing
  // the live fields by now.
  if (!live->llTaskInCaptured) DepthEngine_CaptureTaskInputs(live);
  DepthEngine* s = live->pTaskView;
  // The task reads the frame copies, never the caller's frames.
  s->pCurMain = &s->stMainCopy;
  s->pCurAux = &s->stAuxCopy;
  if (s->llRectifyPending == 1) {
    // The record's result words are the live engine's.
    DepthEngine_UpdateRectification(s);
    // Taken from the record, because UpdateRectification was given s and wrote its verdict there.
    const bool failed = s->iResultValid == 0;
    // Stored only when raised, so this step does not lower a flag that is already set in the live
    // engine.
    if (s->iViewsDiffer == 1) DepthEngine_StoreWord(&live->iViewsDiffer, 1);
    if (s->llRectifyPending == 1) DepthEngine_StoreFlag(&live->llRectifyPending, 1);
    if (failed) {
      // End like every task, so that the owner can post again.
      live->llTaskInCaptured = 0;
      // The verdict goes in before iTaskDone. The owner looks at iResultValid only after it has
      // seen iTaskDone at 1, so the reverse order could show it a stale verdict.
      DepthEngine_StoreWord(&live->iResultValid, 0);
      DepthEngine_StoreWord(&live->iTaskDone, 1);
      return;
    }
  }
  // Reached with a fresh rectification or with none pending. Clearing the request in both places
  // lets following frames reuse the maps.
  s->llRectifyPending = 0;
  DepthEngine_StoreFlag(&live->llRectifyPending, 0);
  Remap_Frame(&s->stMainCopy, &s->stMainColourView, s->pfMainRemapX, s->pfMainRemapY, 1);
  // Half the whole-number reduction from frame to view: a 4000 pixel wide frame and a 640 pixel
  // view give 6 / 2 = 3. Equal widths give 0, which the call below raises to 1.
  const i32 stepM = s->iViewWidth > 0 ? s->stMainCopy.iWidth / s->iViewWidth / 2 : 1;
  const i32 stepA = s->stAuxColourView.iWidth > 0 ? s->stAuxCopy.iWidth / s->stAuxColourView.iWidth / 2 : 1;
  Remap_LumaPitch(&s->stMainCopy, s->pMainGreyView, s->stMainColourView.iWidth, s->stMainColourView.iHeight,
                  s->iMainPitch, s->pfMainRemapX, s->pfMainRemapY, stepM > 1 ? stepM : 1);
  Remap_LumaPitch(&s->stAuxCopy, s->pAuxGreyView, s->stAuxColourView.iWidth, s->stAuxColourView.iHeight, s->iAuxPitch,
                  s->pfAuxRemapX, s->pfAuxRemapY, stepA > 1 ? stepA : 1);
  // The disparity task reads the same record (captured: it does not capture
  // again); the owner clears the first-frame flag and the offsets when it
  // collects the result.
  DepthEngine_DisparityTask(live);
}

// Per-frame entry for the owner, which does not wait for a depth result to be computed. iAltReady
// carries the state: -1 before the first post, 0 while no map has been collected, 1 once there is
// one. Each later call collects a finished task, shifts the last map to fit the current frame, and
// posts the current frame if no task is outstanding. Depth therefore lags behind the input, and
// the shift covers the motion in between.
i32 DepthEngine_ProcessFrameAsync(DepthEngine* e, const ImageFrame* main, const ImageFrame* aux, u32 flags) {
  if (!e || !main || !aux || main->uPixFmt != aux->uPixFmt) return DEPTH_FRAME_BAD_INPUT;
  if (!Remappable(main->uPixFmt)) return DEPTH_FRAME_BAD_FORMAT;
  if (!e->llMapsBuilt) return DEPTH_FRAME_BAD_INPUT;
  e->pCurMain = main;
  e->pCurAux = aux;
  const u32 f = main->uPixFmt;
  // Two-plane input is held as packed three-byte views; the other accepted formats keep their own.
  const u32 fmt = (f == PIXFMT_BGR24 || f == PIXFMT_RGB24 || f == PIXFMT_GRAY8) ? f : static_cast<u32>(PIXFMT_YUV444_PACKED);
  const i32 A = e->iViewWidth, B = e->iViewHeight, P = e->iMainPitch;
  const size_t n = static_cast<size_t>(e->iWorkWidth) * e->iWorkHeight;
  u8* out = e->stDepthOut.pu8Plane[0];
  // A call that ends with DEPTH_FRAME_PENDING hands back this flat fill, apart from the first two
  // bytes.
  std::memset(out, 200, n);
  if (n >= 2) out[0] = out[1] = 0;
  std::memset(e->pShiftedMap, 200, static_cast<size_t>(P) * B);
  // Scratch for the current frame's grey view. Each return from here on has to free it.
  u8* grey = static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(P) * (B > 0 ? B : 1)));
  if (!grey) return DEPTH_FRAME_NO_MEMORY;
  // Only describes pPostedGrey; the header does not own that memory.
  e->stPostedGrey = ImageFrame{PIXFMT_GRAY8, A, B, {e->pPostedGrey}, {P, 0, 0, 0}};
  i32 status = DEPTH_FRAME_OK;
  const i32 ready = DepthEngine_LoadWord(&e->iAltReady);
  if (ready == -1) {
    // An earlier task could still be reading the frame copies that CopyFrames is about to
    // overwrite.
    DepthEngine_WaitTask(e);
    e->stMainColour.uPixFmt = e->stAuxColour.uPixFmt = fmt;
    e->afOffset[0] = e->afOffset[1] = e->afRefOffset[0] = e->afRefOffset[1] = 0.0f;
    e->afPostOffset[0] = e->afPostOffset[1] = 0.0f;
    // On failure iAltReady is still -1, so the next call starts from the beginning again.
    if (!CopyFrames(e, main, aux)) {
      MMemFree(0, grey);
      return DEPTH_FRAME_NO_MEMORY;
    }
    PostUpdate(e);
    DepthEngine_StoreWord(&e->iAltReady, 0);
  } else {
    // iTaskDone is read again further down, so a task collected here can be followed by a new post
    // in the same call.
    const bool done = DepthEngine_LoadWord(&e->iTaskDone) == 1;
    if (done && e->llAltCollect) {
      DepthEngine_WaitTask(e);
      CollectUpdate(e);
      // After a failed task the previous map and iAltReady stay as they were, so the owner goes on
      // shifting the older map if it has one.
      if (DepthEngine_LoadWord(&e->iResultValid) == 1) {
        e->llFirstFrame = 0;
        // The collected map becomes the new zero point, so shifts are counted from 0 again.
        e->afOffset[0] = e->afOffset[1] = e->afRefOffset[0] = e->afRefOffset[1] = 0.0f;
        e->afPostOffset[0] = e->afPostOffset[1] = 0.0f;
        // Copied row by row because the two maps have different pitches: P for pLastMap, the width
        // rounded up to 128 for pTaskMap.
        DepthEngine_CopyRows(e->pLastMap, P, e->pTaskMap, Pitch128(A), A, B);
        std::memcpy(e->pRefGrey, e->pPostedGrey, static_cast<size_t>(P) * B);
        DepthEngine_StoreWord(&e->iAltReady, 1);
      }
    }
    if (DepthEngine_LoadWord(&e->iAltReady) > 0) {
      // Goes through the owner's map copies, because a task may be running at this moment.
      Remap_LumaPitch(main, grey, A, B, P, e->pfOwnerMapX, e->pfOwnerMapY, 1);
      // The shift is handled relative to afRefOffset, and the reference is added back afterwards.
      f32 dx = e->afOffset[0] - e->afRefOffset[0], dy = e->afOffset[1] - e->afRefOffset[1];
      DepthEngine_EstimateShift(1.0f, e->hMem, e->pRefGrey, grey, e->pLastMap, A, B, P, &dx, &dy);
      e->afOffset[0] = dx + e->afRefOffset[0];
      e->afOffset[1] = dy + e->afRefOffset[1];
      const f32 ax = std::fabs(dx), ay = std::fabs(dy), m = ax > ay ? ax : ay;
      // The weight grows with the larger shift component: 10 pixels give 0.5, anything under 4 is
      // held at 0.2 and anything over 18 at 0.9.
      const f32 wgt = 0.05f * m;
      e->fBlendWeight = wgt < 0.2f ? 0.2f : (wgt > 0.9f ? 0.9f : wgt);
      // A shift of 100 pixels or more is not applied, and pShiftedMap keeps its fill of 200.
      if (m < 100.0f)
        for (i32 y = 0; y < B; ++y) {
          // Each output row looks back by the shift. With dy = 3, row 10 reads row 7, and row 1
          // would read row -2 and is clamped to row 0, so the border rows repeat.
          i32 yy = static_cast<i32>(static_cast<f32>(y) - dy);
          yy = yy < 0 ? 0 : (yy > B - 1 ? B - 1 : yy);
          u8* o = e->pShiftedMap + static_cast<size_t>(y) * P;
          const u8* l = e->pLastMap + static_cast<size_t>(yy) * P;
          for (i32 x = 0; x < A; ++x) {
            i32 xx = static_cast<i32>(static_cast<f32>(x) - dx);
            xx = xx < 0 ? 0 : (xx > A - 1 ? A - 1 : xx);
            o[x] = l[xx];
          }
        }
    }
    // The engine is idle and owes no result. This also holds right after the collection above.
    if (DepthEngine_LoadWord(&e->iTaskDone) == 1 && !e->llAltCollect) {
      // The posted grey view: the first byte of each main colour view pixel.
      const ImageFrame& cv = e->stMainColourView;
      const i32 bpp = cv.uPixFmt == PIXFMT_GRAY8 ? 1 : 3;
      for (i32 y = 0; y < B; ++y)
        for (i32 x = 0; x < A; ++x)
          e->pPostedGrey[static_cast<size_t>(y) * P + x] = cv.pu8Plane[0][static_cast<size_t>(y) * cv.iPitch[0] + bpp * x];
      // iTaskDone is set from inside the task, so waiting makes sure the task has really ended
      // before its inputs are replaced.
      DepthEngine_WaitTask(e);
      e->stMainColour.uPixFmt = e->stAuxColour.uPixFmt = fmt;
      e->afPostOffset[0] = e->afOffset[0];
      e->afPostOffset[1] = e->afOffset[1];
      // If the copies cannot be made, nothing is posted and llAltCollect stays 0, so a later call
      // can try again.
      if (CopyFrames(e, main, aux)) PostUpdate(e);
      else status = DEPTH_FRAME_NO_MEMORY;
    }
  }
  MMemFree(0, grey);
  // Frames that end pending or without memory for the copies count too, but those turned away by
  // the checks at the top do not.
  ++e->iFrameCount;
  if (status != DEPTH_FRAME_OK) return status;
  if (DepthEngine_LoadWord(&e->iAltReady) <= 0) return DEPTH_FRAME_PENDING;
  // The flag skips only the final unwarp; collecting, shifting and posting have already been done.
  if (!(flags & DEPTH_FLAG_SKIP_OUTPUT)) Rectify_UnwarpDepth(e);
  // Tested after the output is written, so the caller gets this status along with a depth image.
  if (DepthEngine_LoadWord(&e->iViewsDiffer) == 1) return DEPTH_FRAME_VIEWS_DIFFER;
  return DEPTH_FRAME_OK;
}

// ---------------------------------------------------------------------------
// Utilities

i32 DepthEngine_SmoothTaskMap(DepthEngine* e) {
  DomainTransform_Smooth(e->hMem, e->pTaskMap, e->iViewWidth, e->iViewHeight, 2, e->pKernelPool, 60.0f, 30.0f);
  Rectify_UnwarpDepth(e);
  return 0;
}

// Passes the width as the pitch, so all three images must have rows without padding.
void DepthEngine_EstimateShiftHeap(const u8* reference, const u8* current, const u8* mask, i32 width, i32 height,
                                   f32* dx, f32* dy, f32 factor) {
  DepthEngine_EstimateShift(factor, 0, reference, current, mask, width, height, width, dx, dy);
}

// Mixes 0.8 of each map pixel with 0.2 of a weighted mean of source over a 7x7 window. Neighbours
// come from source, not from map, so updating map in place does not feed back as long as the two
// are separate buffers. Rows have no padding.
void DepthEngine_TemporalSmooth(u8* map, const u8* guide, const u8* source, const u8* sourceGuide, i32 width,
                                i32 height) {
  // The float just below 0.2f is exactly 1 - 0.8f, so the two weights add up to 1; 0.2f itself
  // would slightly exceed it.
  const f32 k = std::nextafter(0.2f, 0.0f);
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) {
      const i32 g = guide[static_cast<size_t>(y) * width + x];
      f32 sw = 0.0f, s = 0.0f;
      // The window is cut at the borders, leaving 16 pixels at a corner. The pixel itself is
      // always inside, so sw cannot be zero.
      for (i32 yy = y - 3 < 0 ? 0 : y - 3; yy <= (y + 3 < height ? y + 3 : height - 1); ++yy)
        for (i32 xx = x - 3 < 0 ? 0 : x - 3; xx <= (x + 3 < width ? x + 3 : width - 1); ++xx) {
          const size_t q = static_cast<size_t>(yy) * width + xx;
          // Equal guide values weigh 1/15, and the largest difference, 255, weighs 1/270.
          const f32 wt = 1.0f / static_cast<f32>(std::abs(g - sourceGuide[q]) + 15);
          sw += wt;
          s += wt * static_cast<f32>(source[q]);
        }
      u8& m = map[static_cast<size_t>(y) * width + x];
      // A map value of 100 and a mean of 150 give 80 + 30 + 0.5, stored as 110.
      const f32 v = 0.8f * static_cast<f32>(m) + k * (s / sw) + 0.5f;
      m = static_cast<u8>(v >= 255.0f ? 255 : static_cast<i32>(v));
    }
}

void DepthEngine_RadialWarp(MemHandle mem, ImageFrame* img, f32 k) {
  const i32 W = img->iWidth, H = img->iHeight;
  if (W < 1 || H < 1) return;
  // The image must have three bytes per pixel and rows of exactly 3 * W bytes; iPitch is not
  // consulted.
  const size_t bytes = 3 * static_cast<size_t>(W) * H;
  u8* tmp = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!tmp) return;
  const u8* src = img->pu8Plane[0];
  const f32 cx = static_cast<f32>(W / 2), cy = static_cast<f32>(H / 2);
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      const f32 ddx = static_cast<f32>(x) - cx, ddy = static_cast<f32>(y) - cy;
      const f32 r = std::sqrt(ddx * ddx + ddy * ddy);
      const f32 fx = static_cast<f32>(x) + k * r, fy = static_cast<f32>(y) + k * r;
      // Converting a float beyond the i32 range is undefined, so large values go straight to a
      // border. A NaN fails both comparisons and ends at 0.
      i32 sx = std::fabs(fx) < 1e8f ? static_cast<i32>(fx) : (fx > 0 ? W - 1 : 0);
      i32 sy = std::fabs(fy) < 1e8f ? static_cast<i32>(fy) : (fy > 0 ? H - 1 : 0);
      sx = sx < 0 ? 0 : (sx > W - 1 ? W - 1 : sx);
      sy = sy < 0 ? 0 : (sy > H - 1 ? H - 1 : sy);
      std::memcpy(tmp + 3 * (static_cast<size_t>(y) * W + x), src + 3 * (static_cast<size_t>(sy) * W + sx), 3);
    }
  // Written back only now, because any source pixel could still be needed while the loop ran.
  std::memcpy(img->pu8Plane[0], tmp, bytes);
  MMemFree(mem, tmp);
}

namespace {

// Turns a packed three-byte view into NV21 within its own buffer. The same pointer comes back in
// every case: other formats, empty views and a failed allocation leave the view unchanged, so
// uPixFmt tells the caller what it got.
ImageFrame* Repack(ImageFrame* v) {
  if (v->uPixFmt != PIXFMT_YUV444_PACKED) return v;
  const i32 W = v->iWidth, H = v->iHeight, P3 = v->iPitch[0];
  if (W < 1 || H < 1) return v;
  // Chroma columns round down and rows round up: a 5x5 view gets 2 by 3 pairs.
  const i32 bw = W / 2, bh = (H + 1) / 2;
  u8* chroma = static_cast<u8*>(std::malloc(static_cast<size_t>(2) * (bw > 0 ? bw : 1) * bh));
  if (!chroma) return v;
  u8* p = v->pu8Plane[0];
  // Chroma has to be saved before the luma is packed, which overwrites it. Each pair comes from
  // the top left pixel of its 2x2 block, without averaging.
  for (i32 by = 0; by < bh; ++by)
    for (i32 bx = 0; bx < bw; ++bx) {
      const u8* px = p + static_cast<size_t>(2 * by) * P3 + 3 * static_cast<size_t>(2 * bx);
      chroma[2 * (static_cast<size_t>(by) * bw + bx)] = px[1];
      chroma[2 * (static_cast<size_t>(by) * bw + bx) + 1] = px[2];
    }
  // Luma forward: every write lands at or before the bytes still to be read.
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) p[static_cast<size_t>(y) * W + x] = p[static_cast<size_t>(y) * P3 + 3 * x];
  // Luma plus chroma need less than the three bytes per pixel the view already holds, so the
  // result fits.
  u8* c = p + static_cast<size_t>(W) * H;
  for (i32 by = 0; by < bh; ++by)
    std::memcpy(c + static_cast<size_t>(by) * W, chroma + 2 * static_cast<size_t>(by) * bw, 2 * static_cast<size_t>(bw));
  std::free(chroma);
  // With the format changed, a second call returns at once instead of packing the data again.
  v->uPixFmt = PIXFMT_NV21;
  v->pu8Plane[1] = c;
  v->iPitch[0] = v->iPitch[1] = W;
  return v;
}

}  // namespace

// The returned pointer refers to the engine's own view, so the caller must not free it.
ImageFrame* DepthEngine_RepackMainColour(DepthEngine* e) { return Repack(&e->stMainColourView); }
ImageFrame* DepthEngine_RepackAuxColour(DepthEngine* e) { return Repack(&e->stAuxColourView); }

// Returns 3 if flag is set, 2 for missing arguments or unequal sizes, -1 without memory and 0 when
// done.
i32 DepthEngine_FilterStub(MemHandle mem, const DepthSize* size, ImageFrame* image, i32 flag) {
  if (flag) return 3;
  if (!size || !image || size->iWidth != image->iWidth || size->iHeight != image->iHeight) return 2;
  const size_t n = static_cast<size_t>(image->iPitch[0] > 0 ? image->iPitch[0] : 0) *
                   (image->iHeight > 0 ? image->iHeight : 0);
  i32* buf = static_cast<i32*>(MMemAlloc(mem, (n ? n : 1) * sizeof(i32)));
  if (!buf) return -1;
  u8* p = image->pu8Plane[0];
  // Multiplying by 8 and dividing by 8 again restores each byte (255 becomes 2040, then 255), so
  // the image comes out unchanged.
  for (size_t i = 0; i < n; ++i) buf[i] = p[i] * 8;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<u8>(buf[i] / 8);
  MMemFree(mem, buf);
  return 0;
}

// Header and pixels share one malloc block, so a single free by the caller releases both. Returns
// null for missing or empty input and when memory runs out.
ImageFrame* DepthEngine_CentredZoom(const DepthSize* size, const ImageFrame* src, f32 zoomX, f32 zoomY) {
  if (!size || !src || size->iWidth < 1 || size->iHeight < 1 || src->iWidth < 1 || src->iHeight < 1) return nullptr;
  const i32 W = size->iWidth, H = size->iHeight;
  const size_t pitch = 3 * static_cast<size_t>(W);
  ImageFrame* out = static_cast<ImageFrame*>(std::malloc(sizeof(ImageFrame) + pitch * H));
  if (!out) return nullptr;
  std::memset(out, 0, sizeof(*out));
  out->uPixFmt = PIXFMT_BGR24;
  out->iWidth = W;
  out->iHeight = H;
  out->pu8Plane[0] = reinterpret_cast<u8*>(out + 1);
  out->iPitch[0] = static_cast<i32>(pitch);
  // Source pixels per output pixel, so neither zoom may be zero; a zoom of 2 steps by 0.5.
  const f32 ix = 1.0f / zoomX, iy = 1.0f / zoomY;
  // Where the crop starts. For a width of 640 and zoom 2 the centred start would be 160, and the
  // factor 1.15 moves it to 184. Rows have no such factor: 480 rows start at 120.
  const i32 x0 = static_cast<i32>((1.0f - ix) * 0.5f * static_cast<f32>(W) * 1.15f);
  const i32 y0 = static_cast<i32>((1.0f - iy) * 0.5f * static_cast<f32>(H));
  // The last readable column and row, limited by the smaller of output and source so that reads
  // stay inside the source.
  const i32 mw = (W < src->iWidth ? W : src->iWidth) - 1, mh = (H < src->iHeight ? H : src->iHeight) - 1;
  for (i32 y = 0; y < H; ++y) {
    i32 sy = static_cast<i32>(static_cast<f32>(y0) + iy * static_cast<f32>(y));
    sy = sy > mh ? mh : (sy < 0 ? 0 : sy);
    for (i32 x = 0; x < W; ++x) {
      i32 sx = static_cast<i32>(static_cast<f32>(x0) + ix * static_cast<f32>(x));
      sx = sx > mw ? mw : (sx < 0 ? 0 : sx);
      std::memcpy(out->pu8Plane[0] + static_cast<size_t>(y) * pitch + 3 * static_cast<size_t>(x),
                  src->pu8Plane[0] + static_cast<size_t>(sy) * src->iPitch[0] + 3 * static_cast<size_t>(sx), 3);
    }
  }
  return out;
}
