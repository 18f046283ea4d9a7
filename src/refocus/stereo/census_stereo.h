// Census stereo matcher: the CDM driver, the matcher object interface and the
// final pass that widens the reduced-grid maps back to view size as 8-bit
// disparities.
//
// The driver takes exactly CensusStereo_WorkSize bytes from its memory
// handle: its own block (the reduced-grid copies and the index tables) and
// one arena holding the rest, over which it runs the matcher with a private
// memory manager. So a manager over a block of exactly that size serves a
// run and one that is any smaller fails with VL_NO_MEMORY.
#ifndef VORLUNE_REFOCUS_STEREO_CENSUS_STEREO_H
#define VORLUNE_REFOCUS_STEREO_CENSUS_STEREO_H

#include <opencv2/core/core.hpp>

#include "calib/point_pair.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

// Inputs of the prior-guided level (level 4), handed on unchanged to the
// object's level-4 extension. Ignored at every other level.
typedef struct CensusStereoLevel4Inputs {
  const void* pPriorSwitch;   // non-null: the prior is used
  const void* pPrior2Switch;  // second switch, stored
  i32 iRefineType;            // 1 or 2 picks the refinement form; others run none
  const i32* piRects;         // two rectangles (left, top, right, bottom), or null
  i32 iAngle;                 // their rotation: 0, 90, 180 or 270
  cv::Mat image1;             // prior plane source (8-bit)
  cv::Mat image2;             // handed to the fusion
  cv::Mat image3;             // prior disparities, whole pixels
  cv::Mat image4;
  const void* pRefineRecord;  // 24-byte refinement record, or null
  f64 dScale;                 // K
  f64 dOffset;                // start value of the prior's offset
} CensusStereoLevel4Inputs;

// Working memory of the matcher for a rows x cols view, in bytes. VL_BAD_ARG
// for a null params or out; else *out = 0 first, then VL_BAD_ARG for a mode
// other than 1, 2, 3, 7, 8, a level outside 1..5, fewer than one row or
// column or a negative reduced grid, VL_UNSUPPORTED for a side above 65536 or
// a size the 32-bit count cannot hold (2^31 bytes and more), else VL_OK.
// At levels 2 and 3 the size includes the cost volume and, at level 3, the
// aggregated volume (for up to 128 disparities), which those levels take
// from the matcher's memory rather than from the process heap.
i32 CensusStereo_ModeWorkSize(i32 rows, i32 cols, const CensusStereoParams* params, u32* out);

// Bytes the CDM step needs from its memory manager (rounded up to the
// manager's 16-byte granule); 0 for a null params and for views the step
// cannot serve (as CensusStereo_ModeWorkSize refuses them, whatever the
// mode and level, or a total of 2^31 bytes and more).
u32 CensusStereo_WorkSize(i32 rows, i32 cols, const CensusStereoParams* params);

// Matches the rectified main view (NV21 luma and chroma, H x W) against the
// auxiliary grey view, the main view lying at region inside it, and writes
// four view-size outputs: 8-bit disparity, 8-bit raw disparity (one pitch),
// confidence (u32, pitch in elements) and guard. The disparity window is
// chosen from the bounds (whole pixels) and written into params, *outCount
// and *outMargin before matching. VL_OK; VL_BAD_ARG for a null argument, an
// empty view or reduced grid, a pitch below its row (luma W, chroma W
// rounded up to even, auxiliary auxCols, outputs W) or inputs the matcher
// rejects; VL_UNSUPPORTED for a view CensusStereo_WorkSize cannot size (then
// nothing at all is written) or a mode the point-pair check refuses;
// VL_NO_MEMORY. On failure the outputs are untouched. The aggregation
// stages' arenas (beyond the step's working size) come from aggregationMem,
// 0 for the process heap.
i32 CensusStereo_Run(WorkerPool* pool, MemHandle mem, const u8* luma, i32 lumaPitch, i32 H, i32 W,
                     const u8* chroma, i32 chromaPitch, const u8* aux, i32 auxPitch, i32 auxRows, i32 auxCols,
                     const IntRect* region, const CensusStereoLevel4Inputs* level4, i32 lower, i32 upper,
                     i32* outCount, i32* outMargin, const PointPair* pairs, i32 pairCount, u8* outDisp,
                     u8* outRawDisp, i32 dispPitch, u32* outConf, i32 confPitch, u8* outGuard, i32 guardPitch,
                     CensusStereoParams* params, MemHandle aggregationMem = 0);

