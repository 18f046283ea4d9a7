/*
 * Recolours the connected area around a seed pixel, working in horizontal runs instead of single
 * pixels. A run is painted as soon as it is found, which also marks it visited, and then queued;
 * taking it from the queue searches the rows above and below for further runs. Area and bounding
 * box are summed as runs leave the queue, while the non-zero pixels of companion maps are counted
 * when runs are found. The public functions check their extra pointers and pick the template by
 * number of companion maps.
 */
#include "refocus/kernels/imgop_floodfill.h"

#include "platform/mmem.h"
#include "platform/mmem_scoped.h"

namespace {

// Queue of pending runs over the caller's ring, moved to a ring twice as
// large from the process heap whenever it is full; a grown ring is returned
// when the queue ends.
class RunQueue {
 public:
  RunQueue(FloodSegment* ring, i32 size) : buf_(ring), cap_(static_cast<size_t>(size)) {}

  bool Empty() const { return pending_ == 0; }

  bool Push(const FloodSegment& s) {
    // Fails only when a larger ring cannot be allocated, and the queued runs are then unchanged.
    if (pending_ == cap_ && !Grow()) return false;
    size_t w = head_ + pending_;
    // One subtraction is enough, as head_ and pending_ are both below cap_ here: capacity 16, head
    // 14 and 5 pending runs give 19, which wraps to slot 3.
    if (w >= cap_) w -= cap_;
    buf_[w] = s;
    ++pending_;
    return true;
  }

  // Call only when Empty() is false, since pending_ is unsigned and would wrap below zero. The run
  // is returned by value, so a later Push may replace the ring.
  FloodSegment Pop() {
    FloodSegment s = buf_[head_];
    if (++head_ == cap_) head_ = 0;
    --pending_;
    return s;
  }

 private:
  bool Grow() {
    // Doubling alone would never leave a capacity of 0, so small rings jump straight to 16.
    const size_t cap = cap_ < 8 ? 16 : cap_ * 2;
    FloodSegment* nb = grown_.Array<FloodSegment>(cap);
    if (!nb) return false;
    // Pending runs keep their order, oldest first.
    for (size_t k = 0; k < pending_; ++k) {
      size_t i = head_ + k;
      if (i >= cap_) i -= cap_;
      nb[k] = buf_[i];
    }
    grown_.Free(buf_);  // the caller's ring is not in the list and stays
    buf_ = nb;
    cap_ = cap;
    // The copy above put the oldest run in slot 0.
    head_ = 0;
    return true;
  }

