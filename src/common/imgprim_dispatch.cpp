// Format dispatch table, task-body slots and the banded converter object.
#include "common/imgprim_dispatch.h"

#include <cstring>

#include "common/imgprim_convert.h"
#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_cvt_util.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

using namespace vlcvt;

typedef i32 (*AnyKernel)(const ImageFrame*, ImageFrame*, u8);

// Gives a kernel without an alpha argument the AnyKernel signature and drops the alpha. K is a
// template argument, so each kernel gets its own plain function whose address fits the table.
template <Kernel2 K>
i32 NoAlpha(const ImageFrame* s, ImageFrame* d, u8) {
  return K(s, d);
}

struct Entry {
  u32 src, dst;
  AnyKernel kernel;
};

// Both codes and the kernel's name are pasted from the same digits, so a row cannot pair one
// format code with another kernel.
#define K2(s, d) {0x##s, 0x##d, NoAlpha<ImgPrim_Cvt##s##To##d>}
#define K3(s, d) {0x##s, 0x##d, ImgPrim_Cvt##s##To##d}

// The served pairs, by source code.
const Entry kDispatch[IMGCVT_DISPATCH_PAIRS] = {
    K2(201, 101), K2(201, 105), K2(201, 304), K2(201, 501), K2(201, 502), K2(201, 503), K2(201, 504),
    K2(201, 601), K2(201, 603), K2(201, 801), K2(201, 802),
    K2(204, 101), K2(204, 105), K2(204, 201), K2(204, 304), K2(204, 501), K2(204, 502), K2(204, 503),
    K2(204, 504), K2(204, 601), K2(204, 603), K2(204, 608), K2(204, 801), K2(204, 802),
    K2(302, 601), K2(302, 801), K2(302, 802), K2(302, 803),
    K2(305, 201), K2(305, 501), K2(305, 601), K2(305, 801), K2(305, 802), K2(305, 803),
    K2(401, 802),
    K2(501, 201), K2(501, 204), K3(501, 305), K2(501, 601), K2(501, 801),
    {0x501, 0x802, NoAlpha<ImgPrim_Packed422ToSemiPlanar420>},
    K2(601, 201), K2(601, 204), K3(601, 302), K3(601, 305), K2(601, 501), K2(601, 802),
    K2(602, 501), K2(602, 601), K2(602, 801), K2(602, 802), K2(602, 803),
    K2(603, 501), K2(603, 601), K2(603, 801), K2(603, 802), K2(603, 803),
    K2(604, 501), K2(604, 601), K2(604, 801), K2(604, 802), K2(604, 803),
    K2(605, 201), K2(605, 204), K2(605, 802),
    K2(801, 201), K3(801, 302), K3(801, 305), K2(801, 501), K2(801, 601), K2(801, 802),
    K2(802, 201), K2(802, 204), K3(802, 302), K3(802, 305), K2(802, 401), K2(802, 501), K2(802, 601),
    K2(802, 805),
    K3(803, 302), K3(803, 305),
    K2(805, 802),
};

#undef K2
#undef K3

typedef i32 (*BandFn)(const ImgCvtBand*);

// body and band are two entry points to the same conversion: body has the pool's task signature,
// band returns an i32 status.
struct Slot {
  u32 src, dst;
  PoolTaskFn body;
  BandFn band;  // the body's work with its status kept
};

#define S2(s, d) {0x##s, 0x##d, ImgPrim_Cvt##s##To##d##Task, BandStatus<ImgPrim_Cvt##s##To##d>}
#define S3(s, d) {0x##s, 0x##d, ImgPrim_Cvt##s##To##d##Task, BandStatusAlpha<ImgPrim_Cvt##s##To##d>}

// The position in this table is the slot number that ImgPrim_CvtTaskIndex returns and that indexes
// taskBodies, so moving a row renumbers slots.
const Slot kSlots[IMGCVT_SLOTS] = {
    S3(802, 305), S2(802, 204), S2(802, 201), S2(802, 601), S3(802, 302),
    S2(801, 601), S3(801, 305), S3(801, 302), S2(801, 201),
    S3(601, 305), S2(601, 204), S2(601, 802), S2(601, 501), S3(601, 302), S2(601, 201),
    S2(305, 802), S2(305, 801), S2(305, 601),
    S2(302, 802), S2(302, 801), S2(302, 601),
    S2(204, 601),
    S2(201, 601), S2(201, 802), S2(201, 801),
    S2(603, 601), S2(603, 802), S2(603, 801), S2(603, 501), S2(603, 803),
    S2(602, 601), S2(602, 802), S2(602, 801), S2(602, 501), S2(602, 803),
    S2(604, 601), S2(604, 802), S2(604, 801), S2(604, 501), S2(604, 803),
    S2(302, 803), S3(803, 302), S2(305, 803), S3(803, 305), S2(501, 201), S2(201, 501),
};

#undef S2
#undef S3

// One band of a run: the band record the task bodies take, the slot's band
// work and its status.
struct RunBand {
  ImgCvtBand band;
  BandFn work;
  i32 status;
};

// Each band writes only its own record, so bands running in parallel need no lock for their
// status.
void RunBandTask(void* arg) {
  RunBand* b = static_cast<RunBand*>(arg);
  b->status = b->work(&b->band);
}

constexpr i32 kConverterThreads = 4;

}  // namespace

extern "C" {

i32 ImgPrim_ConvertFormat(const ImageFrame* src, ImageFrame* dst, u8 alpha) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  for (const Entry& e : kDispatch)
    if (e.src == src->uPixFmt && e.dst == dst->uPixFmt) return e.kernel(src, dst, alpha);
  return IMGPRIM_ERR_UNSUPPORTED;
}

