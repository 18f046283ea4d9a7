// FmMask life cycle, morphology and set operations.
#include "facemask/fm_mask.h"

#include "platform/mmem.h"

namespace {

inline u8* RowOf(const FmMask* m, i64 y) { return m->pu8Data + static_cast<ptrdiff_t>(y) * m->iPitch; }
// Rectangles here are half-open, so left 5 with right 5 holds nothing, and the bound set by
// FmMask_Create counts as empty.
inline bool Empty(const IntRect& r) { return !(r.left < r.right && r.top < r.bottom); }
// Compares the pixel planes too, so two FmMask structs sharing one plane count as in-place use.
inline bool Same(const FmMask* a, const FmMask* b) { return a == b || a->pu8Data == b->pu8Data; }
inline bool SameSize(const FmMask* a, const FmMask* b) { return a->iWidth == b->iWidth && a->iHeight == b->iHeight; }

// The rectangle clamped to the plane.
IntRect Clip(const IntRect& r, const FmMask* m) {
  // A rectangle wholly outside comes back inverted, such as left 50 and right 40 on a plane 40
  // wide. Loops from left to right then do not run.
  IntRect c = r;
  if (c.left < 0) c.left = 0;
  if (c.top < 0) c.top = 0;
  if (c.right > m->iWidth) c.right = m->iWidth;
  if (c.bottom > m->iHeight) c.bottom = m->iHeight;
  return c;
}

// The plane a filter writes: dst itself, or a temporary for in-place use.
struct WorkPlane {
  // Open must succeed before the filter writes to `plane`, and Close must follow. Without the
  // temporary, an in-place filter would read neighbours it had already changed.
  MemHandle mem;
  FmMask tmp{};
  FmMask* plane = nullptr;
  bool own = false;
  i64 Open(const FmMask* src, FmMask* dst) {
    if (!SameSize(src, dst)) return FM_ERR_SIZE_MISMATCH;
    if (Same(src, dst)) {
      if (FmMask_Create(mem, &tmp, src->iWidth, src->iHeight) != FM_OK) return FM_ERR_NO_MEMORY;
      own = true;
      plane = &tmp;
    } else {
      plane = dst;
    }
    // Starting from a copy of src gives pixels the filter never visits their source values, and
    // carries the bound over.
    FmMask_Copy(src, plane);
    return FM_OK;
  }
  void Close(FmMask* dst) {
    if (!own) return;
    FmMask_Copy(&tmp, dst);
    FmMask_Release(mem, &tmp);
  }
};

// The window is halved to a radius, so 4 acts like 5 (radius 2). On a width of 10 that covers
// columns 2 to 7; the outer two keep their source values, and a window larger than the plane
// changes nothing.
i64 Square(MemHandle mem, const FmMask* src, FmMask* dst, i64 window, bool max) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data) return FM_ERR_EMPTY_SET;
  WorkPlane w{mem};
  const i64 st = w.Open(src, dst);
  if (st != FM_OK) return st;
  const i64 r = window / 2;
  for (i64 y = r; y <= src->iHeight - r - 1; ++y)
    for (i64 x = r; x <= src->iWidth - r - 1; ++x) {
      i32 m = max ? 0 : 255;
      for (i64 yy = y - r; yy <= y + r; ++yy) {
        const u8* row = RowOf(src, yy);
        for (i64 xx = x - r; xx <= x + r; ++xx) m = max ? (row[xx] > m ? row[xx] : m) : (row[xx] < m ? row[xx] : m);
      }
      RowOf(w.plane, y)[x] = static_cast<u8>(m);
    }
  w.Close(dst);
  return FM_OK;
}

