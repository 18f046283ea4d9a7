/*
 * Splits 32-bit or 64-bit maps into connected regions and uses them to pick, fill or discard parts
 * of a mask. A raster scan hands out provisional labels held in a union-find table, a compaction
 * turns them into 1..k, and a last walk over the pixels builds the records. Label f belongs to
 * record f - 1, which is how selection, hole filling and face filtering get from a pixel to its
 * box, count and centroid. The 8-bit face path trims thin runs first, widens the mask to 32 bits,
 * labels it, and writes the result back.
 */
#include "facemask/fm_label.h"

#include <algorithm>
#include <climits>

#include "facemask/fm_bitmap.h"
#include "platform/mmem.h"

namespace {

// x counts values of T, so a u64 map steps eight bytes per pixel. Neither coordinate is checked
// here.
template <typename T>
inline T& At(FmBitmap* b, i64 x, i64 y) {
  return reinterpret_cast<T*>(FmBitmap_Row(b, y))[x];
}

// Only the box grows, with inclusive edges; the label, count and centre of `into` stay as they
// are.
void Merge(FmRegionRec& into, const FmRegionRec& from) {
  into.iLeft = std::min(into.iLeft, from.iLeft);
  into.iTop = std::min(into.iTop, from.iTop);
  into.iRight = std::max(into.iRight, from.iRight);
  into.iBottom = std::max(into.iBottom, from.iBottom);
}


// Maps of T per pixel: one 32-bit channel for u32, two for u64 (eight bytes
// read as one value).
template <typename T>
bool IsMap(const FmBitmap* b) {
  return b && b->pu8Data && b->lDepth == 32 && b->lChannels == static_cast<i64>(sizeof(T) / 4);
}

// The labelling of 32-bit (T = u32) and 64-bit (T = u64) maps. `restore`
// puts src's first row and column back; `floatCentroid` sums x / count in
// single precision.
template <typename T>
i64 Label(MemHandle mem, FmBitmap* src, T bg, FmBitmap* labels, FmRegionRec** recsOut, bool restore,
          bool floatCentroid) {
  if (!src || !labels || !recsOut) return FM_ERR_NULL;
  *recsOut = nullptr;
  if (!IsMap<T>(src) || !IsMap<T>(labels) || labels->lWidth != src->lWidth || labels->lHeight != src->lHeight) {
    return FM_ERR_ARG;
  }
  const i64 w = src->lWidth, h = src->lHeight;
  // The table has at least 1024 entries, or one per 32 pixels: 640 x 480 gives 307200 >> 5 = 9600.
  // Entry 0 is never a label, so 9599 provisional labels fit.
  const i64 maxLabels = std::max<i64>(1024, (w * h) >> 5);
  FmRegionRec* t = static_cast<FmRegionRec*>(MMemAlloc(mem, sizeof(FmRegionRec) * static_cast<size_t>(maxLabels)));
  T* saved = static_cast<T*>(MMemAlloc(mem, sizeof(T) * static_cast<size_t>(w + h + 1)));
  i32* regionOf = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * static_cast<size_t>(maxLabels)));
  auto freeAll = [&]() {
    if (t) MMemFree(mem, t);
    if (saved) MMemFree(mem, saved);
    if (regionOf) MMemFree(mem, regionOf);
  };
  if (!t || !saved || !regionOf) {
    freeAll();
    return FM_ERR_NO_MEMORY;
  }
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) At<T>(labels, x, y) = bg;
  // With row 0 and column 0 at bg, the scan can start at 1 and read up and left without bounds
  // tests. The corner is cleared here before the column loop saves it, so saved[w] holds bg, not
  // the real value.
  for (i64 x = 0; x < w; ++x) {
    saved[x] = At<T>(src, x, 0);
    At<T>(src, x, 0) = bg;
  }
  for (i64 y = 0; y < h; ++y) {
    saved[w + y] = At<T>(src, 0, y);
    At<T>(src, 0, y) = bg;
  }
  auto putBack = [&]() {
    if (!restore) return;
    // Column first, then row: the column loop writes bg into the corner and the row loop replaces
    // it with the true value in saved[0]. Swapping the loops would lose that pixel.
    for (i64 y = 0; y < h; ++y) At<T>(src, 0, y) = saved[w + y];
    for (i64 x = 0; x < w; ++x) At<T>(src, x, 0) = saved[x];
  };
  i32 n = 0;
  // The x < w test serves the upper-right neighbour of the last column. The row needs no test
  // because the scan starts at y = 1.
  auto fg = [&](i64 x, i64 y) { return x >= 0 && x < w && At<T>(src, x, y) != bg; };
  auto lab = [&](i64 x, i64 y) { return static_cast<i32>(At<T>(labels, x, y)); };
  for (i64 y = 1; y < h; ++y) {
    for (i64 x = 1; x < w; ++x) {
      if (At<T>(src, x, y) == bg) continue;
      const bool up = fg(x, y - 1), ul = fg(x - 1, y - 1), ur = fg(x + 1, y - 1), lf = fg(x - 1, y);
      const i32 X = static_cast<i32>(x), Y = static_cast<i32>(y);
      i32 r;
      // An upper neighbour settles the label alone, since the upper-left, upper-right and left
      // pixels all touch it and are already in its tree. Without it, the upper-right pixel may sit
      // in a separate tree, so pairing it with the upper-left or left one takes a union.
      if (up) {
        r = t[lab(x, y - 1)].iLabel;
        t[r].iBottom = std::max(t[r].iBottom, Y);
      } else if (ur && ul) {
        r = FmRec_Union(t, lab(x + 1, y - 1), lab(x - 1, y - 1));
        t[r].iRight = std::max(t[r].iRight, X);
        t[r].iBottom = std::max(t[r].iBottom, Y);
      } else if (ur && lf) {
        r = FmRec_Union(t, lab(x + 1, y - 1), lab(x - 1, y));
        t[r].iLeft = std::min(t[r].iLeft, X);
        t[r].iRight = std::max(t[r].iRight, X);
        t[r].iBottom = std::max(t[r].iBottom, Y);
      } else if (ur) {
        r = t[lab(x + 1, y - 1)].iLabel;
        t[r].iLeft = std::min(t[r].iLeft, X);
        t[r].iBottom = std::max(t[r].iBottom, Y);
      } else if (ul) {
        r = t[lab(x - 1, y - 1)].iLabel;
        t[r].iRight = std::max(t[r].iRight, X);
        t[r].iBottom = std::max(t[r].iBottom, Y);
      } else if (lf) {
        r = t[lab(x - 1, y)].iLabel;
        t[r].iRight = std::max(t[r].iRight, X);
      } else {
        // Labels run out at n = maxLabels - 1. The return is then 0 with no records, as for an
        // empty map, although `labels` already holds provisional numbers.
        if (n + 1 >= maxLabels) {
          putBack();
          freeAll();
          return 0;
        }
        r = ++n;
        t[r] = FmRegionRec{r, X, Y, X, Y, 0, 0, 0};
      }
      At<T>(labels, x, y) = static_cast<T>(r);
    }
  }
  // Compaction in index order: a root takes the next final label, every
  // other entry its parent's final label.
  i32 k = 0;
  // A parent's index is never above its child's, so t[p] already carries its final label when i is
  // reached. Parents 1, 1, 3 of entries 1 to 3 become final labels 1, 1, 2, and regionOf[2] is 3.
  for (i32 i = 1; i <= n; ++i) {
    const i32 p = t[i].iLabel;
    if (p < i) {
      t[i].iLabel = t[p].iLabel;
      Merge(t[regionOf[t[i].iLabel]], t[i]);
    } else {
      t[i].iLabel = ++k;
      regionOf[k] = i;
    }
  }
  FmRegionRec* out = nullptr;
  if (k > 0) {
    out = static_cast<FmRegionRec*>(MMemAlloc(mem, sizeof(FmRegionRec) * static_cast<size_t>(k)));
    if (!out) {
      putBack();
      freeAll();
      return FM_ERR_NO_MEMORY;
    }
    // Boxes, counts and centroids from the final labels.
    for (i32 j = 0; j < k; ++j) out[j] = FmRegionRec{j + 1, INT_MAX, INT_MAX, -1, -1, 0, 0, 0};
    i64* sums = reinterpret_cast<i64*>(MMemAlloc(mem, sizeof(i64) * 2 * static_cast<size_t>(k)));
    f32* fsums = reinterpret_cast<f32*>(MMemAlloc(mem, sizeof(f32) * 2 * static_cast<size_t>(k)));
    if (!sums || !fsums) {
      if (sums) MMemFree(mem, sums);
      if (fsums) MMemFree(mem, fsums);
      MMemFree(mem, out);
      putBack();
      freeAll();
      return FM_ERR_NO_MEMORY;
    }
    for (i32 j = 0; j < 2 * k; ++j) {
      sums[j] = 0;
      fsums[j] = 0.0f;
    }
    for (i64 y = 1; y < h; ++y)
      for (i64 x = 1; x < w; ++x) {
        if (At<T>(src, x, y) == bg) continue;
        // The provisional label is read once and replaced by the final one in the same step. After
        // this loop `labels` must not be looked up through t again.
        const i32 f = t[lab(x, y)].iLabel;
        At<T>(labels, x, y) = static_cast<T>(f);
        FmRegionRec& o = out[f - 1];
        o.iLeft = std::min<i32>(o.iLeft, static_cast<i32>(x));
        o.iTop = std::min<i32>(o.iTop, static_cast<i32>(y));
        o.iRight = std::max<i32>(o.iRight, static_cast<i32>(x));
        o.iBottom = std::max<i32>(o.iBottom, static_cast<i32>(y));
        ++o.iCount;
        sums[2 * (f - 1)] += x;
        sums[2 * (f - 1) + 1] += y;
      }
    // This needs a second pass because each coordinate is divided by the region's complete count
    // before it is added. The sum is truncated later, so one that rounds to 1.9999 gives 1 where
    // the integer path would give 2.
    if (floatCentroid) {
      for (i64 y = 1; y < h; ++y)
        for (i64 x = 1; x < w; ++x) {
          if (At<T>(src, x, y) == bg) continue;
          const i32 f = static_cast<i32>(At<T>(labels, x, y));
          const f32 c = static_cast<f32>(out[f - 1].iCount);
          fsums[2 * (f - 1)] += static_cast<f32>(x) / c;
          fsums[2 * (f - 1) + 1] += static_cast<f32>(y) / c;
        }
    }
    for (i32 j = 0; j < k; ++j) {
      if (out[j].iCount <= 0) continue;
      out[j].iCx = floatCentroid ? static_cast<i32>(fsums[2 * j]) : static_cast<i32>(sums[2 * j] / out[j].iCount);
      out[j].iCy = floatCentroid ? static_cast<i32>(fsums[2 * j + 1]) : static_cast<i32>(sums[2 * j + 1] / out[j].iCount);
    }
    MMemFree(mem, sums);
    MMemFree(mem, fsums);
  }
  putBack();
  freeAll();
  *recsOut = out;
  return k;
}

