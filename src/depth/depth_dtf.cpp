/*
 * Smooths a map, or interleaved channels guided by a colour image, with box means that do not
 * reach across strong steps. Steps between neighbours are summed once, from the unfiltered input,
 * into row and column coordinates that stay fixed for the iterations. Each iteration runs the same
 * row pass twice: the first writes its result transposed, the second reads that with width and
 * height swapped and turns it upright again, so it may start only when the first has finished.
 */
#include "depth/depth_dtf.h"

#include <cmath>
#include <cstring>

#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {
// Sized by the widest window: coordinates grow by at least 1 per sample, so [C - r, C + r) holds
// at most 2 r samples, 200 for r = 100. A larger radius would index past the end.
struct RecipTable {
  u32 v[DT_RECIP_ENTRIES];
  constexpr RecipTable() : v() {
    v[0] = 32768;
    for (u32 n = 1; n < DT_RECIP_ENTRIES; ++n) v[n] = 32768u / n;
  }
};
constexpr RecipTable kRecip;

inline i32 PitchOf(i32 w) { return (w + 127) & ~127; }
inline u32 AbsDiff(u32 a, u32 b) { return a > b ? a - b : b - a; }

// q = sigma_s / sigma_r truncated, held to 0..1000 so that the coordinates
// of any row stay within 32 bits and increase along it.
u32 StepScale(f32 sigmaS, f32 sigmaR) {
  const f32 q = sigmaS / sigmaR;
  // The negated test also catches NaN, as from 0 / 0. A quotient below 1 truncates to 0, which
  // makes each step 1 and the filter a plain box.
  if (!(q > 0.0f)) return 0;
  return q >= 1000.0f ? 1000u : static_cast<u32>(q);
}

// Running sums of the steps of each line: row coordinates into ch (rows of
// w), the column coordinates transposed into cv (w rows of h); dv is the
// scratch of the untransposed vertical steps.
template <typename StepH, typename StepV>
void Coordinates(i32 w, i32 h, u32* ch, u32* cv, u32* dv, StepH stepH, StepV stepV) {
  for (i32 y = 0; y < h; ++y) {
    u32* c = ch + static_cast<size_t>(y) * w;
    // The steps passed in are at least 1, so coordinates strictly increase. With q = 1000 and
    // differences of 255, a line of 16000 samples ends near 4.08e9, still below 2^32.
    u32 run = 1;
    c[0] = 1;
    for (i32 x = 1; x < w; ++x) c[x] = run += stepH(x, y);
  }
  for (i32 x = 0; x < w; ++x) dv[x] = 1;
  for (i32 y = 1; y < h; ++y)
    for (i32 x = 0; x < w; ++x) dv[static_cast<size_t>(y) * w + x] = stepV(x, y);
  for (i32 x = 0; x < w; ++x) {
    u32* c = cv + static_cast<size_t>(x) * h;
    u32 run = 0;
    for (i32 y = 0; y < h; ++y) c[y] = run += dv[static_cast<size_t>(y) * w + x];
  }
}

