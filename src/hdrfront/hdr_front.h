// The multi-frame HDR front end's context and its lifecycle.
//
// HdrFrontContext holds every table, grid, work frame and measure of one
// shot of two or three exposures, and the two-frame engine's context. It is
// one zero-filled block from the caller's MemHandle; every buffer an
// operation obtains is owned by the context and freed through that handle.
// Frame-indexed fields hold entries for frame index 0, 1 and 2.
//
// Calling order: HdrFront_Create; fill the caller-supplied tables
// (HdrFrontTables_Attach does it from the generated tables); per shot
// HdrFront_PrepareFrames then one process call; HdrFront_Destroy.
//
// Field-name map. The three-frame stages, the grid-row helpers and the
// registration variants name some of these fields by role; each role name
// below is the same field as the context name after the arrow (no alias is
// declared). Fields that only those stages use keep the role name and are
// declared in the last group of the struct.
//   curve8to12              -> pu16Linear
//   frameCurve[3]           -> apu16FrameCurve[3]
//   matchLutA, matchLutB    -> apu8ToRefLut[0], apu8ToRefLut[1]
//   frameCount              -> iFrameCount
//   modeWord                -> uMode
//   frames                  -> pSrcFrames
//   frameSlotRef            -> iRefIdx
//   frameWidth, frameHeight -> iSrcWidth, iSrcHeight
//   cellWidth, cellHeight   -> iCellW, iCellH
//   grid32Cols, grid32Rows  -> iGridCols, iGridRows
//   grid32PadCols, grid32PadRows -> iGridColsPad, iGridRowsPad
//   overlapRect             -> iValidLeft, iValidTop, iValidWidth, iValidHeight
//   workRect                -> stFullRect
//   workRowLen              -> iRowWidth
//   splitRow                -> iBandRowLimit
//   alignShifts (alignShiftX, alignShiftY = entries 0, 1) -> aiShift (as 6 i32)
//   globalShift (dxA, dxB, dyA, dyB) -> stGridShift
//   blockShiftDxA, blockShiftDxB -> api32DispX[0], api32DispX[1]
//   blockShiftDyA, blockShiftDyB -> api32DispY[0], api32DispY[1]
//   histLuma, histPlane1, histPlane2 -> apu32Hist, apu32Hist2, apu32Hist3
//   cellPlanes (12 bordered cell planes) -> pu16Grid
//   blockWork0, blockWork1  -> pBlockWork[0], pBlockWork[1]
//   progress                -> uProgress
//   HdrFront_GridAlignStage (the chroma grid stage's last call)
//                           -> HdrFuse_RegridStage (same operation)
//   frameGain[3]            -> aiExpGain[3]
//   the seven geometry values -> aiStageConst[7]:
//     [0] blockSize 256, [1] warpOffset 128, [2] warpCellMask 127,
//     [3] warpCellShift 8, [4] warpFracShift 12, [5] warpWholeShift 16,
//     [6] cellsPerBlock 8
#ifndef VORLUNE_HDRFRONT_HDR_FRONT_H
#define VORLUNE_HDRFRONT_HDR_FRONT_H

#include "hdr/hdr_convert.h"
#include "hdrpipe/hdr_engine.h"
#include "hdrfront/tone/hdr_tone_fields.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status codes of the front end.
enum HdrFrontStatus {
  HDRF_OK = 0,
  HDRF_ERR_ARG = 2,
  HDRF_ERR_FORMAT = 3,      // output merge only, never reported to the caller
  HDRF_ERR_NOMEM = 4,
  HDRF_DEFERRED_ALIGN = 5,  // an alignment flag or a shift over 64
  HDRF_STOPPED = 6,         // the progress callback answered 6
  HDRF_ALIGN_FAILED = 23,
  HDRF_BAD_BRIGHT_SLOT = 24
};

// Progress callback: (progress, 0, user) -> 6 stops the running call.
typedef i32 (*HdrProgressFn)(u32 progress, i32 reserved, void* user);

