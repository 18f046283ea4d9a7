// Pixel kernels and warp fetch of the packed 4:2:2 family (0x501).
#include <cstdint>

#include "hdrfront/merge/hdr_merge_422_core.h"
#include "hdrfront/merge/hdr_merge_501.h"

using namespace hdr422;

namespace {

// Binds packed 4:2:2 rows to one shared pixel kernel and fills the warp row that kernel reads.
// Each kernel entry packs its arguments into a KernelIo, names the frames to blend and the output
// depth as template arguments of RunKernel, and adds no arithmetic of its own. The two warp
// fetches have to run before a kernel that blends frame A or B: they write, four pixels at a time,
// the interleaved Y U Y V samples behind the warp pointer. Luma and chroma share one plane here,
// so the reference and output pointers are each handed over twice.
KernelIo Base(i32 x0, i32 x1, const u8* ref, const u16* tone, i32 s) {
  KernelIo io;
  io.x0 = x0;
  io.x1 = x1;
  io.refY = ref;
  io.refC = ref;
  io.tone = tone;
  io.s = s;
  return io;
}

// Only pointers are copied, so the rows behind the set must stay in place until the kernel
// returns. fR, fA and fB take the reference's, frame A's and frame B's rows, whichever frames the
// kernel then blends.
void SetFine(KernelIo* io, const HdrFineRowSet* f) {
  io->fR[0] = f->row0; io->fR[1] = f->row1; io->fR[2] = f->row2;
  io->fA[0] = f->rowA0; io->fA[1] = f->rowA1; io->fA[2] = f->rowA2;
  io->fB[0] = f->rowB0; io->fB[1] = f->rowB1; io->fB[2] = f->rowB2;
}

// The gain row and the two output tables are set here because only 8-bit output passes luma and
// chroma through them; Set16 has no counterpart for them.
void Set8(KernelIo* io, u8* out, const u16* gain, const u8* lo, const u8* co) {
  io->outY8 = out;
  io->outC8 = out;
  io->gain = gain;
  io->lumaOut = lo;
  io->chromaOut = co;
}

void Set16(KernelIo* io, u16* out) {
  io->outY16 = out;
  io->outC16 = out;
}

// Luma of pixel x and the U, V of the pair holding pixel x in a packed row.
inline i32 PY(const u8* row, i32 x) { return row[2 * x]; }
// Shifting x right by one picks the pair, so both its pixels give the same U: x = 5 is in pair 2,
// byte 4 · 2 + 1 = 9, between the lumas of pixels 4 and 5 at bytes 8 and 10.
inline i32 PU(const u8* row, i32 x) { return row[4 * (x >> 1) + 1]; }
inline i32 PV(const u8* row, i32 x) { return row[4 * (x >> 1) + 3]; }

inline i32 ClampI(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

extern "C" {

// One warp pointer serves both frames, so it must name frame A's half of the group with frame B's
// half behind it. Nothing is tested here: the caller has to supply all weight, highlight and
// correction rows.
void HdrGain_MergePix3_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u8* out,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* wB, const i16* hl,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, ref, toneLut, expShift);
  io.st = st; io.warp = warp;
  io.corr0 = corr0; io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3;
  io.wRef = wRef; io.wA = wA; io.wB = wB; io.hl = hl; io.c812 = curve8to12;
  Set8(&io, out, gain, lumaOutTable, chromaOutTable);
  RunKernel<Packed501, kThree, kOut8>(io);
}

// The three-frame field set less wB. The warp pointer still names frame A's half, so a row fetched
// for three frames can be used as it is.
void HdrGain_MergePixA_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u8* out,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* hl, const u16* curve8to12,
                           const u16* gain, const u8* lumaOutTable, const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, ref, toneLut, expShift);
  io.st = st; io.warp = warp;
  io.corr0 = corr0; io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3;
  io.wRef = wRef; io.wA = wA; io.hl = hl; io.c812 = curve8to12;
  Set8(&io, out, gain, lumaOutTable, chromaOutTable);
  RunKernel<Packed501, kWithA, kOut8>(io);
}

// Takes corr1 as its one correction row and no highlight row. Unlike the A entry, warpB must point
// straight at the half that holds the frame.
void HdrGain_MergePixB_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u8* out,
                           HdrFuseState* st, const i16* warpB, const i16* corr1, const i16* wRef, const i16* wB,
                           i32 toneOffset, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, ref, toneLut, expShift);
  io.st = st; io.warp = warpB; io.corr1 = corr1;
  io.wRef = wRef; io.wB = wB; io.toneOff = toneOffset; io.c812 = curve8to12;
  Set8(&io, out, gain, lumaOutTable, chromaOutTable);
  RunKernel<Packed501, kWithB, kOut8>(io);
}

