#include "refocus/kernels/imgop_boxcanny.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

// The NEON twins run natively on ARM; on x86 (SIMDe emulation) the plain loops
// below auto-vectorise better, so their table lines take the plain loops there.

inline i32 ClampRow(i32 y, i32 h) { return y < 0 ? 0 : (y >= h ? h - 1 : y); }

inline size_t AlignUp(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

// ---------------------------------------------------------------------------
// Box mean
//
// Each stripe keeps the column sums of the window's rows over the
// border-extended row (r copies of the first column, the row, r copies of the
// last), moved down one row at a time by adding the entering source row and
// subtracting the leaving one.
//
// Radii above 3: a scratch row takes, at index k + 1, the prefix sum of the
// extended column sums up to column k (the sum over the window's rows of each
// row's prefix sum; index 0 is 0), and the window sum around x is
// scratch[x + 2r + 1] - scratch[x]: the same work per pixel whatever the
// radius. These sums are u32 taken modulo 2^32; only differences are used and
// a window sum itself stays below 255 * (2r + 1)^2.
//
// Radii up to 3: the window sum is added up directly from 2r + 1 column sums,
// all in 16 bits (at most 255 * 49).
//
// Either way d = (B * m + 2^21) >> 22 with m = floor(2^22 / (2r + 1)^2); the
// 16-bit and vector forms compute the same value as t = (B * m) >> 16, which
// stays below 16321, then (t + 32) >> 6.

inline u8 BoxRound(u32 b, u32 mul) { return static_cast<u8>((b * mul + (1u << 21)) >> 22); }

template <typename T>
void BoxColumnsAdd(T* __restrict c, const u8* __restrict s, i32 w) {
  for (i32 x = 0; x < w; ++x) c[x] = static_cast<T>(c[x] + s[x]);
}

// Column sums moved down one row: C += row in - row out (modular).
template <typename T>
void BoxColumnsUpdate_C(T* __restrict c, const u8* __restrict in, const u8* __restrict out, i32 x0, i32 w) {
  for (i32 x = x0; x < w; ++x) c[x] = static_cast<T>(c[x] + (static_cast<u32>(in[x]) - static_cast<u32>(out[x])));
}

void BoxColumnsUpdate_NEON(u32* c, const u8* in, const u8* out, i32 w) {
  i32 x = 0;
  for (; x + 8 <= w; x += 8) {
    simde_int16x8_t d = simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vld1_u8(in + x), simde_vld1_u8(out + x)));
    simde_int32x4_t lo = simde_vmovl_s16(simde_vget_low_s16(d));
    simde_int32x4_t hi = simde_vmovl_s16(simde_vget_high_s16(d));
    simde_vst1q_u32(c + x, simde_vaddq_u32(simde_vld1q_u32(c + x), simde_vreinterpretq_u32_s32(lo)));
    simde_vst1q_u32(c + x + 4, simde_vaddq_u32(simde_vld1q_u32(c + x + 4), simde_vreinterpretq_u32_s32(hi)));
  }
  BoxColumnsUpdate_C(c, in, out, x, w);
}

void BoxColumnsUpdate_NEON(u16* c, const u8* in, const u8* out, i32 w) {
  i32 x = 0;
  for (; x + 8 <= w; x += 8) {
    simde_uint16x8_t d = simde_vsubl_u8(simde_vld1_u8(in + x), simde_vld1_u8(out + x));
    simde_vst1q_u16(c + x, simde_vaddq_u16(simde_vld1q_u16(c + x), d));
  }
  BoxColumnsUpdate_C(c, in, out, x, w);
}

// Refreshes the r border copies on each side of the extended column sums.
template <typename T>
void BoxExtendBorders(T* ext, i32 w, i32 r) {
  const T first = ext[r], last = ext[r + w - 1];
  for (i32 k = 0; k < r; ++k) {
    ext[k] = first;
    ext[r + w + k] = last;
  }
}

