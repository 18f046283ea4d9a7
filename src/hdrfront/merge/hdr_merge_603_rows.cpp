// Band workers, drivers and band save of the planar 4:2:2 family (0x603).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/merge/hdr_merge_603.h"
#include "hdrfront/merge/hdr_merge_walk.h"
#include "platform/mmem.h"

using vlfront::HdrRowJob;

namespace {

// The sum is formed on unsigned integers, so a negative byte offset wraps to the right address,
// and a result outside the plane involves no out-of-range pointer arithmetic.
inline const u8* Offset(const u8* base, i64 off) {
  return reinterpret_cast<const u8*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(off));
}

// Everything one row needs, gathered so that the walk callbacks can share it by reference. It owns
// nothing: the plane, grid and scratch pointers belong to the caller and must stay valid until the
// row is done.
struct RowCtx {
  HdrFrontContext* ctx;
  i32 y;
  const HdrWorkRect* rect;
  i32 gyW, fyW, stride;
  // The four grid arrays are indexed by frame, 0 for A and 1 for B; the reference has no entry.
  const i32* const* posX;
  const i32* const* posY;
  const i32* const* slopeX;
  const i32* const* slopeY;
  i32 pitchY, pitchU, pitchV;
  const u8* const* luma;  // A, B, reference
  const u8* const* U;
  const u8* const* V;
  const u16* tone;
  i32 s;
  // Element offsets of the rectangle's left column on this row in the reference planes. They
  // already include rect->left, so Kernel adds just the distance from that column.
  i32 lumaOff, uOff, vOff;
  // Two halves, HDRM_WARP_HALF apart, with four elements per luma column. May be null when the row
  // uses the reference alone.
  i16* warpRow;
  i16* corr[4];
  i16* wRef;
  i16* wA;
  i16* wB;
  i16* hl;
  i32 slot;
  // Selects which output set is live: the 8-bit pointers with gain and output tables, or the
  // 16-bit pointers. The inactive set stays null.
  bool out8;
  bool boost;
  u16* gain;
  const u8* lumaOut;
  const u8* chromaOut;
  u8* outY8;
  u8* outU8;
  u8* outV8;
  u16* outY16;
  u16* outU16;
  u16* outV16;
};

// Fills the warp row for columns x up to xn from frame f. The half h is chosen separately from the
// frame, so the caller decides where the samples land, and Kernel must later read the same half.
void Fetch(const RowCtx& r, int f, int h, i32 x, i32 xn) {
  HdrWarpStep ws;
  HdrMerge_PieceWarp(r.ctx, r.posX[f], r.posY[f], r.slopeX[f], r.slopeY[f], r.stride, r.gyW, r.fyW, x, &ws);
  // The position uses the absolute column, not the distance from rect->left: x = 10 in half 1
  // starts at element 40 + HDRM_WARP_HALF. Kernel indexes the row the same way.
  i16* out = r.warpRow + 4 * x + HDRM_WARP_HALF * h;
  // Limits are absolute, one past the rectangle's last column and row.
  const i32 limitX = r.rect->left + r.rect->width, limitY = r.rect->top + r.rect->height;
  // A whole-pixel shift needs no per-column step, so the steps go in as zero and the shift routine
  // does the piece; any other warp passes its start and its steps.
  if (HdrMerge_IsWholeShift(&ws))
    HdrGain_ShiftGroup603(r.ctx, limitX, limitY, ws.X, ws.Y, 0, 0, x, r.y, xn, r.pitchY, r.pitchU, r.pitchV,
                          r.luma[f], r.U[f], r.V[f], r.luma[2], r.U[2], r.V[2], out);
  else
    HdrGain_WarpGroup603(r.ctx, limitX, limitY, ws.X, ws.Y, ws.dX, ws.dY, x, r.y, xn, r.pitchY, r.pitchU, r.pitchV,
                         r.luma[f], r.U[f], r.V[f], r.luma[2], r.U[2], r.V[2], out);
}

