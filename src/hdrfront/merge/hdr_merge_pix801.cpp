// Pixel kernels of the 0x801/0x802 merge: groups of four pixels of up to
// three frames blended into 8-bit rows (through the gain row and the output
// tables) or into unquantised 16-bit rows. The standard and 16-bit rule is
// the one of hdr_merge_pix_core.h (interleaved chroma); the fine-map kernels
// are this family's own.
#include "hdrfront/merge/hdr_merge.h"
#include "hdrfront/merge/hdr_merge_pix_core.h"

namespace {
using namespace hdrm_core;

// Interleaved chroma rows: V is the byte after U.
void Blend801(Kernel k) {
  // The record is taken by value, so filling in the V pointers here leaves the caller's copy
  // alone.
  k.refV = k.refU + 1;
  // Only the output width in use has a U pointer; the null test keeps the other V pointer null
  // too.
  if (k.out8U) k.out8V = k.out8U + 1;
  // The step here is one u16 element, so V follows U by two bytes in the 16-bit row.
  if (k.out16U) k.out16V = k.out16U + 1;
  // A chroma step of 2 skips over the partner component. Luma rows, chroma rows and warp are
  // addressed from x0, while the weight, offset and gain rows are addressed by absolute column.
  // Blend ramps from the carried weights, so the pieces of a row must run left to right: with 0
  // carried and a new weight of 1000, the four pixels get 250, 500, 750 and 1000.
  Blend<2>(k);
}
// Same pointer set-up for the reference alone. BlendRef reads neither the weights, the warp nor
// the carry, so those fields may stay null.
void BlendRef801(Kernel k) {
  k.refV = k.refU + 1;
  if (k.out8U) k.out8V = k.out8U + 1;
  if (k.out16U) k.out16V = k.out16U + 1;
  BlendRef<2>(k);
}

// ---- fine-map kernels ----

enum FineKind { kFine3, kFineA, kFineA2, kFineB };

// Blends one or two warped frames with the reference using weights that sum to 256, with no
// normalising and no ramp. The carry is written but not read. Whole groups of four are processed,
// so x1 - x0 must be a multiple of 4 or the last group runs past x1. An empty range leaves the
// carry and the outputs untouched.
void BlendFine(FineKind kind, i32 x0, u8 y, i32 x1, const u16* refMapped, const u8* refC, const i16* warp,
               const i16* wRef, const i16* wF, const i16* wB, HdrFuseState* carry, const u8* lumaOut,
               const u8* chromaOut, u8* outL, u8* outC, const HdrFineRowSet* f) {
  const bool even = (y & 1) == 0;
  for (i32 x = x0; x < x1; x += 4) {
    const i32 o = x - x0;
    // Each group takes 16 warp values, 8 per frame. Within a frame's half, the even entries are
    // the four luma samples, entries 1 and 5 are U, and 3 and 7 are V.
    const i16* A = warp + 4 * o;  // first warped frame of the group
    // Formed for every kind but dereferenced for kFine3 alone; the other kinds need just the first
    // half of each group.
    const i16* B = A + HDRM_WARP_HALF;
    i32 wa[4], wb[4], wr[4];
    for (i32 j = 0; j < 4; ++j) {
      switch (kind) {
        // One weight per frame, taken at the group's first column, serves all four pixels. kFineA
        // and kFineB look theirs up per pixel instead.
        case kFine3: wa[j] = wF[x]; wb[j] = wB[x]; break;
        case kFineA: wa[j] = wF[x + j]; wb[j] = 0; break;
        case kFineA2: wa[j] = wF[x]; wb[j] = 0; break;
        // The B kernel is given the reference's weight and derives the frame's from it: a wRef of
        // 96 gives the frame 160, and wr then comes back to 96.
        case kFineB: wa[j] = 256 - wRef[x + j]; wb[j] = 0; break;
      }
      // The reference takes the remainder, so the three weights add up to 256 whatever the rows
      // hold.
      wr[j] = 256 - wa[j] - wb[j];
    }
    // Active frame offsets: A's rows for the A kernels and the three-frame
    // kernel's first frame, B's rows for the B kernel's one frame.
    const i16* fF0 = kind == kFineB ? f->rowB0 : f->rowA0;
    const i16* fF1 = kind == kFineB ? f->rowB1 : f->rowA1;
    const i16* fF2 = kind == kFineB ? f->rowB2 : f->rowA2;
    for (i32 j = 0; j < 4; ++j) {
      const i32 c = x + j;
      // A fine luma row entry of 256 is neutral: a mapped value of 100 with entry 260 gives 104.
      // The result may go below 0 or above 255, and is limited after the blend.
      const i32 R = refMapped[o + j] + f->row0[c] - 256;
      const i32 Fv = A[2 * j] + fF0[c] - 256;
      const i32 Gv = kind == kFine3 ? B[2 * j] + f->rowB0[c] - 256 : 0;
      // With weights summing to 256, the sum has 8 fraction bits. Shifting by 4 leaves a 12-bit
      // value: 100 in every frame gives 25600, then 1600.
      const i32 sum = R * wr[j] + Fv * wa[j] + Gv * wb[j];
      // kFineA2 sends the 12-bit luma through the output table. The other kinds drop the low 4
      // bits instead, so 1600 becomes 100, and they never read lumaOut.
      if (kind == kFineA2)
        outL[o + j] = lumaOut[Sat12(sum >> 4)];
      else
        outL[o + j] = (u8)(Sat12(sum >> 4) >> 4);
    }
    // Each group overwrites the carry, so the last group's pixel 3 is what remains. These weights
    // sum to 256, whereas Blend stores weights summing to HDRM_Q15_ONE. The reference weight goes
    // last: slot 2 with three frames, slot 1 with two, where slot 2 is left as it was.
    if (kind == kFine3) {
      carry->w[0] = wa[3];
      carry->w[1] = wb[3];
      carry->w[2] = wr[3];
    } else {
      carry->w[0] = wa[3];
      carry->w[1] = wr[3];
    }
    // Chroma has half the vertical resolution, so odd rows write luma and carry but leave outC
    // alone. Parity is all that is used of y, so its narrow type does no harm.
    if (!even) continue;
    for (i32 p = 0; p < 2; ++p) {
      i32 ca = wa[0], cb = wb[0];
      // With per-pixel weights, each chroma pair follows its second pixel: pair 0 uses column x +
      // 1 and pair 1 uses x + 3. The group-wide kinds keep wa[0].
      if (kind == kFineA) ca = wF[x + 2 * p + 1];
      if (kind == kFineB) ca = 256 - wRef[x + 2 * p + 1];
      const i32 cr = 256 - ca - cb;
      // U is corrected by row 2 and V by row 1, for the warped frames as well. One entry at the
      // group's first column serves both pairs. Unlike the luma rows, the neutral entry here is 0,
      // and each sample is limited to 8 bits before blending.
      const i32 rU = Sat8(refC[o + 2 * p] + f->row2[x]), rV = Sat8(refC[o + 2 * p + 1] + f->row1[x]);
      const i32 aU = Sat8(A[4 * p + 1] + fF2[x]), aV = Sat8(A[4 * p + 3] + fF1[x]);
      i32 bU = 0, bV = 0;
      if (kind == kFine3) {
        bU = Sat8(B[4 * p + 1] + f->rowB2[x]);
        bV = Sat8(B[4 * p + 3] + f->rowB1[x]);
      }
      // The table index is 16 times the blended 8-bit value: 200 in all frames gives 51200, then
      // 3200. Full scale, 255, reaches 4080, and Sat12 guards against weights outside 0..256.
      outC[o + 2 * p] = chromaOut[Sat12((rU * cr + aU * ca + bU * cb) >> 4)];
      outC[o + 2 * p + 1] = chromaOut[Sat12((rV * cr + aV * ca + bV * cb) >> 4)];
    }
  }
}

}  // namespace

