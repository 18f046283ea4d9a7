// Run-based labelling with union-find and the component toolkit.
#include "hdrpipe/seg/hdr_ccl.h"

#include <cstdlib>
#include <cstring>

#include "platform/mmem.h"

// Finds connected regions in an 8-bit mask, numbers them, and measures, filters, copies or fills
// them. HdrCcl_Create allocates a map with a tight label image and a component table, which
// labelling then fills. The later steps rely on one pairing: record k describes the pixels
// labelled k + 1, and 0 is background, so code that moves a record must rewrite the labels too.
// Filters mark a record with a negative index; compaction closes the gaps and restores the
// pairing. HdrMask_GrowRegions works on a plain mask without a map.
static_assert(sizeof(HdrComponent) == 18 * 4, "HdrComponent is 18 words");

namespace {

// A provisional label's record while labelling. parent 0 marks a root; after
// resolution parent holds the label's final number.
struct CclRun {
  // Label 0 is never handed out, so 0 can stand for "no parent". While labelling, a parent is a
  // larger label than its child; the resolution sweep depends on that.
  u32 parent;
  u32 area;
  // 16 bits are enough because HdrCcl_Create refuses sides above 32767.
  u16 minX, maxX;
  u16 minY, maxY;
};
static_assert(sizeof(CclRun) == 16, "run entry is 16 bytes");

// Follows parents without shortening the path; the merge step in HdrCcl_Label does the shortening.
// l must be a label already handed out, not 0.
u32 FindRoot(const CclRun* runs, u32 l) {
  while (runs[l].parent != 0) l = runs[l].parent;
  return l;
}

// Adds run [xs, xe] of row y, both ends included. Rows arrive in ascending order, so maxY is
// simply overwritten and minY stays as the first run set it.
void Grow(CclRun& r, i32 xs, i32 xe, i32 y) {
  r.area += static_cast<u32>(xe - xs + 1);
  if (xs < r.minX) r.minX = static_cast<u16>(xs);
  if (xe > r.maxX) r.maxX = static_cast<u16>(xe);
  r.maxY = static_cast<u16>(y);
}

void ClearComponent(HdrComponent* c) { std::memset(c, 0, sizeof(*c)); }

}  // namespace

