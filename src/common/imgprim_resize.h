// Resizers of 8-bit planes and YUV frames.
//
// Two mappings share one set of row kernels and a two-row cache:
// - centre-aligned (pixel centres coincide, 8-bit float-derived weights):
//   plane resize by bilinear interpolation or nearest neighbour, and 4:2:0
//   frame resizers built on it;
// - corner-aligned fixed point (destination i maps to i * n / m, right and
//   bottom border pinned to n - 2): bilinear resizers for two-plane frames
//   stored as one block and for 3- and 4-byte pixels.
//
// None of them allocates: tables and intermediate rows live in a work buffer
// owned by the caller (2-byte aligned), whose size is checked first.
// Results: 0 success, -1 missing argument, -2 work buffer too small or size
// out of range. Checks run before anything is written.
#ifndef VORLUNE_COMMON_IMGPRIM_RESIZE_H
#define VORLUNE_COMMON_IMGPRIM_RESIZE_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Centre-aligned plane resize.
// Work: 10 * dstW bytes (bilinear: rows A, B as u16, then weight, left and
// right index tables as u16; nearest: rows A, B as u8, then the same tables).
// Source sizes 1..65534, destination sizes of at least 1.
i32 ImgPrim_ResizeBilinearU8(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                             u8* dst, i32 dstW, i32 dstH, i32 dstPitch);
i32 ImgPrim_ResizeNearestU8(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                            u8* dst, i32 dstW, i32 dstH, i32 dstPitch);

// Row kernels (count <= 0 writes nothing).
// outRow[i] = (256 - w[i]) * srcRow[x0[i]] + w[i] * srcRow[x1[i]], w in 0..255.
void ImgPrim_ResizeRowBilinearU8(const u8* srcRow, u16* outRow, i32 count, const u16* x0Table,
                                 const u16* x1Table, const u16* weightTable);
// outRow[i] = srcRow[x0[i]] when w[i] < 128, else srcRow[x1[i]].
void ImgPrim_ResizeRowNearestU8(const u8* srcRow, u8* outRow, i32 count, const u16* x0Table,
                                const u16* x1Table, const u16* weightTable);
// dst[i] = min(255, (rowA[i] * (256 - weightB) + rowB[i] * weightB) >> 16), weightB in 0..256.
void ImgPrim_BlendRowsBilinear(const u16* rowA, const u16* rowB, u8* dst, i32 count, i32 weightB);
// Its two twins (same contract), for callers that pick one per call.
void ImgPrim_BlendRowsBilinear_C(const u16* rowA, const u16* rowB, u8* dst, i32 count, i32 weightB);
void ImgPrim_BlendRowsBilinear_NEON(const u16* rowA, const u16* rowB, u8* dst, i32 count, i32 weightB);
// dst = rowA when weightB < 128, else rowB.
void ImgPrim_BlendRowsNearest(const u8* rowA, const u8* rowB, u8* dst, i32 count, i32 weightB);

// Centre-aligned mapping, shared with the banded resizers.
// Column tables for dstW columns: left index, right index, right weight (1/256).
void ImgPrim_ResizeCentreColumns(i32 srcW, i32 dstW, u16* x0Table, u16* x1Table, u16* weightTable);
// Upper row, lower row and lower-row weight (1/256) of destination row y.
void ImgPrim_ResizeCentreRow(i32 y, i32 srcH, i32 dstH, i32* y0, i32* y1, i32* wy);
// Destination rows [rowBegin, rowEnd) of a plane resize; dst addresses row 0.
// work is laid out as for the plane resizers; the row cache starts empty and
// the column tables are built here. No checks.
void ImgPrim_ResizeCentrePlaneRows(i32 nearest, void* work, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                   u8* dst, i32 dstW, i32 dstH, i32 dstPitch, i32 rowBegin, i32 rowEnd);
// Destination rows [rowBegin, rowEnd) of a 4:2:0 frame resize (rowBegin even);
// chroma rows are written after even luma rows. threePlane: planes 1 and 2
// hold U and V with pitch iPitch[0] >> 1; otherwise plane 1 holds byte pairs
// with pitch iPitch[0]. work: 12 * dstW bytes (chroma column table, then the
// plane layout). No checks.
void ImgPrim_ResizeCentreFrameRows(i32 nearest, i32 threePlane, void* work, const ImageFrame* src,
                                   const ImageFrame* dst, i32 rowBegin, i32 rowEnd);

