// Pixel kernels, warp fetch, colour guard and chroma gain of the planar
// 4:2:2 family (0x603).
#include <cstddef>
#include <cstdint>

#include "hdrfront/merge/hdr_merge_422_core.h"
#include "hdrfront/merge/hdr_merge_603.h"

using namespace hdr422;

namespace {

// Standard 8-bit output of this family: a gain element per pixel, one chroma
// table for both planes.
constexpr int kStd8 = kOut8 | kGainPerPixel;
// Adds only the boost bit to the standard flags, so boosted kernels keep the per-pixel gain and
// the single chroma table; a flag added to kStd8 reaches both forms.
constexpr int kBoost8 = kStd8 | kBoost;

// Kernel inputs of one piece. Per-column rows arrive as row bases and are
// moved to x0 here (the shared rule indexes them from the piece's start).
KernelIo Base(i32 x0, i32 x1, const u8* refY, const u8* refU, const u8* refV, const u16* tone, i32 s) {
  // Fills only the piece bounds, the reference rows, the tone pointer and the shift. The plane
  // rows are stored unmoved because they already point at the piece's first column; adding x0 here
  // would shift them twice. Each caller then attaches its own warp, weight, correction and output
  // rows.
  KernelIo io;
  io.x0 = x0;
  io.x1 = x1;
  io.refY = refY;
  io.refC = refU;
  io.refV = refV;
  io.tone = tone;
  io.s = s;
  return io;
}

// A null row stays null instead of becoming x0 elements past null, which would no longer compare
// equal to null and is undefined to compute.
inline const i16* At(const i16* row, i32 x0) { return row ? row + x0 : nullptr; }

// The slot order is fixed: shadow, highlight luma, U, V. The two chroma rows also move by x0 and
// not by x0 / 2, because they are indexed by luma column although they belong to half-width
// planes.
void Corr(KernelIo* io, i32 x0, const i16* oS, const i16* oH, const i16* oU, const i16* oV) {
  io->corr0 = At(oS, x0);
  io->corr1 = At(oH, x0);
  io->corr2 = At(oU, x0);
  io->corr3 = At(oV, x0);
}

// Any of the rows may be null: the two-frame callers pass null for the frame that takes no part,
// and the plain callers pass null for hl.
void Weights(KernelIo* io, i32 x0, const i16* wRef, const i16* wA, const i16* wB, const i16* hl) {
  io->wRef = At(wRef, x0);
  io->wA = At(wA, x0);
  io->wB = At(wB, x0);
  io->hl = At(hl, x0);
}

// The gain row is taken as it comes, already at the piece's first column, unlike the weight rows
// that go through At. Passing a gain row base would apply the gains of column 0 onwards to pixels
// starting at x0.
void Set8(KernelIo* io, const u16* gain, const u8* lo, const u8* co, u8* outY, u8* outU, u8* outV) {
  io->gain = gain;
  io->lumaOut = lo;
  io->chromaOut = co;
  io->outY8 = outY;
  io->outC8 = outU;
  io->outV8 = outV;
}

// The 16-bit outputs use their own fields and bring no gain row or output table with them.
void Set16(KernelIo* io, u16* outY, u16* outU, u16* outV) {
  io->outY16 = outY;
  io->outC16 = outU;
  io->outV16 = outV;
}

// Shared body of the standard and boost three-frame entries. kFlags is a template argument, so
// each form is its own instance of RunKernel and the choice is not made per pixel.
template <int kFlags>
void Merge3(i32 x0, i32 x1, const u8* refLuma, const u8* refU, const u8* refV, const u16* toneLut, i32 expShift,
            const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
            const i16* wA, const i16* wB, const i16* hl, HdrFuseState* carry, const u16* c812, const u16* gain,
            const u8* lo, const u8* co, u8* outLuma, u8* outU, u8* outV) {
  KernelIo io = Base(x0, x1, refLuma, refU, refV, toneLut, expShift);
  io.st = carry;
  io.warp = warp;
  io.c812 = c812;
  Corr(&io, x0, oS, oH, oU, oV);
  Weights(&io, x0, wRef, wA, wB, hl);
  Set8(&io, gain, lo, co, outLuma, outU, outV);
  RunKernel<Planar603, kThree, kFlags>(io);
}

// The active frame with the reference: A with shadow recovery (section not
// read), B from its section without offsets.
template <int kSet, int kFlags>
void Merge2(i32 x0, i32 x1, const u8* refLuma, const u8* refU, const u8* refV, const u16* toneLut, i32 expShift,
            const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
            const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* c812, const u16* gain,
            const u8* lo, const u8* co, u8* outLuma, u8* outU, u8* outV) {
  // The full tone table goes in here, not a section of it; for frame B the section offset is added
  // separately below.
  KernelIo io = Base(x0, x1, refLuma, refU, refV, toneLut, expShift);
  io.st = carry;
  io.warp = warp;
  io.c812 = c812;
  Corr(&io, x0, oS, oH, oU, oV);
  // kSet is a compile-time constant, so each instance keeps one branch. The single weight row wF
  // must land in the slot of the frame that is fused, and the other slot is set to null.
  if (kSet == kWithA) {
    Weights(&io, x0, wRef, wF, nullptr, hl);
  } else {
    Weights(&io, x0, wRef, nullptr, wF, hl);
    // Only the B instance stores the section; the A instance accepts the argument and drops it, so
    // changing it has no effect there.
    io.toneOff = section;
  }
  Set8(&io, gain, lo, co, outLuma, outU, outV);
  RunKernel<Planar603, kSet, kFlags>(io);
}

// Shared body of the reference-only entries. There is no warp group, carry state or frame weight
// to attach, and the shadow row is passed as null.
template <int kFlags>
void MergeRef(i32 x0, i32 x1, const u8* refLuma, const u8* refU, const u8* refV, const u16* toneRef, i32 expShift,
              const i16* oH, const i16* oU, const i16* oV, const i16* hl, const u16* c812, const u16* gain,
              const u8* lo, const u8* co, u8* outLuma, u8* outU, u8* outV) {
  // The general tone pointer is null because the caller has already selected the reference's
  // section, which goes into refTone. Passing the start of the whole table as toneRef would pick
  // up another section's values.
  KernelIo io = Base(x0, x1, refLuma, refU, refV, nullptr, expShift);
  io.refTone = toneRef;
  io.c812 = c812;
  Corr(&io, x0, nullptr, oH, oU, oV);
  io.hl = At(hl, x0);
  Set8(&io, gain, lo, co, outLuma, outU, outV);
  RunKernel<Planar603, kRefOnly, kFlags>(io);
}

// The 16-bit counterpart of Merge2, with the same rule for placing wF and section. Flags are 0, so
// neither 8-bit output, per-pixel gain nor boost is requested.
template <int kSet>
void Apply2(i32 x0, i32 x1, const u8* refLuma, const u8* refU, const u8* refV, const u16* toneLut, i32 expShift,
            u16* outLuma, u16* outU, u16* outV, const i16* warp, const i16* oS, const i16* oH, const i16* oU,
            const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
            const u16* c812) {
  KernelIo io = Base(x0, x1, refLuma, refU, refV, toneLut, expShift);
  io.st = carry;
  io.warp = warp;
  io.c812 = c812;
  Corr(&io, x0, oS, oH, oU, oV);
  if (kSet == kWithA) {
    Weights(&io, x0, wRef, wF, nullptr, hl);
  } else {
    Weights(&io, x0, wRef, nullptr, wF, hl);
    io.toneOff = section;
  }
  Set16(&io, outLuma, outU, outV);
  RunKernel<Planar603, kSet, 0>(io);
}

inline i32 ClampI(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

// The cast comes before the multiplication so that the product is formed in pointer width; on a
// 64-bit target row 50000 with pitch 50000 gives 2500000000, which would overflow 32 bits.
inline const u8* Row(const u8* plane, i32 row, i32 pitch) { return plane + (ptrdiff_t)row * pitch; }

// Luma takes the even slots and chroma the odd ones, so slots 0 to 3 hold the first pixel pair
// with its U and V, and slots 4 to 7 the second. Both fetch functions write through here, which
// keeps their layout identical for the kernels.
void StoreGroup(i16* o, const i32 Y[4], i32 u0, i32 u1, i32 v0, i32 v1) {
  o[0] = (i16)Y[0];
  o[1] = (i16)u0;
  o[2] = (i16)Y[1];
  o[3] = (i16)v0;
  o[4] = (i16)Y[2];
  o[5] = (i16)u1;
  o[6] = (i16)Y[3];
  o[7] = (i16)v1;
}

// Frame A's extent as the guard sees it.
inline i32 FrameW(const HdrFrontContext* ctx) {
  // Without a positive source width, the right edge of the valid rectangle stands in for it, so
  // the columns the guard walks still count as inside the frame when there is no shift.
  return ctx->iSrcWidth > 0 ? ctx->iSrcWidth : ctx->iValidLeft + ctx->iValidWidth;
}
inline i32 FrameH(const HdrFrontContext* ctx) {
  return ctx->iSrcHeight > 0 ? ctx->iSrcHeight : ctx->iValidTop + ctx->iValidHeight;
}

}  // namespace

extern "C" {

// The public entries are thin C-linkage wrappers that bind a flag set and forward their rows. They
// do not check pointers or bounds, so the caller must follow the row conventions given in the
// header.
void HdrGain_MergePix3_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                           u8* outV) {
  (void)y; (void)word;
  Merge3<kStd8>(x0, x1, refLuma, refU, refV, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wA, wB, hl, carry,
                curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
}

// Here wF is frame A's weight row. The parameter list matches the B entry exactly, so a mix-up of
// the two compiles without complaint and would weight the wrong frame.
void HdrGain_MergePixA_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section,
                           HdrFuseState* carry, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)y; (void)word;
  Merge2<kWithA, kStd8>(x0, x1, refLuma, refU, refV, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section,
                        carry, curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
}

void HdrGain_MergePixB_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section,
                           HdrFuseState* carry, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)y; (void)word;
  Merge2<kWithB, kStd8>(x0, x1, refLuma, refU, refV, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section,
                        carry, curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
}

