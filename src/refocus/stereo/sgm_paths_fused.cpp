// Two-pass semi-global aggregation with selection and left-right check.
#include "refocus/stereo/sgm_paths_fused.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "refocus/stereo/lr_check.h"
#include "refocus/stereo/select_wta.h"
#include "refocus/stereo/sgm_path_pixel.h"
#include "refocus/stereo/sgm_paths.h"
#include "refocus/stereo/stereo_bands.h"
#include "refocus/stereo/stereo_lanes.h"

namespace {

constexpr i32 kCap = 255;  // 8-bit paths

inline size_t Align16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

// The first pixel of a path ignores its predecessor: its path costs are its
// costs. Returns their minimum.
inline i32 FirstPixel(u8* cur, const u8* cost, i32 D) {
  i32 mn = kCap;
  for (i32 d = 0; d < D; ++d) {
    cur[d + 1] = cost[d];
    mn = std::min(mn, static_cast<i32>(cost[d]));
  }
  return mn;
}

// kChain: a walk along a row, prev stored by the previous pixel (see
// CensusStereo_PathPixelU8Body).
template <VlPath P, bool kStream = false, bool kChain = false>
inline i32 Pixel(const u8* prev, u8* cur, u8* out, const u8* cost, i32 D, i32 m, i32 J, i32 p1) {
  if constexpr (P == VL_PATH_NEON && kChain) {
    return CensusStereo_PathPixelU8Chain_NEON(prev, cur, out, cost, D, m, J, p1);
  } else if constexpr (P == VL_PATH_NEON && kStream) {
    return CensusStereo_PathPixelU8Body<2>(prev, cur, out, cost, D, m, J, p1);
  } else if constexpr (P == VL_PATH_NEON) {
    return CensusStereo_PathPixelU8_NEON(prev, cur, out, cost, D, m, J, p1);
  } else {
    return CensusStereo_PathPixel_C<u8>(prev, cur, out, cost, D, m, J, p1);
  }
}

template <VlPath P>
inline void SumSelect4(const u8* l0, const u8* l1, const u8* l2, const u8* l3, i16* sum, i32 D,
                       CensusStereoWinner* w, i16* rightCost, u16* rightIndex) {
  if constexpr (P == VL_PATH_NEON) {
    CensusStereo_SumSelect4_NEON(l0, l1, l2, l3, sum, D, w, rightCost, rightIndex);
  } else {
    CensusStereo_SumSelect4_C(l0, l1, l2, l3, sum, D, w, rightCost, rightIndex);
  }
}

// The bottom-to-top path state at the first row of row band k >= 1: the path
// vectors (D + 2 entries with sentinels) and minima of all columns.
struct BoundaryRec {
  u8* vecs;
  i32* mins;
};

size_t BoundaryBytes(i32 width, i32 D) {
  return Align16(static_cast<size_t>(width) * (static_cast<size_t>(D) + 2)) + Align16(4 * static_cast<size_t>(width));
}

BoundaryRec BoundaryOf(u8* boundary, i32 k, i32 width, i32 D) {
  u8* p = boundary + static_cast<size_t>(k - 1) * BoundaryBytes(width, D);
  return BoundaryRec{p, reinterpret_cast<i32*>(p + Align16(static_cast<size_t>(width) * (static_cast<size_t>(D) + 2)))};
}

// Where the column pass parks L2 of pixel (x, y) for the row pass: the first
// D bytes of the pixel's 2D-byte sum slot, where the row pass then writes
// the pixel's sums (kParkSlots); or, when the sums need not be kept, in
// compact rows of D bytes per pixel, row y at byte y * sumPitch, in the
// first half of the volume (whole cache lines streamed and read back in
// order). With several row bands the column pass also parks L3, the
// bottom-to-top path, in compact rows in the second half (kParkBoth): the
// row bands then need no boundary states, and L3 is formed once instead of
// in a boundary walk by the column pass and again in the row pass.
constexpr i32 kParkSlots = 0;
constexpr i32 kParkCompact = 1;
constexpr i32 kParkBoth = 2;

inline u8* ParkAt(i16* sum, i32 sumPitch, i32 y, i32 x, i32 D, i32 park) {
  if (park != kParkSlots)
    return reinterpret_cast<u8*>(sum) + static_cast<ptrdiff_t>(y) * sumPitch + static_cast<ptrdiff_t>(x) * D;
  return reinterpret_cast<u8*>(sum + static_cast<ptrdiff_t>(y) * sumPitch + static_cast<ptrdiff_t>(x) * D);
}

inline u8* ParkUpAt(i16* sum, i32 sumPitch, i32 height, i32 y, i32 x, i32 D) {
  return ParkAt(sum, sumPitch, height + y, x, D, kParkBoth);
}

// Identical working and full columns: the row pass gathers the other view's
// winners while it forms the sums.
bool IdentityColumns(i32 width, i32 fullWidth, const i16* f2w, const i16* w2f) {
  bool identity = width == fullWidth;
  for (i32 k = 0; identity && k < width; ++k) identity = w2f[k] == k && f2w[k] == k;
  return identity;
}

// Two rows of path vectors (D + 2 entries, cap-valued sentinels at both
// ends) and the running minima of a band of columns.
struct ColumnScratch {
  u8* prev;
  u8* cur;
  i32* mins;
};

ColumnScratch LayOutColumns(u8* scratch, i32 columns, i32 D) {
  const size_t vl = static_cast<size_t>(D) + 2;
  ColumnScratch s;
  s.prev = scratch;
  s.cur = scratch + columns * vl;
  s.mins = reinterpret_cast<i32*>(scratch + Align16(2 * columns * vl));
  for (i32 i = 0; i < 2 * columns; ++i) {
    s.prev[i * vl] = kCap;
    s.prev[i * vl + D + 1] = kCap;
  }
  return s;
}

template <VlPath P, bool kStream>
void VerticalPassOf(const u8* cost, i32 costPitch, const u8* guide, i32 guidePitch, i16* sum, i32 sumPitch,
                    i32 height, i32 width, i32 D, i32 p1, const u32* stepPenalty, u8* scratch, u8* boundary,
                    i32 rowBands, i32 c0, i32 c1, i32 park) {
  const i32 w = c1 - c0;
  if (w <= 0 || height <= 0) return;
  const size_t vl = static_cast<size_t>(D) + 2;
  ColumnScratch s = LayOutColumns(scratch, w, D);
  // Top to bottom.
  for (i32 y = 0; y < height; ++y) {
    const u8* c = cost + static_cast<ptrdiff_t>(y) * costPitch;
    const u8* g = guide + static_cast<ptrdiff_t>(y) * guidePitch;
    for (i32 i = 0; i < w; ++i) {
      const i32 x = c0 + i;
      u8* cur = s.cur + i * vl;
      const u8* cx = c + static_cast<ptrdiff_t>(x) * D;
      u8* slot = ParkAt(sum, sumPitch, y, x, D, park);
      if (y == 0) {
        s.mins[i] = FirstPixel(cur, cx, D);
        for (i32 d = 0; d < D; ++d) slot[d] = cur[d + 1];
      } else {
        const i32 J = CensusStereo_PathJump(s.mins[i], stepPenalty, g[x], g[x - guidePitch], kCap);
        s.mins[i] = Pixel<P, kStream>(s.prev + i * vl, cur, slot, cx, D, s.mins[i], J, p1);
      }
    }
    std::swap(s.prev, s.cur);
  }
  if (park == kParkBoth) {
    // Bottom to top over the whole height, parked for the row pass.
    for (i32 y = height - 1; y >= 0; --y) {
      const u8* c = cost + static_cast<ptrdiff_t>(y) * costPitch;
      const u8* g = guide + static_cast<ptrdiff_t>(y) * guidePitch;
      for (i32 i = 0; i < w; ++i) {
        const i32 x = c0 + i;
        u8* cur = s.cur + i * vl;
        const u8* cx = c + static_cast<ptrdiff_t>(x) * D;
        u8* slot = ParkUpAt(sum, sumPitch, height, y, x, D);
        if (y == height - 1) {
          s.mins[i] = FirstPixel(cur, cx, D);
          for (i32 d = 0; d < D; ++d) slot[d] = cur[d + 1];
        } else {
          const i32 J = CensusStereo_PathJump(s.mins[i], stepPenalty, g[x], g[x + guidePitch], kCap);
          s.mins[i] = Pixel<P, kStream>(s.prev + i * vl, cur, slot, cx, D, s.mins[i], J, p1);
        }
      }
      std::swap(s.prev, s.cur);
    }
    return;
  }
  // Bottom to top, only where a row band above the bottom one needs the
  // state its upward walk starts from: the path vectors and minima of the
  // first row of each lower band go to that band's boundary record.
  if (rowBands <= 1) return;
  i32 k = rowBands - 1;
  i32 stop = VlBand_Rows(height, rowBands, 1).first;
  i32 next = VlBand_Rows(height, rowBands, k).first;
  for (i32 y = height - 1; y >= stop; --y) {
    const u8* c = cost + static_cast<ptrdiff_t>(y) * costPitch;
    const u8* g = guide + static_cast<ptrdiff_t>(y) * guidePitch;
    for (i32 i = 0; i < w; ++i) {
      const i32 x = c0 + i;
      u8* cur = s.cur + i * vl;
      const u8* cx = c + static_cast<ptrdiff_t>(x) * D;
      if (y == height - 1) {
        s.mins[i] = FirstPixel(cur, cx, D);
      } else {
        const i32 J = CensusStereo_PathJump(s.mins[i], stepPenalty, g[x], g[x + guidePitch], kCap);
        s.mins[i] = Pixel<P>(s.prev + i * vl, cur, cur + 1, cx, D, s.mins[i], J, p1);
      }
    }
    if (y == next) {
      const BoundaryRec bd = BoundaryOf(boundary, k, width, D);
      std::memcpy(bd.vecs + static_cast<size_t>(c0) * vl, s.cur, static_cast<size_t>(w) * vl);
      std::memcpy(bd.mins + c0, s.mins, static_cast<size_t>(w) * sizeof(i32));
      --k;
      next = k >= 1 ? VlBand_Rows(height, rowBands, k).first : -1;
    }
    std::swap(s.prev, s.cur);
  }
}

// The parked paths are read back only by the row pass, after the whole
// volume has gone by: where the slots allow aligned vector stores they are
// streamed past the caches, which saves reading each line before writing it.
template <VlPath P>
void VerticalPass(const u8* cost, i32 costPitch, const u8* guide, i32 guidePitch, i16* sum, i32 sumPitch, i32 height,
                  i32 width, i32 D, i32 p1, const u32* stepPenalty, u8* scratch, u8* boundary, i32 rowBands, i32 c0,
                  i32 c1, i32 park) {
  // Compact rows start every sumPitch bytes, slots every 2 * sumPitch.
  const bool aligned =
      D % 16 == 0 && reinterpret_cast<uintptr_t>(sum) % 16 == 0 && sumPitch % (park != kParkSlots ? 16 : 8) == 0;
  if (P == VL_PATH_NEON && aligned) {
    VerticalPassOf<P, true>(cost, costPitch, guide, guidePitch, sum, sumPitch, height, width, D, p1, stepPenalty,
                            scratch, boundary, rowBands, c0, c1, park);
    CensusStereo_StreamFence();
  } else {
    VerticalPassOf<P, false>(cost, costPitch, guide, guidePitch, sum, sumPitch, height, width, D, p1, stepPenalty,
                             scratch, boundary, rowBands, c0, c1, park);
  }
}

template <VlPath P, VlPath Ps>
void HorizontalPass(const u8* cost, i32 costPitch, const u8* guide, i32 guidePitch, i16* sum, i32 sumPitch,
                    DisparityMapS16* raw, DisparityMapS16* cons, DisparityMapS16* other, i32 dispPitch, u16* conf,
                    i32 confPitch, i32 height, i32 width, i32 dmin, i32 D, i32 p1, const u32* stepPenalty,
                    i32 tol, i32 fullWidth, const i16* f2w, const i16* w2f, u8* scratch, const u8* below,
                    i32 rowStart, i32 rowEnd, i32 park) {
  if (width <= 0 || rowStart >= rowEnd) return;
  const size_t vl = static_cast<size_t>(D) + 2;
  u8* l1Row = scratch;  // the right-to-left path costs of the row
  i16* sums = reinterpret_cast<i16*>(scratch + Align16(static_cast<size_t>(width) * D));  // one pixel's sums
  u8* vecs = scratch + Align16(static_cast<size_t>(width) * D) + Align16(2 * static_cast<size_t>(D));
  for (i32 i = 0; i < 4; ++i) {
    vecs[i * vl] = kCap;
    vecs[i * vl + D + 1] = kCap;
  }
  // With identical working and full columns the other view's winners are
  // gathered while the sums are formed, in running minima over the row.
  const bool identity = IdentityColumns(width, fullWidth, f2w, w2f);
  i16* rightCost = identity ? reinterpret_cast<i16*>(vecs + Align16(4 * vl)) : nullptr;
  u16* rightIndex = identity ? reinterpret_cast<u16*>(vecs + Align16(4 * vl) +
                                                     Align16(2 * (static_cast<size_t>(width) + D)))
                             : nullptr;
  // The bottom-to-top path runs up the band beside the row paths: two rows
  // of its vectors and its minima, started from the state below the band.
  u8* l3Area = vecs + Align16(4 * vl) + 2 * Align16(2 * (static_cast<size_t>(width) + D));
  u8* l3Prev = l3Area;
  u8* l3Cur = l3Area + Align16(static_cast<size_t>(width) * vl);
  i32* m3 = reinterpret_cast<i32*>(l3Area + 2 * Align16(static_cast<size_t>(width) * vl));
  const bool ownUp = park != kParkBoth;  // L3 formed here, not parked
  if (below && ownUp) {
    std::memcpy(l3Prev, below, static_cast<size_t>(width) * vl);
    std::memcpy(m3, below + Align16(static_cast<size_t>(width) * vl), static_cast<size_t>(width) * sizeof(i32));
  }
  for (i32 x = 0; x < width; ++x) {
    l3Cur[x * vl] = kCap;
    l3Cur[x * vl + D + 1] = kCap;
    l3Prev[x * vl] = kCap;
    l3Prev[x * vl + D + 1] = kCap;
  }
  const i32 occluded = 16 * (dmin - 2);
  const u16 mismatch = static_cast<u16>(16 * (dmin - 3));
  for (i32 y = rowEnd - 1; y >= rowStart; --y) {
    const u8* c = cost + static_cast<ptrdiff_t>(y) * costPitch;
    const u8* g = guide + static_cast<ptrdiff_t>(y) * guidePitch;
    i16* srow = sum + static_cast<ptrdiff_t>(y) * sumPitch;
    DisparityMapS16* rawRow = raw + static_cast<ptrdiff_t>(y) * dispPitch;
    DisparityMapS16* consRow = cons + static_cast<ptrdiff_t>(y) * dispPitch;
    DisparityMapS16* otherRow = other + static_cast<ptrdiff_t>(y) * dispPitch;
    u16* confRow = conf + static_cast<ptrdiff_t>(y) * confPitch;

    if (rightCost) {
      for (i32 t = 0; t < width + D - 1; ++t) {
        rightCost[t] = 32767;
        rightIndex[t] = 65535;
      }
    }

    // Right to left into the row buffer.
    u8* prev = vecs;
    u8* cur = vecs + vl;
    i32 m = 0;
    for (i32 x = width - 1; x >= 0; --x) {
      const u8* cx = c + static_cast<ptrdiff_t>(x) * D;
      u8* out = l1Row + static_cast<ptrdiff_t>(x) * D;
      if (x == width - 1) {
        m = FirstPixel(cur, cx, D);
        for (i32 d = 0; d < D; ++d) out[d] = cur[d + 1];
      } else {
        const i32 J = CensusStereo_PathJump(m, stepPenalty, g[x], g[x + 1], kCap);
        m = Pixel<P, false, true>(prev, cur, out, cx, D, m, J, p1);
      }
      std::swap(prev, cur);
    }

    // Left to right, summed with the other three paths, and the winner.
    prev = vecs + 2 * vl;
    cur = vecs + 3 * vl;
    for (i32 x = 0; x < width; ++x) {
      const u8* cx = c + static_cast<ptrdiff_t>(x) * D;
      if (x == 0) {
        m = FirstPixel(cur, cx, D);
      } else {
        const i32 J = CensusStereo_PathJump(m, stepPenalty, g[x], g[x - 1], kCap);
        m = Pixel<P, false, true>(prev, cur, cur + 1, cx, D, m, J, p1);
      }
      const u8* l3;
      if (ownUp) {
        u8* v3 = l3Cur + static_cast<size_t>(x) * vl;
        if (y == height - 1) {
          m3[x] = FirstPixel(v3, cx, D);
        } else {
          const i32 J = CensusStereo_PathJump(m3[x], stepPenalty, g[x], g[x + guidePitch], kCap);
          m3[x] = Pixel<P>(l3Prev + static_cast<size_t>(x) * vl, v3, v3 + 1, cx, D, m3[x], J, p1);
        }
        l3 = v3 + 1;
      } else {
        l3 = ParkUpAt(sum, sumPitch, height, y, x, D);
      }
      CensusStereoWinner win;
      i16* slot = srow + static_cast<ptrdiff_t>(x) * D;
      SumSelect4<Ps>(cur + 1, l1Row + static_cast<ptrdiff_t>(x) * D, ParkAt(sum, sumPitch, y, x, D, park), l3, sums,
                     D, &win, rightCost ? rightCost + x : nullptr, rightCost ? rightIndex + x : nullptr);
      // Compact parking runs only with identical columns, where the other
      // view's winners come from the running minima and no sum is read back.
      if (park == kParkSlots) std::memcpy(slot, sums, 2 * static_cast<size_t>(D));
      i32 cf = 0;
      if (win.best != 0 && win.second != 0) cf = std::min(((win.second - win.best) * 16384) / win.best, 16384);
      const DisparityMapS16 disp = static_cast<DisparityMapS16>(16 * (dmin + D - 1 - win.index));
      rawRow[x] = disp;
      consRow[x] = disp;
      confRow[x] = static_cast<u16>(cf);
      std::swap(prev, cur);
    }

    if (rightCost) {
      // Other-view column xo gathers the candidates of reference columns s
      // at t = xo + dmin + D - 1 = s + d (so t lies in 0 .. width + D - 2).
      for (i32 xo = 0; xo < width; ++xo) {
        const i32 t = xo + dmin + D - 1;
        const i32 j = t >= 0 && t < width + D - 1 ? rightIndex[t] : 65535;
        otherRow[xo] = static_cast<DisparityMapS16>((j + dmin) * 16);
      }
    } else {
      CensusStereo_SelectRightRowS16(srow, otherRow, width, dmin, D, fullWidth, f2w, w2f);
    }
    CensusStereo_LRCheck(rawRow, otherRow, consRow, width, dmin, D, tol, occluded, mismatch, fullWidth,
                         reinterpret_cast<const u16*>(f2w), reinterpret_cast<const u16*>(w2f));
    std::swap(l3Prev, l3Cur);
  }
}

struct ColumnBandRec {
  const u8* cost;
  i32 costPitch;
  const u8* guide;
  i32 guidePitch;
  i16* sum;
  i32 sumPitch;
  i32 height;
  i32 width;
  i32 D;
  i32 p1;
  const u32* stepPenalty;
  u8* scratch;
  u8* boundary;
  i32 rowBands;
  i32 columnStart;
  i32 columnEnd;
  i32 park;
};

struct RowBandRec {
  const u8* cost;
  i32 costPitch;
  const u8* guide;
  i32 guidePitch;
  i16* sum;
  i32 sumPitch;
  DisparityMapS16* raw;
  DisparityMapS16* cons;
  DisparityMapS16* other;
  i32 dispPitch;
  u16* conf;
  i32 confPitch;
  i32 height;
  i32 width;
  i32 dmin;
  i32 D;
  i32 p1;
  const u32* stepPenalty;
  i32 tol;
  i32 fullWidth;
  const i16* f2w;
  const i16* w2f;
  u8* scratch;
  const u8* below;
  i32 rowStart;
  i32 rowEnd;
  i32 park;
};

template <VlPath P>
void ColumnBandTask(void* arg) {
  const ColumnBandRec& r = *static_cast<const ColumnBandRec*>(arg);
  VerticalPass<P>(r.cost, r.costPitch, r.guide, r.guidePitch, r.sum, r.sumPitch, r.height, r.width, r.D, r.p1,
                  r.stepPenalty, r.scratch, r.boundary, r.rowBands, r.columnStart, r.columnEnd, r.park);
}

template <VlPath P, VlPath Ps>
void RowBandTask(void* arg) {
  const RowBandRec& r = *static_cast<const RowBandRec*>(arg);
  HorizontalPass<P, Ps>(r.cost, r.costPitch, r.guide, r.guidePitch, r.sum, r.sumPitch, r.raw, r.cons, r.other,
                        r.dispPitch, r.conf, r.confPitch, r.height, r.width, r.dmin, r.D, r.p1, r.stepPenalty, r.tol,
                        r.fullWidth, r.f2w, r.w2f, r.scratch, r.below, r.rowStart, r.rowEnd, r.park);
}

// Two bands per thread (the pool's workers and the caller), never fewer
// than four, so that a thread slowed by other work leaves its second band
// to the others; one without a pool.
i32 PoolBandsOf(WorkerPool* pool) {
  if (!pool) return 1;
  return std::min<i32>(std::max<i32>(4, 2 * (1 + static_cast<i32>(WorkerPool_GetThreadCount(pool)))), VL_BAND_MAX);
}

// Scratch of m column bands over `width` columns and of m row bands.
size_t ColumnNeed(i32 width, i32 m, i32 D) {
  size_t n = 0;
  for (i32 i = 0; i < m; ++i) {
    const VlRowBand b = VlBand_Rows(width, m, i);
    n += CensusStereo_ColumnPassScratch(b.end - b.first, D);
  }
  return n;
}

// The row pass runs the path recursion and the sum with selection each on
// its own kernel's path.
template <typename Fn, template <VlPath, VlPath> class Of, VlPath P>
Fn PickSum() {
  return VlSimd_Path(VL_K_STEREO_SUM_SELECT) == VL_PATH_NEON ? Of<P, VL_PATH_NEON>::fn : Of<P, VL_PATH_C>::fn;
}

template <typename Fn, template <VlPath, VlPath> class Of>
Fn PickRowPass() {
  return VlSimd_Path(VL_K_STEREO_PATH_PIXEL) == VL_PATH_NEON ? PickSum<Fn, Of, VL_PATH_NEON>()
                                                             : PickSum<Fn, Of, VL_PATH_C>();
}

template <VlPath P, VlPath Ps>
struct RowTaskOf {
  static constexpr PoolTaskFn fn = RowBandTask<P, Ps>;
};

template <VlPath P, VlPath Ps>
struct RowPassOf {
  static constexpr decltype(&HorizontalPass<P, Ps>) fn = HorizontalPass<P, Ps>;
};

// The second minimum of a selection won at d1: the smallest sum outside
// d1 - 1 .. d1 + 1 (32767 when there is none), from the lane state of the
// vector part [0, Dv) (per lane the minimum m1, the minimum of the lane's
// other values m2 and the first index of the minimum idx) and the sums of the
// tail [Dv, D). The three left-out indexes lie in three different lanes:
// such a lane offers m2 when its minimum sits at its left-out index (the k in
// d1 - 1 .. d1 + 1 with k = lane mod 8, inside the vector part), else m1.
inline i32 SecondMinimum(simde_int16x8_t m1, simde_int16x8_t m2, simde_int16x8_t idx, i32 Dv, const i16* sum, i32 D,
                         i32 d1) {
  static const i16 kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const i32 lo = d1 - 1, hi = d1 + 1;
  i32 second = 32767;
  if (Dv > 0) {
    const simde_int16x8_t lanes = simde_vld1q_s16(kLanes);
    const simde_int16x8_t off = simde_vandq_s16(simde_vsubq_s16(lanes, simde_vdupq_n_s16(static_cast<i16>(lo))),
                                                simde_vdupq_n_s16(7));
    const simde_int16x8_t k = simde_vaddq_s16(simde_vdupq_n_s16(static_cast<i16>(lo)), off);
    const simde_uint16x8_t inside =
        simde_vandq_u16(simde_vandq_u16(simde_vcleq_s16(off, simde_vdupq_n_s16(2)),
                                        simde_vcgeq_s16(k, simde_vdupq_n_s16(0))),
                        simde_vcltq_s16(k, simde_vdupq_n_s16(static_cast<i16>(Dv))));
    const simde_uint16x8_t at = simde_vandq_u16(inside, simde_vceqq_s16(idx, k));
    second = CensusStereo_MinLanesS16(simde_vbslq_s16(at, m2, m1));
  }
  for (i32 d = Dv; d < D; ++d) {
    if (d < lo || d > hi) second = std::min(second, static_cast<i32>(sum[d]));
  }
  return second;
}

// The scalar twins' winner from the finished sums and their minimum: the
// first index holding it and the smallest sum outside it and its two
// neighbours.
inline void ScalarWinner(const i16* sum, i32 D, i32 best, CensusStereoWinner* w) {
  i32 d1 = 0;
  while (sum[d1] != best) ++d1;
  i32 second = 32767;
  for (i32 d = 0; d < d1 - 1; ++d) second = std::min(second, static_cast<i32>(sum[d]));
  for (i32 d = d1 + 2; d < D; ++d) second = std::min(second, static_cast<i32>(sum[d]));
  w->best = best;
  w->index = d1;
  w->second = second;
}

template <bool kRight>
void SumSelect4Neon(const u8* l0, const u8* l1, const u8* l2, const u8* l3, i16* sum, i32 D, CensusStereoWinner* w,
                    i16* rightCost, u16* rightIndex) {
  // As CensusStereo_SumSelect_NEON, with the other view's minima taken from
  // the sums while they are in registers.
  const i32 Dv = D & ~7;
  static const i16 kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const simde_int16x8_t eight = simde_vdupq_n_s16(8);
  const simde_int16x8_t top = simde_vdupq_n_s16(32767);
  simde_int16x8_t lane = simde_vld1q_s16(kLanes);
  simde_int16x8_t m1 = top, m2 = top, idx = simde_vdupq_n_s16(0);
  // Candidate index D - 1 - d of the other view, falling by one per lane.
  simde_int16x8_t jv = simde_vsubq_s16(simde_vdupq_n_s16(static_cast<i16>(D - 1)), lane);
  const auto chunk = [&](simde_int16x8_t t, i32 d) {
    simde_vst1q_s16(sum + d, t);
    const simde_uint16x8_t lt = simde_vcltq_s16(t, m1);
    m2 = simde_vminq_s16(m2, simde_vmaxq_s16(t, m1));
    m1 = simde_vminq_s16(m1, t);
    idx = simde_vreinterpretq_s16_u16(
        CensusStereo_SelectU16(lt, simde_vreinterpretq_u16_s16(lane), simde_vreinterpretq_u16_s16(idx)));
    lane = simde_vaddq_s16(lane, eight);
    if (kRight) {
      const simde_int16x8_t rc = simde_vld1q_s16(rightCost + d);
      const simde_int16x8_t mn = simde_vminq_s16(t, rc);
      const simde_uint16x8_t take = simde_vceqq_s16(mn, t);  // t <= rc
      simde_vst1q_s16(rightCost + d, mn);
      simde_vst1q_u16(rightIndex + d, CensusStereo_SelectU16(take, simde_vreinterpretq_u16_s16(jv),
                                                             simde_vld1q_u16(rightIndex + d)));
      jv = simde_vsubq_s16(jv, eight);
    }
  };
  // Two paths' bytes interleaved and added in pairs give their 16-bit sums:
  // one interleave and one pairwise widening add per half, both single
  // instructions on every host (8-bit values, so a pair is at most 510 and
  // the four paths at most 1020).
  const auto pairLo = [](simde_uint8x16_t p, simde_uint8x16_t q) { return simde_vpaddlq_u8(simde_vzip1q_u8(p, q)); };
  const auto pairHi = [](simde_uint8x16_t p, simde_uint8x16_t q) { return simde_vpaddlq_u8(simde_vzip2q_u8(p, q)); };
  i32 d = 0;
  for (; d + 16 <= Dv; d += 16) {
    const simde_uint8x16_t a = simde_vld1q_u8(l0 + d), b = simde_vld1q_u8(l1 + d);
    const simde_uint8x16_t c = simde_vld1q_u8(l2 + d), e = simde_vld1q_u8(l3 + d);
    chunk(simde_vreinterpretq_s16_u16(simde_vaddq_u16(pairLo(a, b), pairLo(c, e))), d);
    chunk(simde_vreinterpretq_s16_u16(simde_vaddq_u16(pairHi(a, b), pairHi(c, e))), d + 8);
  }
  if (d < Dv) {
    const simde_uint8x8_t z8 = simde_vdup_n_u8(0);
    const simde_uint8x16_t a = simde_vcombine_u8(simde_vld1_u8(l0 + d), z8);
    const simde_uint8x16_t b = simde_vcombine_u8(simde_vld1_u8(l1 + d), z8);
    const simde_uint8x16_t c = simde_vcombine_u8(simde_vld1_u8(l2 + d), z8);
    const simde_uint8x16_t e = simde_vcombine_u8(simde_vld1_u8(l3 + d), z8);
    chunk(simde_vreinterpretq_s16_u16(simde_vaddq_u16(pairLo(a, b), pairLo(c, e))), d);
  }
  i32 best = 32768, d1 = -1;
  if (Dv > 0) {
    best = CensusStereo_MinLanesS16(m1);
    const simde_uint16x8_t at = simde_vceqq_s16(m1, simde_vdupq_n_s16(static_cast<i16>(best)));
    d1 = CensusStereo_MinLanesS16(simde_vbslq_s16(at, idx, top));
  }
  for (i32 d = Dv; d < D; ++d) {
    const i32 v = l0[d] + l1[d] + l2[d] + l3[d];
    sum[d] = static_cast<i16>(v);
    if (v < best) {
      best = v;
      d1 = d;
    }
  }
  if (kRight && Dv < D) CensusStereo_RightMin_C(sum + Dv, D - Dv, rightCost + Dv, rightIndex + Dv);
  w->best = best;
  w->index = d1;
  w->second = SecondMinimum(m1, m2, idx, Dv, sum, D, d1);
}

}  // namespace

