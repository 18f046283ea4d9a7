// Four-lane single-precision exponential and logarithm (Cephes polynomials),
// expanded inline in the softmax, LRN and sigmoid loops, with scalar twins
// that give every lane's bits. Every step is a separate multiply or add in
// the order written: no fused multiply-add.
//
// mcExp_neon clamps to +-88.3762626647949 (never infinity; inputs below about
// -87.68 give exactly 0). mcLog_neon gives a NaN (all bits set) for inputs of
// zero or below. A power a^b (a > 0) is mcExp_neon(b x mcLog_neon(a)).
#ifndef VORLUNE_CNN_CPU_MCNN_EXP_H
#define VORLUNE_CNN_CPU_MCNN_EXP_H

#include <cstdint>
#include <cstring>

#include "cnn/cpu/mcnn_neon.h"

namespace mcnn_exp {

// Goes through memcpy because reading a float through an integer pointer would break the aliasing
// rules. The constants below are kept as bit patterns, so their values never depend on decimal
// parsing.
inline float Bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline uint32_t BitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

constexpr uint32_t kExpHi = 0x42b0c0a5u, kExpLo = 0xc2b0c0a5u, kLog2e = 0x3fb8aa3bu;
// The two parts add up to ln 2, the low one being negative. The high part has so few significant
// bits that n times it is exact for the exponents used here, which keeps the range reduction
// accurate.
constexpr uint32_t kLn2Hi = 0x3f318000u, kLn2Lo = 0xb95e8083u;
constexpr uint32_t kP[6] = {0x39506967u, 0x3ab743ceu, 0x3c088908u, 0x3d2aa9c1u, 0x3e2aaaaau, 0x3f000000u};
constexpr uint32_t kSqrtHalf = 0x3f3504f3u, kMantMask = 0x807fffffu;
constexpr uint32_t kQ[9] = {0x3d9021bbu, 0xbdebd1b8u, 0x3def251au, 0xbdfe5d4fu, 0x3e11e9bfu,
                            0xbe2aae50u, 0x3e4cceacu, 0xbe7ffffcu, 0x3eaaaaaau};

}  // namespace mcnn_exp

// Scalar twin of one lane of mcExp_neon.
inline float mcExp_C(float x) {
  using namespace mcnn_exp;
  // A NaN fails this comparison and becomes the upper limit, so the integer conversion below gets
  // a value in range.
  x = x < Bits(kExpHi) ? x : Bits(kExpHi);
  x = x > Bits(kExpLo) ? x : Bits(kExpLo);
  const float f = x * Bits(kLog2e) + 0.5f;
  // The cast truncates toward zero, so a negative f that is not whole lands one too high and the
  // next line takes 1 off, giving the floor. For x = -1, f is about -0.943, t is 0 and n becomes
  // -1, leaving r at about -0.307.
  const float t = static_cast<float>(static_cast<int32_t>(f));
  const float n = t > f ? t - 1.0f : t;
  float r = x - n * Bits(kLn2Hi);
  r = r - n * Bits(kLn2Lo);
  float p = Bits(kP[0]) * r + Bits(kP[1]);
  p = p * r + Bits(kP[2]);
  p = p * r + Bits(kP[3]);
  p = p * r + Bits(kP[4]);
  p = p * r + Bits(kP[5]);
  const float y = (r + (r * r) * p) + 1.0f;
  // Builds 2^n by adding n to the exponent field of 1.0; the unsigned shift lets a negative n
  // wrap. n = -1 gives 0x3f000000, which is 0.5, and n = -127 gives the bits 0, so the product is
  // exactly 0.
  const uint32_t sb = (static_cast<uint32_t>(static_cast<int32_t>(n)) << 23) + 0x3f800000u;
  return y * Bits(sb);
}

inline simde_float32x4_t mcExp_neon(simde_float32x4_t x) {
  using namespace mcnn_exp;
  x = McnnMinV(x, simde_vdupq_n_f32(Bits(kExpHi)));
  x = McnnMaxV(x, simde_vdupq_n_f32(Bits(kExpLo)));
  const simde_float32x4_t f = simde_vaddq_f32(simde_vmulq_n_f32(x, Bits(kLog2e)), simde_vdupq_n_f32(0.5f));
  const simde_float32x4_t t = simde_vcvtq_f32_s32(simde_vcvtq_s32_f32(f));
  const simde_uint32x4_t gt = simde_vcgtq_f32(t, f);
  const simde_float32x4_t n = simde_vbslq_f32(gt, simde_vsubq_f32(t, simde_vdupq_n_f32(1.0f)), t);
  simde_float32x4_t r = simde_vsubq_f32(x, simde_vmulq_n_f32(n, Bits(kLn2Hi)));
  r = simde_vsubq_f32(r, simde_vmulq_n_f32(n, Bits(kLn2Lo)));
  simde_float32x4_t p = simde_vaddq_f32(simde_vmulq_n_f32(r, Bits(kP[0])), simde_vdupq_n_f32(Bits(kP[1])));
  // These are the Horner steps mcExp_C writes out one by one; regrouping them on one side only
  // would change the rounding.
  for (int i = 2; i < 6; ++i) p = simde_vaddq_f32(simde_vmulq_f32(p, r), simde_vdupq_n_f32(Bits(kP[i])));
  const simde_float32x4_t y =
      simde_vaddq_f32(simde_vaddq_f32(r, simde_vmulq_f32(simde_vmulq_f32(r, r), p)), simde_vdupq_n_f32(1.0f));
  const simde_uint32x4_t sb = simde_vaddq_u32(simde_vshlq_n_u32(simde_vreinterpretq_u32_s32(simde_vcvtq_s32_f32(n)), 23),
                                              simde_vdupq_n_u32(0x3f800000u));
  return simde_vmulq_f32(y, simde_vreinterpretq_f32_u32(sb));
}

