// The main per-frame path of the depth engine.
#include "depth/depth_process.h"

#include <cmath>
#include <cstring>

#include "depth/depth_matrix.h"
#include "depth/depth_rectify.h"
#include "depth/depth_rectify_io.h"
#include "depth/depth_remap.h"
#include "platform/mmem.h"

namespace {

// Row length of the task's map: 640 stays 640 and 641 becomes 768.
inline i32 Pitch128(i32 w) { return (w + 127) & ~127; }

inline bool Remappable(u32 f) {
  return f == PIXFMT_NV12 || f == PIXFMT_NV21 || f == PIXFMT_BGR24 || f == PIXFMT_RGB24 || f == PIXFMT_GRAY8;
}

}  // namespace

// Converts between row pitches: just width bytes of each row are written, so padding in dst keeps
// its content. Both pitches must be at least width.
void DepthEngine_CopyRows(u8* dst, i32 dstPitch, const u8* src, i32 srcPitch, i32 width, i32 rows) {
  for (i32 y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * dstPitch, src + static_cast<size_t>(y) * srcPitch,
                static_cast<size_t>(width));
}

// Integer mean and mean absolute deviation of two equally long views. The deviations are taken
// from the already truncated mean, and n = 0 gives all zeros.
DepthViewStats DepthEngine_ViewStats(const u8* a, const u8* b, size_t n) {
  DepthViewStats s{};
  if (n == 0) return s;
  // The sums start at 1, which can lift a mean lying just below a whole number: 9, 10, 10, 10
  // gives 40 / 4 = 10, not 9.
  i64 sa = 1, sb = 1;
  for (size_t i = 0; i < n; ++i) {
    sa += a[i];
    sb += b[i];
  }
  s.meanA = sa / static_cast<i64>(n);
  s.meanB = sb / static_cast<i64>(n);
  i64 da = 0, db = 0;
  for (size_t i = 0; i < n; ++i) {
    da += a[i] > s.meanA ? a[i] - s.meanA : s.meanA - a[i];
    db += b[i] > s.meanB ? b[i] - s.meanB : s.meanB - b[i];
  }
  s.madA = da / static_cast<i64>(n);
  s.madB = db / static_cast<i64>(n);
  return s;
}

// Chooses the status for a frame whose rectification estimate failed: either the two views are too
// unlike each other, or there is simply no rectification. The rule is not symmetric, as several
// limits apply to b alone.
i32 DepthEngine_JudgeViews(const u8* a, const u8* b, size_t n) {
  if (n == 0) return DEPTH_FRAME_NO_RECTIFY;
  const DepthViewStats st = DepthEngine_ViewStats(a, b, n);
  const i64 meanA = st.meanA, meanB = st.meanB, madA = st.madA, madB = st.madB;
  const i64 d = madA > madB ? madA - madB : madB - madA;
  // Enough spread in b ends the test early. With meanB = 100, madA = 40 and madB = 10, the spread
  // is below 100 / 7 = 14, so the test goes on, and d = 30 then reports differing views.
  if (madB >= meanB / 7 && !(d > 20 && meanB < 50) && (madB > 26 || madA < 33)) return DEPTH_FRAME_NO_RECTIFY;
  if (d > 9) return DEPTH_FRAME_VIEWS_DIFFER;
  const i64 md = madB > d ? madB - d : d - madB, mm = meanA > meanB ? meanA - meanB : meanB - meanA;
  // Catches two flat views of very different brightness: madA = 6, madB = 3, meanA = 100 and meanB
  // = 30 give d = 3, md = 0 and mm = 70.
  if (d >= 1 && md <= 3 && mm > 60) return DEPTH_FRAME_VIEWS_DIFFER;
  return DEPTH_FRAME_NO_RECTIFY;
}

