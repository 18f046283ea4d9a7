/*
 * Runs the multi-frame night fusion from parameters to finished image. NightAlign_Run derives the
 * working values and hands over to NightAlign_Stage, which checks the frames, settles the
 * reference and the noise strength, and selects the frames to keep. Two or more go to
 * NightAlign_Fuse for registration, a coverage test and strip fusion at full or half size; a
 * single one is smoothed instead. The parameter block carries the reference index, noise and
 * texture map from step to step, so it must be initialised before the first run.
 */
#include "night/align/night_align.h"

#include <algorithm>
#include <cstring>

#include "common/vl_bands.h"
#include "night/align/night_frame_select.h"
#include "night/align/night_reg_driver.h"
#include "night/align/night_skin_smooth.h"
#include "night/align/night_upscale.h"
#include "night/night_detail.h"
#include "night/night_image.h"
#include "night/night_texture.h"
#include "night/registration/night_global.h"
#include "night/strip/night_strip.h"
#include "platform/mmem.h"

namespace {

bool FusedFormat(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21 || f == PIXFMT_I420; }

bool PlanesPresent(const ImageFrame* f) {
  if (!f->pu8Plane[0]) return false;
  if ((f->uPixFmt == PIXFMT_NV12 || f->uPixFmt == PIXFMT_NV21) && !f->pu8Plane[1]) return false;
  if (f->uPixFmt == PIXFMT_I420 && (!f->pu8Plane[1] || !f->pu8Plane[2])) return false;
  return true;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3, where a bare cast would cut towards
// zero.
inline i32 RoundAway(f32 v) { return v > 0 ? static_cast<i32>(v + 0.5f) : static_cast<i32>(v - 0.5f); }

void MapPoint(const f32* h, f32 x, f32 y, i32* ox, i32* oy) {
  // h is a row-major 3 x 3 projective transform; dividing by w brings the result back to pixel
  // coordinates.
  const f32 w = h[6] * x + h[7] * y + h[8];
  *ox = RoundAway((h[0] * x + h[1] * y + h[2]) / w);
  *oy = RoundAway((h[3] * x + h[4] * y + h[5]) / w);
}

void NearestTask(void* arg) { NightImg_NearestBand(static_cast<NightNearestBandJob*>(arg)); }

// Margins of the valid rectangle: per side the running maximum of the
// uncovered widths fed in frame order, fixed once a frame completes the side
// below its limit.
struct ValidMargins {
  i32 running[4] = {0, 0, 0, 0};  // left, top, right, bottom
  i32 margin[4] = {0, 0, 0, 0};
  bool fixed[4] = {false, false, false, false};
  void Feed(i32 side, i32 width) {
    if (!fixed[side]) running[side] = std::max(running[side], width);
  }
  void Complete(i32 side) {
    if (!fixed[side]) margin[side] = running[side], fixed[side] = true;
  }
};

enum { SIDE_LEFT = 0, SIDE_TOP = 1, SIDE_RIGHT = 2, SIDE_BOTTOM = 3 };

// Uncovered width of one side from two mapped points.
i32 Uncovered(i32 side, i32 ax, i32 ay, i32 bx, i32 by, i32 W, i32 H) {
  // Left and top count how far the mapped edge falls below 0, right and bottom how far it passes
  // the size: x = -7 and 3 give 7 on the left, x = 104 with W = 100 gives 4 on the right.
  switch (side) {
    case SIDE_LEFT:
      return std::max(0, -std::min(ax, bx));
    case SIDE_TOP:
      return std::max(0, -std::min(ay, by));
    case SIDE_RIGHT:
      return std::max(std::max(ax, bx), W) - W;
    default:
      return std::max(std::max(ay, by), H) - H;
  }
}

bool CoverGlobal(const f32* h, i32 W, i32 H, i32 Lx, i32 Ly, ValidMargins* vm) {
  i32 x[4], y[4];
  MapPoint(h, 0, 0, &x[0], &y[0]);
  MapPoint(h, static_cast<f32>(W - 1), 0, &x[1], &y[1]);
  MapPoint(h, 0, static_cast<f32>(H - 1), &x[2], &y[2]);
  MapPoint(h, static_cast<f32>(W - 1), static_cast<f32>(H - 1), &x[3], &y[3]);
  const i32 left = Uncovered(SIDE_LEFT, x[0], y[0], x[2], y[2], W, H);
  const i32 top = Uncovered(SIDE_TOP, x[0], y[0], x[1], y[1], W, H);
  const i32 right = Uncovered(SIDE_RIGHT, x[1], y[1], x[3], y[3], W, H);
  const i32 bottom = Uncovered(SIDE_BOTTOM, x[2], y[2], x[3], y[3], W, H);
  // All four widths are tested before any is fed, so a frame dropped here leaves no mark on the
  // margins.
  if (left >= Lx || top >= Ly || bottom >= Ly || right >= Lx) return false;
  const i32 w[4] = {left, top, right, bottom};
  for (i32 s = 0; s < 4; ++s) {
    vm->Feed(s, w[s]);
    vm->Complete(s);
  }
  return true;
}

bool CoverGrid(const f32* grid, i32 W, i32 H, i32 Lx, i32 Ly, ValidMargins* vm) {
  const i32 G = 12;
  // Cell sizes round up, so the last cell can pass the image edge: W = 1090 gives 91, and 12 x 91
  // = 1092 is pulled back to 1089 by the min below.
  const i32 cw = (W + 11) / 12, ch = (H + 11) / 12;
  const i32 order[4] = {SIDE_TOP, SIDE_BOTTOM, SIDE_LEFT, SIDE_RIGHT};
  for (i32 side : order) {
    const i32 limit = (side == SIDE_LEFT || side == SIDE_RIGHT) ? Lx : Ly;
    for (i32 k = 0; k < G; ++k) {
      f32 ax, ay, bx, by;
      i32 cell;
      if (side == SIDE_TOP || side == SIDE_BOTTOM) {
        ax = static_cast<f32>(std::min(k * cw, W - 1));
        bx = static_cast<f32>(std::min((k + 1) * cw, W - 1));
        ay = by = side == SIDE_TOP ? 0.0f : static_cast<f32>(H - 1);
        // Cells are numbered row by row: at k = 3 the bottom edge uses 11 x 12 + 3 = 135, and the
        // right edge further down uses 3 x 12 + 11 = 47.
        cell = (side == SIDE_TOP ? 0 : 11) * G + k;
      } else {
        ay = static_cast<f32>(std::min(k * ch, H - 1));
        by = static_cast<f32>(std::min((k + 1) * ch, H - 1));
        ax = bx = side == SIDE_LEFT ? 0.0f : static_cast<f32>(W - 1);
        cell = k * G + (side == SIDE_LEFT ? 0 : 11);
      }
      i32 px, py, qx, qy;
      MapPoint(grid + 9 * cell, ax, ay, &px, &py);
      MapPoint(grid + 9 * cell, bx, by, &qx, &qy);
      const i32 u = Uncovered(side, px, py, qx, qy, W, H);
      // A width at the limit drops the frame on this side: it is no margin
      // of any frame that stays.
      if (u >= limit) return false;
      vm->Feed(side, u);
    }
    vm->Complete(side);
  }
  return true;
}

i32 EvenMargin(i32 v) {
  // Odd margins are rounded up to even, which suits chroma halved in both directions, and results
  // up to 8 count as none: 7 becomes 8 and returns 0, 9 returns 10.
  v = (v + 1) & ~1;
  return v > 8 ? v : 0;
}

void CopyPlanes(ImageFrame* dst, const ImageFrame* src) {
  // Each image at its own pitches.
  NightImg_Copy(dst, src);
}

// Per-frame registration buffers of the fusion.
struct FuseBuffers {
  MemHandle mem = 0;
  u8* classes = nullptr;
  f32* block = nullptr;  // K x (9 + 9 G G + 9)
  f32* transforms[NIGHT_MAX_FRAMES] = {};
  f32* grids[NIGHT_MAX_FRAMES] = {};
  f32* spare[NIGHT_MAX_FRAMES] = {};
  // Every early return of the fusion frees both blocks through this, so mem must be set before
  // either is allocated.
  ~FuseBuffers() {
    if (classes) MMemFree(mem, classes);
    if (block) MMemFree(mem, block);
  }
};

}  // namespace

i32 NightAlign_Coverage(f32* const* transforms, f32* const* grids, i32 G, i32 K, i32 ref, i32 W, i32 H, i32* keptIdx,
                        IntRect* valid) {
  // The uncovered width must stay below a sixth of the size less 32 pixels: W = 1080 gives 148.
  // Under 198 pixels the limit is 0 or less, so even a frame that covers everything is dropped and
  // the reference stays alone.
  const i32 Lx = W / 6 - 32, Ly = H / 6 - 32;
  ValidMargins vm;
  i32 count = 0;
  for (i32 i = 0; i < K; ++i) {
    bool stays = true;
    // The reference is not tested, so count is at least 1 while ref lies in 0..K - 1.
    if (i != ref)
      stays = G == 1 ? CoverGlobal(transforms[i], W, H, Lx, Ly, &vm) : CoverGrid(grids[i], W, H, Lx, Ly, &vm);
    if (stays) keptIdx[count++] = i;
  }
  const i32 ml = EvenMargin(vm.margin[SIDE_LEFT]), mt = EvenMargin(vm.margin[SIDE_TOP]);
  const i32 mr = EvenMargin(vm.margin[SIDE_RIGHT]), mb = EvenMargin(vm.margin[SIDE_BOTTOM]);
  *valid = IntRect{ml, mt, W - mr, H - mb};
  return count;
}

f32 NightAlign_LevelNoise(i32 level) {
  static const f32 kTable[11] = {0, 10, 20, 30, 45, 70, 100, 140, 190, 250, 320};
  if (level < 0) level = 0;
  if (level > 10) level = 10;
  // Levels 7 to 10 take half the table value: 7 gives 70, 9 gives 125. Of all levels, 9 and 10
  // alone exceed the 100 above which NightAlign_Stage sharpens a fusion of three or more frames.
  return level >= 7 ? kTable[level] * 0.5f : kTable[level];
}

i32 NightAlign_InitParams(NightAlignParams* p) {
  if (!p) return VL_BAD_ARG;
  // The arrays are destroyed before memset wipes their contents and rebuilt after it, so *p must
  // already hold constructed arrays on entry.
  for (auto& v : p->avPyramid) v.~NightArray<DenseMat>();
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  for (auto& v : p->avPyramid) new (&v) NightArray<DenseMat>();
  // Any index outside 0..n - 1 makes NightAlign_Stage rank the frames.
  p->iRefIndex = -10;
  p->iLevel = 4;
  p->iStripLevels = 1;
  p->iMedianSize = 1;
  p->iCompletionOn = 1;
  p->lOption24 = 1;
  return VL_OK;
}

i32 NightAlign_SetParams(NightAlignParams* p, const NightParam* q) {
  if (!p || !q) return VL_BAD_ARG;
  p->iRefIndex = q->iRefIndex;
  // With the filter flag at 1 the level shrinks to two thirds, rounded towards zero: 6 gives 4, 10
  // gives 6. The range is clamped later, in NightAlign_Run.
  p->iLevel = q->iPreFiltFlag == 1 ? (2 * q->iFusionLevel) / 3 : q->iFusionLevel;
  p->iStripLevels = q->iAlignOption;
  p->iWindowBoost = q->iDetailLevel;
  p->iPostFlag = q->iPostEnable;
  p->iChromaMedianOn = q->iPreFiltType2;
  p->iMedianSize = q->iPreFiltSize2;
  p->iMaxFrames = q->iUseFrames;
  p->iCompletionOn = q->iOption20;
  p->iReduceMode = q->iPreFiltFlag;
  p->lOption24 = q->lOption24;
  return VL_OK;
}

i32 NightAlign_Run(NightHandle* h, WorkerPool* pool, NightFrameList* frames, const ImageFrame* out,
                   NightAlignParams* p) {
  if (!frames || !out || !p) return VL_BAD_ARG;
  p->lRunMark = 1;
  p->iFrameCount = static_cast<i32>(frames->count);
  p->iStripLevelsUsed = p->iStripLevels < 0 ? 2 : static_cast<i32>(std::min<i64>(p->iStripLevels, 1 << 20));
  // The boost starts at 7, where a = 28 makes the two values below 60 and 44; the 1 << 20 cap
  // keeps the sums within i32.
  const i32 a = p->iWindowBoost >= 7 ? static_cast<i32>(std::min<i64>(4 * p->iWindowBoost, 1 << 20)) : 0;
  p->aiSharpen[0] = 32 + a;
  p->aiSharpen[1] = 16 + a;
  // The clamp lets -1 through because a negative level asks the stage to estimate the noise from
  // the reference.
  p->iLevel = std::min<i64>(std::max<i64>(p->iLevel, -1), 10);
  p->iSharpenSpare = 9;
  p->iSharpenSigma = static_cast<i32>((p->iLevel >> 1) + 3);
  return NightAlign_Stage(h, pool, frames, *out, p);
}

i32 NightAlign_Stage(NightHandle* h, WorkerPool* pool, NightFrameList* frames, ImageFrame out, NightAlignParams* p) {
  if (!frames || !p) return VL_BAD_ARG;
  const i32 n = static_cast<i32>(frames->count);
  if (n < 1 || n > NIGHT_MAX_FRAMES) return VL_BAD_ARG;
  const ImageFrame* f0 = frames->frames[0];
  if (!f0 || !PlanesPresent(f0)) return VL_BAD_ARG;
  for (i32 i = 1; i < n; ++i) {
    const ImageFrame* f = frames->frames[i];
    if (!f || !PlanesPresent(f) || f->iWidth != f0->iWidth || f->iHeight != f0->iHeight || f->uPixFmt != f0->uPixFmt)
      return VL_BAD_ARG;
  }
  // The fusion writes only the three layouts it carries; any other output
  // would be fused into buffers of the stage's own and lost.
  if (!FusedFormat(out.uPixFmt) || out.uPixFmt != f0->uPixFmt) return VL_UNSUPPORTED;
  if (!PlanesPresent(&out) || out.iWidth != f0->iWidth || out.iHeight != f0->iHeight) return VL_BAD_ARG;
  const MemHandle mem = h ? h->mem : 0;
  const i32 W = f0->iWidth, H = f0->iHeight;
  for (i32 i = 0; i < n; ++i) p->aiFrameUsed[i] = 1;
  i32 ref = 0, worst = -1;
  // An index in range is taken as given and worst stays -1; otherwise the ranking supplies both.
  if (p->iRefIndex >= 0 && p->iRefIndex < n) {
    ref = static_cast<i32>(p->iRefIndex);
  } else {
    const i32 st = NightAlign_RankFrames(mem, pool, frames->frames, p->aiScore, p->aiFrameUsed, n, &ref, &worst);
    if (st != VL_OK) return st;
  }
  // The choice is written back, so a further call with the same block uses this index without
  // ranking, unless it is set anew.
  p->iRefIndex = ref;
  f32 noise;
  if (p->iLevel < 0) {
    f32 bands[8];
    const i32 st = NightAlign_EstimateNoise(mem, pool, frames->frames[ref], &noise, bands, 8, 0);
    if (st != VL_OK) return st;
    // Only an estimate is raised to 15; a fixed level may give less, such as 0 at level 0.
    if (noise < 15.0f) noise = 15.0f;
  } else {
    noise = NightAlign_LevelNoise(static_cast<i32>(p->iLevel));
  }
  p->fNoise = noise;
  for (f32& b : p->afNoiseBand) b = noise;
  const ImageFrame* kept[NIGHT_MAX_FRAMES];
  i32 refPos = ref, K = 0;
  NightAlign_SelectFrames(kept, frames, p, &refPos, &K, worst);
  p->iFrameCount = p->iKeptCount = K;
  if (K >= 2) {
    const ImageFrame* mask = h ? h->guideMask : nullptr;
    ImageFrame scaled;
    std::memset(&scaled, 0, sizeof(scaled));
    // These limits match the choice of G in NightAlign_Fuse. The two must change together, or the
    // mask would be kept or dropped for the wrong grid.
    const bool grid = !(W < 1080 || H < 720);
    // The mask guides the 12 x 12 registration only.
    if (mask && !grid) mask = nullptr;
    if (mask && mask->uPixFmt != PIXFMT_GRAY8) return VL_UNSUPPORTED;
    if (mask && (!mask->pu8Plane[0] || mask->iWidth < 1 || mask->iHeight < 1)) mask = nullptr;
    if (mask && (mask->iWidth != W || mask->iHeight != H)) {
      i32 st = NightImg_Alloc(mem, W, H, PIXFMT_GRAY8, &scaled, out.iPitch[0] >= (W & ~1) ? out.iPitch[0] : 0, 0);
      if (st != VL_OK) return st;
      const i32 r = H / mask->iHeight;
      f32 sx, sy;
      // A whole ratio uses its reciprocal: a 270 x 180 mask for 1080 x 720 gives r = 4 and 0.25. r
      // is 0 for a mask taller than the image, so r >= 1 is tested first to avoid dividing by
      // zero.
      if (r >= 1 && mask->iHeight == H / r && mask->iWidth == W / r) {
        sx = sy = 1.0f / static_cast<f32>(r);
      } else {
        sx = static_cast<f32>(mask->iWidth) / static_cast<f32>(W);
        sy = static_cast<f32>(mask->iHeight) / static_cast<f32>(H);
      }
      // The row range stays 0 here; the lambda below sets it for each band.
      NightNearestBandJob proto{mask->pu8Plane[0], scaled.pu8Plane[0], mask->iHeight, mask->iWidth, mask->iPitch[0],
                                scaled.iWidth, scaled.iPitch[0], sx, 0, 0, sy};
      VlBand_RunRows(pool, NearestTask, proto, scaled.iHeight, 8, true, [](NightNearestBandJob& j, VlRowBand b, i32) {
        j.firstRow = b.first;
        j.endRow = b.end;
      });
      mask = &scaled;
    }
    ImageFrame spare;
    std::memset(&spare, 0, sizeof(spare));
    i32 st = NightAlign_Fuse(mem, pool, kept, K, refPos, &out, mask, &spare, p);
    // mask may point at scaled, so it is freed only after the fusion, yet before the status test
    // so that a failure frees it too.
    NightImg_Free(mem, &scaled);
    NightImg_Free(mem, &spare);
    if (st != VL_OK) return st;
    if (p->fNoise > 100.0f || K < 3) {
      p->iSharpenSigma = std::min(std::max(p->iSharpenSigma, 0), 255);
      // The sharpened luma is written over the luma of a kept frame other than the reference, then
      // copied back row by row because the pitches may differ. Such a frame exists since K is at
      // least 2.
      const ImageFrame* scratch = kept[refPos == 0 ? 1 : 0];
      st = Night_Sharpen(mem, pool, out.pu8Plane[0], out.iWidth, out.iHeight, out.iPitch[0], scratch->pu8Plane[0],
                         scratch->iPitch[0], p->aiSharpen[1], p->iSharpenSpare, static_cast<u8>(p->iSharpenSigma), 0,
                         10);
      if (st != VL_OK) return st;
      for (i32 y = 0; y < out.iHeight; ++y)
        std::memcpy(out.pu8Plane[0] + static_cast<i64>(y) * out.iPitch[0],
                    scratch->pu8Plane[0] + static_cast<i64>(y) * scratch->iPitch[0], static_cast<size_t>(out.iWidth));
    }
    return VL_OK;
  }
  // One frame: its texture map, then the single-frame smoothing.
  const ImageFrame* only = kept[0];
  ImageFrame& tex = p->stTexture;
  // The map stays in p between calls and is allocated anew only when its size is not the frame's
  // rounded down to even.
  if (!(tex.pu8Plane[0] && tex.iWidth == (W & ~1) && tex.iHeight == (H & ~1))) {
    NightImg_Free(mem, &tex);
    const i32 st = NightImg_Alloc(mem, W, H, PIXFMT_GRAY8, &tex, only->iPitch[0] >= (W & ~1) ? only->iPitch[0] : 0, 0);
    if (st != VL_OK) return st;
  }
  i32 st = Night_TextureWeightMap(mem, pool, only->pu8Plane[0], tex.pu8Plane[0], W, H, only->iPitch[0], tex.iPitch[0],
                                  15, 1024);
  if (st != VL_OK) return st;
  // The cast drops the fraction before scaling: 45.7 counts as 45 and gives 36.
  const f32 s = 0.8f * static_cast<f32>(static_cast<i32>(p->afNoiseBand[0]));
  ImageFrame src = *only;
  return NightAlign_SkinSmooth(mem, pool, &src, &out, NightPoint{8, 8}, NightPoint{W - 8, H - 8}, 1, s, s);
}

i32 NightAlign_Fuse(MemHandle mem, WorkerPool* pool, const ImageFrame* const* kept, i32 K, i32 refPos,
                    ImageFrame* out, const ImageFrame* mask, const ImageFrame* spare, NightAlignParams* p) {
  const ImageFrame* f0 = kept[0];
  const i32 W = f0->iWidth, H = f0->iHeight;
  const i32 G = (W < 1080 || H < 720) ? 1 : 12;
  FuseBuffers buf;
  buf.mem = mem;
  // Each frame's slice holds its transform, its grid cells and its spare values: 9 + 1296 + 9 =
  // 1314 floats for G = 12, 27 for G = 1.
  const i32 per = 9 + 9 * G * G + 9;
  buf.classes = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(G * G)));
  buf.block = static_cast<f32*>(MMemAlloc(mem, sizeof(f32) * static_cast<size_t>(per) * K));
  if (!buf.classes || !buf.block) return VL_NO_MEMORY;
  std::memset(buf.classes, 0, static_cast<size_t>(G * G));
  for (i32 i = 0; i < K; ++i) {
    f32* b = buf.block + static_cast<size_t>(i) * per;
    buf.transforms[i] = b;
    buf.grids[i] = b + 9;
    buf.spare[i] = b + 9 + 9 * G * G;
    NightReg_SetIdentity(buf.transforms[i], 1);
    NightReg_SetIdentity(buf.grids[i], G * G);
    std::memset(buf.spare[i], 0, 9 * sizeof(f32));
  }
  i32 st = NightReg_Run(mem, pool, kept, G == 12 ? mask : nullptr, buf.classes, buf.spare, p, buf.transforms, G,
                        buf.grids, K, refPos);
  if (st != VL_OK) return st;
  const ImageFrame* rf = kept[refPos];
  ImageFrame& tex = p->stTexture;
  if (!(tex.pu8Plane[0] && tex.iWidth == (W & ~1) && tex.iHeight == (H & ~1))) {
    NightImg_Free(mem, &tex);
    st = NightImg_Alloc(mem, W, H, PIXFMT_GRAY8, &tex, rf->iPitch[0] >= (W & ~1) ? rf->iPitch[0] : 0, 0);
    if (st != VL_OK) return st;
  }
  st = Night_TextureWeightMap(mem, pool, rf->pu8Plane[0], tex.pu8Plane[0], W, H, rf->iPitch[0], tex.iPitch[0], 15,
                              1024);
  if (st != VL_OK) return st;
  i32 keptIdx[NIGHT_MAX_FRAMES];
  // This must see the transforms before they are halved below, since its limits and margins are in
  // full-size pixels.
  const i32 count = NightAlign_Coverage(buf.transforms, buf.grids, G, K, refPos, W, H, keptIdx, &p->rcValid);
  // Dropped frames shift the positions: with keptIdx 0, 2, 3 and refPos 2 the new reference is 1.
  i32 newRef = 0;
  for (i32 k = 0; k < count; ++k)
    if (keptIdx[k] == refPos) newRef = k;
  // The reference is never dropped, so a count of 1 means it alone is left; it is copied as it is
  // and the whole image is valid.
  if (count == 1) {
    CopyPlanes(out, rf);
    p->rcValid = IntRect{0, 0, W, H};
    return VL_OK;
  }
  const ImageFrame* frames[NIGHT_MAX_FRAMES];
  f32* transforms[NIGHT_MAX_FRAMES];
  f32* grids[NIGHT_MAX_FRAMES];
  for (i32 k = 0; k < count; ++k) {
    frames[k] = kept[keptIdx[k]];
    transforms[k] = buf.transforms[keptIdx[k]];
    grids[k] = buf.grids[keptIdx[k]];
  }
  const i32 levels = p->iStripLevelsUsed;
  const i32 smooth = static_cast<i32>(p->iLevel);
  if (p->iReduceMode == 0)
    return NightStrip_Run(mem, pool, frames, out, mask, spare, p, transforms, G, grids, newRef, count, p->iRefScale,
                          levels, smooth, p->fNoise);
  // Half resolution: every frame, transform and grid cell at half size.
  ImageFrame half[NIGHT_MAX_FRAMES];
  // Zeroed descriptors let the clean-up at the end run over every entry, whichever step failed.
  std::memset(static_cast<void*>(half), 0, sizeof(half));
  ImageFrame halfOut, halfMask;
  std::memset(&halfOut, 0, sizeof(halfOut));
  std::memset(&halfMask, 0, sizeof(halfMask));
  const i32 hw = W >> 1, hh = H >> 1;
  st = VL_OK;
  const ImageFrame* hp[NIGHT_MAX_FRAMES];
  for (i32 k = 0; k < count && st == VL_OK; ++k) {
    const ImageFrame* f = frames[k];
    st = NightImg_Alloc(mem, hw, hh, f->uPixFmt, &half[k], 0, 0);
    if (st != VL_OK) break;
    const ImageFrame& d = half[k];
    st = NightImg_LumaDown2x(mem, pool, f->pu8Plane[0], d.pu8Plane[0], W, H, f->iPitch[0], d.iWidth, d.iHeight,
                             d.iPitch[0]);
    // Interleaved chroma has its own routine, fed W & ~1 bytes by H / 2 rows; the two I420 planes
    // are single-channel and go through the luma one.
    if (st == VL_OK && f->uPixFmt != PIXFMT_I420)
      st = NightImg_ChromaDown2x(mem, pool, f->pu8Plane[1], d.pu8Plane[1], W & ~1, H / 2, f->iPitch[1], d.iWidth,
                                 d.iHeight / 2, d.iPitch[1]);
    for (i32 pl = 1; pl <= 2 && st == VL_OK && f->uPixFmt == PIXFMT_I420; ++pl)
      st = NightImg_LumaDown2x(mem, pool, f->pu8Plane[pl], d.pu8Plane[pl], W / 2, H / 2, f->iPitch[pl], d.iWidth / 2,
                               d.iHeight / 2, d.iPitch[pl]);
    hp[k] = &half[k];
  }
  // Each step runs only while st is VL_OK, so a failure falls through to the clean-up instead of
  // returning.
  if (st == VL_OK) st = NightImg_Alloc(mem, hw, hh, half[0].uPixFmt, &halfOut, 0, 0);
  // The guide mask follows the fused image's size.
  if (st == VL_OK && mask && mask->pu8Plane[0]) {
    st = NightImg_Alloc(mem, hw, hh, PIXFMT_GRAY8, &halfMask, 0, 0);
    if (st == VL_OK) {
      NightNearestBandJob job{mask->pu8Plane[0], halfMask.pu8Plane[0], mask->iHeight, mask->iWidth, mask->iPitch[0],
                              halfMask.iWidth, halfMask.iPitch[0],
                              static_cast<f32>(mask->iWidth) / static_cast<f32>(halfMask.iWidth), 0,
                              halfMask.iHeight, static_cast<f32>(mask->iHeight) / static_cast<f32>(halfMask.iHeight)};
      NightImg_NearestBand(&job);
    }
  }
  if (st == VL_OK) {
    for (i32 k = 0; k < count; ++k) {
      // Halving both coordinate systems keeps the linear terms, halves the shift and doubles the
      // perspective terms: a shift of 10 pixels becomes 5, and h[6] = 0.00001 becomes 0.00002,
      // because x is half as large and their product must not change. The values are changed in
      // place in the fusion's own block.
      transforms[k][2] *= 0.5f, transforms[k][5] *= 0.5f, transforms[k][6] *= 2.0f, transforms[k][7] *= 2.0f;
      for (i32 c = 0; c < G * G; ++c) {
        f32* m = grids[k] + 9 * c;
        m[2] *= 0.5f, m[5] *= 0.5f, m[6] *= 2.0f, m[7] *= 2.0f;
      }
    }
    st = NightStrip_Run(mem, pool, hp, &halfOut, halfMask.pu8Plane[0] ? &halfMask : nullptr, spare, p, transforms, G,
                        grids, newRef, count, p->iRefScale, levels, smooth, p->fNoise);
    if (st == VL_OK) st = NightUpscale_Process(mem, &halfOut, out);
  }
  for (i32 k = 0; k < count; ++k) NightImg_Free(mem, &half[k]);
  NightImg_Free(mem, &halfOut);
  NightImg_Free(mem, &halfMask);
  return st;
}
