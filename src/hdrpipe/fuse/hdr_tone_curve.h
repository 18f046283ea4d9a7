// Local tone-mapping curves: the gain table over a signed 16-bit index, the
// local index builder (log luminance, a multi-scale base, normalisation by
// the local deviation), the multi-scale smoother and its kernels, and the
// base-2 logarithm of exposure ratios.
//
// Gain table: u16 table[65536]; entry i (1..32767) is the gain for +i, entry
// 65536 - i the gain for -i, entry 0 the centre. Callers index it with a
// signed 16-bit value reinterpreted as u16. Planes: i16 / u16 of width x
// height, pitch = width.
//
// Every plane mean below is the integer mean of the per-row integer means
// (each row sum divided by the width, the row results summed and divided by
// the height, all truncating).
#ifndef VORLUNE_HDRPIPE_FUSE_HDR_TONE_CURVE_H
#define VORLUNE_HDRPIPE_FUSE_HDR_TONE_CURVE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// x = max(strength, 0) x 1.33 x 0.02; every entry the centre when x = 0, else
// the curve centre x exp(tanh(i k) x) for +i and centre / exp(tanh(i k) x) for
// -i, k = 1 / ((x + 0.0625)^0.25 x 1024), rounded; once the positive side
// reaches trunc(exp(x) centre) both sides keep their last values. Entry 32768
// (index -32768) continues the negative side. Null table: nothing.
void HdrCurve_GainTable(u16* table, i32 strength, i32 centre);
// The same table; the multi-frame front end's curve routine uses this one.
void HdrCurve_GainTable2(u16* table, i32 strength, i32 centre);

// The local tone index of a luminance plane (values 0..16383; others are
// clamped into that range): L = 1024 ln(v + 30) centred on the image, a
// multi-scale base PB of L, the detail energy (L - PB)^2 / 1024 smoothed the
// same way into sigma = sqrt((E + 64) 1024), and index = (((L - PB) g >> 4) x
// (524288 / sigma) >> 15) - L with g = sqrt(mean sigma / 1024) x 1024. luma
// is overwritten by L.
//
// scratch null: the builder allocates its planes from mem. Otherwise the
// block holds PB at 0, PE at 2n bytes and the smoother's store at 4n bytes
// (max(n, 2048) bytes), and, when n >= 262144, the 65,536-entry i32 table at
// 5n bytes (n = width x height; the table is allocated below that).
// VL_OK; VL_NO_MEMORY when a buffer cannot be had or the smoother runs out of
// store (indexOut untouched then); VL_BAD_ARG for null planes or an empty size.
i32 HdrTone_BuildLocalIndex(MemHandle mem, void* scratch, i16* luma, u32 width, u32 height, u16* indexOut);

// A strongly smoothed copy of src (width x height) with src's mean: 2 x 2
// mean reductions down to a side of 1 carved from store (capacity elements),
// the coarsest level scaled to src's mean, then expanded back level by level
// with HdrSmooth_UpsampleBlend, the finer level keeping weight 0.9 x 0.65^k
// at the k-th step from the top. dst (dstWidth x dstHeight, equal to src's
// size) may be src. Level records come from mem.
// VL_OK; VL_NO_MEMORY when the store cannot take a level or a row store, or a
// level record cannot be allocated (dst untouched then); VL_BAD_ARG for null
// planes or a dst size other than src's. A plane with a side of 1 is copied.
i32 HdrSmooth_Multiscale(MemHandle mem, const i16* src, i32 width, i32 height, i16* dst, i32 dstWidth,
                         i32 dstHeight, i16* store, i32 capacity);

// 2 x 2 means of the even part plus one offset that carries the mean of the
// odd rest (o = 0 for even sides); meanOut gets the mean of the output.
// Nothing when a pointer is null or dst is larger than the halves.
void HdrSmooth_Downsample2x(const i16* src, i32 width, i32 height, i16* dst, i32 dstWidth, i32 dstHeight,
                            double* meanOut);

// out = (fine x round(256 fineWeight) + up x round(256 coarseWeight)) >> 8,
// up the 1-2-1 pre-smoothed coarse level interpolated by two with the taps
// (25, 9, -1, -1) / 32; columns past twice the coarse width repeat the last
// value. rowStore holds 6 x (coarseWidth + 4) elements; out may be fine.
void HdrSmooth_UpsampleBlend(const i16* coarse, i32 coarseWidth, i32 coarseHeight, const i16* fine, i16* out,
                             i32 width, i32 height, i16* rowStore, double coarseWeight, double fineWeight);

i32 HdrPlane_Mean16(const i16* src, i32 width, i32 height);
// dst = (i16) table[(u16) src]; the mean of dst. dst may be src.
i32 HdrPlane_MapMean16(const i16* src, i16* dst, i32 width, i32 height, const i32* table);
// v = (i16) table[v > 0 ? v + 64 : 64] in place; the mean of the result.
i32 HdrPlane_SqrtMapMean16(i16* plane, i32 width, i32 height, const i32* table);
// Subtracts c from every element (16-bit wrap-around).
void HdrPlane_SubConst16(i16* plane, i32 width, i32 height, i32 c);
// out = (((((L - base) g) >> 4) recip[sigma]) >> 15) - L, stored as u16.
void HdrTone_IndexRows(const i16* L, const i16* base, const i16* sigma, u16* out, i32 width, i32 height, i32 g,
                       const i32* recip);

// log2 of an exposure ratio, clamped to [-4, 4], from a 256-entry table of
// log2(1 + i / 255) rounded to six decimals.
double HdrMath_Log2(double x);

#ifdef __cplusplus
}
#endif

#endif
