/*
 * Smooths cost volumes in three independent ways. The box and product filters rewrite the volume
 * in place, whereas the path aggregation reads one volume and adds into another, whose starting
 * contents therefore count. All three take the grid size from the engine and return early when the
 * grid is too small or memory is short. Nothing is kept between calls.
 */
#include "depth/depth_costagg.h"

#include <cstring>
#include <initializer_list>

#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

// Reduces modulo 65536 through the unsigned types: 40000 becomes -25536.
inline i16 W16(i32 v) { return static_cast<i16>(static_cast<u16>(static_cast<u32>(v))); }
inline i32 Clamp(i32 v, i32 n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

struct Grid {
  i32 w, h, N;
};
Grid GridOf(const DepthEngine* e) {
  Grid g;
  g.w = e->iReduceCols > 0 ? e->iViewWidth / e->iReduceCols : 0;
  g.h = e->iReduceRows > 0 ? e->iViewHeight / e->iReduceRows : 0;
  g.N = e->iDispCount;
  return g;
}

// Box sums of 2r + 1 vectors along one line of `len` vectors, `step` vectors
// apart, through the line buffer `tmp` (len * N entries).
void BoxLine(i16* v, i32 len, size_t step, i32 N, i32 r, i16* tmp) {
  auto V = [&](i32 i) { return v + static_cast<size_t>(Clamp(i, len)) * step * N; };
  for (i32 k = 0; k < N; ++k) {
    // The sum slides along the line, adding the entering vector and dropping the leaving one, both
    // clamped. Values 5, 7, 9 with r = 1 give 5 + 5 + 7 = 17, then 17 + 9 - 5 = 21, then 21 + 9 -
    // 5 = 25. Wrapping at each step leaves the same 16 bits as wrapping the full sum.
    i32 s = 0;
    for (i32 j = -r; j <= r; ++j) s = W16(s + V(j)[k]);
    tmp[k] = static_cast<i16>(s);
    for (i32 x = 1; x < len; ++x) {
      s = W16(s + V(x + r)[k] - V(x - r - 1)[k]);
      tmp[static_cast<size_t>(x) * N + k] = static_cast<i16>(s);
    }
  }
  // The line is overwritten only now, because the sliding sum still subtracts original vectors to
  // the left of x.
  for (i32 x = 0; x < len; ++x) std::memcpy(v + static_cast<size_t>(x) * step * N, tmp + static_cast<size_t>(x) * N, sizeof(i16) * N);
}

}  // namespace

void CostAgg_Box(const DepthEngine* eng, i16* cost, i32 window) {
  const Grid g = GridOf(eng);
  if (g.w < 1 || g.h < 1 || g.N < 1) return;
  const i32 r = eng->iReduceCols == 1 ? window / 2 : 1;
  // One buffer serves both directions, so it takes the longer side.
  const i32 line = g.w > g.h ? g.w : g.h;
  i16* tmp = static_cast<i16*>(MMemAlloc(eng->hMem, static_cast<size_t>(line) * g.N * 2 + 16));
  if (!tmp) return;
  // Summing the columns of the row sums gives the square window; vertical neighbours lie g.w
  // vectors apart.
  for (i32 y = 0; y < g.h; ++y) BoxLine(cost + static_cast<size_t>(y) * g.w * g.N, g.w, 1, g.N, r < 0 ? 0 : r, tmp);
  for (i32 x = 0; x < g.w; ++x) BoxLine(cost + static_cast<size_t>(x) * g.N, g.h, g.w, g.N, r < 0 ? 0 : r, tmp);
  MMemFree(eng->hMem, tmp);
}

