// The render state of the bokeh renderer, its construction, the binding of the
// caller's frames, render initialisation ("RFIN"), the write-back into the
// caller's format and destruction.
//
// Sizes used by every render stage:
//   frame size w x h   the bound input frame;
//   work size W x H    w/2 x h/2; w/4 x h/4 with iQuarterSize; w x h with
//                      iFullSize or when the frame is narrower or lower than
//                      the disparity map (halving and quartering truncate);
//   chroma work size   W/2 x H/2, one interleaved byte pair per position;
//   disparity size     the 8-bit disparity map handed to RenderInit.
//
// A context serves the frames it was built for: RenderContext_CheckFormats
// answers RENDER_CONTEXT_STALE when a later render brings frames of another
// size or format, and the caller then destroys the context and builds a new
// one as on a first render.
#ifndef VORLUNE_REFOCUS_RENDER_RENDER_CONTEXT_H
#define VORLUNE_REFOCUS_RENDER_RENDER_CONTEXT_H

#include <opencv2/core.hpp>
#include <vector>

#include "common/worker_pool.h"
#include "platform/vl_types.h"
#include "refocus/render/bokeh_kernel.h"
#include "refocus/render/render_status.h"

// Render paths selected by iRenderMode.
enum RenderMode {
  RENDER_MODE_DFDS = 1,  // set-up default + art masks, MNDS, DFDS
  RENDER_MODE_DFTP = 2   // two-pass: set-up mode 2 + art masks, MNTP, DFTP
};

// Kernel shapes selected by iKernelShape.
enum RenderKernelShape { RENDER_SHAPE_DISC = 0, RENDER_SHAPE_ART = 4 };