extern "C" {

// left, top and pitch describe where the window lies in the mask that HdrCcl_Label will read; the
// label image itself is width x height with no padding. The caller releases both buffers with
// HdrCcl_Destroy.
i32 HdrCcl_Create(MemHandle mem, HdrCclMap* map, i32 left, i32 top, i32 width, i32 height, i32 pitch, i32 reserved,
                  i32 capacity) {
  // The upper limits keep coordinates within the 16-bit run fields and the largest label, capacity
  // - 1 = 32767, within an i16.
  if (!map || width < 1 || height < 1 || width > 32767 || height > 32767 || capacity < 1 || capacity > 32768)
    return VL_BAD_ARG;
  // Cleared before the allocations, so a map whose creation runs out of memory has null buffers,
  // which the other functions test for.
  std::memset(map, 0, sizeof(*map));
  const size_t compBytes = static_cast<size_t>(capacity) * sizeof(HdrComponent);
  auto* comps = static_cast<HdrComponent*>(MMemAlloc(mem, compBytes));
  if (!comps) return VL_NO_MEMORY;
  auto* labels = static_cast<i16*>(MMemAlloc(mem, static_cast<size_t>(width) * height * sizeof(i16)));
  if (!labels) {
    MMemFree(mem, comps);
    return VL_NO_MEMORY;
  }
  std::memset(comps, 0, compBytes);
  std::memset(labels, 0, static_cast<size_t>(width) * height * sizeof(i16));
  map->components = comps;
  map->labels = labels;
  map->left = left;
  map->top = top;
  map->width = width;
  map->height = height;
  map->pitch = pitch;
  map->reserved = reserved;
  map->count = 0;
  map->capacity = capacity;
  return VL_OK;
}

// Nulling the pointers makes later calls on the map fail their argument checks instead of using
// freed memory. The struct itself belongs to the caller.
void HdrCcl_Destroy(MemHandle mem, HdrCclMap* map) {
  if (!map) return;
  MMemFree(mem, map->labels);
  MMemFree(mem, map->components);
  map->labels = nullptr;
  map->components = nullptr;
}

// One pass over the rows gives each run a provisional label and records merges in runs; a sweep
// over those labels then builds the components. Returns their number, or -1 / -2, which is also
// stored in count when an allocation fails. With relabel 0 the label image keeps its provisional
// labels, so functions that expect label k + 1 for record k need relabel set.
i32 HdrCcl_Label(MemHandle mem, HdrCclMap* map, const u8* mask, i32 connectivity, u8 value, i32 relabel) {
  if (!map || !map->components || !map->labels || !mask) return -1;
  const i32 W = map->width, H = map->height, cap = map->capacity;
  std::memset(map->components, 0, static_cast<size_t>(cap) * sizeof(HdrComponent));
  // The stretches of labels found above one run: at most one per two columns.
  auto* above = static_cast<u32*>(MMemAlloc(mem, static_cast<size_t>(W) * sizeof(u32)));
  if (!above) {
    map->count = -1;
    return -1;
  }
  auto* runs = static_cast<CclRun*>(MMemAlloc(mem, static_cast<size_t>(cap) * sizeof(CclRun)));
  if (!runs) {
    MMemFree(mem, above);
    map->count = -2;
    return -2;
  }
  std::memset(runs, 0, static_cast<size_t>(cap) * sizeof(CclRun));
  i16* L = map->labels;
  std::memset(L, 0, static_cast<size_t>(W) * H * sizeof(i16));
  // Labels are handed out downwards from cap - 1, so a capacity of 256 gives 255 provisional
  // labels, 255 first. An older label is therefore larger, and merging towards the largest one
  // keeps parents above children.
  u32 next = static_cast<u32>(cap - 1);  // next provisional label; 0 = used up
  const bool four = connectivity == 4;

  for (i32 y = 0; y < H; ++y) {
    // Only the mask is addressed through top, left and pitch; all label and box coordinates are
    // relative to the window.
    const u8* row = mask + static_cast<ptrdiff_t>(map->top + y) * map->pitch + map->left;
    i16* lrow = L + static_cast<ptrdiff_t>(y) * W;
    const i16* lup = y > 0 ? lrow - W : nullptr;
    i32 x = W - 1;
    while (x >= 0) {
      if (row[x] != value) {
        --x;
        continue;
      }
      const i32 xe = x;
      while (x >= 0 && row[x] == value) --x;
      const i32 xs = x + 1;
      u32 n = 0;
      if (lup) {
        // Columns of the row above that touch the run: for run 5..8 these are 5..8 with
        // connectivity 4 and 4..9 otherwise, cut at the image edges. Any value but 4 acts as 8.
        const i32 a = four ? xs : (xs > 0 ? xs - 1 : 0);
        const i32 b = four ? xe : (xe < W - 1 ? xe + 1 : W - 1);
        bool inStretch = false;
        for (i32 i = a; i <= b; ++i) {
          // Read as unsigned 16 bit, matching how labels are stored. Neighbouring nonzero cells of
          // a row belong to one run and share a label, so one entry per stretch is enough.
          const u32 l = static_cast<u16>(lup[i]);
          if (l == 0) {
            inStretch = false;
          } else if (!inStretch) {
            above[n++] = l;
            inStretch = true;
          }
        }
      }
      u32 label = 0;
      if (n == 0) {
        if (next == 0) continue;  // labels used up: the run stays unlabelled
        label = next--;
        CclRun& r = runs[label];
        r.parent = 0;
        r.area = static_cast<u32>(xe - xs + 1);
        r.minX = static_cast<u16>(xs);
        r.maxX = static_cast<u16>(xe);
        r.minY = r.maxY = static_cast<u16>(y);
      } else if (n == 1) {
        // The label need not be a root. Its area and box grow in its own record and reach the
        // root's component during resolution.
        label = above[0];
        Grow(runs[label], xs, xe, y);
      } else {
        // The run joins several stretches. The largest root wins, and each label on the paths to
        // the other roots is pointed straight at it: with stretches 250 and 254, both roots, 250
        // gets parent 254. Areas are not added here, since resolution adds each record once.
        u32 R = 0;
        for (u32 i = 0; i < n; ++i) {
          const u32 r = FindRoot(runs, above[i]);
          if (r > R) R = r;
        }
        for (u32 i = 0; i < n; ++i) {
          u32 l = above[i];
          while (l != R) {
            const u32 p = runs[l].parent;
            runs[l].parent = R;
            // l was a root itself, so its path ends here and there is no parent left to redirect.
            if (p == 0) break;
            l = p;
          }
        }
        label = R;
        Grow(runs[label], xs, xe, y);
      }
      for (i32 i = xs; i <= xe; ++i) lrow[i] = static_cast<i16>(label);
    }
  }

  // Resolution: parents carry larger labels than their children, so one
  // downward sweep sees every parent's final number before its children.
  i32 k = 0;
  // Labels above next are the ones in use. If 255 and 254 are roots and 253 has parent 255, they
  // resolve to 1, 2 and 1, and the record of 253 is added to components[0].
  for (u32 l = static_cast<u32>(cap - 1); l > next; --l) {
    CclRun& r = runs[l];
    if (r.parent == 0) {
      HdrComponent& c = map->components[k];
      c.area = static_cast<i32>(r.area);
      c.index = k;
      c.left = r.minX;
      c.top = r.minY;
      c.right = r.maxX;
      c.bottom = r.maxY;
      // From here on parent means the final number, k + 1 for record k. It is nonzero, so later
      // children can read it directly.
      r.parent = static_cast<u32>(++k);
    } else {
      const u32 fin = runs[r.parent].parent;
      HdrComponent& c = map->components[fin - 1];
      c.area += static_cast<i32>(r.area);
      if (r.minX < c.left) c.left = r.minX;
      if (r.maxX > c.right) c.right = r.maxX;
      if (r.minY < c.top) c.top = r.minY;
      if (r.maxY > c.bottom) c.bottom = r.maxY;
      r.parent = fin;
    }
  }
  map->count = k;
  // Must run before runs is freed, because the table maps provisional labels to final ones.
  if (relabel) {
    const size_t n = static_cast<size_t>(W) * H;
    for (size_t i = 0; i < n; ++i) {
      const u32 l = static_cast<u16>(L[i]);
      if (l) L[i] = static_cast<i16>(runs[l].parent);
    }
  }
  MMemFree(mem, runs);
  MMemFree(mem, above);
  return k;
}

// Fills small zero regions of the mask: each 4-connected one with at most maxArea pixels becomes
// 255 in mask and, if given, 0 in other. Only the window and pitch of geometry are used; its
// labels and components are not touched.
i32 HdrCcl_LabelInverted(MemHandle mem, const HdrCclMap* geometry, u8* mask, u8* other, i32 maxArea) {
  if (!geometry || !mask) return VL_BAD_ARG;
  const i32 W = geometry->width, H = geometry->height;
  const ptrdiff_t pitch = geometry->pitch;
  u8* base = mask + geometry->top * pitch + geometry->left;
  u8* obase = other ? other + geometry->top * pitch + geometry->left : nullptr;
  auto* inv = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(W) * H));
  if (!inv) return VL_NO_MEMORY;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) inv[static_cast<size_t>(y) * W + x] = base[y * pitch + x] == 0 ? 255 : 0;
  HdrCclMap m;
  // inv is already cut to the window, so the temporary map starts at 0, 0 with pitch W. Its
  // capacity of 256 allows 255 provisional labels; runs that get none keep label 0 and are not
  // filled.
  if (HdrCcl_Create(mem, &m, 0, 0, W, H, W, H, 256) != VL_OK) {
    MMemFree(mem, inv);
    return VL_NO_MEMORY;
  }
  const i32 n = HdrCcl_Label(mem, &m, inv, 4, 255, 1);
  if (n < 0) {
    HdrCcl_Destroy(mem, &m);
    MMemFree(mem, inv);
    return VL_NO_MEMORY;
  }
  for (i32 k = 0; k < n; ++k) {
    const HdrComponent& c = m.components[k];
    if (c.area > maxArea) continue;
    for (i32 y = c.top; y <= c.bottom; ++y)
      for (i32 x = c.left; x <= c.right; ++x)
        if (m.labels[static_cast<size_t>(y) * W + x] == k + 1) {
          base[y * pitch + x] = 255;
          if (obase) obase[y * pitch + x] = 0;
        }
  }
  HdrCcl_Destroy(mem, &m);
  MMemFree(mem, inv);
  return VL_OK;
}

