// The colour filter engine's format ids and their plane layouts; the
// buffers of the post filters' mask frames.
#include "common/image_buffer.h"

#include "platform/mmem.h"

namespace {

// Plane layouts of the format ids.
enum Layout {
  kNone,
  kTwoPlane420,    // luma w, chroma w at half height
  kThree420,       // luma w, two chroma w/2 at half height
  kThree422V,      // three planes of w, chroma at half height
  kThree422H,      // luma w, two chroma w/2 at full height
  kThree444,       // three planes of w
  kPacked2,        // one plane of 2w
  kPacked3,        // one plane of 3w
  kPacked4,        // one plane of 4w
  kPacked1         // one plane of w
};

Layout LayoutOf(i32 id) {
  switch (id) {
    case 1:
    case 2:
    case 9:
      return kTwoPlane420;
    case 3:
    case 4:
      return kThree420;
    case 7:
      return kThree422V;
    case 6:
      return kThree422H;
    case 8:
      return kThree444;
    case 5:
    case 132:
    case 133:
    case 135:
    case 144:
    case 145:
    case 146:
    case 147:
    case 150:
      return kPacked2;
    case 128:
    case 129:
    case 148:
      return kPacked4;
    case 130:
    case 131:
      return kPacked3;
    case 134:
      return kPacked1;
    default:
      return kNone;
  }
}

// Chroma rows of a half-height plane: odd heights keep their last row.
inline i64 HalfRows(i32 h) { return (static_cast<i64>(h) + 1) / 2; }

}  // namespace

i32 ApiImage_FormatId(u32 f) {
  switch (f) {
    case PIXFMT_NV21: return 1;
    case PIXFMT_NV12: return 2;
    case PIXFMT_NV21_QUARTER: return 9;
    case PIXFMT_I420: return 3;
    case PIXFMT_YV12: return 4;
    case PIXFMT_I422V: return 7;
    case PIXFMT_I422H: return 6;
    case PIXFMT_I444: return 8;
    case PIXFMT_YUYV: return 5;
    case PIXFMT_BGRA32: return 128;
    case PIXFMT_ARGB32: return 129;
    case PIXFMT_RGBA32: return 148;
    case PIXFMT_BGR24: return 130;
    case PIXFMT_RGB24: return 131;
    case PIXFMT_RGB565_BHI: return 132;
    case PIXFMT_RGB565_RHI: return 133;
    case PIXFMT_GRAY16B: return 135;
    case PIXFMT_GRAY8: return 134;
    case 0xE01: return 149;
    case 0xE81: return 150;
    default:
      if (f >= PIXFMT_BAYER16_1 && f <= 0xD0C) return static_cast<i32>(136 + (f - PIXFMT_BAYER16_1));
      return 0;
  }
}

i32 ApiImage_DefaultPitches(i32 id, i32 w, i32 alignment, i32 pitch[4]) {
  const Layout l = LayoutOf(id);
  if (l == kNone || !pitch || w < 1) return VL_UNSUPPORTED;
  for (int i = 0; i < 4; ++i) pitch[i] = 0;
  switch (l) {
    case kTwoPlane420: pitch[0] = pitch[1] = w; break;
    case kThree420:
    case kThree422H: pitch[0] = w; pitch[1] = pitch[2] = w / 2; break;
    case kThree422V:
    case kThree444: pitch[0] = pitch[1] = pitch[2] = w; break;
    case kPacked2: pitch[0] = 2 * w; break;
    case kPacked3: pitch[0] = 3 * w; break;
    case kPacked4: pitch[0] = 4 * w; break;
    case kPacked1: pitch[0] = w; break;
    default: break;
  }
  if (alignment > 1)
    for (int i = 0; i < 4; ++i) pitch[i] = (pitch[i] + alignment - 1) / alignment * alignment;
  return VL_OK;
}

i64 ApiImage_BufferSize(i32 id, i32 w, i32 h, const i32 p[4]) {
  if (!p || w < 1 || h < 1) return 0;
  const i64 H = h;
  switch (LayoutOf(id)) {
    case kTwoPlane420: return p[0] * H + p[1] * HalfRows(h);
    case kThree420:
    case kThree422V: return p[0] * H + (static_cast<i64>(p[1]) + p[2]) * HalfRows(h);
    case kThree422H:
    case kThree444: return (static_cast<i64>(p[0]) + p[1] + p[2]) * H;
    case kPacked1:
    case kPacked2:
    case kPacked3:
    case kPacked4: return p[0] * H;
    default: return 0;
  }
}

i32 ApiImage_SetPlanes(ImageFrame* f, i32 id, u8* buffer) {
  if (!f || !buffer) return VL_BAD_ARG;
  const Layout l = LayoutOf(id);
  if (l == kNone) return VL_UNSUPPORTED;
  const i64 h = f->iHeight;
  const i64 chromaRows = l == kThree422H || l == kThree444 ? h : HalfRows(f->iHeight);
  for (int i = 0; i < 4; ++i) f->pu8Plane[i] = nullptr;
  f->pu8Plane[0] = buffer;
  if (l == kTwoPlane420 || l == kThree420 || l == kThree422V || l == kThree422H || l == kThree444)
    f->pu8Plane[1] = buffer + f->iPitch[0] * h;
  if (l == kThree420 || l == kThree422V || l == kThree422H || l == kThree444)
    f->pu8Plane[2] = f->pu8Plane[1] + f->iPitch[1] * chromaRows;
  return VL_OK;
}

i64 PostFilter_MakeMaskFrame(ImageFrame* f, i32 alignment) {
  if (!f) return 0;
  const i32 id = ApiImage_FormatId(f->uPixFmt);
  i64 bytes = 0;
  if (LayoutOf(id) != kNone && f->iWidth >= 1 && f->iHeight >= 1) {
    if (f->iPitch[0] < 1) ApiImage_DefaultPitches(id, f->iWidth, alignment, f->iPitch);
    bytes = ApiImage_BufferSize(id, f->iWidth, f->iHeight, f->iPitch);
  }
  u8* buffer = bytes > 0 ? static_cast<u8*>(MMemAlloc(0, static_cast<size_t>(bytes))) : nullptr;
  if (!buffer) {
    MMemFree(0, f->pu8Plane[0]);
    f->pu8Plane[0] = nullptr;
    return 0;
  }
  ApiImage_SetPlanes(f, id, buffer);
  return bytes;
}
