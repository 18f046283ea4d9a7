// Feature bitmaps of the alignment search: packed median-threshold bits and
// gradient-sign code bytes, over a whole search level or a 16-tile mosaic.
//
// Level samples: at level L with sample kind k, sample (x, y) is the byte at
// img + (imgPitch + k) ((1 << L) >> 1) + y (imgPitch << L) + x step with step
// 1 << L (kind 1, planar luma) or 2 << L (kind 2, luma in every second byte
// of packed 4:2:2): the centre of each 2^L cell. Kind 3 reads the middle byte
// of three-byte pixels, rows levelPitch apart, without the level step.
//
// Mosaic of shift s (1..3): the level is cut into 4 x 4 cells of width / 4 x
// height / 4 samples, each giving a centred tile at (offX, offY) = (cellW / 4,
// cellH / 4), (3 cellW / 8, 3 cellH / 8) or (7 cellW / 16, 7 cellH / 16). The
// mosaic is bw = width >> s by bh = height >> s; tile column j spans bw / 4
// columns (the last bw - 3 (bw / 4)), tile row i bh / 4 rows (the last bh / 4
// + bh % 4); position (j (bw / 4) + c, i (bh / 4) + r) takes sample (j cellW +
// offX + c, i cellH + offY + r).
#ifndef VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_BITMAPS_H
#define VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_BITMAPS_H

#include "hdrfront/hdr_front.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adds one count per sample of the width x height level; when both sides
// exceed 1024 only samples at x and y multiples of 4 count. VL_OK.
i32 HdrAlign_Histogram(u32 hist[256], const u8* img, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width,
                       i32 height, i32 levelPitch, i32 kind);
// Packed bitmap (bit = threshold < sample) of the whole level, or of the
// mosaic. A row's samples are gathered into 8 x rowBytes bytes taken from
// scratch at *scratchUsed (which advances) when scratch is given, else from
// mem: VL_NO_MEMORY (bits untouched) when that fails. Bits of a row's last
// byte past its width are 0. VL_OK.
i32 HdrAlign_ThresholdBits(MemHandle mem, const u8* img, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch,
                           i32 width, i32 height, i32 levelPitch, u8* bits, i32 rowBytes, i32 threshold, i32 kind,
                           u8* scratch, i32* scratchUsed);
i32 HdrAlign_ThresholdBitsMosaic(MemHandle mem, const u8* img, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch,
                                 i32 width, i32 height, i32 levelPitch, u8* bits, i32 bw, i32 bh, i32 rowBytes,
                                 i32 threshold, i32 s, i32 kind, u8* scratch, i32* scratchUsed);

// Median-threshold bitmaps of a reference and one or two moving images.
// *state: 0 thresholds from the images' level histograms, 1 from the
// per-frame histograms histLuma (reference at frameSlotRef; pair form's
// moving image at frameSlotA when clipMode is 1, else frameSlotB; triple form
// A and B), 2 cached in alignThresholds. The reference threshold is the
// median bin or the bin below, whichever splits closer to half the samples
// (the lower on a tie); a moving threshold is its median bin or the bin
// below, whichever count through it is closer to the reference's (the lower
// on a tie); 255 becomes 254. Computed thresholds are cached (pair: entries 0
// and 2; triple: set 0) and *state becomes 2. s = 0 builds whole levels, s >=
// 1 mosaics. VL_NO_MEMORY when a histogram or row buffer is missing (pair
// form: kernelScratchA/B; state 1: the per-frame histograms), VL_OK.
i32 HdrAlign_MedianBitmapsPair(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* mov, i32 level,
                               i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height, i32 levelPitch,
                               u8* refBits, u8* movBits, i32 bw, i32 bh, i32 rowBytes, i32 s, i32 kind, u32* state);
i32 HdrAlign_MedianBitmapsTriple(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                                 i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                                 i32 levelPitch, u8* refBits, u8* aBits, u8* bBits, i32 bw, i32 bh, i32 rowBytes,
                                 i32 s, i32 kind, u32* state);
// Arena form: any non-zero *state is cached (set `set` of alignThresholds)
// and computing sets it to 1; the three histograms (A's, B's, the
// reference's) and the row buffers come from arena at *arenaUsed, which
// advances and is never rewound (from mem when arena is null).
i32 HdrAlign_MedianBitmapsArena(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                                i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                                i32 levelPitch, u8* refBits, u8* aBits, u8* bBits, i32 bw, i32 bh, i32 rowBytes, i32 s,
                                i32 kind, u32* state, u8* arena, i32* arenaUsed, i32 set);

// Gradient-sign codes, one byte per position: bit 0 = up > down + 4, bit 1 =
// left > right + 4 over the four neighbour samples. Whole level: computed at
// rows and columns 1 .. n - 2, edge columns and rows copied from their inner
// neighbours. Mosaic: the same per tile (a tile's computed code at column c
// is taken at level column j cellW + offX + c - 1) with its edge columns
// copied, and each band's first and last rows copied from their inner
// neighbours. A level, tile or band with fewer than 3 samples across (down)
// has no computed codes in that direction: its positions get code 0. VL_OK.
i32 HdrAlign_GradientCodes(const u8* img, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                           i32 levelPitch, u8* codes, i32 rowBytes, i32 kind);
i32 HdrAlign_GradientCodesMosaic(const u8* img, i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width,
                                 i32 height, i32 levelPitch, u8* codes, i32 bw, i32 bh, i32 rowBytes, i32 s, i32 kind);
// Codes of each given image (movB may be null), whole level for s = 0, else
// mosaic. VL_OK.
i32 HdrAlign_GradientBitmapsPair(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* mov, i32 level,
                                 i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height, i32 levelPitch,
                                 u8* refCodes, u8* movCodes, i32 bw, i32 bh, i32 rowBytes, i32 s, i32 kind);
i32 HdrAlign_GradientBitmapsTriple(MemHandle mem, HdrFrontContext* ctx, const u8* ref, const u8* movA, const u8* movB,
                                   i32 level, i32 imgWidth, i32 imgHeight, i32 imgPitch, i32 width, i32 height,
                                   i32 levelPitch, u8* refCodes, u8* aCodes, u8* bCodes, i32 bw, i32 bh, i32 rowBytes,
                                   i32 s, i32 kind);

#ifdef __cplusplus
}
#endif

#endif
