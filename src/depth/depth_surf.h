// Fast-Hessian blob features and their matching between the two views:
// a box-filter approximation of the Hessian determinant on a summed-area
// table, a 36-integer descriptor of weighted Haar responses per feature, and
// a mutual nearest-neighbour match. Integer arithmetic throughout apart from
// the stored coordinates; products wrap modulo 2^32.
#ifndef VORLUNE_DEPTH_DEPTH_SURF_H
#define VORLUNE_DEPTH_DEPTH_SURF_H

#include "platform/vl_types.h"

// One matched point pair of the rectification.
typedef struct MatchPair {
  f32 xMain, yMain, xAux, yAux;
  f32 reserved;  // 0
} MatchPair;

// S[r][c] = sum of rows 0..r and columns 0..c, row-major, width entries a row.
typedef struct IntegralImage {
  u32* pData;
  i32 iWidth;
  i32 iHeight;
} IntegralImage;

typedef struct SurfFeature {
  f32 fX;  // whole pixels
  f32 fY;
  f32 fScale;
  f32 fOrient;  // 0
  i32 iLaplacian;
  i32 iResponse;
  i32 aiDesc[36];
} SurfFeature;

#define SURF_MAX_FEATURES 10000

// Sum over rows row..row+h-1 and columns col..col+w-1 (row, col >= 1).
u32 IntegralImage_BoxSum(const IntegralImage* s, i32 row, i32 col, i32 h, i32 w);
// 0 done; 2 a null argument or a frame not 0x701; 4 no memory (each with its
// line on standard output). The table comes from `mem`.
i32 IntegralImage_Build(MemHandle mem, const ImageFrame* frame, IntegralImage* out);
i32 IntegralImage_FromGrey(MemHandle mem, const u8* grey, i32 width, i32 height, IntegralImage* out);
void IntegralImage_Release(MemHandle mem, IntegralImage* img);

// Determinant of the box Hessian at (x, y), lobe l and half size b (the
// detector: 11, 16), Dxy weighted by 0.9 in 12-bit fixed point; laplacian 1
// when Dxx + Dyy >= 0. The filter must lie inside the table, one row and
// column in.
void FastHessian_PointResponse(const IntegralImage* s, i32 x, i32 y, i32 lobe, i32 half, i32* det, i32* laplacian);

// Features of a grey image (pitch = width): maxima of the determinant above
// `threshold` on a 3-pixel grid in four row bands inside a 60-pixel border,
// refined to the pixel, at most 125 per band after pruning; descriptors
// written. The count written (0 without memory).
i32 FastHessian_Detect(MemHandle mem, const u8* grey, i32 width, i32 height, i32 threshold, SurfFeature* out,
                       i32 maxFeatures);

typedef struct SurfDescriptorJob {
  const IntegralImage* pImage;
  SurfFeature* pFeatures;
  i32 iCount;
} SurfDescriptorJob;
void SurfDescriptor_Compute(const SurfDescriptorJob* job);
void SurfDescriptor_ComputeAll(const IntegralImage* s, SurfFeature* features, i32 count);

typedef struct SurfMatchRecord {
  i32 nMain;
  const SurfFeature* main;
  i32 nAux;
  const SurfFeature* aux;
  i32 first, end;
  i32 count;   // out: matches found
  i32* match;  // per main feature: the matched auxiliary index; others untouched
} SurfMatchRecord;

// For main features first..end-1: the auxiliary feature of the same
// Laplacian within an L1 distance of 192 with the smallest descriptor
// distance (the first on ties), kept only when no other main feature of
// that Laplacian is as close to it.
void SurfMatch_Match(SurfMatchRecord* rec);

// Matched pairs of two grey views (pitch = width), the threshold set by the
// main view's area. The count; *out an array of that many pairs from `mem`
// (released by the caller) or null.
i32 SurfMatch_Pairs(MemHandle mem, const u8* mainGrey, i32 w, i32 h, const u8* auxGrey, i32 w2, i32 h2,
                    MatchPair** out);
// The detection threshold of a view area.
i32 SurfMatch_Threshold(i32 w, i32 h);

// ---------------------------------------------------------------------------
// Response-layer detectors.

typedef struct ResponseLayer {
  i32 iWidth, iHeight, iStep, iFilter;
  i32* piResponse;
  u8* pu8Laplacian;
} ResponseLayer;

ResponseLayer* ResponseLayer_Create(MemHandle mem, i32 width, i32 height, i32 step, i32 filter);
void ResponseLayer_Release(MemHandle mem, ResponseLayer** layer);
u8 ResponseLayer_Laplacian(const ResponseLayer* layer, i32 row, i32 col);
// The response at (col + width row) (width / other.width).
i32 ResponseLayer_Response(const ResponseLayer* layer, i32 row, i32 col, const ResponseLayer* other);

#define FAST_HESSIAN_MAX_LAYERS 12

typedef struct FastHessianState {
  const IntegralImage* pImage;
  i32 iWidth, iHeight;
  i32 iOctaves;  // 1..5
  i32 iStep;     // base sampling step
  i32 iThreshold;
  ResponseLayer* apLayers[FAST_HESSIAN_MAX_LAYERS];
  i32 iLayerCount;
} FastHessianState;

// Builds the layers (filters 9, 15, 21 at the base step; 39, 51 at twice it,
// 75, 99 at four times, ... per further octave) and returns the features of
// the filter-15 layer that reach the threshold and each of their eight
// neighbours, at most max - 1. The layers stay in the state.
i32 FastHessian_DetectLayers(MemHandle mem, FastHessianState* state, SurfFeature* out, i32 max);
// One layer sized by the image area, maxima refined to the pixel around
// their cell when the step is above 1; at most max - 1 features.
i32 FastHessian_DetectSingleLayer(MemHandle mem, FastHessianState* state, SurfFeature* out, i32 max);
void FastHessian_ReleaseLayers(MemHandle mem, FastHessianState* state);

#endif
