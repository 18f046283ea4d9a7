// Three-frame consensus: flags the point triples that agree with one joint
// affine motion of three frames. A triple is the 6-vector (x1, y1, x2, y2,
// x3, y3); triples under a common affine motion lie in an affine subspace of
// at most three dimensions, spanned by a 4-triple sample.
#include <cmath>
#include <cstring>

#include "hdrpipe/reg/hdr_motion.h"
#include "hdrpipe/reg/hdr_motion_variants.h"

namespace {

// The generator step of the robust estimators (multiply-with-carry).
inline u64 NextState(u64 s) {
  const i64 low = static_cast<i32>(static_cast<u32>(s));
  return static_cast<u64>(low) * 4164903690ULL + (s >> 32);
}

struct Vec6 {
  double v[6];
};

double Dot(const Vec6& a, const Vec6& b) {
  double s = 0;
  for (int k = 0; k < 6; ++k) s += a.v[k] * b.v[k];
  return s;
}

// Inverse of the k x k Gram matrix; false when singular.
bool InvertGram(const double g[3][3], int k, double inv[3][3]) {
  if (k == 1) {
    if (std::fabs(g[0][0]) <= 1e-15) return false;
    inv[0][0] = 1.0 / g[0][0];
    return true;
  }
  if (k == 2) {
    const double det = g[0][0] * g[1][1] - g[0][1] * g[1][0];
    if (std::fabs(det) <= 1e-15) return false;
    inv[0][0] = g[1][1] / det;
    inv[0][1] = -g[0][1] / det;
    inv[1][0] = -g[1][0] / det;
    inv[1][1] = g[0][0] / det;
    return true;
  }
  const double c00 = g[1][1] * g[2][2] - g[1][2] * g[2][1];
  const double c01 = g[1][2] * g[2][0] - g[1][0] * g[2][2];
  const double c02 = g[1][0] * g[2][1] - g[1][1] * g[2][0];
  const double t0 = g[0][0] * c00, t1 = g[0][1] * c01, t2 = g[0][2] * c02;
  const double det = t0 + t1 + t2;
  if (std::fabs(det) <= 1e-15 * (std::fabs(t0) + std::fabs(t1) + std::fabs(t2))) return false;
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (g[0][2] * g[2][1] - g[0][1] * g[2][2]) / det;
  inv[1][1] = (g[0][0] * g[2][2] - g[0][2] * g[2][0]) / det;
  inv[2][1] = (g[0][1] * g[2][0] - g[0][0] * g[2][1]) / det;
  inv[0][2] = (g[0][1] * g[1][2] - g[0][2] * g[1][1]) / det;
  inv[1][2] = (g[0][2] * g[1][0] - g[0][0] * g[1][2]) / det;
  inv[2][2] = (g[0][0] * g[1][1] - g[0][1] * g[1][0]) / det;
  return true;
}

}  // namespace