// Left, top, width, height.
typedef struct HdrWorkRect {
  i32 left;
  i32 top;
  i32 width;
  i32 height;
} HdrWorkRect;

// Four i32 (left, top, right, bottom).
typedef struct HdrFrontRect {
  i32 left;
  i32 top;
  i32 right;
  i32 bottom;
} HdrFrontRect;

struct HdrFeatureSet;
struct FaceInfo;

#define HDRF_STAGE_CONST_COUNT 7
#define HDRF_LEVELS 8
#define HDRF_SLOTS 8

typedef struct HdrFrontContext {
  const u16* pu16Linear;           // 256: 8-bit luma code -> 12-bit linear (caller table)
  const void* pHistCurveTabA;      // tables of the histogram curve builder
  const void* pHistCurveTabB;
  const u8* pu8GridCurve;          // 4096: grid remap (caller table)
  u16* pu16RefCurve;               // 256
  u16* pu16DarkCurve;              // 256
  const void* pGainFamilyTab;      // table of the gain families
  u32 uMode;                       // mode word given at creation
  i32 iFrameCount;                 // 2 or 3
  const u16* pu16CurveLut;         // 256 (caller table)
  const i32* pi32Recip;            // round(32768 / n) (caller table)
  u16* apu16FrameCurve[3];         // 4096 each
  i32 iSrcWidth, iSrcHeight, iSrcPitch;
  i32 iCellW, iCellH;              // 32
  i32 iGridCols, iGridRows;        // (W + 31) >> 5, (H + 31) >> 5
  i32 iDispCols, iDispRows;
  i32* api32DispX[3];
  i32* api32DispY[3];
  i32 iGridColsPad, iGridRowsPad;  // iGridCols + 2, iGridRows + 2
  i32 aiShift[3][2];               // (dx, dy) per frame in input pixels
  i32 iGreyBits;                   // depth of pWorkGrey16's samples, set by the fusion
  u16* pu16Grid;                   // 12 planes of iGridColsPad x iGridRowsPad
  void* pRunBufA;                  // released with the per-run buffers
  void* pRunBufB;
  i16* pi16GainGrid;               // caller tables of the gain-table stage
  i16* pi16GainGridSrc;
  i16* pi16GridAux;
  u16* apu16MaskPlane[4];
  u16* pu16GhostCopyC;
  u16* pu16GhostCopyA;
  u16* pu16GhostCopyB;
  u16* pu16GhostCopyD;
  u32 auSearchOpt[3];
  u32* apu32Hist[3];               // owns one block of 3 x 256 bins per frame
  u32* apu32Hist2[3];              // inside apu32Hist[i]'s block
  u32* apu32Hist3[3];
  i32 iChromaStatWordA;
  i32 aiChromaStatA[3];
  i32 aiChromaStatB[3];
  i32 iChromaStatWordB;
  u16* pu16ToneCurve12;            // caller tone tables
  u8* pu8CurveTableA;
  u8* pu8CurveTableB;
  i32 iContrastKey, iTableKey;
  u8* pu8ToneCurve8;
  i32 iMaskOn;
  void* apCarry[3][2];             // carry blocks of the band passes
  u8* apu8OutPlane[6];
  i32 iRowWidth, iChromaRowWidth, iHalfWidth;
  u16* pu16GainRing;
  u16* pu16GainRingA;
  u16* pu16GainRingB;
  i32 iDarkIdx, iBrightIdx, iRefIdx;
  u8* pBlockWork[2];               // buffers of the block searches
  i32 iValidLeft, iValidTop, iValidWidth, iValidHeight;
  i32* api32LevelGrid0[HDRF_LEVELS];
  i32* api32LevelGrid1[HDRF_LEVELS];
  i32* api32LevelGrid2[HDRF_LEVELS];
  i32* api32LevelGrid3[HDRF_LEVELS];
  u8* apu8ToRefLut[2];             // slot curves: frame -> reference brightness
  u8* apu8FromRefLut[2];           // slot curves: reference -> frame brightness
  u32 uProgress;
  i64 lDeferredStatus;             // 5 or 23, returned at the end of a process call
  f64 adSetting[3];
  void* pHistCurveOutA;
  void* pHistCurveOutB;
  i32 aiHistCurveOut[2];
  HdrWorkRect stFullRect;          // 0, 0, W & ~7, H & ~1
  u32 auStatWord[2];
  u32 uBrightLimit, uDarkLimit;
  u32 auGhostWord[2];
  i32 iLutShiftA, iLutShiftB;
  i32 iGammaFlag, iLevelMode;
  i32 iContrastBoostA, iContrastBoostB;
  i32 iRemapMode, iBandRowLimit;
  u16* pu16GainLutA;
  f64 adExpRatio[3];
  i32 aiExpGain[3];                // round(adExpRatio[i] * 1024)
  i32* api32DispStepX[3];
  i32* api32DispStepY[3];
  void* apRowBuf[7][HDRF_LEVELS];  // apRowBuf0 .. apRowBuf6
  i32 aiStageConst[HDRF_STAGE_CONST_COUNT];
  u8* apu8RefOutPlane[3];
  u16* apu16MergeRows3[HDRF_SLOTS];
  u16* apu16MergeRows1[HDRF_SLOTS];
  i32 aiToneRecord[2];
  i32 iTableBoost, iToneLevel, iGammaLevel;
  i32 iValidTopC, iValidLeftC, iValidBottomC, iValidRightC;
  u16* pu16GainLutB;
  u8* pu8WeightDark;
  u8* pu8WeightBright;
  u8* pu8WeightRef;
  u8* pu8EdgeWeight;
  u8* pu8WeightDarkSaved;
  u8* pu8WeightBrightSaved;
  u8* pu8WeightRefSaved;
  void* pu16GhostGridA;
  void* pu16GhostGridB;
  void* pu16GhostGridC;
  i32 iBrightLow, iDarkHigh;
  u8* pu8DiffDarkSaved;
  u8* pu8DiffBrightSaved;
  i32 iPlaneW, iPlaneH, iPlanePitch;
  i16* pi16CorrRef;
  i16* pi16CorrDark;
  i16* pi16CorrBright;
  i16* api16CorrExtra[6];
  i16* pi16CoefA;
  u32* pu32CoefB;
  i32 iBrightGhostOut, iGhostLevel, iHighlightLevel, iGhostRefBrightCells;
  i32 iBrightGhostLowCells, iGhostCoverage, iGhostSatFlag, iGhostDarkBlack;
  i32 iDetailFlag;
  i32 iGhostDone;
  HdrBayerGains stFallbackGains;
  ImageFrame* pBlurDark;
  ImageFrame* pBlurRef;
  ImageFrame* apWorkCopy[3];       // brightness-matched, aligned work frames
  ImageFrame* apWorkFrame[3];      // input frames reduced by 8, 0x604
  ImageFrame* pWorkYuv;            // 0x604 of (W / 16) * 2 x (H / 16) * 2
  ImageFrame* pWorkGrey16;         // 0xC01, same size
  ImageFrame* pSrcFrames;          // the caller's frames, or astConv802
  i32 stGridShift[4];              // dxA, dxB, dyA, dyB
  u8* apu8GhostGrid[4];
  i32 iGhostStage;
  u32 uGhostDrop;
  void* apu16MergeRow[11][HDRF_SLOTS];
  u8* pu8GhostMaskDark;
  u8* pu8GhostMaskRef;
  u8* pu8GhostMaskBright;
  u8* pu8GhostMaskBrightLow;
  u8* pu8GhostMaskAny;
  i64 lGhostBrightAny, lGhostRefAny;
  u8* pu8GhostSoftRef;
  u8* pu8GhostSoftBrightLow;
  u8* pu8GhostSoftAny;
  i32 iFaceCount;
  ImageFrame* pFaceMask;
  i64 lFaceOnRef;
  ImageFrame* pFaceBoxMask;
  u32 uFaceMinLuma;
  i64 lKeepRefInput;
  i32 iAlignSlotMode;              // 1: slots by role (dark 0, bright 1); else by index
  struct HdrFeatureSet* pFeatures;
  ImageFrame* pAlignWork;
  i32 iFeatureCount, iFeatLevels;
  f32 fGlobalShiftX, fGlobalShiftY;
  u8* pu8FeatBuf;
  u8* apu8FeatPart[3];             // three pointers into pu8FeatBuf
  u8* apu8AlignBuf512[5];
  HdrFrontRect rcWarpValid[3];
  u32 auAlignFlag[3];
  f32* apfPtX[3];                  // 512 bytes each
  f32* apfPtY[3];                  // 512 bytes each
  u32* apuPtScore[3];              // 2048 bytes each
  void* apPtExtra[3][3];           // 2048 bytes each
  i32 iMovingPoints;
  ImageFrame* apBayerWork[4];      // two 0xE01 and two 0x701 of input size
  i32 iBayerMode;
  HdrBayerGains astBayerGains[3];
  i16* pi16WeightRef;
  i16* pi16WeightDark;
  i16* pi16WeightBright;
  u8* pu8SatLinkMask;
  i16 i16SceneAux;
  i16 i16SceneCode;
  ImageFrame astConv802[3];        // NV21 copies of 0x501 input frames
  struct FaceInfo* pFaceInfo;
  i32 iDetectFaces;
  u8* pu8BrightMask;
  i32 iBrightRegions;
  HdrContext* pEngine;

  // Fields only the three-frame stages, grid rows and registration variants
  // name (role names).
  const u8* curve12to8;            // 4096: 12-bit level -> 8 bits
  const u8* bitCountTable;         // 256: set bits of the index
  const u16* refMapLut;            // 256
  const u16* lumaMapA;             // 256
  const i16* modelBlendA;          // 256
  const u16* toneLut;              // sections A, B, reference, weight, then normalisation
  const u16* fineToneLut;
  const u8* lumaOutTable;          // 4096
  const u8* chromaOutTable;        // 8192
  i32 frameSlotA, frameSlotB;
  i32 blockGridWidth, blockGridHeight;
  i32 alignSampleMode, alignCodeBitmaps, blockLevels;
  i32 alignThresholds[6];
  i32 shiftAccum[8];
  u32 clipMode;
  i32 largeShiftParam;
  i32 warpGridStride;
  const i32* warpPosX[3];
  const i32* warpPosY[3];
  const i32* warpSlopeX[3];
  const i32* warpSlopeY[3];
  i32 histDivisor;
  i32 curveA[3], curveB[3];
  i32 curveSet;
  i16* tileMin;
  i16* tileMax;
  u32* kernelScratchA;             // 256
  u32* kernelScratchB;             // 256
  i32 blockWork0Used, blockWork1Used;
  i32 crop0[4], crop1[4];          // xStart, xEnd, yStart, yEnd
  i16* tileBufs0[5];
  i16* tileBufs1[5];
  i16* tileOut0[3];
  i16* tileOut1[3];
  i32 fuseThresholds[7];
  i64 fuseMode;                    // 5: the result is the reference alone
  i32 fuseOverride, toneParam, refillRefBorder, ghostModeB, ghostLockA;
  i32 darkScene, dimTopA, darkFrameA;
  u32 ghostGate;
  i32 expShift;                    // 0..2
  const i16* weightGridRef;
  const i16* weightGridA;
  const i16* weightGridB;
  const i16* highlightGrid;
  const i16* shadowOffsetGridA;
  const i16* corrGridAux;
  const i16* highlightOffsetGrid;
  const i16* refChromaGrid0;
  const i16* refChromaGrid1;
  const i16* chromaOffsetGrid0;
  const i16* chromaOffsetGrid1;
  i32 guardEnabled;
  const i16* gainGrid;
  const u16* gainGridLut;
  i32 gainGridStride, gainGridRows;
  i32 fineMapMode, fineMapW, fineMapH, fineMapPitch;
  const i16* fineGrid0; const i16* fineGridA0; const i16* fineGridB0;
  const i16* fineGrid1; const i16* fineGridA1; const i16* fineGridB1;
  const i16* fineGrid2; const i16* fineGridA2; const i16* fineGridB2;
  const i16* fineSlopeGridA;
  const i32* fineBaseGridA;
  const i16* fineWeightMapRef;
  const i16* fineWeightMapA;
  const i16* fineWeightMapB;
  i16* bayerWeightGridRef;
  i16* bayerWeightGridA;
  i16* bayerWeightGridB;
  i32 bayerGridW, bayerGridH;
  const u32* bayerWeightNorm;
  i32 bayerValidRect[4];
  i32 blackLevel;
  i16* corrRows[HDRF_SLOTS];
  i16* warpRow[HDRF_SLOTS];
  i16* weightRowRef[HDRF_SLOTS];
  i16* weightRowA[HDRF_SLOTS];
  i16* weightRowB[HDRF_SLOTS];
  i16* highlightRow[HDRF_SLOTS];
  u32* runsA[HDRF_SLOTS];
  u32* runsB[HDRF_SLOTS];
  i32 runCountA[HDRF_SLOTS];
  i32 runCountB[HDRF_SLOTS];
  u32* segBounds[HDRF_SLOTS];
  u32* segStates[HDRF_SLOTS];
  u16* gainRow[HDRF_SLOTS];
  u16* refMappedRow[HDRF_SLOTS];
  i16* fineRow0[HDRF_SLOTS]; i16* fineRowA0[HDRF_SLOTS]; i16* fineRowB0[HDRF_SLOTS];
  i16* fineRow1[HDRF_SLOTS]; i16* fineRowA1[HDRF_SLOTS]; i16* fineRowB1[HDRF_SLOTS];
  i16* fineRow2[HDRF_SLOTS]; i16* fineRowA2[HDRF_SLOTS]; i16* fineRowB2[HDRF_SLOTS];
  i16* fineSlopeRowA[HDRF_SLOTS];
  i32* fineBaseRowA[HDRF_SLOTS];
  u8* outLuma;
  u8* outChroma;
  u8* outChromaV;
  u16* ringLuma[HDRF_SLOTS];
  u16* ringChroma[HDRF_SLOTS];
  u16* ringChromaV[HDRF_SLOTS];
  u16* resultLumaOdd; u16* resultLumaEven;
  u16* resultChromaOdd; u16* resultChromaEven;
  u16* resultChromaVOdd; u16* resultChromaVEven;
  u16* firstBlockLuma;
  u16* firstBlockChroma;
  u16* firstBlockChromaV;
  i32 toneSettings[12];            // [7] shadow, [8] brightness %, [9] highlight, [10] contrast
  i32 quarterW, quarterH;
  const u8* quarterMap[3];

  void* pToneBlock;                // the four tone buffers of HdrFrontTables_Attach
  HdrToneFields stTone;            // curve routines and tone maps (tone/hdr_tone_fields.h)
  u8* pu8LevelMap;                 // level map with a one-cell border (iGridCols + 2) x (iGridRows + 2)
  f64* pdLevelTable;               // 255 level values of the level map
  f64 dHighlightLevel;             // highlight level of the last level map
  void* pGainGridBlock;            // neutral gain grids (HdrFrontTables_AttachGainGrids)
  void* pResult16Block;            // 16-bit result planes of the gain-grid driver (kept until its next run)
  u32 uResult16Mine;               // result fields that block set (bit order of output/hdr_slot_rows.cpp)
} HdrFrontContext;

