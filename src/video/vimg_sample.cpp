/*
 * Scales 8-bit planes by exactly two, down or up, for single samples and for interleaved pairs. A
 * dispatcher checks its pointers, fills one prototype record and hands it to a band runner; a task
 * then picks the vector or scalar path and walks its rows. Within a row the vector twin works from
 * the left and returns how far it got, and the scalar rule finishes from there, so both must round
 * alike. Bands share the source for reading but write separate destination rows. Odd destination
 * sizes are completed on the calling thread after the bands, and the pyramid makes two reductions
 * in one pass.
 */
#include "video/vimg_sample.h"

#include <algorithm>

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "platform/mmem.h"
#include "refocus/kernels/imgop_sample.h"
#include "video/vimg_frame.h"

namespace {

// Band records (VideoBandJob for the planes): the halvings split destination
// rows, the doublings source rows.
struct SplitRec {
  VlRowBand rows;
  i32 band;
  const u8* src;
  i32 srcW;
  i32 srcH;
  i32 srcPitch;
  // This field comes before first, and the records are built by position, so an initialiser must
  // list second ahead of first. Both are u8 pointers: a swap would compile and exchange the two
  // output planes.
  u8* second;
  u8* first;
  i32 dstPitch;
};

// Fixed band counts: the doublings ignore their caller's nBands. The bilinear scratch depends on
// this one, since each band takes 2 * dstW values of it: 8 bands need 16 * dstW, and raising the
// count means larger scratch from every caller.
constexpr i32 kUpBands = 8;
constexpr i32 kSplitBands = 4;

// Halves round up: 10 and 15 give 26 >> 1 = 13. The u32 parameters keep the sum from wrapping at 8
// bits.
inline u8 Avg2(u32 a, u32 b) { return static_cast<u8>((a + b + 1) >> 1); }
// One rounding over the whole sum, so this is not the same as Avg2 of two Avg2 results: 0, 1, 0, 0
// gives 3 >> 2 = 0, while the nested form gives 1.
inline u8 Avg4(u32 a, u32 b, u32 c, u32 d) { return static_cast<u8>((a + b + c + d + 2) >> 2); }

// Halving rows through the shared reduction rows: the vector twin's whole
// blocks, then the scalar rule.
void HalveRow(const u8* s0, const u8* s1, u8* d, i32 n, bool uv, bool neon) {
  // k counts finished output samples, or output pairs when uv is set. One output pair consumes two
  // source pairs, hence 4 * k bytes in and 2 * k bytes out; a single sample consumes 2 and makes
  // 1. With k = 0 the scalar rule does the whole row.
  i32 k = 0;
  if (uv) {
    if (neon) k = ImgOp_DownScale2xUvRow_NEON(s0, s1, d, n);
    ImgOp_DownScale2xUvRow_C(s0 + 4 * k, s1 + 4 * k, d + 2 * k, n - k);
  } else {
    if (neon) k = ImgOp_DownScale2xRow_NEON(s0, s1, d, n);
    ImgOp_DownScale2xRow_C(s0 + 2 * k, s1 + 2 * k, d + k, n - k);
  }
}

// Destination row y averages source rows 2 * y and 2 * y + 1, so the source must have at least 2 *
// rows.end rows. The width is r.dstW, in samples or pairs; the record's source size plays no part
// here.
void HalveRows(const VideoBandJob& r, bool uv, bool neon) {
  for (i32 y = r.rows.first; y < r.rows.end; ++y) {
    const u8* s0 = r.src + static_cast<size_t>(r.srcPitch) * (2 * y);
    HalveRow(s0, s0 + r.srcPitch, r.dst + static_cast<size_t>(r.dstPitch) * y, r.dstW, uv, neon);
  }
}

// Mid-point rows of both kinds with the call's twins.
void MidEven(const u8* s, i32 W, i32 C, u8* o0, u8* o1, bool neon) {
  // The twin runs while the arguments are evaluated, and its return value becomes x0, the first
  // sample left for the scalar rule.
  VideoImg_MidEvenRow_C(s, W, C, o0, o1, neon ? VideoImg_MidEvenRow_NEON(s, W, C, o0, o1) : 0);
}
void MidOdd(const u8* s, const u8* t, i32 W, i32 C, u8* o0, u8* o1, bool neon) {
  VideoImg_MidOddRow_C(s, t, W, C, o0, o1, neon ? VideoImg_MidOddRow_NEON(s, t, W, C, o0, o1) : 0);
}

// Source rows [b, e) of a mid-point doubling into one plane (C = 1) or two
// (C = 2), `cols` bytes per output row and plane.
void MidRows(const u8* src, i32 W, i32 H, i32 srcPitch, i32 C, u8* o0, u8* o1, i32 dstPitch, i32 b, i32 e, bool neon) {
  // Each output plane holds one byte per sample even for C = 2, because the pairs are split, so
  // the row copy below is 2 * W bytes for either kind.
  const size_t cols = static_cast<size_t>(2) * W;
  for (i32 r = b; r < e; ++r) {
    const u8* s = src + static_cast<size_t>(srcPitch) * r;
    const size_t d0 = static_cast<size_t>(dstPitch) * (2 * r);
    const size_t d1 = d0 + dstPitch;
    // With C = 1 the second output stays null, without an offset added to it; the row rules touch
    // only the first C outputs.
    MidEven(s, W, C, o0 + d0, C == 2 ? o1 + d0 : nullptr, neon);
    // The test is against the last row of the plane, not of the band. A band ending earlier reads
    // row e, which belongs to the next band, but only as source, so the seams come out the same
    // for any band count. The plane's last row has nothing below it and is repeated.
    if (r == H - 1) {
      MMemCpy(o0 + d1, o0 + d0, cols);
      if (C == 2) MMemCpy(o1 + d1, o1 + d0, cols);
    } else {
      MidOdd(s, s + srcPitch, W, C, o0 + d1, C == 2 ? o1 + d1 : nullptr, neon);
    }
  }
}

// Odd destination sizes: the extra column (bpp bytes) of each written row
// copies the one to its left, then the extra row copies the row above.
void FinishOddSizes(u8* dst, i32 srcW, i32 srcH, i32 dstW, i32 dstH, i32 dstPitch, i32 bpp) {
  // Only sizes of exactly one more than double are completed. For srcW = 3 and dstW = 7, column 6
  // copies column 5 in each of the 2 * srcH rows; with bpp = 2 a column is a whole pair.
  const i32 rows = 2 * srcH;
  if (dstW == 2 * srcW + 1) {
    for (i32 y = 0; y < rows; ++y) {
      u8* d = dst + static_cast<size_t>(dstPitch) * y + static_cast<size_t>(dstW - 1) * bpp;
      for (i32 c = 0; c < bpp; ++c) d[c] = d[c - bpp];
    }
  }
  // Must follow the column step: the copy spans all dstW columns, so the corner is right only once
  // the row above has its extra column.
  if (dstH == rows + 1)
    MMemCpy(dst + static_cast<size_t>(dstPitch) * (dstH - 1), dst + static_cast<size_t>(dstPitch) * (dstH - 2),
            static_cast<size_t>(dstW) * bpp);
}

}  // namespace

