// Band workers, drivers and band save of the full-height semi-planar family
// (0x803).
#include <cstdint>
#include <cstring>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge_803.h"
#include "hdrfront/merge/hdr_merge_walk.h"
#include "hdrgain/hdr_gain_grid.h"
#include "hdrpipe/hdr_thread.h"
#include "platform/mmem.h"

using vlfront::HdrRowJob;

namespace {

// The sum is formed on integers because ShiftedA can ask for an address before the start of the
// plane, where plain pointer arithmetic is undefined. A negative offset wraps as an unsigned value
// and still lands on the right address.
inline const u8* Offset(const u8* base, i64 off) {
  return reinterpret_cast<const u8*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(off));
}

// State of one output row, passed by reference through the row walk. MakeRow fills the inputs,
// then SetMerge or SetApply must choose the outputs before a kernel runs. It owns nothing: the
// pointers are borrowed from the context or the caller and must outlive the row.
struct RowCtx {
  HdrFrontContext* ctx;
  i32 y;
  const HdrWorkRect* rect;
  i32 gyW, fyW, stride;
  // The four warp grids are indexed by frame first, 0 for A and 1 for B. They are null in the
  // single-frame workers, which never reach Fetch.
  const i32* const* posX;
  const i32* const* posY;
  const i32* const* slopeX;
  const i32* const* slopeY;
  i32 pitch;
  const u8* const* luma;    // A, B, reference
  const u8* const* chroma;  // A, B, reference
  const u16* tone;
  i32 s;
  // Offsets of the rectangle's left column in row y, so the left edge is already included and a
  // kernel adds only x - left.
  i32 lumaOff, chromaOff;
  // Fetched samples, four values per column, in two halves that lie HDRM_WARP_HALF values apart.
  i16* warpRow;
  // Four correction rows inside one allocation, ctx->iRowWidth values apart.
  i16* corr[4];
  i16* wRef;
  i16* wA;
  i16* wB;
  i16* hl;
  i32 slot;
  bool out8;
  // Read by Kernel only when out8 is set, and it must agree with the rows that were expanded and
  // the tone table that was passed.
  bool fine;
  u16* gain;
  const u8* lumaOut;
  const u8* chromaOut;
  // Output rows start at column 0 of the plane, not at the rectangle's left edge, because Kernel
  // adds the absolute column x.
  u8* outY8;
  u8* outC8;
  u16* outY16;
  u16* outC16;
};

// Fills columns x to xn of frame f into half h of the warp row. With x = 10 and h = 1 the first
// value goes to warpRow + 40 + HDRM_WARP_HALF, which is where Kernel looks for the second frame of
// a three-frame row.
void Fetch(const RowCtx& r, int f, int h, i32 x, i32 xn) {
  HdrWarpStep ws;
  HdrMerge_PieceWarp(r.ctx, r.posX[f], r.posY[f], r.slopeX[f], r.slopeY[f], r.stride, r.gyW, r.fyW, x, &ws);
  i16* out = r.warpRow + 4 * x + HDRM_WARP_HALF * h;
  const i32 right = r.rect->left + r.rect->width, bottom = r.rect->top + r.rect->height;
  // A piece that is a pure whole-pixel shift takes the shift routine, with zero steps and the
  // reference planes as extra input. Other pieces need the per-pixel steps dX and dY and get no
  // reference planes.
  if (HdrMerge_IsWholeShift(&ws))
    HdrGain_ShiftGroup803(r.ctx, right, bottom, ws.X, ws.Y, 0, 0, x, r.y, xn, r.pitch, r.luma[f], r.chroma[f],
                          r.luma[2], r.chroma[2], out);
  else
    HdrGain_WarpGroup803(r.ctx, right, bottom, ws.X, ws.Y, ws.dX, ws.dY, x, r.y, xn, r.pitch, r.luma[f],
                         r.chroma[f], nullptr, nullptr, out);
}

void FineRows(const RowCtx& r, int f, i32 x, i32 xn) { HdrMerge_ExpandFineRows(r.ctx, r.y, r.slot, f, x, xn); }

HdrFineRowSet FineAt(const RowCtx& r, i32 x) { return HdrMerge_FineRowsAt(r.ctx, r.slot, x); }

