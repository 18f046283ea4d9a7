// The stereo depth engine of the video path: from a main and an auxiliary
// camera frame to an 8-bit depth map of the main view, frame after frame.
//
// The engine keeps its sizes, calibration, rectifying homographies, views,
// maps and the disparity task's buffers in one DepthEngine. The disparity
// task runs on the engine's own one-thread pool; it reads only inputs that
// were copied when it was posted (DepthEngine_CaptureTaskInputs) and
// publishes its result words last, with release order, so the owner that
// reads them with acquire order sees the finished map.
//
// Sizes: main W x H; working w x h = the main size divided by d (mode 0: d
// keeps both sides at most 800, mode 1: 1100); view A x B set by the
// orientation (about 0.6 of the working size); P = w rounded up to 128.
#ifndef VORLUNE_DEPTH_DEPTH_ENGINE_H
#define VORLUNE_DEPTH_DEPTH_ENGINE_H

#include "calib/calib_blob.h"
#include "cnn/mcnn_netinst.h"
#include "common/worker_pool.h"
#include "platform/vl_types.h"

// The engine's exported map record.
typedef struct DepthBlock {
  i32 iWidth;
  i32 iHeight;
  u8* pu8Bytes;    // iWidth x iHeight
  u16* pu16Words;  // iWidth x iHeight
} DepthBlock;

// Focus regions of one frame: at most DEPTH_MAX_FACES rectangles (main-frame
// pixels) with one value each; the first value tells the network input's
// orientation.
typedef struct VideoFaceList {
  IntRect* pRects;
  u32* pValues;
  i32 iCount;
} VideoFaceList;

#define DEPTH_MAX_FACES 16
#define DEPTH_NET_SIDE 160
// The largest disparity index count the task's buffers are sized for.
#define DEPTH_MAX_DISP_COUNT 128

enum DepthEngineMode { DEPTH_MODE_0 = 0, DEPTH_MODE_1 = 1 };

// What the disparity task reads of the owner's data besides the engine's
// fields, copied when it is posted.
typedef struct DepthTaskInputs {
  i32 iFaceCount;  // 0..16
  u32 aiFaceCodes[DEPTH_MAX_FACES];
  IntRect astFaceRects[DEPTH_MAX_FACES];
  i32 iNetBranch;  // 1: the faces call for the network branch
  i32 iNetInputOk; // 1: pNetInput holds the converted main frame
  u8* pNetInput;   // 160 x 160 x 3 bytes
} DepthTaskInputs;

typedef struct DepthEngine DepthEngine;

struct DepthEngine {
  MemHandle hMem;
  // Task words: written by the task with release order, read with acquire.
  i32 iTaskDone;     // -1 at creation; 1 at every exit of the task; 0 while posted
  i32 iAltReady;     // -1 at creation; result-ready word of the alternate path
  i32 iResultValid;  // -1 at creation; 1 when the task produced a map
  i32 iViewsDiffer;  // -1 at creation; 1 when the task found the views inconsistent
  f32 fBlendWeight;  // temporal blend weight (0.1 at creation)
  McnnNetInst* pNet;
  i32 iMainHeight, iMainWidth;
  i32 iAuxHeight, iAuxWidth;
  i32 iViewHeight, iViewWidth;
  i32 iWorkHeight, iWorkWidth;
  i32 iSizeDivisor;
  i32 iOrient;
  IntRect* pFaceRects;  // DEPTH_MAX_FACES entries
  u32* pFaceCodes;      // DEPTH_MAX_FACES entries
  i32 iFaceCount;       // -1 at creation
  i32 iMapPitch;
  i32 iMainPitch, iAuxPitch;
  f32 afAuxScale[2];
  i32 iAuxShiftRows;
  f32 afViewFactor[2];
  f32 fSizeReserve;
  const ImageFrame* pCurMain;
  const ImageFrame* pCurAux;
  ImageFrame stMainCopy, stAuxCopy;
  ImageFrame stMainColour, stAuxColour;
  ImageFrame stMainColourView, stAuxColourView;
  ImageFrame stDepthOut;
  f64 adHomoMain[9], adHomoAux[9], adHomoMainInv[9], adHomoAuxInv[9];
  u8* pMainGreyView;
  u8* pAuxGreyView;
  u8* pTaskMap;
  u64 llColourInput;
  u8* pWorkBlock;
  u8* pRefGrey;
  f32 afOffset[2], afRefOffset[2], afPostOffset[2];
  u8* pLastMap;
  u8* pShiftedMap;
  ImageFrame stPostedGrey;
  u8* pPostedGrey;
  i32 iTaskId;
  i32 iDispMin, iDispMax, iDispCount;
  i32 iReduceRows, iReduceCols;
  i32 aiWinMain[25], aiWinAux[25];
  u8* pAltMainGrey;
  u8* pAltAuxGrey;
  u64 llRectifyPending;  // also written by the task (atomic access)
  i32 iMode;
  u64 llFirstFrame;
  u8* pPrevMap;
  u8* pPrevColour;
  u8* pPrevConf;
  i32 iFrameCount;
  f32 fRectCostLimit;
  f64 adSavedHomoMain[9], adSavedHomoAux[9], adSavedHomoMainInv[9], adSavedHomoAuxInv[9];
  i32 aiSavedDisp[2];
  f32 afSavedAuxScale[2];
  CalibRecord stCalib;
  DepthBlock* pDepthBlock;
  f32* pfMainMapX;
  f32* pfMainMapY;
  f32* pfAuxMapX;
  f32* pfAuxMapY;
  f32* pfMainRemapX;
  f32* pfMainRemapY;
  f32* pfAuxRemapX;
  f32* pfAuxRemapY;
  WorkerPool* pKernelPool;
  WorkerPool* pTaskPool;
  i32 iHalfWidth;
  u8* pTaskWork;
  u32* pAggSums;
  u8* pArms;
  u8* pGradX;
  u8* pGradY;
  i16* apPathCost[4];
  u32* pIntegralMain;
  u32* pIntegralAux;
  u8* pConfidence;
  u8* pReducedColour;
  i32 iCostStride;
  u64 llFaceBlocks;
  u32 aiFaceBlockA[11], aiFaceBlockB[11];

