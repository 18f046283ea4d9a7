// The disparity task: view check, reduced images, the network or the stereo
// branch, and the final smoothing of the depth map.
//
// The task reads the engine's fields through pTaskView, the copy made when
// it was posted (the owner goes on changing the live fields while the task
// runs), and writes the task map, its history, iMapPitch, iCostStride,
// llFirstFrame, llRectifyPending and the result words of the live engine,
// iTaskDone last.
#include <cmath>
#include <cstring>

#include "depth/depth_arms.h"
#include "depth/depth_census.h"
#include "depth/depth_convert.h"
#include "depth/depth_cost.h"
#include "depth/depth_crossagg.h"
#include "depth/depth_downscale.h"
#include "depth/depth_dtf.h"
#include "depth/depth_engine.h"
#include "depth/depth_guided.h"
#include "depth/depth_median.h"
#include "depth/depth_segment.h"
#include "depth/depth_sgm.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

constexpr i32 kNet = DEPTH_NET_SIDE;
// Exclusive limit in square pixels on the largest face rectangle: 119 x 120 still selects the
// network branch, 120 x 120 does not.
constexpr i64 kNetFaceArea = 14400;

// Rounds up to a multiple of 128: 1 and 128 give 128, 129 gives 256.
inline i32 Pitch128(i32 w) { return (w + 127) & ~127; }
inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

// The coordinates are widened before the subtraction, so extreme values cannot overflow 32 bits. A
// rectangle with one axis reversed still gives its positive area.
inline i64 Area(const IntRect& r) {
  const i64 a = (static_cast<i64>(r.right) - r.left) * (static_cast<i64>(r.bottom) - r.top);
  return a < 0 ? -a : a;
}

// The network input of the frame: plane 0 of a 160 x 160 frame of 3 bytes.
ImageFrame NetFrame(u8* plane) { return ImageFrame{PIXFMT_BGR24, kNet, kNet, {plane}, {3 * kNet, 0, 0, 0}}; }

// The verdict is stored before the done word, so whoever waits on iTaskDone finds iResultValid
// already set for this run.
void Finish(DepthEngine* e, i32 valid) {
  DepthEngine_StoreWord(&e->iResultValid, valid);
  DepthEngine_StoreWord(&e->iTaskDone, 1);
}

// Sizes of one run.
struct Sizes {
  // w and h are the view size and H is h made even (479 gives 480); the row loops run to H, so the
  // view buffers must hold that extra row. N counts the disparities and S is the entries per pixel
  // in the cost volume. fc and fr are the column and row reduction factors; wr, hr and Pr are the
  // reduced size and its row pitch.
  i32 w, h, H, P, range, N, S, fc, fr, wr, hr, Pr;
};

// The view check: 0 go on (views-differ cleared when not suspicious), 1
// rejected.
bool ViewsDiffer(DepthEngine* live, const DepthEngine* e, const Sizes& s) {
  const i64 n = static_cast<i64>(s.w) * s.H;
  i64 sumA = 1, sumB = 1;
  for (i32 y = 0; y < s.H; ++y) {
    const u8* a = e->pMainGreyView + static_cast<size_t>(y) * e->iMainPitch;
    const u8* b = e->pAuxGreyView + static_cast<size_t>(y) * e->iAuxPitch;
    for (i32 x = 0; x < s.w; ++x) {
      sumA += a[x];
      sumB += b[x];
    }
  }
  const i32 meanA = static_cast<i32>(sumA / n), meanB = static_cast<i32>(sumB / n);
  i64 devA = 0, devB = 0;
  for (i32 y = 0; y < s.H; ++y) {
    const u8* a = e->pMainGreyView + static_cast<size_t>(y) * e->iMainPitch;
    const u8* b = e->pAuxGreyView + static_cast<size_t>(y) * e->iAuxPitch;
    for (i32 x = 0; x < s.w; ++x) {
      devA += Abs(a[x] - meanA);
      devB += Abs(b[x] - meanB);
    }
  }
  const i32 madA = static_cast<i32>(devA / n), madB = static_cast<i32>(devB / n);
  const i32 d = Abs(madA - madB);
  // Example: means 100 and 90 with deviations 40 and 20 give d = 20. The first two tests fail (20
  // is not below 90 / 7 = 12, and 90 is not below 50), but 40 >= 33 with 20 <= 26 makes the pair
  // suspicious, and d > 9 then rejects it.
  const bool suspicious = madB < meanB / 7 || (meanB < 50 && d > 20) || (madA >= 33 && madB <= 26);
  if (!suspicious) {
    DepthEngine_StoreWord(&live->iViewsDiffer, 0);
    return false;
  }
  // A smaller d needs support from the means: deviations 5 and 2 give d = 3 and |2 - 3| = 1, so
  // means of 120 and 40, 80 apart, reject the pair, while means of 90 and 40 would not.
  return d > 9 || (d >= 1 && Abs(madB - d) <= 3 && Abs(meanA - meanB) >= 61);
}

