// The still-image refocus engine's context: creation with its four worker
// pools, working matrices and default parameters; destruction and reset; the
// engine's version record; the process-wide log hook; the processing time
// budget; the small parameter API through which the export layer configures
// the engine and reads its disparity record.
//
// Modes: in mode 1 the engine computes disparity and renders from its own map
// (the render answers VL_MISSING_INPUT until a disparity calculation ended);
// in mode 2 it keeps only the disparity-map and auxiliary-plane matrices and
// renders from a disparity record handed in with every render request.
//
// Every allocation of the engine goes through MMemAlloc on the process heap,
// the matrix headers included (their pixel data belongs to OpenCV).
#ifndef VORLUNE_REFOCUS_REFOCUS_ENGINE_H
#define VORLUNE_REFOCUS_REFOCUS_ENGINE_H

#include <cstdarg>

#include <opencv2/core.hpp>

#include "calib/calib_blob.h"
#include "calib/calib_rectify.h"
#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/disparity/disp_state.h"

struct BilateralSolver;
struct RenderContext;

#define REFOCUS_MAX_REGIONS 16
#define REFOCUS_WORK_SLOTS 10
#define REFOCUS_LOG_TAG "QTXVLR_C"

// Work-matrix slots (8-bit). Slots 0..6 and 8 exist in mode 1 only.
enum RefocusWorkSlot {
  REFOCUS_SLOT_MAIN_RGB = 0,
  REFOCUS_SLOT_MAIN_LUMA = 1,
  REFOCUS_SLOT_MAIN_CHROMA = 2,   // V first, half size
  REFOCUS_SLOT_AUX_LUMA = 3,      // no stored calibration
  REFOCUS_SLOT_RECT_LUMA = 4,     // stored calibration: rectified main luma
  REFOCUS_SLOT_RECT_CHROMA = 5,   // rectified main chroma
  REFOCUS_SLOT_RECT_AUX = 6,      // rectified auxiliary luma
  REFOCUS_SLOT_MAP = 7,           // the disparity map
  REFOCUS_SLOT_MASK = 8,          // copy of the segmentation mask
  REFOCUS_SLOT_AUX_PLANE = 9      // auxiliary plane of a disparity record
};

// The log hook's signature; its result is not used.
typedef void (*RefocusLogCallback)(const char* tag, const char* format, va_list args);

// Processing time budget. No export enables it: with `enabled` 0 the checks
// between the steps do nothing.
typedef struct TimeBudget {
  i64 startSec;
  i64 startUsec;
  i64 nowSec;
  i64 nowUsec;
  i64 enabled;
  i64 consumedMs;   // from start to now at the last check
  i64 thresholdMs;
  i64 overTime;     // 1 once a check found the budget spent
} TimeBudget;

// Camera geometry: the sizes the calibration refers to and the scale of the
// delivered frames against them.
typedef struct GeometryRecord {
  i32 floatCount;
  i32 mainWidth;
  i32 mainHeight;
  f32 mainScale;
  i32 auxWidth;
  i32 auxHeight;
  f32 auxScale;
  f32 extra[3];
} GeometryRecord;

// Detection results handed from the disparity export to the driver.
typedef struct DetectionSet {
  i32 cameraAngle;  // degrees: 0, 90, 180, 270
  f32 csdValue;     // field of view in degrees, at least 1 and below 180
  u64 reserved[2];
  IntRect* faces;
  i32* faceCodes;
  i32 faceCount;
  IntRect* heads;
  i32* headValues;
  i32 headCount;
  IntRect* subjects;
  i32* subjectValues;
  i32 subjectCount;
} DetectionSet;

