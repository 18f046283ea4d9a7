/*
 * Owns the life of a refocus engine: it creates, resets and releases the context, and provides the
 * logging and time-budget helpers that the steps use. For a calculation, RunSteps first fixes the
 * working size and creates the memory manager, then calls RefocusEngine_SyncDispState to copy the
 * engine's fields into the RefocusDispState; face regions come back through
 * RefocusEngine_TakeRegions. Failed creation and normal destruction share ReleaseAll, which works
 * because the context is zero-filled before anything is built. The log callback is shared by the
 * whole process, while budgets, pools and kept memory belong to one engine.
 */
#include "refocus/refocus_engine.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include "platform/android_log.h"
#include "platform/mmem.h"
#include "refocus/disparity/bilateral_solver.h"
#include "refocus/kernels/imgop_keepmat.h"
#include "refocus/refocus_net.h"
#include "refocus/render/render_context.h"

namespace {

const char kVersion[] = "Qentrix_Image_Vorlune_1.8.0.873";
const char kBuildDate[] = "10/18/2019";
const char kCopyright[] = "Copyright (C) 2019 Qentrix. All rights reserved.";

// One callback for every engine of the process; set at handle opening, before
// any step runs, read by the steps on every thread.
std::atomic<RefocusLogCallback> g_logCallback{nullptr};

// The cv::Mat is constructed in place inside a library block, so plain delete must not be used on
// it; DeleteMat runs the destructor and then returns the block.
cv::Mat* NewMat() {
  void* p = MMemAlloc(0, sizeof(cv::Mat));
  return p ? new (p) cv::Mat() : nullptr;
}

void DeleteMat(cv::Mat** m) {
  if (!*m) return;
  (*m)->~Mat();
  MMemFree(0, *m);
  *m = nullptr;
}

void FreeBlock(void** p) {
  MMemFree(0, *p);
  *p = nullptr;
}

template <typename T>
void FreeTyped(T** p) {
  MMemFree(0, *p);
  *p = nullptr;
}

// Writes only the defaults that differ from zero and relies on RefocusEngine_Create having cleared
// the rest. RefocusEngine_Reset does not call it, so settings changed since creation survive a
// reset.
void SetDefaults(RefocusEngineCtx* e) {
  e->netId = -1;
  e->distortionStartMain = 9;
  e->distortionStartAux = 8;
  e->driverTune[2] = 1;
  e->matchLevel = 3;
  e->shine1 = 3;
  e->shine2 = 64;
  e->renderPath = 2;
  e->lastEffectMode = -1;
  e->scaleBase = 1.0f;
  e->scale = 1.8f;
  e->renderShineFlag = 1;
  e->matchMode = 7;
  e->renderLevels = 13;
  e->renderLevelsAux = 6;
  e->maxBlurLevel = 100;
  e->spreadWeight = 0.15f;
  e->spreadMax = 18;
  e->spreadMin = 6;
  e->renderNearWeight = 8;
  e->renderTuneB[0] = 1.0f;
  e->renderTuneB[1] = 4.0f;
  e->strength[0] = 5;
  e->strength[1] = 60;
  e->strength[2] = 3;
  e->renderParamA = 15;
  e->renderParamB[0] = 5.0f;
  e->renderParamB[1] = 3.0f;
  e->renderParamB[2] = 0.35f;
  e->renderParamC = 20;
  e->grainRows[0] = 0.1f;
  e->grainRows[1] = 15.0f;
  e->grainShapeA = 3;
  e->grainShapeB = 2;
  e->grainStrength = 3.0f;
  e->grainEnable = 1;
  e->segmentationMode = 1;
}

// The order matters: the context gives up what it holds, then its destructor runs, and only then
// does its memory go.
void FreeRender(RenderContext** r) {
  if (!*r) return;
  RenderContext_Destroy(*r);
  (*r)->~RenderContext();
  MMemFree(0, *r);
  *r = nullptr;
}

// Everything the engine owns, each part tested on its own so that a partly
// built engine is released as well as a complete one.
void ReleaseAll(RefocusEngineCtx* e) {
  for (int i = 0; i < REFOCUS_WORK_SLOTS; ++i) DeleteMat(&e->work[i]);
  BilateralSolver_Destroy(e->solver);
  e->solver = nullptr;
  FreeRender(&e->render);
  for (WorkerPool** p : {&e->pool4, &e->pool2a, &e->pool2b, &e->pool1}) {
    if (*p) WorkerPool_Destroy(*p);
    *p = nullptr;
  }
  FreeTyped(&e->calib);
  FreeTyped(&e->adaptedCalib);
  // Iterating by reference lets FreeTyped null the array entries themselves rather than a copy.
  for (f32*& b : e->ccdBuffers) FreeTyped(&b);
  FreeTyped(&e->geometry);
  FreeTyped(&e->distortionMain);
  FreeTyped(&e->distortionAux);
  for (void*& b : e->stepBuffers) FreeBlock(&b);
  if (e->artMask) {
    // The plane goes first because its address is stored in the frame freed next.
    MMemFree(0, e->artMask->pu8Plane[0]);
    FreeTyped(&e->artMask);
  }
  FreeBlock(&e->stepBuffer);
  RefocusEngine_FreeStepBlock(e);
  // The segmentation net goes back to the CNN engine's instance layer.
  if (e->net && e->disp.net && e->disp.net->release) e->disp.net->release(&e->net);
  e->net = nullptr;
  FreeTyped(&e->timeBudget);
  // The allocator was created over keepMem, so it has to go before that manager does.
  ImgOp_KeepAllocatorDestroy(e->keepMats);
  e->keepMats = nullptr;
  if (e->keepMem) MMemMgrDestroy(e->keepMem);
  e->keepMem = 0;
  if (e->icfKeep) MMemMgrDestroy(e->icfKeep);
  e->icfKeep = 0;
}

// The disparity steps log through a hook of their own shape.
void DispLog(void*, const char* tag, const char* text) { RefocusLog(RefocusLog_Current(), tag, "%s", text); }

void TimeOfDay(i64* sec, i64* usec) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *sec = tv.tv_sec;
  *usec = tv.tv_usec;
}

}  // namespace

