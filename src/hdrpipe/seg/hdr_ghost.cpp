// Ghost detection over difference masks and cell-grid hysteresis.
#include "hdrpipe/seg/hdr_ghost.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hdr/hdr_boxblur.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_morph.h"
#include "hdr/hdr_pad.h"
#include "platform/mmem.h"

namespace {

// Turns brightness differences between a bright frame and a matched dark frame into a ghost mask
// on a coarse cell grid. HdrGhost_Detect builds two difference planes, a tolerant one (e1) and a
// plain one (e2), and HdrGhost_ThresholdToGrid reduces them to three cell planes, using
// HdrMask_BlockAnyToGrid for the 4 x 4 reduction. HdrGhost_GrowByOverlap then adds weaker
// components that touch strict ones. The stages share the planes held by GhostWork and run in a
// fixed order, since the later ones overwrite cell planes that the earlier ones filled.
inline u8 AbsDiff(u8 a, u8 b) { return static_cast<u8>(a > b ? a - b : b - a); }
inline u8 Min8(u8 a, u8 b) { return a < b ? a : b; }

// Everything one detection call holds; released on every path.
struct GhostWork {
  MemHandle mem;
  ImageFrame* P = nullptr;
  ImageFrame* E1 = nullptr;
  ImageFrame* E2 = nullptr;
  ImageFrame* M[3] = {nullptr, nullptr, nullptr};
  u8* Q = nullptr;
  // Value-initialised so that the destructor finds null arrays when a detection call returns
  // before the maps are created.
  HdrCclMap map1{}, map2{};
  explicit GhostWork(MemHandle m) : mem(m) {}
  ~GhostWork() {
    HdrCcl_Destroy(mem, &map2);
    HdrCcl_Destroy(mem, &map1);
    MMemFree(mem, Q);
    for (auto& m : M) HdrImage_Free(&m, mem);
    HdrImage_Free(&E2, mem);
    HdrImage_Free(&E1, mem);
    HdrImage_Free(&P, mem);
  }
};

// Clears whole rows at the pitch, padding included, because whole planes are later copied at that
// pitch and pixels outside the valid rectangle are not written by the difference loop.
void ClearPlane(ImageFrame* f) { std::memset(f->pu8Plane[0], 0, static_cast<size_t>(f->iPitch[0]) * f->iHeight); }

}  // namespace

