// Band workers, colour guards, drivers and band save of the packed 4:2:2
// family (0x501).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge_501.h"
#include "hdrfront/merge/hdr_merge_walk.h"
#include "hdrgain/hdr_gain_grid.h"
#include "hdrpipe/hdr_thread.h"

using vlfront::HdrRowJob;

namespace {

// Produces output rows from up to three frames, either 8-bit packed or 16-bit, the latter in one
// plane or split over two parity planes. A driver steps through its rows, refreshes the slot's
// weight and correction rows at set intervals, lets the colour guard weaken the corrections,
// bundles the row in a RowCtx and dispatches to a worker for three, two or one frame. The workers
// for three and two frames hand fetch, fine-row and kernel steps to the shared row walk. Tall
// split pictures pass through a 128-row ring per job, so the band save has to follow once both
// jobs have ended.
inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

// The pointer `base + off` computed without forming an out-of-range pointer
// when the caller only uses it after checking the row is inside the plane.
inline const u8* Offset(const u8* base, i64 off) {
  return reinterpret_cast<const u8*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(off));
}

// Frame A's extent as the colour guards see it.
inline i32 FrameW(const HdrFrontContext* ctx) {
  return ctx->iSrcWidth > 0 ? ctx->iSrcWidth : ctx->iValidLeft + ctx->iValidWidth;
}
// Falls back to the valid area's lower edge when no source height is set; a height of 0 would make
// the guard turn away all rows.
inline i32 FrameH(const HdrFrontContext* ctx) {
  return ctx->iSrcHeight > 0 ? ctx->iSrcHeight : ctx->iValidTop + ctx->iValidHeight;
}

// Everything the steps of one row share, so the walk's callbacks carry only a reference to it. It
// owns nothing: in the drivers planes points into a local Frames3 and the rows into the context's
// slot buffers. MakeRow fills what both passes have in common; SetMerge or SetApply must follow,
// as they alone set the output row, out8, fine and the source bounds.
struct RowCtx {
  HdrFrontContext* ctx;
  i32 y;
  const HdrWorkRect* rect;
  i32 gyW, fyW, stride;
  const i32* const* posX;
  const i32* const* posY;
  const i32* const* slopeX;
  const i32* const* slopeY;
  i32 pitch;
  const u8* const* planes;  // A, B, reference
  const u16* tone;
  i32 s;
  i32 refOff;
  i16* warpRow;
  i16* corr[4];
  i16* wRef;
  i16* wA;
  i16* wB;
  i16* hl;
  i32 slot;
  bool out8;
  bool fine;  // merge in fine-map mode
  u16* gain;
  const u8* lumaOut;
  const u8* chromaOut;
  // Only the pointer that matches out8 is set; the other stays null from MakeRow.
  u8* out8Row;
  u16* out16Row;
  // First column and row past the area a warp fetch may use: the rectangle's edges in the merge,
  // the source size in the 16-bit pass.
  i32 right, bottom;
};

// The four rows lie end to end: with iRowWidth = 640, corr2 starts at element 1280. Corr()
// computes the same addresses for the guard, which edits these rows before the kernels read them,
// so both must change together.
void SetCorr(RowCtx* r, i16* corrRows) {
  const i32 len = r->ctx->iRowWidth;
  for (int k = 0; k < 4; ++k) r->corr[k] = corrRows + (ptrdiff_t)k * len;
}

// refOff already holds 2 · left, so only the distance from left is added: left = 8 and x = 12 give
// byte 16 + 8 = 24, which is 2x.
const u8* RefAt(const RowCtx& r, i32 x) { return r.planes[2] + r.refOff + 2 * (x - r.rect->left); }

// Fetches frame f (0 = A, 1 = B) over [x, xn) into half h of the warp row.
void Fetch(const RowCtx& r, int f, int h, i32 x, i32 xn) {
  HdrWarpStep ws;
  HdrMerge_PieceWarp(r.ctx, r.posX[f], r.posY[f], r.slopeX[f], r.slopeY[f], r.stride, r.gyW, r.fyW, x, &ws);
  // Four elements per column make sixteen per four-pixel group, both halves included, so x = 8
  // starts at element 32. x has to be a group's first column.
  i16* out = r.warpRow + 4 * x + HDRM_WARP_HALF * h;
  // A whole shift needs neither steps nor interpolation, but takes the reference plane to fill
  // groups that leave the frame.
  if (HdrMerge_IsWholeShift(&ws))
    HdrGain_ShiftGroup501(r.ctx, r.right, r.bottom, ws.X, ws.Y, x, r.y, xn, r.pitch, r.planes[f], r.planes[2], out);
  else
    HdrGain_WarpGroup501(r.ctx, r.right, r.bottom, ws.X, ws.Y, ws.dX, ws.dY, x, r.y, xn, r.pitch, r.planes[f], out);
}

void FineRows(const RowCtx& r, int f, i32 x, i32 xn) { HdrMerge_ExpandFineRows(r.ctx, r.y, r.slot, f, x, xn); }

HdrFineRowSet FineAt(const RowCtx& r, i32 x) { return HdrMerge_FineRowsAt(r.ctx, r.slot, x); }