// Returns -1 for a null image as well as for a pair without a slot. Having a kernel is not enough:
// 0x201 to 0x101 is in kDispatch but has no slot.
i32 ImgPrim_CvtTaskIndex(const ImageFrame* src, const ImageFrame* dst) {
  if (!src || !dst) return -1;
  for (i32 i = 0; i < IMGCVT_SLOTS; ++i)
    if (kSlots[i].src == src->uPixFmt && kSlots[i].dst == dst->uPixFmt) return i;
  return -1;
}

// Either output may be null. A slot out of range yields 0 for both codes.
void ImgPrim_CvtSlotPair(i32 slot, u32* src, u32* dst) {
  const bool in = slot >= 0 && slot < IMGCVT_SLOTS;
  if (src) *src = in ? kSlots[slot].src : 0;
  if (dst) *dst = in ? kSlots[slot].dst : 0;
}

void ImgPrim_CvtDispatchPair(i32 i, u32* src, u32* dst) {
  const bool in = i >= 0 && i < IMGCVT_DISPATCH_PAIRS;
  if (src) *src = in ? kDispatch[i].src : 0;
  if (dst) *dst = in ? kDispatch[i].dst : 0;
}

ImgCvtConverter* ImgCvtConverter_Create(MemHandle mem) {
  WorkerPool* pool = WorkerPool_Create(0, kConverterThreads);
  if (!pool) return nullptr;
  WorkerPool_BringCpusOnline(pool);
  ImgCvtConverter* c = static_cast<ImgCvtConverter*>(MMemAlloc(mem, sizeof(ImgCvtConverter)));
  if (!c) {
    // Leave nothing behind: the processors as they were, the pool gone.
    WorkerPool_RestoreCpus(pool);
    WorkerPool_Destroy(pool);
    return nullptr;
  }
  c->pool = pool;
  c->ownsPool = 1;
  // Four bands per thread, so 4 threads give 16 bands. ImgCvtConverter_Run clamps the count to its
  // array size.
  c->bandCount = 4 * static_cast<i32>(WorkerPool_GetThreadCount(pool));
  for (i32 i = 0; i < IMGCVT_SLOTS; ++i) c->taskBodies[i] = kSlots[i].body;
  return c;
}

i32 ImgCvtConverter_Run(ImgCvtConverter* conv, const ImageFrame* src, ImageFrame* dst, const u8* alpha) {
  if (!conv || !src || !dst) return IMGPRIM_ERR_NULL;
  const i32 slot = ImgPrim_CvtTaskIndex(src, dst);
  if (slot < 0) return IMGPRIM_ERR_UNSUPPORTED;
  const u8 defaultAlpha = IMGCVT_DEFAULT_ALPHA;
  const u8* a = alpha ? alpha : &defaultAlpha;
  i32 n = conv->bandCount;
  if (n < 1) n = 1;
  if (n > WORKER_POOL_SLOTS) n = WORKER_POOL_SLOTS;
  // The records live on this stack frame and point to the caller's images and possibly to
  // defaultAlpha, so the bands must all be finished before this function returns.
  RunBand bands[WORKER_POOL_SLOTS];
  // Whole row pairs: band 0 takes P / n of the P pairs, band k (1..n-2)
  // R / (n - k) of the R pairs left, the last band the rest and an odd row.
  const i32 h = dst->iHeight > 0 ? dst->iHeight : 0;
  const i32 P = h / 2;
  i32 left = P, row = 0;
  for (i32 k = 0; k < n; ++k) {
    i32 end;
    if (k == n - 1) {
      end = h;
    } else {
      // With h = 21 and n = 4, P is 10 and the bands take 2, 2 and 3 pairs, then 3 pairs plus the
      // odd row: rows 0-3, 4-7, 8-13 and 14-20. Each band starts on an even row, so row0 / 2 in
      // BandView hits the first chroma row of a pair.
      const i32 take = k == 0 ? P / n : left / (n - k);
      left -= take;
      end = row + 2 * take;
    }
    bands[k].band.src = src;
    bands[k].band.dst = dst;
    bands[k].band.rowStart = row;
    bands[k].band.rowEnd = end;
    bands[k].band.alpha = a;
    bands[k].work = kSlots[slot].band;
    // Preset to a failure, so a band whose work did not run cannot count as converted.
    bands[k].status = IMGPRIM_ERR_UNSUPPORTED;
    row = end;
  }
  VlBand_Run(conv->pool, RunBandTask, bands, n);
  // One converted band is enough for success, because small images leave bands empty and kernels
  // with a minimum height refuse those. With h = 2 and n = 16, the first 15 bands have no rows and
  // the last has both.
  for (i32 k = 0; k < n; ++k)
    if (bands[k].status == IMGPRIM_OK) return IMGPRIM_OK;
  // From two rows up the last band is not empty, so its status reflects the conversion rather than
  // a lack of rows.
  return bands[n - 1].status;
}

i32 ImgCvtConverter_Destroy(MemHandle mem, ImgCvtConverter* conv) {
  if (!conv) return IMGPRIM_ERR_NULL;
  if (conv->ownsPool) {
    WorkerPool_RestoreCpus(conv->pool);
    // If the pool cannot be destroyed, conv is not freed and still holds the pool pointer. A pool
    // that conv does not own is left untouched.
    if (WorkerPool_Destroy(conv->pool) < 0) return IMGPRIM_ERR_POOL;
  }
  MMemFree(mem, conv);
  return IMGPRIM_OK;
}

}  // extern "C"