typedef struct RefocusEngineCtx {
  MemHandle memHandle;  // step memory of one disparity calculation
  void* memBlock;       // the block under memHandle, kept between calculations
  size_t memBlockBytes; // bytes of memBlock (freed by destroy and reset)
  i32 mode;             // 1 or 2
  u64 disparityReady;   // set by every exit of the disparity driver past its frame checks
  WorkerPool* pool4;
  WorkerPool* pool2a;
  WorkerPool* pool2b;
  WorkerPool* pool1;
  cv::Mat* work[REFOCUS_WORK_SLOTS];
  i32 mapMinLevel;  // smallest and largest byte of the disparity map
  i32 mapMaxLevel;
  i32 regionCount;  // face regions, at most 16
  i32 regionValue[REFOCUS_MAX_REGIONS];
  IntRect regionRect[REFOCUS_MAX_REGIONS];
  McnnNetInst* net;  // segmentation network instance
  i32 netId;
  void* netSetup;    // model set-up callback of the net
  IntRect segRegion; // crop of the segmentation input
  IntRect auxRect;   // carried by the auxiliary block of a disparity record
  BilateralSolver* solver;
  RenderContext* render;
  CalibRecord30* calib;  // stored calibration, null when none
  GeometryRecord* geometry;
  f32* ccdBuffers[6];    // rectification maps of the CCD step
  void* stepBuffers[4];
  u64 rectifyReady;
  CalibRecord30* adaptedCalib;
  RadialProfile* distortionMain;  // 11 coefficients each
  RadialProfile* distortionAux;
  u64 distortionSet;
  u64 distortionDerive;  // the rectification derives profiles from the calibration
  i32 distortionStartMain;  // first stored coefficient used (entries up to 10)
  i32 distortionStartAux;
  i32 driverTune[4];        // 0, 0, 1, 0: the third tells the face-band adjustment to need faces
  u64 faceCompression;      // switches of the refinement stages, all off after create
  i32 levelMapSwitch;
  u64 faceBandSwitch;
  void* cropRotation;       // crop-rotation switch of the CCD step; nothing sets it
  i32 rectifiedOffset[2];
  i32 rectifiedSize[2];
  i32 ccdOutputSize[2];
  i32 matchLevel;
  i32 shine1;
  i32 shine2;
  i32 lastShine1;
  i32 lastShine2;
  i32 renderFlag;
  i32 renderPath;
  i32 effectMode;      // 0, or 4 for the second effect
  i32 lastEffectMode;  // -1: the next render prepares its context anew
  ImageFrame* artMask; // 71 x 71 grey with its own plane
  i32 artDegree;
  i32 resolutionMode;  // working-size limit selector; nothing changes it
  f32 scaleBase;
  f32 scale;
  u64 renderShineFlag;  // copied into the render context (1)
  u64 levelHalving;
  i32 matchMode;
  i32 workWidth;
  i32 workHeight;
  i32 focusPair[2];
  i32 kernelPrep;
  i32 renderLevels;
  i32 renderLevelsAux;  // handed over with renderLevels as one pair (6)
  i32 maxBlurLevel;
  f32 spreadWeight;
  i32 spreadMax;
  i32 spreadMin;
  i32 renderTuneA[3];   // 0; the second read by the driver, the third copied into the render
  i32 renderNearWeight; // copied into the render context as a float (8)
  u64 renderStageOption;
  f32 renderTuneB[2];   // 1.0, 4.0
  i64 focusValue;       // result of the render's focus query
  i32 strength[3];      // 5, 60, 3
  i32 focusPoint[2];    // written by the render
  i32 renderParamA;     // 15
  f32 renderParamB[3];  // 5.0, 3.0, 0.35
  i32 renderParamC;     // 20
  f32 spreadValue;
  f32 grainRows[2];     // 0.1, 15.0
  i32 grainType;
  i32 grainShapeA;
  i32 grainShapeB;
  f32 grainStrength;
  f32 grainFraction;
  u64 grainEnable;
  i32 grainMode;
  i32 blurMode;
  u64 isoFlag;
  u64 renderSwitch;      // read by the render; handed by address to the posted network run
  u64 gammaSwitch;       // with it set the render receives gammaValue, else 0
  f32 gammaValue;
  i32 priorDisparity;    // prior-disparity flags: the i32 read by CSD,
  u64 priorValid;        // the two u64 set when the previous map is valid
  u64 priorPlain;
  i32 matcherRects[8];   // two rectangles handed to the matcher by address
  void* stepBuffer;      // freed by destroy and reset
  i32 segmentationMode;  // 0 own thread, 1 posted, 2 the whole pooled task
  TimeBudget* timeBudget;
  // The frames of the current disparity calculation.
  const ImageFrame* mainFrame;
  const ImageFrame* auxFrame;
  // The 16-bit disparity input of an earlier picture (none: null).
  const u16* priorMap;
  i32 priorMapWidth;
  i32 priorMapHeight;
  // Last disparity scale and offset of the image-based rectification.
  f64 dispScale;
  f64 dispOffset;
  // What the disparity steps read and write, filled from the fields above
  // before each of them runs (RefocusEngine_SyncDispState).
  RefocusDispState disp;
  // Working memory of the steps that is not sized ahead (the solver's grid):
  // a keeper, so that a repeated calculation of one size takes the blocks of
  // the last one again. 0 when it could not be made: those steps then take
  // the process heap. Trimmed when the working size changes; destroy ends it.
  MemHandle keepMem;
  // The same for the solver's grid and ICF's guide copies. ICF runs beside
  // the matching steps, so its allocations interleave with theirs in an order
  // that changes from call to call; in one keeper a block of a shared size
  // class held by one side would send the other to the heap. Its own keeper
  // sees one sequence each call. 0 when it could not be made (process heap).
  MemHandle icfKeep;
  i32 keepWidth, keepHeight;  // working size the kept blocks were last used for
  // Matrices of one calculation whose pixels come from keepMem (see
  // ImgOp_KeepAllocatorCreate); null when keepMem or it could not be made:
  // those matrices then take OpenCV's default allocator.
  cv::MatAllocator* keepMats;
} RefocusEngineCtx;

