// Video refocus engine: the per-handle context, its settings and the render
// steps that turn a stored frame and a depth map into the refocused output.
//
// The context is made by VideoRefocus_Init and released by
// VideoRefocus_Uninit; the setters run on the caller's thread between frames.
// Rendering (VideoRefocus_RenderFrame) runs on the caller's thread and fans
// its image kernels out over the context's 3-thread kernel pool; a depth job
// runs on the 1-thread depth pool and meets the caller's thread only through
// the atomic job flags and the wait for its task id.
//
// Status codes are the StatusCode names of vorlune.h: VL_OK, VL_BAD_ARG (null
// context or a value out of range), VL_NO_MEMORY.
#ifndef VORLUNE_VIDEO_VIDEO_REFOCUS_H
#define VORLUNE_VIDEO_VIDEO_REFOCUS_H

#include <atomic>

#include "calib/calib_blob.h"
#include "common/worker_pool.h"
#include "depth/depth_engine.h"
#include "platform/vl_types.h"

// One frame's request. The blur percentage is clamped to 0..100 by the frame
// driver (and written back into the caller's block).
struct VideoFrameParams {
  i32 iFocusX;       // focus column in main-frame pixels; negative: none
  i32 iFocusY;       // focus row in main-frame pixels; negative: none
  i32 iBlurPercent;  // 0..100
  i64 iDepthUpdate;  // nonzero: keep depth jobs running; 0: reuse the last map
};

// What the depth engine is set up with on the first frame.
struct VideoCameraInfo {
  i32 iWordCount;  // calibration word count (38); the depth engine ignores it
  i32 iMainWidth;
  i32 iMainHeight;
  f32 fMainScale;  // main frame width / main image width
  i32 iAuxWidth;
  i32 iAuxHeight;
  f32 fAuxScale;  // auxiliary frame width / auxiliary image width
  f32 afExtra[3];
};

// Faces of a frame: the depth engine's focus-region list (VideoFaceList).
#define VIDEO_MAX_FACES DEPTH_MAX_FACES

// Bilinear resize table (vimg_resize.h). The words hold the edge column, the
// column and row entries and each band's two row buffers; the build sizes
// and band count let a resize refuse images the table was not built for.
struct VideoResizeTable {
  i32* piWords;   // null until the first build
  i32 iSize;      // byte size of the words at their last allocation
  i32 iChannels;  // 1 or 2
  i32 iSrcW;
  i32 iSrcH;
  i32 iDstW;
  i32 iDstH;
  i32 iMaxBands;
};

// The depth engine's operations the frame driver and the depth job call.
// VideoRefocus_Init points every context at the real engine's; a test may
// point a context at a scripted engine before its first frame.
struct VideoDepthOps {
  DepthEngine* (*create)(MemHandle mem, i32 mainW, i32 mainH, i32 auxW, i32 auxH, i32 mode, const CalibRecord30* calib);
  void (*destroy)(DepthEngine* engine);
  void (*setCameraParams)(DepthEngine* engine, i32 wordCount, i32 mainW, i32 mainH, f32 mainScale, i32 auxW, i32 auxH,
                          f32 auxScale, const f32 extra[3]);
  void (*setOrientation)(DepthEngine* engine, u32 code);
  void (*setFocusRegions)(DepthEngine* engine, const VideoFaceList* faces);
  void (*reset)(DepthEngine* engine);
  i32 (*processFrame)(DepthEngine* engine, const ImageFrame* main, const ImageFrame* aux, u32 flags);
  const ImageFrame* (*getDisparityRecord)(DepthEngine* engine);
  i32 (*rateDepthRange)(const DepthEngine* engine, i32 unused1, i32 unused2);
  i64 (*getDispMax)(const DepthEngine* engine);
  i64 (*getDispMin)(const DepthEngine* engine);
};

// Optional set of nine caller buffers; nothing in the engine creates one.
struct VideoBufferSet {
  MemHandle hMem;
  void* apBuffers[9];
};