// scratch[k + 1] = prefix sum of the extended column sums up to column k.
void BoxPrefix(u32* __restrict acc, const u32* __restrict ext, i32 n) {
  u32 run = 0;
  acc[0] = 0;
  for (i32 k = 0; k < n; ++k) {
    run += ext[k];
    acc[k + 1] = run;
  }
}

void BoxPrefixRow_C(const u32* __restrict acc, i32 x0, i32 width, i32 span, u32 mul, u8* __restrict d) {
  for (i32 x = x0; x < width; ++x) d[x] = BoxRound(acc[x + span] - acc[x], mul);
}

// Eight columns per step: (B * m) >> 16 saturated to 16 bits, then a rounding
// shift by 6.
void BoxPrefixRow_NEON(const u32* acc, i32 width, i32 span, u32 mul, u8* d) {
  const simde_uint32x4_t vm = simde_vdupq_n_u32(mul);
  i32 x = 0;
  for (; x + 8 <= width; x += 8) {
    simde_uint32x4_t b0 = simde_vsubq_u32(simde_vld1q_u32(acc + x + span), simde_vld1q_u32(acc + x));
    simde_uint32x4_t b1 = simde_vsubq_u32(simde_vld1q_u32(acc + x + 4 + span), simde_vld1q_u32(acc + x + 4));
    simde_uint16x8_t h = simde_vcombine_u16(simde_vqshrn_n_u32(simde_vmulq_u32(b0, vm), 16),
                                            simde_vqshrn_n_u32(simde_vmulq_u32(b1, vm), 16));
    simde_vst1_u8(d + x, simde_vqrshrn_n_u16(h, 6));
  }
  BoxPrefixRow_C(acc, x, width, span, mul, d);
}

// Direct window sums in 16 bits; m = mh * 2^16 + ml, so
// (B * m) >> 16 = B * mh + ((B * ml) >> 16) exactly. Kept out of line so that
// the compiler sees 16-bit operands and vectorises with a high-half multiply.
template <int R>
__attribute__((noinline)) void BoxDirectRow_C(const u16* __restrict ext, i32 x0, i32 width, u16 mh, u16 ml, u8* __restrict d) {
  for (i32 x = x0; x < width; ++x) {
    u16 b = 0;
    for (int j = 0; j <= 2 * R; ++j) b = static_cast<u16>(b + ext[x + j]);
    const u16 t = static_cast<u16>(b * mh + static_cast<u16>((static_cast<u32>(b) * ml) >> 16));
    d[x] = static_cast<u8>((t + 32) >> 6);
  }
}

template <int R>
void BoxDirectRow_NEON(const u16* ext, i32 width, u16 mh, u16 ml, u8* d) {
  i32 x = 0;
  for (; x + 8 <= width; x += 8) {
    simde_uint16x8_t b = simde_vld1q_u16(ext + x);
    for (int j = 1; j <= 2 * R; ++j) b = simde_vaddq_u16(b, simde_vld1q_u16(ext + x + j));
    simde_uint16x8_t hi = simde_vcombine_u16(simde_vshrn_n_u32(simde_vmull_n_u16(simde_vget_low_u16(b), ml), 16),
                                             simde_vshrn_n_u32(simde_vmull_n_u16(simde_vget_high_u16(b), ml), 16));
    simde_vst1_u8(d + x, simde_vrshrn_n_u16(simde_vmlaq_n_u16(hi, b, mh), 6));
  }
  BoxDirectRow_C<R>(ext, x, width, mh, ml, d);
}

struct BoxRec {
  const u8* src;
  i32 width;
  i32 height;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  i32 r;
  i32 first;
  i32 end;
  u32* scratch;  // prefix row (radii above 3)
  void* columns;  // extended column sums: u16 for radii up to 3, else u32
  bool neon;      // the call's path
};

inline const u8* BoxRow(const BoxRec& a, i32 y) {
  return a.src + static_cast<ptrdiff_t>(ClampRow(y, a.height)) * a.srcPitch;
}