// Obtains and zeroes the context, creates the engine context and gives both
// the mode word. 4: no context; an engine failure frees the context, clears
// *out and returns the engine's status.
i32 HdrFront_Create(MemHandle mem, u32 mode, HdrFrontContext** out);

// Destroys the engine context and frees the front context: the engine's
// status (0, or 21 for an invalid engine context); 4 for a null context.
// Per-run buffers are released first.
i32 HdrFront_Destroy(MemHandle mem, HdrFrontContext* ctx);

// Grid geometry and the per-run buffers and work images for frames like
// `first`. 4 on memory failure (what was obtained stays owned).
i32 HdrFront_AllocBuffers(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* first);

// Frees every per-run buffer and work image (each cleared); never the
// context, the engine context or the caller-supplied tables. 4 for null.
i32 HdrFront_ReleaseBuffers(MemHandle mem, HdrFrontContext* ctx);


// Prepares a shot of 1 to 3 frames of one format and size: work frames by 8,
// histograms, brightness grids, exposure ratios and gains, reference choice,
// reference keypoints, alignment of the darkest and brightest frame. 2 for
// bad frames or count; a step's failure status at once.
i32 HdrFront_PrepareFrames(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames, i64 frameCount,
                           HdrProgressFn progress);
// Histogram and brightness grid plane frameIndex of a 0x604 work frame; the
// ratio 880.64 / linear mean, at most 16, 32 for a mean of 0 or less. The grid
// is skipped when pu16Grid is missing (the prepare step answers 4 for that).
double HdrFront_MeasureExposure(HdrFrontContext* ctx, const ImageFrame* work, u32 hist[256], i32 frameIndex,
                                const u16 linear[256]);