template <typename T>
i64 Select(MemHandle mem, FmBitmap* map, T bg, IntRect* box, const IntRect* ref, T outside, bool restore) {
  if (!map || !box || !ref) return FM_ERR_NULL;
  if (!IsMap<T>(map)) return FM_ERR_ARG;
  const i64 w = map->lWidth, h = map->lHeight;
  // Labelling runs on a clone because the answer overwrites map, while the final loop still has to
  // compare the source values with bg.
  FmBitmap* copy = FmBitmap_Clone(mem, map);
  FmBitmap* labels = FmBitmap_Create(mem, w, h, 32, static_cast<i64>(sizeof(T) / 4));
  if (!copy || !labels) {
    FmBitmap_Release(mem, &copy);
    FmBitmap_Release(mem, &labels);
    return FM_ERR_NO_MEMORY;
  }
  FmRegionRec* recs = nullptr;
  // The two flags are opposites: a restoring call uses integer centroids, a non-restoring one
  // float centroids and leaves bg in the clone's row 0 and column 0. If n is not positive, box
  // stays untouched, map is filled with `outside` and the return is 0.
  const i64 n = Label<T>(mem, copy, bg, labels, &recs, restore, !restore);
  const i64 rx = (ref->left + ref->right) / 2, ry = (ref->top + ref->bottom) / 2;
  i64 bestD = w * w + h * h, bestCount = 1, best = 0;
  for (i64 i = 0; i < n; ++i) {
    // Each region is weighed against the best so far, so the order matters. Against a best of 100
    // pixels, 180 or more wins at any distance, 81 to 179 wins only when nearer to the centre of
    // ref, and 80 or fewer loses.
    const f32 q = static_cast<f32>(static_cast<f64>(recs[i].iCount) / static_cast<f64>(bestCount));
    const i64 D = (recs[i].iCx - rx) * (recs[i].iCx - rx) + (recs[i].iCy - ry) * (recs[i].iCy - ry);
    if (q >= 1.8f || (q > 0.8f && D < bestD)) {
      best = i + 1;
      bestD = D;
      bestCount = recs[i].iCount;
    }
  }
  i64 count = 0;
  if (best > 0) *box = IntRect{recs[best - 1].iLeft, recs[best - 1].iTop, recs[best - 1].iRight, recs[best - 1].iBottom};
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      // `labels` holds bg on background pixels, which may equal the number of the chosen region.
      // The test on the clone keeps those pixels out.
      const bool in = best > 0 && At<T>(labels, x, y) == static_cast<T>(best) && At<T>(copy, x, y) != bg;
      At<T>(map, x, y) = in ? static_cast<T>(255) : outside;
      count += in;
    }
  if (recs) MMemFree(mem, recs);
  FmBitmap_Release(mem, &copy);
  FmBitmap_Release(mem, &labels);
  return count;
}

}  // namespace

