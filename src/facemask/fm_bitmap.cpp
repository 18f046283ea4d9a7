// FmBitmap objects, views and measurements.
#include "facemask/fm_bitmap.h"

#include "facemask/fm_math.h"
#include "platform/mmem.h"

namespace {

constexpr i64 kMaxSide = 1 << 20;

bool Is8(const FmBitmap* b) { return b && b->pu8Data && b->lDepth == 8 && b->lChannels == 1; }

void Rebuild(FmBitmap* b) {
  for (i64 r = 0; r < b->lHeight; ++r) b->ppu8Rows[r] = b->pu8Data + r * b->lPitch;
}

}  // namespace

FmBitmap* FmBitmap_Create(MemHandle mem, i64 width, i64 height, i64 depth, i64 channels) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide || channels < 1 || channels > 4 ||
      (depth != 8 && depth != 32)) {
    return nullptr;
  }
  FmBitmap* b = static_cast<FmBitmap*>(MMemAlloc(mem, sizeof(FmBitmap)));
  if (!b) return nullptr;
  i64 pitch = width * channels * depth / 8;
  if (pitch % 4) pitch = (pitch / 4 + 1) * 4;
  b->lWidth = width;
  b->lHeight = height;
  b->lPitch = pitch;
  b->lSize = height * pitch;
  b->lChannels = channels;
  b->lDepth = depth;
  b->pu8Data = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(b->lSize)));
  b->ppu8Rows = static_cast<u8**>(MMemAlloc(mem, sizeof(u8*) * static_cast<size_t>(height)));
  if (!b->pu8Data || !b->ppu8Rows) {
    FmBitmap_Release(mem, &b);
    return nullptr;
  }
  MMemSet(b->pu8Data, 0, static_cast<size_t>(b->lSize));
  Rebuild(b);
  return b;
}

void FmBitmap_Release(MemHandle mem, FmBitmap** pp) {
  if (!pp || !*pp) return;
  FmBitmap* b = *pp;
  if (b->pu8Data) MMemFree(mem, b->pu8Data);
  if (b->ppu8Rows) MMemFree(mem, b->ppu8Rows);
  MMemFree(mem, b);
  *pp = nullptr;
}

FmBitmap* FmBitmap_Clone(MemHandle mem, const FmBitmap* src) {
  if (!src || !src->pu8Data) return nullptr;
  FmBitmap* b = FmBitmap_Create(mem, src->lWidth, src->lHeight, src->lDepth, src->lChannels);
  if (!b) return nullptr;
  MMemCpy(b->pu8Data, src->pu8Data, static_cast<size_t>(b->lSize < src->lSize ? b->lSize : src->lSize));
  return b;
}

i64 FmBitmap_Assign(MemHandle mem, FmBitmap* dst, const FmBitmap* src) {
  if (!dst || !src) return FM_ERR_NULL;
  if (dst == src) return FM_OK;
  if (dst->pu8Data) MMemFree(mem, dst->pu8Data);
  if (dst->ppu8Rows) MMemFree(mem, dst->ppu8Rows);
  dst->pu8Data = nullptr;
  dst->ppu8Rows = nullptr;
  dst->lWidth = src->lWidth;
  dst->lHeight = src->lHeight;
  dst->lPitch = src->lPitch;
  dst->lSize = src->lSize;
  dst->lChannels = src->lChannels;
  dst->lDepth = src->lDepth;
  dst->pu8Data = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(dst->lSize)));
  dst->ppu8Rows = static_cast<u8**>(MMemAlloc(mem, sizeof(u8*) * static_cast<size_t>(dst->lHeight)));
  if (!dst->pu8Data || !dst->ppu8Rows) {
    if (dst->pu8Data) MMemFree(mem, dst->pu8Data);
    if (dst->ppu8Rows) MMemFree(mem, dst->ppu8Rows);
    dst->pu8Data = nullptr;
    dst->ppu8Rows = nullptr;
    return FM_ERR_NO_MEMORY;
  }
  if (src->pu8Data) {
    MMemCpy(dst->pu8Data, src->pu8Data, static_cast<size_t>(dst->lSize));
  } else {
    MMemSet(dst->pu8Data, 0, static_cast<size_t>(dst->lSize));
  }
  Rebuild(dst);
  return FM_OK;
}