// Moves 3-byte pixels of the 160 x 160 image: o = 3, 4, 2 turn or flip the
// input; other codes leave it.
void OrientInput(u8* in, const u8* C, u32 o) {
  auto px = [](const u8* b, i32 r, i32 c) { return b + (static_cast<size_t>(r) * kNet + c) * 3; };
  for (i32 r = 0; r < kNet; ++r)
    for (i32 c = 0; c < kNet; ++c) {
      const u8* s = o == 3 ? px(C, c, kNet - 1 - r) : o == 4 ? px(C, kNet - 1 - r, c) : px(C, kNet - 1 - c, r);
      std::memcpy(in + (static_cast<size_t>(r) * kNet + c) * 3, s, 3);
    }
}

// Exact inverse of OrientInput on one-byte pixels. With code 3 the input pixel (0, 0) came from
// (0, 159); here y = 0, x = 159 reads index (159 - 159) * 160 + 0 = 0, which puts the value back.
void UndoOrientMask(u8* M, const u8* Mc, u32 o) {
  for (i32 y = 0; y < kNet; ++y)
    for (i32 x = 0; x < kNet; ++x) {
      const i32 at = o == 3 ? (kNet - 1 - x) * kNet + y : o == 4 ? (kNet - 1 - y) * kNet + x : x * kNet + (kNet - 1 - y);
      M[y * kNet + x] = Mc[at];
    }
}

// The network branch; false when the branch could not run (the stereo branch
// then makes the map).
enum class NetResult { kDone, kNoRun, kNoMemory };

// Turns the input in place, runs the network, turns the mask back and stretches it over the
// full-size task map. The map is written only after a successful run, so kNoRun leaves it
// untouched for the stereo branch.
NetResult NetworkBranch(DepthEngine* live, const DepthEngine* e, const Sizes& s) {
  DepthTaskInputs& in = live->stTaskIn;
  MMemOwnedList own(0);
  f32* out = own.Array<f32>(2 * kNet * kNet);
  u8* C = own.Array<u8>(3 * kNet * kNet);
  u8* Mc = own.Array<u8>(kNet * kNet);
  u8* M = own.Array<u8>(kNet * kNet);
  if (!out || !C || !Mc || !M) return NetResult::kNoMemory;
  // Only the first face's code decides the turn, however many faces were captured.
  const u32 o = in.iFaceCount > 0 ? in.aiFaceCodes[0] : 0;
  u8* input = in.pNetInput;
  std::memcpy(C, input, 3 * kNet * kNet);
  if (o == 2 || o == 3 || o == 4) OrientInput(input, C, o);
  if (mcNetInstRunF32(e->pNet, input, 3 * kNet, out, kNet) != 0) return NetResult::kNoRun;
  // The output holds two planes of 160 x 160 values one after the other; a pixel gets 200 only
  // where the first is strictly larger, so ties get 100.
  for (i32 i = 0; i < kNet * kNet; ++i) M[i] = out[i] > out[kNet * kNet + i] ? 200 : 100;
  if (o == 2 || o == 3 || o == 4) {
    std::memcpy(Mc, M, kNet * kNet);
    UndoOrientMask(M, Mc, o);
  }
  const f32 sy = static_cast<f32>(s.H) / 160.0f, sx = static_cast<f32>(s.w) / 160.0f;
  for (i32 y = 0; y < s.H; ++y) {
    // Rounds to the nearest mask row. With H = 480, sy is 3 and row 479 gives 159.67 + 0.5,
    // truncated to 160, one past the mask, hence the clamp.
    i32 my = static_cast<i32>(static_cast<f64>(static_cast<f32>(y) / sy) + 0.5);
    if (my > kNet - 1) my = kNet - 1;
    u8* row = live->pTaskMap + static_cast<size_t>(y) * s.P;
    for (i32 x = 0; x < s.w; ++x) {
      i32 mx = static_cast<i32>(static_cast<f64>(static_cast<f32>(x) / sx) + 0.5);
      if (mx > kNet - 1) mx = kNet - 1;
      row[x] = M[my * kNet + mx];
    }
  }
  return NetResult::kDone;
}

