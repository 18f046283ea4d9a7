// Pyramidal Lucas-Kanade point tracker with the arguments and results of
// cv::calcOpticalFlowPyrLK, whose per-level tracking and pyramid reductions run
// on a WorkerPool (OpenCV's own parallel loop only when no pool is given).
#ifndef VORLUNE_CALIB_LK_FLOW_H
#define VORLUNE_CALIB_LK_FLOW_H

#include <opencv2/core.hpp>

#include "common/simd_switch.h"
#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Tracking flags (the values of cv::OPTFLOW_USE_INITIAL_FLOW and
// cv::OPTFLOW_LK_GET_MIN_EIGENVALS).
enum {
  LKFLOW_USE_INITIAL_FLOW = 4,   // nextPts holds the initial estimates
  LKFLOW_GET_MIN_EIGENVALS = 8,  // err receives the windows' minimum eigenvalues
};

// Tracks the points of one pyramid level (one call per stripe of points).
class LkFlow_TrackerBody : public cv::ParallelLoopBody {
 public:
  LkFlow_TrackerBody(const cv::Mat* prevImg, const cv::Mat* nextImg, const cv::Mat* prevDeriv,
                     const cv::Point2f* prevPts, cv::Point2f* nextPts, u8* status, float* err, cv::Size winSize,
                     cv::TermCriteria criteria, i32 level, i32 maxLevel, i32 flags, float minEigThreshold);
  void operator()(const cv::Range& range) const override;

  const cv::Mat* prevImg;
  const cv::Mat* nextImg;
  const cv::Mat* prevDeriv;
  const cv::Point2f* prevPts;
  cv::Point2f* nextPts;
  u8* status;
  float* err;
  cv::Size winSize;
  cv::TermCriteria criteria;  // epsilon already squared
  i32 level;
  i32 maxLevel;
  i32 flags;
  float minEigThreshold;
  // Paths of the window kernels, taken once when the body is made so that
  // every stripe of a level uses the same twins.
  struct {
    VlPath sample, grad, dot2, dot3;
  } paths;
};

// Destination rows [range.start, range.end) of a 2:1 reduction.
class LkFlow_PyrDownBody : public cv::ParallelLoopBody {
 public:
  LkFlow_PyrDownBody(const cv::Mat* src, cv::Mat* dst, i32 borderType) : src(src), dst(dst), borderType(borderType) {}
  void operator()(const cv::Range& range) const override;

  const cv::Mat* src;
  cv::Mat* dst;
  i32 borderType;
};

// Argument record of one band task of LkFlow_PyrDown.
struct LkFlowPyrDownBand {
  i32 band;
  const cv::Mat* src;
  cv::Mat* dst;
  i32 borderType;
  i32 firstRow;
  i32 endRow;
};

// Tracks prevPts from prevImg into nextImg (images or pyramids built by
// LkFlow_BuildPyramid). Outputs nextPts, status (1 tracked, 0 lost) and, when
// wanted, err. With no points, or unusable images or points, all outputs are
// released.
void LkFlow_Track(WorkerPool* pool, cv::InputArray prevImg, cv::InputArray nextImg, cv::InputArray prevPts,
                  cv::InputOutputArray nextPts, cv::OutputArray status, cv::OutputArray err,
                  const cv::Size& winSize, i32 maxLevel, cv::TermCriteria criteria, i32 flags,
                  double minEigThreshold);

// Builds a Gaussian pyramid whose levels carry winSize-wide borders (and, with
// withDerivatives, alternating Scharr derivative levels). Returns the index of
// the coarsest level built.
i32 LkFlow_BuildPyramid(WorkerPool* pool, cv::InputArray img, cv::OutputArrayOfArrays pyramid,
                        const cv::Size& winSize, i32 maxLevel, bool withDerivatives, i32 pyrBorder, i32 derivBorder,
                        bool tryReuseInputImage);