// The engine context. Image records are ImageFrames that own one pixel block
// each (plane 0 points at its start; null while not allocated); the records
// themselves live in one block and are exchanged by pointer.
struct VideoRefocusCtx {
  MemHandle hMem;  // every allocation of the context uses it
  VideoFrameParams stParams;
  DepthEngine* pstDepthEngine;     // null until the first frame with an aux frame
  ImageFrame* pstFrontDepth;       // 0x701 at depth size, read by rendering
  ImageFrame* pstBackDepth;        // written by the depth job
  ImageFrame* pstSmallWeight;      // 0x701 at depth size: box mean of the defocus map
  ImageFrame* pstHalfWeight;       // 0x701 at half main size: the output's blend weight
  ImageFrame* pstJobMain;          // the depth job's main frame copy
  ImageFrame* pstJobAux;           // the depth job's aux frame copy
  ImageFrame* pstDefocus;          // 0x701 at depth size: defocus, then blur weight
  f32 fScale;                      // main width / depth width (the job's first result)
  u8* pu8BlurTable;                // 256 entries, rebuilt every blurred frame
  VideoResizeTable stResizeTable;  // depth size to half size
  i64 iPrevDepthUpdate;
  i32 iFrontHigh;
  i32 iFrontLow;
  i32 iBackHigh;  // written by the depth job
  i32 iBackLow;
  ImageFrame* pstHalfSharp;       // 0x802 at half main size
  ImageFrame* pstHalfComposed;    // 0x802 at half main size
  ImageFrame* pstQuarter;         // 0x802 at quarter main size
  ImageFrame* pstQuarterBlurred;  // 0x802 at quarter main size
  u16* pu16KernelScratch;         // rows of the blurs and of the 2x enlargement
  ImageFrame* pstStored;          // the previous call's main frame: the one rendered
  ImageFrame* pstInPlace;         // second full-size copy for in-place calls
  ImageFrame* pstHalfBlurred;     // 0x802 at half main size
  ImageFrame* pstBlurCur;         // 0x701 at depth size: the newest blur map
  ImageFrame* pstBlurPrev;        // the one before it
  u64 u64BlurHistory;             // 1 when pstBlurPrev holds a map to blend with
  i32 iFrontSpread;               // twice the step, truncated
  f32 fFrontStep;                 // height of one disparity level in the stretched map
  i32 iBackSpread;                // written by the depth job
  f32 fBackStep;
  u64 u64PassThrough;              // 1 after a frame the depth engine refused as inconsistent
  CalibRecord30* pstCalib;         // private copy; null until set
  VideoCameraInfo* pstCameraInfo;  // null until set
  WorkerPool* pstKernelPool;       // 3 workers: row bands of the image kernels
  u32* pu32JobBuffer;              // band records of the kernels, grown on demand
  i32 iJobBufferSize;              // its capacity in bytes
  WorkerPool* pstDepthPool;        // 1 worker: the depth job
  i32 iJobId;                      // posted depth job; -1 when none is pending
  VideoRefocusCtx* pstJobArg;      // the context itself; its address is the job's argument
  // Flags shared with the depth job: it writes them (job idle last, with
  // release order) and the caller reads them with acquire order, so what the
  // job wrote before is visible once the caller sees the flag.
  std::atomic<i32> iJobIdle;  // 1 while no depth job runs
  i32 iFrontValid;            // 1 once a depth result has been taken
  std::atomic<i32> iBackEverValid;
  std::atomic<i32> iNewResult;  // 1 when the job produced a result not yet taken
  i64 iJobStatus;               // the depth status this call acts on
  std::atomic<i64> iLastJobStatus;
  u64 u64Refresh;     // set by VideoRefocus_RequestRefresh
  u8* pu8GammaTable;  // 256 entries
  i32 iOrientation;   // rotation code handed to the depth engine at its creation
  i32 iBgKernelSet;   // background blur kernels (0: 5-tap luma, 3-tap chroma)
  i32 iBlurLevel;     // 1..5: radius of the weight map's box mean
  f32 fRampA;         // 0..0.5: far share of the range at the peak weight
  f32 fRampB;         // 0..0.5: near share with a gentle start
  i32 iJobFocusX;
  i32 iJobFocusY;
  i32 iFrontRating;  // depth-range rating (0, 1, 2); -1 before the first result
  i32 iBackRating;
  VideoFaceList stFaces;  // arrays of VIDEO_MAX_FACES entries
  f32 fStrength;          // (0, 1]: weight of the new blur map in the temporal blend
  i32 iNearCap;           // 12: the near side of the defocus map is capped at 12/16
  i32 aiFocusRect[4];     // left, top, right, bottom; -1 (unset)
  VideoBufferSet* pstBufferSet;
  // Bookkeeping of this implementation.
  ImageFrame* pstRecordBlock;  // the block holding every image record
  size_t uKernelScratchBytes;  // capacity of pu16KernelScratch
  // Releases pstDepthEngine at teardown (after the depth job finished):
  // DepthEngine_Destroy from Init on; tests that plant an engine of their own
  // put their release here.
  void (*pfnDepthEngineDestroy)(DepthEngine* engine);
  const VideoDepthOps* pstDepthOps;  // the engine's operations (the real engine's from Init on)
  i32 iSetupDone;                    // 1 once every working image of the first frame exists
  i32 iSetupAuxWidth;                // auxiliary size the working images were made for
  i32 iSetupAuxHeight;
};

