/*
 * Fills the matcher's cost volume, one byte per row, working column and candidate, from census bit
 * differences, from absolute differences of prefilter values, or from both with a weight on the
 * bits. The frame functions pack their arguments into a band record, VlBand_RunRows hands it to a
 * task for each band, and the task unpacks it into a row kernel; the functions ending in Rows call
 * the same kernels directly on a given row range. In all kernels, candidate j of working column k
 * is stored at k * D + j and compares full-view column x with the other view's column x - dmin - D
 * + 1 + j, so disparity falls as j rises. Candidates can reach outside the image, and the padding
 * functions at the end fill such border columns by reflection.
 */
#include "refocus/stereo/stereo_cost.h"

#include <simde/arm/neon.h>

#include <cstdlib>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "refocus/stereo/stereo_bands.h"

namespace {

// Two lookups, one for each 16-bit half, give a sum of at most 32.
inline u32 Pop32(u32 w) { return CensusStereo_PopcountTable[w & 0xFFFF] + CensusStereo_PopcountTable[w >> 16]; }


// Bit counts of (ref ^ o[0..15]), one byte per word.
inline simde_uint8x16_t Pop16Words(const u32* o, simde_uint32x4_t ref) {
  // The byte counts are folded twice by pairwise addition. The first fold leaves two bytes a word
  // in p, the second one byte a word, still in the order of o; a sum of at most 32 cannot overflow
  // its byte.
  simde_uint8x8_t p[4];
  for (int i = 0; i < 4; ++i) {
    simde_uint32x4_t x = simde_veorq_u32(simde_vld1q_u32(o + 4 * i), ref);
    simde_uint8x16_t c = simde_vcntq_u8(simde_vreinterpretq_u8_u32(x));
    p[i] = simde_vpadd_u8(simde_vget_low_u8(c), simde_vget_high_u8(c));
  }
  return simde_vcombine_u8(simde_vpadd_u8(p[0], p[1]), simde_vpadd_u8(p[2], p[3]));
}

// Candidates j = 0 .. D-1 of one reference descriptor; the vector step takes
// 16 candidates, the scalar loop the rest.
template <VlPath P>
inline void Cost32Pixel(u32 ref, const u32* o, u8* out, i32 D) {
  i32 j = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint32x4_t r = simde_vdupq_n_u32(ref);
    // Only whole groups of 16 inside D are read and written: with D = 40 the vector loop covers
    // candidates 0 to 31 and the scalar loop 32 to 39.
    for (; j + 16 <= D; j += 16) simde_vst1q_u8(out + j, Pop16Words(o + j, r));
  }
  for (; j < D; ++j) out[j] = static_cast<u8>(Pop32(ref ^ o[j]));
}

// A descriptor here is two words kept in separate arrays, and its distance is the sum of both bit
// counts. That is at most 64, so the byte addition cannot wrap.
template <VlPath P>
inline void Cost64Pixel(u32 refA, u32 refB, const u32* oa, const u32* ob, u8* out, i32 D) {
  i32 j = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint32x4_t ra = simde_vdupq_n_u32(refA);
    const simde_uint32x4_t rb = simde_vdupq_n_u32(refB);
    for (; j + 16 <= D; j += 16) {
      simde_vst1q_u8(out + j, simde_vaddq_u8(Pop16Words(oa + j, ra), Pop16Words(ob + j, rb)));
    }
  }
  for (; j < D; ++j) out[j] = static_cast<u8>(Pop32(refA ^ oa[j]) + Pop32(refB ^ ob[j]));
}

template <VlPath P>
inline void CostAbsPixel(u8 ref, const u8* o, u8* out, i32 D) {
  i32 j = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint8x16_t r = simde_vdupq_n_u8(ref);
    for (; j + 16 <= D; j += 16) simde_vst1q_u8(out + j, simde_vabdq_u8(r, simde_vld1q_u8(o + j)));
  }
  // The reference is widened first so that the difference can go negative before the absolute
  // value is taken; the vector instruction gives the same 0 to 255 directly.
  for (; j < D; ++j) out[j] = static_cast<u8>(std::abs(static_cast<i32>(ref) - o[j]));
}

template <VlPath P>
inline void CostPrefPixel(u32 refW, u8 refV, const u32* ow, const u8* ov, i32 weight, u8* out, i32 D) {
  i32 j = 0;
  if constexpr (P == VL_PATH_NEON) {
    const simde_uint32x4_t rw = simde_vdupq_n_u32(refW);
    const simde_uint8x16_t rv = simde_vdupq_n_u8(refV);
    // Only the low 8 bits are kept, so the weight acts modulo 256 as well.
    const simde_uint8x16_t wv = simde_vdupq_n_u8(static_cast<u8>(weight));
    for (; j + 16 <= D; j += 16) {
      simde_uint8x16_t a = simde_vabdq_u8(rv, simde_vld1q_u8(ov + j));
      // The multiply-add wraps in each byte just as the scalar cast does. A value difference of
      // 240 with weight 4 and 24 differing bits makes 336, and both paths store 80. Costs keep
      // their order only while the largest difference plus weight times the bits in use stays
      // within 255.
      simde_vst1q_u8(out + j, simde_vmlaq_u8(a, Pop16Words(ow + j, rw), wv));
    }
  }
  for (; j < D; ++j) {
    const i32 c = std::abs(static_cast<i32>(refV) - ov[j]) + weight * static_cast<i32>(Pop32(refW ^ ow[j]));
    out[j] = static_cast<u8>(c);
  }
}

