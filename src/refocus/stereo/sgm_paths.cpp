// Semi-global path aggregation: direction kernels, sums and driver.
#include "refocus/stereo/sgm_paths.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/stereo/sgm_path_pixel.h"
#include "refocus/stereo/stereo_cost.h"

namespace {

// The call shape shared by the scalar and NEON pixel steps: prev, cur, out, cost, D, m, J, p1,
// returning the new minimum. PathHorizontal and PathVertical fetch one such pointer per kernel
// call, outside their pixel loops, so the choice of implementation is not repeated for each pixel.
template <typename T>
struct PixelFn {
  typedef i32 (*Fn)(const T*, T*, T*, const u8*, i32, i32, i32, i32);
};

// Has no general body: the two specialisations below cover the entry types u8 and i16, and another
// type would fail to link.
template <typename T>
typename PixelFn<T>::Fn ChoosePixel();
template <>
PixelFn<u8>::Fn ChoosePixel<u8>() {
  return VlSimd_Pick<PixelFn<u8>::Fn>(VL_K_STEREO_PATH_PIXEL, CensusStereo_PathPixel_C<u8>,
                                      CensusStereo_PathPixelU8_NEON);
}
template <>
PixelFn<i16>::Fn ChoosePixel<i16>() {
  return VlSimd_Pick<PixelFn<i16>::Fn>(VL_K_STEREO_PATH_PIXEL, CensusStereo_PathPixel_C<i16>,
                                       CensusStereo_PathPixelS16_NEON);
}


// Directions 0 (forward) and 1: width + 1 vectors of D + 2 entries, then
// width + 1 running minima. Direction 0 starts from vector 0, pixel x reads
// vector x and writes x + 1; direction 1 starts from vector width, pixel x
// reads x + 1 and writes x. The start vector is never written, so it stays
// zero for every row.
template <typename T>
void PathHorizontal(bool forward, const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, T* pathOut,
                    i32 outPitch, i32 height, i32 width, i32 D, i32 p1, const u32* stepPenalty, T* scratch) {
  // The cap doubles as the sentinel value. Adding P1 to it saturates back to the cap, so the
  // missing neighbours of disparities 0 and D - 1 can never undercut a real candidate.
  const i32 cap = CensusStereo_PathCap<T>::kValue;
  const size_t vl = static_cast<size_t>(D) + 2;
  T* vecs = scratch;
  // Scratch holds (width + 1) * (D + 3) entries. With width 3 and D 16 a vector has 18 entries,
  // the four vectors start at 0, 18, 36 and 54, the minima start at 72, and 76 entries are used in
  // total.
  T* mins = scratch + (static_cast<size_t>(width) + 1) * vl;
  // The sentinels are written once for the whole image, because the pixel step stores to entries
  // 1..D of cur and leaves entries 0 and D + 1 alone.
  for (i32 v = 0; v <= width; ++v) {
    vecs[v * vl] = static_cast<T>(cap);
    vecs[v * vl + D + 1] = static_cast<T>(cap);
  }
  T* start = vecs + (forward ? 0 : static_cast<size_t>(width) * vl);
  // With a zero predecessor and m = 0 the smallest candidate is 0, so the first pixel's path costs
  // equal its matching costs. Later pixels add to that the cheapest way of arriving from their
  // neighbour.
  std::fill(start + 1, start + 1 + D, static_cast<T>(0));
  mins[forward ? 0 : width] = 0;
  const typename PixelFn<T>::Fn pixel = ChoosePixel<T>();
  for (i32 y = 0; y < height; ++y) {
    const u8* g = guide + static_cast<ptrdiff_t>(y) * guidePitch;
    const u8* c = cost + static_cast<ptrdiff_t>(y) * costPitch;
    T* o = pathOut + static_cast<ptrdiff_t>(y) * outPitch;
    // Must restart at 0 on each row to match the zero start vector. A minimum carried over from
    // the previous row would be subtracted from zeros and drive the costs negative.
    i32 m = 0;
    if (forward) {
      for (i32 x = 0; x < width; ++x) {
        // At x = 0 this reads g[-1], so the guide needs a border column on the left. Its value has
        // no effect on the result: J is at least 0 there, and the zero start vector already
        // supplies the candidate 0.
        const i32 J = CensusStereo_PathJump(m, stepPenalty, g[x], g[x - 1], cap);
        // The result is stored twice: in the scratch vector, framed by sentinels for the next
        // pixel to read, and in the compact output, where pixel x owns entries x * D to x * D + D
        // - 1 with no room for sentinels.
        m = pixel(vecs + x * vl, vecs + (x + 1) * vl, o + static_cast<size_t>(x) * D, c + static_cast<size_t>(x) * D,
                  D, m, J, p1);
        mins[x + 1] = static_cast<T>(m);
      }
    } else {
      // The mirror walk: pixel width - 1 reads the start vector and, for its jump, the border
      // column g[width].
      for (i32 x = width - 1; x >= 0; --x) {
        const i32 J = CensusStereo_PathJump(m, stepPenalty, g[x], g[x + 1], cap);
        m = pixel(vecs + (x + 1) * vl, vecs + x * vl, o + static_cast<size_t>(x) * D, c + static_cast<size_t>(x) * D,
                  D, m, J, p1);
        mins[x] = static_cast<T>(m);
      }
    }
  }
}

// Directions 2 (down) and 3 (up): two rows of width vectors (previous and
// current image row, swapped after every row), then width minima. The
// predecessor of the first row is the zero row.
template <typename T>
void PathVertical(bool down, const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, T* pathOut,
                  i32 outPitch, i32 height, i32 width, i32 D, i32 p1, const u32* stepPenalty, T* scratch) {
  const i32 cap = CensusStereo_PathCap<T>::kValue;
  const size_t vl = static_cast<size_t>(D) + 2;
  // Scratch holds width * (2 * D + 5) entries: two rows of width vectors of D + 2 entries, plus
  // one minimum per column.
  const size_t rowLen = static_cast<size_t>(width) * vl;
  T* prevRow = scratch;
  T* curRow = scratch + rowLen;
  T* mins = scratch + 2 * rowLen;
  for (i32 x = 0; x < width; ++x) {
    T* a = prevRow + x * vl;
    T* b = curRow + x * vl;
    // Both rows need sentinels because they trade places after each image row. Only the first
    // predecessor row needs its path entries cleared, since the other row is filled completely
    // before the swap makes it readable.
    a[0] = a[D + 1] = b[0] = b[D + 1] = static_cast<T>(cap);
    std::fill(a + 1, a + 1 + D, static_cast<T>(0));
    mins[x] = 0;
  }
  const typename PixelFn<T>::Fn pixel = ChoosePixel<T>();
  const i32 step = down ? 1 : -1;
  for (i32 k = 0; k < height; ++k) {
    const i32 y = down ? k : height - 1 - k;
    const u8* g = guide + static_cast<ptrdiff_t>(y) * guidePitch;
    // The guide row the path comes from. For the first row visited this is row -1 going down or
    // row height going up, so the guide needs a border row on both sides. With height 5 the upward
    // path starts at y = 4 and reads row 5.
    const u8* gq = guide + static_cast<ptrdiff_t>(y - step) * guidePitch;
    const u8* c = cost + static_cast<ptrdiff_t>(y) * costPitch;
    T* o = pathOut + static_cast<ptrdiff_t>(y) * outPitch;
    for (i32 x = 0; x < width; ++x) {
      // The columns are separate paths advanced side by side in row order, so each keeps its own
      // minimum here. It must be read before the assignment below replaces it with the minimum for
      // the current row.
      const i32 m = mins[x];
      const i32 J = CensusStereo_PathJump(m, stepPenalty, g[x], gq[x], cap);
      mins[x] = static_cast<T>(pixel(prevRow + x * vl, curRow + x * vl, o + static_cast<size_t>(x) * D,
                                     c + static_cast<size_t>(x) * D, D, m, J, p1));
    }
    std::swap(prevRow, curRow);
  }
}

// ---- sums ----

template <typename TP, typename TS>
void SumRow_C(const TP* l0, const TP* l1, const TP* l2, const TP* l3, TS* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Adds in i32 and then narrows, so a total beyond the range of TS is not clamped. The caller
    // has to choose penalties and a sum type for which four path costs fit.
    out[i] = static_cast<TS>(static_cast<i32>(l0[i]) + l1[i] + l2[i] + l3[i]);
  }
}