// One kernel over the piece [x, xn) for segment code `code` (warp halves as
// the worker filled them: three-frame worker A first then B, two-frame
// worker its frame first).
void Kernel(const RowCtx& r, int code, bool twoFrame, i32 x, i32 xn, HdrFuseState* st) {
  const u8* ref = RefAt(r, x);
  const i16* warp = r.warpRow + 4 * x;
  // A two-frame row has its one warped frame in the first half, whichever frame that is; next to
  // A, frame B lies one half further on.
  const i16* warpB = twoFrame ? warp : warp + HDRM_WARP_HALF;
  const u16* c812 = r.ctx->pu16Linear;
  if (r.out8) {
    // Bytes here, u16 elements in the 16-bit branch below: both advance by 2x, as a pixel takes
    // two samples.
    u8* out = r.out8Row + 2 * x;
    const u16* g = r.gain + x;
    if (r.fine) {
      const HdrFineRowSet f = FineAt(r, x);
      switch (code) {
        case HDRM_AB:
          HdrGain_MergePix3Fine_501(x, xn, ref, r.tone, r.s, out, st, warp, r.wRef + x, r.wA + x, r.wB + x, &f, g,
                                    r.lumaOut, r.chromaOut);
          break;
        case HDRM_A:
          HdrGain_MergePixAFine_501(x, xn, ref, r.tone, r.s, out, st, warp, r.wRef + x, r.wA + x, &f, g, r.lumaOut,
                                    r.chromaOut);
          break;
        case HDRM_B:
          HdrGain_MergePixBFine_501(x, xn, ref, r.tone, r.s, out, st, warpB, r.wRef + x, r.wB + x, &f, 256, g,
                                    r.lumaOut, r.chromaOut);
          break;
        // Any other code means the reference alone. The fine table is passed whole, whereas the
        // plain reference kernels get theirs advanced by 512.
        default:
          HdrGain_MergePixRefFine_501(x, xn, ref, r.tone, r.s, out, &f, g, r.lumaOut, r.chromaOut);
      }
      return;
    }
    switch (code) {
      case HDRM_AB:
        HdrGain_MergePix3_501(x, xn, ref, r.tone, r.s, out, st, warp, r.corr[0] + x, r.corr[1] + x, r.corr[2] + x,
                              r.corr[3] + x, r.wRef + x, r.wA + x, r.wB + x, r.hl + x, c812, g, r.lumaOut,
                              r.chromaOut);
        break;
      case HDRM_A:
        HdrGain_MergePixA_501(x, xn, ref, r.tone, r.s, out, st, warp, r.corr[0] + x, r.corr[1] + x, r.corr[2] + x,
                              r.corr[3] + x, r.wRef + x, r.wA + x, r.hl + x, c812, g, r.lumaOut, r.chromaOut);
        break;
      case HDRM_B:
        HdrGain_MergePixB_501(x, xn, ref, r.tone, r.s, out, st, warpB, r.corr[1] + x, r.wRef + x, r.wB + x, 256,
                              c812, g, r.lumaOut, r.chromaOut);
        break;
      default:
        HdrGain_MergePixRef_501(x, xn, ref, r.tone + 512, r.s, out, r.corr[1] + x, r.corr[2] + x, r.corr[3] + x,
                                r.hl + x, c812, g, r.lumaOut, r.chromaOut);
    }
    return;
  }
  // There is no fine branch here, since SetApply clears fine: 16-bit rows use the plain tone table
  // and the correction rows.
  u16* out = r.out16Row + 2 * x;
  switch (code) {
    case HDRM_AB:
      HdrGain_ApplyPix3_501(x, xn, ref, r.tone, r.s, out, st, warp, r.corr[0] + x, r.corr[1] + x, r.corr[2] + x,
                            r.corr[3] + x, r.wRef + x, r.wA + x, r.wB + x, r.hl + x, c812);
      break;
    case HDRM_A:
      HdrGain_ApplyPixA_501(x, xn, ref, r.tone, r.s, out, st, warp, r.corr[0] + x, r.corr[1] + x, r.corr[2] + x,
                            r.corr[3] + x, r.wRef + x, r.wA + x, r.hl + x, c812);
      break;
    case HDRM_B:
      HdrGain_ApplyPixB_501(x, xn, ref, r.tone, r.s, out, st, warpB, r.corr[1] + x, r.wRef + x, r.wB + x, 256,
                            c812);
      break;
    default:
      HdrGain_ApplyPixRef_501(x, xn, ref, r.tone + 512, r.s, out, r.corr[1] + x, r.corr[2] + x, r.corr[3] + x,
                              r.hl + x, c812);
  }
}

// The family's steps for the shared row walk.
auto FetchStep(const RowCtx& r) {
  // The closure holds r by reference, so the RowCtx has to live until the walk returns; Row3 and
  // Row2 build it inside the call, while their caller's row is still in scope.
  return [&r](int f, int h, i32 x, i32 xn) { Fetch(r, f, h, x, xn); };
}
auto FineStep(const RowCtx& r) {
  return [&r](int f, i32 x, i32 xn) { FineRows(r, f, x, xn); };
}
auto KernelStep(const RowCtx& r) {
  return [&r](int code, bool twoFrame, i32 x, i32 xn, HdrFuseState* st) { Kernel(r, code, twoFrame, x, xn, st); };
}

