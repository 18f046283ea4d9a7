/*
 * Smooths a map of labels with the help of the guide view's colours. The re-labelling and the
 * medians first build window means and covariances of the colours, then collect their results in a
 * separate buffer and copy them to the map last, so that decisions never read half-updated labels.
 * The one earlier write is the re-labelling's merge of label 0 into 1. The parabola fit stands
 * apart: it works on the reduced grid and reads costs instead of colours.
 */
#include "depth/depth_refine.h"

#include <cmath>
#include <cstring>

#include "depth/depth_boxmean.h"
#include "depth/depth_matrix.h"
#include "platform/mmem_scoped.h"

namespace {

// Float planes of one size, all obtained or none.
struct Planes {
  MMemOwnedList own{0};
  // Once a Get fails this stays false, so a caller can request many planes and test once before
  // touching them.
  bool ok = true;
  f32* Get(size_t n) {
    f32* p = own.Array<f32>(n);
    ok = ok && p;
    return p;
  }
};

// Guide channels as byte / 255, their box means and covariances (V00, V01,
// V02, V11, V12, V22) for radius r.
struct ColourModel {
  f32* I[3];
  f32* mu[3];
  f32* V[6];
};

// A covariance is the mean of the product minus the product of the means, so V first receives box
// means and is then corrected in place. After false, m must not be read.
bool Model(Planes* pl, const ImageFrame& guide, i32 w, i32 h, i32 r, ColourModel* m) {
  const size_t n = static_cast<size_t>(w) * h;
  for (int c = 0; c < 3; ++c) m->I[c] = pl->Get(n), m->mu[c] = pl->Get(n);
  for (f32*& v : m->V) v = pl->Get(n);
  f32* tmp = pl->Get(n);
  if (!pl->ok) return false;
  for (i32 y = 0; y < h; ++y) {
    const u8* g = guide.pu8Plane[0] + static_cast<size_t>(y) * guide.iPitch[0];
    for (i32 x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) m->I[c][static_cast<size_t>(y) * w + x] = static_cast<f32>(g[3 * x + c] / 255.0);
  }
  for (int c = 0; c < 3; ++c) BoxMean_F32(m->I[c], m->mu[c], w, h, r, 0);
  const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int k = 0; k < 6; ++k) {
    const f32 *a = m->I[pairs[k][0]], *b = m->I[pairs[k][1]];
    for (size_t i = 0; i < n; ++i) tmp[i] = a[i] * b[i];
    BoxMean_F32(tmp, m->V[k], w, h, r, 0);
    const f32 *ma = m->mu[pairs[k][0]], *mb = m->mu[pairs[k][1]];
    for (size_t i = 0; i < n; ++i) m->V[k][i] -= ma[i] * mb[i];
  }
  return true;
}

// The eps on the diagonal keeps the matrix invertible where a window has one colour and its
// covariances are near zero.
void Sigma(const ColourModel& m, size_t i, f32 eps, f32 out[9]) {
  out[0] = m.V[0][i] + eps;
  out[1] = out[3] = m.V[1][i];
  out[2] = out[6] = m.V[2][i];
  out[4] = m.V[3][i] + eps;
  out[5] = out[7] = m.V[4][i];
  out[8] = m.V[5][i] + eps;
}

// Each window pixel votes for its label with weight (3 + v.d) / (3 ws): v is the inverse
// covariance times the centre's deviation from the mean, d the voter's deviation. Deviations
// cancel over the window, so the weights sum to about 1 and 0.5 marks the median. Voters coloured
// like the centre count more; a very different one can weigh less than zero.
void AffinityMedianImpl(DepthEngine* e, i32 R, f32 eps, bool wide) {
  const i32 w = e->iViewWidth, h = e->iViewHeight, P = e->iMapPitch;
  if (w < 2 * R + 1 || h < 2 * R + 1) return;
  const size_t n = static_cast<size_t>(w) * h;
  Planes pl;
  ColourModel m;
  if (!Model(&pl, e->stMainColourView, w, h, R, &m)) return;
  u8* out = pl.own.ZeroArray<u8>(n);
  if (!out) return;
  const i32 ws = (2 * R + 1) * (2 * R + 1);
  const f32 norm = static_cast<f32>(3 * ws);
  for (i32 y = R; y < h - R; ++y)
    for (i32 x = R; x < w - R; ++x) {
      const size_t c = static_cast<size_t>(y) * w + x;
      // The sum of the three variances; below the limit out stays 0 and the copy at the end keeps
      // the old label.
      if (wide && static_cast<f64>(m.V[0][c]) + m.V[3][c] + m.V[5][c] < 0.01) continue;
      f32 S[9], inv[9];
      Sigma(m, c, eps, S);
      KESTRUM_Matrix3Inversef(S, inv);
      const f32 a[3] = {m.I[0][c] - m.mu[0][c], m.I[1][c] - m.mu[1][c], m.I[2][c] - m.mu[2][c]};
      f32 v[3];
      KESTRUM_Matrix3MulVectorf(inv, a, v);
      f32 hist[128] = {};
      for (i32 j = -R; j <= R; ++j)
        for (i32 i = -R; i <= R; ++i) {
          const size_t q = static_cast<size_t>(y + j) * w + (x + i);
          const f32 d[3] = {m.I[0][q] - m.mu[0][c], m.I[1][q] - m.mu[1][c], m.I[2][q] - m.mu[2][c]};
          const f32 wt = (3.0f + KESTRUM_Vector3Dotf(v, d)) / norm;
          hist[e->pTaskMap[static_cast<size_t>(y + j) * P + (x + i)] >> 1] += wt;
        }
      f32 acc = 0.0f;
      // The scan runs downward, so on an even split the higher bin wins: bins 50 and 20 at 0.5
      // each give 50, written as 100.
      for (i32 b = 127; b >= 0; --b) {
        acc += hist[b];
        if (acc >= 0.5f) {
          out[c] = static_cast<u8>(2 * b);
          break;
        }
      }
    }
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const u8 v = out[static_cast<size_t>(y) * w + x];
      // Zero means "no result" in the wide variant, so a median in bin 0 keeps the old label there
      // too.
      if (!wide || v) e->pTaskMap[static_cast<size_t>(y) * P + x] = v;
    }
}

}  // namespace

