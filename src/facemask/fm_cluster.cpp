/*
 * Groups pixels by colour with integer k-means variants and splits grey planes with Otsu's method.
 * The general k-means takes its starting centres from luma quantiles, so no random seed is
 * involved; the two- and three-class versions start from fixed regions of the plane and then move
 * pixels between classes by colour distance. Both Otsu functions share one histogram search and
 * differ in the area covered and in the conditions for writing. Masks count only where they are
 * 255, and output planes may be larger than the image.
 */
#include "facemask/fm_cluster.h"

#include <algorithm>

#include "facemask/fm_bitmap.h"
#include "facemask/fm_math.h"
#include "platform/mmem.h"

namespace {

constexpr int kMaxRounds = 1000;  // every loop below also ends here

inline const u8* Px(const FmBitmap* b, i64 x, i64 y) { return FmBitmap_Row(b, y) + x * b->lChannels; }
// The weights add up to 65535, so white gives 254 and the result fits a 256-bin histogram.
inline i64 Luma(const u8* p) { return (7471 * p[0] + 38469 * p[1] + 19595 * p[2]) >> 16; }
inline i64 Dist2(const u8* p, const i64 c[3]) {
  return (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]);
}
bool Colour(const FmBitmap* b) { return b && b->pu8Data && b->lDepth == 8 && b->lChannels >= 3; }
bool Plane(const FmBitmap* b, const FmBitmap* like) {
  return b && b->pu8Data && b->lDepth == 8 && b->lWidth >= like->lWidth && b->lHeight >= like->lHeight;
}
inline u8 Mask(const FmBitmap* m, i64 x, i64 y) { return FmBitmap_Row(m, y)[x * m->lChannels]; }

i64 Quantiles(MemHandle mem, const FmBitmap* img, const FmBitmap* mask, i32 k, i32* centres) {
  if (!Colour(img) || !centres || (mask && !Plane(mask, img)) || k < 1 || k > 256) return FM_ERR_ARG;
  u32 hist[256] = {};
  i64 total = 0;
  for (i64 y = 0; y < img->lHeight; ++y)
    for (i64 x = 0; x < img->lWidth; ++x)
      if (!mask || Mask(mask, x, y) == 255) {
        ++hist[Luma(Px(img, x, y))];
        ++total;
      }
  // Thresholds the histogram runs out of bins for lie beyond every value.
  i32 t[256];
  i64 cum = 0, b = 0;
  for (i32 i = 0; i + 1 < k; ++i) {
    t[i] = 256;
    // Looks for the bin where the running count reaches i + 1 of k equal parts. With k = 2 and ten
    // pixels, 4 at luma 50 and 6 at 200, the target is 5 and the threshold 200.
    const i64 target = total * (i + 1) / k;
    for (; b < 256; ++b) {
      cum += hist[b];
      if (cum >= target) {
        // Stepping past the bin gives each threshold found a bin of its own, even when one bin
        // satisfies several targets.
        t[i] = static_cast<i32>(b++);
        break;
      }
    }
  }
  // One block holds three colour sums for each class, followed by the k counts.
  i64* sum = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * 4 * static_cast<size_t>(k)));
  if (!sum) return FM_ERR_NO_MEMORY;
  i64* cnt = sum + 3 * k;
  std::fill(sum, sum + 4 * k, 0);
  for (i64 y = 0; y < img->lHeight; ++y)
    for (i64 x = 0; x < img->lWidth; ++x) {
      if (mask && Mask(mask, x, y) != 255) continue;
      const u8* p = Px(img, x, y);
      const i64 l = Luma(p);
      i32 cls = 0;
      // Searching from the top finds the highest threshold not above l, so a pixel equal to a
      // threshold joins the upper class.
      for (i32 i = k - 2; i >= 0; --i)
        if (t[i] <= l) {
          cls = i + 1;
          break;
        }
      ++cnt[cls];
      for (int c = 0; c < 3; ++c) sum[3 * cls + c] += p[c];
    }
  // A class can end up empty and then gets the centre 0, 0, 0. With 6 pixels at luma 50 and 4 at
  // 200, the threshold for k = 2 is 50 and class 0 has no pixels.
  for (i32 i = 0; i < k; ++i)
    for (int c = 0; c < 3; ++c) centres[3 * i + c] = cnt[i] ? static_cast<i32>(sum[3 * i + c] / cnt[i]) : 0;
  MMemFree(mem, sum);
  return FM_OK;
}