// ---- row rules ----

void VideoImg_MidEvenRow_C(const u8* s, i32 W, i32 C, u8* o0, u8* o1, i32 x0) {
  // Samples 10, 20 (W = 2) give 10, 15, 20, 20: each sample, then its mean with the right
  // neighbour. The last sample has no neighbour and is written twice.
  u8* o[2] = {o0, o1};
  for (i32 x = x0; x < W - 1; ++x)
    for (i32 c = 0; c < C; ++c) {
      const u8 a = s[C * x + c], b = s[C * (x + 1) + c];
      o[c][2 * x] = a;
      o[c][2 * x + 1] = Avg2(a, b);
    }
  // Without this an empty row would read and write before the buffers. For W = 1 the loop does
  // nothing and the next line alone fills both outputs.
  if (W < 1) return;
  for (i32 c = 0; c < C; ++c) o[c][2 * W - 2] = o[c][2 * W - 1] = s[C * (W - 1) + c];
}

// Rows s = 10, 20 and t = 30, 41 give Avg2(10, 30) = 20, Avg4(10, 20, 30, 41) = 25, then Avg2(20,
// 41) = 31 twice for the last column.
void VideoImg_MidOddRow_C(const u8* s, const u8* t, i32 W, i32 C, u8* o0, u8* o1, i32 x0) {
  u8* o[2] = {o0, o1};
  for (i32 x = x0; x < W - 1; ++x)
    for (i32 c = 0; c < C; ++c) {
      const i32 i = C * x + c;
      o[c][2 * x] = Avg2(s[i], t[i]);
      o[c][2 * x + 1] = Avg4(s[i], s[i + C], t[i], t[i + C]);
    }
  if (W < 1) return;
  for (i32 c = 0; c < C; ++c) o[c][2 * W - 2] = o[c][2 * W - 1] = Avg2(s[C * (W - 1) + c], t[C * (W - 1) + c]);
}

