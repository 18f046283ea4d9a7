// Pixel kernels, warp fetch, colour guard and highlight fade of the
// full-height semi-planar family (0x803).
#include <cstdint>

#include "hdrfront/merge/hdr_merge_422_core.h"
#include "hdrfront/merge/hdr_merge_803.h"

using namespace hdr422;

namespace {

// Standard 8-bit output of this family: a gain element per pixel, the first
// chroma byte through the table's upper half, frame B's chroma pulled toward
// neutral (the kernels without frame B drop the last flag).
constexpr int kStd8 = kOut8 | kGainPerPixel | kTwoTables | kPullB;

// Sets only the inputs that all kernels share. Rows, weights, offsets and outputs are filled in by
// the caller, and they have to match the mode and flags it gives to RunKernel.
KernelIo Base(i32 x0, i32 x1, const u8* refY, const u8* refC, const u16* tone, i32 s) {
  KernelIo io;
  io.x0 = x0;
  io.x1 = x1;
  io.refY = refY;
  io.refC = refC;
  io.tone = tone;
  io.s = s;
  return io;
}

// Copies the row pointers of the reference and of frames A and B whatever the mode, so f must not
// be null even in the reference-only kernel. The rows stay the caller's and must outlive the
// kernel call.
void SetFine(KernelIo* io, const HdrFineRowSet* f) {
  io->fR[0] = f->row0; io->fR[1] = f->row1; io->fR[2] = f->row2;
  io->fA[0] = f->rowA0; io->fA[1] = f->rowA1; io->fA[2] = f->rowA2;
  io->fB[0] = f->rowB0; io->fB[1] = f->rowB1; io->fB[2] = f->rowB2;
}

// Goes with the kOut8 flag: every kernel that calls this also passes kOut8, alone or within kStd8.
void Set8(KernelIo* io, u8* outY, u8* outC, const u16* gain, const u8* lo, const u8* co) {
  io->outY8 = outY;
  io->outC8 = outC;
  io->gain = gain;
  io->lumaOut = lo;
  io->chromaOut = co;
}

// Goes with flag sets that lack kOut8. No gain row or output table is attached, since the 16-bit
// result is written before those are applied.
void Set16(KernelIo* io, u16* outY, u16* outC) {
  io->outY16 = outY;
  io->outC16 = outC;
}

// The lower bound is tested first, so an upper bound below lo would be returned for any v at or
// above lo. Callers have to keep hi >= lo.
inline i32 ClampI(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

// Frame A's extent as the guards see it.
inline i32 FrameW(const HdrFrontContext* ctx) {
  // Without a positive source width the limit falls back to the right edge of the valid rectangle:
  // left 8 and width 600 give 608.
  return ctx->iSrcWidth > 0 ? ctx->iSrcWidth : ctx->iValidLeft + ctx->iValidWidth;
}
inline i32 FrameH(const HdrFrontContext* ctx) {
  return ctx->iSrcHeight > 0 ? ctx->iSrcHeight : ctx->iValidTop + ctx->iValidHeight;
}

// Rows the guard and the fade act on, and whether frame A's displaced row is
// inside frame A.
bool GuardRow(const HdrFrontContext* ctx, i32 y) {
  // Both comparisons are strict. With a shift of 2 and an overlap height of 100 the accepted rows
  // are 6 to 98.
  const i32 shY = ctx->aiShift[0][1];
  if (!(shY + 3 < y && y < shY + ctx->iValidHeight - 3)) return false;
  // The test above already implies a non-negative row; what this adds is the lower edge of frame
  // A, for an overlap that reaches past it.
  return y - shY >= 0 && y - shY < FrameH(ctx);
}

// The whole group has to fit, because the callers then read frame A's columns without further
// checks. With a horizontal shift of 5, the group at x = 4 maps to -1 and is refused; in a frame
// 640 wide the last accepted displaced column is 636.
bool GroupInsideA(const HdrFrontContext* ctx, i32 x) {
  const i32 ax = x - ctx->aiShift[0][0];
  return ax >= 0 && ax + 3 < FrameW(ctx);
}

}  // namespace

extern "C" {

void HdrGain_MergePix3_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u8* outLuma, u8* outChroma,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* wB, const i16* hl,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, toneLut, expShift);
  io.st = st; io.warp = warp;
  io.corr0 = corr0; io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3;
  io.wRef = wRef; io.wA = wA; io.wB = wB; io.hl = hl; io.c812 = curve8to12;
  Set8(&io, outLuma, outChroma, gain, lumaOutTable, chromaOutTable);
  // The mode and flags are template arguments, so each exported kernel is its own instantiation
  // and the choice costs nothing per pixel. The flags must agree with the fields set above.
  RunKernel<Full803, kThree, kStd8>(io);
}

