// The face engine's image library: its image and matrix headers, 16- and
// 32-bit integral images with squared sums, block-mean level images and two
// integer square roots. Single-threaded code on caller-owned buffers;
// nothing here allocates.
#ifndef VORLUNE_FACE_FACE_IMAGE_H
#define VORLUNE_FACE_FACE_IMAGE_H

#include "platform/vl_types.h"

#define FACE_DEPTH_SIGNED 0x80000000u
#define FACE_DEPTH_U8 8u
#define FACE_DEPTH_S16 (FACE_DEPTH_SIGNED | 16u)
#define FACE_DEPTH_S32 (FACE_DEPTH_SIGNED | 32u)
#define FACE_DEPTH_S64 (FACE_DEPTH_SIGNED | 64u)

// Image header (32 bytes). pitch = ((channels x width x bits) + 31) / 32 x 4.
typedef struct FaceImage {
  u32 headerSize;  // always 32
  i32 width;
  i32 height;
  u32 depth;       // bits per channel | FACE_DEPTH_SIGNED for signed integers
  i32 channels;
  i32 pitch;       // bytes per row
  u8* data;
} FaceImage;

#define FACE_MAT_MAGIC 0x42420000u
#define FACE_MAT_CONTINUOUS 0x200u

// Element codes of the matrix header's type word (low three bits).
enum FaceMatElem {
  FACE_ELEM_U8 = 0,
  FACE_ELEM_S8 = 1,
  FACE_ELEM_S16 = 2,
  FACE_ELEM_S32 = 3,
  FACE_ELEM_F32 = 4,
  FACE_ELEM_F64 = 5,
  FACE_ELEM_S64 = 6
};

typedef struct FaceMat {
  u32 type;   // FACE_MAT_MAGIC | continuity flag | element code + 8 x (channels - 1)
  i32 step;   // bytes per row, 0 for a single row
  void* ref;  // always null
  u8* data;
  i32 rows;
  i32 cols;
} FaceMat;

// Row pitch of an image of this shape (bits = depth without the sign flag).
i32 FaceImg_Pitch(i32 width, u32 depth, i32 channels);
// Element code of a depth, or -1 when it has none.
i32 FaceImg_ElemCode(u32 depth);
// Bytes of one element of a code (0 for an unknown code).
i32 FaceImg_ElemSize(i32 code);
inline i32 FaceMat_Elem(const FaceMat* m) { return static_cast<i32>(m->type & 7u); }

// A matrix header given with data is returned itself; an image header with
// data is converted into out (out returned; out unchanged for an image with
// no element code or an empty size); anything else gives null. *status, when
// given, is set to 0.
FaceMat* FaceImg_GetMat(const void* header, FaceMat* out, u32* status);

typedef struct FaceSize {
  i32 width;
  i32 height;
} FaceSize;

// 16-bit integral (entries modulo 2^16) of an 8-bit image and, when sq is
// not null, its 32-bit integral of squares; zero first row and column. The
// integral buffer holds (height + 1) rows and a scratch row of 2 x sumPitch
// bytes behind them. Pitches in bytes; width at least 4.
void FaceImg_Integral16(const u8* src, i32 srcPitch, u16* sum, i32 sumPitch, u32* sq, i32 sqPitch, FaceSize size);
// The same over the halved pixels (p >> 1).
void FaceImg_Integral16Half(const u8* src, i32 srcPitch, u16* sum, i32 sumPitch, u32* sq, i32 sqPitch,
                            FaceSize size);
// The same as FaceImg_Integral16; the squares are accumulated in 64 bits in a
// scratch row behind the squared image (which must extend 2 x sqPitch bytes
// beyond its height + 1 rows) and stored as their low 32 bits.
void FaceImg_Integral16Wide(const u8* src, i32 srcPitch, u16* sum, i32 sumPitch, u32* sq, i32 sqPitch,
                            FaceSize size);

