// Denoise passes of the night-scene engine, run on the fused frame after the
// tone stage.
//
// The first pass (NightWavelet_DenoiseTwoLevel) works on luma by one of
// three methods: a guided filter on the quarter-resolution Daubechies-2
// approximation band, a pyramid range filter, or the align stage's
// skin-aware smoothing. The second pass (NightWavelet_DenoiseByLevel) works
// on chroma: the pyramid range filter or a guided filter under a
// quarter-size colour guide. Strengths come from level-indexed tables.
//
// Methods read plane 0 as full-size 8-bit luma and plane 1 as half-width,
// half-height interleaved chroma (0x801, 0x802); the range filter also takes
// the three-plane 0x601. Every buffer lives for one call only.
#ifndef VORLUNE_NIGHT_DENOISE_NIGHT_DENOISE_H
#define VORLUNE_NIGHT_DENOISE_NIGHT_DENOISE_H

#include "common/worker_pool.h"
#include "night/night_param.h"
#include "platform/vl_types.h"

// ---------------------------------------------------------------------------
// The two passes and their strength tables.

// Denoises out's luma in place by the method iKeepMerged selects, at level
// iDenoiseLevel (0: nothing; -1: strength from `noise`). guide is the copy of
// the fused frame made before the tone stage (method 0 needs it; without it
// method 0 does nothing; a guide of another size: VL_BAD_ARG). VL_OK, or the
// status of the method that ran
// (VL_NO_MEMORY when memory runs out, also when the data-derived regulariser
// cannot be measured); a failing method 0 or 1 leaves out's luma unchanged.
i32 NightWavelet_DenoiseTwoLevel(MemHandle mem, WorkerPool* pool, ImageFrame* out, ImageFrame* guide,
                                 const NightParam* params, i32 noise);

// Denoises out's chroma in place by the method iDenoiseMode selects, at level
// iDenoiseLevel2 (0: nothing). VL_OK or the status of the method that ran.
i32 NightWavelet_DenoiseByLevel(MemHandle mem, WorkerPool* pool, ImageFrame* out, const NightParam* params);

// Level lookups (0 <= level <= 20): an even level reads entry level / 2; an
// odd one the mean of the two entries around it (the size table: half their
// sum plus one).
f32 NightDenoise_FirstStrength(i32 level);
f32 NightDenoise_ChromaStrength(i32 level);
i64 NightDenoise_GuidedSize(i32 level);

// ---------------------------------------------------------------------------
// Wavelet low-band guided denoiser (luma).

// One approximation level of the guide image: packed bytes (pitch = cols).
typedef struct NightGuideLevel {
  i32 rows;
  i32 cols;
  u8* data;
} NightGuideLevel;

// The guide's two approximation levels (height >> L) x (width >> L).
typedef struct NightGuidePyramid {
  NightGuideLevel level[2];
} NightGuidePyramid;

// One approximation level of the image: packed i32 coefficients, about
// 2^(L+10) times the local mean luma.
typedef struct NightWaveletLevel {
  i32 rows;
  i32 cols;
  i32* coefficients;
} NightWaveletLevel;

// Integer taps derived from the single-precision Daubechies-2 low-pass pair:
// guide taps summing to 1024, analysis and synthesis taps summing to 1448.
typedef struct NightWaveletTaps {
  i32 guide[4];
  i32 analysis[4];
  i32 synthesis[4];
} NightWaveletTaps;
void NightWavelet_Taps(NightWaveletTaps* taps);

// Fills pyr's data blocks (allocated by the caller at the sizes above) from
// plane 0 of guide; levels = 2. VL_OK; VL_NO_MEMORY for a band's row buffer.
i32 NightWavelet_GuidePyramid(MemHandle mem, WorkerPool* pool, const ImageFrame* guide, NightGuidePyramid* pyr,
                              i32 levels);

// The whole method on plane 0 of out with the guide's pyramid; levels = 2.
// VL_OK; VL_NO_MEMORY (luma unchanged); a status of the guided filter.
i32 NightWavelet_LowBandDenoise(MemHandle mem, WorkerPool* pool, const NightGuidePyramid* guidePyr, ImageFrame* out,
                                i32 levels, const NightParam* params);

// Levels 1..count of out's plane 0 into levels[] (coefficient blocks set by
// the caller). VL_OK; VL_NO_MEMORY.
i32 NightWavelet_Analyze(MemHandle mem, WorkerPool* pool, const ImageFrame* img, NightWaveletLevel levels[], i32 count);

// Carries levels[count - 1] up through the synthesis filters and subtracts it
// from img's plane 0 (rows x cols is img's luma size). Level 1's block is
// overwritten on the way. VL_OK; VL_NO_MEMORY (img unchanged).
i32 NightWavelet_Synthesize(MemHandle mem, WorkerPool* pool, NightWaveletLevel levels[], i32 rows, i32 cols, i32 count,
                            ImageFrame* img);

// Guided filter of the packed cols x rows band (in place) under guideBand.
// A negative regulariser selects the data-derived one. VL_OK; VL_NO_MEMORY; a
// status of NightImg_ResamplePow2.
i32 NightWavelet_GuidedLowBand(MemHandle mem, WorkerPool* pool, const u8* guideBand, i32* band, i32 cols, i32 rows,
                               i32 radius, f32 regulariser);

// Four times the histogram bin of |v| / 4 that holds the 15 % point of the n
// values. -1 when the histogram cannot be allocated.
i32 NightWavelet_NoiseFloor(MemHandle mem, const i32* values, i32 n);