// Runs one merge kernel over a piece. The output depth, the boost flag and the piece code pick the
// function; all of them share the pointer setup here, so a change to the addressing affects every
// variant.
void Kernel(const RowCtx& r, int code, bool twoFrame, i32 x, i32 xn, HdrFuseState* st) {
  // The reference offsets already contain the left column while the outputs are indexed by
  // absolute column. With left = 16 and x = 24, d is 8: reference luma moves on by 8 and chroma by
  // 4, while output luma moves by 24 and chroma by 12.
  const i32 d = x - r.rect->left;  // pieces start at even columns
  const u8* rY = r.luma[2] + r.lumaOff + d;
  const u8* rU = r.U[2] + r.uOff + d / 2;
  const u8* rV = r.V[2] + r.vOff + d / 2;
  // The reference-only kernels fetch no frame, so they may run without a warp row.
  const i16* warp = r.warpRow ? r.warpRow + 4 * x : nullptr;
  // Only the B cases read this. With twoFrame set, B's samples are in the first half of the warp
  // row, otherwise in the second; a null row stays null instead of getting an offset added.
  const i16* warpB = twoFrame || !warp ? warp : warp + HDRM_WARP_HALF;
  const u16* c812 = r.ctx->pu16Linear;
  i16* const* c = r.corr;
  const i32 cx = x >> 1;
  if (r.out8) {
    u8* oY = r.outY8 + x;
    u8* oU = r.outU8 + cx;
    u8* oV = r.outV8 + cx;
    // The gain row is addressed by absolute column, like the outputs, and is used on the 8-bit
    // path only.
    const u16* g = r.gain + x;
    if (r.boost) {
      switch (code) {
        case HDRM_AB:
          HdrGain_MergePix3Boost_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, warp, c[0], c[1], c[2], c[3], r.wRef, r.wA,
                                     r.wB, r.hl, st, c812, g, r.lumaOut, 0, r.chromaOut, oY, oU, oV);
          break;
        case HDRM_A:
          HdrGain_MergePixABoost_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, warp, c[0], c[1], c[2], c[3], r.wRef, r.wA,
                                     r.hl, 0, st, c812, g, r.lumaOut, 0, r.chromaOut, oY, oU, oV);
          break;
        // B alone takes warpB and its own weight row. The constant ahead of the state is 256 here
        // and 0 for A, so it has to stay paired with the frame.
        case HDRM_B:
          HdrGain_MergePixBBoost_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, warpB, c[0], c[1], c[2], c[3], r.wRef,
                                     r.wB, r.hl, 256, st, c812, g, r.lumaOut, 0, r.chromaOut, oY, oU, oV);
          break;
        // Reference pieces get no warp samples, weights, fuse state or first correction row, and
        // their tone table starts at entry 512. That is why Row1 can run with those pointers null.
        default:
          HdrGain_MergePixRefBoost_603(x, r.y, xn, rY, rU, rV, r.tone + 512, r.s, c[1], c[2], c[3], r.hl, c812, g,
                                       r.lumaOut, 0, r.chromaOut, oY, oU, oV);
      }
      return;
    }
    // Same selection and argument order as the boost branch, so a new parameter has to be added in
    // both.
    switch (code) {
      case HDRM_AB:
        HdrGain_MergePix3_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, warp, c[0], c[1], c[2], c[3], r.wRef, r.wA, r.wB,
                              r.hl, st, c812, g, r.lumaOut, 0, r.chromaOut, oY, oU, oV);
        break;
      case HDRM_A:
        HdrGain_MergePixA_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, warp, c[0], c[1], c[2], c[3], r.wRef, r.wA, r.hl,
                              0, st, c812, g, r.lumaOut, 0, r.chromaOut, oY, oU, oV);
        break;
      case HDRM_B:
        HdrGain_MergePixB_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, warpB, c[0], c[1], c[2], c[3], r.wRef, r.wB, r.hl,
                              256, st, c812, g, r.lumaOut, 0, r.chromaOut, oY, oU, oV);
        break;
      default:
        HdrGain_MergePixRef_603(x, r.y, xn, rY, rU, rV, r.tone + 512, r.s, c[1], c[2], c[3], r.hl, c812, g,
                                r.lumaOut, 0, r.chromaOut, oY, oU, oV);
    }
    return;
  }
  // The 16-bit kernels take neither gain nor output tables, and their output pointers come before
  // the warp samples instead of last.
  u16* oY = r.outY16 + x;
  u16* oU = r.outU16 + cx;
  u16* oV = r.outV16 + cx;
  switch (code) {
    case HDRM_AB:
      HdrGain_ApplyPix3_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, oY, oU, oV, warp, c[0], c[1], c[2], c[3], r.wRef,
                            r.wA, r.wB, r.hl, st, c812);
      break;
    case HDRM_A:
      HdrGain_ApplyPixA_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, oY, oU, oV, warp, c[0], c[1], c[2], c[3], r.wRef,
                            r.wA, r.hl, 0, st, c812);
      break;
    case HDRM_B:
      HdrGain_ApplyPixB_603(x, r.y, xn, rY, rU, rV, r.tone, r.s, oY, oU, oV, warpB, c[0], c[1], c[2], c[3], r.wRef,
                            r.wB, r.hl, 256, st, c812);
      break;
    default:
      HdrGain_ApplyPixRef_603(x, r.y, xn, rY, rU, rV, r.tone + 512, r.s, oY, oU, oV, c[1], c[2], c[3], r.hl, c812);
  }
}

// The family's steps for the shared row walk (no fine-map mode here).
auto FetchStep(const RowCtx& r) {
  // The lambda keeps a reference to the row context, so it must not outlive it; Row3 and Row2
  // create it just for the walk call.
  return [&r](int f, int h, i32 x, i32 xn) { Fetch(r, f, h, x, xn); };
}
// Fills the walk's fine-map parameter with a step that does nothing, matching the false flag that
// Row3 and Row2 pass.
auto NoFine() {
  return [](int, i32, i32) {};
}
auto KernelStep(const RowCtx& r) {
  return [&r](int code, bool twoFrame, i32 x, i32 xn, HdrFuseState* st) { Kernel(r, code, twoFrame, x, xn, st); };
}

// Row in which both A and B carry weight. The walk cuts it into pieces and calls back into Fetch
// and Kernel, using the slot to find its own run and segment buffers.
void Row3(const RowCtx& r) { HdrMerge_WalkRow3(r.ctx, r.rect, r.slot, false, FetchStep(r), NoFine(), KernelStep(r)); }

// Row in which just one of the two frames carries weight; activeIsA names that frame.
void Row2(const RowCtx& r, bool activeIsA) {
  HdrMerge_WalkRow2(r.ctx, r.slot, activeIsA, false, FetchStep(r), NoFine(), KernelStep(r));
}

// Neither frame carries weight, so the full rectangle width goes to the reference kernel in a
// single call. No walk takes place, so the slot, the grids, the pitches and the warp row are not
// read.
void Row1(const RowCtx& r) {
  // Kernel's signature asks for a state, but its reference case does not pass it on.
  HdrFuseState st = {{0, 0, HDRM_Q15_ONE}};
  Kernel(r, HDRM_REF, false, r.rect->left, r.rect->left + r.rect->width, &st);
}

