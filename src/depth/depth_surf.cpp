/*
 * Finds blob-like features in grey images with second-derivative box filters over a summed-area
 * table, describes each by 36 gradient sums and pairs the features of two images. SurfMatch_Pairs
 * runs the main path: FastHessian_Detect builds the table, searches four horizontal bands, fills
 * in the descriptors and frees the table, then SurfMatch_Match keeps pairs that are nearest in
 * both directions. The two layer detectors instead take a table from the caller's state, store
 * response layers there and leave the descriptors zero. Box does not check its range, so the
 * margins of each search must keep the filters inside.
 */
#include "depth/depth_surf.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "depth/depth_resample.h"
#include "platform/mmem.h"

namespace {

const char kModule[] = "depth_surf.cpp";

// Sum of the h by w pixels whose first is (row, col). Entries one row above and one column to the
// left are read, so row and col must be at least 1. Unsigned wrap-around cancels out as long as
// the box's own sum fits 32 bits.
inline u32 Box(const u32* S, i32 W, i32 row, i32 col, i32 h, i32 w) {
  const u32* a = S + static_cast<ptrdiff_t>(row - 1) * W;
  const u32* b = S + static_cast<ptrdiff_t>(row + h - 1) * W;
  return a[col - 1] - a[col + w - 1] - b[col - 1] + b[col + w - 1];
}

struct Hess {
  i32 det;
  i32 trace;  // Dxx + Dyy
};

// Second derivatives from boxes: three lobes of l pixels weighted 1, -2, 1, formed as the whole
// strip minus three times its middle lobe. The strip is centred only if 2b + 1 = 3l; l = 11, b =
// 16 covers x - 16 to x + 16. The mixed term uses four l by l boxes that leave out the centre row
// and column.
inline Hess HessianAt(const u32* S, i32 W, i32 x, i32 y, i32 l, i32 b) {
  const u32 dxx = Box(S, W, y - l + 1, x - b, 2 * l - 1, 3 * l) - 3u * Box(S, W, y - l + 1, x - l / 2, 2 * l - 1, l);
  const u32 dyy = Box(S, W, y - b, x - l + 1, 3 * l, 2 * l - 1) - 3u * Box(S, W, y - l / 2, x - l + 1, l, 2 * l - 1);
  const u32 dxy = Box(S, W, y - l, x + 1, l, l) + Box(S, W, y + 1, x - l, l, l) - Box(S, W, y - l, x - l, l, l) -
                  Box(S, W, y + 1, x + 1, l, l);
  // 3686 / 4096 weighs the mixed term by about 0.9, rounding down: 100 becomes 89.
  const i32 w = static_cast<i32>(dxy * 3686u) >> 12;
  const u32 det = dxx * dyy - static_cast<u32>(w) * static_cast<u32>(w);
  return Hess{static_cast<i32>(det), static_cast<i32>(dxx + dyy)};
}

// The filter at (x, y) lies inside the table with one row and column spare.
inline bool Fits(const IntegralImage* s, i32 x, i32 y, i32 half) {
  return x - half >= 1 && y - half >= 1 && x + half <= s->iWidth - 1 && y + half <= s->iHeight - 1;
}

}  // namespace

u32 IntegralImage_BoxSum(const IntegralImage* s, i32 row, i32 col, i32 h, i32 w) {
  return Box(s->pData, s->iWidth, row, col, h, w);
}

i32 IntegralImage_Build(MemHandle mem, const ImageFrame* frame, IntegralImage* out) {
  if (!frame || !out) {
    std::printf("NULL pointer error, %s, line %d\n", kModule, __LINE__);
    return 2;
  }
  if (frame->uPixFmt != PIXFMT_GRAY8) {
    std::printf("Image's format should be TD_COLOR_FMT_GRAY, %s, line %d\n", kModule, __LINE__);
    return 2;
  }
  const i32 W = frame->iWidth, H = frame->iHeight;
  const size_t n = static_cast<size_t>(W > 0 ? W : 0) * (H > 0 ? H : 0);
  u32* S = static_cast<u32*>(MMemAlloc(mem, (n ? n : 1) * sizeof(u32)));
  if (!S) {
    std::printf("NULL pointer error, %s, line %d\n", kModule, __LINE__);
    return 4;
  }
  for (i32 r = 0; r < H; ++r) {
    const u8* g = frame->pu8Plane[0] + static_cast<size_t>(r) * frame->iPitch[0];
    u32* o = S + static_cast<size_t>(r) * W;
    const u32* up = r ? o - W : nullptr;
    u32 run = 0;
    for (i32 c = 0; c < W; ++c) {
      // Row sum so far plus the entry above gives the inclusive total: rows 1 2 and 3 4 become 1 3
      // and 4 10. Beyond about 16.8 million pixels of value 255 it wraps, which Box tolerates.
      run += g[c];
      o[c] = run + (up ? up[c] : 0u);
    }
  }
  out->pData = S;
  out->iWidth = W;
  out->iHeight = H;
  return 0;
}