// Cross-shaped maximum or minimum of `in` into `out` over the centres at
// least arm from every edge; each scan stops once it saturates.
void CrossPass(const FmMask* in, FmMask* out, i64 arm, bool max) {
  for (i64 y = arm; y < in->iHeight - arm; ++y)
    for (i64 x = arm; x < in->iWidth - arm; ++x) {
      // The minimum starts at 256, above any byte, so the first pixel read replaces it. `in` and
      // `out` must be separate planes, because later centres still read unfiltered rows.
      i32 m = max ? 0 : 256;
      const i32 stop = max ? 255 : 0;
      for (i64 k = -arm; k <= arm && m != stop; ++k) {
        const i32 v = RowOf(in, y + k)[x];
        m = max ? (v > m ? v : m) : (v < m ? v : m);
      }
      for (i64 k = -arm; k <= arm && m != stop; ++k) {
        const i32 v = RowOf(in, y)[x + k];
        m = max ? (v > m ? v : m) : (v < m ? v : m);
      }
      RowOf(out, y)[x] = static_cast<u8>(m);
    }
}

}  // namespace

i64 FmMask_Create(MemHandle mem, FmMask* m, i64 width, i64 height) {
  if (!m) return FM_ERR_NULL;
  // The cap keeps both sizes within i32 and the byte count well within i64. On failure only
  // pu8Data is written, and an earlier plane is not freed, so release a mask before creating it
  // again.
  if (width < 0 || height < 0 || width > (1 << 24) || height > (1 << 24)) {
    m->pu8Data = nullptr;
    return FM_ERR_ARG;
  }
  const i64 pitch = FmAlign4(width);
  m->pu8Data = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(pitch * height)));
  if (!m->pu8Data) return FM_ERR_NO_MEMORY;
  m->iPitch = static_cast<i32>(pitch);
  m->iWidth = static_cast<i32>(width);
  m->iHeight = static_cast<i32>(height);
  // The bound starts empty and does not follow later pixel writes. Union, intersection,
  // subtraction and replacement rely on it, so the caller sets it.
  m->rcBound = IntRect{0, 0, 0, 0};
  return FM_OK;
}

void FmMask_Release(MemHandle mem, FmMask* m) {
  if (!m) return;
  if (m->pu8Data) MMemFree(mem, m->pu8Data);
  // Clearing the pointer makes a second release do nothing.
  m->pu8Data = nullptr;
}

i64 FmMask_Copy(const FmMask* src, FmMask* dst) {
  if (!src || !dst) return FM_ERR_EMPTY_SET;
  if (!SameSize(src, dst)) return FM_ERR_SIZE_MISMATCH;
  if (Same(src, dst)) return FM_OK;
  // Rows are copied by width, so the two pitches may differ. A mask without pixels still passes on
  // its bound.
  if (src->pu8Data && dst->pu8Data) FmCopyRows(dst->pu8Data, dst->iPitch, src->pu8Data, src->iPitch, src->iWidth, src->iHeight);
  dst->rcBound = src->rcBound;
  return FM_OK;
}

void FmMask_Fill(FmMask* m, u8 value) {
  if (!m || !m->pu8Data) return;
  for (i64 y = 0; y < m->iHeight; ++y) MMemSet(RowOf(m, y), value, static_cast<size_t>(m->iWidth));
}

void FmCopyRows(u8* dst, i64 dstPitch, const u8* src, i64 srcPitch, i64 rowBytes, i64 rows) {
  if (dst == src || rowBytes <= 0) return;
  for (i64 y = 0; y < rows; ++y) MMemCpy(dst + y * dstPitch, src + y * srcPitch, static_cast<size_t>(rowBytes));
}

i64 FmMask_Dilate(MemHandle mem, const FmMask* src, FmMask* dst, i64 window) {
  return Square(mem, src, dst, window, true);
}
i64 FmMask_Erode(MemHandle mem, const FmMask* src, FmMask* dst, i64 window) {
  return Square(mem, src, dst, window, false);
}

i64 FmMask_ErodeCross(MemHandle mem, const FmMask* src, FmMask* dst, i64 arm) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data) return FM_ERR_EMPTY_SET;
  WorkPlane w{mem};
  const i64 st = w.Open(src, dst);
  if (st != FM_OK) return st;
  // An arm too long for the plane, such as 5 on a height of 10, skips the erosion and the result
  // is a copy of src.
  if (arm >= 0 && arm < src->iHeight - arm && arm < src->iWidth - arm) {
    // Zeroing first leaves a band `arm` pixels wide at 0 along each edge, where Square would keep
    // the source values.
    FmMask_Fill(w.plane, 0);
    for (i64 y = arm; y < src->iHeight - arm; ++y)
      MMemCpy(RowOf(w.plane, y) + arm, RowOf(src, y) + arm, static_cast<size_t>(src->iWidth - 2 * arm));
    CrossPass(src, w.plane, arm, false);
  }
  w.Close(dst);
  return FM_OK;
}