// Blends columns x to xn with the routine picked by three choices: 8-bit or 16-bit output, fine or
// standard correction rows, and the frames named by code. Every pointer handed on is already
// advanced to column x, so the row buffers are indexed by absolute column.
void Kernel(const RowCtx& r, int code, bool twoFrame, i32 x, i32 xn, HdrFuseState* st) {
  // The plane offsets already contain rect->left. With left = 16 and x = 20, d is 4 and the read
  // starts at y * pitch + 16 + 4; adding x itself would count the left edge twice.
  const i32 d = x - r.rect->left;
  const u8* rY = r.luma[2] + r.lumaOff + d;
  const u8* rC = r.chroma[2] + r.chromaOff + d;
  const i16* warp = r.warpRow + 4 * x;
  // In a two-frame row the one active frame occupies the first half, even if it is B. In a
  // three-frame row A holds the first half and B the second, so B alone must be read from there.
  const i16* warpB = twoFrame ? warp : warp + HDRM_WARP_HALF;
  const u16* c812 = r.ctx->pu16Linear;
  i16* const* c = r.corr;
  if (r.out8) {
    u8* oY = r.outY8 + x;
    u8* oC = r.outC8 + x;
    const u16* g = r.gain + x;
    if (r.fine) {
      // The fine kernels take this row set in place of the four correction rows, the highlight row
      // and the 8-to-12 curve.
      const HdrFineRowSet f = FineAt(r, x);
      switch (code) {
        case HDRM_AB:
          HdrGain_MergePix3Fine_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warp, r.wRef + x, r.wA + x, r.wB + x, &f,
                                    g, r.lumaOut, r.chromaOut);
          break;
        case HDRM_A:
          HdrGain_MergePixAFine_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warp, r.wRef + x, r.wA + x, &f, g,
                                    r.lumaOut, r.chromaOut);
          break;
        case HDRM_B:
          HdrGain_MergePixBFine_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warpB, r.wRef + x, r.wB + x, &f, 256, g,
                                    r.lumaOut, r.chromaOut);
          break;
        default:
          HdrGain_MergePixRefFine_803(x, xn, rY, rC, r.tone, r.s, oY, oC, &f, g, r.lumaOut, r.chromaOut);
      }
      return;
    }
    switch (code) {
      case HDRM_AB:
        HdrGain_MergePix3_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warp, c[0] + x, c[1] + x, c[2] + x, c[3] + x,
                              r.wRef + x, r.wA + x, r.wB + x, r.hl + x, c812, g, r.lumaOut, r.chromaOut);
        break;
      case HDRM_A:
        HdrGain_MergePixA_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warp, c[0] + x, c[1] + x, c[2] + x, c[3] + x,
                              r.wRef + x, r.wA + x, r.hl + x, c812, g, r.lumaOut, r.chromaOut);
        break;
      // B alone uses only correction row 1 and no highlight row, unlike the A and AB cases, which
      // take all four correction rows and the highlight row.
      case HDRM_B:
        HdrGain_MergePixB_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warpB, c[1] + x, r.wRef + x, r.wB + x, 256,
                              c812, g, r.lumaOut, r.chromaOut);
        break;
      default:
        HdrGain_MergePixRef_803(x, xn, rY, rC, r.tone + 512, r.s, oY, oC, c[1] + x, c[2] + x, c[3] + x, r.hl + x,
                                c812, g, r.lumaOut, r.chromaOut);
    }
    return;
  }
  // The 16-bit kernels take no gain row and no output tables, which is why SetApply leaves those
  // fields null.
  u16* oY = r.outY16 + x;
  u16* oC = r.outC16 + x;
  switch (code) {
    case HDRM_AB:
      HdrGain_ApplyPix3_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warp, c[0] + x, c[1] + x, c[2] + x, c[3] + x,
                            r.wRef + x, r.wA + x, r.wB + x, r.hl + x, c812);
      break;
    case HDRM_A:
      HdrGain_ApplyPixA_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warp, c[0] + x, c[1] + x, c[2] + x, c[3] + x,
                            r.wRef + x, r.wA + x, r.hl + x, c812);
      break;
    case HDRM_B:
      HdrGain_ApplyPixB_803(x, xn, rY, rC, r.tone, r.s, oY, oC, st, warpB, c[1] + x, r.wRef + x, r.wB + x, 256, c812);
      break;
    default:
      HdrGain_ApplyPixRef_803(x, xn, rY, rC, r.tone + 512, r.s, oY, oC, c[1] + x, c[2] + x, c[3] + x, r.hl + x,
                              c812);
  }
}

// The family's steps for the shared row walk.
auto FetchStep(const RowCtx& r) {
  // The closure keeps a reference to r, so it may be used only while the caller's RowCtx is alive.
  // Row3 and Row2 meet this by building the steps inside the walk call. The same holds for the two
  // steps below.
  return [&r](int f, int h, i32 x, i32 xn) { Fetch(r, f, h, x, xn); };
}
auto FineStep(const RowCtx& r) {
  return [&r](int f, i32 x, i32 xn) { FineRows(r, f, x, xn); };
}
auto KernelStep(const RowCtx& r) {
  return [&r](int code, bool twoFrame, i32 x, i32 xn, HdrFuseState* st) { Kernel(r, code, twoFrame, x, xn, st); };
}

// Both frames contribute somewhere on the row. The walk gets the three steps as callbacks, so this
// family supplies only how to fetch, expand and blend a piece.
void Row3(const RowCtx& r) {
  HdrMerge_WalkRow3(r.ctx, r.rect, r.slot, r.out8, FetchStep(r), FineStep(r), KernelStep(r));
}

// Only one of A and B carries weight on this row; activeIsA names it.
void Row2(const RowCtx& r, bool activeIsA) {
  HdrMerge_WalkRow2(r.ctx, r.slot, activeIsA, r.out8, FetchStep(r), FineStep(r), KernelStep(r));
}

// Nothing has to be fetched, so the walk is skipped and the whole rectangle width is blended as
// one span.
void Row1(const RowCtx& r) {
  // Needed only to fill the parameter: HDRM_REF ends in Kernel's default branches, which do not
  // pass the state on.
  HdrFuseState st = {{0, 0, HDRM_Q15_ONE}};
  Kernel(r, HDRM_REF, false, r.rect->left, r.rect->left + r.rect->width, &st);
}

