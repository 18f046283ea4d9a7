/*
 * Answers trigonometric, exponential and logarithmic calls by splitting the argument into table
 * indices and combining the entries found there. The one shared state is the set of tables that
 * T() builds on its first call and that stays constant afterwards; the random generator keeps its
 * state with the caller. Some functions rest on others: the cosine on the sine and the square
 * root, the arc tangent on the square root and the arc cosine, and a power of a positive base on
 * the logarithm and the exponential, so a change in their precision carries over.
 */
#include "facemask/fm_math.h"

#include <cmath>
#include <cstring>

namespace {

constexpr f32 kPi = 3.1415927f;
constexpr f64 kLn2 = 0.693147;

f64 SixDecimals(f64 v) { return std::round(v * 1e6) / 1e6; }

struct Tables {
  u16 sin[361], cos[361];
  // The fraction tables have one extra entry because a fraction of exactly 1 is looked up: e^1
  // reads expFrac[4096] and ln 2 reads lnFrac[4096].
  f64 expFrac[4097], expFine[256], expInt[89], lnFrac[4097], lnFine[1025];
  Tables() {
    const f64 pi = std::acos(-1.0);
    for (int k = 0; k <= 360; ++k) {
      const f64 rad = (k * 0.25) * pi / 180.0;
      sin[k] = static_cast<u16>(std::floor(1024.0 * std::sin(rad)));
      cos[k] = static_cast<u16>(std::floor(1024.0 * std::cos(rad)));
    }
    for (int k = 0; k <= 4096; ++k) expFrac[k] = SixDecimals(std::exp(k / 4096.0));
    for (int k = 0; k < 256; ++k) expFine[k] = SixDecimals(std::exp(k / 1048576.0));
    for (int k = 0; k <= 88; ++k) expInt[k] = std::exp(static_cast<f64>(k));
    for (int k = 0; k <= 4096; ++k) lnFrac[k] = SixDecimals(std::log1p(k / 4096.0));
    for (int k = 0; k <= 1024; ++k) lnFine[k] = SixDecimals(std::log1p(k / 4194304.0));
  }
};

const Tables& T() {
  static const Tables t;
  return t;
}

// Table index of t quarter degrees, rounding half up.
inline int QuarterIndex(f32 t) { return static_cast<int>(static_cast<f64>(t * 4.0f) + 0.5); }

}  // namespace

