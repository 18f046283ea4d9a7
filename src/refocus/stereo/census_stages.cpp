// Stages of the census stereo matcher that its levels share.
#include "refocus/stereo/census_stages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/census_cost_rows.h"
#include "refocus/stereo/census_transform.h"
#include "refocus/stereo/cross_aggregate.h"
#include "refocus/stereo/cross_arms.h"
#include "refocus/stereo/cross_gradient.h"
#include "refocus/stereo/gradient_mean.h"
#include "refocus/stereo/mixed_support.h"
#include "refocus/stereo/point_check.h"
#include "refocus/stereo/sgm_paths.h"
#include "refocus/stereo/sgm_paths_lr.h"
#include "refocus/stereo/speckle.h"
#include "refocus/stereo/stereo_bands.h"
#include "refocus/stereo/stereo_color.h"
#include "refocus/stereo/stereo_cost.h"
#include "refocus/stereo/stereo_smooth.h"

namespace {

inline i32 Max(i32 a, i32 b) { return a > b ? a : b; }
inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }
inline size_t MaxZ(size_t a, size_t b) { return a > b ? a : b; }
// Reads the same table memory through a signed type, with no copy; an entry reads equal through
// both types only up to 32767.
inline const i16* AsI16(const u16* p) { return reinterpret_cast<const i16*>(p); }

// The step arena of an aggregation: room for the cross aggregation, the cross
// means and the path pass (pathBytes), whichever needs most, and a margin.
size_t AggregationBytes(i32 Hs, i32 Ws, i32 N, size_t pathBytes) {
  // The larger need decides, not the sum, so the size covers one step at a time and a new step
  // must be added to this maximum before it may draw on the arena.
  return MaxZ(MaxZ(static_cast<size_t>(CensusStereo_CrossAggregateWorkSize(Hs, Ws, N)),
                   static_cast<size_t>(CensusStereo_CrossMeanHVWorkSize(Hs, Ws, N))),
              pathBytes) +
         1024;
}

}  // namespace

// Advises only the whole 2 MiB pages inside the block, because the pages at its ends may be shared
// with other heap data. A 5 MiB block at address 1 MiB is advised from 2 MiB to 6 MiB. Contents
// and ownership stay as they are.
void CensusStereo_AdviseHugePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // From 4 MiB on, a block holds at least one aligned 2 MiB page wherever it starts, so smaller
  // blocks are not worth a system call.
  if (!p || bytes < 2 * kHuge) return;
  // The start rounds up and the end rounds down; rounding either the other way would advise memory
  // outside the block.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  // The result is ignored on purpose: this is a hint, and the block is usable whether or not the
  // kernel takes it.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Mode 1 gets the default row, and so does a mode that does not exist; rejecting those is left to
// CensusStereo_TransformDriver.
CensusStereoPenalties CensusStereo_ModePenalties(i32 mode) {
  CensusStereoPenalties p;
  switch (mode) {
    case 2: p.P1 = 10; p.P2 = 40; p.Cmax = 62; break;
    case 3: p.P1 = 8; p.P2 = 36; p.Cmax = 62; break;
    case 7: p.P1 = 20; p.P2 = 80; p.Cmax = 158; break;
    case 8: p.P1 = 8; p.P2 = 24; p.Cmax = 48; break;
    default: p.P1 = 4; p.P2 = 12; p.Cmax = 24; break;
  }
  // A semi-global path cost stays within Cmax + P2, so this sum decides the width of the path
  // kernels. The largest one here is mode 7 with 158 + 80 = 238, which still fits a byte; raising
  // its penalties by 18 or more would not.
  p.narrow = (p.Cmax + p.P2 < 256) ? 1 : 0;
  // Four paths below 64 each add up to less than 256. The default row gives 4 * 36 = 144 and fits
  // a byte, while mode 8 gives 4 * 72 = 288 and needs 16-bit sums.
  p.tiny = (p.Cmax + p.P2 < 64) ? 1 : 0;
  return p;
}