i64 KMeans(MemHandle mem, const FmBitmap* img, const FmBitmap* mask, i32 k, FmBitmap* labels) {
  if (!Colour(img) || !labels || !Plane(labels, img) || (mask && !Plane(mask, img))) return FM_ERR_ARG;
  // Labels are stored as bytes, hence at most 256 classes.
  if (k < 2 || k > 256) return FM_ERR_ARG;
  i32* c32 = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * 3 * static_cast<size_t>(k)));
  // Four slots per class: the pixel count, then three channel sums.
  i64* acc = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * 4 * static_cast<size_t>(k)));
  if (!c32 || !acc) {
    if (c32) MMemFree(mem, c32);
    if (acc) MMemFree(mem, acc);
    return FM_ERR_NO_MEMORY;
  }
  i64 st = Quantiles(mem, img, mask, k, c32);
  i64 prevE = 0;
  // If seeding failed the loop is skipped, but both buffers are still freed below.
  for (int round = 0; st == FM_OK && round < kMaxRounds; ++round) {
    std::fill(acc, acc + 4 * k, 0);
    i64 E = 0;
    for (i64 y = 0; y < img->lHeight; ++y)
      for (i64 x = 0; x < img->lWidth; ++x) {
        // Skipped pixels keep whatever labels held for them on entry.
        if (mask && Mask(mask, x, y) != 255) continue;
        const u8* p = Px(img, x, y);
        // Starts above the largest possible squared distance, 3 * 255 * 255 = 195075, so the first
        // centre is accepted whatever the colour.
        i64 best = 10000000, label = 0;
        for (i32 i = 0; i < k; ++i) {
          const i64 c[3] = {c32[3 * i], c32[3 * i + 1], c32[3 * i + 2]};
          const i64 d = Dist2(p, c);
          if (d < best) {
            best = d;
            label = i;
          }
        }
        label = std::min<i64>(label, k - 1);
        FmBitmap_Row(labels, y)[x * labels->lChannels] = static_cast<u8>(label);
        ++acc[4 * label];
        for (int c = 0; c < 3; ++c) acc[4 * label + 1 + c] += p[c];
        E += best;
      }
    // An emptied class keeps its last centre and can win pixels again later.
    for (i32 i = 0; i < k; ++i)
      if (acc[4 * i])
        for (int c = 0; c < 3; ++c) c32[3 * i + c] = static_cast<i32>(acc[4 * i + 1 + c] / acc[4 * i]);
    // E is the total squared error, and the rounds end once it moves by 99 or less. As prevE
    // starts at 0, the first round can end them only with a nearly perfect fit.
    const i64 diff = E > prevE ? E - prevE : prevE - E;
    prevE = E;
    if (diff <= 99) break;
  }
  MMemFree(mem, c32);
  MMemFree(mem, acc);
  return st;
}