// Gathers the inputs shared by the merge and apply paths. Output pointers, gain row and tables
// stay zero from the initialiser until SetMerge or SetApply is called.
RowCtx MakeRow(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
               const i32* const* posX, const i32* const* posY, const i32* const* slopeX, const i32* const* slopeY,
               i32 pitch, const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
               i32 lumaOff, i32 chromaOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
               i32 slot) {
  RowCtx r{};
  r.ctx = ctx; r.y = y; r.rect = rect; r.gyW = gyW; r.fyW = fyW; r.stride = stride;
  r.posX = posX; r.posY = posY; r.slopeX = slopeX; r.slopeY = slopeY;
  r.pitch = pitch; r.luma = luma; r.chroma = chroma; r.tone = tone; r.s = expShift;
  r.lumaOff = lumaOff; r.chromaOff = chromaOff; r.warpRow = warpRow;
  // With iRowWidth = 4096 the rows start at 0, 4096, 8192 and 12288. Corr uses the same layout, so
  // the guard and the kernels address the same rows.
  for (int k = 0; k < 4; ++k) r.corr[k] = corrRows + (ptrdiff_t)k * ctx->iRowWidth;
  r.wRef = wRef; r.wA = wA; r.wB = wB; r.hl = hl; r.slot = slot;
  return r;
}

// Selects the 8-bit path. The fine flag is taken from the context here, and MergeRow sets it again
// afterwards for whole-frame merges.
void SetMerge(RowCtx* r, u16* gainRow, const u8* lo, const u8* co, u8* outY, u8* outC) {
  r->out8 = true;
  r->fine = r->ctx->fineMapMode == 1;
  r->gain = gainRow;
  r->lumaOut = lo;
  r->chromaOut = co;
  r->outY8 = outY;
  r->outC8 = outC;
}

// Selects the 16-bit path, which has no fine variant, so fine is off whatever the context's mode.
void SetApply(RowCtx* r, u16* outY, u16* outC) {
  r->out8 = false;
  r->fine = false;
  r->outY16 = outY;
  r->outC16 = outC;
}

// Picks the cheapest path from the weight flags, where nonzero means that the frame has no weight
// on this row. With allZeroA = 0 and allZeroB = 1 only A counts, so Row2 runs with activeIsA true.
void Dispatch(const RowCtx& r, u32 allZeroA, u32 allZeroB) {
  if (allZeroA && allZeroB)
    Row1(r);
  else if (allZeroA || allZeroB)
    Row2(r, allZeroB != 0);
  else
    Row3(r);
}

// Plane pointers in the fixed order that Fetch and Kernel index, whatever order the caller's
// frames came in.
struct Planes {
  const u8* y[3];  // A, B, reference
  const u8* c[3];
};

// Maps frame slots to roles. With frameSlotA = 2, frameSlotB = -1 and iRefIdx = 0 the result is
// luma[2], null, luma[0].
Planes Order(const HdrFrontContext* ctx, u8* const luma[3], u8* const chroma[3]) {
  Planes p;
  const i32 idx[3] = {ctx->frameSlotA, ctx->frameSlotB, ctx->iRefIdx};
  for (int k = 0; k < 3; ++k) {
    // An index outside 0 to 2 marks an absent frame and gives null planes; GuardRows and MergeRow
    // test for null before they use frame A.
    const bool ok = idx[k] >= 0 && idx[k] < 3;
    p.y[k] = ok ? luma[idx[k]] : nullptr;
    p.c[k] = ok ? chroma[idx[k]] : nullptr;
  }
  return p;
}

// The job slot whose correction rows these are (the single-frame workers
// take the rows, not the slot).
i32 SlotOf(const HdrFrontContext* ctx, const i16* corrRows) {
  for (i32 k = 0; k < HDRF_SLOTS; ++k)
    if (ctx->corrRows[k] == corrRows) return k;
  return 0;
}

i16* Corr(HdrFrontContext* ctx, i32 slot, int k) { return ctx->corrRows[slot] + (ptrdiff_t)k * ctx->iRowWidth; }

// Frame A's row y at column 0, displaced by the whole-pixel alignment offset
// (the guard and the fade index it by absolute column and check the
// displaced row and columns against frame A before reading).
const u8* ShiftedA(const HdrFrontContext* ctx, const u8* plane, i32 y, i32 pitch) {
  // With a shift of 3 columns and 2 rows, y = 10 and pitch = 100, the offset is 8 * 100 - 3 = 797,
  // so column x reads A at column x - 3 of row 8. For y = 1 it is -103, before the plane, hence
  // the integer arithmetic of Offset.
  return Offset(plane, (i64)(y - ctx->aiShift[0][1]) * pitch - ctx->aiShift[0][0]);
}

// Only a callback result of 6 stops the work, and the drivers return that same 6. A missing
// callback or any other result means carry on.
i32 Report(HdrProgressFn cb, void* user, u32 value) { return cb && cb(value, 0, user) == 6 ? 6 : 0; }

// Run lists and segment tables of one slot. The drivers check them once up front and return 4 if
// one is missing, so no row work starts without them.
bool SlotRowsPresent(const HdrFrontContext* c, i32 slot) {
  return c->runsA[slot] && c->runsB[slot] && c->segBounds[slot] && c->segStates[slot];
}

