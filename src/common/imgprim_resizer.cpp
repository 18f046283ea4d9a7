// Band bodies, band checks and the resizer object.
#include "common/imgprim_resizer.h"

#include <simde/arm/neon.h>

#include "common/imgprim_resize.h"
#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

// --- exact halving ----------------------------------------------------------
// When the source is exactly twice the destination each way, the centre
// mapping puts every destination pixel half-way between two source columns
// and two source rows (weights 128 and 128), so the bilinear value
// ((128 (a + b)) 128 + (128 (c + d)) 128) >> 16 is (a + b + c + d) >> 2: the
// band bodies take that shortcut and give the same bytes.

bool ExactHalf(const ImageFrame* s, const ImageFrame* d) {
  // Both directions must match: 1280x720 to 640x360 qualifies, while 1281x720 to 640x360 goes
  // through the general kernels.
  return s->iWidth == 2 * d->iWidth && s->iHeight == 2 * d->iHeight;
}

void HalfRow_C(const u8* r0, const u8* r1, u8* out, i32 n) {
  // Reads 2 * n bytes from each source row. The sum is cut, not rounded: 10, 11, 12 and 14 add up
  // to 47, and 47 >> 2 is 11.
  for (i32 x = 0; x < n; ++x) out[x] = static_cast<u8>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
}

void HalfRow_NEON(const u8* r0, const u8* r1, u8* out, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    // Each pairwise add turns 16 source bytes into eight 16-bit sums of neighbours. Adding both
    // rows gives at most 4 * 255 = 1020, so the lanes cannot overflow, and the narrowing shift by
    // 2 gives at most 255.
    const simde_uint16x8_t a = simde_vpaddlq_u8(simde_vld1q_u8(r0 + 2 * x)), b = simde_vpaddlq_u8(simde_vld1q_u8(r1 + 2 * x));
    const simde_uint16x8_t c = simde_vpaddlq_u8(simde_vld1q_u8(r0 + 2 * x + 16)),
                           d = simde_vpaddlq_u8(simde_vld1q_u8(r1 + 2 * x + 16));
    simde_vst1q_u8(out + x, simde_vcombine_u8(simde_vshrn_n_u16(simde_vaddq_u16(a, b), 2),
                                              simde_vshrn_n_u16(simde_vaddq_u16(c, d), 2)));
  }
  // Finishes the columns beside the whole groups of 16. With n = 20 the loop does 16 and this call
  // 4; with n = 16 it does none.
  HalfRow_C(r0 + 2 * x, r1 + 2 * x, out + x, n - x);
}

void HalfRows(const ImageFrame* s, const ImageFrame* d, i32 rowBegin, i32 rowEnd, bool chroma) {
  // The kernel is picked once per band; both give the same bytes, so bands may be mixed freely.
  const auto row = VlSimd_Pick(VL_K_IMGPRIM_RESIZE_HALF, HalfRow_C, HalfRow_NEON);
  const i32 sp = s->iPitch[0], dp = d->iPitch[0], pairs = d->iWidth / 2;
  for (i32 y = rowBegin; y < rowEnd; ++y) {
    const u8* r0 = s->pu8Plane[0] + static_cast<ptrdiff_t>(2 * y) * sp;
    row(r0, r0 + sp, d->pu8Plane[0] + static_cast<ptrdiff_t>(y) * dp, d->iWidth);
    // Chroma of each even row: source pair 2k of source chroma row y.
    if (!chroma || ((y - rowBegin) & 1) != 0) continue;
    // For an even rowBegin this equals y / 2: rowBegin 4 and y 6 give 2 + 1 = 3, filled from
    // source chroma row 6.
    const i32 cRow = (rowBegin >> 1) + ((y - rowBegin) >> 1);
    // An odd height leaves its last even row without chroma: height 7 has 3 chroma rows, and y = 6
    // gives cRow 3, which is skipped.
    if (cRow >= d->iHeight / 2) continue;
    const u8* sc = s->pu8Plane[1] + static_cast<ptrdiff_t>(y) * sp;
    u8* dc = d->pu8Plane[1] + static_cast<ptrdiff_t>(cRow) * dp;
    for (i32 k = 0; k < pairs; ++k) {
      // Chroma is picked, not averaged: every second source pair is copied and its two bytes keep
      // their order.
      dc[2 * k] = sc[4 * k];
      dc[2 * k + 1] = sc[4 * k + 1];
    }
  }
}

// The row kernels keep 16-bit indices and 0xFFFF as their no-row key.
bool SizesInRange(const ImageFrame* s, const ImageFrame* d) {
  return s->iWidth >= 1 && s->iHeight >= 1 && s->iWidth < 65535 && s->iHeight < 65535 && d->iWidth >= 1 &&
         d->iHeight >= 1;
}