// VL_OK and *out set; VL_BAD_ARG for a null out or a mode other than 1 or 2;
// VL_NO_MEMORY when any allocation or pool fails (nothing left, *out not written).
i32 RefocusEngine_Create(RefocusEngineCtx** out, i32 mode);
// VL_OK and *engine null; VL_BAD_ARG for a null pointer or engine.
i32 RefocusEngine_Destroy(RefocusEngineCtx** engine);
// Drops what one picture left (solver, work images, auxiliary rectangle, step
// buffer, render context) and keeps the configuration. VL_OK; VL_BAD_ARG for null.
i32 RefocusEngine_Reset(RefocusEngineCtx* engine);
// Frees the step block a calculation left for the next one (and its manager,
// were one still open).
void RefocusEngine_FreeStepBlock(RefocusEngineCtx* engine);
// Makes `solver` the engine's solver (one still held is destroyed). ICF takes
// the engine's solver as the spare it rebuilds (nothing reads the solver
// between ICF's start and this hand-over), so that a repeated calculation
// rebuilds the last one in place instead of allocating another.
void RefocusEngine_TakeSolver(RefocusEngineCtx* engine, BilateralSolver* solver);
void RefocusEngine_GetVersion(VersionInfo32* out);

// Replaces the process-wide log callback. VL_OK; VL_BAD_ARG for a null engine.
i32 RefocusEngine_SetLogCallback(RefocusEngineCtx* engine, RefocusLogCallback cb);
// The callback in place (null: no logging).
RefocusLogCallback RefocusLog_Current(void);
// Calls cb with the tag, the format and the arguments; nothing for a null cb.
void RefocusLog(RefocusLogCallback cb, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// One engine log line with the engine's tag through the current callback.
#define REFOCUS_LOG(...) RefocusLog(RefocusLog_Current(), REFOCUS_LOG_TAG, __VA_ARGS__)

// Time budget: a run starts it; each check answers VL_OK or VL_TIME_BUDGET
// (budget spent: overTime set) and logs the check line. Both do nothing for
// a null or disabled budget.
void RefocusTime_Start(TimeBudget* budget);
i32 RefocusTime_Check(TimeBudget* budget);

// Small parameter API. Every function answers VL_BAD_ARG for a null engine.
// *size = 28 + 20 x regionCount + rows x columns of the disparity map.
i32 RefocusEngine_GetDisparityDataSize(RefocusEngineCtx* engine, i32* size);
// Writes the disparity record (header word 0xFFFF0001) into buffer, which
// holds the size GetDisparityDataSize reports.
i32 RefocusEngine_GetDisparityData(RefocusEngineCtx* engine, u8* buffer);
// size 120 (the 30-float record) or 96 (24 floats spread over the 30-float
// layout); VL_BAD_ARG otherwise; VL_NO_MEMORY.
i32 RefocusEngine_SetCalibration(RefocusEngineCtx* engine, const void* record, i32 size);
i32 RefocusEngine_SetGeometry(RefocusEngineCtx* engine, i32 floatCount, i32 mainW, i32 mainH, i32 auxW, i32 auxH,
                              const f64 extra[3], f32 mainScale, f32 auxScale);
i32 RefocusEngine_SetDistortion(RefocusEngineCtx* engine, const f32 mainCoef[11], const f32 auxCoef[11]);
i32 RefocusEngine_SetDistortionFlag(RefocusEngineCtx* engine, u64 flag);
i32 RefocusEngine_SetNet(RefocusEngineCtx* engine, i32 id, void* setup);
// Negative values leave a field as it was; then 5 and 255 are the upper bounds.
i32 RefocusEngine_SetShine(RefocusEngineCtx* engine, i32 a, i32 b);
i32 RefocusEngine_SetRenderFlag(RefocusEngineCtx* engine, i32 v);
i32 RefocusEngine_SetEffectMode(RefocusEngineCtx* engine, i32 v);
// 1.0 to 2.5.
i32 RefocusEngine_SetScale(RefocusEngineCtx* engine, f32 v);
// 142 x 142 (halved) or 71 x 71 grey mask, stored as 71 x 71.
i32 RefocusEngine_SetArtMask(RefocusEngineCtx* engine, const ImageFrame* mask);
i32 RefocusEngine_SetArtDegree(RefocusEngineCtx* engine, u32 v);
// 1..16.
i32 RefocusEngine_SetRenderLevels(RefocusEngineCtx* engine, i32 v);
i32 RefocusEngine_SetGrainType(RefocusEngineCtx* engine, i32 v);
// Each at most 5.
i32 RefocusEngine_SetGrainShape(RefocusEngineCtx* engine, u32 a, u32 b);
// strength 0..20, fraction in [0, 1), mode at most 3.
i32 RefocusEngine_SetGrainStrength(RefocusEngineCtx* engine, u64 enable, u32 mode, f32 strength, f32 fraction);
// At most 3.
i32 RefocusEngine_SetBlurMode(RefocusEngineCtx* engine, u32 v);
i32 RefocusEngine_SetIsoFlag(RefocusEngineCtx* engine, u64 flag);

// Fills the disparity steps' state from the engine: memory, pools, frame,
// network, calibration and rectification maps, switches, working size,
// stored maps and the log hook. The region lists are the steps' own.
void RefocusEngine_SyncDispState(RefocusEngineCtx* engine);
// Copies the steps' face regions into the engine's (at most 16).
void RefocusEngine_TakeRegions(RefocusEngineCtx* engine);

// Releases a work matrix's data (the header stays).
void RefocusMat_Release(cv::Mat* m);

#endif