// The lanes add modulo 256, which matches the narrowing in SumRow_C, so vector part and scalar
// tail agree. Each block is loaded before it is stored, which lets out be the same row as l0.
void SumRowU8_NEON(const u8* l0, const u8* l1, const u8* l2, const u8* l3, u8* out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const simde_uint8x16_t a = simde_vaddq_u8(simde_vld1q_u8(l0 + i), simde_vld1q_u8(l1 + i));
    const simde_uint8x16_t b = simde_vaddq_u8(simde_vld1q_u8(l2 + i), simde_vld1q_u8(l3 + i));
    simde_vst1q_u8(out + i, simde_vaddq_u8(a, b));
  }
  SumRow_C(l0 + i, l1 + i, l2 + i, l3 + i, out + i, n - i);
}

// Widens before adding: four u8 costs reach at most 4 * 255 = 1020, so the u16 lanes can be
// reinterpreted as i16 without changing a value. The low and high halves are stored in order,
// keeping entry i at out[i].
void SumRowU8ToS16_NEON(const u8* l0, const u8* l1, const u8* l2, const u8* l3, i16* out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const simde_uint8x16_t a0 = simde_vld1q_u8(l0 + i), a1 = simde_vld1q_u8(l1 + i);
    const simde_uint8x16_t a2 = simde_vld1q_u8(l2 + i), a3 = simde_vld1q_u8(l3 + i);
    const simde_uint16x8_t lo = simde_vaddq_u16(simde_vaddl_u8(simde_vget_low_u8(a0), simde_vget_low_u8(a1)),
                                                simde_vaddl_u8(simde_vget_low_u8(a2), simde_vget_low_u8(a3)));
    const simde_uint16x8_t hi = simde_vaddq_u16(simde_vaddl_u8(simde_vget_high_u8(a0), simde_vget_high_u8(a1)),
                                                simde_vaddl_u8(simde_vget_high_u8(a2), simde_vget_high_u8(a3)));
    simde_vst1q_s16(out + i, simde_vreinterpretq_s16_u16(lo));
    simde_vst1q_s16(out + i + 8, simde_vreinterpretq_s16_u16(hi));
  }
  SumRow_C(l0 + i, l1 + i, l2 + i, l3 + i, out + i, n - i);
}

