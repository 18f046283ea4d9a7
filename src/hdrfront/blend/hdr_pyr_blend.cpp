// Three-frame Laplacian pyramid blend in 16-bit samples of value * 16, with
// the final stretch back to 8 bits.
#include <cmath>
#include <vector>

#include "hdrfront/blend/hdr_blend.h"
#include "platform/mmem.h"

namespace {

// Every block taken for one blend; released together on every path.
class BlockList {
 public:
  explicit BlockList(MemHandle mem) : mem_(mem) {}
  // Releases in reverse order of taking. The list owns its blocks, so pass it by reference: a copy
  // would release them a second time.
  ~BlockList() {
    for (size_t i = blocks_.size(); i > 0; --i) MMemFree(mem_, blocks_[i - 1]);
  }
  // A failed allocation returns null and is not recorded, so a caller can take several blocks and
  // test them together afterwards. The memory is not cleared here and no constructors run, so T
  // has to be a plain type.
  template <typename T>
  T* Take(size_t count) {
    void* p = MMemAlloc(mem_, count * sizeof(T));
    if (p) blocks_.push_back(p);
    return static_cast<T*>(p);
  }

 private:
  MemHandle mem_;
  std::vector<void*> blocks_;
};

// Level count of the 16-bit blends from the larger side, n <- (n + 1) >> 1
// until n <= 1, then the cut; bounded so that no reduced level has a side
// below 2 (a 2:1 frame would otherwise reduce a one-row level).
i32 BlendLevels(i32 width, i32 height, i32 levelCut) {
  i32 n = width > height ? width : height;
  i32 L = 0;
  while (n > 1) {
    n = (n + 1) >> 1;
    ++L;
  }
  // A cut of 1 means a single level, not one level fewer. A larger side of 4000 halves 12 times,
  // so a cut of 3 leaves 9 levels. HdrPyramid_SafeLevels lowers the count further for narrow
  // planes: 16 x 4 counts 4 here but stops at 3, where the level is 4 x 1.
  if (levelCut == 1) {
    L = 1;
  } else if (levelCut > 1) {
    L -= levelCut;
    if (L < 1) L = 1;
  }
  if (L < 1) L = 1;
  return HdrPyramid_SafeLevels(width, height, L);
}

}  // namespace

