#include "api/frame_check.h"

namespace {

// One plane: bytes per sample group and the divisors of width and height
// that give the plane's groups per row and rows.
struct PlaneShape {
  u8 bytes;
  u8 wDiv;
  u8 hDiv;
};

// A format's planes and whether its sample groups span two columns or two
// rows (the sides must then be even).
struct FrameShape {
  u32 format;
  bool evenWidth;
  bool evenHeight;
  u8 planes;
  PlaneShape plane[3];
};

constexpr PlaneShape kByte = {1, 1, 1};
constexpr PlaneShape kPair = {2, 1, 1};

// The formats of the interface (vorlune.h).
const FrameShape kShapes[] = {
    {PIXFMT_RGB565_BHI, false, false, 1, {kPair}},
    {PIXFMT_RGB565_RHI, false, false, 1, {kPair}},
    {PIXFMT_BGR24, false, false, 1, {{3, 1, 1}}},
    {PIXFMT_RGB24, false, false, 1, {{3, 1, 1}}},
    {PIXFMT_BGRA32, false, false, 1, {{4, 1, 1}}},
    {PIXFMT_ARGB32, false, false, 1, {{4, 1, 1}}},
    {PIXFMT_RGBA32, false, false, 1, {{4, 1, 1}}},
    {PIXFMT_YUV444_PACKED, false, false, 1, {{3, 1, 1}}},
    // Packed 4:2:2: two pixels share one chroma pair.
    {PIXFMT_YUYV, true, false, 1, {kPair}},
    {PIXFMT_YVYU, true, false, 1, {kPair}},
    {PIXFMT_UYVY, true, false, 1, {kPair}},
    {PIXFMT_VYUY, true, false, 1, {kPair}},
    {PIXFMT_I420, true, true, 3, {kByte, {1, 2, 2}, {1, 2, 2}}},
    {PIXFMT_YV12, true, true, 3, {kByte, {1, 2, 2}, {1, 2, 2}}},
    {PIXFMT_I422V, false, true, 3, {kByte, {1, 1, 2}, {1, 1, 2}}},
    {PIXFMT_I422H, true, false, 3, {kByte, {1, 2, 1}, {1, 2, 1}}},
    {PIXFMT_I444, false, false, 3, {kByte, kByte, kByte}},
    {PIXFMT_YV24, false, false, 3, {kByte, kByte, kByte}},
    {PIXFMT_GRAY8, false, false, 1, {kByte}},
    // Interleaved chroma: one pair of bytes for every two pixels of a row.
    {PIXFMT_NV12, true, true, 2, {kByte, {2, 2, 2}}},
    {PIXFMT_NV21, true, true, 2, {kByte, {2, 2, 2}}},
    {PIXFMT_NV16, true, false, 2, {kByte, {2, 2, 1}}},
    {PIXFMT_NV21_QUARTER, true, true, 2, {kByte, {2, 2, 2}}},
    {PIXFMT_GRAY16, false, false, 1, {kPair}},
    {PIXFMT_GRAY16B, false, false, 1, {kPair}},
    // Bayer mosaics repeat every 2 x 2 pixels.
    {PIXFMT_BAYER16_1, true, true, 1, {kPair}},
    {PIXFMT_BAYER16_2, true, true, 1, {kPair}},
    {PIXFMT_BAYER16_3, true, true, 1, {kPair}},
    {PIXFMT_BAYER16_4, true, true, 1, {kPair}},
};

const FrameShape* ShapeOf(u32 format) {
  for (const FrameShape& s : kShapes)
    if (s.format == format) return &s;
  return nullptr;
}

}  // namespace

i32 ApiFrame_Check(const ImageFrame* f) {
  if (!f) return VL_BAD_ARG;
  const FrameShape* s = ShapeOf(f->uPixFmt);
  if (!s) return VL_BAD_ARG;
  const i32 w = f->iWidth, h = f->iHeight;
  if (w < 1 || h < 1 || w > VL_FRAME_MAX_SIDE || h > VL_FRAME_MAX_SIDE) return VL_BAD_ARG;
  if ((s->evenWidth && (w & 1)) || (s->evenHeight && (h & 1))) return VL_BAD_ARG;
  for (int p = 0; p < s->planes; ++p) {
    const PlaneShape& q = s->plane[p];
    const i64 rowBytes = static_cast<i64>(w / q.wDiv) * q.bytes, rows = h / q.hDiv;
    const i64 pitch = f->iPitch[p];
    if (!f->pu8Plane[p] || pitch < rowBytes || pitch * rows > INT32_MAX) return VL_BAD_ARG;
  }
  return VL_OK;
}
