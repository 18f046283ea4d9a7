// Band drivers of the three-plane 4:2:0 merge (0x601; 0x605 in the 16-bit
// pass and the band save): the 8-bit merge of one row job, the 16-bit pass
// through the 128-row rings, the band save, the whole-rectangle 16-bit pass,
// the colour guard, and the 16-bit pass's two jobs through the shared runner.
#include <string.h>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge_601.h"
#include "hdrfront/merge/hdr_merge_walk.h"
#include "hdrgain/hdr_gain_grid.h"

namespace {

using vlfront::HdrRowJob;

struct Frames {
  const u8* luma[3];  // A, B, reference
  const u8* u[3];
  const u8* v[3];
};

Frames Order(const HdrFrontContext* c, u8* const luma[3], u8* const u[3], u8* const v[3]) {
  Frames f{};
  const i32 idx[3] = {c->frameSlotA, c->frameSlotB, c->iRefIdx};
  for (i32 k = 0; k < 3; ++k) {
    const i32 i = idx[k];
    const bool ok = i >= 0 && i < 3;
    f.luma[k] = ok ? luma[i] : nullptr;
    f.u[k] = ok ? u[i] : nullptr;
    f.v[k] = ok ? v[i] : nullptr;
  }
  return f;
}

struct Offsets {
  i32 luma, u, v;
};

Offsets RowOffsets(const HdrWorkRect* rect, i32 y, i32 lumaPitch, i32 pitchU, i32 pitchV) {
  return Offsets{y * lumaPitch + rect->left, (y >> 1) * pitchU + (rect->left >> 1),
                 (y >> 1) * pitchV + (rect->left >> 1)};
}

// Buffers the worker choice and the kernels read besides those of
// HdrMerge_CheckSlot: run and segment lists and the reference's planes.
bool WorkBuffers(const HdrFrontContext* c, i32 s, const Frames& f) {
  return c->runsA[s] && c->runsB[s] && c->segBounds[s] && c->segStates[s] && f.luma[2] && f.u[2] && f.v[2] &&
         c->pu16Linear;
}

// Fine-map mode: the reference's fine grids and every fine row the kernels
// read.
bool FineBuffers(const HdrFrontContext* c, i32 s) {
  return c->fineGrid0 && c->fineGrid1 && c->fineGrid2 && c->fineRow0[s] && c->fineRow1[s] && c->fineRow2[s] &&
         c->fineRowA0[s] && c->fineRowA1[s] && c->fineRowA2[s] && c->fineRowB0[s] && c->fineRowB1[s] &&
         c->fineRowB2[s];
}

i16* Corr(HdrFrontContext* c, i32 s, i32 k) { return c->corrRows[s] + (ptrdiff_t)k * c->iRowWidth; }

// Colour guard of row y with frame A's rows moved by the whole-pixel
// alignment shift; nothing is read when those rows leave frame A.
void Guard(HdrFrontContext* c, i32 s, const Frames& f, i32 y, i32 height, i32 lumaPitch, i32 pitchU, i32 pitchV) {
  const i32 sx = c->aiShift[0][0], sy = c->aiShift[0][1];
  const i32 ya = y - sy, ca = (y >> 1) - (sy >> 1);
  if (!f.luma[0] || !f.u[0] || !f.v[0] || ya < 0 || ya >= height || ca < 0 || ca >= (height + 1) / 2) return;
  const u8* lumaA = f.luma[0] + (ptrdiff_t)ya * lumaPitch - sx;
  const u8* uA = f.u[0] + (ptrdiff_t)ca * pitchU - (sx >> 1);
  const u8* vA = f.v[0] + (ptrdiff_t)ca * pitchV - (sx >> 1);
  const u8* uR = f.u[2] + (ptrdiff_t)(y >> 1) * pitchU;
  const u8* vR = f.v[2] + (ptrdiff_t)(y >> 1) * pitchV;
  HdrGain_ColourGuard601(c, c->highlightRow[s], y, lumaA, f.luma[2] + (ptrdiff_t)y * lumaPitch, uA, vA, uR, vR, 0, 0,
                         Corr(c, s, 1), Corr(c, s, 2), Corr(c, s, 3));
}

// The reference's fine rows of row y over [0, width): all three on rows
// y & 3 = 0 (and a job's first row), the luma row on every row.
void FineRefRows(HdrFrontContext* c, i32 s, i32 y, i32 width, bool all) {
  const i32 gy = (y + 4) >> 3, fy = (y + 4) & 7;
  const i32 st = c->fineMapW + 2, rows = c->fineMapH + 2;
  HdrGain_InterpGridRow(c->fineRow0[s], 0, width, gy, c->fineGrid0, st, rows, fy);
  if (all) {
    HdrGain_InterpGridRow(c->fineRow1[s], 0, width, gy, c->fineGrid1, st, rows, fy);
    HdrGain_InterpGridRow(c->fineRow2[s], 0, width, gy, c->fineGrid2, st, rows, fy);
  }
}

void MergeRow(HdrFrontContext* c, i32 s, const Frames& f, const HdrWorkRect* rect, i32 y, i32 width, i32 height,
              i32 lumaPitch, i32 pitchU, i32 pitchV, i32 word, i32 rowOffset, bool first, u32* zA, u32* zB) {
  HdrMergeRowGeom g;
  HdrMerge_RowGeom(c, rect, y, lumaPitch, pitchU, &g);
  const Offsets off = RowOffsets(rect, y, lumaPitch, pitchU, pitchV);
  const bool fine = c->fineMapMode == 1;
  const bool expand = (y & 3) == 0 || first;
  if (!fine) {
    if (expand) {
      HdrMerge_ExpandWeights32(c, s, rect, &g, zA, zB);
      HdrMerge_ExpandCorr32(c, s, rect, &g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR2 | HDRM_CORR3);
    }
    // The highlight offset row on every row, guard or not (the kernels read
    // it); the guard scales the chroma offsets in place, so they are made
    // afresh on every row it runs on and each row is attenuated once.
    HdrMerge_ExpandCorr32(c, s, rect, &g, c->guardEnabled ? (HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3) : HDRM_CORR1);
    if (c->guardEnabled) Guard(c, s, f, y, height, lumaPitch, pitchU, pitchV);
  } else {
    if (expand) {
      HdrMerge_ExpandWeights32(c, s, rect, &g, zA, zB);
      HdrMerge_ExpandCorr32(c, s, rect, &g, HDRM_HIGHLIGHT);
    }
    FineRefRows(c, s, y, width, expand);
  }
  u16* gain = c->gainRow[s];
  HdrCurve_Nop(0, y - rowOffset, width, lumaPitch, gain, nullptr, HdrMerge_GainGridRow(c, y, height), c->gainGridLut,
               c->expShift, 8);
  HdrMerge_FillGainRow(c, gain, c->iRowWidth + HDRM_ROW_SPARE, rect, y, height, first ? 1 : 0);

  const i32 r = y - rect->top;
  u8* oY = c->outLuma + (ptrdiff_t)r * lumaPitch;
  u8* oU = c->outChroma + (ptrdiff_t)(r >> 1) * pitchU;
  u8* oV = c->outChromaV + (ptrdiff_t)(r >> 1) * pitchV;
  const u16* tone = fine ? c->fineToneLut : c->toneLut;
  if (*zA && *zB) {
    HdrGain_MergeRow1_601(c, y, rect, lumaPitch, f.luma, f.u, f.v, tone, c->expShift, off.luma, off.u, off.v,
                          c->corrRows[s], c->highlightRow[s], gain, c->lumaOutTable, word, c->chromaOutTable, oY, oU,
                          oV, c->fineRow0[s], c->fineRow1[s], c->fineRow2[s]);
  } else if (*zA || *zB) {
    HdrGain_MergeRow2_601(c, y, rect, g.gyW, g.fyW, c->warpGridStride, c->warpPosX, c->warpPosY, c->warpSlopeX,
                          c->warpSlopeY, lumaPitch, pitchU, pitchV, f.luma, f.u, f.v, tone, c->expShift, off.luma,
                          off.u, off.v, g.gy32, g.stride32, g.fy32, c->warpRow[s], c->corrRows[s], c->weightRowRef[s],
                          c->weightRowA[s], c->weightRowB[s], c->highlightRow[s], *zB ? 1 : 0, s, gain,
                          c->lumaOutTable, word, c->chromaOutTable, oY, oU, oV);
  } else {
    HdrGain_MergeRow3_601(c, y, rect, g.gyW, g.fyW, c->warpGridStride, c->warpPosX, c->warpPosY, c->warpSlopeX,
                          c->warpSlopeY, lumaPitch, pitchU, pitchV, f.luma, f.u, f.v, tone, c->expShift, off.luma,
                          off.u, off.v, g.gy32, g.stride32, g.fy32, c->warpRow[s], c->corrRows[s], c->weightRowRef[s],
                          c->weightRowA[s], c->weightRowB[s], c->highlightRow[s], s, gain, c->lumaOutTable, word,
                          c->chromaOutTable, oY, oU, oV);
  }
}

// Where the 16-bit rows go.
enum Placement { kUnsplit, kDirect, kRing };

Placement PlacementOf(const HdrFrontContext* c, const HdrWorkRect* rect) {
  if (!c->resultLumaOdd) return kUnsplit;
  // The split scheme needs 128 rows in job 0 and 256 in job 1, split on an
  // even row; other rectangles and splits write the parity planes directly
  // (the band save would otherwise copy rows above the rectangle or
  // overwrite finished rows with unfilled first-block rows).
  const i32 split = c->iBandRowLimit;
  if (rect->height < HDRM_SPLIT_MIN_ROWS || split < HDRM_RING_ROWS || (split & 1) != 0 ||
      rect->height - split < 2 * HDRM_RING_ROWS)
    return kDirect;
  return kRing;
}

bool ResultBuffers(const HdrFrontContext* c, i32 s, Placement p, bool firstBlock) {
  if (!c->resultLumaEven || !c->resultChromaEven || !c->resultChromaVEven) return false;
  if (p == kUnsplit) return true;
  if (!c->resultChromaOdd || !c->resultChromaVOdd) return false;
  if (p == kDirect) return true;
  if (!c->ringLuma[s] || !c->ringChroma[s] || !c->ringChromaV[s]) return false;
  return !firstBlock || (c->firstBlockLuma && c->firstBlockChroma && c->firstBlockChromaV);
}

struct Pitches {
  i32 luma, u, v;
};

u16* LumaPlane(const HdrFrontContext* c, i32 y) { return (y & 1) ? c->resultLumaOdd : c->resultLumaEven; }
// Rows with y & 3 = 0 or 1 share an even chroma row, rows 2 and 3 an odd one.
u16* UPlane(const HdrFrontContext* c, i32 y) { return (y & 3) < 2 ? c->resultChromaEven : c->resultChromaOdd; }
u16* VPlane(const HdrFrontContext* c, i32 y) { return (y & 3) < 2 ? c->resultChromaVEven : c->resultChromaVOdd; }

// Row r (absolute row y) into the parity planes: luma always, chroma from
// the odd row of a pair.
void Place(const HdrFrontContext* c, const Pitches& p, i32 y, i32 r, const u16* srcY, const u16* srcU,
           const u16* srcV) {
  memcpy(LumaPlane(c, y) + (ptrdiff_t)(r >> 1) * p.luma, srcY, (size_t)p.luma * 2);
  if (y & 1) {
    memcpy(UPlane(c, y) + (ptrdiff_t)(r >> 2) * p.u, srcU, (size_t)p.u * 2);
    memcpy(VPlane(c, y) + (ptrdiff_t)(r >> 2) * p.v, srcV, (size_t)p.v * 2);
  }
}

// Ring row of relative row r (chroma: the pair's row).
struct RingRows {
  u16 *y, *u, *v;
};
RingRows RingAt(const HdrFrontContext* c, i32 s, const Pitches& p, i32 r) {
  return RingRows{c->ringLuma[s] + (ptrdiff_t)(r & 127) * p.luma, c->ringChroma[s] + (ptrdiff_t)((r & 127) >> 1) * p.u,
                  c->ringChromaV[s] + (ptrdiff_t)((r & 127) >> 1) * p.v};
}

// Output rows of relative row r for the 16-bit worker.
RingRows OutRows(const HdrFrontContext* c, i32 s, Placement pl, const Pitches& p, i32 y, i32 r) {
  if (pl == kUnsplit)
    return RingRows{c->resultLumaEven + (ptrdiff_t)r * p.luma, c->resultChromaEven + (ptrdiff_t)(r >> 1) * p.u,
                    c->resultChromaVEven + (ptrdiff_t)(r >> 1) * p.v};
  if (pl == kDirect)
    return RingRows{LumaPlane(c, y) + (ptrdiff_t)(r >> 1) * p.luma, UPlane(c, y) + (ptrdiff_t)(r >> 2) * p.u,
                    VPlane(c, y) + (ptrdiff_t)(r >> 2) * p.v};
  // Ring: the chroma of an even row goes to the scratch row 64, the odd
  // row's (written last) is kept.
  const i32 cr = (y & 1) ? ((r & 127) >> 1) : 64;
  return RingRows{c->ringLuma[s] + (ptrdiff_t)(r & 127) * p.luma, c->ringChroma[s] + (ptrdiff_t)cr * p.u,
                  c->ringChromaV[s] + (ptrdiff_t)cr * p.v};
}

// One 16-bit row with slot s. The grids are expanded on even rows (and a
// job's first row); odd rows use what the even row left, guard included.
// The highlight and correction rows are expanded whether or not the guard
// runs (the kernels read them).
void ApplyRow(HdrFrontContext* c, i32 s, const Frames& f, const HdrWorkRect* rect, i32 y, i32 height,
              const Pitches& p, bool first, const RingRows& out, u32* zA, u32* zB) {
  HdrMergeRowGeom g;
  HdrMerge_RowGeom(c, rect, y, p.luma, p.u, &g);
  const Offsets off = RowOffsets(rect, y, p.luma, p.u, p.v);
  if ((y & 1) == 0 || first) {
    HdrMerge_ExpandWeights32(c, s, rect, &g, zA, zB);
    HdrMerge_ExpandCorr32(c, s, rect, &g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3);
    if (c->guardEnabled) Guard(c, s, f, y, height, p.luma, p.u, p.v);
  }
  if (*zA && *zB) {
    HdrGain_ApplyRow1_601(c, y, rect, f.luma, f.u, f.v, c->toneLut, c->expShift, off.luma, off.u, off.v, out.y, out.u,
                          out.v, c->corrRows[s], c->highlightRow[s]);
  } else if (*zA || *zB) {
    HdrGain_ApplyRow2_601(c, y, rect, g.gyW, g.fyW, c->warpGridStride, c->warpPosX, c->warpPosY, c->warpSlopeX,
                          c->warpSlopeY, p.luma, p.u, p.v, f.luma, f.u, f.v, c->toneLut, c->expShift, off.luma, off.u,
                          off.v, g.gy32, g.stride32, out.y, out.u, out.v, c->warpRow[s], c->corrRows[s],
                          c->weightRowRef[s], c->weightRowA[s], c->weightRowB[s], c->highlightRow[s], *zB ? 1 : 0, s);
  } else {
    HdrGain_ApplyRow3_601(c, y, rect, g.gyW, g.fyW, c->warpGridStride, c->warpPosX, c->warpPosY, c->warpSlopeX,
                          c->warpSlopeY, p.luma, p.u, p.v, f.luma, f.u, f.v, c->toneLut, c->expShift, off.luma, off.u,
                          off.v, g.gy32, g.stride32, out.y, out.u, out.v, c->warpRow[s], c->corrRows[s],
                          c->weightRowRef[s], c->weightRowA[s], c->weightRowB[s], c->highlightRow[s], s);
  }
}

i32 Absolute(i32 v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

void HdrGain_ColourGuard601(const HdrFrontContext* ctx, const i16* hlRow, i32 y, const u8* lumaA, const u8* refLuma,
                            const u8* uA, const u8* vA, const u8* uRef, const u8* vRef, i32 unused0, i32 unused1,
                            i16* oH, i16* oU, i16* oV) {
  (void)refLuma;
  (void)unused0;
  (void)unused1;
  const i32 top = ctx->iValidTop, h = ctx->iValidHeight;
  const i32 shY = ctx->aiShift[0][1];
  if (y < top + shY || y > top + h - Absolute(shY)) return;
  const i32 left = ctx->iValidLeft, right = ctx->iValidLeft + ctx->iValidWidth;
  // lumaA, uA and vA are frame A's rows moved by the alignment shift: a
  // group is read only where its moved columns lie inside frame A.
  const i32 sx = ctx->aiShift[0][0];
  const i32 fw = ctx->iSrcWidth, cw = (ctx->iSrcWidth + 1) >> 1;
  auto dist = [](i32 c) { return c > 128 ? c - 128 : 128 - c; };
  for (i32 x = left; x < right; x += 4) {
    const i32 hw = hlRow[x];
    if (hw == 0) continue;
    const i32 c = x >> 1;
    if (fw > 0 && (x - sx < 0 || x - sx + 3 >= fw || c - (sx >> 1) < 0 || c - (sx >> 1) >= cw)) continue;
    const i32 sR = dist(uRef[c]) + dist(vRef[c]);
    const i32 sA = dist(uA[c]) + dist(vA[c]);
    i16* cs[4] = {&oU[x], &oV[x], &oU[x + 2], &oV[x + 2]};
    if (sA <= 31 && sR < 8) {
      const i32 f = sR + (sA >> 2);
      for (i16* o : cs) *o = (i16)((f * *o) >> 4);
    } else if (sR >= 33 && sR <= 64) {
      for (i16* o : cs) *o = (i16)(((64 - sR) * *o) >> 5);
    } else {
      for (i16* o : cs) *o = 0;
    }
    for (i32 k = 0; k < 4; ++k) {
      const i32 rem = 256 - lumaA[x + k];
      if (rem < 16) oH[x + k] = (i16)((rem * oH[x + k]) >> 4);
    }
    for (i16* o : cs) *o = (i16)((*o * hw) >> 8);
  }
}

i32 HdrGain_Merge601(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 width, i32 height,
                     i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3], i32 pitchV, const HdrWorkRect* rect,
                     const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 word) {
  (void)gains;
  (void)alignShift;
  const i32 s = (i32)job->index;
  if (HdrMerge_CheckSlot(ctx, s) != HDRF_OK) return HDRF_ERR_NOMEM;
  const Frames f = Order(ctx, luma, u, v);
  if (!WorkBuffers(ctx, s, f) || !ctx->gainRow[s] || !ctx->outLuma || !ctx->outChroma || !ctx->outChromaV ||
      !ctx->lumaOutTable || !ctx->chromaOutTable || (ctx->fineMapMode == 1 && !FineBuffers(ctx, s)))
    return HDRF_ERR_NOMEM;
  if (job->firstRow >= job->endRow) return HDRF_OK;
  u32 zA = 1, zB = 1;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    if (callback && job->index == 0 && (y & 31) == 0) {
      const i32 p = (i32)ctx->uProgress + (75 * (y - job->firstRow)) / (job->endRow - job->firstRow);
      if (callback((u32)p, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
    }
    MergeRow(ctx, s, f, rect, y, width, height, lumaPitch, pitchU, pitchV, word, job->offset, y == job->firstRow, &zA,
             &zB);
  }
  return HDRF_OK;
}

i32 HdrGain_Apply601(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                     i32 height, i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3], i32 pitchV,
                     const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift, HdrProgressFn callback,
                     void* user) {
  (void)frameCount;
  (void)width;
  (void)gains;
  (void)alignShift;
  const i32 s = (i32)job->index;
  if (HdrMerge_CheckSlot(ctx, s) != HDRF_OK || !ctx->toneLut) return HDRF_ERR_NOMEM;
  const Frames f = Order(ctx, luma, u, v);
  const Placement pl = PlacementOf(ctx, rect);
  if (!WorkBuffers(ctx, s, f) || !ResultBuffers(ctx, s, pl, job->index >= 1)) return HDRF_ERR_NOMEM;
  if (job->firstRow >= job->endRow) return HDRF_OK;
  const Pitches p{lumaPitch, pitchU, pitchV};
  u32 zA = 1, zB = 1;
  const i32 off = job->offset;
  const i32 split = ctx->iBandRowLimit;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    const i32 r = y - rect->top;
    if (callback && (y & 31) == 0) {
      const i32 pr = (i32)ctx->uProgress + (split != 0 ? (50 * y) / split : 0);
      if (callback((u32)pr, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
    }
    const RingRows out = OutRows(ctx, s, pl, p, y, r);
    if (pl == kRing && r > off + 127) {
      // Move out what the ring rows still hold (row r - 128) before the
      // worker overwrites them.
      const RingRows ring = RingAt(ctx, s, p, r);
      if (job->index < 1 || r > off + 255) {
        Place(ctx, p, y, r - 128, ring.y, ring.u, ring.v);
      } else {
        const i32 b = r - off - 128;
        memcpy(ctx->firstBlockLuma + (ptrdiff_t)b * p.luma, ring.y, (size_t)p.luma * 2);
        memcpy(ctx->firstBlockChroma + (ptrdiff_t)(b >> 1) * p.u, ring.u, (size_t)p.u * 2);
        memcpy(ctx->firstBlockChromaV + (ptrdiff_t)(b >> 1) * p.v, ring.v, (size_t)p.v * 2);
      }
    }
    ApplyRow(ctx, s, f, rect, y, height, p, y == job->firstRow, out, &zA, &zB);
  }
  return HDRF_OK;
}

i32 HdrGain_SaveBandRows601(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                            i32 width, i32 height, i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3],
                            i32 pitchV, const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                            HdrProgressFn callback, void* user) {
  (void)job;
  (void)luma;
  (void)frameCount;
  (void)width;
  (void)height;
  (void)u;
  (void)v;
  (void)gains;
  (void)alignShift;
  if (callback && callback(ctx->uProgress, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
  // Direct and unsplit placements left nothing in the rings.
  if (PlacementOf(ctx, rect) != kRing) return HDRF_OK;
  if (!ResultBuffers(ctx, 0, kRing, false) || !ResultBuffers(ctx, 1, kRing, true)) return HDRF_ERR_NOMEM;
  const Pitches p{lumaPitch, pitchU, pitchV};
  const i32 top = rect->top, split = ctx->iBandRowLimit;
  auto fromRing = [&](i32 slot, i32 y0) {
    for (i32 y = y0; y < y0 + 128; ++y) {
      const RingRows ring = RingAt(ctx, slot, p, y - top);
      Place(ctx, p, y, y - top, ring.y, ring.u, ring.v);
    }
  };
  fromRing(0, top + split - 128);
  fromRing(1, top + rect->height - 128);
  for (i32 y = top + split; y < top + split + 128; ++y) {
    const i32 b = y - top - split;
    Place(ctx, p, y, y - top, ctx->firstBlockLuma + (ptrdiff_t)b * p.luma,
          ctx->firstBlockChroma + (ptrdiff_t)(b >> 1) * p.u, ctx->firstBlockChromaV + (ptrdiff_t)(b >> 1) * p.v);
  }
  return HDRF_OK;
}

i32 HdrGain_ApplyWhole601(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                          i32 height, i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3], i32 pitchV,
                          const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                          HdrProgressFn callback, void* user) {
  (void)job;
  (void)frameCount;
  (void)width;
  (void)gains;
  (void)alignShift;
  const i32 s = 0;
  if (HdrMerge_CheckSlot(ctx, s) != HDRF_OK || !ctx->toneLut) return HDRF_ERR_NOMEM;
  const Frames f = Order(ctx, luma, u, v);
  // No first block here: rows leave the ring 128 rows later whatever the
  // height, so the parity planes need no lower limit.
  const Placement pl = ctx->resultLumaOdd ? kRing : kUnsplit;
  if (!WorkBuffers(ctx, s, f) || !ResultBuffers(ctx, s, pl, false)) return HDRF_ERR_NOMEM;
  const Pitches p{lumaPitch, pitchU, pitchV};
  const i32 top = rect->top, h = rect->height;
  u32 zA = 1, zB = 1;
  for (i32 y = top; y < top + h; ++y) {
    const i32 r = y - top;
    if (callback && (y & 31) == 0) {
      const i32 pr = (i32)ctx->uProgress + (h != 0 ? (50 * y) / h : 0);
      if (callback((u32)pr, 0, user) == HDRF_STOPPED) return HDRF_STOPPED;
    }
    const RingRows out = OutRows(ctx, s, pl, p, y, r);
    if (pl == kRing && r >= 128) {
      const RingRows ring = RingAt(ctx, s, p, r);
      Place(ctx, p, y, r - 128, ring.y, ring.u, ring.v);
    }
    ApplyRow(ctx, s, f, rect, y, height, p, y == top, out, &zA, &zB);
  }
  if (pl == kRing) {
    // The rows still in the ring: the last 128, or every row of a lower
    // rectangle (never a row above it).
    for (i32 y = h > 128 ? top + h - 128 : top; y < top + h; ++y) {
      const RingRows ring = RingAt(ctx, s, p, y - top);
      Place(ctx, p, y, y - top, ring.y, ring.u, ring.v);
    }
  }
  return HDRF_OK;
}

i32 HdrMerge_Run16Bit601(HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width, i32 height,
                         i32 lumaPitch, u8* const u[3], i32 pitchU, u8* const v[3], i32 pitchV,
                         const HdrWorkRect* rect, HdrProgressFn callback, void* user) {
  return HdrMerge_Run16Bit(
      ctx, rect, luma && u && v, callback, user,
      [&](const HdrRowJob* j, HdrProgressFn cb, void* us) {
        return HdrGain_Apply601(j, ctx, luma, frameCount, width, height, lumaPitch, u, pitchU, v, pitchV, rect, nullptr,
                                nullptr, cb, us);
      },
      [&](const HdrRowJob* j) {
        return HdrGain_SaveBandRows601(j, ctx, luma, frameCount, width, height, lumaPitch, u, pitchU, v, pitchV, rect,
                                       nullptr, nullptr, callback, user);
      });
}

}  // extern "C"
