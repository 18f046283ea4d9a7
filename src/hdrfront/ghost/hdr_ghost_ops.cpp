// Mask and grid operations of the ghost analysis.
#include <algorithm>
#include <vector>

#include "hdr/hdr_morph.h"
#include "hdrfront/ghost/hdr_ghost_analysis.h"
#include "platform/mmem.h"

extern "C" {

// Intersects other into dst in place. A nonzero byte counts as set and the result is exactly 0 or
// 255, so averaged grid values come out binary.
i32 HdrGhost_AndMask(u8* dst, i32 width, i32 height, i32 dstPitch, const u8* other, i32 otherPitch) {
  for (i32 y = 0; y < height; ++y) {
    u8* d = dst + static_cast<size_t>(y) * dstPitch;
    const u8* o = other + static_cast<size_t>(y) * otherPitch;
    for (i32 x = 0; x < width; ++x) d[x] = (d[x] && o[x]) ? 255 : 0;
  }
  return 0;
}

// Averages the mask over 4 x 4 pixel cells into a grid with a one-cell border, so cell (1, 1)
// covers pixels 0 to 3. Two of a cell's four rows are sampled, the first and the third.
i32 HdrGhost_ReduceMask4(const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* grid, i32 gw, i32 gh, i32 gridPitch) {
  if (gw >= 3)
    for (i32 r = 1; r <= gh - 2; ++r) {
      const i32 sy = 4 * (r - 1);
      if (sy + 2 >= srcH) break;
      const u8* a = src + static_cast<size_t>(sy) * srcPitch;
      const u8* b = a + 2 * static_cast<size_t>(srcPitch);
      for (i32 c = 1; c <= gw - 2; ++c) {
        const i32 sx = 4 * (c - 1);
        if (sx + 3 >= srcW) break;
        const i32 s = a[sx] + a[sx + 1] + a[sx + 2] + a[sx + 3] + b[sx] + b[sx + 1] + b[sx + 2] + b[sx + 3];
        // Eight samples sum to at most 2040, and 2040 >> 3 is 255, so the byte cannot overflow.
        // One set pixel still gives 255 >> 3 = 31, which is nonzero.
        grid[static_cast<size_t>(r) * gridPitch + c] = static_cast<u8>(s >> 3);
      }
    }
  auto row = [grid, gridPitch](i32 r) { return grid + static_cast<size_t>(r) * gridPitch; };
  // Row gh-3 must exist for the bottom copies (gh >= 3).
  if (gh >= 3 && gw >= 3) {
    std::copy(row(1) + 1, row(1) + gw - 1, row(0) + 1);
    std::copy(row(gh - 3) + 1, row(gh - 3) + gw - 1, row(gh - 2) + 1);
    std::copy(row(gh - 3) + 1, row(gh - 3) + gw - 1, row(gh - 1) + 1);
  }
  // Runs after the row copies so that the corners are taken from rows 0 and gh - 1 once those are
  // filled.
  if (gw >= 2)
    for (i32 r = 0; r < gh; ++r) {
      row(r)[0] = row(r)[1];
      row(r)[gw - 1] = row(r)[gw - 2];
    }
  return 0;
}

// Accumulates 4 x 4 block sums in the grid itself, then turns them into rounded means. Sixteen
// bytes sum to at most 4080, which fits an i16.
void HdrGhost_MeanGrid16(const ImageFrame* img, i16* grid, i16 gridW, i16 gridH) {
  if (!img || !grid || gridW < 1 || gridH < 1) return;
  std::fill(grid, grid + static_cast<size_t>(gridW) * gridH, static_cast<i16>(0));
  const i32 W = img->iWidth, H = img->iHeight, P = img->iPitch[0];
  const i32 groups = std::min<i32>(W / 4, gridW);
  for (i32 y = 0; y < H; ++y) {
    const i32 gy = y >> 2;
    if (gy >= gridH) break;
    const u8* s = img->pu8Plane[0] + static_cast<size_t>(y) * P;
    i16* g = grid + static_cast<size_t>(gy) * gridW;
    for (i32 j = 0; j < groups; ++j)
      g[j] = static_cast<i16>(g[j] + s[4 * j] + s[4 * j + 1] + s[4 * j + 2] + s[4 * j + 3]);
    if (gridW > W / 4 && W / 4 >= 1) g[W / 4] = g[W / 4 - 1];
  }
  for (size_t i = 0; i < static_cast<size_t>(gridW) * gridH; ++i) grid[i] = static_cast<i16>((grid[i] + 8) >> 4);
  // A partial bottom block has fewer than 16 samples, so its mean would come out too low. With H =
  // 10 and gridH = 3, row 2 sums two lines only, and row 1 replaces it.
  if (gridH > H / 4 && gridH >= 2)
    std::copy(grid + static_cast<size_t>(gridH - 2) * gridW, grid + static_cast<size_t>(gridH - 1) * gridW,
              grid + static_cast<size_t>(gridH - 1) * gridW);
}

// Finds the regions that share a pixel with a kept seed and adds them, grown by radius, to out.
// Pixels already set in out stay set, exclude may be null, and scratch needs width * height bytes.
// Missing input returns 0 with out unchanged.
i32 HdrGhost_AddLinkedRegions(const HdrCclMap* seeds, u8* out, i32 width, i32 height, const HdrCclMap* regions,
                              u8* scratch, const u8* exclude, i32 radius, i32 areaGate) {
  if (!seeds || !regions || !out || !scratch || !seeds->labels || !regions->labels) return 0;
  const i32 ns = std::max(seeds->count, 0), nr = std::max(regions->count, 0);
  std::vector<u8> touched(static_cast<size_t>(nr) + 1);
  for (i32 i = 1; i <= ns; ++i) {
    const HdrComponent& s = seeds->components[i - 1];
    // HdrGhost_ClearSmallBoxes marks discarded components this way.
    if (s.index == -1) continue;
    std::fill(touched.begin(), touched.end(), 0);
    for (i32 y = s.top; y <= s.bottom; ++y)
      for (i32 x = s.left; x <= s.right; ++x) {
        const size_t o = static_cast<size_t>(y) * width + x;
        const i32 j = regions->labels[o];
        if (seeds->labels[o] == i && j >= 1 && j <= nr) touched[j] = 1;
      }
    if (areaGate && s.area < 64) continue;
    for (i32 j = 1; j <= nr; ++j) {
      if (!touched[j]) continue;
      const HdrComponent& r = regions->components[j - 1];
      // The dilation works on the whole plane, so pixels left from the previous region would grow
      // as well.
      MMemSet(scratch, 0, static_cast<size_t>(width) * height);
      for (i32 y = r.top; y <= r.bottom; ++y)
        for (i32 x = r.left; x <= r.right; ++x)
          if (regions->labels[static_cast<size_t>(y) * width + x] == j) scratch[static_cast<size_t>(y) * width + x] = 255;
      HdrMask_Dilate(scratch, width, width, height, radius);
      const i32 x0 = std::max(r.left - radius, 0), x1 = std::min(r.right + radius, width - 1);
      const i32 y0 = std::max(r.top - radius, 0), y1 = std::min(r.bottom + radius, height - 2);
      for (i32 y = y0; y <= y1; ++y)
        for (i32 x = x0; x <= x1; ++x) {
          const size_t o = static_cast<size_t>(y) * width + x;
          if (scratch[o] && (!exclude || exclude[o] == 0)) out[o] = 255;
        }
    }
  }
  return 0;
}

// Discards components under 9 pixels but leaves the count and the labels alone, so component
// numbers stay valid.
void HdrGhost_ClearSmallBoxes(HdrCclMap* map, const i32* count, u8* mask, i32 pitch) {
  if (!map || !count || !mask) return;
  const i32 n = std::min(*count, map->capacity);
  for (i32 k = 0; k < n; ++k) {
    HdrComponent& c = map->components[k];
    if (c.area >= 9) continue;
    c.index = -1;
    // The whole bounding box is cleared, including pixels of other components that reach into it.
    for (i32 y = c.top; y <= c.bottom; ++y)
      for (i32 x = c.left; x <= c.right; ++x) mask[static_cast<size_t>(y) * pitch + x] = 0;
  }
}

// Clears pixels of a maskB component when a single maskA component covers more than a third of its
// area. Overlaps with different maskA components are not added up.
i32 HdrGhost_DropOverlapped(MemHandle mem, const u8* maskA, u8* maskB, i32 width, i32 height) {
  HdrCclMap a{}, b{};
  if (HdrCcl_Create(mem, &a, 0, 0, width, height, width, height, 256) != 0) return HDRF_ERR_NOMEM;
  if (HdrCcl_Create(mem, &b, 0, 0, width, height, width, height, 256) != 0) {
    HdrCcl_Destroy(mem, &a);
    return HDRF_ERR_NOMEM;
  }
  const i32 na = HdrCcl_Label(mem, &a, maskA, 8, 255, 1);
  const i32 nb = HdrCcl_Label(mem, &b, maskB, 8, 255, 1);
  if (na < 0 || nb < 0) {
    HdrCcl_Destroy(mem, &a);
    HdrCcl_Destroy(mem, &b);
    return HDRF_ERR_NOMEM;
  }
  std::vector<i32> hits(static_cast<size_t>(nb) + 1);
  for (i32 i = 1; i <= na; ++i) {
    const HdrComponent& c = a.components[i - 1];
    std::fill(hits.begin(), hits.end(), 0);
    for (i32 y = c.top; y <= c.bottom; ++y)
      for (i32 x = c.left; x <= c.right; ++x) {
        const size_t o = static_cast<size_t>(y) * width + x;
        const i32 j = b.labels[o];
        if (a.labels[o] == i && j >= 1 && j <= nb) ++hits[j];
      }
    for (i32 j = 1; j <= nb; ++j) {
      // With an area of 90, 30 hits keep the component and 31 drop it.
      if (3 * hits[j] <= b.components[j - 1].area) continue;
      // Clearing stays inside the maskA component's box. It tests b.labels, which do not change,
      // so earlier clears cannot alter later counts.
      for (i32 y = c.top; y <= c.bottom; ++y)
        for (i32 x = c.left; x <= c.right; ++x) {
          const size_t o = static_cast<size_t>(y) * width + x;
          if (b.labels[o] == j) maskB[o] = 0;
        }
    }
  }
  HdrCcl_Destroy(mem, &a);
  HdrCcl_Destroy(mem, &b);
  return 0;
}

}  // extern "C"