namespace {

// (a + b + c + d + 2) >> 2 of 16 lanes.
inline simde_uint8x16_t Mean4(simde_uint8x16_t a, simde_uint8x16_t b, simde_uint8x16_t c, simde_uint8x16_t d) {
  // Four bytes sum to at most 1020, which fits the 16-bit lanes. The rounding narrowing shift adds
  // 2 before it shifts, matching Avg4 exactly; chaining two rounding halving adds would not.
  const simde_uint16x8_t lo = simde_vaddq_u16(simde_vaddl_u8(simde_vget_low_u8(a), simde_vget_low_u8(b)),
                                              simde_vaddl_u8(simde_vget_low_u8(c), simde_vget_low_u8(d)));
  const simde_uint16x8_t hi = simde_vaddq_u16(simde_vaddl_u8(simde_vget_high_u8(a), simde_vget_high_u8(b)),
                                              simde_vaddl_u8(simde_vget_high_u8(c), simde_vget_high_u8(d)));
  return simde_vcombine_u8(simde_vrshrn_n_u16(lo, 2), simde_vrshrn_n_u16(hi, 2));
}

// Interleaves the lanes into 32 bytes: even[0], odd[0], even[1], odd[1] and so on, the order in
// which the scalar rules write 2 * x and 2 * x + 1.
inline void StoreZip(u8* o, simde_uint8x16_t even, simde_uint8x16_t odd) {
  simde_uint8x16x2_t z;
  z.val[0] = even;
  z.val[1] = odd;
  simde_vst2q_u8(o, z);
}

}  // namespace

// Blocks of 16 source samples while sample x + 16 (the right neighbour of
// the block's last) lies before the last one, so every read stays in the row.
i32 VideoImg_MidEvenRow_NEON(const u8* s, i32 W, i32 C, u8* o0, u8* o1) {
  i32 x = 0;
  if (C == 1) {
    // With W = 17 one block runs and reads samples 0 to 16; with W = 16 none does. The returned x
    // is therefore below W for any non-empty row, which leaves the repeated last sample to the
    // scalar rule.
    for (; x + 16 < W; x += 16) {
      const simde_uint8x16_t a = simde_vld1q_u8(s + x), b = simde_vld1q_u8(s + x + 1);
      StoreZip(o0 + 2 * x, a, simde_vrhaddq_u8(a, b));
    }
  } else {
    for (; x + 16 < W; x += 16) {
      // The load separates the two channels into val[0] and val[1]. The second load starts one
      // pair (2 bytes) later, so each lane of b is the right neighbour of the same channel in a.
      const simde_uint8x16x2_t a = simde_vld2q_u8(s + 2 * x), b = simde_vld2q_u8(s + 2 * x + 2);
      StoreZip(o0 + 2 * x, a.val[0], simde_vrhaddq_u8(a.val[0], b.val[0]));
      StoreZip(o1 + 2 * x, a.val[1], simde_vrhaddq_u8(a.val[1], b.val[1]));
    }
  }
  return x;
}

