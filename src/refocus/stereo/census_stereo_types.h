// Records of the census stereo matcher: the matcher parameters with their
// level presets, the 16-bit disparity map with its rejection codes, the
// matcher object, and the index tables between the full view grid and the
// matcher's reduced grid.
#ifndef VORLUNE_REFOCUS_STEREO_CENSUS_STEREO_TYPES_H
#define VORLUNE_REFOCUS_STEREO_CENSUS_STEREO_TYPES_H

#include "calib/point_pair.h"
#include "platform/vl_types.h"

// Matcher parameters. The reduced grid has rows / iRowDiv * iRowMul rows and
// columns / iColDiv * iColMul columns (integer division first; a zero
// divisor gives 0).
typedef struct CensusStereoParams {
  i32 iLevel;    // matching level 1..5
  i32 iMode;     // matching mode: 1, 2, 3, 7 or 8
  i32 iDispMin;  // smallest disparity searched, whole pixels (may be negative)
  i32 iDispNum;  // disparities iDispMin .. iDispMin + iDispNum - 1
  i32 iRowDiv;
  i32 iRowMul;
  i32 iColDiv;
  i32 iColMul;
} CensusStereoParams;

// Element of a disparity map: 16 x disparity (4 fractional bits). A map is a
// row-major array of these with a row pitch in elements; every map of the
// matcher uses the reduced column count as its pitch.
typedef i16 DisparityMapS16;

// Rejection codes, relative to m = iDispMin * 16: every value at or below m
// is "no disparity" for the 8-bit conversions.
enum CensusStereoCode {
  CENSUS_CODE_OCCLUDED = -32,  // no pixel of the other view maps here, or the match leaves the view
  CENSUS_CODE_MISMATCH = -48,  // the other view's disparity disagrees
  CENSUS_CODE_SPECKLE = -64,   // small connected region
  CENSUS_CODE_RANGE = -96,     // outside the allowed range
  CENSUS_CODE_SPARSE = -112,   // sparsely populated band of the histogram
  CENSUS_CODE_PRIOR = -128     // rejected by the prior refinement
};

// The code value for a disparity minimum (whole pixels) and a code offset.
static inline i32 CensusStereo_Code(i32 dMin, i32 code) { return dMin * 16 + code; }

struct CensusStereoLevel4Ext;

// The matcher object (process heap, zero-filled).
typedef struct CensusStereoCtx {
  // Copied from the parameters by the matcher core when it runs.
  i32 iLevel;
  i32 iMode;
  i32 iDispMin;
  i32 iDispNum;
  i32 iRowDiv;
  i32 iRowMul;
  i32 iColDiv;
  i32 iColMul;
  MemHandle hMem;  // every buffer of the matcher comes from it unless stated
  // One block of 7 * n bytes (n = reduced rows * reduced columns): pConf at
  // offset 0 (2n), pDisp at 2n, pRawDisp at 4n, pGuard at 6n (n).
  u8* pBlock;
  DisparityMapS16* pDisp;     // refined disparity
  DisparityMapS16* pRawDisp;  // winner selection before check and refinements
  i32 iDispPitch;
  u16* pConf;  // 16-bit confidence
  i32 iConfPitch;
  u8* pGuard;  // guard map: values >= 12 are protected by the refinements
  i32 iGuardPitch;
  i32 iRows;  // reduced rows
  i32 iCols;  // reduced columns
  i32 iValidMin;  // valid range of the refined map (1/16 pixel)
  i32 iValidMax;
  i32 iLowerBound;  // disparity bounds, whole pixels
  i32 iUpperBound;
  PointPair* pPairs;  // owned copy
  i32 iPairCount;
  u64 u64PairBypass;  // non-zero: the core skips its point-pair stage
  struct CensusStereoLevel4Ext* pExt;  // level-4 objects only
  // Parent of the aggregation stages' arenas (0: the process heap); a keeper
  // lets a repeated match find their pages mapped.
  MemHandle hArenaMem;
} CensusStereoCtx;

// Reduced size of one dimension: n / div * mul, 0 for a zero divisor or a
// result outside the 32-bit range.
static inline i32 CensusStereo_ReducedSize(i32 n, i32 div, i32 mul) {
  if (div == 0 || (div == -1 && n == INT32_MIN)) return 0;
  const i64 v = static_cast<i64>(n / div) * mul;
  return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<i32>(v);
}

// Fills params with the preset of level 1..5. VL_BAD_ARG for a null record,
// VL_UNSUPPORTED for any other level (nothing written), else VL_OK.
i32 CensusStereo_LevelPreset(CensusStereoParams* params, i32 level);

// Index tables between the full grid (H x W) and the reduced grid (Hs x Ws):
// RowDown[y] (H entries) is the reduced row that full row y reads, RowUp[j]
// (Hs entries) the full row that reduced row j stands for; ColDown (W) and
// ColUp (Ws) the same for columns.
void CensusStereo_BuildIndexTables(i32 H, i32 W, i32 Hs, i32 Ws, i32 iRowDiv, i32 iRowMul, u16* RowDown,
                                   u16* RowUp, i32 iColDiv, i32 iColMul, u16* ColDown, u16* ColUp);

#endif