// The colour guard (every expansion row) and, with guardEnabled, the
// highlight fade of one row. The highlight luma offset row is expanded on
// every row whatever the flag: the kernels read it where the highlight
// weight is positive.
void GuardRows(HdrFrontContext* ctx, i32 slot, const HdrWorkRect* rect, const HdrMergeRowGeom* g, const Planes& p,
               i32 y, i32 lumaPitch, i32 chromaPitch, bool expansionRow) {
  // The guard works on correction rows 2 and 3, so the caller must have expanded those for this
  // row first. On the rows in between they are left as they are, already guarded.
  if (expansionRow && p.c[0])
    HdrGain_ColourGuard803(ctx, ctx->highlightRow[slot], y, nullptr, nullptr, ShiftedA(ctx, p.c[0], y, chromaPitch),
                           p.c[2] + (ptrdiff_t)y * chromaPitch, 0, 0, 0, Corr(ctx, slot, 2), Corr(ctx, slot, 3));
  // Correction row 1 has to be expanded before the fade, which works on it. Renewing it on each
  // row also keeps the fade of one row from being applied on top of the previous one.
  HdrMerge_ExpandCorr32(ctx, slot, rect, g, HDRM_CORR1);
  if (ctx->guardEnabled && p.y[0])
    HdrGain_HighlightFade803(ctx, ctx->highlightRow[slot], y, ShiftedA(ctx, p.y[0], y, lumaPitch), nullptr, nullptr,
                             nullptr, 0, 0, Corr(ctx, slot, 1));
}

// Expands the fine grids for one row. Each grid is optional: if the grid or its row buffer is
// null, that row is left untouched.
void FineRefRows(HdrFrontContext* ctx, i32 slot, i32 y, i32 width) {
  // Grid cells are 8 rows high and sampled half a cell in. For y = 10, 14 gives cell 1 and
  // fraction 6 of 8; for y = 0 it is cell 0 and fraction 4, midway between the first two grid
  // rows.
  const i32 gy8 = (y + 4) >> 3, fy8 = (y + 4) & 7;
  // The grids are two entries wider and higher than the map, so the stride is not fineMapW.
  const i32 st = ctx->fineMapW + 2, rows = ctx->fineMapH + 2;
  if (ctx->fineGrid0 && ctx->fineRow0[slot])
    HdrGain_InterpGridRow(ctx->fineRow0[slot], 0, width, gy8, ctx->fineGrid0, st, rows, fy8);
  // Rows 1 and 2 are renewed on every fourth row and reused for the next three, while row 0
  // follows each row.
  if ((y & 3) == 0) {
    if (ctx->fineGrid1 && ctx->fineRow1[slot])
      HdrGain_InterpGridRow(ctx->fineRow1[slot], 0, width, gy8, ctx->fineGrid1, st, rows, fy8);
    if (ctx->fineGrid2 && ctx->fineRow2[slot])
      HdrGain_InterpGridRow(ctx->fineRow2[slot], 0, width, gy8, ctx->fineGrid2, st, rows, fy8);
  }
}

// One merge row of slot `slot` into the 8-bit outputs.
void MergeRow(HdrFrontContext* ctx, i32 slot, const Planes& p, const HdrWorkRect* rect, i32 y, i32 width,
              i32 lumaPitch, i32 chromaPitch, u16* gain, i32 span, bool fresh, bool whole, u32* zA, u32* zB,
              i32 rowOffset) {
  HdrMergeRowGeom g;
  HdrMerge_RowGeom(ctx, rect, y, lumaPitch, chromaPitch, &g);
  const i32 lumaOff = y * lumaPitch + rect->left, chromaOff = y * chromaPitch + rect->left;
  // A whole-frame merge always uses the standard rows, even when the context's fine mode is on.
  const bool fine = !whole && ctx->fineMapMode == 1;
  if (whole) {
    // Whole-frame merges renew weights and corrections on every second row, the band modes on
    // every fourth. Correction row 1 is in the mask here because GuardRows, which expands it for
    // the bands, is not called.
    if ((y & 1) == 0) {
      HdrMerge_ExpandWeights32(ctx, slot, rect, &g, zA, zB);
      // Highlight and correction rows with or without the guard; the guard
      // itself only when enabled.
      HdrMerge_ExpandCorr32(ctx, slot, rect, &g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3);
      if (ctx->guardEnabled && p.c[0])
        HdrGain_ColourGuard803(ctx, ctx->highlightRow[slot], y, nullptr, nullptr,
                               ShiftedA(ctx, p.c[0], y, chromaPitch), p.c[2] + (ptrdiff_t)y * chromaPitch, 0, 0, 0,
                               Corr(ctx, slot, 2), Corr(ctx, slot, 3));
    }
  } else if (!fine) {
    // Weights and most corrections are held for four rows: y = 8 expands them and y = 9 to 11
    // reuse them. A band should therefore begin on a multiple of 4, or its first rows would find
    // the slot's buffers not yet filled for it.
    const bool expand = (y & 3) == 0;
    if (expand) {
      HdrMerge_ExpandWeights32(ctx, slot, rect, &g, zA, zB);
      // Correction row 1 is left out of the mask because GuardRows expands it on every row.
      HdrMerge_ExpandCorr32(ctx, slot, rect, &g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR2 | HDRM_CORR3);
    }
    GuardRows(ctx, slot, rect, &g, p, y, lumaPitch, chromaPitch, expand);
  } else {
    // In fine mode the four standard correction rows are not expanded; the fine kernels read the
    // rows of FineRefRows and the walk's fine step instead.
    if ((y & 3) == 0) {
      HdrMerge_ExpandWeights32(ctx, slot, rect, &g, zA, zB);
      HdrMerge_ExpandCorr32(ctx, slot, rect, &g, HDRM_HIGHLIGHT);
    }
    FineRefRows(ctx, slot, y, width);
  }
  HdrCurve_Nop(0, y - rowOffset, width, lumaPitch, gain, nullptr,
               HdrMerge_GainGridRow(ctx, y, rect->top + rect->height), ctx->gainGridLut, ctx->expShift, 8);
  // Must come before Dispatch, as each 8-bit kernel reads the gain row. The fresh flag is set on
  // the first row of a band or frame only.
  HdrMerge_FillGainRow(ctx, gain, span, rect, y, rect->top + rect->height, fresh);
  RowCtx r = MakeRow(ctx, y, rect, g.gyW, g.fyW, ctx->warpGridStride, ctx->warpPosX, ctx->warpPosY, ctx->warpSlopeX,
                     ctx->warpSlopeY, lumaPitch, p.y, p.c, fine ? ctx->fineToneLut : ctx->toneLut, ctx->expShift,
                     lumaOff, chromaOff, ctx->warpRow[slot], ctx->corrRows[slot], ctx->weightRowRef[slot],
                     ctx->weightRowA[slot], ctx->weightRowB[slot], ctx->highlightRow[slot], slot);
  // Output rows count from the rectangle's top, while columns stay absolute: with top = 16, y = 20
  // is written to output row 4.
  SetMerge(&r, gain, ctx->lumaOutTable, ctx->chromaOutTable, ctx->outLuma + (ptrdiff_t)(y - rect->top) * lumaPitch,
           ctx->outChroma + (ptrdiff_t)(y - rect->top) * chromaPitch);
  // Has to follow SetMerge, which sets the flag from the context alone. For a whole-frame merge
  // that could choose the fine kernels although the standard rows and tone table were prepared.
  r.fine = fine;
  Dispatch(r, *zA, *zB);
}

}  // namespace