// (2r+1)^2 box mean of an i32 plane, clamp-to-edge borders, scaled by the
// single-precision reciprocal and truncated. VL_OK; VL_NO_MEMORY.
i32 NightBox_MeanI32(MemHandle mem, WorkerPool* pool, const i32* src, i32 cols, i32 rows, i32 srcPitch, i32* dst,
                     i32 dstPitch, i32 radius);

// ---------------------------------------------------------------------------
// Pyramid range filter.

typedef struct NightPlane {
  u8* data;
  i32 width;
  i32 height;
  i32 pitch;
} NightPlane;

// Clears the record, sets the sizes and allocates pitch x height bytes.
// VL_OK; VL_BAD_ARG for a null record; VL_NO_MEMORY.
i32 NightPlane_Alloc(MemHandle mem, NightPlane* plane, i32 width, i32 height, i32 pitch);
// Frees the data when present and clears the record.
void NightPlane_Free(MemHandle mem, NightPlane* plane);

#define NIGHT_PYR_LEVELS 4
#define NIGHT_RANGE_WEIGHTS 800
#define NIGHT_RANGE_RECIPROCALS 2305

// W[0] = 256, W[i] = trunc(255 exp(-i^2 / D) + 0.5) & 255 with
// D = trunc(512 max(1, strength 0.5^level)).
void NightPyr_BuildWeights(u32* W, f32 strength, i32 level);
// R[i] = 2^20 / i, R[0] = R[1].
void NightPyr_BuildReciprocals(u32* R);

// Filters img in place: luma when lumaStrength > 0, chroma when
// chromaStrength > 0. keep, when given, first receives a copy of img.
// VL_OK; VL_NO_MEMORY; the status of NightImg_Copy.
i32 NightPyr_RangeDenoise(MemHandle mem, WorkerPool* pool, ImageFrame* img, ImageFrame* keep, f32 lumaStrength,
                          f32 chromaStrength);

// Level 0 views img's planes; levels 1..levels-1 are allocated here (the
// caller frees them with NightPlane_Free). chromaPyr[k][c] is channel c of
// level k; level 0 of the two-plane layouts is one interleaved record in
// chromaPyr[0][0]. VL_OK; VL_NO_MEMORY.
i32 NightPyr_Build(MemHandle mem, WorkerPool* pool, const ImageFrame* img, NightPlane lumaPyr[NIGHT_PYR_LEVELS],
                   NightPlane chromaPyr[NIGHT_PYR_LEVELS][2], i32 levels, bool luma, bool chroma);

// Band count of the range filter for a plane of `height` rows (8 under 1024
// rows, else 16) and, in *size, the band height (height / n + 3) & ~3.
i32 NightPyr_RangeBands(i32 height, i32* size);

// 3 x 3 range-weighted filter of src into dst (same size). VL_OK;
// VL_NO_MEMORY when its event cannot be created.
i32 NightPyr_RangeFilter(MemHandle mem, WorkerPool* pool, const NightPlane* src, NightPlane* dst, const u32* W,
                         const u32* R);

// t = clamp(t - base + 128); dst = clamp(dst + delta - 128).
void NightPyr_DeltaFromBase(WorkerPool* pool, NightPlane* t, const NightPlane* base);
void NightPyr_AddDelta(WorkerPool* pool, NightPlane* dst, const NightPlane* delta);
// Adds d0 to the even and d1 to the odd bytes of an interleaved chroma plane.
void NightPyr_AddChromaDelta(WorkerPool* pool, NightPlane* chroma0, const NightPlane* d0, const NightPlane* d1);

// (1, 2, 1) / 4 per direction at 2:1. The split form reads interleaved pairs
// (w pairs per row) and writes channel 0 into dst0, channel 1 into dst1.
// VL_OK; VL_NO_MEMORY.
i32 NightPyr_LumaDown2x(MemHandle mem, WorkerPool* pool, const u8* src, i32 w, i32 h, i32 pitch, u8* dst, i32 dw,
                        i32 dh, i32 dpitch);
i32 NightPyr_ChromaSplitDown2x(MemHandle mem, WorkerPool* pool, const u8* src, i32 w, i32 h, i32 pitch, u8* dst0,
                               u8* dst1, i32 dw, i32 dh, i32 dpitch);
// Doubles src onto exactly dst's size (copies, rounded means, the last row
// and column past the source repeated). VL_OK; VL_NO_MEMORY.
i32 NightPyr_Up2x(MemHandle mem, WorkerPool* pool, const NightPlane* src, NightPlane* dst);

// ---------------------------------------------------------------------------
// Guided chroma denoiser.

// Smooths out's interleaved chroma at quarter resolution under a BGR guide
// made from quarter luma and chroma; `size` gives the radius (size >> 1) + 1.
// 0x801 and 0x802 directly; 0x601 and 0x605 through an interleaved copy of
// V and U; other layouts, and images under 16 samples either way, are left
// alone (VL_OK). VL_OK; VL_NO_MEMORY; a status of the steps (chroma
// unchanged then).
i32 NightChroma_GuidedDenoise(MemHandle mem, WorkerPool* pool, ImageFrame* out, i32 size);

// The guided filter's radius for a size from the size table: (size >> 1) + 1.
i32 NightChroma_GuidedRadius(i32 size);

// Full-range YCrCb to B, G, R bytes (even chroma byte Cr) into guide (0x201).
// VL_OK; VL_BAD_ARG for a null argument or a guide of another format.
i32 NightChroma_GuideToBgr(WorkerPool* pool, const u8* yq, const u8* uvq, i32 yPitch, i32 uvPitch, ImageFrame* guide);

#endif
