// Census transforms and the horizontal-gradient prefilter of the stereo
// matcher.
//
// Census bit collection: for a pixel with centre value c the word starts at 0
// and, for each neighbour in list order, becomes (word | bit) << 1, so the
// first of n neighbours lands in bit n, the last in bit 1 and bit 0 is 0. The
// plain transforms set the bit when the neighbour is below c (unsigned,
// strict).
//
// The census transforms read up to 2 rows and columns around each pixel (5x5
// windows) or 4 rows and 3 columns (9x7): src points at the first pixel to
// transform inside a copy with at least that much border on every side. With
// a row table, output row j reads source row rowTab[j] (null: row j). Rows and
// cols are the output size; pitches are in elements of the plane.
//
// With a pool the output rows are cut into four bands of rows / 4 rows (the
// last to rows), posted in band order and waited for in that order; a null
// pool runs all rows on the calling thread. Results do not depend on it.
// Each call picks its row kernel once (VlSimd_Path).
#ifndef VORLUNE_REFOCUS_STEREO_CENSUS_TRANSFORM_H
#define VORLUNE_REFOCUS_STEREO_CENSUS_TRANSFORM_H

#include "common/vl_bands.h"
#include "platform/vl_types.h"
#include "common/worker_pool.h"

// Prefilter: cap + (3x3 horizontal Sobel response) clamped to 0..2*cap, one
// byte per pixel; the first and last column hold cap. Rows outside the image
// are mirrored (row -1 reads row 1, row rows reads rows - 2); a single-row
// image reads its own row above and below. cap must lie in 0..127.
void CensusStereo_Prefilter(WorkerPool* pool, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows,
                            i32 cols, i32 cap);
// The same with output row j centred on source row t = rowTab[j], reading
// t - 1 and t + 1 (t + 1 twice on output row 0, t - 1 twice on the last).
void CensusStereo_PrefilterTable(WorkerPool* pool, const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows,
                                 i32 cols, const u16* rowTab, i32 cap);
// One prefilter row through the 2304-byte clamp table (entry offset + g is
// the output for gradient g; entry offset is cap).
void CensusStereo_PrefilterRow(const u8* above, const u8* centre, const u8* below, u8* out, i32 cols,
                               const u8* table, i32 offset = 1024);
// Fills the 2304-byte clamp table for cap.
void CensusStereo_PrefilterClampTable(u8* table, i32 cap);

// 5x5 census, 24 neighbours in raster order: bits 24..1, bit 24 from (-2,-2).
void CensusStereo_Census5x5(WorkerPool* pool, const u8* src, i32 srcPitch, u32* dst, i32 dstPitch, i32 rows,
                            i32 cols);
void CensusStereo_Census5x5Table(WorkerPool* pool, const u8* src, i32 srcPitch, u32* dst, i32 dstPitch,
                                 i32 rows, i32 cols, const u16* rowTab);

// 9x7 census (9 rows, 7 columns) in two words of 31 neighbours, bits 31..1.
// Word A: rows -4..-1 at columns -3..+3, then row 0 at -3, -2, -1.
// Word B: rows +4, +3, +2, +1 at columns -3..+3, then row 0 at +3, +2, +1.
void CensusStereo_Census9x7(WorkerPool* pool, const u8* src, i32 srcPitch, u32* dstA, u32* dstB, i32 dstPitch,
                            i32 rows, i32 cols, const u16* rowTab);

// Two-bit 5x5 census over the image and two int16 planes V and R of the same
// geometry. Word A: row -2 and row -1 at columns -2..+2, row 0 at -2, -1;
// word B: row +2 and row +1 at -2..+2, row 0 at +2, +1. Neighbour k's order
// bit (v >= c) lands in bit 24 - 2k, its sign bit in bit 23 - 2k: set when
// (V[neighbour] - R[centre]) * (V[centre] - R[centre]) is negative (the
// exact product's sign; a zero product gives 0).
void CensusStereo_Census5x5TwoBit(WorkerPool* pool, const u8* src, i32 srcPitch, const i16* V, i32 vPitch,
                                  const i16* R, i32 rPitch, u32* dstA, u32* dstB, i32 dstPitch, i32 rows, i32 cols,
                                  const u16* rowTab);

// Band record of the census transforms (CensusStereo_CensusRows is the task
// body of the plain transforms, the two-bit transform has its own).
typedef struct CensusStereoCensusBand {
  VlRowBand rows;
  const u8* src;
  i32 srcPitch;
  const i16* V;
  i32 vPitch;
  const i16* R;
  i32 rPitch;
  u32* dstA;
  u32* dstB;  // second word plane, or null
  i32 dstPitch;
  i32 cols;
  const i32* offsA;  // byte offsets of the neighbours of word A
  const i32* offsB;  // word B, or null
  const i32* vOffsA;  // element offsets into V (two-bit only)
  const i32* vOffsB;
  i32 nOffs;  // neighbours per word
  const u16* rowTab;
} CensusStereoCensusBand;

// Task bodies on one band record (each picks its row kernel when called).
void CensusStereo_CensusRows(void* band);
void CensusStereo_CensusTwoBitRows(void* band);

// Row kernels: scalar references and their vector twins (same bytes). The
// census twins take 16 pixels per step for the 24-neighbour word and 8 for
// the 31-neighbour and two-bit words, the prefilter twin 8 per step when
// cols is at least 10, and each finishes the row with the scalar rule.
void CensusStereo_PrefilterRow_C(const u8* above, const u8* centre, const u8* below, u8* out, i32 cols,
                                 const u8* table, i32 offset);
void CensusStereo_PrefilterRow_NEON(const u8* above, const u8* centre, const u8* below, u8* out, i32 cols,
                                    const u8* table, i32 offset);
void CensusStereo_CensusRow_C(const u8* centre, const i32* offs, i32 nOffs, u32* out, i32 cols);
void CensusStereo_CensusRow_NEON(const u8* centre, const i32* offs, i32 nOffs, u32* out, i32 cols);
// The 24-neighbour word of each pixel (a 5x5 list) as three byte planes of
// the word shifted right by one (its bit 0 is always 0): p0 gets bits 1..8,
// p1 bits 9..16, p2 bits 17..24. The twin takes 16 pixels per step.
void CensusStereo_Census24PlanesRow_C(const u8* centre, const i32* offs, u8* p0, u8* p1, u8* p2, i32 cols);
void CensusStereo_Census24PlanesRow_NEON(const u8* centre, const i32* offs, u8* p0, u8* p1, u8* p2, i32 cols);
void CensusStereo_CensusTwoBitRow_C(const u8* centre, const i32* offs, const i16* vCentre, const i32* vOffs,
                                    const i16* rCentre, u32* out, i32 cols);
void CensusStereo_CensusTwoBitRow_NEON(const u8* centre, const i32* offs, const i16* vCentre, const i32* vOffs,
                                       const i16* rCentre, u32* out, i32 cols);

#endif
