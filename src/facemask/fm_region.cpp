// Region operations of FmMask: line drawing, union-find, flagged and boxed
// labellings, stack-bounded flood and span fills, and the outline drawer.
// All work inside the plane's rectangle (clipped to the plane), in
// coordinates relative to its top-left corner.
#include <algorithm>
#include <climits>

#include "facemask/fm_mask.h"
#include "platform/mmem.h"

namespace {

// Coordinates are relative, so at(0, 0) is plane pixel (left, top), and rows step by the plane's
// own pitch. at checks no bounds; callers keep 0 <= x < w and 0 <= y < h.
struct Rect {
  i64 left, top, w, h;
  u8* base;
  i64 pitch;
  u8& at(i64 x, i64 y) const { return base[y * pitch + x]; }
};

// The plane's rectangle clipped to the plane.
bool Area(const FmMask* m, Rect* r) {
  if (!m || !m->pu8Data) return false;
  const i64 l = std::max<i64>(m->rcBound.left, 0), t = std::max<i64>(m->rcBound.top, 0);
  const i64 rr = std::min<i64>(m->rcBound.right, m->iWidth), b = std::min<i64>(m->rcBound.bottom, m->iHeight);
  *r = Rect{l, t, rr > l ? rr - l : 0, b > t ? b - t : 0, m->pu8Data + t * m->iPitch + l, m->iPitch};
  return r->w > 0 && r->h > 0;
}

inline bool Matches(u64 pixel, MatchFn match, u64 param) { return match ? match(pixel, param) != 0 : pixel == param; }
inline u8 NewValue(u64 pixel, ReplaceFn fn, u64 value) { return static_cast<u8>(fn ? fn(pixel, value) : value); }

struct Point16 {
  i16 x, y;
};

// Bit 14 of a link marks a region that touches the image edge; the entry number sits in the bits
// below it.
constexpr i16 kBorderFlag = 0x4000;

// The root entry of a flagged label's entry (links hold complemented roots).
i64 FlaggedRoot(const FmLabelEntry* t, i64 e) {
  // Entry 5 with the border flag is stored as 0x4005 and a link to it as ~0x4005, which is
  // negative; complementing and clearing the flag gives 5 again. The guard ends the walk after
  // 65536 steps.
  for (int guard = 0; guard < 1 << 16 && t[e].sLink < 0; ++guard) e = (~t[e].sLink) & ~kBorderFlag;
  return e;
}

}  // namespace

// Steps along the longer axis and interpolates the other coordinate, so the line has no gaps and
// both ends are painted. Nothing is clipped: both ends must lie inside the plane. Two equal ends
// paint nothing.
void FmDraw_Line(u8* base, i64 pitch, i64 x0, i64 y0, i64 x1, i64 y1, ReplaceFn fn, i64 value) {
  if (!base) return;
  const i64 dx = x1 - x0, dy = y1 - y0;
  auto put = [&](i64 x, i64 y) {
    u8& p = base[y * pitch + x];
    p = NewValue(p, fn, static_cast<u64>(value));
  };
  if ((dy < 0 ? -dy : dy) < (dx < 0 ? -dx : dx)) {
    const i64 xa = std::min(x0, x1), xb = std::max(x0, x1), ya = x0 < x1 ? y0 : y1, yb = x0 < x1 ? y1 : y0;
    for (i64 x = xa; x <= xb; ++x) put(x, ((ya - yb) * x + yb * xa - xb * ya) / (xa - xb));
  } else if (y0 != y1) {
    const i64 ya = std::min(y0, y1), yb = std::max(y0, y1), xa = y0 < y1 ? x0 : x1, xb = y0 < y1 ? x1 : x0;
    for (i64 y = ya; y <= yb; ++y) put(((xa - xb) * y + xb * ya - yb * xa) / (ya - yb), y);
  }
}

// Links run towards smaller indices, and a root has parent[i] >= i. The smaller root wins, which
// keeps that order; FmMask_Label depends on it when it renumbers in one ascending pass.
i64 FmUf_Union(i64* parent, i64 a, i64 b) {
  auto root = [&](i64 i) {
    while (parent[i] < i) i = parent[i];
    return i;
  };
  const i64 ra = root(a), rb = root(b), r = a == b ? ra : std::min(ra, rb);
  // Both walks hang the entries on their path directly under r and stop after the old root. With
  // parents 1:1, 2:1, 3:3, 4:3, joining 2 and 4 puts 4 and then 3 under 1.
  for (i64 i = b;;) {
    const i64 next = parent[i];
    parent[i] = r;
    if (next >= i) break;
    i = next;
  }
  for (i64 i = a;;) {
    const i64 next = parent[i];
    parent[i] = r;
    if (next >= i) break;
    i = next;
  }
  return r;
}

