// Depth engine lifecycle: sizes, calibration (record or fallback file),
// memory plan and carving, creation, reset and teardown.
#include "depth/depth_engine.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "depth/depth_matrix.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

constexpr i32 kMinSide = 9, kMaxSide = 16000;
constexpr size_t kAlign = 64;
constexpr size_t kNetInputBytes = DEPTH_NET_SIDE * DEPTH_NET_SIDE * 3;

inline size_t Align(size_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }
inline i32 Pitch128(i32 w) { return (w + 127) & ~127; }
// Gives the same value as DownScale_AlignedPitch for the same width, so rows written by
// DownScale_Area fit buffers sized with it.
inline i32 ColourPitch(i32 w) { return (3 * w + 255) & ~127; }

// ---------------------------------------------------------------------------
// Fallback calibration file: a setting of the platform, unset by default.

std::mutex& PathLock() {
  static std::mutex m;
  return m;
}
// Read or change the text only while holding PathLock.
std::string& PathText() {
  static std::string s;
  return s;
}

// Assembles the bytes by value, so neither the host's byte order nor the alignment of b matters;
// memcpy moves the bit pattern without breaking aliasing rules.
inline f32 LeFloat(const u8* b) {
  const u32 v = static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
                (static_cast<u32>(b[3]) << 24);
  f32 f;
  std::memcpy(&f, &v, sizeof(f));
  return f;
}

}  // namespace

void DepthEngine_SetFallbackCalibPath(const char* path) {
  std::lock_guard<std::mutex> lock(PathLock());
  if (!path) {
    PathText().clear();
    return;
  }
  PathText().assign(path, strnlen(path, 1023));
}

i32 DepthEngine_ParseFallbackCalib(const u8* bytes, size_t size, CalibRecord* out) {
  if (size >= 221 || (!bytes && size > 0) || !out) return VL_NO_ENGINE;
  f32 words[50] = {};
  // Whole floats only, and at most 50: 10 bytes give two words, and the other 48 stay 0.
  const size_t n = size / 4 < 50 ? size / 4 : 50;
  for (size_t i = 0; i < n; ++i) words[i] = LeFloat(bytes + 4 * i);
  std::memset(out, 0, sizeof(*out));
  for (int k = 0; k < 38; ++k) {
    // Entries 4, 14, 23 to 25 and 29 to 37 stay 0 whatever the bytes hold.
    // DepthEngine_RecordFrom30 differs here, as it also fills 32 to 37.
    const bool taken = (k <= 3) || (k >= 5 && k <= 13) || (k >= 15 && k <= 22) || (k >= 26 && k <= 28);
    if (taken) out->afVal[k] = words[k];
  }
  return VL_OK;
}

i32 DepthEngine_ReadFallbackCalib(CalibRecord* out) {
  // A copy taken under the lock, so the file is read without holding it and a change of the path
  // meanwhile does not affect this read.
  std::string path;
  {
    std::lock_guard<std::mutex> lock(PathLock());
    path = PathText();
  }
  if (path.empty() || !out) return VL_NO_ENGINE;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return VL_NO_ENGINE;
  // One byte more than the largest accepted file tells an oversized one.
  u8 buf[221];
  const size_t got = std::fread(buf, 1, sizeof(buf), f);
  std::fclose(f);
  return DepthEngine_ParseFallbackCalib(buf, got, out);
}

void DepthEngine_RecordFrom30(const CalibRecord30* in, CalibRecord* out) {
  // The position is the output entry, the value the input entry, and -1 stands for zero. Each of
  // the 30 inputs appears once, so 8 of the 38 outputs are 0.
  static const int kMap[38] = {22, 23, 24, 25, -1, 6,  7,  10, 8,  9,  26, 27, 28, 29, -1, 14, 15, 18, 16,
                               17, 0,  1,  2,  -1, -1, -1, 3,  4,  5,  -1, -1, -1, 11, 12, 13, 19, 20, 21};
  for (int k = 0; k < 38; ++k) out->afVal[k] = kMap[k] < 0 ? 0.0f : in->afVal[kMap[k]];
}

// ---------------------------------------------------------------------------
// Sizes

