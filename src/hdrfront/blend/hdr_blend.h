// Blending back end of the multi-frame front end: the eight-band row fan-out
// and its job kernels, tone curve tables, pyramid kernels, the three-frame
// pyramid blends and the weight-map operations.
//
// Planes are row-major; sample (x, y) of a plane is element y * pitch + x
// (elements for 16-bit planes, bytes for 8-bit planes). Nothing here keeps
// state between calls.
#ifndef VORLUNE_HDRFRONT_BLEND_HDR_BLEND_H
#define VORLUNE_HDRFRONT_BLEND_HDR_BLEND_H

#include "hdrgain/hdr_gain_rows.h"
#include "platform/vl_types.h"
#include "vorlune.h"

#ifdef __cplusplus
extern "C" {
#endif

enum HdrBlendStatus {
  HDR_BLEND_OK = 0,
  HDR_BLEND_ERR_NULL = 2,
  HDR_BLEND_ERR_MEMORY = 4
};

// ---------------------------------------------------------------------------
// Row-band fan-out.

// Row ranges are the gain rows' HdrRowRange (x0, y0, x1, y1; ends exclusive).

typedef struct HdrBlendJob {
  const i16* img0;
  const i16* img1;
  const i16* img2;
  i16* out;
  i32 width;
  i32 height;
  i32 pitch;
  const i16* w0;
  const i16* w1;
  const i16* w2;
  i32 weightPitch;
  const HdrRowRange* range;
} HdrBlendJob;

typedef struct HdrFront_ChromaJob {
  u8* u;
  u8* v;
  const u8* lumaOld;
  const u8* lumaNew;
  i32 width;
  i32 height;
  i32 pitch;
  const HdrRowRange* range;
} HdrFront_ChromaJob;

// Band i of eight covers rows [i*height/8, (i+1)*height/8) and every column.
void HdrFront_BandRange8(i32 band, i32 width, i32 height, HdrRowRange* range);

// Weighted mean of three planes: W = w0 + w1 + w2; W = 0 takes img2, else
// (2 * sum(wk * imgk) + W) / (2W) truncated toward zero. A null range is the
// whole plane. Weight planes step by weightPitch, the others by pitch.
void HdrPyramid_Average3(const i16* img0, const i16* img1, const i16* img2, i16* out, i32 width,
                         i32 height, i32 pitch, const i16* w0, const i16* w1, const i16* w2,
                         i32 weightPitch, const HdrRowRange* range);
void* HdrFront_BlendJob(void* job);
// HdrPyramid_Average3 over eight row bands, one thread each; a band whose
// thread cannot be started runs on the calling thread. Returns once every
// band is done.
void HdrFront_RunBlendJobs8(const i16* img0, const i16* img1, const i16* img2, i16* out,
                            i32 width, i32 height, i32 pitch, const i16* w0, const i16* w1,
                            const i16* w2, i32 weightPitch);

// Rescales the chroma (U, V around 128) of the job's rows by the change of
// luma from lumaOld to lumaNew (new luma capped at 2.5 times the old; pixels
// with old luma 0 are left alone).
void* HdrFront_ChromaRescaleJob(void* job);
void HdrFront_RunRowJobs8(u8* u, u8* v, const u8* lumaOld, const u8* lumaNew, i32 width,
                          i32 height, i32 pitch);

// ---------------------------------------------------------------------------
// Tone curve tables.

// Lifts the darker half and lowers the brighter half around their middles
// (+16 at 64, -16 at 192; 0, 127, 128 and 255 fixed).
void HdrCurve_ContrastLut256(u8 lut[256]);
// y = x^(1/g) (g > 1) over 2^bits entries, with a cubic toe of slope 32 at 0.
void HdrCurve_GammaCubicToe(u16* table, i32 bits, float g);
// y = x^h (h > 1) over 2^bits entries, with a linear toe.
void HdrCurve_GammaLinearToe(u16* table, i32 bits, float h);
// Brightness-matching table from the lower quartiles of two histograms; the
// frame gives only its pixel count.
void HdrCurve_QuantileGammaLut(u16 lut[256], const u32 histResult[256], const u32 histFrame[256],
                               const ImageFrame* frame, u32 mode, float factor);

// ---------------------------------------------------------------------------
// Pyramid kernels. A reduce needs width >= 2 and height >= 2; the half-size
// plane is ((width + 1) >> 1) x ((height + 1) >> 1). The 16-bit kernels
// round, the 8-bit ones truncate.

void HdrPyramid_Reduce16(const i16* src, i32 srcPitch, i32 width, i32 height, i16* dst,
                         i32 dstPitch);
void HdrPyramid_Expand16(i16* dst, i32 dstPitch, i32 dstW, i32 dstH, const i16* src,
                         i32 srcPitch);
void HdrPyramid_Reduce8(const u8* src, i32 srcPitch, i32 width, i32 height, u8* dst,
                        i32 dstPitch);
void HdrPyramid_Expand8(u8* dst, i32 dstPitch, i32 dstW, i32 dstH, const u8* src, i32 srcPitch);
// detail = a - b saturated to -128..127.
void HdrPyramid_Detail8(i8* detail, const u8* a, const u8* b, i32 width, i32 height, i32 pitch);
// dst = base + detail saturated to 0..255.
void HdrPyramid_Restore8(const i8* detail, const u8* base, u8* dst, i32 width, i32 height,
                         i32 pitch);
// dst = a - b + 128 saturated to 0..255.
void HdrPyramid_DetailOffset8(u8* dst, const u8* a, const u8* b, i32 width, i32 height,
                              i32 pitch);
// The 8-bit weighted mean of three planes (rule of HdrPyramid_Average3).
void HdrPyramid_Average3U8(const u8* img0, const u8* img1, const u8* img2, u8* out, i32 width,
                           i32 height, i32 pitch, const u8* w0, const u8* w1, const u8* w2,
                           i32 weightPitch);

// Number of pyramid levels for a width x height plane: levels are reduced only
// while both sides of the level being reduced are at least 2, and never more
// than `maxLevels` levels.
i32 HdrPyramid_SafeLevels(i32 width, i32 height, i32 maxLevels);

// ---------------------------------------------------------------------------
// Three-frame pyramid blends.

// Laplacian blend of three 8-bit planes under three 8-bit weight maps (all
// read with pitch; weightPitch is not used) in 16-bit samples of value * 16,
// then stretched back to 8 bits. levelCut 1: one level; > 1: that many fewer
// levels. Returns HDR_BLEND_ERR_MEMORY, out untouched and every work block
// released, when an allocation fails; HDR_BLEND_ERR_NULL for a missing plane.
i32 HdrPyramid_Blend(MemHandle mem, const u8* img0, const u8* img1, const u8* img2, u8* out,
                     i32 width, i32 height, i32 pitch, const u8* w0, const u8* w1, const u8* w2,
                     i32 weightPitch, i32 levelCut);

// Stretch of a x16 result plane to 8 bits: v = (res + 8) >> 4; the values
// past the 1% tails at either end (from a heap histogram) set lo <= 0 and
// hi >= 255, and out = (v - lo) * 255 / (hi - lo) saturated. 4 when the
// histogram cannot be allocated, out untouched.
i32 HdrFront_StretchTo8(const i16* res, i32 width, i32 height, i32 pitch, u8* out);

// 8-bit single-threaded form: 8-bit levels, saturated 8-bit detail, no
// stretch; levelMode 1 is one level; contrastFlag (levelMode 0 only) applies
// the contrast table. out may be one of the input planes. Same statuses.
i32 HdrPyramid_Blend8(MemHandle mem, const u8* img0, const u8* img1, const u8* img2, u8* out,
                      i32 width, i32 height, i32 pitch, const u8* w0, const u8* w1, const u8* w2,
                      i32 weightPitch, i32 levelMode, i32 contrastFlag);

// The blend (levelMode 0: full levels, 1: one, 2: down to about 6 samples)
// written as 12-bit values: black and white points from the 1% tails (moved
// by the shadow and highlight settings), an automatic gamma from a masked
// region against img2 or from the median (brightness setting above 0), and a
// contrast curve. settings: the tone record, entries 7..10 read as shadow,
// brightness percent, highlight, contrast (null: all 0). mask: width x height
// bytes, non-zero marks the reference region. out rows are outPitch bytes
// apart. 4 when memory runs out (out untouched), 2 for a missing plane or a
// level mode / size with no level.
i32 HdrPyramid_BlendToneMapped(MemHandle mem, const u8* img0, const u8* img1, const u8* img2,
                               u16* out, i32 outPitch, i32 width, i32 height, i32 pitch,
                               const u8* w0, const u8* w1, const u8* w2, i32 weightPitch,
                               i32 levelMode, i32 unused0, i32 unused1, const i32* settings,
                               i32 unused2, const u8* mask);

// ---------------------------------------------------------------------------
// Weight maps.

i32 HdrWeight_Upsample4x(const u8* src, u8* dst, i32 srcW, i32 srcH, i32 srcPitch, i32 dstW,
                         i32 dstH, i32 dstPitch);
i32 HdrWeight_BoostDominant(MemHandle mem, u8* w0, u8* w1, u8* w2, i32 width, i32 height,
                            i32 pitch, const u8* s0, const u8* s1, const u8* s2, i32 sPitch);
// Four times the weighted mean (rounded half up, 0..1020) split into
// hi = v >> 8 and lo = v & 255.
void HdrFront_Average3To10Bit(MemHandle mem, const u8* img0, const u8* img1, const u8* img2,
                              u8* hi, u8* lo, i32 width, i32 height, i32 pitch, const u8* w0,
                              const u8* w1, const u8* w2, i32 weightPitch);
i32 HdrWeight_DominantFromQuarter(MemHandle mem, u8* out0, u8* out1, u8* out2, i32 width,
                                  i32 height, i32 pitch, const u8* q0, const u8* q1,
                                  const u8* q2, i32 qW, i32 qH, i32 qPitch);
// The same rule, then the mask's plane 0 (addressed with pitch) painted over:
// a byte above 32 gives (0, 0, 128), 1..32 gives ((32 - k) * 4, 0, 4k), 0
// keeps the rule's values. A null mask returns 0 at once.
i32 HdrWeight_DominantWithMask(MemHandle mem, u8* out0, u8* out1, u8* out2, i32 width,
                               i32 height, i32 pitch, const u8* q0, const u8* q1, const u8* q2,
                               const ImageFrame* mask, i32 qW, i32 qH, i32 qPitch);
i32 HdrWeight_UpsampleQuarter3(MemHandle mem, u8* out0, u8* out1, u8* out2, i32 width,
                               i32 height, i32 pitch, const u8* q0, const u8* q1, const u8* q2,
                               i32 qW, i32 qH, i32 qPitch);


// ---------------------------------------------------------------------------
// Box-mean detail filters (m the box mean of radius r, edges repeated; the
// means come from the unchanged plane). 4, the plane untouched, when memory
// runs out.

// d = x - m, s = 10 * strength: |d| < 4 adds (d|d|s) >> 10, 4..16 adds
// (ds) >> 8, from 17 the gain falls to 0 at 20.
i32 HdrDetail_BoostU8(MemHandle mem, u8* plane, i32 width, i32 height, i32 pitch, i32 radius,
                      i32 strength, const void* unused);
// x + (((x - m) * 10 * strength) >> 8), stored in 16 bits.
i32 HdrDetail_BoostS16(MemHandle mem, i16* plane, i32 width, i32 height, i32 pitch, i32 radius,
                       i32 strength);
// m + gain * (x - m) / 512 saturated; the gain map has pitch width.
i32 HdrDetail_ScaleByGain(MemHandle mem, u8* plane, const i16* gain, i32 width, i32 height,
                          i32 pitch, i32 radius, i32 unused);

struct HdrFrontContext;
// Base (radius-64 box blur) and detail of each frame; bases mixed under w0..w2,
// details under weights rebuilt from the context's quarter-size maps (w0..w2
// are rewritten), the mixed detail boosted, then the contrast table. Returns
// the first failing step's status (4 when memory runs out, out untouched).
i32 HdrFront_TwoScaleFusion(MemHandle mem, const struct HdrFrontContext* ctx, const u8* img0,
                            const u8* img1, const u8* img2, u8* out, i32 width, i32 height,
                            i32 pitch, u8* w0, u8* w1, u8* w2);

// ---------------------------------------------------------------------------
// Row ranges, gain rows and the per-row hook.

// Job record: index, first row, end row, offset of the first row within the
// context's processed rows. Two jobs split at a multiple of 128 rows, other
// counts at multiples of 8; the last job ends at the last row.
void HdrFront_SplitRows(const struct HdrFrontContext* ctx, u32 job[4], i32 index, i32 jobCount);

// One full-resolution gain row per call from a grid of one sample per 4 x 4
// pixels mapped through table: rowBuffer holds the output row, the newer and
// the older interpolated grid rows (width entries each, width a multiple of
// 4); rows are made in order 0, 1, 2, ... with the same buffer.
void HdrGain_UpsampleRow4x(i32 firstCol, i32 row, i32 width, u16* rowBuffer, const u16* gridRow,
                           const u16* table);

// The per-row hook of the merge and tone families: reads nothing, does nothing.
void HdrCurve_Nop(i32 zero, i32 row, i32 width, i32 lumaPitch, u16* gainRow, const void* extra,
                  const i16* gainGridRow, const u16* gainGridLut, i32 expShift, i32 eight);

#ifdef __cplusplus
}
#endif

#endif