// Column sums for the stripe's first row, then for each output row the
// output and the move to the next row.
template <typename T, typename OutFn>
void BoxRun(const BoxRec& a, bool neon, OutFn out) {
  const i32 w = a.width, r = a.r;
  T* ext = static_cast<T*>(a.columns);
  T* col = ext + r;
  MMemSet(col, 0, static_cast<size_t>(w) * sizeof(T));
  for (i32 t = a.first - r; t <= a.first + r; ++t) BoxColumnsAdd(col, BoxRow(a, t), w);
  for (i32 y = a.first; y < a.end; ++y) {
    BoxExtendBorders(ext, w, r);
    out(ext, a.dst + static_cast<ptrdiff_t>(y) * a.dstPitch);
    if (y + 1 < a.end) {
      const u8* in = BoxRow(a, y + r + 1);
      const u8* leave = BoxRow(a, y - r);
      if (in == leave) continue;
      if (neon) {
        BoxColumnsUpdate_NEON(col, in, leave, w);
      } else {
        BoxColumnsUpdate_C(col, in, leave, 0, w);
      }
    }
  }
}

template <int R>
void BoxDirect(const BoxRec& a, bool neon, u32 mul) {
  const u16 mh = static_cast<u16>(mul >> 16), ml = static_cast<u16>(mul & 0xFFFF);
  const i32 w = a.width;
  BoxRun<u16>(a, neon, [&](const u16* ext, u8* d) {
    if (neon) {
      BoxDirectRow_NEON<R>(ext, w, mh, ml, d);
    } else {
      BoxDirectRow_C<R>(ext, 0, w, mh, ml, d);
    }
  });
}

void BoxStripe(void* arg) {
  const BoxRec& a = *static_cast<const BoxRec*>(arg);
  if (a.first >= a.end) return;
  const i32 w = a.width, r = a.r;
  const i32 span = 2 * r + 1;
  // span^2 exceeds 32 bits for radii above 32767; from 1024 on the multiplier
  // is 0 anyway.
  const u64 area = static_cast<u64>(span) * static_cast<u64>(span);
  const u32 mul = static_cast<u32>((u64{1} << 22) / area);
  const bool neon = a.neon;
  switch (r) {
    case 0:
      BoxDirect<0>(a, neon, mul);
      return;
    case 1:
      BoxDirect<1>(a, neon, mul);
      return;
    case 2:
      BoxDirect<2>(a, neon, mul);
      return;
    case 3:
      BoxDirect<3>(a, neon, mul);
      return;
    default:
      break;
  }
  u32* acc = a.scratch;
  BoxRun<u32>(a, neon, [&](const u32* ext, u8* d) {
    BoxPrefix(acc, ext, w + 2 * r);
    if (neon) {
      BoxPrefixRow_NEON(acc, w, span, mul, d);
    } else {
      BoxPrefixRow_C(acc, 0, w, span, mul, d);
    }
  });
}

// ---------------------------------------------------------------------------
// Sobel derivatives

inline i32 Reflect101(i32 i, i32 n) {
  if (n == 1) return 0;
  if (i < 0) return -i;
  if (i >= n) return 2 * n - 2 - i;
  return i;
}

void SobelDxRow_C(const u8* __restrict s0, const u8* __restrict s1, const u8* __restrict s2, i16* __restrict d,
                  i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) {
    d[x] = static_cast<i16>((s0[x + 1] - s0[x - 1]) + 2 * (s1[x + 1] - s1[x - 1]) + (s2[x + 1] - s2[x - 1]));
  }
}

void SobelDyRow_C(const u8* __restrict s0, const u8* __restrict s2, i16* __restrict d, i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) {
    d[x] = static_cast<i16>((s2[x - 1] - s0[x - 1]) + 2 * (s2[x] - s0[x]) + (s2[x + 1] - s0[x + 1]));
  }
}