i32 HdrMotion_TripleConsensus(const float* x1, const float* y1, const float* x2, const float* y2, const float* x3,
                              const float* y3, i32 count, u8* flags) {
  if (count < 4 || count > 128 || !flags) return 2;
  std::memset(flags, 0, static_cast<size_t>(count));
  u32 perm[128];
  u8 cur[128];
  for (i32 i = 0; i < count; ++i) perm[i] = static_cast<u32>(i);
  u64 state = ~0ULL;
  const i32 lo = static_cast<i32>(0.2 * count);
  const i32 need = lo > 8 ? lo : 8;
  u32 limit = 200;
  i32 best = 0;
  const float* xs[3] = {x1, x2, x3};
  const float* ys[3] = {y1, y2, y3};
  for (u32 iter = 0; iter < limit; ++iter) {
    // Four triples by the partial shuffle, none collinear with two accepted
    // ones in any frame.
    i32 picked[4];
    float px[3][4], py[3][4];
    i32 written = 0;
    for (i32 i = 0, remaining = count; remaining > 0 && written < 4; ++i, --remaining) {
      state = NextState(state);
      const u32 j = static_cast<u32>(i) + static_cast<u32>(state) % static_cast<u32>(remaining);
      const u32 tmp = perm[i];
      perm[i] = perm[j];
      perm[j] = tmp;
      const u32 c = perm[i];
      bool reject = false;
      for (int f = 0; f < 3 && !reject; ++f)
        reject = HdrMotion_IsCollinear(px[f], py[f], written, xs[f][c], ys[f][c]) != 0;
      if (reject) continue;
      for (int f = 0; f < 3; ++f) {
        px[f][written] = xs[f][c];
        py[f][written] = ys[f][c];
      }
      picked[written++] = static_cast<i32>(c);
    }
    if (written < 4) return 3;
    Vec6 s[4], mean = {};
    for (int k = 0; k < 4; ++k) {
      for (int f = 0; f < 3; ++f) {
        s[k].v[2 * f] = px[f][k];
        s[k].v[2 * f + 1] = py[f][k];
      }
      for (int d = 0; d < 6; ++d) mean.v[d] += 0.25 * s[k].v[d];
    }
    (void)picked;
    // Basis: the centred sample vectors that stay independent after
    // elimination against the ones before them.
    Vec6 basis[3], ortho[3];
    int kb = 0;
    for (int k = 0; k < 4 && kb < 3; ++k) {
      Vec6 u;
      for (int d = 0; d < 6; ++d) u.v[d] = s[k].v[d] - mean.v[d];
      Vec6 w = u;
      for (int b = 0; b < kb; ++b) {
        const double f = Dot(w, ortho[b]) / Dot(ortho[b], ortho[b]);
        for (int d = 0; d < 6; ++d) w.v[d] -= f * ortho[b].v[d];
      }
      // Residues of the elimination at rounding level count as zero: below
      // 1e-14, or below 1e-6 of the vector's largest entry (float inputs
      // leave residues far above 1e-14 on exactly dependent samples, whose
      // Gram matrix would then be singular).
      double big = 0.0;
      for (int d = 0; d < 6; ++d) big = std::fmax(big, std::fabs(u.v[d]));
      const double tiny = std::fmax(1e-14, 1e-6 * big);
      bool any = false;
      for (int d = 0; d < 6; ++d) {
        if (std::fabs(w.v[d]) < tiny) w.v[d] = 0.0;
        any = any || w.v[d] != 0.0;
      }
      if (!any) continue;
      basis[kb] = u;
      ortho[kb] = w;
      ++kb;
    }
    if (kb == 0) return 2;
    double g[3][3] = {}, inv[3][3] = {};
    for (int a = 0; a < kb; ++a)
      for (int b = 0; b < kb; ++b) g[a][b] = Dot(basis[a], basis[b]);
    if (!InvertGram(g, kb, inv)) return 2;
    i32 inliers = 0;
    for (i32 i = 0; i < count; ++i) {
      Vec6 r;
      const float vals[6] = {x1[i], y1[i], x2[i], y2[i], x3[i], y3[i]};
      for (int d = 0; d < 6; ++d) r.v[d] = vals[d] - mean.v[d];
      double proj[3] = {};
      for (int a = 0; a < kb; ++a) proj[a] = Dot(basis[a], r);
      double coef[3] = {};
      for (int a = 0; a < kb; ++a)
        for (int b = 0; b < kb; ++b) coef[a] += inv[a][b] * proj[b];
      bool in = true;
      for (int d = 0; d < 6 && in; ++d) {
        double res = r.v[d];
        for (int a = 0; a < kb; ++a) res -= coef[a] * basis[a].v[d];
        in = std::fabs(res) < 1.5;
      }
      cur[i] = in ? 1 : 0;
      inliers += in ? 1 : 0;
    }
    if (inliers > best) {
      best = inliers;
      std::memcpy(flags, cur, static_cast<size_t>(count));
      if (inliers == count) break;
      limit = HdrMotion_ItersForRatio4(static_cast<double>(inliers) / count);
    }
  }
  return best >= need ? 0 : 3;
}
