// Shift, difference and count kernels of the bitmap alignment search, for
// the two bitmap kinds: byte bitmaps (one byte per sample, the gradient-sign
// codes) and packed bitmaps (rowBytes = (width + 7) >> 3, sample x is bit
// (x & 7) of byte x >> 3, least significant bit first). Rows are stored back
// to back, pitch rowBytes.
//
// Count area for centre (sx, sy) and border b: columns max(sx, 0) + b ..
// width + min(sx, 0) - b - 1 and rows max(sy, 0) + b .. height + min(sy, 0) -
// b - 1, inclusive. With mosaic shift s >= 1 the bitmap is read as 4 x 4
// tiles of width / 4 columns and height / 4 rows (remainders not counted) and
// the same area is taken inside each tile, so that samples moved across tile
// seams by a shift never count. All counts sum a caller's bit-count table
// (entry v = set bits of v) over bytes or masked bytes.
#ifndef VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_BITS_H
#define VORLUNE_HDRFRONT_ALIGN_HDR_ALIGN_BITS_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// dst(x, y) = src(x - dx, y - dy) wherever that source lies inside the
// bitmap; other bytes of dst keep their content. src == dst goes through a
// temporary copy from mem: VL_NO_MEMORY (dst untouched) when it cannot be
// had. (0, 0) copies height x rowBytes bytes. VL_OK otherwise.
i32 HdrAlign_ShiftBytes(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height, i32 rowBytes, i32 dx, i32 dy);
// The same on packed bits. Separate buffers: dst is first filled with 0xFF,
// then each destination row whose source row exists takes that row shifted
// by dx bits; bytes the shift does not reach keep the 0xFF (in place: their
// old content). VL_NO_MEMORY as above.
i32 HdrAlign_ShiftBits(MemHandle mem, const u8* src, u8* dst, i32 width, i32 height, i32 rowBytes, i32 dx, i32 dy);
// dst = a XOR b (a OR b) over height x rowBytes bytes. VL_OK.
i32 HdrAlign_XorBytes(const u8* a, const u8* b, u8* dst, i32 width, i32 height, i32 rowBytes);
i32 HdrAlign_OrBytes(const u8* a, const u8* b, u8* dst, i32 width, i32 height, i32 rowBytes);
// Byte bitmaps: dst(x, y) = a(x, y) XOR b(x - dx, y - dy) where that b
// position lies inside; other bytes of dst keep their content. VL_OK.
i32 HdrAlign_XorShiftedBytes(const u8* a, const u8* b, u8* dst, i32 width, i32 height, i32 rowBytes, i32 dx, i32 dy);
// Sum of bitCount[byte] over the count area (s = 0) or the mosaic area.
i32 HdrAlign_CountBytes(const u8* bm, i32 width, i32 height, i32 rowBytes, const u8* bitCount, i32 sx, i32 sy, i32 s,
                        i32 b);
// Set bits of a packed bitmap over the same areas with b = 1.
i32 HdrAlign_CountBits(const u8* bm, i32 width, i32 height, i32 rowBytes, const u8* bitCount, i32 sx, i32 sy, i32 s);

#ifdef __cplusplus
}
#endif

#endif