void CensusStereo_SumSelect_C(const u8* l0, const u8* l1, i16* sum, i32 D, CensusStereoWinner* w) {
  i32 best = 0;
  for (i32 d = 0; d < D; ++d) {
    const i32 v = sum[d] + l0[d] + l1[d];
    sum[d] = static_cast<i16>(v);
    if (d == 0 || v < best) best = v;
  }
  ScalarWinner(sum, D, best, w);
}

void CensusStereo_RightMin_C(const i16* sum, i32 D, i16* rightCost, u16* rightIndex) {
  for (i32 d = 0; d < D; ++d) {
    if (sum[d] <= rightCost[d]) {
      rightCost[d] = sum[d];
      rightIndex[d] = static_cast<u16>(D - 1 - d);
    }
  }
}

void CensusStereo_SumSelect4_C(const u8* l0, const u8* l1, const u8* l2, const u8* l3, i16* sum, i32 D,
                               CensusStereoWinner* w, i16* rightCost, u16* rightIndex) {
  i32 best = 0;
  for (i32 d = 0; d < D; ++d) {
    const i32 v = l2[d] + l3[d] + l0[d] + l1[d];
    sum[d] = static_cast<i16>(v);
    if (d == 0 || v < best) best = v;
  }
  ScalarWinner(sum, D, best, w);
  if (rightCost) CensusStereo_RightMin_C(sum, D, rightCost, rightIndex);
}

