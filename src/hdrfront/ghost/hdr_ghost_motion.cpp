// Ghost motion analysis: difference planes strengthened around edges and
// moving feature points, threshold masks on three threads, luminance limits,
// and the grid classification with region linking.
#include <algorithm>
#include <cmath>

#include "face/face_types.h"
#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_morph.h"
#include "hdr/hdr_pad.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "hdrpipe/hdr_thread.h"
#include "platform/mmem.h"

namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }

u8* Zalloc(MemHandle mem, size_t n) {
  u8* p = static_cast<u8*>(MMemAlloc(mem, n));
  if (p) MMemSet(p, 0, n);
  return p;
}

void Release(MemHandle mem, u8*& p) {
  if (p) MMemFree(mem, p);
  p = nullptr;
}

// Dilating before eroding fills holes and gaps up to about twice the radius; Open uses the reverse
// order and removes specks of that size.
void Close(u8* m, i32 pitch, i32 w, i32 h, i32 r) {
  HdrMask_Dilate(m, pitch, w, h, r);
  HdrMask_Erode(m, pitch, w, h, r);
}

void Open(u8* m, i32 pitch, i32 w, i32 h, i32 r) {
  HdrMask_Erode(m, pitch, w, h, r);
  HdrMask_Dilate(m, pitch, w, h, r);
}

void Binarise(u8* g, size_t n) {
  for (size_t i = 0; i < n; ++i) g[i] = g[i] ? 255 : 0;
}

// dst = 0 where m is set.
void ClearWhere(u8* dst, const u8* m, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (m[i]) dst[i] = 0;
}

void SetWhere(u8* dst, const u8* m, size_t n) {
  // Adds to dst and never clears, so the result is the union of both masks.
  for (size_t i = 0; i < n; ++i)
    if (m[i]) dst[i] = 255;
}

i32 Label(MemHandle mem, HdrCclMap* map, const u8* mask) {
  const i32 n = HdrCcl_Label(mem, map, mask, 8, 255, 1);
  if (n < 0) {
    map->count = 0;
    return 0;
  }
  return n;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
i32 Round(float v) { return static_cast<i32>(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f)); }

void* ThresholdTrampoline(void* job) { return HdrGhost_ThresholdBand(static_cast<HdrGhostThresholdJob*>(job)); }

// The bright-region mask of the dark frame (step skipped without memory).
void BrightRegions(MemHandle mem, HdrFrontContext* ctx, i32 W, i32 H) {
  // The old mask goes first, so a run that fails for want of memory leaves a null field, which
  // TrackedPoints tests for, and not the mask of an earlier run.
  Release(mem, ctx->pu8BrightMask);
  ctx->iBrightRegions = 0;
  const ImageFrame* fd = ctx->apWorkFrame[ctx->iDarkIdx];
  const i32 p = fd->iPitch[0];
  // M uses the pitch of the dark frame because it becomes the context's mask. K is packed at width
  // W and serves only for labelling.
  u8* M = Zalloc(mem, static_cast<size_t>(p) * H);
  u8* K = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(W) * H));
  HdrCclMap map{};
  if (!M || !K || HdrCcl_Create(mem, &map, 0, 0, W, H, W, H, 256) != 0) {
    Release(mem, M);
    Release(mem, K);
    return;
  }
  const u8* Sd = fd->pu8Plane[0];
  // A 16-pixel margin is left unmarked, and an image of 32 pixels or less in either direction gets
  // no marks at all.
  if (H > 32 && W > 32)
    for (i32 y = 16; y <= H - 17; ++y)
      for (i32 x = 16; x <= W - 17; ++x)
        if (Sd[static_cast<size_t>(y) * p + x] > 224) M[static_cast<size_t>(y) * p + x] = 255;
  for (i32 y = 0; y < H; ++y) std::copy(M + static_cast<size_t>(y) * p, M + static_cast<size_t>(y) * p + W, K + static_cast<size_t>(y) * W);
  // Closing joins fragments before they are labelled, so the area limits apply to whole regions.
  // It acts on the copy, and M keeps the pixels as thresholded.
  Close(K, W, W, H, 4);
  const i32 n = HdrCcl_Label(mem, &map, K, 8, 255, 1);
  if (n < 0) {
    HdrCcl_Destroy(mem, &map);
    Release(mem, M);
    Release(mem, K);
    return;
  }
  i32 regions = 0;
  for (i32 k = 1; k <= n; ++k) {
    const HdrComponent& c = map.components[k - 1];
    // Regions above 6000 pixels are taken out of M, and those from 101 to 6000 are counted.
    // Smaller ones stay in M uncounted, unless the opening below removes them.
    if (c.area > 6000) {
      for (i32 y = c.top; y <= c.bottom; ++y)
        for (i32 x = c.left; x <= c.right; ++x)
          if (map.labels[static_cast<size_t>(y) * W + x] == k) M[static_cast<size_t>(y) * p + x] = 0;
    } else if (c.area > 100) {
      ++regions;
    }
  }
  Open(M, p, W, H, 2);
  HdrCcl_Destroy(mem, &map);
  Release(mem, K);
  HdrMask_Dilate(M, p, W, H, 16);
  // Ownership of M passes to the context here, so it is not released in this function on the
  // success path.
  ctx->pu8BrightMask = M;
  ctx->iBrightRegions = regions;
}