void CopyRows(u8* dst, const u8* src, i32 rows, i32 bytes, i32 pitch) {
  for (i32 y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * pitch, src + static_cast<size_t>(y) * pitch, static_cast<size_t>(bytes));
}

// Works at two scales: census codes come from the full views, while costs, aggregation, path scans
// and winner selection run on wr x hr. The reduced map is refined, turned into levels, blended
// with the history in mode 0 and finally enlarged inside the same buffer.
void StereoBranch(DepthEngine* live, DepthEngine* e, const Sizes& s, u8* reducedGrey) {
  const i32 w = s.w, H = s.H, P = s.P, wr = s.wr, hr = s.hr, Pr = s.Pr, N = s.N, S = s.S;
  const size_t H128 = (static_cast<size_t>(H) + 127) & ~static_cast<size_t>(127);
  // The codes A and B take 4 * P * H128 bytes each and the costs K follow. The task places
  // reducedGrey behind this layout, so a change here must be matched in its offset and in
  // workNeed.
  u32* A = reinterpret_cast<u32*>(e->pTaskWork);
  u32* B = A + static_cast<size_t>(P) * H128;
  i16* K = reinterpret_cast<i16*>(B + static_cast<size_t>(P) * H128);
  u8* map = live->pTaskMap;
  u8* conf = live->pConfidence;
  const i32 P3 = CrossArms_ColourPitch(wr);

  CrossArms_Compute(e->pReducedColour, wr, hr, e->pArms, 250, 21, 0, hr);
  Sgm_Gradients(reducedGrey, e->pGradX, e->pGradY, wr, hr, Pr);
  // The integrals must be ready before the census loop, which receives them in its records.
  IntegralImage_U32Stride(0, e->pMainGreyView, e->pIntegralMain, w, H, e->iMainPitch, P);
  IntegralImage_U32Stride(0, e->pAuxGreyView, e->pIntegralAux, w, H, e->iAuxPitch, P);
  const u8* grey[2] = {e->pMainGreyView, e->pAuxGreyView};
  const u32* integral[2] = {e->pIntegralMain, e->pIntegralAux};
  const i32* win[2] = {e->aiWinMain, e->aiWinAux};
  const i32 pitch[2] = {e->iMainPitch, e->iAuxPitch};
  u32* codes[2] = {A, B};
  for (int v = 0; v < 2; ++v) {
    const CensusMeanStrideRecord rec{0, grey[v], integral[v], w, H, 5, 5, win[v], codes[v], 0, H, pitch[v], P};
    Census_MeanRowsStride(&rec);
    // The three outermost rows at each end are zeroed after the census pass over rows 0 to H - 1;
    // clearing them earlier would let that pass overwrite them.
    const i32 clear[6] = {0, 1, 2, H - 3, H - 2, H - 1};
    for (i32 r : clear)
      if (r >= 0 && r < H) std::memset(codes[v] + static_cast<size_t>(r) * P, 0, sizeof(u32) * P);
  }
  const CensusCostRecord cost{e, A, B, K, 1, hr - 1, 0};
  CensusCost_VolumeRowsAligned(&cost);
  const size_t rowEntries = static_cast<size_t>(wr) * S;
  // The cost record is given the row bounds 1 and hr - 1; the first and last rows of K are set to
  // zero here, so the aggregation does not meet leftovers from an earlier run.
  std::memset(K, 0, rowEntries * sizeof(i16));
  std::memset(K + static_cast<size_t>(hr - 1) * rowEntries, 0, rowEntries * sizeof(i16));

  // One buffer is carved into w * H counts, (wr + 2) * S sums and then R. The counts are sized by
  // the full view although the passes run on the reduced one.
  u32* counts = e->pAggSums;
  u32* sums = counts + static_cast<size_t>(w) * H;
  u32* R = sums + static_cast<size_t>(wr + 2) * S;
  CrossAgg_RowPass_Aligned(R, K, e->pArms, counts, static_cast<u32>(N), wr, 0, hr);
  std::memset(sums, 0, sizeof(u32) * static_cast<size_t>(wr + 1) * S);
  CrossAgg_ColumnPass_Aligned(R, K, e->pArms, counts, static_cast<u32>(N), wr, hr, 0, wr);

  // The record is reused with only pPath changed, so each scan has its own volume; the selection
  // below takes all four and therefore has to come last.
  SgmScanRecord scan{K, e->apPathCost[0], e->pGradX, e->pGradY, wr, hr, N};
  Sgm_SnakeRowsTop_Aligned(&scan);
  scan.pPath = e->apPathCost[1];
  Sgm_SnakeColsLeft_Aligned(&scan);
  scan.pPath = e->apPathCost[2];
  Sgm_SnakeRowsBottom_Aligned(&scan);
  scan.pPath = e->apPathCost[3];
  Sgm_SnakeColsRight_Aligned(&scan);
  SgmSelectRecord sel{{e->apPathCost[0], e->apPathCost[1], e->apPathCost[2], e->apPathCost[3]}, wr, hr, N, map, conf,
                      0, 0, hr};
  Sgm_SelectWinner_Aligned(&sel);

  // The median and the segment refinement work on the disparity indices
  // (the refinement's range rule is written for them; on stretched levels it
  // would reject most of the plausible range), then the indices become
  // levels. The median commutes with the stretch and the inversion.
  {
    // If the copy cannot be allocated, the median is skipped and the run continues with the
    // unfiltered winners.
    MMemOwnedList own(0);
    u8* copy = own.Array<u8>(static_cast<size_t>(Pr) * hr);
    if (copy) {
      std::memcpy(copy, map, static_cast<size_t>(Pr) * hr);
      const MedianRowsRecord med{0, map, copy, 3, wr, 1, hr - 1};
      Median_FilterRows(&med);
    }
  }
  SegmentRefine_Apply(0, reducedGrey, map, conf, wr, hr, Pr, N);
  // Integer stretch that keeps levels within a byte: N = 64 gives k = 4 and index 63 becomes 252,
  // or 3 when inverted; N = 100 gives k = 2 and a top level of 198.
  const i32 k = 256 / N;
  const bool invert = e->iOrient == 0 || e->iOrient == 3;
  for (i32 y = 0; y < hr; ++y) {
    u8* r = map + static_cast<size_t>(y) * Pr;
    for (i32 x = 0; x < wr; ++x) {
      const i32 v = r[x] * k;
      r[x] = static_cast<u8>(invert ? 255 - v : v);
    }
  }

  if (e->iMode == DEPTH_MODE_0) {
    auto keep = [&] {
      CopyRows(live->pPrevMap, map, hr, wr, Pr);
      CopyRows(live->pPrevConf, conf, hr, wr, Pr);
      std::memcpy(live->pPrevColour, e->pReducedColour, static_cast<size_t>(P3) * hr);
    };
    // On the first frame the history is seeded with the current map, so the filter blends against
    // this frame and not stale buffers. The flag is tested in the copy but cleared in the live
    // engine, where the next capture picks it up.
    if (e->llFirstFrame == 1) {
      keep();
      live->llFirstFrame = 0;
    }
    // Offsets are in full-view pixels and the filter works on the reduced map: a difference of 6
    // with fc = 2 becomes a shift of 3.
    const f32 dx = (e->afPostOffset[0] - e->afRefOffset[0]) / static_cast<f32>(s.fc);
    const f32 dy = (e->afPostOffset[1] - e->afRefOffset[1]) / static_cast<f32>(s.fr);
    TemporalFilter_Apply(map, e->pReducedColour, nullptr, live->pPrevMap, live->pPrevColour, nullptr, wr, hr, dx, dy,
                         e->fBlendWeight);
    // Saved again after the filter, so the next frame blends against the filtered map.
    keep();
  }

  // Enlargement in place: every source index is at most its destination, and
  // the walk runs backwards, so each reduced value is read before its place
  // is written.
  const i32 Wc = wr * s.fc, Hc = hr * s.fr;
  for (i32 y = H - 1; y >= 0; --y) {
    const i32 ys = y < Hc ? y / s.fr : hr - 1;
    for (i32 x = w - 1; x >= 0; --x) {
      const i32 xs = x < Wc ? x / s.fc : wr - 1;
      const size_t src = static_cast<size_t>(ys) * Pr + xs, dst = static_cast<size_t>(y) * P + x;
      map[dst] = map[src];
      conf[dst] = y < Hc && x < Wc ? conf[src] : 0;
    }
  }
}

}  // namespace