inline simde_int16x8_t DiffS16(const u8* a, const u8* b) {
  return simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vld1_u8(a), simde_vld1_u8(b)));
}

// Interior columns [1, width - 1), eight per step; returns the first column
// left for the scalar loop.
i32 SobelDxRow_NEON(const u8* s0, const u8* s1, const u8* s2, i16* d, i32 width) {
  i32 x = 1;
  for (; x + 8 <= width - 1; x += 8) {
    simde_int16x8_t v = simde_vaddq_s16(DiffS16(s0 + x + 1, s0 + x - 1), DiffS16(s2 + x + 1, s2 + x - 1));
    v = simde_vaddq_s16(v, simde_vshlq_n_s16(DiffS16(s1 + x + 1, s1 + x - 1), 1));
    simde_vst1q_s16(d + x, v);
  }
  return x;
}

i32 SobelDyRow_NEON(const u8* s0, const u8* s2, i16* d, i32 width) {
  i32 x = 1;
  for (; x + 8 <= width - 1; x += 8) {
    simde_int16x8_t v = simde_vaddq_s16(DiffS16(s2 + x - 1, s0 + x - 1), DiffS16(s2 + x + 1, s0 + x + 1));
    v = simde_vaddq_s16(v, simde_vshlq_n_s16(DiffS16(s2 + x, s0 + x), 1));
    simde_vst1q_s16(d + x, v);
  }
  return x;
}

void SobelDxRows(const u8* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 width, i32 height, i32 first, i32 end,
                 bool neon) {
  for (i32 y = first; y < end; ++y) {
    const u8* s0 = src + static_cast<ptrdiff_t>(Reflect101(y - 1, height)) * srcPitch;
    const u8* s1 = src + static_cast<ptrdiff_t>(y) * srcPitch;
    const u8* s2 = src + static_cast<ptrdiff_t>(Reflect101(y + 1, height)) * srcPitch;
    i16* d = reinterpret_cast<i16*>(reinterpret_cast<u8*>(dst) + static_cast<ptrdiff_t>(y) * dstPitch);
    // The reflected border makes both end columns 0.
    d[0] = 0;
    if (width < 2) continue;
    d[width - 1] = 0;
    i32 x = neon ? SobelDxRow_NEON(s0, s1, s2, d, width) : 1;
    SobelDxRow_C(s0, s1, s2, d, x, width - 1);
  }
}

void SobelDyRows(const u8* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 width, i32 height, i32 first, i32 end,
                 bool neon) {
  for (i32 y = first; y < end; ++y) {
    const u8* s0 = src + static_cast<ptrdiff_t>(Reflect101(y - 1, height)) * srcPitch;
    const u8* s2 = src + static_cast<ptrdiff_t>(Reflect101(y + 1, height)) * srcPitch;
    i16* d = reinterpret_cast<i16*>(reinterpret_cast<u8*>(dst) + static_cast<ptrdiff_t>(y) * dstPitch);
    if (width < 2) {
      d[0] = static_cast<i16>(4 * (s2[0] - s0[0]));
      continue;
    }
    const i32 l = Reflect101(-1, width), rr = Reflect101(width, width);
    d[0] = static_cast<i16>((s2[l] - s0[l]) + 2 * (s2[0] - s0[0]) + (s2[1] - s0[1]));
    d[width - 1] = static_cast<i16>((s2[width - 2] - s0[width - 2]) + 2 * (s2[width - 1] - s0[width - 1]) +
                                    (s2[rr] - s0[rr]));
    i32 x = neon ? SobelDyRow_NEON(s0, s2, d, width) : 1;
    SobelDyRow_C(s0, s2, d, x, width - 1);
  }
}

// ---------------------------------------------------------------------------
// Canny

constexpr i32 kTan22 = 13573;  // tan 22.5 degrees in units of 2^-15