i32 VideoImg_MidOddRow_NEON(const u8* s, const u8* t, i32 W, i32 C, u8* o0, u8* o1) {
  i32 x = 0;
  if (C == 1) {
    for (; x + 16 < W; x += 16) {
      const simde_uint8x16_t a = simde_vld1q_u8(s + x), a1 = simde_vld1q_u8(s + x + 1);
      const simde_uint8x16_t b = simde_vld1q_u8(t + x), b1 = simde_vld1q_u8(t + x + 1);
      // The rounding halving add equals Avg2, so only the four-sample mean needs wider lanes.
      StoreZip(o0 + 2 * x, simde_vrhaddq_u8(a, b), Mean4(a, a1, b, b1));
    }
  } else {
    for (; x + 16 < W; x += 16) {
      const simde_uint8x16x2_t a = simde_vld2q_u8(s + 2 * x), a1 = simde_vld2q_u8(s + 2 * x + 2);
      const simde_uint8x16x2_t b = simde_vld2q_u8(t + 2 * x), b1 = simde_vld2q_u8(t + 2 * x + 2);
      StoreZip(o0 + 2 * x, simde_vrhaddq_u8(a.val[0], b.val[0]), Mean4(a.val[0], a1.val[0], b.val[0], b1.val[0]));
      StoreZip(o1 + 2 * x, simde_vrhaddq_u8(a.val[1], b.val[1]), Mean4(a.val[1], a1.val[1], b.val[1], b1.val[1]));
    }
  }
  return x;
}

// ---- row bodies and thunks ----

void VideoImg_Upsample2xMidRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstPitch, i32 rowBegin,
                                i32 rowEnd) {
  const bool neon = VlSimd_Path(VL_K_VIDEO_UP2X_MID) == VL_PATH_NEON;
  MidRows(src, srcW, srcH, srcPitch, 1, dst, nullptr, dstPitch, rowBegin, rowEnd, neon);
}

void VideoImg_Upsample2xBilinearRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstW, i32 dstPitch,
                                     i32 rowBegin, i32 rowEnd, u16* scratch) {
  ImgOp_UpScale2xRows(src, srcW, srcH, srcPitch, dst, dstPitch, rowBegin, rowEnd, scratch, dstW,
                      VlSimd_Path(VL_K_VIDEO_UP2X_BILINEAR) == VL_PATH_NEON);
}

void VideoImg_Upsample2xMidUvRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst, i32 dstPitch, i32 rowBegin,
                                  i32 rowEnd) {
  const bool neon = VlSimd_Path(VL_K_VIDEO_UP2X_MID_UV) == VL_PATH_NEON;
  ImgOp_UpScale2xMidRows(src, srcW, srcH, srcPitch, dst, dstPitch, rowBegin, rowEnd, neon);
}

void VideoImg_Upsample2xMidUvSplitRows(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* first, u8* second,
                                       i32 dstPitch, i32 rowBegin, i32 rowEnd) {
  const bool neon = VlSimd_Path(VL_K_VIDEO_UP2X_MID_SPLIT) == VL_PATH_NEON;
  // The first byte of each pair goes to first, the second byte to second.
  MidRows(src, srcW, srcH, srcPitch, 2, first, second, dstPitch, rowBegin, rowEnd, neon);
}