// The product is taken in 64 bits, so a very wide destination cannot wrap to a small number and
// pass the workSize check.
inline i64 NeedBytes(const ImageFrame* d, i32 perColumn) { return static_cast<i64>(perColumn) * d->iWidth; }

i32 GrayBody(bool nearest, void* work, i32 workSize, const ImageFrame* s, const ImageFrame* d, i32 rowBegin,
             i32 rowEnd) {
  if (!work || !s || !d || !s->pu8Plane[0] || !d->pu8Plane[0]) return IMGPRIM_ERR_NULL;
  // The buffer size is checked even when the halving path, which never touches work, will run, so
  // the result code does not depend on the size ratio.
  if (workSize < NeedBytes(d, 10) || !SizesInRange(s, d)) return IMGPRIM_ERR_UNSUPPORTED;
  if (rowBegin < 0) rowBegin = 0;
  if (rowEnd > d->iHeight) rowEnd = d->iHeight;
  // Nearest neighbour copies single pixels, so the averaging shortcut would change its result.
  if (!nearest && ExactHalf(s, d)) {
    HalfRows(s, d, rowBegin, rowEnd, false);
    return IMGPRIM_OK;
  }
  ImgPrim_ResizeCentrePlaneRows(nearest ? 1 : 0, work, s->pu8Plane[0], s->iWidth, s->iHeight, s->iPitch[0],
                                d->pu8Plane[0], d->iWidth, d->iHeight, d->iPitch[0], rowBegin, rowEnd);
  return IMGPRIM_OK;
}

i32 NvBody(bool nearest, void* work, i32 workSize, const ImageFrame* s, const ImageFrame* d, i32 rowBegin,
           i32 rowEnd) {
  if (!work || !s || !d || !s->pu8Plane[0] || !s->pu8Plane[1] || !d->pu8Plane[0] || !d->pu8Plane[1])
    return IMGPRIM_ERR_NULL;
  // Two more bytes per column than the grey body asks for; a buffer sized for grey is refused
  // here.
  if (workSize < NeedBytes(d, 12) || !SizesInRange(s, d)) return IMGPRIM_ERR_UNSUPPORTED;
  if (rowBegin < 0) rowBegin = 0;
  if (rowEnd > d->iHeight) rowEnd = d->iHeight;
  if (!nearest && ExactHalf(s, d)) {
    HalfRows(s, d, rowBegin, rowEnd, true);
    return IMGPRIM_OK;
  }
  ImgPrim_ResizeCentreFrameRows(nearest ? 1 : 0, 0, work, s, d, rowBegin, rowEnd);
  return IMGPRIM_OK;
}

}  // namespace

extern "C" {

i32 ImgPrim_ResizeBandNearestGray(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst, i32 rowBegin,
                                  i32 rowEnd) {
  return GrayBody(true, work, workSize, src, dst, rowBegin, rowEnd);
}

i32 ImgPrim_ResizeBandBilinearGray(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst,
                                   i32 rowBegin, i32 rowEnd) {
  return GrayBody(false, work, workSize, src, dst, rowBegin, rowEnd);
}

i32 ImgPrim_ResizeBandNearestNv(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst, i32 rowBegin,
                                i32 rowEnd) {
  return NvBody(true, work, workSize, src, dst, rowBegin, rowEnd);
}

i32 ImgPrim_ResizeBandBilinearNv(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst, i32 rowBegin,
                                 i32 rowEnd) {
  return NvBody(false, work, workSize, src, dst, rowBegin, rowEnd);
}

i32 ImgPrim_ResizeBand(void* work, i32 workSize, const ImageFrame* src, const ImageFrame* dst, i32 mode, i32 rowBegin,
                       i32 rowEnd) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  // The source width is not tested here but in the body's range check, which accepts 1 and 2 as
  // well.
  if (dst->iWidth <= 2 || dst->iHeight <= 2 || src->iHeight <= 2) return IMGPRIM_ERR_UNSUPPORTED;
  // Remembers only what this call allocated, so that a caller's buffer is never freed below.
  void* own = nullptr;
  if (!work) {
    own = MMemAlloc(0, static_cast<size_t>(NeedBytes(dst, 12)));
    work = own;
    // Set even when the allocation failed: the size check then passes and the body's null test
    // decides the result.
    workSize = static_cast<i32>(NeedBytes(dst, 12));
  }
  i32 rc;
  // An empty band, with rowBegin equal to rowEnd, passes, even at the very end of the frame.
  if (workSize < NeedBytes(dst, 12) || rowBegin < 0 || rowEnd < 0 || rowEnd > dst->iHeight ||
      rowBegin > dst->iHeight || src->uPixFmt != dst->uPixFmt) {
    rc = IMGPRIM_ERR_UNSUPPORTED;
  } else {
    const bool nearest = mode == IMGRESIZE_MODE_NEAREST;
    if (dst->uPixFmt == PIXFMT_GRAY8)
      rc = nearest ? ImgPrim_ResizeBandNearestGray(work, workSize, src, dst, rowBegin, rowEnd)
                   : ImgPrim_ResizeBandBilinearGray(work, workSize, src, dst, rowBegin, rowEnd);
    else if (dst->uPixFmt == PIXFMT_NV21)
      rc = nearest ? ImgPrim_ResizeBandNearestNv(work, workSize, src, dst, rowBegin, rowEnd)
                   : ImgPrim_ResizeBandBilinearNv(work, workSize, src, dst, rowBegin, rowEnd);
    else
      rc = IMGPRIM_ERR_UNSUPPORTED;
  }
  MMemFree(0, own);
  return rc;
}