// Number of image records of the context.
#define VIDEO_IMAGE_RECORDS 16

// ---- context and settings ----

// VL_BAD_ARG for a null out; VL_NO_MEMORY when an allocation or a pool fails
// (nothing is left behind); else VL_OK with *out set.
i32 VideoRefocus_Init(MemHandle mem, VideoRefocusCtx** out);
// Waits for a pending depth job, releases everything and clears *ctx. VL_OK,
// also for a null pointer or context.
i32 VideoRefocus_Uninit(VideoRefocusCtx** ctx);
// -1, -1, 100, 1; VL_BAD_ARG for null.
i32 VideoRefocus_GetDefaultParam(VideoFrameParams* out);
// Length must be 120 (VL_BAD_ARG, the previous copy kept); VL_NO_MEMORY when
// the copy's block cannot be allocated.
i32 VideoRefocus_SetCaliData(VideoRefocusCtx* ctx, const CalibRecord30* calib, i32 length);
i32 VideoRefocus_SetCameraInfo(VideoRefocusCtx* ctx, i32 wordCount, i32 mainWidth, i32 mainHeight, i32 auxWidth,
                               i32 auxHeight, const f64 extra[3], f32 mainScale, f32 auxScale);
// Stores any code; the depth engine takes it only when it is created.
i32 VideoRefocus_SetOrientation(VideoRefocusCtx* ctx, i32 code);
// 1..5, else VL_BAD_ARG.
i32 VideoRefocus_SetBlurLevel(VideoRefocusCtx* ctx, i32 level);
// 0.1 <= g <= 2.5, else VL_BAD_ARG; rebuilds the gamma table.
i32 VideoRefocus_SetGamma(VideoRefocusCtx* ctx, f32 g);
// Both in 0..0.5, else VL_BAD_ARG and neither stored.
i32 VideoRefocus_SetRampFractions(VideoRefocusCtx* ctx, f32 a, f32 b);
// 0 < s <= 1, else VL_BAD_ARG.
i32 VideoRefocus_SetStrength(VideoRefocusCtx* ctx, f32 s);
// Copies min(count, 16) rectangles and values (a negative count stores 0).
// VL_BAD_ARG for a null context or list, or a positive count without arrays.
i32 VideoRefocus_SetFaces(VideoRefocusCtx* ctx, const VideoFaceList* faces);
i32 VideoRefocus_RequestRefresh(VideoRefocusCtx* ctx);
// The half weight map (the colour filter's mask); null for a null context.
ImageFrame* VideoRefocus_GetOutput(VideoRefocusCtx* ctx);
// Copies the engine's version record when out is not null.
void VideoRefocus_GetVersion(VersionInfo* out);
// Frees the set's buffers and the set with the set's own handle and clears
// the field; nothing when it is null.
void VideoRefocus_ReleaseBufferSet(VideoBufferSet** set);

// Allocates the kernel scratch for main frames of width w when it does not
// exist yet: max((w / 4) * 144, 32 * w) bytes. VL_OK or VL_NO_MEMORY.
i32 VideoRefocus_EnsureKernelScratch(VideoRefocusCtx* ctx, i32 mainWidth);

// The working images of the first frame, each allocated only when it has no
// pixels yet, so that a call after a failure completes the set: job main and
// auxiliary images (0x802 at the main and auxiliary sizes: the depth job's
// layout whatever the caller's), the half weight map (0x701 at half the main
// size, zeros), the half sharp, quarter, quarter blurred, half composed and
// half blurred images (0x802 at half and quarter size), the stored frame
// (main size and format), the in-place copy when inPlace is set, and the
// kernel scratch. VL_OK; VL_NO_MEMORY at the first allocation that fails (what
// was made stays); VL_BAD_ARG for a null context or a size below 1.
i32 VideoRefocus_AllocFrameImages(VideoRefocusCtx* ctx, i32 mainWidth, i32 mainHeight, u32 mainFormat, i32 auxWidth,
                                  i32 auxHeight, bool inPlace);
// The depth-size images of the first depth result, all or nothing: front and
// back depth maps, small weight map, defocus map and the blur map pair (zeros),
// 0x701 at width x height. VL_OK (also when they exist already); VL_NO_MEMORY
// with none of them allocated; VL_BAD_ARG for a null context or a size below
// 1.
i32 VideoRefocus_AllocDepthImages(VideoRefocusCtx* ctx, i32 width, i32 height);

// The real depth engine's operations.
const VideoDepthOps* VideoRefocus_DefaultDepthOps(void);