void Row3(const RowCtx& r) {
  HdrMerge_WalkRow3(r.ctx, r.rect, r.slot, r.fine, FetchStep(r), FineStep(r), KernelStep(r));
}

void Row2(const RowCtx& r, bool activeIsA) {
  HdrMerge_WalkRow2(r.ctx, r.slot, activeIsA, r.fine, FetchStep(r), FineStep(r), KernelStep(r));
}

// With no weight for A or B there is nothing to fetch, so one kernel call spans the rectangle. st
// only satisfies Kernel's signature: the reference kernels take no fuse state.
void Row1(const RowCtx& r) {
  HdrFuseState st = {{0, 0, HDRM_Q15_ONE}};
  Kernel(r, HDRM_REF, false, r.rect->left, r.rect->left + r.rect->width, &st);
}

// planes is kept as a pointer, so the array must outlive the row. One-frame callers pass null for
// the warp and weight rows, which the reference kernels do not take.
RowCtx MakeRow(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
               const i32* const* posX, const i32* const* posY, const i32* const* slopeX, const i32* const* slopeY,
               i32 pitch, const u8* const planes[3], const u16* tone, i32 expShift, i32 refOff, i16* warpRow,
               i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot) {
  RowCtx r{};
  r.ctx = ctx; r.y = y; r.rect = rect; r.gyW = gyW; r.fyW = fyW; r.stride = stride;
  r.posX = posX; r.posY = posY; r.slopeX = slopeX; r.slopeY = slopeY;
  r.pitch = pitch; r.planes = planes; r.tone = tone; r.s = expShift; r.refOff = refOff;
  r.warpRow = warpRow; SetCorr(&r, corrRows);
  r.wRef = wRef; r.wA = wA; r.wB = wB; r.hl = hl; r.slot = slot;
  return r;
}

// fine is read from the context, not passed in, so the tone table given to MakeRow must be the
// fine one exactly when fineMapMode is 1; otherwise kernel and table would not match.
void SetMerge(RowCtx* r, u16* gainRow, const u8* lo, const u8* co, u8* outRow) {
  r->out8 = true;
  r->fine = r->ctx->fineMapMode == 1;
  r->gain = gainRow;
  r->lumaOut = lo;
  r->chromaOut = co;
  r->out8Row = outRow;
  r->right = r->rect->left + r->rect->width;
  r->bottom = r->rect->top + r->rect->height;
}

// Fine mode is off whatever the context says, and fetches are bounded by the whole source frame,
// not the rectangle.
void SetApply(RowCtx* r, u16* outRow) {
  r->out8 = false;
  r->fine = false;
  r->out16Row = outRow;
  r->right = r->ctx->iSrcWidth;
  r->bottom = r->ctx->iSrcHeight;
}

// Colour guard over one row; `mergeRule` selects the merge's treatment of
// moderately coloured references (cleared) against the 16-bit pass's (kept).
void Guard(const HdrFrontContext* ctx, const i16* hl, i32 y, const u8* frameA, const u8* ref, i16* c1, i16* c2,
           i16* c3, bool mergeRule) {
  const i32 shX = ctx->aiShift[0][0], shY = ctx->aiShift[0][1];
  const i32 ay = y - shY;
  if (ay < 0 || ay >= FrameH(ctx)) return;  // frame A's row is outside the frame
  const i32 fw = FrameW(ctx);
  const i32 x0 = ctx->iValidLeft, xe = ctx->iValidLeft + ctx->iValidWidth;
  for (i32 x = x0; x < xe; x += 4) {
    const i32 m = hl[x];
    // One highlight value, read at the group's first column, stands for all four pixels. Zero
    // leaves the group's corrections untouched, so none of the rules below applies to it.
    if (m == 0) continue;
    const i32 ax = x - shX;
    if (ax < 0 || ax + 3 >= fw) continue;  // frame A's group lies outside frame A
    // Colour strength is the distance of U and V from neutral 128, taken from the group's first
    // pair: U = 140 and V = 120 give 12 + 8 = 20. Both pairs are then scaled by this one figure.
    const i32 cR = Abs(ref[2 * x + 1] - 128) + Abs(ref[2 * x + 3] - 128);
    const i32 cA = Abs(frameA[2 * x + 1] - 128) + Abs(frameA[2 * x + 3] - 128);
    i16* cs[4] = {c2 + x, c3 + x, c2 + x + 2, c3 + x + 2};
    // With both frames close to grey, the offsets shrink with the colour that is left: cR = 4 and
    // cA = 12 give a factor of 7/16, turning 64 into 28. Two pure greys clear them, and the factor
    // peaks at 14/16.
    if (cA <= 31 && cR <= 7) {
      for (i16* p : cs) *p = (i16)((*p * (cR + (cA >> 2))) >> 4);
    } else if (cR > 64 || (mergeRule && cR <= 32)) {
      for (i16* p : cs) *p = 0;
    } else if (cR > 32) {
      // Fades from 31/32 at cR = 33 to nothing at 64, so it meets the clearing branch without a
      // jump; cR = 48 halves the offsets.
      for (i16* p : cs) *p = (i16)((*p * (64 - cR)) >> 5);
    }
    // Luma corrections are judged pixel by pixel and fade as frame A nears white: 240 keeps them
    // whole, 248 leaves 8/16, 255 leaves 1/16.
    for (int j = 0; j < 4; ++j) {
      const i32 ya = frameA[2 * (x + j)];
      if (ya >= 241) c1[x + j] = (i16)(((256 - ya) * c1[x + j]) >> 4);
    }
    // The highlight value scales what the rules left of the chroma offsets, in units of 1/256: m =
    // 128 halves them. The luma corrections in c1 are not scaled by it.
    for (i16* p : cs) *p = (i16)((*p * m) >> 8);
  }
}

