/*
 * Converts frames between pixel formats, cutting the rows into stripes that a worker pool can run.
 * The two YUV entry points share one runner, and each of its stripes finishes with the scalar
 * kernel whatever part of a row the vector kernel left over. The converter wrappers instead hand
 * an image-primitive function small frame views, which borrow the planes of the caller's frames
 * and own nothing. Frame allocation stands apart from both and places all planes of a frame in a
 * single block.
 */
#include "refocus/kernels/imgop_convert.h"

#include <simde/arm/neon.h>

#include "common/imgprim_convert.h"
#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

// ---------------------------------------------------------------------------
// YUV to B,G,R. Full-range BT.601 factors 1.773, 0.344, 0.714 and 1.403 in
// 14-bit fixed point, rounded by adding half before the arithmetic shift.

namespace {
// Each factor times 16384, rounded: 1.773 * 16384 = 29048.8 gives 29049. All four must stay below
// 32768, because the vector kernel passes them as signed 16-bit multipliers.
constexpr i32 kUB = 29049;
constexpr i32 kUG = 5636;
constexpr i32 kVG = 11698;
constexpr i32 kVR = 22987;

inline u8 Clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

void ImgOp_Yuv444ToBgr24Row_C(const u8* __restrict luma, const u8* __restrict chroma, u8* __restrict dst,
                              i32 n, i32 vOffset) {
  // vOffset must be 0 or 1, so that 1 - vOffset picks the other byte of the pair for U.
  const u8* cv = chroma + vOffset;
  const u8* cu = chroma + (1 - vOffset);
  for (i32 x = 0; x < n; ++x) {
    const i32 y = static_cast<i32>(luma[x]) << 14;
    const i32 u = static_cast<i32>(cu[2 * x]) - 128;
    const i32 v = static_cast<i32>(cv[2 * x]) - 128;
    // With Y 100, U 128 and V 228, u is 0 and v is 100: red becomes (1638400 + 2298700 + 8192) >>
    // 14 = 240, green (1638400 - 1169800 + 8192) >> 14 = 29, and blue stays 100. Strong colours
    // leave 0..255, hence the clamp.
    dst[3 * x + 0] = Clamp255((y + kUB * u + 8192) >> 14);
    dst[3 * x + 1] = Clamp255((y - kUG * u - kVG * v + 8192) >> 14);
    dst[3 * x + 2] = Clamp255((y + kVR * v + 8192) >> 14);
  }
}

// Returns the largest multiple of 8 not above n, so 0 for rows shorter than 8 pixels. Its rounding
// and clamping have to equal the scalar kernel's, or a row would change where the two meet.
i32 ImgOp_Yuv444ToBgr24Row_NEON(const u8* luma, const u8* chroma, u8* dst, i32 n, i32 vOffset) {
  const simde_int16x8_t k128 = simde_vdupq_n_s16(128);
  i32 x = 0;
  for (; x + 8 <= n; x += 8) {
    // Splits eight chroma pairs into their first and second bytes. The load takes exactly 16
    // bytes, so it stays inside the row.
    const simde_uint8x8x2_t c = simde_vld2_u8(chroma + 2 * x);
    const simde_int16x8_t y16 = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(luma + x)));
    const simde_int16x8_t v16 =
        simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(vOffset ? c.val[1] : c.val[0])), k128);
    const simde_int16x8_t u16 =
        simde_vsubq_s16(simde_vreinterpretq_s16_u16(simde_vmovl_u8(vOffset ? c.val[0] : c.val[1])), k128);
    // Scaled luma reaches 255 * 16384 = 4177920, which needs 32-bit lanes, so the eight pixels are
    // worked as two halves of four.
    const simde_int32x4_t ylo = simde_vshll_n_s16(simde_vget_low_s16(y16), 14);
    const simde_int32x4_t yhi = simde_vshll_n_s16(simde_vget_high_s16(y16), 14);
    const simde_int16x4_t ulo = simde_vget_low_s16(u16), uhi = simde_vget_high_s16(u16);
    const simde_int16x4_t vlo = simde_vget_low_s16(v16), vhi = simde_vget_high_s16(v16);

    // (x + 8192) >> 14, negative results to 0, then large ones to 255.
    simde_uint8x8x3_t out;
    out.val[0] = simde_vqmovn_u16(simde_vcombine_u16(simde_vqrshrun_n_s32(simde_vmlal_n_s16(ylo, ulo, kUB), 14),
                                                     simde_vqrshrun_n_s32(simde_vmlal_n_s16(yhi, uhi, kUB), 14)));
    const simde_int32x4_t glo = simde_vmlsl_n_s16(simde_vmlsl_n_s16(ylo, ulo, kUG), vlo, kVG);
    const simde_int32x4_t ghi = simde_vmlsl_n_s16(simde_vmlsl_n_s16(yhi, uhi, kUG), vhi, kVG);
    out.val[1] = simde_vqmovn_u16(simde_vcombine_u16(simde_vqrshrun_n_s32(glo, 14), simde_vqrshrun_n_s32(ghi, 14)));
    out.val[2] = simde_vqmovn_u16(simde_vcombine_u16(simde_vqrshrun_n_s32(simde_vmlal_n_s16(ylo, vlo, kVR), 14),
                                                     simde_vqrshrun_n_s32(simde_vmlal_n_s16(yhi, vhi, kVR), 14)));
    simde_vst3_u8(dst + 3 * x, out);
  }
  return x;
}

