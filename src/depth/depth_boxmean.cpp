/*
 * Computes box means in two passes, rows into a temporary and then columns into the result, with a
 * running sum whose cost per sample does not grow with the radius. Line does both passes and the
 * public functions choose its number types and the final division. The guided filter builds its
 * local means, variances and covariances from the double-precision version, fits a linear model of
 * p on the guide colour in each window and evaluates the averaged models.
 */
#include "depth/depth_boxmean.h"

#include <cstring>

#include "depth/depth_matrix.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

inline i32 Cl(i32 v, i32 n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// Running sums along one line of n samples (stride apart) with the border
// repeated: S(0) = (r + 1) v(0) + v(1) + ... + v(r), S(i) = S(i - 1) +
// v(i + r) - v(i - r - 1). Acc is the type of the running sum, Out of the
// stored value (each stored value is also the next step's start).
template <typename Acc, typename Out, typename In>
void Line(const In* v, size_t stride, i32 n, i32 r, Out* out, size_t ostride) {
  // Clamps the index and widens the sample before any arithmetic, so border samples repeat and
  // narrow inputs do not overflow.
  auto V = [&](i32 i) { return static_cast<Acc>(v[static_cast<size_t>(Cl(i, n)) * stride]); };
  // At position 0 the window covers indices -r..0, which all clamp to sample 0, hence r + 1
  // copies.
  Acc s = static_cast<Acc>(r + 1) * V(0);
  for (i32 j = 1; j <= r; ++j) s += V(j);
  Out cur = static_cast<Out>(s);
  out[0] = cur;
  for (i32 i = 1; i < n; ++i) {
    // Samples 10 20 30 with r = 1 give 40, then 40 + 30 - 10 = 60, then 60 + 30 - 20 + 10 - 10 =
    // 80 by way of the clamped 30 and sample 0. Samples behind i are still read, so out must not
    // overwrite v.
    cur = static_cast<Out>(static_cast<Acc>(cur) + V(i + r) - V(i - r - 1));
    out[static_cast<size_t>(i) * ostride] = cur;
  }
}

}  // namespace

void BoxMean_F32(const f32* src, f32* dst, i32 w, i32 h, i32 r, MemHandle mem) {
  if (w < 1 || h < 1 || r < 0) return;
  f32* t = static_cast<f32*>(MMemAlloc(mem, sizeof(f32) * static_cast<size_t>(w) * h));
  if (!t) return;
  for (i32 y = 0; y < h; ++y) Line<f32, f32>(src + static_cast<size_t>(y) * w, 1, w, r, t + static_cast<size_t>(y) * w, 1);
  // The columns read only the temporary, which is why dst may be src.
  for (i32 x = 0; x < w; ++x) Line<f32, f32>(t + x, static_cast<size_t>(w), h, r, dst + x, static_cast<size_t>(w));
  const f32 n = static_cast<f32>((2 * r + 1) * (2 * r + 1));
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) dst[i] /= n;
  MMemFree(mem, t);
}

void BoxMean_F64(const f64* src, f64* dst, i32 w, i32 h, i32 r, MemHandle mem) {
  // A window equal to the side is refused too: r = 4 on a width of 9 leaves dst unwritten.
  if (r < 0 || 2 * r + 1 >= w || 2 * r + 1 >= h) return;
  f32* t = static_cast<f32*>(MMemAlloc(mem, sizeof(f32) * static_cast<size_t>(w) * h));
  if (!t) return;
  // Each row step is taken in double and kept in single precision.
  for (i32 y = 0; y < h; ++y) Line<f64, f32>(src + static_cast<size_t>(y) * w, 1, w, r, t + static_cast<size_t>(y) * w, 1);
  for (i32 x = 0; x < w; ++x) Line<f64, f64>(t + x, static_cast<size_t>(w), h, r, dst + x, static_cast<size_t>(w));
  const f64 n = static_cast<f64>((2 * r + 1) * (2 * r + 1));
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) dst[i] /= n;
  MMemFree(mem, t);
}

void BoxMean_U8InPlace(u8* image, i32 w, i32 h, i32 r, MemHandle mem) {
  if (r < 0 || 2 * r + 1 >= w || 2 * r + 1 >= h) return;
  MMemOwnedList own(mem);
  const size_t n = static_cast<size_t>(w) * h;
  u32* a = own.Array<u32>(n);
  u32* b = own.Array<u32>(n);
  if (!a || !b) return;
  for (i32 y = 0; y < h; ++y) Line<u32, u32>(image + static_cast<size_t>(y) * w, 1, w, r, a + static_cast<size_t>(y) * w, 1);
  for (i32 x = 0; x < w; ++x) Line<u32, u32>(a + x, static_cast<size_t>(w), h, r, b + x, static_cast<size_t>(w));
  // The rounded-down reciprocal can lower a flat area: for r = 2 it is 2621, and 25 samples of 255
  // give (6375 * 2621) >> 16 = 254. The product stays at or below 255 * 65536, so it fits 32 bits.
  const u32 k = 65536u / static_cast<u32>((2 * r + 1) * (2 * r + 1));
  for (size_t i = 0; i < n; ++i) image[i] = static_cast<u8>((b[i] * k) >> 16);
}