// ---------------------------------------------------------------------------
// Centre-aligned 4:2:0 frame resizers (work: 12 * dstW bytes). They read
// width, height, planes 0..2 and iPitch[0] only; the format is not examined.
// Three planes (Y, U, V), chroma pitch iPitch[0] >> 1, bilinear luma.
i32 ImgPrim_ResizeI420Frame(void* work, i32 workSize, const ImageFrame* src, ImageFrame* dst);
// Two planes (Y, chroma pairs in either order, pitch iPitch[0]), bilinear luma.
i32 ImgPrim_ResizeBilinearD(void* work, i32 workSize, const ImageFrame* src, ImageFrame* dst);
// As ImgPrim_ResizeBilinearD with nearest-neighbour luma.
i32 ImgPrim_ResizeNearestNvFrame(void* work, i32 workSize, const ImageFrame* src, ImageFrame* dst);

// Two-plane (V, U pairs) to three-plane resize: bilinear luma, corner-aligned
// chroma pick. Work: 2 * (dstW / 2 + 5 * dstW) bytes. Sizes above 2.
i32 ImgPrim_ResizeNv21ToI420(void* work, i32 workSize, const u8* srcY, i32 srcYPitch, const u8* srcVU,
                             i32 srcVUPitch, i32 srcW, i32 srcH, u8* dstY, i32 dstYPitch, u8* dstU,
                             i32 dstUPitch, u8* dstV, i32 dstVPitch, i32 dstW, i32 dstH);
// The same from U, V pairs. Work: 10 * dstW bytes.
i32 ImgPrim_ResizeNv12ToI420(void* work, i32 workSize, const u8* srcY, i32 srcYPitch, const u8* srcUV,
                             i32 srcUVPitch, i32 srcW, i32 srcH, u8* dstY, i32 dstYPitch, u8* dstU,
                             i32 dstUPitch, u8* dstV, i32 dstVPitch, i32 dstW, i32 dstH);

// ---------------------------------------------------------------------------
// Corner-aligned fixed-point resizers.
// Two-plane 4:2:0 frame stored as one block: chroma pairs start pitch * height
// bytes after the luma, same pitch. 16.16 positions (A) or 24.8 (A8).
// Work: (4 * dstW + dstW / 2) * 2 bytes. Source sizes of at least 2,
// destination sizes even and positive.
i32 ImgPrim_ResizeBilinearA(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                            u8* dst, i32 dstW, i32 dstH, i32 dstPitch);
i32 ImgPrim_ResizeBilinearA8(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                             u8* dst, i32 dstW, i32 dstH, i32 dstPitch);
// 3 bytes per pixel. Work: 16 * dstW bytes. Source sizes of at least 2.
i32 ImgPrim_ResizeBilinearB(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                            u8* dst, i32 dstW, i32 dstH, i32 dstPitch);
// 4 bytes per pixel. Work: 20 * dstW bytes. All sizes above 2.
i32 ImgPrim_ResizeBilinear32(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                             u8* dst, i32 dstW, i32 dstH, i32 dstPitch);
// The crop (cropX, cropY, cropW, cropH) of a 4-byte image, resized to dstW x dstH.
i32 ImgPrim_CropResizeBilinear32(void* work, i32 workSize, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                 u8* dst, i32 dstW, i32 dstH, i32 dstPitch, i32 cropX, i32 cropY, i32 cropW,
                                 i32 cropH);

// Corner-aligned mapping: step of n source samples over m destination samples
// with F fractional bits (16 or 8).
static inline i32 ImgPrim_CornerStep(i32 n, i32 m, i32 F) { return (i32)(((i64)n << F) / m); }
// Maps the next destination index: pins *pos to (n - 2) << F once it reaches
// (n - 1) << F, returns the left index i0 and sets *wL (0..256, weight of i0),
// then advances *pos by step from the pinned position.
static inline i32 ImgPrim_CornerMapNext(i32* pos, i32 n, i32 step, i32 F, i32* wL) {
  if (*pos >= ((n - 1) << F)) *pos = (n - 2) << F;
  const i32 i0 = *pos >> F;
  *wL = (((i0 + 1) << F) - *pos) >> (F - 8);
  *pos += step;
  return i0;
}

#ifdef __cplusplus
}
#endif

#endif