void DepthEngine_WorkingSize(i32 W, i32 H, i32 mode, i32* width, i32* height, i32* divisor) {
  i32 d = 1, w = W, h = H;
  if (mode == DEPTH_MODE_0 || mode == DEPTH_MODE_1) {
    const i32 limit = mode == DEPTH_MODE_0 ? 800 : 1100;
    if (W > limit || H > limit) {
      // Ceiling divisions; the larger divisor serves both sides, which keeps the proportions. In
      // mode 0, 3264 x 2448 gives 5 and 4, so d = 5 and the size becomes 652 x 488, the height 489
      // being made even. Sizes within the limit stay as they are, odd heights included.
      const i32 dw = (W + limit - 1) / limit, dh = (H + limit - 1) / limit;
      d = dw > dh ? dw : dh;
      w = W / d;
      h = (H / d) & ~1;
    }
  }
  *width = w;
  *height = h;
  *divisor = d;
}

void DepthEngine_ReductionFactors(i32 cls, i32* rows, i32* cols) {
  // The class is not the mode: DepthEngine_Create and DepthEngine_PlanSizes pass class 1 for mode
  // 0 and class 2 for mode 1.
  const i32 f = cls == 1 ? 2 : (cls == 2 ? 3 : 1);
  *rows = f;
  *cols = f;
}

namespace {

// The work block's regions in order; `base` null only measures.
struct WorkCarve {
  size_t total = 0;
  u8* base = nullptr;
  u8* Take(size_t bytes) {
    u8* p = base ? base + total : nullptr;
    total += Align(bytes);
    return p;
  }
};

// Runs once with a null engine to measure the block and once to set the pointers, so both runs
// must take the same regions in the same order for the same w and h. The second run writes through
// pDepthBlock, which must exist by then. The regions come to 63 n + 10 Ph bytes plus the face
// arrays and rounding.
void CarveWorkBlock(WorkCarve* c, DepthEngine* e, i32 w, i32 h) {
  const size_t P = static_cast<size_t>(Pitch128(w)), n = static_cast<size_t>(w) * h, Ph = P * h;
  f32** maps[8] = {e ? &e->pfMainMapX : nullptr,   e ? &e->pfMainMapY : nullptr,   e ? &e->pfAuxMapX : nullptr,
                   e ? &e->pfAuxMapY : nullptr,    e ? &e->pfMainRemapX : nullptr, e ? &e->pfMainRemapY : nullptr,
                   e ? &e->pfAuxRemapX : nullptr,  e ? &e->pfAuxRemapY : nullptr};
  for (f32** m : maps) {
    u8* p = c->Take(4 * n);
    if (m) *m = reinterpret_cast<f32*>(p);
  }
  // Four further float arrays: the first two hold the alternate path's
  // owner copy of the main view maps.
  f32** spare[4] = {e ? &e->pfOwnerMapX : nullptr, e ? &e->pfOwnerMapY : nullptr, nullptr, nullptr};
  for (f32** m : spare) {
    u8* p = c->Take(4 * n);
    if (m) *m = reinterpret_cast<f32*>(p);
  }
  u8* mainColour = c->Take(3 * n);
  u8* auxColour = c->Take(3 * n);
  u8* mainView = c->Take(3 * Ph);
  u8* auxView = c->Take(3 * n);
  u8* grey[6];
  for (u8*& g : grey) g = c->Take(Ph);
  u8* out = c->Take(n);
  u8* taskMap = c->Take(Ph);
  u8* blockBytes = c->Take(n);
  u8* blockWords = c->Take(2 * n);
  u8* codes = c->Take(sizeof(u32) * DEPTH_MAX_FACES);
  u8* rects = c->Take(sizeof(IntRect) * DEPTH_MAX_FACES);
  u8* altMain = c->Take(n);
  u8* altAux = c->Take(n);
  if (!e) return;
  e->stMainColour.pu8Plane[0] = mainColour;
  e->stAuxColour.pu8Plane[0] = auxColour;
  e->stMainColourView.pu8Plane[0] = mainView;
  e->stAuxColourView.pu8Plane[0] = auxView;
  e->pMainGreyView = grey[0];
  e->pAuxGreyView = grey[1];
  e->pLastMap = grey[2];
  e->pRefGrey = grey[3];
  e->pShiftedMap = grey[4];
  e->pPostedGrey = grey[5];
  e->stDepthOut.pu8Plane[0] = out;
  e->pTaskMap = taskMap;
  e->pDepthBlock->pu8Bytes = blockBytes;
  e->pDepthBlock->pu16Words = reinterpret_cast<u16*>(blockWords);
  e->pFaceCodes = reinterpret_cast<u32*>(codes);
  e->pFaceRects = reinterpret_cast<IntRect*>(rects);
  e->pAltMainGrey = altMain;
  e->pAltAuxGrey = altAux;
}

size_t MaxSize(size_t a, size_t b) { return a > b ? a : b; }

// What the disparity task needs of each buffer for one view size A x B.
struct TaskNeed {
  size_t taskWork, aggSums, pathCost, gradient, integral, map, arms, reducedColour;
};

TaskNeed NeedFor(i32 A, i32 B, i32 f) {
  TaskNeed t{};
  if (A < 1 || B < 1) return t;
  const size_t H = static_cast<size_t>(B + (B & 1)), Pv = Pitch128(A);
  const size_t wr = static_cast<size_t>(A / f), hr = H / f, Pr = Pitch128(static_cast<i32>(wr));
  const size_t S = DEPTH_MAX_DISP_COUNT;
  const size_t H128 = (H + 127) & ~static_cast<size_t>(127);
  t.taskWork = 8 * Pv * H128 + 4 * wr * hr * S + hr * Pr + 2 * kAlign;
  // The (wr + 2) S and hr (wr + 1) S entries follow the running-sum layout of the cross
  // aggregation with V = S: the part before R and the part from R on. The entries are u32, hence
  // the factor 4.
  t.aggSums = 4 * (static_cast<size_t>(A) * H + (wr + 2) * S + hr * (wr + 1) * S + S);
  t.pathCost = 2 * wr * hr * S;
  t.gradient = wr * hr;
  t.integral = 4 * H * Pv;
  t.map = H * Pv;
  t.arms = 4 * wr * hr;
  t.reducedColour = hr * static_cast<size_t>(ColourPitch(static_cast<i32>(wr)));
  return t;
}

// The view sizes an orientation can give (both factor pairs of the mode).
void ViewSizes(i32 w, i32 h, i32 mode, i32 out[2][2]) {
  // Mode 0 uses 0.6 for both sides, so its two pairs are equal. Mode 1 pairs 0.6 with 0.5: 1000 x
  // 750 gives 600 x 375 and 500 x 450.
  const f32 p = 0.6f, q = mode == DEPTH_MODE_1 ? 0.5f : 0.6f;
  out[0][0] = static_cast<i32>(static_cast<f32>(w) * p);
  out[0][1] = static_cast<i32>(static_cast<f32>(h) * q);
  out[1][0] = static_cast<i32>(static_cast<f32>(w) * q);
  out[1][1] = static_cast<i32>(static_cast<f32>(h) * p);
}

}  // namespace