// Rebuilds components from the nonzero pixels of the label image, in place and without allocating.
// The records double as the union-find forest: a root holds its own position in index, a merged
// record holds -1 - target. The old label values only matter as zero or nonzero. Diagonals count
// only when connectivity is 8.
i32 HdrCcl_RelabelMap(MemHandle /*mem*/, HdrCclMap* map, i32 connectivity) {
  if (!map || !map->components || !map->labels) return 0;
  const i32 W = map->width, H = map->height, cap = map->capacity;
  HdrComponent* C = map->components;
  i16* L = map->labels;
  const bool eight = connectivity == 8;
  i32 count = 0;
  // -1 - i keeps a link to record 0 negative: target 0 is stored as -1, target 3 as -4.
  auto root = [&](i32 i) {
    while (C[i].index < 0) i = -1 - C[i].index;
    return i;
  };
  for (i32 y = 0; y < H; ++y) {
    for (i32 x = 0; x < W; ++x) {
      i16& p = L[static_cast<size_t>(y) * W + x];
      if (p == 0) continue;
      // Neighbours already visited hold labels 1..count or 0.
      i32 nb[4];
      i32 nn = 0;
      auto take = [&](i32 xx, i32 yy) {
        if (xx < 0 || yy < 0 || xx >= W) return;
        const i32 l = L[static_cast<size_t>(yy) * W + xx];
        if (l > 0) nb[nn++] = root(l - 1);
      };
      take(x - 1, y);
      take(x, y - 1);
      if (eight) {
        take(x - 1, y - 1);
        take(x + 1, y - 1);
      }
      if (nn == 0) {
        if (count < cap) {
          HdrComponent& c = C[count];
          ClearComponent(&c);
          c.area = 1;
          c.index = count;
          c.left = c.right = x;
          c.top = c.bottom = y;
          p = static_cast<i16>(++count);
        } else {
          p = 0;  // no record left: the pixel leaves the foreground
        }
        continue;
      }
      // The smallest root wins, so links point downwards, as the later ascending sweep needs.
      i32 win = nb[0];
      for (i32 i = 1; i < nn; ++i)
        if (nb[i] < win) win = nb[i];
      HdrComponent& w = C[win];
      for (i32 i = 0; i < nn; ++i) {
        const i32 r = nb[i];
        // Two neighbours often have the same root. After the first merge its index is negative,
        // and skipping it keeps its area from being added twice.
        if (r == win || C[r].index < 0) continue;
        HdrComponent& o = C[r];
        w.area += o.area;
        if (o.left < w.left) w.left = o.left;
        if (o.right > w.right) w.right = o.right;
        if (o.top < w.top) w.top = o.top;
        if (o.bottom > w.bottom) w.bottom = o.bottom;
        o.index = -1 - win;
      }
      w.area += 1;
      if (x < w.left) w.left = x;
      if (x > w.right) w.right = x;
      if (y < w.top) w.top = y;
      if (y > w.bottom) w.bottom = y;
      p = static_cast<i16>(win + 1);
    }
  }
  // Merges always point at a smaller index, so an ascending sweep finds each
  // target already resolved. spare16[0] carries the new position meanwhile.
  for (i32 i = 0; i < count; ++i) {
    if (C[i].index < 0) C[i].index = C[-1 - C[i].index].index;
  }
  // Roots get consecutive positions. If record 1 merged into 0 and 2 is a root, the positions are
  // 0 for record 0 and 1 for record 2, so pixel labels 1, 2, 3 become 1, 1, 2.
  i32 roots = 0;
  for (i32 i = 0; i < count; ++i)
    if (C[i].index == i) C[i].spare16[0] = roots++;
  // Pixels are renumbered before the records move, since the lookup needs them at their old
  // places.
  const size_t n = static_cast<size_t>(W) * H;
  for (size_t i = 0; i < n; ++i) {
    const i32 l = L[i];
    if (l > 0) L[i] = static_cast<i16>(C[C[l - 1].index].spare16[0] + 1);
  }
  for (i32 i = 0; i < count; ++i) {
    if (C[i].index != i) continue;
    // np is never above i, so a move overwrites only a slot this loop has already passed.
    const i32 np = C[i].spare16[0];
    if (np != i) C[np] = C[i];
    C[np].index = np;
    C[np].spare16[0] = 0;
  }
  for (i32 i = roots; i < count; ++i) ClearComponent(&C[i]);
  map->count = roots;
  return roots;
}