// Raises P0/P2 (or P1/P3) towards the four-neighbour mean inside a window.
void SpreadWindow(u8* pa, u8* pb, i32 W, i32 H, i32 px, i32 py, i32 r) {
  // The window is clipped to the inner image so that the four neighbour reads stay in bounds.
  const i32 y0 = std::max(py - r, 1), y1 = std::min(py + r, H - 1);
  const i32 x0 = std::max(px - r, 1), x1 = std::min(px + r, W - 1);
  for (i32 y = y0; y < y1; ++y)
    for (i32 x = x0; x < x1; ++x) {
      const size_t o = static_cast<size_t>(y) * W + x;
      // Rounded mean of the four neighbours: 40, 60, 20 and 80 give 202 >> 2 = 50, which lifts a
      // 30 and leaves a 70. pb is changed in place, so raised values also feed the pixels to the
      // right and below.
      const u8 m = static_cast<u8>((pb[o - 1] + pb[o + 1] + pb[o - W] + pb[o + W] + 2) >> 2);
      pa[o] = std::max(pa[o], m);
      pb[o] = std::max(pb[o], m);
    }
}

// Strengthens the difference planes around feature points that moved. The code uses the reference
// entries as positions and the dark and bright entries as displacements from them.
void TrackedPoints(HdrFrontContext* ctx, u8* P0, u8* P1, u8* P2, u8* P3, i32 W, i32 H) {
  ctx->iMovingPoints = 0;
  // The point buffers hold 128 entries.
  const i32 n = std::min(ctx->iFeatureCount, 128);
  const i32 r = ctx->iRefIdx, d = ctx->iDarkIdx, b = ctx->iBrightIdx;
  if (n <= 0 || !ctx->apfPtX[r] || !ctx->apfPtY[r]) return;
  const bool darkPts = ctx->apfPtX[d] && ctx->apfPtY[d] && ctx->apuPtScore[d];
  const bool brightPts = ctx->apfPtX[b] && ctx->apfPtY[b] && ctx->apuPtScore[b];
  i32 moving = 0;
  if (darkPts)
    for (i32 i = 0; i < n; ++i) {
      // The count that starts the dark pass is strict: a score of 1 to 25 and a shift of at least
      // 1.5 pixels on one axis. Once one point passes, the loop below also accepts scores up to 30
      // and shifts from 0.5.
      const u32 s = ctx->apuPtScore[d][i];
      if (s >= 1 && s <= 25 && (std::fabs(ctx->apfPtX[d][i]) >= 1.5f || std::fabs(ctx->apfPtY[d][i]) >= 1.5f)) ++moving;
    }
  ctx->iMovingPoints = moving;
  if (moving)
    for (i32 i = 0; i < n; ++i) {
      const u32 s = ctx->apuPtScore[d][i];
      const float ax = std::fabs(ctx->apfPtX[d][i]), ay = std::fabs(ctx->apfPtY[d][i]);
      if (s < 1 || s > 30 || (ax < 0.5f && ay < 0.5f)) continue;
      // The window grows with the shift: 0.5 pixels give a radius of 16, 2 pixels give 64, and
      // from 4 pixels on it stays at 128.
      const i32 rr = static_cast<i32>(32.0f * std::min(std::max(ax, ay), 4.0f));
      SpreadWindow(P0, P2, W, H, Round(ctx->apfPtX[r][i]), Round(ctx->apfPtY[r][i]), rr);
    }
  if (!brightPts) return;
  const ImageFrame* fb = ctx->apWorkFrame[b];
  const i32 pb = fb->iPitch[0];
  i32 brightMoving = 0;
  for (i32 i = 0; i < n; ++i) {
    const float ax = std::fabs(ctx->apfPtX[b][i]), ay = std::fabs(ctx->apfPtY[b][i]);
    if (ctx->apuPtScore[b][i] == 0 || (ax < 0.5f && ay < 0.5f)) continue;
    ++brightMoving;
    const i32 px = Round(ctx->apfPtX[r][i]), py = Round(ctx->apfPtY[r][i]);
    const i32 x0 = std::max(px - 4, 0), x1 = std::min(px + 4, W), y0 = std::max(py - 4, 0), y1 = std::min(py + 4, H);
    // Counts near-white or bright-mask pixels in the 8 x 8 window around the point. The mask is
    // indexed with the bright frame's pitch although it was built with the dark frame's, so the
    // two must be equal.
    i32 hits = 0;
    for (i32 y = y0; y < y1; ++y)
      for (i32 x = x0; x < x1; ++x) {
        const size_t o = static_cast<size_t>(y) * pb + x;
        if (fb->pu8Plane[0][o] >= 241 || (ctx->pu8BrightMask && ctx->pu8BrightMask[o])) ++hits;
      }
    // Only a window without any such pixel is stamped as full difference, since near highlights
    // the shift may come from clipping.
    if (hits == 0)
      for (i32 y = y0; y < y1; ++y)
        for (i32 x = x0; x < x1; ++x) P1[static_cast<size_t>(y) * W + x] = P3[static_cast<size_t>(y) * W + x] = 255;
  }
  // A single moving point is not enough to spread the bright difference. From two on, points with
  // a shift of just 0.25 pixels take part as well.
  if (brightMoving > 1)
    for (i32 i = 0; i < n; ++i) {
      const float ax = std::fabs(ctx->apfPtX[b][i]), ay = std::fabs(ctx->apfPtY[b][i]);
      if (ctx->apuPtScore[b][i] == 0 || (ax < 0.25f && ay < 0.25f)) continue;
      SpreadWindow(P1, P3, W, H, Round(ctx->apfPtX[r][i]), Round(ctx->apfPtY[r][i]), 64);
    }
}