struct CannyRec {
  const u8* src;
  i32 srcPitch;
  u8* dst;
  i32 dstPitch;
  i32 width;
  i32 height;
  i16* dx;
  i16* dy;
  i32 l2;
  i32 low;
  i32 high;
  i32 first;
  i32 end;
  u8* scratch;  // three magnitude rows of (width + 2) i32, then the edge-state map
  MemHandle mem;
  u32* stack;
  size_t stackCap;
  i32 status;
  bool neon;  // the call's path
};

void MagRowL1_C(const i16* __restrict dx, const i16* __restrict dy, i32* __restrict m, i32 x0, i32 w) {
  for (i32 x = x0; x < w; ++x) m[x] = std::abs(static_cast<i32>(dx[x])) + std::abs(static_cast<i32>(dy[x]));
}

void MagRowL2_C(const i16* __restrict dx, const i16* __restrict dy, i32* __restrict m, i32 x0, i32 w) {
  for (i32 x = x0; x < w; ++x) m[x] = static_cast<i32>(dx[x]) * dx[x] + static_cast<i32>(dy[x]) * dy[x];
}

i32 MagRow_NEON(const i16* dx, const i16* dy, i32* m, i32 w, bool l2) {
  i32 x = 0;
  if (l2) {
    for (; x + 8 <= w; x += 8) {
      simde_int16x8_t a = simde_vld1q_s16(dx + x), b = simde_vld1q_s16(dy + x);
      simde_int32x4_t lo = simde_vmull_s16(simde_vget_low_s16(a), simde_vget_low_s16(a));
      simde_int32x4_t hi = simde_vmull_s16(simde_vget_high_s16(a), simde_vget_high_s16(a));
      lo = simde_vmlal_s16(lo, simde_vget_low_s16(b), simde_vget_low_s16(b));
      hi = simde_vmlal_s16(hi, simde_vget_high_s16(b), simde_vget_high_s16(b));
      simde_vst1q_s32(m + x, lo);
      simde_vst1q_s32(m + x + 4, hi);
    }
  } else {
    for (; x + 8 <= w; x += 8) {
      // |dx| + |dy| <= 2040 fits in 16 bits.
      simde_int16x8_t s = simde_vaddq_s16(simde_vabsq_s16(simde_vld1q_s16(dx + x)),
                                          simde_vabsq_s16(simde_vld1q_s16(dy + x)));
      simde_vst1q_s32(m + x, simde_vmovl_s16(simde_vget_low_s16(s)));
      simde_vst1q_s32(m + x + 4, simde_vmovl_s16(simde_vget_high_s16(s)));
    }
  }
  return x;
}

// Makes room for `need` positions; false when memory runs out.
bool CannyReserve(CannyRec& a, size_t used, size_t need) {
  if (need <= a.stackCap) return true;
  size_t cap = a.stackCap + a.stackCap / 2;
  if (cap < need) cap = need;
  u32* s = static_cast<u32*>(MMemAlloc(a.mem, cap * sizeof(u32)));
  if (!s) return false;
  MMemCpy(s, a.stack, used * sizeof(u32));
  MMemFree(a.mem, a.stack);
  a.stack = s;
  a.stackCap = cap;
  return true;
}