i64 FmMask_CloseCross(MemHandle mem, FmMask* m, i64 arm) {
  if (!m || !m->pu8Data) return FM_ERR_ARG;
  if (arm < 0) return FM_OK;
  FmMask t{};
  const i64 st = FmMask_Create(mem, &t, m->iWidth, m->iHeight);
  if (st != FM_OK) {
    FmMask_Release(mem, &t);
    return st;
  }
  t.rcBound = m->rcBound;
  // CrossPass skips a band `arm` pixels wide along the edges, so t has to begin as a copy for
  // those pixels to survive.
  FmMask_Copy(m, &t);
  CrossPass(m, &t, arm, true);
  // The erosion must read the dilated result, so that goes back into m first; t then serves again
  // as the separate output.
  FmMask_Copy(&t, m);
  CrossPass(m, &t, arm, false);
  FmMask_Copy(&t, m);
  FmMask_Release(mem, &t);
  return FM_OK;
}

i64 FmMask_Subtract(const FmMask* a, const FmMask* b, FmMask* dst) {
  if (!a || !b || !dst || !a->pu8Data || !b->pu8Data || !dst->pu8Data) return FM_ERR_EMPTY_SET;
  if (!SameSize(a, b) || !SameSize(a, dst)) return FM_ERR_SIZE_MISMATCH;
  // FmMask_Copy returns early when a and dst share a plane, so the bound is set separately. b
  // needs its own plane, since copying a into dst would overwrite it.
  dst->rcBound = a->rcBound;
  FmMask_Copy(a, dst);
  const IntRect r = Clip(a->rcBound, a);
  for (i64 y = r.top; y < r.bottom; ++y) {
    const u8* pa = RowOf(a, y);
    const u8* pb = RowOf(b, y);
    u8* pd = RowOf(dst, y);
    for (i64 x = r.left; x < r.right; ++x)
      if (pb[x]) pd[x] = pb[x] < pa[x] ? static_cast<u8>(pa[x] - pb[x]) : 0;
  }
  return FM_OK;
}

namespace {

// The operand a union or intersection combines with dst (b copied into dst
// first when neither operand is dst).
const FmMask* Other(const FmMask* a, const FmMask* b, FmMask* dst) {
  // Afterwards dst holds one operand and the returned mask is the other, so callers combine just
  // two planes.
  if (!Same(a, dst) && !Same(b, dst)) {
    FmMask_Copy(b, dst);
    return a;
  }
  return Same(a, dst) ? b : a;
}

}  // namespace

i64 FmMask_Union(const FmMask* a, const FmMask* b, FmMask* dst) {
  if (!a || !b || !dst || !a->pu8Data || !b->pu8Data || !dst->pu8Data) return FM_ERR_EMPTY_SET;
  if (!SameSize(a, b) || !SameSize(a, dst)) return FM_ERR_SIZE_MISMATCH;
  const FmMask* o = Other(a, b, dst);
  if (Empty(o->rcBound)) return FM_OK;
  // An empty bound means the pixels of dst do not count, so they are replaced outright, not
  // merged. The check also keeps {0, 0, 0, 0} out of FmRect_Union, where it would stretch {5, 5,
  // 9, 9} to {0, 0, 9, 9}.
  if (Empty(dst->rcBound)) return FmMask_Copy(o, dst);
  dst->rcBound = FmRect_Union(&dst->rcBound, &o->rcBound);
  const IntRect r = Clip(o->rcBound, o);
  for (i64 y = r.top; y < r.bottom; ++y) {
    const u8* s = RowOf(o, y);
    u8* d = RowOf(dst, y);
    for (i64 x = r.left; x < r.right; ++x)
      if (s[x] > d[x]) d[x] = s[x];
  }
  return FM_OK;
}