// Widths are in columns of the unreduced views, and region->right is exclusive. With W 100, WB
// 120, a region from 10 to 110, dMin -8 and N 64, the search needs 55 columns left and 8 right, so
// Wp is 163. Only 10 real columns exist on the left, 8 are taken on the right, and Wc is 118.
CensusStereoMargins CensusStereo_Margins(i32 W, i32 WB, const IntRect* region, i32 dMin, i32 N) {
  CensusStereoMargins m;
  // The largest disparity, dMin + N - 1, reaches furthest left and a negative dMin furthest right.
  // The clamps at 0 keep a range lying wholly on one side from giving the other side a negative
  // margin.
  m.needL = Max(dMin + N - 1, 0);
  m.needR = -Min(dMin, 0);
  m.Wp = W + m.needL + m.needR;
  m.lTake = Min(region->left, m.needL);
  m.rTake = Min(WB - region->right, m.needR);
  m.Wc = W + m.lTake + m.rTake;
  return m;
}

i32 CensusStereo_PointPairStage(CensusStereoCtx* ctx, WorkerPool* pool, const u8* luma, i32 lumaPitch, i32 H,
                                i32 W, const u16* RowDown, const u16* ColDown, i32 test) {
  // A set bypass leaves early, so the valid range and the raw map also stay as they were.
  if (ctx->u64PairBypass != 0) return VL_OK;
  const i32 Hs = ctx->iRows, Ws = ctx->iCols, dMin = ctx->iDispMin, N = ctx->iDispNum;
  const i32 st = CensusStereo_PointPairCheck(pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, Hs, Ws, luma, lumaPitch,
                                             0.08f, H, W, dMin, N, RowDown, ColDown, ctx->pPairs, ctx->iPairCount,
                                             ctx->iLowerBound, ctx->iUpperBound, 1, test, 2, 2, 2);
  // Order matters: the range is measured on the refined map after the check has worked on it, and
  // the raw map is then limited to that new range. Both steps run whatever the check returned, and
  // its status is handed back last.
  CensusStereo_ValidRangePooled(pool, ctx->pDisp, ctx->iDispPitch, Hs, Ws, dMin, &ctx->iValidMin, &ctx->iValidMax);
  CensusStereo_InvalidateRange(pool, ctx->pRawDisp, ctx->iDispPitch, Hs, Ws, dMin, ctx->iValidMin, ctx->iValidMax);
  return st;
}

i32 CensusStereo_ColorArms(WorkerPool* pool, MemHandle mem, const u8* rgb, i32 rgbPitch, u8* const arms[4],
                           i32 armPitch, i32 Hs, i32 Ws) {
  return CensusStereo_CrossArms(pool, mem, rgb, rgbPitch, arms[0], arms[1], arms[2], arms[3], armPitch, Hs, Ws, 20,
                                8, 17, 34);
}

i32 CensusStereo_GuardRefineMap(WorkerPool* pool, MemHandle mem, i16* disp, i32 dispPitch, const u8* const arms[4],
                                i32 armPitch, i32 Hs, i32 Ws, i32 dMin, i32 N) {
  return CensusStereo_InvalidateMixedSupport(0.3f, pool, mem, disp, dispPitch, arms[0], arms[1], arms[2], arms[3],
                                             armPitch, Hs, Ws, dMin, N);
}

// Reads the guard map that CensusStereo_LevelCosts writes, so that call has to come first. The
// refined map is changed in place, and a failure in the first step leaves the speckle filters out.
i32 CensusStereo_CleanupLevel3(CensusStereoCtx* ctx, WorkerPool* pool, const u8* const arms[4], i32 armPitch) {
  const i32 Hs = ctx->iRows, Ws = ctx->iCols, dMin = ctx->iDispMin, N = ctx->iDispNum;
  // Two guarded refinements (as CensusStereo_GuardRefineMap twice) over one
  // working block.
  i32 st = CensusStereo_InvalidateMixedSupportRepeated(2, 0.3f, pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, arms[0],
                                                       arms[1], arms[2], arms[3], armPitch, Hs, Ws, dMin, N);
  if (st != VL_OK) return st;
  // The border follows the row count and never falls below 15: 480 rows give 15, 960 rows give 30.
  // The left and right borders below also add the search margins; with b 30, dMin -8 and N 64 they
  // are 85 and 38.
  const i32 b = Max(Hs >> 5, 15);
  // The border-seeded filter and then the guarded one, from one pass over
  // the map's regions.
  return CensusStereo_FilterSpecklesBorderGuarded(pool, ctx->hMem, ctx->pDisp, ctx->iDispPitch, ctx->pGuard,
                                                  ctx->iGuardPitch, Hs, Ws, 12, dMin, 64, 32, b, b,
                                                  b + Max(dMin + N - 1, 0), b - Min(dMin, 0));
}