// Many neighbouring parameters share one type, such as the i16 rows at the end, so two swapped
// arguments still compile. Keep the order equal to that of the callers. The output side is left
// for SetMerge or SetApply.
RowCtx MakeRow(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
               const i32* const* posX, const i32* const* posY, const i32* const* slopeX, const i32* const* slopeY,
               i32 pitchY, i32 pitchU, i32 pitchV, const u8* const luma[3], const u8* const U[3],
               const u8* const V[3], const u16* tone, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i16* warpRow,
               i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot) {
  // Value-initialising clears the fields that no assignment below covers, so the outputs are null
  // until SetMerge or SetApply runs.
  RowCtx r{};
  r.ctx = ctx; r.y = y; r.rect = rect; r.gyW = gyW; r.fyW = fyW; r.stride = stride;
  r.posX = posX; r.posY = posY; r.slopeX = slopeX; r.slopeY = slopeY;
  r.pitchY = pitchY; r.pitchU = pitchU; r.pitchV = pitchV;
  r.luma = luma; r.U = U; r.V = V; r.tone = tone; r.s = expShift;
  r.lumaOff = lumaOff; r.uOff = uOff; r.vOff = vOff; r.warpRow = warpRow;
  // The four correction rows lie back to back, iRowWidth elements apart: with a row width of 4000,
  // row 2 begins at element 8000. Corr uses the same layout.
  for (int k = 0; k < 4; ++k) r.corr[k] = corrRows + (ptrdiff_t)k * ctx->iRowWidth;
  r.wRef = wRef; r.wA = wA; r.wB = wB; r.hl = hl; r.slot = slot;
  return r;
}

// Turns a row context into an 8-bit one. The output pointers must address the start of the output
// row, since Kernel adds the absolute column.
void SetMerge(RowCtx* r, bool boost, u16* gainRow, const u8* lo, const u8* co, u8* outY, u8* outU, u8* outV) {
  r->out8 = true;
  r->boost = boost;
  r->gain = gainRow;
  r->lumaOut = lo;
  r->chromaOut = co;
  r->outY8 = outY;
  r->outU8 = outU;
  r->outV8 = outV;
}

// Turns a row context into a 16-bit one. Gain and output tables stay null, which is fine because
// Kernel's 16-bit branch never touches them.
void SetApply(RowCtx* r, u16* outY, u16* outU, u16* outV) {
  r->out8 = false;
  r->boost = false;
  r->outY16 = outY;
  r->outU16 = outU;
  r->outV16 = outV;
}

// Uses the all-zero weight flags to avoid fetching a frame that contributes nothing. If only B is
// all zero, allZeroB != 0 makes A the active frame, and the reverse holds when only A is.
void Dispatch(const RowCtx& r, u32 allZeroA, u32 allZeroB) {
  if (allZeroA && allZeroB)
    Row1(r);
  else if (allZeroA || allZeroB)
    Row2(r, allZeroB != 0);
  else
    Row3(r);
}

struct Planes {
  const u8* y[3];  // A, B, reference
  const u8* u[3];
  const u8* v[3];
};

// Reorders the caller's planes into A, B, reference. With slots A = 2 and B = 0 and reference 1,
// luma comes out as luma[2], luma[0], luma[1]. The result holds the pointer arrays that RowCtx and
// Frames refer to, so it must outlive both.
Planes Order(const HdrFrontContext* ctx, u8* const luma[3], u8* const U[3], u8* const V[3]) {
  Planes p;
  const i32 idx[3] = {ctx->frameSlotA, ctx->frameSlotB, ctx->iRefIdx};
  for (int k = 0; k < 3; ++k) {
    // An index outside 0..2 gives three null planes for that role instead of reading past the
    // arrays.
    const bool ok = idx[k] >= 0 && idx[k] < 3;
    p.y[k] = ok ? luma[idx[k]] : nullptr;
    p.u[k] = ok ? U[idx[k]] : nullptr;
    p.v[k] = ok ? V[idx[k]] : nullptr;
  }
  return p;
}

i16* Corr(HdrFrontContext* ctx, i32 slot, int k) { return ctx->corrRows[slot] + (ptrdiff_t)k * ctx->iRowWidth; }

// Frame A's plane row y at column 0 displaced by (dx, alignShiftY); the
// guard checks the displaced row and columns against frame A before reading.
const u8* ShiftedA(const HdrFrontContext* ctx, const u8* plane, i32 y, i32 pitch, i32 dx) {
  // With y = 10, a vertical shift of 3, pitch 100 and dx = 5 the offset is 7 * 100 - 5 = 695. The
  // product is taken in 64 bits and may be negative near the top, where the result points before
  // the plane.
  return Offset(plane, (i64)(y - ctx->aiShift[0][1]) * pitch - dx);
}

// Returns 6, the cancel status, only if a callback exists and itself returns 6. No callback, or
// any other answer, means carry on.
i32 Report(HdrProgressFn cb, void* user, u32 value) { return cb && cb(value, 0, user) == 6 ? 6 : 0; }

// The buffers the drivers use on `slot` (the 0x603 family has no fine-map
// mode: the standard tone table always).
bool SlotReady(const HdrFrontContext* c, i32 slot) {
  // The slot indexes arrays here, so callers must have range-checked it first. The gain row and
  // the output planes are not in the list, because they depend on the driver and are checked
  // there.
  const void* need[] = {c->corrGridAux,        c->shadowOffsetGridA,  c->corrRows[slot],   c->weightGridA,
                        c->weightGridB,        c->weightGridRef,      c->highlightGrid,    c->weightRowA[slot],
                        c->weightRowB[slot],   c->weightRowRef[slot], c->highlightRow[slot], c->toneLut,
                        c->warpRow[slot],      c->runsA[slot],        c->runsB[slot],      c->segBounds[slot],
                        c->segStates[slot]};
  for (const void* q : need)
    if (!q) return false;
  return true;
}