void HdrGain_MergePixA_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u8* outLuma, u8* outChroma,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* hl, const u16* curve8to12,
                           const u16* gain, const u8* lumaOutTable, const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, toneLut, expShift);
  io.st = st; io.warp = warp;
  io.corr0 = corr0; io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3;
  io.wRef = wRef; io.wA = wA; io.hl = hl; io.c812 = curve8to12;
  Set8(&io, outLuma, outChroma, gain, lumaOutTable, chromaOutTable);
  RunKernel<Full803, kWithA, kStd8 & ~kPullB>(io);
}

void HdrGain_MergePixB_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u8* outLuma, u8* outChroma,
                           HdrFuseState* st, const i16* warpB, const i16* corr1, const i16* wRef, const i16* wB,
                           i32 toneOffset, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, toneLut, expShift);
  // Of the offset rows this kernel receives only corr1, and it has no hl row, unlike the
  // three-frame and A kernels.
  io.st = st; io.warp = warpB; io.corr1 = corr1;
  io.wRef = wRef; io.wB = wB; io.toneOff = toneOffset; io.c812 = curve8to12;
  Set8(&io, outLuma, outChroma, gain, lumaOutTable, chromaOutTable);
  RunKernel<Full803, kWithB, kStd8>(io);
}

void HdrGain_MergePixRef_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef, i32 expShift, u8* outLuma, u8* outChroma,
                             const i16* corr1, const i16* corr2, const i16* corr3, const i16* hl,
                             const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                             const u8* chromaOutTable) {
  // The general tone pointer stays null because this mode reads its tones through refTone, which
  // already points at the reference's section. Passing the start of toneLut as toneRef would pick
  // up frame A's section instead.
  KernelIo io = Base(x0, x1, refLuma, refChroma, nullptr, expShift);
  io.refTone = toneRef;
  io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3; io.hl = hl; io.c812 = curve8to12;
  Set8(&io, outLuma, outChroma, gain, lumaOutTable, chromaOutTable);
  RunKernel<Full803, kRefOnly, kStd8 & ~kPullB>(io);
}

void HdrGain_MergePix3Fine_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* fineToneLut, i32 expShift, u8* outLuma, u8* outChroma,
                               HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                               const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, fineToneLut, expShift);
  io.st = st; io.warp = warp; io.wRef = wRef; io.wA = wA; io.wB = wB;
  SetFine(&io, fine);
  Set8(&io, outLuma, outChroma, gain, lumaOutTable, chromaOutTable);
  // Leaving out kStd8 is what gives the fine kernels their different output: no gain element per
  // pixel, no separate table half for the first chroma byte and no pull on frame B's chroma.
  RunKernel<Full803, kThree, kOut8 | kFine>(io);
}

void HdrGain_MergePixAFine_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* fineToneLut, i32 expShift, u8* outLuma, u8* outChroma,
                               HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA,
                               const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, fineToneLut, expShift);
  io.st = st; io.warp = warp; io.wRef = wRef; io.wA = wA;
  SetFine(&io, fine);
  Set8(&io, outLuma, outChroma, gain, lumaOutTable, chromaOutTable);
  RunKernel<Full803, kWithA, kOut8 | kFine>(io);
}

void HdrGain_MergePixBFine_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* fineToneLut, i32 expShift, u8* outLuma, u8* outChroma,
                               HdrFuseState* st, const i16* warpB, const i16* wRef, const i16* wB,
                               const HdrFineRowSet* fine, i32 toneOffset, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, fineToneLut, expShift);
  // The frame B half of the warp row goes into the common warp field, so the caller must pass that
  // half's pointer and not the start of the row.
  io.st = st; io.warp = warpB; io.wRef = wRef; io.wB = wB; io.toneOff = toneOffset;
  SetFine(&io, fine);
  Set8(&io, outLuma, outChroma, gain, lumaOutTable, chromaOutTable);
  RunKernel<Full803, kWithB, kOut8 | kFine>(io);
}

void HdrGain_MergePixRefFine_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* fineToneLut, i32 expShift, u8* outLuma, u8* outChroma,
                                 const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                                 const u8* chromaOutTable) {
  // Here the fine tone table goes through the general tone pointer from its start, while the
  // standard reference kernel uses refTone with a pointer already moved to its section.
  KernelIo io = Base(x0, x1, refLuma, refChroma, fineToneLut, expShift);
  SetFine(&io, fine);
  Set8(&io, outLuma, outChroma, gain, lumaOutTable, chromaOutTable);
  RunKernel<Full803, kRefOnly, kOut8 | kFine>(io);
}