template <VlPath P>
void Cost32Rows(const u32* refWords, i32 refPitch, const u32* otherWords, i32 otherPitch, u8* costOut, i32 outPitch,
                i32 dmin, i32 D, i32 width, const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  // Offset from a reference column to its first candidate, the one with the largest disparity.
  // With dmin = 0 and D = 128 it is -127, so column 200 is compared with columns 73 to 200, and j
  // = 127 is disparity 0. Column 0 reads from -127 on, so the other row needs readable memory
  // there; a negative dmin reaches past the right end in the same way.
  const i32 off = -dmin - D + 1;
  for (i32 r = rowStart; r < rowEnd; ++r) {
    const u32* ref = refWords + static_cast<ptrdiff_t>(r) * refPitch;
    const u32* oth = otherWords + static_cast<ptrdiff_t>(r) * otherPitch;
    // Rows are counted from the start of the image, not of the band. outPitch must be at least
    // width * D, or neighbouring rows, and with them bands on other threads, would write over each
    // other.
    u8* out = costOut + static_cast<ptrdiff_t>(r) * outPitch;
    for (i32 k = 0; k < width; ++k) {
      // The inputs are indexed by the full-view column x, while the output is packed by the
      // working column k.
      const i32 x = colWorkToFull[k];
      Cost32Pixel<P>(ref[x], oth + x + off, out + static_cast<ptrdiff_t>(k) * D, D);
    }
  }
}

// Same walk as Cost32Rows. The two word arrays of a view share one pitch, so a single row offset
// serves both.
template <VlPath P>
void Cost64Rows(const u32* refA, const u32* refB, i32 refPitch, const u32* otherA, const u32* otherB, i32 otherPitch,
                u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 width, const i16* colWorkToFull, i32 rowStart,
                i32 rowEnd) {
  const i32 off = -dmin - D + 1;
  for (i32 r = rowStart; r < rowEnd; ++r) {
    const ptrdiff_t ro = static_cast<ptrdiff_t>(r) * refPitch;
    const ptrdiff_t oo = static_cast<ptrdiff_t>(r) * otherPitch;
    u8* out = costOut + static_cast<ptrdiff_t>(r) * outPitch;
    for (i32 k = 0; k < width; ++k) {
      const i32 x = colWorkToFull[k];
      Cost64Pixel<P>(refA[ro + x], refB[ro + x], otherA + oo + x + off, otherB + oo + x + off,
                     out + static_cast<ptrdiff_t>(k) * D, D);
    }
  }
}

// Same layout again with one byte per pixel, so the input pitches count bytes here and words in
// the census kernels.
template <VlPath P>
void CostAbsRows(const u8* refValues, i32 refPitch, const u8* otherValues, i32 otherPitch, u8* costOut, i32 outPitch,
                 i32 dmin, i32 D, i32 width, const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  const i32 off = -dmin - D + 1;
  for (i32 r = rowStart; r < rowEnd; ++r) {
    const u8* ref = refValues + static_cast<ptrdiff_t>(r) * refPitch;
    const u8* oth = otherValues + static_cast<ptrdiff_t>(r) * otherPitch;
    u8* out = costOut + static_cast<ptrdiff_t>(r) * outPitch;
    for (i32 k = 0; k < width; ++k) {
      const i32 x = colWorkToFull[k];
      CostAbsPixel<P>(ref[x], oth + x + off, out + static_cast<ptrdiff_t>(k) * D, D);
    }
  }
}

// The other view's census words of a run of columns split into byte planes,
// so that 16 consecutive candidates of one byte load as one vector and their
// bit counts need no narrowing. Runs of working columns whose full-view
// columns rise and stay within kPlaneSpan - D of each other use them; other
// columns take the word-wise step. When no word of a run (reference or
// other) uses bit 0 or bits 25..31, as with the 24-neighbour census, the
// planes hold the words shifted right by one: the bit count of a XOR is the
// same, and three planes cover all bits.
constexpr i32 kChunk = 256;
// Limits the columns one run may cover. With D = 128 the full-view columns may lie 1152 apart: 256
// working columns at a step of 4 need 1020 + 128 = 1148 and fit, while a step of 5 needs 1403 and
// does not.
constexpr i32 kPlaneSpan = 1280;
constexpr u32 kOutside24 = 0xFE000001u;  // bits outside bits 1..24

// b[p][i] holds byte p of the word at the i-th other-view column of the current run. The planes
// are refilled for each run, and only the first span entries are valid.
struct BytePlanes {
  u8 b[4][kPlaneSpan];
};

// weight * bits, bits at most 63 a lane: weight 4 as a shift of 16-bit lanes
// (no lane carries into its neighbour), any other weight modulo 256.
template <bool Four>
inline simde_uint8x16_t Weighted(simde_uint8x16_t bits, simde_uint8x16_t wv) {
  // The counts passed in come from at most four bytes, so they reach 32 at most, and 32 * 4 = 128
  // stays inside its byte.
  if (Four) return simde_vreinterpretq_u8_u16(simde_vshlq_n_u16(simde_vreinterpretq_u16_u8(bits), 2));
  return simde_vmulq_u8(bits, wv);
}