// Grid expansion of an even row: weights with their zero runs; the
// highlight weight and the four correction rows whatever guardEnabled says
// (the kernels read them); the colour guard only when enabled. Odd rows keep
// what the even row before them left; a job's first row (`first`) is
// expanded whatever its parity, so a job starting on an odd row never works
// from rows another call left in the slot.
void ExpandRow(HdrFrontContext* ctx, i32 slot, const HdrWorkRect* rect, const HdrMergeRowGeom* g, const Planes& p,
               i32 y, i32 pitchY, i32 pitchU, i32 pitchV, u32* zA, u32* zB, bool first) {
  // Returning early also leaves zA and zB alone, so an odd row is dispatched with the flags of the
  // row before it. For a job starting at row 5, rows 5 and 6 are expanded and row 7 reuses row 6.
  if ((y & 1) && !first) return;
  HdrMerge_ExpandWeights32(ctx, slot, rect, g, zA, zB);
  HdrMerge_ExpandCorr32(ctx, slot, rect, g, HDRM_HIGHLIGHT | HDRM_CORR0 | HDRM_CORR1 | HDRM_CORR2 | HDRM_CORR3);
  // The guard compares all of frame A's planes with the reference chroma. If any of them is null,
  // it is skipped and the correction rows stay as expanded.
  if (!ctx->guardEnabled || !p.y[0] || !p.u[0] || !p.v[0] || !p.u[2] || !p.v[2]) return;
  const i32 shX = ctx->aiShift[0][0];
  // In 4:2:2 chroma has a row for every luma row, so y is not halved here; only horizontal
  // distances are, as with shX below.
  const i32 uOff = y * pitchU, vOff = y * pitchV;  // the guard indexes by absolute column
  // Has to follow the expansion above, since it works on the highlight row and correction rows 1
  // to 3 that were just filled for this slot.
  HdrGain_ColourGuard603(ctx, ctx->highlightRow[slot], y, ShiftedA(ctx, p.y[0], y, pitchY, shX), nullptr,
                         ShiftedA(ctx, p.u[0], y, pitchU, shX >> 1), ShiftedA(ctx, p.v[0], y, pitchV, shX >> 1),
                         p.u[2] + uOff, p.v[2] + vOff, 0, 0, Corr(ctx, slot, 1), Corr(ctx, slot, 2),
                         Corr(ctx, slot, 3), 0);
}

// Borrows the pointer arrays of a Planes object and adds the pitches, so that object must live at
// least as long.
struct Frames {
  const u8* const* luma;
  const u8* const* U;
  const u8* const* V;
  i32 pitchY, pitchU, pitchV;
};

// One merge row of slot `slot` into the 8-bit outputs; `gain` holds the
// slot's gain rows (three rows, the first the row's gain).
void MergeRow(HdrFrontContext* ctx, i32 slot, const Planes& p, const Frames& f, const HdrWorkRect* rect, i32 y,
              i32 width, i32 height, u16* gain, i32 span, bool fresh, u32* zA, u32* zB, i32 rowOffset) {
  // The geometry comes first because the expansion needs it, and both the expansion and the gain
  // row must be complete before Dispatch starts the kernels.
  HdrMergeRowGeom g;
  HdrMerge_RowGeom(ctx, rect, y, f.pitchY, f.pitchU, &g);
  ExpandRow(ctx, slot, rect, &g, p, y, f.pitchY, f.pitchU, f.pitchV, zA, zB, fresh);
  HdrCurve_Nop(0, y - rowOffset, width, f.pitchY, gain, nullptr, HdrMerge_GainGridRow(ctx, y, height),
               ctx->gainGridLut, ctx->expShift, 8);
  // Runs on every row, odd ones included. The fresh flag marks the first row of a job, for which
  // no gain rows from an earlier row can be relied on.
  HdrMerge_FillGainRow(ctx, gain, span, rect, y, height, fresh);
  // Output rows count from the top of the rectangle, whereas the input offsets below use the
  // absolute row y.
  const i32 r = y - rect->top;
  // For y = 10, a luma pitch of 1920, a chroma pitch of 960 and left = 16, the luma offset is
  // 19216 and both chroma offsets are 9608.
  RowCtx rc = MakeRow(ctx, y, rect, g.gyW, g.fyW, ctx->warpGridStride, ctx->warpPosX, ctx->warpPosY,
                      ctx->warpSlopeX, ctx->warpSlopeY, f.pitchY, f.pitchU, f.pitchV, p.y, p.u, p.v, ctx->toneLut,
                      ctx->expShift, y * f.pitchY + rect->left, y * f.pitchU + (rect->left >> 1),
                      y * f.pitchV + (rect->left >> 1), ctx->warpRow[slot], ctx->corrRows[slot],
                      ctx->weightRowRef[slot], ctx->weightRowA[slot], ctx->weightRowB[slot], ctx->highlightRow[slot],
                      slot);
  // The outputs share the input pitches. The drivers in this family always take the plain kernels;
  // boost is reached through the Boost row workers.
  SetMerge(&rc, false, gain, ctx->lumaOutTable, ctx->chromaOutTable, ctx->outLuma + (ptrdiff_t)r * f.pitchY,
           ctx->outChroma + (ptrdiff_t)r * f.pitchU, ctx->outChromaV + (ptrdiff_t)r * f.pitchV);
  // The flags are read after ExpandRow, which may just have refreshed them.
  Dispatch(rc, *zA, *zB);
}

