/*
 * Gives image-descriptor matrices their storage and views: a header either owns a block from the
 * memory layer or borrows one from another matrix. Create, assign and sub-view release what the
 * target held before; the copy, transpose and border routines write only into a destination
 * already sized. The bounds kept beside the data pointer always span the whole block, which lets a
 * view work out its position and grow again. Unfit sizes mostly end in a silent return, while the
 * border copy reports a status.
 */
#include "night/align/dense_mat.h"

#include <cstring>

#include "platform/mmem.h"

namespace {

// The flag alone is not enough: DenseMat_FromImage clears it even for an image with a null plane
// or a zero size.
bool IsEmpty(const DenseMat* m) { return m->bEmpty || !m->img.pu8Plane[0] || m->img.iWidth < 1 || m->img.iHeight < 1; }

// Mirror of p into 0..n-1 without repeating the edge (... 2 1 | 0 1 2 ...).
i32 Mirror101(i32 p, i32 n) {
  // With n = 1 the reflection below would swing between -1 and 1 for ever. Otherwise, for n = 4,
  // -2 maps to 2 and 5 maps to 8 - 2 - 5 = 1, repeated until the index fits.
  if (n <= 1) return 0;
  while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - 2 - p;
  return p;
}

}  // namespace

// 0u - alignment is a mask with the low bits clear: 13 aligned to 8 gives 20 & ~7 = 16.
u32 DenseMat_AlignUp(u32 value, u32 alignment) { return (value + alignment - 1) & (0u - alignment); }

void DenseMat_Init(DenseMat* m) {
  std::memset(m, 0, sizeof(*m));
  m->bEmpty = 1;
}

void DenseMat_FromImage(DenseMat* m, const ImageFrame* img) {
  m->img = *img;
  m->elemSize = 1;
  m->bEmpty = 0;
  m->bOwns = 0;
  m->pDataStart = img->pu8Plane[0];
  m->pDataEnd = img->pu8Plane[0] + static_cast<i64>(img->iHeight) * img->iPitch[0];
}

void DenseMat_InitView(DenseMat* m, i32 rows, i32 cols, u32 elemSize, u8* data, u32 step) {
  if (rows < 1 || cols < 1 || !data) return;
  if (step == 0) step = static_cast<u32>(cols) * elemSize;
  m->img.iWidth = cols;
  m->img.iHeight = rows;
  m->img.iPitch[0] = static_cast<i32>(step);
  m->img.pu8Plane[0] = data;
  m->elemSize = elemSize;
  m->pDataStart = data;
  m->pDataEnd = data + static_cast<i64>(step) * rows;
  m->bEmpty = 0;
  m->bOwns = 0;
}

void DenseMat_Create(DenseMat* m, MemHandle mem, i32 rows, i32 cols, u32 elemSize, u32 step) {
  if (rows < 1 || cols < 1) return;
  // Storage this matrix owned is given back first: a second create on the
  // same header must not leak the first block.
  DenseMat_Release(m);
  if (step == 0) step = static_cast<u32>(cols) * elemSize;
  m->hMem = mem;
  m->img.iWidth = cols;
  m->img.iHeight = rows;
  m->img.iPitch[0] = static_cast<i32>(step);
  m->elemSize = elemSize;
  u8* block = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(step) * static_cast<size_t>(rows)));
  m->img.pu8Plane[0] = block;
  // The release above left bEmpty at 1 and bOwns at 0, so after a failure a later release frees
  // nothing.
  if (!block) return;
  m->pDataStart = block;
  m->pDataEnd = block + static_cast<i64>(step) * rows;
  m->bEmpty = 0;
  m->bOwns = 1;
}

void DenseMat_Release(DenseMat* m) {
  // pDataStart is freed rather than plane 0, since DenseMat_AdjustROI may have moved plane 0
  // inside the block.
  if (m->bOwns == 1 && m->bEmpty == 0) MMemFree(m->hMem, m->pDataStart);
  m->img.iWidth = 0;
  m->img.iHeight = 0;
  m->img.iPitch[0] = 0;
  m->img.pu8Plane[0] = nullptr;
  m->pDataStart = nullptr;
  m->pDataEnd = nullptr;
  m->bEmpty = 1;
  m->bOwns = 0;
}

void DenseMat_Clear(DenseMat* m) { DenseMat_Release(m); }

DenseMat* DenseMat_Assign(DenseMat* dst, const DenseMat* src) {
  // With one header on both sides, the release below would wipe the fields about to be copied.
  if (dst == src) return dst;
  if (src->bEmpty) {
    DenseMat_Release(dst);
    dst->elemSize = 0;
    dst->hMem = 0;
    return dst;
  }
  DenseMat_Release(dst);
  dst->pDataStart = src->pDataStart;
  dst->pDataEnd = src->pDataEnd;
  dst->elemSize = src->elemSize;
  dst->img = src->img;
  dst->bEmpty = 0;
  dst->bOwns = 0;
  return dst;
}

