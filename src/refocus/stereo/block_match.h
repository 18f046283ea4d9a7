// Dense window matcher on two prefiltered 8-bit views: sum of absolute
// differences over wsz x wsz windows (parts outside the image count nothing),
// texture and uniqueness rejection, parabolic sub-pixel refinement to 1/16
// pixel and a left-right consistency check inside each row.
//
// Cost index d (0 .. ndisp-1) stands for disparity mindisp + ndisp - 1 - d;
// its difference at (x, y) is |L[y][x] - R[y][x - mindisp - ndisp + 1 + d]|,
// so R must be readable from column x - (mindisp + ndisp - 1) to x - mindisp.
//
// Outputs (rows x width): rawDisp (never filtered) and disp (F = (mindisp - 1)
// * 16 where texture or uniqueness rejected the pixel) share dispPitch;
// confidence is 16384 accepted, 0 rejected, halved where the views disagree;
// texture is the rounded mean of |L - cap| over the full window area.
//
// Four bands of rows / 4 (the last takes the rest) on the pool, one band on
// the calling thread without one. The caller keeps width >= wsz and
// rows >= 4 * (wsz / 2 + 1). Returns VL_OK, or VL_NO_MEMORY when the working
// block cannot be taken from `mem` (nothing written).
#ifndef VORLUNE_REFOCUS_STEREO_BLOCK_MATCH_H
#define VORLUNE_REFOCUS_STEREO_BLOCK_MATCH_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"
#include "refocus/stereo/census_stereo_types.h"

typedef struct CensusStereo_BlockMatchBandRecord {
  i32 iBand;
  const u8* pL;
  i32 iLPitch;
  const u8* pR;
  i32 iRPitch;
  DisparityMapS16* pRawDisp;
  DisparityMapS16* pDisp;
  i32 iDispPitch;
  u16* pConf;
  i32 iConfPitch;
  u8* pTexture;
  i32 iTexturePitch;
  i32 iRows;
  i32 iWidth;
  i32 iWsz;
  i32 iCap;
  i32 iTextureThreshold;
  i32 iUniquenessRatio;
  i32 iTolerance;
  i32 iMinDisp;
  i32 iNumDisp;
  u8* pWork;
  i32 iRowStart;
  i32 iRowEnd;
} CensusStereo_BlockMatchBandRecord;

i32 CensusStereo_BlockMatch(WorkerPool* pool, MemHandle mem, const u8* L, i32 Lpitch, const u8* R, i32 Rpitch,
                            DisparityMapS16* rawDisp, DisparityMapS16* disp, i32 dispPitch, u16* confidence,
                            i32 confidencePitch, u8* texture, i32 texturePitch, i32 rows, i32 width, i32 wsz,
                            i32 cap, i32 textureThreshold, i32 uniquenessRatio, i32 tolerance, i32 mindisp,
                            i32 ndisp);

// Working memory of four bands, as the matcher's memory sizing counts it.
i32 CensusStereo_BlockMatchWorkSize(i32 wsz, i32 width, i32 ndisp);
// Working block of one band.
i32 CensusStereo_BlockMatchBandWorkSize(i32 wsz, i32 width, i32 ndisp);

// A band's working block carved into its arrays (u16 unless stated).
typedef struct CensusStereo_BlockMatchWork {
  u16* pColSad;      // vertical difference sums, width * ndisp
  u16* pColTex;      // vertical texture sums, width
  u16* pSad;         // window sums of the current pixel, ndisp + 2 (guard before and after)
  u16* pRunSad;      // running window sums per column, width * ndisp
  u16* pMinCost;     // minimum window sum per column, width
  u16* pOtherCost;   // consistency buffers, width each
  i16* pOtherDisp;
  u8* pRingSad;      // last wsz rows of differences, wsz * width * ndisp
  u8* pRingTex;      // last wsz rows of texture values, wsz * width
} CensusStereo_BlockMatchWork;

// One output row: window sums, winner, sub-pixel value, texture and
// uniqueness tests. Reads the vertical sums of row y.
void CensusStereo_BlockMatchRow(const CensusStereo_BlockMatchBandRecord* rec, const CensusStereo_BlockMatchWork* w,
                                i32 y);
// Left-right consistency of output row y (after CensusStereo_BlockMatchRow).
void CensusStereo_BlockMatchLRCheck(const CensusStereo_BlockMatchBandRecord* rec,
                                    const CensusStereo_BlockMatchWork* w, i32 y);

// Rows rowStart .. rowEnd-1 of the four outputs; work holds
// CensusStereo_BlockMatchBandWorkSize bytes (2-byte aligned).
void CensusStereo_BlockMatchBand(const CensusStereo_BlockMatchBandRecord* rec, u8* work, i32 rowStart, i32 rowEnd);

#endif