// Fills stTaskIn first, then copies the whole engine into pTaskView, so the copy carries the
// inputs too. The copy is shallow: its pointers still refer to the live engine's buffers.
void DepthEngine_CaptureTaskInputs(DepthEngine* eng) {
  DepthTaskInputs& in = eng->stTaskIn;
  i32 count = eng->iFaceCount;
  if (count < 0) count = 0;
  if (count > DEPTH_MAX_FACES) count = DEPTH_MAX_FACES;
  in.iFaceCount = count;
  // Whole arrays are copied whatever the count, so both sources must hold DEPTH_MAX_FACES entries.
  std::memcpy(in.astFaceRects, eng->pFaceRects, sizeof(IntRect) * DEPTH_MAX_FACES);
  std::memcpy(in.aiFaceCodes, eng->pFaceCodes, sizeof(u32) * DEPTH_MAX_FACES);
  i64 largest = 0;
  for (i32 i = 0; i < count; ++i)
    if (Area(in.astFaceRects[i]) > largest) largest = Area(in.astFaceRects[i]);
  in.iNetBranch = count >= 1 && largest < kNetFaceArea;
  in.iNetInputOk = 0;
  // The conversion happens here, not in the task, so pCurMain is read before the post. If it
  // fails, iNetBranch stays set but iNetInputOk is 0 and the task falls back to stereo.
  if (in.iNetBranch && eng->pNet && eng->pCurMain) {
    ImageFrame dst = NetFrame(in.pNetInput);
    in.iNetInputOk = NetInput_CropConvert(eng->pCurMain, &dst, static_cast<f32>(eng->iMainWidth) / 160.0f,
                                          static_cast<f32>(eng->iMainHeight) / 160.0f) == VL_OK;
  }
  std::memcpy(eng->pTaskView, eng, sizeof(DepthEngine));
  eng->llTaskInCaptured = 1;
}