void HdrGain_MergePixRef_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                             const u16* toneRef, i32 expShift, const i16* oH, const i16* oU, const i16* oV,
                             const i16* hl, const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                             const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)y; (void)word;
  MergeRef<kStd8>(x0, x1, refLuma, refU, refV, toneRef, expShift, oH, oU, oV, hl, curve8to12, gain, lumaOutTable,
                  chromaOutTable, outLuma, outU, outV);
}

void HdrGain_MergePix3Boost_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                                const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                                const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                                const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                                u8* outV) {
  (void)y; (void)word;
  Merge3<kBoost8>(x0, x1, refLuma, refU, refV, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wA, wB, hl, carry,
                  curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
}

void HdrGain_MergePixABoost_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                                const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl,
                                i32 section, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                                const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                                u8* outV) {
  (void)y; (void)word;
  Merge2<kWithA, kBoost8>(x0, x1, refLuma, refU, refV, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl,
                          section, carry, curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
}

void HdrGain_MergePixBBoost_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                                const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl,
                                i32 section, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                                const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                                u8* outV) {
  (void)y; (void)word;
  Merge2<kWithB, kBoost8>(x0, x1, refLuma, refU, refV, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl,
                          section, carry, curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
}

void HdrGain_MergePixRefBoost_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                  const u16* toneRef, i32 expShift, const i16* oH, const i16* oU, const i16* oV,
                                  const i16* hl, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                                  i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)y; (void)word;
  MergeRef<kBoost8>(x0, x1, refLuma, refU, refV, toneRef, expShift, oH, oU, oV, hl, curve8to12, gain, lumaOutTable,
                    chromaOutTable, outLuma, outU, outV);
}