// The three blocks belong to buf, also when the result is false, so the caller frees nothing here.
// The view pointers are set only on success and are valid as long as buf keeps the blocks.
bool CensusStereo_TakeLevelViews(CensusStereoBuffers* buf, const CensusStereoCtx* ctx, i32 H, i32 W, i32 WB,
                                 i32 HB, CensusStereoLevelViews* v) {
  const i32 Hs = ctx->iRows, Ws = ctx->iCols;
  const size_t n = static_cast<size_t>(Hs) * Ws;
  // Two bytes per entry for four tables. A 640 x 480 view reduced to 320 x 240 takes 2 * (240 +
  // 320 + 480 + 640) = 3360 bytes.
  u16* idx = static_cast<u16*>(buf->Take(ctx->hMem, 2u * static_cast<size_t>(Hs + Ws + H + W)));
  // Holds W * H bytes for the main mean, WB * HB for the auxiliary mean, 3 * n for BGR and n for
  // grey, in the order the pointers are set below. The planes are packed without row padding,
  // which is why later calls pass W, WB, 3 * Ws and Ws as pitches.
  u8* img = idx ? static_cast<u8*>(buf->Take(ctx->hMem, static_cast<size_t>(W) * H + 4 * n +
                                                            static_cast<size_t>(WB) * HB))
                : nullptr;
  u8* weights = img ? static_cast<u8*>(buf->Take(ctx->hMem, 4 * n)) : nullptr;
  // A failed Take skips the later ones, so this one test covers all three blocks.
  if (!weights) return false;
  v->RowDown = idx;
  v->ColDown = v->RowDown + H;
  v->RowUp = v->ColDown + W;
  v->ColUp = v->RowUp + Hs;
  v->smMain = img;
  v->smAux = v->smMain + static_cast<size_t>(W) * H;
  v->rgb = v->smAux + static_cast<size_t>(WB) * HB;
  v->grey = v->rgb + 3 * n;
  for (i32 k = 0; k < 4; ++k) v->arms[k] = weights + k * n;
  return true;
}

// Fills the memory that CensusStereo_TakeLevelViews laid out; v is const, but the planes it points
// to are written. After a failed mean the BGR and grey images are not written.
i32 CensusStereo_LevelViews(const CensusStereoCtx* ctx, WorkerPool* pool, const ImageFrame* main,
                            const ImageFrame* aux, bool rawColour, const CensusStereoLevelViews* v) {
  const i32 H = main->iHeight, W = main->iWidth, WB = aux->iWidth, HB = aux->iHeight;
  const i32 Hs = ctx->iRows, Ws = ctx->iCols;
  // The tables come first because the colour conversion below picks its rows and columns through
  // RowUp and ColUp.
  CensusStereo_BuildIndexTables(H, W, Hs, Ws, ctx->iRowDiv, ctx->iRowMul, v->RowDown, v->RowUp, ctx->iColDiv,
                                ctx->iColMul, v->ColDown, v->ColUp);
  // The main mean is needed even with rawColour, since the cost volume is built from it; the flag
  // only changes which luma the BGR and grey images use.
  i32 st = CensusStereo_BoxMean3x3(pool, main->pu8Plane[0], main->iPitch[0], v->smMain, W, H, W);
  if (st == VL_OK) st = CensusStereo_BoxMean3x3(pool, aux->pu8Plane[0], aux->iPitch[0], v->smAux, WB, HB, WB);
  if (st != VL_OK) return st;
  if (rawColour)
    CensusStereo_YuvToRgb(pool, main->pu8Plane[0], main->iPitch[0], main->pu8Plane[1], main->iPitch[1], H, W, v->rgb,
                          3 * Ws, v->grey, Ws, Hs, Ws, v->RowUp, v->ColUp);
  else
    CensusStereo_YuvToRgb(pool, v->smMain, W, main->pu8Plane[1], main->iPitch[1], H, W, v->rgb, 3 * Ws, v->grey, Ws,
                          Hs, Ws, v->RowUp, v->ColUp);
  return VL_OK;
}