i32 DepthEngine_PostTask(DepthEngine* eng) { return DepthEngine_PostTaskFunction(eng, DepthEngine_DisparityTask); }

// The capture and the cleared done word must precede the post: a worker may start at once, and a
// later clear could wipe out the 1 it stores on finishing.
i32 DepthEngine_PostTaskFunction(DepthEngine* eng, void (*task)(void*)) {
  DepthEngine_CaptureTaskInputs(eng);
  DepthEngine_StoreWord(&eng->iTaskDone, 0);
  const i32 id = WorkerPool_Post(eng->pTaskPool, task, eng);
  // A refused post is recorded as a finished run without a result, so nobody waits for a task that
  // will not start. The dropped capture flag keeps these inputs from being taken as current later.
  if (id < 0) {
    eng->llTaskInCaptured = 0;
    DepthEngine_StoreWord(&eng->iTaskDone, 1);
    DepthEngine_StoreWord(&eng->iResultValid, 0);
  }
  eng->iTaskId = id < 0 ? -1 : id;
  return id;
}

// Checks the sizes, compares the views, makes the reduced images, fills the map by network or
// stereo, then smooths it. Each return path stores iTaskDone, since the owner has no other sign
// here that the run ended.
void DepthEngine_DisparityTask(void* engine) {
  DepthEngine* live = static_cast<DepthEngine*>(engine);
  // Called directly, without a post, the task makes its own capture; the flag is then cleared so
  // the next run cannot reuse old inputs.
  if (!live->llTaskInCaptured) DepthEngine_CaptureTaskInputs(live);
  live->llTaskInCaptured = 0;
  DepthEngine* e = live->pTaskView;
  Sizes s;
  s.w = e->iViewWidth;
  s.h = e->iViewHeight;
  s.H = s.h + (s.h & 1);
  s.P = Pitch128(s.w);
  s.range = e->iDispMax - e->iDispMin;
  s.N = s.range + 1;
  // N rounded up to a multiple of 64: a range of 63 (N = 64) gives 64, a range of 64 gives 128.
  s.S = (s.range + 64) & ~63;
  s.fc = e->iReduceCols;
  s.fr = e->iReduceRows;
  // Stored in both engines because the stages below are handed the copy, while the owner reads the
  // live one.
  live->iMapPitch = e->iMapPitch = s.P;
  live->iCostStride = e->iCostStride = s.S;
  // Must come before the divisions below, which need fc and fr of at least 1.
  if (s.range < 8 || s.fc < 1 || s.fr < 1 || !e->pTaskWork) {
    Finish(live, 0);
    return;
  }
  s.wr = s.w / s.fc;
  s.hr = s.H / s.fr;
  s.Pr = Pitch128(s.wr);
  // Buffers are sized for at most 128 indices and the view sizes the
  // orientations give; tiny views have no inner grid.
  const size_t H128 = (static_cast<size_t>(s.H) + 127) & ~static_cast<size_t>(127);
  // Example: a 640 x 480 view reduced by 2 with N = 64 has P = 640, H128 = 512, S = 64 and Pr =
  // 384, so it needs 2621440 + 19660800 + 92160 = 22374400 bytes.
  const size_t workNeed = 8 * static_cast<size_t>(s.P) * H128 + 4 * static_cast<size_t>(s.wr) * s.hr * s.S +
                          static_cast<size_t>(s.hr) * s.Pr;
  if (s.S > DEPTH_MAX_DISP_COUNT || s.wr < 3 || s.hr < 3 || s.w < 8 || s.H < 8 || workNeed > e->szTaskWork ||
      static_cast<size_t>(s.H) * s.P > e->szTaskMap || s.H > e->iWorkHeight) {
    Finish(live, 0);
    return;
  }
  // Finish is not used here because iViewsDiffer and the rectification request must also be stored
  // before the done word.
  if (ViewsDiffer(live, e, s)) {
    DepthEngine_StoreWord(&live->iResultValid, 0);
    DepthEngine_StoreWord(&live->iViewsDiffer, 1);
    DepthEngine_StoreFlag(&live->llRectifyPending, 1);
    DepthEngine_StoreWord(&live->iTaskDone, 1);
    return;
  }
  const ImageFrame& cv = e->stMainColourView;
  MMemOwnedList own(0);
  // Three bytes a pixel covers both formats, and a dimension below 1 counts as 1 so that no
  // negative value enters the size; such views are refused just after.
  u8* packed = own.Array<u8>(static_cast<size_t>(3) * (cv.iWidth > 0 ? cv.iWidth : 1) * (cv.iHeight > 0 ? cv.iHeight : 1));
  if (!packed || cv.iWidth < 1 || cv.iHeight < 1) {
    Finish(live, 0);
    return;
  }
  // Rows packed tightly (one byte a pixel for a grey view), as the
  // reduction reads them.
  const size_t rowBytes = static_cast<size_t>(cv.uPixFmt == PIXFMT_GRAY8 ? 1 : 3) * cv.iWidth;
  for (i32 y = 0; y < cv.iHeight; ++y)
    std::memcpy(packed + static_cast<size_t>(y) * rowBytes, cv.pu8Plane[0] + static_cast<size_t>(y) * cv.iPitch[0],
                rowBytes);
  const size_t H128b = H128;
  // Placed behind the codes and the cost volume, so the stereo branch can fill those while still
  // reading the reduced grey image.
  u8* reducedGrey = e->pTaskWork + 8 * static_cast<size_t>(s.P) * H128b + 4 * static_cast<size_t>(s.wr) * s.hr * s.S;
  DownScale_Area_stride(0, e->pMainGreyView, reducedGrey, s.w, s.H, e->iMainPitch, s.Pr, s.fc, 1);
  const ImageFrame src{cv.uPixFmt, cv.iWidth, cv.iHeight, {packed}, {static_cast<i32>(rowBytes), 0, 0, 0}};
  ImageFrame red{0, s.wr, s.hr, {e->pReducedColour}, {0, 0, 0, 0}};
  DownScale_Area_Color(0, &src, &red, s.fc);
  const i32 P3 = CrossArms_ColourPitch(s.wr);
  // Each row moves to a higher address, so starting from the top would overwrite rows not yet
  // moved. Near the top a row can overlap its own target, hence memmove; row 0 is already in
  // place.
  if (red.iPitch[0] > 0 && red.iPitch[0] < P3) {
    // A grey colour view comes back with rows of 3 w' bytes: spread them to
    // the pitch the arms and the temporal step read (last row first).
    for (i32 y = s.hr - 1; y > 0; --y)
      std::memmove(e->pReducedColour + static_cast<size_t>(y) * P3,
                   e->pReducedColour + static_cast<size_t>(y) * red.iPitch[0], 3 * static_cast<size_t>(s.wr));
  }

  // Stereo is dropped only when the network has actually written the map; a failed input
  // conversion or a failed run leaves it on, while lack of memory ends the task without a result.
  bool stereo = true;
  if (live->stTaskIn.iNetBranch) {
    if (live->stTaskIn.iNetInputOk && e->pNet) {
      const NetResult r = NetworkBranch(live, e, s);
      if (r == NetResult::kNoMemory) {
        Finish(live, 0);
        return;
      }
      stereo = r != NetResult::kDone;
    }
  }
  if (stereo) StereoBranch(live, e, s, reducedGrey);

  {
    // Applies to the map of either branch at full size; as in the stereo branch, a failed
    // allocation only skips the filter.
    MMemOwnedList med(0);
    u8* copy = med.Array<u8>(static_cast<size_t>(s.P) * s.H);
    if (copy) {
      std::memcpy(copy, live->pTaskMap, static_cast<size_t>(s.P) * s.H);
      const MedianRowsRecord rec{0, live->pTaskMap, copy, 3, s.w, 1, s.H - 1};
      Median_FilterRows(&rec);
    }
  }
  if (cv.uPixFmt == PIXFMT_GRAY8)
    GuidedSmooth_Aligned(0, &cv, live->pTaskMap);
  else
    GuidedSmooth_ColourAligned(0, &cv, live->pTaskMap);
  DomainTransform_Smooth(0, live->pTaskMap, s.w, s.H, 2, e->pKernelPool, 60.0f, e->iMode != 0 ? 30.0f : 5.0f);
  // The packed image is given back before the done word, so the task holds none of it once the
  // owner sees the run as over.
  own.ReleaseAll();
  Finish(live, 1);
}