// Output rows come before the warp row in the 16-bit parameter lists, while the 8-bit lists end
// with them; keep this in mind when moving a call from one family to the other.
void HdrGain_ApplyPix3_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wA, const i16* wB, const i16* hl, HdrFuseState* carry, const u16* curve8to12) {
  (void)y;
  KernelIo io = Base(x0, x1, refLuma, refU, refV, toneLut, expShift);
  io.st = carry;
  io.warp = warp;
  io.c812 = curve8to12;
  Corr(&io, x0, oS, oH, oU, oV);
  Weights(&io, x0, wRef, wA, wB, hl);
  Set16(&io, outLuma, outU, outV);
  RunKernel<Planar603, kThree, 0>(io);
}

void HdrGain_ApplyPixA_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* curve8to12) {
  (void)y;
  Apply2<kWithA>(x0, x1, refLuma, refU, refV, toneLut, expShift, outLuma, outU, outV, warp, oS, oH, oU, oV, wRef, wF,
                 hl, section, carry, curve8to12);
}

void HdrGain_ApplyPixB_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* curve8to12) {
  (void)y;
  Apply2<kWithB>(x0, x1, refLuma, refU, refV, toneLut, expShift, outLuma, outU, outV, warp, oS, oH, oU, oV, wRef, wF,
                 hl, section, carry, curve8to12);
}