// Bit counts of x0 + x1 + x2 a lane: a carry-save step turns the three into
// the bits set once or three times (ones) and those set at least twice
// (twos), so two byte counts do the work of three.
inline simde_uint8x16_t Pop3(simde_uint8x16_t x0, simde_uint8x16_t x1, simde_uint8x16_t x2) {
  // For the bytes 3, 1 and 1, t is 2, ones is 3 and twos is 1: two bits in ones plus twice one bit
  // in twos make 4, the same as 2 + 1 + 1.
  const simde_uint8x16_t t = simde_veorq_u8(x0, x1);
  const simde_uint8x16_t ones = simde_veorq_u8(t, x2);
  const simde_uint8x16_t twos = simde_vorrq_u8(simde_vandq_u8(x0, x1), simde_vandq_u8(t, x2));
  const simde_uint8x16_t c2 = simde_vcntq_u8(twos);
  return simde_vaddq_u8(simde_vcntq_u8(ones), simde_vaddq_u8(c2, c2));
}

// One pixel against `Planes` byte planes from column `at`: |refV - ov| +
// weight * popcount(refW ^ o) for the D candidates (refW shifted as the
// planes are); the candidates past the last full vector take the words.
template <int Planes, bool Four, bool Small, typename TailWord>
inline void CostPrefPixelPointers(u32 refW, u32 refWord, u8 refV, const u8* p0, const u8* p1, const u8* p2,
                                  const u8* p3, TailWord tailWord, const u8* ov, i32 weight, u8* out, i32 D);

// Adapter for planes built by CostPrefRows: it moves the plane pointers to the pixel's first
// candidate and lets the tail read the original words. Those words are not shifted, which is why
// refWord is passed beside the shifted refW.
template <int Planes, bool Four, bool Small>
inline void CostPrefPixelPlanes(u32 refW, u32 refWord, u8 refV, const BytePlanes& pl, i32 at, const u32* ow,
                                const u8* ov, i32 weight, u8* out, i32 D) {
  CostPrefPixelPointers<Planes, Four, Small>(refW, refWord, refV, pl.b[0] + at, pl.b[1] + at, pl.b[2] + at,
                                             pl.b[3] + at, [ow](i32 j) { return ow[j]; }, ov, weight, out, D);
}

// The same from plane pointers at the pixel's first candidate; the tail's
// words come from tailWord(j) and are compared with refWord.
template <int Planes, bool Four, bool Small, typename TailWord>
inline void CostPrefPixelPointers(u32 refW, u32 refWord, u8 refV, const u8* p0, const u8* p1, const u8* p2,
                                  const u8* p3, TailWord tailWord, const u8* ov, i32 weight, u8* out, i32 D) {
  // The reference bytes spread from one word by constant-index lookups: a
  // byte moved into a vector lane by lane may go through memory and stall
  // the load that follows. Three planes leave the top byte for the value.
  const simde_uint8x16_t r3 = simde_vdupq_n_u8(static_cast<u8>(refW >> 24));
  // With three planes and refW = 0x00ABCDEF, refV = 0x40, the word becomes 0x40ABCDEF: lookup 0
  // spreads 0xEF and lookup 3 spreads the value 0x40. The mask clears the top byte first so that
  // the value is not mixed with leftover bits.
  const simde_uint8x16_t all = simde_vreinterpretq_u8_u32(
      simde_vdupq_n_u32(Planes == 3 ? (refW & 0xFFFFFFu) | static_cast<u32>(refV) << 24 : refW));
  const simde_uint8x16_t r0 = simde_vqtbl1q_u8(all, simde_vdupq_n_u8(0));
  const simde_uint8x16_t r1 = simde_vqtbl1q_u8(all, simde_vdupq_n_u8(1));
  const simde_uint8x16_t r2 = simde_vqtbl1q_u8(all, simde_vdupq_n_u8(2));
  const simde_uint8x16_t rv = Planes == 3 ? simde_vqtbl1q_u8(all, simde_vdupq_n_u8(3)) : simde_vdupq_n_u8(refV);
  const simde_uint8x16_t wv = simde_vdupq_n_u8(static_cast<u8>(weight));
  // The matcher's 128 candidates as a loop of fixed count, unrolled.
  const i32 full = D == 128 ? 128 : D - D % 16;
  i32 j = 0;
  // One block of 16 candidates starting at at0, shared by the fixed-count loop and the general one
  // so that both compute the same bytes.
  auto step = [&](i32 at0) {
    simde_uint8x16_t pop =
        Pop3(simde_veorq_u8(simde_vld1q_u8(p0 + at0), r0), simde_veorq_u8(simde_vld1q_u8(p1 + at0), r1),
             simde_veorq_u8(simde_vld1q_u8(p2 + at0), r2));
    // The fourth plane is counted on its own and added. With three planes p3 is never loaded and
    // may be null.
    if constexpr (Planes == 4) pop = simde_vaddq_u8(pop, simde_vcntq_u8(simde_veorq_u8(simde_vld1q_u8(p3 + at0), r3)));
    // Values below 128 differ by less than 128: the absolute difference of
    // signed bytes.
    const simde_int8x16_t sv = simde_vld1q_s8(reinterpret_cast<const i8*>(ov + at0));
    // The signed form is right only when both values are below 128. For 10 and 120 it gives 110,
    // but 200 would be read as -56 and give 66 where the unsigned form gives 190.
    const simde_uint8x16_t a =
        Small ? simde_vreinterpretq_u8_s8(simde_vabsq_s8(simde_vsubq_s8(simde_vreinterpretq_s8_u8(rv), sv)))
              : simde_vabdq_u8(rv, simde_vreinterpretq_u8_s8(sv));
    // Only the low 8 bits are kept, so the weight acts modulo 256 as well.
    simde_vst1q_u8(out + at0, simde_vaddq_u8(a, Weighted<Four>(pop, wv)));
  };
  // Also taken for D from 129 to 143, where the full vectors end at 128 too. The fixed loop counts
  // with q, so j has to be set to 128 afterwards for the tail to start in the right place.
  if (full == 128) {
#pragma GCC unroll 8
    for (i32 q = 0; q < 128; q += 16) step(q);
    j = 128;
  } else {
    for (; j < full; j += 16) step(j);
  }
  // At most 15 candidates are left. They use the unshifted words of both sides; since a shift
  // applied to both sides drops only unused bits, the count agrees with that of the planes.
  for (; j < D; ++j) {
    const i32 c = std::abs(static_cast<i32>(refV) - ov[j]) + weight * static_cast<i32>(Pop32(refWord ^ tailWord(j)));
    out[j] = static_cast<u8>(c);
  }
}