// Like the u8 row, this may run with out equal to l0, which is how i16 paths are summed by
// CensusStereo_AggregatePaths.
void SumRowS16_NEON(const i16* l0, const i16* l1, const i16* l2, const i16* l3, i16* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const simde_int16x8_t a = simde_vaddq_s16(simde_vld1q_s16(l0 + i), simde_vld1q_s16(l1 + i));
    const simde_int16x8_t b = simde_vaddq_s16(simde_vld1q_s16(l2 + i), simde_vld1q_s16(l3 + i));
    simde_vst1q_s16(out + i, simde_vaddq_s16(a, b));
  }
  SumRow_C(l0 + i, l1 + i, l2 + i, l3 + i, out + i, n - i);
}

template <typename TP, typename TS>
using SumRowFn = void (*)(const TP*, const TP*, const TP*, const TP*, TS*, size_t);

// Row is a template argument because a pool task receives nothing but a void pointer. Each
// instantiation is thus a plain task function with its row adder built in.
template <typename TP, typename TS, SumRowFn<TP, TS> Row>
void SumBand(void* args) {
  const PathSumTaskArgs& a = *static_cast<const PathSumTaskArgs*>(args);
  // Entries summed per row. Padding between width * D and the pitch is neither read nor written.
  const size_t n = static_cast<size_t>(a.width) * a.disparityCount;
  const TP* L0 = static_cast<const TP*>(a.L0);
  const TP* L1 = static_cast<const TP*>(a.L1);
  const TP* L2 = static_cast<const TP*>(a.L2);
  const TP* L3 = static_cast<const TP*>(a.L3);
  TS* out = static_cast<TS*>(a.out);
  // When path 0 was aggregated straight into out, its rows lie at the pitch of out, while the
  // other paths use the path pitch. Using the path pitch here would read the wrong rows whenever
  // the two differ.
  const ptrdiff_t l0Pitch = a.L0 == a.out ? a.pitch : a.pathPitch;
  for (i32 y = a.rows.first; y < a.rows.end; ++y) {
    const TP* l0 = L0 + y * l0Pitch;
    const TP* l1 = L1 + static_cast<ptrdiff_t>(y) * a.pathPitch;
    const TP* l2 = L2 + static_cast<ptrdiff_t>(y) * a.pathPitch;
    const TP* l3 = L3 + static_cast<ptrdiff_t>(y) * a.pathPitch;
    TS* o = out + static_cast<ptrdiff_t>(y) * a.pitch;
    Row(l0, l1, l2, l3, o, n);
  }
}