i64 FmMask_Intersect(const FmMask* a, const FmMask* b, FmMask* dst) {
  if (!a || !b || !dst || !a->pu8Data || !b->pu8Data || !dst->pu8Data) return FM_ERR_EMPTY_SET;
  if (!SameSize(a, b) || !SameSize(a, dst)) return FM_ERR_SIZE_MISMATCH;
  const FmMask* o = Other(a, b, dst);
  if (Empty(dst->rcBound)) return FM_OK;
  if (Empty(o->rcBound)) {
    FmMask_Fill(dst, 0);
    return FM_OK;
  }
  // Bounds of 0 to 10 and 5 to 20 meet in 5 to 10. Pixels of dst outside the new bound are not
  // rewritten, so readers have to respect rcBound.
  dst->rcBound = FmRect_Intersect(&dst->rcBound, &o->rcBound);
  const IntRect r = Clip(dst->rcBound, dst);
  for (i64 y = r.top; y < r.bottom; ++y) {
    const u8* s = RowOf(o, y);
    u8* d = RowOf(dst, y);
    for (i64 x = r.left; x < r.right; ++x)
      if (s[x] < d[x]) d[x] = s[x];
  }
  return FM_OK;
}

i64 FmMask_Shift(MemHandle mem, FmMask* m, i64 dx, i64 dy) {
  if (!m || !m->pu8Data) return FM_ERR_EMPTY_SET;
  FmMask t{};
  const i64 st = FmMask_Create(mem, &t, m->iWidth, m->iHeight);
  if (st != FM_OK) return st;
  FmMask_Fill(&t, 0);
  for (i64 y = 0; y < m->iHeight; ++y) {
    const i64 sy = y - dy;
    if (sy < 0 || sy >= m->iHeight) continue;
    for (i64 x = 0; x < m->iWidth; ++x) {
      // Each target pixel looks back to its source: with dx = 3, column 8 takes column 5, and
      // columns 0 to 2 keep the 0 from the fill.
      const i64 sx = x - dx;
      if (sx >= 0 && sx < m->iWidth) RowOf(&t, y)[x] = RowOf(m, sy)[sx];
    }
  }
  FmMask_Copy(&t, m);
  FmMask_Release(mem, &t);
  return FM_OK;
}

// Works inside the clipped bound and returns the number of matches. Without `match` a pixel must
// equal param, so a param above 255 finds none; without `replace` the low byte of value is stored.
i64 FmMask_Replace(FmMask* m, MatchFn match, u64 param, ReplaceFn replace, u64 value) {
  if (!m || !m->pu8Data) return 0;
  const IntRect r = Clip(m->rcBound, m);
  i64 n = 0;
  for (i64 y = r.top; y < r.bottom; ++y) {
    u8* p = RowOf(m, y);
    for (i64 x = r.left; x < r.right; ++x) {
      const bool hit = match ? match(p[x], param) != 0 : p[x] == param;
      if (!hit) continue;
      p[x] = static_cast<u8>(replace ? replace(p[x], value) : value);
      ++n;
    }
  }
  return n;
}

IntRect FmRect_Union(const IntRect* a, const IntRect* b) {
  return IntRect{a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
                 a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom};
}

// Disjoint inputs give an inverted rectangle, which Empty reports as empty.
IntRect FmRect_Intersect(const IntRect* a, const IntRect* b) {
  return IntRect{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
                 a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
}

// Covers the whole plane regardless of either bound and leaves the bound of dst unchanged. Missing
// planes or unequal sizes end it without a signal.
void FmMask_MaxMerge(const FmMask* src, FmMask* dst) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data || !SameSize(src, dst)) return;
  for (i64 y = 0; y < src->iHeight; ++y) {
    const u8* s = RowOf(src, y);
    u8* d = RowOf(dst, y);
    for (i64 x = 0; x < src->iWidth; ++x)
      if (d[x] < s[x]) d[x] = s[x];
  }
}