  // --- beyond the fields above: sizes of the blocks and the task's inputs
  size_t szWorkBlock;   // bytes of pWorkBlock
  size_t szTaskWork;    // bytes of pTaskWork
  size_t szAggSums;     // bytes of pAggSums
  size_t szPathCost;    // bytes of each path-cost volume
  size_t szTaskMap;     // bytes of pTaskMap, pConfidence, pPrevMap, pPrevConf
  size_t szReducedColour;  // bytes of pReducedColour and pPrevColour
  u8* pFrameCopies;     // the alternate path's frame copies (own block, made on first use)
  size_t szFrameCopies;
  // The engine's fields as the posted task reads them, and its other inputs,
  // copied at post time; llTaskInCaptured is 1 from a capture to the task's
  // start.
  struct DepthEngine* pTaskView;
  DepthTaskInputs stTaskIn;
  u64 llTaskInCaptured;
  u64 llMapsBuilt;        // 1 once DepthEngine_SetCameraParams has built the calibration maps
  // The alternate path: its update task works on pTaskView; the owner takes
  // the task's results and a copy of the main view maps when it collects it.
  u64 llAltCollect;       // 1 from a post of the update task to its collection
  f32* pfOwnerMapX;
  f32* pfOwnerMapY;
};

// Sizes of the engine's memory for a working size (bytes).
typedef struct DepthEngineSizes {
  size_t workBlock;
  size_t taskWork;
  size_t aggSums;
  size_t pathCost;  // each of four
  size_t gradient;  // each of two
  size_t integral;  // each of two
  size_t taskMap;   // the task map and each of confidence, previous map and previous confidence
  size_t arms;
  size_t reducedColour;  // each of two
} DepthEngineSizes;

// ---------------------------------------------------------------------------
// Lifecycle

// New engine for a main frame of 9..16000 pixels a side in mode 0 or 1, from
// a 30-word calibration record or, when it is null, from the fallback
// calibration file (see DepthEngine_SetFallbackCalibPath); null for other
// sizes or modes, a missing or oversized file (logged once under "Kes_Trum")
// or any failed allocation (everything obtained is released).
DepthEngine* DepthEngine_Create(MemHandle mem, i32 mainWidth, i32 mainHeight, i32 auxWidth, i32 auxHeight, i32 mode,
                                const CalibRecord30* calib);
