// Component labelling of 32-bit maps with boxes, counts and centroids, hole
// filling, run trimming, and the choice of the regions that belong to one
// face's subject (judged in the face's upright frame).
#ifndef VORLUNE_FACEMASK_FM_LABEL_H
#define VORLUNE_FACEMASK_FM_LABEL_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Union-find over region records (iLabel is the parent; an entry whose
// iLabel is not below its index is a root).
void FmRec_SetRoot(FmRegionRec* recs, i32 from, i32 root);
i32 FmRec_Union(FmRegionRec* recs, i32 a, i32 b);
// Eight-connected regions of the values other than bg in rows and columns 1..
// (row 0 and column 0 are never labelled): labels 1..k in `labels` (bg
// elsewhere), *recs a new array of k records owned by the caller (MMemFree
// with mem; null when k = 0). Returns k; 0 also when more than max(1024, w h
// / 32) provisional labels are needed. FM_ERR_NULL.
i64 FmLabel_Components(MemHandle mem, FmBitmap* src, u32 bg, FmBitmap* labels, FmRegionRec** recs);
// Regions of the pixels other than 255 - level whose box keeps two pixels
// from every border become 255.
i64 FmMask_FillHoles(MemHandle mem, FmBitmap* map, u32 level);
i64 FmMask_FillHolesGuided(MemHandle mem, FmBitmap* map, u32 level, const FmBitmap* guide);
// Keeps the region nearest `ref`'s centre (a much larger one wins): map
// becomes 255 on it, 0 elsewhere; its box and pixel count.
i64 FmMask_SelectComponent(MemHandle mem, FmBitmap* map, u32 bg, IntRect* box, const IntRect* ref);
// The same on 64-bit maps: bitmaps of two 32-bit channels, each pixel's eight
// bytes one value (the selection writes 64 outside its region).
i64 FmLabel_Components64(MemHandle mem, FmBitmap* src, u64 bg, FmBitmap* labels, FmRegionRec** recs);
i64 FmMask_SelectComponent64(MemHandle mem, FmBitmap* map, u64 bg, IntRect* box, const IntRect* ref);
// A box and a point (either may be null) of a w x h image turned into the
// upright frame of a face at `angle` degrees.
void FmGeom_RotateToUpright(u32 angle, u32 width, u32 height, IntRect* rect, i32 point[2]);
// Runs of 255 ended by a smaller value: single pixels always go; shorter
// than minRun go unless they touch the zone (left, top, right).
i64 FmMask_TrimRuns(FmBitmap* mask, const i32 zone[3], i32 minRun);
i64 FmMask_RemoveShortRuns(FmBitmap* mask, i32 maxLen);
// Copies src into dst and trims its runs around the face (kind 0 face box,
// 1 the 16-point set, 2 the 95-point set).
i64 FmMask_TrimSpurs(FmBitmap* src, const IntRect* face, i32 kind, const i32* points, FmBitmap* dst);
// Keeps the face's main region and, by mode (1 below it, 2 beside it),
// the regions that belong to the subject; clears the rest.
i64 FmMask_KeepFaceComponent(MemHandle mem, FmBitmap* mask, i64 mode, i64 kind, const FmFaceGeom* face);

#ifdef __cplusplus
}
#endif

#endif
