// Semi-global matching of the depth engine: four serpentine scans, each one
// continuous path through the whole image, aggregate a 16-bit cost volume
// with P1 = 20 for a change of one index and P2 = 100 - min(g, 90) for larger
// jumps (g the guide gradient between the two pixels of the step); the
// winner of the four summed paths gives an 8-bit disparity and confidence.
//
// Index d of a pixel's vector stands for the output disparity D - 1 - d.
// Vector stride S = D (packed layout, output rows of w bytes) or D rounded
// up to 64 (aligned layout, output rows at w rounded up to 128). Path costs
// and their sums are 16-bit two's-complement values: additions wrap, minima
// and comparisons are signed.
#ifndef VORLUNE_DEPTH_DEPTH_SGM_H
#define VORLUNE_DEPTH_DEPTH_SGM_H

#include "depth/depth_engine.h"

typedef struct SgmScanRecord {
  const i16* pCost;   // K
  i16* pPath;         // L
  const u8* pGradH;   // GH, rows of w
  const u8* pGradV;   // GV, rows of w
  i32 iWidth;
  i32 iHeight;
  i32 iCount;         // D
} SgmScanRecord;

typedef struct SgmSelectRecord {
  const i16* apPath[4];
  i32 iWidth;
  i32 iHeight;
  i32 iCount;
  u8* pDisparity;
  u8* pConfidence;
  i32 iTotal;  // written
  i32 iFirstRow;
  i32 iEndRow;
} SgmSelectRecord;

#define SGM_P1 20

// GH(x, y) = |I(x+1, y) - I(x, y)| for x <= w - 2, GV(x, y) = |I(x, y+1) -
// I(x, y)| for y <= h - 2 (rows of w; the last column of GH and last row of
// GV are not written).
void Sgm_Gradients(const u8* guide, u8* gradH, u8* gradV, i32 w, i32 h, i32 guideStride);
// One pixel's path costs from the previous pixel's: the scalar rule and its
// twin (eight lanes; D below 10 takes the scalar rule).
void Sgm_PathStep(const i16* prev, const i16* cost, i16* out, i32 D, i32 P1, i32 P2);
void Sgm_PathStep_C(const i16* prev, const i16* cost, i16* out, i32 D, i32 P1, i32 P2);
void Sgm_PathStep_NEON(const i16* prev, const i16* cost, i16* out, i32 D, i32 P1, i32 P2);

void Sgm_SnakeRowsTop(const SgmScanRecord* rec);
void Sgm_SnakeColsLeft(const SgmScanRecord* rec);
void Sgm_SnakeRowsBottom(const SgmScanRecord* rec);
void Sgm_SnakeColsRight(const SgmScanRecord* rec);
void Sgm_SnakeRowsTop_Aligned(const SgmScanRecord* rec);
void Sgm_SnakeColsLeft_Aligned(const SgmScanRecord* rec);
void Sgm_SnakeRowsBottom_Aligned(const SgmScanRecord* rec);
void Sgm_SnakeColsRight_Aligned(const SgmScanRecord* rec);

// Disparity (D - 1 - d*) and confidence bytes of the rows first..end-1; d* is
// the lowest index of the lowest total (ties: the lowest index), confidence
// from (T2 - Tmin) / (Tmin + 0.0001): 255 above 0.8, else c * 255 / 0.8
// truncated. The packed form's total is the sum, over each group of eight
// pixels, of 8 Tmin of its first pixel (each term capped at 32767) plus Tmin
// of each pixel after the groups; the aligned form's total is 0.
void Sgm_SelectWinner(SgmSelectRecord* rec);
void Sgm_SelectWinner_Aligned(SgmSelectRecord* rec);
i32 Sgm_SelectWinnerAll(const i16* L1, const i16* L2, const i16* L3, const i16* L4, i32 w, i32 h, i32 D, u8* disp,
                        u8* conf);
i32 Sgm_Aggregate_Aligned(const i16* K, i32 w, i32 h, i32 unused, i32 D, const u8* gradH, const u8* gradV, i16* L1,
                          i16* L2, i16* L3, i16* L4);
// The packed driver with its own buffers (process heap): 2 total / (w h), or
// 10000 when a buffer cannot be obtained (nothing written).
i32 Sgm_Match(const i16* K, i32 w, i32 h, i32 D, const u8* guide, u8* disp, u8* conf);
// Per block of the engine's reduced grid (vectors of iDispCount entries): the
// lowest index (first on ties) and, when conf is given, its confidence with
// |T2 - Tmin| (lowest and second-lowest both start at entry 0). Returns the
// mean lowest cost (0 for an empty grid).
i32 Sgm_SelectBlockWinner(const DepthEngine* eng, const i16* volume, u8* indexMap, u8* conf);
// Right-view selection from the left-view volume into pTaskMap (A) or the
// start of pWorkBlock (B), enlarged in place to the view size.
i32 Sgm_RightViewWinnerA(DepthEngine* eng, i16* work, const i16* left);
i32 Sgm_RightViewWinnerB(DepthEngine* eng, i16* work, const i16* left);

// One row of the winner selection (pixels [x0, x1)): the scalar rule and its twin.
void Sgm_SelectRow_C(const i16* const L[4], i32 S, i32 D, u8* disp, u8* conf, i32 x0, i32 x1);
void Sgm_SelectRow_NEON(const i16* const L[4], i32 S, i32 D, u8* disp, u8* conf, i32 x0, i32 x1);

#endif