void HdrGain_ApplyPixRef_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                             const u16* toneRef, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* oH,
                             const i16* oU, const i16* oV, const i16* hl, const u16* curve8to12) {
  (void)y;
  KernelIo io = Base(x0, x1, refLuma, refU, refV, nullptr, expShift);
  io.refTone = toneRef;
  io.c812 = curve8to12;
  // There is no shadow row in the reference-only case, so that slot is explicitly null while the
  // highlight and chroma offsets are still attached.
  Corr(&io, x0, nullptr, oH, oU, oV);
  io.hl = At(hl, x0);
  Set16(&io, outLuma, outU, outV);
  RunKernel<Planar603, kRefOnly, 0>(io);
}

void HdrGain_ApplyPix3Plain_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV,
                                const i16* warp, const void* unused, const i16* wRef, const i16* wA, const i16* wB,
                                HdrFuseState* carry) {
  (void)y; (void)unused;
  KernelIo io = Base(x0, x1, refLuma, refU, refV, toneLut, expShift);
  io.st = carry;
  io.warp = warp;
  // The plain forms attach weights but no highlight weight, correction rows or 8-to-12-bit curve,
  // and select kPlain to match. Dropping that flag would ask for corrections whose inputs were
  // never attached.
  Weights(&io, x0, wRef, wA, wB, nullptr);
  Set16(&io, outLuma, outU, outV);
  RunKernel<Planar603, kThree, kPlain>(io);
}

void HdrGain_ApplyPixPairPlain_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                   const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV,
                                   const i16* warp, const void* unused, const i16* wRef, const i16* wF, i32 section,
                                   HdrFuseState* carry) {
  (void)y; (void)unused;
  // The pair rule is the B kernel's without recovery, with the frame's
  // section chosen by the offset.
  KernelIo io = Base(x0, x1, refLuma, refU, refV, toneLut, expShift);
  io.st = carry;
  io.warp = warp;
  io.toneOff = section;
  // The weight goes into the B slot whichever frame is being fused, because the kernel instance
  // below is kWithB; section alone tells which tone section the frame uses.
  Weights(&io, x0, wRef, nullptr, wF, nullptr);
  Set16(&io, outLuma, outU, outV);
  RunKernel<Planar603, kWithB, kPlain>(io);
}

void HdrGain_ApplyPixRefPlain_603(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                  const u16* toneSection, i32 expShift, u16* outLuma, u16* outU, u16* outV) {
  (void)y;
  KernelIo io = Base(x0, x1, refLuma, refU, refV, nullptr, expShift);
  io.refTone = toneSection;
  Set16(&io, outLuma, outU, outV);
  RunKernel<Planar603, kRefOnly, kPlain>(io);
}