extern "C" {

// Blends one 8-bit row from explicit arguments. The caller must have expanded the weight,
// correction and gain rows already; nothing is expanded here apart from the walk's own steps.
// chromaPitch is not needed because chromaOff already includes the row.
void HdrGain_MergeRow3_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 lumaPitch, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i32 gy32, i32 fy32, i32 chromaPitch, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 slot, i16* warpRow, u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable,
                           u8* outLumaRow, u8* outChromaRow) {
  (void)gy32; (void)fy32; (void)chromaPitch;
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, lumaPitch, luma, chroma, tone,
                     expShift, lumaOff, chromaOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, gainRow, lumaOutTable, chromaOutTable, outLumaRow, outChromaRow);
  Row3(r);
}

// As the three-frame worker, but the caller says which frame is active; any nonzero activeIsA
// means A.
void HdrGain_MergeRow2_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 lumaPitch, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i32 gy32, i32 fy32, i32 chromaPitch, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 slot, i16* warpRow, i32 activeIsA, u16* gainRow, const u8* lumaOutTable,
                           const u8* chromaOutTable, u8* outLumaRow, u8* outChromaRow) {
  (void)gy32; (void)fy32; (void)chromaPitch;
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, lumaPitch, luma, chroma, tone,
                     expShift, lumaOff, chromaOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, gainRow, lumaOutTable, chromaOutTable, outLumaRow, outChromaRow);
  Row2(r, activeIsA != 0);
}

// Reference-only row. The warp grids, warp row and weight rows are passed as null, which holds
// only as long as Row1 goes straight to the reference kernels. In fine mode the slot found by
// SlotOf must already hold its expanded fine rows.
void HdrGain_MergeRow1_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 lumaPitch,
                           const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
                           i32 lumaOff, i32 chromaOff, i16* corrRows, i16* hl, const u16* curve8to12,
                           u8* outLumaRow, u8* outChromaRow, u16* gainRow, const u8* lumaOutTable,
                           const u8* chromaOutTable) {
  (void)curve8to12;  // the context's curve (the same table)
  RowCtx r = MakeRow(ctx, y, rect, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, lumaPitch, luma, chroma, tone,
                     expShift, lumaOff, chromaOff, nullptr, corrRows, nullptr, nullptr, nullptr, hl,
                     SlotOf(ctx, corrRows));
  SetMerge(&r, gainRow, lumaOutTable, chromaOutTable, outLumaRow, outChromaRow);
  Row1(r);
}

// The 16-bit counterpart of the three-frame merge row: same inputs and walk, but no gain row or
// output tables.
void HdrGain_ApplyRow3_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 lumaPitch, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i32 gy32, i32 fy32, i32 chromaPitch, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 slot, i16* warpRow, u16* outLumaRow, u16* outChromaRow) {
  (void)gy32; (void)fy32; (void)chromaPitch;
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, lumaPitch, luma, chroma, tone,
                     expShift, lumaOff, chromaOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetApply(&r, outLumaRow, outChromaRow);
  Row3(r);
}

void HdrGain_ApplyRow2_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                           const i32* const* posX, const i32* const* posY, const i32* const* slopeX,
                           const i32* const* slopeY, i32 lumaPitch, const u8* const luma[3],
                           const u8* const chroma[3], const u16* tone, i32 expShift, i32 lumaOff, i32 chromaOff,
                           i32 gy32, i32 fy32, i32 chromaPitch, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 slot, i16* warpRow, i32 activeIsA, u16* outLumaRow, u16* outChromaRow) {
  (void)gy32; (void)fy32; (void)chromaPitch;
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, lumaPitch, luma, chroma, tone,
                     expShift, lumaOff, chromaOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetApply(&r, outLumaRow, outChromaRow);
  Row2(r, activeIsA != 0);
}

