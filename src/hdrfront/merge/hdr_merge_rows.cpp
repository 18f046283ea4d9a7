// Row protocol shared by the merge families, and the 0x801/0x802 frame warp,
// colour guard, fine weight rows and chroma gain of pairs.
#include <string.h>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge.h"
#include "hdrgain/hdr_gain_grid.h"
#include "hdrgain/hdr_gain_rows.h"

namespace {

inline i32 Sat8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Together the offset, mask and shift define the alignment cells: a column belongs to cell (x +
// offset) >> shift, and rows follow the same rule. aiStageConst must be filled before a row
// function that uses these helpers runs.
inline i32 WarpOffset(const HdrFrontContext* c) { return c->aiStageConst[1]; }
inline i32 WarpCellMask(const HdrFrontContext* c) { return c->aiStageConst[2]; }
inline i32 WarpCellShift(const HdrFrontContext* c) { return c->aiStageConst[3]; }
// Turns a displacement into sixteenths of a pixel, while the whole shift turns it into pixels. For
// both fetch paths to agree, the whole shift has to be four larger.
inline i32 WarpFracShift(const HdrFrontContext* c) { return c->aiStageConst[4]; }
inline i32 WarpWholeShift(const HdrFrontContext* c) { return c->aiStageConst[5]; }

// A row that the absent frame's planes are never read for: zero weights and
// the one zero run [left, right).
void ZeroWeightRow(i16* row, u32* runs, i32* count, u32* allZero, i32 left, i32 right) {
  // Clears three columns beyond right, so the row must have room for them.
  for (i32 x = left; x < right + 3; ++x) row[x] = 0;
  runs[0] = (u32)left;
  runs[1] = (u32)right;
  *count = 2;
  *allZero = 1;
}

}  // namespace

extern "C" {

void HdrMerge_RowGeom(const HdrFrontContext* ctx, const HdrWorkRect* rect, i32 y, i32 lumaPitch, i32 chromaPitch,
                      HdrMergeRowGeom* g) {
  g->y = y;
  // Cells of 32 rows, moved by half a cell: row 100 gives 116, so grid row 3 with fraction 20.
  g->gy32 = (y + 16) >> 5;
  g->fy32 = (y + 16) & 31;
  g->stride32 = ctx->iGridCols + 2;
  // The warp grid has its own cell size and offset, so its row and fraction are derived apart from
  // the 32-row ones.
  const i32 s = y + WarpOffset(ctx);
  g->gyW = s >> WarpCellShift(ctx);
  g->fyW = s - (g->gyW << WarpCellShift(ctx));
  // Contains the left edge, so users add only the distance from rect->left.
  g->lumaOff = y * lumaPitch + rect->left;
  // Two luma rows share one chroma row. The column is not halved, because the two chroma
  // components are interleaved and a pair spans two bytes.
  g->chromaOff = rect->left + (y >> 1) * chromaPitch;
}

// The slot is checked first because it indexes the arrays listed below. A bad slot and a missing
// buffer return the same error.
i32 HdrMerge_CheckSlot(const HdrFrontContext* ctx, i32 slot) {
  if (slot < 0 || slot >= HDRF_SLOTS) return HDRF_ERR_NOMEM;
  const void* tone = ctx->fineMapMode ? (const void*)ctx->fineToneLut : (const void*)ctx->toneLut;
  // The highlight offset grid and both chroma offset grids are left out on purpose of the test:
  // HdrMerge_ExpandCorr32 writes zeros where one of them is null.
  const void* need[] = {ctx->corrGridAux,        ctx->shadowOffsetGridA,  ctx->corrRows[slot],
                        ctx->weightGridA,        ctx->weightGridB,        ctx->weightGridRef,
                        ctx->highlightGrid,      ctx->weightRowA[slot],   ctx->weightRowB[slot],
                        ctx->weightRowRef[slot], ctx->highlightRow[slot], tone,
                        ctx->warpRow[slot]};
  for (const void* p : need)
    if (!p) return HDRF_ERR_NOMEM;
  return HDRF_OK;
}

// Besides the weights this fills the run lists that the row workers cut the row by, so it must
// come before them for the same slot and row.
void HdrMerge_ExpandWeights32(HdrFrontContext* ctx, i32 slot, const HdrWorkRect* rect, const HdrMergeRowGeom* g,
                              u32* allZeroA, u32* allZeroB) {
  const i32 x0 = rect->left, x1 = rect->left + rect->width;
  HdrGain_InterpRowC32(ctx->weightRowRef[slot], x0, x1, g->gy32, ctx->weightGridRef, g->stride32, g->fy32);
  u32 n = 0;
  // A frame index at or past iFrameCount means that the frame is absent. It then gets one zero
  // run, which keeps the row workers from fetching its planes.
  if (ctx->frameSlotA < ctx->iFrameCount) {
    HdrGain_InterpRowC32Runs(ctx->weightRowA[slot], x0, x1, g->gy32, ctx->weightGridA, g->stride32, g->fy32,
                             allZeroA, ctx->runsA[slot], &n);
    ctx->runCountA[slot] = (i32)n;
  } else {
    ZeroWeightRow(ctx->weightRowA[slot], ctx->runsA[slot], &ctx->runCountA[slot], allZeroA, x0, x1);
  }
  if (ctx->frameSlotB < ctx->iFrameCount) {
    HdrGain_InterpRowC32Runs(ctx->weightRowB[slot], x0, x1, g->gy32, ctx->weightGridB, g->stride32, g->fy32,
                             allZeroB, ctx->runsB[slot], &n);
    ctx->runCountB[slot] = (i32)n;
  } else {
    ZeroWeightRow(ctx->weightRowB[slot], ctx->runsB[slot], &ctx->runCountB[slot], allZeroB, x0, x1);
  }
}

// Bit k of which selects entry k of both arrays below: 0x1E expands all but the first row, 0x10
// the highlight weights alone.
void HdrMerge_ExpandCorr32(HdrFrontContext* ctx, i32 slot, const HdrWorkRect* rect, const HdrMergeRowGeom* g,
                           u32 which) {
  const i32 x0 = rect->left, x1 = rect->left + rect->width;
  const i32 len = ctx->iRowWidth;
  const i16* grids[5] = {ctx->shadowOffsetGridA, ctx->highlightOffsetGrid, ctx->chromaOffsetGrid0,
                         ctx->chromaOffsetGrid1, ctx->highlightGrid};
  i16* rows[5] = {ctx->corrRows[slot], ctx->corrRows[slot] + len, ctx->corrRows[slot] + 2 * len,
                  ctx->corrRows[slot] + 3 * len, ctx->highlightRow[slot]};
  for (i32 k = 0; k < 5; ++k) {
    if (!(which & (1u << k))) continue;
    // A missing grid gives zeros, so that the kernels do not read what an earlier row left in the
    // slot.
    if (grids[k])
      HdrGain_InterpRowC32(rows[k], x0, x1, g->gy32, grids[k], g->stride32, g->fy32);
    else
      memset(rows[k] + x0, 0, (size_t)(x1 - x0) * sizeof(i16));
  }
}

// Returns null without a grid. Otherwise the row is the one at or below y, for example with height
// 480: row 16 gives 2, row 17 gives 3, and row 470 the last one.
const i16* HdrMerge_GainGridRow(const HdrFrontContext* ctx, i32 y, i32 height) {
  if (!ctx->gainGrid || ctx->gainGridRows < 1) return nullptr;
  i32 r;
  if ((y & 7) == 0)
    r = y >> 3;
  else if (y < height - 16)
    r = (y >> 3) + 1;
  else
    r = ctx->gainGridRows - 1;
  // Keeps negative rows and rows past the grid on its edge; the index is widened before the
  // multiplication.
  r = Clamp(r, 0, ctx->gainGridRows - 1);
  return ctx->gainGrid + (ptrdiff_t)r * ctx->gainGridStride;
}

// buf holds state between calls, so rows have to be passed in order with the same buffer. fresh
// marks the first row of a walk that starts below row 0.
void HdrMerge_FillGainRow(const HdrFrontContext* ctx, u16* buf, i32 span, const HdrWorkRect* rect, i32 y,
                          i32 height, i32 fresh) {
  const i32 w = rect->left + rect->width;
  // Without a grid or table the gain is neutral; the fill runs three columns past the right edge,
  // as far as span allows.
  if (!ctx->gainGrid || !ctx->gainGridLut || ctx->gainGridRows < 1) {
    for (i32 x = 0; x < w + 3 && x < span; ++x) buf[x] = HDRM_GAIN_ONE;
    return;
  }
  (void)span;
  const u16* lut = ctx->gainGridLut;
  if (fresh && y > 0) {
    // The state a continuous walk leaves at a multiple of 4: the middle row
    // holds the grid row that row y - 3 expanded, the last row a copy of it.
    const u16* g = (const u16*)HdrMerge_GainGridRow(ctx, y - 3, height);
    HdrGain_UpsampleRow4x(0, 0, w, buf, g, lut);
    HdrGain_UpsampleRow4x(0, 1, w, buf, g, lut);
  }
  // The grid row cannot be null here, as the test at the top has already covered the cases that
  // return it.
  HdrGain_UpsampleRow4x(0, y, w, buf, (const u16*)HdrMerge_GainGridRow(ctx, y, height), lut);
}

// Merges two alternating run lists, each starting with a zero run, into segments of constant
// state. bounds gets one entry more than the returned count, so the last segment has an end too.
i32 HdrMerge_BuildSegments(const u32* runsA, i32 countA, const u32* runsB, i32 countB, i32 left, i32 right,
                           u32* bounds, u32* states) {
  bounds[0] = (u32)left;
  states[0] = 0;
  // i and j point at the next boundary of each list. An odd index means that the list is now in a
  // zero run and turns non-zero at that boundary.
  i32 k = 1, i = 1, j = 1;
  while (i < countA - 1 || j < countB - 1) {
    // A list that is used up keeps its end column, so the other list's
    // boundaries come first.
    const u32 a = i < countA - 1 ? runsA[i] : 0xFFFFFFFFu;
    // The largest u32 stands for a finished list and loses each comparison with a real column.
    const u32 b = j < countB - 1 ? runsB[j] : 0xFFFFFFFFu;
    // On a tie A's boundary goes first and B's follows at the same column, leaving an empty
    // segment between. A {0, 64, 640} and B {0, 64, 128, 640} give bounds 0, 64, 64, 128, 640 with
    // states 0, 1, 3, 1.
    if (a > b) {
      bounds[k] = b;
      states[k] = (j & 1) ? ((i & 1) ? 2u : 3u) : ((i & 1) ? 0u : 1u);
      ++j;
    } else {
      bounds[k] = a;
      states[k] = (i & 1) ? ((j & 1) ? 1u : 3u) : ((j & 1) ? 0u : 2u);
      ++i;
    }
    ++k;
  }
  // k is now countA + countB - 3 when both lists have at least two entries, which sets the room
  // the two arrays need.
  bounds[k] = (u32)right;
  return k;
}

// The meaning of w depends on the state: (A, B, reference) for 3, (A, reference) for 1, (B,
// reference) for 2. The weights are moved between these orders so that the fusion continues
// smoothly across a segment boundary.
void HdrMerge_CarryWeights(HdrFuseState* st, i32 prev, i32 next) {
  i32* w = st->w;
  if (prev < 0) {
    if (next == 3) {
      // A third each of 32768, rounded down.
      w[0] = w[1] = w[2] = 10922;
    } else if (next == 1 || next == 2) {
      w[0] = w[1] = 16383;
      w[2] = 10922;
    } else {
      w[0] = w[1] = 0;
      w[2] = HDRM_Q15_ONE;
    }
    return;
  }
  // Into the three-frame order (A, B, reference) ...
  switch (prev) {
    case 0: w[0] = 0; w[1] = 0; w[2] = HDRM_Q15_ONE; break;
    case 1: w[2] = w[1]; w[1] = 0; break;
    // The reference must move out of w[1] before B moves in. Going from 2 to 3, {12000, 20768}
    // becomes {0, 12000, 20768}.
    case 2: w[2] = w[1]; w[1] = w[0]; w[0] = 0; break;
    default: break;
  }
  // ... then into the order of the new state.
  switch (next) {
    case 0: w[0] = 0; w[1] = 0; w[2] = HDRM_Q15_ONE; break;
    // Frame B's weight is dropped and not shared out: {10000, 8000, 14768} becomes {10000, 14768}.
    case 1: w[1] = w[2]; break;
    case 2: w[0] = w[1]; w[1] = w[2]; break;
    default: break;
  }
}

// Has to cut where the cell column in HdrMerge_PieceWarp changes, since one step is used for a
// whole piece. That works when the offset is half a cell.
i32 HdrMerge_PieceEnd(const HdrFrontContext* ctx, i32 x, i32 segEnd) {
  const i32 off = WarpOffset(ctx);
  const i32 u = x + off;
  const i32 c = u & ~WarpCellMask(ctx);
  // With offset 16 and mask 15, x = 20 gives c = 32 and the end 48. x = 40 gives c = 48, which
  // already has the offset bit set and is itself the end.
  const i32 o = (c & off) ? 0 : off;
  const i32 e = c + o;
  return e < segEnd ? e : segEnd;
}

// Interpolates between two grid rows: across the cell by slope times fx, down it by fyW. The
// results stay multiplied by the cell size, which avoids a division and its rounding.
void HdrMerge_PieceWarp(const HdrFrontContext* ctx, const i32* bx, const i32* by, const i32* sx, const i32* sy,
                        i32 stride, i32 gyW, i32 fyW, i32 x0, HdrWarpStep* out) {
  const i32 s = WarpCellShift(ctx);
  const i32 u = x0 + WarpOffset(ctx);
  const i32 col = u >> s;
  const i32 fx = u - (col << s);
  // The grid needs a row after gyW, even when fyW is 0.
  const i32 idx = gyW * stride + col, idx2 = idx + stride;
  // 32-bit wrap-around arithmetic, as the displacement format defines it.
  auto at = [&](const i32* b, const i32* sl, i32 k) -> u32 { return (u32)b[k] + (u32)sl[k] * (u32)fx; };
  const u32 x1 = at(bx, sx, idx), x2 = at(bx, sx, idx2);
  const u32 y1 = at(by, sy, idx), y2 = at(by, sy, idx2);
  // With s = 5, x1 = 100, x2 = 164 and fyW = 8 this is 3200 + 512 = 3712, which is 116 times 32.
  out->X = (i32)((x1 << s) + (x2 - x1) * (u32)fyW);
  out->Y = (i32)((y1 << s) + (y2 - y1) * (u32)fyW);
  // The slopes are per column; the factor 4 makes them steps per group of four, as
  // HdrGain_WarpGroup801 advances.
  out->dX = (i32)((((u32)sx[idx] * 4u) << s) + ((u32)sx[idx2] - (u32)sx[idx]) * 4u * (u32)fyW);
  out->dY = (i32)((((u32)sy[idx] * 4u) << s) + ((u32)sy[idx2] - (u32)sy[idx]) * 4u * (u32)fyW);
}

// One OR checks the low 16 bits of both displacements: 0x30000 passes, 0x30008 does not.
i32 HdrMerge_IsWholeShift(const HdrWarpStep* s) { return s->dX == 0 && s->dY == 0 && ((s->X | s->Y) & 0xFFFF) == 0; }

// Luma is interpolated in both directions, chroma is copied from the nearest pair. Groups are
// written whole, even if x1 falls inside the last one.
void HdrGain_WarpGroup801(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                          i32 y, i32 x1, i32 pitch, const u8* luma, const u8* chroma, const u8* refLuma,
                          const u8* refChroma, i16* out) {
  (void)refLuma;
  (void)refChroma;
  const i32 fs = WarpFracShift(ctx);
  for (i32 x = x0; x < x1; x += 4, out += HDRM_WARP_GROUP) {
    // The displacement is subtracted, in sixteenths: x = 10 with X >> fs = 24 gives 136, so source
    // column 8 and fraction 8. Shift and mask also split negative positions correctly.
    const i32 xs = 16 * x - (X >> fs), ys = 16 * y - (Y >> fs);
    const i32 fx = xs & 15, fy = ys & 15;
    i32 ix = xs >> 4, iy = ys >> 4;
    // Interpolating four pixels reads column ix + 4, so ix may reach limitX - 5 at most; in the
    // same way iy leaves one row for q.
    ix = ix < 0 ? 0 : (ix >= limitX - 4 ? limitX - 5 : ix);
    iy = iy < 0 ? 0 : (iy >= limitY - 1 ? limitY - 2 : iy);
    const u8* p = luma + (ptrdiff_t)iy * pitch;
    const u8* q = p + pitch;
    for (i32 k = 0; k < 4; ++k) {
      const i32 a = p[ix + k], b = p[ix + k + 1], c = q[ix + k], d = q[ix + k + 1];
      const i32 T = 16 * a + (b - a) * fx, B = 16 * c + (d - c) * fx;
      // Both weights are out of 16, hence the shift by 8.
      out[2 * k] = (i16)((16 * T + (B - T) * fy) >> 8);
    }
    // Rounding to an even column keeps the two components of each pair in their order.
    const u8* cr = chroma + (ptrdiff_t)(iy >> 1) * pitch + ((ix + 1) & ~1);
    for (i32 k = 0; k < 4; ++k) out[2 * k + 1] = cr[k];
    X += dX;
    Y += dY;
  }
}

// Copies groups that lie inside the frame. Where the shift leads outside, luma is rebuilt from the
// reference's detail plus the local level difference, which avoids smeared edge pixels.
void HdrGain_ShiftGroup801(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                           i32 y, i32 x1, i32 pitch, const u8* luma, const u8* chroma, const u8* refLuma,
                           const u8* refChroma, i16* out) {
  (void)dX;
  (void)dY;
  (void)refChroma;
  const i32 ws = WarpWholeShift(ctx);
  const i32 dx = X >> ws, dy = Y >> ws;
  i32 sy = y - dy;
  bool inRange = true;
  if (sy < 0) {
    sy = 0;
    inRange = false;
  } else if (sy > limitY - 1) {
    sy = limitY - 1;
    inRange = false;
  }
  const u8* src = luma + (ptrdiff_t)sy * pitch;
  const u8* crow = chroma + (ptrdiff_t)(sy >> 1) * pitch;
  // The reference rows of the level match: row sy + dy is row y unless the
  // source row was limited.
  const i32 ry = Clamp(sy + dy, 0, limitY - 1);
  const u8* refSrc = refLuma + (ptrdiff_t)ry * pitch;
  const u8* refRow = refLuma + (ptrdiff_t)y * pitch;
  for (i32 x = x0; x < x1; x += 4, out += HDRM_WARP_GROUP) {
    i32 sx = x - dx;
    i32 cc;
    // Four source pixels must fit, so the last column that can be copied from is limitX - 4.
    if (inRange && sx >= 0 && sx < limitX - 3) {
      cc = (sx + 1) & ~1;
      for (i32 k = 0; k < 4; ++k) out[2 * k] = src[sx + k];
    } else {
      if (sx < 0) {
        sx = 0;
        cc = 0;
      } else if (sx >= limitX - 3) {
        sx = limitX - 4;
        cc = (limitX - 3) & ~1;
      } else {
        cc = (sx + 1) & ~1;
      }
      // The reference's block at the matching position, limited to the
      // frame so that no index leaves the rows.
      const i32 rx = Clamp(sx + dx, 0, limitX - 4);
      i32 sum = 0;
      for (i32 k = 0; k < 4; ++k) sum += (i32)src[sx + k] - (i32)refSrc[rx + k];
      // Mean difference between the frame's edge block and the matching reference block, rounded
      // down.
      const i32 m = sum >> 2;
      // A sum of 32 gives m = 8, so a reference pixel of 100 becomes 108 and one of 250 becomes
      // 255.
      for (i32 k = 0; k < 4; ++k) out[2 * k] = (i16)Sat8(refRow[x + k] + m);
    }
    // Chroma comes from the frame itself in both branches, so its four reads are held inside the
    // row here.
    cc = Clamp(cc, 0, limitX - 4);
    for (i32 k = 0; k < 4; ++k) out[2 * k + 1] = crow[cc + k];
  }
}

// Weakens the highlight and chroma offsets in place, four columns at a time, so it may run only
// once per expanded row.
void HdrGain_ColourGuard801(const HdrFrontContext* ctx, const i16* hlRow, i32 y, const u8* lumaA, const u8* refLuma,
                            const u8* chromaA, const u8* refChroma, i32 unused0, i32 unused1, i16* oH, i16* oU,
                            i16* oV) {
  (void)refLuma;
  (void)unused0;
  (void)unused1;
  const i32 top = ctx->iValidTop, h = ctx->iValidHeight;
  // The first four and last four valid rows keep their offsets unchanged.
  if (!(top + 3 < y && y < top + h - 4)) return;
  const i32 left = ctx->iValidLeft, right = ctx->iValidLeft + ctx->iValidWidth;
  // lumaA and chromaA are frame A's rows moved by the alignment shift: a
  // group is read only where its shifted columns lie inside frame A.
  const i32 sx = ctx->aiShift[0][0];
  const i32 fw = ctx->iSrcWidth;
  for (i32 x = left; x < right; x += 4) {
    // The group's first highlight weight stands for all four columns. Zero leaves the offsets as
    // they are, not cleared.
    const i32 hw = hlRow[x];
    if (hw == 0) continue;
    if (fw > 0 && (x - sx < 0 || x - sx + 3 >= fw)) continue;
    // Distance of the pair from neutral 128, both components added up.
    const i32 sR = (refChroma[x] > 128 ? refChroma[x] - 128 : 128 - refChroma[x]) +
                   (refChroma[x + 1] > 128 ? refChroma[x + 1] - 128 : 128 - refChroma[x + 1]);
    const i32 sA = (chromaA[x] > 128 ? chromaA[x] - 128 : 128 - chromaA[x]) +
                   (chromaA[x + 1] > 128 ? chromaA[x + 1] - 128 : 128 - chromaA[x + 1]);
    i16* cs[4] = {&oU[x], &oV[x], &oU[x + 2], &oV[x + 2]};
    // Both frames are nearly grey. f is at most 7 + 7 = 14, so the offset always shrinks; sR 4 and
    // sA 16 give 8, which is one half.
    if (sA <= 31 && sR < 8) {
      const i32 f = sR + (sA >> 2);
      for (i16* c : cs) *c = (i16)((f * *c) >> 4);
    } else if (sR >= 33 && sR <= 64) {
      // Fades from 31/32 at sR = 33 down to zero at 64, whatever frame A's colour is.
      for (i16* c : cs) *c = (i16)(((64 - sR) * *c) >> 5);
    } else {
      for (i16* c : cs) *c = 0;
    }
    for (i32 k = 0; k < 4; ++k) {
      // Acts on frame A luma above 240: 248 halves the offset and 255 leaves a sixteenth.
      const i32 r = 256 - lumaA[x + k];
      if (r < 16) oH[x + k] = (i16)((r * oH[x + k]) >> 4);
    }
    for (i16* c : cs) *c = (i16)((*c * hw) >> 8);
  }
}

// The pixels come from HdrGain_UpsampleRow16; the runs are found per grid cell from the same map,
// which is cheaper than testing each column.
void HdrGain_UpsampleRow16Runs(i16* out, i32 x0, i32 x1, i32 gy, i32 fy, const i16* map, i32 mapW, i32 mapH,
                               i32 mapPitch, i32 shift, u32* allZero, u32* runs, u32* runCount) {
  *allZero = 1;
  runs[0] = (u32)x0;
  *runCount = 1;
  if (shift == 0) {
    const i16* m = map + (ptrdiff_t)gy * mapPitch;
    for (i32 x = x0; x < x1; ++x) out[x] = m[x];
    return;
  }
  // Unusable sizes give one zero run over the row, and out is not written.
  if (x1 <= x0 || shift < 0 || shift > 15 || mapW < 2 || mapH < 1) {
    runs[(*runCount)++] = (u32)x1;
    return;
  }
  HdrGain_UpsampleRow16(out, x0, x1, gy, fy, map, mapW, mapH, mapPitch, shift);
  i32 ur, lr;
  if (gy <= 0) {
    ur = lr = 0;
  } else if (gy < mapH - 1) {
    ur = gy - 1;
    lr = gy;
  } else {
    ur = lr = mapH - 1;
  }
  const i16* U = map + (ptrdiff_t)ur * mapPitch;
  const i16* L = map + (ptrdiff_t)lr * mapPitch;
  const i32 f = 1 << shift;
  // Cells need a right neighbour, so they end at the last grid column: 21 columns with shift 4 end
  // at 320.
  const i32 limit = (mapW - 1) * f;
  const i32 E = limit < x1 ? limit : x1;
  bool zeroState = true;
  // Adds a boundary only on a change. A first cell that is non-zero repeats x0 and so leaves an
  // empty zero run, which keeps the odd runs non-zero.
  auto mark = [&](i32 col, bool zero) {
    if (zero != zeroState) {
      runs[(*runCount)++] = (u32)col;
      zeroState = zero;
    }
    if (!zero) *allZero = 0;
  };
  for (i32 x = x0; x < E;) {
    const i32 gx = x >> shift;
    i32 end = (gx + 1) << shift;
    if (end > E) end = E;
    const i32 u0 = U[gx], u1 = U[gx + 1], l0 = L[gx], l1 = L[gx + 1];
    // Start value T f + (B - T) fy at fx = 0, increment per column from the
    // two slopes: both zero means the cell is written as zeros.
    const i32 T = u0 * f, B = l0 * f;
    const i32 v0 = T * f + (B - T) * fy;
    const i32 inc = (u1 - u0) * f + ((l1 - l0) - (u1 - u0)) * fy;
    // The start value alone is not enough: corners 0 and 1 with f = 16 start at 0 but rise by 16
    // per column.
    const bool zero = v0 == 0 && inc == 0;
    mark(x, zero);
    x = end;
  }
  // Columns [E, x1) repeat column E - 1 and so belong to the last cell's
  // run; a row that lies wholly past E has no cell and takes its state from
  // its (constant) value, so non-zero weights are never listed as zero.
  if (E <= x0 && x0 < x1) mark(x0, out[x0] == 0);
  // Closes the last run, so the count is one more than the number of runs.
  runs[(*runCount)++] = (u32)x1;
}

namespace {
// Scales each chroma pair around neutral 128, with a gain taken from the luma of the pair's first
// column. x0 must be even, or the two factors would go to the wrong components.
void ChromaGainPairs(i32 x0, i32 x1, const u8* luma, u8* chroma, i32 shift, const u32* table, i32 k1, i32 k2) {
  for (i32 x = x0; x < x1; x += 2) {
    const i32 v = (i32)(table[luma[x]] >> 4);
    // With shift 7, v = 512 gives s = 0 and both gains 256, which changes nothing. v = 256 gives s
    // = 256, so k1 = 365 makes g1 = 347 and a value of 148 becomes 155.
    const i32 s = (((768 - v) * 128) >> shift) - 256;
    const i32 g1 = ((s * k1) >> 10) + 256, g2 = ((s * k2) >> 10) + 256;
    chroma[x] = (u8)Sat8((((chroma[x] - 128) * g1) >> 8) + 128);
    chroma[x + 1] = (u8)Sat8((((chroma[x + 1] - 128) * g2) >> 8) + 128);
  }
}
}  // namespace

void HdrGain_ChromaGainPairs801(i32 x0, i32 x1, const u8* luma, u8* chroma, i32 shift, const u32* table) {
  ChromaGainPairs(x0, x1, luma, chroma, shift, table, 365, 289);
}

// The same gains for the opposite order of components within a pair.
void HdrGain_ChromaGainPairsSwap801(i32 x0, i32 x1, const u8* luma, u8* chroma, i32 shift, const u32* table) {
  ChromaGainPairs(x0, x1, luma, chroma, shift, table, 289, 365);
}

}  // extern "C"