// Takes a snapshot: later changes to the engine do not reach the steps until the next call, which
// is why RunSteps clears plainMapFlag in both records. memHandle, the working size and the
// rectified size must be settled beforehand. The pointers are copied, not what they point to.
void RefocusEngine_SyncDispState(RefocusEngineCtx* e) {
  RefocusDispState& d = e->disp;
  d.mem = e->memHandle;
  d.pool = e->pool4;
  d.pool2 = e->pool1;
  d.mainFrame = e->mainFrame;
  d.netInst = e->net;
  d.netId = e->netId;
  d.modelSetup = e->netSetup;
  d.qdsCrop = e->segRegion;
  d.storedRect = e->auxRect;
  d.calibRecord = e->calib;
  d.mapsReady = e->rectifyReady ? 1 : 0;
  // Pair 1: the main view's rectification; pair 2: the auxiliary view's, at
  // the rectified size; pair 3: the main view's own geometry.
  const i32 W = e->workWidth, H = e->workHeight;
  d.maps[0] = RefocusMapPair{e->ccdBuffers[0], e->ccdBuffers[1], W, H};
  d.maps[1] = RefocusMapPair{e->ccdBuffers[2], e->ccdBuffers[3], e->rectifiedSize[0], e->rectifiedSize[1]};
  d.maps[2] = RefocusMapPair{e->ccdBuffers[4], e->ccdBuffers[5], W, H};
  d.cornerWeight = e->faceBandSwitch;
  d.faceFlag = static_cast<u64>(e->driverTune[2]);
  d.compression = e->faceCompression;
  d.brightRegions = e->levelMapSwitch;
  d.redHue = e->isoFlag;
  d.workWidth = W;
  d.workHeight = H;
  d.storedMapEnable = e->priorDisparity;
  d.storedMapValid = e->priorValid;
  d.plainMapFlag = e->priorPlain;
  // Without a prior map the sizes are forced to zero, so a width or height left in the engine is
  // not passed on with a null pointer.
  d.taggedMap = EngineDispMap{const_cast<u16*>(e->priorMap), e->priorMap ? e->priorMapWidth : 0,
                              e->priorMap ? e->priorMapHeight : 0};
  d.log = DispLog;
  d.logUser = nullptr;
  d.keep = e->keepMem;
}

