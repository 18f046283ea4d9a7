// Bicubic plane resize with the four-tap Keys kernel (a = -0.5): each needed
// source row is filtered along the row once into a 32-bit row buffer, four
// such rows give each destination row.
#ifndef VORLUNE_COMMON_IMGPRIM_BICUBIC_H
#define VORLUNE_COMMON_IMGPRIM_BICUBIC_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tap weights by fraction d in 1/1024: [d][0] the near tap (distance d / 1024),
// [d][1] the far tap (distance 1 + d / 1024), each trunc(W 1024 + 0.5).
extern const i32 BicubicTapWeights[1025][2];

// Resizes src into dst. columnTable: per destination column two 64-bit slots
// (source column x0 of the tap at or left of the position, fraction fx in
// 1/1024), read as signed 32-bit values from their low halves. Columns in
// [innerBegin, innerEnd) read their four taps x0 - 1 .. x0 + 2 directly (the
// caller guarantees they lie in the row); columns before clamp every tap,
// columns from innerEnd read x0 - 1 directly and clamp the others to the
// last column. Rows map corner-aligned (pos = i srcH / dstH, single
// precision), the missing rows above and below repeat the first and last.
// rowBuffers: four pointers to dstW i32 each, rotated by the call.
void ImgPrim_ResizeBicubicU8(const u8* src, u32 srcW, u32 srcH, u32 srcPitch, u8* dst, u32 dstW, u32 dstH,
                             u32 dstPitch, i32 innerBegin, i32 innerEnd, const i64* columnTable, i32** rowBuffers);
// A column table for the resize with the rows' rule: x0 = trunc(x srcW / dstW),
// fx = trunc((x srcW / dstW - x0) 1024 + 0.5); innerBegin / innerEnd bound the
// run of columns with 1 <= x0 and x0 + 2 <= srcW - 1. table: 2 dstW slots.
void ImgPrim_BicubicColumnTable(u32 srcW, u32 dstW, i64* table, i32* innerBegin, i32* innerEnd);

#ifdef __cplusplus
}
#endif

#endif