void CannyStripe(void* arg) {
  CannyRec& a = *static_cast<CannyRec*>(arg);
  const i32 n = a.end - a.first;
  if (n <= 0) return;
  const i32 w = a.width;
  const bool neon = a.neon;
  const i32 dpitch = w * 2;

  const ptrdiff_t mapstep = w + 2;
  i32* buf[3];
  buf[0] = reinterpret_cast<i32*>(a.scratch);
  buf[1] = buf[0] + mapstep;
  buf[2] = buf[1] + mapstep;
  u8* map = a.scratch + 3 * mapstep * sizeof(i32);
  MMemSet(buf[0], 0, 3 * mapstep * sizeof(i32));
  MMemSet(map, 1, mapstep);
  MMemSet(map + (n + 1) * mapstep, 1, mapstep);
  for (i32 j = 1; j <= n; ++j) {
    map[j * mapstep] = 1;
    map[j * mapstep + w + 1] = 1;
  }

  const i32 low = a.low, high = a.high;
  size_t sp = 0;
  for (i32 i = 0; i <= n; ++i) {
    // Magnitude of row first + i (zero below the stripe) into buf[2].
    i32* nb = buf[2] + 1;
    if (i < n) {
      // Derivatives row by row, just ahead of their use, while in cache.
      SobelDxRows(a.src, a.srcPitch, a.dx, dpitch, w, a.height, a.first + i, a.first + i + 1, neon);
      SobelDyRows(a.src, a.srcPitch, a.dy, dpitch, w, a.height, a.first + i, a.first + i + 1, neon);
      const i16* rx = a.dx + static_cast<ptrdiff_t>(a.first + i) * w;
      const i16* ry = a.dy + static_cast<ptrdiff_t>(a.first + i) * w;
      i32 x0 = neon ? MagRow_NEON(rx, ry, nb, w, a.l2 != 0) : 0;
      if (a.l2) {
        MagRowL2_C(rx, ry, nb, x0, w);
      } else {
        MagRowL1_C(rx, ry, nb, x0, w);
      }
      nb[-1] = nb[w] = 0;
    } else {
      MMemSet(buf[2], 0, mapstep * sizeof(i32));
    }
    if (i > 0) {
      // Non-maximum suppression of row first + i - 1 (map row i).
      if (!CannyReserve(a, sp, sp + w)) {
        a.status = VL_NO_MEMORY;
        return;
      }
      const i32* above = buf[0] + 1;
      const i32* cur = buf[1] + 1;
      const i32* below = buf[2] + 1;
      const i16* rx = a.dx + static_cast<ptrdiff_t>(a.first + i - 1) * w;
      const i16* ry = a.dy + static_cast<ptrdiff_t>(a.first + i - 1) * w;
      u8* mrow = map + i * mapstep + 1;
      const u32 rowBase = static_cast<u32>(i * mapstep + 1);
      bool prevFlag = false;
      for (i32 x = 0; x < w; ++x) {
        // Runs of eight pixels all at or below the low threshold are no
        // candidates: mark them at once.
        if ((x & 7) == 0 && x + 8 <= w) {
          i32 mx = cur[x];
          for (int j = 1; j < 8; ++j) mx = mx > cur[x + j] ? mx : cur[x + j];
          if (mx <= low) {
            std::memset(mrow + x, 1, 8);
            prevFlag = false;
            x += 7;
            continue;
          }
        }
        const i32 m = cur[x];
        bool cand = false;
        if (m > low) {
          const i32 xs = rx[x], ys = ry[x];
          const i32 ax = std::abs(xs);
          const i32 ay = std::abs(ys) << 15;
          const i32 tg22x = ax * kTan22;
          if (ay < tg22x) {
            cand = m > cur[x - 1] && m >= cur[x + 1];
          } else {
            const i32 tg67x = tg22x + (ax << 16);
            if (ay > tg67x) {
              cand = m > above[x] && m >= below[x];
            } else {
              const i32 s = (xs ^ ys) < 0 ? -1 : 1;
              cand = m > above[x - s] && m > below[x + s];
            }
          }
        }
        if (!cand) {
          prevFlag = false;
          mrow[x] = 1;
        } else if (!prevFlag && m > high && mrow[x - mapstep] != 2) {
          mrow[x] = 2;
          a.stack[sp++] = rowBase + static_cast<u32>(x);
          prevFlag = true;
        } else {
          mrow[x] = 0;
        }
      }
    }
    i32* t = buf[0];
    buf[0] = buf[1];
    buf[1] = buf[2];
    buf[2] = t;
  }

  // Hysteresis: grow the strong edges through weak candidates.
  const ptrdiff_t offs[8] = {-mapstep - 1, -mapstep, -mapstep + 1, -1, 1, mapstep - 1, mapstep, mapstep + 1};
  while (sp > 0) {
    if (!CannyReserve(a, sp, sp + 8)) {
      a.status = VL_NO_MEMORY;
      return;
    }
    const u32 pos = a.stack[--sp];
    for (ptrdiff_t o : offs) {
      u8* q = map + pos + o;
      if (*q == 0) {
        *q = 2;
        a.stack[sp++] = static_cast<u32>(pos + o);
      }
    }
  }

  for (i32 j = 1; j <= n; ++j) {
    const u8* __restrict mrow = map + j * mapstep + 1;
    u8* __restrict d = a.dst + static_cast<ptrdiff_t>(a.first + j - 1) * a.dstPitch;
    for (i32 x = 0; x < w; ++x) d[x] = mrow[x] == 2 ? 255 : 0;
  }
}