// Planes in the order the workers index them. A RowCtx points into this array, so it has to stay
// alive while rows are worked on.
struct Frames3 {
  const u8* p[3];  // A, B, reference
};

// A frame index outside 0..2 gives null; the drivers test p[0] before they run the guard.
Frames3 Order(const HdrFrontContext* ctx, u8* const planes[3]) {
  Frames3 f;
  auto pick = [&](i32 i) -> const u8* { return (i >= 0 && i < 3) ? planes[i] : nullptr; };
  f.p[0] = pick(ctx->frameSlotA);
  f.p[1] = pick(ctx->frameSlotB);
  f.p[2] = pick(ctx->iRefIdx);
  return f;
}

i16* Corr(HdrFrontContext* ctx, i32 slot, int k) { return ctx->corrRows[slot] + (ptrdiff_t)k * ctx->iRowWidth; }

// Frame A's row y displaced by the whole-pixel alignment offset.
const u8* FrameARow(const HdrFrontContext* ctx, const u8* planeA, i32 y, i32 pitch, i32 left) {
  // The result may lie outside the plane, and Guard checks row and columns before it reads. With y
  // = 10, shift (4, -2) and left = 0 it is row 12 less 8 bytes, so byte 2x belongs to column x -
  // 4.
  const i64 off = (i64)(y - ctx->aiShift[0][1]) * pitch + 2 * (i64)left - 2 * (i64)ctx->aiShift[0][0];
  return Offset(planeA, off);
}

// Only a return of 6 stops the pass; another value, or no callback at all, means go on.
i32 Report(HdrProgressFn cb, void* user, u32 value) { return cb && cb(value, 0, user) == 6 ? 6 : 0; }

// Runs the worker the flags choose.
void Dispatch(const RowCtx& r, u32 allZeroA, u32 allZeroB) {
  // A set flag says that frame has no weight in the rows expanded last. If only allZeroB is set, A
  // is the active frame, which is why Row2 gets allZeroB as its activeIsA.
  if (allZeroA && allZeroB)
    Row1(r);
  else if (allZeroA || allZeroB)
    Row2(r, allZeroB != 0);
  else
    Row3(r);
}

// Buffers the 16-bit pass needs on a slot.
i32 Check16(const HdrFrontContext* c, i32 slot) {
  if (!c->shadowOffsetGridA || !c->highlightOffsetGrid || !c->weightGridRef || !c->weightGridA || !c->weightGridB)
    return 4;
  if (!c->corrRows[slot] || !c->weightRowRef[slot] || !c->weightRowA[slot] || !c->weightRowB[slot] ||
      !c->warpRow[slot] || !c->toneLut)
    return 4;
  // Read by the kernels although the row list of the check does not name
  // them: a missing one would be dereferenced.
  if (!c->highlightRow[slot] || !c->runsA[slot] || !c->runsB[slot] || !c->segBounds[slot] || !c->segStates[slot])
    return 4;
  // Two output layouts pass: both parity planes, or the even pointer alone, which then takes all
  // rows. Odd without even, or neither, is refused.
  if (c->resultLumaOdd && !c->resultLumaEven) return 4;
  if (!c->resultLumaOdd && !c->resultLumaEven) return 4;
  return 0;
}

}  // namespace

extern "C" {

// The slot's weight, highlight, correction and gain rows must be ready beforehand, as a worker
// only reads what the driver expanded for this row or a nearby earlier one.
void HdrGain_MergeRow3_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 pitch, const u8* const planes[3], const u16* tone,
                           i32 expShift, i32 refOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable,
                           u8* outRow) {
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, pitch, planes, tone, expShift,
                     refOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, gainRow, lumaOutTable, chromaOutTable, outRow);
  Row3(r);
}

void HdrGain_MergeRow2_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 pitch, const u8* const planes[3], const u16* tone,
                           i32 expShift, i32 refOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, i32 activeIsA, u16* gainRow, const u8* lumaOutTable,
                           const u8* chromaOutTable, u8* outRow) {
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, pitch, planes, tone, expShift,
                     refOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, gainRow, lumaOutTable, chromaOutTable, outRow);
  Row2(r, activeIsA != 0);
}