extern "C" {

// y is not consulted, so chroma is written on every call, unlike in the fine kernels. The carry
// must be valid on entry because its weights start the first group's ramp.
void HdrGain_MergePix3_801(i32 x0, i32 y, i32 x1, i32 lumaPitch, const u8* refLuma, const u8* refChroma,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outChroma) {
  (void)y;
  (void)lumaPitch;
  (void)word;
  // Base zeroes all fields it is not given. The null out16L that results is what selects the 8-bit
  // last stage.
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, curve8to12);
  k.frames = kThree;
  k.warp = warp;
  k.oS = oS; k.oH = oH; k.oU = oU; k.oV = oV;
  k.wRef = wRef; k.w1 = wA; k.w2 = wB; k.hl = hl;
  k.gain = gain; k.lumaOut = lumaOutTable; k.chromaOut = chromaOutTable; k.out8L = outLuma; k.out8U = outChroma;
  Blend801(k);
}

// Common body of the four kernels that blend one warped frame with the reference. A non-null
// out16L selects the 16-bit stage, in which case gain and both output tables go unread and may be
// null.
static void MergePair(Frames fr, i32 x0, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                      i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                      const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                      const u16* curve, const u16* gain, const u8* lumaOut, const u8* chromaOut, u8* outL, u8* outC,
                      u16* out16L, u16* out16C) {
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, curve);
  k.frames = fr;
  k.warp = warp;
  k.oS = oS; k.oH = oH; k.oU = oU; k.oV = oV;
  // w2 stays null, since Blend reads it for three frames only.
  k.wRef = wRef; k.w1 = wF; k.hl = hl;
  // Matters for kPairB, which looks its frame up at section + v. kPairA reads the table from its
  // start, with shadow recovery up to value 32.
  k.section = section;
  k.gain = gain; k.lumaOut = lumaOut; k.chromaOut = chromaOut; k.out8L = outL; k.out8U = outC;
  k.out16L = out16L; k.out16U = out16C;
  Blend801(k);
}