// Each row's running sums come first (prefix sums, u32 like the sums they
// replace), so that the window bounds are the only moving parts: the sum of
// a window [L, R) is PS(R) - PS(L) modulo 2^32, the value the sliding sum
// has.
template <int C>
void BoxRows(const u16* src, u16* dst, const u32* coords, i32 width, i32 height, i32 channels, i32 r, i32 first,
             i32 end) {
  const i32 c = C > 0 ? C : channels;
  // Signed 64-bit, since a coordinate of 1 less a radius of 15 is negative and would wrap in u32.
  const i64 rr = r < 0 ? 0 : r;
  MMemOwnedList own(0);
  u32* ps = own.Array<u32>((static_cast<size_t>(width) + 1) * c);
  if (!ps) return;
  for (i32 row = first; row < end; ++row) {
    const u16* s = src + static_cast<size_t>(row) * width * c;
    const u32* co = coords + static_cast<size_t>(row) * width;
    for (i32 j = 0; j < c; ++j) ps[j] = 0;
    for (i32 x = 0; x < width; ++x)
      for (i32 j = 0; j < c; ++j) ps[static_cast<size_t>(x + 1) * c + j] = ps[static_cast<size_t>(x) * c + j] + s[static_cast<size_t>(x) * c + j];
    // Both bounds only move forward, because the coordinates increase, and left stops at x at the
    // latest, so it needs no end test. With coordinates 1, 2, 3, 50, 51 and r = 2, the sample at 3
    // averages the first three and the one at 50 the last two.
    i32 left = 0, right = 0;
    for (i32 x = 0; x < width; ++x) {
      const i64 cx = co[x];
      while (co[left] < cx - rr) ++left;
      while (right < width && co[right] < cx + rr) ++right;
      const u32 t = kRecip.v[right - left];
      // The row becomes the position inside output row x, so bands with different rows write
      // different entries.
      u16* o = dst + (static_cast<size_t>(x) * height + row) * c;
      const u32* hi = ps + static_cast<size_t>(right) * c;
      const u32* lo = ps + static_cast<size_t>(left) * c;
      // The product fits 32 bits: t times the sample count is at most 32768 and a sample at most
      // 65535. The result rounds down; three samples of 255 give 765 * 10922 >> 15 = 254.
      for (i32 j = 0; j < c; ++j) o[j] = static_cast<u16>((t * (hi[j] - lo[j])) >> 15);
    }
  }
}

}  // namespace

const u32 DomainTransform_RecipTable[DT_RECIP_ENTRIES] = {
#define E(n) kRecip.v[n]
#define E10(n) E(n), E(n + 1), E(n + 2), E(n + 3), E(n + 4), E(n + 5), E(n + 6), E(n + 7), E(n + 8), E(n + 9)
    E10(0),   E10(10),  E10(20),  E10(30),  E10(40),  E10(50),  E10(60),  E10(70),  E10(80),  E10(90),  E10(100),
    E10(110), E10(120), E10(130), E10(140), E10(150), E10(160), E10(170), E10(180), E10(190), E(200)
#undef E10
#undef E
};

i32 DomainTransform_Radius(f32 sigmaS, i32 i, i32 iterations) {
  const f64 si = static_cast<f64>(sigmaS) * std::sqrt(3.0) * std::pow(2.0, i) / std::sqrt(std::pow(4.0, iterations) - 1.0);
  // Amounts to 3 sigmaS 2^i / sqrt(4^N - 1), rounded to nearest: sigmaS = 10 and N = 3 give 15, 8
  // and 4 for i = 2, 1, 0. The limit of 100 keeps windows within the reciprocal table.
  const f32 v = static_cast<f32>(si) * 1.7320508f + 0.5f;
  if (!(v > 0.0f)) return 0;
  return v >= 100.0f ? 100 : static_cast<i32>(v);
}

void DomainTransform_BoxPass(const DomainBoxRecord* r) {
  BoxRows<1>(r->pSrc, r->pDst, r->pCoords, r->iWidth, r->iHeight, 1, r->iRadius, r->iFirstRow, r->iEndRow);
}

void DomainTransform_BoxPassAll(const u16* src, u16* dst, const u32* coords, i32 width, i32 height, i32 r) {
  BoxRows<1>(src, dst, coords, width, height, 1, r, 0, height);
}

void DomainTransform_BoxPassChannels(const u16* src, u16* dst, const u32* coords, i32 width, i32 height, i32 c,
                                     i32 r) {
  if (c < 1 || c > 16) return;
  BoxRows<0>(src, dst, coords, width, height, c, r, 0, height);
}

namespace {
void BoxTask(void* rec) { DomainTransform_BoxPass(static_cast<const DomainBoxRecord*>(rec)); }

// One pass, its rows in bands on the pool (one band without one).
void Pass(WorkerPool* pool, const DomainBoxRecord& proto) {
  const i32 bands = pool ? static_cast<i32>(WorkerPool_GetThreadCount(pool)) + 1 : 1;
  VlBand_RunRows(pool, BoxTask, proto, proto.iHeight, bands, false, [](DomainBoxRecord& r, VlRowBand b, i32) {
    r.iFirstRow = b.first;
    r.iEndRow = b.end;
  });
}
}  // namespace