// Waits for a posted task, releases the network, pool and buffers and clears
// the pointer; nothing for null.
void DepthEngine_Destroy(DepthEngine** engine);
// Back to the first-frame state (sizes, calibration maps and history stay).
void DepthEngine_Reset(DepthEngine* engine);
// Bytes of the work block and the task buffers for a working size.
i32 DepthEngine_WorkBlockSize(i32 width, i32 height);
// class 1: 2, class 2: 3, any other: 1, into both outputs.
void DepthEngine_ReductionFactors(i32 cls, i32* rows, i32* cols);
VersionInfo DepthEngine_GetVersion(void);

// The working size and divisor of a main size in a mode (limit 800 in mode 0,
// 1100 in mode 1; other modes keep the size).
void DepthEngine_WorkingSize(i32 mainWidth, i32 mainHeight, i32 mode, i32* width, i32* height, i32* divisor);
// The memory plan of a working size (what creation allocates).
DepthEngineSizes DepthEngine_PlanSizes(i32 width, i32 height, i32 mode);

// Where the fallback calibration file is read. Unset by default: then nothing
// is read and creation without a record fails as for a missing file. The
// text is copied (at most 1023 bytes); null unsets it.
void DepthEngine_SetFallbackCalibPath(const char* path);
// Reads the file into `out` (38 words): VL_OK, VL_NO_ENGINE (no path set,
// the file cannot be opened, or it holds 221 bytes or more).
i32 DepthEngine_ReadFallbackCalib(CalibRecord* out);
// The record from the file's bytes: up to 50 little-endian words, missing
// words 0; words 0..3, 5..13, 15..22 and 26..28 are taken, the rest 0.
// VL_NO_ENGINE for 221 bytes or more (nothing written).
i32 DepthEngine_ParseFallbackCalib(const u8* bytes, size_t size, CalibRecord* out);
// The 38-word record of a 30-word one.
void DepthEngine_RecordFrom30(const CalibRecord30* in, CalibRecord* out);

// ---------------------------------------------------------------------------
// Configuration and accessors

// Codes 0..3 set the orientation, the view size, its factors and the window
// offsets; larger codes change nothing.
void DepthEngine_SetOrientation(DepthEngine* eng, u32 code);
void DepthEngine_SetHalfWidth(DepthEngine* eng, i32 value);
// Adapts the calibration to the frame sizes and builds the four calibration
// maps of the working size (the engine's own record stays as it is).
void DepthEngine_SetCameraParams(DepthEngine* eng, i32 unused, i32 mainWidth, i32 mainHeight, f32 mainScale,
                                 i32 auxWidth, i32 auxHeight, f32 auxScale, const f32 extra[3]);
void DepthEngine_SetFaces(DepthEngine* eng, const u32 a[11], const u32 b[11], u64 flag);
// Copies the count (at most 16) and that many regions; the other entries
// become 0. A null list or null arrays count as no regions.
void DepthEngine_SetFocusRegions(DepthEngine* eng, const VideoFaceList* faces);
const ImageFrame* DepthEngine_GetDisparityRecord(DepthEngine* eng);
i64 DepthEngine_GetDispMax(const DepthEngine* eng);
i64 DepthEngine_GetDispMin(const DepthEngine* eng);
DepthBlock* DepthEngine_GetDepthBlock(DepthEngine* eng, i32 kind);
// 0 (no usable spread or a range outside 0..254), 1, or 2 (faces present,
// spread at most 2 levels).
i32 DepthEngine_RateDepthRange(const DepthEngine* eng, i32 unused1, i32 unused2);
i32 DepthEngine_QueryMemSize(i32 width, i32 height, i32 mode);

// ---------------------------------------------------------------------------
// The disparity task

// Copies what the task reads of the owner's data: the focus regions and,
// when the network branch applies, the network input sampled from pCurMain.
void DepthEngine_CaptureTaskInputs(DepthEngine* eng);
// Captures the inputs, marks the task posted and posts it on pTaskPool;
// the task id, or a negative pool code (the task then has not run).
i32 DepthEngine_PostTask(DepthEngine* eng);
// The same for another task function on the engine (the alternate path's
// update task).
i32 DepthEngine_PostTaskFunction(DepthEngine* eng, void (*task)(void*));
// The pool task (argument: the engine). Without a capture since its last run
// it captures the inputs itself (a synchronous caller).
void DepthEngine_DisparityTask(void* engine);

// Task words with the order the task and its owner need.
i32 DepthEngine_LoadWord(const i32* word);
void DepthEngine_StoreWord(i32* word, i32 value);
u64 DepthEngine_LoadFlag(const u64* flag);
void DepthEngine_StoreFlag(u64* flag, u64 value);

#endif