// Scalar twin of one lane of mcLog_neon.
inline float mcLog_C(float x) {
  using namespace mcnn_exp;
  x = x > 0.0f ? x : 0.0f;
  const bool invalid = !(x > 0.0f);
  const uint32_t xb = BitsOf(x);
  // The added 1 goes with a mantissa scaled to [0.5, 1). For x = 8 the exponent field is 130, so e
  // is 4 and m is 0.5; the branch below makes them 3 and 0, and the result is 3 ln 2.
  float e = static_cast<float>((static_cast<int32_t>(xb) >> 23) - 127) + 1.0f;
  float m = Bits((xb & kMantMask) | BitsOf(0.5f));
  if (m < Bits(kSqrtHalf)) {
    e = e - 1.0f;
    m = (m - 1.0f) + m;
  } else {
    m = m - 1.0f;
  }
  const float z = m * m;
  float y = Bits(kQ[0]) * m + Bits(kQ[1]);
  for (int i = 2; i < 9; ++i) y = y * m + Bits(kQ[i]);
  y = y * m;
  y = y * z;
  // The low part of e ln 2 joins the small terms first and the high part comes last, so less is
  // lost to rounding.
  y = y + e * Bits(kLn2Lo);
  y = y - z * 0.5f;
  const float res = (m + y) + e * Bits(kLn2Hi);
  return invalid ? Bits(0xFFFFFFFFu) : res;
}

inline simde_float32x4_t mcLog_neon(simde_float32x4_t x) {
  using namespace mcnn_exp;
  const simde_float32x4_t zero = simde_vdupq_n_f32(0.0f);
  x = McnnMaxV(x, zero);
  // Taken after the clamp, so a negative lane counts as zero. Invalid lanes still run through the
  // arithmetic and are replaced in the final select.
  const simde_uint32x4_t invalid = simde_vcleq_f32(x, zero);
  const simde_int32x4_t xi = simde_vreinterpretq_s32_f32(x);
  simde_float32x4_t e = simde_vaddq_f32(
      simde_vcvtq_f32_s32(simde_vsubq_s32(simde_vshrq_n_s32(xi, 23), simde_vdupq_n_s32(127))), simde_vdupq_n_f32(1.0f));
  simde_float32x4_t m = simde_vreinterpretq_f32_u32(
      simde_vorrq_u32(simde_vandq_u32(simde_vreinterpretq_u32_f32(x), simde_vdupq_n_u32(kMantMask)),
                      simde_vdupq_n_u32(BitsOf(0.5f))));
  const simde_uint32x4_t lt = simde_vcltq_f32(m, simde_vdupq_n_f32(Bits(kSqrtHalf)));
  const simde_float32x4_t one = simde_vdupq_n_f32(1.0f);
  e = simde_vbslq_f32(lt, simde_vsubq_f32(e, one), e);
  // Both selects use the mask made from the old m, so it must be computed before this line.
  m = simde_vbslq_f32(lt, simde_vaddq_f32(simde_vsubq_f32(m, one), m), simde_vsubq_f32(m, one));
  const simde_float32x4_t z = simde_vmulq_f32(m, m);
  simde_float32x4_t y = simde_vaddq_f32(simde_vmulq_n_f32(m, Bits(kQ[0])), simde_vdupq_n_f32(Bits(kQ[1])));
  for (int i = 2; i < 9; ++i) y = simde_vaddq_f32(simde_vmulq_f32(y, m), simde_vdupq_n_f32(Bits(kQ[i])));
  y = simde_vmulq_f32(y, m);
  y = simde_vmulq_f32(y, z);
  y = simde_vaddq_f32(y, simde_vmulq_n_f32(e, Bits(kLn2Lo)));
  y = simde_vsubq_f32(y, simde_vmulq_n_f32(z, 0.5f));
  const simde_float32x4_t res = simde_vaddq_f32(simde_vaddq_f32(m, y), simde_vmulq_n_f32(e, Bits(kLn2Hi)));
  return simde_vbslq_f32(invalid, simde_vreinterpretq_f32_u32(simde_vdupq_n_u32(0xFFFFFFFFu)), res);
}

#endif