// Bilinear fetch in sixteenths of a pixel, one displacement per group of four pixels. Groups are
// written whole, so out needs room for a full group even when x1 - x0 is not a multiple of 4.
void HdrGain_WarpGroup603(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                          i32 y, i32 x1, i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* luma, const u8* U,
                          const u8* V, const u8* refLuma, const u8* refU, const u8* refV, i16* out) {
  (void)refLuma; (void)refU; (void)refV;
  const i32 frac = ctx->aiStageConst[4];
  // Each group reads columns ix to ix + 4 and rows iy and iy + 1. Limiting ix to limitX - 5 and iy
  // to limitY - 2 keeps the extra interpolation neighbours inside: with limitX = 100, ix is at
  // most 95 and the last column read is 99.
  const i32 maxX = limitX - 5 < 0 ? 0 : limitX - 5, maxY = limitY - 2 < 0 ? 0 : limitY - 2;
  for (i32 x = x0, g = 0; x < x1; x += 4, ++g) {
    // The displacement is subtracted, so a positive X fetches from further left. Shifting by frac
    // leaves sixteenths: x = 10 with a shifted displacement of 24 gives 160 - 24 = 136, which is
    // column 8 and fraction 8.
    const i32 xs = 16 * x - (X >> frac), ys = 16 * y - (Y >> frac);
    const i32 fx = xs & 15, fy = ys & 15;
    // Only the whole part is clamped; the fraction keeps its value, so a group past the edge is
    // still interpolated between the outermost columns or rows.
    const i32 ix = ClampI(xs >> 4, 0, maxX), iy = ClampI(ys >> 4, 0, maxY);
    const u8* p = Row(luma, iy, lumaPitch);
    const u8* q = p + lumaPitch;
    i32 Yk[4];
    for (int k = 0; k < 4; ++k) {
      const i32 a = p[ix + k], b = p[ix + k + 1], c = q[ix + k], d = q[ix + k + 1];
      // T and B are the upper and lower row blends, scaled by 16; the vertical blend scales by 16
      // again, hence the shift by 8. With a = c = 100, b = d = 116, fx = 8 and fy = 0, T is 1728
      // and the result is 27648 >> 8 = 108.
      const i32 T = 16 * a + (b - a) * fx, B = 16 * c + (d - c) * fx;
      Yk[k] = (16 * T + (B - T) * fy) >> 8;
    }
    // Chroma is not interpolated: two neighbouring samples are copied from row iy, starting at the
    // one that serves column ix.
    const i32 cx = ix >> 1;
    const u8* ur = Row(U, iy, pitchU);
    const u8* vr = Row(V, iy, pitchV);
    StoreGroup(out + HDRM_WARP_GROUP * g, Yk, ur[cx], ur[cx + 1], vr[cx], vr[cx + 1]);
    // dX and dY are steps per group, not per pixel, so they are added once for every four columns.
    X += dX;
    Y += dY;
  }
}

