// Pixel kernels of the three-plane 4:2:0 merge (0x601/0x605). The standard
// and 16-bit kernels are the shared blend rule of hdr_merge_pix_core.h on
// separate U and V planes; the fine-map kernels are this family's own.
#include "hdrfront/merge/hdr_merge_601.h"
#include "hdrfront/merge/hdr_merge_pix_core.h"

namespace {
using namespace hdrm_core;

// Blends one row of the reference with up to two warped frames, and writes 8-bit planes through
// lookup tables or 16-bit planes. The standard and 16-bit entry points fill a Kernel on the stack
// with Planar, Corr and either Out8 or Out16, then hand it to Blend or BlendRef. The fine-map
// entry points pass a kind to BlendFine, which does their whole blend here. In BlendFine the
// reference, warp and output pointers start at column x0, while the weight and fine-map rows are
// indexed by absolute column. Its frame kinds also leave the last group's weights in the carry for
// the caller.
Kernel Planar(i32 x0, i32 x1, const u8* refL, const u8* refU, const u8* refV, const u16* tone, i32 e,
              HdrFuseState* carry, const u16* curve) {
  Kernel k = Base(x0, x1, refL, refU, tone, e, carry, curve);
  k.refV = refV;
  return k;
}

// An entry point calls either this or Out16 before blending, not both, so only one set of output
// planes is handed over. The gain row and the two tables belong to the 8-bit set.
void Out8(Kernel* k, const u16* gain, const u8* lumaOut, const u8* chromaOut, u8* outL, u8* outU, u8* outV) {
  k->gain = gain;
  k->lumaOut = lumaOut;
  k->chromaOut = chromaOut;
  k->out8L = outL;
  k->out8U = outU;
  k->out8V = outV;
}

void Out16(Kernel* k, u16* outL, u16* outU, u16* outV) {
  k->out16L = outL;
  k->out16U = outU;
  k->out16V = outV;
}

// Stores pointers only, so the rows have to stay valid until the blend returns. The reference-only
// kernels pass null for oS, and the plain kernels make no call at all.
void Corr(Kernel* k, const i16* oS, const i16* oH, const i16* oU, const i16* oV) {
  k->oS = oS;
  k->oH = oH;
  k->oU = oU;
  k->oV = oV;
}

// Keeps a blended chroma value inside a 4096-entry table. For 8-bit terms and weights from 0 to
// 256 the largest value is 255 * 256 >> 4 = 4080; the limit takes effect when a weight row makes
// wr negative, for example wa = 300 giving wr = -44.
inline i32 ChromaIndex(i32 s) { return Clamp(s, 0, 4095); }

// Chooses the frames BlendFine reads: both, A alone, B alone or none. In the single-frame kinds
// the samples are read from the start of warp, for B too, so the caller has to aim warp at B's
// samples.
enum FineKind { kFine3, kFineA, kFineB, kFineRef };

// One rule for the four fine-map kernels: per group (first column x) the
// frames' weights, the reference's luma offset f0, the frames' offsets
// mA/mB, the chroma offsets; luma every row, chroma on even rows.
void BlendFine(FineKind kind, i32 x0, u8 y, i32 x1, const u8* refL, const u8* refU, const u8* refV, const i16* warp,
               const i16* wA, const i16* wB, HdrFuseState* carry, const u8* lumaOut, const u8* chromaOut, u8* outL,
               u8* outU, u8* outV, const HdrFineRowSet* f) {
  // Only the parity of y is used, so a row number cut to 8 bits is enough: row 300 arrives as 44
  // and is still even.
  const bool even = (y & 1) == 0;
  // Each pass writes four luma columns, so x1 - x0 has to be a multiple of four or the last group
  // runs past x1.
  for (i32 x = x0; x < x1; x += 4) {
    // With x0 = 8 and x = 12, luma is read at refL[4], chroma at refU[2] and the weight at wA[12].
    // Mixing up o and x goes unnoticed when x0 is 0.
    const i32 o = x - x0;
    const i32 c = o >> 1;
    // First fetched frame of the group (the reference-only kernel has none).
    const i16* F = warp ? warp + 4 * o : nullptr;
    // A group owns 16 warp entries, four per column. From F, entries 0, 2, 4 and 6 are luma, 1 and
    // 5 are U, 3 and 7 are V; G repeats this layout for the second frame.
    const i16* G = F ? F + HDRM_WARP_HALF : nullptr;
    // Weights of the frames present (1/256); the reference gets the rest.
    i32 wa = 0, wb = 0;
    const i16* fF0 = nullptr; const i16* fF1 = nullptr; const i16* fF2 = nullptr;
    // Weights and offsets are read once, at the group's first column, and hold for its four
    // pixels. wa belongs to the frame behind F, so kFineB loads it from wB and leaves wb at 0.
    switch (kind) {
      case kFine3: wa = wA[x]; wb = wB[x]; fF0 = f->rowA0; fF1 = f->rowA1; fF2 = f->rowA2; break;
      case kFineA: wa = wA[x]; fF0 = f->rowA0; fF1 = f->rowA1; fF2 = f->rowA2; break;
      case kFineB: wa = wB[x]; fF0 = f->rowB0; fF1 = f->rowB1; fF2 = f->rowB2; break;
      default: break;
    }
    // The three weights sum to 256 by construction: wa = 96 and wb = 32 leave 128 for the
    // reference.
    const i32 wr = 256 - wa - wb;
    // The luma offset rows carry a bias of 256, so 260 means +4 and 250 means -6. The chroma rows
    // used below have no bias and are added as they stand.
    const i32 f0 = f->row0[x] - 256;
    // The kind is tested before the read because fF0 is still null for the reference-only kernel.
    const i32 mF = kind == kFineRef ? 0 : fF0[x] - 256;
    const i32 mG = kind == kFine3 ? f->rowB0[x] - 256 : 0;
    for (i32 j = 0; j < 4; ++j) {
      const i32 R = refL[o + j] + f0;
      i64 s;
      if (kind == kFineRef) {
        // Matches the scale of the weighted path, where a full weight of 256 shifted by 4 is also
        // a factor of 16, so the same output table fits both.
        s = 16 * (i64)R;
      } else {
        // R = 100 and a corrected frame value of 110, each at weight 128, give 26880; the shift by
        // 4 makes that 1680, or 105 in 1/16 steps. The luma terms are not limited one by one;
        // Sat12 takes the finished sum.
        s = (i64)R * wr + (i64)(F[2 * j] + mF) * wa;
        if (kind == kFine3) s += (i64)(G[2 * j] + mG) * wb;
        s >>= 4;
      }
      outL[o + j] = lumaOut[Sat12(s)];
    }
    // Stands before the even-row test, so odd rows update the carry too. The pair kinds put the
    // reference's weight in w[1] and leave w[2] as it was, so the meaning of w[1] depends on the
    // kind.
    if (kind == kFine3) {
      carry->w[0] = wa;
      carry->w[1] = wb;
      carry->w[2] = wr;
    } else if (kind != kFineRef) {
      carry->w[0] = wa;
      carry->w[1] = wr;
    }
    // Chroma has half as many rows as luma, so an odd row leaves outU and outV unwritten.
    if (!even) continue;
    for (i32 p = 0; p < 2; ++p) {
      // Unlike luma, chroma goes through Sat8 term by term before it is weighted. One offset per
      // plane, read at x, serves both samples of the group.
      const i32 rU = Sat8(refU[c + p] + f->row1[x]), rV = Sat8(refV[c + p] + f->row2[x]);
      if (kind == kFineRef) {
        outU[c + p] = chromaOut[16 * rU];
        outV[c + p] = chromaOut[16 * rV];
        continue;
      }
      i64 su = (i64)rU * wr + (i64)Sat8(F[4 * p + 1] + fF1[x]) * wa;
      i64 sv = (i64)rV * wr + (i64)Sat8(F[4 * p + 3] + fF2[x]) * wa;
      if (kind == kFine3) {
        su += (i64)Sat8(G[4 * p + 1] + f->rowB1[x]) * wb;
        sv += (i64)Sat8(G[4 * p + 3] + f->rowB2[x]) * wb;
      }
      outU[c + p] = chromaOut[ChromaIndex((i32)(su >> 4))];
      outV[c + p] = chromaOut[ChromaIndex((i32)(sv >> 4))];
    }
  }
}

}  // namespace