// Ratio of a linear mean: 880.64 / mean capped at 16; 32 when mean <= 0.
double HdrFront_WorkRatio(double mean);
// Frame roles from the exposure ratios of 2 or 3 frames (reference, brightest,
// darkest; any other count makes frame 0 all three). With three frames where
// frame 1 is the darkest and r0 == r2, tieToFirst non-zero makes frame 0 the
// reference, zero makes frame 2 the reference. 2 for a null argument.
i32 HdrFront_ChooseRoles(HdrFrontContext* ctx, const double ratios[], i32 count, i32 tieToFirst);
// Roles for the work frames (ties to the first, see above); two frames also
// set uGhostDrop to 2. frameSlotA and frameSlotB take the darkest and the
// brightest frame.
i32 HdrFront_ChooseReference(HdrFrontContext* ctx, const double ratios[], i64 count);
i32 HdrFront_AllocFeatureBuffers(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* refCopy);
i32 HdrFront_DetectFeatures(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* refCopy);

// Full-resolution statistics (every 8th pixel of every 8th row).
double HdrFront_LumaStatsPacked(MemHandle mem, u32 hist[256], const u16 linear[256], const u8* luma, i32 W, i32 H,
                                i32 pitch, u16* grid, i32 C, i32 R);
double HdrFront_LumaStatsPlanar(MemHandle mem, u32 hist[256], const u16 linear[256], const u8* luma, i32 W, i32 H,
                                i32 pitch, u16* grid, i32 C, i32 R);
