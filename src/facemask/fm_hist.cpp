/*
 * Fills two three-axis colour histograms, one per pixel class, from an image and a byte bitmap at
 * least as large. The exported vote and count functions are thin wrappers that choose a pixel
 * format, a voting mode and a weight for one shared routine. It checks its arguments, clears both
 * bin arrays, then walks the pixels and either counts them in a single bin or hands them to the
 * splat. Axis sizes must be set before the bins are allocated.
 */
#include "facemask/fm_hist.h"

#include "facemask/fm_image.h"
#include "platform/mmem.h"

namespace {

i64 Bins(const FmColourHist* h) { return h->lBins[0] * h->lBins[1] * h->lBins[2]; }

enum Kind { kSplatHard, kSplatSoft, kCount };

// Checks, clears both histograms and walks the pixels of a YUYV (format 33)
// or BGR (16) image with their label bytes.
i64 Fill(const FaceMaskImage* img, const FmBitmap* labels, i64 la, i64 lb, FmColourHist* a, FmColourHist* b,
         i64 format, Kind kind, i64 hardWeight) {
  if (!img || !labels || !a || !b || !labels->pu8Data || !img->pu8Plane[0]) return FM_ERR_NULL;
  if (img->lFormat != format || !a->plBin || !b->plBin || Bins(a) <= 0) return FM_ERR_ARG;
  if (b->lBins[0] != a->lBins[0] || b->lBins[1] != a->lBins[1] || b->lBins[2] != a->lBins[2]) return FM_ERR_ARG;
  if (labels->lWidth < img->iWidth || labels->lHeight < img->iHeight || labels->lDepth != 8 ||
      !FaceMaskImage_PlanesReady(img)) {
    return FM_ERR_ARG;
  }
  const i64 n = Bins(a);
  // Clearing comes after all the checks, so a refused call leaves the earlier bins and peaks as
  // they were.
  for (i64 k = 0; k < n; ++k) a->plBin[k] = b->plBin[k] = 0;
  i64 peakA = 0, peakB = 0;
  const i64* nb = a->lBins;
  auto vote = [&](u32 colour, i64 label) {
    if (kind == kCount) {
      // Scaling by nb / 256 keeps the index below nb for any byte: with 8 bins, 200 gives 1600 >>
      // 8 = 6 and 255 gives 7.
      const i64 i = (((colour >> 16) & 255) * nb[0]) >> 8, j = (((colour >> 8) & 255) * nb[1]) >> 8,
                k = ((colour & 255) * nb[2]) >> 8;
      const i64 idx = (i * nb[1] + j) * nb[2] + k;
      if (label == la) {
        ++a->plBin[idx];
        ++peakA;
      } else if (label == lb) {
        ++b->plBin[idx];
        ++peakB;
      }
    } else if (kind == kSplatHard) {
      if (label == la) {
        // The weights passed in are not negative, so bins never shrink and the running maximum of
        // the splat results ends as the largest bin.
        const i64 m = FmColourHist_Splat(colour, a->plBin, hardWeight, nb);
        if (m > peakA) peakA = m;
      } else if (label == lb) {
        const i64 m = FmColourHist_Splat(colour, b->plBin, hardWeight, nb);
        if (m > peakB) peakB = m;
      }
    } else {
      const i64 ma = FmColourHist_Splat(colour, a->plBin, label, nb);
      const i64 mb = FmColourHist_Splat(colour, b->plBin, 255 - label, nb);
      if (ma > peakA) peakA = ma;
      if (mb > peakB) peakB = mb;
    }
  };
  for (i64 y = 0; y < img->iHeight; ++y) {
    const u8* p = img->pu8Plane[0] + y * img->iPitch[0];
    const u8* l = labels->pu8Data + y * labels->lPitch;
    if (format == FM_FMT_YUYV) {
      // Two pixels share one U and V. With an odd width the last column casts no vote.
      for (i64 k = 0; k < img->iWidth / 2; ++k) {
        const u32 uv = (static_cast<u32>(p[4 * k + 1]) << 8) | p[4 * k + 3];
        vote((static_cast<u32>(p[4 * k]) << 16) | uv, l[2 * k]);
        vote((static_cast<u32>(p[4 * k + 2]) << 16) | uv, l[2 * k + 1]);
      }
    } else {
      for (i64 x = 0; x < img->iWidth; ++x) {
        const u8* q = p + 3 * x;
        vote((static_cast<u32>(q[0]) << 16) | (static_cast<u32>(q[1]) << 8) | q[2], l[x]);
      }
    }
  }
  a->lPeak = peakA;
  b->lPeak = peakB;
  return FM_OK;
}

}  // namespace

// A zero or negative axis succeeds with a null plBin, which Fill later refuses. An array held
// before is not released here, since plBin is overwritten at once.
i64 FmColourHist_Alloc(MemHandle mem, FmColourHist* h) {
  if (!h) return FM_ERR_NULL;
  h->plBin = nullptr;
  const i64 n = Bins(h);
  if (h->lBins[0] <= 0 || h->lBins[1] <= 0 || h->lBins[2] <= 0 || n <= 0) return FM_OK;
  if (n > (1 << 24)) return FM_ERR_ARG;
  h->plBin = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * static_cast<size_t>(n)));
  return h->plBin ? FM_OK : FM_ERR_NO_MEMORY;
}