void DenseMat_SubView(DenseMat* dst, const DenseMat* src, DensePoint at, DenseSize size) {
  if (DenseMat_Cols(src) < size.width || DenseMat_Rows(src) < size.height) return;
  const i32 step = DenseMat_Step(src);
  u8* origin = DenseMat_Data(src) + static_cast<i64>(at.y) * step + static_cast<i64>(at.x) * src->elemSize;
  // When dst is src the release is skipped, since it would clear the bounds read just below.
  if (dst != src) DenseMat_Release(dst);
  dst->img.iWidth = size.width;
  dst->img.iHeight = size.height;
  dst->elemSize = src->elemSize;
  // The bounds stay those of the whole block, not of the rectangle, so the view can later be
  // located and grown.
  dst->pDataStart = src->pDataStart;
  dst->pDataEnd = src->pDataEnd;
  dst->img.iPitch[0] = step;
  dst->img.pu8Plane[0] = origin;
  dst->bEmpty = 0;
  dst->bOwns = 0;
}

void DenseMat_CopyTo(const DenseMat* src, DenseMat* dst) {
  if (DenseMat_Rows(src) != DenseMat_Rows(dst) || DenseMat_Cols(src) != DenseMat_Cols(dst) ||
      src->elemSize != dst->elemSize)
    return;
  if (IsEmpty(src) || IsEmpty(dst)) return;
  // Row by row at each matrix's own step: a view or another step must not
  // get its padding or a neighbour's rows written.
  const size_t rowBytes = static_cast<size_t>(DenseMat_Cols(src)) * src->elemSize;
  for (i32 r = 0; r < DenseMat_Rows(src); ++r) std::memmove(DenseMat_Row(dst, r), DenseMat_Row(src, r), rowBytes);
}

void DenseMat_Transpose(const DenseMat* src, DenseMat* dst) {
  if (DenseMat_Rows(src) != DenseMat_Cols(dst) || DenseMat_Cols(src) != DenseMat_Rows(dst) ||
      src->elemSize != dst->elemSize || IsEmpty(src) || IsEmpty(dst))
    return;
  const u32 e = src->elemSize;
  if (e != 1 && e != 8) return;
  for (i32 r = 0; r < DenseMat_Rows(src); ++r) {
    const u8* s = DenseMat_Row(src, r);
    for (i32 c = 0; c < DenseMat_Cols(src); ++c) std::memcpy(DenseMat_Row(dst, c) + static_cast<size_t>(r) * e, s + c * e, e);
  }
}

void DenseMat_LocateROI(const DenseMat* m, DenseSize* whole, DensePoint* ofs) {
  const i32 rows = DenseMat_Rows(m), cols = DenseMat_Cols(m);
  if (rows < 1 || cols < 1) return;
  const i64 s = DenseMat_Step(m), e = m->elemSize;
  // The byte offset is split by the step: with step 100 and 1-byte elements, 305 bytes give row 3,
  // column 5.
  const i64 d1 = DenseMat_Data(m) - m->pDataStart;
  const i64 d2 = m->pDataEnd - m->pDataStart;
  i64 oy = 0, ox = 0;
  if (d1 != 0) {
    oy = d1 / s;
    ox = (d1 - oy * s) / e;
  }
  // Continuing that case with 20 columns in a block of 5000 bytes: (5000 - 25) / 100 + 1 = 50
  // rows, and the width is what the last row holds, 5000 - 4900 = 100. Row padding counts as
  // columns.
  i64 wh = (d2 - (ox + cols) * e) / s + 1;
  if (wh < oy + rows) wh = oy + rows;
  i64 ww = (d2 - s * (wh - 1)) / e;
  if (ww < ox + cols) ww = ox + cols;
  ofs->x = static_cast<i32>(ox);
  ofs->y = static_cast<i32>(oy);
  whole->width = static_cast<i32>(ww);
  whole->height = static_cast<i32>(wh);
}

void DenseMat_AdjustROI(DenseMat* m, i32 dTop, i32 dBottom, i32 dLeft, i32 dRight) {
  const i32 rows = DenseMat_Rows(m), cols = DenseMat_Cols(m);
  if (rows < 1 || cols < 1) return;
  DenseSize whole{0, 0};
  DensePoint ofs{0, 0};
  DenseMat_LocateROI(m, &whole, &ofs);
  i32 row1 = ofs.y - dTop, row2 = ofs.y + rows + dBottom;
  i32 col1 = ofs.x - dLeft, col2 = ofs.x + cols + dRight;
  if (row1 < 0) row1 = 0;
  if (col1 < 0) col1 = 0;
  if (row2 > whole.height) row2 = whole.height;
  if (col2 > whole.width) col2 = whole.width;
  // A shrink that leaves no row or column keeps the view as it was.
  if (row2 <= row1 || col2 <= col1) return;
  const i64 s = DenseMat_Step(m), e = m->elemSize;
  m->img.pu8Plane[0] += (row1 - ofs.y) * s + (col1 - ofs.x) * e;
  m->img.iHeight = row2 - row1;
  m->img.iWidth = col2 - col1;
}

