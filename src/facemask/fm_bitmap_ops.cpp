// FmBitmap filters: cross and square morphology, fills, feathering, shifts,
// zoom, edge weights and bilinear resizing.
#include <cmath>

#include "facemask/fm_bitmap.h"
#include "platform/mmem.h"

namespace {

bool Is8(const FmBitmap* b) { return b && b->pu8Data && b->lDepth == 8 && b->lChannels == 1; }

inline u8 Px(const FmBitmap* b, i64 x, i64 y) { return FmBitmap_Row(b, y)[x]; }

// Cross-shaped maximum (or minimum) with arm `arm` over the centres at least
// `interior` from every edge, reading the input and writing a copy back.
i64 Cross(MemHandle mem, FmBitmap* b, i64 arm, i64 interior, bool max) {
  if (!Is8(b)) return FM_ERR_NULL;
  FmBitmap* t = FmBitmap_Clone(mem, b);
  if (!t) return FM_ERR_NO_MEMORY;
  const u8 stop = max ? 255 : 0;
  for (i64 y = interior; y < b->lHeight - interior; ++y) {
    for (i64 x = interior; x < b->lWidth - interior; ++x) {
      i32 m = max ? 0 : 255;
      for (i64 k = -arm; k <= arm && m != stop; ++k) {
        const i64 yy = y + k;
        if (yy < 0 || yy >= b->lHeight) continue;
        const i32 v = Px(b, x, yy);
        m = max ? (v > m ? v : m) : (v < m ? v : m);
      }
      for (i64 k = -arm; k <= arm && m != stop; ++k) {
        const i64 xx = x + k;
        if (xx < 0 || xx >= b->lWidth) continue;
        const i32 v = Px(b, xx, y);
        m = max ? (v > m ? v : m) : (v < m ? v : m);
      }
      FmBitmap_Row(t, y)[x] = static_cast<u8>(m);
    }
  }
  MMemCpy(b->pu8Data, t->pu8Data, static_cast<size_t>(b->lSize));
  FmBitmap_Release(mem, &t);
  return FM_OK;
}

// Square maximum (or minimum) of every pixel's window clipped to the bitmap.
void SquareAll(const FmBitmap* in, FmBitmap* out, i64 r, bool max) {
  const u8 stop = max ? 255 : 0;
  for (i64 y = 0; y < in->lHeight; ++y) {
    for (i64 x = 0; x < in->lWidth; ++x) {
      i32 m = max ? 0 : 255;
      for (i64 yy = y - r; yy <= y + r && m != stop; ++yy) {
        if (yy < 0 || yy >= in->lHeight) continue;
        const u8* row = FmBitmap_Row(in, yy);
        for (i64 xx = x - r; xx <= x + r; ++xx) {
          if (xx < 0 || xx >= in->lWidth) continue;
          m = max ? (row[xx] > m ? row[xx] : m) : (row[xx] < m ? row[xx] : m);
          if (m == stop) break;
        }
      }
      FmBitmap_Row(out, y)[x] = static_cast<u8>(m);
    }
  }
}

}  // namespace

i64 FmBitmap_DilateCross(MemHandle mem, FmBitmap* b, i64 r) { return Cross(mem, b, r, r, true); }
i64 FmBitmap_ErodeCross(MemHandle mem, FmBitmap* b, i64 r) { return Cross(mem, b, r, r, false); }

i64 FmBitmap_CloseCross(MemHandle mem, FmBitmap* b, i64 r) {
  const i64 st = Cross(mem, b, r, r, true);
  if (st != FM_OK) return st;
  return Cross(mem, b, r / 2, r, false);
}

i64 FmBitmap_Close(MemHandle mem, FmBitmap* b, i64 r) {
  if (!Is8(b)) return FM_ERR_NULL;
  if (r < 0) return FM_ERR_ARG;
  FmBitmap* f = FmBitmap_Create(mem, b->lWidth + 2 * r, b->lHeight + 2 * r, 8, 1);
  FmBitmap* g = FmBitmap_Create(mem, b->lWidth + 2 * r, b->lHeight + 2 * r, 8, 1);
  if (!f || !g) {
    FmBitmap_Release(mem, &f);
    FmBitmap_Release(mem, &g);
    return FM_ERR_NO_MEMORY;
  }
  for (i64 y = 0; y < b->lHeight; ++y) MMemCpy(FmBitmap_Row(f, y + r) + r, FmBitmap_Row(b, y), b->lWidth);
  SquareAll(f, g, r, true);
  SquareAll(g, f, r, false);
  for (i64 y = 0; y < b->lHeight; ++y) MMemCpy(FmBitmap_Row(b, y), FmBitmap_Row(f, y + r) + r, b->lWidth);
  FmBitmap_Release(mem, &f);
  FmBitmap_Release(mem, &g);
  return FM_OK;
}