FmBitmap FmBitmap_FromPlane(const FaceMaskPlane* p) {
  FmBitmap b{};
  if (!p) return b;
  b.lWidth = p->iWidth;
  b.lHeight = p->iHeight;
  b.lPitch = p->iPitch;
  b.lSize = static_cast<i64>(p->iPitch) * p->iHeight;
  b.lChannels = 1;
  b.lDepth = 8;
  b.pu8Data = p->pu8Data;
  return b;
}

FaceMaskPlane FmBitmap_ToPlane(const FmBitmap* b) {
  FaceMaskPlane p{};
  if (!b) return p;
  p.pu8Data = b->pu8Data;
  p.iPitch = static_cast<i32>(b->lPitch);
  p.iWidth = static_cast<i32>(b->lWidth);
  p.iHeight = static_cast<i32>(b->lHeight);
  return p;
}

i64 FmBitmap_FromImage(const FaceMaskImage* img, FmBitmap* b) {
  if (!img || !b || !img->pu8Plane[0] || !b->pu8Data) return FM_ERR_NULL;
  if (img->iWidth != b->lWidth || img->iHeight != b->lHeight || img->iPitch[0] != b->lPitch) return FM_ERR_ARG;
  MMemCpy(b->pu8Data, img->pu8Plane[0], static_cast<size_t>(b->lSize));
  return FM_OK;
}

i64 FmBitmap_ToImage(const FmBitmap* b, FaceMaskImage* img) {
  if (!img || !b || !img->pu8Plane[0] || !b->pu8Data) return FM_ERR_NULL;
  if (img->iWidth != b->lWidth || img->iHeight != b->lHeight || img->iPitch[0] != b->lPitch) return FM_ERR_ARG;
  MMemCpy(img->pu8Plane[0], b->pu8Data, static_cast<size_t>(b->lSize));
  return FM_OK;
}

i64 FmPlane_MaxMerge(const FaceMaskPlane* src, FaceMaskPlane* dst) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data) return FM_ERR_NULL;
  if (src->iWidth != dst->iWidth || src->iHeight != dst->iHeight) return FM_ERR_ARG;
  for (i32 y = 0; y < src->iHeight; ++y) {
    const u8* s = src->pu8Data + static_cast<ptrdiff_t>(y) * src->iPitch;
    u8* d = dst->pu8Data + static_cast<ptrdiff_t>(y) * dst->iPitch;
    for (i32 x = 0; x < src->iWidth; ++x)
      if (s[x] && s[x] > d[x]) d[x] = s[x];
  }
  return FM_OK;
}

FmBitmap* FmBitmap_ClearWhereBoth(MemHandle mem, const FmBitmap* a, const FmBitmap* b) {
  if (!Is8(a) || !Is8(b) || a->lWidth != b->lWidth || a->lHeight != b->lHeight) return nullptr;
  FmBitmap* o = FmBitmap_Clone(mem, a);
  if (!o) return nullptr;
  for (i64 y = 0; y < a->lHeight; ++y) {
    const u8* pa = FmBitmap_Row(a, y);
    const u8* pb = FmBitmap_Row(b, y);
    u8* po = FmBitmap_Row(o, y);
    for (i64 x = 0; x < a->lWidth; ++x)
      if (pa[x] == 255 && pb[x] == 255) po[x] = 0;
  }
  return o;
}

void FmBitmap_ToU32(const FmBitmap* src, FmBitmap* dst) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data || src->lDepth != 8 || dst->lDepth != 32) return;
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return;
  for (i64 y = 0; y < src->lHeight; ++y) {
    const u8* s = FmBitmap_Row(src, y);
    u32* d = reinterpret_cast<u32*>(FmBitmap_Row(dst, y));
    for (i64 x = 0; x < src->lWidth; ++x) d[x * dst->lChannels] = s[x * src->lChannels];
  }
}

void FmBitmap_FromU32(const FmBitmap* src, FmBitmap* dst) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data || src->lDepth != 32 || dst->lDepth != 8) return;
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return;
  for (i64 y = 0; y < src->lHeight; ++y) {
    const u32* s = reinterpret_cast<const u32*>(FmBitmap_Row(src, y));
    u8* d = FmBitmap_Row(dst, y);
    for (i64 x = 0; x < src->lWidth; ++x) d[x * dst->lChannels] = static_cast<u8>(s[x * src->lChannels]);
  }
}

