// Band workers of the 0x801/0x802 merge: one image row cut into pieces of
// constant frame set and alignment cell, frames A and B warped into the warp
// row piece by piece, one pixel kernel per piece; 8-bit (merge) and 16-bit
// (result pass) forms.
#include "hdrfront/merge/hdr_merge.h"
#include "hdrgain/hdr_gain_grid.h"

namespace {

// The plane arrays are indexed 0 for frame A, 1 for frame B and 2 for the reference; the four
// displacement arrays hold A and B alone. They are kept as the caller's pointers, so a Row must
// not outlive the worker call that built it.
struct Row {
  HdrFrontContext* ctx;
  i32 y;
  const HdrWorkRect* rect;
  i32 gyW, fyW, stride;
  const i32* const* posX;
  const i32* const* posY;
  const i32* const* slopeX;
  const i32* const* slopeY;
  // The frame fetch steps both luma and chroma rows with this one pitch.
  i32 pitch;
  const u8* const* luma;
  const u8* const* chroma;
  i32 lumaOff, chromaOff;
  // A group of four columns takes 16 values; inside a frame's half, luma lies on the even
  // positions and chroma on the odd ones. Column 6 of the first half has its luma at 4 * 4 + 2 * 2
  // = 20.
  i16* warpRow;
  // Picks the run lists, fine rows and segment buffers in the context. The worker writes to some
  // of them, so rows processed at the same time need different slots.
  i32 slot;
};

// Fills frame f's (0 A, 1 B) half `half` of the warp row over [x0, x1).
void Fetch(const Row& r, i32 f, i32 half, i32 x0, i32 x1) {
  HdrWarpStep s;
  // Evaluated once, at x0, and then advanced linearly. That holds because a piece does not cross
  // an alignment cell, and the slopes are constant inside one.
  HdrMerge_PieceWarp(r.ctx, r.posX[f], r.posY[f], r.slopeX[f], r.slopeY[f], r.stride, r.gyW, r.fyW, x0, &s);
  // Absolute right and bottom edges, not sizes; the fetch limits its source positions with them.
  const i32 limitX = r.rect->left + r.rect->width, limitY = r.rect->top + r.rect->height;
  // This hits the start of a group only if x0 is a multiple of four, which RemapA relies on when
  // it rounds a column down to its group. x0 = 8 starts at value 32.
  i16* out = r.warpRow + 4 * x0 + half * HDRM_WARP_HALF;
  // A displacement of whole pixels without slope needs no interpolation. The two zeros passed to
  // the copying path are the dX and dY that the test has just found to be zero.
  if (HdrMerge_IsWholeShift(&s))
    HdrGain_ShiftGroup801(r.ctx, limitX, limitY, s.X, s.Y, 0, 0, x0, r.y, x1, r.pitch, r.luma[f], r.chroma[f],
                          r.luma[2], r.chroma[2], out);
  else
    HdrGain_WarpGroup801(r.ctx, limitX, limitY, s.X, s.Y, s.dX, s.dY, x0, r.y, x1, r.pitch, r.luma[f], r.chroma[f],
                         r.luma[2], r.chroma[2], out);
}

bool FineActive(const HdrFrontContext* c) { return c->fineMapMode != 0; }

// Fine offset rows of frame A (f 0) or B (f 1) over the piece: expanded only
// in fine-map mode with the frame's grids present and the row inside them.
void ExpandFine(const Row& r, i32 f, i32 x0, i32 x1) {
  HdrFrontContext* c = r.ctx;
  if (!FineActive(c)) return;
  const i32 yy = r.y > 0 ? r.y : 0;
  // The added 4 moves the cell borders by half a cell of eight rows. Row 13 gives 17, so grid row
  // 2 with fraction 1.
  const i32 gy8 = (yy + 4) >> 3, fy8 = (yy + 4) & 7;
  // Past the last grid row nothing is expanded, and the slot's fine rows keep what they held
  // before.
  if (!(c->fineMapH >= gy8)) return;
  const i32 st = c->fineMapW + 2, rows = c->fineMapH + 2;
  const i32 s = r.slot;
  // The second and third level rows are renewed on every fourth image row; on the three rows
  // between, the slot keeps their earlier contents.
  const bool quad = (r.y & 3) == 0;
  if (f == 0) {
    if (c->fineGridA0 && c->fineRowA0[s]) HdrGain_InterpGridRow(c->fineRowA0[s], x0, x1, gy8, c->fineGridA0, st, rows, fy8);
    if (c->fineSlopeGridA && c->fineSlopeRowA[s])
      HdrGain_InterpGridRow(c->fineSlopeRowA[s], x0, x1, gy8, c->fineSlopeGridA, st, rows, fy8);
    // The base needs 32 bits because RemapA adds it to slope times luma, at 1024 per unit of
    // offset.
    if (c->fineBaseGridA && c->fineBaseRowA[s])
      HdrGain_InterpGridRowI32(c->fineBaseRowA[s], x0, x1, gy8, c->fineBaseGridA, st, rows, fy8);
    if (quad && c->fineGridA1 && c->fineRowA1[s])
      HdrGain_InterpGridRow(c->fineRowA1[s], x0, x1, gy8, c->fineGridA1, st, rows, fy8);
    if (quad && c->fineGridA2 && c->fineRowA2[s])
      HdrGain_InterpGridRow(c->fineRowA2[s], x0, x1, gy8, c->fineGridA2, st, rows, fy8);
  } else {
    if (c->fineGridB0 && c->fineRowB0[s]) HdrGain_InterpGridRow(c->fineRowB0[s], x0, x1, gy8, c->fineGridB0, st, rows, fy8);
    if (quad && c->fineGridB1 && c->fineRowB1[s])
      HdrGain_InterpGridRow(c->fineRowB1[s], x0, x1, gy8, c->fineGridB1, st, rows, fy8);
    if (quad && c->fineGridB2 && c->fineRowB2[s])
      HdrGain_InterpGridRow(c->fineRowB2[s], x0, x1, gy8, c->fineGridB2, st, rows, fy8);
  }
}

// Frame A after its fetch (group half `half`): the local linear model
// blended into its fine luma offset (fine-map mode), and its luma remapped.
void RemapA(const Row& r, i32 half, i32 x0, i32 x1) {
  HdrFrontContext* c = r.ctx;
  const i32 s = r.slot;
  // Unless all four inputs are there the model is skipped, and the fine offset stays as it was
  // expanded.
  const bool model = FineActive(c) && c->fineRowA0[s] && c->fineSlopeRowA[s] && c->fineBaseRowA[s] && c->modelBlendA;
  for (i32 x = x0; x < x1; ++x) {
    i16* Y = r.warpRow + 4 * (x & ~3) + half * HDRM_WARP_HALF + 2 * (x & 3);
    // v indexes the blend and luma tables, so it is held to 0..255 whatever the fetch delivered.
    const i32 v = *Y < 0 ? 0 : (*Y > 255 ? 255 : *Y);
    if (model) {
      // Base and slope carry 10 fraction bits, and 512 rounds. With base 2048, slope 512 and v 100
      // the sum is 53760, which gives t = 52.
      const i32 t = (c->fineBaseRowA[s][x] + c->fineSlopeRowA[s][x] * v + 512) >> 10;
      const i32 g = c->modelBlendA[v];
      // g is the model's share out of 256. With t 52, a fine offset of 20 and g 64: (3328 + 3840 +
      // 128) >> 8 = 28.
      i32 m = (i16)((t * g + c->fineRowA0[s][x] * (256 - g) + 128) >> 8);
      // Above 224 the offset moves towards v - lm + 256, with weights that add up to 32. For v
      // 240, lm 230 and m 28 both weights are 16: (448 + 4256 + 16) >> 5 = 147.
      if (v > 224) {
        // Without a luma map lm equals v, and the target of the ramp is plain 256.
        const i32 lm = c->lumaMapA ? c->lumaMapA[v] : v;
        m = (m * (256 - v) + (v - lm + 256) * (v - 224) + 16) >> 5;
      }
      // The row is changed in place. A second call over the same columns would blend the model in
      // twice, so ExpandFine has to renew the row before each call.
      c->fineRowA0[s][x] = (i16)m;
    }
    // Written last: the model above works on the unmapped value, while the pixel kernel that
    // follows sees the mapped one.
    if (c->lumaMapA) *Y = (i16)c->lumaMapA[v];
  }
}

// Filled by position, so the order here must follow the fields of HdrFineRowSet: per level the
// plain row, then A's, then B's. ExpandFine writes only the A and B rows; the plain ones are
// passed on as the caller left them.
HdrFineRowSet FineSet(const HdrFrontContext* c, i32 s) {
  return HdrFineRowSet{c->fineRow0[s], c->fineRowA0[s], c->fineRowB0[s], c->fineRow1[s], c->fineRowA1[s],
                       c->fineRowB1[s], c->fineRow2[s], c->fineRowA2[s], c->fineRowB2[s]};
}

// Serves both passes, with out16L as the switch. The 16-bit workers leave refMapped, the gain row,
// the output tables and the 8-bit rows null, so code shared by the passes must not read those.
struct Out {
  // 8-bit merge
  const u16* refMapped;
  const u16* tone;
  i32 e;
  i16 *corr, *wRef, *wA, *wB, *hl;
  u16* gain;
  const u8* lumaOut;
  i32 word;
  const u8* chromaOut;
  u8* outL;
  u8* outC;
  // 16-bit pass (set: 16-bit kernels)
  u16* out16L;
  u16* out16C;
};

// One piece [x0, x1) of state st (warp row already filled).
void Piece(const Row& r, const Out& o, i32 st, i32 x0, i32 x1, HdrFuseState* carry, bool pairWorker, i32 activeIsA) {
  HdrFrontContext* c = r.ctx;
  const i32 len = c->iRowWidth;
  // The reference offsets already contain rect->left, so only the distance into the rectangle is
  // added. With left 16 and x0 40, d is 24; adding x0 itself would count the left edge twice.
  const i32 d = x0 - r.rect->left;
  const u8* refL = r.luma[2] + r.lumaOff + d;
  const u8* refC = r.chroma[2] + r.chromaOff + d;
  // The four correction rows lie back to back, iRowWidth values apart, in the order in which
  // HdrMerge_ExpandCorr32 writes them.
  const i16 *oS = o.corr, *oH = o.corr + len, *oU = o.corr + 2 * len, *oV = o.corr + 3 * len;
  i16* warp = r.warpRow + 4 * x0;
  const u16* curve = c->pu16Linear;
  // In the three-frame worker frame B keeps the second half; a two-frame
  // worker's one frame is in the first.
  i16* warpB = pairWorker ? warp : warp + HDRM_WARP_HALF;
  // Tested before the fine-map mode, so the 16-bit pass uses the same kernels in either mode.
  if (o.out16L) {
    u16* L = o.out16L + x0;
    u16* C = o.out16C + x0;
    switch (st) {
      case 3: HdrGain_ApplyPix3_801(x0, r.y, x1, r.pitch, refL, refC, o.tone, o.e, warp, oS, oH, oU, oV, o.wRef, o.wA, o.wB, o.hl, carry, curve, L, C); break;
      case 1: HdrGain_ApplyPixA_801(x0, r.y, x1, refL, refC, o.tone, o.e, warp, oS, oH, oU, oV, o.wRef, o.wA, o.hl, 0, carry, curve, L, C); break;
      case 2: HdrGain_ApplyPixB_801(x0, r.y, x1, refL, refC, o.tone, o.e, warpB, oS, oH, oU, oV, o.wRef, o.wB, o.hl, 256, carry, curve, L, C); break;
      // With the reference alone there are no weights or carried state to pass, and the tone table
      // is entered 512 entries further on than for the other states.
      default: HdrGain_ApplyPixRef_801(x0, r.y, x1, refL, refC, o.tone + 512, o.e, oH, oU, oV, o.hl, curve, L, C); break;
    }
    return;
  }
  u8* L = o.outL + x0;
  u8* C = o.outC + x0;
  if (!FineActive(c)) {
    switch (st) {
      case 3: HdrGain_MergePix3_801(x0, r.y, x1, r.pitch, refL, refC, o.tone, o.e, warp, oS, oH, oU, oV, o.wRef, o.wA, o.wB, o.hl, carry, curve, o.gain, o.lumaOut, o.word, o.chromaOut, L, C); break;
      case 1: HdrGain_MergePixA_801(x0, r.y, x1, refL, refC, o.tone, o.e, warp, oS, oH, oU, oV, o.wRef, o.wA, o.hl, 0, carry, curve, o.gain, o.lumaOut, o.word, o.chromaOut, L, C); break;
      case 2: HdrGain_MergePixB_801(x0, r.y, x1, refL, refC, o.tone, o.e, warpB, oS, oH, oU, oV, o.wRef, o.wB, o.hl, 256, carry, curve, o.gain, o.lumaOut, o.word, o.chromaOut, L, C); break;
      default: HdrGain_MergePixRef_801(x0, r.y, x1, refL, refC, o.tone + 512, o.e, oH, oU, oV, o.hl, curve, o.gain, o.lumaOut, o.word, o.chromaOut, L, C); break;
    }
    return;
  }
  const HdrFineRowSet fine = FineSet(c, r.slot);
  // The mapped reference row begins at rect->left, unlike the output rows, which begin at column
  // 0; hence d here and x0 there.
  const u16* rm = o.refMapped + d;
  // The fine kernels get the low eight bits of the row: row 260 arrives as 4. Its position within
  // a group of two or four rows survives this.
  const u8 yb = (u8)r.y;
  switch (st) {
    case 3: HdrGain_MergePix3Fine_801(c, x0, yb, x1, rm, refC, warp, o.wRef, o.wA, o.wB, carry, o.lumaOut, o.chromaOut, L, C, &fine); break;
    case 1:
      // This variant is for a pair worker on frame A with uMode 256. The three-frame worker uses
      // the ordinary kernel for state 1, even at that mode.
      if (pairWorker && activeIsA && c->uMode == 256)
        HdrGain_MergePixA2Fine_801(c, x0, yb, x1, rm, refC, warp, o.wRef, o.wA, carry, o.lumaOut, o.chromaOut, L, C, &fine);
      else
        HdrGain_MergePixAFine_801(c, x0, yb, x1, rm, refC, warp, o.wRef, o.wA, carry, o.lumaOut, o.chromaOut, L, C, &fine);
      break;
    case 2: HdrGain_MergePixBFine_801(c, x0, yb, x1, rm, refC, warpB, o.wRef, o.wB, carry, o.lumaOut, o.chromaOut, L, C, &fine); break;
    default: HdrGain_MergePixRefFine_801(c, x0, yb, x1, rm, refC, o.chromaOut, L, C, fine.row0, fine.row1, fine.row2); break;
  }
}

// Per piece the order is fixed: fetch, expand the fine rows, remap, then the kernel. RemapA reads
// what the first two steps wrote, and the kernel reads all of it. carry is handed from piece to
// piece, so cutting at a cell edge does not restart the fusion state.
void RunPieces(const Row& r, const Out& o, i32 st, i32 a, i32 b, HdrFuseState* carry, bool pairWorker, i32 activeIsA,
               bool remapA) {
  // The 16-bit pass has no fine-map rows.
  const bool fineRows = o.out16L == nullptr;
  // The loop ends only if HdrMerge_PieceEnd returns a column beyond x.
  for (i32 x = a; x < b;) {
    const i32 e = HdrMerge_PieceEnd(r.ctx, x, b);
    if (pairWorker) {
      if (st != 0) {
        const i32 f = activeIsA ? 0 : 1;
        // The active frame goes into the first half even when it is B; Piece chooses warpB to
        // match.
        Fetch(r, f, 0, x, e);
        if (fineRows) ExpandFine(r, f, x, e);
        if (f == 0 && remapA) RemapA(r, 0, x, e);
      }
    } else {
      // A state is a bit set: 1 is frame A, 2 is frame B, so state 3 passes both tests and state 0
      // fetches nothing.
      if (st & 1) {
        Fetch(r, 0, 0, x, e);
        if (fineRows) ExpandFine(r, 0, x, e);
        if (remapA) RemapA(r, 0, x, e);
      }
      if (st & 2) {
        Fetch(r, 1, 1, x, e);
        if (fineRows) ExpandFine(r, 1, x, e);
      }
    }
    Piece(r, o, st, x, e, carry, pairWorker, activeIsA);
    x = e;
  }
}

// Walks the segments made from both run lists and keeps one fusion state for the whole row,
// reordered wherever the set of active frames changes.
void Row3(const Row& r, const Out& o, bool remapA) {
  HdrFrontContext* c = r.ctx;
  const i32 s = r.slot;
  const i32 left = r.rect->left, right = r.rect->left + r.rect->width;
  u32* bounds = c->segBounds[s];
  u32* states = c->segStates[s];
  const i32 n = HdrMerge_BuildSegments(c->runsA[s], c->runCountA[s], c->runsB[s], c->runCountB[s], left, right,
                                       bounds, states);
  // A placeholder: with prev at -1 HdrMerge_CarryWeights sets all three weights for the first
  // segment.
  HdrFuseState carry{{0, 0, HDRM_Q15_ONE}};
  i32 prev = -1;
  for (i32 k = 0; k < n; ++k) {
    const i32 st = (i32)states[k];
    // Runs for empty segments as well. A weight that is non-zero from the left edge gives an empty
    // first segment of state 0, and the next segment then starts from the reference's full weight.
    HdrMerge_CarryWeights(&carry, prev, st);
    prev = st;
    RunPieces(r, o, st, (i32)bounds[k], (i32)bounds[k + 1], &carry, false, 0, remapA);
  }
}

// Needs no merged segments, since only one frame's run list matters. Runs alternate and begin with
// a zero run, so the odd ones are where the frame contributes.
void Row2(const Row& r, const Out& o, i32 activeIsA, bool remapA) {
  HdrFrontContext* c = r.ctx;
  const i32 s = r.slot;
  const u32* runs = activeIsA ? c->runsA[s] : c->runsB[s];
  const i32 count = activeIsA ? c->runCountA[s] : c->runCountB[s];
  // One entry is a start without an end, so there is no run to draw and the output row stays
  // untouched.
  if (count < 2) return;
  const i32 st = activeIsA ? 1 : 2;
  for (i32 k = 0; k + 1 < count; ++k) {
    // Two-frame order is frame first, reference second. Each run starts again with the full weight
    // on the reference; nothing is carried across a run boundary, unlike in Row3.
    HdrFuseState carry{{0, HDRM_Q15_ONE, 0}};
    // Runs {0, 64, 128, 640} give the reference on [0, 64), the merge on [64, 128) and the
    // reference again on [128, 640).
    RunPieces(r, o, (k & 1) ? st : 0, (i32)runs[k], (i32)runs[k + 1], &carry, true, activeIsA, remapA);
  }
}

// Filled by position: a field added to Row or moved in it must be added or moved here too.
Row MakeRow(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
            const i32* const posX[2], const i32* const posY[2], const i32* const slopeX[2],
            const i32* const slopeY[2], i32 pitch, const u8* const luma[3], const u8* const chroma[3], i32 lumaOff,
            i32 chromaOff, i16* warpRow, i32 slot) {
  return Row{ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, pitch, luma, chroma, lumaOff, chromaOff,
             warpRow, slot};
}

}  // namespace