void CensusStereo_SumSelect4_NEON(const u8* l0, const u8* l1, const u8* l2, const u8* l3, i16* sum, i32 D,
                                  CensusStereoWinner* w, i16* rightCost, u16* rightIndex) {
  if (rightCost) {
    SumSelect4Neon<true>(l0, l1, l2, l3, sum, D, w, rightCost, rightIndex);
  } else {
    SumSelect4Neon<false>(l0, l1, l2, l3, sum, D, w, rightCost, rightIndex);
  }
}

void CensusStereo_RightMin_NEON(const i16* sum, i32 D, i16* rightCost, u16* rightIndex) {
  static const i16 kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const simde_int16x8_t eight = simde_vdupq_n_s16(8);
  // Candidate index D - 1 - d, falling by one per lane.
  simde_int16x8_t jv = simde_vsubq_s16(simde_vdupq_n_s16(static_cast<i16>(D - 1)), simde_vld1q_s16(kLanes));
  i32 d = 0;
  for (; d + 8 <= D; d += 8) {
    const simde_int16x8_t t = simde_vld1q_s16(sum + d);
    const simde_int16x8_t rc = simde_vld1q_s16(rightCost + d);
    const simde_uint16x8_t take = simde_vcleq_s16(t, rc);
    simde_vst1q_s16(rightCost + d, simde_vminq_s16(t, rc));
    simde_vst1q_u16(rightIndex + d,
                    simde_vbslq_u16(take, simde_vreinterpretq_u16_s16(jv), simde_vld1q_u16(rightIndex + d)));
    jv = simde_vsubq_s16(jv, eight);
  }
  CensusStereo_RightMin_C(sum + d, D - d, rightCost + d, rightIndex + d);
}