// Points every entry on the path from `from` at `root`, reading the old parent before overwriting
// it. On reaching the old root it merges that box into the new one. `root` must not exceed any
// index on the path, or the rule that parents are never higher breaks.
void FmRec_SetRoot(FmRegionRec* recs, i32 from, i32 root) {
  i32 i = from;
  for (int guard = 0; guard < INT_MAX; ++guard) {
    const i32 next = recs[i].iLabel;
    recs[i].iLabel = root;
    if (next >= i) {
      if (i != root) Merge(recs[root], recs[i]);
      return;
    }
    i = next;
  }
}

// Finds both roots before changing anything, then repoints both paths at the lower one. With 5 ->
// 3 and 4 -> 2, joining 5 and 4 returns 2, and entries 3, 4 and 5 all have parent 2.
i32 FmRec_Union(FmRegionRec* recs, i32 a, i32 b) {
  i32 ra = a, rb = b;
  while (recs[ra].iLabel < ra) ra = recs[ra].iLabel;
  while (recs[rb].iLabel < rb) rb = recs[rb].iLabel;
  const i32 r = ra < rb ? ra : rb;
  if (a != b) FmRec_SetRoot(recs, b, r);
  FmRec_SetRoot(recs, a, r);
  return r;
}

i64 FmLabel_Components(MemHandle mem, FmBitmap* src, u32 bg, FmBitmap* labels, FmRegionRec** recs) {
  return Label<u32>(mem, src, bg, labels, recs, true, false);
}