void CostAgg_MultiScaleProduct(const DepthEngine* eng, i16* cost) {
  const Grid g = GridOf(eng);
  if (g.w < 1 || g.h < 1 || g.N < 1) return;
  const size_t n = static_cast<size_t>(g.w) * g.h;
  MMemOwnedList own(eng->hMem);
  i16* S = own.Array<i16>(n);
  i16* Lh = own.Array<i16>(n);
  i16* Lv = own.Array<i16>(n);
  i16* V = own.Array<i16>(n);
  i16* I = own.Array<i16>(n);
  i16* F = own.Array<i16>(n);
  i16* G = own.Array<i16>(n);
  if (!S || !Lh || !Lv || !V || !I || !F || !G) return;
  const i32 w = g.w, h = g.h, N = g.N;
  auto at = [w](i32 x, i32 y) { return static_cast<size_t>(y) * w + x; };
  for (i32 k = 0; k < N; ++k) {
    // The plane is gathered out of the interleaved vectors, so the filters below read original
    // costs until the product replaces them.
    for (size_t i = 0; i < n; ++i) S[i] = cost[i * N + k];
    // Line sums over 61 samples, the edge values standing in outside.
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x) {
        i32 a = 0, b = 0;
        for (i32 j = -30; j <= 30; ++j) {
          a = W16(a + S[at(Clamp(x + j, w), y)]);
          b = W16(b + S[at(x, Clamp(y + j, h))]);
        }
        Lh[at(x, y)] = static_cast<i16>(a);
        Lv[at(x, y)] = static_cast<i16>(b);
      }
    for (size_t i = 0; i < n; ++i) {
      const i32 m = Lh[i] < Lv[i] ? Lh[i] : Lv[i];
      // 2148 / 65536 is just under 2 / 61: a flat plane of 10 has line sums of 610 and gives 19
      // after the shift.
      V[i] = static_cast<i16>((m * 2148) >> 16);
    }
    // Inclusive integral plane of S (16-bit).
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x)
        I[at(x, y)] = W16(S[at(x, y)] + (x ? I[at(x - 1, y)] : 0) + (y ? I[at(x, y - 1)] : 0) -
                          (x && y ? I[at(x - 1, y - 1)] : 0));
    // The integral entries may have wrapped, but the wraps cancel in the difference as long as the
    // box sum itself fits 16 bits. The caller must keep x - r - 1 and y - r - 1 at 0 or above.
    auto Box = [&](i32 x, i32 y, i32 r) {
      return W16(I[at(x + r, y + r)] - I[at(x - r - 1, y + r)] - I[at(x + r, y - r - 1)] + I[at(x - r - 1, y - r - 1)]);
    };
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x) {
        // The limit is the radius plus one: x = 11 reads columns 0 and 21, and x = w - 11 reads
        // column w - 1.
        const bool f = y >= 11 && y <= h - 11 && x >= 11 && x <= w - 11;
        const bool gg = y >= 4 && y <= h - 4 && x >= 4 && x <= w - 4;
        // 441 * 296 and 49 * 2674 are both close to 2 * 65536, so F and G are about twice the box
        // mean inside, while the border takes S unscaled.
        F[at(x, y)] = f ? static_cast<i16>((Box(x, y, 10) * 296) >> 16) : S[at(x, y)];
        G[at(x, y)] = gg ? static_cast<i16>((Box(x, y, 3) * 2674) >> 16) : S[at(x, y)];
      }
    for (size_t i = 0; i < n; ++i) cost[i * N + k] = W16(W16(F[i] * V[i]) * G[i]);
  }
}