void HdrGain_MergePixRef_501(i32 x0, i32 x1, const u8* ref, const u16* toneRef, i32 expShift, u8* out,
                             const i16* corr1, const i16* corr2, const i16* corr3, const i16* hl,
                             const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                             const u8* chromaOutTable) {
  // tone is null because the reference's section arrives as refTone, already advanced by the
  // caller. Fuse state, warp row and weights are not set, as there is no second frame to blend.
  KernelIo io = Base(x0, x1, ref, nullptr, expShift);
  io.refTone = toneRef;
  io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3; io.hl = hl; io.c812 = curve8to12;
  Set8(&io, out, gain, lumaOutTable, chromaOutTable);
  RunKernel<Packed501, kRefOnly, kOut8>(io);
}

void HdrGain_MergePix3Fine_501(i32 x0, i32 x1, const u8* ref, const u16* fineToneLut, i32 expShift, u8* out,
                               HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                               const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, ref, fineToneLut, expShift);
  io.st = st; io.warp = warp; io.wRef = wRef; io.wA = wA; io.wB = wB;
  // The fine rows stand in for corr0 to corr3, the highlight row and the 8-to-12 curve, none of
  // which is set in fine mode.
  SetFine(&io, fine);
  Set8(&io, out, gain, lumaOutTable, chromaOutTable);
  RunKernel<Packed501, kThree, kOut8 | kFine>(io);
}

void HdrGain_MergePixAFine_501(i32 x0, i32 x1, const u8* ref, const u16* fineToneLut, i32 expShift, u8* out,
                               HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA,
                               const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, ref, fineToneLut, expShift);
  io.st = st; io.warp = warp; io.wRef = wRef; io.wA = wA;
  SetFine(&io, fine);
  Set8(&io, out, gain, lumaOutTable, chromaOutTable);
  RunKernel<Packed501, kWithA, kOut8 | kFine>(io);
}

void HdrGain_MergePixBFine_501(i32 x0, i32 x1, const u8* ref, const u16* fineToneLut, i32 expShift, u8* out,
                               HdrFuseState* st, const i16* warpB, const i16* wRef, const i16* wB,
                               const HdrFineRowSet* fine, i32 toneOffset, const u16* gain, const u8* lumaOutTable,
                               const u8* chromaOutTable) {
  KernelIo io = Base(x0, x1, ref, fineToneLut, expShift);
  // Warp half and tone section are chosen apart: toneOffset stays 256 for frame B even in a
  // two-frame row, where B's samples lie in the first half.
  io.st = st; io.warp = warpB; io.wRef = wRef; io.wB = wB; io.toneOff = toneOffset;
  SetFine(&io, fine);
  Set8(&io, out, gain, lumaOutTable, chromaOutTable);
  RunKernel<Packed501, kWithB, kOut8 | kFine>(io);
}

void HdrGain_MergePixRefFine_501(i32 x0, i32 x1, const u8* ref, const u16* fineToneLut, i32 expShift, u8* out,
                                 const HdrFineRowSet* fine, const u16* gain, const u8* lumaOutTable,
                                 const u8* chromaOutTable) {
  // This kernel gets the whole fine table through tone, not a pointer advanced to the reference's
  // section, so callers must not add 512 to it.
  KernelIo io = Base(x0, x1, ref, fineToneLut, expShift);
  SetFine(&io, fine);
  Set8(&io, out, gain, lumaOutTable, chromaOutTable);
  RunKernel<Packed501, kRefOnly, kOut8 | kFine>(io);
}

void HdrGain_ApplyPix3_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* wB, const i16* hl,
                           const u16* curve8to12) {
  KernelIo io = Base(x0, x1, ref, toneLut, expShift);
  io.st = st; io.warp = warp;
  io.corr0 = corr0; io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3;
  io.wRef = wRef; io.wA = wA; io.wB = wB; io.hl = hl; io.c812 = curve8to12;
  Set16(&io, out);
  // Flags of 0 mean 16-bit output with the correction rows in use. Flag and output pointer have to
  // agree: kOut8 goes with Set8, its absence with Set16.
  RunKernel<Packed501, kThree, 0>(io);
}

void HdrGain_ApplyPixA_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                           HdrFuseState* st, const i16* warp, const i16* corr0, const i16* corr1, const i16* corr2,
                           const i16* corr3, const i16* wRef, const i16* wA, const i16* hl, const u16* curve8to12) {
  KernelIo io = Base(x0, x1, ref, toneLut, expShift);
  io.st = st; io.warp = warp;
  io.corr0 = corr0; io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3;
  io.wRef = wRef; io.wA = wA; io.hl = hl; io.c812 = curve8to12;
  Set16(&io, out);
  RunKernel<Packed501, kWithA, 0>(io);
}