// Least-squares estimate of the translation that carries ref onto cur, so that cur(x + dx, y + dy)
// matches ref(x, y). dxOut and dyOut are also inputs: they hold the starting guess and stay
// unchanged when the size is empty or memory runs out.
void DepthEngine_EstimateShift(f32 factor, MemHandle mem, const u8* ref, const u8* cur, const u8* msk, i32 width,
                               i32 height, i32 pitch, f32* dxOut, f32* dyOut) {
  if (width < 1 || height < 1) return;
  const size_t n = static_cast<size_t>(width) * height;
  i32* GX = static_cast<i32*>(MMemAlloc(mem, n * sizeof(i32)));
  i32* GY = static_cast<i32*>(MMemAlloc(mem, n * sizeof(i32)));
  if (!GX || !GY) {
    MMemFree(mem, GX);
    MMemFree(mem, GY);
    return;
  }
  auto at = [pitch](const u8* p, i32 x, i32 y) { return static_cast<i32>(p[static_cast<size_t>(y) * pitch + x]); };
  f64 sm = 0, sc = 0, sr = 0;
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) {
      sm += at(msk, x, y);
      sc += at(cur, x, y);
      sr += at(ref, x, y);
    }
  // Just pixels whose mask value is strictly below factor times the mean take part. With factor 1
  // a uniform mask selects none, and the starting guess is returned.
  const f32 T = factor * static_cast<f32>(sm / static_cast<f64>(n));
  // The mean brightness difference is added to each residual, so a uniform brightness change is
  // not mistaken for motion.
  const f32 o = static_cast<f32>((sc - sr) / static_cast<f64>(n));
  f32 dx = *dxOut, dy = *dyOut;
  // The bilinear current value at (x + dx, y + dy); false outside.
  auto sample = [&](i32 x, i32 y, f32* v) {
    const f32 px = static_cast<f32>(x) + dx, py = static_cast<f32>(y) + dy;
    // The negated comparisons also reject NaN. Without this test the conversion to i32 would be
    // undefined for huge or NaN positions.
    if (!(std::fabs(px) < 1e8f) || !(std::fabs(py) < 1e8f)) return false;
    const i32 xi = static_cast<i32>(px), yi = static_cast<i32>(py);
    // The limit is width - 2 and height - 2 because the interpolation reads the next column and
    // row as well.
    if (xi < 0 || yi < 0 || xi > width - 2 || yi > height - 2) return false;
    const f32 fx = px - static_cast<f32>(xi), fy = py - static_cast<f32>(yi);
    const f32 a = static_cast<f32>(at(cur, xi, yi)), b = static_cast<f32>(at(cur, xi + 1, yi));
    const f32 c = static_cast<f32>(at(cur, xi, yi + 1)), d = static_cast<f32>(at(cur, xi + 1, yi + 1));
    const f32 top = a + fx * (b - a), bottom = c + fx * (d - c);
    *v = top + fy * (bottom - top);
    return true;
  };
  i64 Sxx = 0, Syy = 0, Sxy = 0;
  for (int pass = 0; pass < 16; ++pass) {
    i64 Sxe = 0, Sye = 0;
    // Samples every second row and column inside a margin of 10. An image of 20 or fewer pixels in
    // either direction yields no samples and so no update.
    for (i32 y = 10; y < height - 10; y += 2)
      for (i32 x = 10; x < width - 10; x += 2) {
        if (!(static_cast<f32>(at(msk, x, y)) < T)) continue;
        const size_t k = static_cast<size_t>(y) * width + x;
        // The gradients must be stored before the sample test below: a pixel that falls outside
        // cur in the first pass can come inside in a later one, and would then read unset memory.
        if (pass == 0) {
          GX[k] = (at(ref, x + 1, y) - at(ref, x - 1, y)) / 2;
          GY[k] = (at(ref, x, y + 1) - at(ref, x, y - 1)) / 2;
        }
        f32 cv;
        if (!sample(x, y, &cv)) continue;
        const i32 gx = GX[k], gy = GY[k];
        // The normal matrix depends on the gradients of ref alone, so it is summed once and reused
        // in all 16 passes; just the right-hand side is rebuilt with the current shift.
        if (pass == 0) {
          Sxx += static_cast<i64>(gx) * gx;
          Syy += static_cast<i64>(gy) * gy;
          Sxy += static_cast<i64>(gx) * gy;
        }
        const i32 e = static_cast<i32>(o + static_cast<f32>(at(ref, x, y)) - cv);
        Sxe += static_cast<i64>(e) * gx;
        Sye += static_cast<i64>(e) * gy;
      }
    const f64 det = static_cast<f64>(Sxx) * static_cast<f64>(Syy) - static_cast<f64>(Sxy) * static_cast<f64>(Sxy);
    // A small determinant means too little texture to fix both directions, so the shift is left as
    // it is instead of dividing by a value near zero.
    if (std::fabs(det) >= 100.0) {
      dx += static_cast<f32>((static_cast<f64>(Sxe) * Syy - static_cast<f64>(Sye) * Sxy) / det);
      dy += static_cast<f32>((static_cast<f64>(Sye) * Sxx - static_cast<f64>(Sxe) * Sxy) / det);
    }
  }
  *dxOut = dx;
  *dyOut = dy;
  MMemFree(mem, GX);
  MMemFree(mem, GY);
}