// Averages the coordinates of pixels labelled index + 1 inside the record's box, dropping
// fractions. If none is found the centroid is 0, 0, yet it still counts as computed.
void HdrCcl_Centroid(HdrCclMap* map, i32 index) {
  if (!map || !map->components || index < 0 || index >= map->capacity) return;
  HdrComponent& c = map->components[index];
  i64 sx = 0, sy = 0, n = 0;
  const i32 label = index + 1;
  for (i32 y = c.top; y <= c.bottom && y < map->height; ++y)
    for (i32 x = c.left; x <= c.right && x < map->width; ++x) {
      if (x < 0 || y < 0) continue;
      if (map->labels[static_cast<size_t>(y) * map->width + x] == label) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  c.cx = n ? static_cast<i32>(sx / n) : 0;
  c.cy = n ? static_cast<i32>(sy / n) : 0;
  c.hasCentroid = 1;
}

// Searches by the index field, not by position, and computes the centroid only if none is cached.
// The u8 parameter limits it to indices 0..255.
i32 HdrCcl_GetCentroid(HdrCclMap* map, u8 index, i32 out[2]) {
  if (!map || !map->components || !out || map->count < 1) return VL_BAD_ARG;
  for (i32 i = 0; i < map->count && i < map->capacity; ++i) {
    HdrComponent& c = map->components[i];
    if (c.index != index) continue;
    if (c.hasCentroid != 1) HdrCcl_Centroid(map, i);
    out[0] = c.cx;
    out[1] = c.cy;
    return VL_OK;
  }
  return VL_BAD_ARG;
}

// The return value is only a status; the answer, 1 or 0, goes to out. The limits are strict:
// centroids 19 apart on each axis with areas 39 apart still match, while a distance of 20 on
// either axis does not.
i32 HdrCcl_IsSameRegion(HdrCclMap* a, i32 ia, HdrCclMap* b, i32 ib, i64* out) {
  if (!a || !b || !out || !a->components || !b->components || ia < 0 || ib < 0 || ia >= a->capacity ||
      ib >= b->capacity)
    return VL_BAD_ARG;
  HdrComponent& ca = a->components[ia];
  HdrComponent& cb = b->components[ib];
  if (ca.hasCentroid != 1) HdrCcl_Centroid(a, ia);
  if (cb.hasCentroid != 1) HdrCcl_Centroid(b, ib);
  *out = (std::abs(ca.cx - cb.cx) < 20 && std::abs(ca.cy - cb.cy) < 20 && std::abs(ca.area - cb.area) < 40) ? 1 : 0;
  return VL_OK;
}

// Appends a shifted copy of one component to dst and paints its pixels over the labels there.
// Refusals come before the first write, so dst is then unchanged.
i32 HdrCcl_CopyComponent(HdrCclMap* dst, const HdrCclMap* src, i32 index, i64 offset) {
  if (!dst || !src || !dst->components || !src->components || index < 0 || index >= src->count ||
      dst->count < 0 || dst->count >= dst->capacity)
    return VL_BAD_ARG;
  // offset packs two signed shifts, dx in the low and dy in the high 32 bits: 0xFFFFFFFF00000005
  // means 5 right and 1 up.
  const i32 dx = static_cast<i32>(static_cast<u32>(static_cast<u64>(offset)));
  const i32 dy = static_cast<i32>(static_cast<u32>(static_cast<u64>(offset) >> 32));
  const HdrComponent& s = src->components[index];
  i32 l = s.left + dx, r = s.right + dx, t = s.top + dy, b = s.bottom + dy;
  // Clipping to dst only shrinks the shifted box, so x - dx and y - dy below stay within the
  // component's source box.
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  if (r > dst->width - 1) r = dst->width - 1;
  if (b > dst->height - 1) b = dst->height - 1;
  if (l > r || t > b) return VL_BAD_ARG;
  const i32 k = dst->count;
  HdrComponent& d = dst->components[k];
  d = s;
  d.index = k;
  d.left = l;
  d.top = t;
  d.right = r;
  d.bottom = b;
  const u8 want = static_cast<u8>(index + 1);
  const u8 put = static_cast<u8>(k + 1);
  for (i32 y = t; y <= b; ++y)
    for (i32 x = l; x <= r; ++x) {
      const i32 sx = x - dx, sy = y - dy;
      if (static_cast<u8>(src->labels[static_cast<size_t>(sy) * src->width + sx]) == want)
        dst->labels[static_cast<size_t>(y) * dst->width + x] = put;
    }
  dst->count = k + 1;
  return VL_OK;
}

}  // extern "C"