namespace {

// Builds the x16 Gaussian, Laplacian and weight pyramids of L levels and
// collapses them into the level-0 result (*result, a block of `blocks`).
// directMiddle blends the levels between the top and level 0 on the calling
// thread with one whole-level call.
i32 BuildAndCollapse(BlockList& blocks, const u8* img0, const u8* img1, const u8* img2,
                     i32 width, i32 height, i32 pitch, const u8* w0, const u8* w1, const u8* w2,
                     i32 L, bool directMiddle, const i16** result) {

  i32* widths = blocks.Take<i32>(L);
  i32* heights = blocks.Take<i32>(L);
  i32* pitches = blocks.Take<i32>(L);
  // Ten tables of L level pointers: three each for the Gaussians, details and weights, and one for
  // the output. An entry holds no usable value until it is set below, and the detail entry of the
  // top level stays unset.
  i16** lv[10];
  for (int k = 0; k < 10; ++k) lv[k] = blocks.Take<i16*>(L);
  if (!widths || !heights || !pitches) return HDR_BLEND_ERR_MEMORY;
  for (int k = 0; k < 10; ++k)
    if (!lv[k]) return HDR_BLEND_ERR_MEMORY;
  i16** G[3] = {lv[0], lv[1], lv[2]};
  i16** D[3] = {lv[3], lv[4], lv[5]};
  i16** Wt[3] = {lv[6], lv[7], lv[8]};
  i16** Out = lv[9];

  widths[0] = width;
  heights[0] = height;
  pitches[0] = pitch;
  for (i32 l = 1; l < L; ++l) {
    widths[l] = (widths[l - 1] + 1) >> 1;
    heights[l] = (heights[l - 1] + 1) >> 1;
    pitches[l] = widths[l];
  }
  auto planeSize = [&](i32 l) { return (size_t)pitches[l] * (size_t)heights[l]; };

  // Level 0: values and weights in the x16 scale. Columns past width stay 0.
  const u8* imgs[3] = {img0, img1, img2};
  const u8* ws[3] = {w0, w1, w2};
  for (int k = 0; k < 3; ++k) {
    G[k][0] = blocks.Take<i16>(planeSize(0));
    Wt[k][0] = blocks.Take<i16>(planeSize(0));
    if (!G[k][0] || !Wt[k][0]) return HDR_BLEND_ERR_MEMORY;
  }
  Out[0] = blocks.Take<i16>(planeSize(0));
  if (!Out[0]) return HDR_BLEND_ERR_MEMORY;
  for (int k = 0; k < 3; ++k) {
    for (i32 y = 0; y < height; ++y) {
      const i64 o = (i64)y * pitch;
      for (i32 x = 0; x < pitch; ++x) {
        G[k][0][o + x] = x < width ? (i16)(imgs[k][o + x] << 4) : 0;
        Wt[k][0][o + x] = x < width ? (i16)(ws[k][o + x] << 4) : 0;
      }
    }
  }

  // The level-0 output is not needed until the collapse, and it is the largest plane, so it can
  // hold the expansion for each level in turn.
  i16* scratch = Out[0];
  for (i32 l = 1; l < L; ++l) {
    const i32 pw = widths[l - 1], ph = heights[l - 1], pp = pitches[l - 1];
    for (int k = 0; k < 3; ++k) {
      G[k][l] = blocks.Take<i16>(planeSize(l));
      D[k][l - 1] = blocks.Take<i16>(planeSize(l - 1));
      if (!G[k][l] || !D[k][l - 1]) return HDR_BLEND_ERR_MEMORY;
      // The detail is what the reduced plane loses: 1600 against an expansion of 1520 stores 80.
      // G[k][l] has to be complete before the expansion, and the next pass of l reduces it again.
      HdrPyramid_Reduce16(G[k][l - 1], pp, pw, ph, G[k][l], pitches[l]);
      HdrPyramid_Expand16(scratch, pp, pw, ph, G[k][l], pitches[l]);
      for (i32 y = 0; y < ph; ++y) {
        const i64 o = (i64)y * pp;
        // This subtraction and the addition in the collapse both work modulo 65536, so a
        // difference that wraps is undone there.
        for (i32 x = 0; x < pw; ++x)
          D[k][l - 1][o + x] = (i16)(u16)((u16)G[k][l - 1][o + x] - (u16)scratch[o + x]);
      }
    }
    for (int k = 0; k < 3; ++k) {
      Wt[k][l] = blocks.Take<i16>(planeSize(l));
      if (!Wt[k][l]) return HDR_BLEND_ERR_MEMORY;
      HdrPyramid_Reduce16(Wt[k][l - 1], pp, pw, ph, Wt[k][l], pitches[l]);
    }
    Out[l] = blocks.Take<i16>(planeSize(l));
    if (!Out[l]) return HDR_BLEND_ERR_MEMORY;
  }

  const i32 T = L - 1;
  // The top level has no detail and is mixed directly. With L = 1 this is level 0, and the whole
  // result is a plain weighted mean.
  HdrFront_RunBlendJobs8(G[0][T], G[1][T], G[2][T], Out[T], widths[T], heights[T], pitches[T],
                         Wt[0][T], Wt[1][T], Wt[2][T], pitches[T]);
  // From coarse to fine, Out[l] first holds the expanded coarser result, each frame's detail is
  // added to it in G[k][l], and the weighted mean then overwrites Out[l]. The Gaussian values in
  // G[k][l] are no longer needed by then. An expansion of 1600 with details 80, -16 and 0 under
  // equal weights gives (1680 + 1584 + 1600) / 3, stored as 1621.
  for (i32 l = L - 2; l >= 0; --l) {
    const i32 lw = widths[l], lh = heights[l], lp = pitches[l];
    HdrPyramid_Expand16(Out[l], lp, lw, lh, Out[l + 1], pitches[l + 1]);
    for (int k = 0; k < 3; ++k) {
      for (i32 y = 0; y < lh; ++y) {
        const i64 o = (i64)y * lp;
        for (i32 x = 0; x < lw; ++x)
          G[k][l][o + x] = (i16)(u16)((u16)Out[l][o + x] + (u16)D[k][l][o + x]);
      }
    }
    if (l == 0 || !directMiddle) {
      HdrFront_RunBlendJobs8(G[0][l], G[1][l], G[2][l], Out[l], lw, lh, lp, Wt[0][l], Wt[1][l],
                             Wt[2][l], lp);
    } else {
      HdrPyramid_Average3(G[0][l], G[1][l], G[2][l], Out[l], lw, lh, lp, Wt[0][l], Wt[1][l],
                          Wt[2][l], lp, nullptr);
    }
  }

  *result = Out[0];
  return HDR_BLEND_OK;
}

}  // namespace