void FmColourHist_Free(MemHandle mem, FmColourHist* h) {
  if (!h) return;
  if (h->plBin) MMemFree(mem, h->plBin);
  h->plBin = nullptr;
}

// On each axis the value falls between two neighbouring bin centres c0 and c1, one bin width w
// apart, and each centre's share is the distance to the other. With 8 bins w is 32: the value 200
// lies between 176 and 208, so bin 5 gets 8 and bin 6 gets 24.
i64 FmColourHist_Splat(u32 colour, i64* bins, i64 weight, const i64 n[3]) {
  i64 w[3];
  for (int a = 0; a < 3; ++a) {
    if (n[a] <= 0) return 0;
    w[a] = 256 / n[a];
    if (w[a] == 0) return 0;
  }
  const i64 P = w[0] * w[1] * w[2];
  // The share products of the eight corners add up to P, so dividing by P restores the weight. A
  // shift by s can do that division only for a power of two: 8 bins per axis give P = 32768 and s
  // = 15.
  if (P & (P - 1)) return 0;
  int s = 0;
  while ((i64{1} << s) < P) ++s;
  const i64 v[3] = {(colour >> 16) & 255, (colour >> 8) & 255, colour & 255};
  i64 bin[3][2], share[3][2];
  bool has[3][2];
  for (int a = 0; a < 3; ++a) {
    const i64 c0 = ((v[a] + w[a] / 2) / w[a]) * w[a] - w[a] / 2, c1 = c0 + w[a];
    share[a][0] = c1 - v[a];
    share[a][1] = v[a] - c0;
    // Near the ends of the range one centre lies outside and its share is dropped: for the value 5
    // with w = 32, c0 is -16 and just c1 = 16 counts.
    has[a][0] = c0 > 0;
    has[a][1] = c1 < 256;
    bin[a][0] = (c0 * n[a]) >> 8;
    bin[a][1] = (c1 * n[a]) >> 8;
  }
  i64 peak = 0;
  for (int i = 0; i < 2; ++i) {
    if (!has[0][i]) continue;
    for (int j = 0; j < 2; ++j) {
      if (!has[1][j]) continue;
      for (int k = 0; k < 2; ++k) {
        if (!has[2][k]) continue;
        i64& b = bins[(bin[0][i] * n[1] + bin[1][j]) * n[2] + bin[2][k]];
        b += (weight * share[0][i] * share[1][j] * share[2][k]) >> s;
        if (b > peak) peak = b;
      }
    }
  }
  return peak;
}

i64 FmColourHist_VoteYuyv(const FaceMaskImage* img, const FmBitmap* labels, i64 la, i64 lb, FmColourHist* a,
                          FmColourHist* b) {
  return Fill(img, labels, la, lb, a, b, FM_FMT_YUYV, kSplatHard, 255);
}
i64 FmColourHist_VoteYuyvSoft(const FaceMaskImage* img, const FmBitmap* prob, FmColourHist* a, FmColourHist* b) {
  return Fill(img, prob, 0, 0, a, b, FM_FMT_YUYV, kSplatSoft, 0);
}
i64 FmColourHist_CountYuyv(const FaceMaskImage* img, const FmBitmap* labels, i64 la, i64 lb, FmColourHist* a,
                           FmColourHist* b) {
  return Fill(img, labels, la, lb, a, b, FM_FMT_YUYV, kCount, 0);
}
i64 FmColourHist_VoteBgr(const FaceMaskImage* img, const FmBitmap* labels, i64 la, i64 lb, FmColourHist* a,
                         FmColourHist* b) {
  return Fill(img, labels, la, lb, a, b, FM_FMT_BGR, kSplatHard, 800);
}
i64 FmColourHist_VoteBgrSoft(const FaceMaskImage* img, const FmBitmap* prob, FmColourHist* a, FmColourHist* b) {
  return Fill(img, prob, 0, 0, a, b, FM_FMT_BGR, kSplatSoft, 0);
}
i64 FmColourHist_CountBgr(const FaceMaskImage* img, const FmBitmap* labels, i64 la, i64 lb, FmColourHist* a,
                          FmColourHist* b) {
  return Fill(img, labels, la, lb, a, b, FM_FMT_BGR, kCount, 0);
}
i64 FmColourHist_Count(const FaceMaskImage* img, const FmBitmap* labels, i64 la, i64 lb, FmColourHist* a,
                       FmColourHist* b) {
  if (!img || !labels || !a || !b) return FM_ERR_NULL;
  if (img->lFormat == FM_FMT_BGR) return FmColourHist_CountBgr(img, labels, la, lb, a, b);
  if (img->lFormat == FM_FMT_YUYV) return FmColourHist_CountYuyv(img, labels, la, lb, a, b);
  // Bins and lPeak keep their earlier contents here, since Fill did not run to clear them.
  return FM_OK;
}