// Unlike the 32-bit call, this leaves row 0 and column 0 of src set to bg, so a caller that still
// needs them must pass a copy. Centroids are summed in single precision.
i64 FmLabel_Components64(MemHandle mem, FmBitmap* src, u64 bg, FmBitmap* labels, FmRegionRec** recs) {
  return Label<u64>(mem, src, bg, labels, recs, false, true);
}

i64 FmMask_SelectComponent(MemHandle mem, FmBitmap* map, u32 bg, IntRect* box, const IntRect* ref) {
  return Select<u32>(mem, map, bg, box, ref, 0u, true);
}

i64 FmMask_SelectComponent64(MemHandle mem, FmBitmap* map, u64 bg, IntRect* box, const IntRect* ref) {
  return Select<u64>(mem, map, bg, box, ref, 64u, false);
}

namespace {

i64 Fill(MemHandle mem, FmBitmap* map, u32 level, const FmBitmap* guide) {
  if (!map) return FM_ERR_NULL;
  if (!IsMap<u32>(map)) return FM_ERR_ARG;
  const i64 w = map->lWidth, h = map->lHeight;
  FmBitmap* labels = FmBitmap_Create(mem, w, h, 32, 1);
  if (!labels) return FM_ERR_NO_MEMORY;
  FmRegionRec* recs = nullptr;
  // Level 255 makes 0 the background and level 0 makes 255 the background; the regions considered
  // are whatever differs from it.
  const u32 bg = 255 - level;
  const i64 n = FmLabel_Components(mem, map, bg, labels, &recs);
  if (n < 0) {
    FmBitmap_Release(mem, &labels);
    return n;
  }
  for (i64 y = 0; n > 0 && y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      if (At<u32>(map, x, y) == bg) continue;
      const u32 l = At<u32>(labels, x, y);
      if (l == bg || l < 1 || static_cast<i64>(l) > n) continue;
      const FmRegionRec& r = recs[l - 1];
      // Boxes are inclusive, so in a map 10 wide a region must lie within columns 2 to 7. An area
      // open to the border reaches column or row 1, or the far edge, and is left alone.
      if (r.iLeft < 2 || r.iTop < 2 || r.iRight >= w - 2 || r.iBottom >= h - 2) continue;
      // The guide is read as one byte per pixel and limits single pixels, not whole regions: a
      // hole can be filled in part.
      if (guide && FmBitmap_Row(guide, y)[x] != 255) continue;
      At<u32>(map, x, y) = 255;
    }
  if (recs) MMemFree(mem, recs);
  FmBitmap_Release(mem, &labels);
  return FM_OK;
}

}  // namespace

