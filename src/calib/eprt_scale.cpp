/*
 * Warps 8-bit maps into the rectified geometry and derives disparity guidance from a depth map and
 * matched pairs. The map functions convert the view homography to the map's grid with MapGrid,
 * then WarpOne hands a copy of the map to Eprt_WarpPlanePadded, which pads it and runs the warp.
 * Eprt_EstimateDisparityScale takes a scale from the calibration, masks out depth edges, averages
 * the gap between observed and predicted disparities and, if the flag asks for it, writes shift,
 * range and a predicted map. It also stores scale and offset in the engine state.
 */
#include "calib/eprt_scale.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>

#include "calib/eprt_status.h"
#include "calib/eprt_warp.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "common/imgop_morph.h"

namespace {

i32 WarpOne(EprtEngineState* engine, MemHandle mem, const f64 Hm[9], cv::Mat* map) {
  if (!map || map->empty() || map->type() != CV_8UC1) return EPRT_BAD_ARG;
  // A working copy with the map's own row step, so that one pitch serves both.
  const i32 step = static_cast<i32>(map->step[0]);
  // The warp rejects equal source and destination pointers, so the copy is the source and the map
  // receives the result. T already has the map's size and type, so copyTo fills buf instead of
  // allocating anew.
  cv::Mat buf(map->rows, step, CV_8UC1);
  cv::Mat T = buf.colRange(0, map->cols);
  map->copyTo(T);
  return Eprt_WarpPlanePadded(engine ? engine->pstMainPool : nullptr, mem, T.data, map->data, map->rows, map->cols,
                              step, Hm);
}

bool MapGrid(i32 viewCols, i32 viewRows, const cv::Mat& H, const cv::Mat* map, f64 Hm[9]) {
  if (viewCols < 1 || viewRows < 1 || H.rows != 3 || H.cols != 3 || H.type() != CV_64FC1 || !map || map->empty())
    return false;
  // S * H * Si goes from map pixels to view pixels, applies H and comes back. For a map 320 wide
  // in a 640 wide view, sx is 0.5, and a shift of 10 view pixels becomes 5 map pixels.
  const f64 sx = static_cast<f64>(map->cols) / viewCols, sy = static_cast<f64>(map->rows) / viewRows;
  const cv::Mat S = (cv::Mat_<f64>(3, 3) << sx, 0, 0, 0, sy, 0, 0, 0, 1);
  const cv::Mat Si = (cv::Mat_<f64>(3, 3) << 1.0 / sx, 0, 0, 0, 1.0 / sy, 0, 0, 0, 1);
  const cv::Mat M = S * H * Si;
  for (i32 i = 0; i < 9; ++i) Hm[i] = M.at<f64>(i / 3, i % 3);
  return true;
}

}  // namespace

i32 Eprt_WarpPlanePadded(WorkerPool* pool, MemHandle mem, const u8* src, u8* dst, i32 rows, i32 cols, i32 pitch,
                         const f64 Hm[9]) {
  if (pitch == 0) pitch = cols;
  if (!src || !dst || src == dst || !Hm || rows < 1 || cols < 1 || pitch < cols) return EPRT_BAD_ARG;
  if (!Eprt_WarpHomographyOk(Hm)) return EPRT_BAD_ARG;
  const i32 ss = Eprt_WarpWorkSize(cols, rows);
  const cv::Mat H(3, 3, CV_64FC1, const_cast<f64*>(Hm));
  i32 box[4];
  Eprt_WarpSourceBox(&H, cols, rows, box);
  const i32 p = Eprt_WarpMargin(cols, rows, box);
  if (p > std::max(rows, cols)) return EPRT_NO_FIT;
  // Computed in 64 bits so that the padded sizes below cannot overflow i32.
  if (static_cast<i64>(cols) + 2 * static_cast<i64>(p) > INT32_MAX ||
      static_cast<i64>(rows) + 2 * static_cast<i64>(p) > INT32_MAX)
    return EPRT_BAD_ARG;
  const i32 pw = cols + 2 * p, ph = rows + 2 * p;
  u8* padded = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(pw) * ph));
  // Allocated only when the padded plane exists, so a non-null scratch means that both buffers are
  // there.
  void* scratch = padded ? MMemAlloc(mem, static_cast<size_t>(ss)) : nullptr;
  i32 st = EPRT_NO_MEMORY;
  if (scratch) {
    const cv::Mat s(rows, cols, CV_8UC1, const_cast<u8*>(src), static_cast<size_t>(pitch));
    // This header already has the size and type copyMakeBorder needs, so the border is written
    // straight into padded.
    cv::Mat d(ph, pw, CV_8UC1, padded);
    cv::copyMakeBorder(s, d, p, p, p, p, cv::BORDER_REFLECT_101);
    ImageFrame sf{}, df{};
    sf.uPixFmt = df.uPixFmt = PIXFMT_GRAY8;
    sf.iWidth = df.iWidth = cols;
    sf.iHeight = df.iHeight = rows;
    // The frame starts at the unpadded pixel (0, 0), and margins tells the warp how far it may
    // read around it. With cols = 640 and p = 16, pw is 672 and the start lies 16 * 672 + 16 =
    // 10768 bytes in.
    sf.pu8Plane[0] = padded + static_cast<size_t>(p) * pw + p;
    sf.iPitch[0] = pw;
    df.pu8Plane[0] = dst;
    df.iPitch[0] = pitch;
    const i32 margins[4] = {p, p, p, p};
    EprtWarpScratch sc{scratch, ss};
    st = Eprt_WarpImage(0, pool, 2, &sf, &df, &H, 1, &sc, margins);
  }
  MMemFree(mem, scratch);
  MMemFree(mem, padded);
  return st;
}