void ImgPrim_ResizeBandTask(void* arg) {
  ResizeBandJob* job = static_cast<ResizeBandJob*>(arg);
  if (!job) return;
  // Stays 0 for a null frame or a width that is not positive; the band call then runs its own
  // checks and supplies the error code.
  const i32 bytes = (job->dst && job->dst->iWidth > 0) ? 12 * job->dst->iWidth : 0;
  void* work = bytes ? MMemAlloc(0, static_cast<size_t>(bytes)) : nullptr;
  // Without a buffer the band tries once more itself and reports -1.
  job->status = ImgPrim_ResizeBand(work, work ? bytes : 0, job->src, job->dst, job->mode, job->rowBegin, job->rowEnd);
  MMemFree(0, work);
}

ImgResizer* ImgPrim_ResizerCreate(WorkerPool* pool) {
  WorkerPool* own = nullptr;
  if (!pool) {
    own = WorkerPool_Create(0, 0);
    if (!own) return nullptr;
    pool = own;
  }
  WorkerPool_BringCpusOnline(pool);
  ImgResizer* r = static_cast<ImgResizer*>(MMemAlloc(0, sizeof(ImgResizer)));
  if (!r) {
    // Undone in reverse order: the processors are restored through the pool, so this has to come
    // before the pool is destroyed.
    WorkerPool_RestoreCpus(pool);
    if (own) WorkerPool_Destroy(own);
    return nullptr;
  }
  r->pool = pool;
  r->restoreCpus = 1;
  // Read once here; each later run cuts its frame into this many bands.
  r->threadCount = static_cast<i32>(WorkerPool_GetThreadCount(pool));
  return r;
}

i32 ImgPrim_ResizerRun(ImgResizer* r, const ImageFrame* src, const ImageFrame* dst, i32 mode) {
  if (!r || !dst || !src) return IMGPRIM_ERR_NULL;
  if (src->uPixFmt != dst->uPixFmt || dst->iWidth <= 2 || dst->iHeight <= 2 || src->iWidth <= 2 || src->iHeight <= 2)
    return IMGPRIM_ERR_UNSUPPORTED;
  i32 n = r->threadCount;
  if (n <= 0) return IMGPRIM_OK;
  // The job array below has a fixed size, so the band count must not exceed it.
  if (n > WORKER_POOL_MAX_THREADS) n = WORKER_POOL_MAX_THREADS;
  ResizeBandJob jobs[WORKER_POOL_MAX_THREADS];
  for (i32 i = 0; i < n; ++i) {
    // Bands have to start on even rows, because the chroma row is derived from rowBegin: a band
    // starting at row 5 would write chroma row 2, which the band holding row 4 writes too.
    const VlRowBand b = VlBand_Rows(dst->iHeight, n, i, true);
    jobs[i].src = src;
    jobs[i].dst = dst;
    jobs[i].rowBegin = b.first;
    jobs[i].rowEnd = b.end;
    jobs[i].mode = mode;
    // Preset to a failure, so a band whose task never ran is not taken for done.
    jobs[i].status = IMGPRIM_ERR_UNSUPPORTED;
  }
  // The jobs live on this stack frame and their results are read right after, so all tasks must
  // have finished when this returns.
  VlBand_Run(r->pool, ImgPrim_ResizeBandTask, jobs, n);
  // The first failure in band order is reported; other bands may already have written their rows.
  for (i32 i = 0; i < n; ++i)
    if (jobs[i].status != IMGPRIM_OK) return jobs[i].status;
  return IMGPRIM_OK;
}

i32 ImgPrim_ResizerDestroy(WorkerPool* externalPool, ImgResizer* r) {
  if (!r) return IMGPRIM_ERR_NULL;
  // Needs a live pool, so it comes before the pool is destroyed.
  if (r->restoreCpus) WorkerPool_RestoreCpus(r->pool);
  // externalPool only tells who owns the pool. Passing null for a resizer made on a caller's pool
  // would destroy that caller's pool.
  if (!externalPool && WorkerPool_Destroy(r->pool) < 0) return IMGPRIM_ERR_POOL;
  MMemFree(0, r);
  return IMGPRIM_OK;
}

}  // extern "C"