void HdrGain_ApplyPix3_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* wB, const i16* hl,
                           const u16* curve8to12) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, toneLut, expShift);
  io.st = st; io.warp = warp;
  io.corr0 = corr0; io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3;
  io.wRef = wRef; io.wA = wA; io.wB = wB; io.hl = hl; io.c812 = curve8to12;
  Set16(&io, outLuma, outChroma);
  // No flags means the standard offset and recovery path with 16-bit output, so only the u16 rows
  // are set and the gain and byte tables play no part.
  RunKernel<Full803, kThree, 0>(io);
}

void HdrGain_ApplyPixA_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* hl, const u16* curve8to12) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, toneLut, expShift);
  io.st = st; io.warp = warp;
  io.corr0 = corr0; io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3;
  io.wRef = wRef; io.wA = wA; io.hl = hl; io.c812 = curve8to12;
  Set16(&io, outLuma, outChroma);
  RunKernel<Full803, kWithA, 0>(io);
}

void HdrGain_ApplyPixB_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                           HdrFuseState* st, const i16* warpB, const i16* corr1, const i16* wRef, const i16* wB,
                           i32 toneOffset, const u16* curve8to12) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, toneLut, expShift);
  io.st = st; io.warp = warpB; io.corr1 = corr1;
  io.wRef = wRef; io.wB = wB; io.toneOff = toneOffset; io.c812 = curve8to12;
  Set16(&io, outLuma, outChroma);
  RunKernel<Full803, kWithB, 0>(io);
}

void HdrGain_ApplyPixRef_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef, i32 expShift, u16* outLuma, u16* outChroma,
                             const i16* corr1, const i16* corr2, const i16* corr3, const i16* hl,
                             const u16* curve8to12) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, nullptr, expShift);
  io.refTone = toneRef;
  io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3; io.hl = hl; io.c812 = curve8to12;
  Set16(&io, outLuma, outChroma);
  RunKernel<Full803, kRefOnly, 0>(io);
}

void HdrGain_ApplyPix3Plain_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                                HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA, const i16* wB) {
  KernelIo io = Base(x0, x1, refLuma, refChroma, toneLut, expShift);
  // The offset, highlight and curve rows are deliberately not set; kPlain is the flag that goes
  // with their absence.
  io.st = st; io.warp = warp; io.wRef = wRef; io.wA = wA; io.wB = wB;
  Set16(&io, outLuma, outChroma);
  RunKernel<Full803, kThree, kPlain>(io);
}

void HdrGain_ApplyPixPairPlain_803(i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut, i32 expShift, u16* outLuma, u16* outChroma,
                                   HdrFuseState* st, const i16* warpHalf, const i16* wRef, const i16* wF,
                                   i32 toneOffset) {
  // The pair rule is the B kernel's without recovery, with the frame's
  // section chosen by the offset.
  KernelIo io = Base(x0, x1, refLuma, refChroma, toneLut, expShift);
  // The other frame's weights always go into wB, even when that frame is A, because the kernel
  // runs in the kWithB mode. The tone offset alone tells the frames apart, so it has to match the
  // frame behind warpHalf and wF.
  io.st = st; io.warp = warpHalf; io.wRef = wRef; io.wB = wF; io.toneOff = toneOffset;
  Set16(&io, outLuma, outChroma);
  RunKernel<Full803, kWithB, kPlain>(io);
}

