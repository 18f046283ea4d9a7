// CSD step: image-based rectification of a pair of working views (EPRT) and
// census matching of the rectified pair (CDM), with the matcher's maps warped
// back into the views' geometry.
#include <cmath>
#include <cstring>

#include "calib/eprt_model.h"
#include "calib/eprt_scale.h"
#include "calib/eprt_views.h"
#include "platform/mmem.h"
#include "refocus/refocus_steps.h"
#include "refocus/stereo/census_stereo.h"

namespace {

// Eprt_EstimateModel receives these buffers without a size, so both constants must keep up with
// EPRT_MAX_PAIRS.
const i32 kPairBytes = 16000;    // EPRT_MAX_PAIRS point pairs
const i32 kCornerBytes = 8000;   // EPRT_MAX_PAIRS corner coordinates
const f32 kPi = 3.1415927f;

// Blocks of one call from the engine's step memory, all returned at the end.
struct CsdBlocks {
  MemHandle mem;
  u8* p1 = nullptr;
  u8* p2 = nullptr;
  u8* p3 = nullptr;
  u8* q = nullptr;
  explicit CsdBlocks(MemHandle m) : mem(m) {}
  // Releases in reverse order of allocation on every return path of the step. After an early
  // return some pointers are still null and are passed on as such.
  ~CsdBlocks() {
    MMemFree(mem, q);
    MMemFree(mem, p3);
    MMemFree(mem, p2);
    MMemFree(mem, p1);
  }
};

// Takes a snapshot, preferring the adapted calibration. Changes to the disparity scale and offset
// stay in the snapshot until the caller copies them back to the engine.
EprtEngineState EprtState(RefocusEngineCtx* e, const ImageFrame* mainFrame) {
  EprtEngineState s;
  s.pstMainPool = e->pool4;
  s.pstCalib = e->adaptedCalib ? e->adaptedCalib : e->calib;
  s.iFrameWidth = mainFrame->iWidth;
  s.iFrameHeight = mainFrame->iHeight;
  s.iWorkWidth = e->workWidth;
  s.iWorkHeight = e->workHeight;
  s.dDispScale = e->dispScale;
  s.dDispOffset = e->dispOffset;
  return s;
}

// Requiring step == cols lets the step copy a whole plane with one memcpy and pass cols as its
// pitch.
bool Plain8(const cv::Mat* m) { return m && m->data && m->type() == CV_8UC1 && m->step[0] == static_cast<size_t>(m->cols); }

}  // namespace

// Level 4 without a valid prior falls back to 3. The mode is set last so that the level preset
// cannot overwrite it. Call this after the disparity scale estimate, which is handed priorValid by
// address and may change it.
void RefocusCsd_MatcherPreset(const RefocusEngineCtx* e, CensusStereoParams* preset) {
  std::memset(preset, 0, sizeof(*preset));
  const i32 level = e->matchLevel == 4 && !e->priorValid ? 3 : e->matchLevel;
  CensusStereo_LevelPreset(preset, level);
  preset->iMode = e->matchMode;
}

// Gets the focal length in pixels of the main frame and scales it by the ratio of the long sides,
// dropping the fraction. A field of view of 90 degrees on a 4000 x 3000 frame gives about 2000, so
// about 500 for a 1000 x 750 view. Returns 0 when a calibrated focal is asked for without an
// adapted calibration.
i32 RefocusCsd_ViewFocal(const RefocusEngineCtx* e, const ImageFrame* mainFrame, i32 rows, i32 cols, i32 calibrated,
                         f32 fieldOfView) {
  const i32 m = mainFrame->iWidth > mainFrame->iHeight ? mainFrame->iWidth : mainFrame->iHeight;
  f32 focal;
  if (calibrated) {
    if (!e->adaptedCalib) return 0;
    focal = (e->adaptedCalib->afVal[22] + e->adaptedCalib->afVal[23]) * 0.5f;
  } else {
    focal = static_cast<f32>(m) / (2.0f * std::tan(fieldOfView * kPi / 180.0f * 0.5f));
  }
  const i32 side = rows > cols ? rows : cols;
  return static_cast<i32>(focal * static_cast<f32>(side) / static_cast<f32>(m));
}