// The Otsu search over the masked values of a rectangle (inclusive).
struct Otsu {
  // The threshold stays -1 until a new maximum comes with class means at least 6 apart.
  i64 N = 0, S = 0, best = 0, threshold = -1;
};
Otsu Search(const FmBitmap* grey, const FmBitmap* mask, i64 l, i64 t, i64 r, i64 b, bool full) {
  u32 hist[256] = {};
  Otsu o;
  for (i64 y = t; y <= b; ++y)
    for (i64 x = l; x <= r; ++x) {
      const u8 m = Mask(mask, x, y);
      // For byte values both tests accept just 255.
      if (full ? m <= 254 : m != 255) continue;
      const u8 g = FmBitmap_Row(grey, y)[x * grey->lChannels];
      ++hist[g];
      ++o.N;
      o.S += g;
    }
  if (o.N == 0) return o;
  i64 w0 = 0, s0 = 0, m0 = 0, m1 = 0;
  // The maximum is tracked in full: compared with its truncated value, every
  // later t of a flat stretch would win and push the threshold to the top of
  // the gap (two grey levels would leave nothing above it).
  f32 bestQ = 0.0f;
  const f32 invN = 1.0f / static_cast<f32>(o.N);
  for (i64 v = 0; v <= 254; ++v) {
    w0 += hist[v];
    s0 += v * hist[v];
    const i64 w1 = o.N - w0;
    if (w0 > 0) m0 = s0 / w0;
    if (w1 > 0) m1 = (o.S - s0) / w1;
    const i64 d = m0 - m1;
    const f32 p = static_cast<f32>(w0) * invN;
    // This is the between-class variance with weights as fractions, so it does not grow with the
    // pixel count. Half the pixels at 50 and half at 200 give 0.25 * 150 * 150 = 5625, first
    // reached at v = 50, so the threshold becomes 51.
    const f32 q = p * (1.0f - p) * static_cast<f32>(d) * static_cast<f32>(d);
    if (q > bestQ) {
      bestQ = q;
      o.best = static_cast<i64>(q);
      if ((d < 0 ? -d : d) >= 6) o.threshold = v + 1;
    }
  }
  return o;
}

}  // namespace

i64 FmCluster_TwoMeans(const FmBitmap* img, const FmBitmap* mask, FmBitmap* out) {
  if (!Colour(img) || !Plane(mask, img) || !Plane(out, img)) return FM_ERR_ARG;
  const i64 W = img->lWidth, H = img->lHeight;
  for (i64 y = 0; y < H; ++y) MMemSet(FmBitmap_Row(out, y), 0, static_cast<size_t>(W * out->lChannels));
  i64 N = 0, S[3] = {0, 0, 0}, n = 0, s[3] = {0, 0, 0};
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) {
      if (Mask(mask, x, y) != 255) continue;
      const u8* p = Px(img, x, y);
      ++N;
      for (int c = 0; c < 3; ++c) S[c] += p[c];
      if (y >= H / 3 && y < 2 * H / 3 && x >= W / 3 && x < 2 * W / 3) {
        ++n;
        for (int c = 0; c < 3; ++c) s[c] += p[c];
        FmBitmap_Row(out, y)[x * out->lChannels] = 255;
      }
    }
  // Each class needs a pixel because both means divide by its count. By this point out already
  // holds the seeds.
  if (n == 0 || n == N) return FM_ERR_EMPTY_SET;
  i64 f[3], g[3];
  for (int c = 0; c < 3; ++c) {
    f[c] = s[c] / n;
    // The background sums are the totals minus the foreground, so one accumulator serves both
    // classes.
    g[c] = (S[c] - s[c]) / (N - n);
  }
  i64 prevChanges = 0, prevA = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    i64 changes = 0;
    for (i64 y = 0; y < H; ++y)
      for (i64 x = 0; x < W; ++x) {
        if (Mask(mask, x, y) != 255) continue;
        const u8* p = Px(img, x, y);
        u8& o = FmBitmap_Row(out, y)[x * out->lChannels];
        const i64 d = Dist2(p, f) - Dist2(p, g);
        // A pixel equally far from both means stays where it is, so ties do not flip it from round
        // to round.
        if (o == 255 && d >= 1) {
          o = 0;
          ++changes;
        } else if (o != 255 && d < 0) {
          o = 255;
          ++changes;
        }
      }
    // Convergence is judged on the average of this round's and the last round's changes. Counts of
    // 300, 296 and 294 average 150, 298 and 295; the last step is 3, so the loop ends. Fewer than
    // 10 changes in the first round end it at once.
    const i64 a = (changes + prevChanges) >> 1;
    if ((a > prevA ? a - prevA : prevA - a) < 5) break;
    prevA = a;
    prevChanges = changes;
    i64 nf = 0, sf[3] = {0, 0, 0};
    for (i64 y = 0; y < H; ++y)
      for (i64 x = 0; x < W; ++x) {
        if (Mask(mask, x, y) != 255 || FmBitmap_Row(out, y)[x * out->lChannels] != 255) continue;
        const u8* p = Px(img, x, y);
        ++nf;
        for (int c = 0; c < 3; ++c) sf[c] += p[c];
      }
    // Should one class take every pixel, the previous means stay, which also avoids a division by
    // zero.
    if (nf > 0 && nf < N)
      for (int c = 0; c < 3; ++c) {
        f[c] = sf[c] / nf;
        g[c] = (S[c] - sf[c]) / (N - nf);
      }
  }
  return FM_OK;
}

