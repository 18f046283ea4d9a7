// Correction-plane storage and the merge threads' row buffers.
#include <cstring>

#include "hdr/hdr_pad.h"
#include "hdrfront/proc/hdr_proc_stages.h"
#include "platform/mmem.h"

namespace {

// One row block is made for each of these 8 threads. HdrFront_AllocCorrectionPlanes has to run
// before HdrFront_PrepareCorrectionRows, which takes the plane size from the iPlaneW and iPlaneH
// it stored.
constexpr i32 kMergeThreads = 8;
constexpr i32 kRowPointers = 11;
constexpr i32 kRowsPerBlock = 14;

// One zeroed block of three planes of n elements; the old block of the
// triple (owned by its first plane) is released once the new one exists.
bool NewTriple(MemHandle mem, i16** a, i16** b, i16** c, size_t n) {
  // Allocating first means a failure leaves the old triple in place. Planes b and c point inside
  // a's block, so only a may ever be freed.
  i16* block = static_cast<i16*>(MMemAlloc(mem, 3 * n * sizeof(i16)));
  if (!block) return false;
  memset(block, 0, 3 * n * sizeof(i16));
  if (*a) MMemFree(mem, *a);
  *a = block;
  *b = block + n;
  *c = block + 2 * n;
  return true;
}

}  // namespace

extern "C" {

i32 HdrFront_AllocCorrectionPlanes(MemHandle mem, HdrFrontContext* ctx, ImageFrame** workFrames) {
  if (!ctx || !workFrames || !workFrames[0]) return HDRF_ERR_ARG;
  const ImageFrame* f = workFrames[0];
  ctx->iPlaneW = f->iWidth;
  ctx->iPlaneH = f->iHeight;
  ctx->iPlanePitch = f->iPitch[0];
  // Room for a one-element border on every side: 640 x 480 needs 642 * 482 = 309444 elements.
  const size_t n = static_cast<size_t>(f->iWidth + 2) * (f->iHeight + 2);
  if (!NewTriple(mem, &ctx->pi16CorrRef, &ctx->pi16CorrDark, &ctx->pi16CorrBright, n)) return HDRF_ERR_NOMEM;
  if (!NewTriple(mem, &ctx->api16CorrExtra[0], &ctx->api16CorrExtra[1], &ctx->api16CorrExtra[2], n))
    return HDRF_ERR_NOMEM;
  if (!NewTriple(mem, &ctx->api16CorrExtra[3], &ctx->api16CorrExtra[4], &ctx->api16CorrExtra[5], n))
    return HDRF_ERR_NOMEM;
  return HDRF_OK;
}

// Pads by way of scratch and copies the result back, so both plane and scratch must hold (w + 2) *
// (h + 2) elements.
void HdrFront_PadPlane16(i16* plane, i16* scratch, i32 w, i32 h) {
  HdrPad_Replicate16(reinterpret_cast<const u16*>(plane), reinterpret_cast<u16*>(scratch), w, h);
  memcpy(plane, scratch, static_cast<size_t>(w + 2) * (h + 2) * sizeof(i16));
}

i32 HdrFront_PrepareCorrectionRows(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->pSrcFrames) return HDRF_ERR_ARG;
  const i32 W = ctx->iPlaneW, H = ctx->iPlaneH;
  const size_t padded = static_cast<size_t>(W + 2) * (H + 2);
  // Four bytes per element, so the one buffer serves the i16 planes and the u32 plane pu32CoefB
  // alike.
  void* scratch = MMemAlloc(mem, padded * 4);
  if (!scratch) return HDRF_ERR_NOMEM;
  i16* s16 = static_cast<i16*>(scratch);
  if (ctx->pi16CorrRef) HdrFront_PadPlane16(ctx->pi16CorrRef, s16, W, H);
  if (ctx->pi16CorrDark) HdrFront_PadPlane16(ctx->pi16CorrDark, s16, W, H);
  if (ctx->pi16CorrBright) HdrFront_PadPlane16(ctx->pi16CorrBright, s16, W, H);
  if (ctx->pi16CoefA) {
    HdrFront_PadPlane16(ctx->pi16CoefA, s16, W, H);
    if (ctx->pu32CoefB) {
      HdrPad_Replicate32(ctx->pu32CoefB, static_cast<u32*>(scratch), W, H);
      memcpy(ctx->pu32CoefB, scratch, padded * 4);
    }
  }
  for (i32 i = 0; i < 6; ++i)
    if (ctx->api16CorrExtra[i]) HdrFront_PadPlane16(ctx->api16CorrExtra[i], s16, W, H);
  MMemFree(mem, scratch);

  const size_t rowElems = static_cast<size_t>(ctx->pSrcFrames[0].iWidth) + 64;
  // The 2 is the size of an i16. A width of 4000 gives rows of 4064 elements and a block of 14 * 2
  // * 4064 = 113792 bytes.
  const size_t blockBytes = kRowsPerBlock * 2 * rowElems;
  for (i32 k = 0; k < kMergeThreads; ++k) {
    i16* block = static_cast<i16*>(MMemAlloc(mem, blockBytes));
    if (!block) return HDRF_ERR_NOMEM;  // blocks made so far stay with the context
    memset(block, 0, blockBytes);
    // Row 0 points at the start of the block and so owns it; rows 1 to 10 are offsets into it and
    // must not be freed. The old block goes only once its replacement exists.
    if (ctx->apu16MergeRow[0][k]) MMemFree(mem, ctx->apu16MergeRow[0][k]);
    for (i32 r = 0; r < kRowPointers; ++r) ctx->apu16MergeRow[r][k] = block + r * rowElems;
  }
  return HDRF_OK;
}

}  // extern "C"