// The 16-bit reference-only row, with the same null inputs as its 8-bit counterpart.
void HdrGain_ApplyRow1_803(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 lumaPitch,
                           const u8* const luma[3], const u8* const chroma[3], const u16* tone, i32 expShift,
                           i32 lumaOff, i32 chromaOff, i16* corrRows, i16* hl, const u16* curve8to12,
                           u16* outLumaRow, u16* outChromaRow) {
  (void)curve8to12;
  RowCtx r = MakeRow(ctx, y, rect, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, lumaPitch, luma, chroma, tone,
                     expShift, lumaOff, chromaOff, nullptr, corrRows, nullptr, nullptr, nullptr, hl,
                     SlotOf(ctx, corrRows));
  SetApply(&r, outLumaRow, outChromaRow);
  Row1(r);
}

// Merges one job's rows into the 8-bit outputs, working in the buffers of the slot that equals the
// job index, so jobs running together need different indices. Returns 2 for bad arguments, 4 for a
// missing buffer, 6 when the callback stops it and 0 otherwise. After a 6 the rows already blended
// stay in the output.
i32 HdrGain_Merge803(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 width, i32 height,
                     i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                     const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 c21,
                     i32 word) {
  (void)height; (void)gains; (void)alignShift; (void)c21; (void)word;
  if (!job || !ctx || !luma || !chroma || !rect || job->index >= HDRF_SLOTS) return 2;
  const i32 slot = (i32)job->index;
  if (HdrMerge_CheckSlot(ctx, slot) != 0) return 4;
  if (!ctx->gainRow[slot] || !ctx->outLuma || !ctx->outChroma || !SlotRowsPresent(ctx, slot)) return 4;
  // An empty band counts as success, and leaving here also keeps the progress division below from
  // dividing by zero.
  if (job->firstRow >= job->endRow) return 0;
  const Planes p = Order(ctx, luma, chroma);
  const i32 span = ctx->iRowWidth + HDRM_ROW_SPARE;
  // Both flags start as "no weight", so a row reached before the first expansion takes the
  // reference-only path.
  u32 zA = 1, zB = 1;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    // Only job 0 reports, on rows divisible by 32, and its own share stands for the whole pass.
    // For a band of rows 0 to 1024, y = 512 adds 75 * 512 / 1024 = 37 to uProgress.
    if (callback && job->index == 0 && (y & 31) == 0) {
      const u32 v = ctx->uProgress + (u32)((75 * (i64)(y - job->firstRow)) / (job->endRow - job->firstRow));
      if (Report(callback, user, v)) return 6;
    }
    MergeRow(ctx, slot, p, rect, y, width, lumaPitch, chromaPitch, ctx->gainRow[slot], span, y == job->firstRow,
             false, &zA, &zB, job->offset);
  }
  return 0;
}

// Merges the full rectangle in one pass with slot 0's buffers and a gain buffer of its own, so it
// must not run beside a job that uses slot 0. The status codes match those of the band driver.
i32 HdrGain_MergeWhole803(MemHandle mem, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                          i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                          const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user, i32 c21,
                          i32 word) {
  (void)frameCount; (void)height; (void)gains; (void)alignShift; (void)c21; (void)word;
  if (!ctx || !luma || !chroma || !rect) return 2;
  if (HdrMerge_CheckSlot(ctx, 0) != 0 || !ctx->outLuma || !ctx->outChroma || !SlotRowsPresent(ctx, 0)) return 4;
  const i32 span = ctx->iRowWidth + HDRM_ROW_SPARE;
  // span counts u16 elements, and the buffer has room for three such rows. It is allocated after
  // the argument checks, so their early returns have nothing to free.
  u16* gain = static_cast<u16*>(MMemAlloc(mem, (size_t)3 * span * sizeof(u16)));
  if (!gain) return 4;
  const Planes p = Order(ctx, luma, chroma);
  const i32 top = rect->top, h = rect->height;
  u32 zA = 1, zB = 1;
  i32 status = 0;
  for (i32 y = top; y < top + h; ++y) {
    if (callback && (y & 31) == 0) {
      const u32 v = ctx->uProgress + (u32)(h ? (25 * (i64)y) / h : 0);
      if (Report(callback, user, v)) {
        status = 6;
        // Leaves by break rather than return, so the gain buffer is still freed below.
        break;
      }
    }
    MergeRow(ctx, 0, p, rect, y, width, lumaPitch, chromaPitch, gain, span, y == top, true, &zA, &zB, 0);
  }
  MMemFree(mem, gain);
  return status;
}