bool MergeOutputsReady(const HdrFrontContext* c) {
  return c->outLuma && c->outChroma && c->outChromaV && c->lumaOutTable && c->chromaOutTable;
}

}  // namespace

extern "C" {

// Leading parameters shared by the two- and three-frame row workers. The array sizes are
// documentation only, as the parameters decay to pointers. Each worker accepts gy32 and stride32
// and ignores them.
#define ROW3_ARGS                                                                                             \
  HdrFrontContext *ctx, i32 y, const HdrWorkRect *rect, i32 gyW, i32 fyW, i32 warpGridStride,                 \
      const i32 *const posX[2], const i32 *const posY[2], const i32 *const slopeX[2],                         \
      const i32 *const slopeY[2], i32 lumaPitch, i32 pitchU, i32 pitchV, const u8 *const luma[3],             \
      const u8 *const U[3], const u8 *const V[3], const u16 *toneLut, i32 expShift, i32 lumaOff, i32 uOff,    \
      i32 vOff, i32 gy32, i32 stride32

// Adapter from the ROW3_ARGS order to MakeRow, used by the Row2 workers as well as the Row3 ones.
static RowCtx Row3Ctx(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
                      const i32* const posX[2], const i32* const posY[2], const i32* const slopeX[2],
                      const i32* const slopeY[2], i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* const luma[3],
                      const u8* const U[3], const u8* const V[3], const u16* toneLut, i32 expShift, i32 lumaOff,
                      i32 uOff, i32 vOff, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                      i32 slot) {
  return MakeRow(ctx, y, rect, gyW, fyW, stride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV, luma, U, V,
                 toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
}

// Single-row entry point without any checks. The caller must already have expanded the weights,
// corrections and gain for this row, and the offsets must include the rectangle's left column.
void HdrGain_MergeRow3_603(ROW3_ARGS, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* warpRow,
                           i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot, u16* gainRow,
                           const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)gy32; (void)stride32; (void)unusedRow0; (void)unusedRow1; (void)unusedRow2;
  RowCtx r = Row3Ctx(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, U, V, toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, false, gainRow, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Row3(r);
}

// As the three-frame worker, but only one frame is fetched; a nonzero activeIsA selects A, zero
// selects B.
void HdrGain_MergeRow2_603(ROW3_ARGS, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* warpRow,
                           i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 activeIsA, i32 slot,
                           u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU,
                           u8* outV) {
  (void)gy32; (void)stride32; (void)unusedRow0; (void)unusedRow1; (void)unusedRow2;
  RowCtx r = Row3Ctx(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, U, V, toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, false, gainRow, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Row2(r, activeIsA != 0);
}

// Needs just the reference planes, although luma, U and V are still indexed at entry 2. Grids,
// pitches, warp row and weights go in as null or zero because Row1 does not read them.
void HdrGain_MergeRow1_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                           const u8* const U[3], const u8* const V[3], const u16* toneLut, i32 expShift, i32 lumaOff,
                           i32 uOff, i32 vOff, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* corrRows,
                           i16* hl, u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                           u8* outU, u8* outV) {
  (void)unusedRow0; (void)unusedRow1; (void)unusedRow2;
  RowCtx r = MakeRow(ctx, y, rect, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, luma, U, V, toneLut,
                     expShift, lumaOff, uOff, vOff, nullptr, corrRows, nullptr, nullptr, nullptr, hl, 0);
  SetMerge(&r, false, gainRow, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Row1(r);
}

// Differs from HdrGain_MergeRow3_603 only in the boost flag, which moves Kernel to its boost
// functions.
void HdrGain_MergeRow3Boost_603(ROW3_ARGS, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* warpRow,
                                i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot, u16* gainRow,
                                const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)gy32; (void)stride32; (void)unusedRow0; (void)unusedRow1; (void)unusedRow2;
  RowCtx r = Row3Ctx(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, U, V, toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, true, gainRow, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Row3(r);
}

void HdrGain_MergeRow2Boost_603(ROW3_ARGS, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2, i16* warpRow,
                                i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 activeIsA, i32 slot,
                                u16* gainRow, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                                u8* outU, u8* outV) {
  (void)gy32; (void)stride32; (void)unusedRow0; (void)unusedRow1; (void)unusedRow2;
  RowCtx r = Row3Ctx(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, U, V, toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, true, gainRow, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Row2(r, activeIsA != 0);
}

void HdrGain_MergeRow1Boost_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                                const u8* const U[3], const u8* const V[3], const u16* toneLut, i32 expShift,
                                i32 lumaOff, i32 uOff, i32 vOff, u16* unusedRow0, u16* unusedRow1, u16* unusedRow2,
                                i16* corrRows, i16* hl, u16* gainRow, const u8* lumaOutTable,
                                const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)unusedRow0; (void)unusedRow1; (void)unusedRow2;
  RowCtx r = MakeRow(ctx, y, rect, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, luma, U, V, toneLut,
                     expShift, lumaOff, uOff, vOff, nullptr, corrRows, nullptr, nullptr, nullptr, hl, 0);
  SetMerge(&r, true, gainRow, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Row1(r);
}

// 16-bit counterpart of the merge worker: the output pointers address the start of the row in u16
// elements, and there is no gain row.
void HdrGain_ApplyRow3_603(ROW3_ARGS, u16* outLuma, u16* outU, u16* outV, i16* warpRow, i16* corrRows, i16* wRef,
                           i16* wA, i16* wB, i16* hl, i32 slot) {
  (void)gy32; (void)stride32;
  RowCtx r = Row3Ctx(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, U, V, toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetApply(&r, outLuma, outU, outV);
  Row3(r);
}

void HdrGain_ApplyRow2_603(ROW3_ARGS, u16* outLuma, u16* outU, u16* outV, i16* warpRow, i16* corrRows, i16* wRef,
                           i16* wA, i16* wB, i16* hl, i32 activeIsA, i32 slot) {
  (void)gy32; (void)stride32;
  RowCtx r = Row3Ctx(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, U, V, toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetApply(&r, outLuma, outU, outV);
  Row2(r, activeIsA != 0);
}

// Reference-only 16-bit row, with the same null and zero arguments as the 8-bit reference worker.
void HdrGain_ApplyRow1_603(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                           const u8* const U[3], const u8* const V[3], const u16* toneLut, i32 expShift, i32 lumaOff,
                           i32 uOff, i32 vOff, u16* outLuma, u16* outU, u16* outV, i16* corrRows, i16* hl) {
  RowCtx r = MakeRow(ctx, y, rect, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, luma, U, V, toneLut,
                     expShift, lumaOff, uOff, vOff, nullptr, corrRows, nullptr, nullptr, nullptr, hl, 0);
  SetApply(&r, outLuma, outU, outV);
  Row1(r);
}

#undef ROW3_ARGS

// Merges one job's rows to 8 bits in the slot given by the job index, so concurrent jobs need
// different indexes. Returns 0 when done, 2 for bad arguments, 4 for a missing buffer and 6 when
// the callback cancels; rows written before a cancel stay written.
i32 HdrGain_Merge603(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                     i32 height, i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3], i32 pitchV,
                     const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift, HdrProgressFn callback,
                     void* user) {
  (void)frameCount; (void)gains; (void)alignShift;
  // The index is checked before it is used as a slot, because SlotReady already reads per-slot
  // arrays.
  if (!job || !ctx || !luma || !U || !V || !rect || job->index >= HDRF_SLOTS) return 2;
  const i32 slot = (i32)job->index;
  if (!SlotReady(ctx, slot) || !ctx->gainRow[slot] || !MergeOutputsReady(ctx)) return 4;
  if (job->firstRow >= job->endRow) return 0;
  const Planes p = Order(ctx, luma, U, V);
  const Frames f{p.y, p.u, p.v, lumaPitch, pitchU, pitchV};
  const i32 span = ctx->iRowWidth + HDRM_ROW_SPARE;
  // Declared outside the loop because an odd row reuses the flags of the row before it. The first
  // row is always expanded.
  u32 zA = 1, zB = 1;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    // Progress from job 0 only, as the other families' merges.
    if (callback && job->index == 0 && (y & 31) == 0) {
      // Adds up to 75 to the base progress, scaled by the job's own rows: with rows 0 to 1000, row
      // 480 gives 75 * 480 / 1000 = 36. The product is 64-bit so that tall images do not overflow
      // it.
      const u32 v = ctx->uProgress + (u32)((75 * (i64)(y - job->firstRow)) / (job->endRow - job->firstRow));
      if (Report(callback, user, v)) return 6;
    }
    MergeRow(ctx, slot, p, f, rect, y, width, height, ctx->gainRow[slot], span, y == job->firstRow, &zA, &zB,
             job->offset);
  }
  return 0;
}

// Merges the whole rectangle in one call, always in slot 0, so it must not overlap a job using
// that slot. It brings its own gain rows and therefore does not need ctx->gainRow.
i32 HdrGain_MergeWhole603(MemHandle mem, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                          i32 height, i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3], i32 pitchV,
                          const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                          HdrProgressFn callback, void* user) {
  (void)frameCount; (void)gains; (void)alignShift;
  if (!ctx || !luma || !U || !V || !rect) return 2;
  // Three gain rows of the span (the up-sampler writes up to three elements
  // past a row).
  const i32 span = ctx->iRowWidth + HDRM_ROW_SPARE;
  // Allocated before the readiness check, so from here on every path has to reach the free at the
  // end.
  u16* gain = static_cast<u16*>(MMemAlloc(mem, (size_t)3 * span * sizeof(u16)));
  if (!gain) return 4;
  i32 status = 0;
  if (!SlotReady(ctx, 0) || !MergeOutputsReady(ctx)) {
    status = 4;
  } else {
    const Planes p = Order(ctx, luma, U, V);
    const Frames f{p.y, p.u, p.v, lumaPitch, pitchU, pitchV};
    const i32 top = rect->top, h = rect->height;
    u32 zA = 1, zB = 1;
    for (i32 y = top; y < top + h; ++y) {
      if (callback && (y & 31) == 0) {
        // Adds a share of 25 by row: at row 96 of a height of 400 that is 2400 / 400 = 6.
        const u32 v = ctx->uProgress + (u32)(h ? (25 * (i64)y) / h : 0);
        if (Report(callback, user, v)) {
          status = 6;
          // Leaves the loop instead of returning, so the gain rows are still freed.
          break;
        }
      }
      MergeRow(ctx, 0, p, f, rect, y, width, height, gain, span, y == top, &zA, &zB, 0);
    }
  }
  MMemFree(mem, gain);
  return status;
}

// Produces one job's rows in 16 bits. Rows go to a single set of planes, straight to separate even
// and odd planes, or through a per-slot ring of 128 rows; in the last case HdrGain_SaveBandRows603
// must run afterwards to store what remains.
i32 HdrGain_Apply603(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width,
                     i32 height, i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3], i32 pitchV,
                     const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift, HdrProgressFn callback,
                     void* user) {
  (void)frameCount; (void)width; (void)height; (void)gains; (void)alignShift;
  if (!job || !ctx || !luma || !U || !V || !rect || job->index >= HDRF_SLOTS) return 2;
  const i32 slot = (i32)job->index;
  // The presence of the odd luma plane alone switches to parity output; the other odd planes are
  // then required below.
  const bool split = ctx->resultLumaOdd != nullptr;
  // Below HDRM_SPLIT_MIN_ROWS rows the two jobs cannot keep their 128-row
  // blocks apart: the parity planes are then written directly.
  const bool direct = split && rect->height < HDRM_SPLIT_MIN_ROWS;
  if (!SlotReady(ctx, slot)) return 4;
  if (!ctx->resultLumaEven || !ctx->resultChromaEven || !ctx->resultChromaVEven) return 4;
  if (split && (!ctx->resultChromaOdd || !ctx->resultChromaVOdd)) return 4;
  // The rings matter only when rows are really staged, and the first-block planes only for jobs
  // after job 0, which set their first 128 rows aside.
  if (split && !direct &&
      (!ctx->ringLuma[slot] || !ctx->ringChroma[slot] || !ctx->ringChromaV[slot] ||
       (slot >= 1 && (!ctx->firstBlockLuma || !ctx->firstBlockChroma || !ctx->firstBlockChromaV))))
    return 4;
  if (job->firstRow >= job->endRow) return 0;
  const Planes p = Order(ctx, luma, U, V);
  const i32 top = rect->top, offset = job->offset, index = (i32)job->index;
  // The 16-bit planes use the pitches as element counts, so a row is twice as many bytes.
  const size_t yBytes = (size_t)lumaPitch * 2, uBytes = (size_t)pitchU * 2, vBytes = (size_t)pitchV * 2;
  u32 zA = 1, zB = 1;
  for (i32 y = job->firstRow; y < job->endRow; ++y) {
    const i32 r = y - top;
    if (callback && (y & 31) == 0) {
      // Scaled by the band limit, where a zero limit adds nothing: with a limit of 1000, row 480
      // adds 24. There is no job-0 test, so any job that is handed a callback reports.
      const u32 add = ctx->iBandRowLimit ? (u32)((50 * (i64)y) / ctx->iBandRowLimit) : 0;
      if (Report(callback, user, ctx->uProgress + add)) return 6;
    }
    HdrMergeRowGeom g;
    HdrMerge_RowGeom(ctx, rect, y, lumaPitch, pitchU, &g);
    ExpandRow(ctx, slot, rect, &g, p, y, lumaPitch, pitchU, pitchV, &zA, &zB, y == job->firstRow);
    u16 *oY, *oU, *oV;
    if (!split) {
      oY = ctx->resultLumaEven + (ptrdiff_t)r * lumaPitch;
      oU = ctx->resultChromaEven + (ptrdiff_t)r * pitchU;
      oV = ctx->resultChromaVEven + (ptrdiff_t)r * pitchV;
    } else if (direct) {
      const bool odd = (y & 1) != 0;
      oY = (odd ? ctx->resultLumaOdd : ctx->resultLumaEven) + (ptrdiff_t)(r >> 1) * lumaPitch;
      oU = (odd ? ctx->resultChromaOdd : ctx->resultChromaEven) + (ptrdiff_t)(r >> 1) * pitchU;
      oV = (odd ? ctx->resultChromaVOdd : ctx->resultChromaVEven) + (ptrdiff_t)(r >> 1) * pitchV;
    } else {
      oY = ctx->ringLuma[slot] + (ptrdiff_t)(r & 127) * lumaPitch;
      oU = ctx->ringChroma[slot] + (ptrdiff_t)(r & 127) * pitchU;
      oV = ctx->ringChromaV[slot] + (ptrdiff_t)(r & 127) * pitchV;
      // The ring row still holds row r - 128: move it out first.
      if (r > offset + 127 && (index < 1 || r > offset + 255)) {
        // Rows y and y - 128 have the same parity, so testing y picks the right plane for the
        // older row. For r = 130 it goes to line (130 - 128) >> 1 = 1.
        const bool odd = (y & 1) != 0;
        const ptrdiff_t d = (r - 128) >> 1;
        std::memcpy((odd ? ctx->resultLumaOdd : ctx->resultLumaEven) + d * lumaPitch, oY, yBytes);
        std::memcpy((odd ? ctx->resultChromaOdd : ctx->resultChromaEven) + d * pitchU, oU, uBytes);
        std::memcpy((odd ? ctx->resultChromaVOdd : ctx->resultChromaVEven) + d * pitchV, oV, vBytes);
      } else if (index >= 1 && r > offset + 127 && r <= offset + 255) {
        const ptrdiff_t d = r - offset - 128;
        std::memcpy(ctx->firstBlockLuma + d * lumaPitch, oY, yBytes);
        std::memcpy(ctx->firstBlockChroma + d * pitchU, oU, uBytes);
        std::memcpy(ctx->firstBlockChromaV + d * pitchV, oV, vBytes);
      }
    }
    RowCtx rc = MakeRow(ctx, y, rect, g.gyW, g.fyW, ctx->warpGridStride, ctx->warpPosX, ctx->warpPosY,
                        ctx->warpSlopeX, ctx->warpSlopeY, lumaPitch, pitchU, pitchV, p.y, p.u, p.v, ctx->toneLut,
                        ctx->expShift, y * lumaPitch + rect->left, y * pitchU + (rect->left >> 1),
                        y * pitchV + (rect->left >> 1), ctx->warpRow[slot], ctx->corrRows[slot],
                        ctx->weightRowRef[slot], ctx->weightRowA[slot], ctx->weightRowB[slot],
                        ctx->highlightRow[slot], slot);
    SetApply(&rc, oY, oU, oV);
    // Overwrites the chosen row, which is why the ring contents had to be moved out first.
    Dispatch(rc, zA, zB);
  }
  // In ring mode the last 128 rows of the job are still in its ring at this point.
  return 0;
}

// Completes the parity planes after the ring-mode jobs, by copying the rows they left in the two
// rings and in the first-block planes. It must run once both jobs have finished, as it reads their
// buffers without any locking.
i32 HdrGain_SaveBandRows603(const HdrRowJob* job, HdrFrontContext* ctx, u8* const luma[3], i32 frameCount,
                            i32 width, i32 height, i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3],
                            i32 pitchV, const HdrWorkRect* rect, const u32 gains[3], const i32* alignShift,
                            HdrProgressFn callback, void* user) {
  (void)job; (void)luma; (void)frameCount; (void)width; (void)height; (void)U; (void)V; (void)gains;
  (void)alignShift;
  if (!ctx || !rect) return 0;
  // Asked before any copying, so a cancel leaves the parity planes as the jobs left them.
  if (Report(callback, user, ctx->uProgress)) return 6;
  // Without a full set of parity planes there is nothing to gather, which counts as success.
  if (!ctx->resultLumaOdd || !ctx->resultLumaEven || !ctx->resultChromaOdd || !ctx->resultChromaEven ||
      !ctx->resultChromaVOdd || !ctx->resultChromaVEven)
    return 0;
  if (rect->height < HDRM_SPLIT_MIN_ROWS) return 0;  // the job pass wrote the parity planes directly
  // The split is relative to the rectangle's top and has to match the offset at which job 1
  // started, or the ranges below pick the wrong rows.
  const i32 top = rect->top, bottom = rect->top + rect->height, split = ctx->iBandRowLimit;
  const size_t yBytes = (size_t)lumaPitch * 2, uBytes = (size_t)pitchU * 2, vBytes = (size_t)pitchV * 2;
  // Uses the same plane and line mapping as HdrGain_Apply603. A null source skips just that plane.
  auto put = [&](i32 y, const u16* sY, const u16* sU, const u16* sV) {
    const bool odd = (y & 1) != 0;
    const ptrdiff_t d = (y - top) >> 1;
    if (sY) std::memcpy((odd ? ctx->resultLumaOdd : ctx->resultLumaEven) + d * lumaPitch, sY, yBytes);
    if (sU) std::memcpy((odd ? ctx->resultChromaOdd : ctx->resultChromaEven) + d * pitchU, sU, uBytes);
    if (sV) std::memcpy((odd ? ctx->resultChromaVOdd : ctx->resultChromaVEven) + d * pitchV, sV, vBytes);
  };
  // Must use the same modulo-128 line as the job that wrote the ring.
  auto ring = [&](u16* base, i32 y, i32 pitch) -> const u16* {
    return base ? base + (ptrdiff_t)((y - top) & 127) * pitch : nullptr;
  };
  auto block = [&](u16* base, i32 k, i32 pitch) -> const u16* { return base ? base + (ptrdiff_t)k * pitch : nullptr; };
  // Only the rectangle's rows: a split below 128 rows has none before top.
  auto from = [&](i32 a) { return a < top ? top : a; };
  auto to = [&](i32 b) { return b > bottom ? bottom : b; };
  // Job 0's last 128 rows. With top 0, height 1000 and a split at 512, this copies rows 384 to
  // 511; rows 0 to 383 had already left the ring.
  for (i32 y = from(top + split - 128); y < to(top + split); ++y)
    put(y, ring(ctx->ringLuma[0], y, lumaPitch), ring(ctx->ringChroma[0], y, pitchU),
        ring(ctx->ringChromaV[0], y, pitchV));
  // Job 1's last 128 rows, 872 to 999 in the same example.
  for (i32 y = from(bottom - 128); y < to(bottom); ++y)
    put(y, ring(ctx->ringLuma[1], y, lumaPitch), ring(ctx->ringChroma[1], y, pitchU),
        ring(ctx->ringChromaV[1], y, pitchV));
  // Job 1's first 128 rows, 512 to 639 in the example, come from the first-block planes. Rows 640
  // to 871 were stored directly by the job, so the rectangle is complete.
  for (i32 y = from(top + split); y < to(top + split + 128); ++y) {
    const i32 k = y - top - split;
    put(y, block(ctx->firstBlockLuma, k, lumaPitch), block(ctx->firstBlockChroma, k, pitchU),
        block(ctx->firstBlockChromaV, k, pitchV));
  }
  return 0;
}

}  // extern "C"