extern "C" {

// The slot's run lists, weight rows and correction rows must be expanded for this row before the
// call. gy32, stride32, fy32 and c21 have no effect.
void HdrGain_MergeRow3_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch,
                           const u16* refMappedRow, const u8* const luma[3], const u8* const chroma[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff, i32 gy32, i32 stride32,
                           i32 fy32, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot,
                           i32 c21, u16* gainRow, const u8* lumaOutTable, i32 word, const u8* chromaOutTable,
                           u8* outLumaRow, u8* outChromaRow) {
  (void)gy32;
  (void)stride32;
  (void)fy32;
  (void)c21;
  const Row r = MakeRow(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, luma, chroma,
                        lumaOff, chromaOff, warpRow, slot);
  // The two closing nulls select the 8-bit kernels in Piece.
  const Out o{refMappedRow, tone, expShift, corrRows, wRef, wA, wB, hl, gainRow, lumaOutTable, word, chromaOutTable,
              outLumaRow, outChromaRow, nullptr, nullptr};
  Row3(r, o, true);
}

// A non-zero activeIsA takes frame A's runs and planes, zero takes frame B's; the other frame is
// not fetched.
void HdrGain_MergeRow2_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch,
                           const u16* refMappedRow, const u8* const luma[3], const u8* const chroma[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff, i32 gy32, i32 stride32,
                           i32 fy32, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 activeIsA, i32 slot, i32 c21, u16* gainRow, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLumaRow, u8* outChromaRow) {
  (void)gy32;
  (void)stride32;
  (void)fy32;
  (void)c21;
  const Row r = MakeRow(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, luma, chroma,
                        lumaOff, chromaOff, warpRow, slot);
  const Out o{refMappedRow, tone, expShift, corrRows, wRef, wA, wB, hl, gainRow, lumaOutTable, word, chromaOutTable,
              outLumaRow, outChromaRow, nullptr, nullptr};
  Row2(r, o, activeIsA, true);
}

// Reads plane 2 alone and does no warping, so it needs neither a slot nor displacement grids.
void HdrGain_MergeRow1_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 lumaPitch,
                           const u16* refMappedRow, const u8* const luma[3], const u8* const chroma[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff, i16* corrRows, i16* hl,
                           i32 c21, u16* gainRow, const u8* lumaOutTable, i32 word, const u8* chromaOutTable,
                           u8* outLumaRow, u8* outChromaRow, i16* fineRow0, i16* fineRow1, i16* fineRow2) {
  (void)lumaPitch;
  (void)c21;
  const i32 x0 = rect->left, x1 = rect->left + rect->width;
  // The fine rows come in as arguments here, where Piece looks them up by slot.
  if (ctx->fineMapMode) {
    HdrGain_MergePixRefFine_801(ctx, x0, (u8)y, x1, refMappedRow, chroma[2] + chromaOff, chromaOutTable,
                                outLumaRow + x0, outChromaRow + x0, fineRow0, fineRow1, fineRow2);
    return;
  }
  const i32 len = ctx->iRowWidth;
  // The source offsets contain the left edge already, while the output rows start at column 0 and
  // need x0 added. The first correction row is left out, as in Piece for state 0.
  HdrGain_MergePixRef_801(x0, y, x1, luma[2] + lumaOff, chroma[2] + chromaOff, tone + 512, expShift, corrRows + len,
                          corrRows + 2 * len, corrRows + 3 * len, hl, ctx->pu16Linear, gainRow, lumaOutTable, word,
                          chromaOutTable, outLumaRow + x0, outChromaRow + x0);
}

// Segments and warping are the same as in the 8-bit worker; what differs is the kernel set and the
// missing fine-map and remap steps.
void HdrGain_ApplyRow3_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch,
                           const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
                           i32 lumaOff, i32 chromaOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, u16* outLumaRow, u16* outChromaRow) {
  const Row r = MakeRow(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, luma, chroma,
                        lumaOff, chromaOff, warpRow, slot);
  const Out o{nullptr, tone, expShift, corrRows, wRef, wA, wB, hl, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
              outLumaRow, outChromaRow};
  // False keeps RemapA out, so frame A's luma reaches the kernels as fetched and the slot's fine
  // offset row is not altered.
  Row3(r, o, false);
}

void HdrGain_ApplyRow2_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch,
                           const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
                           i32 lumaOff, i32 chromaOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 activeIsA, i32 slot, u16* outLumaRow, u16* outChromaRow) {
  const Row r = MakeRow(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, luma, chroma,
                        lumaOff, chromaOff, warpRow, slot);
  const Out o{nullptr, tone, expShift, corrRows, wRef, wA, wB, hl, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
              outLumaRow, outChromaRow};
  Row2(r, o, activeIsA, false);
}

// The kernel and table offset are those Piece uses for state 0, here run once over the full width
// of the rectangle.
void HdrGain_ApplyRow1_801(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i16* corrRows, i16* hl, u16* outLumaRow, u16* outChromaRow) {
  const i32 x0 = rect->left, x1 = rect->left + rect->width;
  const i32 len = ctx->iRowWidth;
  HdrGain_ApplyPixRef_801(x0, y, x1, luma[2] + lumaOff, chroma[2] + chromaOff, tone + 512, expShift, corrRows + len,
                          corrRows + 2 * len, corrRows + 3 * len, hl, ctx->pu16Linear, outLumaRow + x0,
                          outChromaRow + x0);
}

}  // extern "C"