extern "C" {

void HdrMask_BlockAnyToGrid(const ImageFrame* mask, u8* grid, i32 gridPitch, i32 gridRows) {
  if (!mask || !grid || gridPitch < 1 || gridRows < 1) return;
  std::memset(grid, 0, static_cast<size_t>(gridPitch) * gridRows);
  // Incomplete blocks are dropped: a mask 10 pixels wide gives bw = 2, so columns 8 and 9 reach no
  // cell. Grid row 0 and column 0 stay 0 because blocks start at cell (1, 1).
  const i32 bw = mask->iWidth / 4, bh = mask->iHeight / 4;
  const i32 pitch = mask->iPitch[0];
  for (i32 by = 0; by < bh && by + 1 < gridRows; ++by) {
    const u8* r0 = mask->pu8Plane[0] + static_cast<ptrdiff_t>(4 * by) * pitch;
    const u8* r2 = r0 + 2 * static_cast<ptrdiff_t>(pitch);
    for (i32 bx = 0; bx < bw && bx + 1 < gridPitch; ++bx) {
      const i32 x = 4 * bx;
      const bool any = (r0[x] | r0[x + 1] | r0[x + 2] | r0[x + 3] | r2[x] | r2[x + 1] | r2[x + 2] | r2[x + 3]) != 0;
      if (any) grid[static_cast<size_t>(by + 1) * gridPitch + bx + 1] = 255;
    }
  }
}

void HdrGhost_ThresholdToGrid(u8** plane, u32* pitch, ImageFrame* mask, u8** copyDst, const ImageFrame* bright,
                              u8* grid, i32 W, i32 H, i32 offset, i32 radius, i32 mode) {
  if (!plane || !*plane || !pitch || !mask || !bright || !grid) return;
  const i32 w = bright->iWidth, h = bright->iHeight;
  const i32 mp = mask->iPitch[0], bp = bright->iPitch[0];
  for (i32 y = 0; y < h; ++y) {
    const u8* src = *plane + static_cast<ptrdiff_t>(y) * *pitch;
    const u8* b = bright->pu8Plane[0] + static_cast<ptrdiff_t>(y) * bp;
    u8* m = mask->pu8Plane[0] + static_cast<ptrdiff_t>(y) * mp;
    // A larger offset is more lenient. With offset 0 and b = 160 the limit is 16 + 10 = 26, so 27
    // passes and 26 does not. The limit can go negative: offset 40 with b = 0 gives -24, and then
    // even a zero difference is marked.
    for (i32 x = 0; x < w; ++x) m[x] = static_cast<i32>(src[x]) > 16 - offset + (b[x] >> 4) ? 255 : 0;
  }
  // Erode before dilate drops marks too small for the radius while larger ones get back roughly
  // their size; the reverse order would join specks instead.
  HdrMask_Erode(mask->pu8Plane[0], mp, w, h, radius);
  HdrMask_Dilate(mask->pu8Plane[0], mp, w, h, radius);
  // Taken after the opening and before the grid step, so the caller gets pixels, not cells. It is
  // one block copy, so the destination must have the mask's pitch and h rows.
  if (mode == 3 && copyDst && *copyDst) std::memcpy(*copyDst, mask->pu8Plane[0], static_cast<size_t>(mp) * h);
  HdrMask_BlockAnyToGrid(mask, grid, W, H);
  // The grid's left and right border columns repeat their inner neighbours.
  if (W >= 3)
    for (i32 y = 0; y < H; ++y) {
      u8* row = grid + static_cast<ptrdiff_t>(y) * W;
      // Column 0 is never set by the block reduction; without this copy, a region at the image
      // edge would stop one cell short of the grid border.
      row[0] = row[1];
      row[W - 1] = row[W - 2];
    }
  HdrMask_Dilate(grid, W, W, H, 2);
  // Mode 2 erodes less than it dilated, so its regions stay about a cell wider and meet
  // neighbouring seed components more easily.
  HdrMask_Erode(grid, W, W, H, mode == 2 ? 1 : 2);
}

// Tests every seed against every candidate through the two label maps and paints accepted
// candidates into seedMask. The seed labels are not updated, so cells added here do not act as
// seeds within the same call. Both maps must cover the same W x H grid from its origin, since one
// index addresses labels and masks alike.
i32 HdrGhost_GrowByOverlap(HdrCclMap* seeds, u8* seedMask, i32 W, i32 H, HdrCclMap* candidates, u8* scratch,
                           const u8* exclude, i32 minSeedArea) {
  if (!seeds || !seedMask || !candidates || !scratch || !seeds->labels || !candidates->labels) return VL_OK;
  const size_t N = static_cast<size_t>(W) * H;
  for (i32 s = 0; s < seeds->count; ++s) {
    const HdrComponent& sc = seeds->components[s];
    if (sc.index < 0) continue;
    for (i32 c = 0; c < candidates->count; ++c) {
      bool overlap = false;
      for (i32 y = sc.top; y <= sc.bottom && !overlap; ++y)
        for (i32 x = sc.left; x <= sc.right; ++x) {
          const size_t i = static_cast<size_t>(y) * W + x;
          // The label test is needed because boxes of separate components can overlap; label s + 1
          // belongs to record s.
          if (seeds->labels[i] == s + 1 && candidates->labels[i] == c + 1) {
            overlap = true;
            break;
          }
        }
      if (!overlap) continue;
      // Cells stand for 16 working pixels each, so 64 cells are about 1024 pixels.
      if (minSeedArea != 0 && sc.area < 64) continue;
      const HdrComponent& cc = candidates->components[c];
      // scratch must hold only this candidate; leftovers from the previous one would be dilated
      // and painted too.
      std::memset(scratch, 0, N);
      for (i32 y = cc.top; y <= cc.bottom; ++y)
        for (i32 x = cc.left; x <= cc.right; ++x)
          if (candidates->labels[static_cast<size_t>(y) * W + x] == c + 1) scratch[static_cast<size_t>(y) * W + x] = 255;
      HdrMask_Dilate(scratch, W, W, H, 2);
      // The box grows by the same 2 cells as the dilation, so the loop reaches all the new cells
      // without scanning the whole grid. A box from 1 to 5 becomes 0 to 7 when W is at least 8.
      const i32 x0 = cc.left - 2 > 0 ? cc.left - 2 : 0, x1 = cc.right + 2 < W - 1 ? cc.right + 2 : W - 1;
      const i32 y0 = cc.top - 2 > 0 ? cc.top - 2 : 0, y1 = cc.bottom + 2 < H - 2 ? cc.bottom + 2 : H - 2;
      for (i32 y = y0; y <= y1; ++y)
        for (i32 x = x0; x <= x1; ++x) {
          const size_t i = static_cast<size_t>(y) * W + x;
          if (scratch[i] && (!exclude || exclude[i] == 0)) seedMask[i] = 255;
        }
    }
  }
  return VL_OK;
}

i32 HdrGhost_Detect(MemHandle mem, const ImageFrame* bright, const ImageFrame* dark, const ImageFrame* matchedDark,
                    u8** diffPlane, ImageFrame* ghostPixels, const IntRect* valid, float* const pointX[2],
                    float* const pointY[2], i64* const pointFlag[2], i32 pointCount, i32 darkIndex,
                    i32 brightIndex, u8* S, u8* K, u8* G, i32 W, i32 H, i32 thresholdOffset, i32 darkHighLevel) {
  if (!bright || !dark || !matchedDark || !diffPlane || !*diffPlane || !ghostPixels || !ghostPixels->pu8Plane[0] ||
      !S || !K || !G || W < 3 || H < 3 || bright->iWidth < 1 || bright->iHeight < 1)
    return VL_BAD_ARG;
  const i32 W0 = bright->iWidth, H0 = bright->iHeight;
  if (dark->iWidth < W0 || dark->iHeight < H0 || matchedDark->iWidth < W0 || matchedDark->iHeight < H0 ||
      ghostPixels->iHeight < H0 || ghostPixels->iPitch[0] < W0)
    return VL_BAD_ARG;
  // With no points the arrays may be null. Flags are required for the dark index only, because
  // those of the bright index are not read.
  if (pointCount > 0 && (!pointX || !pointY || !pointFlag || darkIndex < 0 || darkIndex > 1 || brightIndex < 0 ||
                         brightIndex > 1 || !pointX[darkIndex] || !pointY[darkIndex] || !pointFlag[darkIndex] ||
                         !pointX[brightIndex] || !pointY[brightIndex]))
    return VL_BAD_ARG;
  const size_t N = static_cast<size_t>(W) * H;

  // 1. Work images and planes.
  GhostWork wk(mem);
  HdrImage_Create(&wk.P, W0, H0, HDR_FMT_GRAY8, mem);
  HdrImage_Create(&wk.E1, W0, H0, HDR_FMT_GRAY8, mem);
  HdrImage_Create(&wk.E2, W0, H0, HDR_FMT_GRAY8, mem);
  if (!wk.P || !wk.E1 || !wk.E2) return VL_NO_MEMORY;
  // Four cell planes in one block: Q0 strict cells and later the result, Q1 medium, Q2 lenient, Q3
  // scratch.
  wk.Q = static_cast<u8*>(MMemAlloc(mem, 4 * N));
  if (!wk.Q) return VL_NO_MEMORY;
  std::memset(wk.Q, 0, 4 * N);
  for (auto& m : wk.M) {
    HdrImage_Create(&m, W0, H0, HDR_FMT_GRAY8, mem);
    if (!m) return VL_NO_MEMORY;
    ClearPlane(m);
  }
  ClearPlane(wk.E1);
  ClearPlane(wk.E2);
  u8 *Q0 = wk.Q, *Q1 = wk.Q + N, *Q2 = wk.Q + 2 * N, *Q3 = wk.Q + 3 * N;

  // 2. s = matched luma blurred.
  const i32 pp = wk.P->iPitch[0];
  // A copy is blurred because the unblurred matched luma is still needed as g; it goes row by row
  // since the two pitches may differ.
  for (i32 y = 0; y < H0; ++y)
    std::memcpy(wk.P->pu8Plane[0] + static_cast<ptrdiff_t>(y) * pp,
                matchedDark->pu8Plane[0] + static_cast<ptrdiff_t>(y) * matchedDark->iPitch[0], W0);
  if (HdrBoxBlur_U8(mem, wk.P->pu8Plane[0], W0, H0, pp, 8, 1) != VL_OK) return VL_NO_MEMORY;
  // The labelling maps are the last memory taken, before any output is written.
  if (HdrCcl_Create(mem, &wk.map1, 0, 0, W, H, W, H, 256) != VL_OK) return VL_NO_MEMORY;
  // map2 holds the medium and then the lenient components. Capacity 256 limits each labelling to
  // 255 components; cells left unlabelled beyond that take no part in the growth.
  if (HdrCcl_Create(mem, &wk.map2, 0, 0, W, H, W, H, 256) != VL_OK) return VL_NO_MEMORY;

  // 3. Differences over the valid rectangle.
  i32 rl = 0, rt = 0, rr = W0, rb = H0;
  // The rectangle is clipped to the image with right and bottom exclusive. An empty result just
  // skips the difference loop.
  if (valid) {
    rl = valid->left > 0 ? valid->left : 0;
    rt = valid->top > 0 ? valid->top : 0;
    rr = valid->right < W0 ? valid->right : W0;
    rb = valid->bottom < H0 ? valid->bottom : H0;
  }
  const u8* bY = bright->pu8Plane[0];
  const u8* dY = dark->pu8Plane[0];
  const u8* gY = matchedDark->pu8Plane[0];
  const u8* sY = wk.P->pu8Plane[0];
  const i32 bp = bright->iPitch[0], dp = dark->iPitch[0], gp = matchedDark->iPitch[0], ep = wk.E1->iPitch[0];
  u8* e1p = wk.E1->pu8Plane[0];
  u8* e2p = wk.E2->pu8Plane[0];
  for (i32 y = rt; y < rb; ++y)
    for (i32 x = rl; x < rr; ++x) {
      const u8 b = bY[static_cast<ptrdiff_t>(y) * bp + x];
      const u8 d = dY[static_cast<ptrdiff_t>(y) * dp + x];
      const u8 g = gY[static_cast<ptrdiff_t>(y) * gp + x];
      const u8 s = sY[static_cast<ptrdiff_t>(y) * pp + x];
      // Compares the centre b with g and s at a neighbour, clamped to the rectangle so that no
      // pixel outside it is used.
      auto diffAt = [&](i32 xx, i32 yy) {
        xx = xx < rl ? rl : (xx >= rr ? rr - 1 : xx);
        yy = yy < rt ? rt : (yy >= rb ? rb - 1 : yy);
        return Min8(AbsDiff(b, gY[static_cast<ptrdiff_t>(yy) * gp + xx]), AbsDiff(b, sY[static_cast<ptrdiff_t>(yy) * pp + xx]));
      };
      const u8 e0 = Min8(AbsDiff(b, g), AbsDiff(b, s));
      u8 e2 = e0;
      // Taking the minimum over the pixel and its four neighbours forgives a one-pixel
      // misalignment. With b = 100, g = 140, s = 130 and a left neighbour g of 104, e2 is 30 but
      // e1 is 4.
      u8 e1 = Min8(Min8(e0, Min8(diffAt(x, y - 1), diffAt(x, y + 1))), Min8(diffAt(x - 1, y), diffAt(x + 1, y)));
      // Fades the difference in dark areas by b / 64: b = 32 turns 40 into 20. Below 32 the later
      // b < 32 rule replaces the result, so the fade matters only from 32 to 63.
      if (b < 64 && d < 16) {
        e1 = static_cast<u8>((e1 * b) >> 6);
        e2 = static_cast<u8>((e2 * b) >> 6);
      }
      if (b > 240 && d > darkHighLevel) e1 = e2 = 0;
      // The factor starts near 1 just above 160 and falls to 97 / 192 at b = 255, where a
      // difference of 100 becomes 50, so there is no jump at the limit.
      if (b > 160 && s > 128) {
        e1 = static_cast<u8>(e1 * (352 - b) / 192);
        e2 = static_cast<u8>(e2 * (352 - b) / 192);
      }
      // Overrides the steps above: 128 when the dark frame is brighter than the bright one,
      // otherwise 0.
      if (b < 32) e1 = e2 = b < d ? 128 : 0;
      // Here b lies between the dark value and its matched value, so the difference is scaled by d
      // / b: d = 25, b = 100 turns 40 into 10. The test d < b also rules out division by zero.
      if (d < b && b < g) {
        e1 = static_cast<u8>(e1 * d / b);
        e2 = static_cast<u8>(e2 * d / b);
      }
      e1p[static_cast<ptrdiff_t>(y) * ep + x] = e1;
      e2p[static_cast<ptrdiff_t>(y) * ep + x] = e2;
    }

  // 4. The difference map.
  std::memcpy(*diffPlane, e2p, static_cast<size_t>(ep) * H0);

  // 5. Boxes around points that moved against the model (more than one needed).
  i32 moving = 0;
  // The difference map has already been copied, so the boxes drawn below affect the masks but not
  // that map. A single moving point draws nothing.
  for (i32 i = 0; i < pointCount; ++i)
    if (pointFlag[darkIndex][i] == 1 &&
        (std::fabs(pointX[darkIndex][i]) >= 1.5f || std::fabs(pointY[darkIndex][i]) >= 1.5f))
      ++moving;
  if (moving > 1)
    for (i32 i = 0; i < pointCount; ++i) {
      if (pointFlag[darkIndex][i] != 1 ||
          !(std::fabs(pointX[darkIndex][i]) >= 1.5f || std::fabs(pointY[darkIndex][i]) >= 1.5f))
        continue;
      const i32 x = static_cast<i32>(std::lround(pointX[brightIndex][i]));
      const i32 y = static_cast<i32>(std::lround(pointY[brightIndex][i]));
      // The box spans 8 pixels, x - 4 to x + 3, clipped to the image: x = 2 gives 0 to 5. A point
      // far outside gives an empty range.
      const i32 x0 = x - 4 > 0 ? x - 4 : 0, x1 = x + 4 < W0 ? x + 4 : W0;
      const i32 y0 = y - 4 > 0 ? y - 4 : 0, y1 = y + 4 < H0 ? y + 4 : H0;
      for (i32 yy = y0; yy < y1; ++yy)
        for (i32 xx = x0; xx < x1; ++xx) e1p[static_cast<ptrdiff_t>(yy) * ep + xx] = e2p[static_cast<ptrdiff_t>(yy) * ep + xx] = 255;
    }

  // 6. Columns beside the rectangle repeat its edge columns on its rows;
  // rows outside it stay 0 (the call sees only the rectangle's rows).
  if (rl < rr && rt < rb && (rl > 0 || rr < W0)) {
    // The base pointer is moved to row rt, so the row range passed here counts from the
    // rectangle's top.
    HdrPad_ReplicateColsRange8(e1p + static_cast<ptrdiff_t>(rt) * ep, W0, rb - rt, ep, rl, rr, 0, rb - rt);
    HdrPad_ReplicateColsRange8(e2p + static_cast<ptrdiff_t>(rt) * ep, W0, rb - rt, ep, rl, rr, 0, rb - rt);
  }

  // 7. Cell planes of the three strictness levels.
  u32 epu = static_cast<u32>(ep);
  // With thresholdOffset 0 and b = 160 the three limits are 32, 26 and 20. This strictest level
  // also uses the tolerant e1 and the wider opening.
  HdrGhost_ThresholdToGrid(&e1p, &epu, wk.M[0], nullptr, bright, Q0, W, H, thresholdOffset - 6, 2, 1);
  HdrGhost_ThresholdToGrid(&e2p, &epu, wk.M[1], nullptr, bright, Q1, W, H, thresholdOffset, 1, 2);
  // The mask copy goes straight into ghostPixels when it shares the work
  // images' pitch, else row by row afterwards.
  const bool samePitch = ghostPixels->iPitch[0] == wk.M[2]->iPitch[0];
  // Null makes the threshold step skip its block copy, which would misplace rows at another pitch.
  u8* ghostPlane = samePitch ? ghostPixels->pu8Plane[0] : nullptr;
  HdrGhost_ThresholdToGrid(&e2p, &epu, wk.M[2], &ghostPlane, bright, Q2, W, H, thresholdOffset + 6, 1, 3);
  if (!samePitch)
    for (i32 y = 0; y < H0; ++y)
      std::memcpy(ghostPixels->pu8Plane[0] + static_cast<ptrdiff_t>(y) * ghostPixels->iPitch[0],
                  wk.M[2]->pu8Plane[0] + static_cast<ptrdiff_t>(y) * wk.M[2]->iPitch[0], W0);

  // 8. Hysteresis: strict cells grow through the weaker levels.
  if (HdrCcl_Label(mem, &wk.map1, Q0, 8, 255, 1) < 0) return VL_NO_MEMORY;
  // Cleared before labelling, so medium components cannot connect through K cells.
  for (size_t i = 0; i < N; ++i)
    if (K[i]) Q1[i] = 0;
  if (HdrCcl_Label(mem, &wk.map2, Q1, 8, 255, 1) < 0) return VL_NO_MEMORY;
  // K is excluded again because the dilation by 2 could spread back into it.
  HdrGhost_GrowByOverlap(&wk.map1, Q0, W, H, &wk.map2, Q3, K, 1);
  if (HdrCcl_Label(mem, &wk.map2, Q2, 8, 255, 1) < 0) return VL_NO_MEMORY;
  // map1 still holds the original strict labels, so cells added by the medium pass do not seed
  // this one. Neither K nor the seed size limits this pass.
  HdrGhost_GrowByOverlap(&wk.map1, Q0, W, H, &wk.map2, Q3, nullptr, 0);

  // 9. Ghost cells outside K lose their structure mark.
  for (size_t i = 0; i < N; ++i) {
    // Runs before the hole filling, so cells that are only filled later keep their mark in S.
    Q3[i] = K[i] ? 0 : Q0[i];
    if (Q3[i]) S[i] = 0;
  }

  // 10. Small holes filled, then opened.
  if (HdrCcl_Label(mem, &wk.map1, Q0, 8, 255, 1) < 0) return VL_NO_MEMORY;
  const i32 rc = HdrCcl_LabelInverted(mem, &wk.map1, Q0, Q3, 128);
  if (rc != VL_OK) return rc;
  // Opening after the filling keeps small holes from being widened by the erosion; it then removes
  // thin or tiny leftovers.
  HdrMask_Erode(Q0, W, W, H, 1);
  HdrMask_Dilate(Q0, W, W, H, 1);
  std::memcpy(G, Q0, N);
  return VL_OK;
}

}  // extern "C"