namespace {

// Renumbers with a ready table of count entries.
void CompactWith(HdrCclMap* map, u32* table) {
  // table maps old label l to its new one at l - 1, with 0 for removed records: four records with
  // the second removed give 1, 0, 2, 3. kept never passes i, so moving records down overwrites
  // none that is still to be read.
  HdrComponent* C = map->components;
  const i32 count = map->count;
  i32 kept = 0;
  for (i32 i = 0; i < count; ++i) {
    if (C[i].index < 0) {
      table[i] = 0;
      continue;
    }
    table[i] = static_cast<u32>(kept + 1);
    if (kept != i) C[kept] = C[i];
    C[kept].index = kept;
    ++kept;
  }
  for (i32 i = kept; i < count; ++i) ClearComponent(&C[i]);
  const size_t n = static_cast<size_t>(map->width) * map->height;
  for (size_t i = 0; i < n; ++i) {
    const i32 l = map->labels[i];
    // Labels beyond count have no record and become background, which also keeps the lookup inside
    // the table.
    map->labels[i] = (l > 0 && l <= count) ? static_cast<i16>(table[l - 1]) : 0;
  }
  map->count = kept;
}

// Marks each record for which remove returns true. With compact below 1 that is all: labels and
// count stay, and the old count is returned until a compaction follows. With compaction, records
// marked by an earlier filter are dropped as well.
template <typename Remove>
i32 Filter(MemHandle mem, HdrCclMap* map, i32 compact, Remove remove) {
  if (!map || !map->components || !map->labels) return 0;
  const i32 count = map->count;
  if (count < 1) return count;
  u32* table = nullptr;
  if (compact >= 1) {
    table = static_cast<u32*>(MMemAlloc(mem, static_cast<size_t>(count) * sizeof(u32)));
    if (!table) return count;  // nothing marked, map unchanged
  }
  for (i32 i = 0; i < count; ++i)
    if (remove(map->components[i])) map->components[i].index = -1;
  if (!table) return count;
  CompactWith(map, table);
  MMemFree(mem, table);
  return map->count;
}

}  // namespace