i32 CannyThreshold(double v, bool l2) {
  if (std::isnan(v)) v = 0.0;
  if (l2) {
    if (v > 32767.0) v = 32767.0;
    if (v > 0) v *= v;
  }
  // Magnitudes stay below 2^22, so clamping far beyond that changes nothing.
  if (v > 1e9) v = 1e9;
  if (v < -1e9) v = -1e9;
  return static_cast<i32>(v + 0.5);
}

}  // namespace

void ImgOp_SobelDx(const u8* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 width, i32 height, i32 first,
                   i32 end) {
  SobelDxRows(src, srcPitch, dst, dstPitch, width, height, first, end,
              VlSimd_Path(VL_K_IMGOP_SOBEL) == VL_PATH_NEON);
}

void ImgOp_SobelDy(const u8* src, i32 srcPitch, i16* dst, i32 dstPitch, i32 width, i32 height, i32 first,
                   i32 end) {
  SobelDyRows(src, srcPitch, dst, dstPitch, width, height, first, end,
              VlSimd_Path(VL_K_IMGOP_SOBEL) == VL_PATH_NEON);
}

i32 ImgOp_BoxMeanU8(WorkerPool* pool, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst,
                    i32 dstPitch, i32 r) {
  if (!src || !dst || r < 0) return VL_BAD_ARG;
  if (width <= 0 || height <= 0) return VL_OK;
  if (srcPitch < width || dstPitch < width) return VL_BAD_ARG;
  // The border-extended row (width + 2r columns, plus the prefix row's slack)
  // is indexed in 32 bits, as are the window rows first - r and y + r + 1.
  if (r > (INT32_MAX - 101 - width) / 2) return VL_BAD_ARG;
  // Eight stripes, or height / r when that is fewer; a plane with fewer rows
  // than the radius still gets one stripe.
  i32 m = 1;
  if (pool) {
    m = (height / 8 >= r) ? 8 : height / r;
    if (m < 1) m = 1;
  }
  // Per stripe: the prefix row (width + 2r + 101 words) and the extended
  // column sums (width + 2r words).
  const size_t scratchWords = static_cast<size_t>(width) + 2 * static_cast<size_t>(r) + 101;
  const size_t stripeWords = 2 * scratchWords;
  const size_t recBytes = AlignUp(sizeof(BoxRec) * m);
  u8* block = static_cast<u8*>(MMemAlloc(0, recBytes + stripeWords * sizeof(u32) * m));
  if (!block) return VL_NO_MEMORY;
  BoxRec* recs = reinterpret_cast<BoxRec*>(block);
  u32* scratch = reinterpret_cast<u32*>(block + recBytes);
  const bool neon = VlSimd_Path(VL_K_IMGOP_BOX_MEAN) == VL_PATH_NEON;
  for (i32 i = 0; i < m; ++i) {
    BoxRec& rc = recs[i];
    rc.src = src;
    rc.width = width;
    rc.height = height;
    rc.srcPitch = srcPitch;
    rc.dst = dst;
    rc.dstPitch = dstPitch;
    rc.r = r;
    const VlRowBand band = VlBand_Rows(height, m, i);
    rc.first = band.first;
    rc.end = band.end;
    rc.scratch = scratch + stripeWords * i;
    rc.columns = rc.scratch + scratchWords;
    rc.neon = neon;
  }
  VlBand_Run(pool, BoxStripe, recs, m);
  MMemFree(0, block);
  return VL_OK;
}