// The pixels of one run against its planes, the variant picked once a run.
template <int Planes, bool Four, bool Small = false>
inline void CostPrefRun(const u32* rw, const u8* rv, const BytePlanes& pl, i32 shift, i32 x0, const u32* ow,
                        const u8* ov, i32 off, i32 weight, u8* out, i32 D, const i16* colWorkToFull, i32 k0, i32 k1) {
  // Plane entry 0 belongs to the first candidate of column x0, so the candidates of column x start
  // at entry x - x0. This holds only for x >= x0 and a last entry inside the run's span, which
  // CostPrefRows checks before it calls.
  for (i32 k = k0; k < k1; ++k) {
    const i32 x = colWorkToFull[k];
    CostPrefPixelPlanes<Planes, Four, Small>(rw[x] >> shift, rw[x], rv[x], pl, x - x0, ow + x + off, ov + x + off,
                                             weight, out + static_cast<ptrdiff_t>(k) * D, D);
  }
}

// Works through each row in runs of kChunk working columns and chooses for each run between byte
// planes and the word-wise step. The choice affects speed only; the bytes written are the same.
template <VlPath P>
void CostPrefRows(const u32* refWords, i32 refWordPitch, const u32* otherWords, i32 otherWordPitch,
                  const u8* refValues, i32 refValuePitch, const u8* otherValues, i32 otherValuePitch, i32 weight,
                  u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 width, const i16* colWorkToFull, i32 rowStart,
                  i32 rowEnd) {
  const i32 off = -dmin - D + 1;
  // Kept on the stack of this call, so bands running on different threads do not share it.
  BytePlanes planes;
  for (i32 r = rowStart; r < rowEnd; ++r) {
    const u32* rw = refWords + static_cast<ptrdiff_t>(r) * refWordPitch;
    const u32* ow = otherWords + static_cast<ptrdiff_t>(r) * otherWordPitch;
    const u8* rv = refValues + static_cast<ptrdiff_t>(r) * refValuePitch;
    const u8* ov = otherValues + static_cast<ptrdiff_t>(r) * otherValuePitch;
    u8* out = costOut + static_cast<ptrdiff_t>(r) * outPitch;
    for (i32 k0 = 0; k0 < width; k0 += kChunk) {
      const i32 k1 = k0 + kChunk < width ? k0 + kChunk : width;
      // The scalar path never uses planes, and with D below 16 there would be no full vector to
      // gain from them.
      bool planar = P == VL_PATH_NEON && D >= 16;
      // Equal neighbours are allowed, but a falling column could lie left of x0, before the start
      // of the planes. It would also break the span below, which takes the last column as the
      // largest.
      for (i32 k = k0 + 1; planar && k < k1; ++k) planar = colWorkToFull[k] >= colWorkToFull[k - 1];
      const i32 x0 = colWorkToFull[k0];
      // Columns from the first candidate of the first pixel to the last candidate of the last one:
      // for columns 100 to 355 and D = 128 that is 255 + 128 = 383.
      const i32 span = colWorkToFull[k1 - 1] - x0 + D;
      if (planar && span <= kPlaneSpan) {
        const u32* src = ow + x0 + off;
        const u8* vsrc = ov + x0 + off;
        // One OR over all words and one over all values decide the variant for the whole run, so
        // the pixel loop needs no tests of its own.
        u32 any = 0, vals = 0;
        for (i32 i = 0; i < span; ++i) {
          any |= src[i];
          vals |= vsrc[i];
        }
        // The reference side must be included as well: a bit 0 set only in a reference word would
        // be lost by the shift and leave the count one too low, and a reference value of 128 or
        // more would break the signed difference.
        for (i32 k = k0; k < k1; ++k) {
          any |= rw[colWorkToFull[k]];
          vals |= rv[colWorkToFull[k]];
        }
        // The OR stays below 128 exactly when no value in the run has its top bit set.
        const bool small = vals < 128;
        // Bits 1 to 24 move down to 0 to 23 and fill three bytes: 0x01FFFFFE becomes 0x00FFFFFF. A
        // set bit 0 would be dropped and any higher bit would land in the fourth byte, so either
        // one keeps the run at four planes.
        const i32 shift = (any & kOutside24) == 0 ? 1 : 0;
        for (i32 i = 0; i < span; ++i) {
          const u32 w = src[i] >> shift;
          planes.b[0][i] = static_cast<u8>(w);
          planes.b[1][i] = static_cast<u8>(w >> 8);
          planes.b[2][i] = static_cast<u8>(w >> 16);
          planes.b[3][i] = static_cast<u8>(w >> 24);
        }
        // The most specialised variant is tested first. Only this one uses the signed difference;
        // the others keep the unsigned one, which is right for all byte values, so a run that is
        // not small still gets correct costs.
        if (shift && weight == 4 && small)
          CostPrefRun<3, true, true>(rw, rv, planes, 1, x0, ow, ov, off, weight, out, D, colWorkToFull, k0, k1);
        else if (shift && weight == 4)
          CostPrefRun<3, true>(rw, rv, planes, 1, x0, ow, ov, off, weight, out, D, colWorkToFull, k0, k1);
        else if (shift)
          CostPrefRun<3, false>(rw, rv, planes, 1, x0, ow, ov, off, weight, out, D, colWorkToFull, k0, k1);
        else if (weight == 4)
          CostPrefRun<4, true>(rw, rv, planes, 0, x0, ow, ov, off, weight, out, D, colWorkToFull, k0, k1);
        else
          CostPrefRun<4, false>(rw, rv, planes, 0, x0, ow, ov, off, weight, out, D, colWorkToFull, k0, k1);
      } else {
        // Fallback for runs that fall, spread too far or have too few candidates, and the only
        // route of the scalar path. It works on the words directly and sets no condition on column
        // order.
        for (i32 k = k0; k < k1; ++k) {
          const i32 x = colWorkToFull[k];
          CostPrefPixel<P>(rw[x], rv[x], ow + x + off, ov + x + off, weight, out + static_cast<ptrdiff_t>(k) * D, D);
        }
      }
    }
  }
}