// Header-driven 32-bit integral of an 8-bit one-channel image with optional
// 32-bit squares. Writes nothing unless sum is (rows + 1) x (cols + 1) of
// signed 32-bit and the source unsigned 8-bit; a 64-bit squared image is
// refused.
void FaceImg_Integral32(const void* src, const void* sum, const void* sq);
// The same without the size check; 64-bit squares for a 64-bit squared image.
void FaceImg_Integral32Wide(const void* src, const void* sum, const void* sq);

// Level image L: dst(x0 + x, y) = block sum of the 2^L x 2^L block at (x, y)
// from the 16-bit integral, >> 2L, low 8 bits; the last 2^L - 1 pixels of a
// row are 0 and the last 2^L - 1 rows are not written.
void FaceImg_BlockMean(FaceImage* dst, const FaceImage* integral16, i32 width, i32 height, i32 level, i32 x0,
                       i32 y0);
// One row of means (n outputs): out[x] = (a[x] - a[x + s] - b[x] + b[x + s]) >> shift,
// a the integral row y, b the row y + s (u16 entries).
void FaceImg_BlockMeanRow_C(const u16* a, const u16* b, u8* out, i32 n, i32 s, i32 shift);
void FaceImg_BlockMeanRow_NEON(const u16* a, const u16* b, u8* out, i32 n, i32 s, i32 shift);

// Patch resampler over tabulated positions with 7-bit weights: output
// (x, y) of dstW x dstH (each at most 512) samples the source at
// originQ10 + x step + step / 2 - 512 (10 fractional bits, output centres;
// rows alike); with i = position >> 10 and w = (position AND 1023) >> 3,
// value = ((s(i, j) (128 - wx) + s(i + 1, j) wx) (128 - wy) +
// (s(i, j + 1) (128 - wx) + s(i + 1, j + 1) wx) wy + 8192) >> 14. Outputs
// whose neighbours are not all inside the source are 0.
void FaceImg_PatchResample7(u8* dst, i32 dstPitch, i32 dstW, i32 dstH, const u8* src, i32 srcPitch, i32 srcW,
                            i32 srcH, i32 originXQ10, i32 originYQ10, i32 stepQ10);
// Nearest-neighbour grey resize: dst(x, y) = src(x srcW / dstW, y srcH / dstH)
// (integer division). Nothing for an empty size.
void FaceImg_DownscaleNearest(const u8* src, i32 srcPitch, i32 srcW, i32 srcH, u8* dst, i32 dstPitch, i32 dstW,
                              i32 dstH);
// Nearest-neighbour split of packed 4:2:2 pixels (0x501 Y0 U Y1 V, 0x502
// Y0 V Y1 U, 0x503 U Y0 V Y1, 0x504 V Y0 U Y1) into a dstW x dstH luma image
// (the Y of source pixel (x srcW / dstW, y srcH / dstH)) and Cb and Cr images
// of (dstW / 2) x (dstH / 2) (the U and V of the two-pixel group holding the
// source pixel of output (2i, 2j)). Nothing for another format or an empty
// size.
void FaceImg_SplitPackedNearest(const u8* src, i32 srcPitch, i32 srcW, i32 srcH, u32 format, u8* luma,
                                i32 lumaPitch, u8* cb, u8* cr, i32 chromaPitch, i32 dstW, i32 dstH);

// Bilinear reduction of an 8-bit plane by a step S of 10 fractional bits
// (above 1024): output (x, y) samples the source at column (S >> 1) - 512 +
// x S and row (S >> 1) - 512 + y S; with i, j the integer parts and fx, fy
// the fractions, T = a 1024 + (b - a) fx and U = d 1024 + (e - d) fx from the
// two columns of rows j and j + 1, value = (T 1024 + (U - T) fy) >> 20. The
// caller keeps every read inside the source (dstW at most srcW / f for
// S = trunc(1024 f)). Nothing for an empty size.
void FaceIn_ResizeBilinear(u8* dst, i32 srcPitch, u32 step, i32 dstPitch, const u8* src, i32 dstW, i32 dstH);

// floor(sqrt(v)) for v below 2^60.
u32 FaceMath_SqrtU64(u64 v);
// Table square root: -1 for v < 0.
i32 FaceMath_SqrtApprox(i32 v);

#endif