// One raster pass joins pixels through their left and upper neighbours. A label is a table entry
// plus 1 and is not rewritten after a merge; the final loop copies the root's link and count into
// merged entries instead. labels holds w * h values without row padding.
void FmLabel_Flagged(const u8* image, i64 w, i64 h, i64 pitch, MatchFn match, i64 param, i16* labels,
                     FmLabelEntry* table, i64 maxLabels) {
  if (!image || !labels || !table || w < 1 || h < 1) return;
  // Entry numbers must stay below 0x4000 or they would run into the border flag.
  maxLabels = std::min<i64>(maxLabels, kBorderFlag);
  std::fill(labels, labels + w * h, 0);
  i64 n = 0;
  auto hit = [&](i64 x, i64 y) { return Matches(image[y * pitch + x], match, static_cast<u64>(param)); };
  for (i64 y = 0; y < h; ++y)
    for (i64 x = 0; x < w; ++x) {
      if (!hit(x, y)) continue;
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      i64 ra = -1, rb = -1;
      if (x > 0 && hit(x - 1, y) && labels[y * w + x - 1] > 0) ra = FlaggedRoot(table, labels[y * w + x - 1] - 1);
      if (y > 0 && hit(x, y - 1) && labels[(y - 1) * w + x] > 0) rb = FlaggedRoot(table, labels[(y - 1) * w + x] - 1);
      if (ra < 0 && rb < 0) {
        if (n < maxLabels) {
          table[n].uCount = 1;
          table[n].sLink = static_cast<i16>(n | (border ? kBorderFlag : 0));
          labels[y * w + x] = static_cast<i16>(n + 1);
          ++n;
        }
        continue;
      }
      i64 K = ra >= 0 ? ra : rb, M = -1;
      if (ra >= 0 && rb >= 0 && ra != rb) {
        K = std::min(ra, rb);
        M = std::max(ra, rb);
      }
      if (border) table[K].sLink = static_cast<i16>(table[K].sLink | kBorderFlag);
      if (M >= 0) {
        // The lower entry takes over the flag and the count before the higher one is turned into a
        // link, which overwrites its own flag.
        if (table[M].sLink & kBorderFlag) table[K].sLink = static_cast<i16>(table[K].sLink | kBorderFlag);
        table[K].uCount = static_cast<u16>(table[K].uCount + table[M].uCount);
        table[M].sLink = static_cast<i16>(~table[K].sLink);
      }
      table[K].uCount = static_cast<u16>(table[K].uCount + 1);
      labels[y * w + x] = static_cast<i16>(K + 1);
    }
  // Ascending order works because links lead to lower entries: one already resolved holds its
  // root's values and a non-negative link, so a walk may end there.
  for (i64 e = 0; e < n; ++e) {
    if (table[e].sLink >= 0) continue;
    const i64 r = FlaggedRoot(table, e);
    table[e].sLink = table[r].sLink;
    table[e].uCount = table[r].uCount;
  }
}

// Depth-first fill over four neighbours that returns the number of replacements and shrinks
// rcBound to their box. The box starts at the seed, so a seed that does not match returns 0 but
// still reduces rcBound to that pixel. The earlier returns leave rcBound alone.
i64 FmMask_FloodFill(MemHandle mem, FmMask* m, i64 seedX, i64 seedY, MatchFn match, u64 param, ReplaceFn replace,
                     i64 value) {
  Rect r;
  if (!Area(m, &r) || seedX < 0 || seedY < 0 || seedX >= r.w || seedY >= r.h) return 0;
  const i64 cap = r.w * r.h;
  Point16* stack = static_cast<Point16*>(MMemAlloc(mem, sizeof(Point16) * static_cast<size_t>(cap)));
  if (!stack) return 0;
  i64 top = 0, count = 0, minX = seedX, maxX = seedX, minY = seedY, maxY = seedY;
  stack[top++] = Point16{static_cast<i16>(seedX), static_cast<i16>(seedY)};
  while (top > 0) {
    const Point16 p = stack[--top];
    u8& px = r.at(p.x, p.y);
    // Several neighbours can push the same pixel, so the test is made when it is popped.
    if (!Matches(px, match, param)) continue;
    const u8 t = NewValue(px, replace, static_cast<u64>(value));
    // A replacement that changes nothing must stop here; otherwise two matching neighbours would
    // push each other without end.
    if (t == px) continue;
    px = t;
    ++count;
    minX = std::min<i64>(minX, p.x);
    maxX = std::max<i64>(maxX, p.x);
    minY = std::min<i64>(minY, p.y);
    maxY = std::max<i64>(maxY, p.y);
    const i64 nb[4][2] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
    for (const auto& q : nb) {
      // Neighbours are dropped once fewer than five entries are free, which bounds the writes but
      // can end the fill early.
      if (top >= cap - 4) break;
      if (q[0] < 0 || q[1] < 0 || q[0] >= r.w || q[1] >= r.h) continue;
      stack[top++] = Point16{static_cast<i16>(q[0]), static_cast<i16>(q[1])};
    }
  }
  MMemFree(mem, stack);
  m->rcBound = IntRect{static_cast<i32>(r.left + minX), static_cast<i32>(r.top + minY),
                       static_cast<i32>(std::min<i64>(r.left + maxX + 1, m->iWidth)),
                       static_cast<i32>(std::min<i64>(r.top + maxY + 1, m->iHeight))};
  return count;
}