i32 ImgOp_CannyEdges(MemHandle mem, WorkerPool* pool, i32 nTasks, const u8* src, i32 srcPitch, u8* dst,
                     i32 dstPitch, i32 width, i32 height, i32 l2Gradient, double lowThreshold,
                     double highThreshold) {
  if (!src || !dst) return VL_BAD_ARG;
  if (width <= 0 || height <= 0) return VL_OK;
  i32 m = 1;
  if (pool) {
    m = nTasks < 1 ? 1 : (nTasks > 4 ? 4 : nTasks);
  }
  const size_t w2 = static_cast<size_t>(width) + 2;
  const size_t planeBytes = static_cast<size_t>(width) * height * sizeof(i16);
  const size_t recBytes = AlignUp(sizeof(CannyRec) * m);
  size_t total = recBytes + 2 * AlignUp(planeBytes);
  for (i32 i = 0; i < m; ++i) {
    const VlRowBand band = VlBand_Rows(height, m, i);
    total += AlignUp((static_cast<size_t>(band.end - band.first) + 14) * w2);
  }
  u8* block = static_cast<u8*>(MMemAlloc(mem, total));
  if (!block) return VL_NO_MEMORY;
  CannyRec* recs = reinterpret_cast<CannyRec*>(block);
  i16* dx = reinterpret_cast<i16*>(block + recBytes);
  i16* dy = reinterpret_cast<i16*>(block + recBytes + AlignUp(planeBytes));
  u8* scratch = block + recBytes + 2 * AlignUp(planeBytes);
  const i32 low = CannyThreshold(lowThreshold, l2Gradient != 0);
  const i32 high = CannyThreshold(highThreshold, l2Gradient != 0);
  i32 status = VL_OK;
  const bool neon = VlSimd_Path(VL_K_IMGOP_CANNY) == VL_PATH_NEON;
  for (i32 i = 0; i < m; ++i) {
    CannyRec& rc = recs[i];
    rc.src = src;
    rc.srcPitch = srcPitch;
    rc.dst = dst;
    rc.dstPitch = dstPitch;
    rc.width = width;
    rc.height = height;
    rc.dx = dx;
    rc.dy = dy;
    rc.l2 = l2Gradient;
    rc.low = low;
    rc.high = high;
    const VlRowBand band = VlBand_Rows(height, m, i);
    rc.first = band.first;
    rc.end = band.end;
    rc.neon = neon;
    rc.scratch = scratch;
    scratch += AlignUp((static_cast<size_t>(rc.end - rc.first) + 14) * w2);
    rc.mem = mem;
    rc.status = VL_OK;
    // Every edge stack exists before any stripe runs, so a failure here leaves
    // the destination untouched.
    const size_t want = static_cast<size_t>(rc.end - rc.first) * width / 10;
    rc.stackCap = want > 1024 ? want : 1024;
    rc.stack = status == VL_OK ? static_cast<u32*>(MMemAlloc(mem, rc.stackCap * sizeof(u32))) : nullptr;
    if (!rc.stack) status = VL_NO_MEMORY;
  }
  if (status == VL_OK) {
    VlBand_Run(pool, CannyStripe, recs, m);
    for (i32 i = 0; i < m; ++i) {
      if (recs[i].status != VL_OK) status = recs[i].status;
    }
  }
  for (i32 i = 0; i < m; ++i) MMemFree(mem, recs[i].stack);
  MMemFree(mem, block);
  return status;
}
