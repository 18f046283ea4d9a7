// Matching costs of the census stereo matcher and the reflect-101 border
// operations that extend views and descriptor rows before costs are taken.
//
// Cost volume: u8, row r (one per listed row, in list order) starts at
// r * outPitch; working column k owns D consecutive bytes from k * D. Byte j of
// working column k (full-view column x = colWorkToFull[k]) holds the cost of
// the other-view column x - dmin - D + 1 + j, i.e. of disparity
// dmin + D - 1 - j: index 0 is the largest disparity.
//
// Descriptor planes are row-major with a pitch in elements. The other view's
// planes must be readable from column x - dmin - D + 1 to x - dmin for every
// reference column x (negative columns included: pass a pointer into an
// extended row).
//
// Every dispatcher splits the rows into 4 bands (rows / 4 each, the last one
// takes the rest) on the pool; with a null pool the kernel runs once over all
// rows on the calling thread.
#ifndef VORLUNE_REFOCUS_STEREO_STEREO_COST_H
#define VORLUNE_REFOCUS_STEREO_STEREO_COST_H

#include "common/vl_bands.h"
#include "common/worker_pool.h"
#include "platform/vl_types.h"

// Entry i: number of set bits of i.
extern const u8 CensusStereo_PopcountTable[65536];

// Band records, one per band, built by the dispatchers: the band's rows, its
// index, then the values of the rows' kernel.
// Window types 1 (u32 census words) and 3 (u8 prefiltered values).
typedef struct CensusStereo_CostBandRecord {
  VlRowBand rows;
  i32 band;
  const void* pRef;
  i32 iRefPitch;
  const void* pOther;
  i32 iOtherPitch;
  u8* pCost;
  i32 iOutPitch;
  i32 iDispMin;
  i32 iDispNum;
  i32 iRows;
  i32 iWidth;
  const i16* pColWorkToFull;
} CensusStereo_CostBandRecord;

// Window types 2 and 8 (two 32-bit planes).
typedef struct CensusStereo_CostBandRecord2W {
  VlRowBand rows;
  i32 band;
  const u32* pRefA;
  const u32* pRefB;
  i32 iRefPitch;
  const u32* pOtherA;
  const u32* pOtherB;
  i32 iOtherPitch;
  u8* pCost;
  i32 iOutPitch;
  i32 iDispMin;
  i32 iDispNum;
  i32 iRows;
  i32 iWidth;
  const i16* pColWorkToFull;
} CensusStereo_CostBandRecord2W;

// Window type 7 (census word plus prefiltered value).
typedef struct CensusStereo_CostBandRecordPref {
  VlRowBand rows;
  i32 band;
  const u32* pRefWords;
  i32 iRefWordPitch;
  const u32* pOtherWords;
  i32 iOtherWordPitch;
  const u8* pRefValues;
  i32 iRefValuePitch;
  const u8* pOtherValues;
  i32 iOtherValuePitch;
  i32 iWeight;
  u8* pCost;
  i32 iOutPitch;
  i32 iDispMin;
  i32 iDispNum;
  i32 iRows;
  i32 iWidth;
  const i16* pColWorkToFull;
} CensusStereo_CostBandRecordPref;

// Type 1: popcount(ref XOR other), 0..32.
void CensusStereo_HammingCost32(WorkerPool* pool, const u32* refWords, i32 refPitch, const u32* otherWords,
                                i32 otherPitch, u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                const i16* colWorkToFull);
// Types 2 and 8: popcount(refA ^ otherA) + popcount(refB ^ otherB), 0..64.
void CensusStereo_HammingCost64(WorkerPool* pool, const u32* refA, const u32* refB, i32 refPitch,
                                const u32* otherA, const u32* otherB, i32 otherPitch, u8* costOut, i32 outPitch,
                                i32 dmin, i32 D, i32 rows, i32 width, const i16* colWorkToFull);
// Type 3: |ref - other|.
void CensusStereo_PrefilterCost(WorkerPool* pool, const u8* refValues, i32 refPitch, const u8* otherValues,
                                i32 otherPitch, u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                const i16* colWorkToFull);
