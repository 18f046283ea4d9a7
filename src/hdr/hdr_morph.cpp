#include "hdr/hdr_morph.h"

namespace {

inline u8 Inc(u8 v) { return v >= 254 ? 255 : static_cast<u8>(v + 1); }
inline u8 Min(u8 a, u8 b) { return a < b ? a : b; }

inline u8* Row(u8* mask, i32 pitch, i32 y) { return mask + static_cast<ptrdiff_t>(y) * pitch; }

// 255 where (distance > radius) == above, else 0. Written as a plain
// branch-free loop the compiler vectorises sixteen bytes at a time.
void Threshold(u8* mask, i32 pitch, i32 width, i32 height, i32 radius, bool above) {
  const u8 r = static_cast<u8>(radius);
  for (i32 y = 0; y < height; ++y) {
    u8* d = Row(mask, pitch, y);
    if (above)
      for (i32 x = 0; x < width; ++x) d[x] = d[x] > r ? 255 : 0;
    else
      for (i32 x = 0; x < width; ++x) d[x] = d[x] <= r ? 255 : 0;
  }
}

bool Valid(const u8* mask, i32 pitch, i32 width, i32 height, i32 radius) {
  return mask && radius >= 1 && radius <= 253 && width >= 1 && height >= 1 && pitch >= width;
}

}  // namespace

extern "C" {

void HdrMask_Erode(u8* mask, i32 pitch, i32 width, i32 height, i32 radius) {
  if (!Valid(mask, pitch, width, height, radius)) return;
  // Forward: distance to the nearest background from above and the left; the
  // outside of the image is background at distance 1.
  {
    u8* d = Row(mask, pitch, 0);
    for (i32 x = 0; x < width; ++x) d[x] = d[x] ? 1 : 0;
  }
  for (i32 y = 1; y < height; ++y) {
    u8* d = Row(mask, pitch, y);
    const u8* u = Row(mask, pitch, y - 1);
    d[0] = d[0] ? 1 : 0;
    for (i32 x = 1; x < width; ++x)
      if (d[x]) d[x] = Min(Inc(d[x - 1]), Inc(u[x]));
  }
  {
    u8* d = Row(mask, pitch, height - 1);
    for (i32 x = 0; x < width; ++x)
      if (d[x]) d[x] = 1;
  }
  // Backward: from below and the right.
  for (i32 y = height - 2; y >= 0; --y) {
    u8* d = Row(mask, pitch, y);
    const u8* dn = Row(mask, pitch, y + 1);
    if (d[width - 1]) d[width - 1] = 1;
    for (i32 x = width - 2; x >= 0; --x) d[x] = Min(d[x], Min(Inc(d[x + 1]), Inc(dn[x])));
  }
  Threshold(mask, pitch, width, height, radius, true);
}

void HdrMask_Dilate(u8* mask, i32 pitch, i32 width, i32 height, i32 radius) {
  if (!Valid(mask, pitch, width, height, radius)) return;
  // Forward: distance to the nearest foreground from above and the left.
  {
    u8* d = Row(mask, pitch, 0);
    d[0] = d[0] ? 0 : 255;
    for (i32 x = 1; x < width; ++x) d[x] = d[x] ? 0 : Inc(d[x - 1]);
  }
  for (i32 y = 1; y < height; ++y) {
    u8* d = Row(mask, pitch, y);
    const u8* u = Row(mask, pitch, y - 1);
    d[0] = d[0] ? 0 : Inc(u[0]);
    for (i32 x = 1; x < width; ++x) d[x] = d[x] ? 0 : Min(Inc(d[x - 1]), Inc(u[x]));
  }
  // Backward: from below and the right.
  {
    u8* d = Row(mask, pitch, height - 1);
    for (i32 x = width - 2; x >= 0; --x) d[x] = Min(d[x], Inc(d[x + 1]));
  }
  for (i32 y = height - 2; y >= 0; --y) {
    u8* d = Row(mask, pitch, y);
    const u8* dn = Row(mask, pitch, y + 1);
    d[width - 1] = Min(d[width - 1], Inc(dn[width - 1]));
    for (i32 x = width - 2; x >= 0; --x) d[x] = Min(d[x], Min(Inc(d[x + 1]), Inc(dn[x])));
  }
  Threshold(mask, pitch, width, height, radius, false);
}

}  // extern "C"