// Edge pass: P2 takes twice its local mean near strong reference edges.
void EdgePass(MemHandle mem, HdrFrontContext* ctx, u8* P2, i32 W, i32 H) {
  ImageFrame* G = nullptr;
  // Without memory the pass is skipped and P2 stays as it was, which the caller does not treat as
  // an error.
  if (HdrImage_Create(&G, W, H, 0x701, mem) != 0) return;
  const ImageFrame* fr = ctx->apWorkFrame[ctx->iRefIdx];
  const u8* Sr = fr->pu8Plane[0];
  const i32 pr = fr->iPitch[0], pg = G->iPitch[0];
  auto at = [&](i32 x, i32 y) {
    // Coordinates are clamped, so border pixels take their own value for the missing neighbour.
    return static_cast<int>(Sr[static_cast<size_t>(std::clamp(y, 0, H - 1)) * pr + std::clamp(x, 0, W - 1)]);
  };
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      // Half the sum of both central differences: 100 vertical and 40 horizontal give 70, which is
      // above 64 and counts as an edge.
      const int g = (Abs(at(x, y - 1) - at(x, y + 1)) + Abs(at(x - 1, y) - at(x + 1, y))) >> 1;
      G->pu8Plane[0][static_cast<size_t>(y) * pg + x] = g > 64 ? 255 : 0;
    }
  HdrMask_Dilate(G->pu8Plane[0], pg, W, H, 2);
  u8* scratch = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(W) * H));
  if (scratch) {
    // The blur works on a copy because P2 must keep its sharp values away from the edges; if the
    // blur fails, P2 is not touched.
    std::copy(P2, P2 + static_cast<size_t>(W) * H, scratch);
    if (HdrBoxBlur_U8(mem, scratch, W, H, W, 1, 2) == 0)
      for (i32 y = 0; y < H; ++y)
        for (i32 x = 0; x < W; ++x)
          if (G->pu8Plane[0][static_cast<size_t>(y) * pg + x]) P2[static_cast<size_t>(y) * W + x] = scratch[static_cast<size_t>(y) * W + x];
    MMemFree(mem, scratch);
  }
  HdrImage_Free(&G, mem);
}

// The three threshold jobs; a job whose thread does not start runs here.
void RunThresholdJobs(HdrGhostThresholdJob* jobs) {
  u64 t[3];
  // All threads are started before any job runs here, so a job without a thread does not hold up
  // the others. The jobs must stay valid until the waits below are over.
  for (int k = 0; k < 3; ++k) t[k] = SyncThread_Create(ThresholdTrampoline, &jobs[k]);
  for (int k = 0; k < 3; ++k)
    if (!t[k]) HdrGhost_ThresholdBand(&jobs[k]);
  for (int k = 0; k < 3; ++k)
    if (t[k]) {
      SyncThread_Wait(t[k], -1);
      SyncThread_Close(t[k]);
    }
}

}  // namespace