namespace {

struct Yuv444Task {
  VlRowBand rows;
  i32 band;
  const u8* pu8Luma;
  i32 iLumaPitch;
  const u8* pu8Chroma;
  i32 iChromaPitch;
  i32 iWidth;
  i32 iHeight;
  u8* pu8Dst;
  i32 iDstPitch;
  i32 iVOffset;
  bool bNeon;  // the call's path
};

void Yuv444StripeTask(void* arg) {
  const Yuv444Task& t = *static_cast<const Yuv444Task*>(arg);
  const bool vec = t.bNeon;
  for (i32 y = t.rows.first; y < t.rows.end; ++y) {
    // Widening before the multiplication keeps the row offset from overflowing 32 bits on large
    // planes.
    const u8* l = t.pu8Luma + static_cast<i64>(t.iLumaPitch) * y;
    const u8* c = t.pu8Chroma + static_cast<i64>(t.iChromaPitch) * y;
    u8* d = t.pu8Dst + static_cast<i64>(t.iDstPitch) * y;
    // For a width of 21 the vector kernel does 16 pixels; the scalar one does the other 5,
    // starting 16 bytes into luma, 32 into chroma and 48 into dst. On the scalar path k is 0 and
    // it does the whole row.
    const i32 k = vec ? ImgOp_Yuv444ToBgr24Row_NEON(l, c, d, t.iWidth, t.iVOffset) : 0;
    ImgOp_Yuv444ToBgr24Row_C(l + k, c + 2 * k, d + 3 * k, t.iWidth - k, t.iVOffset);
  }
}

void Yuv444Run(WorkerPool* pool, i32 nTasks, const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch,
               i32 width, i32 height, u8* dst, i32 dstPitch, i32 vOffset) {
  const i32 m = pool ? VlBand_Count(nTasks) : 1;
  if (m < 1 || width < 1 || height < 1) return;
  // The path is looked up once, before the rows are split, so all stripes of a call use the same
  // kernel.
  const Yuv444Task proto{{},     0,   luma,     lumaPitch, chroma, chromaPitch,
                         width,  height, dst, dstPitch, vOffset,   VlSimd_Path(VL_K_IMGOP_YUV444_BGR) == VL_PATH_NEON};
  VlBand_RunRows(pool, Yuv444StripeTask, proto, height, m);
}

}  // namespace

void ImgOp_Yuv444VuToBgr24(WorkerPool* pool, i32 nTasks, const u8* luma, i32 lumaPitch, const u8* chroma,
                           i32 chromaPitch, i32 width, i32 height, u8* dst, i32 dstPitch) {
  Yuv444Run(pool, nTasks, luma, lumaPitch, chroma, chromaPitch, width, height, dst, dstPitch, 0);
}

void ImgOp_Yuv444UvToBgr24(WorkerPool* pool, i32 nTasks, const u8* luma, i32 lumaPitch, const u8* chroma,
                           i32 chromaPitch, i32 width, i32 height, u8* dst, i32 dstPitch) {
  Yuv444Run(pool, nTasks, luma, lumaPitch, chroma, chromaPitch, width, height, dst, dstPitch, 1);
}