struct RenderContext {
  i32 iLumaDiam;           // odd diameter of the largest luma kernel
  i32 iChromaDiam;         // odd diameter of the largest chroma kernel
  i32 iLumaKernelNum;      // iLumaDiam / 2
  i32 iChromaKernelNum;
  i32 aiSplitDiam[2];      // luma diameters of the two passes (mode 2)
  i32 aiSplitChromaDiam[2];
  i32 iMaskLevel;          // level of the last art-mask set-up
  i32 iBlurFloor;          // blur value at 15 % of the top (the focus level)
  i32 iBlurTop;            // top blur value (the full-blur level)
  i32 iNearRange;
  i32 iFarRange;
  u8 u8DispLow;            // 2 and 98 per-mille points of the disparity map
  u8 u8DispHigh;
  u8 u8BlurMax;            // largest value of the radius map
  i32 iShineLevel;         // 0..5
  i32 iShineThresh;        // 0..255 (the shine intensity)
  i64 iShineFlag;          // spot filter on
  std::vector<cv::Ptr<BokehKernel>> vecLumaKernels;    // radius i + 1 at i
  std::vector<cv::Ptr<BokehKernel>> vecChromaKernels;
  // Work images, owned (cv::Mat::create semantics).
  cv::Mat matLuma;             // H x W
  cv::Mat matChroma;           // H/2 x W/2, 2 channels, in uWorkFormat's order
  cv::Mat matGuide;            // disparity size, B,G,R
  cv::Mat matLumaSum;          // (H + D) x (W + D), i32: weighted luma
  cv::Mat matChromaSum;        // (H/2 + Dc) x (W/2 + Dc), i32 x 2
  cv::Mat matLumaWeightSum;    // size of matLumaSum, i32
  cv::Mat matChromaWeightSum;  // size of matChromaSum, i32
  cv::Mat matLumaOut;          // H x W: blurred luma
  cv::Mat matChromaOut;        // H/2 x W/2 x 2: blurred chroma
  cv::Mat matRadius;           // H x W: blur value per pixel (the level map)
  cv::Mat matShine;            // H x W: shine map
  cv::Mat matSpot;             // H x W
  cv::Mat matEdgeBand;         // H x W: soft band around depth edges (the mask map)
  cv::Mat matSplitSum16;       // (H + D - 1) x (W + D - 1), i16, mode 2
  cv::Mat matDispRefined;      // disparity size: the keep-sharp matte
  cv::Mat matBlend;            // H x W: the edge-exclusion map
  cv::Mat matDispNorm;         // disparity size: contrast-stretched map
  // Disparity size: the face refinement's body mask, level copy and smoothed
  // level, kept for the next render so that it finds their pages mapped.
  cv::Mat matRefineBody, matRefineLevel, matRefineSmooth;
  f32 fDispScale;
  ImageFrame* pstInImg;
  ImageFrame* pstOutImg;
  i64 iInIsCaller;             // 1: the caller's frame; 0: an owned 0x802 copy
  i64 iOutIsCaller;
  f32 fStrength;
  u32 uWorkFormat;             // 0x801 or 0x802
  i32 iFaceNum;
  i32* piFaceOrient;
  IntRect* pstFaceRect;
  WorkerPool* pstPool;
  i32 iRenderMode;
  i32 iKernelShape;
  cv::Mat matArtMask;
  cv::Mat matLargeDisc;
  i32 iArtDegree;
  i32 iBlurOption;
  i32 iBlurOption2;
  i64 iStageFlag;
  i32 iNearWeight;             // sixteenths of the near-side blur
  i32 iBlurCapTenths;
  i32 iRefineMode;             // the resolution flag of the stages (0)
  i32 iSpotHit;
  i32 iSpotLumaThresh;
  i32 iSpotAreaThresh;
  i32 iSpotCountThresh;
  i32 iSpotArea;
  i32 iSpotCount;
  f32 fShineA;                 // spot area fraction
  f32 fShineB;                 // blob area factor
  f32 fShineC;                 // blob maximum aspect
  f32 fShineD;                 // blob minimum fill
  i32 iShineE;                 // spot minimum area
  f32 fGammaBlend;
  i32 iMaxLevel;
  i64 iQuarterSize;
  // Grain-noise settings.
  i32 iNoiseMode;
  i32 iNoiseDetailThresh;
  i32 iNoiseDetailRadius;
  f32 fNoiseStrength;
  f32 fNoiseSparsity;
  i64 iNoiseWholeImage;
  i32 iNoiseFilterKind;
  i32 iPreSmooth;
  i64 iFullSize;
  cv::Mat* pMaskMats;          // art-mask images, side 2i + 3 at i
  i32 iMaskMatLast;
  cv::Mat matSpotOut;          // H x W, modes 1 and 2: spot map
  u32* puRecipTable;           // entry c = 2^22 / c
  cv::Mat matShineAux;         // wide-region map (stays empty)
  MemHandle hMemMgr;           // render arena
  void* pMemBlock;
  // The frames this context was built for (checked on later renders).
  u32 uBuiltInFormat;
  i32 iBuiltInWidth;
  i32 iBuiltInHeight;
  u32 uBuiltOutFormat;
  i32 iBuiltOutWidth;
  i32 iBuiltOutHeight;
  ImageFrame* pstOwnedIn;      // owned 0x802 copies (null when none)
  ImageFrame* pstOwnedOut;
  // Pre-smoothing never writes into a frame it was handed: the smoothed luma
  // lives in matInLuma (frame size) and pstInImg points at stInView, the
  // bound frame with its luma plane replaced by it.
  cv::Mat matInLuma;
  ImageFrame stInView;
};

// Engine values the render reads: what the still-image engine holds, with
// its creation defaults. The render driver copies them into the context.
struct RenderEngineState {
  i64 iShineFlag = 1;
  i32 iRenderMode = RENDER_MODE_DFTP;
  i32 iKernelShape = RENDER_SHAPE_DISC;
  i32 iArtDegree = 0;
  i32 iBlurOption = 0;
  i32 iBlurOption2 = 0;
  i64 iStageFlag = 1;
  i32 iNearWeight = 13;
  i32 iBlurCapTenths = 6;
  f32 fGammaBlend = 0.0f;
  i32 iMaxLevel = 100;
  i64 iQuarterSize = 0;
  i64 iFullSize = 0;
  i32 iPreSmooth = 0;
  i32 iShineLevel = 3;
  i32 iShineThresh = 64;
  f32 fStrength = 1.4f;
  i32 iNoiseMode = 0;
  i32 iNoiseDetailThresh = 3;
  i32 iNoiseDetailRadius = 2;
  f32 fNoiseStrength = 3.0f;
  f32 fNoiseSparsity = 0.0f;
  i64 iNoiseWholeImage = 1;
  i32 iNoiseFilterKind = 0;
  i32 iFaceNum = 0;
  i32* piFaceOrient = nullptr;
  IntRect* pstFaceRect = nullptr;
};