// Blends one job's rows into 16-bit planes. With an odd plane present, output is split by row
// parity and passes through a 128-row ring per slot, so a row reaches its plane 128 rows after it
// was blended. The last 128 rows of each job, and the first 128 of job 1, are left for
// HdrGain_SaveBandRows803.
i32 HdrGain_Apply803(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                     i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                     const u32 gains[3], const i32* alignShift, HdrProgressFn callback, void* user) {
  (void)frameCount; (void)width; (void)height; (void)gains; (void)alignShift;
  if (!job || !ctx || !luma || !chroma || !rect || job->index >= HDRF_SLOTS) return 2;
  const i32 slot = (i32)job->index;
  {
    // The merge's buffer set with the standard tone table.
    const void* need[] = {ctx->corrGridAux,        ctx->shadowOffsetGridA,  ctx->corrRows[slot],
                          ctx->weightGridA,        ctx->weightGridB,        ctx->weightGridRef,
                          ctx->highlightGrid,      ctx->weightRowA[slot],   ctx->weightRowB[slot],
                          ctx->weightRowRef[slot], ctx->highlightRow[slot], ctx->toneLut,
                          ctx->warpRow[slot]};
    for (const void* q : need)
      if (!q) return 4;
    if (!SlotRowsPresent(ctx, slot)) return 4;
    // resultLumaOdd alone decides the split mode, and then all four parity planes are required.
    // The rings are needed only from HDRM_SPLIT_MIN_ROWS rows up, and the first-block buffers only
    // by slots from 1 on.
    if (ctx->resultLumaOdd && (!ctx->resultLumaEven || !ctx->resultChromaOdd || !ctx->resultChromaEven)) return 4;
    if (ctx->resultLumaOdd && rect->height >= HDRM_SPLIT_MIN_ROWS &&
        (!ctx->ringLuma[slot] || !ctx->ringChroma[slot] ||
         (slot >= 1 && (!ctx->firstBlockLuma || !ctx->firstBlockChroma))))
      return 4;
    if (!ctx->resultLumaOdd && (!ctx->resultLumaEven || !ctx->resultChromaEven)) return 4;
  }
  if (job->firstRow >= job->endRow) return 0;
  const Planes p = Order(ctx, luma, chroma);
  const i32 top = rect->top, offset = job->offset, index = (i32)job->index;
  const bool split = ctx->resultLumaOdd != nullptr;
  // Below HDRM_SPLIT_MIN_ROWS rows the two jobs cannot hold their 128-row
  // blocks apart: the parity planes are then written directly.
  const bool direct = split && rect->height < HDRM_SPLIT_MIN_ROWS;
  // Pitches count u16 elements here, so a row copy takes twice as many bytes.
  const size_t yBytes = (size_t)lumaPitch * 2, cBytes = (size_t)chromaPitch * 2;
  u32 zA = 1, zB = 1;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    const i32 r = y - top;
    if (callback && (y & 31) == 0) {
      // A zero row limit would divide by zero, so nothing is added to the progress in that case.
      const u32 add = ctx->iBandRowLimit ? (u32)((50 * (i64)y) / ctx->iBandRowLimit) : 0;
      if (Report(callback, user, ctx->uProgress + add)) return 6;
    }
    HdrMergeRowGeom g;
    HdrMerge_RowGeom(ctx, rect, y, lumaPitch, chromaPitch, &g);
    const bool expand = (y & 3) == 0;
    if (expand) {
      HdrMerge_ExpandWeights32(ctx, slot, rect, &g, &zA, &zB);
      HdrMerge_ExpandCorr32(ctx, slot, rect, &g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR2 | HDRM_CORR3);
    }
    GuardRows(ctx, slot, rect, &g, p, y, lumaPitch, chromaPitch, expand);
    u16 *outY, *outC;
    if (!split) {
      // Unsplit planes: a chroma row per luma row, lumaPitch elements apart.
      outY = ctx->resultLumaEven + (ptrdiff_t)r * lumaPitch;
      outC = ctx->resultChromaEven + (ptrdiff_t)r * lumaPitch;
    } else if (direct) {
      // Parity comes from the absolute row, the position from the row within the rectangle: with
      // top = 0, y = 5 goes to row 2 of the odd plane.
      outY = ((y & 1) ? ctx->resultLumaOdd : ctx->resultLumaEven) + (ptrdiff_t)(r >> 1) * lumaPitch;
      outC = ((y & 1) ? ctx->resultChromaOdd : ctx->resultChromaEven) + (ptrdiff_t)(r >> 1) * chromaPitch;
    } else {
      // The ring repeats every 128 rows, so r = 130 reuses ring row 2, which still holds r = 2.
      // That older row must be copied out here, before Dispatch below overwrites it.
      outY = ctx->ringLuma[slot] + (ptrdiff_t)(r & 127) * lumaPitch;
      outC = ctx->ringChroma[slot] + (ptrdiff_t)(r & 127) * chromaPitch;
      // True once the ring row holds a finished row that may go to its plane. Job 0 starts this
      // after 128 rows, later jobs after 256. The parity of y also fits the older row, as 128 is
      // even: r = 131 with top = 0 sends row 3 to row 1 of the odd plane.
      if (r > offset + 127 && (index < 1 || r > offset + 255)) {
        const i32 d = (r - 128) >> 1;
        std::memcpy(((y & 1) ? ctx->resultLumaOdd : ctx->resultLumaEven) + (ptrdiff_t)d * lumaPitch, outY, yBytes);
        std::memcpy(((y & 1) ? ctx->resultChromaOdd : ctx->resultChromaEven) + (ptrdiff_t)d * chromaPitch, outC,
                    cBytes);
      } else if (index >= 1 && r > offset + 127 && r <= offset + 255) {
        const i32 d = r - offset - 128;
        if (ctx->firstBlockLuma) std::memcpy(ctx->firstBlockLuma + (ptrdiff_t)d * lumaPitch, outY, yBytes);
        if (ctx->firstBlockChroma) std::memcpy(ctx->firstBlockChroma + (ptrdiff_t)d * chromaPitch, outC, cBytes);
      }
    }
    RowCtx rc = MakeRow(ctx, y, rect, g.gyW, g.fyW, ctx->warpGridStride, ctx->warpPosX, ctx->warpPosY,
                        ctx->warpSlopeX, ctx->warpSlopeY, lumaPitch, p.y, p.c, ctx->toneLut, ctx->expShift,
                        y * lumaPitch + rect->left, y * chromaPitch + rect->left, ctx->warpRow[slot],
                        ctx->corrRows[slot], ctx->weightRowRef[slot], ctx->weightRowA[slot], ctx->weightRowB[slot],
                        ctx->highlightRow[slot], slot);
    SetApply(&rc, outY, outC);
    Dispatch(rc, zA, zB);
  }
  return 0;
}