// Smooths the 0/1 mask of each level k; a pixel takes the first k whose smoothed mask exceeds 0.5.
// Levels run upward, so the lowest one wins, and unclaimed pixels keep their label.
void DepthEngine_GuidedLabelRefine(DepthEngine* e) {
  const i32 w = e->iViewWidth, h = e->iViewHeight, P = e->iMapPitch, N = e->iDispCount;
  if (w < 1 || h < 1 || N < 2) return;
  const size_t n = static_cast<size_t>(w) * h;
  const i32 r = static_cast<i32>((w > h ? w : h) / 40.0);
  Planes pl;
  ColourModel m;
  if (!Model(&pl, e->stMainColourView, w, h, r, &m)) return;
  f32* inv = pl.Get(9 * n);
  f32 *p = pl.Get(n), *mp = pl.Get(n), *tmp = pl.Get(n), *q = pl.Get(n), *b = pl.Get(n);
  f32* cov[3] = {pl.Get(n), pl.Get(n), pl.Get(n)};
  f32* a[3] = {pl.Get(n), pl.Get(n), pl.Get(n)};
  u8* labels = pl.own.ZeroArray<u8>(n);
  if (!pl.ok || !labels) return;
  for (size_t i = 0; i < n; ++i) {
    f32 S[9];
    Sigma(m, i, 0.0001f, S);
    KESTRUM_Matrix3Inversef(S, inv + 9 * i);
  }
  auto M = [&](size_t i) -> u8& { return e->pTaskMap[(i / w) * P + i % w]; };
  // Must follow the last allocation check, so that a failed run leaves the map untouched.
  for (size_t i = 0; i < n; ++i)
    if (M(i) == 0) M(i) = 1;
  for (i32 k = 1; k < N; ++k) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += (p[i] = M(i) == k ? 1.0f : 0.0f) != 0.0f;
    if (count == 0) continue;
    // Levels above the average population get the guided filter, rarer ones a plain box mean. With
    // 76800 pixels and 64 levels the limit is 1200.
    if (count > n / static_cast<size_t>(N)) {
      BoxMean_F32(p, mp, w, h, r, 0);
      for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < n; ++i) tmp[i] = m.I[c][i] * p[i];
        BoxMean_F32(tmp, cov[c], w, h, r, 0);
        for (size_t i = 0; i < n; ++i) cov[c][i] -= m.mu[c][i] * mp[i];
      }
      // Fits the mask as a.I + b in each window; b makes the fit pass through the window means.
      for (size_t i = 0; i < n; ++i) {
        const f32* S = inv + 9 * i;
        f32 s = mp[i];
        for (int c = 0; c < 3; ++c) {
          a[c][i] = cov[0][i] * S[c] + cov[1][i] * S[3 + c] + cov[2][i] * S[6 + c];
          s -= a[c][i] * m.mu[c][i];
        }
        b[i] = s;
      }
      // Overlapping windows each give a pixel a fit, so the coefficients are averaged before they
      // meet its own colour.
      BoxMean_F32(b, q, w, h, r, 0);
      for (int c = 0; c < 3; ++c) {
        BoxMean_F32(a[c], tmp, w, h, r, 0);
        for (size_t i = 0; i < n; ++i) q[i] += tmp[i] * m.I[c][i];
      }
    } else {
      BoxMean_F32(p, q, w, h, r, 0);
    }
    for (size_t i = 0; i < n; ++i)
      if (labels[i] == 0 && q[i] > 0.5f) labels[i] = static_cast<u8>(k);
  }
  for (size_t i = 0; i < n; ++i)
    if (labels[i]) M(i) = labels[i];
}

void DepthEngine_AffinityMedian(DepthEngine* eng) { AffinityMedianImpl(eng, 5, 0.001f, false); }
void DepthEngine_AffinityMedianWide(DepthEngine* eng) { AffinityMedianImpl(eng, 9, 0.0001f, true); }

void Disparity_SubpixelParabola(const DepthEngine* e, const i16* K, const u8* d, f32* out) {
  const i32 w = e->iReduceCols > 0 ? e->iViewWidth / e->iReduceCols : 0;
  const i32 h = e->iReduceRows > 0 ? e->iViewHeight / e->iReduceRows : 0;
  const i32 N = e->iDispCount;
  for (i32 i = 0; i < w * h; ++i) {
    const i32 v = d[i];
    out[i] = static_cast<f32>(v);
    // The first and last index lack a neighbour on one side.
    if (v <= 0 || v >= N - 1) continue;
    const i16* k = K + static_cast<size_t>(i) * N;
    const i32 den = k[v - 1] + k[v + 1] - 2 * k[v];
    if (den == 0) continue;
    // Costs 10, 4, 6 around v = 20 give den = 8 and delta = -4 / 16 = -0.25, so out is 20.25.
    const f32 delta = static_cast<f32>(k[v + 1] - k[v - 1]) / static_cast<f32>(2 * den);
    if (std::fabs(delta) < 0.5f) out[i] = static_cast<f32>(v) - delta;
  }
}