// LkFlow_BuildPyramid into the caller's matrices levels[0 .. (maxLevel + 1) *
// (withDerivatives ? 2 : 1)): level l at levels[l * step], its derivatives at
// levels[l * step + 1]. A matrix of the level's type and bordered size (a
// header over caller memory, say) is filled in place, so that a pyramid laid
// out in advance takes no memory; the levels past the returned one are left
// as they are.
i32 LkFlow_BuildPyramidLevels(WorkerPool* pool, const cv::Mat& img, cv::Mat* levels, const cv::Size& winSize,
                              i32 maxLevel, bool withDerivatives, i32 pyrBorder, i32 derivBorder,
                              bool tryReuseInputImage);

// LkFlow_BuildPyramidLevels of two images of one size into levels laid out
// in advance (whole matrices of each level's type and bordered size, apart
// from the images): A with derivative levels, B without, both with the
// tracker's borders (BORDER_REFLECT_101 levels, zero derivative borders).
// The passes of both run in shared batches on the pool, so that each batch
// keeps more threads busy; the levels are those of the two single builds,
// which run instead when there is no pool or the levels are not laid out.
// Returns the index of the coarsest level built.
i32 LkFlow_BuildPyramidLevelsPair(WorkerPool* pool, const cv::Mat& imgA, cv::Mat* levelsA, const cv::Mat& imgB,
                                  cv::Mat* levelsB, const cv::Size& winSize, i32 maxLevel);

// LkFlow_Track on pyramids built by LkFlow_BuildPyramidLevels (levels
// 0 .. prevCount of prevLevels, with derivative levels when prevDerivatives;
// 0 .. nextCount of nextLevels, without) into the caller's nextPts, status
// and err (npoints entries each; err may be null). Takes no memory when the
// first pyramid has its derivative levels, else one block of the memory
// library. Returns VL_OK; VL_BAD_ARG (outputs untouched) for what
// LkFlow_Track answers with released outputs; VL_NO_MEMORY.
// One intensity window of the tracker through its plain loop (VL_PATH_C) or
// its NEON twin (any other path): out[y * W + x] for x < W, y < H is the
// bilinear sample at (x + fx, y + fy) of the 8-bit pixels at p (rows `step`
// apart; W + 1 columns of H + 1 rows are read) with five fractional bits,
// from weights of 14 bits, less ref[y * W + x] when ref is given. With ref
// and W >= 8 the NEON twin also stores each row's last eight values at
// last8 (8 * H values). fx and fy lie in [0, 1).
void LkFlow_SampleWindow(VlPath path, const u8* p, i32 step, i32 W, i32 H, float fx, float fy, const i16* ref,
                         i16* out, i16* last8);

// One row of the tracker's derivative window through its plain loop
// (VL_PATH_C) or its NEON twin (any other path): gx[x] and gy[x] for x < n
// are the bilinear samples at (x + fx, fy) of the interleaved derivative
// pairs of rows d0 and d1 (2 n + 2 values each are read), from weights of 14
// bits, rounded and truncated to 16 bits. fx and fy lie in [0, 1).
void LkFlow_GradWindowRow(VlPath path, const i16* d0, const i16* d1, float fx, float fy, i16* gx, i16* gy, i32 n);

i32 LkFlow_TrackLevels(WorkerPool* pool, const cv::Mat* prevLevels, i32 prevCount, bool prevDerivatives,
                       const cv::Mat* nextLevels, i32 nextCount, const cv::Point2f* prevPts, i32 npoints,
                       cv::Point2f* nextPts, u8* status, float* err, const cv::Size& winSize, i32 maxLevel,
                       cv::TermCriteria criteria, i32 flags, double minEigThreshold);

// Fills dst (already sized ((cols+1)/2, (rows+1)/2)) with the 5x5 binomial 2:1
// reduction of src, in up to four row bands on the pool.
void LkFlow_PyrDown(WorkerPool* pool, i32 bands, const cv::Mat* src, cv::Mat* dst, i32 borderType);
void LkFlow_PyrDownRows(const cv::Mat* src, cv::Mat* dst, i32 borderType, i32 firstRow, i32 endRow);
void LkFlow_PyrDownTask(void* band);

// Unscaled 3x3 Scharr derivatives (dx, dy interleaved, CV_16S) of an 8-bit image.
void LkFlow_ScharrDeriv(const cv::Mat& src, cv::Mat& dst);


#endif