void VideoImg_Downsample2xTask(void* record) {
  HalveRows(*static_cast<const VideoBandJob*>(record), false, VlSimd_Path(VL_K_VIDEO_DOWN2X) == VL_PATH_NEON);
}

void VideoImg_Downsample2xUvTask(void* record) {
  const bool neon = VlSimd_Path(VL_K_VIDEO_DOWN2X_UV) == VL_PATH_NEON;
  HalveRows(*static_cast<const VideoBandJob*>(record), true, neon);
}

void VideoImg_Upsample2xMidTask(void* record) {
  const VideoBandJob& r = *static_cast<const VideoBandJob*>(record);
  VideoImg_Upsample2xMidRows(r.src, r.srcW, r.srcH, r.srcPitch, r.dst, r.dstPitch, r.rows.first, r.rows.end);
}

void VideoImg_Upsample2xBilinearTask(void* record) {
  const VideoBandJob& r = *static_cast<const VideoBandJob*>(record);
  // Band b works in its own 2 * dstW values of the shared scratch, so bands running together do
  // not overwrite each other: for dstW = 100, band 3 starts at value 600. The cast removes the
  // const that the record's aux pointer adds.
  VideoImg_Upsample2xBilinearRows(
      r.src, r.srcW, r.srcH, r.srcPitch, r.dst, r.dstW, r.dstPitch, r.rows.first, r.rows.end,
      static_cast<u16*>(const_cast<void*>(r.aux)) + static_cast<size_t>(2) * r.band * r.dstW);
}

void VideoImg_Upsample2xMidUvTask(void* record) {
  const VideoBandJob& r = *static_cast<const VideoBandJob*>(record);
  VideoImg_Upsample2xMidUvRows(r.src, r.srcW, r.srcH, r.srcPitch, r.dst, r.dstPitch, r.rows.first, r.rows.end);
}

void VideoImg_Upsample2xMidUvSplitTask(void* record) {
  const SplitRec& r = *static_cast<const SplitRec*>(record);
  VideoImg_Upsample2xMidUvSplitRows(r.src, r.srcW, r.srcH, r.srcPitch, r.first, r.second, r.dstPitch, r.rows.first,
                                    r.rows.end);
}

// ---- dispatchers ----

i32 VideoImg_Downsample2x(VideoRefocusCtx* ctx, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                          i32 dstW, i32 dstH, i32 dstPitch) {
  // A dstH below 1 needs no test, as the runner returns VL_OK for no rows. VL_NO_MEMORY can come
  // only from a pooled run, whose records live in the job buffer; the single call asks for no
  // extra bytes and allocates nothing.
  if (!ctx || !src || !dst) return VL_BAD_ARG;
  if (dstW < 1) return VL_OK;
  const VideoBandJob proto{{}, 0, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, nullptr};
  return VideoImg_RunJobBands(ctx, ctx->pstKernelPool, static_cast<size_t>(dstW) * dstH, VideoImg_Downsample2xTask,
                              proto, dstH, nBands, 1, 0, [](VideoBandJob&, void*) {});
}

void VideoImg_Downsample2xUv(WorkerPool* pool, i32 nBands, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                             i32 dstW, i32 dstH, i32 dstPitch) {
  if (!src || !dst || dstW < 1) return;
  const VideoBandJob proto{{}, 0, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, nullptr};
  VideoImg_RunStackBands(pool, static_cast<size_t>(2) * dstW * dstH, VideoImg_Downsample2xUvTask, proto, dstH,
                         VlBand_Count(nBands), 1);
}

