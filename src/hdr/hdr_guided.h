// Guided filter in its box-filter form over plane 0 of 8-bit images: the guide
// I decides where edges of the input p are kept. Two passes, each on eight
// threads splitting the region's rows into bands (band i: rows top + i rows / 8
// up to top + (i + 1) rows / 8): the first computes per-pixel coefficients
// a (units of 1/1024) and b (units of 1/16) from (2r + 1)^2 window sums, the
// second averages them over the same windows. Windows reach outside the
// region by mirroring about the edge pixel (x < left -> 2 left - x, x >= right
// -> 2 (right - 1) - x, rows alike); no pixel outside the region is read or
// written. The input's width and height size every buffer; the region is null
// (the whole image) or inside it. The radius is expected below the region's
// width and height and at most 90, eps positive.
//
// Per pixel, with window sums Sp, SI, SIp, SII and N = (2r + 1)^2:
//   Sp <= 0 or Sp >= 255 N: A = 0, B = Sp 16 / N;
//   else mI = SI / N, mp = Sp / N, var = SII / N - mI^2, cov = SIp / N - mI mp,
//        a = cov / (var + eps), b = mp - a mI (double);
//        A = a 1024 truncated (32768 above 32, -32768 below -32),
//        B = b 16 truncated (65536 above 4096, -65536 below -4096).
// Output: ma = SA / N, mb = SB / N (truncating), (mb 64 + I ma) >> 10 clamped.
//
// Status: HDRGF_OK; HDRGF_ERR_ALIAS (Apply only, input and output share plane
// 0, nothing done; also for null images, a negative radius or a region that
// is empty or leaves the input, both entry points); HDRGF_ERR_NOMEM; HDRGF_ERR_THREAD (a band thread could not
// start; every started thread is joined first and the buffers are released).
#ifndef VORLUNE_HDR_HDR_GUIDED_H
#define VORLUNE_HDR_HDR_GUIDED_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum HdrGuidedStatus {
  HDRGF_OK = 0,
  HDRGF_ERR_ALIAS = 2,
  HDRGF_ERR_NOMEM = 4,
  HDRGF_ERR_THREAD = 8193
};

typedef struct HdrGuidedFilterJob {
  const ImageFrame* guide;
  const ImageFrame* input;
  ImageFrame* output;   // null for the 16-bit variant
  i32 radius;
  double eps;
  i16* meanA16;         // 16-bit variant only
  i16* meanB16;
  i32 left;             // processing columns [left, right)
  i32 rowStart;         // band rows [rowStart, rowEnd)
  i32 right;
  i32 rowEnd;
  i32 reflLeft;         // reflection rectangle
  i32 reflTop;
  i32 reflRight;
  i32 reflBottom;
  i32* planeA;          // w x h each, index y w + x
  i32* planeB;
  i32* scratch;         // the band's slice: (w + 2r) * 16 bytes
} HdrGuidedFilterJob;

i32 HdrGuidedFilter_Apply(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                          const IntRect* region, ImageFrame* output, double eps);
// meanA = window mean of a (1/1024), meanB = window mean of b halved (1/8),
// each w x h with row length w, the low 16 bits kept.
i32 HdrGuidedFilter_ApplyCoef16(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                                const IntRect* region, i16* meanA, i16* meanB, double eps);

// Thread bodies (one job each); they return null.
void* HdrGuidedFilter_CoefBand(void* job);
void* HdrGuidedFilter_OutputBand(void* job);
void* HdrGuidedFilter_Coef16Band(void* job);

#ifdef __cplusplus
}
#endif

#endif