// Whole-pixel copy. X and Y are read once before the loop, so one displacement holds for the whole
// piece and the slopes have no effect. Where the source leaves the frame, luma is rebuilt from the
// reference at the frame's own brightness.
void HdrGain_ShiftGroup603(const HdrFrontContext* ctx, i32 limitX, i32 limitY, i32 X, i32 Y, i32 dX, i32 dY, i32 x0,
                           i32 y, i32 x1, i32 lumaPitch, i32 pitchU, i32 pitchV, const u8* luma, const u8* U,
                           const u8* V, const u8* refLuma, const u8* refU, const u8* refV, i16* out) {
  (void)dX; (void)dY; (void)refU; (void)refV;
  const i32 whole = ctx->aiStageConst[5];
  const i32 dx = X >> whole, dy = Y >> whole;
  i32 sy = y - dy;
  bool inRange = true;
  // A clamped row still supplies pixels for the brightness comparison and the chroma, but the
  // cleared flag sends every group of this piece to the fallback, even those whose columns fit.
  if (sy < 0) { sy = 0; inRange = false; }
  if (sy > limitY - 1) { sy = limitY - 1; inRange = false; }
  const u8* src = Row(luma, sy, lumaPitch);
  const u8* ur = Row(U, sy, pitchU);
  const u8* vr = Row(V, sy, pitchV);
  const u8* refRow = Row(refLuma, y, lumaPitch);
  // The reference block the frame's block is compared with stays inside the
  // frame: a displacement past the frame's size would read outside it.
  const u8* refCmp = Row(refLuma, ClampI(sy + dy, 0, limitY - 1), lumaPitch);
  for (i32 x = x0, g = 0; x < x1; x += 4, ++g) {
    i32 sx = x - dx;
    i32 Yk[4];
    // The bound is limitX - 3 because four columns are read: the last start is limitX - 4, whose
    // fourth column is limitX - 1.
    if (inRange && sx >= 0 && sx < limitX - 3) {
      for (int k = 0; k < 4; ++k) Yk[k] = src[sx + k];
    } else {
      if (sx < 0) sx = 0;
      if (sx >= limitX - 3) sx = limitX - 4 < 0 ? 0 : limitX - 4;
      i32 sum = 0;
      // Adding dx back to the clamped column finds the reference pixels showing the same place, so
      // the sum measures a brightness difference rather than a shift in content. The clamp keeps
      // the comparison inside the row when dx is large.
      for (int k = 0; k < 4; ++k) sum += src[sx + k] - refCmp[ClampI(sx + dx + k, 0, limitX - 1)];
      const i32 m = sum >> 2;
      // The mean difference is laid over the reference at the output position. Differences of 10,
      // 12, 8 and 10 sum to 40, so m = 10 and a reference pixel of 90 becomes 100.
      for (int k = 0; k < 4; ++k) Yk[k] = Sat8(refRow[x + k] + m);
    }
    // In the fallback sx has been clamped, so chroma comes from the frame's nearest valid group
    // and not from the reference, whose chroma planes are not read here.
    const i32 cx = sx >> 1;
    StoreGroup(out + HDRM_WARP_GROUP * g, Yk, ur[cx], ur[cx + 1], vr[cx], vr[cx + 1]);
  }
}

