// Ghost region decisions on the cell grid, and the ghost analysis driver.
#include <algorithm>
#include <vector>

#include "face/face_types.h"
#include "hdr/hdr_morph.h"
#include "hdr/hdr_pad.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "platform/mmem.h"

namespace {

u8* Zalloc(MemHandle mem, size_t n) {
  u8* p = static_cast<u8*>(MMemAlloc(mem, n));
  if (p) MMemSet(p, 0, n);
  return p;
}

template <class T>
void Release(MemHandle mem, T*& p) {
  // The pointer is taken by reference and nulled, so a second release of the same field does
  // nothing.
  if (p) MMemFree(mem, p);
  p = nullptr;
}

i32 Label(MemHandle mem, HdrCclMap* map, const u8* mask) {
  const i32 n = HdrCcl_Label(mem, map, mask, 8, 255, 1);
  // A failed labelling is turned into a map with no components, so loops over map.count do no work
  // instead of walking stale entries.
  if (n < 0) map->count = 0;
  return std::max(n, 0);
}

// Calls f(offset) for every cell of component k of the map.
template <class F>
void Cells(const HdrCclMap& m, i32 k, F f) {
  // Labels start at 1 while the component array starts at 0. The box limits are inclusive, and the
  // label test skips cells of other components that lie in the same box.
  const HdrComponent& c = m.components[k - 1];
  for (i32 y = c.top; y <= c.bottom; ++y)
    for (i32 x = c.left; x <= c.right; ++x) {
      const size_t o = static_cast<size_t>(y) * m.width + x;
      if (m.labels[o] == k) f(o);
    }
}

void Binarise(u8* g, size_t n) {
  for (size_t i = 0; i < n; ++i) g[i] = g[i] ? 255 : 0;
}

}  // namespace