// Combines the base maps with the current homographies into the maps used for the views. The
// inverses are refreshed here too, so that they stay in step with the homographies; for a
// near-singular one the inverse is the identity.
void DepthEngine_BuildViewMaps(DepthEngine* e) {
  const i32 w = e->iWorkWidth, h = e->iWorkHeight, A = e->iViewWidth, B = e->iViewHeight;
  RemapMap_WarpHomography(e->pfMainMapX, e->pfMainMapY, e->pfMainRemapX, e->pfMainRemapY, w, h, A, B, e->adHomoMain,
                          e->iOrient, e->afViewFactor[0], e->afViewFactor[1], 1.0f, 1.0f);
  RemapMap_WarpHomography(e->pfAuxMapX, e->pfAuxMapY, e->pfAuxRemapX, e->pfAuxRemapY, w, h, A, B, e->adHomoAux,
                          e->iOrient, e->afViewFactor[0], e->afViewFactor[1], 1.0f / e->afAuxScale[0],
                          1.0f / e->afAuxScale[1]);
  KESTRUM_Matrix3Inverse(e->adHomoMain, e->adHomoMainInv);
  KESTRUM_Matrix3Inverse(e->adHomoAux, e->adHomoAuxInv);
}

// Keeps the range between a useful minimum and maximum width while it is still in working-size
// columns; the lower end stays fixed. Examples: -10..150 becomes -10..109 with count 120, and
// 0..20 becomes 0..35 with count 36.
void DepthEngine_BoundRangeMode1(DepthEngine* e) {
  if (e->iMode != DEPTH_MODE_1) return;
  if (e->iDispMax - e->iDispMin > 120) e->iDispMax = e->iDispMin + 119;
  if (e->iDispMax - e->iDispMin <= 35) e->iDispMax = e->iDispMin + 35;
  e->iDispCount = e->iDispMax - e->iDispMin + 1;
}

// Both ends belong to the range, hence the + 1. It is limited to 120 values by lowering the upper
// end: -10..115 becomes -10..109. It has to follow the scaling, which changes the ends without
// updating iDispCount.
void DepthEngine_CapRange(DepthEngine* e) {
  e->iDispCount = e->iDispMax - e->iDispMin + 1;
  if (e->iDispMax - e->iDispMin >= 120) {
    e->iDispMax = e->iDispMin + 119;
    e->iDispCount = 120;
  }
}

// The conversion truncates towards zero: with f = 0.5, -31..61 becomes -15..30. The orientation
// decides which of the two view factors applies.
void DepthEngine_ScaleRangeMode1(DepthEngine* e) {
  const f32 f = (e->iOrient == 0 || e->iOrient == 2) ? e->afViewFactor[0] : e->afViewFactor[1];
  e->iDispMax = static_cast<i32>(f * static_cast<f32>(e->iDispMax));
  e->iDispMin = static_cast<i32>(f * static_cast<f32>(e->iDispMin));
}

void DepthEngine_ViewRangeMode0(DepthEngine* e) {
  // The estimate's range (with its 18 columns of slack at each end) is in
  // working-size columns, but the task searches the views, which are
  // afViewFactor of the working size: both ends are brought to view columns,
  // outwards, as mode 1 scales its range. Narrowing the working-size numbers
  // by the slack and searching them unscaled in the views put the upper end
  // far above every real disparity and the lower end into the middle of the
  // scene; the segment refinement's range rule then rejected the far half
  // and the map came out ranked backwards.
  DepthEngine_ScaleRangeOutwards(e);
}