// Needs the views filled by CensusStereo_LevelViews. The arms are built before the gradient map
// because that map reads them, and the first failure skips the remaining steps.
i32 CensusStereo_LevelCosts(CensusStereoCtx* ctx, WorkerPool* pool, const CensusStereoLevelViews* v, i32 H, i32 W,
                            i32 WB, const IntRect* region, u8* V, i32 VPitch) {
  const i32 Hs = ctx->iRows, Ws = ctx->iCols;
  i32 st = CensusStereo_TransformDriver(pool, ctx->hMem, v->smMain, W, H, W, v->smAux, WB, WB, region, V, VPitch, Hs,
                                        Ws, ctx->iDispMin, ctx->iDispNum, ctx->iMode, v->RowUp, v->ColUp);
  if (st == VL_OK) st = CensusStereo_ColorArms(pool, ctx->hMem, v->rgb, 3 * Ws, v->arms, Ws, Hs, Ws);
  if (st == VL_OK)
    st = CensusStereo_CrossGradientMap(pool, ctx->hMem, v->grey, Ws, v->arms[0], v->arms[1], v->arms[2], v->arms[3],
                                       Ws, ctx->pGuard, ctx->iGuardPitch, Hs, Ws);
  return st;
}

// ---------------------------------------------------------------------------
// Sub-drivers

void CensusStereo_YuvToRgbRows(void* arg) {
  const CensusStereoYuvBand* b = static_cast<const CensusStereoYuvBand*>(arg);
  // With every column kept (the column table is the identity) a row is a
  // plain NV21 row conversion and a copy of the luma.
  bool allCols = true;
  // Stops at the first column out of place: a table starting 0, 2, 4 fails at i = 1. The rows may
  // still be reduced, as each one is looked up separately.
  for (i32 i = 0; allCols && i < b->Ws; ++i) allCols = b->ColUp[i] == i;
  const auto rowFn = VlSimd_Pick(VL_K_STEREO_NV21_TO_BGR, CensusStereo_Nv21ToBgrRow_C, CensusStereo_Nv21ToBgrRow_NEON);
  // A band writes only the output rows j of its own range and only reads the tables and source
  // planes, so bands with separate ranges need no locking.
  for (i32 j = b->rows.first; j < b->rows.end; ++j) {
    const i32 r = b->RowUp[j];
    const u8* lrow = b->luma + static_cast<i64>(r) * b->lumaPitch;
    // Chroma has half the luma rows: luma rows 6 and 7 both use chroma row 3.
    const u8* crow = b->chroma + static_cast<i64>(r >> 1) * b->chromaPitch;
    u8* rgb = b->rgb + static_cast<i64>(j) * b->rgbPitch;
    u8* grey = b->grey + static_cast<i64>(j) * b->greyPitch;
    if (allCols) {
      rowFn(lrow, crow, rgb, b->Ws);
      std::memcpy(grey, lrow, static_cast<size_t>(b->Ws));
      continue;
    }
    for (i32 i = 0; i < b->Ws; ++i) {
      const i32 c = b->ColUp[i];
      const u8 Y = lrow[c];
      grey[i] = Y;
      // NV21 stores V at the even byte and U at the odd byte of each pair. Column 5 takes U from
      // byte 5 and V from byte 4, and column 4 uses the same pair. The chroma row must hold both
      // bytes of the last pair used.
      CensusStereo_YuvPixelToRgb(Y, crow[c | 1], crow[c & ~1], &rgb[3 * i], &rgb[3 * i + 1], &rgb[3 * i + 2]);
    }
  }
}