i64 FmBitmap_FillMax(MemHandle mem, FmBitmap* b, i64 r, i64 rounds, i64 t) {
  if (!Is8(b)) return FM_ERR_NULL;
  FmBitmap* prev = FmBitmap_Create(mem, b->lWidth, b->lHeight, 8, 1);
  if (!prev) return FM_ERR_NO_MEMORY;
  for (i64 k = 0; k < rounds; ++k) {
    MMemCpy(prev->pu8Data, b->pu8Data, static_cast<size_t>(b->lSize < prev->lSize ? b->lSize : prev->lSize));
    for (i64 y = r; y < b->lHeight - r; ++y)
      for (i64 x = r; x < b->lWidth - r; ++x) {
        if (Px(prev, x, y) >= t) continue;
        i32 m = 0;
        for (i64 yy = y - r; yy <= y + r; ++yy)
          for (i64 xx = x - r; xx <= x + r; ++xx) m = Px(prev, xx, yy) > m ? Px(prev, xx, yy) : m;
        FmBitmap_Row(b, y)[x] = static_cast<u8>((m * 204) >> 8);
      }
  }
  FmBitmap_Release(mem, &prev);
  return FM_OK;
}

i64 FmBitmap_FillClassMean(MemHandle mem, FmBitmap* b, i64 r, i64 t) {
  if (!Is8(b)) return FM_ERR_NULL;
  FmBitmap* in = FmBitmap_Create(mem, b->lWidth, b->lHeight, 8, 1);
  if (!in) return FM_ERR_NO_MEMORY;
  for (int pass = 0; pass < 2; ++pass) {
    for (i64 y = 0; y < b->lHeight; ++y) MMemCpy(FmBitmap_Row(in, y), FmBitmap_Row(b, y), b->lWidth);
    for (i64 y = r; y < b->lHeight - r; ++y)
      for (i64 x = r; x < b->lWidth - r; ++x) {
        const bool low = Px(in, x, y) < t;
        if (low != (pass == 0)) continue;
        i64 n = 0, s = 0;
        for (i64 dy = -r; dy <= r; ++dy)
          for (i64 dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r * r || (dx == 0 && dy == 0)) continue;
            const u8 v = Px(in, x + dx, y + dy);
            if ((v < t) != low) {
              ++n;
              s += v;
            }
          }
        if (n) FmBitmap_Row(b, y)[x] = static_cast<u8>(s / n);
      }
  }
  FmBitmap_Release(mem, &in);
  return FM_OK;
}

i64 FmBitmap_Feather(MemHandle mem, FmBitmap* b, i64 r, i64 rounds) {
  if (!Is8(b)) return FM_ERR_NULL;
  if (rounds <= 1) return FM_OK;
  FmBitmap* work = FmBitmap_Create(mem, b->lWidth, b->lHeight, 8, 1);
  if (!work) return FM_ERR_NO_MEMORY;
  f64 prev = 0.4;
  for (i64 k = 1; k < rounds; ++k) {
    const f64 wk = prev + 0.2 < 0.9 ? prev + 0.2 : 0.9;
    FmBitmap_Threshold(b, work, static_cast<i32>(prev * 255), 2);
    const i64 scale = static_cast<i64>(wk * 1024);
    for (i64 y = r; y < b->lHeight - r; ++y)
      for (i64 x = r; x < b->lWidth - r; ++x) {
        if (!Px(work, x, y)) continue;
        bool edge = false;
        for (i64 dy = -1; dy <= 1 && !edge; ++dy)
          for (i64 dx = -1; dx <= 1; ++dx)
            if ((dx || dy) && !Px(work, x + dx * r, y + dy * r)) {
              edge = true;
              break;
            }
        if (edge) FmBitmap_Row(b, y)[x] = static_cast<u8>((Px(b, x, y) * scale) >> 10);
      }
    prev = wk;
  }
  FmBitmap_Release(mem, &work);
  return FM_OK;
}

i64 FmBitmap_Shift(MemHandle mem, FmBitmap* b, i64 dx, i64 dy) {
  if (!Is8(b)) return FM_ERR_NULL;
  FmBitmap* t = FmBitmap_Create(mem, b->lWidth, b->lHeight, 8, 1);
  if (!t) return FM_ERR_NO_MEMORY;
  for (i64 y = 0; y < b->lHeight; ++y)
    for (i64 x = 0; x < b->lWidth; ++x) {
      const i64 sx = x - dx, sy = y - dy;
      if (sx >= 0 && sy >= 0 && sx < b->lWidth && sy < b->lHeight) FmBitmap_Row(t, y)[x] = Px(b, sx, sy);
    }
  for (i64 y = 0; y < b->lHeight; ++y) MMemCpy(FmBitmap_Row(b, y), FmBitmap_Row(t, y), b->lWidth);
  FmBitmap_Release(mem, &t);
  return FM_OK;
}