void HdrGain_ShiftGroup803(const HdrFrontContext* ctx, i32 right, i32 bottom, i32 posX, i32 posY, i32 zero0,
                           i32 zero1, i32 x0, i32 y, i32 x1, i32 pitch, const u8* luma, const u8* chroma,
                           const u8* refLuma, const u8* refChroma, i16* out) {
  (void)zero0; (void)zero1; (void)refChroma;
  const i32 whole = ctx->aiStageConst[5];
  // One whole-pixel displacement serves the entire run; nothing is stepped from group to group as
  // in the warp version.
  const i32 dy = posY >> whole, dx = posX >> whole;
  // A source row outside the frame is moved to the nearest edge row and flagged, which sends every
  // group of the row through the fallback below. For y = 2 and dy = 5 the row is -3, so row 0 is
  // read and compared with reference row 5, its true counterpart.
  i32 sy = y - dy;
  bool clamped = false;
  if (sy < 0) { sy = 0; clamped = true; }
  if (sy > bottom - 1) { sy = bottom - 1; clamped = true; }
  const u8* srcY = luma + (ptrdiff_t)sy * pitch;
  const u8* srcC = chroma + (ptrdiff_t)sy * pitch;
  const u8* refRow = refLuma + (ptrdiff_t)y * pitch;
  // Kept inside the frame: a displacement past the frame's size would
  // otherwise compare with rows or columns outside the plane.
  const u8* refCmp = refLuma + (ptrdiff_t)ClampI(sy + dy, 0, bottom - 1) * pitch;
  // First chroma byte of the last four in a row, kept even so that a pair is never split: a right
  // edge of 640 gives 636, and bytes 636 to 639 are read.
  const i32 qEdge = (right - 3) & ~1;
  for (i32 x = x0, g = 0; x < x1; x += 4, ++g) {
    i16* o = out + HDRM_WARP_GROUP * g;
    const i32 sx = x - dx;
    i32 q;
    // The direct copy needs four source columns, so the last usable start is right - 4.
    if (!clamped && sx >= 0 && sx < right - 3) {
      // Rounding to even keeps the two chroma components in their own slots after an odd shift:
      // source column 4 takes the pair at 4, column 5 the pair at 6.
      q = (sx + 1) & ~1;
      for (int j = 0; j < 4; ++j) o[2 * j] = (i16)srcY[sx + j];
    } else {
      i32 c;
      if (sx < 0) {
        c = right < 4 ? right - 4 : 0;
        q = right < 4 ? qEdge : 0;
      } else if (sx >= right - 3) {
        c = right - 4;
        q = qEdge;
      } else {
        c = sx;
        q = (sx + 1) & ~1;
      }
      // Narrow frames make the edge positions negative, so both are raised to 0 before they index
      // a row.
      if (c < 0) c = 0;
      if (q < 0) q = 0;
      i32 sum = 0;
      // Compares four source pixels near the missing position with the reference pixels they
      // correspond to, giving the brightness difference between the frames there.
      for (int j = 0; j < 4; ++j) sum += srcY[c + j] - refCmp[ClampI(c + dx + j, 0, right - 1)];
      const i32 D = sum >> 2;
      // The group's luma is the reference's own, moved by the mean difference. This fills the gap
      // at the source frame's brightness without repeating edge pixels. Source pixels 10 darker
      // than the reference give D = -10, so a reference value of 100 becomes 90.
      for (int j = 0; j < 4; ++j) o[2 * j] = (i16)Sat8(refRow[x + j] + D);
    }
    // Luma sits in the even slots of the group and chroma in the odd ones. Chroma is taken from
    // the source frame even when the luma was rebuilt from the reference.
    o[1] = (i16)srcC[q];
    o[3] = (i16)srcC[q + 1];
    o[5] = (i16)srcC[q + 2];
    o[7] = (i16)srcC[q + 3];
  }
}

void HdrGain_WarpGroup803(const HdrFrontContext* ctx, i32 right, i32 bottom, i32 posX, i32 posY, i32 stepX,
                          i32 stepY, i32 x0, i32 y, i32 x1, i32 pitch, const u8* luma, const u8* chroma,
                          const u8* unused0, const u8* unused1, i16* out) {
  (void)unused0; (void)unused1;
  const i32 frac = ctx->aiStageConst[4];
  for (i32 x = x0, g = 0; x < x1; x += 4, ++g) {
    i16* o = out + HDRM_WARP_GROUP * g;
    // Positions are in sixteenths of a pixel. The low four bits are the blend fraction and the
    // rest the whole pixel, which also holds below zero: -5 splits into pixel -1 and fraction 11.
    const i32 sx16 = 16 * x - (posX >> frac), sy16 = 16 * y - (posY >> frac);
    const i32 fx = sx16 & 15, fy = sy16 & 15;
    // The group reads columns sxi to sxi + 4, hence right - 5 as the last start. The upper limit
    // is itself kept at 0 or more, because ClampI would otherwise return a negative column in a
    // narrow frame.
    const i32 sxi = ClampI(sx16 >> 4, 0, right - 5 < 0 ? 0 : right - 5);
    const i32 syi = ClampI(sy16 >> 4, 0, bottom - 2 < 0 ? 0 : bottom - 2);
    const u8* r0 = luma + (ptrdiff_t)syi * pitch;
    const u8* r1 = r0 + pitch;
    for (int j = 0; j < 4; ++j) {
      const i32 p = r0[sxi + j], q = r0[sxi + j + 1];
      const i32 pp = r1[sxi + j], qq = r1[sxi + j + 1];
      const i32 T = 16 * p + (q - p) * fx, B = 16 * pp + (qq - pp) * fx;
      // T and B are the row blends scaled by 16, and the vertical blend brings the scale to 256,
      // which the shift removes without rounding. Pixels 100 and 116 with fx = 8 give T = 1728;
      // with B = 2240 and fy = 4 the result is 29696 >> 8 = 116.
      o[2 * j] = (i16)((16 * T + (B - T) * fy) >> 8);
    }
    const u8* c0 = chroma + (ptrdiff_t)syi * pitch;
    // Chroma is not interpolated: two whole pairs are copied from the upper of the two luma rows,
    // and the fractions are ignored.
    const i32 q = (sxi + 1) & ~1;
    o[1] = (i16)c0[q];
    o[3] = (i16)c0[q + 1];
    o[5] = (i16)c0[q + 2];
    o[7] = (i16)c0[q + 3];
    // The displacement is constant within a group and advances once per group, so posX and posY
    // must be the values for the group at x0.
    posX += stepX;
    posY += stepY;
  }
}