void CensusStereo_YuvToRgb(WorkerPool* pool, const u8* luma, i32 lumaPitch, const u8* chroma, i32 chromaPitch,
                           i32 H, i32 W, u8* rgb, i32 rgbPitch, u8* grey, i32 greyPitch, i32 Hs, i32 Ws,
                           const u16* RowUp, const u16* ColUp) {
  (void)H;
  (void)W;
  // The initialiser goes by position, so reordering the fields of CensusStereoYuvBand would
  // silently swap pointers or pitches of the same type. The row range stays empty here because it
  // belongs to a band, not to the image.
  const CensusStereoYuvBand proto{{}, luma, lumaPitch, chroma, chromaPitch, rgb, rgbPitch, grey, greyPitch, Ws,
                                  RowUp, ColUp};
  VlBand_RunRows(pool, CensusStereo_YuvToRgbRows, proto, Hs, CensusStereo_PoolBands(pool));
}

// Rows are reduced here through RowUp, but all columns are kept: the search moves in full columns,
// and the column table is applied only in the cost step. The census pitches count 32-bit words,
// not bytes.
i32 CensusStereo_PaddedCensus(WorkerPool* pool, MemHandle mem, const u8* imgA, i32 pitchA, i32 rowsA, i32 colsA,
                              const u8* imgB, i32 pitchB, i32 rowsB, i32 colsB, u32* censusA, i32 censusAPitch,
                              u32* censusB, i32 censusBPitch, i32 Hs, const u16* RowUp) {
  const i32 pa = colsA + 4, pb = colsB + 4;
  const size_t sa = static_cast<size_t>(pa) * (rowsA + 4), sb = static_cast<size_t>(pb) * (rowsB + 4);
  u8* work = static_cast<u8*>(MMemAlloc(mem, sa + sb));
  if (!work) return VL_NO_MEMORY;
  u8* copyA = work;
  u8* copyB = work + sa;
  CensusStereo_PadReflect(imgA, pitchA, copyA, pa, rowsA, colsA, 2, 2, 2, 2);
  CensusStereo_PadReflect(imgB, pitchB, copyB, pb, rowsB, colsB, 2, 2, 2, 2);
  // The offset skips two border rows and two border columns to reach pixel (0, 0), so a 5x5 window
  // at the image edge stays inside the copy. With 640 columns the pitch is 644 and the offset 2 *
  // 644 + 2 = 1290.
  CensusStereo_Census5x5Table(pool, copyA + 2 * pa + 2, pa, censusA, censusAPitch, Hs, colsA, RowUp);
  CensusStereo_Census5x5Table(pool, copyB + 2 * pb + 2, pb, censusB, censusBPitch, Hs, colsB, RowUp);
  MMemFree(mem, work);
  return VL_OK;
}