double HdrFront_LumaHistPacked(MemHandle mem, u32 hist[256], const u16 linear[256], const u8* luma, i32 W, i32 H,
                               i32 pitch);
double HdrFront_FrameStats(HdrFrontContext* ctx, const ImageFrame* frames, i32 frameIndex, const u16 linear[256]);
void HdrFront_ChromaHistograms(MemHandle mem, HdrFrontContext* ctx, u32* histA[3], u32* histB[3],
                               const u8* const luma[3], const u8* const chromaA[3], const u8* const chromaB[3], i32 W,
                               i32 H, i32 pitch0, i32 pitch1, i32 pitch2, u32 format);
void HdrFront_ChromaGridsPlanes(HdrFrontContext* ctx, const u8* const luma[3], const u8* const chromaA[3],
                                const u8* const chromaB[3], i32 W, i32 H, i32 pitch0, i32 pitch1, i32 pitch2,
                                u32 format, u16* gridA, u16* gridB, i32 C, i32 R, i32 frameIndex);
void HdrFront_ChromaGrids(HdrFrontContext* ctx, const ImageFrame* frames, i32 frameIndex, u16* gridA, u16* gridB);
// Roles for the full-size frames (ties to frame 2, see HdrFront_ChooseRoles).
i32 HdrFront_ChooseReferenceFull(HdrFrontContext* ctx, const double ratios[], i32 count);
i32 HdrFront_BuildFrameCurve(MemHandle mem, u16 curve[4096], double ratio);
// Negative samples count in bin 0.
i32 HdrFront_Hist16(MemHandle mem, const ImageFrame* image, u32 hist[256], i32 bits);
i32 HdrFront_Hist10Split(MemHandle mem, const ImageFrame* image, u32 hist[256]);