void Sgm_TwoPassEightPath(const DepthEngine* eng, const u8* guide, const i16* cost, i16* agg) {
  const Grid g = GridOf(eng);
  const i32 w = g.w, h = g.h, N = g.N;
  if (w < 3 || h < 3 || N < 1) return;
  constexpr i32 kFar = 19998;
  // Per row: (w) pixels of four path vectors with a sentinel on either side,
  // and their minima; two rows.
  const size_t vec = static_cast<size_t>(N) + 2, rowVecs = static_cast<size_t>(w) * 4;
  MMemOwnedList own(eng->hMem);
  i32* paths[2] = {own.Array<i32>(rowVecs * vec), own.Array<i32>(rowVecs * vec)};
  i32* mins[2] = {own.Array<i32>(rowVecs), own.Array<i32>(rowVecs)};
  if (!paths[0] || !paths[1] || !mins[0] || !mins[1]) return;
  // The offset of 1 skips the left sentinel, so entries -1 and N are readable and the loop over k
  // needs no bounds test.
  auto P = [&](int row, i32 x, int i) { return paths[row] + (static_cast<size_t>(x) * 4 + i) * vec + 1; };
  for (int pass = 0; pass < 2; ++pass) {
    // The forward pass brings paths from the left and from the three points above; the backward
    // pass brings the four opposite ones.
    const i32 s = pass == 0 ? 1 : -1;
    for (int r = 0; r < 2; ++r) {
      for (size_t i = 0; i < rowVecs; ++i) {
        i32* v = paths[r] + i * vec;
        for (size_t k = 0; k < vec; ++k) v[k] = 0;
        v[0] = v[vec - 1] = kFar;
      }
      for (size_t i = 0; i < rowVecs; ++i) mins[r][i] = 0;
    }
    int cur = 0;
    const i32 y0 = pass == 0 ? 1 : h - 2, y1 = pass == 0 ? h - 1 : 0;
    const i32 x0 = pass == 0 ? 1 : w - 2, x1 = pass == 0 ? w - 1 : 0;
    for (i32 y = y0; y != y1; y += s) {
      const int prev = cur ^ 1;
      for (i32 x = x0; x != x1; x += s) {
        const i32 Ixy = guide[static_cast<size_t>(y) * w + x];
        const i16* C = cost + (static_cast<size_t>(y) * w + x) * N;
        // Previous points: along the row, then the three of the row before.
        const i32 px[4] = {x - s, x - 1, x, x + 1};
        const i32 py[4] = {y, y - s, y - s, y - s};
        // Path 0 continues from the point just finished in this row, which is why the columns must
        // be visited in the direction of s.
        const int pr[4] = {cur, prev, prev, prev};
        i16* out = agg + (static_cast<size_t>(y) * w + x) * N;
        for (int i = 0; i < 4; ++i) {
          const i32* Lp = P(pr[i], px[i], i);
          const i32 mp = mins[pr[i]][static_cast<size_t>(px[i]) * 4 + i];
          const i32 gd = Ixy - guide[static_cast<size_t>(py[i]) * w + px[i]];
          // The penalty falls from 100 at equal guide values to 10 at a difference of 90 or more;
          // a difference of 30 gives 70.
          const i32 P2 = 100 - ((gd < 0 ? -gd : gd) < 90 ? (gd < 0 ? -gd : gd) : 90);
          i32* L = P(cur, x, i);
          i32 m = kFar;
          for (i32 k = 0; k < N; ++k) {
            i32 b = Lp[k];
            if (Lp[k - 1] + 20 < b) b = Lp[k - 1] + 20;
            if (Lp[k + 1] + 20 < b) b = Lp[k + 1] + 20;
            if (mp + P2 < b) b = mp + P2;
            // b lies between mp and mp + P2, so L stays within C[k] .. C[k] + P2 and does not grow
            // along the path. Where a path starts, the previous entries are zero and L equals C.
            L[k] = C[k] - mp + b;
            if (L[k] < m) m = L[k];
          }
          mins[cur][static_cast<size_t>(x) * 4 + i] = m;
        }
        for (i32 k = 0; k < N; ++k)
          out[k] = W16(out[k] + P(cur, x, 0)[k] + P(cur, x, 1)[k] + P(cur, x, 2)[k] + P(cur, x, 3)[k]);
      }
      cur ^= 1;
      // The new current row starts from zeroed entries outside the visited
      // columns; its inner entries are all rewritten.
      for (int i = 0; i < 4; ++i) {
        for (i32 xe : {0, w - 1}) {
          i32* v = P(cur, xe, i);
          for (i32 k = 0; k < N; ++k) v[k] = 0;
          mins[cur][static_cast<size_t>(xe) * 4 + i] = 0;
        }
      }
    }
  }
  const size_t rowEntries = static_cast<size_t>(w) * N;
  // Inner rows get no path costs in columns 0 and w - 1, and the copies carry those entries into
  // the corners.
  std::memcpy(agg, agg + rowEntries, sizeof(i16) * rowEntries);
  std::memcpy(agg + static_cast<size_t>(h - 1) * rowEntries, agg + static_cast<size_t>(h - 2) * rowEntries,
              sizeof(i16) * rowEntries);
}