i64 FmMask_FillHoles(MemHandle mem, FmBitmap* map, u32 level) { return Fill(mem, map, level, nullptr); }

i64 FmMask_FillHolesGuided(MemHandle mem, FmBitmap* map, u32 level, const FmBitmap* guide) {
  if (!guide || !guide->pu8Data) return FM_ERR_NULL;
  // Fill indexes the guide with the map's coordinates, so the two sizes have to match.
  if (!map || guide->lWidth != map->lWidth || guide->lHeight != map->lHeight) return FM_ERR_ARG;
  return Fill(mem, map, level, guide);
}

// Turns in quarter steps and in place; angles 0 to 45 and those above 315 change nothing. In a 100
// x 80 image the point (10, 20) becomes (59, 10) at 90 degrees, (89, 59) at 180 and (20, 89) at
// 270.
void FmGeom_RotateToUpright(u32 angle, u32 width, u32 height, IntRect* rect, i32 point[2]) {
  const i32 w = static_cast<i32>(width), h = static_cast<i32>(height);
  if (angle >= 46 && angle <= 135) {
    // Mirroring an axis swaps its two edges, so the old bottom supplies the new left and left
    // stays below right. With h = 80, rows 20 to 40 become columns 39 to 59.
    if (rect) *rect = IntRect{h - 1 - rect->bottom, rect->left, h - 1 - rect->top, rect->right};
    if (point) {
      const i32 x = point[0];
      point[0] = h - 1 - point[1];
      point[1] = x;
    }
  } else if (angle >= 136 && angle <= 225) {
    if (rect) *rect = IntRect{w - 1 - rect->right, h - 1 - rect->bottom, w - 1 - rect->left, h - 1 - rect->top};
    if (point) {
      point[0] = w - 1 - point[0];
      point[1] = h - 1 - point[1];
    }
  } else if (angle >= 226 && angle <= 315) {
    if (rect) *rect = IntRect{rect->top, w - 1 - rect->right, rect->bottom, w - 1 - rect->left};
    if (point) {
      const i32 y = point[1];
      point[1] = w - 1 - point[0];
      point[0] = y;
    }
  }
}

