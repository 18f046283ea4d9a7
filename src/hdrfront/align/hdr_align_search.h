// Coarse-to-fine translation search on feature bitmaps.
//
// An offset (dx, dy) in samples of a level means that moving(x - dx, y - dy)
// lines up with reference(x, y); offsets found at a level are doubled on the
// way up. Each level shifts the moving bitmap by the nine candidates around
// the offset carried up, XORs it with the reference bitmap and counts the
// differing bits inside the count area fixed by the level's centre offset;
// the first strict minimum in row order (dy outer, dx inner) wins. Levels
// whose longer side exceeds 512 samples are searched on the 16-tile mosaic.
//
// Modes (state fields): alignSampleMode non-zero samples the full image at
// step 2^level; zero reduces copies by 2 x 2 means, which the caller makes
// room for right after each image (pitch = width; 3 x width x height per
// image suffices). alignCodeBitmaps selects gradient-sign codes over packed
// median-threshold bits. The caller sets blockLevels to its depth and passes
// level 0; thresholdState is handed unchanged down the recursion, so only the
// coarsest level computes thresholds.
//
// Results: VL_OK; 6 when the progress callback answered 6 (the offsets then
// hold what was written before); VL_NO_MEMORY when the work bitmaps or a
// builder's buffers cannot be had (the offsets then hold what was written
// before). Degenerate content (too few or too many set bits) is no error:
// at depth <= 2 the pair's offset becomes (0, 0).
#ifndef VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_SEARCH_H
#define VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_SEARCH_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// Halvings of max(a, b) until it is <= limit; 0 when it already is.
u32 HdrAlign_LevelCount(i32 a, i32 b, i32 limit);
// 2 x 2 mean with rounding, source pitch srcWidth, destination pitch
// dstWidth; an odd last column or row is dropped. Nothing for dstHeight < 1.
i32 HdrAlign_Halve(const u8* src, i32 srcWidth, i32 srcHeight, u8* dst, i32 dstWidth, i32 dstHeight);

i32 HdrAlign_SearchPair(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* mov, u32 format, i32 level,
                        i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height, i32 levelPitch, i32* dx,
                        i32* dy, u32* thresholdState, i32 depth, HdrProgressFn cb, void* user);
// Two moving images against one reference; movB null searches only A and
// gives (dxB, dyB) = (0, 0).
i32 HdrAlign_SearchTriple(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                          u32 format, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                          i32 levelPitch, i32* dxA, i32* dyA, i32* dxB, i32* dyB, u32* thresholdState, i32 depth,
                          HdrProgressFn cb, void* user);
// Square tiles of blockSize, always sampling, packed bits only, no
// callback; bitmaps, histograms and row buffers are carved from arena at
// *arenaUsed, which advances and is never rewound. packedKind 1: luma in
// every second byte. presetSet non-zero uses set 1 of shiftAccum and of
// alignThresholds.
i32 HdrAlign_SearchTripleArena(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                               u32 format, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                               i32 levelPitch, i32* dxA, i32* dyA, i32* dxB, i32* dyB, u32* thresholdState, i32 depth,
                               i32 packedKind, u8* arena, i32* arenaUsed, i32 presetSet);

#ifdef __cplusplus
}
#endif

#endif
