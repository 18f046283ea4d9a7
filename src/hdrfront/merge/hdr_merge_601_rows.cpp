// Warp fetch and band workers of the three-plane 4:2:0 merge (0x601/0x605).
#include "hdrfront/merge/hdr_merge_601.h"
#include "hdrfront/merge/hdr_merge_walk.h"

namespace {

// Produces one output row of the merge by sampling frames A and B at displaced positions and
// passing the samples, with the reference, to the pixel kernels. The row workers pack their
// arguments with MakeRow, pick 8-bit or 16-bit output with SetMerge or SetApply, and start a walk
// through Row3 or Row2. The walk gets three callbacks that work on column ranges: Fetch, the
// fine-row expansion and Kernel. Fetch fills the warpRow that Kernel reads, so a range has to be
// fetched before it is blended. The one-frame workers need no samples and call the reference
// kernel once for the whole row.
inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline i32 Sat8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Context roles of the warp constants: 1/16-pixel and whole-pixel shifts of
// a displacement.
inline i32 FracShift(const HdrFrontContext* c) { return c->aiStageConst[4]; }
// Both shifts apply to the same displacement, so the two fetch paths agree only if this one is
// larger than FracShift by 4, the step from 1/16 pixel to whole pixels.
inline i32 WholeShift(const HdrFrontContext* c) { return c->aiStageConst[5]; }

// Borrowed view of what one row needs. It owns nothing, and the step lambdas refer to it, so it
// has to outlive the walk. Output and warp pointers start at column 0, not at the rect's left
// edge.
struct RowCtx {
  HdrFrontContext* ctx;
  i32 y;
  const HdrWorkRect* rect;
  i32 gyW, fyW, stride;
  // The warp arrays have two entries, A and B, and share their index with luma, u and v, where
  // index 2 adds the reference.
  const i32* const* posX;
  const i32* const* posY;
  const i32* const* slopeX;
  const i32* const* slopeY;
  i32 lumaPitch, pitchU, pitchV;
  const u8* const* luma;  // A, B, reference
  const u8* const* u;
  const u8* const* v;
  const u16* tone;
  i32 e;
  // Offsets from the start of the reference planes to this row at the rect's left column; Kernel
  // adds the distance from that column.
  i32 lumaOff, uOff, vOff;
  i16* warpRow;
  // Correction rows in the order oS, oH, oU, oV, or four nulls.
  i16* corr[4];
  i16 *wRef, *wA, *wB, *hl;
  i32 slot;
  // fine counts for 8-bit output only, since Kernel tests it inside the out8 branch.
  bool out8, fine;
  u16* gain;
  const u8* lumaOut;
  const u8* chromaOut;
  i32 word;
  u8 *outY8, *outU8, *outV8;
  u16 *outY16, *outU16, *outV16;
};

// Stores frame f's samples for columns x to xn in half h of each warp group. The displacement is
// looked up once, at x, and from there only advances by a fixed step per group, so the range has
// to lie within one warp piece.
void Fetch(const RowCtx& r, int f, int h, i32 x, i32 xn) {
  HdrWarpStep ws;
  HdrMerge_PieceWarp(r.ctx, r.posX[f], r.posY[f], r.slopeX[f], r.slopeY[f], r.stride, r.gyW, r.fyW, x, &ws);
  // Four entries per column: x = 8 starts at entry 32, and h = 1 moves on by HDRM_WARP_HALF. In a
  // three-frame blend the kernel expects A in half 0 and B in half 1.
  i16* out = r.warpRow + 4 * x + HDRM_WARP_HALF * h;
  // Exclusive limits in plane coordinates, not sizes, because the rect's origin is added. On the
  // low side the samplers stop at 0, not at the rect's left or top.
  const i32 right = r.rect->left + r.rect->width, bottom = r.rect->top + r.rect->height;
  // A whole-pixel shift can copy pixels without interpolation. Its step arguments are ignored,
  // hence the zeros.
  if (HdrMerge_IsWholeShift(&ws))
    HdrGain_ShiftGroup601(r.ctx, right, bottom, ws.X, ws.Y, 0, 0, x, r.y, xn, r.lumaPitch, r.pitchU, r.pitchV,
                          r.luma[f], r.u[f], r.v[f], r.luma[2], r.u[2], r.v[2], out);
  else
    HdrGain_WarpGroup601(r.ctx, right, bottom, ws.X, ws.Y, ws.dX, ws.dY, x, r.y, xn, r.lumaPitch, r.pitchU, r.pitchV,
                         r.luma[f], r.u[f], r.v[f], r.luma[2], r.u[2], r.v[2], out);
}

// Blends columns x to xn with the kernel that code selects. A code other than HDRM_AB, HDRM_A or
// HDRM_B ends in the reference kernel, which takes neither warp samples nor st.
void Kernel(const RowCtx& r, int code, bool twoFrame, i32 x, i32 xn, HdrFuseState* st) {
  // The kernels count from their first column, so the plane pointers are advanced here: d = 12
  // moves luma by 12 and chroma by 6. The halving is exact only while d and x are even.
  const i32 d = x - r.rect->left;
  const u8* rY = r.luma[2] + r.lumaOff + d;
  const u8* rU = r.u[2] + r.uOff + d / 2;
  const u8* rV = r.v[2] + r.vOff + d / 2;
  const i16* warp = r.warpRow + 4 * x;
  // B is read from the first half in a two-frame row and from the second half in a three-frame
  // row, even where A takes no part. The half passed to Fetch has to agree with this.
  const i16* warpB = twoFrame ? warp : warp + HDRM_WARP_HALF;
  const u16* c812 = r.ctx->pu16Linear;
  i16* const* c = r.corr;
  if (r.out8) {
    u8* oY = r.outY8 + x;
    u8* oU = r.outU8 + x / 2;
    u8* oV = r.outV8 + x / 2;
    const u16* g = r.gain;  // indexed by absolute column
    const u8 yb = (u8)r.y;
    if (r.fine) {
      // Rows are requested at column 0 because BlendFine adds the absolute column itself. f is a
      // local, which suffices since the kernels use it only during the call.
      const HdrFineRowSet f = HdrMerge_FineRowsAt(r.ctx, r.slot, 0);
      switch (code) {
        case HDRM_AB:
          HdrGain_MergePix3Fine_601(r.ctx, x, yb, xn, rY, rU, rV, warp, r.wA, r.wB, st, r.lumaOut, r.chromaOut, oY, oU,
                                    oV, &f);
          break;
        case HDRM_A:
          HdrGain_MergePixAFine_601(r.ctx, x, yb, xn, rY, rU, rV, warp, r.wA, st, r.lumaOut, r.chromaOut, oY, oU, oV,
                                    &f);
          break;
        case HDRM_B:
          HdrGain_MergePixBFine_601(r.ctx, x, yb, xn, rY, rU, rV, warpB, r.wB, st, r.lumaOut, r.chromaOut, oY, oU, oV,
                                    &f);
          break;
        default:
          HdrGain_MergePixRefFine_601(r.ctx, x, yb, xn, rY, rU, rV, r.lumaOut, r.chromaOut, oY, oU, oV, f.row0, f.row1,
                                      f.row2);
      }
      return;
    }
    switch (code) {
      case HDRM_AB:
        HdrGain_MergePix3_601(x, r.y, xn, r.lumaPitch, rY, rU, rV, r.tone, r.e, warp, c[0], c[1], c[2], c[3], r.wRef,
                              r.wA, r.wB, r.hl, st, c812, g, r.lumaOut, r.word, r.chromaOut, oY, oU, oV);
        break;
      case HDRM_A:
        HdrGain_MergePixA_601(x, r.y, xn, rY, rU, rV, r.tone, r.e, warp, c[0], c[1], c[2], c[3], r.wRef, r.wA, r.hl,
                              0, st, c812, g, r.lumaOut, r.word, r.chromaOut, oY, oU, oV);
        break;
      case HDRM_B:
        // Section 256, warpB and wB all belong to frame B, as 0, warp and wA belong to A, and have
        // to be switched together.
        HdrGain_MergePixB_601(x, r.y, xn, rY, rU, rV, r.tone, r.e, warpB, c[0], c[1], c[2], c[3], r.wRef, r.wB, r.hl,
                              256, st, c812, g, r.lumaOut, r.word, r.chromaOut, oY, oU, oV);
        break;
      default:
        // The reference kernel subtracts the 512 again, so it has to be given this advanced
        // pointer and not the start of the table. oS, c[0], is left out because that kernel does
        // not take it.
        HdrGain_MergePixRef_601(x, r.y, xn, rY, rU, rV, r.tone + 512, r.e, c[1], c[2], c[3], r.hl, c812, g,
                                r.lumaOut, r.word, r.chromaOut, oY, oU, oV);
    }
    return;
  }
  u16* oY = r.outY16 + x;
  u16* oU = r.outU16 + x / 2;
  u16* oV = r.outV16 + x / 2;
  switch (code) {
    case HDRM_AB:
      HdrGain_ApplyPix3_601(x, r.y, xn, rY, rU, rV, r.tone, r.e, oY, oU, oV, warp, c[0], c[1], c[2], c[3], r.wRef, r.wA,
                            r.wB, r.hl, st, c812);
      break;
    case HDRM_A:
      HdrGain_ApplyPixA_601(x, r.y, xn, rY, rU, rV, r.tone, r.e, oY, oU, oV, warp, c[0], c[1], c[2], c[3], r.wRef, r.wA,
                            r.hl, 0, st, c812);
      break;
    case HDRM_B:
      HdrGain_ApplyPixB_601(x, r.y, xn, rY, rU, rV, r.tone, r.e, oY, oU, oV, warpB, c[0], c[1], c[2], c[3], r.wRef,
                            r.wB, r.hl, 256, st, c812);
      break;
    default:
      HdrGain_ApplyPixRef_601(x, r.y, xn, rY, rU, rV, r.tone + 512, r.e, oY, oU, oV, c[1], c[2], c[3], r.hl, c812);
  }
}

// The lambda holds r by reference. The auto return types also require these helpers to be defined
// ahead of Row3 and Row2.
auto FetchStep(const RowCtx& r) {
  return [&r](int f, int h, i32 x, i32 xn) { Fetch(r, f, h, x, xn); };
}
// Expands into r.slot, the slot from which Kernel later takes its fine rows.
auto FineStep(const RowCtx& r) {
  return [&r](int f, i32 x, i32 xn) { HdrMerge_ExpandFineRows(r.ctx, r.y, r.slot, f, x, xn); };
}
auto KernelStep(const RowCtx& r) {
  return [&r](int code, bool twoFrame, i32 x, i32 xn, HdrFuseState* st) { Kernel(r, code, twoFrame, x, xn, st); };
}

// Copies pointers, not data. The output fields stay zero until SetMerge or SetApply fills them, so
// one of the two has to run before the walk.
RowCtx MakeRow(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW, i32 stride,
               const i32* const* posX, const i32* const* posY, const i32* const* slopeX, const i32* const* slopeY,
               i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* const luma[3], const u8* const u[3],
               const u8* const v[3], const u16* tone, i32 e, i32 lumaOff, i32 uOff, i32 vOff, i16* warpRow,
               i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot) {
  RowCtx r{};
  r.ctx = ctx; r.y = y; r.rect = rect; r.gyW = gyW; r.fyW = fyW; r.stride = stride;
  r.posX = posX; r.posY = posY; r.slopeX = slopeX; r.slopeY = slopeY;
  r.lumaPitch = lumaPitch; r.pitchU = pitchU; r.pitchV = pitchV;
  r.luma = luma; r.u = u; r.v = v; r.tone = tone; r.e = e;
  r.lumaOff = lumaOff; r.uOff = uOff; r.vOff = vOff; r.warpRow = warpRow;
  // Correction rows lie iRowWidth entries apart in one buffer: with a width of 640, oV starts at
  // entry 1920. A null buffer gives null rows instead of offsets from null.
  for (int k = 0; k < 4; ++k) r.corr[k] = corrRows ? corrRows + (ptrdiff_t)k * ctx->iRowWidth : nullptr;
  r.wRef = wRef; r.wA = wA; r.wB = wB; r.hl = hl; r.slot = slot;
  return r;
}

void SetMerge(RowCtx* r, u16* gain, const u8* lumaOut, i32 word, const u8* chromaOut, u8* y, u8* u, u8* v) {
  r->out8 = true;
  // Reads the context through r, so MakeRow has to come first. Modes other than 1 take the
  // standard kernels.
  r->fine = r->ctx->fineMapMode == 1;
  r->gain = gain;
  r->lumaOut = lumaOut;
  r->word = word;
  r->chromaOut = chromaOut;
  r->outY8 = y;
  r->outU8 = u;
  r->outV8 = v;
}

void SetApply(RowCtx* r, u16* y, u16* u, u16* v) {
  r->out8 = false;
  // Off whatever fineMapMode says, because Kernel's 16-bit branch has no fine-map calls; this also
  // tells the walk that fine rows are not wanted.
  r->fine = false;
  r->outY16 = y;
  r->outU16 = u;
  r->outV16 = v;
}

void Row3(const RowCtx& r) {
  HdrMerge_WalkRow3(r.ctx, r.rect, r.slot, r.fine, FetchStep(r), FineStep(r), KernelStep(r));
}

// activeIsA tells the walk which single frame joins the reference.
void Row2(const RowCtx& r, bool activeIsA) {
  HdrMerge_WalkRow2(r.ctx, r.slot, activeIsA, r.fine, FetchStep(r), FineStep(r), KernelStep(r));
}

}  // namespace

