// Face-shape templates (a parabola from a box, its fit to a skin mask, two
// landmark shapes pruned by skin colour) and frame-to-frame mask operations.
#ifndef VORLUNE_FACEMASK_FM_SHAPE_H
#define VORLUNE_FACEMASK_FM_SHAPE_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FmWorkTables {
  u8* pTable[2];  // 32768 bytes each
} FmWorkTables;

// A band over the top fifth and a parabola reaching the bottom row at the
// centre column; outRect = (x0, top, x1, bottom). A box whose centre column
// is its left column (right - left below 2) has no parabola: only the band.
void FmShape_FaceTemplate(i32 top, i32 bottom, i32 left, i32 right, FmBitmap* mask, i32* outRect);
i64 FmShape_FaceTemplateFromBox(const IntRect* box, FmBitmap* mask, i32* outRect);
// Measures the face in a skin mask and draws the template offset by base.
void FmShape_FitFaceBox(const IntRect* base, const FmBitmap* skin, FmBitmap* mask, i32* outRect);
i64 FmShape_EyeToChin(const FmBitmap* img, FmBitmap* mask, const IntRect* box, const i32* pts16, i32* outRect);
// The caller's contour (19 points, 0 and 18 the ends, 9 the chin) is moved in.
i64 FmShape_JawContour(MemHandle mem, const FmBitmap* img, FmBitmap* mask, const FmFaceGeom* face, i32* contour19,
                       i32* outRect);
FmBitmap* FmTrack_ShiftMask(MemHandle mem, const i32* rect, const FmBitmap* cur, const FmBitmap* prev);
i64 FmTrack_RestoreLost(MemHandle mem, const FmBitmap* prev, FmBitmap* cur);
i64 FmTrack_RefineByColour(MemHandle mem, const FmBitmap* bgr, const FmBitmap* src, FmBitmap* out);
i64 FmWorkTables_Alloc(MemHandle mem, FmWorkTables* t);
void FmWorkTables_Free(MemHandle mem, FmWorkTables* t);

#ifdef __cplusplus
}
#endif

#endif