i64 FmBitmap_ToGray(const FmBitmap* src, FmBitmap* dst) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data) return FM_ERR_NULL;
  if (src->lChannels != 3 || src->lDepth != 8 || dst->lDepth != 8 || src->lWidth != dst->lWidth ||
      src->lHeight != dst->lHeight) {
    return FM_ERR_ARG;
  }
  for (i64 y = 0; y < src->lHeight; ++y) {
    const u8* s = FmBitmap_Row(src, y);
    u8* d = FmBitmap_Row(dst, y);
    for (i64 x = 0; x < src->lWidth; ++x)
      d[x * dst->lChannels] = static_cast<u8>((7471 * s[3 * x] + 38469 * s[3 * x + 1] + 19595 * s[3 * x + 2]) >> 16);
  }
  return FM_OK;
}

namespace {

i64 Histo(MemHandle mem, const FmBitmap* b, const FmBitmap* mask, u32 hist[256]) {
  if (!b || !hist || !b->pu8Data) return FM_ERR_NULL;
  if (b->lDepth != 8 || (b->lChannels != 1 && b->lChannels != 3)) return FM_ERR_ARG;
  if (mask && (!Is8(mask) || mask->lWidth != b->lWidth || mask->lHeight != b->lHeight)) return FM_ERR_ARG;
  FmBitmap* grey = nullptr;
  const FmBitmap* g = b;
  if (b->lChannels == 3) {
    grey = FmBitmap_Create(mem, b->lWidth, b->lHeight, 8, 1);
    if (!grey) return FM_ERR_NO_MEMORY;
    FmBitmap_ToGray(b, grey);
    g = grey;
  }
  for (int k = 0; k < 256; ++k) hist[k] = 0;
  for (i64 y = 0; y < g->lHeight; ++y) {
    const u8* s = FmBitmap_Row(g, y);
    const u8* m = mask ? FmBitmap_Row(mask, y) : nullptr;
    for (i64 x = 0; x < g->lWidth; ++x)
      if (!m || m[x] == 255) ++hist[s[x]];
  }
  FmBitmap_Release(mem, &grey);
  return FM_OK;
}

}  // namespace

i64 FmBitmap_Histogram(MemHandle mem, const FmBitmap* b, u32 hist[256]) { return Histo(mem, b, nullptr, hist); }

i64 FmBitmap_HistogramMasked(MemHandle mem, const FmBitmap* b, const FmBitmap* mask, u32 hist[256]) {
  if (!mask) return FM_ERR_NULL;
  return Histo(mem, b, mask, hist);
}

i64 FmBitmap_CopyPad(FmBitmap* dst, const FmBitmap* src, u8 fill) {
  if (!dst || !src || !dst->pu8Data || !src->pu8Data) return FM_ERR_NULL;
  if (dst->lChannels != src->lChannels || dst->lDepth != src->lDepth) return FM_ERR_ARG;
  if (dst->lWidth == src->lWidth && dst->lHeight == src->lHeight && dst->lPitch == src->lPitch) {
    MMemCpy(dst->pu8Data, src->pu8Data, static_cast<size_t>(dst->lSize));
    return FM_OK;
  }
  const i64 px = src->lChannels * src->lDepth / 8;
  const i64 rowD = dst->lWidth * px, rowS = src->lWidth * px;
  for (i64 y = 0; y < dst->lHeight; ++y) {
    u8* d = FmBitmap_Row(dst, y);
    i64 n = 0;
    if (y < src->lHeight) {
      n = rowS < rowD ? rowS : rowD;
      MMemCpy(d, FmBitmap_Row(src, y), static_cast<size_t>(n));
    }
    MMemSet(d + n, fill, static_cast<size_t>(rowD - n));
  }
  return FM_OK;
}

i64 FmBitmap_BoundingBox(const FmBitmap* b, IntRect* box) {
  if (!Is8(b) || !box) return FM_ERR_NULL;
  i64 l = b->lWidth - 1, t = b->lHeight - 1, r = 0, bt = 0;
  for (i64 y = 0; y < b->lHeight; ++y) {
    const u8* p = FmBitmap_Row(b, y);
    for (i64 x = 0; x < b->lWidth; ++x) {
      if (!p[x]) continue;
      if (x < l) l = x;
      if (x > r) r = x;
      if (y < t) t = y;
      if (y > bt) bt = y;
    }
  }
  *box = IntRect{static_cast<i32>(l), static_cast<i32>(t), static_cast<i32>(r), static_cast<i32>(bt)};
  return FM_OK;
}