i32 IntegralImage_FromGrey(MemHandle mem, const u8* grey, i32 width, i32 height, IntegralImage* out) {
  ImageFrame f{PIXFMT_GRAY8, width, height, {const_cast<u8*>(grey)}, {width, 0, 0, 0}};
  return IntegralImage_Build(mem, grey ? &f : nullptr, out);
}

void IntegralImage_Release(MemHandle mem, IntegralImage* img) {
  if (!img) return;
  MMemFree(mem, img->pData);
  img->pData = nullptr;
}

// Does no range check: the caller must make sure that the filter fits, as
// FastHessian_DetectSingleLayer does with Fits.
void FastHessian_PointResponse(const IntegralImage* s, i32 x, i32 y, i32 lobe, i32 half, i32* det, i32* laplacian) {
  const Hess h = HessianAt(s->pData, s->iWidth, x, y, lobe, half);
  *det = h.det;
  *laplacian = h.trace >= 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Detector

namespace {

constexpr i32 kLobe = 11, kHalf = 16, kBandLimit = 125;

struct Candidate {
  i32 x, y, lap, value;
};

// One band: rows y0..y1, candidates into `store` (at most `cap`); returns
// the count after pruning.
i32 DetectBand(const IntegralImage* s, i32 y0, i32 y1, i32 T, Candidate* store, i32 cap) {
  const i32 W = s->iWidth;
  // Grid points lie 3 pixels apart and at least 60 pixels from the sides: W = 640 gives nx = 173
  // and a last column at x = 579. The margin covers the filter here and the wider reach of the
  // descriptor later.
  const i32 nx = (W - 120) / 3, ny = (y1 - y0) / 3;
  if (nx < 0 || ny < 0) return 0;
  const size_t cells = static_cast<size_t>(nx + 1) * (ny + 1);
  i32* R = static_cast<i32*>(std::malloc(cells * 2 * sizeof(i32)));
  if (!R) return 0;
  const u32* S = s->pData;
  for (i32 j = 0; j <= ny; ++j)
    for (i32 i = 0; i <= nx; ++i) {
      const Hess h = HessianAt(S, W, 60 + 3 * i, y0 + 3 * j, kLobe, kHalf);
      i32* c = R + 2 * (static_cast<size_t>(j) * (nx + 1) + i);
      c[0] = h.det;
      c[1] = h.trace >= 0 ? 1 : 0;
    }
  i32 count = 0;
  // At least three grid points each way are needed, as the outer ring serves only as neighbours
  // and is never a peak.
  if (W - 120 >= 6 && y1 - y0 >= 6) {
    auto at = [&](i32 j, i32 i) { return R[2 * (static_cast<size_t>(j) * (nx + 1) + i)]; };
    for (i32 j = 1; j < ny && count < cap; ++j)
      for (i32 i = 1; i < nx && count < cap; ++i) {
        const i32 v = at(j, i);
        if (v <= T) continue;
        // An equal neighbour also disqualifies the point, so a flat top on the grid yields no
        // candidate.
        bool peak = true;
        for (i32 dj = -1; dj <= 1 && peak; ++dj)
          for (i32 di = -1; di <= 1; ++di)
            if ((dj || di) && at(j + dj, i + di) >= v) {
              peak = false;
              break;
            }
        if (!peak) continue;
        const i32 xg = 60 + 3 * i, yg = y0 + 3 * j;
        Candidate best{xg - 2, yg - 2, 0, 0};
        bool first = true;
        // Refines the peak to single pixels over 4 columns by 5 rows, the grid point included.
        // Ties go to the larger y within a column and to the smaller x between columns.
        for (i32 x = xg - 2; x <= xg + 1; ++x) {
          Candidate col{x, yg - 2, 0, 0};
          for (i32 y = yg - 2; y <= yg + 2; ++y) {
            const Hess h = HessianAt(S, W, x, y, kLobe, kHalf);
            if (h.det >= col.value) col = Candidate{x, y, h.trace > 0 ? 1 : 0, h.det};
          }
          if (first || col.value > best.value) best = col;
          first = false;
        }
        store[count++] = best;
      }
  }
  std::free(R);
  // Doubles the limit until at most kBandLimit candidates remain: from T = 1000 the passes keep
  // values above 2000, then 4000. Starting at 1 or more keeps the doubling from sticking at 0, and
  // 64 bits let it pass the largest i32 value, so the loop ends.
  i64 thr = T > 0 ? T : 1;
  while (count > kBandLimit) {
    thr *= 2;
    i32 kept = 0;
    for (i32 k = 0; k < count; ++k)
      if (store[k].value > thr) store[kept++] = store[k];
    count = kept;
  }
  return count;
}

}  // namespace

i32 FastHessian_Detect(MemHandle mem, const u8* grey, i32 width, i32 height, i32 threshold, SurfFeature* out,
                       i32 maxFeatures) {
  if (!grey || !out || width < 1 || height < 1 || maxFeatures < 4) return 0;
  IntegralImage S{};
  Candidate* store = static_cast<Candidate*>(MMemAlloc(mem, sizeof(Candidate) * static_cast<size_t>(maxFeatures)));
  if (!store) return 0;
  if (IntegralImage_FromGrey(mem, grey, width, height, &S) != 0) {
    MMemFree(mem, store);
    return 0;
  }
  // Each band owns a quarter of the store and fills at most quarter - 1 of it, so an out array of
  // maxFeatures entries cannot overflow.
  const i32 quarter = maxFeatures / 4;
  i32 counts[4] = {};
  if (width >= 126 && height >= 120) {
    for (i32 b = 0; b < 4; ++b) {
      // Multiplying before dividing spreads the remainder over the bands. Height 480 gives the
      // limits 60, 150, 240, 330 and 420; neighbouring bands share one.
      const i32 y0 = b * (height - 120) / 4 + 60, y1 = (b + 1) * (height - 120) / 4 + 60;
      counts[b] = DetectBand(&S, y0, y1, threshold, store + static_cast<size_t>(b) * quarter, quarter - 1);
    }
  }
  i32 n = 0;
  for (i32 b = 0; b < 4; ++b)
    for (i32 k = 0; k < counts[b]; ++k) {
      const Candidate& c = store[static_cast<size_t>(b) * quarter + k];
      SurfFeature& f = out[n++];
      std::memset(&f, 0, sizeof(f));
      f.fX = static_cast<f32>(c.x);
      f.fY = static_cast<f32>(c.y);
      f.fScale = 4.0f;
      f.fOrient = 0.0f;
      f.iLaplacian = c.lap;
      f.iResponse = c.value;
    }
  // Descriptors read the table, so they come before its release.
  SurfDescriptor_ComputeAll(&S, out, n);
  IntegralImage_Release(mem, &S);
  MMemFree(mem, store);
  return n;
}

// ---------------------------------------------------------------------------
// Descriptor

namespace {
const i32 kGauss[5][5] = {{54, 69, 75, 69, 54},
                          {69, 88, 96, 88, 69},
                          {75, 96, 104, 96, 75},
                          {69, 88, 96, 88, 69},
                          {54, 69, 75, 69, 54}};
}  // namespace

// Sums gradients in 3 by 3 cells of 5 by 5 samples, s pixels apart, and stores four numbers per
// cell: the signed x and y sums and the sums of their absolute values. The axes stay upright;
// fOrient is not used. Reads run from 10s + 1 pixels before the rounded position to 6s - 1 after
// it, so s = 4 needs 41 and 23 pixels, which the caller must guarantee.
void SurfDescriptor_Compute(const SurfDescriptorJob* job) {
  const IntegralImage* img = job->pImage;
  const u32* S = img->pData;
  const i32 W = img->iWidth;
  for (i32 n = 0; n < job->iCount; ++n) {
    SurfFeature& f = job->pFeatures[n];
    const i32 x = static_cast<i32>(std::floor(f.fX + 0.5f)), y = static_cast<i32>(std::floor(f.fY + 0.5f));
    const i32 s = static_cast<i32>(f.fScale + 0.5f);
    i32 acc[36] = {};
    for (i32 p = 0; p < 3; ++p)
      for (i32 q = 0; q < 3; ++q) {
        i32* d = acc + 12 * p + 4 * q;
        for (i32 a = 0; a < 5; ++a)
          for (i32 b = 0; b < 5; ++b) {
            const i32 u = -9 + 5 * p + a, v = -9 + 5 * q + b;
            const i32 cx = x + u * s, cy = y + v * s;
            const i32 dx = static_cast<i32>(Box(S, W, cy - s, cx, 2 * s, s) - Box(S, W, cy - s, cx - s, 2 * s, s));
            const i32 dy = static_cast<i32>(Box(S, W, cy, cx - s, s, 2 * s) - Box(S, W, cy - s, cx - s, s, 2 * s));
            const i32 g = kGauss[a][b];
            const i32 wx = dx * g, wy = dy * g;
            d[0] += wx;
            d[1] += wy;
            d[2] += wx < 0 ? -wx : wx;
            d[3] += wy < 0 ? -wy : wy;
          }
      }
    // No length normalisation follows the shift, hence image contrast influences the distances.
    for (i32 k = 0; k < 36; ++k) f.aiDesc[k] = acc[k] >> 12;
  }
}

void SurfDescriptor_ComputeAll(const IntegralImage* s, SurfFeature* features, i32 count) {
  const SurfDescriptorJob job{s, features, count};
  SurfDescriptor_Compute(&job);
}

// ---------------------------------------------------------------------------
// Matching

namespace {

inline i32 Distance(const i32* a, const i32* b) {
  u32 d = 0;
  for (int k = 0; k < 36; ++k) {
    const u32 e = static_cast<u32>(a[k] - b[k]);
    d += e * e;
  }
  return static_cast<i32>(d);
}

}  // namespace

// Matches main features first to end - 1 and counts the successes in rec. Entries of match without
// a partner are left alone, so the caller sets them beforehand. Two main features cannot share an
// aux feature, since each would have to be strictly closer than the other.
void SurfMatch_Match(SurfMatchRecord* rec) {
  rec->count = 0;
  for (i32 i = rec->first; i < rec->end; ++i) {
    const SurfFeature& m = rec->main[i];
    i32 best = -1, bestD = 0;
    for (i32 j = 0; j < rec->nAux; ++j) {
      const SurfFeature& a = rec->aux[j];
      if (a.iLaplacian != m.iLaplacian) continue;
      // Limits the shift |dx| + |dy| to under 192 pixels; the negated test also rejects NaN.
      if (!(std::fabs(m.fX - a.fX) + std::fabs(m.fY - a.fY) < 192.0f)) continue;
      const i32 d = Distance(m.aiDesc, a.aiDesc);
      if (best < 0 || d < bestD) {
        best = j;
        bestD = d;
      }
    }
    if (best < 0) continue;
    const SurfFeature& a = rec->aux[best];
    bool unique = true;
    // The reverse check runs over all main features, also those outside first..end and the
    // 192-pixel window; a tie rejects the match.
    for (i32 k = 0; k < rec->nMain && unique; ++k) {
      if (k == i) continue;
      const i32 dk = rec->main[k].iLaplacian == a.iLaplacian ? Distance(rec->main[k].aiDesc, a.aiDesc) : INT_MAX;
      if (dk <= bestD) unique = false;
    }
    if (!unique) continue;
    rec->match[i] = best;
    ++rec->count;
  }
}

// The threshold falls as the image grows: 640 by 480 gives q = 2147, which times 128 and divided
// by 4 is 68704. The factor is left out for q from 16777216 on, where the product would reach
// 2^31.
i32 SurfMatch_Threshold(i32 w, i32 h) {
  const i64 area = static_cast<i64>(w) * h;
  const i64 q = area > 0 ? 659706976LL / area : 0;
  const i64 q2 = q < 16777216 ? q * 128 : q;
  return static_cast<i32>(q2 / 4);
}

i32 SurfMatch_Pairs(MemHandle mem, const u8* mainGrey, i32 w, i32 h, const u8* auxGrey, i32 w2, i32 h2,
                    MatchPair** out) {
  *out = nullptr;
  const i32 T = SurfMatch_Threshold(w, h);
  const size_t bytes = sizeof(SurfFeature) * SURF_MAX_FEATURES;
  SurfFeature* fm = static_cast<SurfFeature*>(MMemAlloc(mem, bytes));
  SurfFeature* fa = static_cast<SurfFeature*>(MMemAlloc(mem, bytes));
  if (!fm || !fa) {
    MMemFree(mem, fm);
    MMemFree(mem, fa);
    return 0;
  }
  std::memset(fm, 0, bytes);
  std::memset(fa, 0, bytes);
  const i32 nm = FastHessian_Detect(mem, mainGrey, w, h, T, fm, SURF_MAX_FEATURES);
  const i32 na = FastHessian_Detect(mem, auxGrey, w2, h2, T, fa, SURF_MAX_FEATURES);
  i32* match = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * static_cast<size_t>(nm > 0 ? nm : 1)));
  i32 k = 0;
  if (match) {
    // SurfMatch_Match writes only the successes, and the loop that fills pairs relies on -1 for
    // the rest.
    for (i32 i = 0; i < nm; ++i) match[i] = -1;
    SurfMatchRecord rec{nm, fm, na, fa, 0, nm, 0, match};
    SurfMatch_Match(&rec);
    k = rec.count;
    // The caller owns this array, which comes from mem. If it cannot be had, the count returned is
    // 0 and *out stays null.
    MatchPair* pairs = k > 0 ? static_cast<MatchPair*>(MMemAlloc(mem, sizeof(MatchPair) * k)) : nullptr;
    if (pairs) {
      i32 o = 0;
      for (i32 i = 0; i < nm; ++i)
        if (match[i] >= 0) pairs[o++] = MatchPair{fm[i].fX, fm[i].fY, fa[match[i]].fX, fa[match[i]].fY, 0.0f};
      *out = pairs;
    } else {
      k = 0;
    }
  }
  MMemFree(mem, match);
  MMemFree(mem, fm);
  MMemFree(mem, fa);
  return k;
}

