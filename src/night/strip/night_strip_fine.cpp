// Fine-level fusion on 4 x 4 blocks with weight deficits, the spatial
// completion of blocks the other frames failed, and the weight map.
#include <algorithm>
#include <cstring>

#include "night/strip/night_strip.h"
#include "night/strip/night_strip_window.h"

namespace {

inline u32 AbsDiff(u8 a, u8 b) { return a > b ? a - b : b - a; }

// Accumulator of one block: weight, 16 luma sums, 8 chroma sums, deficit.
constexpr i32 kAccWords = 26;
enum { ACC_W = 0, ACC_Y = 1, ACC_C = 17, ACC_DEF = 25 };

// Luma displacements of the completion costs (d1) and values (2 d1), and
// the chroma ones in pairs and chroma rows.
constexpr i32 kD1[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {-1, 1}, {-1, 0}, {1, 1}, {0, 1}};
// Entry i serves kD1 entries 2i and 2i + 1, so the order of the two tables is tied: luma steps (1,
// -1) and (1, 0), entries 2 and 3, both use the chroma step (1, -1). The first number counts
// pairs, which is why its users double it into bytes.
constexpr i32 kDc[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
// The sixteen offsets form the ring two pixels out. Entries 2i and 2i + 1 share kPlanarC[i]:
// entries 8 and 9, (2, 0) and (2, 1), both map to (1, 0). Reordering either table alone would pair
// luma with the wrong chroma.
constexpr i32 kPlanar[16][2] = {{-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {2, -1}, {-2, 0}, {-2, -1},
                                {2, 0},   {2, 1},   {-2, 2}, {-2, 1}, {0, 2},  {-1, 2}, {2, 2},  {1, 2}};
constexpr i32 kPlanarC[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// 5 x 5 box mean, done as vertical sums into col and then horizontal sums over col, with rows and
// columns clamped at the borders. C is the number of interleaved channels, and each is averaged on
// its own. With sparse set only even rows and columns of dst are written and the rest keep their
// old content. col needs width * C entries.
template <int C>
void Smooth5(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, bool sparse, i16* col) {
  if (width < 1 || height < 1) return;
  const i32 bytes = width * C;
  for (i32 y = 0; y < height; y += sparse ? 2 : 1) {
    const u8* r[5];
    for (i32 k = 0; k < 5; ++k) {
      const i32 yy = std::min(std::max(y - 2 + k, 0), height - 1);
      r[k] = src + static_cast<i64>(yy) * srcPitch;
    }
    // Five bytes add up to at most 1275, so the column sum fits an i16.
    for (i32 i = 0; i < bytes; ++i) col[i] = static_cast<i16>(r[0][i] + r[1][i] + r[2][i] + r[3][i] + r[4][i]);
    u8* out = dst + static_cast<i64>(y) * dstPitch;
    for (i32 x = 0; x < width; x += sparse ? 2 : 1)
      for (i32 c = 0; c < C; ++c) {
        i32 s = 0;
        for (i32 k = -2; k <= 2; ++k) s += col[std::min(std::max(x + k, 0), width - 1) * C + c];
        // 655 / 16384 stands in for 1 / 25 and 8192 rounds to nearest. A flat area of 100 sums to
        // 2500, and (2500 * 655 + 8192) >> 14 gives 100 again.
        const i32 v = (s * 655 + 8192) >> 14;
        out[x * C + c] = static_cast<u8>(v > 255 ? 255 : v);
      }
  }
}

struct FineCtx {
  const ImageFrame* levels;
  const ImageFrame* smoothed;
  i32 N, ref, W, H, left, top, Wd, Hd;
  bool pairs, planar;
};

// x counts bytes in the plane. In interleaved chroma an even luma x is also the byte offset of its
// pair, so callers pass x unchanged there, and x / 2 for planar chroma.
inline u8* At(const ImageFrame* im, i32 plane, i32 y, i32 x) {
  return im->pu8Plane[plane] + static_cast<i64>(y) * im->iPitch[plane] + x;
}

}  // namespace

void NightStrip_SmoothLuma5(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch, bool sparse,
                            i16* colSums) {
  Smooth5<1>(src, width, height, srcPitch, dst, dstPitch, sparse, colSums);
}

void NightStrip_SmoothChroma5(const u8* src, i32 pairs, i32 rows, i32 srcPitch, u8* dst, i32 dstPitch, bool sparse,
                              i16* colSums) {
  Smooth5<2>(src, pairs, rows, srcPitch, dst, dstPitch, sparse, colSums);
}

// Scales a block's weight deficit into the strength handed to NightStrip_CompleteAdd: a deficit of
// 100 becomes 250 when guided and 60 for a smoothSel of 4 or less.
f64 NightStrip_CompletionFactor(i32 smoothSel, bool guided) {
  if (guided) return 2.5;
  if (smoothSel <= 4) return 0.6;
  if (smoothSel <= 6) return 0.8;
  if (smoothSel == 7) return 1.0;
  return 1.2;
}

// Compares the 4 x 4 block with itself displaced by one step, each pixel difference capped at 30
// so that one strong edge cannot dominate; the sum is at most 480. The candidate number sits in
// the low 8 bits: cost 37 for candidate 3 is stored as 37 * 256 + 3 = 9475.
void NightStrip_CompleteCostNV(const u8* sLuma, const u8* sChroma, i32 lumaPitch, i32 chromaPitch, i32 candidate,
                               u32* lumaCost, u32* chromaCost, i32 withChroma) {
  const i32 dx = kD1[candidate][0], dy = kD1[candidate][1];
  u32 c = 0;
  for (i32 r = 0; r < 4; ++r) {
    const u8* p = sLuma + static_cast<i64>(r) * lumaPitch;
    const u8* q = p + static_cast<i64>(dy) * lumaPitch + dx;
    for (i32 x = 0; x < 4; ++x) c += std::min<u32>(AbsDiff(p[x], q[x]), 30);
  }
  *lumaCost = (c << 8) | static_cast<u32>(candidate);
  // Two neighbouring candidates share one chroma cost, so callers ask for it on even candidates
  // only. Without withChroma the slot is left untouched and keeps the value of the even one.
  if (withChroma) {
    const i32 i = candidate >> 1;
    const i32 cdx = 2 * kDc[i][0], cdy = kDc[i][1];
    u32 cc = 0;
    for (i32 r = 0; r < 2; ++r) {
      const u8* p = sChroma + static_cast<i64>(r) * chromaPitch;
      const u8* q = p + static_cast<i64>(cdy) * chromaPitch + cdx;
      for (i32 x = 0; x < 4; ++x) cc += AbsDiff(p[x], q[x]);
    }
    *chromaCost = cc;
  }
}

void NightStrip_CompleteCostsNV(const u8* sLuma, const u8* sChroma, i32 lumaPitch, i32 chromaPitch, u32* lumaCosts,
                                u32* chromaCosts) {
  // Two adjacent blocks: eight luma and four chroma costs each.
  for (i32 b = 0; b < 2; ++b)
    for (i32 k = 0; k < 8; ++k)
      NightStrip_CompleteCostNV(sLuma + 4 * b, sChroma + 4 * b, lumaPitch, chromaPitch, k, &lumaCosts[8 * b + k],
                                &chromaCosts[4 * b + (k >> 1)], (k & 1) == 0);
}

// Adds the reference's own displaced pixels to a block's accumulator, each of the eight candidates
// weighted by 1 << e, where e comes from its costs. The total weight added is limited to about
// strength; zero or negative strength adds nothing.
void NightStrip_CompleteAdd(const u8* rLuma, const u8* rChroma, i32 lumaPitch, i32 chromaPitch, const u32* lumaCosts,
                            const u32* chromaCosts, u32* acc, const u32* lumaTable, const u32* chromaTable,
                            i32 strength) {
  u32 W = 0, sums[24] = {0};
  for (i32 k = 0; k < 8; ++k) {
    const u32 c = lumaCosts[k] >> 8;
    const u32 cc = chromaCosts[k >> 1];
    const u32 a = std::min<u32>((c * 25) >> 4, 2500), b = std::min<u32>((cc * 50) >> 3, 2500);
    // The smaller of the two exponents wins, so a candidate needs both luma and chroma to match to
    // get a high weight.
    const u32 e = std::min(lumaTable[a], chromaTable[b]);
    const i32 dx = 2 * kD1[k][0], dy = 2 * kD1[k][1];
    for (i32 r = 0; r < 4; ++r) {
      const u8* p = rLuma + static_cast<i64>(r + dy) * lumaPitch + dx;
      for (i32 x = 0; x < 4; ++x) sums[4 * r + x] += static_cast<u32>(p[x]) << e;
    }
    const i32 i = k >> 1;
    const i32 cdx = 2 * kDc[i][0], cdy = kDc[i][1];
    for (i32 r = 0; r < 2; ++r) {
      const u8* p = rChroma + static_cast<i64>(r + cdy) * chromaPitch + cdx;
      for (i32 x = 0; x < 4; ++x) sums[16 + 4 * r + x] += static_cast<u32>(p[x]) << e;
    }
    W += 1u << e;
  }
  const u32 D = strength > 0 ? static_cast<u32>(strength) : 0;
  if (W <= D) {
    acc[ACC_W] += W;
    for (i32 i = 0; i < 24; ++i) acc[ACC_Y + i] += sums[i];
    return;
  }
  // Here W is larger than D, so the division cannot be by zero. With D = 60 and W = 240, r is 256,
  // w2 becomes 60 and every sum shrinks to a quarter, which keeps the mean value.
  const u64 r = (static_cast<u64>(D) * 1024) / W;
  const u64 w2 = (512 + r * W) >> 10;
  acc[ACC_W] += static_cast<u32>(w2);
  // Weight and sums are rounded separately, so a sum could end up slightly above 255 per unit of
  // weight; the cap at 255 * w2 prevents that.
  for (i32 i = 0; i < 24; ++i) acc[ACC_Y + i] += static_cast<u32>(std::min<u64>(255 * w2, (512 + sums[i] * r) >> 10));
}

// Gives sixteen luma costs and eight costs for each chroma plane, all measured on the picture
// passed in. Both chroma planes are read with the one chromaPitch, so they must share it.
void NightStrip_CompleteCostPlanar(const u8* rLuma, const u8* rU, const u8* rV, i32 lumaPitch, i32 chromaPitch,
                                   u32* lumaCosts, u32* uCosts, u32* vCosts) {
  for (i32 k = 0; k < 16; ++k) {
    const i32 dx = kPlanar[k][0], dy = kPlanar[k][1];
    u32 c = 0;
    for (i32 r = 0; r < 4; ++r) {
      const u8* p = rLuma + static_cast<i64>(r) * lumaPitch;
      const u8* q = p + static_cast<i64>(dy) * lumaPitch + dx;
      for (i32 x = 0; x < 4; ++x) c += std::min<u32>(AbsDiff(p[x], q[x]), 30);
    }
    // With the index in the low 8 bits a plain sort orders by cost, equal costs fall to the lower
    // index, and the caller gets the index back with & 255.
    lumaCosts[k] = c * 256 + static_cast<u32>(k);
  }
  for (i32 i = 0; i < 8; ++i) {
    const i32 dx = kPlanarC[i][0], dy = kPlanarC[i][1];
    u32 cu = 0, cv = 0;
    for (i32 r = 0; r < 2; ++r)
      for (i32 x = 0; x < 2; ++x) {
        const i64 o = static_cast<i64>(r) * chromaPitch + x, od = o + static_cast<i64>(dy) * chromaPitch + dx;
        cu += AbsDiff(rU[o], rU[od]);
        cv += AbsDiff(rV[o], rV[od]);
      }
    uCosts[i] = cu;
    vCosts[i] = cv;
  }
}

// Unpacks one level's table entry into the arguments of NightStrip_FuseFine. The first luma table
// and the first chroma table of the entry are used.
i32 NightStrip_FuseFineEntry(const ImageFrame* levels, ImageFrame* dst, const ImageFrame* smoothed,
                             const ImageFrame* guideA, NightStripWork* work, i32 overlapPixels,
                             const NightWeightTables* entry, i32 ref, i32 level, i32 N, const i32* overlaps,
                             const ImageFrame* guideB, i32 final) {
  (void)overlapPixels;
  return NightStrip_FuseFine(levels, dst, smoothed, guideA, work, N, entry->luma[0], entry->chroma[0], entry->recip,
                             ref, level, overlaps, entry->window, guideB, final);
}

// Smooths all frames, then feeds rows of block differences against the reference into one sliding
// window per other frame. Once w rows are in, emit turns the centre row into weights, sums,
// completion, map and output. The levels include the overlaps and dst does not, so dst row 0 is
// level row top. Too small work buffers return VL_NO_MEMORY before any pixel is written.
i32 NightStrip_FuseFine(const ImageFrame* levels, ImageFrame* dst, const ImageFrame* smoothed,
                        const ImageFrame* guideA, NightStripWork* work, i32 N, const u32* lumaTable,
                        const u32* chromaTable, const u32* recip, i32 ref, i32 level, const i32* overlaps, i32 w,
                        const ImageFrame* guideB, i32 final) {
  NightFuseWork* fw = &work->fuse;
  const i32 left = overlaps[0], right = overlaps[1], top = overlaps[2], bottom = overlaps[3];
  const i32 Wd = dst->iWidth, Hd = dst->iHeight;
  const i32 nb = (Wd + 16) / 4;
  const i32 W = levels[ref].iWidth, H = levels[ref].iHeight;
  const i32 nbReal = W / 4;
  // Two extra blocks on either side let the widest window, w = 5, be centred on the first and last
  // real block.
  const i32 ext = nbReal + 4;
  // Rounds up so a partial last block is counted: Wd = 130 gives 33 blocks, the last one writing
  // only two columns.
  const i32 nbOut = (Wd + 3) / 4;
  if (fw->capacity <= nb || fw->accBytes < (nb + 1) * 25 * 4 || ext + 1 > fw->capacity ||
      fw->accBytes < (nbOut + 1) * kAccWords * 4)
    return VL_NO_MEMORY;
  if (w != 1 && w != 3 && w != 5) w = 1;
  const u32 f = levels[ref].uPixFmt;
  const bool pairs = f == PIXFMT_NV12 || f == PIXFMT_NV21;
  const bool planar = f == PIXFMT_I420;
  for (i32 i = 0; i < N; ++i) {
    // The other frames are read at even rows and columns only, so sparse smoothing is enough. The
    // reference needs every pixel because the completion costs compare it with odd displacements.
    // Planar chroma is also sampled at odd positions and is smoothed in full.
    const bool sparse = i != ref;
    const ImageFrame* l = &levels[i];
    const ImageFrame* s = &smoothed[i];
    NightStrip_SmoothLuma5(l->pu8Plane[0], W, H, l->iPitch[0], s->pu8Plane[0], s->iPitch[0], sparse, work->rowScratch);
    if (pairs)
      NightStrip_SmoothChroma5(l->pu8Plane[1], W / 2, H / 2, l->iPitch[1], s->pu8Plane[1], s->iPitch[1], sparse,
                               work->rowScratch);
    else if (planar)
      for (i32 p = 1; p <= 2; ++p)
        NightStrip_SmoothLuma5(l->pu8Plane[p], W / 2, H / 2, l->iPitch[p], s->pu8Plane[p], s->iPitch[p], false,
                               work->rowScratch);
  }
  NightWindowSums sums[NIGHT_MAX_FRAMES];
  for (i32 i = 0; i < N; ++i)
    if (i != ref) NightWindow_Init(&sums[i], fw->rings[i], fw->vsums[i], fw->capacity, ext, w);
  const ImageFrame* sr = &smoothed[ref];
  const ImageFrame* ir = &levels[ref];
  // Enters one row of block differences for frame i, channel d = 0 being luma and 1 and 2 chroma.
  // A virtual row never reads pixels, so its blockRow does not matter.
  auto pushRow = [&](i32 i, i32 blockRow, bool isVirtual) {
    const ImageFrame* s = &smoothed[i];
    const i32 y = 4 * blockRow, cy = 2 * blockRow;
    NightWindow_Push(&sums[i], [&](i32 d, i32 e) -> u32 {
      const i32 j = e - 2;
      // The largest value each channel can have: 255 for luma, 510 for the doubled chroma. Blocks
      // beyond a side without overlap count as full mismatch, those beyond a side with overlap as
      // none.
      const u32 big = d == 0 ? 255u : 510u;
      if (j < 0) return left == 0 ? big : 0u;
      if (j >= nbReal) return right == 0 ? big : 0u;
      if (isVirtual) return big;
      if (d == 0) {
        const i32 x = 4 * j;
        u32 m = AbsDiff(*At(s, 0, y, x), *At(sr, 0, y, x));
        m = std::max(m, AbsDiff(*At(s, 0, y, x + 2), *At(sr, 0, y, x + 2)));
        m = std::max(m, AbsDiff(*At(s, 0, y + 2, x), *At(sr, 0, y + 2, x)));
        return std::max(m, AbsDiff(*At(s, 0, y + 2, x + 2), *At(sr, 0, y + 2, x + 2)));
      }
      if (pairs) return 2 * AbsDiff(*At(s, 1, cy, 4 * j + d - 1), *At(sr, 1, cy, 4 * j + d - 1));
      if (planar)
        return 2 * std::max(AbsDiff(*At(s, d, cy, 2 * j), *At(sr, d, cy, 2 * j)),
                            AbsDiff(*At(s, d, cy + 1, 2 * j + 1), *At(sr, d, cy + 1, 2 * j + 1)));
      return 0u;
    });
  };
  // The last table index for this window size. With w = 3 it is 2303, which a luma sum of at most
  // 9 * 255 = 2295 never reaches, while chroma can reach 4590 and is clamped.
  const i32 tableMax = w * w * 256 - 1;
  u32* acc = fw->acc;
  const bool completion = work->completionOn != 0;
  const bool haveB = guideB && guideB->pu8Plane[0] && N > 1;
  const bool haveA = guideA && guideA->pu8Plane[0];
  const f64 factor = NightStrip_CompletionFactor(work->smoothSel, false);
  // Blocks of the moved last tile that its neighbour writes (level 0 only).
  // A pad that is not a multiple of 4 leaves its last partial block to this
  // tile, so no column is left unwritten.
  const i32 skipBlocks = (level == 0 && work->colPad > 0) ? (work->colPad >> 2) : 0;
  const i32 rowPad = level == 0 ? work->rowPad : 0;
  // Produces the output rows of one block row, given in level coordinates; rows that lie in the
  // top overlap or below the tile are dropped. acc holds only this row and is cleared again for
  // each one.
  auto emit = [&](i32 centreRow) {
    const i32 dy = centreRow - top;
    if (dy < 0 || dy >= Hd) return;
    const i32 cRow = centreRow / 2;
    // 1. Frames other than the reference.
    bool firstFrame = true;
    for (i32 i = 0; i < N; ++i) {
      if (i == ref) continue;
      const ImageFrame* fi = &levels[i];
      for (i32 k = 0; k < nbOut; ++k) {
        u32* a = acc + static_cast<size_t>(k) * kAccWords;
        const i32 c = k + left / 4 + 2;
        const u32 SY = std::min<u32>(NightWindow_Sum(&sums[i], 0, c), tableMax);
        // Chroma sums reach w w 510; past the table's w w 256 entries they
        // count as its largest mismatch.
        const u32 SU = std::min<u32>(NightWindow_Sum(&sums[i], 1, c), tableMax);
        const u32 SV = std::min<u32>(NightWindow_Sum(&sums[i], 2, c), tableMax);
        const u32 e = std::min(lumaTable[SY], std::min(chromaTable[SU], chromaTable[SV]));
        const u32 wt = 1u << e;
        if (firstFrame) std::memset(a, 0, sizeof(u32) * kAccWords);
        a[ACC_W] += wt;
        // A frame whose weight is under 64 adds the shortfall: e = 4 gives weight 16 and deficit
        // 48.
        if (wt < 64) a[ACC_DEF] += 64 - wt;
        const i32 x = left + 4 * k;
        for (i32 r = 0; r < 4; ++r) {
          const u8* p = At(fi, 0, centreRow + r, x);
          for (i32 q = 0; q < 4; ++q) a[ACC_Y + 4 * r + q] += static_cast<u32>(p[q]) << e;
        }
        if (final) {
          if (pairs) {
            for (i32 r = 0; r < 2; ++r) {
              const u8* p = At(fi, 1, cRow + r, x);
              for (i32 q = 0; q < 4; ++q) a[ACC_C + 4 * r + q] += static_cast<u32>(p[q]) << e;
            }
          } else if (planar) {
            for (i32 pl = 0; pl < 2; ++pl)
              for (i32 r = 0; r < 2; ++r) {
                const u8* p = At(fi, 1 + pl, cRow + r, x / 2);
                for (i32 q = 0; q < 2; ++q) a[ACC_C + 4 * pl + 2 * r + q] += static_cast<u32>(p[q]) << e;
              }
          }
        }
      }
      firstFrame = false;
    }
    // With no frame besides the reference the loop above cleared nothing, and the steps below
    // would read the sums of an earlier row.
    if (firstFrame) std::memset(acc, 0, sizeof(u32) * kAccWords * static_cast<size_t>(nbOut));
    // 2. Spatial completion.
    if (completion && pairs) {
      for (i32 k = 0; k < nbOut;) {
        const bool pair = k + 1 < nbOut && 4 * (k + 1) + 4 <= Wd;
        const i32 cnt = pair ? 2 : 1;
        bool any = false;
        // One frame's deficit is at most 63, so completion starts only when at least two frames
        // fall short in the same block. Either block of a pair triggers it for both.
        for (i32 b = 0; b < cnt; ++b) any |= acc[static_cast<size_t>(k + b) * kAccWords + ACC_DEF] >= 64;
        if (any) {
          // The guide is sampled at the top left pixel of the first block, and the answer holds
          // for the whole pair.
          const bool guided = haveA && *At(guideA, 0, dy, 4 * k) == 128;
          const f64 fac = guided ? 2.5 : factor;
          for (i32 b = 0; b < cnt; ++b) {
            u32* a = acc + static_cast<size_t>(k + b) * kAccWords;
            const i32 Dp = static_cast<i32>(static_cast<f64>(a[ACC_DEF]) * fac);
            a[ACC_DEF] = static_cast<u32>(Dp);
            const i32 x = left + 4 * (k + b);
            u32 lc[8], cc[4];
            for (i32 cand = 0; cand < 8; ++cand)
              NightStrip_CompleteCostNV(At(sr, 0, centreRow, x), At(sr, 1, cRow, x), sr->iPitch[0], sr->iPitch[1],
                                        cand, &lc[cand], &cc[cand >> 1], (cand & 1) == 0);
            NightStrip_CompleteAdd(At(ir, 0, centreRow, x), At(ir, 1, cRow, x), ir->iPitch[0], ir->iPitch[1], lc, cc,
                                   a, lumaTable, chromaTable, Dp);
          }
        }
        k += cnt;
      }
    } else if (completion && planar) {
      for (i32 k = 0; k < nbOut; ++k) {
        u32* a = acc + static_cast<size_t>(k) * kAccWords;
        const i32 x = left + 4 * k;
        u32 lc[16], uc[8], vc[8];
        NightStrip_CompleteCostPlanar(At(ir, 0, centreRow, x), At(ir, 1, cRow, x / 2), At(ir, 2, cRow, x / 2),
                                      ir->iPitch[0], ir->iPitch[1], lc, uc, vc);
        // Only the four cheapest candidates are used. Unlike the interleaved branch, this one runs
        // on each block whatever its deficit is.
        std::sort(lc, lc + 16);
        for (i32 t = 0; t < 4; ++t) {
          const i32 cand = static_cast<i32>(lc[t] & 255);
          const u32 c = lc[t] >> 8;
          const i32 pi = cand >> 1;
          const u32 ai = std::min<u32>(3 * ((c * 25) >> 4) / 2, 2500);
          const u32 bi = std::min<u32>(((uc[pi] + vc[pi]) * 50) >> 3, 2500);
          // The floor of 4 keeps the shift from going negative after the subtraction: e is at
          // least 2 with fewer than three frames (weight 4) and at least 3 otherwise (weight 8).
          const i32 e = std::max<i32>(static_cast<i32>(std::min(lumaTable[ai], chromaTable[bi])), 4) - (N < 3 ? 2 : 1);
          const i32 dx = kPlanar[cand][0], dyy = kPlanar[cand][1];
          for (i32 r = 0; r < 4; ++r) {
            const u8* p = At(ir, 0, centreRow + r + dyy, x + dx);
            for (i32 q = 0; q < 4; ++q) a[ACC_Y + 4 * r + q] += static_cast<u32>(p[q]) << e;
          }
          const i32 cdx = kPlanarC[pi][0], cdy = kPlanarC[pi][1];
          for (i32 pl = 0; pl < 2; ++pl)
            for (i32 r = 0; r < 2; ++r) {
              const u8* p = At(ir, 1 + pl, cRow + r + cdy, x / 2 + cdx);
              for (i32 q = 0; q < 2; ++q) a[ACC_C + 4 * pl + 2 * r + q] += static_cast<u32>(p[q]) << e;
            }
          a[ACC_W] += 1u << e;
        }
      }
    }
    // Skips block rows that end before the pad does. With rowPad = 10 the rows at dy 0 and 4 are
    // skipped and the one at 8 is written, as it holds the first rows past the pad.
    const bool skipRow = rowPad > 0 && dy + 4 < rowPad;
    // 3. Mean frame weight per block.
    if (haveB && !skipRow) {
      for (i32 k = skipBlocks; k < nbOut; ++k) {
        // haveB requires N > 1, so the divisor is not zero. Mean weights 1 to 256 are stored as 0
        // to 255 and 0 stays 0; a larger mean leaves the map's pixels as they were.
        const u32 m = acc[static_cast<size_t>(k) * kAccWords + ACC_W] / static_cast<u32>(N - 1);
        if (m > 256) continue;
        const u8 v = static_cast<u8>(m == 0 ? 0 : m - 1);
        for (i32 r = 0; r < 4 && dy + r < Hd; ++r)
          for (i32 q = 0; q < 4 && 4 * k + q < Wd; ++q)
            guideB->pu8Plane[0][static_cast<i64>(dy + r) * guideB->iPitch[0] + 4 * k + q] = v;
      }
    }
    if (skipRow) return;
    // 4. Output: the reference's value at weight 256 plus the sums.
    for (i32 k = skipBlocks; k < nbOut; ++k) {
      const u32* a = acc + static_cast<size_t>(k) * kAccWords;
      u32 wi = a[ACC_W] + 256;
      if (wi >= NIGHT_RECIP_ENTRIES) wi = NIGHT_RECIP_ENTRIES - 1;
      const u64 R = recip[wi];
      const i32 x = left + 4 * k;
      auto norm = [R](u32 v, u32 s) {
        // 2097152 is half of 1 << 22, so recip has to hold about 4194304 / wi for this to be a
        // rounded weighted mean. With no added weight wi is 256, R is 16384 and a value of 100
        // comes back as 100. The product needs 64 bits.
        const u64 t = ((static_cast<u64>(v) << 8) + s) * R + 2097152;
        const u64 o = t >> 22;
        return static_cast<u8>(o > 255 ? 255 : o);
      };
      for (i32 r = 0; r < 4 && dy + r < Hd; ++r) {
        const u8* v = At(ir, 0, centreRow + r, x);
        u8* o = At(dst, 0, dy + r, 4 * k);
        for (i32 q = 0; q < 4 && 4 * k + q < Wd; ++q) o[q] = norm(v[q], a[ACC_Y + 4 * r + q]);
      }
      if (!final) continue;
      const i32 dcy = dy / 2;
      if (pairs) {
        for (i32 r = 0; r < 2 && 2 * (dcy + r) < Hd; ++r) {
          const u8* v = At(ir, 1, cRow + r, x);
          u8* o = At(dst, 1, dcy + r, 4 * k);
          for (i32 q = 0; q < 4 && 4 * k + q < Wd; ++q) o[q] = norm(v[q], a[ACC_C + 4 * r + q]);
        }
      } else if (planar) {
        for (i32 pl = 0; pl < 2; ++pl)
          for (i32 r = 0; r < 2 && 2 * (dcy + r) < Hd; ++r) {
            const u8* v = At(ir, 1 + pl, cRow + r, x / 2);
            u8* o = At(dst, 1 + pl, dcy + r, 2 * k);
            for (i32 q = 0; q < 2 && 2 * (2 * k + q) < Wd; ++q) o[q] = norm(v[q], a[ACC_C + 4 * pl + 2 * r + q]);
          }
      }
    }
  };
  // Output trails input by half a window: a row can be emitted only after half more rows have been
  // pushed.
  const i32 half = w / 2;
  i32 entered = 0;
  auto pushAll = [&](i32 blockRow, bool v) {
    for (i32 i = 0; i < N; ++i)
      if (i != ref) pushRow(i, blockRow, v);
    ++entered;
  };
  // Without a top overlap, virtual rows fill the upper half of the first window. For w = 3 one
  // virtual row plus the rows at y 0 and 4 make the window full, and row 0 is emitted.
  if (top == 0)
    for (i32 v = 0; v < half; ++v) pushAll(0, true);
  // A window of 3 needs just one block row of context, so half of the overlap is enough. With top
  // = 8 the pushes start at y = 4, and the first emit, at y = 12, is centred on row 8.
  const i32 firstRow = w == 3 ? top / 2 : 0;
  const i32 endRow = w == 3 ? H - bottom / 2 : H;
  i32 y = firstRow & ~3;
  for (; y < endRow && y + 3 < H; y += 4) {
    pushAll(y / 4, false);
    if (entered >= w) emit(y - 4 * half);
  }
  // At a side without overlap, virtual rows push the remaining centre rows through until the last
  // output row has been emitted.
  if (bottom == 0)
    for (; y - 4 * half - top < Hd; y += 4) {
      pushAll(0, true);
      if (entered >= w) emit(y - 4 * half);
    }
  return VL_OK;
}