i32 HdrPyramid_Blend(MemHandle mem, const u8* img0, const u8* img1, const u8* img2, u8* out,
                     i32 width, i32 height, i32 pitch, const u8* w0, const u8* w1, const u8* w2,
                     i32 weightPitch, i32 levelCut) {
  (void)weightPitch;  // the weight maps share the image pitch
  if (!img0 || !img1 || !img2 || !out || !w0 || !w1 || !w2) return HDR_BLEND_ERR_NULL;
  if (width <= 0 || height <= 0 || pitch < width) return HDR_BLEND_OK;
  const i32 L = BlendLevels(width, height, levelCut);
  // res points into a block owned by this list, so the list has to outlive the stretch. out is
  // first written inside HdrFront_StretchTo8, after its own allocation has succeeded.
  BlockList blocks(mem);
  const i16* res = nullptr;
  const i32 st = BuildAndCollapse(blocks, img0, img1, img2, width, height, pitch, w0, w1, w2, L,
                                  false, &res);
  if (st != HDR_BLEND_OK) return st;
  return HdrFront_StretchTo8(res, width, height, pitch, out);
}

// The 1% tails at either end set the range that maps onto 0..255; a range
// inside 0..255 is only clamped.
i32 HdrFront_StretchTo8(const i16* res, i32 width, i32 height, i32 pitch, u8* out) {
  // Needs at least one sample: an empty plane would leave vmin above vmax and give no usable bin
  // count. HdrPyramid_Blend returns earlier for empty sizes.
  i32 vmin = 0x7fffffff, vmax = -0x7fffffff;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 v = (res[o + x] + 8) >> 4;
      if (v < vmin) vmin = v;
      if (v > vmax) vmax = v;
    }
  }
  const i32 bins = vmax - vmin + 1;
  // Rounded values of 16-bit samples lie in -2048..2048, so there are at most 4097 bins. Bin b
  // counts the value vmin + b.
  u32* hist = static_cast<u32*>(MMemAlloc(0, (size_t)bins * sizeof(u32)));
  if (!hist) return HDR_BLEND_ERR_MEMORY;
  for (i32 i = 0; i < bins; ++i) hist[i] = 0;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) ++hist[((res[o + x] + 8) >> 4) - vmin];
  }
  // A plane of 1000 x 1000 has a tail of 10000, and each scan stops at the bin that takes its
  // count to 10001 or more. Below 100 samples the tail is 0 and the two end bins are used.
  const u64 tail = ((u64)width * (u64)height) / 100;
  i32 hiBin = bins - 1;
  {
    u64 run = 0;
    for (i32 b = bins - 1; b >= 0; --b) {
      run += hist[b];
      if (run > tail) {
        hiBin = b;
        break;
      }
    }
  }
  i32 loBin = 0;
  {
    u64 run = 0;
    for (i32 b = 0; b < bins; ++b) {
      if (b > hiBin) {
        loBin = 0;
        break;
      }
      run += hist[b];
      if (run > tail) {
        loBin = b;
        break;
      }
    }
  }
  MMemFree(0, hist);
  i32 lo = vmin + loBin;
  i32 hi = vmin + hiBin;
  // Keeps hi - lo at 255 or more, so the division is defined and the range can be compressed but
  // not widened. With lo = -20 and hi = 300, 140 becomes 160 * 255 / 320 = 127; with 0 and 255,
  // values inside the range pass unchanged.
  if (lo > 0) lo = 0;
  if (hi < 255) hi = 255;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 v = (res[o + x] + 8) >> 4;
      i32 s = ((v - lo) * 255) / (hi - lo);
      out[o + x] = (u8)(s < 0 ? 0 : (s > 255 ? 255 : s));
    }
  }
  return HDR_BLEND_OK;
}