// Constructs ctx in place: empty images and kernel sets, diameters and counts
// 0, u8DispLow 0, u8DispHigh 255, u8BlurMax 255, shine 3 / 128, fDispScale
// 1.0, no frames (both caller flags 1), no faces, pool = the engine's pool,
// no mask images, no reciprocal table, no arena.
void RenderContext_Construct(RenderContext* ctx, WorkerPool* pool);

// Settings copied once, when the context is created: the shine flag, render
// mode, blur options, stage flag, near weight, cap, gamma blend, maximum level
// (halved rounding up in quarter mode), quarter and full-size flags and
// pre-smoothing.
void RenderContext_CopyCreationSettings(RenderContext* ctx, const RenderEngineState* st);
// Settings refreshed before every render: kernel shape, art degree, shine
// values, strength, faces and grain noise.
void RenderContext_CopyRenderSettings(RenderContext* ctx, const RenderEngineState* st);

// Binds the input and output frames (once per context). 0x801/0x802 frames
// are bound directly; 0x201/0x204 get an owned 0x802 copy (the input is
// converted into it). The input may also be 0x501 (RenderInit refuses it).
// RENDER_OK, RENDER_UNSUPPORTED for other formats (and a 0x501 output, which
// the renderer cannot write), RENDER_NO_MEMORY, or ImgOp_FrameAlloc's status.
i32 RenderContext_BindImages(RenderContext* ctx, ImageFrame* in, ImageFrame* out);

// Later renders: RENDER_CONTEXT_STALE (nothing rebound) when either frame's
// format, width or height differs from the frames the context was built for;
// otherwise rebinds 0x801/0x802 frames (setting their caller flags), smooths
// the bound input again (RenderContext_PreSmooth) and returns its status.
// Owned copies of 0x201/0x204 frames stay bound, and the work images keep
// what the first render made of its input: a context re-renders one picture
// with new settings.
i32 RenderContext_CheckFormats(RenderContext* ctx, ImageFrame* in, ImageFrame* out);

// Pre-smoothing of the bound two-plane input by iPreSmooth: 1 the 1-2-1
// binomial, 2 the 1-4-6-4-1 binomial, 3 the wide seven-tap filter (pool, 8
// bands), other values none. The smoothed luma goes into matInLuma and the
// bound input becomes stInView (once per binding: a second call keeps it);
// the frame that was bound, the caller's own included, is left as it is. Every stage of the render reads the input
// through pstInImg, so all of them see the smoothed luma. RENDER_OK,
// RENDER_NO_MEMORY.
i32 RenderContext_PreSmooth(RenderContext* ctx);

// Render initialisation, the pre-smoothing included. RENDER_BAD_ARG without a
// bound input or disparity map, RENDER_UNSUPPORTED for an input other than
// 0x801/0x802 or a work size below 2 x 2, RENDER_NO_MEMORY.
i32 RenderInit(RenderContext* ctx, cv::Mat* disp, u8 dispLow, u8 dispHigh, i32 refineMode);

// Converts an owned output copy into the caller's 0x201/0x204 frame; nothing
// for 0x801/0x802. RENDER_OK, RENDER_UNSUPPORTED for other formats.
i32 RenderContext_WriteOutput(RenderContext* ctx, ImageFrame* out);

// Releases everything the context owns (not the context's own memory).
void RenderContext_Destroy(RenderContext* ctx);
// Releases pMaskMats.
void RenderContext_ReleaseMaskMats(RenderContext* ctx);

// Sizes and creates the render arena hMemMgr (RENDER_NO_MEMORY on failure).
i32 RenderArena_Create(RenderContext* ctx, cv::Mat* disp);
// The arena size RenderArena_Create takes for these sizes (bytes).
size_t RenderArena_Bytes(const RenderContext* ctx, i32 dispRows, i32 dispCols);

// Work size of a w x h frame for this context's flags and a disparity map of
// dispW x dispH.
void RenderContext_WorkSize(const RenderContext* ctx, i32 w, i32 h, i32 dispW, i32 dispH, i32* W, i32* H);

#endif
