/*
 * Smooths an 8-bit plane with one of three separable symmetric filters of 3, 5 or 7 taps.
 * SmoothPlane cuts the height into stripes and allocates one block for the stripe records and,
 * behind them, a ring of 2K + 1 row buffers per stripe. SmoothStripe filters source rows
 * horizontally into the ring as unrounded 16-bit sums, combines the ring vertically into an output
 * row, then moves the ring on by one row. Rounding is left to the vertical pass. A stripe reads up
 * to K source rows beyond its own range, so with several stripes the destination must not overlap
 * the source.
 */
#include "refocus/kernels/imgop_smooth.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

// Native NEON on ARM; on x86 the plain loops auto-vectorise better than the
// SIMDe emulation, so the table lines take them there.

// Filter kinds by radius: 1 -> 1 2 1, 2 -> 1 4 6 4 1, 3 -> the wide 7-tap.
template <int K>
struct Taps;
template <>
struct Taps<1> {
  // The taps add up to 4, so both passes together scale by 16, which the shift by 4 in Vert1_C
  // takes off.
  static constexpr u32 t[3] = {1, 2, 1};
  static constexpr bool centreBorder = false;
};
template <>
struct Taps<2> {
  static constexpr u32 t[5] = {1, 4, 6, 4, 1};
  static constexpr bool centreBorder = false;
};
template <>
struct Taps<3> {
  // The taps add up to 256, so a row sum reaches 255 * 256 = 65280 and still fits the u16 ring;
  // both passes together scale by 65536.
  static constexpr u32 t[7] = {8, 28, 56, 72, 56, 28, 8};
  // A tap outside the row takes the centre pixel instead of the nearest edge pixel. At x = 1 the
  // taps for columns -2 and -1 read s[1], not s[0].
  static constexpr bool centreBorder = true;
};

// Horizontal pass of one column near a border (or of any column of a plane
// narrower than the filter).
template <int K>
inline u16 HorizBorder(const u8* s, i32 w, i32 x) {
  // For s = {10, 20, 30}, K = 1 and x = 0 the outside tap is held at column 0, giving 10 + 2 * 10
  // + 20 = 50.
  u32 sum = 0;
  for (int j = -K; j <= K; ++j) {
    i32 i = x + j;
    if (i < 0 || i >= w) {
      if (Taps<K>::centreBorder) {
        i = x;
      } else {
        i = i < 0 ? 0 : w - 1;
      }
    }
    sum += Taps<K>::t[j + K] * s[i];
  }
  return static_cast<u16>(sum);
}

// Interior columns [x0, x1) of the horizontal pass.
void HorizInner1_C(const u8* __restrict s, u16* __restrict d, i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) d[x] = static_cast<u16>(s[x - 1] + 2 * s[x] + s[x + 1]);
}
void HorizInner2_C(const u8* __restrict s, u16* __restrict d, i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) {
    d[x] = static_cast<u16>(s[x - 2] + s[x + 2] + 4 * (s[x - 1] + s[x + 1]) + 6 * s[x]);
  }
}
void HorizInner3_C(const u8* __restrict s, u16* __restrict d, i32 x0, i32 x1) {
  for (i32 x = x0; x < x1; ++x) {
    d[x] = static_cast<u16>(8 * (s[x - 3] + s[x + 3]) + 28 * (s[x - 2] + s[x + 2]) + 56 * (s[x - 1] + s[x + 1]) +
                            72 * s[x]);
  }
}