extern "C" {

// Interpolates four luma pixels per group, all with the same displacement and fraction, and takes
// chroma without interpolation. Eight entries are written at the start of each group's half; the
// output then moves on by a whole group, which leaves the other half for the second frame.
void HdrGain_WarpGroup601(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                          i32 y, i32 x1, i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* luma, const u8* u,
                          const u8* v, const u8* refLuma, const u8* refU, const u8* refV, i16* out) {
  (void)refLuma;
  (void)refU;
  (void)refV;
  const i32 fs = FracShift(ctx);
  for (i32 x = x0; x < x1; x += 4, out += HDRM_WARP_GROUP) {
    // Source position in 1/16 pixel. For x = 8 and a shifted displacement of 5 this is 123, so
    // column 7 and fraction 11. Negative positions split consistently too: -3 gives column -1 and
    // fraction 13.
    const i32 xs = 16 * x - (X >> fs), ys = 16 * y - (Y >> fs);
    const i32 fx = xs & 15, fy = ys & 15;
    i32 ix = xs >> 4, iy = ys >> 4;
    // The group reads columns ix to ix + 4 and rows iy and iy + 1, so the last starts are limitX -
    // 5 and limitY - 2. This needs limitX of at least 5 and limitY of at least 2. The fractions
    // keep the values they had before the limit.
    ix = ix < 0 ? 0 : (ix >= limitX - 4 ? limitX - 5 : ix);
    iy = iy < 0 ? 0 : (iy >= limitY - 1 ? limitY - 2 : iy);
    const u8* p = luma + (ptrdiff_t)iy * lumaPitch;
    const u8* q = p + lumaPitch;
    for (i32 k = 0; k < 4; ++k) {
      const i32 a = p[ix + k], b = p[ix + k + 1], c = q[ix + k], d = q[ix + k + 1];
      // T and B are the upper and lower row at scale 16, and the blend between them reaches scale
      // 256. With a = 100, b = 116, fx = 8, T is 1728 (108); with c = d = 100 and fy = 4 the
      // result is 27136 >> 8 = 106. The shift drops the remainder without rounding.
      const i32 T = 16 * a + (b - a) * fx, B = 16 * c + (d - c) * fx;
      out[2 * k] = (i16)((16 * T + (B - T) * fy) >> 8);
    }
    // The limited luma position is halved: ix = 7 reads chroma columns 3 and 4. Chroma is fetched
    // on odd rows as well, where BlendFine does not read it.
    const i32 cx = ix >> 1, cy = iy >> 1;
    const u8* ur = u + (ptrdiff_t)cy * pitchU + cx;
    const u8* vr = v + (ptrdiff_t)cy * pitchV + cx;
    out[1] = ur[0];
    out[3] = vr[0];
    out[5] = ur[1];
    out[7] = vr[1];
    // Stepped after the group is written, so X and Y as passed belong to the group at x0 and the
    // next one uses X + dX.
    X += dX;
    Y += dY;
  }
}

// Copies a group whose source lies wholly inside the limits. Otherwise luma is rebuilt from the
// reference at the output position, raised or lowered to the frame's level at the nearest edge,
// while chroma is simply taken from the nearest columns and row.
void HdrGain_ShiftGroup601(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                           i32 y, i32 x1, i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* luma, const u8* u,
                           const u8* v, const u8* refLuma, const u8* refU, const u8* refV, i16* out) {
  (void)dX;
  (void)dY;
  (void)refU;
  (void)refV;
  if (x0 >= x1) return;
  const i32 ws = WholeShift(ctx);
  const i32 dx = X >> ws, dy = Y >> ws;
  // A source row outside the limits is held at the edge row, and inRange then sends each group of
  // the row to the reference fill, even if its columns would fit.
  i32 sy = y - dy;
  bool inRange = true;
  if (sy < 0) {
    sy = 0;
    inRange = false;
  } else if (sy > limitY - 1) {
    sy = limitY - 1;
    inRange = false;
  }
  const i32 cy = sy >> 1;
  const u8* src = luma + (ptrdiff_t)sy * lumaPitch;
  const u8* ur = u + (ptrdiff_t)cy * pitchU;
  const u8* vr = v + (ptrdiff_t)cy * pitchV;
  // The reference's rows of the level match (row sy + dy, limited to the
  // frame) and of the output position.
  const u8* refSrc = refLuma + (ptrdiff_t)Clamp(sy + dy, 0, limitY - 1) * lumaPitch;
  const u8* refRow = refLuma + (ptrdiff_t)y * lumaPitch;
  const i32 lastC = ((limitX - 4) >> 1);  // chroma column of the last whole group
  for (i32 x = x0; x < x1; x += 4, out += HDRM_WARP_GROUP) {
    i32 sx = x - dx;
    i32 cc;
    // Four pixels are copied, so the last start is limitX - 4: with limitX = 640, columns 636 to
    // 639.
    if (inRange && sx >= 0 && sx < limitX - 3) {
      cc = sx >> 1;
      for (i32 k = 0; k < 4; ++k) out[2 * k] = src[sx + k];
    } else {
      if (sx < 0) {
        sx = 0;
        cc = 0;
      } else if (sx >= limitX - 3) {
        sx = limitX - 4;
        cc = (limitX - 4) >> 1;
      } else {
        cc = sx >> 1;
      }
      // Finds where the edge group lies in the reference by undoing the shift. For x = 4 and dx =
      // 6, sx is raised from -2 to 0, and source columns 0 to 3 are compared with reference
      // columns 6 to 9.
      const i32 rx = Clamp(sx + dx, 0, limitX - 4);
      i32 sum = 0;
      for (i32 k = 0; k < 4; ++k) sum += (i32)src[sx + k] - (i32)refSrc[rx + k];
      // Mean difference of the four pairs, rounded down. Source pixels of 120 against 100 in the
      // reference sum to 80, so m = 20 and a reference pixel of 90 is stored as 110. Sat8 is
      // needed because the sum can leave the 8-bit range.
      const i32 m = sum >> 2;
      for (i32 k = 0; k < 4; ++k) out[2 * k] = (i16)Sat8(refRow[x + k] + m);
    }
    // Two chroma columns are read from here, and lastC leaves room for cc + 1: limitX = 640 gives
    // 318, so 319 is the last one read.
    cc = Clamp(cc, 0, lastC);
    out[1] = ur[cc];
    out[3] = vr[cc];
    out[5] = ur[cc + 1];
    out[7] = vr[cc + 1];
  }
}

// The output pointers are those of column 0, since Kernel adds the absolute column. r stays on
// this stack frame for the whole walk, as the callbacks need.
void HdrGain_MergeRow3_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const u[3], const u8* const v[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32, i32 stride32,
                           i32 fy32, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl, i32 slot,
                           u16* gainRow, const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma,
                           u8* outU, u8* outV) {
  (void)gy32;
  (void)stride32;
  (void)fy32;
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, u, v, tone, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, gainRow, lumaOutTable, word, chromaOutTable, outLuma, outU, outV);
  Row3(r);
}