  MMemOwnedList grown_{0};
  FloodSegment* buf_;
  size_t cap_;
  size_t head_ = 0;
  size_t pending_ = 0;
};

// The fields are 16 bits wide, which is why FloodFill rejects sides above 65535. The largest value
// passed is R + 1 for the seed run, at most the width.
inline FloodSegment MakeSegment(i32 row, i32 l, i32 r, i32 pl, i32 pr, i32 dir) {
  FloodSegment s;
  s.row = static_cast<u16>(row);
  s.left = static_cast<u16>(l);
  s.right = static_cast<u16>(r);
  s.prevLeft = static_cast<u16>(pl);
  s.prevRight = static_cast<u16>(pr);
  s.direction = static_cast<i16>(dir);
  return s;
}

// NC companion maps (0, 1 or 2) whose non-zero pixels under the fill are
// counted into counts[0..NC).
template <int NC>
i32 FloodFill(u8* map, const u8* const* comp, const i32* compPitch, i32 width, i32 height, i32 pitch,
              FloodPoint seed, u8 newValue, FloodRegion* region, FloodSegment* ring, i32 ringSize,
              i32 connectivity, u32* const* counts) {
  if (!map || width < 1 || height < 1 || width > 65535 || height > 65535) return VL_BAD_ARG;
  if (ringSize > 0 && !ring) return VL_BAD_ARG;
  if (seed.x < 0 || seed.y < 0 || seed.x >= width || seed.y >= height) return VL_BAD_ARG;
  u8* seedRow = map + static_cast<ptrdiff_t>(seed.y) * pitch;
  const u8 v = seedRow[seed.x];
  // With equal values a painted pixel would still look unvisited, and the fill would keep finding
  // the same runs.
  if (v == newValue) return VL_BAD_ARG;

  u32 cnt[2] = {0, 0};
  auto countRun = [&](i32 y, i32 l, i32 r) {
    for (int k = 0; k < NC; ++k) {
      const u8* c = comp[k] + static_cast<ptrdiff_t>(y) * compPitch[k];
      u32 n = 0;
      for (i32 i = l; i <= r; ++i) n += c[i] != 0;
      cnt[k] += n;
    }
  };
  // Reached only on success. When memory runs out, the region and counts stay unwritten although
  // part of the map is already painted.
  auto finish = [&](u32 count, i32 l, i32 t, i32 r, i32 b) {
    if (region) {
      region->count = count;
      region->left = l;
      region->top = t;
      region->right = r;
      region->bottom = b;
    }
    for (int k = 0; k < NC; ++k) *counts[k] = cnt[k];
    return VL_OK;
  };

  // Seed run.
  seedRow[seed.x] = newValue;
  i32 R = seed.x;
  while (R + 1 < width && seedRow[R + 1] == v) seedRow[++R] = newValue;
  i32 L = seed.x;
  while (L - 1 >= 0 && seedRow[L - 1] == v) seedRow[--L] = newValue;
  countRun(seed.y, L, R);
  // A ring too small to hold even the seed run is replaced by one of our own
  // at the first push, so the whole region is still filled.
  RunQueue queue(ringSize > 0 ? ring : nullptr, ringSize > 0 ? ringSize : 0);
  // The previous range R + 1..R is empty, as the seed run has no parent. For run 3..7 with
  // 8-connectivity, one neighbour row is searched over 2..8 and the other over 2..7 and then 8..8,
  // so both are fully covered.
  if (!queue.Push(MakeSegment(seed.y, L, R, R + 1, R, 1))) return VL_NO_MEMORY;
  // Widens each search by one pixel per side to reach diagonal neighbours; any connectivity other
  // than 8 acts as 4.
  const i32 c = connectivity == 8 ? 1 : 0;
  u32 count = 0;
  i32 minX = L, maxX = R, minY = seed.y, maxY = seed.y;
  while (!queue.Empty()) {
    const FloodSegment s = queue.Pop();
    const i32 yc = s.row, l = s.left, r = s.right, dir = s.direction;
    // dir points back to the row of the parent run. The far row is searched in full, the parent's
    // row only outside the parent, which is already painted. For run 1..9 found from parent 3..7,
    // 4-connectivity searches 1..9 ahead and 1..2 and 8..9 behind.
    const i32 ranges[3][3] = {{-dir, l - c, r + c}, {dir, l - c, s.prevLeft - 1}, {dir, s.prevRight + 1, r + c}};
    for (const auto& rg : ranges) {
      const i32 d = rg[0];
      const i32 ny = yc + d;
      if (ny < 0 || ny >= height) continue;
      u8* row = map + static_cast<ptrdiff_t>(ny) * pitch;
      const i32 right = rg[2] < width - 1 ? rg[2] : width - 1;
      for (i32 i = rg[1] < 0 ? 0 : rg[1]; i <= right; ++i) {
        if (row[i] != v) continue;
        // A run may reach past the searched range on both sides. Searching 3..7 over a run 1..9
        // stops with j at 0 and i at 10, so j + 1 and i - 1 are its ends. Pixel i is then no match
        // or past the row, and the loop can skip it.
        i32 j = i;
        row[i] = newValue;
        while (--j >= 0 && row[j] == v) row[j] = newValue;
        while (++i < width && row[i] == v) row[i] = newValue;
        countRun(ny, j + 1, i - 1);
        if (!queue.Push(MakeSegment(ny, j + 1, i - 1, l, r, -d))) return VL_NO_MEMORY;
      }
    }
    // Each run is queued once, so adding its length here counts no pixel twice.
    count += static_cast<u32>(r - l + 1);
    if (l < minX) minX = l;
    if (r > maxX) maxX = r;
    if (yc < minY) minY = yc;
    if (yc > maxY) maxY = yc;
  }
  return finish(count, minX, minY, maxX, maxY);
}

}  // namespace

i32 ImgOp_FloodFillLabel(u8* map, i32 width, i32 height, i32 pitch, FloodPoint seed, u8 newValue,
                         FloodRegion* region, FloodSegment* ring, i32 ringSize, i32 connectivity) {
  return FloodFill<0>(map, nullptr, nullptr, width, height, pitch, seed, newValue, region, ring, ringSize,
                      connectivity, nullptr);
}

i32 ImgOp_FloodFillLabel2(u8* map, const u8* mapA, const u8* mapB, i32 width, i32 height, i32 pitch,
                          i32 pitchA, i32 pitchB, FloodPoint seed, u8 newValue, FloodRegion* region,
                          FloodSegment* ring, i32 ringSize, i32 connectivity, u32* countA, u32* countB) {
  // Unlike in the plain fill, region is required here. The check comes before any painting, so a
  // rejected call leaves the map as it was.
  if (!mapA || !mapB || !region || !countA || !countB) return VL_BAD_ARG;
  const u8* comp[2] = {mapA, mapB};
  const i32 cp[2] = {pitchA, pitchB};
  u32* counts[2] = {countA, countB};
  return FloodFill<2>(map, comp, cp, width, height, pitch, seed, newValue, region, ring, ringSize, connectivity,
                      counts);
}

i32 ImgOp_FloodFillLabel3(u8* map, const u8* mapA, i32 width, i32 height, i32 pitch, i32 pitchA,
                          FloodPoint seed, u8 newValue, FloodRegion* region, FloodSegment* ring, i32 ringSize,
                          i32 connectivity, u32* countA) {
  if (!mapA || !region || !countA) return VL_BAD_ARG;
  const u8* comp[1] = {mapA};
  const i32 cp[1] = {pitchA};
  u32* counts[1] = {countA};
  return FloodFill<1>(map, comp, cp, width, height, pitch, seed, newValue, region, ring, ringSize, connectivity,
                      counts);
}