// Fills whole horizontal runs and keeps spans on the caller's stack as three words: first column,
// last column, signed row. newValue must differ from the old value, since a changed pixel is the
// only sign of a visit. A rejected seed gives 0 and leaves rcBound alone.
i64 FmMask_SpanFill(FmMask* m, i64 seedX, i64 seedY, u64 oldValue, u8 newValue, i64* stack, i64 stackWords) {
  Rect r;
  if (!Area(m, &r) || !stack || seedX < 0 || seedY < 0 || seedX >= r.w || seedY >= r.h) return 0;
  const u8 p = r.at(seedX, seedY);
  if (p != oldValue || newValue == p) return 0;
  i64 used = 0, count = 0, minX = seedX, maxX = seedX, minY = seedY, maxY = seedY;
  // A span needs used + 3 < stackWords, so 6 words hold one span and 7 hold two. Spans that find
  // no room are dropped.
  auto room = [&]() { return used < stackWords - 3; };
  auto push = [&](i64 a, i64 b, i64 s) {
    if (!room()) return;
    stack[used++] = a;
    stack[used++] = b;
    stack[used++] = s;
  };
  auto fill = [&](i64 x, i64 y) {
    r.at(x, y) = newValue;
    ++count;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  };
  // Rows travel with a sign: s >= 0 is row s going down, s < 0 row -s going up.
  auto rowOf = [](i64 s) { return s >= 0 ? s : -s; };
  i64 xl = seedX, xr = seedX;
  while (xl >= 0 && r.at(xl, seedY) == p) fill(xl--, seedY);
  ++xl;
  for (i64 x = seedX + 1; x < r.w && r.at(x, seedY) == p; ++x) fill(xr = x, seedY);
  if (seedY + 1 < r.h) push(xl, xr, seedY + 1);
  if (seedY > 0) push(xl, xr, -(seedY - 1));
  while (used >= 3) {
    const i64 s = stack[used - 1], b = stack[used - 2], a = stack[used - 3];
    used -= 3;
    const i64 row = rowOf(s);
    if (row < 0 || row >= r.h) continue;
    const bool up = s < 0;
    const i64 nextRow = up ? row - 1 : row + 1, otherRow = up ? row + 1 : row - 1;
    auto enc = [&](i64 rr, bool goingUp) { return goingUp ? -rr : rr; };
    // Left leak.
    if (a > 0 && r.at(a - 1, row) == p) {
      i64 nl = a - 1;
      while (nl >= 0 && r.at(nl, row) == p) fill(nl--, row);
      ++nl;
      if (nextRow >= 0 && nextRow < r.h) push(nl, a - 1, enc(nextRow, up));
      // The run reaches past the parent span, so the row it came from may open up again there. A
      // leak of one pixel is left out, because the parent span ended where the pixel at a - 1 no
      // longer matched.
      if (nl < a - 1 && otherRow >= 0 && otherRow < r.h) push(nl, a - 1, enc(otherRow, !up));
    }
    // Right leak.
    if (b + 1 < r.w && r.at(b + 1, row) == p) {
      i64 nr = b + 1;
      while (nr < r.w && r.at(nr, row) == p) fill(nr++, row);
      --nr;
      if (nextRow >= 0 && nextRow < r.h) push(b + 1, nr, enc(nextRow, up));
      if (nr > b + 1 && otherRow >= 0 && otherRow < r.h) push(b + 1, nr, enc(otherRow, !up));
    }
    // Runs inside the parent span.
    for (i64 x = std::max<i64>(a, 0); x <= std::min<i64>(b, r.w - 1);) {
      if (r.at(x, row) != p) {
        ++x;
        continue;
      }
      const i64 start = x;
      while (x <= std::min<i64>(b, r.w - 1) && r.at(x, row) == p) fill(x++, row);
      if (nextRow >= 0 && nextRow < r.h) push(start, x - 1, enc(nextRow, up));
    }
  }
  m->rcBound = IntRect{static_cast<i32>(r.left + minX), static_cast<i32>(r.top + minY),
                       static_cast<i32>(std::min<i64>(r.left + maxX + 1, m->iWidth)),
                       static_cast<i32>(std::min<i64>(r.top + maxY + 1, m->iHeight))};
  return count;
}