// RunSteps calls this after the import and again after the regions are rotated, so the engine's
// rectangles follow the upright views.
void RefocusEngine_TakeRegions(RefocusEngineCtx* e) {
  const RefocusDispState& d = e->disp;
  // Bounds the copy: a count of -1 becomes 0, and one above REFOCUS_MAX_REGIONS becomes that
  // maximum. Entries from n onward keep their old contents, so readers must stop at regionCount.
  const i32 n = std::min(std::max(d.faceCount, 0), REFOCUS_MAX_REGIONS);
  e->regionCount = n;
  for (i32 i = 0; i < n; ++i) {
    e->regionValue[i] = d.faceCodes[i];
    e->regionRect[i] = d.faceRects[i];
  }
}

void RefocusMat_Release(cv::Mat* m) {
  if (m) m->release();
}

// On failure everything built so far is released and *out is left untouched.
i32 RefocusEngine_Create(RefocusEngineCtx** out, i32 mode) {
  if (!out || (mode != 1 && mode != 2)) return VL_BAD_ARG;
  RefocusEngineCtx* e = static_cast<RefocusEngineCtx*>(MMemAlloc(0, sizeof(RefocusEngineCtx)));
  if (!e) return VL_NO_MEMORY;
  // Must come before the first failure exit, since ReleaseAll decides by null pointers and zero
  // handles what there is to release.
  MMemSet(e, 0, sizeof(*e));
  e->mode = mode;
  // The segmentation net runs through the CNN engine's instance layer.
  e->disp.net = RefocusNet_CnnOps();
  // Each pool is attempted only if the one before it exists, so a non-null pool1 proves that all
  // four were made.
  e->pool4 = WorkerPool_Create(0, 4);
  if (e->pool4) e->pool2a = WorkerPool_Create(0, 2);
  if (e->pool2a) e->pool2b = WorkerPool_Create(0, 2);
  if (e->pool2b) e->pool1 = WorkerPool_Create(0, 1);
  bool ok = e->pool1 != nullptr;
  for (int i = 0; ok && i < REFOCUS_WORK_SLOTS; ++i) {
    // Mode 2 gets only these two slots; the others stay null, which DeleteMat and
    // RefocusMat_Release accept.
    if (mode == 1 || i == REFOCUS_SLOT_MAP || i == REFOCUS_SLOT_AUX_PLANE) {
      e->work[i] = NewMat();
      ok = e->work[i] != nullptr;
    }
  }
  if (ok) {
    SetDefaults(e);
    e->timeBudget = static_cast<TimeBudget*>(MMemAlloc(0, sizeof(TimeBudget)));
    ok = e->timeBudget != nullptr;
  }
  if (!ok) {
    ReleaseAll(e);
    MMemFree(0, e);
    return VL_NO_MEMORY;
  }
  // Leaves enabled at 0, so the time functions do nothing until the budget is switched on.
  MMemSet(e->timeBudget, 0, sizeof(TimeBudget));
  // A zero handle here does not fail creation: without keepMem the engine is returned with a null
  // keepMats.
  e->keepMem = MMemKeepCreate();
  e->icfKeep = MMemKeepCreate();
  // The allocator is a block of the memory library like the engine's other
  // parts: without it the engine is not made.
  if (e->keepMem) {
    e->keepMats = ImgOp_KeepAllocatorCreate(e->keepMem);
    if (!e->keepMats) {
      ReleaseAll(e);
      MMemFree(0, e);
      return VL_NO_MEMORY;
    }
  }
  *out = e;
  return VL_OK;
}

i32 RefocusEngine_Destroy(RefocusEngineCtx** engine) {
  if (!engine || !*engine) return VL_BAD_ARG;
  ReleaseAll(*engine);
  MMemFree(0, *engine);
  *engine = nullptr;
  return VL_OK;
}