extern "C" {

// The reference's weight row is passed in here, whereas the fine-map kernels derive that share
// from the frames' weights.
void HdrGain_MergePix3_601(i32 x0, i32 y, i32 x1, i32 lumaPitch, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wA, const i16* wB,
                           const i16* hl, HdrFuseState* carry, const u16* curve8to12, const u16* gain,
                           const u8* lumaOutTable, i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU,
                           u8* outV) {
  (void)y;
  (void)lumaPitch;
  (void)word;
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneLut, expShift, carry, curve8to12);
  k.frames = kThree;
  k.warp = warp;
  Corr(&k, oS, oH, oU, oV);
  k.wRef = wRef; k.w1 = wA; k.w2 = wB; k.hl = hl;
  Out8(&k, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Blend<1>(k);
}

void HdrGain_MergePixA_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section,
                           HdrFuseState* carry, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)y;
  (void)word;
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneLut, expShift, carry, curve8to12);
  k.frames = kPairA;
  k.warp = warp;
  Corr(&k, oS, oH, oU, oV);
  // section goes with the frame choice: the row worker passes 0 for A and 256 for B, along with
  // that frame's own weight row as w1.
  k.wRef = wRef; k.w1 = wF; k.hl = hl; k.section = section;
  Out8(&k, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Blend<1>(k);
}