// Rounding away from the range keeps fractional ends inside it: with f = 0.5, -31..61 becomes
// -16..31.
void DepthEngine_ScaleRangeOutwards(DepthEngine* e) {
  const f32 f = (e->iOrient == 0 || e->iOrient == 2) ? e->afViewFactor[0] : e->afViewFactor[1];
  e->iDispMax = static_cast<i32>(std::ceil(f * static_cast<f32>(e->iDispMax)));
  e->iDispMin = static_cast<i32>(std::floor(f * static_cast<f32>(e->iDispMin)));
}

// A negative id means that no task is outstanding. Clearing it after the wait makes a repeated
// call return at once and prevents waiting twice on the same id.
void DepthEngine_WaitTask(DepthEngine* e) {
  if (e->iTaskId >= 0) WorkerPool_Wait(e->pTaskPool, e->iTaskId);
  e->iTaskId = -1;
}

namespace {

// Main colour view and both grey views of this frame pair for the next task.
void PrepareViews(DepthEngine* e, const ImageFrame* main, const ImageFrame* aux, const u8* grey) {
  // Overwrites the buffers meant for the task, so callers must wait for the previous task first.
  // The grey argument must have rows of iMainPitch, because it is copied as one block.
  const i32 A = e->iViewWidth, B = e->iViewHeight, P = e->iMainPitch;
  Remap_Frame(main, &e->stMainColourView, e->pfMainRemapX, e->pfMainRemapY, 1);
  std::memcpy(e->pMainGreyView, grey, static_cast<size_t>(P) * B);
  Remap_LumaPitch(aux, e->pAuxGreyView, A, B, e->iAuxPitch, e->pfAuxRemapX, e->pfAuxRemapY, 1);
}

}  // namespace