namespace {

// Level count of the 8-bit blend: one plus the halvings n <- n >> 1 of the
// larger side until 1, bounded like the 16-bit blend's.
i32 Blend8Levels(i32 width, i32 height, i32 levelMode) {
  if (levelMode == 1) return 1;
  i32 n = width > height ? width : height;
  i32 L = 1;
  // The count halves rounding down while the planes round up, so 5 x 5 gives three levels with
  // sides 5, 3 and 2.
  while (n > 1) {
    n >>= 1;
    ++L;
  }
  return HdrPyramid_SafeLevels(width, height, L);
}

}  // namespace

i32 HdrPyramid_Blend8(MemHandle mem, const u8* img0, const u8* img1, const u8* img2, u8* out,
                      i32 width, i32 height, i32 pitch, const u8* w0, const u8* w1, const u8* w2,
                      i32 weightPitch, i32 levelMode, i32 contrastFlag) {
  (void)weightPitch;  // the weight maps share the image pitch
  if (!img0 || !img1 || !img2 || !out || !w0 || !w1 || !w2) return HDR_BLEND_ERR_NULL;
  if (width <= 0 || height <= 0 || pitch < width) return HDR_BLEND_OK;
  const i32 L = Blend8Levels(width, height, levelMode);

  // Every block is taken before out (the expand scratch) is written, so a
  // failure leaves out as it was.
  BlockList blocks(mem);
  i32* widths = blocks.Take<i32>(L);
  i32* heights = blocks.Take<i32>(L);
  i32* pitches = blocks.Take<i32>(L);
  u8** lv[10];
  for (int k = 0; k < 10; ++k) lv[k] = blocks.Take<u8*>(L);
  if (!widths || !heights || !pitches) return HDR_BLEND_ERR_MEMORY;
  for (int k = 0; k < 10; ++k)
    if (!lv[k]) return HDR_BLEND_ERR_MEMORY;
  u8** G[3] = {lv[0], lv[1], lv[2]};
  i8** D[3] = {reinterpret_cast<i8**>(lv[3]), reinterpret_cast<i8**>(lv[4]),
               reinterpret_cast<i8**>(lv[5])};
  u8** Wt[3] = {lv[6], lv[7], lv[8]};
  u8** Out = lv[9];
  widths[0] = width;
  heights[0] = height;
  pitches[0] = pitch;
  for (i32 l = 1; l < L; ++l) {
    widths[l] = (widths[l - 1] + 1) >> 1;
    heights[l] = (heights[l - 1] + 1) >> 1;
    pitches[l] = (widths[l] + 3) & ~3;
  }
  auto planeSize = [&](i32 l) { return (size_t)pitches[l] * (size_t)heights[l]; };
  const u8* imgs[3] = {img0, img1, img2};
  const u8* ws[3] = {w0, w1, w2};
  for (int k = 0; k < 3; ++k) {
    G[k][0] = blocks.Take<u8>(planeSize(0));
    if (!G[k][0]) return HDR_BLEND_ERR_MEMORY;
    Wt[k][0] = const_cast<u8*>(ws[k]);  // read only
  }
  // The caller's plane is both the expand scratch and the level-0 output, so it must not overlap a
  // weight map: those are read from the caller's memory until the last mean.
  Out[0] = out;
  for (i32 l = 1; l < L; ++l) {
    for (int k = 0; k < 3; ++k) {
      G[k][l] = blocks.Take<u8>(planeSize(l));
      D[k][l - 1] = blocks.Take<i8>(planeSize(l - 1));
      Wt[k][l] = blocks.Take<u8>(planeSize(l));
      if (!G[k][l] || !D[k][l - 1] || !Wt[k][l]) return HDR_BLEND_ERR_MEMORY;
    }
    Out[l] = blocks.Take<u8>(planeSize(l));
    if (!Out[l]) return HDR_BLEND_ERR_MEMORY;
  }
  u8 contrast[256];
  HdrCurve_ContrastLut256(contrast);

  // The inputs are copied before out is written: out may be one of them.
  for (int k = 0; k < 3; ++k)
    for (i32 y = 0; y < height; ++y)
      for (i32 x = 0; x < width; ++x) G[k][0][(i64)y * pitch + x] = imgs[k][(i64)y * pitch + x];
  for (i32 l = 1; l < L; ++l) {
    const i32 pw = widths[l - 1], ph = heights[l - 1], pp = pitches[l - 1];
    for (int k = 0; k < 3; ++k) {
      HdrPyramid_Reduce8(G[k][l - 1], pp, pw, ph, G[k][l], pitches[l]);
      HdrPyramid_Expand8(out, pp, pw, ph, G[k][l], pitches[l]);
      // Detail is saturated here, unlike in the 16-bit blend: 255 against an expansion of 50
      // stores 127 instead of 205, and the same base in the collapse then restores only 177.
      HdrPyramid_Detail8(D[k][l - 1], G[k][l - 1], out, pw, ph, pp);
    }
    for (int k = 0; k < 3; ++k) HdrPyramid_Reduce8(Wt[k][l - 1], pp, pw, ph, Wt[k][l], pitches[l]);
  }
  const i32 T = L - 1;
  HdrPyramid_Average3U8(G[0][T], G[1][T], G[2][T], Out[T], widths[T], heights[T], pitches[T],
                        Wt[0][T], Wt[1][T], Wt[2][T], pitches[T]);
  for (i32 l = L - 2; l >= 0; --l) {
    const i32 lw = widths[l], lh = heights[l], lp = pitches[l];
    HdrPyramid_Expand8(Out[l], lp, lw, lh, Out[l + 1], pitches[l + 1]);
    for (int k = 0; k < 3; ++k) HdrPyramid_Restore8(D[k][l], Out[l], G[k][l], lw, lh, lp);
    HdrPyramid_Average3U8(G[0][l], G[1][l], G[2][l], Out[l], lw, lh, lp, Wt[0][l], Wt[1][l],
                          Wt[2][l], lp);
  }
  if (levelMode == 0 && contrastFlag != 0) {
    for (i32 y = 0; y < height; ++y)
      for (i32 x = 0; x < width; ++x) out[(i64)y * pitch + x] = contrast[out[(i64)y * pitch + x]];
  }
  return HDR_BLEND_OK;
}