// NEON twins: columns [K, ...) eight at a time; return the first column left.
i32 HorizInner1_NEON(const u8* s, u16* d, i32 x1) {
  i32 x = 1;
  // The rightmost load ends at s[x + 8], and x + 8 <= x1 = w - 1 keeps it inside the row. The
  // wider twins rest on the same bound with x1 = w - K.
  for (; x + 8 <= x1; x += 8) {
    simde_uint16x8_t v = simde_vaddl_u8(simde_vld1_u8(s + x - 1), simde_vld1_u8(s + x + 1));
    v = simde_vaddq_u16(v, simde_vshll_n_u8(simde_vld1_u8(s + x), 1));
    simde_vst1q_u16(d + x, v);
  }
  return x;
}
i32 HorizInner2_NEON(const u8* s, u16* d, i32 x1) {
  i32 x = 2;
  for (; x + 8 <= x1; x += 8) {
    simde_uint16x8_t v = simde_vaddl_u8(simde_vld1_u8(s + x - 2), simde_vld1_u8(s + x + 2));
    v = simde_vmlaq_n_u16(v, simde_vaddl_u8(simde_vld1_u8(s + x - 1), simde_vld1_u8(s + x + 1)), 4);
    v = simde_vmlaq_n_u16(v, simde_vmovl_u8(simde_vld1_u8(s + x)), 6);
    simde_vst1q_u16(d + x, v);
  }
  return x;
}
i32 HorizInner3_NEON(const u8* s, u16* d, i32 x1) {
  i32 x = 3;
  for (; x + 8 <= x1; x += 8) {
    simde_uint16x8_t v = simde_vmulq_n_u16(simde_vaddl_u8(simde_vld1_u8(s + x - 3), simde_vld1_u8(s + x + 3)), 8);
    v = simde_vmlaq_n_u16(v, simde_vaddl_u8(simde_vld1_u8(s + x - 2), simde_vld1_u8(s + x + 2)), 28);
    v = simde_vmlaq_n_u16(v, simde_vaddl_u8(simde_vld1_u8(s + x - 1), simde_vld1_u8(s + x + 1)), 56);
    v = simde_vmlaq_n_u16(v, simde_vmovl_u8(simde_vld1_u8(s + x)), 72);
    simde_vst1q_u16(d + x, v);
  }
  return x;
}

template <int K>
void HorizRow(const u8* s, u16* d, i32 w, bool neon) {
  // In such a row no column has all its taps inside, and w - K may be negative, so the split into
  // borders and interior below cannot be used.
  if (w < 2 * K + 1) {
    for (i32 x = 0; x < w; ++x) d[x] = HorizBorder<K>(s, w, x);
    return;
  }
  for (i32 x = 0; x < K; ++x) d[x] = HorizBorder<K>(s, w, x);
  for (i32 x = w - K; x < w; ++x) d[x] = HorizBorder<K>(s, w, x);
  const i32 x1 = w - K;
  if (K == 1) {
    // The vector twin runs first, as its result is the column where the scalar loop starts. With w
    // = 20 it covers columns 1 to 16 and leaves 17 and 18; 0 and 19 are borders.
    HorizInner1_C(s, d, neon ? HorizInner1_NEON(s, d, x1) : 1, x1);
  } else if (K == 2) {
    HorizInner2_C(s, d, neon ? HorizInner2_NEON(s, d, x1) : 2, x1);
  } else {
    HorizInner3_C(s, d, neon ? HorizInner3_NEON(s, d, x1) : 3, x1);
  }
}

// Vertical passes over the ring rows r[0..2K] for columns [x0, w).
void Vert1_C(const u16* const* r, u8* __restrict d, i32 x0, i32 w) {
  const u16* __restrict a = r[0];
  const u16* __restrict b = r[1];
  const u16* __restrict c = r[2];
  // Entries are at most 1020, so the largest result is (4080 + 8) >> 4 = 255.
  for (i32 x = x0; x < w; ++x) d[x] = static_cast<u8>((a[x] + 2 * b[x] + c[x] + 8) >> 4);
}
void Vert2_C(const u16* const* r, u8* __restrict d, i32 x0, i32 w) {
  const u16* __restrict a = r[0];
  const u16* __restrict b = r[1];
  const u16* __restrict c = r[2];
  const u16* __restrict e = r[3];
  const u16* __restrict f = r[4];
  for (i32 x = x0; x < w; ++x) {
    // At most 255 * 256 + 128: 16 bits suffice.
    const u16 v = static_cast<u16>(a[x] + f[x] + 4 * (b[x] + e[x]) + 6 * c[x] + 128);
    d[x] = static_cast<u8>(v >> 8);
  }
}
void Vert3_C(const u16* const* r, u8* __restrict d, i32 x0, i32 w) {
  const u16* __restrict a = r[0];
  const u16* __restrict b = r[1];
  const u16* __restrict c = r[2];
  const u16* __restrict e = r[3];
  const u16* __restrict f = r[4];
  const u16* __restrict g = r[5];
  const u16* __restrict h = r[6];
  for (i32 x = x0; x < w; ++x) {
    // The weighted sum reaches 256 * 65280 = 16711680, so it needs 32 bits; with the rounding term
    // it still gives 255 after the shift.
    const u32 v = 8u * (a[x] + h[x]) + 28u * (b[x] + g[x]) + 56u * (c[x] + f[x]) + 72u * e[x];
    d[x] = static_cast<u8>((v + 32768u) >> 16);
  }
}