// Warp grids, warp row and weights go in as null and the grid position as 0, which works only
// because Row1 fetches nothing.
void HdrGain_MergeRow1_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 pitch,
                           const u8* const planes[3], const u16* tone, i32 expShift, i32 refOff, i16* corrRows,
                           i16* hl, i32 slot, u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable,
                           u8* outRow) {
  RowCtx r = MakeRow(ctx, y, rect, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, pitch, planes, tone, expShift,
                     refOff, nullptr, corrRows, nullptr, nullptr, nullptr, hl, slot);
  SetMerge(&r, gainRow, lumaOutTable, chromaOutTable, outRow);
  Row1(r);
}

// outRow counts u16 elements. The fetch bounds come from iSrcWidth and iSrcHeight, so the context
// must have them set before this is called.
void HdrGain_ApplyRow3_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 pitch, const u8* const planes[3], const u16* tone,
                           i32 expShift, i32 refOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, u16* outRow) {
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, pitch, planes, tone, expShift,
                     refOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetApply(&r, outRow);
  Row3(r);
}

void HdrGain_ApplyRow2_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 pitch, const u8* const planes[3], const u16* tone,
                           i32 expShift, i32 refOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB,
                           i16* hl, i32 slot, i32 activeIsA, u16* outRow) {
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, pitch, planes, tone, expShift,
                     refOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetApply(&r, outRow);
  Row2(r, activeIsA != 0);
}

void HdrGain_ApplyRow1_501(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 pitch,
                           const u8* const planes[3], const u16* tone, i32 expShift, i32 refOff, i16* corrRows,
                           i16* hl, i32 slot, u16* outRow) {
  RowCtx r = MakeRow(ctx, y, rect, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, pitch, planes, tone, expShift,
                     refOff, nullptr, corrRows, nullptr, nullptr, nullptr, hl, slot);
  SetApply(&r, outRow);
  Row1(r);
}

void HdrGain_GuardMerge501(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* frameA,
                           const u8* ref, i16* corr1, i16* corr2, i16* corr3) {
  const i32 shY = ctx->aiShift[0][1];
  // Leaves out rows close to frame A's displaced top and bottom: with shY = 2 and iValidHeight =
  // 100 the guard works on rows 6 to 98, which are rows 4 to 96 of frame A.
  if (!(shY + 3 < y && y < shY + ctx->iValidHeight - 3)) return;
  Guard(ctx, highlightRow, y, frameA, ref, corr1, corr2, corr3, true);
}

void HdrGain_GuardApply501(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* frameA,
                           const u8* ref, i16* corr1, i16* corr2, i16* corr3) {
  // Takes the valid rows without a margin; Guard itself still turns away those whose displaced row
  // is outside frame A.
  if (y < ctx->iValidTop || y >= ctx->iValidTop + ctx->iValidHeight) return;
  Guard(ctx, highlightRow, y, frameA, ref, corr1, corr2, corr3, false);
}