// Copies the rows that the 16-bit jobs left in the rings and the first-block buffer to the parity
// planes. It must run after both jobs have finished, and before the rings are reused. If the
// callback stops it, 6 is returned before a row is copied.
i32 HdrGain_SaveBandRows803(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                            i32 width, i32 height, i32 lumaPitch, u8* const chroma[3], i32 chromaPitch,
                            const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                            HdrProgressFn callback, void* user) {
  (void)job; (void)luma; (void)frameCount; (void)width; (void)height; (void)chroma; (void)gains; (void)alignShift;
  if (!ctx || !rect) return 0;
  if (Report(callback, user, ctx->uProgress)) return 6;
  // Without all four parity planes the output was not split, so nothing is waiting.
  if (!ctx->resultLumaOdd || !ctx->resultLumaEven || !ctx->resultChromaOdd || !ctx->resultChromaEven) return 0;
  if (rect->height < HDRM_SPLIT_MIN_ROWS) return 0;  // the job pass wrote the parity planes directly
  const i32 top = rect->top, bottom = rect->top + rect->height, split = ctx->iBandRowLimit;
  const size_t yBytes = (size_t)lumaPitch * 2, cBytes = (size_t)chromaPitch * 2;
  // Writes one row to the plane of its parity, at the same position the job pass would use. A null
  // source is skipped, so luma and chroma are handled independently.
  auto put = [&](i32 y, const u16* srcY, const u16* srcC) {
    const i32 d = (y - top) >> 1;
    if (srcY) std::memcpy(((y & 1) ? ctx->resultLumaOdd : ctx->resultLumaEven) + (ptrdiff_t)d * lumaPitch, srcY, yBytes);
    if (srcC)
      std::memcpy(((y & 1) ? ctx->resultChromaOdd : ctx->resultChromaEven) + (ptrdiff_t)d * chromaPitch, srcC, cBytes);
  };
  // Must use the same row numbering as the job pass, counted from top and taken modulo 128, to
  // find a row where it was left.
  auto ringRow = [&](u16* ring, i32 y, i32 pitch) -> const u16* {
    return ring ? ring + (ptrdiff_t)((y - top) & 127) * pitch : nullptr;
  };
  // Only the rectangle's rows: a split below 128 rows has no rows before top.
  auto from = [&](i32 a) { return a < top ? top : a; };
  auto to = [&](i32 b) { return b > bottom ? bottom : b; };
  // With top = 0, a split at 512 and bottom = 1000, this saves rows 384 to 511. Job 0 had already
  // written rows 0 to 383 itself.
  for (i32 y = from(top + split - 128); y < to(top + split); ++y)
    put(y, ringRow(ctx->ringLuma[0], y, lumaPitch), ringRow(ctx->ringChroma[0], y, chromaPitch));
  // In the same example these are rows 872 to 999, the end of job 1, which had written rows 640 to
  // 871 directly.
  for (i32 y = from(bottom - 128); y < to(bottom); ++y)
    put(y, ringRow(ctx->ringLuma[1], y, lumaPitch), ringRow(ctx->ringChroma[1], y, chromaPitch));
  // The remaining gap, rows 512 to 639 in the example, comes from the block that job 1 set aside;
  // k is the row within that block, from 0 to 127.
  for (i32 y = from(top + split); y < to(top + split + 128); ++y) {
    const i32 k = y - top - split;
    put(y, ctx->firstBlockLuma ? ctx->firstBlockLuma + (ptrdiff_t)k * lumaPitch : nullptr,
        ctx->firstBlockChroma ? ctx->firstBlockChroma + (ptrdiff_t)k * chromaPitch : nullptr);
  }
  return 0;
}

}  // extern "C"

// Hands the shared 16-bit runner two steps, the job pass and the band save. Both capture by
// reference, so they are valid only during this call. The null gains and alignShift are fine
// because neither step reads them. The job step uses the callback that the runner passes in, the
// save step the caller's own.
extern "C" i32 HdrMerge_Run16Bit803(HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width, i32 height,
                                    i32 lumaPitch, u8* const chroma[3], i32 chromaPitch, const HdrWorkRect* rect,
                                    HdrProgressFn callback, void* user) {
  return HdrMerge_Run16Bit(
      ctx, rect, luma && chroma, callback, user,
      [&](const HdrRowJob* j, HdrProgressFn cb, void* u) {
        return HdrGain_Apply803(j, ctx, luma, frameCount, width, height, lumaPitch, chroma, chromaPitch, rect, nullptr,
                                nullptr, cb, u);
      },
      [&](const HdrRowJob* j) {
        return HdrGain_SaveBandRows803(j, ctx, luma, frameCount, width, height, lumaPitch, chroma, chromaPitch, rect,
                                       nullptr, nullptr, callback, user);
      });
}