// The sum task bodies of one volume type, picked once per call.
PoolTaskFn SumTaskS16() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_PATH_SUM, SumBand<i16, i16, SumRow_C<i16, i16>>,
                                 SumBand<i16, i16, SumRowS16_NEON>);
}
PoolTaskFn SumTaskU8() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_PATH_SUM, SumBand<u8, u8, SumRow_C<u8, u8>>,
                                 SumBand<u8, u8, SumRowU8_NEON>);
}
PoolTaskFn SumTaskU8ToS16() {
  return VlSimd_Pick<PoolTaskFn>(VL_K_STEREO_PATH_SUM, SumBand<u8, i16, SumRow_C<u8, i16>>,
                                 SumBand<u8, i16, SumRowU8ToS16_NEON>);
}

// Four row bands of height / 4 rows, the last to height; one band of all
// rows without a pool.
void RunSumBands(WorkerPool* pool, PoolTaskFn fn, const PathSumTaskArgs& proto) {
  VlBand_RunRows(pool, fn, proto, proto.height, pool ? 4 : 1);
}

// Must mirror the layout carved out by CensusStereo_PathStageRun: path volumes, four scratch
// areas, then the bordered guide. A change to the scratch needs of a kernel has to be made in both
// places.
size_t WorkSizeUnrounded(i32 height, i32 width, i32 D, i32 u8Paths, i32 u8Sum) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height), d = static_cast<size_t>(D);
  // Entries of scratch for two vertical and two horizontal kernels. For width 4 and D 16 that is 2
  // * (4 * 37 + 5 * 19) = 486.
  const size_t V = 2 * (w * (2 * d + 5) + (w + 1) * (d + 3));
  const size_t n = w * h * d;
  size_t bytes;
  if (u8Paths) {
    // A u8 sum lets path 0 use the output, leaving three volumes; an i16 sum cannot hold u8 paths
    // in place and needs four. Width 4, height 2 and D 16 give n = 128, so 486 + 384 + 24 = 894
    // bytes with a u8 sum and 486 + 512 + 24 = 1022 without.
    bytes = V + (u8Sum ? 3 : 4) * n;
  } else {
    // Two bytes per entry, and always three volumes, since i16 paths have the same type as their
    // sum.
    bytes = 2 * (V + 3 * n);
  }
  return bytes + (w + 2) * (h + 2);
}

// Copies the guide with a one-pixel border. The border values never reach a
// path cost (the first pixel of every path ignores its predecessor), so a
// one-row or one-column image takes a replicated border instead of the
// mirrored one, which needs two pixels.
void CopyGuide(const u8* guide, i32 guidePitch, u8* dst, i32 height, i32 width) {
  const i32 dp = width + 2;
  if (height >= 2 && width >= 2) {
    CensusStereo_PadReflect(guide, guidePitch, dst, dp, height, width, 1, 1, 1, 1);
    return;
  }
  for (i32 y = 0; y < height; ++y) {
    u8* d = dst + static_cast<ptrdiff_t>(y + 1) * dp;
    std::memcpy(d + 1, guide + static_cast<ptrdiff_t>(y) * guidePitch, static_cast<size_t>(width));
    d[0] = d[1];
    d[width + 1] = d[width];
  }
  // Copies whole bordered rows, so it must follow the loop: the corners come from the side pixels
  // set there.
  std::memcpy(dst, dst + dp, static_cast<size_t>(dp));
  std::memcpy(dst + static_cast<ptrdiff_t>(height + 1) * dp, dst + static_cast<ptrdiff_t>(height) * dp,
              static_cast<size_t>(dp));
}

}  // namespace

