/*
 * Smooths a region of a grey plane under a three-channel guide in one top-to-bottom sweep that
 * holds only a few rows at a time. HdrGuidedFilter_ApplyColour checks the arguments, then Create
 * builds the job, Pass streams it and Release frees it. Pass chains two box filters: column sums
 * over guide and input rows give a coefficient row through Coefficients, and column sums over
 * coefficient rows give an output row r rows later. Rings are indexed -r..r + 1; slot r + 1 is the
 * spare that takes the next row before a rotation moves it into the window.
 */
#include "hdr/hdr_gfcolour.h"

#include <math.h>

#include "hdr/hdr_gfstream.h"
#include "hdr/hdr_gfstream_pass.h"
#include "hdr/hdr_image.h"
#include "platform/mmem.h"

using vlhdr::ClampI32;
using vlhdr::GfSumLength;

namespace {

constexpr i32 kEps = 16;
constexpr i64 kSumMax = 0x7FFFFFFF;

// Same order as the sums array of HdrGfColourJob; kSums sizes the block and the loops, so it must
// stay equal to that array's 13 entries.
enum Sum { C11, C12, C13, C22, C23, C33, C1, C2, C3, P, PC1, PC2, PC3, kSums };

// Interleaved chroma needs a width of 2 or more because HdrRow_FetchGuide3 falls back on the last
// whole pair, and a one-pixel row has none.
bool GuideFormatOk(const ImageFrame* g) {
  const u32 f = g->uPixFmt;
  if (f == HDR_FMT_NV12 || f == HDR_FMT_NV21) return g->iWidth >= 2 && g->pu8Plane[1];
  if (f == HDR_FMT_YUV444_3P) return g->pu8Plane[1] && g->pu8Plane[2];
  // Three bytes per pixel; 16-bit packed pixels (0x1xx) would be read past their rows.
  const u32 family = f >> 8;
  return family >= 2 && family <= 4;
}

// Also takes the half-built job of a failed Create: members not reached are still zero and are
// skipped. Each set of sums is one block, so only its first pointer is freed, moved back by the r
// columns Create added.
void Release(MemHandle mem, HdrGfColourJob* j) {
  if (!j) return;
  const i32 r = j->radius;
  HdrRowRing_Free(mem, j->ringC1, r);
  HdrRowRing_Free(mem, j->ringC2, r);
  HdrRowRing_Free(mem, j->ringC3, r);
  HdrRowRing_Free(mem, j->ringP, r);
  if (j->sums[0]) MMemFree(mem, j->sums[0] - r);
  HdrRowRing_Free(mem, j->ringA1, r);
  HdrRowRing_Free(mem, j->ringA2, r);
  HdrRowRing_Free(mem, j->ringA3, r);
  HdrRowRing_Free(mem, j->ringB, r);
  if (j->sumA[0]) MMemFree(mem, j->sumA[0] - r);
  MMemFree(mem, j);
}

HdrGfColourJob* Create(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, ImageFrame* output, i32 r,
                       const IntRect& rg) {
  HdrGfColourJob* j = static_cast<HdrGfColourJob*>(MMemAlloc(mem, sizeof(HdrGfColourJob)));
  if (!j) return nullptr;
  MMemSet(j, 0, sizeof(*j));
  j->guide = guide;
  j->input = input;
  j->output = output;
  j->left = rg.left;
  j->top = rg.top;
  j->width = rg.right - rg.left;
  j->height = rg.bottom - rg.top;
  // Set before the first allocation, since Release needs it to find the start of each block.
  j->radius = r;
  j->eps = kEps;
  j->sampleMax = 255;
  j->area = (2 * r + 1) * (2 * r + 1);
  const i32 W = j->width;
  const size_t len = GfSumLength(r, W);
  j->ringC1 = HdrRowRing_CreateU8(mem, r, W);
  j->ringC2 = HdrRowRing_CreateU8(mem, r, W);
  j->ringC3 = HdrRowRing_CreateU8(mem, r, W);
  j->ringP = HdrRowRing_CreateU8(mem, r, W);
  i32* in = static_cast<i32*>(MMemAlloc(mem, kSums * len * sizeof(i32)));
  if (in) {
    MMemSet(in, 0, kSums * len * sizeof(i32));
    for (int s = 0; s < kSums; ++s) j->sums[s] = in + s * len + r;
  }
  j->ringA1 = HdrRowRing_CreateI32(mem, r, W);
  j->ringA2 = HdrRowRing_CreateI32(mem, r, W);
  j->ringA3 = HdrRowRing_CreateI32(mem, r, W);
  j->ringB = HdrRowRing_CreateI32(mem, r, W);
  i32* co = static_cast<i32*>(MMemAlloc(mem, 4 * len * sizeof(i32)));
  if (co) {
    MMemSet(co, 0, 4 * len * sizeof(i32));
    for (int s = 0; s < 4; ++s) j->sumA[s] = co + s * len + r;
  }
  if (!j->ringC1 || !j->ringC2 || !j->ringC3 || !j->ringP || !in || !j->ringA1 || !j->ringA2 || !j->ringA3 ||
      !j->ringB || !co) {
    Release(mem, j);
    return nullptr;
  }
  return j;
}

// Row y must already be clamped to the guide. The input's columns are clamped with the guide's
// width too, so both windows cover the same pixels.
void Fetch(HdrGfColourJob* j, i32 slot, i32 y) {
  const i32 r = j->radius;
  HdrRow_FetchGuide3(j->guide, r, j->left, j->width, y, j->ringC1[slot], j->ringC2[slot], j->ringC3[slot]);
  HdrRow_FetchPlain(j->input->pu8Plane[0], j->input->iPitch[0], j->guide->iWidth, r, j->left, j->width, y,
                    j->ringP[slot]);
}

// Sign 1 takes the row into the column sums, -1 takes it out. Removal is exact because the ring
// still holds the very bytes that were added.
void AddRow(HdrGfColourJob* j, i32 slot, i32 sign) {
  const i32 r = j->radius;
  const u8* c1 = j->ringC1[slot];
  const u8* c2 = j->ringC2[slot];
  const u8* c3 = j->ringC3[slot];
  const u8* p = j->ringP[slot];
  i32* const* s = j->sums;
  for (i32 i = -r; i < j->width + r; ++i) {
    const i32 a = c1[i], b = c2[i], c = c3[i], q = p[i];
    s[C11][i] += sign * a * a;
    s[C12][i] += sign * a * b;
    s[C13][i] += sign * a * c;
    s[C22][i] += sign * b * b;
    s[C23][i] += sign * b * c;
    s[C33][i] += sign * c * c;
    s[C1][i] += sign * a;
    s[C2][i] += sign * b;
    s[C3][i] += sign * c;
    s[P][i] += sign * q;
    s[PC1][i] += sign * q * a;
    s[PC2][i] += sign * q * b;
    s[PC3][i] += sign * q * c;
  }
}

// The limits are tested before the cast, as converting a double outside the i32 range is
// undefined.
inline i32 Fixed(double v, i32 lim) {
  if (v > lim) return lim;
  if (v < -lim) return -lim;
  return static_cast<i32>(v);
}

void Coefficients(const i64 S[kSums], i32 N, double eps, i32 limA, i32 limB, i32* A1, i32* A2, i32* A3, i32* B) {
  const i64 Sp = S[P];
  // A window that is all 0 or all 255 has nothing to fit. With N = 25 and Sp = 6375, B becomes
  // 4080, which Pass turns back into 64 * 4080 >> 10 = 255.
  if (Sp <= 0 || Sp >= 255LL * N) {
    *A1 = *A2 = *A3 = 0;
    *B = Fixed(static_cast<double>((Sp * 16) / N), limB);
    return;
  }
  const double inv = 1.0 / N;
  const double m1 = S[C1] * inv, m2 = S[C2] * inv, m3 = S[C3] * inv, mp = Sp * inv;
  // eps keeps the system solvable where the guide is flat: the covariances are 0, the determinant
  // is 16 * 16 * 16 = 4096, a is 0 and b is the plain input mean.
  const double s11 = (S[C11] * inv - m1 * m1) + eps, s22 = (S[C22] * inv - m2 * m2) + eps,
               s33 = (S[C33] * inv - m3 * m3) + eps;
  const double s12 = S[C12] * inv - m1 * m2, s13 = S[C13] * inv - m1 * m3, s23 = S[C23] * inv - m2 * m3;
  const double c1 = S[PC1] * inv - mp * m1, c2 = S[PC2] * inv - mp * m2, c3 = S[PC3] * inv - mp * m3;
  // The matrix is symmetric, so six cofactors describe its inverse; those of the first row also
  // give the determinant.
  const double K11 = s22 * s33 - s23 * s23, K12 = s13 * s23 - s12 * s33, K13 = s12 * s23 - s13 * s22;
  const double K22 = s11 * s33 - s13 * s13, K23 = s12 * s13 - s11 * s23, K33 = s11 * s22 - s12 * s12;
  const double t1 = s11 * K11, t2 = s12 * K12, t3 = s13 * K13;
  const double det = t1 + t2 + t3;
  const double f = fabs(det) <= (fabs(t1) + fabs(t2) + fabs(t3)) * 1e-15 ? 0.0 : 1.0 / det;
  const double a1 = (K11 * c1 + K12 * c2 + K13 * c3) * f;
  const double a2 = (K12 * c1 + K22 * c2 + K23 * c3) * f;
  const double a3 = (K13 * c1 + K23 * c2 + K33 * c3) * f;
  // Scales in numbers: a = 0.5 and b = 10 are stored as 512 and 160, and a guide sample of 100
  // then gives (512 * 100 + 64 * 160) >> 10 = 60.
  const double b = mp - (a1 * m1 + a2 * m2 + a3 * m3);
  *A1 = Fixed(a1 * 1024, limA);
  *A2 = Fixed(a2 * 1024, limA);
  *A3 = Fixed(a3 * 1024, limA);
  *B = Fixed(b * 16, limB);
}

void Pass(HdrGfColourJob* j) {
  const i32 r = j->radius, W = j->width, H = j->height, N = j->area;
  const i32 limA = HdrGfColour_LimitA(N), limB = HdrGfColour_LimitB(N);
  i32** rings[4] = {j->ringA1, j->ringA2, j->ringA3, j->ringB};
  u8* out0 = j->output->pu8Plane[0];
  const i32 outPitch = j->output->iPitch[0];
  // Primes the window of the region's first row. Rows above the region are real guide rows where
  // the frame has them, else row 0 repeated.
  for (i32 k = -r; k <= r; ++k) {
    Fetch(j, k, ClampI32(j->top + k, 0, j->guide->iHeight - 1));
    AddRow(j, k, 1);
  }
  // Output lags the coefficients by r rows, so r extra turns are needed to write the last ones.
  for (i32 t = 0; t < H + r; ++t) {
    i32* nr[4] = {rings[0][r + 1], rings[1][r + 1], rings[2][r + 1], rings[3][r + 1]};
    if (t < H) {
      i64 S[kSums];
      for (int s = 0; s < kSums; ++s) {
        S[s] = 0;
        for (i32 k = -r; k <= r; ++k) S[s] += j->sums[s][k];
      }
      // The window sums slide: each step adds the column entering on the right and drops the one
      // leaving on the left, so the cost per pixel does not grow with r.
      for (i32 x = 0; x < W; ++x) {
        Coefficients(S, N, j->eps, limA, limB, &nr[0][x], &nr[1][x], &nr[2][x], &nr[3][x]);
        if (x + 1 < W)
          for (int s = 0; s < kSums; ++s) S[s] += j->sums[s][x + r + 1] - j->sums[s][x - r];
      }
      // Coefficients exist only inside the region, so its edge values are repeated r columns
      // outwards for the second box filter.
      for (int c = 0; c < 4; ++c)
        for (i32 k = 1; k <= r; ++k) {
          nr[c][-k] = nr[c][0];
          nr[c][W - 1 + k] = nr[c][W - 1];
        }
    } else {
      // Below the region the newest coefficient row, which the last rotation left in slot r, is
      // repeated.
      for (int c = 0; c < 4; ++c)
        for (i32 i = -r; i < W + r; ++i) nr[c][i] = rings[c][r][i];
    }
    for (int c = 0; c < 4; ++c) {
      i32* cs = j->sumA[c];
      // Row 0 fills the whole window on the first turn, so later turns subtract from slot -r
      // exactly what the sums contain.
      if (t == 0) {
        for (i32 k = -r; k <= r; ++k)
          for (i32 i = -r; i < W + r; ++i) rings[c][k][i] = nr[c][i];
        for (i32 i = -r; i < W + r; ++i) cs[i] = (2 * r + 1) * nr[c][i];
      } else {
        const i32* old = rings[c][-r];
        for (i32 i = -r; i < W + r; ++i) cs[i] += nr[c][i] - old[i];
      }
    }
    if (t >= r) {
      // With r = 2 and H = 10, turn 9 writes row 7 from slot -2 and turn 11 writes row 9 from slot
      // 0.
      const i32 o = t - r;
      // The input rings stop turning after the band's last row: row o sits
      // at slot o - min(t, H - 1).
      const i32 slot = o - (t < H ? t : H - 1);
      const u8* g1 = j->ringC1[slot];
      const u8* g2 = j->ringC2[slot];
      const u8* g3 = j->ringC3[slot];
      // The clamps keep every coefficient within (2^31 - 1) / N: 32-bit sums.
      i32 SA[4] = {0, 0, 0, 0};
      for (int c = 0; c < 4; ++c)
        for (i32 k = -r; k <= r; ++k) SA[c] += j->sumA[c][k];
      u8* dst = out0 + static_cast<ptrdiff_t>(j->top + o) * outPitch + j->left;
      for (i32 x = 0; x < W; ++x) {
        // Dividing by N first keeps the arithmetic in 32 bits: at most 3 * 32768 * 255 + 64 *
        // 2^21, about 159 million.
        const i32 v = (SA[0] / N * g1[x] + SA[1] / N * g2[x] + SA[2] / N * g3[x] + 64 * (SA[3] / N)) >> 10;
        dst[x] = static_cast<u8>(ClampI32(v, 0, 255));
        if (x + 1 < W)
          for (int c = 0; c < 4; ++c) SA[c] += j->sumA[c][x + r + 1] - j->sumA[c][x - r];
      }
    }
    // The leaving row must be subtracted while it is still in slot -r, so the rotation comes last.
    // The row fetched here lies below those written so far, which lets the output share the
    // input's plane.
    if (t + 1 < H) {
      Fetch(j, r + 1, ClampI32(j->top + t + r + 1, 0, j->guide->iHeight - 1));
      AddRow(j, r + 1, 1);
      AddRow(j, -r, -1);
      HdrRowRing_Rotate(j->ringC1, r);
      HdrRowRing_Rotate(j->ringC2, r);
      HdrRowRing_Rotate(j->ringC3, r);
      HdrRowRing_Rotate(j->ringP, r);
    }
    for (int c = 0; c < 4; ++c) HdrRowRing_Rotate(rings[c], r);
  }
}

}  // namespace