void HdrGain_MergeRow2_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const u[3], const u8* const v[3],
                           const u16* tone, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32, i32 stride32,
                           i32 fy32, i16* warpRow, i16* corrRows, i16* wRef, i16* wA, i16* wB, i16* hl,
                           i32 activeIsA, i32 slot, u16* gainRow, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)gy32;
  (void)stride32;
  (void)fy32;
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, u, v, tone, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetMerge(&r, gainRow, lumaOutTable, word, chromaOutTable, outLuma, outU, outV);
  // Any nonzero activeIsA selects frame A; 0 selects B.
  Row2(r, activeIsA != 0);
}

// With the reference alone there is nothing to fetch and no piece to choose, so the rect's full
// width goes to a single kernel call.
void HdrGain_MergeRow1_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 lumaPitch,
                           const u8* const luma[3], const u8* const u[3], const u8* const v[3], const u16* tone,
                           i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i16* corrRows, i16* hl, u16* gainRow,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                           u8* outV, i16* fineRow0, i16* fineRow1, i16* fineRow2) {
  (void)lumaPitch;
  // The offsets already land on the rect's left column, so x0 is added to the output pointers
  // below but not to these.
  const u8* rY = luma[2] + lumaOff;
  const u8* rU = u[2] + uOff;
  const u8* rV = v[2] + vOff;
  const i32 x0 = rect->left, x1 = rect->left + rect->width;
  // The fine rows come from the caller here, not from a slot, and are passed unshifted because
  // they are indexed by absolute column. Tone, gain and correction rows play no part in this mode.
  if (ctx->fineMapMode == 1) {
    HdrGain_MergePixRefFine_601(ctx, x0, (u8)y, x1, rY, rU, rV, lumaOutTable, chromaOutTable, outLuma + x0,
                                outU + x0 / 2, outV + x0 / 2, fineRow0, fineRow1, fineRow2);
    return;
  }
  const i32 len = ctx->iRowWidth;
  // Rows 1 to 3 of corrRows are oH, oU and oV; row 0 is skipped. There is no null test as in
  // MakeRow, so corrRows has to be valid in this branch.
  HdrGain_MergePixRef_601(x0, y, x1, rY, rU, rV, tone + 512, expShift, corrRows + len, corrRows + 2 * len,
                          corrRows + 3 * len, hl, ctx->pu16Linear, gainRow, lumaOutTable, word, chromaOutTable,
                          outLuma + x0, outU + x0 / 2, outV + x0 / 2);
}

