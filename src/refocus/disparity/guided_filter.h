// Guided filter: smooths an 8-bit image while keeping the edges of a second
// 8-bit image, the guide.
//
// Within every (2r+1) x (2r+1) window the output is a linear function of the
// guide, q = a I + b, with a and b fitted by regularised least squares to the
// input p and then averaged over all windows holding the pixel. The guide's
// statistics (box means, regularised covariance and its inverse) are computed
// once by GuidedFilter_Prepare; GuidedFilter_Apply then filters any number of
// inputs of the guide's size with them.
//
// Guide, input and output are grey (0x701) or 24-bit packed three-channel
// (0x201) ImageFrames; plane 0 and pitch 0 are used. A three-channel input is
// filtered channel by channel, each channel against the whole guide; the
// input's channel count need not equal the guide's.
//
// Mode 1 computes everything at full resolution. Mode 2 computes the
// statistics and coefficients at (width / s) x (height / s) (integer
// division) with the radius r / s, scales the averaged coefficients back up
// bilinearly and combines them with the full-size guide. Mode 2 with s = 1
// gives exactly the mode-1 result.
//
// eps is in squared 8-bit intensity units and is added to the guide's
// variances only (not scaled in mode 2). Box windows are clamped to the plane
// and always divided by (2R+1)^2. The output is rounded to nearest and
// saturated to 0..255.
//
// Every stage runs in GF_BANDS row bands on the pool; a null pool runs the
// same bands in order on the calling thread, so the result does not depend on
// the pool.
//
// Statuses (StatusCode): VL_OK, VL_BAD_ARG, VL_UNSUPPORTED (a guide or input
// format other than 0x701 and 0x201), VL_NO_MEMORY. All memory comes from the
// object's memory handle, the object itself from the process heap.
//
// Calling order: Init (or the caller's own parameters), Create, Prepare, Apply
// any number of times, Destroy. The object belongs to one caller at a time.
#ifndef VORLUNE_REFOCUS_DISPARITY_GUIDED_FILTER_H
#define VORLUNE_REFOCUS_DISPARITY_GUIDED_FILTER_H

#include "common/worker_pool.h"
#include "platform/vl_types.h"

typedef struct GuidedFilterParams {
  i32 radius;  // window radius r >= 0
  f32 eps;     // regularisation, > 0
  i32 mode;    // 1 full resolution, 2 sub-sampled
  i32 factor;  // sub-sampling factor s >= 1 (mode 2)
} GuidedFilterParams;

// The filter object (zeroed at creation). Planes live in `block`, packed
// (pitch = their width), at the working size unless named full.
typedef struct GuidedFilter {
  MemHandle memory;
  i32 radius;
  f32 eps;
  i32 mode;
  i32 factor;
  i32 height;  // the guide's size; inputs and outputs must match it
  i32 width;
  i32 guideChannels;  // 1 or 3
  void* block;        // working block (owned)
  u32* columnSums;    // GF_BANDS slices of (working width + 2R + 1) cells
  void* resizeTable;  // mode 2: a Q7 or float resize table
  u8* guideFull[3];   // guide channel planes at full size
  u8* guideLow[3];    // mode 2: guide channel planes at the working size
  f32* guideMean[3];  // box mean of each guide channel
  u16* product;       // scratch for products of two 8-bit planes
  // Inverse of the regularised covariance, upper triangle in the pair order
  // (0,0), (0,1), (0,2), (1,1), (1,2), (2,2); a grey guide uses plane 0.
  f32* sigmaInv[6];
} GuidedFilter;

// Defaults: radius 5, eps 650.25, mode 1, factor 4. VL_BAD_ARG for null.
i32 GuidedFilter_Init(GuidedFilterParams* params);

// Allocates and zeroes an object from the process heap and stores `memory` in
// it. VL_BAD_ARG for a null out-pointer, VL_NO_MEMORY.
i32 GuidedFilter_Create(GuidedFilter** out, MemHandle memory);

// Checks and stores the parameters (VL_BAD_ARG: null pointers, mode not 1 or
// 2, eps <= 0 or not a number, radius < 0, factor < 1 in mode 2), checks the
// guide (VL_UNSUPPORTED for its format; VL_BAD_ARG for a null plane, a size or
// pitch below 1, or a mode-2 working size of 0), takes the working block
// (VL_NO_MEMORY) and computes the guide statistics. A second Prepare releases
// the first working block.
i32 GuidedFilter_Prepare(GuidedFilter* f, WorkerPool* pool, const ImageFrame* guide,
                         const GuidedFilterParams* params);