u32 FmMath_ISqrt(u32 n) {
  u32 root = 0, rest = n;
  // For n = 10 the rounds at bit 4 and bit 1 succeed: rest goes 10, 6, 1 and root becomes 4, then
  // 3.
  for (u32 bit = 1u << 30; bit != 0; bit >>= 2) {
    if (rest >= root + bit) {
      rest -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return root;
}

f32 FmMath_Sqrt(f32 x) {
  u32 bits;
  std::memcpy(&bits, &x, sizeof bits);
  const u32 i = bits >> 1;
  // Halving the exponent in the bit pattern makes e1 an estimate of 1 / sqrt(x) and e2 one of
  // sqrt(x), so v starts as the mean of two roots. For x = 0, e2 is still above zero, which keeps
  // x / v from dividing by zero.
  const u32 b1 = 0x5F3759DFu - i, b2 = i + 0x1FBCF800u;
  f32 e1, e2;
  std::memcpy(&e1, &b1, sizeof e1);
  std::memcpy(&e2, &b2, sizeof e2);
  f32 v = std::fma(x, e1, e2) * 0.5f;
  for (int k = 0; k < 3; ++k) v = (v + x / v) * 0.5f;
  return v;
}

f32 FmTrig_Sin(f32 rad) {
  f32 d = rad * 180.0f / kPi;
  if (!std::isfinite(d)) return 0.0f;
  // Steps of 360 until d lies in [0, 360] (360 itself stays); far angles
  // take the remainder at once.
  if (d > 720.0f) {
    // Subtracting 360 from a very large float can leave it unchanged, so without this remainder
    // the loop below might not end.
    d = std::fmod(d, 360.0f);
    if (d == 0.0f) d = 360.0f;
  }
  while (d > 360.0f) d -= 360.0f;
  if (d < -720.0f) d = std::fmod(d, 360.0f);
  while (d < 0.0f) d += 360.0f;
  if (d == 0.0f || d == 180.0f) return 0.0f;
  if (d == 90.0f) return 1.0f;
  if (d == 270.0f) return -1.0f;
  const u16* S = T().sin;
  i32 v;
  // The quadrants fold onto the table's 0 to 90 degrees: 200 degrees reads entry 80, that is 20
  // degrees, and negates it.
  if (d <= 90.0f) {
    v = S[QuarterIndex(d)];
  } else if (d <= 180.0f) {
    v = S[QuarterIndex(180.0f - d)];
  } else if (d <= 270.0f) {
    v = -S[QuarterIndex(d - 180.0f)];
  } else {
    v = -S[QuarterIndex(360.0f - d)];
  }
  return static_cast<f32>(v) * 0.0009765625f;
}

f32 FmTrig_Cos(f32 rad) {
  const f32 s = FmTrig_Sin(rad);
  // The root is never negative, so the sign has to come from the angle. At 90 degrees c is about
  // 5e-21 rather than 0.
  const f32 c = FmMath_Sqrt(std::fma(-s, s, 1.0f));
  const f32 deg = rad * 180.0f / kPi;
  if (!std::isfinite(deg)) return c;
  const i64 w = static_cast<i64>(std::trunc(static_cast<f64>(deg)));
  const i64 m = (w < 0 ? -w : w) % 360;
  return (m >= 91 && m <= 269) ? -c : c;
}

f32 FmTrig_Acos(f32 x) {
  const u16* C = T().cos;
  // Arguments beyond [-1, 1] count as +-1; a NaN (say the arc tangent of
  // 0 / 0) as 0.
  f32 ax = std::fabs(x);
  if (!(ax <= 1.0f)) ax = ax > 1.0f ? 1.0f : 0.0f;
  const i32 v = static_cast<i32>(static_cast<f64>(ax * 1024.0f) + 0.5);
  i32 lo = 0, hi = 359, index = -1;
  while (hi > lo + 1) {
    const i32 mid = (lo + hi) >> 1;
    // Entries repeat near 0 degrees and the first one hit wins: v = 1023 stops at entry 5, or 1.25
    // degrees.
    if (v == C[mid]) {
      index = mid;
      break;
    }
    if (v > C[mid]) {
      if (v < C[mid - 1]) {
        lo = mid - 1;
        hi = mid;
        break;
      }
      hi = mid;
    } else {
      if (v > C[mid + 1]) {
        lo = mid;
        hi = mid + 1;
        break;
      }
      lo = mid;
    }
  }
  if (index < 0) index = (C[lo] - v > v - C[hi]) ? hi : lo;
  f32 a = static_cast<f32>(index) * 0.25f;
  if (x < 0.0f) a = 180.0f - a;
  return a * kPi / 180.0f;
}

f32 FmTrig_Atan(f32 x) {
  // cos(atan x) is 1 / sqrt(1 + x^2), which loses the sign of x, so the return restores it. The
  // argument is not negative, so the result stays within 89.75 degrees.
  const f32 r = FmTrig_Acos(1.0f / FmMath_Sqrt(std::fma(x, x, 1.0f)));
  return x < 0.0f ? -r : r;
}

f32 FmMath_Exp(f32 x) {
  if (x < -88.0f) return 0.0f;
  const bool neg = x < 0.0f;
  const f32 a = neg ? -x : x;
  if (!(a < 89.0f)) return HUGE_VALF;  // beyond the integer table (and NaN)
  const Tables& t = T();
  f64 value;
  if (a <= 1.0f) {
    const i32 i = static_cast<i32>(a * 4096.0f);
    const i32 j = static_cast<i32>(a * 4096.0f * 256.0f) - (i << 8);
    value = t.expFrac[i] * t.expFine[j];
  } else {
    // a = 2.5 gives n = 2, i = 2048 and j = 0, hence e^2 * e^0.5.
    const i32 n = static_cast<i32>(a);
    const f32 f = a - static_cast<f32>(n);
    const i32 i = static_cast<i32>(f * 4096.0f);
    const i32 j = static_cast<i32>(f * 1048576.0f) - (i << 8);
    value = t.expInt[n] * t.expFrac[i] * t.expFine[j];
  }
  const f32 v = static_cast<f32>(value);
  return neg ? 1.0f / v : v;
}

f32 FmMath_LnInt(i64 n) {
  if (n < 2) return 0.0f;
  int k = 1;
  while (k < 62 && n > (static_cast<i64>(1) << k)) ++k;
  // n = 10 gives k = 4 and m = 5120, hence 3 ln 2 + ln 1.25.
  const i64 m = k <= 12 ? n << (13 - k) : n >> (k - 13);
  return static_cast<f32>((k - 1) * kLn2 + T().lnFrac[m - 4096]);
}

f32 FmMath_Ln(f32 x) {
  if (!(x > 0.0f) || x > 1073741824.0f) return 0.0f;
  int k;
  f32 r;
  f64 sign;
  if (x >= 1.0f) {
    k = 0;
    while (static_cast<f32>(static_cast<i64>(1) << (k + 1)) < x) ++k;
    r = x / static_cast<f32>(static_cast<i64>(1) << k) - 1.0f;
    sign = 1.0;
  } else {
    k = 1;
    while (k < 160 && x * std::ldexp(1.0f, k) < 1.0f) ++k;
    r = x * std::ldexp(1.0f, k) - 1.0f;
    sign = -1.0;
  }
  const f32 t = r * 4096.0f;
  const i32 i = static_cast<i32>(t);
  // The step left over after i is relative to a value near 1 + r, so it is divided by that before
  // indexing lnFine.
  const i32 j = static_cast<i32>((t - static_cast<f32>(i)) * 1024.0f / (r + 1.0f));
  const Tables& tb = T();
  return static_cast<f32>(sign * k * kLn2 + (tb.lnFrac[i] + tb.lnFine[j]));
}

f32 FmMath_Pow(f32 x, f32 y) {
  // This test comes first, so 0 to the power 0 gives 0.
  if (x == 0.0f) return 0.0f;
  if (y == 0.0f) return 1.0f;
  if (x > 0.0f) return FmMath_Exp(y * FmMath_Ln(x));
  i64 n = static_cast<i64>(std::trunc(y));
  if (n < 0) {
    n = -n;
    x = 1.0f / x;
  }
  f32 r = 1.0f;
  for (i64 k = 0; k < n && k < 4096; ++k) r *= x;
  return r;
}

u32 FmMath_Rand(u32* state) {
  u32 s = *state;
  s = s * 1103515245u + 12345u;
  // The draws skip the low 16 bits, which repeat with short periods in a generator of this kind.
  u32 r = (s >> 16) & 0x7FF;
  s = s * 1103515245u + 12345u;
  r = (r << 10) | ((s >> 16) & 0x3FF);
  s = s * 1103515245u + 12345u;
  r = (r << 10) | ((s >> 16) & 0x3FF);
  *state = s;
  return r;
}

const u16* FmSinTable(void) { return T().sin; }
const u16* FmCosTable(void) { return T().cos; }
const f64* FmExpFracTable(void) { return T().expFrac; }
const f64* FmExpFineTable(void) { return T().expFine; }
const f64* FmExpIntTable(void) { return T().expInt; }
const f64* FmLnFracTable(void) { return T().lnFrac; }
const f64* FmLnFineTable(void) { return T().lnFine; }