void HdrGain_MergePixB_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, const i16* warp, const i16* oS, const i16* oH,
                           const i16* oU, const i16* oV, const i16* wRef, const i16* wF, const i16* hl, i32 section,
                           HdrFuseState* carry, const u16* curve8to12, const u16* gain, const u8* lumaOutTable,
                           i32 word, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)y;
  (void)word;
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneLut, expShift, carry, curve8to12);
  k.frames = kPairB;
  k.warp = warp;
  Corr(&k, oS, oH, oU, oV);
  k.wRef = wRef; k.w1 = wF; k.hl = hl; k.section = section;
  Out8(&k, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  Blend<1>(k);
}

void HdrGain_MergePixRef_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                             const u16* toneRef, i32 expShift, const i16* oH, const i16* oU, const i16* oV,
                             const i16* hl, const u16* curve8to12, const u16* gain, const u8* lumaOutTable, i32 word,
                             const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV) {
  (void)y;
  (void)word;
  // toneRef points at entry 512 of the tone table, because the caller has added 512. Subtracting
  // it gives the Kernel the same table start that the frame kernels pass, so the two offsets have
  // to change together.
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneRef - 512, expShift, nullptr, curve8to12);
  Corr(&k, nullptr, oH, oU, oV);
  k.hl = hl;
  Out8(&k, gain, lumaOutTable, chromaOutTable, outLuma, outU, outV);
  BlendRef<1>(k);
}

// carry must not be null in the fine-map frame kernels, since BlendFine writes through it without
// a test.
void HdrGain_MergePix3Fine_601(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u8* refLuma, const u8* refU,
                               const u8* refV, const i16* warp, const i16* wA, const i16* wB, HdrFuseState* carry,
                               const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV,
                               const HdrFineRowSet* fine) {
  (void)ctx;
  BlendFine(kFine3, x0, y, x1, refLuma, refU, refV, warp, wA, wB, carry, lumaOutTable, chromaOutTable, outLuma, outU,
            outV, fine);
}

void HdrGain_MergePixAFine_601(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u8* refLuma, const u8* refU,
                               const u8* refV, const i16* warp, const i16* wA, HdrFuseState* carry,
                               const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV,
                               const HdrFineRowSet* fine) {
  (void)ctx;
  // The null stands in for wB, which kFineA does not read.
  BlendFine(kFineA, x0, y, x1, refLuma, refU, refV, warp, wA, nullptr, carry, lumaOutTable, chromaOutTable, outLuma,
            outU, outV, fine);
}

void HdrGain_MergePixBFine_601(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u8* refLuma, const u8* refU,
                               const u8* refV, const i16* warp, const i16* wB, HdrFuseState* carry,
                               const u8* lumaOutTable, const u8* chromaOutTable, u8* outLuma, u8* outU, u8* outV,
                               const HdrFineRowSet* fine) {
  (void)ctx;
  BlendFine(kFineB, x0, y, x1, refLuma, refU, refV, warp, nullptr, wB, carry, lumaOutTable, chromaOutTable, outLuma,
            outU, outV, fine);
}