i32 HdrGain_Merge501(const HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3], i32 width, i32 height,
                     i32 pitch, const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                     HdrProgressFn callback, void* user, i32 modeWord) {
  (void)gains;
  (void)alignShift;
  (void)modeWord;
  (void)height;
  // Bad arguments give 2, ahead of the buffer checks. The index picks the slot whose row buffers
  // this job overwrites, so jobs running together need different ones.
  if (!job || !ctx || !planes || !rect || job->index >= HDRF_SLOTS) return 2;
  const i32 slot = (i32)job->index;
  if (HdrMerge_CheckSlot(ctx, slot) != 0) return 4;
  if (!ctx->gainRow[slot] || !ctx->outLuma || !ctx->runsA[slot] || !ctx->runsB[slot] || !ctx->segBounds[slot] ||
      !ctx->segStates[slot])
    return 4;
  if (job->firstRow >= job->endRow) return 0;
  const Frames3 fr = Order(ctx, planes);
  const bool fine = ctx->fineMapMode == 1;
  const u16* tone = fine ? ctx->fineToneLut : ctx->toneLut;
  const i32 left = rect->left;
  const i32 span = ctx->iRowWidth + HDRM_ROW_SPARE;
  // Both flags live across rows: rows between two expansions reuse the slot's weights and, with
  // them, the choice of worker. The starting value selects the reference alone until the first
  // expansion.
  u32 allZeroA = 1, allZeroB = 1;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    // Job 0 reports for the pass and spreads 75 points over its own rows: for rows 0 to 255, row
    // 128 adds 75 · 128 / 256 = 37.
    if (callback && job->index == 0 && (y & 31) == 0) {
      const u32 v = ctx->uProgress + (u32)((75 * (i64)(y - job->firstRow)) / (job->endRow - job->firstRow));
      if (Report(callback, user, v)) return 6;
    }
    HdrMergeRowGeom g;
    HdrMerge_RowGeom(ctx, rect, y, pitch, pitch, &g);
    const i32 refOff = y * pitch + 2 * left;
    // One expansion serves four rows. corr1 is not in the list because it is made on each row
    // further down, and the fine kernels take no correction rows at all.
    if ((y & 3) == 0) {
      HdrMerge_ExpandWeights32(ctx, slot, rect, &g, &allZeroA, &allZeroB);
      HdrMerge_ExpandCorr32(ctx, slot, rect, &g, fine ? HDRM_HIGHLIGHT :
                            (HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR2 | HDRM_CORR3));
    }
    if (!fine) {
      // The reference's highlight luma offset is read by the kernels with or
      // without the guard, so it is expanded on every row either way. The
      // guard scales the chroma offsets in place: they are made afresh on
      // every row it runs on, so each row is attenuated once (not once more
      // on each of the three rows after an expansion row).
      HdrMerge_ExpandCorr32(ctx, slot, rect, &g,
                            ctx->guardEnabled ? (HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3) : HDRM_CORR1);
      // The call belongs between expansion and dispatch, since it edits the rows the kernels are
      // about to read. Without frame A's plane it is skipped and the corrections stand in full.
      if (ctx->guardEnabled && fr.p[0])
        HdrGain_GuardMerge501(ctx, ctx->highlightRow[slot], y, FrameARow(ctx, fr.p[0], y, pitch, left),
                              fr.p[2] + refOff, Corr(ctx, slot, 1), Corr(ctx, slot, 2), Corr(ctx, slot, 3));
    } else {
      // The fine grids have one node per eight rows, offset by half a cell: y = 10 gives 14, thus
      // node row 1 and phase 6 of 8. Stride and row count include two extra nodes.
      const i32 gy8 = (y + 4) >> 3, fy8 = (y + 4) & 7;
      const i32 st = ctx->fineMapW + 2, rows = ctx->fineMapH + 2;
      if (ctx->fineGrid0 && ctx->fineRow0[slot])
        HdrGain_InterpGridRow(ctx->fineRow0[slot], 0, width, gy8, ctx->fineGrid0, st, rows, fy8);
      // Grids 1 and 2 are interpolated on rows divisible by four and reused in between, while grid
      // 0 is done for each row.
      if ((y & 3) == 0) {
        if (ctx->fineGrid1 && ctx->fineRow1[slot])
          HdrGain_InterpGridRow(ctx->fineRow1[slot], 0, width, gy8, ctx->fineGrid1, st, rows, fy8);
        if (ctx->fineGrid2 && ctx->fineRow2[slot])
          HdrGain_InterpGridRow(ctx->fineRow2[slot], 0, width, gy8, ctx->fineGrid2, st, rows, fy8);
      }
    }
    HdrCurve_Nop(0, y - job->offset, width, pitch, ctx->gainRow[slot], nullptr,
                 HdrMerge_GainGridRow(ctx, y, rect->top + rect->height), ctx->gainGridLut, ctx->expShift, 8);
    // The gain row has to be finished before Dispatch, because the 8-bit kernels multiply luma by
    // it.
    HdrMerge_FillGainRow(ctx, ctx->gainRow[slot], span, rect, y, rect->top + rect->height, y == job->firstRow);
    RowCtx r = MakeRow(ctx, y, rect, g.gyW, g.fyW, ctx->warpGridStride, ctx->warpPosX, ctx->warpPosY,
                       ctx->warpSlopeX, ctx->warpSlopeY, pitch, fr.p, tone, ctx->expShift, refOff,
                       ctx->warpRow[slot], ctx->corrRows[slot], ctx->weightRowRef[slot], ctx->weightRowA[slot],
                       ctx->weightRowB[slot], ctx->highlightRow[slot], slot);
    // Output rows count from the rectangle's top, but each starts at column 0, as Kernel adds 2x
    // itself.
    SetMerge(&r, ctx->gainRow[slot], ctx->lumaOutTable, ctx->chromaOutTable,
             ctx->outLuma + (ptrdiff_t)(y - rect->top) * pitch);
    Dispatch(r, allZeroA, allZeroB);
  }
  return 0;
}

}  // extern "C"