namespace {

// The bands share the three frames through these pointers and are kept apart only by their row
// ranges.
struct PyramidRec {
  VlRowBand rows;  // half-size luma rows
  i32 band;
  const ImageFrame* full;
  ImageFrame* half;
  ImageFrame* quarter;
};

// Rows [y0, y1) of a halving from plane p of s into plane p of d, n samples
// (luma) or pairs (chroma) a row.
void HalvePlaneRows(const ImageFrame* s, ImageFrame* d, i32 p, i32 y0, i32 y1, i32 n, bool uv, bool neon) {
  // An empty or reversed range (y0 >= y1) writes nothing, which is what a clamped end may leave
  // for a late band.
  const i32 sp = s->iPitch[p], dp = d->iPitch[p];
  for (i32 y = y0; y < y1; ++y) {
    const u8* s0 = s->pu8Plane[p] + static_cast<size_t>(sp) * (2 * y);
    HalveRow(s0, s0 + sp, d->pu8Plane[p] + static_cast<size_t>(dp) * y, n, uv, neon);
  }
}

void PyramidTask(void* record) {
  const PyramidRec& r = *static_cast<const PyramidRec*>(record);
  const bool neonY = VlSimd_Path(VL_K_VIDEO_DOWN2X) == VL_PATH_NEON;
  const bool neonUv = VlSimd_Path(VL_K_VIDEO_DOWN2X_UV) == VL_PATH_NEON;
  // The half-size planes must be done before the quarter-size ones, which read them. A band with f
  // = 8, e = 16 writes half luma rows 8 to 15 and half chroma 4 to 7, then quarter luma 4 to 7 and
  // quarter chroma 2 to 3, reading only half-size rows it has just written, so it never waits for
  // another band.
  const i32 f = r.rows.first, e = r.rows.end;
  // These heights cap the derived ranges: with e = 16 and a quarter height of 7, quarter luma
  // stops before row 7 instead of 8.
  const i32 hC = r.half->iHeight / 2, qH = r.quarter->iHeight, qC = qH / 2;
  HalvePlaneRows(r.full, r.half, 0, f, e, r.half->iWidth, false, neonY);
  HalvePlaneRows(r.full, r.half, 1, f / 2, std::min(e / 2, hC), r.half->iWidth / 2, true, neonUv);
  // Quarter rows z read half rows 2z and 2z + 1, below e for z < e / 2
  // (luma) and below e / 2 for z < e / 4 (chroma).
  HalvePlaneRows(r.half, r.quarter, 0, f / 2, std::min(e / 2, qH), r.quarter->iWidth, false, neonY);
  HalvePlaneRows(r.half, r.quarter, 1, f / 4, std::min(e / 4, qC), r.quarter->iWidth / 2, true, neonUv);
}

}  // namespace

void VideoImg_HalvePyramid(WorkerPool* pool, i32 nBands, const ImageFrame* full, ImageFrame* half,
                           ImageFrame* quarter) {
  if (!full || !half || !quarter || half->iWidth < 1 || half->iHeight < 1) return;
  const PyramidRec proto{{}, 0, full, half, quarter};
  // Inner band limits have to be multiples of 4 for e / 2 and e / 4 to divide exactly; the unit of
  // 8 serves that. A smaller unit could let a quarter row need half rows of two bands. The work
  // estimate counts the half-size luma alone.
  VideoImg_RunStackBands(pool, static_cast<size_t>(half->iWidth) * half->iHeight, PyramidTask, proto,
                         half->iHeight, VlBand_Count(nBands), 8);
}

void VideoImg_Downsample2xUvMerge(const u8* first, const u8* second, i32 /*srcW*/, i32 /*srcH*/, i32 srcPitch, u8* dst,
                                  i32 dstW, i32 dstH, i32 dstPitch) {
  if (!first || !second || !dst) return;
  // Runs wholly on the calling thread. Both source planes share srcPitch, and dstW counts pairs,
  // so each needs 2 * dstW bytes in 2 * dstH rows.
  for (i32 y = 0; y < dstH; ++y) {
    const u8* a = first + static_cast<size_t>(srcPitch) * (2 * y);
    const u8* b = second + static_cast<size_t>(srcPitch) * (2 * y);
    u8* d = dst + static_cast<size_t>(dstPitch) * y;
    // The 2 x 2 mean of each plane, as the two-plane halving takes it, so a
    // 0x605 frame renders as the same frame in a two-plane layout.
    const u8* a1 = a + srcPitch;
    const u8* b1 = b + srcPitch;
    for (i32 x = 0; x < dstW; ++x) {
      d[2 * x] = Avg4(a[2 * x], a[2 * x + 1], a1[2 * x], a1[2 * x + 1]);
      d[2 * x + 1] = Avg4(b[2 * x], b[2 * x + 1], b1[2 * x], b1[2 * x + 1]);
    }
  }
}