void CensusStereo_SumSelect_NEON(const u8* l0, const u8* l1, i16* sum, i32 D, CensusStereoWinner* w) {
  // Per lane: the running minimum, the first index that reached it (a later
  // equal value does not replace it) and the minimum of the lane's other
  // values; across lanes the smallest index among the lanes holding the
  // minimum. The second minimum leaves out the winner and its two
  // neighbours, which lie in three different lanes: such a lane offers its
  // other values' minimum when its minimum sits at the left-out index, else
  // its minimum.
  const i32 Dv = D & ~7;
  static const i16 kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const simde_int16x8_t eight = simde_vdupq_n_s16(8);
  const simde_int16x8_t top = simde_vdupq_n_s16(32767);
  simde_int16x8_t lane = simde_vld1q_s16(kLanes);
  simde_int16x8_t m1 = top, m2 = top, idx = simde_vdupq_n_s16(0);
  for (i32 d = 0; d < Dv; d += 8) {
    const simde_int16x8_t ab =
        simde_vreinterpretq_s16_u16(simde_vaddl_u8(simde_vld1_u8(l0 + d), simde_vld1_u8(l1 + d)));
    const simde_int16x8_t t = simde_vaddq_s16(simde_vld1q_s16(sum + d), ab);
    simde_vst1q_s16(sum + d, t);
    const simde_uint16x8_t lt = simde_vcltq_s16(t, m1);
    m2 = simde_vminq_s16(m2, simde_vmaxq_s16(t, m1));
    m1 = simde_vminq_s16(m1, t);
    idx = simde_vbslq_s16(lt, lane, idx);
    lane = simde_vaddq_s16(lane, eight);
  }
  i32 best = 32768, d1 = -1;
  if (Dv > 0) {
    best = CensusStereo_MinLanesS16(m1);
    const simde_uint16x8_t at = simde_vceqq_s16(m1, simde_vdupq_n_s16(static_cast<i16>(best)));
    d1 = CensusStereo_MinLanesS16(simde_vbslq_s16(at, idx, top));
  }
  for (i32 d = Dv; d < D; ++d) {
    const i32 v = sum[d] + l0[d] + l1[d];
    sum[d] = static_cast<i16>(v);
    if (v < best) {
      best = v;
      d1 = d;
    }
  }
  w->best = best;
  w->index = d1;
  w->second = SecondMinimum(m1, m2, idx, Dv, sum, D, d1);
}