// Drops images, solver, step memory and render context but keeps the pools, calibration, net and
// tuning. The Mat objects stay in their slots, only emptied, so the next calculation can shape
// them again.
i32 RefocusEngine_Reset(RefocusEngineCtx* e) {
  if (!e) return VL_BAD_ARG;
  BilateralSolver_Destroy(e->solver);
  e->solver = nullptr;
  for (cv::Mat* m : e->work) RefocusMat_Release(m);
  e->auxRect = IntRect{0, 0, 0, 0};
  FreeBlock(&e->stepBuffer);
  RefocusEngine_FreeStepBlock(e);
  MMemKeepTrim(e->keepMem);
  MMemKeepTrim(e->icfKeep);
  e->lastEffectMode = -1;
  if (e->timeBudget) {
    e->timeBudget->overTime = 0;
    e->timeBudget->consumedMs = 0;
  }
  FreeRender(&e->render);
  return VL_OK;
}

// Takes ownership of the solver. The comparison keeps a solver that is handed back to its holder
// from being destroyed and then stored; null simply drops the held one.
void RefocusEngine_TakeSolver(RefocusEngineCtx* e, BilateralSolver* solver) {
  if (!e) return;
  if (e->solver != solver) BilateralSolver_Destroy(e->solver);
  e->solver = solver;
}

// The manager was created over memBlock, so it ends first. After a calculation the handle is
// already 0, because RefocusDriver_Exit ends the manager and keeps the block.
void RefocusEngine_FreeStepBlock(RefocusEngineCtx* e) {
  if (!e) return;
  if (e->memHandle) MMemMgrDestroy(e->memHandle);
  e->memHandle = 0;
  FreeBlock(&e->memBlock);
  e->memBlockBytes = 0;
}

void RefocusEngine_GetVersion(VersionInfo32* out) {
  if (!out) return;
  out->iMajor = 1;
  out->iMinor = 8;
  out->iBuild = 125235020;
  out->iRevision = 873;
  out->pszVersion = kVersion;
  out->pszBuildDate = kBuildDate;
  out->pszCopyright = kCopyright;
}

// The engine is only checked for null: the callback replaces the one used by every engine, and a
// null callback turns this output off.
i32 RefocusEngine_SetLogCallback(RefocusEngineCtx* engine, RefocusLogCallback cb) {
  if (!engine) return VL_BAD_ARG;
  g_logCallback.store(cb, std::memory_order_release);
  return VL_OK;
}

RefocusLogCallback RefocusLog_Current(void) { return g_logCallback.load(std::memory_order_acquire); }

// The argument list is started twice because vsnprintf uses up the first one. The step log gets at
// most 255 characters, while the callback receives the format and arguments unshortened.
void RefocusLog(RefocusLogCallback cb, const char* tag, const char* format, ...) {
  if (VlLog_StepsEnabled()) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    VlLog_Step(tag, line);
  }
  if (!cb) return;
  va_list args;
  va_start(args, format);
  cb(tag, format, args);
  va_end(args);
}

void RefocusTime_Start(TimeBudget* b) {
  if (!b || !b->enabled) return;
  TimeOfDay(&b->startSec, &b->startUsec);
  b->consumedMs = 0;
  b->overTime = 0;
}

// Needs RefocusTime_Start first, or the elapsed time is counted from a stale or zero start. Once
// set, overTime stays set until the next start or a reset.
i32 RefocusTime_Check(TimeBudget* b) {
  if (!b || !b->enabled) return VL_OK;
  TimeOfDay(&b->nowSec, &b->nowUsec);
  // Seconds and microseconds are combined before dividing, so a negative microsecond part comes
  // out right: from 10 s 900000 us to 12 s 100000 us is 2000000 - 800000 = 1200000 us, or 1200 ms.
  b->consumedMs = ((b->nowSec - b->startSec) * 1000000 + (b->nowUsec - b->startUsec)) / 1000;
  // Reaching the threshold already counts as over: 1200 ms against a threshold of 1200 ends the
  // calculation.
  if (b->consumedMs >= b->thresholdMs) {
    b->overTime = 1;
    REFOCUS_LOG("QTXVLR Check Time,  Consume Time = %ld, Over Time Thresh = %ld, isOverTime = %ld \n",
                static_cast<long>(b->consumedMs), static_cast<long>(b->thresholdMs), 1L);
    return VL_TIME_BUDGET;
  }
  REFOCUS_LOG("QTXVLR Check Time,  Consume Time = %ld, Over Time Thresh = %ld, isOverTime = %ld \n",
              static_cast<long>(b->consumedMs), static_cast<long>(b->thresholdMs), static_cast<long>(b->overTime));
  return VL_OK;
}
