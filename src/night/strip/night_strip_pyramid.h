// Pyramid steps of the strip fusion: the 2:1 reduction with the asymmetric
// four-tap kernel (350, 605, 162, -93) / 1024 and circular borders, the
// chroma medians of the first reduction, and the expand-and-add that carries
// a fused coarse level's change to the next finer level.
#ifndef VORLUNE_NIGHT_STRIP_NIGHT_STRIP_PYRAMID_H
#define VORLUNE_NIGHT_STRIP_NIGHT_STRIP_PYRAMID_H

#include "platform/vl_types.h"

// Output k reads samples 2k - 1 .. 2k + 2, rows first. The row scratch
// holds 4 W + 16 bytes (8 W + 32 for W chroma pairs). VL_OK, or VL_NO_MEMORY
// for a smaller scratch (nothing written).
i32 NightStrip_Reduce4TapU8(const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW, i32 dstH,
                            i32 dstPitch, void* scratch, i32 scratchBytes);
i32 NightStrip_Reduce4TapUV(const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW, i32 dstH,
                            i32 dstPitch, void* scratch, i32 scratchBytes);
// Mean of the 3 x 3 source pairs around pair (2x, 2y), per channel; rows and
// pair columns mirrored at the start, repeated at the end.
void NightStrip_ReduceBox3UV(const u8* src, i32 srcRows, i32 srcRowBytes, i32 srcPitch, u8* dst, i32 dstRows,
                             i32 dstRowBytes, i32 dstPitch);
// Five-point cross median per channel, mirrored borders (edge not repeated).
void NightStrip_CrossMedianUV(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows, i32 rowBytes,
                              i32 firstRow, i32 endRow);
// Nine-point cross median of radius 2 per channel: rows repeated at the
// ends, columns mirrored; rowBuffer holds rowBytes + 8 bytes.
void NightStrip_CrossMedian9UV(const u8* src, u8* dst, u8* rowBuffer, i32 rows, i32 rowBytes, i32 pitch,
                               i32 firstRow, i32 endRow);
// One pyramid level from the one above it (dst's size, planes and pitches
// set by the caller). For 0x801/0x802 at level 1 with boxFirst 1 the chroma
// is the 3 x 3 box mean, then (chromaMedianOn 1) a median of medianSize 3
// or 5 from a copy held in plane 1 of `copy`; else every plane takes the
// four-tap kernel. VL_OK or VL_NO_MEMORY (row scratch too small).
i32 NightStrip_ReduceLevel(const ImageFrame* src, ImageFrame* dst, void* scratch, i32 scratchBytes,
                           const ImageFrame* copy, u8* filterBuffer, i32 chromaMedianOn, i32 medianSize, i32 level,
                           i32 boxFirst);

// O = F + expand(G - K inside the margins) - bias, on bytes biased by 128.
// margins: left, right, top, bottom of K that G does not cover. VL_OK;
// VL_UNSUPPORTED for channels other than 1 or 2; VL_NO_MEMORY for a scratch
// smaller than NightStrip_ExpandScratchBytes (both before any write).
i32 NightStrip_ExpandAddLevel(const u8* F, u8* O, i32 fineW, i32 fineH, i32 finePitch, const u8* K, i32 coarseW,
                              i32 coarseH, i32 coarsePitch, const u8* G, i32 gPitch, const i32* margins, u8 bias,
                              i32 channels, void* scratch, i32 scratchBytes);
i32 NightStrip_ExpandScratchBytes(i32 fineW, i32 coarseW, i32 channels);
// Two-channel vertical pass: the fine-row pair of coarse row m from the
// difference rows m - 1, m, m + 1.
void NightStrip_ExpandColumnsUV(const u8* prev, const u8* cur, const u8* next, i32* v0, i32* v1, i32 pairs);
// Horizontal passes of one extended row (v[-1] and v[coarseCount] hold the
// circular neighbours, per channel): `count` fine samples per channel of the
// expanded correction, added to `fine` (out = fine + E - 128, clamped) when
// fine is given, else stored as E. out may be fine.
void NightStrip_ExpandRowsU8(const i32* v, const u8* fine, u8* out, i32 count, i32 coarseCount);
void NightStrip_ExpandRowsUV(const i32* v, const u8* fine, u8* out, i32 count, i32 coarseCount);

#endif
