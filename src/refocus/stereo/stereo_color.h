// Colour conversions of the census stereo matcher: 14-bit fixed-point BT.601
// full range with rounding and clamping.
//
//   U = Cb - 128, V = Cr - 128
//   B = clamp((Y * 16384 + 29049 U + 8192) >> 14)
//   G = clamp((Y * 16384 - 5636 U - 11698 V + 8192) >> 14)
//   R = clamp((Y * 16384 + 22987 V + 8192) >> 14)
//   grey = (1868 B + 9617 G + 4899 R + 8192) >> 14
//
// NV21: luma plane plus interleaved chroma of half the rows, V at byte 2i and
// U at byte 2i + 1 for the column pair 2i, 2i + 1. Colour images hold B, G, R.
// The frame conversions split the rows into 8 bands (rows / 8 each, the last
// takes the rest) on the pool, or run on the calling thread without one.
#ifndef VORLUNE_REFOCUS_STEREO_STEREO_COLOR_H
#define VORLUNE_REFOCUS_STEREO_STEREO_COLOR_H

#include "platform/vl_types.h"
#include "common/worker_pool.h"

typedef struct CensusStereo_Nv21BandRecord {
  i32 iBand;
  const u8* pLuma;
  i32 iLumaPitch;
  const u8* pChroma;
  i32 iChromaPitch;
  u8* pOut;
  i32 iOutPitch;
  i32 iRows;
  i32 iCols;
  i32 iRowStart;
  i32 iRowEnd;
} CensusStereo_Nv21BandRecord;

typedef struct CensusStereo_GrayBandRecord {
  i32 iBand;
  const u8* pSrc;
  i32 iSrcPitch;
  u8* pOut;
  i32 iOutPitch;
  i32 iRows;
  i32 iCols;
  i32 iRowStart;
  i32 iRowEnd;
} CensusStereo_GrayBandRecord;

void CensusStereo_YuvPixelToRgb(u8 y, u8 u, u8 v, u8* outB, u8* outG, u8* outR);
void CensusStereo_Nv21ToBgr(WorkerPool* pool, const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch,
                            u8* out, i32 outPitch, i32 rows, i32 cols);
// One NV21 row to B, G, R: luma row, the chroma row of its pair of rows
// (read up to cols rounded up to even), cols pixels. Scalar reference and its
// vector twin (same bytes).
void CensusStereo_Nv21ToBgrRow_C(const u8* luma, const u8* chroma, u8* out, i32 cols);
void CensusStereo_Nv21ToBgrRow_NEON(const u8* luma, const u8* chroma, u8* out, i32 cols);
void CensusStereo_BgrToGray(WorkerPool* pool, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows,
                            i32 cols);

#endif