size_t CensusStereo_ColumnPassScratch(i32 columns, i32 D) {
  const size_t c = columns > 0 ? static_cast<size_t>(columns) : 0;
  return Align16(2 * c * (static_cast<size_t>(D) + 2)) + Align16(4 * c);
}

size_t CensusStereo_RowPassScratch(i32 width, i32 D) {
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t vl = static_cast<size_t>(D) + 2;
  return Align16(w * static_cast<size_t>(D)) + Align16(2 * static_cast<size_t>(D)) + Align16(4 * vl) +
         2 * Align16(2 * (w + static_cast<size_t>(D))) + 2 * Align16(w * vl) + Align16(4 * w);
}

size_t CensusStereo_BoundaryBytes(i32 width, i32 D) { return BoundaryBytes(width, D); }

void CensusStereo_VerticalPathSums(const u8* cost, i32 costPitch, const u8* guide, i32 guidePitch, i16* sum,
                                   i32 sumPitch, i32 height, i32 width, i32 D, i32 p1, const u32* stepPenalty,
                                   u8* scratch, u8* boundary, i32 rowBands, i32 columnStart, i32 columnEnd,
                                   i32 park) {
  VlSimd_Pick(VL_K_STEREO_PATH_PIXEL, VerticalPass<VL_PATH_C>, VerticalPass<VL_PATH_NEON>)(
      cost, costPitch, guide, guidePitch, sum, sumPitch, height, width, D, p1, stepPenalty, scratch, boundary,
      rowBands, columnStart, columnEnd, park);
}

