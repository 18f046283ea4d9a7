// The engine's small parameter API and the disparity-record writer.
#include <cstring>

#include "platform/mmem.h"
#include "refocus/kernels/imgop_resize.h"
#include "refocus/refocus_engine.h"

namespace {

// Setters check their arguments and store them in the engine context, where later steps read them;
// no processing starts here. The calibration, geometry, lens profiles and art mask live in heap
// blocks made on first use and overwritten by later calls. The disparity record is fetched in two
// calls: one reports its byte size, the caller provides a buffer that large, and the other fills
// it. Both take map size and region count from the same helpers, so the engine's map and regions
// must not change in between.
const i32 kArtSide = 71;
const u32 kRecordHeader = 0xFFFF0001u;

// Allocates the slot's block on the first call and returns the same block afterwards, so pointers
// to it stay valid across repeated settings. A new block is not cleared here; the caller fills it.
// A failed allocation leaves the slot null, and the next call tries again.
template <typename T>
T* MakeOnce(T** slot, size_t bytes) {
  if (!*slot) *slot = static_cast<T*>(MMemAlloc(0, bytes));
  return *slot;
}

inline void Put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// The map's rows and columns; 0, 0 for a missing or empty map.
void MapSize(const RefocusEngineCtx* e, i32* rows, i32* cols) {
  const cv::Mat* m = e->work[REFOCUS_SLOT_MAP];
  *rows = m && m->data ? m->rows : 0;
  *cols = m && m->data ? m->cols : 0;
}

// Clamps the stored count to the array bounds, so -1 gives 0 and 20 gives 16.
i32 RegionCount(const RefocusEngineCtx* e) {
  i32 n = e->regionCount;
  return n < 0 ? 0 : (n > REFOCUS_MAX_REGIONS ? REFOCUS_MAX_REGIONS : n);
}

}  // namespace

i32 RefocusEngine_GetDisparityDataSize(RefocusEngineCtx* e, i32* size) {
  if (!e || !size) return VL_BAD_ARG;
  i32 rows, cols;
  MapSize(e, &rows, &cols);
  // The 28 bytes are five leading words plus the two focus words after the regions. Two regions
  // and a 640 x 480 map give 28 + 40 + 307200 = 307268. The sum is formed in 64 bits so that the
  // range check below sees the true value.
  const i64 n = 28 + 20 * static_cast<i64>(RegionCount(e)) + static_cast<i64>(rows) * cols;
  if (n > INT32_MAX) return VL_UNSUPPORTED;
  *size = static_cast<i32>(n);
  return VL_OK;
}

i32 RefocusEngine_GetDisparityData(RefocusEngineCtx* e, u8* buffer) {
  if (!e || !buffer) return VL_BAD_ARG;
  i32 rows, cols;
  MapSize(e, &rows, &cols);
  const i32 n = RegionCount(e);
  Put32(buffer, kRecordHeader);
  Put32(buffer + 4, static_cast<u32>(cols));
  Put32(buffer + 8, static_cast<u32>(rows));
  // Map rows are packed without padding, so this second copy of the width also equals the byte
  // distance between rows.
  Put32(buffer + 12, static_cast<u32>(cols));
  Put32(buffer + 16, static_cast<u32>(n));
  u8* p = buffer + 20;
  for (i32 i = 0; i < n; ++i, p += 20) {
    Put32(p, static_cast<u32>(e->regionValue[i]));
    std::memcpy(p + 4, &e->regionRect[i], 16);
  }
  // The focus pair's position depends on the region count: with two regions it starts at byte 60
  // and the map at byte 68.
  Put32(p, static_cast<u32>(e->focusPair[0]));
  Put32(p + 4, static_cast<u32>(e->focusPair[1]));
  p += 8;
  const cv::Mat* m = e->work[REFOCUS_SLOT_MAP];
  // Copies row by row because a matrix may pad its rows. Without a map, rows is 0 and m is never
  // dereferenced.
  for (i32 y = 0; y < rows; ++y, p += cols) std::memcpy(p, m->ptr(y), static_cast<size_t>(cols));
  return VL_OK;
}