// ---------------------------------------------------------------------------
// Response layers

ResponseLayer* ResponseLayer_Create(MemHandle mem, i32 width, i32 height, i32 step, i32 filter) {
  if (width < 1 || height < 1) return nullptr;
  ResponseLayer* l = static_cast<ResponseLayer*>(MMemAlloc(mem, sizeof(ResponseLayer)));
  if (!l) return nullptr;
  const size_t n = static_cast<size_t>(width) * height;
  l->piResponse = static_cast<i32*>(MMemAlloc(mem, n * sizeof(i32)));
  l->pu8Laplacian = static_cast<u8*>(MMemAlloc(mem, n));
  if (!l->piResponse || !l->pu8Laplacian) {
    MMemFree(mem, l->piResponse);
    MMemFree(mem, l->pu8Laplacian);
    MMemFree(mem, l);
    return nullptr;
  }
  // FillLayer skips cells near the border and relies on these zeros.
  std::memset(l->piResponse, 0, n * sizeof(i32));
  std::memset(l->pu8Laplacian, 0, n);
  l->iWidth = width;
  l->iHeight = height;
  l->iStep = step;
  l->iFilter = filter;
  return l;
}

void ResponseLayer_Release(MemHandle mem, ResponseLayer** layer) {
  if (!layer || !*layer) return;
  MMemFree(mem, (*layer)->piResponse);
  MMemFree(mem, (*layer)->pu8Laplacian);
  MMemFree(mem, *layer);
  *layer = nullptr;
}