extern "C" {

// Carries out the removals that filters called with compact 0 have only marked.
i32 HdrCcl_Compact(MemHandle mem, HdrCclMap* map) {
  if (!map || !map->components || !map->labels) return VL_BAD_ARG;
  if (map->count < 1) return VL_OK;
  auto* table = static_cast<u32*>(MMemAlloc(mem, static_cast<size_t>(map->count) * sizeof(u32)));
  if (!table) return VL_NO_MEMORY;
  CompactWith(map, table);
  MMemFree(mem, table);
  return VL_OK;
}

i32 HdrCcl_FilterBySize(MemHandle mem, HdrCclMap* map, i32 maxArea, i32 minArea, i32 minSide, i32 maxSide,
                        i32 compact) {
  return Filter(mem, map, compact, [&](const HdrComponent& c) {
    // Box edges are inclusive, hence the + 1. The area limits and maxSide are inclusive but
    // minSide is not: with minSide 3, a side of 3 is removed and 4 is kept.
    const i32 w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    const bool keep = minArea <= c.area && c.area <= maxArea && minSide < w && w <= maxSide && minSide < h &&
                      h <= maxSide;
    return !keep;
  });
}

i32 HdrCcl_FilterByFill(MemHandle mem, HdrCclMap* map, i32 /*unused*/, i32 compact) {
  return Filter(mem, map, compact, [](const HdrComponent& c) {
    // Removes components covering less than 1/30 of the product of the box spans: edges 0..60 on
    // both axes give 3600, so area 119 goes and 120 stays. A single row or column has product 0
    // and stays. 64 bits are needed because 30 times a large area exceeds an i32.
    return 30LL * c.area < static_cast<i64>(c.right - c.left) * (c.bottom - c.top);
  });
}

// Looks in eight directions around the given x, y pairs for another component whose value is below
// threshold. Radius is the outer loop, so the nearest ring over all points decides. With maxRadius
// 5, a hit at radius 2 stores 3; no hit stores 6, as does a hit on the last ring.
void HdrCcl_FindNearby(HdrCclMap* map, i32 index, const i32* points, i32 pointCount, i32 maxRadius,
                       i32 threshold) {
  if (!map || !map->components || index < 0 || index >= map->capacity) return;
  HdrComponent& c = map->components[index];
  if (maxRadius < 1) {
    c.nearby = 1;
    return;
  }
  static const i32 kDir[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  const i32 own = index + 1;
  for (i32 r = 1; r <= maxRadius; ++r)
    for (i32 p = 0; p < pointCount; ++p)
      for (const auto& d : kDir) {
        const i32 x = points[2 * p] + r * d[0], y = points[2 * p + 1] + r * d[1];
        if (x < 0 || y < 0 || x >= map->width || y >= map->height) continue;
        const i32 l = map->labels[static_cast<size_t>(y) * map->width + x];
        if (l <= 0 || l == own || l > map->capacity) continue;
        if (map->components[l - 1].value < threshold) {
          c.nearby = r + 1;
          return;
        }
      }
  c.nearby = maxRadius + 1;
}

// Sets a pixel to 255 when it lies between the component's outermost pixels both in its row and in
// its column. out is width x height without padding and should hold only 0 or 255 on entry, since
// its values take part in the sums.
i32 HdrCcl_FillHull(const HdrCclMap* map, u8* out) {
  if (!map || !map->components || !out) return VL_BAD_ARG;
  const i32 W = map->width;
  const i16* L = map->labels;
  for (i32 k = 0; k < map->count; ++k) {
    const HdrComponent& c = map->components[k];
    const i32 label = k + 1;
    for (i32 y = c.top; y <= c.bottom; ++y) {
      i32 first = -1, last = -1;
      for (i32 x = c.left; x <= c.right; ++x)
        if (L[static_cast<size_t>(y) * W + x] == label) {
          if (first < 0) first = x;
          last = x;
        }
      if (first < 0) continue;
      for (i32 x = first; x <= last; ++x) {
        u8& o = out[static_cast<size_t>(y) * W + x];
        // 64 is one vote from the row pass and the column pass adds another 64. 255 marks pixels
        // filled earlier and is left alone, which also prevents wrapping.
        if (o != 255) o = 64;
      }
    }
    for (i32 x = c.left; x <= c.right; ++x) {
      i32 first = -1, last = -1;
      for (i32 y = c.top; y <= c.bottom; ++y)
        if (L[static_cast<size_t>(y) * W + x] == label) {
          if (first < 0) first = y;
          last = y;
        }
      if (first < 0) continue;
      for (i32 y = first; y <= last; ++y) {
        u8& o = out[static_cast<size_t>(y) * W + x];
        if (o != 255) o = static_cast<u8>(o + 64);
      }
    }
    for (i32 y = c.top; y <= c.bottom; ++y)
      for (i32 x = c.left; x <= c.right; ++x) {
        u8& o = out[static_cast<size_t>(y) * W + x];
        // Two votes make 128 and become 255; a single 64 returns to 0. The box is thus back to 0
        // or 255 before a later component that overlaps it is handled.
        o = o >= 128 ? 255 : 0;
      }
  }
  return VL_OK;
}

// Grows 4-connected regions of similar image values over the nonzero mask pixels in rect and
// returns how many were set to 255. mask and image share one pitch. Bad arguments, an empty
// rectangle and a failed allocation all return 0 with the mask unchanged.
i32 HdrMask_GrowRegions(MemHandle mem, u8* mask, const u8* image, i32 width, i32 height, i32 pitch, i32 tolerance,
                        const IntRect* rect) {
  if (!mask || !image || width < 1 || height < 1) return 0;
  i32 l = 0, t = 0, r = width, b = height;
  if (rect) {
    l = rect->left < 0 ? 0 : rect->left;
    t = rect->top < 0 ? 0 : rect->top;
    r = rect->right > width ? width : rect->right;
    b = rect->bottom > height ? height : rect->bottom;
  }
  if (t >= b || l >= r) return 0;
  struct Pos {
    i16 x, y;
  };
  // One slot per pixel is enough, because a pixel turns from 1 to 255 when it is pushed and cannot
  // be pushed again.
  auto* stack = static_cast<Pos*>(MMemAlloc(mem, static_cast<size_t>(width) * height * sizeof(Pos)));
  if (!stack) return 0;
  for (i32 y = t; y < b; ++y)
    for (i32 x = l; x < r; ++x) {
      u8& m = mask[static_cast<ptrdiff_t>(y) * pitch + x];
      // 1 now means waiting and 255 taken. Without this step, a mask pixel that is already 255
      // would pass for taken and never be visited.
      m = m ? 1 : 0;
    }
  i32 marked = 0;
  static const i32 kNb[4][2] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};  // up, left, down, right
  for (i32 y0 = t; y0 < b; ++y0)
    for (i32 x0 = l; x0 < r; ++x0) {
      if (mask[static_cast<ptrdiff_t>(y0) * pitch + x0] != 1) continue;
      mask[static_cast<ptrdiff_t>(y0) * pitch + x0] = 255;
      ++marked;
      i64 sum = image[static_cast<ptrdiff_t>(y0) * pitch + x0];
      i64 cnt = 1;
      size_t sp = 0;
      stack[sp++] = {static_cast<i16>(x0), static_cast<i16>(y0)};
      while (sp > 0) {
        const Pos p = stack[--sp];
        // The mean is fixed for all four neighbours of p, although sum grows meanwhile. A sum of
        // 205 over 2 pixels gives 102, so tolerance 5 accepts 97..107.
        const i64 mean = sum / cnt;
        for (const auto& d : kNb) {
          const i32 x = p.x + d[0], y = p.y + d[1];
          if (x < l || x >= r || y < t || y >= b) continue;
          u8& m = mask[static_cast<ptrdiff_t>(y) * pitch + x];
          if (m != 1) continue;
          const i64 v = image[static_cast<ptrdiff_t>(y) * pitch + x];
          // A rejected pixel stays 1. It can still join through another neighbour once the mean
          // has moved, or it seeds its own region when the outer scan reaches it.
          if (v < mean - tolerance || v > mean + tolerance) continue;
          m = 255;
          ++marked;
          sum += v;
          ++cnt;
          stack[sp++] = {static_cast<i16>(x), static_cast<i16>(y)};
        }
      }
    }
  MMemFree(mem, stack);
  return marked;
}

}  // extern "C"