// Walks the row just as HdrGain_MergeRow3_601 does; SetApply makes Kernel choose the 16-bit
// kernels, so no gain row or output table is needed.
void HdrGain_ApplyRow3_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const u[3], const u8* const v[3],
                           const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32, i32 stride32,
                           u16* outLuma, u16* outU, u16* outV, i16* warpRow, i16* corrRows, i16* wRef, i16* wA,
                           i16* wB, i16* hl, i32 slot) {
  (void)gy32;
  (void)stride32;
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, u, v, toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetApply(&r, outLuma, outU, outV);
  Row3(r);
}

void HdrGain_ApplyRow2_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, i32 gyW, i32 fyW,
                           i32 warpGridStride, const i32* const posX[2], const i32* const posY[2],
                           const i32* const slopeX[2], const i32* const slopeY[2], i32 lumaPitch, i32 pitchU,
                           i32 pitchV, const u8* const luma[3], const u8* const u[3], const u8* const v[3],
                           const u16* toneLut, i32 expShift, i32 lumaOff, i32 uOff, i32 vOff, i32 gy32, i32 stride32,
                           u16* outLuma, u16* outU, u16* outV, i16* warpRow, i16* corrRows, i16* wRef, i16* wA,
                           i16* wB, i16* hl, i32 activeIsA, i32 slot) {
  (void)gy32;
  (void)stride32;
  RowCtx r = MakeRow(ctx, y, rect, gyW, fyW, warpGridStride, posX, posY, slopeX, slopeY, lumaPitch, pitchU, pitchV,
                     luma, u, v, toneLut, expShift, lumaOff, uOff, vOff, warpRow, corrRows, wRef, wA, wB, hl, slot);
  SetApply(&r, outLuma, outU, outV);
  Row2(r, activeIsA != 0);
}

// Has no fine-map branch, so corrRows is used whatever fineMapMode is set to.
void HdrGain_ApplyRow1_601(HdrFrontContext* ctx, i32 y, const HdrWorkRect* rect, const u8* const luma[3],
                           const u8* const u[3], const u8* const v[3], const u16* toneLut, i32 expShift, i32 lumaOff,
                           i32 uOff, i32 vOff, u16* outLuma, u16* outU, u16* outV, i16* corrRows, i16* hl) {
  const i32 x0 = rect->left, x1 = rect->left + rect->width;
  const i32 len = ctx->iRowWidth;
  // toneLut is the start of the table; the 512 added here is what the kernel takes back.
  HdrGain_ApplyPixRef_601(x0, y, x1, luma[2] + lumaOff, u[2] + uOff, v[2] + vOff, toneLut + 512, expShift,
                          outLuma + x0, outU + x0 / 2, outV + x0 / 2, corrRows + len, corrRows + 2 * len,
                          corrRows + 3 * len, hl, ctx->pu16Linear);
}

}  // extern "C"