// The matcher interface: one object made, fed, run, read out into the four
// reduced-grid destinations (Hs x Ws, pitch Ws) and destroyed. bypass set
// skips the point-pair stage. The first failing status, or VL_OK.
i32 CensusStereo_RunMatcher(WorkerPool* pool, MemHandle mem, const u8* luma, i32 lumaPitch, i32 H, i32 W,
                            const u8* chroma, i32 chromaPitch, const u8* aux, i32 auxPitch, i32 auxRows,
                            i32 auxCols, const IntRect* region, const CensusStereoLevel4Inputs* level4, i32 lower,
                            i32 upper, i32* outCount, i32* outMargin, const PointPair* pairs, i32 pairCount,
                            const CensusStereoParams* params, i16* redDisp, i16* redRawDisp, u16* redConf,
                            u8* redGuard, i32 Hs, i32 Ws, u64 bypass, MemHandle aggregationMem = 0);

// The disparity window for the bounds: margin = clamp(15 - lower, 0, 60),
// count from margin + upper in steps of 16 (32 .. 128), dmin = -margin.
void CensusStereo_ChooseWindow(i32 lower, i32 upper, i32* dispMin, i32* dispNum, i32* margin);

// Matcher object.
i32 CensusStereo_Create(CensusStereoCtx** out, MemHandle mem, i32 level);
i32 CensusStereo_Destroy(CensusStereoCtx** ctx);
i32 CensusStereo_SetBounds(CensusStereoCtx* ctx, i32 lower, i32 upper);
i32 CensusStereo_SetPointPairs(CensusStereoCtx* ctx, const PointPair* pairs, i32 count);
i32 CensusStereo_SetPairBypass(CensusStereoCtx* ctx, u64 value);
// Level-4 inputs into the extension (level-4 objects only; VL_BAD_ARG
// otherwise).
i32 CensusStereo_ExtSetInputs(CensusStereoCtx* ctx, i32 H, i32 W, const CensusStereoLevel4Inputs* in, i32 lower,
                              i32 upper, i32* outCount, i32* outMargin, const PointPair* pairs, i32 pairCount);
// Copy count elements of a map after a match; VL_BAD_ARG when count is not the
// reduced pixel count (or no match ran).
i32 CensusStereo_GetDisparity(CensusStereoCtx* ctx, i16* dst, i32 count);
i32 CensusStereo_GetRawDisparity(CensusStereoCtx* ctx, i16* dst, i32 count);
i32 CensusStereo_GetConfidence(CensusStereoCtx* ctx, u16* dst, i32 count);
i32 CensusStereo_GetGuardMap(CensusStereoCtx* ctx, u8* dst, i32 count);

// The 2048-entry 8-bit table of the final pass: T[i] = (255 - (255 i + 8N) /
// (16N)) mod 256, 255 at the bottom of the window falling to 0 at its top.
void CensusStereo_ExpandTable(u8* table, i32 N);

// Final pass: every view pixel (y, x) reads reduced pixel (RowDown[y],
// ColDown[x]); the guard is copied, the refined and raw disparities d > m
// become T[min(d - m, 2047)] (0 otherwise), and the confidence is copied
// where the refined disparity is valid (0 otherwise). Four row bands.
void CensusStereo_ExpandMaps(WorkerPool* pool, const i16* redDisp, const i16* redRawDisp, i32 redDispPitch,
                             const u16* redConf, i32 redConfPitch, const u8* redGuard, i32 redGuardPitch, i32 Hs,
                             i32 Ws, u8* outDisp, i32 outDispPitch, u8* outRawDisp, i32 outRawPitch, u32* outConf,
                             i32 outConfPitch, u8* outGuard, i32 outGuardPitch, i32 H, i32 W, i32 iDispMin,
                             i32 iDispNum, const u16* RowDown, const u16* ColDown);

typedef struct CensusStereoExpandBand {
  const i16* redDisp;
  const i16* redRawDisp;
  i32 redDispPitch;
  const u16* redConf;
  i32 redConfPitch;
  const u8* redGuard;
  i32 redGuardPitch;
  u8* outDisp;
  i32 outDispPitch;
  u8* outRawDisp;
  i32 outRawPitch;
  u32* outConf;
  i32 outConfPitch;
  u8* outGuard;
  i32 outGuardPitch;
  i32 W;
  i32 m;
  const u8* table;
  const u16* RowDown;
  const u16* ColDown;
  i32 first;
  i32 end;
} CensusStereoExpandBand;

void CensusStereo_ExpandMapsRows(void* band);

#endif