void VideoImg_Upsample2xMid(WorkerPool* pool, i32 /*nBands*/, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                            i32 /*dstW*/, i32 /*dstH*/, i32 dstPitch) {
  if (!src || !dst || srcW < 1) return;
  // The destination size is derived from the source, so exactly 2 * srcH rows of 2 * srcW bytes
  // are written.
  const VideoBandJob proto{{}, 0, src, srcW, srcH, srcPitch, dst, 2 * srcW, 2 * srcH, dstPitch, nullptr};
  VideoImg_RunStackBands(pool, static_cast<size_t>(4) * srcW * srcH, VideoImg_Upsample2xMidTask, proto, srcH, kUpBands,
                         2);
}

void VideoImg_Upsample2xBilinear(WorkerPool* pool, i32 /*nBands*/, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                 u8* dst, i32 dstW, i32 dstH, i32 dstPitch, u16* scratch) {
  // The srcH test matters beyond the runner's own check for no rows: with srcH = 0 and dstH = 1
  // the finishing step would copy from row -1.
  if (!src || !dst || !scratch || srcW < 1 || srcH < 1) return;
  const VideoBandJob proto{{}, 0, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, scratch};
  VideoImg_RunStackBands(pool, static_cast<size_t>(4) * srcW * srcH, VideoImg_Upsample2xBilinearTask, proto, srcH,
                         kUpBands, 2);
  // Relies on the runner returning only when all bands are done, since it copies from columns and
  // rows they wrote.
  FinishOddSizes(dst, srcW, srcH, dstW, dstH, dstPitch, 1);
}

void VideoImg_Upsample2xMidUv(WorkerPool* pool, i32 /*nBands*/, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                              u8* dst, i32 dstW, i32 dstH, i32 dstPitch) {
  if (!src || !dst || srcW < 1 || srcH < 1) return;
  const VideoBandJob proto{{}, 0, src, srcW, srcH, srcPitch, dst, dstW, dstH, dstPitch, nullptr};
  // Each source pair becomes four pairs, 8 bytes. At the default limit of 131072 samples, a 128 x
  // 128 pair plane is just large enough to use the pool.
  VideoImg_RunStackBands(pool, static_cast<size_t>(8) * srcW * srcH, VideoImg_Upsample2xMidUvTask, proto, srcH,
                         kUpBands, 2);
  FinishOddSizes(dst, srcW, srcH, dstW, dstH, dstPitch, 2);
}

void VideoImg_Upsample2xMidUvSplit(WorkerPool* pool, i32 /*nBands*/, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                                   u8* first, u8* second, i32 dstW, i32 dstH, i32 dstPitch) {
  if (!src || !first || !second || srcW < 1 || srcH < 1) return;
  const SplitRec proto{{}, 0, src, srcW, srcH, srcPitch, second, first, dstPitch};
  VideoImg_RunStackBands(pool, static_cast<size_t>(8) * srcW * srcH, VideoImg_Upsample2xMidUvSplitTask, proto, srcH,
                         kSplitBands, 2);
  // Each split plane has one byte per pixel, so both are finished separately with bpp = 1, sharing
  // one pitch.
  FinishOddSizes(first, srcW, srcH, dstW, dstH, dstPitch, 1);
  FinishOddSizes(second, srcW, srcH, dstW, dstH, dstPitch, 1);
}
