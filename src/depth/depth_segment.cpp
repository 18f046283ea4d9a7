/*
 * Cleans a disparity map region by region instead of pixel by pixel. The map is labelled, one pass
 * gathers statistics per label, and a second pass collects which labels touch. Rejection then
 * marks doubtful regions, and the refill sweeps give them values from accepted neighbours before
 * the map is rewritten. The map stays untouched until that last loop, so every early return leaves
 * it as it was.
 */
#include "depth/depth_segment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "depth/depth_regions.h"
#include "platform/mmem_scoped.h"

// The adjacency of the regions is kept as a bit matrix (which pairs touch)
// and per region the sorted list of its neighbours; visiting that list is
// visiting the labels in increasing order and skipping the non-neighbours.
void SegmentRefine_Apply(MemHandle mem, const u8* G, u8* M, const u8* Q, i32 w, i32 h, i32 p, i32 N) {
  if (w < 1 || h < 1) return;
  const size_t npx = static_cast<size_t>(w) * h;
  MMemOwnedList own(mem);
  i32* labels = own.Array<i32>(npx);
  if (!labels) return;
  const i32 n = RegionLabel_EqualValuesPitch(mem, M, p, labels, w, h);
  if (n < 1 || n > SEGMENT_MAX_LABELS) return;
  SegmentStats* st = own.ZeroArray<SegmentStats>(static_cast<size_t>(n));
  // One bit per ordered pair of labels, so the size grows with the square of n: 20000 labels need
  // 50 million bytes, which the label limit caps.
  const size_t words = (static_cast<size_t>(n) * n + 63) / 64;
  u64* adj = own.ZeroArray<u64>(words);
  // Each touching pixel pair names at most one new pair of labels, twice.
  const size_t maxPairs = 4 * npx;
  i32* pairs = own.Array<i32>(2 * maxPairs);
  i32* start = own.ZeroArray<i32>(static_cast<size_t>(n) + 1);
  i32* nbr = own.Array<i32>(maxPairs > 0 ? maxPairs : 1);
  i32* fill = own.Array<i32>(static_cast<size_t>(n));
  if (!st || !adj || !pairs || !start || !nbr || !fill) return;
  // w + h lies above every coordinate, so the first pixel of a region sets the minimum; the maxima
  // start from the zeroed memory.
  for (i32 s = 0; s < n; ++s) st[s].minX = st[s].minY = w + h;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      SegmentStats& r = st[labels[static_cast<size_t>(y) * w + x]];
      const i32 g = G[static_cast<size_t>(y) * p + x];
      ++r.count;
      r.confidenceSum += Q[static_cast<size_t>(y) * p + x];
      r.value = M[static_cast<size_t>(y) * p + x];
      r.guideSum += g;
      r.guideSumSq += g * g;
      r.minX = std::min(r.minX, x);
      r.maxX = std::max(r.maxX, x);
      r.minY = std::min(r.minY, y);
      r.maxY = std::max(r.maxY, y);
    }
  size_t np = 0;
  auto Mark = [&](i32 s, i32 t) {
    const size_t bit = static_cast<size_t>(s) * n + t;
    if (adj[bit >> 6] & (1ull << (bit & 63))) return;
    adj[bit >> 6] |= 1ull << (bit & 63);
    pairs[2 * np] = s;
    pairs[2 * np + 1] = t;
    ++np;
  };
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const i32 s = labels[static_cast<size_t>(y) * w + x];
      if (x + 1 < w) {
        const i32 t = labels[static_cast<size_t>(y) * w + x + 1];
        if (t != s) Mark(s, t), Mark(t, s);
      }
      if (y + 1 < h) {
        const i32 t = labels[static_cast<size_t>(y + 1) * w + x];
        if (t != s) Mark(s, t), Mark(t, s);
      }
    }
  // Counting sort into one shared array: region s owns nbr[start[s]] up to nbr[start[s + 1]]. The
  // pairs (0,1), (1,0), (1,2), (2,1) give start = 0, 1, 3, 4. fill is a moving copy, so start
  // survives the placement.
  for (size_t i = 0; i < np; ++i) ++start[pairs[2 * i] + 1];
  for (i32 s = 0; s < n; ++s) start[s + 1] += start[s];
  std::memcpy(fill, start, sizeof(i32) * n);
  for (size_t i = 0; i < np; ++i) nbr[fill[pairs[2 * i]]++] = pairs[2 * i + 1];
  for (i32 s = 0; s < n; ++s) std::sort(nbr + start[s], nbr + start[s + 1]);

  const i64 A = static_cast<i64>(w) * h / 100;
  for (i32 s = 1; s < n; ++s) {
    SegmentStats& r = st[s];
    const i32 k = start[s + 1] - start[s];
    // The divisor is count + 1, so a flat region does not come out at 0: four pixels of 100 give
    // mean 80 and var 8000 - 6400 = 1600.
    const i64 mean = r.guideSum / (r.count + 1);
    const i64 var = r.guideSumSq / (r.count + 1) - mean * mean;
    const i64 box = static_cast<i64>(r.maxX - r.minX + 1) * (r.maxY - r.minY + 1);
    if (k <= 1 && r.count < A) r.rejected = 1;
    // For N = 64 the accepted values are 10 to 54.
    if (r.value < N / 10 + 4 || r.value > N - 4 - N / 10) r.rejected = 1;
    // The box test asks that the region fill more than 80% of its bounding box.
    if (var < 2000 && r.count < A && 8 * box < 10 * static_cast<i64>(r.count)) r.rejected = 1;
  }
  // A refilled region counts as accepted at once and can feed later labels in the same sweep. The
  // loop ends because rejected flags are only cleared here; regions that never meet a usable
  // neighbour keep their value.
  for (bool changed = true; changed;) {
    changed = false;
    for (i32 s = 0; s < n; ++s) {
      if (!st[s].rejected) continue;
      f32 weight = 0.0f, sum = 0.0f;
      for (i32 j = start[s]; j < start[s + 1]; ++j) {
        const SegmentStats& t = st[nbr[j]];
        if (t.rejected) continue;
        const f32 r = std::sqrt(static_cast<f32>(t.confidenceSum));
        // A neighbour joins only if its root exceeds the weight gathered so far, so the sorted
        // order affects the result. Roots 3, 2, 6 use the first and third: values 10 and 40 give
        // (30 + 240) / 9 = 30.
        if (r > weight) {
          weight += r;
          sum += r * static_cast<f32>(t.value);
        }
      }
      if (weight != 0.0f) {
        st[s].value = static_cast<i32>(sum / weight);
        st[s].rejected = 0;
        changed = true;
      }
    }
  }
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x)
      M[static_cast<size_t>(y) * p + x] = static_cast<u8>(st[labels[static_cast<size_t>(y) * w + x]].value);
}