// Builds descriptors for the listed rows at full width, completes the auxiliary rows with mirrored
// columns, then compares them into V at the columns of ColUp. An auxiliary row holds padL
// mirrored, lTake real, W region, rTake real and padR mirrored columns. The region must be as
// large as the main view, because H and W are used for both.
i32 CensusStereo_TransformDriver(WorkerPool* pool, MemHandle mem, const u8* main, i32 mainPitch, i32 H, i32 W,
                                 const u8* aux, i32 auxPitch, i32 WB, const IntRect* region, u8* V, i32 VPitch,
                                 i32 Hs, i32 Ws, i32 dMin, i32 N, i32 mode, const u16* RowUp, const u16* ColUp) {
  // Tested before any memory is taken, so a rejected mode leaves V untouched.
  if (mode != 1 && mode != 2 && mode != 3 && mode != 7 && mode != 8) return VL_BAD_ARG;
  const CensusStereoMargins mg = CensusStereo_Margins(W, WB, region, dMin, N);
  // Columns the search needs but the auxiliary view lacks. Needing 55 on the left with 10 real
  // ones leaves padL at 45.
  const i32 padL = mg.needL - mg.lTake, padR = mg.needR - mg.rTake;
  // Mirrored margins reflect the copied columns, so these must be wider
  // than either margin; the bordered copies need more rows and columns than
  // their borders.
  if (mg.Wc <= Max(padL, padR) || H < 5 || W < 4) return VL_BAD_ARG;
  // Points at the first real column taken, lTake columns left of the region, so column 0 of the
  // copied width is not column 0 of the region.
  const u8* auxSrc = aux + static_cast<i64>(region->top) * auxPitch + region->left - mg.lTake;
  const i32 Wp = mg.Wp, Wc = mg.Wc;
  const size_t hs = static_cast<size_t>(Hs);
  const i16* colMap = AsI16(ColUp);

  // Mode 7 row by row: the descriptor rows of both views go straight into
  // the volume while they are in the cache.
  if (mode == 7)
    return CensusStereo_CensusPrefilterCost(pool, mem, main, mainPitch, H, W, auxSrc, auxPitch, Wc, padL, padR,
                                            mg.needL, V, VPitch, Hs, Ws, dMin, N, RowUp, colMap);

  if (mode == 1 || mode == 7) {
    const size_t words = hs * (W + Wp);
    const size_t bytes = words * 4 + (mode == 7 ? words : 0);
    u8* work = static_cast<u8*>(MMemAlloc(mem, bytes));
    if (!work) return VL_NO_MEMORY;
    u32* cMain = reinterpret_cast<u32*>(work);
    u32* cAux = cMain + hs * W;
    // The auxiliary census is written from padL on, leaving room on both sides that the mirroring
    // fills next.
    i32 st = CensusStereo_PaddedCensus(pool, mem, main, mainPitch, H, W, auxSrc, auxPitch, H, Wc, cMain, W,
                                       cAux + padL, Wp, Hs, RowUp);
    if (st == VL_OK) {
      CensusStereo_MirrorColumnsU32(cAux + padL, Wp, Wc, Hs, padL, padR);
      if (mode == 1) {
        // Since padL + lTake equals needL, cAux + needL is region column 0. From there the search
        // may go needL columns left and needR right without leaving the padded row.
        CensusStereo_HammingCost32(pool, cMain, W, cAux + mg.needL, Wp, V, VPitch, dMin, N, Hs, Ws, colMap);
      } else {
        u8* pMain = work + words * 4;
        u8* pAux = pMain + hs * W;
        CensusStereo_PrefilterTable(pool, main, mainPitch, pMain, W, Hs, W, RowUp, 31);
        CensusStereo_PrefilterTable(pool, auxSrc, auxPitch, pAux + padL, Wp, Hs, Wc, RowUp, 31);
        CensusStereo_MirrorColumnsU8(pAux + padL, Wp, Wc, Hs, padL, padR);
        CensusStereo_HammingPrefilterCost(pool, cMain, W, pMain, W, cAux + mg.needL, Wp, pAux + mg.needL, Wp, 4, V,
                                          VPitch, dMin, N, Hs, Ws, colMap);
      }
    }
    MMemFree(mem, work);
    return st;
  }

  // One byte per column is enough here. The allocation is the only step whose failure is reported,
  // hence the plain VL_OK at the end.
  if (mode == 3) {
    u8* work = static_cast<u8*>(MMemAlloc(mem, hs * W + static_cast<size_t>(Wp) * hs));
    if (!work) return VL_NO_MEMORY;
    u8* pMain = work;
    u8* pAux = work + hs * W;
    CensusStereo_PrefilterTable(pool, main, mainPitch, pMain, W, Hs, W, RowUp, 31);
    CensusStereo_PrefilterTable(pool, auxSrc, auxPitch, pAux + padL, Wp, Hs, Wc, RowUp, 31);
    CensusStereo_MirrorColumnsU8(pAux + padL, Wp, Wc, Hs, padL, padR);
    CensusStereo_PrefilterCost(pool, pMain, W, pAux + mg.needL, Wp, V, VPitch, dMin, N, Hs, Ws, colMap);
    MMemFree(mem, work);
    return VL_OK;
  }

  // Modes 2 and 8: two census words per pixel.
  u32* words = static_cast<u32*>(MMemAlloc(mem, hs * (Wp + W) * 8));
  if (!words) return VL_NO_MEMORY;
  u32* mainA = words;
  u32* mainB = mainA + hs * W;
  u32* auxA = mainB + hs * W;
  u32* auxB = auxA + hs * Wp;
  i32 st = VL_OK;
  if (mode == 2) {
    // A 9x7 window reaches four rows and three columns from its centre, so the copies grow by 8
    // rows and 6 columns. These are the borders behind the minimum of 5 rows and 4 columns tested
    // above.
    const i32 pm = W + 6, pa = Wc + 6;
    const size_t sm = static_cast<size_t>(pm) * (H + 8);
    u8* copies = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(H + 8) * (pm + pa)));
    if (!copies) {
      MMemFree(mem, words);
      return VL_NO_MEMORY;
    }
    u8* cm = copies;
    u8* ca = copies + sm;
    CensusStereo_PadReflect(main, mainPitch, cm, pm, H, W, 4, 4, 3, 3);
    CensusStereo_PadReflect(auxSrc, auxPitch, ca, pa, H, Wc, 4, 4, 3, 3);
    // Four border rows and three border columns lead to pixel (0, 0) of the copy.
    CensusStereo_Census9x7(pool, cm + 4 * pm + 3, pm, mainA, mainB, W, Hs, W, RowUp);
    CensusStereo_Census9x7(pool, ca + 4 * pa + 3, pa, auxA + padL, auxB + padL, Wp, Hs, Wc, RowUp);
    MMemFree(mem, copies);
  } else {
    const i32 pm = W + 4, pa = Wc + 4;
    const size_t em = static_cast<size_t>(pm) * (H + 4), ea = static_cast<size_t>(pa) * (H + 4);
    // Five bytes per bordered pixel: two for the gradient, two for its mean and one for the image
    // copy. The 16-bit planes come first so that they stay aligned whatever the size of the byte
    // copies.
    u8* work = static_cast<u8*>(MMemAlloc(mem, (em + ea) * 5));
    if (!work) {
      MMemFree(mem, words);
      return VL_NO_MEMORY;
    }
    i16* gradM = reinterpret_cast<i16*>(work);
    i16* meanM = gradM + em;
    i16* gradA = meanM + em;
    i16* meanA = gradA + ea;
    u8* cm = reinterpret_cast<u8*>(meanA + ea);
    u8* ca = cm + em;
    CensusStereo_PadReflect(main, mainPitch, cm, pm, H, W, 2, 2, 2, 2);
    CensusStereo_PadReflect(auxSrc, auxPitch, ca, pa, H, Wc, 2, 2, 2, 2);
    // Gradient and mean run over the whole bordered copy, not just the image, because census
    // windows at the edge also read these planes in the two-pixel border.
    CensusStereo_SobelX(pool, cm, pm, gradM, pm, H + 4, pm);
    CensusStereo_SobelX(pool, ca, pa, gradA, pa, H + 4, pa);
    st = CensusStereo_BoxMeanS16(pool, gradM, pm, meanM, pm, H + 4, pm, 2);
    if (st == VL_OK) st = CensusStereo_BoxMeanS16(pool, gradA, pa, meanA, pa, H + 4, pa, 2);
    if (st == VL_OK) {
      // The same step past the border serves image, gradient and mean, since the three planes of a
      // view share one pitch.
      const i32 om = 2 * pm + 2, oa = 2 * pa + 2;
      CensusStereo_Census5x5TwoBit(pool, cm + om, pm, gradM + om, pm, meanM + om, pm, mainA, mainB, W, Hs, W, RowUp);
      CensusStereo_Census5x5TwoBit(pool, ca + oa, pa, gradA + oa, pa, meanA + oa, pa, auxA + padL, auxB + padL, Wp,
                                   Hs, Wc, RowUp);
    }
    MMemFree(mem, work);
  }
  // Both modes meet here. Only mode 8 can arrive with a failure, and then the unfinished words are
  // not compared but just freed.
  if (st == VL_OK) {
    // Both word planes need their margins mirrored alike, as one descriptor is split across the
    // two.
    CensusStereo_MirrorColumnsU32(auxA + padL, Wp, Wc, Hs, padL, padR);
    CensusStereo_MirrorColumnsU32(auxB + padL, Wp, Wc, Hs, padL, padR);
    CensusStereo_HammingCost64(pool, mainA, mainB, W, auxA + mg.needL, auxB + mg.needL, Wp, V, VPitch, dMin, N, Hs,
                               Ws, colMap);
  }
  MMemFree(mem, words);
  return st;
}