// Starts from formulas on the working size and then raises each buffer the disparity task uses to
// what the two possible view sizes need. Sides below 1 give all zeros.
DepthEngineSizes DepthEngine_PlanSizes(i32 w, i32 h, i32 mode) {
  DepthEngineSizes s{};
  if (w < 1 || h < 1) return s;
  const size_t P = Pitch128(w), n = static_cast<size_t>(w) * h;
  i32 fr = 2, fc = 2;
  DepthEngine_ReductionFactors(mode == DEPTH_MODE_1 ? 2 : 1, &fr, &fc);
  WorkCarve carve;
  CarveWorkBlock(&carve, nullptr, w, h);
  // The formula exceeds 63 n + 10 Ph by n + 20 Ph + 320, so the measured total can win only at
  // small sizes, where the face arrays and rounding weigh more.
  s.workBlock = MaxSize(static_cast<size_t>(30.0 * static_cast<f64>(P * h) + 64.0 * static_cast<f64>(n) + 320.0),
                        carve.total);
  const f32 reserve = 0.0f;
  s.taskWork = static_cast<size_t>(8.0f * (1.0f + reserve) * static_cast<f32>(P * h) + 2.0f * static_cast<f32>(P * h) +
                                   517.0f * static_cast<f32>(n) + 2048.0f);
  s.aggSums = 4 * ((static_cast<size_t>(w) * 128 + 128) * (h + 1) + n);
  const size_t v = static_cast<size_t>(w / fc) * (h / fr);
  s.pathCost = 2 * (v * 128 + 1024);
  s.gradient = v;
  s.integral = 4 * static_cast<size_t>(h) * P;
  s.taskMap = static_cast<size_t>(h) * P;
  s.arms = 4 * n;
  s.reducedColour = static_cast<size_t>(h) * ColourPitch(w);
  // Tiny working sizes: every buffer holds at least what the task uses.
  i32 views[2][2];
  ViewSizes(w, h, mode, views);
  for (const auto& ab : views) {
    const TaskNeed t = NeedFor(ab[0], ab[1], fc);
    s.taskWork = MaxSize(s.taskWork, t.taskWork);
    s.aggSums = MaxSize(s.aggSums, t.aggSums);
    s.pathCost = MaxSize(s.pathCost, t.pathCost);
    s.gradient = MaxSize(s.gradient, t.gradient);
    s.integral = MaxSize(s.integral, t.integral);
    s.taskMap = MaxSize(s.taskMap, t.map);
    s.arms = MaxSize(s.arms, t.arms);
    s.reducedColour = MaxSize(s.reducedColour, t.reducedColour);
  }
  return s;
}

