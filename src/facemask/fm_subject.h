// Subject mask builders: one face on a working image becomes an 8-bit mask
// (255 subject, 0 background).
//
// FmSubject_BuildMask combines a geometric prior drawn from the face box or
// landmarks, a skin seed grown from colour statistics, a graph cut and
// morphological clean-up, and for YUYV input extends the mask over the top of
// the head by colour likelihood. Landmark sets: 4 points (eyes, mouth
// corners), 16 points (two eye outlines 0-3 and 4-7, mouth 8-11, jaw ends
// 12 and 13, chin 14, nose 15) or 95 points (reduced to 16 for the shapes).
#ifndef VORLUNE_FACEMASK_FM_SUBJECT_H
#define VORLUNE_FACEMASK_FM_SUBJECT_H

#include "facemask/fm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// img in format 16, 32 or 33; mask an 8-bit bitmap of its size; lNoFloor 1
// leaves out the inner face floor and the head cap. The mask is cleared first.
i64 FmSubject_BuildMask(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FmBitmap* mask,
                        i64 lNoFloor);
// The 16-point set of a 95-point one, each coordinate clamped into the plane.
i64 FmLandmark_Map95To16(const i32* pts95, i32* pts16, i64 width, i64 height);
// A disc of radius 128 just beyond the mouth, on the far side from the eyes.
i64 FmLandmark_LowerDisc(const i32* pts16, i32* centre, i64* radius);
// The face ellipse triple from the jaw ends, eyes, nose and chin, widened by
// a and lengthened by b. FM_ERR_ARG when the jaw ends coincide.
i64 FmLandmark_FaceEllipse(const i32* pts16, i32* triple, f32 a, f32 b);
// `rounds` times: a box mean of radius `radius` of the bitmap; pixels whose
// mean exceeds hi become 255, below lo 0.
i64 FmBitmap_SmoothThreshold(MemHandle mem, FmBitmap* bmp, i64 radius, i64 rounds, i64 lo, i64 hi);
// In place: (S k) >> 16 with k = 0x10000 / (2r + 1)^2 over the pixels at
// least r from every edge (the others keep their values).
i64 FmBitmap_BoxMean(MemHandle mem, FmBitmap* bmp, i64 radius);
// The same on channels 0, 1 and 2 of a three-channel bitmap.
i64 FmBitmap_BoxMean3(MemHandle mem, FmBitmap* bmp, i64 radius);

// The builder's steps on their own. The prior ellipse triple of a face with
// four points or none (the box: semi-axes 0.4 w across and 0.7 h along the
// face, turned for sideways faces).
void FmSubject_PriorTriple(const FmFaceGeom* face, i32 triple[6]);
// The strip the graph cut refines: the face's columns over the whole height
// for upright and upside-down faces, its rows over the whole width otherwise.
IntRect FmSubject_RefineStrip(i64 angle, const IntRect* face, i64 width, i64 height);
// Signed city-block distance (32-bit S) to the outline of B's shape (B >
// 100), negative inside; 0x40000000 everywhere when there is no outline.
void FmSubject_SignedDistance(const FmBitmap* B, FmBitmap* S);
// The head cap of a YUYV image: a half disc over the top of the head whose
// pixels not yet 255 take the subject histogram's likelihood of their colour.
i64 FmSubject_HeadCap(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FmBitmap* mask);

// Colour-model builder: a seed and colour model of the face (added to a
// previous model when a previous mask is given), a three-level map and a
// model-based cut, then the face's components.
i64 FmSubject_BuildModelMask(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, const FmBitmap* prevMask,
                             const FmColorModel* prevModel, FmBitmap* mask);
// Landmark-polygon builder (out is a mask plane of the image's size).
i64 FmSubject_BuildPolygonMask(MemHandle mem, const FaceMaskImage* img, const FmFaceGeom* face, FaceMaskPlane* out);

#ifdef __cplusplus
}
#endif

#endif