void FmCluster_ThreeMeans(const FmBitmap* img, FmBitmap* labels) {
  if (!Colour(img) || !Plane(labels, img)) return;
  const i64 W = img->lWidth, H = img->lHeight;
  auto L = [&](i64 x, i64 y) -> u8& { return FmBitmap_Row(labels, y)[x * labels->lChannels]; };
  for (i64 y = 0; y < H; ++y)
    for (i64 x = 0; x < W; ++x) {
      L(x, y) = y < H / 3 ? 128 : 0;
      if (y >= H / 3 && y < 2 * H / 3 && x >= W / 3 && x < 2 * W / 3) L(x, y) = 255;
    }
  const u8 value[3] = {255, 128, 0};
  for (int round = 0; round < kMaxRounds; ++round) {
    i64 mean[3][3] = {}, cnt[3] = {};
    for (i64 y = 0; y < H; ++y)
      for (i64 x = 0; x < W; ++x) {
        const int c = L(x, y) == 255 ? 0 : (L(x, y) == 128 ? 1 : 2);
        const u8* p = Px(img, x, y);
        ++cnt[c];
        for (int k = 0; k < 3; ++k) mean[c][k] += p[k];
      }
    // The sums turn into means in place. An empty class gets mean 0 and competes as black in this
    // round.
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) mean[c][k] = cnt[c] ? mean[c][k] / cnt[c] : 0;
    i64 changes = 0;
    for (i64 y = 0; y < H; ++y)
      for (i64 x = 0; x < W; ++x) {
        const u8* p = Px(img, x, y);
        i64 d[3];
        // Whole-number roots make close distances tie: squared distances of 100 and 101 both give
        // 10.
        for (int c = 0; c < 3; ++c) d[c] = FmMath_ISqrt(static_cast<u32>(Dist2(p, mean[c])));
        for (int c = 0; c < 3; ++c) {
          // Only a strict winner relabels the pixel; on a tie it keeps the label it has.
          if (d[c] < d[(c + 1) % 3] && d[c] < d[(c + 2) % 3]) {
            if (L(x, y) != value[c]) ++changes;
            L(x, y) = value[c];
          }
        }
      }
    if (changes < 5) break;
  }
}

i64 FmCluster_QuantileMeans(MemHandle mem, const FmBitmap* img, i32 k, i32* centres) {
  if (!img || !centres) return FM_ERR_ARG;
  return Quantiles(mem, img, nullptr, k, centres);
}

i64 FmCluster_QuantileMeansMasked(MemHandle mem, const FmBitmap* img, const FmBitmap* mask, i32 k, i32* centres) {
  // The mask check matters here because Quantiles takes a null mask to mean the whole image.
  if (!img || !mask || !centres) return FM_ERR_ARG;
  return Quantiles(mem, img, mask, k, centres);
}

i64 FmCluster_KMeans(MemHandle mem, const FmBitmap* img, i32 k, FmBitmap* labels) {
  return KMeans(mem, img, nullptr, k, labels);
}