i64 FmBitmap_Centroid(const FmBitmap* b, u8 value, i64* cx, i64* cy) {
  if (!Is8(b) || !cx || !cy) return FM_ERR_NULL;
  i64 n = 0, sx = 0, sy = 0;
  for (i64 y = 0; y < b->lHeight; ++y) {
    const u8* p = FmBitmap_Row(b, y);
    for (i64 x = 0; x < b->lWidth; ++x)
      if (p[x] == value) {
        ++n;
        sx += x;
        sy += y;
      }
  }
  *cx = n ? sx / n : -1;
  *cy = n ? sy / n : -1;
  return FM_OK;
}

namespace {
// The centroid of `value` as (cx, cy) and in centre; cx < 0 when no pixel
// holds the value.
i64 CentroidInto(const FmBitmap* b, u8 value, i32 centre[2], i64* cx, i64* cy) {
  if (!centre) return FM_ERR_NULL;
  const i64 st = FmBitmap_Centroid(b, value, cx, cy);
  if (st != FM_OK) return st;
  centre[0] = static_cast<i32>(*cx);
  centre[1] = static_cast<i32>(*cy);
  return FM_OK;
}
}  // namespace

i64 FmBitmap_CentroidSpread(const FmBitmap* b, i32 centre[2], i64* spread, u8 value) {
  if (!spread) return FM_ERR_NULL;
  i64 cx, cy;
  const i64 st = CentroidInto(b, value, centre, &cx, &cy);
  if (st != FM_OK || cx < 0) return st;
  u64 n = 0, sum = 0;
  for (i64 y = 0; y < b->lHeight; ++y) {
    const u8* p = FmBitmap_Row(b, y);
    for (i64 x = 0; x < b->lWidth; ++x)
      if (p[x] == value) {
        ++n;
        sum += static_cast<u64>((x - cx) * (x - cx) + (y - cy) * (y - cy));
      }
  }
  const u64 q = sum / n;
  *spread = FmMath_ISqrt(static_cast<u32>(q > 0xFFFFFFFFull ? 0xFFFFFFFFull : q));
  return FM_OK;
}

i64 FmBitmap_BoundaryDistance(const FmBitmap* b, i32 centre[2], i64* mean, u8 value) {
  if (!mean) return FM_ERR_NULL;
  i64 cx, cy;
  const i64 st = CentroidInto(b, value, centre, &cx, &cy);
  if (st != FM_OK || cx < 0) return st;
  i64 n = 0, sum = 0;
  const i64 W = b->lWidth, H = b->lHeight;
  for (i64 y = 0; y < H; ++y) {
    const u8* p = FmBitmap_Row(b, y);
    for (i64 x = 0; x < W; ++x) {
      if (p[x] != value) continue;
      ++n;
      const bool edge = x == 0 || y == 0 || x == W - 1 || y == H - 1;
      if (edge || p[x - 1] != value || p[x + 1] != value || FmBitmap_Row(b, y - 1)[x] != value ||
          FmBitmap_Row(b, y + 1)[x] != value) {
        sum += FmMath_ISqrt(static_cast<u32>((x - cx) * (x - cx) + (y - cy) * (y - cy)));
      }
    }
  }
  *mean = sum / n;
  return FM_OK;
}

i64 FmBitmap_Threshold(const FmBitmap* src, FmBitmap* dst, i32 t, i32 mode) {
  if (!Is8(src) || !Is8(dst)) return FM_ERR_NULL;
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return FM_ERR_ARG;
  if (mode < 0 || mode > 2) return FM_OK;
  for (i64 y = 0; y < src->lHeight; ++y) {
    const u8* s = FmBitmap_Row(src, y);
    u8* d = FmBitmap_Row(dst, y);
    for (i64 x = 0; x < src->lWidth; ++x) {
      const bool above = s[x] > t;
      if (mode == 0 && above) d[x] = 255;
      if (mode == 1 && !above) d[x] = 0;
      if (mode == 2) d[x] = above ? 255 : 0;
    }
  }
  return FM_OK;
}