i32 DomainTransform_Smooth(MemHandle mem, u8* map, i32 w, i32 h, i32 iterations, const void* pool, f32 sigmaS,
                           f32 sigmaR) {
  if (!map || w < 1 || h < 1) return 0;
  const size_t n = static_cast<size_t>(w) * h;
  MMemOwnedList own(mem);
  u16* I = own.Array<u16>(n);
  u16* T = own.Array<u16>(n);
  u32* CH = own.Array<u32>(n);
  u32* CV = own.Array<u32>(n);
  u32* DV = own.Array<u32>(n);
  if (!I || !T || !CH || !CV || !DV) return 0;
  const i32 P = PitchOf(w);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) I[static_cast<size_t>(y) * w + x] = map[static_cast<size_t>(y) * P + x];
  const u32 q = StepScale(sigmaS, sigmaR);
  // Must come before the loop, since the passes overwrite I; later iterations still follow the
  // edges of the unfiltered map.
  Coordinates(
      w, h, CH, CV, DV,
      [&](i32 x, i32 y) { return 1 + q * AbsDiff(I[static_cast<size_t>(y) * w + x], I[static_cast<size_t>(y) * w + x - 1]); },
      [&](i32 x, i32 y) { return 1 + q * AbsDiff(I[static_cast<size_t>(y) * w + x], I[static_cast<size_t>(y - 1) * w + x]); });
  for (i32 i = iterations - 1; i >= 0; --i) {
    const i32 r = DomainTransform_Radius(sigmaS, i, iterations);
    WorkerPool* wp = static_cast<WorkerPool*>(const_cast<void*>(pool));
    Pass(wp, DomainBoxRecord{I, T, CH, w, h, r, 0, h});
    // T holds rows of length h now, hence the swapped sizes and the column coordinates; the result
    // lands upright in I.
    Pass(wp, DomainBoxRecord{T, I, CV, h, w, r, 0, w});
  }
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) map[static_cast<size_t>(y) * P + x] = static_cast<u8>(I[static_cast<size_t>(y) * w + x]);
  return 0;
}

i32 DomainTransform_SmoothChannels(i32, const u8* guide, u16* data, i32 w, i32 h, i32 guidePitch, i32 c,
                                   i32 iterations, f32 sigmaS, f32 sigmaR) {
  if (!guide || !data || w < 1 || h < 1 || c < 1 || c > 16) return 0;
  const size_t n = static_cast<size_t>(w) * h;
  MMemOwnedList own(0);
  u16* T = own.Array<u16>(n * c);
  u32* CH = own.Array<u32>(n);
  u32* CV = own.Array<u32>(n);
  u32* DV = own.Array<u32>(n);
  if (!T || !CH || !CV || !DV) return 0;
  const u32 q = StepScale(sigmaS, sigmaR);
  auto G = [&](i32 x, i32 y) { return guide + static_cast<size_t>(y) * guidePitch + 3 * x; };
  // Taking the largest difference lets an edge in a single channel stretch the axis, while a step
  // stays at most 1 + q * 255.
  auto MaxDiff = [](const u8* a, const u8* b) {
    u32 m = AbsDiff(a[0], b[0]);
    if (AbsDiff(a[1], b[1]) > m) m = AbsDiff(a[1], b[1]);
    if (AbsDiff(a[2], b[2]) > m) m = AbsDiff(a[2], b[2]);
    return m;
  };
  Coordinates(
      w, h, CH, CV, DV, [&](i32 x, i32 y) { return 1 + q * MaxDiff(G(x, y), G(x - 1, y)); },
      [&](i32 x, i32 y) { return 1 + q * MaxDiff(G(x, y), G(x, y - 1)); });
  for (i32 i = iterations - 1; i >= 0; --i) {
    const i32 r = DomainTransform_Radius(sigmaS, i, iterations);
    // One coordinate per pixel serves its c channels, so they share a window and stop at the same
    // edges.
    DomainTransform_BoxPassChannels(data, T, CH, w, h, c, r);
    DomainTransform_BoxPassChannels(T, data, CV, h, w, c, r);
  }
  return 0;
}