u8 ResponseLayer_Laplacian(const ResponseLayer* l, i32 row, i32 col) {
  return l->pu8Laplacian[static_cast<size_t>(row) * l->iWidth + col];
}

i32 ResponseLayer_Response(const ResponseLayer* l, i32 row, i32 col, const ResponseLayer* other) {
  // Maps a cell of the other layer's grid to this one: with widths 320 and 160, row 3, column 5
  // reads row 6, column 10. The other layer must not be wider, or scale becomes 0.
  const i32 scale = l->iWidth / other->iWidth;
  return l->piResponse[(static_cast<size_t>(col) + static_cast<size_t>(l->iWidth) * row) * scale];
}

void FastHessian_ReleaseLayers(MemHandle mem, FastHessianState* st) {
  // Both layer detectors call this first, so iLayerCount must be valid, 0 for a fresh state,
  // before their first use.
  for (i32 k = 0; k < st->iLayerCount; ++k) ResponseLayer_Release(mem, &st->apLayers[k]);
  st->iLayerCount = 0;
}

namespace {

// Cell (r, c) at (c step, r step); cells whose filter leaves the table stay 0.
void FillLayer(const IntegralImage* s, ResponseLayer* l) {
  // Filters here are odd multiples of 3, so lobe and filter have a centre pixel: 9 gives lobe 3
  // and half 4.
  const i32 lobe = l->iFilter / 3, half = (l->iFilter - 1) / 2;
  for (i32 r = 0; r < l->iHeight; ++r)
    for (i32 c = 0; c < l->iWidth; ++c) {
      const i32 x = c * l->iStep, y = r * l->iStep;
      if (!Fits(s, x, y, half)) continue;
      const Hess h = HessianAt(s->pData, s->iWidth, x, y, lobe, half);
      const size_t k = static_cast<size_t>(r) * l->iWidth + c;
      l->piResponse[k] = h.det;
      l->pu8Laplacian[k] = h.trace >= 0 ? 1 : 0;
    }
}

bool AddLayer(MemHandle mem, FastHessianState* st, i32 step, i32 filter) {
  if (st->iLayerCount >= FAST_HESSIAN_MAX_LAYERS) return false;
  ResponseLayer* l = ResponseLayer_Create(mem, st->iWidth / step, st->iHeight / step, step, filter);
  if (!l) return false;
  FillLayer(st->pImage, l);
  st->apLayers[st->iLayerCount++] = l;
  return true;
}

[[noreturn]] void ExtremumAssert() {
  std::fprintf(stderr, "Assertion failed: filterStep > 0 && t->filter - m->filter == m->filter - b->filter, "
                       "function interpolateExtremum\n");
  std::abort();
}

}  // namespace