i32 CensusStereo_FilterAndAggregateLR(WorkerPool* pool, const u8* grey, i32 greyPitch, const u8* const arms[4],
                                      i32 armPitch, u8* V, u8* Vout, void* S, i32 VPitch, i16* rawDisp,
                                      i16* refDisp, i16* scratch, i32 dispPitch, u16* conf, i32 confPitch, i32 s,
                                      i32 Hs, i32 Ws, i32 dMin, i32 N, const CensusStereoPenalties* pen, i32 W,
                                      const u16* ColDown, const u16* ColUp, MemHandle arenaMem, i32 keepSum) {
  // The path size is asked for with the same narrow and tiny values that the path pass gets below;
  // different ones could leave the arena too small.
  MMemStepArena arena(arenaMem, AggregationBytes(Hs, Ws, N, CensusStereo_AggregatePathsLRWorkSize(Hs, Ws, N, pen->narrow,
                                                                                           pen->tiny)));
  // Leaves before any map or volume is written.
  if (!arena.Ok()) return VL_NO_MEMORY;
  CensusStereo_AdviseHugePages(arena.Block(), arena.Bytes());
  const MemHandle mgr = arena.Handle();
  // A 16-bit S is not needed before the aggregation writes it, and has room
  // for the column sums of the cross aggregation.
  i32 st = pen->tiny ? CensusStereo_CrossAggregate(pool, mgr, V, Vout, VPitch, arms[0], arms[1], arms[2], arms[3],
                                                   armPitch, Hs, Ws, N)
                     : CensusStereo_CrossAggregateWith(pool, mgr, static_cast<u16*>(S), V, Vout, VPitch, arms[0],
                                                       arms[1], arms[2], arms[3], armPitch, Hs, Ws, N);
  // The paths read the filtered costs in Vout, not V, so the cross aggregation must have
  // succeeded.
  if (st == VL_OK)
    st = CensusStereo_AggregatePathsLR(pool, mgr, Vout, VPitch, S, VPitch, grey, greyPitch, rawDisp, refDisp, scratch,
                                       dispPitch, conf, confPitch, Hs, Ws, dMin, N, pen->P1, pen->P2, pen->narrow,
                                       pen->tiny, s, W, AsI16(ColDown), AsI16(ColUp), keepSum);
  return st;
}