void CensusStereo_HorizontalSelectRows(const u8* cost, i32 costPitch, const u8* guide, i32 guidePitch, i16* sum,
                                       i32 sumPitch, DisparityMapS16* rawDisparity,
                                       DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                                       i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 height,
                                       i32 width, i32 dmin, i32 D, i32 p1, const u32* stepPenalty, i32 tolerance,
                                       i32 fullWidth, const i16* colFullToWork, const i16* colWorkToFull,
                                       u8* scratch, const u8* below, i32 rowStart, i32 rowEnd, i32 park) {
  PickRowPass<decltype(&HorizontalPass<VL_PATH_C, VL_PATH_C>), RowPassOf>()(
      cost, costPitch, guide, guidePitch, sum, sumPitch, rawDisparity, consistentDisparity, otherDisparity,
      disparityPitch, confidence, confidencePitch, height, width, dmin, D, p1, stepPenalty, tolerance, fullWidth,
      colFullToWork, colWorkToFull, scratch, below, rowStart, rowEnd, park);
}

i32 CensusStereo_FusedRowBands(WorkerPool* pool, i32 height) {
  if (height < 1) return 1;
  const i32 bands = CensusStereo_CallerProcessors() == 1 ? 1 : PoolBandsOf(pool);
  return std::min(bands, height);
}