void HdrGain_MergePixA_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLuma, u8* outChroma) {
  (void)y;
  (void)word;
  MergePair(kPairA, x0, x1, refLuma, refChroma, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section, carry,
            curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outChroma, nullptr, nullptr);
}

// Here the reference's highlight recovery ignores the weight in hl: it fades in from 192 and is
// complete from 225, so 208 mixes tone and recovered value half and half. Reference chroma stays
// uncorrected. hl is still read for each group and must be valid.
void HdrGain_MergePixB_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                           const u8* chromaOutTable, u8* outLuma, u8* outChroma) {
  (void)y;
  (void)word;
  MergePair(kPairB, x0, x1, refLuma, refChroma, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section, carry,
            curve8to12, gain, lumaOutTable, chromaOutTable, outLuma, outChroma, nullptr, nullptr);
}

void HdrGain_MergePixRef_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef,
                             i32 expShift, const i16* oH, const i16* oU, const i16* oV, const i16* hl,
                             const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                             const u8* chromaOutTable, u8* outLuma, u8* outChroma) {
  (void)y;
  (void)word;
  // toneRef points at the reference section itself, while ToneRef looks up 512 + v. Moving the
  // base back by 512 makes value 200 land on toneRef[200]. The null carry is fine because BlendRef
  // does not touch it.
  Kernel k = Base(x0, x1, refLuma, refChroma, toneRef - 512, expShift, nullptr, curve8to12);
  // An hl entry of 0 switches off both luma recovery and chroma correction for its group.
  k.oH = oH; k.oU = oU; k.oV = oV; k.hl = hl;
  k.gain = gain; k.lumaOut = lumaOutTable; k.chromaOut = chromaOutTable; k.out8L = outLuma; k.out8U = outChroma;
  BlendRef801(k);
}

