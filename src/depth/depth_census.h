// Integral images and census transforms of the depth engine's grey views.
//
// A census code is a u32 per pixel, built by shifting left and adding one bit
// per comparison, so the first comparison ends in the highest used bit. The
// video path uses the mean census: every pixel of a window (an offset table,
// row-major 5 x 5 with the centre) is compared with the integer mean of the
// window, taken from a u32 integral image (sums wrap modulo 2^32).
#ifndef VORLUNE_DEPTH_DEPTH_CENSUS_H
#define VORLUNE_DEPTH_DEPTH_CENSUS_H

#include "depth/depth_engine.h"

// Row-range record of the packed mean census (source pitch, integral and
// output strides all equal the width).
typedef struct CensusMeanRecord {
  MemHandle hMem;  // not used
  const u8* pSrc;
  const u32* pIntegral;
  i32 iWidth;
  i32 iHeight;
  i32 iWinW;
  i32 iWinH;
  const i32* pOffsets;
  u32* pCodes;
  i32 iFirstRow;
  i32 iEndRow;
} CensusMeanRecord;

// The strided form: srcPitch in bytes, stride in elements (integral and codes).
typedef struct CensusMeanStrideRecord {
  MemHandle hMem;  // not used
  const u8* pSrc;
  const u32* pIntegral;
  i32 iWidth;
  i32 iHeight;
  i32 iWinW;
  i32 iWinH;
  const i32* pOffsets;
  u32* pCodes;
  i32 iFirstRow;
  i32 iEndRow;
  i32 iSrcPitch;
  i32 iStride;
} CensusMeanStrideRecord;

// I(y, x) = sum of the bytes of rows 0..y and columns 0..x.
void IntegralImage_U32(MemHandle unused, const u8* src, u32* out, i32 width, i32 height);
void IntegralImage_U32Stride(MemHandle unused, const u8* src, u32* out, i32 width, i32 height, i32 srcPitch,
                             i32 outStride);

// Codes of the rows max(first, ry + 1) .. min(end, height - ry - 1) - 1; in
// those rows columns 0..rx and width-rx-1..width-1 become 0, the others get
// the mean census of their winW x winH window (bit = neighbour >= mean).
void Census_MeanRows(const CensusMeanRecord* rec);
void Census_MeanRowsStride(const CensusMeanStrideRecord* rec);
// Whole images: the rows above, then rows 0..ry and height-ry-1..height-1
// cleared. Census_Mean takes its integral image from the process heap
// (nothing happens without it); Census_MeanStride uses the engine's
// iMapPitch as the stride and the caller's integral image.
void Census_Mean(MemHandle unused, const u8* src, i32 width, i32 height, i32 winW, i32 winH, const i32* offsets,
                 u32* out);
void Census_MeanStride(const DepthEngine* eng, MemHandle unused, const u8* src, i32 width, i32 height, i32 srcPitch,
                       u32* integral, i32 winW, i32 winH, const i32* offsets, u32* out);
// The other census forms (rows of width, codes of width entries):
// integral mean with the centre bit last (n * p > S, output cleared first);
void Census_IntegralMean(MemHandle mem, const u8* src, i32 width, i32 height, i32 winW, i32 winH,
                         const i32* offsets, u32* out);
// direct window sums, bit k for the k-th window pixel from the top left;
void Census_WindowMean(const u8* src, i32 width, i32 height, i32 winW, i32 winH, u32* out);
// windows clipped to the image, centre skipped, bit = neighbour > centre;
void Census_Clipped(const u8* src, i32 width, i32 height, i32 radius, u32* out);
// one bit per table entry, bit = neighbour < centre.
void Census_Table(const u8* src, i32 width, i32 height, i32 rx, i32 ry, const i32* offsets, u32* out);

// The mean census of one row segment [x0, x1) with the 5 x 5 row-major table
// at srcPitch (codes[x] for x in the segment): the scalar rule and its twin.
void Census_Mean5x5Row_C(const u8* src, i32 srcPitch, const u32* integral, i32 stride, u32* codes, i32 y, i32 x0,
                         i32 x1);
void Census_Mean5x5Row_NEON(const u8* src, i32 srcPitch, const u32* integral, i32 stride, u32* codes, i32 y, i32 x0,
                            i32 x1);

#endif