// ---- kernels ----

void CensusStereo_PathLeftToRightU8(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, u8* pathOut,
                                    i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32,
                                    const u32* stepPenalty, u8* scratch) {
  // The unnamed argument is where CensusStereo_PathTask passes p2. The kernels have no use for it,
  // as p2 reaches the recursion through the stepPenalty table.
  PathHorizontal<u8>(true, guide, guidePitch, cost, costPitch, pathOut, outPitch, height, width, disparityCount, p1,
                     stepPenalty, scratch);
}
void CensusStereo_PathRightToLeftU8(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, u8* pathOut,
                                    i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32,
                                    const u32* stepPenalty, u8* scratch) {
  PathHorizontal<u8>(false, guide, guidePitch, cost, costPitch, pathOut, outPitch, height, width, disparityCount, p1,
                     stepPenalty, scratch);
}
void CensusStereo_PathTopToBottomU8(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, u8* pathOut,
                                    i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32,
                                    const u32* stepPenalty, u8* scratch) {
  PathVertical<u8>(true, guide, guidePitch, cost, costPitch, pathOut, outPitch, height, width, disparityCount, p1,
                   stepPenalty, scratch);
}
void CensusStereo_PathBottomToTopU8(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, u8* pathOut,
                                    i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32,
                                    const u32* stepPenalty, u8* scratch) {
  PathVertical<u8>(false, guide, guidePitch, cost, costPitch, pathOut, outPitch, height, width, disparityCount, p1,
                   stepPenalty, scratch);
}
void CensusStereo_PathLeftToRightS16(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, i16* pathOut,
                                     i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32,
                                     const u32* stepPenalty, i16* scratch) {
  PathHorizontal<i16>(true, guide, guidePitch, cost, costPitch, pathOut, outPitch, height, width, disparityCount,
                      p1, stepPenalty, scratch);
}
void CensusStereo_PathRightToLeftS16(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, i16* pathOut,
                                     i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32,
                                     const u32* stepPenalty, i16* scratch) {
  PathHorizontal<i16>(false, guide, guidePitch, cost, costPitch, pathOut, outPitch, height, width, disparityCount,
                      p1, stepPenalty, scratch);
}
void CensusStereo_PathTopToBottomS16(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, i16* pathOut,
                                     i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32,
                                     const u32* stepPenalty, i16* scratch) {
  PathVertical<i16>(true, guide, guidePitch, cost, costPitch, pathOut, outPitch, height, width, disparityCount, p1,
                    stepPenalty, scratch);
}
void CensusStereo_PathBottomToTopS16(const u8* guide, i32 guidePitch, const u8* cost, i32 costPitch, i16* pathOut,
                                     i32 outPitch, i32 height, i32 width, i32 disparityCount, i32 p1, i32,
                                     const u32* stepPenalty, i16* scratch) {
  PathVertical<i16>(false, guide, guidePitch, cost, costPitch, pathOut, outPitch, height, width, disparityCount, p1,
                    stepPenalty, scratch);
}

// The index is the direction number r of CensusStereo_PathStageRun. The horizontal kernels must
// stay at 0 and 1, because that function gives those two the smaller horizontal scratch size.
const CensusStereo_PathKernelU8 CensusStereo_PathKernelsU8[4] = {
    CensusStereo_PathLeftToRightU8, CensusStereo_PathRightToLeftU8, CensusStereo_PathTopToBottomU8,
    CensusStereo_PathBottomToTopU8};