// ---- frame driver ----

// Statuses of VideoRefocus_ProcessFrame besides the StatusCodes.
enum VideoFrameStatus {
  VIDEO_NOT_RECTIFIED = 0x10002,    // the last depth job's views could not be rectified
  VIDEO_VIEWS_DIFFER = 0x10005,     // the last depth job found the views inconsistent: frame passed through
  VIDEO_NO_DEPTH_SPREAD = 0x10007,  // the front depth map has rating 0
  VIDEO_FLAT_FACES = 0x10008,       // the front depth map has rating 2
};

// One frame: keeps the depth job running on the depth pool, takes its newest
// result and renders the previous call's frame into out (the first call
// gives its own frame back). main: 0x801, 0x802 or 0x605; aux: those or
// 0x701, or null; out: main's size and format, and may share plane 0 with
// main (in-place). The blur percentage is clamped to 0..100 in the caller's
// block. VL_OK; VL_BAD_ARG for null arguments, other formats, an output
// unlike main, or a frame unlike the first frame's sizes; VL_UNSUPPORTED for
// a first main frame outside 9..16000 a side; VL_NO_MEMORY while the
// first frame's working images are incomplete (the next call retries), when
// the depth engine cannot be made with a calibration, or for the resize
// table; VL_MISSING_INPUT for a first frame without aux frame, or without
// calibration when no engine can be made; else the VideoFrameStatus codes or a
// failed depth job's status.
i32 VideoRefocus_ProcessFrame(VideoRefocusCtx* ctx, ImageFrame* main, const ImageFrame* aux, ImageFrame* out,
                              VideoFrameParams* params);
// The depth pool's task; the argument is the address of ctx->pstJobArg.
void VideoRefocus_DepthJob(void* argument);

// ---- render steps ----

// The ranges of a blurred frame from the focus level c0 and the front set
// (low L, high U, level spread s): c = c0 clamped into [L, U], the distances
// dU = U - c and dL = c - L, m = max(dU, dL) and, with r = U - L, the ranges
// stretched to at least s levels: M = max(m, s * m / r), A = max(dU, s * dU /
// r), B = max(dL, s * dL / r). Returns m (0: nothing to blur, the outputs
// other than c are then 0).
i32 VideoRefocus_BlurRanges(i32 c0, i32 low, i32 high, i32 spread, i32* c, i32* a, i32* b, i32* blurRange);
// The weight at or below which the stored luma is put back: min(M / 8, 50).
i32 VideoRefocus_RestoreThreshold(i32 blurRange);

// Median of the up to 5 x 5 window of the depth map around the focus point
// (main-frame pixels divided by scale, rounded).
u8 VideoRefocus_FocusLevelAtPoint(const ImageFrame* depth, i32 x, i32 y, f32 scale);
// Minimum of the depth map over the rectangle (main-frame pixels) mapped to
// the map's size; 255 for an empty range.
u8 VideoRefocus_FocusLevelInRect(const ImageFrame* depth, i32 mainWidth, i32 mainHeight, const i32 rect[4]);
// Defocus amount of every pixel around focus level c: the far side (above c)
// stretched to the near side's width when narrower, the near side capped at
// (max(a, b) * k) >> 4. Writes over the depth map's size.
void VideoRefocus_DefocusMap(const ImageFrame* depth, ImageFrame* out, i32 c, i32 a, i32 b, i32 k);
// Defocus amount to blur weight over a range m: a gentle start over the
// fraction b, a linear rise to the peak until the fraction a before the
// end, the peak beyond (64 at 0 %, 255 at 100 %).
void VideoRefocus_BuildBlurTable(u8 table[256], i32 percentage, i32 m, f32 a, f32 b);
// Half sharp and quarter images from a full frame (0x801, 0x802 or 0x605).
// VL_OK, or VL_NO_MEMORY when the kernels' job buffer cannot grow.
i32 VideoRefocus_BuildPyramid(VideoRefocusCtx* ctx, const ImageFrame* full);
// Doubles the half composed image into the output (0x801, 0x802 or 0x605;
// other formats are not written).
void VideoRefocus_ExpandToOutput(VideoRefocusCtx* ctx, ImageFrame* output);

// Renders the stored frame into the output with blur percentage p and focus
// point (x, y) (negative: none) from the front depth set. VL_OK; VL_NO_MEMORY
// when a kernel could not get its memory, and VL_BAD_ARG when the working
// images are missing or do not match the output: then the output holds a
// copy of the stored frame.
i32 VideoRefocus_RenderFrame(VideoRefocusCtx* ctx, ImageFrame* output, i32 p, i32 x, i32 y);

#endif