// Estimates one transform per view, warps copies of both views, brings the priors into the same
// geometry, runs the matcher and warps its four maps with the left view's model. The order
// matters: the priors need the final model, and the matcher needs the warped views, the range and
// the prior scale. A failure after the argument checks can leave model and the engine's disparity
// scale already changed, while map, levelMap, work1 and work2 are not touched before the matcher
// has succeeded.
i32 RefocusStep_CSD(RefocusEngineCtx* e, const ImageFrame* mainFrame, const cv::Mat* left, const cv::Mat* chroma,
                    const cv::Mat* right, const RefocusRegionList* listA, cv::Mat* map, cv::Mat* levelMap,
                    cv::Mat* prior1, cv::Mat* prior2, cv::Mat* prior3, cv::Mat* model, i32* dispA, i32* dispB,
                    cv::Mat* work1, cv::Mat* work2, i32 calibrated, i32 angle, i32 pooledSegmentation,
                    f32 fieldOfView) {
  if (!e || !e->pool4 || !e->pool2b) return VL_BAD_ARG;
  if (!mainFrame || !Plain8(left) || !Plain8(right)) return VL_BAD_ARG;
  if (!chroma || !chroma->data || chroma->type() != CV_8UC2 || !chroma->isContinuous()) return VL_BAD_ARG;
  if (!map || !levelMap || !prior1 || !prior2 || !prior3 || !model || !dispA || !dispB || !work1 || !work2)
    return VL_BAD_ARG;
  const i32 rows = left->rows, cols = left->cols;
  const i32 ox = e->rectifiedOffset[0], oy = e->rectifiedOffset[1];
  // The right view's window at the left view's size must lie inside it.
  if (ox < 0 || oy < 0 || ox + cols > right->cols || oy + rows > right->rows) return VL_BAD_ARG;
  if (calibrated && !e->adaptedCalib) return VL_BAD_ARG;

  *model = cv::Mat::eye(3, 3, CV_64F);
  cv::Mat M = cv::Mat::eye(3, 3, CV_64F);
  cv::Mat Z = cv::Mat::zeros(prior1->rows, prior1->cols, CV_8UC1);
  i32 pairCount = 0, cornerCount = 0;
  // Without a valid prior, these two values reach the matcher unchanged.
  f64 scaleK = 0.0, offset = 1000.0;
  i32 e2 = 128, e1 = 0;

  const size_t NL = static_cast<size_t>(rows) * cols;
  const size_t NR = right->total();
  const size_t NC = chroma->total();
  CsdBlocks blk(e->memHandle);
  blk.p1 = static_cast<u8*>(MMemAlloc(e->memHandle, kPairBytes));
  if (!blk.p1) return VL_NO_MEMORY;
  blk.p2 = static_cast<u8*>(MMemAlloc(e->memHandle, kCornerBytes));
  if (!blk.p2) return VL_NO_MEMORY;
  // Holds leftCopy (NL), rightCopy (NR), window (NL) and chromaWork (two bytes for each of NC
  // pixels). With NL = 307200, NR = 350000 and NC = 76800 that is 1118000 bytes.
  blk.p3 = static_cast<u8*>(MMemAlloc(e->memHandle, NR + 2 * (NL + NC)));
  if (!blk.p3) return VL_NO_MEMORY;
  u8* leftCopy = blk.p3;
  u8* rightCopy = blk.p3 + NL;
  u8* window = rightCopy + NR;
  u8* chromaWork = window + NL;
  std::memcpy(leftCopy, left->data, NL);
  std::memcpy(rightCopy, right->data, NR);

  const i32 side = rows > cols ? rows : cols;
  const i32 viewFocal = RefocusCsd_ViewFocal(e, mainFrame, rows, cols, calibrated, fieldOfView);

  for (i32 y = 0; y < rows; ++y)
    std::memcpy(window + static_cast<size_t>(y) * cols, right->ptr(oy + y) + ox, static_cast<size_t>(cols));

  // The flag only chooses the pool for estimating and warping the views; the matcher and the final
  // warps use pool4 in either case.
  WorkerPool* eprtPool = pooledSegmentation ? e->pool4 : e->pool2b;
  PointPair* pairs = reinterpret_cast<PointPair*>(blk.p1);
  f32* corners = reinterpret_cast<f32*>(blk.p2);
  i32 rc = Eprt_EstimateModel(eprtPool, e->memHandle, left->data, cols, window, cols, rows, cols, 128, viewFocal,
                              calibrated, model->ptr<f64>(), M.ptr<f64>(), &e1, &e2, pairs, &pairCount, corners,
                              &cornerCount, e->keepMem);
  // A fit that does not rectify the pair leaves identity transforms, no
  // pairs and the preset range: the views are matched as they are (with a
  // calibration, as its rectification left them) rather than the picture
  // failing. After a calibrated rectification the same holds when the
  // images give no model at all: the calibration has already aligned the
  // rows as far as it can, so the pair is still worth matching.
  if (rc == EPRT_POOR_FIT || (calibrated && rc == EPRT_NO_FIT)) {
    cv::setIdentity(*model);
    cv::setIdentity(M);
    pairCount = 0;
    e1 = 0;
    e2 = 128;
    rc = VL_OK;
  }
  if (rc != VL_OK) return rc;
  // A range reaching beyond the long side is rejected: for a 640 x 480 view, e2 = 700 ends the
  // step. The fallback range is tested too, so it needs a long side of at least 128.
  if (std::abs(e1) > side || std::abs(e2) > side) return VL_MISSING_INPUT;

  // The second view's transform was estimated on the window; bring it into
  // the right view's own coordinates.
  cv::Mat T = cv::Mat::eye(3, 3, CV_64F), Ti = cv::Mat::eye(3, 3, CV_64F);
  T.at<f64>(0, 2) = ox;
  T.at<f64>(1, 2) = oy;
  Ti.at<f64>(0, 2) = -ox;
  Ti.at<f64>(1, 2) = -oy;
  // Read from right to left: shift into the window, apply the estimate, shift back. With ox = 20
  // and oy = 10, right pixel (120, 60) is window pixel (100, 50); an identity estimate stays an
  // identity.
  M = T * M * Ti;

  rc = Eprt_WarpViewsPadded(eprtPool, e->memHandle, left->data, right->data, leftCopy, rightCopy, cols, rows, cols,
                            right->cols, right->rows, right->cols, chroma->data, chromaWork,
                            static_cast<i32>(chroma->step[0]), model->ptr<f64>(), M.ptr<f64>(), 1,
                            reinterpret_cast<u64>(e->cropRotation));
  if (rc != VL_OK) return rc;

  EprtEngineState eprt = EprtState(e, mainFrame);
  if (e->priorValid) {
    rc = Eprt_WarpMapsByModel(&eprt, e->memHandle, cols, rows, *model, prior1, prior2);
    if (rc != VL_OK) return rc;
    Eprt_EstimateDisparityScale(&eprt, *prior1, rows, cols, cols, pairs, pairCount, e1, e2, dispB, dispA, &Z,
                                &scaleK, &offset, &e->priorValid);
    // Copied back only in this branch, so without a valid prior the engine keeps its earlier scale
    // and offset.
    e->dispScale = eprt.dDispScale;
    e->dispOffset = eprt.dDispOffset;
  }
  if (e->priorPlain) {
    rc = Eprt_WarpMapByModel(&eprt, e->memHandle, cols, rows, *model, prior3);
    if (rc != VL_OK) return rc;
  }
  REFOCUS_LOG("EPRT end \n");
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return VL_TIME_BUDGET;

  // Seven bytes per pixel: the 32-bit plane comes first, at the start of the block, so that it is
  // aligned, followed by three byte planes.
  blk.q = static_cast<u8*>(MMemAlloc(e->memHandle, 7 * NL));
  if (!blk.q) return VL_NO_MEMORY;
  u32* qConf = reinterpret_cast<u32*>(blk.q);
  u8* qDisp = blk.q + 4 * NL;
  u8* qRaw = qDisp + NL;
  u8* qGuard = qRaw + NL;
  const IntRect rect = {ox, oy, ox + cols, oy + rows};

  CensusStereoParams preset;
  RefocusCsd_MatcherPreset(e, &preset);

  CensusStereoLevel4Inputs l4;
  // The switches carry flags as pointer values: zero becomes null, anything else a non-null value
  // that must not be dereferenced.
  l4.pPriorSwitch = reinterpret_cast<const void*>(static_cast<uintptr_t>(e->priorValid));
  l4.pPrior2Switch = reinterpret_cast<const void*>(static_cast<uintptr_t>(e->priorPlain));
  l4.iRefineType = e->priorDisparity;
  l4.piRects = e->matcherRects;
  l4.iAngle = angle;
  l4.image1 = *prior1;
  l4.image2 = *prior2;
  l4.image3 = Z;
  l4.image4 = *prior3;
  l4.pRefineRecord = listA;
  l4.dScale = scaleK;
  l4.dOffset = offset;
  rc = CensusStereo_Run(e->pool4, e->memHandle, leftCopy, cols, rows, cols, chromaWork,
                        static_cast<i32>(chroma->step[0]), rightCopy, right->cols, right->rows, right->cols, &rect,
                        &l4, e1, e2, dispA, dispB, pairs, pairCount, qDisp, qRaw, cols, qConf, cols, qGuard, cols,
                        &preset, e->keepMem);
  if (rc != VL_OK) return rc;
  REFOCUS_LOG("CDM end \n");
  if (RefocusTime_Check(e->timeBudget) != VL_OK) return VL_TIME_BUDGET;

  // create keeps a buffer that already has the right size and type, possibly with padded rows, so
  // the warps below take each map's own step.
  map->create(rows, cols, CV_8UC1);
  work1->create(rows, cols, CV_8UC1);
  work2->create(rows, cols, CV_8UC1);
  levelMap->create(rows, cols, CV_32SC1);
  const f64* H = model->ptr<f64>();
  rc = Eprt_WarpResultA(e->pool4, 4, e->memHandle, qGuard, cols, work2->data, static_cast<i32>(work2->step[0]), rows,
                        cols, H, 1);
  if (rc == VL_OK)
    rc = Eprt_WarpResultA(e->pool4, 4, e->memHandle, qDisp, cols, map->data, static_cast<i32>(map->step[0]), rows,
                          cols, H, 1);
  if (rc == VL_OK)
    rc = Eprt_WarpResultA(e->pool4, 4, e->memHandle, qRaw, cols, work1->data, static_cast<i32>(work1->step[0]), rows,
                          cols, H, 1);
  // This call takes its pitches in 32-bit elements, not bytes: cols for qConf, and step / 4 for
  // levelMap, so 2560 bytes become 640. The first warp that fails skips the rest and its code is
  // returned.
  if (rc == VL_OK)
    rc = Eprt_WarpResultB(e->pool4, 4, e->memHandle, reinterpret_cast<const u8*>(qConf), cols, levelMap->data,
                          static_cast<i32>(levelMap->step[0] / 4), rows, cols, H, 1);
  return rc;
}