void HdrGain_MergePixRefFine_601(const HdrFrontContext* ctx, i32 x0, u8 y, i32 x1, const u8* refLuma,
                                 const u8* refU, const u8* refV, const u8* lumaOutTable, const u8* chromaOutTable,
                                 u8* outLuma, u8* outU, u8* outV, const i16* fineRow0, const i16* fineRow1,
                                 const i16* fineRow2) {
  (void)ctx;
  // The frame rows stay null in the zeroed set. That is enough because kFineRef reads row0 to row2
  // only and does not touch warp, weights or carry, which are null as well.
  HdrFineRowSet f{};
  f.row0 = fineRow0;
  f.row1 = fineRow1;
  f.row2 = fineRow2;
  BlendFine(kFineRef, x0, y, x1, refLuma, refU, refV, nullptr, nullptr, nullptr, nullptr, lumaOutTable,
            chromaOutTable, outLuma, outU, outV, &f);
}

// Same setup as HdrGain_MergePix3_601, except that 16-bit planes need no gain row and no output
// tables.
void HdrGain_ApplyPix3_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wA, const i16* wB, const i16* hl, HdrFuseState* carry,
                           const u16* curve8to12) {
  (void)y;
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneLut, expShift, carry, curve8to12);
  k.frames = kThree;
  k.warp = warp;
  Corr(&k, oS, oH, oU, oV);
  k.wRef = wRef; k.w1 = wA; k.w2 = wB; k.hl = hl;
  Out16(&k, outLuma, outU, outV);
  Blend<1>(k);
}

void HdrGain_ApplyPixA_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* curve8to12) {
  (void)y;
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneLut, expShift, carry, curve8to12);
  k.frames = kPairA;
  k.warp = warp;
  Corr(&k, oS, oH, oU, oV);
  k.wRef = wRef; k.w1 = wF; k.hl = hl; k.section = section;
  Out16(&k, outLuma, outU, outV);
  Blend<1>(k);
}

void HdrGain_ApplyPixB_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                           const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* warp,
                           const i16* oS, const i16* oH, const i16* oU, const i16* oV, const i16* wRef,
                           const i16* wF, const i16* hl, i32 section, HdrFuseState* carry, const u16* curve8to12) {
  (void)y;
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneLut, expShift, carry, curve8to12);
  k.frames = kPairB;
  k.warp = warp;
  Corr(&k, oS, oH, oU, oV);
  k.wRef = wRef; k.w1 = wF; k.hl = hl; k.section = section;
  Out16(&k, outLuma, outU, outV);
  Blend<1>(k);
}

void HdrGain_ApplyPixRef_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                             const u16* toneRef, i32 expShift, u16* outLuma, u16* outU, u16* outV, const i16* oH,
                             const i16* oU, const i16* oV, const i16* hl, const u16* curve8to12) {
  (void)y;
  // Takes back the caller's 512, as HdrGain_MergePixRef_601 does.
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneRef - 512, expShift, nullptr, curve8to12);
  Corr(&k, nullptr, oH, oU, oV);
  k.hl = hl;
  Out16(&k, outLuma, outU, outV);
  BlendRef<1>(k);
}

void HdrGain_ApplyPix3Plain_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV,
                                const i16* warp, const void* unused, const i16* wRef, const i16* wA, const i16* wB,
                                HdrFuseState* carry) {
  (void)y;
  (void)unused;
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneLut, expShift, carry, nullptr);
  k.frames = kThree;
  // plain goes together with the null curve, the absent Corr call and the unset hl; a change to
  // one of these has to consider the others.
  k.plain = true;
  k.warp = warp;
  k.wRef = wRef; k.w1 = wA; k.w2 = wB;
  Out16(&k, outLuma, outU, outV);
  Blend<1>(k);
}

void HdrGain_ApplyPixPairPlain_601(i32 x0, i32 y, i32 x1, const u8* refLuma, const u8* refU, const u8* refV,
                                   const u16* toneLut, i32 expShift, u16* outLuma, u16* outU, u16* outV,
                                   const i16* warp, const void* unused, const i16* wRef, const i16* wF, i32 section,
                                   HdrFuseState* carry) {
  (void)y;
  (void)unused;
  Kernel k = Planar(x0, x1, refLuma, refU, refV, toneLut, expShift, carry, nullptr);
  // One kernel serves either frame. kPairPlain does not name A or B, so warp, wF and section have
  // to be passed for the same frame.
  k.frames = kPairPlain;
  k.plain = true;
  k.warp = warp;
  k.wRef = wRef; k.w1 = wF; k.section = section;
  Out16(&k, outLuma, outU, outV);
  Blend<1>(k);
}

}  // extern "C"