i32 Eprt_WarpMapsByModel(EprtEngineState* engine, MemHandle mem, i32 viewCols, i32 viewRows, const cv::Mat& H,
                         cv::Mat* map1, cv::Mat* map2) {
  f64 Hm[9];
  if (!MapGrid(viewCols, viewRows, H, map1, Hm)) return EPRT_BAD_ARG;
  // Both maps share the grid homography: a second map of another size would
  // be warped through the wrong one.
  if (map2 && map2->size() != map1->size()) return EPRT_BAD_ARG;
  // Each map is overwritten as it is warped, so when the second warp fails, map1 already holds its
  // new contents.
  const i32 st = WarpOne(engine, mem, Hm, map1);
  if (st != EPRT_OK || !map2) return st;
  return WarpOne(engine, mem, Hm, map2);
}

i32 Eprt_WarpMapByModel(EprtEngineState* engine, MemHandle mem, i32 viewCols, i32 viewRows, const cv::Mat& H,
                        cv::Mat* map) {
  f64 Hm[9];
  if (!MapGrid(viewCols, viewRows, H, map, Hm)) return EPRT_BAD_ARG;
  return WarpOne(engine, mem, Hm, map);
}

void Eprt_EdgeMaskRows(i32 firstRow, i32 endRow, const u8* map, i32 rows, i32 cols, i32 stride, cv::Mat* mask) {
  for (i32 y = firstRow; y < endRow; ++y) {
    const u8* r = map + static_cast<ptrdiff_t>(y) * stride;
    // The row below may belong to the next band; it is only read, so the bands give the same mask
    // as a single run. The last row and column have no forward neighbour and count as difference
    // 0.
    const u8* below = y < rows - 1 ? r + stride : nullptr;
    u8* m = mask->ptr<u8>(y);
    for (i32 x = 0; x < cols; ++x) {
      const i32 dx = x < cols - 1 ? std::abs(r[x + 1] - r[x]) : 0;
      const i32 dy = below ? std::abs(below[x] - r[x]) : 0;
      // Steps of 1 in both directions give 2 and stay unmarked; a single step of 2 gives 4 and is
      // marked. Pixels are never cleared here, so the mask must start at zero.
      if (dx * dx + dy * dy >= 4) m[x] = 255;
    }
  }
}

void Eprt_EdgeMaskTask(void* record) {
  EprtEdgeTask* t = static_cast<EprtEdgeTask*>(record);
  Eprt_EdgeMaskRows(t->iFirstRow, t->iEndRow, t->pu8Map, t->iRows, t->iCols, t->iStride, &t->mask);
}

