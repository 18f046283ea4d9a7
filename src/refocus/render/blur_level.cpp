/*
 * Builds tables that turn a level into a kernel index and a 14-bit fraction, by counting how many
 * steps of a given size the level lies above L0.
 */
#include "refocus/render/blur_level.h"

#include <cmath>

namespace {

// Also rejects a positive step so small that its reciprocal overflows to infinity.
bool UsableStep(f32 s) { return s > 0.0f && std::isfinite(1.0f / s); }

// floor(t) as an integer, t kept within the range an i16 index can hold.
i32 FloorClamped(f32* t) {
  if (!(*t > -32767.0f)) *t = -32767.0f;  // also a NaN
  if (*t > 32767.0f) *t = 32767.0f;
  return static_cast<i32>(std::floor(*t));
}

// The lower clamp of -32767 leaves room for the - 1, which then gives -32768, the smallest i16.
i16 IndexOf(i32 f, i32 nK) { return static_cast<i16>((f < nK ? f : nK) - 1); }

void AllSharp(i16* a, i16* b, u16* fraction, i32 maxLevel, bool withFractions) {
  for (i32 L = 0; L <= maxLevel; ++L) {
    a[L] = -2;
    if (b) b[L] = -2;
    if (withFractions) fraction[L] = 0;
  }
}

}  // namespace

void BlurLevel_BuildTables(i16* index, u16* fraction, i32 maxLevel, i32 L0, i32 nK, u64 withFractions, f32 s) {
  if (maxLevel < 0) return;
  const bool frac = fraction && withFractions;
  if (!UsableStep(s)) {
    AllSharp(index, nullptr, fraction, maxLevel, frac);
    return;
  }
  const f32 r = 1.0f / s;
  for (i32 L = 0; L <= maxLevel; ++L) {
    // With s = 4, L0 = 10, L = 20 and nK = 3, t = 2.5 gives index 1 and fraction 8192.
    f32 t = r * static_cast<f32>(L - L0);
    const i32 f = FloorClamped(&t);
    index[L] = IndexOf(f, nK);
    if (frac) fraction[L] = static_cast<u16>(static_cast<i32>((t - static_cast<f32>(f)) * 16384.0));
  }
}

void BlurLevel_BuildPairTables(i16* indexA, i16* indexB, u16* fractionB, i32 maxLevel, i32 L0, i32 nK,
                               u64 withFractions, f32 sA, f32 sB) {
  if (maxLevel < 0) return;
  const bool frac = fractionB && withFractions;
  if (!UsableStep(sA) || !UsableStep(sB)) {
    AllSharp(indexA, indexB, fractionB, maxLevel, frac);
    return;
  }
  const f32 rA = 1.0f / sA, rB = 1.0f / sB;
  for (i32 L = 0; L <= maxLevel; ++L) {
    const f32 d = static_cast<f32>(L - L0);
    f32 a = rA * d;
    const i32 fa = FloorClamped(&a);
    indexA[L] = IndexOf(fa, nK);
    // The part step left over from A is handed to B: a = 2.5 and rB * d = 1.25 give b = 1.75,
    // hence index 0 and fraction 12288.
    const f32 carry = fa >= 0 ? a - static_cast<f32>(fa) : 0.0f;
    f32 b = rB * d + carry;
    const i32 fb = FloorClamped(&b);
    indexB[L] = IndexOf(fb, nK);
    if (frac) fractionB[L] = fb < 0 ? 0 : static_cast<u16>(static_cast<i32>((b - static_cast<f32>(fb)) * 16384.0));
  }
}