void HdrGain_ApplyPixB_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                           HdrFuseState* st, const i16* warpB, const i16* corr1, const i16* wRef, const i16* wB,
                           i32 toneOffset, const u16* curve8to12) {
  KernelIo io = Base(x0, x1, ref, toneLut, expShift);
  io.st = st; io.warp = warpB; io.corr1 = corr1;
  io.wRef = wRef; io.wB = wB; io.toneOff = toneOffset; io.c812 = curve8to12;
  Set16(&io, out);
  RunKernel<Packed501, kWithB, 0>(io);
}

void HdrGain_ApplyPixRef_501(i32 x0, i32 x1, const u8* ref, const u16* toneRef, i32 expShift, u16* out,
                             const i16* corr1, const i16* corr2, const i16* corr3, const i16* hl,
                             const u16* curve8to12) {
  KernelIo io = Base(x0, x1, ref, nullptr, expShift);
  io.refTone = toneRef;
  io.corr1 = corr1; io.corr2 = corr2; io.corr3 = corr3; io.hl = hl; io.c812 = curve8to12;
  Set16(&io, out);
  RunKernel<Packed501, kRefOnly, 0>(io);
}

void HdrGain_ApplyPix3Plain_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                                HdrFuseState* st, const i16* warp, const i16* wRef, const i16* wA, const i16* wB) {
  KernelIo io = Base(x0, x1, ref, toneLut, expShift);
  io.st = st; io.warp = warp; io.wRef = wRef; io.wA = wA; io.wB = wB;
  Set16(&io, out);
  // kPlain matches the rows this entry leaves unset; without the flag the kernel would turn to
  // highlight and correction pointers nobody supplied.
  RunKernel<Packed501, kThree, kPlain>(io);
}

void HdrGain_ApplyPixPairPlain_501(i32 x0, i32 x1, const u8* ref, const u16* toneLut, i32 expShift, u16* out,
                                   HdrFuseState* st, const i16* warpHalf, const i16* wRef, const i16* wF,
                                   i32 toneOffset) {
  // The pair rule is the B kernel's without recovery, with the frame's
  // section chosen by the offset.
  KernelIo io = Base(x0, x1, ref, toneLut, expShift);
  // The weights go in as wB whichever frame they belong to, since kWithB is the variant that is
  // given a tone section; offset 0 makes it serve frame A.
  io.st = st; io.warp = warpHalf; io.wRef = wRef; io.wB = wF; io.toneOff = toneOffset;
  Set16(&io, out);
  RunKernel<Packed501, kWithB, kPlain>(io);
}

