// Multi-scale smoother of the local tone index: a mean-preserving 2 x 2
// pyramid carved from one store (a stack: levels are pushed on the way down
// and popped on the way up, the row store of each expansion sits above
// them), expanded back with a 1-2-1 pre-smoothing and 4-tap interpolation.
#include <algorithm>
#include <cmath>

#include "hdrpipe/fuse/hdr_tone_curve.h"
#include "platform/mmem.h"

// Each output is the mean of a 2 x 2 block plus an offset o. The offset makes up for an odd last
// row or column that no block covers, so that the reduced plane keeps the mean of the whole one.
void HdrSmooth_Downsample2x(const i16* src, i32 width, i32 height, i16* dst, i32 dstWidth, i32 dstHeight,
                            double* meanOut) {
  if (!src || !dst || dstWidth > width / 2 || dstHeight > height / 2 || dstWidth < 1 || dstHeight < 1) return;
  const i32 we = 2 * (width / 2), he = 2 * (height / 2);
  i32 o = 0;
  if ((width | height) & 1) {
    i64 Se = 0, S = 0;
    for (i32 y = 0; y < height; ++y)
      for (i32 x = 0; x < width; ++x) {
        const i32 v = src[static_cast<ptrdiff_t>(y) * width + x];
        S += v;
        if (y < he && x < we) Se += v;
      }
    const i64 Sr = S - Se;
    const double ne = static_cast<double>(we) * he, N = static_cast<double>(width) * height;
    // The quotient equals S / N - Se / ne, the full mean minus the mean of the covered part. In a
    // 3 x 2 plane with four covered samples of 10 and a last column of 40s, the means are 20 and
    // 10, so o is 10.
    o = static_cast<i16>(static_cast<i32>(std::trunc((ne * static_cast<double>(Sr) - (N - ne) * static_cast<double>(Se)) / (ne * N))));
    // Near zero mean the truncated offset can miss by one: step it until the
    // reduced sum meets the full one (bounded, the offset is 16-bit).
    const i64 Ni = static_cast<i64>(width) * height;
    if (std::llabs(S / Ni) <= 5) {
      const double mean = static_cast<double>(Se) / ne;
      if (S < 0) {
        for (int guard = 0; guard < 65536 && ne * (o + mean) > static_cast<double>(S); ++guard) --o;
      } else {
        for (int guard = 0; guard < 65536 && ne * (o + mean) < static_cast<double>(S); ++guard) ++o;
      }
    }
  }
  const i32 cols = std::min(width / 2, dstWidth);
  i64 total = 0;
  for (i32 y = 0; y < dstHeight; ++y) {
    const i16* r0 = src + static_cast<ptrdiff_t>(2 * y) * width;
    const i16* r1 = r0 + width;
    i16* d = dst + static_cast<ptrdiff_t>(y) * dstWidth;
    for (i32 x = 0; x < cols; ++x) {
      d[x] = static_cast<i16>(o + ((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2));
      // The sum is taken from the stored values, so the reported mean includes the rounding of the
      // shift and the offset.
      total += d[x];
    }
  }
  if (meanOut) *meanOut = static_cast<double>(total) / (static_cast<double>(dstHeight) * cols);
}

// out may be the same plane as fine, because each blended pixel reads fine only at its own
// position. rowStore must hold 6 * (coarseWidth + 4) elements: four ring rows, one vertical row
// and one interpolated row.
void HdrSmooth_UpsampleBlend(const i16* coarse, i32 coarseWidth, i32 coarseHeight, const i16* fine, i16* out,
                             i32 width, i32 height, i16* rowStore, double coarseWeight, double fineWeight) {
  if (!coarse || !fine || !out || !rowStore || coarseWidth < 1 || coarseHeight < 1 || width < 1 || height < 1)
    return;
  const i32 cw = coarseWidth, ch = coarseHeight, stride = cw + 4;
  i16* ring = rowStore;                 // four smoothed rows, slot = row & 3
  i16* vert = rowStore + 4 * stride;    // the newest row, vertically smoothed
  i16* interp = rowStore + 5 * stride;  // the vertically interpolated row
  // Row numbers are clamped to 0 or more, so -1 marks an empty slot.
  i32 tag[4] = {-1, -1, -1, -1};
  auto crow = [&](i32 k) { return coarse + static_cast<ptrdiff_t>(std::min(std::max(k, 0), ch - 1)) * cw; };
  // Smoothed coarse row k (clamped), two repeated samples on each side;
  // returns the pointer to its column 0.
  auto smoothed = [&](i32 k) {
    const i32 kc = std::min(std::max(k, 0), ch - 1);
    // One output row needs four consecutive coarse rows at most, which fall into different slots,
    // so a later call for the same output row does not overwrite a pointer already handed out.
    // Moving down, most rows are found in the ring again.
    i16* slot = ring + (kc & 3) * stride;
    if (tag[kc & 3] != kc) {
      const i16* a = crow(kc - 1);
      const i16* b = crow(kc);
      const i16* c = crow(kc + 1);
      for (i32 x = 0; x < cw; ++x) vert[x] = static_cast<i16>((a[x] + 2 * b[x] + c[x]) >> 2);
      for (i32 x = 0; x < cw; ++x) {
        const i32 l = vert[std::max(x - 1, 0)], r = vert[std::min(x + 1, cw - 1)];
        slot[2 + x] = static_cast<i16>((l + 2 * vert[x] + r) >> 2);
      }
      // The padding serves the 4-tap filter, which reads up to two columns beyond either end and
      // so needs no edge cases.
      slot[0] = slot[1] = slot[2];
      slot[cw + 2] = slot[cw + 3] = slot[cw + 1];
      tag[kc & 3] = kc;
    }
    return slot + 2;
  };
  const i64 fw = static_cast<i64>(std::trunc(256.0 * fineWeight + 0.5));
  const i64 cwt = static_cast<i64>(std::trunc(256.0 * coarseWeight + 0.5));
  // With an odd width the coarse plane covers one column less: 5 fine columns over 2 coarse ones
  // give cols = 4, and column 4 repeats column 3.
  const i32 cols = std::min(width, 2 * cw);
  for (i32 Y = 0; Y < height; ++Y) {
    const i32 j = Y >> 1;
    const i16 *p25, *p9, *pm1, *pm2;
    // A coarse sample lies midway between its two fine rows, so an even row is nearer to the
    // coarse row above and an odd one to the row below. The taps are mirrored accordingly; 25 + 9
    // - 1 - 1 = 32, so the shift by 5 keeps flat areas unchanged.
    if ((Y & 1) == 0) {
      pm2 = smoothed(j - 2);
      p9 = smoothed(j - 1);
      p25 = smoothed(j);
      pm1 = smoothed(j + 1);
    } else {
      pm1 = smoothed(j - 1);
      p25 = smoothed(j);
      p9 = smoothed(j + 1);
      pm2 = smoothed(j + 2);
    }
    i16* I = interp + 2;
    for (i32 x = -2; x < cw + 2; ++x) I[x] = static_cast<i16>((25 * p25[x] + 9 * p9[x] - pm1[x] - pm2[x]) >> 5);
    const i16* f = fine + static_cast<ptrdiff_t>(Y) * width;
    i16* o = out + static_cast<ptrdiff_t>(Y) * width;
    for (i32 X = 0; X < cols; ++X) {
      const i32 c = X >> 1;
      const i32 up = (X & 1) == 0 ? (25 * I[c] + 9 * I[c - 1] - I[c + 1] - I[c - 2]) >> 5
                                  : (25 * I[c] + 9 * I[c + 1] - I[c - 1] - I[c + 2]) >> 5;
      o[X] = static_cast<i16>((f[X] * fw + up * cwt) >> 8);
    }
    for (i32 X = cols; X < width; ++X) o[X] = o[cols - 1];
  }
}

namespace {

// One entry of the level stack. data points into the caller's store, so only the record itself is
// freed, and finer leads back towards the full-size plane.
struct SmoothLevel {
  i16* data;
  i32 width;
  i32 height;
  double mean;
  SmoothLevel* finer;
};

}  // namespace

// On the way down each level is pushed with its mean, and the coarsest one is scaled to the mean M
// of the source. On the way up each level is blended into the next finer one in place, until the
// last blend writes dst. The source is read only at the first reduction and in that last blend.
i32 HdrSmooth_Multiscale(MemHandle mem, const i16* src, i32 width, i32 height, i16* dst, i32 dstWidth,
                         i32 dstHeight, i16* store, i32 capacity) {
  if (!src || !dst || !store || width < 1 || height < 1) return VL_BAD_ARG;
  if (dstWidth != width || dstHeight != height) return VL_BAD_ARG;
  const i32 M = HdrPlane_Mean16(src, width, height);
  SmoothLevel* top = nullptr;
  i64 used = 0;
  auto releaseAll = [&] {
    while (top) {
      SmoothLevel* f = top->finer;
      MMemFree(mem, top);
      top = f;
    }
  };
  const i16* cur = src;
  i32 cw = width, chh = height;
  while (cw > 1 && chh > 1) {
    const i32 nw = cw >> 1, nh = chh >> 1;
    SmoothLevel* rec = static_cast<SmoothLevel*>(MMemAlloc(mem, sizeof(SmoothLevel)));
    // The store must hold all levels and, on the way up, the rows above them. For 64 x 48 the
    // levels take 768 + 192 + 48 + 12 + 2 = 1022 elements, and the highest point is 1080, reached
    // while the 8 x 6 level is expanded with 1008 in use and 72 for rows.
    if (!rec || capacity - used < static_cast<i64>(nw) * nh) {
      MMemFree(mem, rec);
      releaseAll();
      return VL_NO_MEMORY;
    }
    rec->data = store + used;
    rec->width = nw;
    rec->height = nh;
    rec->mean = 0.0;
    rec->finer = top;
    used += static_cast<i64>(nw) * nh;
    HdrSmooth_Downsample2x(cur, cw, chh, rec->data, nw, nh, &rec->mean);
    top = rec;
    cur = rec->data;
    cw = nw;
    chh = nh;
  }
  if (!top) {
    // No reduction is possible: the plane is its own base.
    if (dst != src) MMemMove(dst, src, static_cast<size_t>(width) * height * sizeof(i16));
    return VL_OK;
  }
  {
    // A mean of 0 cannot be scaled to M, so the level is then left at its own values.
    const double r = top->mean != 0.0 ? M / top->mean : 1.0;
    const ptrdiff_t n = static_cast<ptrdiff_t>(top->width) * top->height;
    for (ptrdiff_t i = 0; i < n; ++i)
      top->data[i] = static_cast<i16>(static_cast<i32>(std::trunc(top->data[i] * r + 0.5)));
  }
  for (i32 k = 0; top; ++k) {
    if (capacity - used < 6 * (static_cast<i64>(top->width) + 4)) {
      releaseAll();
      return VL_NO_MEMORY;
    }
    i16* rows = store + used;
    // The share of the finer plane is 0.9 at the coarsest step and falls by 0.65 each time: 0.585,
    // 0.380, 0.247. Fine detail is therefore damped most at the full size.
    const double a = 0.9 * std::pow(0.65, k);
    SmoothLevel* f = top->finer;
    if (f) {
      // The finer level is also scaled to mean M, so both parts of the blend share one mean. The
      // source needs no such factor, as M is its own mean.
      const double fwt = f->mean != 0.0 ? a * M / f->mean : a;
      HdrSmooth_UpsampleBlend(top->data, top->width, top->height, f->data, f->data, f->width, f->height, rows,
                              1.0 - a, fwt);
    } else {
      HdrSmooth_UpsampleBlend(top->data, top->width, top->height, src, dst, width, height, rows, 1.0 - a, a);
    }
    // The level is popped only after its blend, because the row store lies directly above it. The
    // finer level lies below and stays intact.
    used -= static_cast<i64>(top->width) * top->height;
    MMemFree(mem, top);
    top = f;
  }
  return VL_OK;
}
