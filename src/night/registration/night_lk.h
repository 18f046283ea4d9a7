// Pyramidal Lucas-Kanade tracking of the reference keypoints into the other
// frames of a burst.
//
// Everything that depends on the reference alone is prepared once per
// burst: for every point and level the interpolated intensity window T (32
// times the intensity, i16), the interpolated Scharr window D (i16 pairs),
// the gradient matrix A, its determinant and smallest eigenvalue. A frame
// then costs its pyramid and the iterations, on integers (14-bit bilinear
// weights) with float accumulation.
//
// Pyramid lists hold inner views of bordered levels: every level keeps a
// margin of the window size around it (real pixels where the level is a
// crop, reflect-101 copies otherwise), so windows may reach up to one window
// beyond the level.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_LK_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_LK_H

#include "common/worker_pool.h"
#include "night/align/dense_mat.h"
#include "night/registration/night_array.h"
#include "night/registration/night_reg_context.h"

// Reference data per point and level, entry level x count + point.
struct NightLkRefData {
  const NightArray<DenseMat>* T;
  const NightArray<DenseMat>* D;
  const NightArray<DenseMat>* A;
  const f32* det;
  const f32* minEig;
};

// Prepares the context's shifted points and templates from the reference
// (scale 4: the full-resolution level too) and the detection image. 0;
// NIGHT_REG_NO_MEMORY when a block or stage fails; NIGHT_REG_NO_MODEL for a
// scale other than 1 or 4.
i32 NightLk_PrepareReference(NightRegContext* ctx, WorkerPool* pool, const DenseMat* reference,
                             const DenseMat* detection, const NightArray<NightPoint2f>* keypoints);
// 0; 4 (no memory, or a scale other than 1 or 4); 5 (a level image or
// derivative stage failed).
i32 NightLk_PrepareTemplates(MemHandle mem, WorkerPool* pool, const DenseMat* level0, const DenseMat* fullRes,
                             const NightArray<NightPoint2f>* points, i32 maxLevel, i32 w, i32 h,
                             NightArray<DenseMat>* T, NightArray<DenseMat>* D, NightArray<DenseMat>* A, f32* det,
                             f32* minEig, NightArray<DenseMat>* levelImages, i32 zeroMargin, i32 scale,
                             i32 borderType, i32 unused, i32 reuse);

struct NightLkTemplateJob {
  const DenseMat* image;   // level image (inner view with margins)
  const DenseMat* deriv;   // its derivatives (inner view with zero margins), or null:
                           // each window's own are computed by the task
  const NightPoint2f* points;
  NightArray<DenseMat>* T;
  NightArray<DenseMat>* D;
  NightArray<DenseMat>* A;
  f32* det;
  f32* minEig;
  i32 level;  // entry offset level x count
  i32 count;
  f32 levelScale;
  i32 w, h;
  i32 first, last;
  i16* patch;  // (w + 1) x (h + 1) Scharr pairs when deriv is null
};
void NightLk_TemplateTask(void* job);

// Scharr derivatives of image (reflect-101 at its edges) into the middle of
// out, an inner view of (dx, dy) i16 pairs: whole image in 32 bands, or
// only around the points (scaled by levelScale). 0, or 4 when row buffers
// cannot be allocated.
i32 NightLk_Derivatives(MemHandle mem, WorkerPool* pool, const DenseMat* image, DenseMat* out);
void NightLk_DerivativeBand(void* job);
i32 NightLk_SparseDerivatives(MemHandle mem, WorkerPool* pool, const DenseMat* image, DenseMat* out,
                              const NightArray<NightPoint2f>* points, i32 w, i32 h, f32 levelScale);
void NightLk_SparseDerivativeTask(void* job);
// Zeroes the first and last h rows and the first and last w pixels of every
// row of the bordered derivative image, when it is that large.
void NightLk_ClearBorder(DenseMat* deriv, i32 w, i32 h);

// Tracks points into the frame: level0 is the frame's level-0 image (an
// inner view), fullRes the cropped full-resolution frame (scale 4). Writes
// one position, status byte and error per point. 0; 2 for a window below 2
// or no points; NIGHT_REG_NO_MEMORY when the output lists cannot be sized.
i32 NightLk_Track(WorkerPool* pool, const DenseMat* reference, const DenseMat* level0, const DenseMat* fullRes,
                  NightArray<DenseMat>* pyramid, const NightArray<NightPoint2f>* points,
                  NightArray<NightPoint2f>* tracked, const NightLkRefData* ref, i32 scale,
                  NightArray<u8>* status, NightArray<f32>* errors, i32 w, i32 h, i32 maxLevel, i32 unused,
                  i32 criteriaType, i32 maxCount, f64 epsilon, i32 flags, f32 minEigThreshold);
// Builds the bordered levels 0..maxLevel (fewer when a level would not be
// wider and taller than the window). Levels whose buffer cannot be allocated
// stay empty. Always 0.
i32 NightLk_BuildPyramid(WorkerPool* pool, const DenseMat* image, NightArray<DenseMat>* pyramid, i32 w, i32 h,
                         i32 maxLevel, i32* unused, i32 borderType, i32 reuse);

struct NightLkTrackJob {
  const DenseMat* image;
  const NightPoint2f* refPoints;
  NightPoint2f* tracked;
  u8* status;
  f32* errors;
  i32 level;
  f32 levelScale;
  const DenseMat* T;  // entries of this level, indexed by point
  const DenseMat* D;
  const DenseMat* A;
  const f32* det;
  const f32* minEig;
  i32 w, h;
  i32 maxLevel;
  i32 flags;
  i32 maxCount;
  f64 epsilon2;
  f32 minEigThreshold;
  i32 first, last;
};
void NightLk_TrackRange(NightLkTrackJob* job);
void NightLk_TrackTask(void* job);

// The bilinear weights of a fraction (a, b) in 14 bits, rounding halves
// away from zero; the last takes the rest.
void NightLk_Weights(f32 a, f32 b, i32 w[4]);

#endif