void HdrGain_MergePix3Fine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine) {
  (void)ctx;
  // wRef has no effect for this kind; the reference weight is 256 - wA - wB.
  BlendFine(kFine3, x0, y, x1, refMapped, refChroma, warp, wRef, wA, wB, carry, lumaOutTable, chromaOutTable, outLuma,
            outChroma, fine);
}

void HdrGain_MergePixAFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine) {
  (void)ctx;
  // The null second weight row is never read, because wb is set to 0 for this kind.
  BlendFine(kFineA, x0, y, x1, refMapped, refChroma, warp, wRef, wA, nullptr, carry, lumaOutTable, chromaOutTable,
            outLuma, outChroma, fine);
}

void HdrGain_MergePixA2Fine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                                const u8* refChroma, const i16* warp, const i16* wRef, const i16* wA,
                                HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                                u8* outChroma, const HdrFineRowSet* fine) {
  (void)ctx;
  // Differs from the A kernel in two ways: one weight per group instead of per pixel, and luma
  // through the output table.
  BlendFine(kFineA2, x0, y, x1, refMapped, refChroma, warp, wRef, wA, nullptr, carry, lumaOutTable, chromaOutTable,
            outLuma, outChroma, fine);
}

void HdrGain_MergePixBFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                               const u8* refChroma, const i16* warp, const i16* wRef, const i16* wB,
                               HdrFuseState* carry, const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma,
                               u8* outChroma, const HdrFineRowSet* fine) {
  (void)ctx;
  (void)wB;
  // The single frame sits in the first half of each warp group, yet takes the B fine rows. Both
  // frame weight rows may be null, since its weight comes from wRef.
  BlendFine(kFineB, x0, y, x1, refMapped, refChroma, warp, wRef, nullptr, nullptr, carry, lumaOutTable,
            chromaOutTable, outLuma, outChroma, fine);
}

// Gives what BlendFine would give with the full weight of 256 on the reference, but has no carry
// to update.
void HdrGain_MergePixRefFine_801(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u16* refMapped,
                                 const u8* refChroma, const u8* chromaOutTable, u8* outLuma, u8* outChroma,
                                 const i16* fineRow0, const i16* fineRow1, const i16* fineRow2) {
  (void)ctx;
  const bool even = (y & 1) == 0;
  for (i32 x = x0; x < x1; x += 4) {
    const i32 o = x - x0;
    for (i32 j = 0; j < 4; ++j) {
      const i32 R = refMapped[o + j] + fineRow0[x + j] - 256;
      // Scaling up by 16 and back makes Sat12 act as an 8-bit limit: 300 becomes 4800, then 4095,
      // then 255, and negative values become 0.
      outLuma[o + j] = (u8)(Sat12(16 * (i64)R) >> 4);
    }
    if (!even) continue;
    for (i32 p = 0; p < 2; ++p) {
      // As in BlendFine, U takes row 2 and V takes row 1, each from the group's first column.
      const i32 U = Sat8(refChroma[o + 2 * p] + fineRow2[x]);
      const i32 V = Sat8(refChroma[o + 2 * p + 1] + fineRow1[x]);
      // U is already within 0..255, so the index is at most 4080 and needs no further limit.
      outChroma[o + 2 * p] = chromaOutTable[16 * U];
      outChroma[o + 2 * p + 1] = chromaOutTable[16 * V];
    }
  }
}

void HdrGain_ApplyPix3_801(i32 x0, i32 y, i32 x1, i32 lumaPitch, const u8* refLuma, const u8* refChroma,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, u16* outLuma, u16* outChroma) {
  (void)y;
  (void)lumaPitch;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, curve8to12);
  k.frames = kThree;
  k.warp = warp;
  k.oS = oS; k.oH = oH; k.oU = oU; k.oV = oV;
  k.wRef = wRef; k.w1 = wA; k.w2 = wB; k.hl = hl;
  // Setting out16L is what selects the unquantised stage, so gain and the output tables stay null.
  k.out16L = outLuma; k.out16U = outChroma;
  Blend801(k);
}