i32 FastHessian_DetectLayers(MemHandle mem, FastHessianState* st, SurfFeature* out, i32 max) {
  FastHessian_ReleaseLayers(mem, st);
  if (!st->pImage || st->iStep < 1 || st->iOctaves < 1 || st->iOctaves > 5) return 0;
  const i32 s = st->iStep;
  // Evaluation stops at the first layer that fails. On success the layers stay in st until the
  // next release.
  bool ok = AddLayer(mem, st, s, 9) && AddLayer(mem, st, s, 15) && AddLayer(mem, st, s, 21);
  static const i32 kPairs[4][2] = {{39, 51}, {75, 99}, {147, 195}, {291, 387}};
  for (i32 o = 1; ok && o < st->iOctaves; ++o)
    ok = AddLayer(mem, st, s << o, kPairs[o - 1][0]) && AddLayer(mem, st, s << o, kPairs[o - 1][1]);
  if (!ok) {
    FastHessian_ReleaseLayers(mem, st);
    return 0;
  }
  // The search uses the three evenly spaced layers of the first octave; the
  // further octaves' layers form no evenly spaced triple and take no part.
  const ResponseLayer *b = st->apLayers[0], *m = st->apLayers[1], *t = st->apLayers[2];
  const i32 filterStep = m->iFilter - b->iFilter;
  if (!(filterStep > 0 && t->iFilter - m->iFilter == m->iFilter - b->iFilter)) ExtremumAssert();
  const i32 border = (t->iFilter + 1) / (2 * t->iStep);
  i32 n = 0;
  for (i32 r = 21; r < t->iHeight - 22 && n < max - 1; ++r) {
    if (r <= border || r >= t->iHeight - border) continue;
    for (i32 c = 21; c < t->iWidth - 22 && n < max - 1; ++c) {
      if (c <= border || c >= t->iWidth - border) continue;
      const i32 v = ResponseLayer_Response(m, r, c, t);
      if (v < st->iThreshold) continue;
      // Compares the eight neighbours within the middle layer only. An equal neighbour is allowed,
      // so several cells of a flat top can be reported, unlike in DetectBand.
      bool peak = true;
      for (i32 dr = -1; dr <= 1 && peak; ++dr)
        for (i32 dc = -1; dc <= 1; ++dc)
          if ((dr || dc) && ResponseLayer_Response(m, r + dr, c + dc, t) > v) {
            peak = false;
            break;
          }
      if (!peak) continue;
      SurfFeature& f = out[n++];
      std::memset(&f, 0, sizeof(f));
      f.fX = static_cast<f32>(t->iStep * c);
      f.fY = static_cast<f32>(t->iStep * r);
      f.fScale = 15.0f * 0.1333f;
      f.iLaplacian = ResponseLayer_Laplacian(m, r, c);
    }
  }
  return n;
}

