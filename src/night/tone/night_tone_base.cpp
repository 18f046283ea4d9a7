// Base layer of the tone stage: half-resolution block planes and the
// pyramid smoothing that turns them into a wide, smoothly decaying level.
#include <math.h>
#include <string.h>

#include "common/vl_bands.h"
#include "night/tone/night_tone.h"
#include "night/tone/night_tone_util.h"
#include "platform/mmem.h"

namespace {

// Elements a pyramid level's header takes in the work area.
constexpr i64 kHeaderElems = 20;
// Size of the level arrays the callers keep on the stack. BuildPyramid reports a pyramid that
// would need more levels as a failure, never as a shortened one.
constexpr i32 kMaxLevels = 40;

// One plane of the pyramid, rows back to back with a stride of w. Level 0 is the caller's own
// plane; the data of later levels points into the work area, so nothing here is freed.
struct Level {
  i16* data;
  i64 w;
  i64 h;
};

// Carves levels 1.. of the pyramid of `base` from the work area. A level
// takes (w * h + 23) & ~3 elements, its header included; `reserve` elements
// stand for the header of level 0. Returns the level count (level 0
// included), or 0 when a level does not fit.
i32 BuildPyramid(WorkerPool* pool, Level* lv, i16* work, u32 capacity, i64 reserve) {
  i32 n = 1;
  // A plane with a side below 2 cannot be halved. The count is then 1, the callers' blend loops do
  // not run, and this is not a failure.
  if (lv[0].w < 2 || lv[0].h < 2) return n;
  i64 used = reserve;
  // A 9 x 5 plane gives 5 x 3, 3 x 2 and 2 x 1, so four levels: the last source was only 2 high,
  // which ends the loop. Only sources of at least 3 x 3 lead to another round, so no source
  // narrower than 2 reaches NightTone_ReducePlane, which would return without writing.
  for (;;) {
    const Level& src = lv[n - 1];
    Level dst;
    dst.w = (src.w + 1) >> 1;
    dst.h = (src.h + 1) >> 1;
    // 20 header elements plus the plane rounded up to a multiple of 4. A 5 x 3 level needs (15 +
    // 23) & ~3 = 36, that is 20 + 16.
    const i64 need = (dst.w * dst.h + 23) & ~static_cast<i64>(3);
    // Checked before anything of this level is written, so the work area is never overrun. Levels
    // already carved stay there, but the caller gets 0 and must drop them.
    if (used + need > static_cast<i64>(capacity) || n >= kMaxLevels) return 0;
    dst.data = work + used + kHeaderElems;
    used += need;
    NightTone_ReducePlane(pool, src.data, src.h, src.w, dst.data, dst.h, dst.w);
    lv[n++] = dst;
    // The new level is reduced in turn only when its source was at least 3 x 3.
    if (src.w < 3 || src.h < 3) break;
  }
  return n;
}

// Weights 1, 2, 1 over 4, rounded. The sum is formed in 32 bits so that four 16-bit values cannot
// overflow, and a constant input comes back unchanged.
inline i16 Binom(i32 a, i32 b, i32 c) { return static_cast<i16>((a + 2 * b + c + 2) >> 2); }

// 3 x 3 binomial smoothing of rows [r0, r1) of a w x h plane into out (row
// stride ow), edge rows and columns repeated; tmp holds w elements.
void SmoothRows(const i16* src, i64 w, i64 h, i64 r0, i64 r1, i16* out, i64 ow, i16* tmp) {
  // The filter is separable: the vertical pass fills tmp, the horizontal pass reads it.
  // Neighbouring source rows are still needed after a row is written, so out must not overlap src,
  // and bands running at the same time each need their own tmp.
  for (i64 y = r0; y < r1; ++y) {
    const i16* up = src + (y > 0 ? y - 1 : 0) * w;
    const i16* mid = src + y * w;
    const i16* dn = src + (y + 1 < h ? y + 1 : h - 1) * w;
    for (i64 x = 0; x < w; ++x) tmp[x] = Binom(up[x], mid[x], dn[x]);
    // out stands for row r0, not row 0, so callers add the band's offset themselves.
    i16* o = out + (y - r0) * ow;
    for (i64 x = 0; x < w; ++x) o[x] = Binom(tmp[x > 0 ? x - 1 : 0], tmp[x], tmp[x + 1 < w ? x + 1 : w - 1]);
  }
}

struct ReduceRec {
  VlRowBand rows;
  const i16* src;
  i64 sh, sw;
  i16* dst;
  i64 dw;
};

void ReduceBand(ReduceRec* r) {
  for (i64 y = r->rows.first; y < r->rows.end; ++y) {
    const i16* a = r->src + (2 * y) * r->sw;
    // With an odd source height the last row is paired with itself.
    const i16* b = r->src + (2 * y + 1 < r->sh ? 2 * y + 1 : r->sh - 1) * r->sw;
    i16* o = r->dst + y * r->dw;
    for (i64 x = 0; x < r->dw; ++x) {
      i64 x0 = 2 * x, x1 = 2 * x + 1;
      // An odd width is handled differently from an odd height: the last column shifts back by one
      // and shares a source column with its neighbour. With sw = 5, x = 2 would read columns 4 and
      // 5 and reads 3 and 4 instead.
      if (x1 >= r->sw) {
        x0 = r->sw - 2;
        x1 = r->sw - 1;
      }
      if (x0 < 0) x0 = 0;
      o[x] = static_cast<i16>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
    }
  }
}

// Expand-blend: pass 1 smooths the coarse rows a band of fine rows needs,
// pass 2 blends.
struct SmoothRec {
  VlRowBand rows;  // coarse rows
  const i16* coarse;
  i64 ch, cw;
  i16* scratch;  // (cw + 2) per row; the last cw + 2 of the block are not used
  i16* tmp;
};

void SmoothBand(SmoothRec* r) {
  SmoothRows(r->coarse, r->cw, r->ch, r->rows.first, r->rows.end, r->scratch + r->rows.first * (r->cw + 2), r->cw + 2,
             r->tmp);
}

struct BlendRec {
  VlRowBand rows;  // fine rows
  const i16* smooth;
  i64 sstride, srows, scols;
  const i16* fineSrc;
  i16* fineDst;
  i64 fw;
  i64 cwt, fwt;
};

void BlendBand(BlendRec* r) {
  for (i64 y = r->rows.first; y < r->rows.end; ++y) {
    // The coarse plane is enlarged by plain repetition: fine rows 6 and 7 both read coarse row 3.
    // The smoothing done beforehand softens the resulting 2 x 2 steps. The clamp holds the index
    // inside the smoothed rows.
    const i16* s = r->smooth + ((y >> 1) < r->srows ? (y >> 1) : r->srows - 1) * r->sstride;
    const i16* f = r->fineSrc + y * r->fw;
    i16* o = r->fineDst + y * r->fw;
    for (i64 x = 0; x < r->fw; ++x) {
      const i64 sx = (x >> 1) < r->scols ? (x >> 1) : r->scols - 1;
      // Q10 weights; the callers here pass pairs that add up to 1024, which keeps a constant plane
      // constant. Only the pixel's own fine value is read, so fineDst may be fineSrc.
      o[x] = static_cast<i16>((r->cwt * s[sx] + r->fwt * f[x] + 512) >> 10);
    }
  }
}

struct EdgeRec {
  VlRowBand rows;
  const i16* smooth;  // same size as the plane
  const i16* fineSrc;
  i16* fineDst;
  i16* edgeOut;
  i64 w;
  i64 cwt, fwt;
};

void EdgeBand(EdgeRec* r) {
  for (i64 y = r->rows.first; y < r->rows.end; ++y) {
    const i16* s = r->smooth + y * r->w;
    const i16* f = r->fineSrc + y * r->w;
    i16* o = r->fineDst + y * r->w;
    i16* e = r->edgeOut + y * r->w;
    for (i64 x = 0; x < r->w; ++x) {
      // Read before o[x] is written, because BaseLevel passes the same plane as source and
      // destination.
      const i32 L = f[x];
      // With weights 922 and 102, L = 5000 and a smoothed level of 4000 give 4900. The difference
      // of 100 then becomes the edge value 271.
      const i32 Lp = static_cast<i32>((r->fwt * L + r->cwt * s[x] + 512) >> 10);
      o[x] = static_cast<i16>(Lp);
      e[x] = nighttone::EdgeOf(L - Lp);
    }
  }
}

struct SmoothPassRec {
  VlRowBand rows;
  const i16* src;
  i64 w, h;
  i16* out;
  i16* tmp;  // w per band
};

void SmoothPassBand(SmoothPassRec* r) {
  SmoothRows(r->src, r->w, r->h, r->rows.first, r->rows.end, r->out + r->rows.first * r->w, r->w, r->tmp);
}

// Pyramid of B, blended back into B, then B into L (L' and E).
i32 BaseLevel(MemHandle mem, WorkerPool* pool, i16* L, i16* B, i64 hh, i64 hw, i16* work, u32 capacity,
              i64 baseLevel) {
  if (capacity < kHeaderElems) return VL_NO_MEMORY;
  Level lv[kMaxLevels];
  // Level 0 is B itself, so the blends below overwrite it.
  lv[0] = {B, hw, hh};
  const i32 n = BuildPyramid(pool, lv, work, capacity, kHeaderElems);
  if (n == 0) return VL_NO_MEMORY;
  // Fine weight in Q10, about 0.9 at the coarsest blend. It decays by baseLevel percent per level:
  // with 50 it runs 922, 461, 231, so the finer a level, the more it takes from the smooth coarse
  // one.
  i64 w = 922;
  // Runs from the coarsest level to the finest and blends in place, so each step passes everything
  // below it upward. The order cannot change. A failure part way leaves B partly blended.
  for (i32 k = n - 1; k >= 1; --k) {
    const i32 st = NightTone_ExpandBlend(mem, pool, lv[k].data, lv[k].h, lv[k].w, lv[k - 1].data, lv[k - 1].data,
                                         lv[k - 1].h, lv[k - 1].w, 1024 - w, w);
    if (st != VL_OK) return st;
    w = (w * baseLevel + 50) / 100;
  }
  // B is both the coarse input and the edge output. That works because NightTone_BlendEdge smooths
  // all of B into its own buffer before it writes any edge value.
  return NightTone_BlendEdge(mem, pool, B, hh, hw, L, L, B, hh, hw, 1024 - w, w);
}

struct PlanarRec {
  VlRowBand rows;  // half-resolution rows
  const u8* luma;
  i64 width, height, pitch, hw, bs;
  const i16* logTable;
  i16 *L, *B, *Q;
};

void PlanarBand(PlanarRec* r) {
  const i64 bs = r->bs;
  for (i64 j = r->rows.first; j < r->rows.end; ++j) {
    const i64 y0 = j * bs;
    for (i64 i = 0; i < r->hw; ++i) {
      const i64 x0 = i * bs;
      i64 l, b, q;
      // Columns and rows past the image repeat the last one, so this branch always averages four
      // samples.
      if (bs == 2) {
        const i64 xa = x0 < r->width ? x0 : r->width - 1, xb = x0 + 1 < r->width ? x0 + 1 : r->width - 1;
        const u8* ra = r->luma + y0 * r->pitch;
        const u8* rb = r->luma + (y0 + 1 < r->height ? y0 + 1 : r->height - 1) * r->pitch;
        const i32 a = ra[xa], bb = ra[xb], c = rb[xa], d = rb[xb];
        const i32 m = (a + bb + c + d + 2) >> 2;
        // The mean takes the place of the first sample and the four are averaged again. Samples
        // 10, 20, 30, 40 give m = 25 and mp = 29; L uses m, while B and Q use mp.
        const i32 mp = (m + bb + c + d + 2) >> 2;
        l = r->logTable[m];
        b = r->logTable[mp];
        q = mp;
      } else {
        // Larger blocks are clipped at the image border and divided by the pixels really counted.
        // A block wholly outside counts none and yields 0. L and B start out equal here.
        i64 sum = 0, cnt = 0;
        for (i64 y = y0; y < y0 + bs && y < r->height; ++y)
          for (i64 x = x0; x < x0 + bs && x < r->width; ++x) {
            sum += r->luma[y * r->pitch + x];
            ++cnt;
          }
        const i64 m = cnt ? (sum + cnt / 2) / cnt : 0;
        l = b = r->logTable[m];
        q = m;
      }
      r->L[j * r->hw + i] = static_cast<i16>(l);
      r->B[j * r->hw + i] = static_cast<i16>(b);
      r->Q[j * r->hw + i] = static_cast<i16>(q);
    }
  }
}

i32 BuildBasePacked(MemHandle mem, WorkerPool* pool, const u8* data, i64 height, i64 width, i64 pitch, i16* L,
                    i16* E, i16* Q, i64 hh, i64 hw, const i16* logTable, i16* work, u32 capacity, i64 baseLevel,
                    i64 scaleCode, i64 lumaOff) {
  if (!data || !L || !E || !Q || !logTable || !work || hh < 1 || hw < 1) return VL_BAD_ARG;
  const i64 bs = scaleCode == 2 ? 4 : (scaleCode == 3 ? 8 : 2);
  // Runs on the calling thread; the pool is used only by the smoothing in BaseLevel.
  for (i64 j = 0; j < hh; ++j) {
    const i64 y0 = j * bs < height ? j * bs : height - 1;
    for (i64 i = 0; i < hw; ++i) {
      const i64 x0 = i * bs < width ? i * bs : width - 1;
      i64 sum = 0, cnt = 0;
      for (i64 y = y0; y < y0 + bs && y < height; ++y)
        for (i64 x = x0; x < x0 + bs && x < width; ++x) {
          sum += data[y * pitch + 2 * x + lumaOff];
          ++cnt;
        }
      const i64 m = bs == 2 ? sum >> 2 : (cnt ? sum / cnt : 0);
      const i64 mm = m > 255 ? 255 : m;
      // L takes the block's top-left pixel alone, unlike the planar builder, while E and Q take
      // the block mean. Luma lies at every second byte, starting at lumaOff.
      L[j * hw + i] = logTable[data[y0 * pitch + 2 * x0 + lumaOff]];
      E[j * hw + i] = logTable[mm];
      Q[j * hw + i] = static_cast<i16>(mm);
    }
  }
  return BaseLevel(mem, pool, L, E, hh, hw, work, capacity, baseLevel);
}

}  // namespace

namespace nighttone {

// Computes 32 sqrt(diff² / 1024 + 64), so the sign of diff is lost and a zero difference gives
// 256, the smallest value.
i16 EdgeOf(i64 diff) {
  // Built on the first call. C++ guards the initialisation of a local static, which matters
  // because several bands can arrive here at once.
  static const struct SqrtTab {
    i16 v[3072];
    SqrtTab() {
      for (i32 k = 0; k < 3072; ++k) v[k] = static_cast<i16>(32.0 * sqrt(2.0 * k + 64.0));
    }
  } tab;
  const i64 d2 = diff * diff;
  // The limit is 3072 x 2048, so the index ends at 3071. Differences up to 2508 in size use the
  // table, larger ones the direct root.
  if (d2 < (3ll << 21)) return tab.v[d2 >> 11];
  i64 q = (d2 >> 10) + 64;
  // Caps the result at 5798, within 16 bits. Just below 2^25 q already reaches 32831, so the curve
  // has no jump at the cap.
  if (d2 >= (1ll << 25) && q > 32831) q = 32831;
  return static_cast<i16>(32.0 * sqrt(static_cast<double>(q)));
}

}  // namespace nighttone

extern "C" {

void NightTone_ReducePlane(WorkerPool* pool, const i16* src, i64 srcHeight, i64 srcWidth, i16* dst, i64 dstHeight,
                           i64 dstWidth) {
  if (!src || !dst || srcWidth < 2 || srcHeight < 1 || dstHeight < 1) return;
  ReduceRec proto{};
  proto.src = src;
  proto.sh = srcHeight;
  proto.sw = srcWidth;
  proto.dst = dst;
  proto.dw = dstWidth;
  // Bands write separate destination rows and only read the source, so the split does not change
  // the result. Short planes are done on the calling thread.
  if (dstHeight >= 64) {
    // Four bands of (dstHeight / 4) rows rounded down to even.
    ReduceRec recs[4];
    for (i32 i = 0; i < 4; ++i) {
      recs[i] = proto;
      recs[i].rows = VlBand_RowsOf(static_cast<i32>(dstHeight), 4, i, 2);
    }
    VlBand_Run(pool, VlBand_Task<ReduceRec, ReduceBand>, recs, 4);
  } else {
    proto.rows = {0, static_cast<i32>(dstHeight)};
    ReduceBand(&proto);
  }
}

i32 NightTone_ExpandBlend(MemHandle mem, WorkerPool* pool, const i16* coarse, i64 coarseHeight, i64 coarseWidth,
                          const i16* fineSrc, i16* fineDst, i64 fineHeight, i64 fineWidth, i64 coarseWeight,
                          i64 fineWeight) {
  if (!coarse || !fineSrc || !fineDst || coarseHeight < 1 || coarseWidth < 1 || fineHeight < 1 || fineWidth < 1)
    return VL_BAD_ARG;
  const i64 srows = (fineHeight + 1) >> 1;
  // No more coarse rows are smoothed than the fine plane uses or the coarse plane has.
  const i64 need = srows < coarseHeight ? srows : coarseHeight;
  const i64 stride = coarseWidth + 2;
  // Smoothed rows, then one row of horizontal scratch per band.
  i16* scratch = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(stride * srows + 4 * coarseWidth) * sizeof(i16)));
  if (!scratch) return VL_NO_MEMORY;
  i16* tmp = scratch + stride * srows;
  const i32 bands = fineHeight < 64 ? 1 : 4;
  SmoothRec sr[4];
  for (i32 i = 0; i < bands; ++i) {
    sr[i].coarse = coarse;
    sr[i].ch = coarseHeight;
    sr[i].cw = coarseWidth;
    sr[i].scratch = scratch;
    // Bands of (fineHeight / 4) rounded down to a multiple of 4 fine rows.
    const VlRowBand fb = VlBand_RowsOf(static_cast<i32>(fineHeight), bands, i, 4);
    sr[i].rows.first = fb.first >> 1;
    // The last band runs to `need`, not to half its fine end: 101 fine rows use 51 coarse rows,
    // but 101 >> 1 is 50.
    sr[i].rows.end = static_cast<i32>(i == bands - 1 ? need : (fb.end >> 1));
    sr[i].tmp = tmp + i * coarseWidth;
  }
  if (bands == 1) {
    SmoothBand(&sr[0]);
  } else {
    VlBand_Run(pool, VlBand_Task<SmoothRec, SmoothBand>, sr, bands);
  }
  // Starts only after the whole smoothing pass, since the two splits differ. With 104 fine rows
  // the first blend band covers rows 0 to 25 and reads coarse row 12, which the second smoothing
  // band made.
  BlendRec br[4];
  for (i32 i = 0; i < bands; ++i) {
    br[i].rows = VlBand_RowsOf(static_cast<i32>(fineHeight), bands, i, 2);
    br[i].smooth = scratch;
    br[i].sstride = stride;
    br[i].srows = need;
    br[i].scols = coarseWidth;
    br[i].fineSrc = fineSrc;
    br[i].fineDst = fineDst;
    br[i].fw = fineWidth;
    br[i].cwt = coarseWeight;
    br[i].fwt = fineWeight;
  }
  if (bands == 1) {
    BlendBand(&br[0]);
  } else {
    VlBand_Run(pool, VlBand_Task<BlendRec, BlendBand>, br, bands);
  }
  MMemFree(mem, scratch);
  return VL_OK;
}

i32 NightTone_BlendEdge(MemHandle mem, WorkerPool* pool, const i16* coarse, i64 height, i64 width,
                        const i16* fineSrc, i16* fineDst, i16* edgeOut, i64 rows, i64 columns, i64 coarseWeight,
                        i64 fineWeight) {
  if (!coarse || !fineSrc || !fineDst || !edgeOut || height < 1 || width < 1 || rows != height || columns != width)
    return VL_BAD_ARG;
  i16* smooth = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(width * height + 4 * width) * sizeof(i16)));
  if (!smooth) return VL_NO_MEMORY;
  // One row of horizontal scratch for each of the four bands, behind the smoothed plane.
  i16* tmp = smooth + width * height;
  SmoothPassRec sp[4];
  EdgeRec er[4];
  for (i32 i = 0; i < 4; ++i) {
    sp[i].rows = VlBand_RowsOf(static_cast<i32>(rows), 4, i, 2);
    sp[i].src = coarse;
    sp[i].w = width;
    sp[i].h = height;
    sp[i].out = smooth;
    sp[i].tmp = tmp + i * width;
    er[i].rows = sp[i].rows;
    er[i].smooth = smooth;
    er[i].fineSrc = fineSrc;
    er[i].fineDst = fineDst;
    er[i].edgeOut = edgeOut;
    er[i].w = width;
    er[i].cwt = coarseWeight;
    er[i].fwt = fineWeight;
  }
  // The two passes must stay separate: edgeOut may be the coarse plane, and the smoothing reads
  // rows beyond its own band.
  VlBand_Run(pool, VlBand_Task<SmoothPassRec, SmoothPassBand>, sp, 4);
  VlBand_Run(pool, VlBand_Task<EdgeRec, EdgeBand>, er, 4);
  MMemFree(mem, smooth);
  return VL_OK;
}

i32 NightTone_SmoothPlane(MemHandle mem, WorkerPool* pool, const i16* src, i64 height, i64 width, i16* dst,
                          i64 dstHeight, i64 dstWidth, i64 firstPercent, i64 startPercent, i16* work, u32 capacity,
                          i64 minPercent, i64 stepPercent) {
  if (!src || !dst || dstHeight != height || dstWidth != width) return VL_BAD_ARG;
  // Too small for a pyramid, so the plane is passed through. Beyond this point there are at least
  // two levels, so the loop runs and dst is written.
  if (height < 2 || width < 2) {
    if (dst != src && height > 0 && width > 0) memcpy(dst, src, static_cast<size_t>(height * width) * sizeof(i16));
    return VL_OK;
  }
  if (!work) return VL_NO_MEMORY;
  Level lv[kMaxLevels];
  // The const is cast away only to fit Level. The source is not written unless the caller passes
  // it as dst too.
  lv[0] = {const_cast<i16*>(src), width, height};
  const i32 n = BuildPyramid(pool, lv, work, capacity, 0);
  if (n == 0) return VL_NO_MEMORY;
  // 90 percent gives 922 of 1024.
  i64 w = static_cast<i64>((firstPercent * 1024 + 50) * 0.01);
  i64 p = startPercent;
  for (i32 k = n - 1; k >= 1; --k) {
    // The last blend goes to dst; the earlier ones overwrite their level in the work area.
    i16* out = k == 1 ? dst : lv[k - 1].data;
    const i32 st = NightTone_ExpandBlend(mem, pool, lv[k].data, lv[k].h, lv[k].w, lv[k - 1].data, out, lv[k - 1].h,
                                         lv[k - 1].w, 1024 - w, w);
    if (st != VL_OK) return st;
    w = static_cast<i64>((p * w + 50) * 0.01);
    // The decay itself gets stronger per level down to a floor. Starting at 922 with startPercent
    // 50, stepPercent 10 and minPercent 20, the weights are 922, 461, 184.
    p = p - stepPercent > minPercent ? p - stepPercent : minPercent;
  }
  return VL_OK;
}

i32 NightTone_BuildBasePlanar(MemHandle mem, WorkerPool* pool, const u8* luma, i64 height, i64 width, i64 pitch,
                              i16* L, i16* E, i16* Q, i64 hh, i64 hw, const i16* logTable, i16* work, u32 capacity,
                              i64 baseLevel, i64 scaleCode) {
  if (!luma || !L || !E || !Q || !logTable || !work || hh < 1 || hw < 1 || height < 1 || width < 1)
    return VL_BAD_ARG;
  const i64 bs = scaleCode == 2 ? 4 : (scaleCode == 3 ? 8 : 2);
  // Rows with a full block of image rows; a further row repeats the one above.
  i64 full = height / bs;
  // At least one row is always built, even when the image is shorter than a block; the band then
  // clips or repeats rows.
  if (full > hh) full = hh;
  if (full < 1) full = 1;
  PlanarRec proto{};
  proto.luma = luma;
  proto.width = width;
  proto.height = height;
  proto.pitch = pitch;
  proto.hw = hw;
  proto.bs = bs;
  proto.logTable = logTable;
  proto.L = L;
  // E first holds the block level that feeds the pyramid; BaseLevel replaces it with the edge
  // values at the end.
  proto.B = E;
  proto.Q = Q;
  PlanarRec recs[4];
  for (i32 i = 0; i < 4; ++i) {
    recs[i] = proto;
    recs[i].rows = VlBand_RowsOf(static_cast<i32>(full), 4, i, 2);
  }
  VlBand_Run(pool, VlBand_Task<PlanarRec, PlanarBand>, recs, 4);
  // Five image rows with hh = 3 and 2 x 2 blocks give two built rows, and the third copies the
  // second. This has to follow the bands and precede BaseLevel, which reads all hh rows.
  for (i64 j = full; j < hh; ++j) {
    memcpy(L + j * hw, L + (j - 1) * hw, hw * sizeof(i16));
    memcpy(E + j * hw, E + (j - 1) * hw, hw * sizeof(i16));
    memcpy(Q + j * hw, Q + (j - 1) * hw, hw * sizeof(i16));
  }
  return BaseLevel(mem, pool, L, E, hh, hw, work, capacity, baseLevel);
}

i32 NightTone_BuildBasePackedChromaFirst(MemHandle mem, WorkerPool* pool, const u8* data, i64 height, i64 width,
                                         i64 pitch, i16* L, i16* E, i16* Q, i64 hh, i64 hw, const i16* logTable,
                                         i16* work, u32 capacity, i64 baseLevel, i64 scaleCode) {
  return BuildBasePacked(mem, pool, data, height, width, pitch, L, E, Q, hh, hw, logTable, work, capacity, baseLevel,
                         scaleCode, 1);
}

i32 NightTone_BuildBasePackedLumaFirst(MemHandle mem, WorkerPool* pool, const u8* data, i64 height, i64 width,
                                       i64 pitch, i16* L, i16* E, i16* Q, i64 hh, i64 hw, const i16* logTable,
                                       i16* work, u32 capacity, i64 baseLevel, i64 scaleCode) {
  return BuildBasePacked(mem, pool, data, height, width, pitch, L, E, Q, hh, hw, logTable, work, capacity, baseLevel,
                         scaleCode, 0);
}

}  // extern "C"