namespace {

// Runs of 255 along one line of `n` pixels (p(i) the i-th): each run ended by
// a pixel below 255 is offered to keep(start, end); a rejected run is cleared.
template <typename Px, typename Keep>
void LineRuns(i64 n, Px p, Keep keep) {
  i64 i = 0;
  while (i < n) {
    if (p(i) != 255) {
      ++i;
      continue;
    }
    i64 e = i;
    while (e + 1 < n && p(e + 1) == 255) ++e;
    // A run that reaches the end of the line has no closing pixel, so it is never offered to keep
    // and stays whatever its length.
    if (e + 1 < n && !keep(i, e))
      for (i64 k = i; k <= e; ++k) p(k) = 0;
    i = e + 1;
  }
}

bool Is8(const FmBitmap* b) { return b && b->pu8Data && b->lDepth == 8; }

}  // namespace

// Rows go first and columns then see the trimmed result. In the row pass a short run survives if
// it lies at or below the zone's top and meets or directly adjoins its columns: with the zone's
// left at 10, a run over 8 to 9 stays and one over 7 to 8 does not.
i64 FmMask_TrimRuns(FmBitmap* mask, const i32 zone[3], i32 minRun) {
  if (!Is8(mask) || !zone) return FM_ERR_ARG;
  const i64 w = mask->lWidth, h = mask->lHeight;
  for (i64 y = 0; y < h; ++y) {
    u8* row = FmBitmap_Row(mask, y);
    LineRuns(w, [&](i64 i) -> u8& { return row[i]; }, [&](i64 s, i64 e) {
      const i64 L = e - s + 1;
      if (L == 1) return false;
      return L >= minRun || (s <= zone[2] && e + 1 >= zone[0] && y >= zone[1]);
    });
  }
  for (i64 x = 0; x < w; ++x) {
    LineRuns(h, [&](i64 i) -> u8& { return FmBitmap_Row(mask, i)[x]; }, [&](i64 s, i64 e) {
      const i64 L = e - s + 1;
      if (L == 1) return false;
      // The column pass ignores the zone's top: short vertical runs survive at any height as long
      // as x is within the zone.
      return L >= minRun || (zone[0] <= x && x <= zone[2]);
    });
  }
  return FM_OK;
}

// A run must be longer than maxLen to stay, so 3 clears lengths 1 to 3. Because columns follow
// rows, a long line one pixel high passes the first loop and is cleared by the second, unless it
// lies on the last row.
i64 FmMask_RemoveShortRuns(FmBitmap* mask, i32 maxLen) {
  if (!Is8(mask)) return FM_ERR_NULL;
  const i64 w = mask->lWidth, h = mask->lHeight;
  for (i64 y = 0; y < h; ++y) {
    u8* row = FmBitmap_Row(mask, y);
    LineRuns(w, [&](i64 i) -> u8& { return row[i]; }, [&](i64 s, i64 e) { return e - s + 1 > maxLen; });
  }
  for (i64 x = 0; x < w; ++x)
    LineRuns(h, [&](i64 i) -> u8& { return FmBitmap_Row(mask, i)[x]; }, [&](i64 s, i64 e) { return e - s + 1 > maxLen; });
  return FM_OK;
}

// src and dst may be the same bitmap, in which case the copy is skipped. Kind 1 reads points up to
// index 14 and kind 2 up to index 21; any other nonzero kind leaves dst a plain copy.
i64 FmMask_TrimSpurs(FmBitmap* src, const IntRect* face, i32 kind, const i32* points, FmBitmap* dst) {
  if (!Is8(src) || !Is8(dst) || !face || src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) {
    return FM_ERR_ARG;
  }
  if (src != dst)
    for (i64 y = 0; y < src->lHeight; ++y) MMemCpy(FmBitmap_Row(dst, y), FmBitmap_Row(src, y), src->lWidth);
  i32 zone[3];
  i32 minRun;
  auto px = [&](int i) { return points[2 * i]; };
  auto py = [&](int i) { return points[2 * i + 1]; };
  if (kind == 0) {
    zone[0] = face->left;
    zone[2] = face->right;
    // The zone starts a fifth of the face height above the box: top 100 and bottom 200 give 80.
    zone[1] = std::max(0, face->top - (face->bottom - face->top) / 5);
    minRun = 4;
  } else if (kind == 1 || kind == 2) {
    if (!points) return FM_ERR_ARG;
    zone[0] = kind == 1 ? px(12) : px(1);
    zone[2] = kind == 1 ? px(13) : px(17);
    // The top is one point's height mirrored across another. For kind 1, heights of 60 at point 2
    // and 90 at point 14 give 2 * 60 - 90 = 30.
    zone[1] = kind == 1 ? std::max(0, 2 * py(2) - py(14)) : std::max(0, 2 * py(21) - py(9));
    minRun = 5;
  } else {
    return FM_OK;
  }
  return FmMask_TrimRuns(dst, zone, minRun);
}