// Ties the 603 apply and save steps to the shared 16-bit runner. The plane arrays are reduced to
// one validity flag, and null gains and shifts are acceptable because both steps ignore them. The
// lambdas capture by reference and are valid only during this call.
extern "C" i32 HdrMerge_Run16Bit603(HdrFrontContext* ctx, u8* const luma[3], i32 frameCount, i32 width, i32 height,
                                    i32 lumaPitch, u8* const U[3], i32 pitchU, u8* const V[3], i32 pitchV,
                                    const HdrWorkRect* rect, HdrProgressFn callback, void* user) {
  return HdrMerge_Run16Bit(
      ctx, rect, luma && U && V, callback, user,
      [&](const HdrRowJob* j, HdrProgressFn cb, void* u) {
        // Passes on the callback the runner supplies for this job, whereas the save step uses the
        // caller's own.
        return HdrGain_Apply603(j, ctx, luma, frameCount, width, height, lumaPitch, U, pitchU, V, pitchV, rect,
                                nullptr, nullptr, cb, u);
      },
      [&](const HdrRowJob* j) {
        return HdrGain_SaveBandRows603(j, ctx, luma, frameCount, width, height, lumaPitch, U, pitchU, V, pitchV, rect,
                                       nullptr, nullptr, callback, user);
      });
}