// The record is shared with CostAbsTask, and the task decides how its input pointers are read.
// This one must be paired with word images whose pitches count words.
template <VlPath P>
void Cost32Task(void* arg) {
  const auto* r = static_cast<const CensusStereo_CostBandRecord*>(arg);
  Cost32Rows<P>(static_cast<const u32*>(r->pRef), r->iRefPitch, static_cast<const u32*>(r->pOther), r->iOtherPitch,
                r->pCost, r->iOutPitch, r->iDispMin, r->iDispNum, r->iWidth, r->pColWorkToFull, r->rows.first,
                r->rows.end);
}

// Reads the same record type as byte images, so it must not be exchanged with Cost32Task.
template <VlPath P>
void CostAbsTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_CostBandRecord*>(arg);
  CostAbsRows<P>(static_cast<const u8*>(r->pRef), r->iRefPitch, static_cast<const u8*>(r->pOther), r->iOtherPitch,
                 r->pCost, r->iOutPitch, r->iDispMin, r->iDispNum, r->iWidth, r->pColWorkToFull, r->rows.first,
                 r->rows.end);
}

template <VlPath P>
void Cost64Task(void* arg) {
  const auto* r = static_cast<const CensusStereo_CostBandRecord2W*>(arg);
  Cost64Rows<P>(r->pRefA, r->pRefB, r->iRefPitch, r->pOtherA, r->pOtherB, r->iOtherPitch, r->pCost, r->iOutPitch,
                r->iDispMin, r->iDispNum, r->iWidth, r->pColWorkToFull, r->rows.first, r->rows.end);
}

template <VlPath P>
void CostPrefTask(void* arg) {
  const auto* r = static_cast<const CensusStereo_CostBandRecordPref*>(arg);
  CostPrefRows<P>(r->pRefWords, r->iRefWordPitch, r->pOtherWords, r->iOtherWordPitch, r->pRefValues,
                  r->iRefValuePitch, r->pOtherValues, r->iOtherValuePitch, r->iWeight, r->pCost, r->iOutPitch,
                  r->iDispMin, r->iDispNum, r->iWidth, r->pColWorkToFull, r->rows.first, r->rows.end);
}

// Reflects about the edge pixel without repeating it: a b c d e with two columns on each side
// becomes c b a b c d e d c. Both widths must be below width, or the source would lie outside the
// row. The right border of one row and the left border of the next share the gap between rows, so
// pitch must be at least left + width + right.
template <typename T>
void Mirror(T* row, i32 pitch, i32 width, i32 rows, i32 left, i32 right) {
  for (i32 y = 0; y < rows; ++y, row += pitch) {
    for (i32 k = 1; k <= left; ++k) row[-k] = row[k];
    for (i32 k = 1; k <= right; ++k) row[width - 1 + k] = row[width - 1 - k];
  }
}

}  // namespace