extern "C" {

// Cleans the candidate grids and then grows the two difference grids by weaker candidates linked
// to them. The A and B grids are working memory and are overwritten on the way.
void HdrGhost_LinkRegions(MemHandle mem, HdrFrontContext* ctx, i32 gw, i32 gh, u8* diffGridDark, u8* diffGridBright,
                 u8* classHigh, u8* classHighOk, u8* classLow, u8* brightSat, u8* A0, u8* A1, u8* A2, u8* B0,
                 u8* B1, u8* B2, u8* B3, i32 motion, i32 faces) {
  const size_t N = static_cast<size_t>(gw) * gh;
  HdrPad_ReplicateCols8(classHigh, gw, gh, 2);
  HdrPad_ReplicateCols8(classLow, gw, gh, 2);
  HdrPad_ReplicateCols8(classHighOk, gw, gh, 2);
  for (u8* g : {diffGridDark, diffGridBright, A0, A1}) HdrPad_Replicate8InPlace(g, gw, gh);
  // The chroma mask joins the weak bright candidates before the closing, so gaps between the two
  // are bridged as well.
  SetWhere(A1, B3, N);
  Close(diffGridDark, gw, gw, gh, 2);
  if (faces >= 1)
    Close(A0, gw, gw, gh, 1);
  else
    Close(A0, gw, gw, gh, 2);
  // Dilating by 2 and eroding by 1 leaves the candidates about one cell larger, which helps them
  // reach a neighbouring region.
  HdrMask_Dilate(B1, gw, gw, gh, 2);
  HdrMask_Erode(B1, gw, gw, gh, 1);
  Close(diffGridBright, gw, gw, gh, 2);
  Close(A1, gw, gw, gh, 2);
  // A2 must be taken before B2 is grown; it keeps the tighter shape for the combination below.
  std::copy(B2, B2 + N, A2);
  Close(A2, gw, gw, gh, 2);
  HdrMask_Dilate(B2, gw, gw, gh, 4);
  HdrMask_Erode(B2, gw, gw, gh, 2);
  // B2 has grown by 4 and shrunk by 2 at this point, so shrinking the copy by 2 more makes B0 the
  // closing of B2 with radius 4.
  std::copy(B2, B2 + N, B0);
  HdrMask_Erode(B0, gw, gw, gh, 2);
  HdrGhost_AndMask(B2, gw, gh, gw, A2, gw);
  SetWhere(B2, B0, N);
  Open(B3, gw, gw, gh, 2);

  HdrCclMap S{}, T{};
  // If a map cannot be made, the function ends with the cleaned grids and no linking; the second
  // failure must also release the first map.
  if (HdrCcl_Create(mem, &S, 0, 0, gw, gh, gw, gh, 256) != 0) return;
  if (HdrCcl_Create(mem, &T, 0, 0, gw, gh, gw, gh, 256) != 0) {
    HdrCcl_Destroy(mem, &S);
    return;
  }
  // Dark ghost.
  Label(mem, &S, diffGridDark);
  // Recoverable highlight cells are removed before the labelling, so they cannot join separate
  // candidates into one region.
  ClearWhere(B1, classHighOk, N);
  Label(mem, &T, B1);
  HdrGhost_AddLinkedRegions(&S, diffGridDark, gw, gh, &T, B0, classHighOk, 2, 1);
  Label(mem, &T, A0);
  HdrGhost_AddLinkedRegions(&S, diffGridDark, gw, gh, &T, B0, nullptr, motion ? 3 : 2, 0);
  // Cells with a dark-frame ghost outside the recoverable highlights lose the
  // high class.
  std::copy(diffGridDark, diffGridDark + N, B0);
  ClearWhere(B0, classHighOk, N);
  ClearWhere(classHigh, B0, N);
  // Bright ghost.
  Label(mem, &S, diffGridBright);
  Label(mem, &T, B2);
  // A2 is reused as a mask of cells that are high class or saturated in the bright frame. It must
  // be built after classHigh was reduced above.
  for (size_t i = 0; i < N; ++i) A2[i] = (classHigh[i] || brightSat[i]) ? 255 : 0;
  HdrGhost_AddLinkedRegions(&S, diffGridBright, gw, gh, &T, B0, A2, 2, 1);
  Label(mem, &T, A1);
  HdrGhost_AddLinkedRegions(&S, diffGridBright, gw, gh, &T, B0, classHigh, 2, 0);
  // In this mode the chroma mask serves as a further set of candidates, with the high-class cells
  // taken out first.
  if (ctx->iBayerMode == 0) {
    ClearWhere(B3, classHigh, N);
    Label(mem, &T, B3);
    HdrGhost_AddLinkedRegions(&S, diffGridBright, gw, gh, &T, B0, classHigh, 2, 0);
  }
  HdrCcl_LabelInverted(mem, &S, diffGridBright, B0, 128);
  HdrCcl_LabelInverted(mem, &S, diffGridDark, B0, 128);
  // The opening comes last because linking and hole handling can leave single cells behind.
  Open(diffGridBright, gw, gw, gh, 1);
  Open(diffGridDark, gw, gw, gh, 1);
  HdrCcl_Destroy(mem, &S);
  HdrCcl_Destroy(mem, &T);
}

// Turns two difference planes into masks inside the rectangle, cleans them and reduces them to 0
// or 255 per grid cell. Pixels outside the rectangle are not written, so the mask blocks must
// arrive zeroed.
void* HdrGhost_ThresholdBand(HdrGhostThresholdJob* j) {
  const i32 W = j->iWidth, H = j->iHeight;
  const i32* r = j->pRect;
  for (i32 y = std::max(r[1], 0); y < std::min(r[3], H); ++y)
    for (i32 x = std::max(r[0], 0); x < std::min(r[2], W); ++x) {
      const int rv = j->pu8Ref[static_cast<size_t>(y) * j->iRefPitch + x];
      const size_t o = static_cast<size_t>(y) * W + x;
      // The threshold rises with the reference luma, twice as fast for plane B. With both bases 4,
      // divisor 16 and rv = 160 the limits are 22 for A and 32 for B, so a difference of 25 counts
      // only in A.
      j->pu8MaskA[o] = j->pu8PlaneA[o] > (16 - j->iBaseA) + rv / j->iDivisor ? 255 : 0;
      j->pu8MaskB[o] = j->pu8PlaneB[o] > (16 - j->iBaseB) + (2 * rv) / j->iDivisor ? 255 : 0;
    }
  const size_t n = static_cast<size_t>(W) * H;
  // The caller may pass one block as both mask and buffer, in which case the copy is left out and
  // the cleaning alters the mask itself.
  if (j->pu8BufA != j->pu8MaskA) std::copy(j->pu8MaskA, j->pu8MaskA + n, j->pu8BufA);
  if (j->pu8BufB != j->pu8MaskB) std::copy(j->pu8MaskB, j->pu8MaskB + n, j->pu8BufB);
  if (j->iCloseA == 0) {
    Open(j->pu8BufA, W, W, H, j->iRadiusA);
  } else {
    // Eroding by twice the radius between two dilations is a closing followed directly by an
    // opening: gaps are filled first, then specks removed.
    HdrMask_Dilate(j->pu8BufA, W, W, H, j->iRadiusA);
    HdrMask_Erode(j->pu8BufA, W, W, H, 2 * j->iRadiusA);
    HdrMask_Dilate(j->pu8BufA, W, W, H, j->iRadiusA);
  }
  Open(j->pu8BufB, W, W, H, j->iRadiusB);
  HdrGhost_ReduceMask4(j->pu8BufA, W, H, W, j->pu8GridA, j->iGridW, j->iGridH, j->iGridW);
  HdrGhost_ReduceMask4(j->pu8BufB, W, H, W, j->pu8GridB, j->iGridW, j->iGridH, j->iGridW);
  const size_t N = static_cast<size_t>(j->iGridW) * j->iGridH;
  Binarise(j->pu8GridA, N);
  Binarise(j->pu8GridB, N);
  return nullptr;
}

// Marks for each cell whether the dark exposure (classHigh) or the bright one (classLow) suits it
// better than the reference; both stay 0 where the reference is best. darkLow and brightSat are
// only ever set in the cell loop, so they must arrive zeroed.
i32 HdrGhost_ClassifyGrid(MemHandle mem, const i16* gridDark, const i16* gridRef, const i16* gridBright, u8* classHigh,
                          u8* classLow, u8* classHighOk, u8* darkLow, u8* brightSat, i32 gw, i32 gh, i32 darkLimit) {
  const i32 T = std::max(darkLimit, 64);
  auto at = [gw](const i16* g, i32 x, i32 y) { return static_cast<int>(g[static_cast<size_t>(y) * gw + x]); };
  auto grad = [&](const i16* g, i32 x, i32 y) {
    return (Abs(at(g, x - 1, y) - at(g, x + 1, y)) + Abs(at(g, x, y - 1) - at(g, x, y + 1))) >> 1;
  };
  for (i32 y = 1; y <= gh - 2; ++y)
    for (i32 x = 1; x <= gw - 2; ++x) {
      const size_t o = static_cast<size_t>(y) * gw + x;
      const int s = at(gridDark, x, y), v = at(gridRef, x, y), l = at(gridBright, x, y);
      if (v > 224) {
        classHigh[o] = 255;
        classLow[o] = 0;
        // A blown reference cell counts as recoverable only if the dark exposure is itself below
        // 225.
        classHighOk[o] = s < 225 ? 255 : 0;
      } else if (v >= T) {
        // Mid tones compare local contrast weighted by exposure. With l = 200, v = 100 and
        // gradients 10 (reference), 12 (dark) and 31 (bright), Pa = 3000, Pb = 2200 and Pc = 3100,
        // so the cell becomes low class. A dark gradient of 20 makes Pb = 3800 and the cell high
        // class.
        const i32 Pa = (3 * l * grad(gridRef, x, y)) / 2;
        const i32 Pb = l * (grad(gridDark, x, y) - 1);
        const i32 Pc = v * grad(gridBright, x, y);
        if (Pa >= Pb) {
          classHigh[o] = 0;
          classLow[o] = Pa < Pc ? 255 : 0;
        } else if (Pb < Pc) {
          classHigh[o] = 0;
          classLow[o] = 255;
        } else {
          classHigh[o] = 255;
          classLow[o] = 0;
        }
        classHighOk[o] = 0;
      } else {
        classHigh[o] = 0;
        classHighOk[o] = 0;
        // A dark cell takes the bright exposure unless that one is saturated; below 32 it does so
        // regardless.
        classLow[o] = (v < 32 || l <= 224) ? 255 : 0;
      }
      if (s < 32) darkLow[o] = 255;
      if (l > 224) brightSat[o] = 255;
    }
  // The loop covers inner cells only because the gradients need neighbours, so the border is
  // filled from them afterwards.
  HdrPad_Replicate8InPlace(classHigh, gw, gh);
  HdrPad_Replicate8InPlace(classLow, gw, gh);
  HdrPad_Replicate8InPlace(classHighOk, gw, gh);
  const size_t N = static_cast<size_t>(gw) * gh;
  i32 status = HDRF_OK;
  HdrCclMap map{};
  if (HdrCcl_Create(mem, &map, 0, 0, gw, gh, gw, gh, 256) == 0) {
    const i32 n = HdrCcl_Label(mem, &map, darkLow, 8, 255, 1);
    if (n < 0) status = HDRF_ERR_NOMEM;
    for (i32 k = 1; k <= n; ++k) {
      const HdrComponent& c = map.components[k - 1];
      // Black areas under 40 cells are dropped. When labelling fails, n is negative, the loop does
      // not run and the areas stay.
      if (c.area >= 40) continue;
      for (i32 y = c.top; y <= c.bottom; ++y)
        for (i32 x = c.left; x <= c.right; ++x)
          if (map.labels[static_cast<size_t>(y) * gw + x] == k) darkLow[static_cast<size_t>(y) * gw + x] = 0;
    }
  } else {
    status = HDRF_ERR_NOMEM;
  }
  Open(classHighOk, gw, gw, gh, 1);
  Open(classHigh, gw, gw, gh, 1);
  // The opening may have removed narrow recoverable cells from classHigh; putting them back keeps
  // classHighOk a subset of it at this point.
  SetWhere(classHigh, classHighOk, N);
  Open(classLow, gw, gw, gh, 1);
  HdrCclMap geom{};
  // This map carries only the grid size, with no label buffers of its own.
  geom.width = gw;
  geom.height = gh;
  geom.pitch = gw;
  if (HdrCcl_LabelInverted(mem, &geom, classLow, nullptr, 128) != 0) status = HDRF_ERR_NOMEM;
  if (HdrCcl_LabelInverted(mem, &geom, classHigh, nullptr, 128) != 0) status = HDRF_ERR_NOMEM;
  HdrCcl_Destroy(mem, &map);
  return status;
}

// Matches cumulative histograms to find the level in one exposure that corresponds to 192 in
// another. Both limits fall back to 64 when no level qualifies.
void HdrGhost_LuminanceLimits(const u32 hr[256], const u32 hd[256], const u32 hb[256], u32* darkLimit,
                              u32* brightLimit) {
  u64 c = 0;
  for (int k = 0; k < 192; ++k) c += hb[k];
  int b = -1;
  u64 run = 0;
  for (int k = 0; k < 256; ++k) {
    run += hr[k];
    // b becomes the reference level with more pixels at or below it than the bright frame has
    // below 192, that is, roughly where the bright frame reaches 192.
    if (run > c) {
      b = k;
      break;
    }
  }
  u32 dark = 64;
  // Looks for the emptiest spot of the reference histogram between 64 and b, smoothed with weights
  // 1, 2, 1. Neighbours of 10, 10, 10 give 40 and 5, 4, 5 give 18. The strict comparison keeps the
  // lowest level on a tie, and b must be at least 66 for level 65 to be tried.
  if (b >= 66) {
    u64 best = static_cast<u64>(hr[63]) + 2ull * hr[64] + hr[65];
    for (int k = 65; k < b; ++k) {
      const u64 v = static_cast<u64>(hr[k - 1]) + 2ull * hr[k] + hr[k + 1];
      if (v < best) {
        best = v;
        dark = static_cast<u32>(k);
      }
    }
  }
  *darkLimit = dark;
  c = 0;
  for (int k = 192; k < 256; ++k) c += hr[k];
  run = 0;
  u32 bright = 64;
  // Walks down from white until the dark frame has more pixels than the reference has from 192 up.
  // If that is 100 pixels and levels 200 to 255 hold exactly 100, one pixel at 199 makes the limit
  // 199.
  for (int k = 255; k >= 64; --k) {
    run += hd[k];
    if (run > c) {
      bright = static_cast<u32>(k);
      break;
    }
  }
  *brightLimit = bright;
}

i32 HdrGhost_AnalyseMotion(MemHandle mem, HdrFrontContext* ctx, const u16* gridDark, const u16* gridRef,
                           const u16* gridBright, i32 gw, i32 gh, u8* diffGridDark, u8* diffGridBright,
                           u8* classHigh, u8* classHighOk, u8* classLow, u8* darkLow, u8* brightSat,
                           u8* maskDarkDiff, u8* maskBrightDiff, u8* maskDarkDiff2, u8* maskBrightDiff2) {
  if (!ctx || !gridDark || !gridRef || !gridBright || !diffGridDark || !diffGridBright || !classHigh ||
      !classHighOk || !classLow || !darkLow || !brightSat || !maskDarkDiff || !maskBrightDiff || !maskDarkDiff2 ||
      !maskBrightDiff2 || gw < 1 || gh < 1)
    return HDRF_ERR_ARG;
  for (int i : {ctx->iDarkIdx, ctx->iRefIdx, ctx->iBrightIdx})
    if (i < 0 || i > 2 || !ctx->apWorkFrame[i] || !ctx->apWorkCopy[i]) return HDRF_ERR_ARG;
  const ImageFrame* rc = ctx->apWorkCopy[ctx->iRefIdx];
  const i32 W = rc->iWidth, H = rc->iHeight;
  const size_t N = static_cast<size_t>(gw) * gh, WH = static_cast<size_t>(W) * H;

  u8* A = Zalloc(mem, 3 * N);
  u8* B = A ? Zalloc(mem, 4 * N) : nullptr;
  u8* P = B ? Zalloc(mem, 5 * WH) : nullptr;
  auto freeMain = [&]() {
    Release(mem, P);
    Release(mem, B);
    Release(mem, A);
  };
  if (!P) {
    freeMain();
    return HDRF_ERR_NOMEM;
  }
  u8 *A0 = A, *A1 = A + N, *A2 = A + 2 * N;
  u8 *B0 = B, *B1 = B + N, *B2 = B + 2 * N, *B3 = B + 3 * N;
  u8 *P0 = P, *P1 = P + WH, *P2 = P + 2 * WH, *P3 = P + 3 * WH, *P4 = P + 4 * WH;
  const HdrFrontRect& vd = ctx->rcWarpValid[ctx->iDarkIdx];
  const HdrFrontRect& vb = ctx->rcWarpValid[ctx->iBrightIdx];
  // The overlap of both valid areas after warping, clamped to the image. If they do not overlap,
  // the band loops do nothing and the difference planes stay zero.
  const i32 rect[4] = {std::clamp(std::max(vd.left, vb.left), 0, W), std::clamp(std::max(vd.top, vb.top), 0, H),
                       std::clamp(std::min(vd.right, vb.right), 0, W), std::clamp(std::min(vd.bottom, vb.bottom), 0, H)};

  // Step 2: blurred copies for the difference maps.
  HdrImage_Free(&ctx->pBlurDark, mem);
  HdrImage_Free(&ctx->pBlurRef, mem);
  if (HdrImage_Create(&ctx->pBlurDark, W, H, 0x701, mem) != 0 || HdrImage_Create(&ctx->pBlurRef, W, H, 0x701, mem) != 0) {
    HdrImage_Free(&ctx->pBlurDark, mem);
    freeMain();
    return HDRF_ERR_NOMEM;
  }
  const ImageFrame* copies[2] = {ctx->apWorkCopy[ctx->iDarkIdx], rc};
  ImageFrame* blurs[2] = {ctx->pBlurDark, ctx->pBlurRef};
  bool blurred = true;
  for (int k = 0; k < 2; ++k) {
    // Rows are copied one by one because the blurred images have a pitch of their own.
    for (i32 y = 0; y < H; ++y)
      std::copy(copies[k]->pu8Plane[0] + static_cast<size_t>(y) * copies[k]->iPitch[0],
                copies[k]->pu8Plane[0] + static_cast<size_t>(y) * copies[k]->iPitch[0] + W,
                blurs[k]->pu8Plane[0] + static_cast<size_t>(y) * blurs[k]->iPitch[0]);
    blurred = blurred && HdrBoxBlur_U8(mem, blurs[k]->pu8Plane[0], W, H, blurs[k]->iPitch[0], 1, 1) == 0;
  }
  if (!blurred) {
    HdrImage_Free(&ctx->pBlurDark, mem);
    HdrImage_Free(&ctx->pBlurRef, mem);
    freeMain();
    return HDRF_ERR_NOMEM;
  }
  // Step 3.
  u8* const planes[4] = {P0, P1, P2, P3};
  HdrGhost_Diff8(ctx, planes, W, H, rect);
  HdrGhost_ChromaDiff8(ctx, P4, W, H, rect);
  // The blurred pair is needed only by HdrGhost_Diff8 and is released at once to limit peak
  // memory.
  HdrImage_Free(&ctx->pBlurDark, mem);
  HdrImage_Free(&ctx->pBlurRef, mem);

  // Step 4: motion flag.
  size_t high = 0;
  for (size_t i = 0; i < WH; ++i) high += P0[i] > 96;
  // Motion means that more than one percent of the pixels differ by over 96; at 1920 x 1080 that
  // takes 20737 pixels.
  const bool motion = high > WH / 100;
  const i32 faces = ctx->pFaceInfo ? ctx->pFaceInfo->count : 0;
  if (motion || faces >= 1) EdgePass(mem, ctx, P2, W, H);

  // Step 6: saved copies (separate blocks, each owned by its field).
  Release(mem, ctx->pu8DiffDarkSaved);
  Release(mem, ctx->pu8DiffBrightSaved);
  ctx->pu8DiffDarkSaved = static_cast<u8*>(MMemAlloc(mem, WH));
  ctx->pu8DiffBrightSaved = static_cast<u8*>(MMemAlloc(mem, WH));
  // The copies include the edge pass but not the point spreading below. A failed allocation leaves
  // the field null without ending the run.
  if (ctx->pu8DiffDarkSaved) std::copy(P2, P2 + WH, ctx->pu8DiffDarkSaved);
  if (ctx->pu8DiffBrightSaved) std::copy(P3, P3 + WH, ctx->pu8DiffBrightSaved);

  // This must come before TrackedPoints, which consults the bright mask it makes.
  BrightRegions(mem, ctx, W, H);
  TrackedPoints(ctx, P0, P1, P2, P3, W, H);

  // Step 9.
  if (rect[0] < rect[2] && rect[1] < rect[3])
    for (u8* p : planes) HdrPad_ReplicateColsRange8(p, W, H, W, rect[0], rect[2], rect[1], rect[3]);
  if (ctx->iMovingPoints == 0) Open(P4, W, W, H, 1);
  // The chroma mask goes into P1 only, not P3. P4 itself is kept because it is reduced to the grid
  // B3 further down.
  for (size_t i = 0; i < WH; ++i) P1[i] = std::max(P1[i], P4[i]);

  // Step 10: threshold jobs.
  u8* X = Zalloc(mem, WH);
  // Four planes each for the second and third job, zeroed because the jobs write only inside the
  // rectangle.
  u8* E = X ? Zalloc(mem, 8 * WH) : nullptr;
  if (E) {
    const i32 g = ctx->iGhostLevel;
    const u8* ref = rc->pu8Plane[0];
    auto Ek = [E, WH](int k) { return E + k * WH; };
    // The jobs run from strict to lenient. With g = 10 the constant part of the threshold is 12
    // for the first, 6 for the second, and 2 and 0 for the third. The strict result seeds the
    // difference grids, and the others supply the candidates that HdrGhost_LinkRegions may attach.
    HdrGhostThresholdJob jobs[3] = {
        {P0, P1, X, maskBrightDiff, maskDarkDiff, maskBrightDiff, ref, W, H, rc->iPitch[0], diffGridDark,
         diffGridBright, gw, gh, rect, g - 6, g - 6, 16, 1, 1, 0},
        {P2, P3, Ek(0), Ek(1), Ek(2), Ek(3), ref, W, H, rc->iPitch[0], B1, B2, gw, gh, rect, g, g, 16, 1, 1, 1},
        {P2, P3, Ek(4), Ek(5), Ek(6), Ek(7), ref, W, H, rc->iPitch[0], A0, A1, gw, gh, rect, g + 4, g + 6, 16, 1, 1,
         2},
    };
    RunThresholdJobs(jobs);
    // The results lie in E, so they have to be copied out before it is released.
    std::copy(Ek(6), Ek(6) + WH, maskDarkDiff2);
    std::copy(Ek(7), Ek(7) + WH, maskBrightDiff2);
    SetWhere(maskBrightDiff2, Ek(1), WH);
  }
  Release(mem, E);
  Release(mem, X);

  // Step 11.
  HdrGhost_ReduceMask4(P4, W, H, W, B3, gw, gh, gw);
  Binarise(B3, N);

  // Step 12.
  static const u32 kNone[256] = {};
  // A missing histogram is replaced by zeros; if all three are missing, both limits come out as
  // 64.
  const u32* hr = ctx->apu32Hist[ctx->iRefIdx] ? ctx->apu32Hist[ctx->iRefIdx] : kNone;
  const u32* hd = ctx->apu32Hist[ctx->iDarkIdx] ? ctx->apu32Hist[ctx->iDarkIdx] : kNone;
  const u32* hb = ctx->apu32Hist[ctx->iBrightIdx] ? ctx->apu32Hist[ctx->iBrightIdx] : kNone;
  // The limits are stored in the context because HdrGhost_ExposureMasks reads them after this
  // function has returned.
  HdrGhost_LuminanceLimits(hr, hd, hb, &ctx->uDarkLimit, &ctx->uBrightLimit);

  // Step 13.
  HdrGhost_ClassifyGrid(mem, reinterpret_cast<const i16*>(gridDark), reinterpret_cast<const i16*>(gridRef),
                        reinterpret_cast<const i16*>(gridBright), classHigh, classLow, classHighOk, darkLow, brightSat,
                        gw, gh, static_cast<i32>(ctx->uDarkLimit));
  // Linking uses the class grids made just above and the candidates from the threshold jobs, so it
  // has to be the last step.
  HdrGhost_LinkRegions(mem, ctx, gw, gh, diffGridDark, diffGridBright, classHigh, classHighOk, classLow, brightSat, A0, A1, A2,
              B0, B1, B2, B3, motion ? 1 : 0, faces);
  freeMain();
  return HDRF_OK;
}

}  // extern "C"