// Works on groups of four columns and edits the offset rows in place, so a second run over the
// same row would weaken the offsets again.
void HdrGain_ColourGuard603(const HdrFrontContext* ctx, const i16* highlightRow, i32 y, const u8* lumaA,
                            const u8* refLuma, const u8* uA, const u8* vA, const u8* uRef, const u8* vRef,
                            i32 unused0, i32 unused1, i16* oH, i16* oU, i16* oV, i32 unused2) {
  (void)refLuma; (void)unused0; (void)unused1; (void)unused2;
  const i32 top = ctx->iValidTop;
  if (y < top || y > top + ctx->iValidHeight) return;
  // Frame A's displaced row must exist.
  const i32 shX = ctx->aiShift[0][0], shY = ctx->aiShift[0][1];
  // lumaA, uA and vA are already displaced, so they are indexed with x below; this test and the
  // column test inside the loop are what keep those reads within frame A.
  if (y - shY < 0 || y - shY >= FrameH(ctx)) return;
  const i32 fw = FrameW(ctx);
  const i32 left = ctx->iValidLeft, end = left + ctx->iValidWidth;
  for (i32 x = left; x < end; x += 4) {
    const i32 hw = highlightRow[x];
    // With no highlight weight at the group's first column the whole group is skipped, and its
    // offsets keep their values instead of being scaled to zero by hw.
    if (hw == 0) continue;
    // Frame A's four displaced columns and their chroma sample.
    const i32 ax = x - shX, acx = (x >> 1) - (shX >> 1);
    // acx has its own test because both halves are rounded down separately: x = 4 and shX = 3 give
    // ax = 1 and acx = 2 - 1 = 1, while ax >> 1 would be 0. Frame A's chroma width is rounded up
    // for an odd fw.
    if (ax < 0 || ax + 3 >= fw || acx < 0 || acx >= (fw + 1) >> 1) continue;
    const i32 cx = x >> 1;
    // Distance from neutral grey, the sum of both deviations from 128. One sample, that of the
    // group's first pair, decides for both pairs.
    const i32 sR = Abs(uRef[cx] - 128) + Abs(vRef[cx] - 128);
    const i32 sA = Abs(uA[cx] - 128) + Abs(vA[cx] - 128);
    // Chroma offsets live at the first column of each pair, so a group has them at x and x + 2
    // only.
    i16* cs[4] = {oU + x, oV + x, oU + x + 2, oV + x + 2};
    for (i16* p : cs) {
      i32 o = *p;
      // Near grey in both frames the factor is (sR + sA / 4) / 16, at most 14/16 and zero for pure
      // grey. For example sR = 2 and sA = 12 give 5/16, so an offset of 160 becomes 50. A
      // reference saturation of 8 to 32 leaves the offset as it is.
      if (sA <= 31 && sR <= 7)
        o = ((sR + (sA >> 2)) * o) >> 4;
      else if (sR > 64)
        o = 0;
      else if (sR >= 33)
        o = ((64 - sR) * o) >> 5;
      *p = (i16)o;
    }
    for (int k = 0; k < 4; ++k) {
      const i32 l = lumaA[x + k];
      // Fades the luma offset towards white in frame A: 241 keeps 15/16, 248 half and 255 one
      // sixteenth. This is decided per pixel, and unlike the chroma offsets the result is not
      // scaled by hw.
      if (l >= 241) oH[x + k] = (i16)(((256 - l) * oH[x + k]) >> 4);
    }
    // Runs after the colour fade, so both reductions multiply; a weight of 256 leaves the faded
    // offset unchanged and 128 halves it.
    for (i16* p : cs) *p = (i16)((*p * hw) >> 8);
  }
}

void HdrGain_ChromaGainPlanes603(i32 x0, i32 x1, const u8* luma, u8* U, u8* V, i32 shift, const u32* table) {
  if (x0 >= x1) return;
  // x0 and x1 count luma columns and serve only to get the number of pairs, rounded up: 0 to 5
  // gives 3. All plane pointers must already be at the piece's first pair, since the loop indexes
  // them from 0.
  const i32 n = ((x1 - 1 - x0) >> 1) + 1;
  for (i32 i = 0; i < n; ++i) {
    // 64 bits: a table entry far above 768 must not overflow the products.
    const i64 t = (i64)(table[luma[2 * i]] >> 4);
    // s is the change from unit gain in 1/256. With shift = 8, t = 256 gives 65536 >> 8 = 256, so
    // s = 0 and the chroma stays as it is; t = 0 gives 384 - 256 = 128, a stronger chroma.
    const i64 s = (((768 - t) * 128) >> shift) - 256;
    // The planes follow s at different rates: s = 128 gives U a gain of 72 + 256 = 328 and V 91 +
    // 256 = 347.
    const i64 gU64 = ((s * 578) >> 10) + 256, gV64 = ((s * 730) >> 10) + 256;
    // The limit makes the narrowing to 32 bits exact and keeps the product below in range: a
    // deviation of at most 128 times 65536 is 8388608.
    const i32 gU = (i32)(gU64 < -65536 ? -65536 : (gU64 > 65536 ? 65536 : gU64));
    const i32 gV = (i32)(gV64 < -65536 ? -65536 : (gV64 > 65536 ? 65536 : gV64));
    // The gain acts on the deviation from 128, so neutral chroma stays neutral. With gU = 328, a U
    // of 148 becomes (20 * 328 >> 8) + 128 = 153.
    U[i] = (u8)Sat8((((U[i] - 128) * gU) >> 8) + 128);
    V[i] = (u8)Sat8((((V[i] - 128) * gV) >> 8) + 128);
  }
}

}  // extern "C"