i64 FmMask_KeepFaceComponent(MemHandle mem, FmBitmap* mask, i64 mode, i64 kind, const FmFaceGeom* face) {
  if (!mask || !face) return FM_ERR_NULL;
  if (!Is8(mask) || mask->lChannels != 1) return FM_ERR_ARG;
  const i64 w = mask->lWidth, h = mask->lHeight;
  FmBitmap* copy = FmBitmap_Create(mem, w, h, 32, 1);
  FmBitmap* labels = FmBitmap_Create(mem, w, h, 32, 1);
  if (!copy || !labels) {
    FmBitmap_Release(mem, &copy);
    FmBitmap_Release(mem, &labels);
    return FM_ERR_NO_MEMORY;
  }
  const IntRect& fb = face->rcFace;
  const i32* pts = face->pPoints;
  const i64 np = face->lPointCount;
  FmMask_TrimSpurs(mask, &fb, static_cast<i32>(kind), pts, mask);
  FmBitmap_ToU32(mask, copy);
  FmRegionRec* recs = nullptr;
  const i64 n = FmLabel_Components(mem, copy, 0, labels, &recs);
  u8* remove = nullptr;
  i64 st = n < 0 ? n : static_cast<i64>(FM_OK);
  if (n > 0) {
    remove = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(n)));
    if (!remove) st = FM_ERR_NO_MEMORY;
  }
  if (n > 0 && remove) {
    // Up to three candidates overlapping the face box, by pixel count.
    i64 cand[3] = {-1, -1, -1};
    for (i64 i = 0; i < n; ++i) {
      const FmRegionRec& r = recs[i];
      if (!(r.iLeft < fb.right && r.iRight > fb.left && r.iTop < fb.bottom && r.iBottom > fb.top)) continue;
      for (int s = 0; s < 3; ++s) {
        // Insertion into a list sorted by falling count; the strict comparison keeps the earlier
        // region first on a tie. An empty slot is tested before recs is indexed with it.
        if (cand[s] < 0 || r.iCount > recs[cand[s]].iCount) {
          for (int m = 2; m > s; --m) cand[m] = cand[m - 1];
          cand[s] = i;
          break;
        }
      }
    }
    // The main region is the candidate with the most pixels in the face box, not the largest
    // overall. Region 0 stands in when no candidate scores.
    i64 main = 0, bestInside = 0;
    for (i64 c : cand) {
      if (c < 0) continue;
      const FmRegionRec& r = recs[c];
      i64 inside = 0;
      for (i64 y = std::max(r.iTop, fb.top); y < std::min(r.iBottom, fb.bottom); ++y)
        for (i64 x = std::max(r.iLeft, fb.left); x < std::min(r.iRight, fb.right); ++x)
          inside += At<u32>(labels, x, y) == static_cast<u32>(c + 1) && At<u32>(copy, x, y) != 0;
      if (inside > bestInside) {
        bestInside = inside;
        main = c;
      }
    }
    const u32 angle = static_cast<u32>(face->lAngle);
    IntRect uf = fb;
    FmGeom_RotateToUpright(angle, static_cast<u32>(w), static_cast<u32>(h), &uf, nullptr);
    const i64 fw = uf.right - uf.left, fh = uf.bottom - uf.top;
    auto upright = [&](const FmRegionRec& r, IntRect* box, i32 c[2]) {
      *box = IntRect{r.iLeft, r.iTop, r.iRight, r.iBottom};
      c[0] = r.iCx;
      c[1] = r.iCy;
      FmGeom_RotateToUpright(angle, static_cast<u32>(w), static_cast<u32>(h), box, c);
    };
    IntRect mb;
    i32 mc[2];
    upright(recs[main], &mb, mc);
    for (i64 i = 0; i < n; ++i) {
      remove[i] = 1;
      if (i == main) {
        remove[i] = 0;
        continue;
      }
      // Everything but the main region starts as removed, and this pass can spare only regions of
      // 20 pixels or more.
      if (recs[i].iCount <= 19) continue;
      IntRect b;
      i32 c[2];
      upright(recs[i], &b, c);
      const i64 dcx = c[0] > mc[0] ? c[0] - mc[0] : mc[0] - c[0];
      // Both tests work in the upright frame. With a face 90 wide and 120 high, mode 1 wants the
      // centre at or below the main box's bottom, less than 30 to the side, and a gap under 12.
      // Mode 2 wants the centre within the face's columns, less than 45 to the side, and a bottom
      // no more than 11 above the main box's top.
      if (mode == 1 && c[1] >= mb.bottom && 3 * dcx < fw && 10 * (static_cast<i64>(b.top) - mb.bottom) < fh) {
        remove[i] = 0;
      } else if (mode == 2 && c[0] > uf.left && c[0] < uf.right && 2 * dcx < fw && b.bottom >= mb.top - 11) {
        remove[i] = 0;
      }
    }
    if ((np == 16 || np == 95) && pts) {
      IntRect L{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
      for (i64 k = 0; k < np; ++k) {
        i32 p[2] = {pts[2 * k], pts[2 * k + 1]};
        FmGeom_RotateToUpright(angle, static_cast<u32>(w), static_cast<u32>(h), nullptr, p);
        L.left = std::min(L.left, p[0]);
        L.top = std::min(L.top, p[1]);
        L.right = std::max(L.right, p[0]);
        L.bottom = std::max(L.bottom, p[1]);
      }
      for (i64 i = 0; i < n; ++i) {
        if (i == main || !remove[i]) continue;
        // A second chance for smaller pieces near the points, whatever the mode: with a main
        // region of 1000 pixels, 11 to 499 qualify.
        if (recs[i].iCount <= 10 || 2 * static_cast<i64>(recs[i].iCount) >= recs[main].iCount) continue;
        IntRect b;
        i32 c[2];
        upright(recs[i], &b, c);
        if (b.bottom >= L.top - 11 && b.bottom < L.bottom && b.left >= L.left - 9 && b.right <= L.right + 9 &&
            c[0] > L.left && c[0] < L.right) {
          remove[i] = 0;
        }
      }
    }
    for (i64 y = 0; y < h; ++y)
      for (i64 x = 0; x < w; ++x) {
        u32& v = At<u32>(copy, x, y);
        const u32 l = At<u32>(labels, x, y);
        // Row 0 and column 0 have label 0, so the l >= 1 test both protects the remove index and
        // leaves those pixels to the border step below.
        if (v == 255 && l >= 1 && static_cast<i64>(l) <= n && remove[l - 1]) v = 0;
      }
    FmBitmap_FromU32(copy, mask);
  }
  if (st == FM_OK && n > 0) {
    // One-pixel slivers on the border.
    for (i64 y = 0; y < h; ++y) {
      u8* r = FmBitmap_Row(mask, y);
      // A border pixel stays only if its inward neighbour is still 255. This clears what removed
      // regions left behind in the unlabelled first row and column.
      if (w > 1 && r[0] == 255 && r[1] != 255) r[0] = 0;
      if (w > 1 && r[w - 1] == 255 && r[w - 2] != 255) r[w - 1] = 0;
    }
    if (h > 1) {
      u8* top = FmBitmap_Row(mask, 0);
      const u8* below = FmBitmap_Row(mask, 1);
      for (i64 x = 0; x < w; ++x)
        if (top[x] == 255 && below[x] != 255) top[x] = 0;
      u8* last = FmBitmap_Row(mask, h - 1);
      const u8* above = FmBitmap_Row(mask, h - 2);
      for (i64 x = 0; x < w; ++x)
        if (last[x] == 255 && above[x] != 255) last[x] = 0;
    }
  }
  if (remove) MMemFree(mem, remove);
  if (recs) MMemFree(mem, recs);
  FmBitmap_Release(mem, &copy);
  FmBitmap_Release(mem, &labels);
  return st;
}