const CensusStereo_PathKernelS16 CensusStereo_PathKernelsS16[4] = {
    CensusStereo_PathLeftToRightS16, CensusStereo_PathRightToLeftS16, CensusStereo_PathTopToBottomS16,
    CensusStereo_PathBottomToTopS16};

// u8Paths decides both the kernel and how the untyped pathOut and scratch are read. The guide and
// the matching costs are u8 in either case.
void CensusStereo_PathTask(void* args) {
  const PathTaskArgs& a = *static_cast<const PathTaskArgs*>(args);
  if (a.u8Paths) {
    a.kernelU8(a.guide, a.guidePitch, a.cost, a.costPitch, static_cast<u8*>(a.pathOut), a.outPitch, a.height,
               a.width, a.disparityCount, a.p1, a.p2, a.stepPenalty, static_cast<u8*>(a.scratch));
  } else {
    a.kernelS16(a.guide, a.guidePitch, a.cost, a.costPitch, static_cast<i16*>(a.pathOut), a.outPitch, a.height,
                a.width, a.disparityCount, a.p1, a.p2, a.stepPenalty, static_cast<i16*>(a.scratch));
  }
}

// ---- sums ----

void CensusStereo_SumPathsS16Task(void* args) { SumTaskS16()(args); }
void CensusStereo_SumPathsU8Task(void* args) { SumTaskU8()(args); }
void CensusStereo_SumPathsU8ToS16Task(void* args) { SumTaskU8ToS16()(args); }

void CensusStereo_SumPathsS16(WorkerPool* pool, const i16* L0, const i16* L1, const i16* L2, const i16* L3,
                              i16* out, i32 pitch, i32 height, i32 width, i32 disparityCount) {
  // The four inputs share the pitch of out, so it is passed for both pitches, and L0 may be out
  // itself.
  const PathSumTaskArgs proto{{0, height}, 0, L0, L1, L2, L3, out, pitch, height, width, disparityCount, pitch};
  RunSumBands(pool, SumTaskS16(), proto);
}

// ---- driver ----

void CensusStereo_BuildStepPenalty(u32* stepPenalty, i32 p1, i32 p2) {
  // The penalty falls as the guide difference grows, so disparity jumps are cheaper across image
  // edges. With p1 = 10 and p2 = 50 the table holds 50 for differences 0 to 2, 40 for 3 to 7, 30
  // for 8 to 19 and 20 from 20 upwards.
  const i32 diff = p2 - p1;
  for (i32 g = 0; g < 256; ++g) {
    i32 v;
    if (g <= 2) {
      v = p2;
    } else if (g <= 7) {
      v = p1 + (3 * diff) / 4;
    } else if (g <= 19) {
      v = p1 + diff / 2;
    } else {
      v = p1 + diff / 4;
    }
    stepPenalty[g] = static_cast<u32>(v);
  }
}

size_t CensusStereo_AggregatePathsWorkSize(i32 height, i32 width, i32 disparityCount, i32 u8Paths, i32 u8Sum) {
  const size_t bytes = WorkSizeUnrounded(height, width, disparityCount, u8Paths, u8Sum);
  // Rounds up to a multiple of the alignment; the mask works because the alignment is a power of
  // two.
  return (bytes + (MMEM_ALIGNMENT - 1)) & ~static_cast<size_t>(MMEM_ALIGNMENT - 1);
}