i32 DenseMat_CopyMakeBorder(const DenseMat* src, DenseMat* dst, i32 top, i32 bottom, i32 left, i32 right,
                            i32 borderType) {
  (void)bottom;
  (void)right;
  if (borderType != DENSE_BORDER_ZERO && borderType != DENSE_BORDER_REFLECT101) return VL_UNSUPPORTED;
  const i32 rows = DenseMat_Rows(src), cols = DenseMat_Cols(src);
  const i32 drows = DenseMat_Rows(dst), dcols = DenseMat_Cols(dst);
  const i64 e = src->elemSize;
  if (IsEmpty(src) || IsEmpty(dst) || e != dst->elemSize || top < 0 || left < 0) return VL_BAD_ARG;
  // R and B are what dst has left over: 20 columns for 14 source columns at left = 2 give R = 4. A
  // negative rest means src does not fit.
  const i32 R = dcols - cols - left, B = drows - rows - top;
  if (R < 0 || B < 0) return VL_BAD_ARG;
  const size_t dRowBytes = static_cast<size_t>(dcols) * e;
  if (borderType == DENSE_BORDER_ZERO) {
    for (i32 i = 0; i < rows; ++i) {
      u8* d = DenseMat_Row(dst, top + i);
      const u8* s = DenseMat_Row(src, i);
      // The move is skipped when src already is the inner block of dst. The zeros follow the move
      // so that they cannot overwrite pixels of this row not yet read.
      if (d + left * e != s) std::memmove(d + left * e, s, static_cast<size_t>(cols * e));
      std::memset(d, 0, static_cast<size_t>(left * e));
      std::memset(d + (left + cols) * e, 0, static_cast<size_t>(R * e));
    }
    for (i32 k = 0; k < top; ++k) std::memset(DenseMat_Row(dst, k), 0, dRowBytes);
    for (i32 k = 0; k < B; ++k) std::memset(DenseMat_Row(dst, top + rows + k), 0, dRowBytes);
    return VL_OK;
  }
  // Byte offsets, within a source row, of the left border bytes and then the
  // right ones.
  NightArrayHolder<i32> table;
  const i32 need = static_cast<i32>((static_cast<i64>(dcols) - cols) * e);
  if (!ShareVec_ReserveI32(table.get(), need > 4 ? need : 4) || !NightArray_Resize(table.get(), (left + R) * e))
    return VL_NO_MEMORY;
  i32* ofs = table->pData;
  for (i32 j = 0; j < left; ++j) {
    // For left = 2 and 10 columns the entries name columns 2 and 1.
    const i32 sc = Mirror101(j - left, cols);
    for (i64 b = 0; b < e; ++b) ofs[j * e + b] = static_cast<i32>(sc * e + b);
  }
  for (i32 j = 0; j < R; ++j) {
    // Here 10 maps to 8 and 11 to 7, so the last column, 9, is not repeated.
    const i32 sc = Mirror101(cols + j, cols);
    for (i64 b = 0; b < e; ++b) ofs[(left + j) * e + b] = static_cast<i32>(sc * e + b);
  }
  for (i32 i = 0; i < rows; ++i) {
    u8* d = DenseMat_Row(dst, top + i);
    const u8* s = DenseMat_Row(src, i);
    if (d + left * e != s) std::memmove(d + left * e, s, static_cast<size_t>(cols * e));
    // The border bytes are gathered from the row as it now stands in dst,
    // which also serves a copy in place.
    const u8* row = d + left * e;
    for (i64 b = 0; b < left * e; ++b) d[b] = row[ofs[b]];
    u8* rd = d + (left + cols) * e;
    for (i64 b = 0; b < R * e; ++b) rd[b] = row[ofs[left * e + b]];
  }
  // Whole rows are mirrored last, once their side borders are filled, which also yields the
  // corners. Mirror101 stays in 0..rows - 1, so the source is an inner row.
  for (i32 k = 0; k < top; ++k)
    std::memcpy(DenseMat_Row(dst, k), DenseMat_Row(dst, top + Mirror101(k - top, rows)), dRowBytes);
  for (i32 k = 0; k < B; ++k)
    std::memcpy(DenseMat_Row(dst, top + rows + k), DenseMat_Row(dst, top + Mirror101(rows + k, rows)), dRowBytes);
  return VL_OK;
}

bool ShareVec_ReserveI32(NightArray<i32>* v, i32 n) { return NightArray_Reserve(v, n); }
bool ShareVec_ReserveMat(NightArray<DenseMat>* v, i32 n) { return NightArray_Reserve(v, n); }
bool ShareVec_ReserveMatch(NightArray<MatchRec>* v, i32 n) { return NightArray_Reserve(v, n); }