// Paints the extreme rows and columns between their first and last matching pixels, then joins the
// ends of these four sides with chains of lines.
void FmMask_DrawOutline(FmMask* m, MatchFn match, u64 param, ReplaceFn fn, i64 value) {
  Rect r;
  if (!Area(m, &r)) return;
  auto hit = [&](i64 x, i64 y) { return Matches(r.at(x, y), match, param); };
  i64 L = -1, R = -1, T = -1, B = -1;
  for (i64 y = 0; y < r.h; ++y)
    for (i64 x = 0; x < r.w; ++x) {
      if (!hit(x, y)) continue;
      if (L < 0 || x < L) L = x;
      if (x > R) R = x;
      if (T < 0) T = y;
      B = y;
    }
  if (L < 0) return;
  auto colSpan = [&](i64 x, i64* a, i64* b) {
    *a = -1;
    for (i64 y = 0; y < r.h; ++y)
      if (hit(x, y)) {
        if (*a < 0) *a = y;
        *b = y;
      }
  };
  auto rowSpan = [&](i64 y, i64* a, i64* b) {
    *a = -1;
    for (i64 x = 0; x < r.w; ++x)
      if (hit(x, y)) {
        if (*a < 0) *a = x;
        *b = x;
      }
  };
  // All four spans are measured before the first paint, because painting may change which pixels
  // match.
  i64 lt = 0, lb = 0, rt = 0, rb = 0, tl = 0, tr = 0, bl = 0, br = 0;
  colSpan(L, &lt, &lb);
  colSpan(R, &rt, &rb);
  rowSpan(T, &tl, &tr);
  rowSpan(B, &bl, &br);
  auto paint = [&](i64 x, i64 y) { r.at(x, y) = NewValue(r.at(x, y), fn, static_cast<u64>(value)); };
  for (i64 x = tl; x <= tr; ++x) paint(x, T);
  for (i64 x = bl; x <= br; ++x) paint(x, B);
  for (i64 y = lt; y <= lb; ++y) paint(L, y);
  for (i64 y = rt; y <= rb; ++y) paint(R, y);
  // Chains from the top and bottom rows to the leftmost and rightmost columns.
  auto chain = [&](i64 cx, i64 cy, i64 fromRow, i64 toRow, bool left) {
    const i64 step = toRow >= fromRow ? 1 : -1;
    for (i64 y = fromRow; step > 0 ? y <= toRow : y >= toRow; y += step) {
      i64 found = -1;
      if (left) {
        for (i64 x = L; x < r.w; ++x)
          if (hit(x, y)) {
            found = x;
            break;
          }
      } else {
        for (i64 x = R; x >= 0; --x)
          if (hit(x, y)) {
            found = x;
            break;
          }
      }
      if (found < 0) continue;
      if (left ? found <= cx : found >= cx) {
        FmDraw_Line(r.base, r.pitch, cx, cy, found, y, fn, value);
        cx = found;
        cy = y;
      }
    }
  };
  chain(tl, T, T + 1, lt, true);
  chain(bl, B, B - 1, lb, true);
  chain(tr, T, T + 1, rt, false);
  chain(br, B, B - 1, rb, false);
}

