// The fine-map hand-over of the 0x801/0x802 merge (see hdr_fine_maps.h).
#include "hdrfront/output/hdr_fine_maps.h"

#include <algorithm>

#include "hdrfront/hdr_front_mem.h"
#include "platform/mmem.h"

namespace vlfront {

namespace {

bool Slot(i32 k) { return k >= 0 && k < 3; }

// Normalised weight maps of W x H (pitch W) from the ghost weights (pitch P):
// A and B take their share of 256 rounded to nearest, the reference the rest,
// so the three sum to 256 as the fine-map kernels require (B gives way when
// two exact halves round up together). The ghost weights need not sum to
// 256: the luma fusion divides by their sum, and so does this. A pixel whose
// weights are all 0 goes to the reference; a negative weight counts as 0.
void NormaliseWeights(const HdrFrontContext* c, i32 W, i32 H, i32 P, i16* ref, i16* a, i16* b) {
  for (i32 y = 0; y < H; ++y) {
    const i16* wr = c->pi16WeightRef + static_cast<size_t>(y) * P;
    const i16* wd = c->pi16WeightDark + static_cast<size_t>(y) * P;
    const i16* wb = c->pi16WeightBright + static_cast<size_t>(y) * P;
    const size_t o = static_cast<size_t>(y) * W;
    for (i32 x = 0; x < W; ++x) {
      const i32 r = std::max<i32>(wr[x], 0), d = std::max<i32>(wd[x], 0), br = std::max<i32>(wb[x], 0);
      const i32 s = r + d + br;
      i32 na = 0, nb = 0;
      if (s > 0) {
        na = (256 * d + s / 2) / s;
        nb = std::min((256 * br + s / 2) / s, 256 - na);
      }
      a[o + x] = static_cast<i16>(na);
      b[o + x] = static_cast<i16>(nb);
      ref[o + x] = static_cast<i16>(256 - na - nb);
    }
  }
}

// Writes f into the context's fine-map fields and returns what they held.
HdrFineFields Swap(HdrFrontContext* c, const HdrFineFields& f) {
  HdrFineFields old;
  old.mode = c->fineMapMode;
  old.w = c->fineMapW;
  old.h = c->fineMapH;
  old.pitch = c->fineMapPitch;
  const i16** grids[9] = {&c->fineGrid0, &c->fineGridA0, &c->fineGridB0, &c->fineGrid1, &c->fineGridA1,
                          &c->fineGridB1, &c->fineGrid2, &c->fineGridA2, &c->fineGridB2};
  const i16** weights[3] = {&c->fineWeightMapRef, &c->fineWeightMapA, &c->fineWeightMapB};
  for (int i = 0; i < 9; ++i) {
    old.grid[i] = *grids[i];
    *grids[i] = f.grid[i];
  }
  for (int i = 0; i < 3; ++i) {
    old.weight[i] = *weights[i];
    *weights[i] = f.weight[i];
  }
  old.slopeA = c->fineSlopeGridA;
  old.baseA = c->fineBaseGridA;
  old.refMap = c->refMapLut;
  old.lumaMapA = c->lumaMapA;
  c->fineMapMode = f.mode;
  c->fineMapW = f.w;
  c->fineMapH = f.h;
  c->fineMapPitch = f.pitch;
  c->fineSlopeGridA = f.slopeA;
  c->fineBaseGridA = f.baseA;
  c->refMapLut = f.refMap;
  c->lumaMapA = f.lumaMapA;
  return old;
}

}  // namespace

bool HdrFront_FineMapSelected(const HdrFrontContext* c, const ImageFrame* frames, i32 frameCount) {
  if (!c || !frames || frameCount != 3 || c->iFrameCount != 3) return false;
  if (frames[0].uPixFmt != 0x801 && frames[0].uPixFmt != 0x802) return false;
  // The border the merge's grids need is added under exactly this flag.
  if (c->iDetailFlag != 1 || c->iBayerMode == 1) return false;
  if (c->fineMapMode != 0) return false;
  // The planes hold result - source in the 8-bit result's unit, and the
  // result is made from the 16-bit grey samples through a table of
  // 2^iGreyBits entries: without a declared depth (8 to 16 bits) the result,
  // and with it every correction, is in no known unit (10-bit samples read
  // as 8-bit ones clip: a neutral shot comes out some 60 levels brighter).
  if (c->iGreyBits < 8 || c->iGreyBits > 16) return false;
  // Frame A carries the dark frame's model and remap, frame B the bright
  // frame's plain correction: the slots must name those roles.
  const i32 ref = c->iRefIdx, dark = c->iDarkIdx, bright = c->iBrightIdx;
  if (!Slot(ref) || !Slot(dark) || !Slot(bright) || ref == dark || ref == bright || dark == bright) return false;
  if (c->frameSlotA != dark || c->frameSlotB != bright) return false;
  if (!c->pi16CorrRef || !c->pi16CorrDark || !c->pi16CorrBright || !c->pi16WeightRef || !c->pi16WeightDark ||
      !c->pi16WeightBright || !c->pu16RefCurve || !c->pu16DarkCurve)
    return false;
  for (const i16* p : c->api16CorrExtra)
    if (!p) return false;
  const i32 W = c->iPlaneW, H = c->iPlaneH;
  if (W < 2 || H < 1 || c->iPlanePitch < W) return false;
  // The grid kernels read sample column ((x + 4) >> 3) + 1 for the last run
  // start x < x1, and row (y + 4) >> 3 for every row y of the rectangle: both
  // must lie inside the bordered planes ((W + 2) x (H + 2) samples). A work
  // frame is the input's (size / 16) * 2, so inputs whose width has bit 3 set
  // (or whose height ends 14 or 15 rows past a multiple of 16) reach one
  // sample past it and keep the standard mode.
  const HdrWorkRect& r = c->stFullRect;
  if (r.width < 1 || r.height < 1 || r.left < 0 || r.top < 0) return false;
  if (((r.left + r.width + 3) >> 3) > W) return false;
  if (((r.top + r.height - 1 + 4) >> 3) > H + 1) return false;
  return true;
}

bool HdrFront_AttachFineMaps(MemHandle mem, HdrFrontContext* c, const ImageFrame* frames, i32 frameCount,
                             HdrFineMaps* fm) {
  fm->block = nullptr;
  fm->lent = false;
  if (!HdrFront_FineMapSelected(c, frames, frameCount)) return true;
  const i32 W = c->iPlaneW, H = c->iPlaneH;
  const size_t n = static_cast<size_t>(W) * H;
  i16* maps = static_cast<i16*>(MMemAlloc(mem, 3 * n * sizeof(i16)));
  if (!maps) return false;
  fm->block = reinterpret_cast<u8*>(maps);
  NormaliseWeights(c, W, H, c->iPlanePitch, maps, maps + n, maps + 2 * n);
  HdrFineFields f;
  f.mode = 1;
  f.w = W;
  f.h = H;
  f.pitch = W;
  const i16* grids[9] = {c->pi16CorrRef,       c->pi16CorrDark,       c->pi16CorrBright,
                         c->api16CorrExtra[0], c->api16CorrExtra[1], c->api16CorrExtra[2],
                         c->api16CorrExtra[3], c->api16CorrExtra[4], c->api16CorrExtra[5]};
  std::copy(grids, grids + 9, f.grid);
  // The dark frame's local linear model, padded with the planes; without it
  // frame A takes its interpolated correction alone.
  if (c->pi16CoefA && c->pu32CoefB) {
    f.slopeA = c->pi16CoefA;
    f.baseA = reinterpret_cast<const i32*>(c->pu32CoefB);
  }
  f.weight[0] = maps;
  f.weight[1] = maps + n;
  f.weight[2] = maps + 2 * n;
  // The corrections were taken against these curves of the sources.
  f.refMap = c->pu16RefCurve;
  f.lumaMapA = c->pu16DarkCurve;
  fm->saved = Swap(c, f);
  fm->lent = true;
  return true;
}

void HdrFront_DetachFineMaps(MemHandle mem, HdrFrontContext* c, HdrFineMaps* fm) {
  if (fm->lent) Swap(c, fm->saved);
  FreeBlock(mem, fm->block);
  fm->lent = false;
}

}  // namespace vlfront