// Each macro level puts two more high bits in front of the index, adding 0, 1, 1 or 2 to the
// count, and eight levels make 4^8 = 65536 entries. Index 5, binary 0101, lies in the second group
// of four at position 1 and reads 2.
const u8 CensusStereo_PopcountTable[65536] = {
#define VL_POP2(n) n, n + 1, n + 1, n + 2
#define VL_POP4(n) VL_POP2(n), VL_POP2(n + 1), VL_POP2(n + 1), VL_POP2(n + 2)
#define VL_POP6(n) VL_POP4(n), VL_POP4(n + 1), VL_POP4(n + 1), VL_POP4(n + 2)
#define VL_POP8(n) VL_POP6(n), VL_POP6(n + 1), VL_POP6(n + 1), VL_POP6(n + 2)
#define VL_POP10(n) VL_POP8(n), VL_POP8(n + 1), VL_POP8(n + 1), VL_POP8(n + 2)
#define VL_POP12(n) VL_POP10(n), VL_POP10(n + 1), VL_POP10(n + 1), VL_POP10(n + 2)
#define VL_POP14(n) VL_POP12(n), VL_POP12(n + 1), VL_POP12(n + 1), VL_POP12(n + 2)
#define VL_POP16(n) VL_POP14(n), VL_POP14(n + 1), VL_POP14(n + 1), VL_POP14(n + 2)
    VL_POP16(0)
#undef VL_POP16
#undef VL_POP14
#undef VL_POP12
#undef VL_POP10
#undef VL_POP8
#undef VL_POP6
#undef VL_POP4
#undef VL_POP2
};

// Computes rowStart to rowEnd - 1 on the calling thread, for callers that split the rows
// themselves. The image pointers still refer to row 0, and the total row count is ignored.
void CensusStereo_HammingCost32Rows(const u32* refWords, i32 refPitch, const u32* otherWords, i32 otherPitch,
                                    u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 /*rows*/, i32 width,
                                    const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_HAMMING_COST32, Cost32Rows<VL_PATH_C>, Cost32Rows<VL_PATH_NEON>)(
      refWords, refPitch, otherWords, otherPitch, costOut, outPitch, dmin, D, width, colWorkToFull, rowStart, rowEnd);
}

// The two-word form for a given row range, with the kernel looked up under the same key as in
// CensusStereo_HammingCost64.
void CensusStereo_HammingCost64Rows(const u32* refA, const u32* refB, i32 refPitch, const u32* otherA,
                                    const u32* otherB, i32 otherPitch, u8* costOut, i32 outPitch, i32 dmin, i32 D,
                                    i32 /*rows*/, i32 width, const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_HAMMING_COST64, Cost64Rows<VL_PATH_C>, Cost64Rows<VL_PATH_NEON>)(
      refA, refB, refPitch, otherA, otherB, otherPitch, costOut, outPitch, dmin, D, width, colWorkToFull, rowStart,
      rowEnd);
}

// Row-range form of the plain value difference; no census words take part.
void CensusStereo_PrefilterCostRows(const u8* refValues, i32 refPitch, const u8* otherValues, i32 otherPitch,
                                    u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 /*rows*/, i32 width,
                                    const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_PREFILTER_COST, CostAbsRows<VL_PATH_C>, CostAbsRows<VL_PATH_NEON>)(
      refValues, refPitch, otherValues, otherPitch, costOut, outPitch, dmin, D, width, colWorkToFull, rowStart,
      rowEnd);
}

// Row-range form of the combined cost. Words and values have separate pitches, the first counted
// in words, the second in bytes.
void CensusStereo_HammingPrefilterCostRows(const u32* refWords, i32 refWordPitch, const u32* otherWords,
                                           i32 otherWordPitch, const u8* refValues, i32 refValuePitch,
                                           const u8* otherValues, i32 otherValuePitch, i32 weight, u8* costOut,
                                           i32 outPitch, i32 dmin, i32 D, i32 /*rows*/, i32 width,
                                           const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  VlSimd_Pick(VL_K_STEREO_HAMMING_PREFILTER_COST, CostPrefRows<VL_PATH_C>, CostPrefRows<VL_PATH_NEON>)(
      refWords, refWordPitch, otherWords, otherWordPitch, refValues, refValuePitch, otherValues, otherValuePitch,
      weight, costOut, outPitch, dmin, D, width, colWorkToFull, rowStart, rowEnd);
}

namespace {

// Rebuilds the 24-bit word of one column: plane bytes 0x34, 0x12 and 0x01 give 0x011234, with the
// top byte zero.
inline u32 PlanesWord(const u8* const pl[3], i32 i) {
  return static_cast<u32>(pl[0][i]) | static_cast<u32>(pl[1][i]) << 8 | static_cast<u32>(pl[2][i]) << 16;
}

// One row whose census words already come as three byte planes in both views, so nothing has to be
// split or scanned first. The signed difference is chosen without a look at the data, so the
// values of both views must be below 128 for the result to match the scalar function.
template <bool Four>
void PlanesRow(const u8* const rp[3], const u8* rv, const u8* const op[3], const u8* ov, i32 weight, u8* out,
               i32 dmin, i32 D, i32 width, const i16* colWorkToFull) {
  const i32 off = -dmin - D + 1;
  for (i32 k = 0; k < width; ++k) {
    const i32 x = colWorkToFull[k];
    // Position of the first candidate in the other view. It is negative near the left edge when
    // dmin + D - 1 exceeds x, so all three planes and the values need readable bytes before column
    // 0.
    const i32 q = x + off;
    const u32 rw = PlanesWord(rp, x);
    // The planes hold the words in their final form, so the same rw serves the vector part and the
    // tail. The null pointer stands in for the fourth plane, which this variant never loads.
    CostPrefPixelPointers<3, Four, true>(rw, rw, rv[x], op[0] + q, op[1] + q, op[2] + q, nullptr,
                                         [op, q](i32 j) { return PlanesWord(op, q + j); }, ov + q, weight,
                                         out + static_cast<ptrdiff_t>(k) * D, D);
  }
}

}  // namespace