i32 RefocusEngine_SetCalibration(RefocusEngineCtx* e, const void* record, i32 size) {
  if (!e || !record || (size != 120 && size != 96)) return VL_BAD_ARG;
  if (!MakeOnce(&e->calib, sizeof(CalibRecord30)) || !MakeOnce(&e->adaptedCalib, sizeof(CalibRecord30)))
    return VL_NO_MEMORY;
  if (size == 120) {
    std::memcpy(e->calib, record, 120);
  } else {
    // 24 floats: rotation, translation and the first camera's five lens and
    // size words; the second camera's five; both cameras' intrinsics. The
    // higher lens terms of the 30-float layout stay zero.
    const f32* v = static_cast<const f32*>(record);
    f32* s = e->calib->afVal;
    for (int i = 0; i < 30; ++i) s[i] = 0.0f;
    for (int i = 0; i <= 10; ++i) s[i] = v[i];
    // Leaves s[11] to s[13] zero: v[11] lands in s[14] and v[15] in s[18].
    for (int i = 11; i <= 15; ++i) s[i + 3] = v[i];
    // Leaves s[19] to s[21] zero: v[16] lands in s[22] and v[23] in s[29], the last float.
    for (int i = 16; i <= 23; ++i) s[i + 6] = v[i];
  }
  *e->adaptedCalib = *e->calib;
  return VL_OK;
}

i32 RefocusEngine_SetGeometry(RefocusEngineCtx* e, i32 floatCount, i32 mainW, i32 mainH, i32 auxW, i32 auxH,
                              const f64 extra[3], f32 mainScale, f32 auxScale) {
  if (!e) return VL_BAD_ARG;
  GeometryRecord* g = MakeOnce(&e->geometry, sizeof(GeometryRecord));
  if (!g) return VL_NO_MEMORY;
  g->floatCount = floatCount;
  g->mainWidth = mainW;
  g->mainHeight = mainH;
  g->mainScale = mainScale;
  g->auxWidth = auxW;
  g->auxHeight = auxH;
  g->auxScale = auxScale;
  for (int i = 0; i < 3; ++i) g->extra[i] = extra ? static_cast<f32>(extra[i]) : 0.0f;
  return VL_OK;
}

// Copies 11 floats (44 bytes) per camera. It does not touch distortionSet, which has its own
// setter.
i32 RefocusEngine_SetDistortion(RefocusEngineCtx* e, const f32 mainCoef[11], const f32 auxCoef[11]) {
  if (!e || !mainCoef || !auxCoef) return VL_BAD_ARG;
  if (!MakeOnce(&e->distortionMain, sizeof(RadialProfile)) || !MakeOnce(&e->distortionAux, sizeof(RadialProfile)))
    return VL_NO_MEMORY;
  std::memcpy(e->distortionMain->afPct, mainCoef, 44);
  std::memcpy(e->distortionAux->afPct, auxCoef, 44);
  return VL_OK;
}

i32 RefocusEngine_SetDistortionFlag(RefocusEngineCtx* e, u64 flag) {
  if (!e) return VL_BAD_ARG;
  e->distortionSet = flag;
  return VL_OK;
}

// Only the id and callback change; an instance already held in net stays as it is.
i32 RefocusEngine_SetNet(RefocusEngineCtx* e, i32 id, void* setup) {
  if (!e) return VL_BAD_ARG;
  e->netId = id;
  e->netSetup = setup;
  return VL_OK;
}

i32 RefocusEngine_SetShine(RefocusEngineCtx* e, i32 a, i32 b) {
  if (!e) return VL_BAD_ARG;
  if (a >= 0) e->shine1 = a;
  if (b >= 0) e->shine2 = b;
  // The upper bounds apply after the optional stores, so (-1, 300) keeps shine1 and sets shine2 to
  // 255.
  if (e->shine1 > 5) e->shine1 = 5;
  if (e->shine2 > 255) e->shine2 = 255;
  return VL_OK;
}

i32 RefocusEngine_SetRenderFlag(RefocusEngineCtx* e, i32 v) {
  if (!e) return VL_BAD_ARG;
  e->renderFlag = v;
  return VL_OK;
}

i32 RefocusEngine_SetEffectMode(RefocusEngineCtx* e, i32 v) {
  if (!e) return VL_BAD_ARG;
  e->effectMode = v;
  return VL_OK;
}

i32 RefocusEngine_SetScale(RefocusEngineCtx* e, f32 v) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!e || !(v >= 1.0f && v <= 2.5f)) return VL_BAD_ARG;
  e->scale = v;
  return VL_OK;
}

