// Depth engine configuration, accessors, the depth-range rating and the
// memory query.
#include <cstring>

#include "calib/calib_rectify.h"
#include "depth/depth_arms.h"
#include "depth/depth_engine.h"
#include "depth/depth_rectify_io.h"

// Codes above 3 are ignored and leave every field as it was. The view is the work size scaled by
// two factors and truncated. In DEPTH_MODE_1 with iHalfWidth 2, p is 0.3 and q is 0.5, so a 1000 x
// 800 work area gives a 300 x 400 view for code 0. The work size, mode and both pitches must be
// set before the call.
void DepthEngine_SetOrientation(DepthEngine* e, u32 code) {
  if (code > 3) return;
  e->iOrient = static_cast<i32>(code);
  f32 p = 0.6f;
  const f32 q = e->iMode == DEPTH_MODE_1 ? 0.5f : 0.6f;
  if (e->iHalfWidth == 2) p *= 0.5f;
  const f32 w = static_cast<f32>(e->iWorkWidth), h = static_cast<f32>(e->iWorkHeight);
  // Codes 1 and 3 swap the factors between the axes: the same work area then gives 500 x 240.
  const bool turned = code == 1 || code == 3;
  const f32 fx = turned ? q : p, fy = turned ? p : q;
  e->iViewWidth = static_cast<i32>(w * fx);
  e->iViewHeight = static_cast<i32>(h * fy);
  e->afViewFactor[0] = fx;
  e->afViewFactor[1] = fy;
  e->fSizeReserve = 0.0f;
  e->stMainColourView.iWidth = e->stAuxColourView.iWidth = e->iViewWidth;
  e->stMainColourView.iHeight = e->stAuxColourView.iHeight = e->iViewHeight;
  // Byte offsets of a 5 x 5 window, row-major, with the centre at entry 12. At pitch 640, entry 0
  // is -1282 and entry 24 is 1282. They go stale if a pitch changes later.
  for (i32 r = 0; r < 5; ++r)
    for (i32 c = 0; c < 5; ++c) {
      e->aiWinMain[5 * r + c] = (r - 2) * e->iMainPitch + (c - 2);
      e->aiWinAux[5 * r + c] = (r - 2) * e->iAuxPitch + (c - 2);
    }
}

// The view size depends on this value, so the current orientation is applied again to recompute
// it.
void DepthEngine_SetHalfWidth(DepthEngine* e, i32 value) {
  e->iHalfWidth = value;
  DepthEngine_SetOrientation(e, static_cast<u32>(e->iOrient));
}

// Rebuilds the rectification maps from an adapted local copy of the calibration. SetFaces has to
// come first if its profiles are to count, because the flag it stores chooses the map builder
// here.
void DepthEngine_SetCameraParams(DepthEngine* e, i32, i32 mainWidth, i32 mainHeight, f32 mainScale, i32 auxWidth,
                                 i32 auxHeight, f32 auxScale, const f32 extra[3]) {
  CalibRecord adapted;
  std::memcpy(&adapted, &e->stCalib, sizeof(adapted));
  Calib_AdaptToImage(&e->stCalib, 38, mainWidth, mainHeight, auxWidth, auxHeight, extra, &adapted, mainScale,
                     auxScale);
  i32 w, h, d;
  // Only the divisor is kept from this call; the maps are built at the work size the engine
  // already holds.
  DepthEngine_WorkingSize(mainWidth, mainHeight, e->iMode, &w, &h, &d);
  e->iSizeDivisor = d;
  const i32 W = e->iWorkWidth, H = e->iWorkHeight;
  if (e->llFaceBlocks == 1) {
    // The two 11-word blocks are the radial profiles of the lens model.
    RadialProfile a, b;
    static_assert(sizeof(RadialProfile) == sizeof(e->aiFaceBlockA), "an 11-word block is one profile");
    std::memcpy(&a, e->aiFaceBlockA, sizeof(a));
    std::memcpy(&b, e->aiFaceBlockB, sizeof(b));
    Calib_RectifyMapsB(mainWidth, mainHeight, auxWidth, auxHeight, W, H, e->pfMainMapX, e->pfMainMapY, e->pfAuxMapX,
                       e->pfAuxMapY, &adapted, nullptr, 1, &a, &b);
  } else {
    Calib_RectifyMapsA(mainWidth, mainHeight, auxWidth, auxHeight, W, H, e->pfMainMapX, e->pfMainMapY, e->pfAuxMapX,
                       e->pfAuxMapY, &adapted, nullptr);
  }
  e->llMapsBuilt = 1;
}

// Any flag other than 1 is stored and leaves the old blocks in place, unused by the map builder.
// Maps already built do not change until SetCameraParams runs again.
void DepthEngine_SetFaces(DepthEngine* e, const u32 a[11], const u32 b[11], u64 flag) {
  e->llFaceBlocks = flag;
  if (flag != 1) return;
  if (!a || !b) {
    e->llFaceBlocks = 0;  // no blocks to hold
    return;
  }
  std::memcpy(e->aiFaceBlockA, a, sizeof(e->aiFaceBlockA));
  std::memcpy(e->aiFaceBlockB, b, sizeof(e->aiFaceBlockB));
}