namespace {
// The multipliers mirror AllocateBlocks: four path-cost buffers, three maps, and two each of
// gradients, integrals and reduced colour images. A buffer added there must be counted here too.
// The network input, the task view and the depth block are not in the sum.
size_t TotalOf(const DepthEngineSizes& s) {
  return s.workBlock + s.taskWork + s.aggSums + 4 * s.pathCost + 2 * s.gradient + 2 * s.integral + 3 * s.taskMap +
         s.arms + 2 * s.reducedColour;
}
}  // namespace

i32 DepthEngine_WorkBlockSize(i32 width, i32 height) {
  const size_t t = TotalOf(DepthEngine_PlanSizes(width, height, DEPTH_MODE_0));
  // Held to the largest i32, so a huge size does not turn into a negative number.
  return static_cast<i32>(t > 2147483647u ? 2147483647u : t);
}

// ---------------------------------------------------------------------------
// Creation and teardown

namespace {

// Pointers carved from the work block, such as pLastMap, go with pWorkBlock and must not be freed
// singly.
void FreeBlocks(DepthEngine* e) {
  const MemHandle m = e->hMem;
  MMemFree(m, e->pWorkBlock);
  MMemFree(m, e->pTaskWork);
  MMemFree(m, e->pAggSums);
  for (i16* p : e->apPathCost) MMemFree(m, p);
  MMemFree(m, e->pGradX);
  MMemFree(m, e->pGradY);
  MMemFree(m, e->pIntegralMain);
  MMemFree(m, e->pIntegralAux);
  MMemFree(m, e->pConfidence);
  MMemFree(m, e->pPrevMap);
  MMemFree(m, e->pPrevConf);
  MMemFree(m, e->pArms);
  MMemFree(m, e->pReducedColour);
  MMemFree(m, e->pPrevColour);
  MMemFree(m, e->pFrameCopies);
  MMemFree(m, e->stTaskIn.pNetInput);
  MMemFree(m, e->pTaskView);
  MMemFree(m, e->pDepthBlock);
}

// Also takes down a half-built engine, since DepthEngine_Create calls it when a step fails. The
// order matters: a running task may still use the network and the buffers, so the wait comes first
// and the engine's own memory last.
void Release(DepthEngine* e) {
  if (e->iTaskId >= 0 && e->pTaskPool) WorkerPool_Wait(e->pTaskPool, e->iTaskId);
  e->iTaskId = -1;
  if (e->pNet) mcNetInstRelease(&e->pNet);
  if (e->pTaskPool) WorkerPool_Destroy(e->pTaskPool);
  e->pTaskPool = nullptr;
  FreeBlocks(e);
  MMemFree(e->hMem, e);
}

// A negative fill leaves the contents undefined. Zero bytes are requested as 1, so a null result
// can be taken as failure.
template <typename T>
bool Get(DepthEngine* e, T** out, size_t bytes, int fill) {
  *out = static_cast<T*>(MMemAlloc(e->hMem, bytes > 0 ? bytes : 1));
  if (!*out) return false;
  if (fill >= 0) std::memset(*out, fill, bytes);
  return true;
}

// On failure the blocks obtained so far stay in the engine, and the caller must pass it to Release
// to free them.
bool AllocateBlocks(DepthEngine* e) {
  const DepthEngineSizes s = DepthEngine_PlanSizes(e->iWorkWidth, e->iWorkHeight, e->iMode);
  e->szWorkBlock = s.workBlock;
  e->szTaskWork = s.taskWork;
  e->szAggSums = s.aggSums;
  e->szPathCost = s.pathCost;
  e->szTaskMap = s.taskMap;
  e->szReducedColour = s.reducedColour;
  // The large scratch buffers are written before they are read; the small
  // ones (maps, colour history, reduced images) start cleared so that a first
  // frame never reads undefined bytes.
  bool ok = Get(e, &e->pWorkBlock, s.workBlock, 0) && Get(e, &e->pTaskWork, s.taskWork, 0xCD) &&
            Get(e, &e->pAggSums, s.aggSums, -1) && Get(e, &e->pGradX, s.gradient, 0) &&
            Get(e, &e->pGradY, s.gradient, 0) && Get(e, &e->pIntegralMain, s.integral, -1) &&
            Get(e, &e->pIntegralAux, s.integral, -1) && Get(e, &e->pConfidence, s.taskMap, 0) &&
            Get(e, &e->pPrevMap, s.taskMap, 0) && Get(e, &e->pPrevConf, s.taskMap, 0) &&
            Get(e, &e->pArms, s.arms, 0) && Get(e, &e->pReducedColour, s.reducedColour, 0) &&
            Get(e, &e->pPrevColour, s.reducedColour, 0);
  for (int i = 0; ok && i < 4; ++i) ok = Get(e, &e->apPathCost[i], s.pathCost, -1);
  ok = ok && Get(e, &e->stTaskIn.pNetInput, kNetInputBytes, 0) && Get(e, &e->pTaskView, sizeof(DepthEngine), 0);
  if (!ok) return false;
  WorkCarve carve;
  carve.base = e->pWorkBlock;
  CarveWorkBlock(&carve, e, e->iWorkWidth, e->iWorkHeight);
  return true;
}

}  // namespace