i32 RefocusEngine_SetArtMask(RefocusEngineCtx* e, const ImageFrame* mask) {
  if (!e || !mask || !mask->pu8Plane[0]) return VL_BAD_ARG;
  const bool big = mask->iWidth == 2 * kArtSide && mask->iHeight == 2 * kArtSide;
  const bool small = mask->iWidth == kArtSide && mask->iHeight == kArtSide;
  if ((!big && !small) || mask->iPitch[0] < mask->iWidth) return VL_BAD_ARG;
  if (!e->artMask) {
    ImageFrame* f = static_cast<ImageFrame*>(MMemAlloc(0, sizeof(ImageFrame)));
    if (!f) return VL_NO_MEMORY;
    MMemSet(f, 0, sizeof(*f));
    // The stored mask is always 71 x 71, whatever size came first.
    f->pu8Plane[0] = static_cast<u8*>(MMemAlloc(0, kArtSide * kArtSide));
    if (!f->pu8Plane[0]) {
      MMemFree(0, f);
      return VL_NO_MEMORY;
    }
    f->uPixFmt = PIXFMT_GRAY8;
    f->iWidth = f->iHeight = f->iPitch[0] = kArtSide;
    // Attached only once header and plane both exist, so a non-null artMask always has its plane.
    e->artMask = f;
  }
  cv::Mat dst(kArtSide, kArtSide, CV_8UC1, e->artMask->pu8Plane[0], kArtSide);
  cv::Mat src(mask->iHeight, mask->iWidth, CV_8UC1, mask->pu8Plane[0], static_cast<size_t>(mask->iPitch[0]));
  if (small) {
    // dst already has the matching size and type, so copyTo writes into the engine's plane instead
    // of allocating a new one.
    src.copyTo(dst);
    return VL_OK;
  }
  ResizeTable table{};
  if (ImgOp_ResizeSetup(0, src.cols, src.rows, 1, kArtSide, kArtSide, 1, &table) != VL_OK) return VL_NO_MEMORY;
  ImgOp_Resize(nullptr, 1, &src, &dst, &table);
  MMemFree(0, table.pu32Coef);
  return VL_OK;
}

// The parameter is unsigned, so a negative argument wraps to a large value and is refused.
i32 RefocusEngine_SetArtDegree(RefocusEngineCtx* e, u32 v) {
  if (!e || v > 3) return VL_BAD_ARG;
  e->artDegree = static_cast<i32>(v);
  return VL_OK;
}

i32 RefocusEngine_SetRenderLevels(RefocusEngineCtx* e, i32 v) {
  if (!e || v < 1 || v > 16) return VL_BAD_ARG;
  e->renderLevels = v;
  return VL_OK;
}

i32 RefocusEngine_SetGrainType(RefocusEngineCtx* e, i32 v) {
  if (!e) return VL_BAD_ARG;
  e->grainType = v;
  return VL_OK;
}

i32 RefocusEngine_SetGrainShape(RefocusEngineCtx* e, u32 a, u32 b) {
  if (!e || a > 5 || b > 5) return VL_BAD_ARG;
  e->grainShapeA = static_cast<i32>(a);
  e->grainShapeB = static_cast<i32>(b);
  return VL_OK;
}

i32 RefocusEngine_SetGrainStrength(RefocusEngineCtx* e, u64 enable, u32 mode, f32 strength, f32 fraction) {
  // All four values are checked before any is stored, so a refused call keeps the previous grain
  // settings. The negated tests also refuse NaN.
  if (!e || !(strength >= 0.0f && strength <= 20.0f) || !(fraction >= 0.0f && fraction < 1.0f) || mode > 3)
    return VL_BAD_ARG;
  e->grainStrength = strength;
  e->grainFraction = fraction;
  e->grainEnable = enable;
  e->grainMode = static_cast<i32>(mode);
  return VL_OK;
}

i32 RefocusEngine_SetBlurMode(RefocusEngineCtx* e, u32 v) {
  if (!e || v > 3) return VL_BAD_ARG;
  e->blurMode = static_cast<i32>(v);
  return VL_OK;
}

i32 RefocusEngine_SetIsoFlag(RefocusEngineCtx* e, u64 flag) {
  if (!e) return VL_BAD_ARG;
  e->isoFlag = flag;
  return VL_OK;
}