void GuidedFilter_ColourF64(MemHandle mem, const u8* guide, i32 r, i32 w, i32 h, f64* p, f64 eps) {
  if (w < 1 || h < 1 || !guide || !p) return;
  const u32 W = static_cast<u32>(w), H = static_cast<u32>(h);
  constexpr int kMats = 22;
  // Starting from null gives the release loop defined pointers even when creation stops early.
  MatD* m[kMats] = {};
  bool ok = true;
  for (MatD*& x : m) ok = ok && (x = KESTRUM_qtxCreateMat(mem, H, W)) != nullptr;
  struct Release {
    MatD** m;
    ~Release() {
      for (int i = 0; i < kMats; ++i) KESTRUM_qtxReleaseMat(&m[i]);
    }
  } release{m};
  if (!ok) return;
  const size_t n = static_cast<size_t>(w) * h;
  f64 *I[3] = {m[0]->data, m[1]->data, m[2]->data}, *P0 = m[3]->data, *mc[3] = {m[4]->data, m[5]->data, m[6]->data};
  f64 *mp = m[7]->data, *cov[3] = {m[8]->data, m[9]->data, m[10]->data};
  f64* V[6] = {m[11]->data, m[12]->data, m[13]->data, m[14]->data, m[15]->data, m[16]->data};
  f64 *a[3] = {m[17]->data, m[18]->data, m[19]->data}, *b = m[20]->data, *tmp = m[21]->data;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) I[c][i] = guide[3 * i + c] / 255.0;
  std::memcpy(P0, p, sizeof(f64) * n);
  // The copy also stands in for the mean when BoxMean_F64 gets no temporary. s and d must be
  // different buffers because of the memcpy.
  auto B = [&](const f64* s, f64* d) {
    std::memcpy(d, s, sizeof(f64) * n);  // a window as large as the image leaves the values
    BoxMean_F64(s, d, w, h, r, mem);
  };
  for (int c = 0; c < 3; ++c) B(I[c], mc[c]);
  B(P0, mp);
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < n; ++i) tmp[i] = I[c][i] * P0[i];
    B(tmp, cov[c]);
    for (size_t i = 0; i < n; ++i) cov[c][i] -= mc[c][i] * mp[i];
  }
  // The upper triangle of the symmetric colour covariance; the order must match the places of
  // V[0]..V[5] in S below.
  const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int k = 0; k < 6; ++k) {
    const int c = pairs[k][0], d = pairs[k][1];
    for (size_t i = 0; i < n; ++i) tmp[i] = I[c][i] * I[d][i];
    B(tmp, V[k]);
    for (size_t i = 0; i < n; ++i) V[k][i] -= mc[c][i] * mc[d][i];
  }
  // Solves (covariance + eps) a = cov per pixel. Where the guide is flat the covariances vanish,
  // so a is 0, b is the mean of p, and the filter acts as a plain blur.
  for (size_t i = 0; i < n; ++i) {
    const f64 S[9] = {V[0][i] + eps, V[1][i], V[2][i], V[1][i], V[3][i] + eps, V[4][i], V[2][i], V[4][i], V[5][i] + eps};
    f64 inv[9];
    KESTRUM_Matrix3Inverse(S, inv);
    for (int c = 0; c < 3; ++c) a[c][i] = cov[0][i] * inv[c] + cov[1][i] * inv[3 + c] + cov[2][i] * inv[6 + c];
    b[i] = mp[i] - a[0][i] * mc[0][i] - a[1][i] * mc[1][i] - a[2][i] * mc[2][i];
  }
  // Each pixel lies in many windows, so their coefficients are averaged, through tmp because B
  // cannot work in place.
  for (int c = 0; c < 3; ++c) {
    B(a[c], tmp);
    std::memcpy(a[c], tmp, sizeof(f64) * n);
  }
  // tmp keeps the averaged b for the final loop and must not be reused in between.
  B(b, tmp);
  for (size_t i = 0; i < n; ++i) {
    const f64 q = a[0][i] * I[0][i] + a[1][i] * I[1][i] + a[2][i] * I[2][i] + tmp[i];
    p[i] = q < 0.0 ? 0.0 : (q > 1.0 ? 1.0 : q);
  }
}