// Two-pass, 8-connected labelling. Only foreground labels are written, so labels must arrive as w
// * h zeros. For a positive count *boxes is a new array from mem that the caller frees, with box i
// for label i + 1; for 0 it is not written.
i64 FmMask_Label(MemHandle mem, const FmMask* m, u8 background, u32* labels, FmRegionBox** boxes) {
  if (!labels || !boxes || !m || !m->pu8Data) return FM_ERR_EMPTY_SET;
  Rect r;
  if (!Area(m, &r)) return 0;
  const i64 W = r.w, H = r.h;
  // Label 0 means background. 100 x 100 pixels give 312, raised to 1000, so the 999th provisional
  // label ends in FM_ERR_LABEL.
  const i64 maxLabels = std::max<i64>((W * H) / 32, 1000);
  i64* parent = static_cast<i64*>(MMemAlloc(mem, sizeof(i64) * static_cast<size_t>(maxLabels)));
  u8* copy = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(W * H)));
  if (!parent || !copy) {
    if (parent) MMemFree(mem, parent);
    if (copy) MMemFree(mem, copy);
    return FM_ERR_NO_MEMORY;
  }
  MMemSet(parent, 0, sizeof(i64) * static_cast<size_t>(maxLabels));
  for (i64 y = 0; y < H; ++y) MMemCpy(copy + y * W, &r.at(0, y), static_cast<size_t>(W));
  // Blanking row 0 and column 0 of the copy lets the scan read upper and left neighbours without
  // bounds tests; mask pixels there get no label.
  for (i64 x = 0; x < W; ++x) copy[x] = background;
  for (i64 y = 0; y < H; ++y) copy[y * W] = background;
  auto fg = [&](i64 x, i64 y) { return x >= 0 && x < W && copy[y * W + x] != background; };
  auto L = [&](i64 x, i64 y) { return static_cast<i64>(labels[y * W + x]); };
  i64 n = 0;
  for (i64 y = 1; y < H; ++y)
    for (i64 x = 1; x < W; ++x) {
      if (!fg(x, y)) continue;
      i64 l;
      // The upper pixel touches the other three neighbours, so they are already joined and its
      // label is enough. The upper right one touches neither the upper left nor the left one, so
      // those pairs need a union.
      if (fg(x, y - 1)) {
        l = L(x, y - 1);
      } else if (fg(x + 1, y - 1)) {
        if (fg(x - 1, y - 1)) {
          l = FmUf_Union(parent, L(x - 1, y - 1), L(x + 1, y - 1));
        } else if (fg(x - 1, y)) {
          l = FmUf_Union(parent, L(x + 1, y - 1), L(x - 1, y));
        } else {
          l = L(x + 1, y - 1);
        }
      } else if (fg(x - 1, y - 1)) {
        l = L(x - 1, y - 1);
      } else if (fg(x - 1, y)) {
        l = L(x - 1, y);
      } else {
        l = ++n;
        parent[l] = l;
        if (n + 1 >= maxLabels) {
          MMemFree(mem, parent);
          MMemFree(mem, copy);
          return FM_ERR_LABEL;
        }
      }
      labels[y * W + x] = static_cast<u32>(l);
    }
  i64 k = 1;
  // A parent is lower than its child and so already holds its final number: parents 1:1, 2:1, 3:3
  // become 1, 1, 2.
  for (i64 i = 1; i <= n; ++i) parent[i] = parent[i] >= i ? k++ : parent[parent[i]];
  for (i64 y = 1; y < H; ++y)
    for (i64 x = 1; x < W; ++x)
      if (labels[y * W + x]) labels[y * W + x] = static_cast<u32>(parent[labels[y * W + x]]);
  MMemFree(mem, parent);
  MMemFree(mem, copy);
  const i64 count = k - 1;
  if (count == 0) return 0;
  FmRegionBox* b = static_cast<FmRegionBox*>(MMemAlloc(mem, sizeof(FmRegionBox) * static_cast<size_t>(count)));
  if (!b) return FM_ERR_NO_MEMORY;
  // Left and top start at the plane's size so that the first pixel lowers them. Right and bottom
  // are inclusive, and all four are plane coordinates.
  for (i64 i = 0; i < count; ++i) b[i] = FmRegionBox{m->iWidth, m->iHeight, 0, 0, 0};
  for (i64 y = 1; y < H; ++y)
    for (i64 x = 1; x < W; ++x) {
      const u32 l = labels[y * W + x];
      if (!l) continue;
      FmRegionBox& e = b[l - 1];
      const i32 px = static_cast<i32>(r.left + x), py = static_cast<i32>(r.top + y);
      e.iLeft = std::min(e.iLeft, px);
      e.iTop = std::min(e.iTop, py);
      e.iRight = std::max(e.iRight, px);
      e.iBottom = std::max(e.iBottom, py);
      ++e.lCount;
    }
  *boxes = b;
  return count;
}