// Scalar reference: rebuilds both words for each candidate and stores the low 8 bits of the sum,
// with no condition on the values.
void CensusStereo_PlanesPrefilterCostRow_C(const u8* const refPlanes[3], const u8* refValues,
                                           const u8* const otherPlanes[3], const u8* otherValues, i32 weight,
                                           u8* costOut, i32 dmin, i32 D, i32 width, const i16* colWorkToFull) {
  const i32 off = -dmin - D + 1;
  for (i32 k = 0; k < width; ++k) {
    const i32 x = colWorkToFull[k];
    const u32 rw = PlanesWord(refPlanes, x);
    u8* out = costOut + static_cast<ptrdiff_t>(k) * D;
    for (i32 j = 0; j < D; ++j) {
      const i32 q = x + off + j;
      const i32 c = std::abs(static_cast<i32>(refValues[x]) - otherValues[q]) +
                    weight * static_cast<i32>(Pop32(rw ^ PlanesWord(otherPlanes, q)));
      out[j] = static_cast<u8>(c);
    }
  }
}

// Turns the run-time weight into a template argument, so that weight 4 gets the shift and any
// other weight the multiplication, without a test for each vector.
void CensusStereo_PlanesPrefilterCostRow_NEON(const u8* const refPlanes[3], const u8* refValues,
                                              const u8* const otherPlanes[3], const u8* otherValues, i32 weight,
                                              u8* costOut, i32 dmin, i32 D, i32 width, const i16* colWorkToFull) {
  if (weight == 4)
    PlanesRow<true>(refPlanes, refValues, otherPlanes, otherValues, weight, costOut, dmin, D, width, colWorkToFull);
  else
    PlanesRow<false>(refPlanes, refValues, otherPlanes, otherValues, weight, costOut, dmin, D, width, colWorkToFull);
}

// Fixed to the scalar path whatever VlSimd_Pick would choose, so it can serve as the reference for
// the vector form.
void CensusStereo_HammingPrefilterCostRows_C(const u32* refWords, i32 refWordPitch, const u32* otherWords,
                                             i32 otherWordPitch, const u8* refValues, i32 refValuePitch,
                                             const u8* otherValues, i32 otherValuePitch, i32 weight, u8* costOut,
                                             i32 outPitch, i32 dmin, i32 D, i32 /*rows*/, i32 width,
                                             const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  CostPrefRows<VL_PATH_C>(refWords, refWordPitch, otherWords, otherWordPitch, refValues, refValuePitch, otherValues,
                          otherValuePitch, weight, costOut, outPitch, dmin, D, width, colWorkToFull, rowStart, rowEnd);
}

// Fixed to the vector path, where each run may still go through planes or words.
void CensusStereo_HammingPrefilterCostRows_NEON(const u32* refWords, i32 refWordPitch, const u32* otherWords,
                                                i32 otherWordPitch, const u8* refValues, i32 refValuePitch,
                                                const u8* otherValues, i32 otherValuePitch, i32 weight, u8* costOut,
                                                i32 outPitch, i32 dmin, i32 D, i32 /*rows*/, i32 width,
                                                const i16* colWorkToFull, i32 rowStart, i32 rowEnd) {
  CostPrefRows<VL_PATH_NEON>(refWords, refWordPitch, otherWords, otherWordPitch, refValues, refValuePitch,
                             otherValues, otherValuePitch, weight, costOut, outPitch, dmin, D, width, colWorkToFull,
                             rowStart, rowEnd);
}

// Each dispatcher picks its kernel once and runs it over four row bands on a
// pool, or once over all rows without one.
void CensusStereo_HammingCost32(WorkerPool* pool, const u32* refWords, i32 refPitch, const u32* otherWords,
                                i32 otherPitch, u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                const i16* colWorkToFull) {
  // Filled by position. The empty first member is the band's row range, which the task reads as
  // rows.first and rows.end.
  const CensusStereo_CostBandRecord proto{{},      0,        refWords, refPitch, otherWords, otherPitch,
                                          costOut, outPitch, dmin,     D,        rows,       width,
                                          colWorkToFull};
  // A null pool gives one band, a pool of two threads four, and larger pools can get more. The
  // costs of a row depend on the inputs of that row alone, so the number of bands does not change
  // the output.
  VlBand_RunRows(pool,
               VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_HAMMING_COST32, Cost32Task<VL_PATH_C>, Cost32Task<VL_PATH_NEON>),
               proto, rows, CensusStereo_PoolBands(pool));
}