// ---------------------------------------------------------------------------
// Working-frame allocation.

i32 ImgOp_FrameAlloc(MemHandle mem, i32 width, i32 height, u32 format, ImageFrame* frame) {
  if (!frame) return VL_BAD_ARG;
  *frame = ImageFrame{};
  // Format and size are stored before the checks below, so after a failure the frame still carries
  // them, with null planes.
  frame->uPixFmt = format;
  frame->iWidth = width;
  frame->iHeight = height;
  const bool twoPlane = format == PIXFMT_NV12 || format == PIXFMT_NV21;
  const bool threePlane = format == PIXFMT_I420 || format == PIXFMT_YV12;
  // Formats without a layout here succeed before the size check, so they accept even a zero width.
  if (!twoPlane && !threePlane && format != PIXFMT_GRAY8) return VL_OK;
  // A negative size would turn into a huge block size.
  if (width < 1 || height < 1) return VL_BAD_ARG;
  // Width 21 gives pitch 24. A multiple of 4 also keeps p / 2, the chroma pitch of the three-plane
  // formats, exact.
  const i64 p = (static_cast<i64>(width) + 3) & ~static_cast<i64>(3);
  const i64 h = height;
  i64 bytes = p * h;
  if (twoPlane) bytes = p * (h + h / 2);
  // Pitch 24 and height 5 give 180 bytes. The chroma planes then start at 120 and 144 with 12 * 2
  // bytes each and end at 168, inside the block.
  if (threePlane) bytes = (3 * p * h) / 2;
  u8* block = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(bytes)));
  if (!block) return VL_NO_MEMORY;
  frame->pu8Plane[0] = block;
  frame->iPitch[0] = static_cast<i32>(p);
  if (twoPlane) {
    frame->pu8Plane[1] = block + p * h;
    frame->iPitch[1] = static_cast<i32>(p);
  } else if (threePlane) {
    // I420 and YV12 get the same plane addresses; only uPixFmt tells them apart.
    frame->pu8Plane[1] = block + p * h;
    frame->pu8Plane[2] = block + p * h + (p / 2) * (h / 2);
    frame->iPitch[1] = frame->iPitch[2] = static_cast<i32>(p / 2);
  }
  return VL_OK;
}

// ---------------------------------------------------------------------------
// Row-stripe runs of the image-primitive converters.