void Eprt_EstimateDisparityScale(EprtEngineState* engine, const cv::Mat& depth, i32 rows, i32 cols, i32 viewPitch,
                                 const PointPair* pairs, i32 pairCount, i32 minDisparity, i32 maxDisparity,
                                 i32* shift, i32* range, cv::Mat* predicted, f64* scale, f64* offset, u64* flag) {
  (void)viewPitch;  // the resized map is continuous: its own stride is read
  auto clearFlag = [&]() {
    if (flag) *flag = 0;
  };
  // Disparity scale of the calibration.
  f32 s = 0.0f;
  if (engine && engine->pstCalib) {
    const f32* c = engine->pstCalib->afVal;
    const f32 f = (c[22] + c[23]) / 2.0f;
    const i32 frameMax = std::max(engine->iFrameWidth, engine->iFrameHeight);
    const i32 workMax = std::max(engine->iWorkWidth, engine->iWorkHeight);
    // The calibrated focal length is brought from frame size to working size: 3000 pixels with
    // frameMax 4000 and workMax 1000 act as 750. Without usable frame sizes s stays 0.
    if (frameMax > 0)
      s = std::fabs(c[3]) * f * static_cast<f32>(workMax) / static_cast<f32>(frameMax) * 0.03125f;
  }
  if (scale) *scale = s;
  if (engine) engine->dDispScale = s;
  if (!engine || !engine->pstCalib || rows < 1 || cols < 1 || depth.empty() || depth.type() != CV_8UC1 ||
      (pairCount > 0 && !pairs)) {
    clearFlag();
    return;
  }
  WorkerPool* pool = engine->pstMainPool;

  cv::Mat A(rows, cols, CV_8UC1, cv::Scalar(0));
  // Nearest neighbour keeps real depth values; interpolation would blend both sides of an edge
  // into depths that do not occur.
  cv::resize(depth, A, A.size(), 0, 0, cv::INTER_NEAREST);
  cv::Mat B(rows, cols, CV_8UC1, cv::Scalar(0));
  const i32 stride = static_cast<i32>(A.step[0]);
  if (pool) {
    EprtEdgeTask tasks[4];
    for (i32 i = 0; i < 4; ++i) {
      const VlRowBand r = VlBand_Rows(rows, 4, i);
      tasks[i].iIndex = i;
      tasks[i].iFirstRow = r.first;
      tasks[i].iEndRow = r.end;
      tasks[i].pu8Map = A.data;
      tasks[i].iRows = rows;
      tasks[i].iCols = cols;
      tasks[i].iStride = stride;
      // Copying the header shares B's pixels, so each task writes its own rows of the one mask.
      tasks[i].mask = B;
    }
    VlBand_Run(pool, Eprt_EdgeMaskTask, tasks, 4);
  } else {
    Eprt_EdgeMaskRows(0, rows, A.data, rows, cols, stride, &B);
  }
  cv::Mat W(rows, cols, CV_8UC1, cv::Scalar(0));
  // Without the dilated mask the offset would take pairs next to depth edges.
  if (ImgOp_Dilate(pool, 8, &B, &W) != VL_OK || ImgOp_Dilate(pool, 8, &W, &B) != VL_OK) {
    clearFlag();
    return;
  }

  f32 sumD = 0.0f, sumE = 0.0f;
  i32 n = 0;
  for (i32 i = 0; i < pairCount; ++i) {
    const PointPair& p = pairs[i];
    const f32 fx = p.x1 + 0.5f, fy = p.y1 + 0.5f;
    // Rounds to the nearest pixel and clamps to the map: with cols = 640, 10.6 becomes 11 and
    // 638.7 becomes 639. The negated test also sends NaN to 0, and the upper test runs before the
    // cast so that huge values are never converted.
    const i32 X = !(fx > 0.0f) ? 0 : (fx >= static_cast<f32>(cols - 1) ? cols - 1 : static_cast<i32>(fx));
    const i32 Y = !(fy > 0.0f) ? 0 : (fy >= static_cast<f32>(rows - 1) ? rows - 1 : static_cast<i32>(fy));
    if (B.at<u8>(Y, X) != 0) continue;
    const u8 v = A.at<u8>(Y, X);
    // Depth 0 would be a division by zero in s / v below.
    if (v == 0) continue;
    const f64 dx = static_cast<f64>(p.x1) - p.x2, dy = static_cast<f64>(p.y1) - p.y2;
    const f64 dist = std::sqrt(dx * dx + dy * dy);
    // The observed disparity is the full point distance, negative when x1 is left of x2. With s =
    // 1200 and v = 100 the prediction is 12, so an observed 15 contributes 3 to the offset.
    sumD = static_cast<f32>(sumD + (p.x1 < p.x2 ? -dist : dist));
    sumE = static_cast<f32>(sumE + static_cast<f64>(s) / v);
    ++n;
  }
  // Ten usable pairs always suffice; fewer must make up about 30 percent of the total. 5 of 10
  // pass, 5 of 40 do not. n = 0 always fails, which protects the division below.
  if (pairCount <= 0 || (n <= 9 && static_cast<f32>(n) / static_cast<f32>(pairCount) < 0.3)) {
    clearFlag();
    return;
  }
  const f64 off = (static_cast<f64>(sumD) - sumE) / n;
  if (offset) *offset = off;
  engine->dDispOffset = off;
  // Without the request flag, the offset has still been updated, but no guidance is written.
  if (!flag || !*flag) return;

  // Lifts the smallest disparity to 15 where the limits 0 and 60 allow it: -20 gives 35, -50 gives
  // 60 and 20 gives 0.
  const i32 sh = std::min(std::max(15 - minDisparity, 0), 60);
  if (shift) *shift = sh;
  const i32 r = sh + maxDisparity;
  // Picks a multiple of 16 that leaves more than 8 spare as long as r is below 120. A shift of 35
  // with maxDisparity 30 gives r = 65 and a range of 80.
  const i32 rg = r < 24 ? 32 : r < 40 ? 48 : r < 56 ? 64 : r < 72 ? 80 : r < 88 ? 96 : r < 104 ? 112 : 128;
  if (range) *range = rg;
  if (!predicted || predicted->size() != depth.size() || predicted->type() != CV_8UC1) return;
  for (i32 y = 0; y < depth.rows; ++y) {
    const u8* d = depth.ptr<u8>(y);
    u8* o = predicted->ptr<u8>(y);
    for (i32 x = 0; x < depth.cols; ++x) {
      if (d[x] == 0) continue;
      // Adds offset and shift to the prediction, rounds, then clamps to 8 bits. With s = 1200,
      // depth 100, offset 3 and shift 35, 50.5 is cut to 50.
      const f64 val = std::trunc(static_cast<f64>(s) / d[x] + off + sh + 0.5);
      o[x] = static_cast<u8>(!(val > 0.0) ? 0.0 : (val > 255.0 ? 255.0 : val));
    }
  }
}