i32 CensusStereo_FusedPathsLR(WorkerPool* pool, u8* block, size_t blockBytes, const u8* cost, i32 costPitch,
                              i16* sum, i32 sumPitch, const u8* guide, i32 guidePitch, DisparityMapS16* rawDisparity,
                              DisparityMapS16* consistentDisparity, DisparityMapS16* otherDisparity,
                              i32 disparityPitch, u16* confidence, i32 confidencePitch, i32 height, i32 width,
                              i32 dmin, i32 D, i32 p1, i32 p2, i32 tolerance, i32 fullWidth,
                              const i16* colFullToWork, const i16* colWorkToFull, i32 keepSum) {
  if (height <= 0 || width <= 0) return VL_OK;
  const bool compact = !keepSum && IdentityColumns(width, fullWidth, colFullToWork, colWorkToFull);
  // The block holds the boundary states of the row bands (kept from the
  // column pass to the row pass) and then the scratch the two passes share.
  i32 cols = std::min(PoolBandsOf(pool), width), rows = CensusStereo_FusedRowBands(pool, height);
  const size_t rowScratch = CensusStereo_RowPassScratch(width, D);
  const size_t bnd = BoundaryBytes(width, D);
  const auto need = [&](i32 c, i32 r) {
    return static_cast<size_t>(r - 1) * bnd + std::max(ColumnNeed(width, c, D), static_cast<size_t>(r) * rowScratch);
  };
  while ((cols > 1 || rows > 1) && need(cols, rows) > blockBytes) {
    if (rows > 1) --rows;
    if (cols > 1 && need(cols, rows) > blockBytes) --cols;
  }
  if (need(cols, rows) > blockBytes) return VL_NO_MEMORY;
  // The block and its layout stay those of kept sums whatever the parking,
  // so that repeated calls take the same blocks.
  const i32 park = !compact ? kParkSlots : rows > 1 ? kParkBoth : kParkCompact;

  u32 stepPenalty[256];
  CensusStereo_BuildStepPenalty(stepPenalty, p1, p2);

  u8* boundary = block;
  u8* work = block + static_cast<size_t>(rows - 1) * bnd;
  ColumnBandRec colRecs[VL_BAND_MAX];
  u8* p = work;
  for (i32 i = 0; i < cols; ++i) {
    const VlRowBand b = VlBand_Rows(width, cols, i);
    colRecs[i] = ColumnBandRec{cost, costPitch, guide,    guidePitch, sum,     sumPitch, height, width,
                               D,    p1,        stepPenalty, p,       boundary, rows,    b.first, b.end,
                               park};
    p += CensusStereo_ColumnPassScratch(b.end - b.first, D);
  }
  VlBand_Run(pool,
             VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_PATH_PIXEL, ColumnBandTask<VL_PATH_C>, ColumnBandTask<VL_PATH_NEON>),
             colRecs, cols);

  RowBandRec rowRecs[VL_BAND_MAX];
  for (i32 i = 0; i < rows; ++i) {
    const VlRowBand b = VlBand_Rows(height, rows, i);
    const u8* below = i + 1 < rows ? BoundaryOf(boundary, i + 1, width, D).vecs : nullptr;
    rowRecs[i] = RowBandRec{cost,          costPitch,     guide,       guidePitch,   sum,
                            sumPitch,      rawDisparity,  consistentDisparity,        otherDisparity,
                            disparityPitch, confidence,   confidencePitch,            height,
                            width,         dmin,          D,           p1,           stepPenalty,
                            tolerance,     fullWidth,     colFullToWork, colWorkToFull, work + i * rowScratch,
                            below,         b.first,       b.end,         park};
  }
  VlBand_Run(pool, PickRowPass<PoolTaskFn, RowTaskOf>(), rowRecs, rows);
  return VL_OK;
}