namespace {

using CvtFn = i32 (*)(const ImageFrame*, ImageFrame*);

// One stripe of a converter run. Its view pointers lead into the heap block that also holds the
// record, and a null pfnConvert marks a stripe with nothing to convert.
struct CvtTask {
  VlRowBand rows;
  i32 band;
  const ImageFrame* pstSrcView;
  ImageFrame* pstDstView;
  CvtFn pfnConvert;
};

void CvtStripeTask(void* arg) {
  const CvtTask& t = *static_cast<const CvtTask*>(arg);
  if (t.pfnConvert) t.pfnConvert(t.pstSrcView, t.pstDstView);
}

// View of rows [first, first + rows) of f; the chroma plane of a two-plane
// 4:2:0 side starts at chroma row first / 2.
ImageFrame RowView(const ImageFrame& f, i32 first, i32 rows, bool twoPlane) {
  ImageFrame v{};
  v.uPixFmt = f.uPixFmt;
  v.iWidth = f.iWidth;
  v.iHeight = rows;
  v.iPitch[0] = f.iPitch[0];
  if (f.pu8Plane[0]) v.pu8Plane[0] = f.pu8Plane[0] + static_cast<i64>(f.iPitch[0]) * first;
  // first has to be even here, since one chroma row serves two luma rows: luma row 36 maps to
  // chroma row 18.
  if (twoPlane) {
    v.iPitch[1] = f.iPitch[1];
    if (f.pu8Plane[1]) v.pu8Plane[1] = f.pu8Plane[1] + static_cast<i64>(f.iPitch[1]) * (first / 2);
  }
  return v;
}

void CvtParallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst, CvtFn fn, bool srcTwoPlane,
                 bool dstTwoPlane) {
  if (!src || !dst) return;
  if (!pool) {
    fn(src, dst);
    return;
  }
  const i32 n = nTasks < 1 ? 1 : nTasks;
  // The records are padded to a multiple of 16 bytes so that the views behind them start aligned;
  // 120 bytes of records would become 128.
  const size_t recBytes = (sizeof(CvtTask) * static_cast<size_t>(n) + 15) & ~static_cast<size_t>(15);
  u8* block = static_cast<u8*>(MMemAlloc(0, recBytes + sizeof(ImageFrame) * 2 * static_cast<size_t>(n)));
  // The caller's only sign of this failure is the thread's failed-allocation count, which
  // ImgOp_CvtParallelChecked compares.
  if (!block) return;
  CvtTask* recs = reinterpret_cast<CvtTask*>(block);
  ImageFrame* views = reinterpret_cast<ImageFrame*>(block + recBytes);
  const bool even = srcTwoPlane || dstTwoPlane;
  const i32 dstH = dst->iHeight;
  for (i32 i = 0; i < n; ++i) {
    // With a two-plane side, 54 rows in 4 stripes give 13 rows each, lowered to 12: the stripes
    // start at 0, 12, 24 and 36, and the last takes 18 rows.
    const VlRowBand band = VlBand_Rows(src->iHeight, n, i, even);
    const i32 first = band.first;
    const bool last = i == n - 1;
    const i32 srcRows = band.end - band.first;
    // A destination shorter than the source must not be written past its
    // last row: its views stop there.
    i32 dstRows = last ? dstH - first : (srcRows < dstH - first ? srcRows : dstH - first);
    // In that example a destination of 20 rows yields 12, 8, -4 and -16, and the negative counts
    // become 0. A destination of 60 rows gives the last view 24 rows against 18 source rows.
    if (dstRows < 0) dstRows = 0;
    views[2 * i] = RowView(*src, first, srcRows, srcTwoPlane);
    views[2 * i + 1] = dstRows > 0 ? RowView(*dst, first, dstRows, dstTwoPlane) : ImageFrame{};
    recs[i].band = i;
    recs[i].pstSrcView = &views[2 * i];
    recs[i].pstDstView = &views[2 * i + 1];
    // Stripes can also be empty on the source side: 3 rows in 8 stripes leave the first seven
    // without rows, and the last converts all 3.
    recs[i].pfnConvert = (dstRows > 0 && srcRows > 0) ? fn : nullptr;
  }
  VlBand_Run(pool, CvtStripeTask, recs, n);
  // The stripes read their records and views from this block, so it may be released only after
  // VlBand_Run has finished them all.
  MMemFree(0, block);
}

}  // namespace

// The two flags name the sides with an interleaved chroma plane. Neither side has one here, so
// stripes may start on odd rows; the wrappers below set one flag and thereby force even starts.
void ImgOp_Cvt201To501Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst) {
  CvtParallel(pool, nTasks, src, dst, ImgPrim_Cvt201To501, false, false);
}

void ImgOp_Cvt201To802Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst) {
  CvtParallel(pool, nTasks, src, dst, ImgPrim_Cvt201To802, false, true);
}

void ImgOp_Cvt204To802Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst) {
  CvtParallel(pool, nTasks, src, dst, ImgPrim_Cvt204To802, false, true);
}

void ImgOp_Cvt802To201Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst) {
  CvtParallel(pool, nTasks, src, dst, ImgPrim_Cvt802To201, true, false);
}

void ImgOp_Cvt802To204Parallel(WorkerPool* pool, i32 nTasks, const ImageFrame* src, ImageFrame* dst) {
  CvtParallel(pool, nTasks, src, dst, ImgPrim_Cvt802To204, true, false);
}

i32 ImgOp_CvtParallelChecked(ImgOpParallelCvt convert, WorkerPool* pool, i32 nTasks, const ImageFrame* src,
                             ImageFrame* dst) {
  // The count is compared before and after because the converters return nothing. Only allocation
  // failures on the calling thread show up this way; a status returned by the image primitive is
  // dropped in the stripe.
  const long failedBefore = MMemThreadFailedAllocations();
  convert(pool, nTasks, src, dst);
  return MMemThreadFailedAllocations() != failedBefore ? VL_NO_MEMORY : VL_OK;
}
