// Power-of-two bilinear enlargement of low-resolution maps, one output row at
// a time, into full-size planes (overwriting them), and the application of a
// low-resolution result to a full-resolution image through its upsampled
// difference.
//
// With f = 2^shift: map column c sits at output column c f; output row y lies
// between map rows gy - 1 and gy (gy = y >> shift): rows 0 .. f - 1 read map
// row 0 only and rows from (mapH - 1) f on read row mapH - 1 only. Per column
// x < E = min((mapW - 1) f, x1), gx = x >> shift, fx = x - (gx << shift):
//   T = U[gx] f + (U[gx+1] - U[gx]) fx,  B = L[gx] f + (L[gx+1] - L[gx]) fx,
//   out = (T f + (B - T) fy) >> (2 shift)   (floor, 32-bit arithmetic);
// columns [E, x1) repeat the value of column E - 1. Shift 0 copies map row gy.
// Callers keep mapW >= 2, mapH >= 1 and x0 below (mapW - 1) f; a row with a
// smaller map, or a shift outside 0..15, is left unwritten.
#ifndef VORLUNE_HDRGAIN_HDR_GAIN_ROWS_H
#define VORLUNE_HDRGAIN_HDR_GAIN_ROWS_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Columns [x0, x1) and rows [y0, y1); null means the whole plane.
typedef struct HdrRowRange {
  i32 x0;
  i32 y0;
  i32 x1;
  i32 y1;
} HdrRowRange;

void HdrGain_UpsampleRow8(u8* row, i32 x0, i32 x1, i32 gy, i32 fy, const u8* map, i32 mapW, i32 mapH, i32 mapPitch,
                          i32 shift);
void HdrGain_UpsampleRow16(i16* row, i32 x0, i32 x1, i32 gy, i32 fy, const i16* map, i32 mapW, i32 mapH,
                           i32 mapPitch, i32 shift);
void HdrGain_UpsampleRowI32(i32* row, i32 x0, i32 x1, i32 gy, i32 fy, const i32* map, i32 mapW, i32 mapH,
                            i32 mapPitch, i32 shift);
// Every row of the range through the row kernel. Returns 0.
i32 HdrGain_ApplyRows8(u8* plane, i32 width, i32 height, i32 pitch, const u8* map, i32 mapW, i32 mapH, i32 mapPitch,
                       const HdrRowRange* range, i32 shift);
// The same over a 16-bit plane (pitches in elements). Returns 0.
i32 HdrGain_ApplyRows16(i16* plane, i32 width, i32 height, i32 pitch, const i16* map, i32 mapW, i32 mapH,
                        i32 mapPitch, const HdrRowRange* range, i32 shift);
// A 0x701 map: HdrGain_UpsampleFrameS8 over the range (null: the whole
// destination); any other format does nothing. Returns 0.
i32 HdrGain_UpsampleFrame701(void* ctx, const ImageFrame* map, ImageFrame* dst, const HdrRowRange* range, i32 shift);
// Plane 0 of the map, its bytes read as signed, into plane 0 of dst over the
// range (required; null does nothing); the low 8 bits are stored. Returns 0.
i32 HdrGain_UpsampleFrameS8(void* ctx, const ImageFrame* map, ImageFrame* dst, const HdrRowRange* range, i32 shift);
// out[y][x] = clamp(src[y][x] + u[y][x], 0, 255) as 16-bit values, where u is
// the upsampled difference low - p and p the image sampled at every f-th row
// and column (clamped to the last). out shares src's pitch, in elements.
// 0; 4 when a work buffer cannot be had (out untouched, nothing allocated);
// 2 for null buffers.
i32 HdrGain_ApplyResidual8(MemHandle mem, const u8* src, u16* out, i32 width, i32 height, i32 pitch, const u16* low,
                           i32 lowW, i32 lowH, i32 lowPitch, i32 unused, i32 shift);

#ifdef __cplusplus
}
#endif

#endif