i32 Vert1_NEON(const u16* const* r, u8* d, i32 w) {
  i32 x = 0;
  for (; x + 16 <= w; x += 16) {
    for (int k = 0; k < 16; k += 8) {
      simde_uint16x8_t v = simde_vaddq_u16(simde_vld1q_u16(r[0] + x + k), simde_vld1q_u16(r[2] + x + k));
      v = simde_vaddq_u16(v, simde_vshlq_n_u16(simde_vld1q_u16(r[1] + x + k), 1));
      simde_vst1_u8(d + x + k, simde_vrshrn_n_u16(v, 4));
    }
  }
  return x;
}
i32 Vert2_NEON(const u16* const* r, u8* d, i32 w) {
  i32 x = 0;
  for (; x + 8 <= w; x += 8) {
    simde_uint16x8_t v = simde_vaddq_u16(simde_vld1q_u16(r[0] + x), simde_vld1q_u16(r[4] + x));
    v = simde_vmlaq_n_u16(v, simde_vaddq_u16(simde_vld1q_u16(r[1] + x), simde_vld1q_u16(r[3] + x)), 4);
    v = simde_vmlaq_n_u16(v, simde_vld1q_u16(r[2] + x), 6);
    simde_vst1_u8(d + x, simde_vrshrn_n_u16(v, 8));
  }
  return x;
}
i32 Vert3_NEON(const u16* const* r, u8* d, i32 w) {
  i32 x = 0;
  static const u16 taps[7] = {8, 28, 56, 72, 56, 28, 8};
  for (; x + 8 <= w; x += 8) {
    simde_uint32x4_t lo = simde_vdupq_n_u32(0), hi = simde_vdupq_n_u32(0);
    for (int k = 0; k < 7; ++k) {
      simde_uint16x8_t v = simde_vld1q_u16(r[k] + x);
      lo = simde_vmlal_n_u16(lo, simde_vget_low_u16(v), taps[k]);
      hi = simde_vmlal_n_u16(hi, simde_vget_high_u16(v), taps[k]);
    }
    simde_uint16x8_t s = simde_vcombine_u16(simde_vrshrn_n_u32(lo, 16), simde_vrshrn_n_u32(hi, 16));
    // The lanes are at most 255 after the shift by 16, so a plain narrow is enough.
    simde_vst1_u8(d + x, simde_vmovn_u16(s));
  }
  return x;
}

template <int K>
void VertRow(const u16* const* r, u8* d, i32 w, bool neon) {
  if (K == 1) {
    // The vertical pass has no left or right border, so the vector steps start at column 0.
    Vert1_C(r, d, neon ? Vert1_NEON(r, d, w) : 0, w);
  } else if (K == 2) {
    Vert2_C(r, d, neon ? Vert2_NEON(r, d, w) : 0, w);
  } else {
    Vert3_C(r, d, neon ? Vert3_NEON(r, d, w) : 0, w);
  }
}

struct SmoothRec {
  i32 index;
  const u8* src;
  u8* dst;
  i32 srcPitch;
  i32 dstPitch;
  i32 height;
  i32 width;
  u16* scratch;  // 2K+1 rows of width entries
  i32 first;
  i32 end;
  bool neon;  // the call's path
};