void HdrGain_ApplyPixA_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, u16* outLuma, u16* outChroma) {
  (void)y;
  // The five nulls are the gain row, the two output tables and the two 8-bit rows, none of which
  // the 16-bit stage touches.
  MergePair(kPairA, x0, x1, refLuma, refChroma, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section, carry,
            curve8to12, nullptr, nullptr, nullptr, nullptr, nullptr, outLuma, outChroma);
}

void HdrGain_ApplyPixB_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                           i32 expShift, const i16* warp, const i16* oS, const i16* oH, const i16* oU, const i16* oV,
                           const i16* wRef, const i16* wF, const i16* hl, i32 section, HdrFuseState* carry,
                           const u16* curve8to12, u16* outLuma, u16* outChroma) {
  (void)y;
  MergePair(kPairB, x0, x1, refLuma, refChroma, toneLut, expShift, warp, oS, oH, oU, oV, wRef, wF, hl, section, carry,
            curve8to12, nullptr, nullptr, nullptr, nullptr, nullptr, outLuma, outChroma);
}

void HdrGain_ApplyPixRef_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneRef,
                             i32 expShift, const i16* oH, const i16* oU, const i16* oV, const i16* hl,
                             const u16* curve8to12, u16* outLuma, u16* outChroma) {
  (void)y;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneRef - 512, expShift, nullptr, curve8to12);
  k.oH = oH; k.oU = oU; k.oV = oV; k.hl = hl;
  k.out16L = outLuma; k.out16U = outChroma;
  BlendRef801(k);
}

void HdrGain_ApplyPix3Plain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma, const u16* toneLut,
                                i32 expShift, const i16* warp, const i16* wRef, const i16* wA, const i16* wB,
                                HdrFuseState* carry, u16* outLuma, u16* outChroma) {
  (void)y;
  // The null curve is acceptable only together with plain, which makes both tone lookups return
  // before they reach it.
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, nullptr);
  k.frames = kThree;
  // Picks the Blend instance that skips the hl row and the recovery offsets, all of which are null
  // here.
  k.plain = true;
  k.warp = warp;
  k.wRef = wRef; k.w1 = wA; k.w2 = wB;
  k.out16L = outLuma; k.out16U = outChroma;
  Blend801(k);
}

void HdrGain_ApplyPixPairPlain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma,
                                   const u16* toneLut, i32 expShift, const i16* warp, const i16* wRef,
                                   const i16* wF, i32 section, HdrFuseState* carry, u16* outLuma, u16* outChroma) {
  (void)y;
  Kernel k = Base(x0, x1, refLuma, refChroma, toneLut, expShift, carry, nullptr);
  // This frame set has no recovery in any form, so a frame from either side can use it.
  k.frames = kPairPlain;
  k.plain = true;
  k.warp = warp;
  k.wRef = wRef; k.w1 = wF;
  // Chooses the tone section for the frame's samples: 0 is the one the first of three frames uses,
  // 256 the second's.
  k.section = section;
  k.out16L = outLuma; k.out16U = outChroma;
  Blend801(k);
}

// Needs no Kernel: the tone section is indexed directly by luma, without the 512 offset.
void HdrGain_ApplyPixRefPlain_801(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refChroma,
                                  const u16* toneSection, i32 expShift, u16* outLuma, u16* outChroma) {
  (void)y;
  for (i32 x = x0; x < x1; x += 4) {
    const i32 o = x - x0;
    for (i32 j = 0; j < 4; ++j) {
      // An expShift of 0 multiplies the tone value by 4 and 2 leaves it unchanged. It must not
      // exceed 2, as a negative shift count is undefined.
      outLuma[o + j] = (u16)(toneSection[refLuma[o + j]] << (2 - expShift));
      // Four interleaved bytes are the group's two UV pairs, so a plain run over j covers both
      // components. The factor 64 matches BlendRef's 16-bit chroma: 200 becomes 12800.
      outChroma[o + j] = (u16)(64 * refChroma[o + j]);
    }
  }
}

}  // extern "C"