// Both arrays are cleared first, so entries past the count, or a list without rectangles or
// values, read as zero.
void DepthEngine_SetFocusRegions(DepthEngine* e, const VideoFaceList* faces) {
  i32 count = faces ? faces->iCount : 0;
  if (count > DEPTH_MAX_FACES) count = DEPTH_MAX_FACES;
  e->iFaceCount = count;
  std::memset(e->pFaceRects, 0, sizeof(IntRect) * DEPTH_MAX_FACES);
  std::memset(e->pFaceCodes, 0, sizeof(u32) * DEPTH_MAX_FACES);
  const i32 n = count > 0 ? count : 0;
  if (n && faces->pRects) std::memcpy(e->pFaceRects, faces->pRects, sizeof(IntRect) * n);
  if (n && faces->pValues) std::memcpy(e->pFaceCodes, faces->pValues, sizeof(u32) * n);
}

const ImageFrame* DepthEngine_GetDisparityRecord(DepthEngine* e) { return &e->stDepthOut; }
i64 DepthEngine_GetDispMax(const DepthEngine* e) { return e->iDispMax; }
i64 DepthEngine_GetDispMin(const DepthEngine* e) { return e->iDispMin; }

// The result is the engine's own block, overwritten by the next call. Kind 0 copies bytes and kind
// 1 widens them to 16 bits; another kind only updates the size.
DepthBlock* DepthEngine_GetDepthBlock(DepthEngine* e, i32 kind) {
  DepthBlock* b = e->pDepthBlock;
  b->iWidth = e->stDepthOut.iWidth;
  b->iHeight = e->stDepthOut.iHeight;
  const size_t n = static_cast<size_t>(b->iWidth) * b->iHeight;
  if (kind == 0) std::memcpy(b->pu8Bytes, e->stDepthOut.pu8Plane[0], n);
  if (kind == 1)
    for (size_t i = 0; i < n; ++i) b->pu16Words[i] = e->stDepthOut.pu8Plane[0][i];
  return b;
}

namespace {
// Differences are widened to 64 bits before subtracting, and a rectangle inverted along one axis
// still counts with a positive area.
inline i64 Area(const IntRect& r) {
  const i64 a = (static_cast<i64>(r.right) - r.left) * (static_cast<i64>(r.bottom) - r.top);
  return a < 0 ? -a : a;
}
}  // namespace

// Rates how far the depth map's levels spread, as 0, 1 or 2. An invalid range gives 0 at once.
i32 DepthEngine_RateDepthRange(const DepthEngine* e, i32, i32) {
  const i32 range = e->iDispMax - e->iDispMin;
  if (range < 0 || range > 254) return 0;
  const i32 count = e->iFaceCount > DEPTH_MAX_FACES ? DEPTH_MAX_FACES : e->iFaceCount;
  int cls = 0;
  if (count >= 1) {
    i64 largest = 0;
    for (i32 i = 0; i < count; ++i)
      if (Area(e->pFaceRects[i]) > largest) largest = Area(e->pFaceRects[i]);
    const i64 limit = e->iMainWidth == 1920 ? 15644 : (e->iMainWidth == 2224 ? 20990 : 8800);
    cls = largest > limit ? 2 : 1;
  }
  const i32 w = e->stDepthOut.iWidth, h = e->stDepthOut.iHeight;
  const size_t n = static_cast<size_t>(w) * h;
  size_t hist[256] = {};
  const u8* m = e->stDepthOut.pu8Plane[0];
  for (size_t i = 0; i < n; ++i) ++hist[m[i]];
  // The comparison with t is strict: of 100 pixels, 10 at level 0 are not enough, 11 are.
  const size_t t = n / 10;
  // L: the smallest level whose share from 0 up exceeds a tenth; U: the
  // largest whose share from 255 down does. When no level qualifies on one
  // side (a map all at 0 or all at 255) that bound is the other one.
  i32 L = -1, U = -1;
  size_t run = 0;
  for (i32 l = 0; l <= 254 && L < 0; ++l)
    if ((run += hist[l]) > t) L = l;
  run = 0;
  for (i32 u = 255; u >= 1 && U < 0; --u)
    if ((run += hist[u]) > t) U = u;
  if (L < 0 && U < 0) L = U = 0;
  if (L < 0) L = U;
  if (U < 0) U = L;
  // Converts grey levels to disparity steps. A range of 63 gives step 4, so L = 40 and U = 52 are
  // 13 - 10 = 3 steps apart.
  const i32 step0 = 256 / (range + 1);
  const i32 step = step0 > 1 ? step0 : 1;
  const i32 spread = U / step - L / step;
  // Only class 1 can return 2, for a narrow spread; class 2 is rated like a map with no faces.
  if (cls == 1) return spread <= 2 ? 2 : 1;
  return spread > 0 ? 1 : 0;
}

i32 DepthEngine_QueryMemSize(i32 width, i32 height, i32 mode) {
  i32 w, h, d;
  DepthEngine_WorkingSize(width, height, mode, &w, &h, &d);
  // The sum is kept in 64 bits and saturates at the largest i32 on return.
  i64 total = static_cast<i64>(sizeof(DepthEngine)) * 2 + sizeof(DepthBlock) + DEPTH_NET_SIDE * DEPTH_NET_SIDE * 3 +
              DepthEngine_WorkBlockSize(w, h);
  const i32 rect = Rectify_WorkSize(w, h);
  if (mode == DEPTH_MODE_0 || mode == DEPTH_MODE_1) {
    const i32 side = w > h ? w : h;
    const i32 match = DepthEngine_WorkMemSize(side, 0, mode == DEPTH_MODE_0 ? 1 : 2);
    total += rect > match ? rect : match;
  } else {
    total += rect;
  }
  return static_cast<i32>(total > 2147483647 ? 2147483647 : total);
}