// Alignment of frame k to the reference and its helpers.
i32 HdrFront_AlignFrame(MemHandle mem, HdrFrontContext* ctx, i32 k, HdrProgressFn progress, void* user);
i32 HdrFront_CheckCentreShift(MemHandle mem, HdrFrontContext* ctx, i32 k, const IntRect* rect,
                              HdrProgressFn progress, void* user);
i32 HdrFront_ReleaseAlignBuffers(MemHandle mem, HdrFrontContext* ctx);
// Bracket suggestion and its histogram operations.
i32 HdrFront_LumaHistogram(MemHandle mem, const ImageFrame* frame, u32 hist[256]);
i32 HdrFront_LumaLevels(const ImageFrame* frame, const u32 hist[256], i32* high, i32* low);
i32 HdrFront_LumaShares(const ImageFrame* frame, const u32 hist[256], i32* bright, i32* dark);
i32 HdrFront_SuggestBracket(MemHandle mem, const ImageFrame* preview, i32 out[3], i32* frameCount);
i32 HdrFront_SuggestBracketEx(MemHandle mem, const ImageFrame* preview, i32 minOffset, i32 maxOffset, i32 steps,
                              i32 out[3], i32* frameCount);
// Two frames straight to the engine; on failure with NV21 output, input
// frame 0 is copied into outputs[outIndex] (rows both frames hold).
i32 HdrFront_ProcessOneShot(MemHandle mem, HdrFrontContext* ctx, const ImageFrame* inputs, i32 count,
                            ImageFrame* outputs, i32 outIndex, const i64 param[7], i64 unused, u64 engineA,
                            u64 engineB, struct FaceInfo* faces, i32 detectFaces);