void HdrGain_ColourGuard803(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* lumaA,
                            const u8* refLuma, const u8* chromaA, const u8* refChroma, i32 unused0, i32 unused1,
                            i32 unused2, i16* corrRow2, i16* corrRow3) {
  (void)lumaA; (void)refLuma; (void)unused0; (void)unused1; (void)unused2;
  if (!GuardRow(ctx, y)) return;
  const i32 xe = ctx->iValidLeft + ctx->iValidWidth;
  for (i32 x = ctx->iValidLeft; x < xe; x += 4) {
    // The first column's highlight value stands for the whole group; zero leaves the offsets
    // untouched instead of scaling them to nothing.
    const i32 m = highlightRow[x];
    if (m == 0 || !GroupInsideA(ctx, x)) continue;
    // Colour strength is the summed distance of both chroma bytes from neutral 128. Only the
    // group's first pair is measured, and the result governs both pairs.
    const i32 dR = Abs(refChroma[x] - 128) + Abs(refChroma[x + 1] - 128);
    const i32 dA = Abs(chromaA[x] - 128) + Abs(chromaA[x + 1] - 128);
    // Each pair has one offset in each row, stored at the pair's first column, so columns x + 1
    // and x + 3 are not touched.
    i16* cs[4] = {corrRow2 + x, corrRow3 + x, corrRow2 + x + 2, corrRow3 + x + 2};
    for (i16* p : cs) {
      i32 v = *p;
      // When both frames are nearly neutral the offset is kept in proportion to the little colour
      // present, at most 14/16. With dR = 4, dA = 12 and an offset of 64 the factor is 7/16,
      // giving 28; a highlight value of 128 then halves it to 14.
      if (dA <= 31 && dR <= 7)
        v = ((dR + (dA >> 2)) * v) >> 4;
      else if (dR < 33 || dR > 64)
        v = 0;
      else
        v = ((64 - dR) * v) >> 5;
      *p = (i16)((v * m) >> 8);
    }
  }
}

void HdrGain_HighlightFade803(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* lumaA,
                              const u8* unused0, const u8* unused1, const u8* unused2, i32 unused3, i32 unused4,
                              i16* corrRow1) {
  (void)unused0; (void)unused1; (void)unused2; (void)unused3; (void)unused4;
  if (!GuardRow(ctx, y)) return;
  // Rounded up so that a partial last group is still handled: a width of 10 gives 3 groups, and
  // the offset row must hold all 12 columns.
  const i32 groups = (ctx->iValidWidth + 3) >> 2;
  for (i32 g = 0; g < groups; ++g) {
    const i32 x = ctx->iValidLeft + 4 * g;
    if (highlightRow[x] == 0 || !GroupInsideA(ctx, x)) continue;
    for (int j = 0; j < 4; ++j) {
      const i32 d = 256 - lumaA[x + j];
      // Fades the offset as frame A nears saturation, where its luma tells little. Luma 240 and
      // below is unchanged, 248 keeps 8/16, so an offset of 80 becomes 40, and 255 keeps 1/16. The
      // highlight value only selects the group and does not scale the result.
      if (d < 16) corrRow1[x + j] = (i16)((d * corrRow1[x + j]) >> 4);
    }
  }
}

}  // extern "C"