// Differs from CensusStereo_FilterAndAggregateLR in building the arms itself and in giving back
// only the sums in A, with no disparity map. V, Vout and A share the pitch VPitch.
i32 CensusStereo_ColorFilterAggregate(WorkerPool* pool, MemHandle mem, const u8* rgb, i32 rgbPitch, const u8* grey,
                                      i32 greyPitch, u8* const arms[4], i32 armPitch, u8* V, u8* Vout, void* A,
                                      i32 VPitch, i32 Hs, i32 Ws, i32 N, const CensusStereoPenalties* pen,
                                      MemHandle arenaMem) {
  MMemStepArena arena(arenaMem, AggregationBytes(Hs, Ws, N, CensusStereo_AggregatePathsWorkSize(Hs, Ws, N, pen->narrow,
                                                                                         pen->tiny)));
  if (!arena.Ok()) return VL_NO_MEMORY;
  CensusStereo_AdviseHugePages(arena.Block(), arena.Bytes());
  const MemHandle mgr = arena.Handle();
  // The arms draw on mem because the arena size above does not count them. They must be complete
  // before the cross aggregation, which reads all four planes.
  i32 st = CensusStereo_ColorArms(pool, mem, rgb, rgbPitch, arms, armPitch, Hs, Ws);
  if (st == VL_OK)
    st = CensusStereo_CrossAggregate(pool, mgr, V, Vout, VPitch, arms[0], arms[1], arms[2], arms[3], armPitch, Hs,
                                     Ws, N);
  if (st == VL_OK)
    st = CensusStereo_AggregatePaths(pool, mgr, grey, greyPitch, Vout, VPitch, A, VPitch, Hs, Ws, N, pen->P1,
                                     pen->P2, pen->narrow, pen->tiny);
  return st;
}