// Source pixel is output pixel minus displacement. Groups wholly inside the frame are copied; for
// the others luma is rebuilt from the reference and shifted to the frame's brightness, while
// chroma comes from the nearest source columns.
void HdrGain_ShiftGroup501(const HdrFrontContext* ctx, i32 right, i32 bottom, i32 posX, i32 posY, i32 x0, i32 y,
                           i32 x1, i32 pitch, const u8* frame, const u8* ref, i16* out) {
  const i32 whole = ctx->aiStageConst[5];
  const i32 dy = posY >> whole, dx = posX >> whole;
  i32 sy = y - dy;
  // A clamped row is remembered because even a group whose columns are all inside must then take
  // the levelled path.
  bool clamped = false;
  if (sy < 0) { sy = 0; clamped = true; }
  if (sy > bottom - 1) { sy = bottom - 1; clamped = true; }
  const u8* src = frame + (ptrdiff_t)sy * pitch;
  const u8* refRow = ref + (ptrdiff_t)y * pitch;
  // The reference row the frame's border columns are compared with; kept
  // inside the frame (a displacement past the frame's size would otherwise
  // read outside the plane).
  const u8* refCmp = ref + (ptrdiff_t)ClampI(sy + dy, 0, bottom - 1) * pitch;
  for (i32 x = x0, g = 0; x < x1; x += 4, ++g) {
    i16* o = out + HDRM_WARP_GROUP * g;
    const i32 sx = x - dx;
    // right - 3 keeps the group's last pixel, sx + 3, inside the frame. Luma follows sx exactly,
    // chroma only by pairs: sx = 5 gives lumas 5 to 8 with the U and V of pixels 4-5 and 6-7.
    if (!clamped && sx >= 0 && sx < right - 3) {
      o[0] = (i16)PY(src, sx);
      o[1] = (i16)PU(src, sx);
      o[2] = (i16)PY(src, sx + 1);
      o[3] = (i16)PV(src, sx);
      o[4] = (i16)PY(src, sx + 2);
      o[5] = (i16)PU(src, sx + 2);
      o[6] = (i16)PY(src, sx + 3);
      o[7] = (i16)PV(src, sx + 2);
      continue;
    }
    // c is the nearest column from which four source pixels fit: with right = 100, sx = 98 gives
    // 96. A group whose row alone was clamped keeps its sx.
    i32 c;
    if (sx < 0)
      c = right < 4 ? right - 4 : 0;
    else if (sx >= right - 3)
      c = right - 4;
    else
      c = sx;
    // A frame narrower than four pixels makes right - 4 negative.
    if (c < 0) c = 0;
    // p must be even: bytes 2p + 1 and 2p + 3 are U and V only at the start of a pair, and an odd
    // p would swap them.
    const i32 p = c & ~1;
    i32 sum = 0;
    // Source column c lands on output column c + dx, so that is where the reference is compared:
    // dx = -2 and c = 96 set source columns 96 to 99 against reference columns 94 to 97.
    for (int j = 0; j < 4; ++j) sum += PY(src, p + j) - PY(refCmp, ClampI(c + dx + j, 0, right - 1));
    // Mean of the four differences, rounded down: a sum of 30 gives 7.
    const i32 D = sum >> 2;
    // Detail comes from the reference at the output's own column, only the level from the frame.
    // Luma plus D can leave the 8-bit range, hence Sat8.
    for (int j = 0; j < 4; ++j) o[2 * j] = (i16)Sat8(PY(refRow, x + j) + D);
    o[1] = (i16)src[2 * p + 1];
    o[3] = (i16)src[2 * p + 3];
    o[5] = (i16)src[2 * p + 5];
    o[7] = (i16)src[2 * p + 7];
  }
}

// All four pixels of a group share one displacement, then stepX and stepY move it on for the next
// group. Positions beyond the frame are clamped to it, so no reference plane is needed for the
// borders.
void HdrGain_WarpGroup501(const HdrFrontContext* ctx, i32 right, i32 bottom, i32 posX, i32 posY, i32 stepX,
                          i32 stepY, i32 x0, i32 y, i32 x1, i32 pitch, const u8* frame, i16* out) {
  const i32 frac = ctx->aiStageConst[4];
  for (i32 x = x0, g = 0; x < x1; x += 4, ++g) {
    i16* o = out + HDRM_WARP_GROUP * g;
    // Positions are in sixteenths of a pixel: x = 8 with a displacement of 20 gives 128 - 20 =
    // 108, thus column 6 and fraction 12.
    const i32 sx16 = 16 * x - (posX >> frac), sy16 = 16 * y - (posY >> frac);
    const i32 fx = sx16 & 15, fy = sy16 & 15;
    // right - 5 leaves room for the fourth pixel's right neighbour, sxi + 4; bottom - 2 on the
    // next line does the same for the row below. A clamp moves the column but keeps the fraction.
    const i32 sxi = ClampI(sx16 >> 4, 0, right - 5 < 0 ? 0 : right - 5);
    const i32 syi = ClampI(sy16 >> 4, 0, bottom - 2 < 0 ? 0 : bottom - 2);
    const u8* r0 = frame + (ptrdiff_t)syi * pitch;
    const u8* r1 = r0 + pitch;
    for (int j = 0; j < 4; ++j) {
      const i32 p = PY(r0, sxi + j), q = PY(r0, sxi + j + 1);
      const i32 pp = PY(r1, sxi + j), qq = PY(r1, sxi + j + 1);
      // T and B are 16 times the luma and the vertical blend adds another 16, so >> 8 returns to
      // 0..255, remainder dropped: p = 100, q = 120, fx = 12 give T = 1840, and with B equal the
      // result is 115.
      const i32 T = 16 * p + (q - p) * fx, B = 16 * pp + (qq - pp) * fx;
      o[2 * j] = (i16)((16 * T + (B - T) * fy) >> 8);
    }
    // Chroma is not interpolated: each output pair takes the upper row's pair holding sxi or sxi +
    // 2, so the fractions act on luma only.
    o[1] = (i16)PU(r0, sxi);
    o[3] = (i16)PV(r0, sxi);
    o[5] = (i16)PU(r0, sxi + 2);
    o[7] = (i16)PV(r0, sxi + 2);
    posX += stepX;
    posY += stepY;
  }
}

}  // extern "C"