template <int K>
void SmoothStripe(void* arg) {
  const SmoothRec& a = *static_cast<const SmoothRec*>(arg);
  if (a.first >= a.end) return;
  const i32 w = a.width, h = a.height;
  const bool neon = a.neon;
  constexpr int N = 2 * K + 1;
  u16* ring[N];
  // The pointers are rotated later, so ring[k] stands for the k-th oldest row and not for a fixed
  // piece of scratch.
  for (int k = 0; k < N; ++k) ring[k] = a.scratch + static_cast<size_t>(k) * w;
  auto srcRow = [&](i32 y) {
    // Rows above or below the plane repeat its first or last row. This holds for the 7-tap filter
    // too, as centreBorder affects columns alone.
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return a.src + static_cast<ptrdiff_t>(y) * a.srcPitch;
  };
  // Loads all but the newest row of the first window. For K = 2 and first = 10 these are rows 8 to
  // 11, and the first loop step adds row 12.
  for (int k = 0; k < 2 * K; ++k) HorizRow<K>(srcRow(a.first - K + k), ring[k], w, neon);
  for (i32 y = a.first; y < a.end; ++y) {
    HorizRow<K>(srcRow(y + K), ring[2 * K], w, neon);
    VertRow<K>(ring, a.dst + static_cast<ptrdiff_t>(y) * a.dstPitch, w, neon);
    u16* t = ring[0];
    // Pointers move, not pixels: the oldest row's buffer becomes ring[2 * K], which the next step
    // overwrites.
    for (int k = 0; k < 2 * K; ++k) ring[k] = ring[k + 1];
    ring[2 * K] = t;
  }
}

template <int K>
i32 SmoothPlane(WorkerPool* pool, i32 nTasks, const u8* src, u8* dst, i32 srcPitch, i32 dstPitch, i32 height,
                i32 width) {
  // Null pointers are an error even for an empty plane, so this test comes before the size test.
  if (!src || !dst) return VL_BAD_ARG;
  if (width <= 0 || height <= 0) return VL_OK;
  // A pool with a task count below 1 still gets one stripe, so the
  // destination is always written.
  const i32 m = pool ? VlBand_Count(nTasks < 1 ? 1 : nTasks) : 1;
  // Rounding up to 16 bytes keeps the rings as aligned as the block itself, up to 16: K = 1 and
  // width = 10 need 60 bytes and take 64.
  const size_t ringBytes = (static_cast<size_t>(2 * K + 1) * width * sizeof(u16) + 15) & ~static_cast<size_t>(15);
  const size_t recBytes = (sizeof(SmoothRec) * m + 15) & ~static_cast<size_t>(15);
  u8* block = static_cast<u8*>(MMemAlloc(0, recBytes + ringBytes * m));
  if (!block) return VL_NO_MEMORY;
  SmoothRec* recs = reinterpret_cast<SmoothRec*>(block);
  constexpr VlKernelId kKernel =
      K == 1 ? VL_K_IMGOP_SMOOTH121 : K == 2 ? VL_K_IMGOP_SMOOTH14641 : VL_K_IMGOP_SMOOTH_WIDE;
  // Asked once per call, so the stripes of a plane all take the same path.
  const bool neon = VlSimd_Path(kKernel) == VL_PATH_NEON;
  for (i32 i = 0; i < m; ++i) {
    SmoothRec& rc = recs[i];
    rc.index = i;
    rc.src = src;
    rc.dst = dst;
    rc.srcPitch = srcPitch;
    rc.dstPitch = dstPitch;
    rc.height = height;
    rc.width = width;
    rc.scratch = reinterpret_cast<u16*>(block + recBytes + ringBytes * i);
    const VlRowBand band = VlBand_Rows(height, m, i);
    rc.first = band.first;
    rc.end = band.end;
    rc.neon = neon;
  }
  VlBand_Run(pool, SmoothStripe<K>, recs, m);
  // Records and rings both live in this block, so it must outlast the stripes.
  MMemFree(0, block);
  return VL_OK;
}

}  // namespace

// The template argument is the radius K, which fixes the taps, the column border rule and the
// ring's height at compile time.
i32 ImgOp_Smooth121(WorkerPool* pool, i32 nTasks, const u8* src, u8* dst, i32 srcPitch, i32 dstPitch,
                    i32 height, i32 width) {
  return SmoothPlane<1>(pool, nTasks, src, dst, srcPitch, dstPitch, height, width);
}

i32 ImgOp_Smooth14641(WorkerPool* pool, i32 nTasks, const u8* src, u8* dst, i32 srcPitch, i32 dstPitch,
                      i32 height, i32 width) {
  return SmoothPlane<2>(pool, nTasks, src, dst, srcPitch, dstPitch, height, width);
}

i32 ImgOp_SmoothWide(WorkerPool* pool, i32 nTasks, const u8* src, u8* dst, i32 srcPitch, i32 dstPitch,
                     i32 height, i32 width) {
  return SmoothPlane<3>(pool, nTasks, src, dst, srcPitch, dstPitch, height, width);
}