// Type 7: |refValue - otherValue| + weight * popcount(refWord ^ otherWord),
// low 8 bits stored.
void CensusStereo_HammingPrefilterCost(WorkerPool* pool, const u32* refWords, i32 refWordPitch,
                                       const u8* refValues, i32 refValuePitch, const u32* otherWords,
                                       i32 otherWordPitch, const u8* otherValues, i32 otherValuePitch, i32 weight,
                                       u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                       const i16* colWorkToFull);

// Row kernels: rows rowStart .. rowEnd-1 (rows is carried, not read).
void CensusStereo_HammingCost32Rows(const u32* refWords, i32 refPitch, const u32* otherWords, i32 otherPitch,
                                    u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                    const i16* colWorkToFull, i32 rowStart, i32 rowEnd);
void CensusStereo_HammingCost64Rows(const u32* refA, const u32* refB, i32 refPitch, const u32* otherA,
                                    const u32* otherB, i32 otherPitch, u8* costOut, i32 outPitch, i32 dmin, i32 D,
                                    i32 rows, i32 width, const i16* colWorkToFull, i32 rowStart, i32 rowEnd);
void CensusStereo_PrefilterCostRows(const u8* refValues, i32 refPitch, const u8* otherValues, i32 otherPitch,
                                    u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                    const i16* colWorkToFull, i32 rowStart, i32 rowEnd);
void CensusStereo_HammingPrefilterCostRows(const u32* refWords, i32 refWordPitch, const u32* otherWords,
                                           i32 otherWordPitch, const u8* refValues, i32 refValuePitch,
                                           const u8* otherValues, i32 otherValuePitch, i32 weight, u8* costOut,
                                           i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                           const i16* colWorkToFull, i32 rowStart, i32 rowEnd);
// The scalar reference and the vector twin of the type-7 row kernel (same
// bytes), for callers that pick the path once themselves.
void CensusStereo_HammingPrefilterCostRows_C(const u32* refWords, i32 refWordPitch, const u32* otherWords,
                                             i32 otherWordPitch, const u8* refValues, i32 refValuePitch,
                                             const u8* otherValues, i32 otherValuePitch, i32 weight, u8* costOut,
                                             i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                             const i16* colWorkToFull, i32 rowStart, i32 rowEnd);
void CensusStereo_HammingPrefilterCostRows_NEON(const u32* refWords, i32 refWordPitch, const u32* otherWords,
                                                i32 otherWordPitch, const u8* refValues, i32 refValuePitch,
                                                const u8* otherValues, i32 otherValuePitch, i32 weight, u8* costOut,
                                                i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                                const i16* colWorkToFull, i32 rowStart, i32 rowEnd);

// Type 7 for one row from census words held as three byte planes of the
// words shifted right by one (24-bit words: see CensusStereo_Census24PlanesRow
// in census_transform.h): out[k * D + j] = |refValue - otherValue| + weight *
// popcount(ref ^ other), low 8 bits, for the other view's column x - dmin -
// D + 1 + j of working column k (x = colWorkToFull[k]). Values lie in
// 0..127 (the vector twin takes their differences as signed bytes).
void CensusStereo_PlanesPrefilterCostRow_C(const u8* const refPlanes[3], const u8* refValues,
                                           const u8* const otherPlanes[3], const u8* otherValues, i32 weight,
                                           u8* costOut, i32 dmin, i32 D, i32 width, const i16* colWorkToFull);
void CensusStereo_PlanesPrefilterCostRow_NEON(const u8* const refPlanes[3], const u8* refValues,
                                              const u8* const otherPlanes[3], const u8* otherValues, i32 weight,
                                              u8* costOut, i32 dmin, i32 D, i32 width, const i16* colWorkToFull);

// Copies a rows x cols u8 plane into dst (rows + top + bottom rows, at least
// cols + left + right bytes a row) with reflect-101 borders (the edge pixel is
// not repeated). Each border must be narrower than the plane in its direction.
void CensusStereo_PadReflect(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows, i32 cols, i32 top,
                             i32 bottom, i32 left, i32 right);

// In place, for `rows` rows from rowStart (pitch in elements):
// e[-k] = e[k] for k = 1..left, then e[width-1+k] = e[width-1-k] for k = 1..right.
void CensusStereo_MirrorColumnsU32(u32* rowStart, i32 pitch, i32 width, i32 rows, i32 left, i32 right);
void CensusStereo_MirrorColumnsU8(u8* rowStart, i32 pitch, i32 width, i32 rows, i32 left, i32 right);

#endif