extern "C" {

i32 HdrGfColour_LimitA(i32 N) {
  const i64 fit = kSumMax / (N < 1 ? 1 : N);
  return static_cast<i32>(fit < 32768 ? fit : 32768);
}

// For r = 15 (N = 961) the cap of 2^21 applies; for r = 16 (N = 1089) the quotient is smaller and
// the limit drops to 1971977.
i32 HdrGfColour_LimitB(i32 N) {
  const i64 fit = kSumMax / (N < 1 ? 1 : N);
  return static_cast<i32>(fit < (1 << 21) ? fit : (1 << 21));
}

void HdrRow_FetchGuide3(const ImageFrame* g, i32 r, i32 left, i32 count, i32 row, u8* c1, u8* c2, u8* c3) {
  const u32 f = g->uPixFmt;
  const i32 w = g->iWidth;
  if (f == HDR_FMT_NV12 || f == HDR_FMT_NV21) {
    const u8* y = g->pu8Plane[0] + static_cast<ptrdiff_t>(row) * g->iPitch[0];
    const u8* uv = g->pu8Plane[1] + static_cast<ptrdiff_t>(row / 2) * g->iPitch[1];
    // Position of U within a pair; V is at 1 - u, so c2 is U and c3 is V for both byte orders.
    const i32 u = f == HDR_FMT_NV12 ? 0 : 1;
    // The last whole pair serves an odd width's last column.
    const i32 lastPair = (w - 2) & ~1;
    for (i32 i = -r; i < count + r; ++i) {
      const i32 x = ClampI32(left + i, 0, w - 1);
      // With w = 5, lastPair is 2, and column 4 uses the pair at bytes 2 and 3.
      i32 px = x & ~1;
      if (px > lastPair) px = lastPair;
      c1[i] = y[x];
      c2[i] = uv[px + u];
      c3[i] = uv[px + 1 - u];
    }
  } else if (f == HDR_FMT_YUV444_3P) {
    const u8* p0 = g->pu8Plane[0] + static_cast<ptrdiff_t>(row) * g->iPitch[0];
    const u8* p1 = g->pu8Plane[1] + static_cast<ptrdiff_t>(row) * g->iPitch[1];
    const u8* p2 = g->pu8Plane[2] + static_cast<ptrdiff_t>(row) * g->iPitch[2];
    for (i32 i = -r; i < count + r; ++i) {
      const i32 x = ClampI32(left + i, 0, w - 1);
      c1[i] = p0[x];
      c2[i] = p1[x];
      c3[i] = p2[x];
    }
  } else if ((f >> 8) >= 1 && (f >> 8) <= 4) {
    const u8* p = g->pu8Plane[0] + static_cast<ptrdiff_t>(row) * g->iPitch[0];
    for (i32 i = -r; i < count + r; ++i) {
      const ptrdiff_t x = 3 * static_cast<ptrdiff_t>(ClampI32(left + i, 0, w - 1));
      c1[i] = p[x];
      c2[i] = p[x + 1];
      c3[i] = p[x + 2];
    }
  }
}

// Writes plane 0 of the output inside the region only; a null region means the whole guide.
i32 HdrGuidedFilter_ApplyColour(MemHandle mem, const ImageFrame* guide, const ImageFrame* input, i32 radius,
                                const IntRect* region, ImageFrame* output) {
  if (!guide || !input || !output || !guide->pu8Plane[0] || !input->pu8Plane[0] || !output->pu8Plane[0])
    return HDRGFS_ERR_ARG;
  if (radius < 0 || radius > HDRGFS_MAX_RADIUS || guide->iWidth < 1 || guide->iHeight < 1) return HDRGFS_ERR_ARG;
  if (!GuideFormatOk(guide)) return HDRGFS_ERR_FORMAT;
  // Input windows are clamped to the guide: the input covers it.
  if (input->iWidth < guide->iWidth || input->iHeight < guide->iHeight) return HDRGFS_ERR_ARG;
  const IntRect rg = region ? *region : IntRect{0, 0, guide->iWidth, guide->iHeight};
  if (rg.left < 0 || rg.top < 0 || rg.right <= rg.left || rg.bottom <= rg.top || rg.right > guide->iWidth ||
      rg.bottom > guide->iHeight || output->iWidth < rg.right || output->iHeight < rg.bottom)
    return HDRGFS_ERR_ARG;
  HdrGfColourJob* j = Create(mem, guide, input, output, radius, rg);
  if (!j) return HDRGFS_ERR_NOMEM;
  Pass(j);
  Release(mem, j);
  return HDRGFS_OK;
}

}  // extern "C"