i64 FmBitmap_Zoom(MemHandle mem, FmBitmap* b, const i32 centre[2], i64 offX, i64 offY, f32 scale) {
  if (!Is8(b) || !centre) return FM_ERR_NULL;
  if (!(scale > 0.0f)) return FM_ERR_ARG;
  FmBitmap* t = FmBitmap_Create(mem, b->lWidth, b->lHeight, 8, 1);
  if (!t) return FM_ERR_NO_MEMORY;
  const i64 k = static_cast<i64>(65536 / scale), cx = centre[0], cy = centre[1];
  for (i64 y = 0; y < b->lHeight; ++y) {
    const i64 sy = cy + ((y * k + k * (-cy - offY)) >> 16);
    if (sy < 0) continue;
    if (sy >= b->lHeight) break;
    for (i64 x = 0; x < b->lWidth; ++x) {
      const i64 sx = cx + ((x * k + k * (-cx - offX)) >> 16);
      if (sx >= 0 && sx < b->lWidth) FmBitmap_Row(t, y)[x] = Px(b, sx, sy);
    }
  }
  for (i64 y = 0; y < b->lHeight; ++y) MMemCpy(FmBitmap_Row(b, y), FmBitmap_Row(t, y), b->lWidth);
  FmBitmap_Release(mem, &t);
  return FM_OK;
}

i64 FmBitmap_EdgeWeights(const FmBitmap* src, FmBitmap* dst) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data) return FM_ERR_ARG;
  if (src->lChannels != 3 || src->lDepth != 8 || dst->lChannels != 4 || dst->lDepth != 32 ||
      src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) {
    return FM_ERR_ARG;
  }
  auto dist = [&](i64 x0, i64 y0, i64 x1, i64 y1) {
    const u8* a = FmBitmap_Row(src, y0) + 3 * x0;
    const u8* c = FmBitmap_Row(src, y1) + 3 * x1;
    i64 d = 0;
    for (int k = 0; k < 3; ++k) d += (a[k] - c[k]) * (a[k] - c[k]);
    return static_cast<u32>(2040 / (1 + d));
  };
  for (i64 y = 1; y < src->lHeight; ++y)
    for (i64 x = 1; x < src->lWidth - 1; ++x) {
      u32* o = reinterpret_cast<u32*>(FmBitmap_Row(dst, y)) + 4 * x;
      o[0] = dist(x, y, x - 1, y - 1);
      o[1] = dist(x, y, x, y - 1);
      o[2] = dist(x, y, x + 1, y - 1);
      o[3] = dist(x, y, x + 1, y);
    }
  return FM_OK;
}

namespace {

i64 Bilinear(const FmBitmap* src, FmBitmap* dst, i64 channels, int F) {
  if (!src || !dst || !src->pu8Data || !dst->pu8Data) return FM_ERR_NULL;
  if (src->lChannels != channels || dst->lChannels != channels || src->lDepth != 8 || dst->lDepth != 8) {
    return FM_ERR_ARG;
  }
  const i64 W = src->lWidth, H = src->lHeight, w = dst->lWidth, h = dst->lHeight;
  if (W < 1 || H < 1 || w < 1 || h < 1) return FM_ERR_ARG;
  const i64 one = i64{1} << F, sxs = (W << F) / w, sys = (H << F) / h;
  for (i64 y = 0; y < h; ++y) {
    const i64 sy = y * sys, r = sy >> F, fy = sy - (r << F);
    for (i64 x = 0; x < w; ++x) {
      const i64 sx = x * sxs, c = sx >> F, fx = sx - (c << F);
      for (i64 ch = 0; ch < channels; ++ch) {
        auto p = [&](i64 xx, i64 yy) { return static_cast<i64>(FmBitmap_Row(src, yy)[xx * channels + ch]); };
        i64 v;
        if (c < W - 1 && r < H - 1) {
          v = ((one - fx) * ((one - fy) * p(c, r) + fy * p(c, r + 1)) + fx * ((one - fy) * p(c + 1, r) + fy * p(c + 1, r + 1))) >>
              (2 * F);
        } else if (c < W - 1) {
          v = ((one - fx) * p(c, r) + fx * p(c + 1, r)) >> F;
        } else if (r < H - 1) {
          v = ((one - fy) * p(c, r) + fy * p(c, r + 1)) >> F;
        } else {
          v = p(c, r);
        }
        FmBitmap_Row(dst, y)[x * channels + ch] = static_cast<u8>(v);
      }
    }
  }
  return FM_OK;
}

}  // namespace

i64 FmBitmap_Resize(const FmBitmap* src, FmBitmap* dst) { return Bilinear(src, dst, 1, 7); }
i64 FmBitmap_Resize3(const FmBitmap* src, FmBitmap* dst) { return Bilinear(src, dst, 3, 7); }
i64 FmBitmap_Resize3Fine(const FmBitmap* src, FmBitmap* dst) { return Bilinear(src, dst, 3, 8); }