DepthEngine* DepthEngine_Create(MemHandle mem, i32 mainWidth, i32 mainHeight, i32 auxWidth, i32 auxHeight, i32 mode,
                                const CalibRecord30* calib) {
  if (mainWidth < kMinSide || mainWidth > kMaxSide || mainHeight < kMinSide || mainHeight > kMaxSide) return nullptr;
  DepthEngine* e = static_cast<DepthEngine*>(MMemAlloc(mem, sizeof(DepthEngine)));
  if (!e) return nullptr;
  // Release may run before the later fields are set, so pointers not yet obtained must read as
  // null.
  std::memset(e, 0, sizeof(*e));
  e->hMem = mem;
  // An id of 0 would count as a task to wait for; -1 means none.
  e->iTaskId = -1;
  // Obtained ahead of the other blocks, because the carving stores two pointers through it.
  e->pDepthBlock = static_cast<DepthBlock*>(MMemAlloc(mem, sizeof(DepthBlock)));
  if (!e->pDepthBlock) {
    Release(e);
    return nullptr;
  }
  std::memset(e->pDepthBlock, 0, sizeof(DepthBlock));
  e->iMainWidth = mainWidth;
  e->iMainHeight = mainHeight;
  e->iAuxWidth = auxWidth;
  e->iAuxHeight = auxHeight;
  e->iMode = mode;
  e->iTaskDone = e->iAltReady = e->iResultValid = e->iViewsDiffer = -1;
  e->iFaceCount = -1;
  e->llRectifyPending = 1;
  e->llFirstFrame = 1;
  e->fBlendWeight = 0.1f;
  // The network is used with whatever instance results.
  mcNetInstCreate(0, 1012, mcGetDepthNetSetup(), &e->pNet);
  if (mode != DEPTH_MODE_0 && mode != DEPTH_MODE_1) {
    Release(e);
    return nullptr;
  }
  DepthEngine_ReductionFactors(mode == DEPTH_MODE_0 ? 1 : 2, &e->iReduceRows, &e->iReduceCols);
  DepthEngine_WorkingSize(mainWidth, mainHeight, mode, &e->iWorkWidth, &e->iWorkHeight, &e->iSizeDivisor);
  e->fRectCostLimit = 100000.0f;
  KESTRUM_Matrix3Identity(e->adSavedHomoMain);
  KESTRUM_Matrix3Identity(e->adSavedHomoAux);
  KESTRUM_Matrix3Identity(e->adSavedHomoMainInv);
  KESTRUM_Matrix3Identity(e->adSavedHomoAuxInv);
  // Until a rectification is estimated the views are taken as they are.
  KESTRUM_Matrix3Identity(e->adHomoMain);
  KESTRUM_Matrix3Identity(e->adHomoAux);
  KESTRUM_Matrix3Identity(e->adHomoMainInv);
  KESTRUM_Matrix3Identity(e->adHomoAuxInv);
  e->aiSavedDisp[0] = e->iDispMin = -20;
  e->aiSavedDisp[1] = e->iDispMax = 20;
  // Both ends count: -20 to 20 are 41 disparities, so the three values have to change together.
  e->iDispCount = 41;
  e->afSavedAuxScale[0] = e->afSavedAuxScale[1] = 1.0f;
  e->iHalfWidth = 0;
  if (calib) {
    // A record from the caller takes precedence; the fallback file is read only without one, and
    // creation fails if that read does.
    DepthEngine_RecordFrom30(calib, &e->stCalib);
  } else if (DepthEngine_ReadFallbackCalib(&e->stCalib) != VL_OK) {
    __android_log_print(ANDROID_LOG_ERROR, "Kes_Trum", "Cal data error!\n");
    Release(e);
    return nullptr;
  }
  const i32 w = e->iWorkWidth, h = e->iWorkHeight;
  // These assignments clear the plane pointers, so they must come before AllocateBlocks, whose
  // carving fills plane 0.
  e->stDepthOut = ImageFrame{PIXFMT_GRAY8, w, h, {}, {w, 0, 0, 0}};
  e->stMainColour = ImageFrame{PIXFMT_YUV444_PACKED, w, h, {}, {3 * w, 0, 0, 0}};
  e->stAuxColour = e->stMainColour;
  e->afAuxScale[0] = e->afAuxScale[1] = 1.0f;
  e->pTaskPool = WorkerPool_Create(mem, 1);
  if (!e->pTaskPool || !AllocateBlocks(e)) {
    Release(e);
    return nullptr;
  }
  e->iMainPitch = e->iAuxPitch = e->iMapPitch = Pitch128(w);
  // Uses the carved pPostedGrey and the pitch set just above, so it has to follow both.
  e->stPostedGrey = ImageFrame{PIXFMT_GRAY8, 0, 0, {e->pPostedGrey}, {e->iMainPitch, 0, 0, 0}};
  return e;
}