namespace {

// The 16-bit pass over rows [first, end) of one job (whole: the one-call
// variant over the rectangle with slot 0).
i32 Pass16(const HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3], i32 pitch, const HdrWorkRect* rect,
           HdrProgressFn callback, void* user, bool whole) {
  // The whole variant comes with a null job, so each read of job here sits behind this test.
  const i32 slot = whole ? 0 : (i32)job->index;
  const i32 first = whole ? rect->top : job->firstRow;
  const i32 end = whole ? rect->top + rect->height : job->endRow;
  const i32 offset = whole ? 0 : job->offset;
  const i32 index = whole ? 0 : (i32)job->index;
  const Frames3 fr = Order(ctx, planes);
  const i32 left = rect->left, top = rect->top;
  // pitch counts the bytes of an 8-bit row and so the elements of a 16-bit one; doubling it gives
  // the latter's size in bytes.
  const size_t rowBytes = (size_t)pitch * 2;
  u32 allZeroA = 1, allZeroB = 1;
  u16* ring = ctx->ringLuma[slot];
  const bool split = ctx->resultLumaOdd != nullptr;
  // Below HDRM_SPLIT_MIN_ROWS rows the two jobs cannot hold their 128-row
  // blocks apart: the job pass then writes the parity planes directly.
  const bool direct = split && !whole && rect->height < HDRM_SPLIT_MIN_ROWS;
  // The plane goes by the parity of yy, the row in it by half the distance from top: with top = 0,
  // row 5 is row 2 of the odd plane. To save row y - 128, callers may pass y itself, since 128 is
  // even and keeps the parity.
  auto parityRow = [&](i32 yy, i32 r) -> u16* {
    u16* plane = (yy & 1) ? ctx->resultLumaOdd : ctx->resultLumaEven;
    return plane + (ptrdiff_t)(r >> 1) * pitch;
  };
  for (i32 y = first; y < end; ++y) {
    const i32 r = y - top;
    if (callback && (y & 31) == 0) {
      // The job pass counts 50 points up to the split row: iBandRowLimit = 512 and y = 256 add 25.
      // A zero divisor adds nothing.
      u32 add;
      if (whole)
        add = rect->height ? (u32)((25 * (i64)y) / rect->height) : 0;
      else
        add = ctx->iBandRowLimit ? (u32)((50 * (i64)y) / ctx->iBandRowLimit) : 0;
      // A stop returns at once: rows still in the ring are not copied out here, and uProgress
      // keeps its value.
      if (Report(callback, user, ctx->uProgress + add)) return 6;
    }
    HdrMergeRowGeom g;
    HdrMerge_RowGeom(ctx, rect, y, pitch, pitch, &g);
    const i32 refOff = y * pitch + 2 * left;
    // Weights and corrections are made once for two rows, against four in the merge; the odd row
    // uses what the even row left.
    if ((y & 1) == 0) {
      HdrMerge_ExpandWeights32(ctx, slot, rect, &g, &allZeroA, &allZeroB);
      // Highlight and correction rows are read by the kernels whatever the
      // guard flag says: expanded here on every even row, the guard run only
      // when it is enabled.
      HdrMerge_ExpandCorr32(ctx, slot, rect, &g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3);
      // The guard scales in place, so it runs only right after an expansion; on the odd row it
      // would weaken the same values a second time.
      if (ctx->guardEnabled && fr.p[0])
        HdrGain_GuardApply501(ctx, ctx->highlightRow[slot], y, FrameARow(ctx, fr.p[0], y, pitch, left),
                              fr.p[2] + refOff, Corr(ctx, slot, 1), Corr(ctx, slot, 2), Corr(ctx, slot, 3));
    }
    u16* outRow;
    if (!split) {
      outRow = ctx->resultLumaEven + (ptrdiff_t)r * pitch;
    } else if (direct) {
      outRow = parityRow(y, r);
    } else {
      // The ring holds 128 rows, so row r takes the place of row r - 128, which must be copied out
      // before the worker overwrites it.
      outRow = ring + (ptrdiff_t)(r & 127) * pitch;
      if (whole) {
        if (r > 127) std::memcpy(parityRow(y, r - 128), outRow, rowBytes);
      } else if (r > offset + 127 && (index < 1 || r > offset + 255)) {
        // Job 0 moves its displaced rows straight to the planes; a later job does so from its
        // second block on: with offset 512, r = 768 stores row 640.
        std::memcpy(parityRow(y, r - 128), outRow, rowBytes);
      } else if (index >= 1 && r > offset + 127 && r <= offset + 255 && ctx->firstBlockLuma) {
        // A later job's first 128 rows go to a buffer of their own, for the band save to place:
        // offset 512 and r = 640 put row 512 in buffer row 0.
        std::memcpy(ctx->firstBlockLuma + (ptrdiff_t)(r - offset - 128) * pitch, outRow, rowBytes);
      }
    }
    RowCtx rc = MakeRow(ctx, y, rect, g.gyW, g.fyW, ctx->warpGridStride, ctx->warpPosX, ctx->warpPosY,
                        ctx->warpSlopeX, ctx->warpSlopeY, pitch, fr.p, ctx->toneLut, ctx->expShift, refOff,
                        ctx->warpRow[slot], ctx->corrRows[slot], ctx->weightRowRef[slot], ctx->weightRowA[slot],
                        ctx->weightRowB[slot], ctx->highlightRow[slot], slot);
    SetApply(&rc, outRow);
    Dispatch(rc, allZeroA, allZeroB);
  }
  if (whole) {
    if (split) {
      const i32 bottom = top + rect->height;
      // The last 128 rows, or all of a shorter rectangle, are still in the ring when the loop
      // ends: 300 rows from top 0 leave 172 to 299 to copy.
      for (i32 y = (bottom - 128 > top ? bottom - 128 : top); y < bottom; ++y) {
        const i32 r = y - top;
        std::memcpy(parityRow(y, r), ring + (ptrdiff_t)(r & 127) * pitch, rowBytes);
      }
    }
    // Within this pass only the one-call variant advances the counter; the jobs just read it.
    ctx->uProgress += 25;
  }
  return 0;
}

}  // namespace

