// Small matrix of the night registration and warps: plane 0 of an image
// descriptor (columns = width, rows = height, row step = pitch 0) over
// storage from the memory layer, owned or viewed.
//
// A non-empty matrix has rows >= 1, columns >= 1 and a step of at least
// columns x elemSize; element (r, c) lives at plane 0 + r x step + c x
// elemSize, between pDataStart and pDataEnd (the whole storage block, also
// for a view). Only an owning, non-empty matrix frees storage; assignment
// never transfers ownership, the target becomes a view.
//
// Element pyramids are NightArray<DenseMat> vectors: copies made while a
// block is shared are views, and the last release of a block releases every
// matrix in it.
#ifndef VORLUNE_NIGHT_ALIGN_DENSE_MAT_H
#define VORLUNE_NIGHT_ALIGN_DENSE_MAT_H

#include "night/registration/night_array.h"
#include "platform/vl_types.h"

typedef struct DenseMat {
  u8* pDataStart;
  u8* pDataEnd;
  u32 elemSize;
  u8 bEmpty;
  u8 bOwns;
  MemHandle hMem;
  ImageFrame img;
} DenseMat;

struct DenseSize {
  i32 width;
  i32 height;
};
struct DensePoint {
  i32 x;
  i32 y;
};

enum DenseBorder { DENSE_BORDER_ZERO = 1, DENSE_BORDER_REFLECT101 = 4 };

inline i32 DenseMat_Rows(const DenseMat* m) { return m->img.iHeight; }
inline i32 DenseMat_Cols(const DenseMat* m) { return m->img.iWidth; }
inline i32 DenseMat_Step(const DenseMat* m) { return m->img.iPitch[0]; }
inline u8* DenseMat_Data(const DenseMat* m) { return m->img.pu8Plane[0]; }
inline u8* DenseMat_Row(const DenseMat* m, i32 r) { return m->img.pu8Plane[0] + static_cast<i64>(r) * m->img.iPitch[0]; }

// (value + alignment - 1) & -alignment; alignment a power of two.
u32 DenseMat_AlignUp(u32 value, u32 alignment);
// An empty header: everything zero, bEmpty 1.
void DenseMat_Init(DenseMat* m);
// A non-owning view of plane 0 of img (elemSize 1); hMem is kept.
void DenseMat_FromImage(DenseMat* m, const ImageFrame* img);
// A view of rows x cols elements at data (step 0: cols x elemSize); nothing
// for rows or cols below 1 or a null data pointer.
void DenseMat_InitView(DenseMat* m, i32 rows, i32 cols, u32 elemSize, u8* data, u32 step);
// Owning storage of rows x step bytes from mem (step 0: cols x elemSize).
// Storage the matrix owned before is released first. On failure plane 0 is
// null and the flags keep their values. Nothing for rows or cols below 1.
void DenseMat_Create(DenseMat* m, MemHandle mem, i32 rows, i32 cols, u32 elemSize, u32 step);
// Frees owned storage; the matrix becomes empty (elemSize and hMem stay).
void DenseMat_Release(DenseMat* m);
void DenseMat_Clear(DenseMat* m);
// dst becomes a view of src's storage (dst's own storage released first);
// an empty src leaves dst an empty header with elemSize 0 and hMem 0.
DenseMat* DenseMat_Assign(DenseMat* dst, const DenseMat* src);
// dst views the w x h block of src at (x, y); nothing when src is smaller
// than w x h. The caller keeps the rectangle inside src.
void DenseMat_SubView(DenseMat* dst, const DenseMat* src, DensePoint at, DenseSize size);
// Copies the elements of src into dst row by row, each matrix at its own
// step; nothing unless rows, columns and elemSize agree.
void DenseMat_CopyTo(const DenseMat* src, DenseMat* dst);
// Transposes 1- or 8-byte elements into dst (src rows = dst columns and the
// other way round); anything else does nothing.
void DenseMat_Transpose(const DenseMat* src, DenseMat* dst);
// The offset of a view inside its block and the size of the whole block.
void DenseMat_LocateROI(const DenseMat* m, DenseSize* whole, DensePoint* ofs);
// Grows (positive) or shrinks (negative) the view on each side, clipped to
// the whole block.
void DenseMat_AdjustROI(DenseMat* m, i32 dTop, i32 dBottom, i32 dLeft, i32 dRight);
// Copies src into dst at (left, top) and fills the frame around it with
// zeros (DENSE_BORDER_ZERO) or a mirror without the edge repeated
// (DENSE_BORDER_REFLECT101). bottom and right follow from dst's size and are
// not read. VL_OK; VL_BAD_ARG when dst cannot hold src at (left, top) or an
// element size differs; VL_UNSUPPORTED for another border type (nothing
// done); VL_NO_MEMORY when the offset table cannot be allocated.
i32 DenseMat_CopyMakeBorder(const DenseMat* src, DenseMat* dst, i32 top, i32 bottom, i32 left, i32 right,
                            i32 borderType);

// Matrices in arrays: copies into a new block while the old one is shared
// are views; the last release of a block releases every matrix.
template <>
struct NightArrayTraits<DenseMat> {
  static constexpr bool kCounted = true;
  static void InitSlot(DenseMat* e) { DenseMat_Init(e); }
  static bool Share(DenseMat* dst, const DenseMat* src) {
    DenseMat_Init(dst);
    DenseMat_Assign(dst, src);
    return true;
  }
  static void ReleaseElem(DenseMat* e) { DenseMat_Release(e); }
};

// Copy-on-write reserve of the registration's vectors (false: no memory).
bool ShareVec_ReserveI32(NightArray<i32>* v, i32 n);
bool ShareVec_ReserveMat(NightArray<DenseMat>* v, i32 n);
bool ShareVec_ReserveMatch(NightArray<MatchRec>* v, i32 n);

#endif