// Filters input into output (same format; both of the guide's size).
// VL_BAD_ARG for null pointers, an output format unlike the input's, a null
// plane, a pitch below 1, a size unlike the guide's, or an object without a
// prepared working block; VL_UNSUPPORTED for the input's format;
// VL_NO_MEMORY when the per-call block cannot be taken (the prepared state
// survives). The output may not overlap the input.
i32 GuidedFilter_Apply(GuidedFilter* f, WorkerPool* pool, const ImageFrame* input, ImageFrame* output);

// Releases the working block through the object's handle, then the object.
// VL_BAD_ARG when handle or *handle is null. *handle is not cleared.
i32 GuidedFilter_Destroy(GuidedFilter** handle);

// Band runners of the resizers: copy the plane (srcH rows of dstPitch
// elements) when both sizes are equal, else resize in GF_BANDS bands of
// destination rows with the table already built for these sizes.
void GuidedFilter_ResizeU8(WorkerPool* pool, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, u8* dst,
                           i32 dstPitch, i32 dstW, i32 dstH, void* table);
void GuidedFilter_ResizeF32(WorkerPool* pool, const f32* src, i32 srcPitch, i32 srcW, i32 srcH, f32* dst,
                            i32 dstPitch, i32 dstW, i32 dstH, void* table);

// Row kernels of the stages (n pixels each). The wrappers pick the path once
// per stage.
void GuidedFilter_ProductRow_C(const u8* a, const u8* b, u16* d, i32 n);
void GuidedFilter_ProductRow_NEON(const u8* a, const u8* b, u16* d, i32 n);
// s = eps + (s - m * m)
void GuidedFilter_VarianceEpsRow_C(f32* s, const f32* m, f32 eps, i32 n);
void GuidedFilter_VarianceEpsRow_NEON(f32* s, const f32* m, f32 eps, i32 n);
// s = s - mc * md
void GuidedFilter_CovarianceRow_C(f32* s, const f32* mc, const f32* md, i32 n);
void GuidedFilter_CovarianceRow_NEON(f32* s, const f32* mc, const f32* md, i32 n);
// Inverse of the symmetric 3x3 (six planes) or 1x1 (one plane), in place.
void GuidedFilter_Invert3Row_C(f32* const s[6], i32 n);
void GuidedFilter_Invert3Row_NEON(f32* const s[6], i32 n);
void GuidedFilter_Invert1Row_C(f32* s, i32 n);
void GuidedFilter_Invert1Row_NEON(f32* s, i32 n);
// a[c] = sum over k of inv(c, k) * cov[k]; may run in place (a == cov).
void GuidedFilter_SolveARow_C(const f32* const inv[6], const f32* const cov[3], f32* const a[3], i32 ch, i32 n);
void GuidedFilter_SolveARow_NEON(const f32* const inv[6], const f32* const cov[3], f32* const a[3], i32 ch,
                                 i32 n);
// b = meanP - a[0] * m[0] - a[1] * m[1] - ... (in place over meanP)
void GuidedFilter_SolveBRow_C(f32* b, const f32* const a[3], const f32* const m[3], i32 ch, i32 n);
void GuidedFilter_SolveBRow_NEON(f32* b, const f32* const a[3], const f32* const m[3], i32 ch, i32 n);
// q = meanB + meanA[0] * I[0] + meanA[1] * I[1] + ... (in place over meanB)
void GuidedFilter_CombineRow_C(f32* q, const f32* const meanA[3], const u8* const I[3], i32 ch, i32 n);
void GuidedFilter_CombineRow_NEON(f32* q, const f32* const meanA[3], const u8* const I[3], i32 ch, i32 n);
// Rounded, saturated bytes of q[c] into an interleaved row of ch channels.
void GuidedFilter_PackRow_C(const f32* const q[3], u8* d, i32 ch, i32 n);
void GuidedFilter_PackRow_NEON(const f32* const q[3], u8* d, i32 ch, i32 n);

#endif
