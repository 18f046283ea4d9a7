// FmMask: an 8-bit plane with a bounding rectangle (left and top inclusive,
// right and bottom exclusive), its life cycle, morphology and set
// operations, and the region operations (fills, labelling, outline).
//
// Filters taking a source and a destination work into the destination (the
// source copied there first) or, in place, into a temporary copied back;
// pixels they do not reach keep the source's values. Planes of different
// sizes are refused with FM_ERR_SIZE_MISMATCH before anything is written.
// Rectangles are used as they stand, clamped to the plane.
#ifndef VORLUNE_FACEMASK_FM_MASK_H
#define VORLUNE_FACEMASK_FM_MASK_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u64 (*MatchFn)(u64 pixel, u64 param);
typedef u64 (*ReplaceFn)(u64 pixel, u64 value);

static inline i64 FmAlign4(i64 n) { return (n + 3) & ~3LL; }

// FmAlign4(width) * height bytes, not cleared; rcBound all zero. On failure
// pu8Data is null and the other fields stay.
i64 FmMask_Create(MemHandle mem, FmMask* m, i64 width, i64 height);
void FmMask_Release(MemHandle mem, FmMask* m);
// FM_ERR_SIZE_MISMATCH for other sizes; nothing for the same plane.
i64 FmMask_Copy(const FmMask* src, FmMask* dst);
void FmMask_Fill(FmMask* m, u8 value);
void FmCopyRows(u8* dst, i64 dstPitch, const u8* src, i64 srcPitch, i64 rowBytes, i64 rows);
// Square maximum and minimum of side 2 (window / 2) + 1 over the centres
// whose window lies inside the plane.
i64 FmMask_Dilate(MemHandle mem, const FmMask* src, FmMask* dst, i64 window);
i64 FmMask_Erode(MemHandle mem, const FmMask* src, FmMask* dst, i64 window);
// Cross-shaped minimum over the centres at least arm from every edge; the
// border band of width arm becomes 0 (unless arm reaches half a side, when
// the plane stays as copied). FM_ERR_EMPTY_SET for a null plane.
i64 FmMask_ErodeCross(MemHandle mem, const FmMask* src, FmMask* dst, i64 arm);
// Cross-shaped dilation then erosion with the same arm. FM_ERR_ARG for null.
i64 FmMask_CloseCross(MemHandle mem, FmMask* m, i64 arm);
// dst = a, then over a's rectangle where b is set: a - b when b < a, else 0.
i64 FmMask_Subtract(const FmMask* a, const FmMask* b, FmMask* dst);
i64 FmMask_Union(const FmMask* a, const FmMask* b, FmMask* dst);
i64 FmMask_Intersect(const FmMask* a, const FmMask* b, FmMask* dst);
// Content moved by (dx, dy), uncovered pixels 0, rectangle cleared.
i64 FmMask_Shift(MemHandle mem, FmMask* m, i64 dx, i64 dy);
// Pixels of the rectangle that match take the new value; their count.
i64 FmMask_Replace(FmMask* m, MatchFn match, u64 param, ReplaceFn replace, u64 value);
IntRect FmRect_Union(const IntRect* a, const IntRect* b);
IntRect FmRect_Intersect(const IntRect* a, const IntRect* b);
// Every destination byte below the source's takes it (both with pixels and
// of one size; otherwise nothing).
void FmMask_MaxMerge(const FmMask* src, FmMask* dst);

// Region operations.
// A straight line, each pixel base[y * pitch + x] = fn(pixel, value) (or
// value); x-major when |dy| < |dx|, y-major otherwise, nothing for a point.
void FmDraw_Line(u8* base, i64 pitch, i64 x0, i64 y0, i64 x1, i64 y1, ReplaceFn fn, i64 value);
i64 FmUf_Union(i64* parent, i64 a, i64 b);
// Four-connected labels of the matching pixels with a table that records
// each component's size and whether it touches the border (see FmLabelEntry).
typedef struct FmLabelEntry {
  u16 uCount;
  i16 sLink;
} FmLabelEntry;
void FmLabel_Flagged(const u8* image, i64 width, i64 height, i64 pitch, MatchFn match, i64 param, i16* labels,
                     FmLabelEntry* table, i64 maxLabels);
i64 FmMask_FloodFill(MemHandle mem, FmMask* m, i64 seedX, i64 seedY, MatchFn match, u64 param, ReplaceFn replace,
                     i64 value);
// Span fill of the pixels equal to oldValue around the seed with a caller's
// stack of (left, right, signed row) triples. A span's neighbours on the next
// row are taken from one column beyond each end, so the fill follows
// eight-connected regions. Pushes beyond the stack are dropped.
i64 FmMask_SpanFill(FmMask* m, i64 seedX, i64 seedY, u64 oldValue, u8 newValue, i64* stack, i64 stackWords);
void FmMask_DrawOutline(FmMask* m, MatchFn match, u64 param, ReplaceFn fn, i64 value);
typedef struct FmRegionBox {
  i32 iLeft;
  i32 iTop;
  i32 iRight;
  i32 iBottom;
  i64 lCount;
} FmRegionBox;
i64 FmMask_Label(MemHandle mem, const FmMask* m, u8 background, u32* labels, FmRegionBox** boxes);

#ifdef __cplusplus
}
#endif

#endif
