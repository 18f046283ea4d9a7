/*
 * Describes the surroundings of a point as 256 brightness comparisons and measures how far two
 * such descriptions differ. HdrDesc_Compute builds an integral image of a 37 x 37 window, so a box
 * sum costs four reads whatever its size. The pair and frame variants compute both descriptors on
 * the stack and pass the returned pointers to HdrDesc_Distance, which turns a failed one into the
 * largest distance.
 */
#include "hdrpipe/reg/hdr_desc.h"

namespace {

constexpr int kHalf = 18;             // window radius: 13 offset + 3 box + 2 spare
constexpr int kSide = 2 * kHalf + 1;  // 37
constexpr int kInt = kSide + 1;       // integral image side

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 7 x 7 sum centred on window coordinates (cx, cy) from the integral image.
inline i32 Box7(const i32 (*ii)[kInt], int cx, int cy) {
  // Entry (y, x) of the integral image sums the window pixels above and left of it, hence the + 4
  // for the exclusive end. Offsets of -13..12 reach entries 2..34, inside the 38 x 38 array.
  const int x0 = cx - 3, y0 = cy - 3, x1 = cx + 4, y1 = cy + 4;
  return ii[y1][x1] - ii[y0][x1] - ii[y1][x0] + ii[y0][x0];
}

}  // namespace

u8* HdrDesc_Compute(const u8* plane, i32 pitch, i32 width, i32 height, i32 x, i32 y, u8 out[32]) {
  if (!plane || !out || width < 1 || height < 1) return nullptr;
  i32 ii[kInt][kInt];
  for (int c = 0; c < kInt; ++c) ii[0][c] = 0;
  // Away from the borders the coordinates need no clamp.
  const bool inside = x >= kHalf && y >= kHalf && x + kHalf < width && y + kHalf < height;
  for (int v = 0; v < kSide; ++v) {
    const int row = inside ? y - kHalf + v : Clamp(y - kHalf + v, 0, height - 1);
    const u8* src = plane + static_cast<ptrdiff_t>(row) * pitch;
    ii[v + 1][0] = 0;
    i32 run = 0;
    for (int u = 0; u < kSide; ++u) {
      const int col = inside ? x - kHalf + u : Clamp(x - kHalf + u, 0, width - 1);
      run += src[col];
      ii[v + 1][u + 1] = ii[v][u + 1] + run;
    }
  }
  for (int byte = 0; byte < HDR_DESC_BYTES; ++byte) {
    u8 bits = 0;
    for (int b = 0; b < 8; ++b) {
      const u32* r = HdrDescPairTable[byte * 8 + b];
      // The table is unsigned, so the value is cast before the subtraction: 499 becomes -13.
      const int ox1 = static_cast<int>(r[0]) - HDR_DESC_OFFSET, oy1 = static_cast<int>(r[1]) - HDR_DESC_OFFSET;
      const int ox2 = static_cast<int>(r[2]) - HDR_DESC_OFFSET, oy2 = static_cast<int>(r[3]) - HDR_DESC_OFFSET;
      const i32 s1 = Box7(ii, kHalf + ox1, kHalf + oy1);
      const i32 s2 = Box7(ii, kHalf + ox2, kHalf + oy2);
      // Equal sums give 0, so a flat patch yields an all-zero descriptor.
      if (s1 > s2) bits = static_cast<u8>(bits | (1u << b));
    }
    out[byte] = bits;
  }
  return out;
}

i32 HdrDesc_Distance(const u8 a[32], const u8 b[32]) {
  if (!a || !b) return 256;
  i32 d = 0;
  for (int i = 0; i < HDR_DESC_BYTES; ++i) d += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
  return d;
}

i32 HdrDesc_PairDistance(const u8* plane1, i32 pitch1, i32 width1, i32 height1, const u8* plane2, i32 pitch2,
                         i32 width2, i32 height2, i32 x1, i32 y1, i32 x2, i32 y2) {
  u8 d1[HDR_DESC_BYTES], d2[HDR_DESC_BYTES];
  const u8* a = HdrDesc_Compute(plane1, pitch1, width1, height1, x1, y1, d1);
  const u8* b = HdrDesc_Compute(plane2, pitch2, width2, height2, x2, y2, d2);
  return HdrDesc_Distance(a, b);
}

i32 HdrDesc_FrameDistance(const ImageFrame* a, const ImageFrame* b, i32 x1, i32 y1, i32 x2, i32 y2) {
  if (!a || !b) return 256;
  return HdrDesc_PairDistance(a->pu8Plane[0], a->iPitch[0], a->iWidth, a->iHeight, b->pu8Plane[0], b->iPitch[0],
                              b->iWidth, b->iHeight, x1, y1, x2, y2);
}