// The first frame waits for its own depth task. Later frames do not wait for an unfinished one:
// they shift the last collected map by the estimated camera motion and post a new task once the
// previous one has finished. Rectification, when pending, runs before either path because it sets
// the remap tables and the disparity range.
i32 DepthEngine_ProcessFrame(DepthEngine* e, const ImageFrame* main, const ImageFrame* aux, u32 flags) {
  if (!e || !main || !aux || main->uPixFmt != aux->uPixFmt) return DEPTH_FRAME_BAD_INPUT;
  if (!Remappable(main->uPixFmt)) return DEPTH_FRAME_BAD_FORMAT;
  if (!e->llMapsBuilt) return DEPTH_FRAME_BAD_INPUT;
  e->pCurMain = main;
  e->pCurAux = aux;
  const MemHandle mem = e->hMem;
  const i32 w = e->iWorkWidth, h = e->iWorkHeight, A = e->iViewWidth, B = e->iViewHeight, P = e->iMainPitch;
  const size_t n = static_cast<size_t>(w) * h;
  u8* greyA = static_cast<u8*>(MMemAlloc(mem, n));
  u8* greyB = static_cast<u8*>(MMemAlloc(mem, n));
  if (!greyA || !greyB) {
    MMemFree(mem, greyA);
    MMemFree(mem, greyB);
    return DEPTH_FRAME_NO_MEMORY;
  }
  // Grey frames keep one byte a pixel in their colour views.
  const u32 fmt = main->uPixFmt == PIXFMT_BGR24 ? PIXFMT_BGR24
                                                : (main->uPixFmt == PIXFMT_GRAY8 ? PIXFMT_GRAY8 : PIXFMT_YUV444_PACKED);
  e->stMainColour.uPixFmt = e->stAuxColour.uPixFmt = fmt;
  // Read once, so that the grey conversion and the rectification step below follow the same
  // decision even if the flag changes meanwhile.
  const bool pending = DepthEngine_LoadFlag(&e->llRectifyPending) == 1;
  if (pending || e->iMode == DEPTH_MODE_1) {
    Remap_Luma(main, greyA, w, h, e->pfMainMapX, e->pfMainMapY, 1);
    Remap_Luma(aux, greyB, w, h, e->pfAuxMapX, e->pfAuxMapY, 1);
  }
  u8* out = e->stDepthOut.pu8Plane[0];
  // Refilled for each frame, so a return before Rectify_UnwarpDepth, or a call that skips the
  // output, does not leave the previous frame's depth here.
  std::memset(out, 200, n);
  if (n >= 2) out[0] = out[1] = 0;
  std::memset(e->pShiftedMap, 200, static_cast<size_t>(P) * B);
  e->llColourInput = fmt != PIXFMT_GRAY8 ? 1 : 0;

  // Other flags skip the rectification step even when it is pending.
  if (flags == 0 || flags == DEPTH_FLAG_FIXED_RANGE) {
    if (pending) {
      if (!Rectify_Estimate(e, greyA, greyB)) {
        // The status must be worked out before the grey images are freed, since it is judged from
        // their pixels.
        const i32 status = DepthEngine_JudgeViews(greyA, greyB, n);
        MMemFree(mem, greyA);
        MMemFree(mem, greyB);
        return status;
      }
      // The order matters: the range is bounded in working-size columns, then scaled to view
      // columns, and capped last because scaling leaves iDispCount out of date.
      DepthEngine_BoundRangeMode1(e);
      DepthEngine_BuildViewMaps(e);
      if (e->iMode == DEPTH_MODE_0) {
        DepthEngine_ViewRangeMode0(e);
      } else {
        DepthEngine_ScaleRangeMode1(e);
      }
      DepthEngine_CapRange(e);
    }
  }
  // The view records are the same every frame: set them also when the
  // rectification step is skipped, so that a first frame with other flags
  // writes its views at their pitches.
  Rectify_SetViewFormats(e);
  // Placed after the estimate so that the fixed range replaces whatever rectification has just
  // set.
  if (flags & DEPTH_FLAG_FIXED_RANGE) {
    e->iDispMin = -30;
    e->iDispMax = 90;
    e->iDispCount = 120;
  }
  MMemFree(mem, greyA);
  MMemFree(mem, greyB);

  // Asks for at least one row, so that an empty view does not lead to a request for zero bytes.
  u8* grey = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(P) * (B > 0 ? B : 1)));
  if (!grey) return DEPTH_FRAME_NO_MEMORY;
  e->stPostedGrey = ImageFrame{PIXFMT_GRAY8, A, B, {e->pPostedGrey}, {P, 0, 0, 0}};
  Remap_LumaPitch(main, grey, A, B, P, e->pfMainRemapX, e->pfMainRemapY, 1);
  // The task's map has its own row pitch, which may differ from P, so it is copied row by row and
  // not as one block.
  const i32 Pt = Pitch128(A);
  bool differ = false;

  if (e->llFirstFrame == 1) {
    DepthEngine_WaitTask(e);
    PrepareViews(e, main, aux, grey);
    // The first frame is the origin of the motion offsets, so the current, reference and posted
    // offsets all start at zero.
    e->afOffset[0] = e->afOffset[1] = e->afRefOffset[0] = e->afRefOffset[1] = 0.0f;
    e->afPostOffset[0] = e->afPostOffset[1] = 0.0f;
    DepthEngine_PostTask(e);
    // Waiting right after posting makes a map available for this frame, as there is no earlier one
    // to shift.
    DepthEngine_WaitTask(e);
    if (DepthEngine_LoadWord(&e->iViewsDiffer) == 1) {
      DepthEngine_StoreWord(&e->iViewsDiffer, 0);
      MMemFree(mem, grey);
      // llFirstFrame stays set on this path, so the next frame takes the first-frame branch again.
      return DEPTH_FRAME_VIEWS_DIFFER;
    }
    std::memcpy(e->pPostedGrey, grey, static_cast<size_t>(P) * B);
    DepthEngine_CopyRows(e->pShiftedMap, P, e->pTaskMap, Pt, A, B);
    e->llFirstFrame = 0;
  } else {
    // A finished task is collected once: its map and its views-differ word
    // are taken here, before the next post.
    const bool done = DepthEngine_LoadWord(&e->iTaskDone) == 1;
    if (done) {
      differ = DepthEngine_LoadWord(&e->iViewsDiffer) == 1;
      if (differ) DepthEngine_StoreWord(&e->iViewsDiffer, 0);
      if (!differ) {
        DepthEngine_CopyRows(e->pLastMap, P, e->pTaskMap, Pt, A, B);
        // The posted grey image becomes the reference that belongs to the collected map. This must
        // happen before pPostedGrey is overwritten further down; otherwise map and reference would
        // come from different frames. When the views differ, the old pair is kept.
        std::memcpy(e->pRefGrey, e->pPostedGrey, static_cast<size_t>(P) * B);
        e->afRefOffset[0] = e->afPostOffset[0];
        e->afRefOffset[1] = e->afPostOffset[1];
      }
    }
    // Offsets accumulate over frames, and their difference is the starting guess relative to the
    // reference. With offset 12 and reference 5 the search starts at 7; a result of 8.5 makes the
    // new offset 13.5.
    f32 dx = e->afOffset[0] - e->afRefOffset[0], dy = e->afOffset[1] - e->afRefOffset[1];
    // The last map serves as the mask: with factor 1, just pixels whose map value is below its
    // mean drive the estimate.
    DepthEngine_EstimateShift(1.0f, mem, e->pRefGrey, grey, e->pLastMap, A, B, P, &dx, &dy);
    e->afOffset[0] = dx + e->afRefOffset[0];
    e->afOffset[1] = dy + e->afRefOffset[1];
    const f32 ax = std::fabs(dx), ay = std::fabs(dy);
    const f32 m = ax > ay ? ax : ay, s = ax > ay ? ay : ax;
    // The weight grows with the larger shift component and is held to 0.1..0.9: 3 pixels give
    // 0.06, raised to 0.1, 20 give 0.4, and 50 give 1.0, lowered to 0.9.
    f32 wgt = m * 0.02f;
    e->fBlendWeight = wgt < 0.1f ? 0.1f : (wgt > 0.9f ? 0.9f : wgt);
    // The map is shifted when the larger component is below 50 and the smaller one above 0.5;
    // otherwise it is copied as it is. The negated comparison also sends a NaN shift to the plain
    // copy.
    if (!(m < 50.0f) || s <= 0.5f) {
      DepthEngine_CopyRows(e->pShiftedMap, P, e->pLastMap, P, A, B);
    } else {
      for (i32 y = 0; y < B; ++y) {
        // Works backwards from each output pixel, so no holes appear. For y = 10 and dy = 2.3 the
        // source row is 8.7 - 0.5 = 8.2, truncated to 8, since adding 0.5 before truncation rounds
        // to nearest. Rows outside the map repeat the border.
        i32 yy = static_cast<i32>(static_cast<f32>(y) - dy + 0.5f);
        yy = yy < 0 ? 0 : (yy > B - 1 ? B - 1 : yy);
        u8* o = e->pShiftedMap + static_cast<size_t>(y) * P;
        const u8* l = e->pLastMap + static_cast<size_t>(yy) * P;
        for (i32 x = 0; x < A; ++x) {
          i32 xx = static_cast<i32>(static_cast<f32>(x) - dx + 0.5f);
          xx = xx < 0 ? 0 : (xx > A - 1 ? A - 1 : xx);
          o[x] = l[xx];
        }
      }
    }
    // A new task is posted only after the previous one has been collected, so frames arriving
    // meanwhile are served from the shifted map alone.
    if (done) {
      DepthEngine_WaitTask(e);
      PrepareViews(e, main, aux, grey);
      std::memcpy(e->pPostedGrey, grey, static_cast<size_t>(P) * B);
      // Remembers the motion offset of the frame just posted; it becomes the reference offset when
      // that task's map is collected.
      e->afPostOffset[0] = e->afOffset[0];
      e->afPostOffset[1] = e->afOffset[1];
      DepthEngine_PostTask(e);
    }
  }
  MMemFree(mem, grey);
  ++e->iFrameCount;
  if (!(flags & DEPTH_FLAG_SKIP_OUTPUT)) Rectify_UnwarpDepth(e);
  // The frame has still been produced from the last good map; the flag asks for a new
  // rectification on a later frame whose flags allow that step.
  if (differ) {
    DepthEngine_StoreFlag(&e->llRectifyPending, 1);
    return DEPTH_FRAME_VIEWS_DIFFER;
  }
  return DEPTH_FRAME_OK;
}