extern "C" {

// Sorts the difference regions into four cell grids kept in the context (dark, reference, bright,
// bright-low), then has the work-size masks and weights made from them. diffGridDark,
// diffGridBright, classHigh and classLow are working data here and come back changed.
i32 HdrGhost_BuildMasks(MemHandle mem, HdrFrontContext* ctx, const u16* gridDark, const i16* gridRef,
                        const u16* gridBright, i32 gw, i32 gh, u8* diffGridDark, u8* diffGridBright, u8* classHigh,
                        u8* classHighOk, u8* classLow, const u16* ghostGridA, const u16* ghostGridB,
                        const u16* ghostGridC, const u8* darkLow, const u8* brightSat, u8* expMaskDark,
                        u8* expMaskBright, u8* maskDarkDiff2, u8* maskBrightDiff2) {
  (void)gridDark;
  (void)ghostGridA;
  (void)ghostGridB;
  (void)ghostGridC;
  (void)brightSat;
  if (!ctx || !gridRef || !gridBright || !diffGridDark || !diffGridBright || !classHigh || !classHighOk ||
      !classLow || !darkLow || !expMaskDark || !expMaskBright || !maskDarkDiff2 || !maskBrightDiff2 || gw < 1 ||
      gh < 1)
    return HDRF_ERR_ARG;
  // The four grids belong to the context and are allocated zeroed by HdrGhost_Run; this function
  // only fills them.
  for (int i = 0; i < 4; ++i)
    if (!ctx->apu8GhostGrid[i]) return HDRF_ERR_ARG;
  const ImageFrame* fr = ctx->apWorkFrame[ctx->iRefIdx];
  const ImageFrame* f0 = ctx->apWorkFrame[0];
  if (!fr || !f0 || !ctx->apWorkFrame[ctx->iDarkIdx] || !ctx->apWorkFrame[ctx->iBrightIdx]) return HDRF_ERR_ARG;
  const size_t N = static_cast<size_t>(gw) * gh;
  const i32 W = fr->iWidth, H = fr->iHeight;
  u8* gDark = ctx->apu8GhostGrid[0];
  u8* gRef = ctx->apu8GhostGrid[1];
  u8* gBright = ctx->apu8GhostGrid[2];
  u8* gBrightLow = ctx->apu8GhostGrid[3];

  u8* FB = Zalloc(mem, N);
  u8* BM = Zalloc(mem, N);
  u8* SAT = Zalloc(mem, N);
  u8* QG = Zalloc(mem, N);
  u8* scratch = Zalloc(mem, N);
  u8* plane = Zalloc(mem, static_cast<size_t>(W) * H);
  HdrCclMap P{}, Q{};
  const bool maps = HdrCcl_Create(mem, &P, 0, 0, gw, gh, gw, gh, 256) == 0 &&
                    HdrCcl_Create(mem, &Q, 0, 0, gw, gh, gw, gh, 256) == 0;
  // Both exits after the allocations, the early one and the normal one, go through this release.
  auto freeAll = [&]() {
    HdrCcl_Destroy(mem, &P);
    HdrCcl_Destroy(mem, &Q);
    Release(mem, FB);
    Release(mem, BM);
    Release(mem, SAT);
    Release(mem, QG);
    Release(mem, scratch);
    Release(mem, plane);
  };
  if (!FB || !BM || !SAT || !QG || !scratch || !plane || !maps) {
    freeAll();
    return HDRF_ERR_NOMEM;
  }

  // Step 1: face boxes, bright regions and saturated reference as grids.
  if (const ImageFrame* fb = ctx->pFaceBoxMask) {
    HdrGhost_ReduceMask4(fb->pu8Plane[0], fb->iWidth, fb->iHeight, fb->iPitch[0], FB, gw, gh, gw);
    Binarise(FB, N);
  }
  if (ctx->pu8BrightMask)
    HdrGhost_ReduceMask4(ctx->pu8BrightMask, f0->iWidth, f0->iHeight, f0->iPitch[0], BM, gw, gh, gw);
  // The thresholded reference is stored packed, with W as its row step, while the frame is read
  // with its own pitch.
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x)
      plane[static_cast<size_t>(y) * W + x] = fr->pu8Plane[0][static_cast<size_t>(y) * fr->iPitch[0] + x] >= 253 ? 255 : 0;
  // Eroding and then dilating by the same radius removes thin specks while larger clipped areas
  // keep roughly their extent.
  HdrMask_Erode(plane, W, W, H, 1);
  HdrMask_Dilate(plane, W, W, H, 1);
  {
    HdrCclMap pm{};
    if (HdrCcl_Create(mem, &pm, 0, 0, W, H, W, H, 256) == 0) {
      const i32 n = Label(mem, &pm, plane);
      for (i32 k = 1; k <= n; ++k) {
        const HdrComponent& c = pm.components[k - 1];
        // Regions of up to 95 pixels are wiped and 96 pixels stay. If the map cannot be created,
        // this filter is skipped and the plane is reduced as it is.
        if (c.area > 95) continue;
        for (i32 y = c.top; y <= c.bottom; ++y)
          for (i32 x = c.left; x <= c.right; ++x) plane[static_cast<size_t>(y) * W + x] = 0;
      }
      HdrCcl_Destroy(mem, &pm);
    }
  }
  HdrGhost_ReduceMask4(plane, W, H, W, SAT, gw, gh, gw);
  Label(mem, &P, classHigh);
  // P and Q keep the regions as they are at this point. Steps 2 and 3 rewrite classHigh and
  // diffGridDark but still walk these labels, so neither map may be labelled again before step 3
  // is over.
  const i32 nQ = Label(mem, &Q, diffGridDark);

  // Step 2: dark-ghost regions.
  const i32 faces = ctx->pFaceInfo ? ctx->pFaceInfo->count : 0;
  const bool face16 = ctx->uFaceMinLuma <= 16;
  i64 RB = 0, DL = 0;
  for (i32 k = 1; k <= nQ; ++k) {
    const HdrComponent& c = Q.components[k - 1];
    const i64 A = c.area;
    // Cell counts for this region: high class, bright difference, black in the dark frame, bright
    // mask, face box, saturated, and reference above 225.
    i64 nH = 0, nBG = 0, nDL = 0, nBM = 0, nF = 0, nSat = 0, nRB = 0;
    Cells(Q, k, [&](size_t o) {
      nH += classHigh[o] != 0;
      nBG += diffGridBright[o] != 0;
      nDL += darkLow[o] != 0;
      nBM += BM[o] != 0;
      nF += FB[o] != 0;
      // Without faces the saturation comes from the reference cell value; with faces it comes from
      // the SAT grid, from which small clipped spots were filtered.
      nSat += faces == 0 ? gridRef[o] > 252 : SAT[o] > 252;
      nRB += gridRef[o] > 225;
    });
    RB += nRB;
    const bool hasHigh = nH > 0, sat = nSat > 2, few = nDL <= 9;
    const i64 n = static_cast<i64>(N);
    // kP and kS give the region to the reference, kQ and kR to the dark grid. kF and kG are
    // interim results that the two steps before the switch resolve.
    enum { kP, kQ, kR, kS, kF, kG } out;
    if (nH == A) {
      out = kP;
    } else if (A <= 39 && nDL <= 1 && hasHigh && (nBG == 0 || A <= 24)) {
      // A small region that touches the high class and has at most one black cell also goes to the
      // reference. Between 25 and 39 cells it must in addition show no bright difference.
      out = kP;
    } else if (nSat >= 3 && hasHigh && few &&
               ((n > 48 * A && gw > 4 * (c.right - c.left) && gh > 4 * (c.bottom - c.top) && faces == 0) ||
                (nBM > 0 && ctx->uMode == 0x400) || (nSat >= 11 && n > 36 * A) || (nSat >= 31 && n > 24 * A) ||
                (nSat >= 51 && n > 10 * A))) {
      // The more saturated cells a region has, the larger it may be. On a 64 x 48 grid (3072
      // cells), 11 saturated cells allow up to 85 cells, 31 allow 127 and 51 allow 307, provided
      // that no more than 9 cells are black.
      out = kP;
    } else if (sat && hasHigh) {
      out = A > 100 ? kF : ((nF > 0 && nDL > nSat) ? kQ : kG);
    } else {
      out = (nH >= nSat || A <= 100) ? kR : kF;
    }
    // Large regions are decided by their black cells. With nDL = 120 and nSat = 150, a region of
    // 400 cells becomes kQ because 400 < 4 * 120, while one of 500 cells becomes kG.
    if (out == kF) {
      if (nDL > 180 || nDL > nSat)
        out = kQ;
      else if (nDL <= 100 || A >= 4 * nDL)
        out = kG;
      else
        out = kQ;
    }
    // This has to come after the kF step, which can itself yield kG. A face in the region together
    // with a low uFaceMinLuma sends it to the dark grid instead of the reference.
    if (out == kG) out = (nF > 0 && face16) ? kQ : kS;
    switch (out) {
      case kP:
      case kS:
        // Clearing diffGridDark here keeps these cells out of the overlap test of step 3.
        Cells(Q, k, [&](size_t o) {
          gRef[o] = 255;
          diffGridDark[o] = 0;
          classHigh[o] = 255;
        });
        // Black cells are summed only for regions given to the reference; the total sets
        // iGhostDarkBlack further down.
        DL += nDL;
        if (out == kP && sat && nF > 0 && face16) ctx->lKeepRefInput = 1;
        break;
      case kQ:
        // QG remembers the kQ cells apart from those of kR, since gDark alone no longer tells them
        // apart. It is handed to HdrGhost_MasksAndWeights.
        Cells(Q, k, [&](size_t o) { gDark[o] = QG[o] = 255; });
        break;
      default:  // R
        Cells(Q, k, [&](size_t o) { gDark[o] = 255; });
        if (sat) ctx->iGhostSatFlag = 1;
        break;
    }
  }

  // Step 3: high-class regions that hold a recoverable dark ghost.
  HdrMask_Erode(diffGridDark, gw, gw, gh, 4);
  i64 AQ = 0;
  for (i32 i = 1; i <= P.count; ++i) {
    i32 both = 0;
    Cells(P, i, [&](size_t o) { both += diffGridDark[o] && classHighOk[o]; });
    // Three cells that are still dark ghost after the erosion and also marked in classHighOk move
    // the whole region from the reference to the dark grid. Otherwise the region stays high class
    // except on its remaining dark-ghost cells.
    if (both >= 3)
      Cells(P, i, [&](size_t o) {
        classHigh[o] = 0;
        gDark[o] = 255;
        gRef[o] = 0;
      });
    else
      Cells(P, i, [&](size_t o) { classHigh[o] = diffGridDark[o] ? 0 : 255; });
    if (i <= nQ) AQ += Q.components[i - 1].area;
  }
  ctx->iGhostRefBrightCells = static_cast<i32>(RB);
  ctx->iGhostDarkBlack = DL > 100 ? 1 : 0;

  // Step 4: bright-ghost regions.
  if ((ctx->uGhostDrop & 3) == 2)
    std::fill(diffGridBright, diffGridBright + N, static_cast<u8>(0));
  else
    for (size_t i = 0; i < N; ++i)
      if (gDark[i]) diffGridBright[i] = 255;
  Label(mem, &P, classLow);
  // This labelling must follow the merge of gDark into diffGridBright, so that dark ghosts are
  // judged as part of the bright regions.
  const i32 nB = Label(mem, &Q, diffGridBright);
  i64 LOW = 0, AB = 0, T = 0;
  i32 k = 1;
  for (; k <= nB; ++k) {
    const HdrComponent& c = Q.components[k - 1];
    const i64 A = c.area;
    // A region covering more than half the grid ends the decisions one by one; k then stays at or
    // below nB, which is how the code after the loop recognises the case.
    if (2 * A > static_cast<i64>(N)) break;
    i64 nLow = 0, nHigh = 0, nBS = 0, nG1 = 0;
    Cells(Q, k, [&](size_t o) {
      nLow += classLow[o] != 0;
      nHigh += classHigh[o] != 0;
      nBS += gridBright[o] >= 241;
      nG1 += gRef[o] != 0;
    });
    // The region is a bright ghost if at most half of it is low class, or if it touches a
    // high-class or saturated cell. Otherwise it is mostly dark content and goes to the bright-low
    // grid.
    if (A >= 2 * nLow || nHigh > 0 || nBS > 0) {
      LOW += nLow;
      Cells(Q, k, [&](size_t o) {
        // Cells already given to the reference keep that decision and their low class.
        if (nG1 > 0 && gRef[o]) return;
        gBright[o] = 255;
        classLow[o] = 0;
      });
    } else {
      Cells(Q, k, [&](size_t o) { gBrightLow[o] = classLow[o] = 255; });
    }
    if (A > nLow) ctx->iBrightGhostOut = 1;
    AB += A;
  }
  if (k > nB) {
    ctx->iBrightGhostLowCells = static_cast<i32>(LOW);
    T = AB + AQ;
  } else {
    // After the early stop all bright difference cells are marked, including those of regions that
    // the loop had already put in the bright-low grid.
    for (size_t i = 0; i < N; ++i)
      if (diffGridBright[i]) {
        gBright[i] = 255;
        classLow[i] = 0;
      }
    T = AQ;
  }
  // Coverage is a whole percentage, rounded down: T = 300 of 3072 cells gives 9.
  ctx->iGhostCoverage = N ? static_cast<i32>(T * 100 / static_cast<i64>(N)) : 0;
  HdrPad_ReplicateCols8(classHigh, gw, gh, 2);
  HdrPad_ReplicateCols8(classLow, gw, gh, 2);
  Label(mem, &P, classHigh);
  Label(mem, &Q, classLow);
  // The cleaning takes its components from the maps, so both masks are labelled after the padding
  // and before this call.
  HdrGhost_ClearSmallBoxes(&P, &P.count, classHigh, gw);
  HdrGhost_ClearSmallBoxes(&Q, &Q.count, classLow, gw);
  HdrCcl_LabelInverted(mem, &P, classHigh, classLow, 36);
  HdrCcl_LabelInverted(mem, &P, classLow, classHigh, 36);
  Label(mem, &P, classHigh);
  Label(mem, &Q, classLow);
  // Bit 0 of uGhostDrop drops the dark exposure and bit 1 the bright one. A failed alignment adds
  // its bit to what was already set; with both set, a deferred status is stored and the class
  // grids stay as they are.
  if (ctx->auAlignFlag[ctx->iDarkIdx] == 1) ctx->uGhostDrop |= 1;
  if (ctx->auAlignFlag[ctx->iBrightIdx] == 1) ctx->uGhostDrop |= 2;
  if (ctx->uGhostDrop == 3) {
    ctx->lDeferredStatus = HDRF_DEFERRED_ALIGN;
  } else if (ctx->uGhostDrop == 1) {
    std::fill(classHigh, classHigh + N, static_cast<u8>(0));
  } else if (ctx->uGhostDrop == 2) {
    std::fill(classLow, classLow + N, static_cast<u8>(0));
    ctx->iBrightGhostOut = 0;
  }

  // Step 5: work-size masks and weights. Without memory they are not made
  // (the context keeps what it had); the rest of the pass still runs so its
  // blocks are released as usual, and the missing memory is answered at the end.
  const i32 weightsStatus =
      HdrGhost_MasksAndWeights(mem, ctx, gw, gh, QG, expMaskDark, expMaskBright, maskDarkDiff2, maskBrightDiff2);

  // Step 6: reconciliation.
  ctx->iGhostStage = 2;
  // Set even if the weights could not be made; only the return value tells that case apart.
  ctx->iGhostDone = 1;
  if (ctx->uGhostDrop & 1) {
    std::fill(gRef, gRef + N, static_cast<u8>(0));
    std::fill(gDark, gDark + N, static_cast<u8>(0));
  } else if (ctx->uGhostDrop & 3) {
    std::fill(gBright, gBright + N, static_cast<u8>(0));
    std::fill(gBrightLow, gBrightLow + N, static_cast<u8>(0));
  }
  // The order settles cells claimed twice. With classHigh and gBright both set, gRef is set first
  // and gBright cleared after, so the last line no longer adds the cell to gDark. With gBrightLow
  // and gBright both set, gDark is cleared and then set again, so the bright ghost wins.
  for (size_t i = 0; i < N; ++i) {
    if (classHigh[i] && gBright[i]) gRef[i] = 255;
    if (classHigh[i]) gBright[i] = 0;
    if (gBrightLow[i]) gDark[i] = 0;
    if (gBright[i]) gDark[i] = 255;
  }
  freeAll();
  return weightsStatus == HDRF_ERR_NOMEM ? HDRF_ERR_NOMEM : HDRF_OK;
}