i32 FastHessian_DetectSingleLayer(MemHandle mem, FastHessianState* st, SurfFeature* out, i32 max) {
  FastHessian_ReleaseLayers(mem, st);
  if (!st->pImage || st->iStep < 1) return 0;
  // The filter grows with the image: 640 by 480 gives area 398, a root of about 19.9, r6 = 3 and
  // filter 21.
  const u32 area = static_cast<u32>(static_cast<u64>(st->iWidth) * st->iHeight * 255 / 196608);
  const i32 r6 = static_cast<i32>(IntSqrt_U32(area)) / 6;
  i32 filter = 3 * (2 * r6 + 1);
  if (filter < 15) filter = 15;
  const i32 step = st->iStep;
  if (!AddLayer(mem, st, step, filter)) return 0;
  const ResponseLayer* l = st->apLayers[0];
  const i32 lobe = filter / 3, half = (filter - 1) / 2;
  // In cells, more than filter - 1 pixels: 21 with step 2 gives 11 cells or 22 pixels, against a
  // half width of 10. This leaves room for the neighbour test and the refinement.
  const i32 border = (filter - 1 + step) / step;
  i32 n = 0;
  for (i32 r = border; r < l->iHeight - border && n < max - 1; ++r)
    for (i32 c = border; c < l->iWidth - border && n < max - 1; ++c) {
      const i32 v = ResponseLayer_Response(l, r, c, l);
      if (v < st->iThreshold) continue;
      bool peak = true;
      for (i32 dr = -1; dr <= 1 && peak; ++dr)
        for (i32 dc = -1; dc <= 1; ++dc)
          if ((dr || dc) && ResponseLayer_Response(l, r + dr, c + dc, l) > v) {
            peak = false;
            break;
          }
      if (!peak) continue;
      i32 bx = c * step, by = r * step, bv = v, blap = ResponseLayer_Laplacian(l, r, c);
      // With a step above 1 the pixels around the grid cell are tried, up to step - 1 away. They
      // compete from the threshold, not from v, and the cell itself is left out; a peak with no
      // such pixel above the threshold is dropped.
      if (step > 1) {
        bool found = false;
        bv = st->iThreshold;
        for (i32 dy = 1 - step; dy <= step - 1; ++dy)
          for (i32 dx = 1 - step; dx <= step - 1; ++dx) {
            if (!dx && !dy) continue;
            const i32 x = c * step + dx, y = r * step + dy;
            if (!Fits(st->pImage, x, y, half)) continue;
            i32 det, lap;
            FastHessian_PointResponse(st->pImage, x, y, lobe, half, &det, &lap);
            if (det > bv) {
              bv = det;
              bx = x;
              by = y;
              blap = lap;
              found = true;
            }
          }
        if (!found) continue;
      }
      SurfFeature& f = out[n++];
      std::memset(&f, 0, sizeof(f));
      f.fX = static_cast<f32>(bx);
      f.fY = static_cast<f32>(by);
      f.fScale = static_cast<f32>(filter) * 0.1333f;
      f.iLaplacian = blap;
      f.iResponse = bv;
    }
  return n;
}