// Pyramid blend with an automatic tone curve.
namespace {

i32 ToneLevels(i32 width, i32 height, i32 levelMode) {
  i32 n = width > height ? width : height;
  if (levelMode == 1) return 1;
  // Mode 0 halves down to 1, mode 2 until 6 or less. A larger side of 4000 gives 10 levels in mode
  // 2, the top one 8 samples long. The 0 below tells the caller that the size has no level, as for
  // 1 x 1 in mode 0.
  const i32 stop = levelMode == 0 ? 1 : 6;
  if (n <= stop) return 0;
  i32 L = 0;
  while (n > stop) {
    n = (n + 1) >> 1;
    ++L;
  }
  return HdrPyramid_SafeLevels(width, height, L);
}

// A block of the process heap, released with its scope.
struct HeapBlock {
  void* p = nullptr;
  HeapBlock() = default;
  explicit HeapBlock(size_t n) : p(MMemAlloc(0, n)) {}
  ~HeapBlock() { MMemFree(0, p); }
};

}  // namespace

i32 HdrPyramid_BlendToneMapped(MemHandle mem, const u8* img0, const u8* img1, const u8* img2,
                               u16* out, i32 outPitch, i32 width, i32 height, i32 pitch,
                               const u8* w0, const u8* w1, const u8* w2, i32 weightPitch,
                               i32 levelMode, i32 unused0, i32 unused1, const i32* settings,
                               i32 unused2, const u8* mask) {
  (void)weightPitch;
  (void)unused0;
  (void)unused1;
  (void)unused2;
  if (!img0 || !img1 || !img2 || !out || !w0 || !w1 || !w2) return HDR_BLEND_ERR_NULL;
  if (width <= 0 || height <= 0 || pitch < width) return HDR_BLEND_OK;
  if (levelMode < 0 || levelMode > 2) return HDR_BLEND_ERR_NULL;
  const i32 L = ToneLevels(width, height, levelMode);
  if (L < 1) return HDR_BLEND_ERR_NULL;
  BlockList blocks(mem);
  const i16* res = nullptr;
  i32 st = BuildAndCollapse(blocks, img0, img1, img2, width, height, pitch, w0, w1, w2,
                                       L, true, &res);
  if (st != HDR_BLEND_OK) return st;

  const i64 N = (i64)width * height;
  i32 vmin = 0x7fffffff, vmax = -0x7fffffff;
  i64 count = 0, sumOut = 0, sumRef = 0;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) {
      const i32 v = (res[o + x] + 8) >> 4;
      if (v < vmin) vmin = v;
      if (v > vmax) vmax = v;
      // The mask is width x height bytes of its own (pitch width).
      if (mask && mask[(i64)y * width + x] != 0) {
        ++count;
        sumOut += res[o + x];
        sumRef += img2[o + x];
      }
    }
  }
  // A mask without a non-zero byte counts as no mask, and the brightness setting then decides.
  const bool maskUsed = count > 0;
  const i32 bins = vmax - vmin + 1;
  HeapBlock histBlock((size_t)bins * sizeof(u32));
  u32* hist = static_cast<u32*>(histBlock.p);
  if (!hist) return HDR_BLEND_ERR_MEMORY;
  for (i32 i = 0; i < bins; ++i) hist[i] = 0;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    for (i32 x = 0; x < width; ++x) ++hist[((res[o + x] + 8) >> 4) - vmin];
  }

  const i32 shadow = settings ? settings[7] : 0;
  const i32 bright = settings ? settings[8] : 0;
  const i32 highlight = settings ? settings[9] : 0;
  const i32 contrast = settings ? settings[10] : 0;
  // A setting of 0 cuts 1% at that end and 100 cuts 0.1% (divisor 1000). From -11 down the limit
  // becomes N, which no running count exceeds.
  const i64 lowDiv = 9 * shadow + 100, highDiv = 9 * highlight + 100;
  const bool useMedian = bright > 0;

  i32 med = vmin;
  if (useMedian) {
    i64 run = 0;
    for (i32 b = bins - 1; b >= 0; --b) {
      run += hist[b];
      if (run > N / 2) {
        med = vmin + b;
        break;
      }
    }
  }
  i32 hiBin = bins - 1;
  {
    const i64 hiCount = highDiv > 0 ? N / highDiv : N;
    i64 run = 0;
    for (i32 b = bins - 1; b >= 0; --b) {
      run += hist[b];
      if (run > hiCount) {
        hiBin = b;
        break;
      }
    }
  }
  i32 hi = vmin + hiBin;
  i32 lo = vmin, p1 = vmin;
  {
    const i64 loCount = lowDiv > 0 ? N / lowDiv : N;
    i64 run = 0;
    i32 b = 0;
    bool passed = false;
    for (;; ++b) {
      if (b > hiBin || b >= bins) {
        passed = true;
        break;
      }
      run += hist[b];
      if (run > loCount) break;
    }
    if (passed) {
      // 65536 lies above any possible hi, so the test hi > black fails and the curve stays the
      // identity; the later cap brings the black point down to 16.
      lo = 65536;
      p1 = vmin;
    } else {
      lo = vmin + b;
      i64 c = run + hist[b];
      if (c > N / 100) {
        p1 = lo;
      } else {
        p1 = vmin;
        for (i32 k = b + 1; k < bins && k <= hiBin; ++k) {
          c += hist[k];
          if (c > N / 100) {
            p1 = vmin + k;
            break;
          }
        }
      }
    }
  }
  // A thinner tail may pull the black point at most 8 below p1: lo = 10 and p1 = 30 give 22.
  i32 black = lo > p1 - 8 ? lo : p1 - 8;

  double f = 0.0;
  if (shadow > 0) {
    if (shadow < 50) {
      // Both forms give vmin at 50. Below that, black moves from its own value towards vmin, and
      // above it falls under vmin: 25 goes halfway and 100 gives vmin - 10.
      black = (shadow * vmin + (50 - shadow) * black) / 50;
    } else {
      black = vmin - (shadow - 50) / 5;
    }
    f = -0.002 * shadow;
    // f shifts the gamma of the median path only. lo = vmin + 5 adds 0.18 and lo = vmin + 20 takes
    // off 0.24; from vmin + 8 to vmin + 16 the shadow term stands alone.
    if (lo <= vmin + 7) {
      const double add = 0.06 * (vmin + 8 - lo);
      f += add < 0.3 ? add : 0.3;
    } else if (lo > vmin + 16) {
      const double add = 0.06 * (vmin + 16 - lo);
      f += add > -0.5 ? add : -0.5;
    }
  }

  HeapBlock curveBlock;
  const u16* curve = nullptr;
  if (maskUsed || useMedian) {
    curveBlock.p = MMemAlloc(0, 4096 * sizeof(u16));
    u16* table = static_cast<u16*>(curveBlock.p);
    // A failed allocation is not an error here: curve stays null and the output loop leaves the
    // gamma out.
    if (table) {
      float g = 1.0f;
      int pick = 0;  // 0 identity, 1 cubic toe of g, 2 linear toe of 1/g, 3 linear 2, 4 cubic 3
      if (hi > black) {
        // The same bounds that black16 and white16 apply below, set early so that the gamma is
        // measured on the range the output uses. They also keep hi - black at 240 or more.
        if (black > 16) black = 16;
        if (hi < 256) hi = 256;
        if (maskUsed) {
          const i32 m = (i32)((sumOut / count) >> 4);
          const i32 ref = (i32)(sumRef / count);
          // x^(1/g) takes the region's mean to that of img2: with black 0 and hi 256, 64 against
          // 128 gives about 2.01. A mean below black gives NaN and ends at the identity.
          g = std::log((float)(m - black) / (float)(hi - black)) / std::log((float)ref / 255.0f);
          if (g < 0.5f) pick = 3;
          else if (g > 3.0f) pick = 4;
          else pick = -1;
        } else {
          // The median aims at 0.45 of the range. A median of 64 in 0..256 gives 1.74, cut to 1.2,
          // and brightness 50 with f = 0 makes that 1.1.
          float g1 = std::log((float)(med - black) / (float)(hi - black)) / std::log(0.45f);
          if (g1 < 0.8f) g1 = 0.8f;
          if (g1 > 1.2f) g1 = 1.2f;
          g = (float)(((g1 + f) - 1.0) * bright * 0.01 + 1.0);
          pick = -1;
        }
        if (pick == -1) {
          // The builders have no value at an exponent of 1, so a g next to 1 takes the identity.
          // Both cases yield x^(1/g), which is why the linear toe gets 1 / g.
          if (g > 1.00001f) pick = 1;
          else if (g >= 0.99999f || std::isnan(g)) pick = 0;
          else pick = 2;
        }
      }
      switch (pick) {
        case 1: HdrCurve_GammaCubicToe(table, 12, g); break;
        case 2: HdrCurve_GammaLinearToe(table, 12, 1.0f / g); break;
        case 3: HdrCurve_GammaLinearToe(table, 12, 2.0f); break;
        case 4: HdrCurve_GammaCubicToe(table, 12, 3.0f); break;
        default:
          for (i32 i = 0; i < 4096; ++i) table[i] = (u16)i;
          break;
      }
      curve = table;
    }
  }

  HeapBlock sBlock(4096 * sizeof(i16));
  i16* S = static_cast<i16*>(sBlock.p);
  if (!S) return HDR_BLEND_ERR_MEMORY;
  // Contrast 100 gives 0.5, so 1024 maps to 512 and 3072 to 3584, while 0, 2048 and 4095 stay. A
  // positive setting thus darkens the lower half, the reverse of HdrCurve_ContrastLut256.
  const double c1 = 0.005 * contrast;  // c - 1
  for (i32 i = 0; i < 2048; ++i) {
    const i32 d = i - 1024 < 0 ? 1024 - i : i - 1024;
    S[i] = (i16)(i - (i32)std::trunc((1024 - d) * c1));
  }
  for (i32 i = 2048; i < 4096; ++i) {
    const i32 d = i - 3072 < 0 ? 3072 - i : i - 3072;
    S[i] = (i16)(i + (i32)std::trunc((1024 - d) * c1));
  }
  const i32 black16 = 16 * black < 256 ? 16 * black : 256;
  const i32 white16 = 16 * hi > 4095 ? 16 * hi : 4095;
  // At least 3839, since black16 is at most 256 and white16 at least 4095, so the division below
  // is defined.
  const i32 span = white16 - black16;
  for (i32 y = 0; y < height; ++y) {
    const i64 o = (i64)y * pitch;
    u16* row = reinterpret_cast<u16*>(reinterpret_cast<u8*>(out) + (i64)y * outPitch);
    for (i32 x = 0; x < width; ++x) {
      // Range first, then gamma, then contrast. The clamp keeps n an index into the 4096-entry
      // tables.
      i32 n = ((res[o + x] - black16) * 4095) / span;
      n = n < 0 ? 0 : (n > 4095 ? 4095 : n);
      row[x] = (u16)S[curve ? curve[n] : n];
    }
  }
  return HDR_BLEND_OK;
}