// Runs the four directions and leaves their volumes unsummed. On success the caller owns
// stage->block and must keep it until the paths have been read, then free it; on VL_NO_MEMORY
// stage is left unset and there is nothing to free.
i32 CensusStereo_PathStageRun(WorkerPool* pool, MemHandle mem, const u8* guide, i32 guidePitch, const u8* cost,
                              i32 costPitch, void* out, i32 outPitch, i32 height, i32 width, i32 disparityCount,
                              i32 p1, i32 p2, i32 u8Paths, i32 u8Sum, CensusStereo_PathStage* stage) {
  const i32 D = disparityCount;
  const size_t bytes = CensusStereo_AggregatePathsWorkSize(height, width, D, u8Paths, u8Sum);
  u8* block = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!block) return VL_NO_MEMORY;
  const size_t e = u8Paths ? 1 : 2;  // bytes per path entry
  const size_t n = static_cast<size_t>(width) * height * D;
  // Path 0 can go straight to the output when path and sum entries have the same type: i16 paths
  // whatever u8Sum says, u8 paths with a u8 sum. This saves one volume.
  const bool inPlace = !u8Paths || u8Sum;
  u8* p = block;
  stage->block = block;
  stage->pathPitch = width * D;
  for (i32 r = 0; r < 4; ++r) {
    if (r == 0 && inPlace) {
      stage->L[0] = out;
      continue;
    }
    stage->L[r] = p;
    p += n * e;
  }
  void* scratch[4];
  const size_t hLen = (static_cast<size_t>(width) + 1) * (D + 3);
  const size_t vLen = static_cast<size_t>(width) * (2 * D + 5);
  for (i32 r = 0; r < 4; ++r) {
    scratch[r] = p;
    // The byte-sized guide copy comes last, so the volumes and scratch areas before it stay at
    // even offsets, as i16 entries need.
    p += (r < 2 ? hLen : vLen) * e;
  }
  u8* guideCopy = p;
  CopyGuide(guide, guidePitch, guideCopy, height, width);
  const i32 gp = width + 2;
  // Skips the border row and column, so that offsets -1 and width, and rows -1 and height, land
  // inside the copy.
  const u8* g0 = guideCopy + gp + 1;

  u32 stepPenalty[256];
  CensusStereo_BuildStepPenalty(stepPenalty, p1, p2);

  // The tasks share the guide copy, the costs and the penalty table for reading, and each writes
  // its own volume and scratch, so they need no locking or order among them. Tasks and table live
  // on this stack frame and must outlast the run below.
  PathTaskArgs tasks[4];
  for (i32 r = 0; r < 4; ++r) {
    const i32 pitch = (r == 0 && inPlace) ? outPitch : stage->pathPitch;
    tasks[r] = PathTaskArgs{r,         g0,      gp, cost,        costPitch,  stage->L[r],
                            pitch,     height,  width, D,        p1,         p2,
                            stepPenalty, scratch[r], CensusStereo_PathKernelsU8[r], CensusStereo_PathKernelsS16[r],
                            static_cast<i64>(u8Paths ? 1 : 0)};
  }
  WorkerPool_RunBands(pool, CensusStereo_PathTask, tasks, sizeof(tasks[0]), 4);
  return VL_OK;
}

// Aggregates first and sums afterwards, so with in-place paths out holds the bare costs of path 0
// until the second step adds the other three.
i32 CensusStereo_AggregatePaths(WorkerPool* pool, MemHandle mem, const u8* guide, i32 guidePitch, const u8* cost,
                                i32 costPitch, void* out, i32 outPitch, i32 height, i32 width, i32 disparityCount,
                                i32 p1, i32 p2, i32 u8Paths, i32 u8Sum) {
  CensusStereo_PathStage st;
  const i32 rc = CensusStereo_PathStageRun(pool, mem, guide, guidePitch, cost, costPitch, out, outPitch, height,
                                           width, disparityCount, p1, p2, u8Paths, u8Sum, &st);
  if (rc != VL_OK) return rc;
  const PathSumTaskArgs proto{{0, height}, 0,     st.L[0], st.L[1], st.L[2],       st.L[3],
                              out,         outPitch, height, width,   disparityCount, st.pathPitch};
  PoolTaskFn fn;
  // Must follow the same cases as inPlace in CensusStereo_PathStageRun. u8Sum matters for u8 paths
  // alone; i16 paths are summed in i16 regardless.
  if (!u8Paths) {
    fn = SumTaskS16();
  } else if (u8Sum) {
    fn = SumTaskU8();
  } else {
    fn = SumTaskU8ToS16();
  }
  RunSumBands(pool, fn, proto);
  // The block holds the path volumes that the sum bands read, so it can be released only once they
  // have finished.
  MMemFree(mem, st.block);
  return VL_OK;
}