i64 FmCluster_KMeansMasked(MemHandle mem, const FmBitmap* img, const FmBitmap* mask, i32 k, FmBitmap* labels) {
  // KMeans would treat a null mask as no mask and cluster every pixel.
  if (!mask) return FM_ERR_ARG;
  return KMeans(mem, img, mask, k, labels);
}

i64 FmMask_OtsuSplit(MemHandle, const FmBitmap* grey, const FmBitmap* mask, FmBitmap* out, i64* bestVar) {
  if (!grey || !mask || !out || !bestVar || !grey->pu8Data || !Plane(mask, grey) || !Plane(out, grey)) {
    return FM_ERR_ARG;
  }
  const Otsu o = Search(grey, mask, 0, 0, grey->lWidth - 1, grey->lHeight - 1, true);
  if (o.N == 0) return FM_ERR_EMPTY_SET;
  *bestVar = o.best;
  for (i64 y = 0; y < grey->lHeight; ++y)
    for (i64 x = 0; x < grey->lWidth; ++x) {
      // A threshold of -1 lies below every grey value, so in that case the whole mask passes.
      const bool in = Mask(mask, x, y) > 254 && FmBitmap_Row(grey, y)[x * grey->lChannels] > o.threshold;
      FmBitmap_Row(out, y)[x * out->lChannels] = in ? 255 : 0;
    }
  return o.threshold;
}

i64 FmMask_OtsuSplitRect(MemHandle, const FmBitmap* grey, const FmBitmap* mask, const IntRect* rect, i64 noShapeTest,
                         FmBitmap* out, i64* bestVar) {
  if (!grey || !mask || !rect || !out || !bestVar || !grey->pu8Data || !Plane(mask, grey) || !Plane(out, grey)) {
    return FM_ERR_EMPTY_SET;
  }
  const i64 l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
  // Rectangles touching the plane's last column or row are refused too, with the same code as an
  // empty selection.
  if (l < 0 || t < 0 || r >= grey->lWidth - 1 || b >= grey->lHeight - 1 || l > r || t > b) return FM_ERR_EMPTY_SET;
  const Otsu o = Search(grey, mask, l, t, r, b, false);
  if (o.N == 0) return FM_ERR_EMPTY_SET;
  *bestVar = o.best;
  // A weak split returns its threshold and leaves out unchanged. As p * (1 - p) is at most 0.25, a
  // best of 200 needs means at least 29 apart, so past this line a threshold has been chosen.
  if (o.best <= 199) return o.threshold;
  const i64 thr = o.threshold - 8;
  auto g = [&](i64 x, i64 y) { return static_cast<i64>(FmBitmap_Row(grey, y)[x * grey->lChannels]); };
  i64 nb = 0, bx = 0, by = 0, ox = 0, oy = 0;
  for (i64 y = t; y <= b; ++y)
    for (i64 x = l; x <= r; ++x) {
      if (Mask(mask, x, y) == 255 && g(x, y) > thr) {
        ++nb;
        bx += x;
        by += y;
      } else {
        ox += x;
        oy += y;
      }
    }
  const i64 no = o.N - nb;
  if (nb == 0 || no == 0) return thr;
  if (!noShapeTest) {
    const i64 x1 = bx / nb, y1 = by / nb, x2 = ox / no, y2 = oy / no;
    // Equal columns would divide by zero below, so they count as a failed shape test.
    if (x1 == x2) return thr;
    // Integer division drops the fraction: 19 rows over 10 columns gives 1 and passes, 20 over 10
    // gives 2 and fails.
    const i64 slope = (y2 - y1) / (x2 - x1);
    if ((slope < 0 ? -slope : slope) > 1) return thr;
  }
  // Each mask value is read before the same pixel of out is written, so out may be the mask
  // itself, as FmMask_FilterSideComponents passes it. Pixels outside the rectangle are not
  // written.
  for (i64 y = t; y <= b; ++y)
    for (i64 x = l; x <= r; ++x)
      FmBitmap_Row(out, y)[x * out->lChannels] = (Mask(mask, x, y) == 255 && g(x, y) > thr) ? 255 : 0;
  return thr;
}