void HdrGhost_ExposureMasks(const HdrFrontContext* ctx, u8* maskD, u8* maskB, i32 pitch) {
  // The dark limit is raised to at least 64 and then capped by the bright limit. Limits 40 and 90
  // give 64, limits 120 and 90 give 90.
  const u32 T = std::min(std::max(ctx->uDarkLimit, 64u), ctx->uBrightLimit);
  const ImageFrame* fd = ctx->apWorkFrame[ctx->iDarkIdx];
  const ImageFrame* fb = ctx->apWorkFrame[ctx->iBrightIdx];
  const i32 W = ctx->apWorkFrame[ctx->iRefIdx]->iWidth, H = ctx->apWorkFrame[ctx->iRefIdx]->iHeight;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      maskD[static_cast<size_t>(y) * pitch + x] = fd->pu8Plane[0][static_cast<size_t>(y) * fd->iPitch[0] + x] < T ? 255 : 0;
      maskB[static_cast<size_t>(y) * pitch + x] = fb->pu8Plane[0][static_cast<size_t>(y) * fb->iPitch[0] + x] > 192 ? 255 : 0;
    }
}

// Pads the luma grids, renews the per-run buffers of the context, analyses the motion and then
// builds the masks. Temporary blocks are released on each path, while the ghost grids stay with
// the context.
i32 HdrGhost_Run(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->pu16Grid) return HDRF_ERR_ARG;
  for (int i : {ctx->iDarkIdx, ctx->iRefIdx, ctx->iBrightIdx})
    if (i < 0 || i > 2 || !ctx->apWorkFrame[i] || !ctx->apWorkCopy[i]) return HDRF_ERR_ARG;
  const i32 gw = ctx->iGridColsPad, gh = ctx->iGridRowsPad;
  // The sizes include a border of one cell on each side, so 3 is the smallest grid that has an
  // inner cell.
  if (gw < 3 || gh < 3) return HDRF_ERR_ARG;
  const size_t N = static_cast<size_t>(gw) * gh;
  const ImageFrame* fr = ctx->apWorkFrame[ctx->iRefIdx];
  const i32 W = fr->iWidth, H = fr->iHeight, pitch = fr->iPitch[0];
  const size_t Nf = static_cast<size_t>(W) * H, Np = static_cast<size_t>(pitch) * H;

  // Step 1: the luma grids padded in place (dark, bright, reference).
  u16* grids = reinterpret_cast<u16*>(Zalloc(mem, 6 * N));
  if (!grids) return HDRF_ERR_NOMEM;
  u16* gDark = grids;
  u16* gRef = grids + N;
  u16* gBright = grids + 2 * N;
  const std::pair<i32, u16*> order[3] = {{ctx->iDarkIdx, gDark}, {ctx->iBrightIdx, gBright}, {ctx->iRefIdx, gRef}};
  // pu16Grid holds one block of N entries per frame, addressed by frame index. The padding goes
  // into separate memory first and the padded grids are copied back afterwards.
  for (const auto& o : order) HdrPad_Replicate16(ctx->pu16Grid + o.first * N, o.second, gw - 2, gh - 2);
  for (const auto& o : order) std::copy(o.second, o.second + N, ctx->pu16Grid + o.first * N);

  // Step 2: the kept grids, each a block of its own (released with the
  // context's per-run buffers).
  Release(mem, ctx->pu16GhostGridC);
  Release(mem, ctx->pu16GhostGridA);
  Release(mem, ctx->pu16GhostGridB);
  for (auto& g : ctx->apu8GhostGrid) Release(mem, g);
  // The old blocks were released and nulled above, so when one allocation fails the remaining
  // fields stay null.
  bool ok = (ctx->pu16GhostGridC = Zalloc(mem, 2 * N)) != nullptr;
  ok = ok && (ctx->pu16GhostGridA = Zalloc(mem, 2 * N)) != nullptr;
  ok = ok && (ctx->pu16GhostGridB = Zalloc(mem, 2 * N)) != nullptr;
  for (auto& g : ctx->apu8GhostGrid) ok = ok && (g = Zalloc(mem, N)) != nullptr;

  // Step 3.
  u8* cls = ok ? Zalloc(mem, 3 * N) : nullptr;
  u8* expo = cls ? Zalloc(mem, 2 * N) : nullptr;
  u8* expMasks = expo ? Zalloc(mem, 2 * Np) : nullptr;
  u8* work = expMasks ? Zalloc(mem, 4 * Nf) : nullptr;
  u8* thr = work ? Zalloc(mem, 2 * N) : nullptr;
  auto freeAll = [&]() {
    Release(mem, grids);
    Release(mem, cls);
    Release(mem, work);
    Release(mem, thr);
    Release(mem, expo);
    Release(mem, expMasks);
  };
  // Each allocation is tried only if the one before it succeeded, so a non-null thr proves that
  // all of them are there.
  if (!thr) {
    freeAll();
    return HDRF_ERR_NOMEM;
  }
  u8 *classHigh = cls, *classLow = cls + N, *classHighOk = cls + 2 * N;
  u8 *darkLow = expo, *brightSat = expo + N;
  u8 *diffGridDark = thr, *diffGridBright = thr + N;
  // The last two planes carry the second pair of difference masks from the motion analysis to
  // HdrGhost_BuildMasks.
  u8* m[4] = {work, work + Nf, work + 2 * Nf, work + 3 * Nf};

  // Step 4.
  HdrGhost_AnalyseMotion(mem, ctx, gDark, gRef, gBright, gw, gh, diffGridDark, diffGridBright, classHigh,
                         classHighOk, classLow, darkLow, brightSat, m[0], m[1], m[2], m[3]);

  // Step 5: exposure masks at work size.
  u8* maskD = expMasks;
  u8* maskB = expMasks + Np;
  // This has to follow HdrGhost_AnalyseMotion, which stores the uDarkLimit and uBrightLimit that
  // are read here.
  HdrGhost_ExposureMasks(ctx, maskD, maskB, pitch);

  // Step 6.
  const i32 masksStatus = HdrGhost_BuildMasks(
      mem, ctx, gDark, reinterpret_cast<const i16*>(gRef), gBright, gw, gh, diffGridDark, diffGridBright, classHigh,
      classHighOk, classLow, static_cast<const u16*>(ctx->pu16GhostGridA), static_cast<const u16*>(ctx->pu16GhostGridB),
      static_cast<const u16*>(ctx->pu16GhostGridC), darkLow, brightSat, maskD, maskB, m[2], m[3]);
  freeAll();
  // Masks and weights that could not be made for want of memory must not pass
  // for a finished analysis: the stages after it read them.
  return masksStatus == HDRF_ERR_NOMEM ? HDRF_ERR_NOMEM : HDRF_OK;
}

}  // extern "C"