void CensusStereo_HammingCost64(WorkerPool* pool, const u32* refA, const u32* refB, i32 refPitch,
                                const u32* otherA, const u32* otherB, i32 otherPitch, u8* costOut, i32 outPitch,
                                i32 dmin, i32 D, i32 rows, i32 width, const i16* colWorkToFull) {
  // The two-word record keeps both word pointers of a view ahead of their common pitch, unlike the
  // single-input record.
  const CensusStereo_CostBandRecord2W proto{{},      0,        refA, refB, refPitch, otherA, otherB,
                                            otherPitch, costOut, outPitch, dmin, D,  rows,   width,
                                            colWorkToFull};
  VlBand_RunRows(pool,
               VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_HAMMING_COST64, Cost64Task<VL_PATH_C>, Cost64Task<VL_PATH_NEON>),
               proto, rows, CensusStereo_PoolBands(pool));
}

void CensusStereo_PrefilterCost(WorkerPool* pool, const u8* refValues, i32 refPitch, const u8* otherValues,
                                i32 otherPitch, u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                const i16* colWorkToFull) {
  // Uses the same record as CensusStereo_HammingCost32 but with byte images, so it has to go with
  // CostAbsTask.
  const CensusStereo_CostBandRecord proto{{},      0,        refValues, refPitch, otherValues, otherPitch,
                                          costOut, outPitch, dmin,      D,        rows,        width,
                                          colWorkToFull};
  VlBand_RunRows(pool,
               VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_PREFILTER_COST, CostAbsTask<VL_PATH_C>, CostAbsTask<VL_PATH_NEON>),
               proto, rows, CensusStereo_PoolBands(pool));
}

void CensusStereo_HammingPrefilterCost(WorkerPool* pool, const u32* refWords, i32 refWordPitch,
                                       const u8* refValues, i32 refValuePitch, const u32* otherWords,
                                       i32 otherWordPitch, const u8* otherValues, i32 otherValuePitch, i32 weight,
                                       u8* costOut, i32 outPitch, i32 dmin, i32 D, i32 rows, i32 width,
                                       const i16* colWorkToFull) {
  // The record groups both word images before both value images, while this function's parameters
  // go view by view. Keep the record's order when adding a field.
  const CensusStereo_CostBandRecordPref proto{{},          0,           refWords,    refWordPitch,
                                              otherWords,  otherWordPitch, refValues, refValuePitch,
                                              otherValues, otherValuePitch, weight,   costOut,
                                              outPitch,    dmin,        D,           rows,
                                              width,       colWorkToFull};
  VlBand_RunRows(pool,
               VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_HAMMING_PREFILTER_COST, CostPrefTask<VL_PATH_C>,
                                       CostPrefTask<VL_PATH_NEON>),
               proto, rows, CensusStereo_PoolBands(pool));
}

// Copies an image into a larger one with reflected borders; dst is the top left corner of the
// padded image, not of the picture. The borders need left and right below cols, and top and bottom
// below rows. The images must not overlap.
void CensusStereo_PadReflect(const u8* src, i32 srcPitch, u8* dst, i32 dstPitch, i32 rows, i32 cols, i32 top,
                             i32 bottom, i32 left, i32 right) {
  for (i32 y = 0; y < rows; ++y) {
    const u8* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    u8* d = dst + static_cast<ptrdiff_t>(top + y) * dstPitch + left;
    std::memcpy(d, s, static_cast<size_t>(cols));
    // The edge pixel is not repeated: d[-1] takes s[1], and the first column on the right takes
    // s[cols - 2].
    for (i32 k = 1; k <= left; ++k) d[-k] = s[k];
    for (i32 k = 1; k <= right; ++k) d[cols - 1 + k] = s[cols - 1 - k];
  }
  // Border rows copy the padded width only: the bytes past it may not belong
  // to the last row of the destination.
  const size_t rowBytes = static_cast<size_t>(cols + left + right);
  // Runs after the loop above because it copies rows that already have their side borders, which
  // fills the corners as well. With top = 2, row 1 copies row 3 and row 0 copies row 4.
  for (i32 k = 1; k <= top; ++k) {
    std::memcpy(dst + static_cast<ptrdiff_t>(top - k) * dstPitch, dst + static_cast<ptrdiff_t>(top + k) * dstPitch,
                rowBytes);
  }
  // Last picture row in padded coordinates: with top = 2 and rows = 10 it is row 11, and the first
  // row below it copies row 10.
  const i32 last = top + rows - 1;
  for (i32 k = 1; k <= bottom; ++k) {
    std::memcpy(dst + static_cast<ptrdiff_t>(last + k) * dstPitch, dst + static_cast<ptrdiff_t>(last - k) * dstPitch,
                rowBytes);
  }
}

// Works in place. rowStart points at picture column 0 of the first row, with the left border in
// front of it, and pitch counts words.
void CensusStereo_MirrorColumnsU32(u32* rowStart, i32 pitch, i32 width, i32 rows, i32 left, i32 right) {
  Mirror(rowStart, pitch, width, rows, left, right);
}

// The same for byte images, where pitch counts bytes.
void CensusStereo_MirrorColumnsU8(u8* rowStart, i32 pitch, i32 width, i32 rows, i32 left, i32 right) {
  Mirror(rowStart, pitch, width, rows, left, right);
}
