// ROI pooling.
#include <algorithm>
#include <cmath>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_pool.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_roipool.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Truncation toward zero, saturated (ROI values are a net's outputs).
i32 SatTrunc(double v) {
  // NaN is the only value unequal to itself. It is caught first because it fails both range tests
  // below and would reach the cast, which is undefined for it.
  if (!(v == v)) return 0;
  // Values outside the 32-bit range are pinned to its ends, so 3e9 becomes 2147483647; the cast
  // below then sees only values it can hold, and turns -1.7 into -1.
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483648.0) return static_cast<i32>(0x80000000u);
  return static_cast<i32>(v);
}

}  // namespace

u32 mcRoiPoolInter(const McnnImage* feature, const McnnImage* rois, u32 iPoolMethod, f32 fSpatialScale,
                   McnnImage* output) {
  if (!feature || !rois || !output) return MCNN_ROI_NULL;
  const i32 n = rois->iImgHgt;
  if (n == 0) {
    MCNN_LOG("Error: The number of ROIs is 0.\n");
    return MCNN_ROI_NONE;
  }
  if (feature->iImgChnl != output->iImgChnl) {
    MCNN_LOG("Error: InpImgC(%d) != OutImgC(%d)\n", feature->iImgChnl, output->iImgChnl);
    return MCNN_ROI_CHANNELS;
  }
  // A ROI row holds at least x1, y1, x2, y2.
  if (!feature->pfImgData || !output->pfImgData || (n > 0 && (!rois->pfImgData || rois->iImgWth < 4)))
    return MCNN_ROI_NULL;
  const i32 H = feature->iImgHgt, W = feature->iImgWth, PH = output->iImgHgt, PW = output->iImgWth;
  const float s = fSpatialScale;
  for (i32 r = 0; r < n; ++r) {
    // Each row of the ROI image is one box. Only its first four values are used, but the step is
    // the full row width.
    const float* roi = rois->pfImgData + static_cast<size_t>(r) * rois->iImgWth;
    // Corners are scaled to feature cells, and adding 0.5 before truncation rounds non-negative
    // ones to the nearest: 100 at scale 0.0625 is 6.25, then 6.75, and gives 6.
    const i32 xs = SatTrunc(roi[0] * s + 0.5f), ys = SatTrunc(roi[1] * s + 0.5f);
    const i32 xe = SatTrunc(roi[2] * s + 0.5f), ye = SatTrunc(roi[3] * s + 0.5f);
    // Taken in 64 bits because the difference of two saturated corners can exceed 32 bits.
    const i64 dw = static_cast<i64>(xe) - xs, dh = static_cast<i64>(ye) - ys;
    // Both corners belong to the box, hence the + 1: corners 6 and 12 give a width of 7. An empty
    // or reversed box counts as one cell.
    const float w = dw > 0 ? static_cast<float>(dw + 1) : 1.0f, h = dh > 0 ? static_cast<float>(dh + 1) : 1.0f;
    const float bw = w / static_cast<float>(PW), bh = h / static_cast<float>(PH);
    for (i32 c = 0; c < output->iImgChnl; ++c) {
      const float* plane = feature->pfImgData + static_cast<size_t>(c) * feature->iImgPitch;
      float* o = output->pfImgData + static_cast<size_t>(c) * output->iImgPitch;
      for (i32 ph = 0; ph < PH; ++ph) {
        // Bins start rounded down and end rounded up, so neighbours may share cells. A height of 7
        // over two bins gives bh = 3.5 and the ranges 0..4 and 3..7, ends excluded, before ys is
        // added.
        i64 hs = static_cast<i64>(SatTrunc(static_cast<float>(ph) * bh)) + ys;
        // The sum is formed in double and saturated afterwards, so a huge ys cannot overflow.
        i64 he = SatTrunc(static_cast<double>(ys) + std::ceil(static_cast<float>(ph + 1) * bh));
        // Clipping to the map keeps the reads below inside the plane; a bin wholly outside ends up
        // empty.
        hs = std::min<i64>(std::max<i64>(hs, 0), H);
        he = std::min<i64>(std::max<i64>(he, 0), H);
        for (i32 pw = 0; pw < PW; ++pw) {
          i64 ws = static_cast<i64>(SatTrunc(static_cast<float>(pw) * bw)) + xs;
          i64 we = SatTrunc(static_cast<double>(xs) + std::ceil(static_cast<float>(pw + 1) * bw));
          ws = std::min<i64>(std::max<i64>(ws, 0), W);
          we = std::min<i64>(std::max<i64>(we, 0), W);
          // The result of a bin with no cells left after clipping.
          float v = 0.0f;
          if (he > hs && we > ws) {
            if (iPoolMethod == MCNN_POOL_MAX) {
              // Starting from a real cell rather than 0 keeps the maximum right when all cells are
              // negative.
              v = plane[hs * W + ws];
              for (i64 y = hs; y < he; ++y)
                for (i64 x = ws; x < we; ++x) v = McnnMaxF(v, plane[y * W + x]);
            } else {
              for (i64 y = hs; y < he; ++y)
                for (i64 x = ws; x < we; ++x) v = v + plane[y * W + x];
              // Divides by the clipped area, so cells cut off at the edge do not lower the
              // average.
              v = v / static_cast<float>((we - ws) * (he - hs));
            }
          }
          o[static_cast<size_t>(ph) * PW + pw] = v;
        }
      }
    }
  }
  return MCNN_OK;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoRoiPool(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  McnnRoiPoolParam* p = static_cast<McnnRoiPoolParam*>(c->record);
  // Method, scale and input count are read in the order they are stored.
  p->iPoolMethod = r->Uint();
  p->fSpatialScale = r->Float();
  const i32 n = r->Int();
  MCNN_TRY(AddInputs(c, n, 2));
  MCNN_TRY(AddOutput(c));
  // Refuses at load time the channel mismatch that mcRoiPoolInter would otherwise report on each
  // run.
  if (In(u).iImgChnl != Out(u).iImgChnl) {
    MCNN_LOG("iInpImgC: %d, iOutImgC: %d \n", In(u).iImgChnl, Out(u).iImgChnl);
    return MCNN_ERR_MODEL;
  }
  return MCNN_OK;
}

u32 BindRoiPool(McnnNet*, McnnLayerUnit* u, i32 threads, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnRoiPoolParam* p = static_cast<McnnRoiPoolParam*>(rec);
  p->stOutImg = Out(u);
  // Input order matters: the feature map is input 0 and the boxes are input 1.
  p->stInpImg = In(u, 0);
  p->stRoiImg = In(u, 1);
  p->iThreadNum = threads;
  return MCNN_OK;
}

u32 PlanRoiPool(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  // Pooling in place would overwrite cells that later, overlapping bins still have to read.
  return MustOutPlace(u, "RoiPool Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

// The two null entries stand where other kinds name their parameter size and weight loader; this
// kind has no weights.
const McnnLayerOps kMcnnLayerOpsRoiPool = {
    sizeof(McnnRoiPoolParam), "RoiPool Layer Init Err: %x \n", "RoiPool Param Set Err: %d \n", ProtoRoiPool, nullptr,
    nullptr, "mcPreExeROIPoolingSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindRoiPool, "mcSetRoiPoolOutImg Err: %x \n",
    PlanRoiPool};