void DepthEngine_Destroy(DepthEngine** engine) {
  if (!engine || !*engine) return;
  Release(*engine);
  *engine = nullptr;
}

void DepthEngine_Reset(DepthEngine* e) {
  // The task must have ended before the state below is rewritten, or it could still store results
  // of the old sequence afterwards.
  if (e->iTaskId >= 0) WorkerPool_Wait(e->pTaskPool, e->iTaskId);
  e->iTaskId = -1;
  e->iFrameCount = 0;
  DepthEngine_StoreFlag(&e->llRectifyPending, 1);
  e->llFirstFrame = 1;
  e->afOffset[0] = e->afOffset[1] = e->afRefOffset[0] = e->afRefOffset[1] = 0.0f;
  e->afPostOffset[0] = e->afPostOffset[1] = 0.0f;
  // Calibration, saved transforms and the disparity range are not touched, so they carry over to
  // the next sequence.
  e->fBlendWeight = 0.1f;
  DepthEngine_StoreWord(&e->iTaskDone, -1);
  DepthEngine_StoreWord(&e->iAltReady, -1);
  DepthEngine_StoreWord(&e->iResultValid, -1);
  DepthEngine_StoreWord(&e->iViewsDiffer, -1);
  e->iFaceCount = -1;
  e->llAltCollect = 0;
  const size_t n = static_cast<size_t>(e->iWorkWidth) * e->iWorkHeight;
  std::memset(e->pLastMap, 200, n);
  e->pLastMap[0] = e->pLastMap[1] = 0;
}

// Acquire pairs with the release in the stores below: a thread that sees a new value also sees
// what the storing thread wrote before it. Plain accesses would not give that order.
i32 DepthEngine_LoadWord(const i32* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void DepthEngine_StoreWord(i32* word, i32 value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }
u64 DepthEngine_LoadFlag(const u64* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
void DepthEngine_StoreFlag(u64* flag, u64 value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }
