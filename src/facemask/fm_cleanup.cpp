/*
 * Edits 8-bit masks in two ways: by geometry around a face box, and by comparing pixel colours
 * with those already inside the mask. The geometric part scans runs and row widths, or labels
 * connected components and keeps, drops or splits them. The colour part first gathers statistics
 * or a coarse histogram from the mask's 255 pixels, then clears or sets mask pixels against those
 * fixed figures. Since a step changes the mask that a later one measures, the order in which
 * callers chain them affects the result.
 */
#include "facemask/fm_cleanup.h"

#include <algorithm>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_cluster.h"
#include "facemask/fm_draw.h"
#include "facemask/fm_label.h"
#include "facemask/fm_math.h"
#include "platform/mmem.h"

namespace {

bool Is8(const FmBitmap* b) { return b && b->pu8Data && b->lDepth == 8; }
inline u8& M(FmBitmap* b, i64 x, i64 y) { return FmBitmap_Row(b, y)[x * b->lChannels]; }
inline const u8* Px(const FmBitmap* b, i64 x, i64 y) { return FmBitmap_Row(b, y) + x * b->lChannels; }
inline i64 Sq(i64 v) { return v * v; }

// Sizes must match exactly because the loops walk the mask's width and height and index the image
// with the same x and y.
bool Pair(const FmBitmap* img, const FmBitmap* mask) {
  return Is8(img) && Is8(mask) && img->lChannels >= 3 && mask->lWidth == img->lWidth && mask->lHeight == img->lHeight;
}

// Labels of a 32-bit copy of the mask (background 0).
struct Components {
  // Must be set before Build, as both the allocations and the destructor's releases go through it.
  MemHandle mem;
  FmBitmap* copy = nullptr;
  FmBitmap* labels = nullptr;
  FmRegionRec* recs = nullptr;
  i64 n = 0;
  // A negative count is the labeller's error code and is passed on. Zero components still return
  // FM_OK, so callers must look at n themselves. Whatever was allocated before a failure stays in
  // the members for the destructor.
  i64 Build(const FmBitmap* mask) {
    copy = FmBitmap_Create(mem, mask->lWidth, mask->lHeight, 32, 1);
    labels = FmBitmap_Create(mem, mask->lWidth, mask->lHeight, 32, 1);
    if (!copy || !labels) return FM_ERR_NO_MEMORY;
    FmBitmap_ToU32(mask, copy);
    n = FmLabel_Components(mem, copy, 0, labels, &recs);
    return n < 0 ? n : static_cast<i64>(FM_OK);
  }
  // Label 0 is background and label i + 1 belongs to recs[i], which is why users subtract 1 before
  // indexing.
  u32 Label(i64 x, i64 y) const { return reinterpret_cast<const u32*>(FmBitmap_Row(labels, y))[x]; }
  ~Components() {
    if (recs) MMemFree(mem, recs);
    FmBitmap_Release(mem, &copy);
    FmBitmap_Release(mem, &labels);
  }
};

}  // namespace

i64 FmMask_TrimAboveHead(const FmBitmap* src, const IntRect* face, FmBitmap* out) {
  if (!Is8(src) || !Is8(out) || !face) return FM_ERR_ARG;
  if (out->lWidth != src->lWidth || out->lHeight != src->lHeight) return FM_ERR_ARG;
  const i64 W = src->lWidth, H = src->lHeight;
  for (i64 y = 0; y < H; ++y) MMemCpy(FmBitmap_Row(out, y), FmBitmap_Row(src, y), static_cast<size_t>(W));
  const i64 w = face->right - face->left, h = face->bottom - face->top;
  // Measures from the first to the last 255 in a row, holes included. A single such pixel gives 0,
  // the same as an empty row.
  auto width = [&](i64 y) {
    const u8* r = FmBitmap_Row(src, y);
    i64 a = -1, b = -1;
    for (i64 x = 0; x < W; ++x)
      if (r[x] == 255) {
        if (a < 0) a = x;
        b = x;
      }
    return a < 0 ? 0 : b - a;
  };
  // The walk starts an eighth of the box below its top and moves up two rows at a time. Both
  // earlier widths begin at W so that the first rows cannot look like a sudden widening.
  i64 y = std::min<i64>(face->top + h / 8, H - 1), p1 = W, p2 = W, cut = 0;
  for (; y >= 0; y -= 2) {
    const i64 d = width(y);
    // Cuts where the span grows by more than 1 in two successive steps, or more than doubles
    // across two steps. With spans 40, 43 and 46 the tests are 46 > 44 and 43 > 41, so the row of
    // 46 becomes the cut.
    if ((d > p1 + 1 && p1 > p2 + 1) || d > 2 * (p2 + 1)) {
      cut = y;
      break;
    }
    p2 = p1;
    p1 = d;
  }
  // The cut row itself stays. When no widening was found cut is still 0 and nothing is cleared.
  for (i64 r = 0; r < std::min(cut, H); ++r) MMemSet(FmBitmap_Row(out, r), 0, static_cast<size_t>(W));
  for (i64 r = 0; r <= std::min<i64>(face->top + h / 10, H - 1); ++r) {
    const u8* s = FmBitmap_Row(src, r);
    u8* o = FmBitmap_Row(out, r);
    for (i64 x = 0; x < W;) {
      if (s[x] != 255) {
        ++x;
        continue;
      }
      i64 e = x;
      while (e < W && s[e] == 255) ++e;
      // For a box 120 wide, runs under 20 pixels go and a run of exactly 20 stays.
      if (e - x < w / 6) std::fill(o + x, o + e, 0);
      x = e;
    }
  }
  return FM_OK;
}

// The face box is only checked for null and has no influence on which runs go. A run of exactly
// minRun pixels survives.
i64 FmMask_DropShortRuns(FmBitmap* mask, const IntRect* face, i32 minRun) {
  if (!mask || !face || !mask->pu8Data) return FM_ERR_NULL;
  for (i64 y = 0; y < mask->lHeight; ++y) {
    u8* r = FmBitmap_Row(mask, y);
    for (i64 x = 0; x < mask->lWidth;) {
      if (r[x] <= 254) {
        ++x;
        continue;
      }
      i64 e = x;
      while (e < mask->lWidth && r[e] > 254) ++e;
      if (e - x < minRun) std::fill(r + x, r + e, 0);
      x = e;
    }
  }
  return FM_OK;
}

namespace {

// The component filters' start: short runs dropped, the mask's components
// labelled, one removal flag each (FM_ERR_LABEL without components).
i64 LabelForFilter(FmBitmap* mask, const IntRect* face, Components* c, u8** removed) {
  // This edits the caller's mask, not a copy, so the labels and the mask agree on which pixels
  // exist.
  FmMask_DropShortRuns(mask, face, 7);
  const i64 st = c->Build(mask);
  if (st != FM_OK) return st;
  if (c->n == 0) return FM_ERR_LABEL;
  *removed = static_cast<u8*>(MMemAlloc(c->mem, static_cast<size_t>(c->n)));
  // On FM_OK the caller owns the flags and frees them. They are not initialised here; both callers
  // write each flag before reading it.
  return *removed ? FM_OK : FM_ERR_NO_MEMORY;
}

}  // namespace

// Judges the components one by one, splitting some inside mask, and fills out in a last pass. On
// an error return out has not been written, though mask may already have lost its short runs.
i64 FmMask_FilterSideComponents(MemHandle mem, FmBitmap* mask, const FmBitmap* grey, const IntRect* face,
                                FmBitmap* out, i32 x0, i32 x1) {
  if (!Is8(mask) || !Is8(grey) || !face || !Is8(out) || out->lWidth != mask->lWidth || out->lHeight != mask->lHeight) {
    return FM_ERR_NULL;
  }
  Components c{mem};
  u8* removed = nullptr;
  const i64 st = LabelForFilter(mask, face, &c, &removed);
  if (st != FM_OK) return st;
  const i64 w = face->right - face->left, h = face->bottom - face->top, area = mask->lWidth * mask->lHeight;
  for (i64 i = 0; i < c.n; ++i) {
    const FmRegionRec& r = c.recs[i];
    const i64 dcx = r.iCx - (face->left + face->right) / 2;
    // A kept component is centred within 40% of the box width from the box's middle, covers less
    // than a third of the plane and starts above the line a fifth down the box. For a box 100
    // wide, a centre 39 pixels off passes and 40 fails, as 200 < 200 is false.
    removed[i] = !(5 * (dcx < 0 ? -dcx : dcx) < 2 * w && 3 * static_cast<i64>(r.iCount) < area && r.iTop < face->top + h / 5);
    if (removed[i]) continue;
    bool shape = true;
    if (!(r.iLeft > x0 && r.iRight < x1)) {
      i64 inside = 0;
      for (i64 y = r.iTop; y <= r.iBottom; ++y)
        for (i64 x = std::max<i64>(x0, r.iLeft); x <= std::min<i64>(x1, r.iRight); ++x)
          inside += c.Label(x, y) == static_cast<u32>(i + 1);
      // A component reaching x0, x1 or beyond stays only if more than 95% of its pixels lie in
      // that range: of 200 pixels, 191 inside keep it and 190 do not.
      if (static_cast<f64>(inside) <= 0.95 * r.iCount) {
        removed[i] = 1;
        continue;
      }
      shape = false;
    }
    // Components reaching the outer 30% of the box on either side are split by brightness. The
    // result goes into mask itself and the return code is ignored, so a refused rectangle leaves
    // the component whole.
    if (r.iLeft < face->left + 3 * w / 10 || r.iRight > face->right - 3 * w / 10) {
      const IntRect box{r.iLeft, r.iTop, r.iRight, r.iBottom};
      i64 best = 0;
      FmMask_OtsuSplitRect(mem, grey, mask, &box, shape ? 0 : 1, mask, &best);
    }
  }
  for (i64 y = 0; y < mask->lHeight; ++y) {
    const u8* m = FmBitmap_Row(mask, y);
    u8* o = FmBitmap_Row(out, y);
    for (i64 x = 0; x < mask->lWidth; ++x) {
      const u32 l = c.Label(x, y);
      // The labels predate the splits, while the values come from the mask as it is now, so pixels
      // cleared by a split stay cleared.
      o[x] = (l >= 1 && l <= static_cast<u32>(c.n) && removed[l - 1]) ? 0 : m[x];
    }
  }
  MMemFree(mem, removed);
  return FM_OK;
}

i64 FmMask_KeepCentralComponents(MemHandle mem, FmBitmap* mask, const IntRect* face, FmBitmap* out, i64* left,
                                 i64* right) {
  if (!Is8(mask) || !face || !Is8(out) || !left || !right || out->lWidth != mask->lWidth ||
      out->lHeight != mask->lHeight) {
    return FM_ERR_NULL;
  }
  // Copied before the short runs are dropped from mask, so out still has those runs, and it holds
  // the full mask if labelling fails.
  for (i64 y = 0; y < mask->lHeight; ++y) MMemCpy(FmBitmap_Row(out, y), FmBitmap_Row(mask, y), mask->lWidth);
  Components c{mem};
  u8* removed = nullptr;
  const i64 st = LabelForFilter(mask, face, &c, &removed);
  if (st != FM_OK) return st;
  const i64 w = face->right - face->left, h = face->bottom - face->top, area = mask->lWidth * mask->lHeight;
  i64 best = -1;
  for (i64 i = 0; i < c.n; ++i) {
    const FmRegionRec& r = c.recs[i];
    // Drops small components centred above the line an eighth down the box, and those lying wholly
    // in or beyond its outer tenths. On a 640 by 480 plane small means under 5120 pixels, a
    // sixtieth of 307200.
    removed[i] = (r.iCy < face->top + h / 8 && 60 * static_cast<i64>(r.iCount) < area) ||
                 r.iLeft > face->right - w / 10 || r.iRight < face->left + w / 10;
    // The largest survivor sets left and right; on equal counts the earlier one stays.
    if (!removed[i] && (best < 0 || r.iCount > c.recs[best].iCount)) best = i;
  }
  *left = best >= 0 ? c.recs[best].iLeft : 0;
  *right = best >= 0 ? c.recs[best].iRight : mask->lWidth;
  for (i64 y = 0; y < out->lHeight; ++y)
    for (i64 x = 0; x < out->lWidth; ++x) {
      const u32 l = c.Label(x, y);
      if (l >= 1 && l <= static_cast<u32>(c.n) && removed[l - 1]) M(out, x, y) = 0;
    }
  MMemFree(mem, removed);
  return FM_OK;
}

i64 FmMask_BridgeColumnGaps(FmBitmap* mask, const IntRect* face) {
  if (!Is8(mask) || !face) return FM_OK;
  const i64 w = face->right - face->left, h = face->bottom - face->top;
  const i64 x0 = std::max<i64>(face->left + w / 10, 0), x1 = std::min<i64>(face->right - w / 10, mask->lWidth);
  const i64 y0 = std::max<i64>(face->top + h / 8, 0), y1 = std::min<i64>(face->bottom - h / 2, mask->lHeight);
  for (i64 x = x0; x < x1; ++x) {
    for (i64 y = y0; y < y1; ++y) {
      // Values up to 127 count as a gap. None is opened in the first nine rows of the range, so a
      // gap already running there is taken to start at y0 + 9.
      if (M(mask, x, y) > 127 || y <= y0 + 8 || y < 2) continue;
      const i64 open = y, top = M(mask, x, y - 2);
      i64 close = -1;
      for (i64 k = open + 1; k < y1; ++k)
        if (M(mask, x, k) > 128) {
          close = k;
          break;
        }
      // Without a bright pixel further down there is no lower end to ramp from, and the same holds
      // for the rest of this column.
      if (close < 0) break;
      const f32 v = M(mask, x, close), len = static_cast<f32>(close - open);
      // Fills upwards from the closing pixel. With a closing value of 255, top 205 and length 5,
      // the rows from bottom to top become 255, 245, 235, 225 and 215.
      for (i64 j = 0; j < close - open; ++j)
        M(mask, x, close - 1 - j) = static_cast<u8>(static_cast<i32>(v + static_cast<f32>(j) * (static_cast<f32>(top) - v) / len));
      y = close;
    }
  }
  return FM_OK;
}

namespace {

// Slots 0 to 2 serve below as channel means and slots 3 to 5 as channel variances.
i64 Stats(const FmBitmap* img, FmBitmap* mask, i64 s[6]) { return FmStats_MeanVarInterior(img, mask, 255, s); }

i64 PruneLimits(const FmBitmap* img, FmBitmap* mask, const i64 L[3]) {
  if (!img || !mask) return FM_ERR_NULL;
  if (!Pair(img, mask)) return FM_ERR_ARG;
  i64 s[6];
  const i64 st = Stats(img, mask, s);
  if (st != FM_OK) return st;
  // Limits are squared distances, so a factor of 4 means two standard deviations: with variance 25
  // the limit is 100, a difference of 9 stays and 10 goes. A channel with variance 0 has limit 0,
  // which every pixel reaches, so the mask is emptied.
  const i64 lim[3] = {L[0] * s[3], L[1] * s[4], L[2] * s[5]};
  for (i64 y = 0; y < mask->lHeight; ++y)
    for (i64 x = 0; x < mask->lWidth; ++x) {
      u8& m = M(mask, x, y);
      if (!m) continue;
      const u8* p = Px(img, x, y);
      if (Sq(p[0] - s[0]) >= lim[0] || Sq(p[1] - s[1]) >= lim[1] || Sq(p[2] - s[2]) >= lim[2]) m = 0;
    }
  return FM_OK;
}

// The colour histogram of the mask's 255 pixels, 32 bins per channel.
struct Hist32 {
  MemHandle mem;
  FmHist3 h{32, 0, nullptr};
  ~Hist32() {
    if (h.plCounts) MMemFree(mem, h.plCounts);
  }
  // The histogram of the mask's 255 pixels; FM_ERR_NULL / FM_ERR_ARG for
  // missing or unmatched planes.
  i64 Build(const FmBitmap* img, const FmBitmap* mask) {
    if (!img || !mask) return FM_ERR_NULL;
    if (!Pair(img, mask)) return FM_ERR_ARG;
    return FmHist3_Build(mem, img, mask, 255, &h);
  }
  // The five high bits of each channel select the bin: (16, 40, 200) gives 25 * 1024 + 5 * 32 + 2
  // = 25762. Callers must return first when lCount is 0, since it is the divisor.
  f64 Share(const u8* p) const {
    return static_cast<f64>(h.plCounts[(p[2] >> 3) * 1024 + (p[1] >> 3) * 32 + (p[0] >> 3)]) / static_cast<f64>(h.lCount);
  }
};

// The histogram is complete before a pixel is cleared, so the scan order does not matter. Columns
// strictly between xLeft and xRight are exempt.
i64 PruneHist(MemHandle mem, const FmBitmap* img, FmBitmap* mask, f64 threshold, i64 xLeft, i64 xRight) {
  Hist32 hs{mem};
  const i64 st = hs.Build(img, mask);
  if (st != FM_OK || hs.h.lCount == 0) return st;
  for (i64 y = 0; y < mask->lHeight; ++y)
    for (i64 x = 0; x < mask->lWidth; ++x) {
      if (x > xLeft && x < xRight) continue;
      u8& m = M(mask, x, y);
      if (m == 255 && hs.Share(Px(img, x, y)) < threshold) m = 0;
    }
  return FM_OK;
}

}  // namespace

i64 FmSkin_PruneGaussian(const FmBitmap* img, FmBitmap* mask, i32 level) {
  if (!img || !mask) return FM_ERR_NULL;
  if (!Pair(img, mask)) return FM_ERR_ARG;
  static const f32 kThr[5] = {0.0f, 0.008f, 0.015f, 0.05f, 0.1f};
  const f32 thr = level >= 1 && level <= 4 ? kThr[level] : 0.0f;
  i64 s[6];
  const i64 st = Stats(img, mask, s);
  if (st != FM_OK) return st;
  // Weights are integers scaled by 100000, which the 0.00001 below undoes. Variance 50 gives 198
  // for channel 0 and 1980 for the others, so a difference of 10 scores about 0.82 in channel 0
  // but 0.14 in channel 1. The + 1 keeps a zero variance from dividing by zero.
  const i64 k0 = static_cast<i64>(0.2f / static_cast<f32>(2 * s[3] + 1) * 100000.0f);
  const i64 k1 = static_cast<i64>(2.0f / static_cast<f32>(2 * s[4] + 1) * 100000.0f);
  const i64 k2 = static_cast<i64>(2.0f / static_cast<f32>(2 * s[5] + 1) * 100000.0f);
  for (i64 y = 0; y < mask->lHeight; ++y)
    for (i64 x = 0; x < mask->lWidth; ++x) {
      u8& m = M(mask, x, y);
      if (!m) continue;
      const u8* p = Px(img, x, y);
      const i64 e = Sq(p[0] - s[0]) * k0 + Sq(p[1] - s[1]) * k1 + Sq(p[2] - s[2]) * k2;
      if (FmMath_Exp(-static_cast<f32>(e) * 0.00001f) < thr) m = 0;
    }
  return FM_OK;
}

i64 FmSkin_PruneByStats(const FmBitmap* img, FmBitmap* mask, i64 level) {
  static const i64 kLim[4][3] = {{8, 4, 4}, {6, 3, 3}, {6, 2, 2}, {4, 2, 2}};
  static const i64 kNone[3] = {0, 0, 0};
  // Smaller factors prune harder. A level outside 0 to 3 selects zero limits, which clear the
  // whole mask instead of leaving it alone.
  return PruneLimits(img, mask, level >= 0 && level <= 3 ? kLim[level] : kNone);
}

i64 FmSkin_PruneByStats3(const FmBitmap* img, FmBitmap* mask) {
  static const i64 kLim[3] = {3, 3, 3};
  return PruneLimits(img, mask, kLim);
}

i64 FmSkin_GrowNeckGaussian(const FmBitmap* img, FmBitmap* mask, i32 k, const IntRect* face) {
  if (!img || !mask || !face) return FM_ERR_NULL;
  if (!Pair(img, mask)) return FM_ERR_ARG;
  i64 s[6];
  const i64 st = Stats(img, mask, s);
  if (st != FM_OK) return st;
  const i64 w = face->right - face->left, h = face->bottom - face->top;
  // Searches from the bottom of the box down two thirds of its height, across the middle half of
  // its width.
  const i64 y0 = std::max<i64>(face->bottom, 0), y1 = std::min<i64>(face->bottom + 2 * h / 3, mask->lHeight - 1);
  const i64 x0 = std::max<i64>(face->left + w / 4, 0), x1 = std::min<i64>(face->right - w / 4, mask->lWidth);
  for (i64 y = y0; y < y1; ++y)
    for (i64 x = x0; x < x1; ++x) {
      const u8* p = Px(img, x, y);
      const f32 e = static_cast<f32>(Sq(p[0] - s[0])) / static_cast<f32>(k * s[3] + 1) +
                    static_cast<f32>(Sq(p[1] - s[1])) / static_cast<f32>(k * s[4] + 1) +
                    static_cast<f32>(Sq(p[2] - s[2])) / static_cast<f32>(k * s[5] + 1);
      // Only adds pixels. With k = 2 and variance 12 each divisor is 25: a difference of 10 in one
      // channel gives exp(-4), about 0.018, and is added, while 11 gives about 0.008 and is not.
      if (FmMath_Exp(-e) > 0.015f) M(mask, x, y) = 255;
    }
  return FM_OK;
}

i64 FmSkin_PruneByHistogram(MemHandle mem, const FmBitmap* img, FmBitmap* mask, i32 level) {
  static const f64 kThr[3] = {0.004, 0.006, 0.008};
  // INT64_MAX and 0 form an empty exempt range, so every column is tested. Other levels use 0.0,
  // and no share is below that, so nothing is removed.
  return PruneHist(mem, img, mask, level >= 0 && level <= 2 ? kThr[level] : 0.0, INT64_MAX, 0);
}

i64 FmSkin_PruneByHistogramSides(MemHandle mem, const FmBitmap* img, FmBitmap* mask, i32 xLeft, i32 xRight, i32 level) {
  static const f64 kThr[3] = {0.008, 0.012, 0.02};
  return PruneHist(mem, img, mask, level >= 0 && level <= 2 ? kThr[level] : 0.0, xLeft, xRight);
}

i64 FmSkin_GrowByHistogram(MemHandle mem, const FmBitmap* img, FmBitmap* mask) {
  Hist32 hs{mem};
  const i64 st = hs.Build(img, mask);
  if (st != FM_OK || hs.h.lCount == 0) return st;
  for (i64 y = 0; y < mask->lHeight; ++y)
    for (i64 x = 0; x < mask->lWidth; ++x) {
      u8& m = M(mask, x, y);
      // Shares come from the mask as it was on entry, so pixels added here do not attract more.
      // Colour alone decides; distance from the mask plays no part.
      if (m == 0 && hs.Share(Px(img, x, y)) > 0.01) m = 255;
    }
  return FM_OK;
}