extern "C" {

i32 HdrGain_Apply501(const HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3], i32 frameCount, i32 width,
                     i32 height, i32 pitch, const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                     HdrProgressFn callback, void* user) {
  (void)frameCount; (void)width; (void)height; (void)gains; (void)alignShift;
  if (!job || !ctx || !planes || !rect || job->index >= HDRF_SLOTS) return 2;
  if (Check16(ctx, (i32)job->index)) return 4;
  // Mirrors the direct test in Pass16: the ring matters only with parity planes and enough rows,
  // the first-block buffer only from job 1 on. Both tests have to change together.
  if (ctx->resultLumaOdd && rect->height >= HDRM_SPLIT_MIN_ROWS &&
      (!ctx->ringLuma[job->index] || (job->index >= 1 && !ctx->firstBlockLuma)))
    return 4;
  if (job->firstRow >= job->endRow) return 0;
  return Pass16(job, ctx, planes, pitch, rect, callback, user, false);
}

// The job is ignored and slot 0's buffers are used, so no job on slot 0 may run at the same time.
i32 HdrGain_ApplyWhole501(const HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3], i32 frameCount,
                          i32 width, i32 height, i32 pitch, const HdrWorkRect* rect, const u32 gains[3],
                          const i32* alignShift, HdrProgressFn callback, void* user) {
  (void)job; (void)frameCount; (void)width; (void)height; (void)gains; (void)alignShift;
  if (!ctx || !planes || !rect) return 2;
  if (HdrMerge_CheckSlot(ctx, 0) != 0 || Check16(ctx, 0)) return 4;
  // The ring is required at any height, because this variant does not take the direct route for
  // short rectangles.
  if (ctx->resultLumaOdd && !ctx->ringLuma[0]) return 4;
  return Pass16(nullptr, ctx, planes, pitch, rect, callback, user, true);
}

i32 HdrGain_SaveBandRows501(const HdrRowJob* job, HdrFrontContext* ctx, u8* const planes[3], i32 frameCount,
                            i32 width, i32 height, i32 pitch, const HdrWorkRect* rect, const u32 gains[3],
                            const i32* alignShift, HdrProgressFn callback, void* user) {
  (void)job; (void)planes; (void)frameCount; (void)width; (void)height; (void)gains; (void)alignShift;
  (void)callback; (void)user;
  // Without both parity planes no ring was used and the rows are already in place.
  if (!ctx || !rect || !ctx->resultLumaOdd || !ctx->resultLumaEven) return 0;
  if (rect->height < HDRM_SPLIT_MIN_ROWS) return 0;  // the job pass wrote the parity planes directly
  const i32 top = rect->top, bottom = rect->top + rect->height, split = ctx->iBandRowLimit;
  const size_t rowBytes = (size_t)pitch * 2;
  // Same mapping as parityRow in Pass16; if they differed, saved rows would land in the wrong
  // plane or row.
  auto dst = [&](i32 y) {
    u16* plane = (y & 1) ? ctx->resultLumaOdd : ctx->resultLumaEven;
    return plane + (ptrdiff_t)((y - top) >> 1) * pitch;
  };
  // Rows before top (a split below 128 rows) and past the rectangle are not
  // the rings' rows: the copies start at top and stop at the bottom.
  auto from = [&](i32 a) { return a < top ? top : a; };
  auto to = [&](i32 b) { return b > bottom ? bottom : b; };
  // Job 0's ring ends up with the 128 rows above the split: top = 0 and split = 512 give rows 384
  // to 511. The index repeats the one used when the ring was written.
  if (ctx->ringLuma[0])
    for (i32 y = from(top + split - 128); y < to(top + split); ++y)
      std::memcpy(dst(y), ctx->ringLuma[0] + (ptrdiff_t)((y - top) & 127) * pitch, rowBytes);
  // Job 1's ring holds the rectangle's last rows, 896 to 1023 for a height of 1024 with top = 0.
  if (ctx->ringLuma[1])
    for (i32 y = from(bottom - 128); y < to(bottom); ++y)
      std::memcpy(dst(y), ctx->ringLuma[1] + (ptrdiff_t)((y - top) & 127) * pitch, rowBytes);
  // This buffer is in plain row order, not wrapped: its row 0 is the split row. That relies on job
  // 1's offset being equal to iBandRowLimit.
  if (ctx->firstBlockLuma)
    for (i32 y = from(top + split); y < to(top + split + 128); ++y)
      std::memcpy(dst(y), ctx->firstBlockLuma + (ptrdiff_t)(y - top - split) * pitch, rowBytes);
  return 0;
}

}  // extern "C"

// gains and alignShift go in as null because neither step reads them. The steps capture the
// arguments by reference, so both have to be over before this call returns.
extern "C" i32 HdrMerge_Run16Bit501(HdrFrontContext* ctx, u8* const planes[3], i32 frameCount, i32 width,
                                    i32 height, i32 pitch, const HdrWorkRect* rect, HdrProgressFn callback,
                                    void* user) {
  return HdrMerge_Run16Bit(
      ctx, rect, planes != nullptr, callback, user,
      [&](const HdrRowJob* j, HdrProgressFn cb, void* u) {
        return HdrGain_Apply501(j, ctx, planes, frameCount, width, height, pitch, rect, nullptr, nullptr, cb, u);
      },
      [&](const HdrRowJob* j) {
        return HdrGain_SaveBandRows501(j, ctx, planes, frameCount, width, height, pitch, rect, nullptr, nullptr,
                                       callback, user);
      });
}