// Frame roles, chroma grids of the reference and darkest frame (planes 3, 4,
// 8, 9), whole-frame shifts for the grid stages (5 deferred above 64), then
// the grid alignment stage (gridStage; the plain form runs
// HdrFuse_RegridStage, the stage that starts from stGridShift).
i32 HdrFront_ChromaGridStageEx(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames,
                               i32 (*gridStage)(MemHandle, HdrFrontContext*));
i32 HdrFront_ChromaGridStage(MemHandle mem, HdrFrontContext* ctx, ImageFrame* frames);

// Translation of curPatch against refPatch (patches laid out with pitch =
// width and room for 3 x width x height bytes each) by the bitmap search;
// the progress callback is called by the search. 0, 4, 6, or the search's
// other status.
i32 HdrFront_PatchShiftSearch(MemHandle mem, HdrFrontContext* ctx, const u8* refPatch, const u8* curPatch, i32 zero0,
                              u32 format, i32 zero1, i32 refW, i32 refH, i32 refPitch, i32 curW, i32 curH,
                              i32 curPitch, i32* dx, i32* dy, i32* out3, i32* out4, i32* out5, i32 mode, i32 zero2,
                              HdrProgressFn cb, void* user);
// Slots of frame k: LUT slot and displacement-grid slot.
void HdrFront_AlignSlots(const HdrFrontContext* ctx, i32 k, i32* lutSlot, i32* gridSlot);
i32 HdrFront_MotionGridFromField(MemHandle mem, HdrFrontContext* ctx, i32 k, HdrProgressFn progress, void* user);
void HdrFront_FitLineInPlace(float* v, i32 n);

#ifdef __cplusplus
}
#endif

#endif  // VORLUNE_HDRFRONT_HDR_FRONT_H
