/*
 * Three pieces without shared state: each works only from its arguments, so the order of calls
 * does not matter. The curve builder and the histogram scan are pure integer arithmetic, with
 * running sums and products kept in 64 bits. The fallback either crops the reference straight into
 * the output by row copies or, for an output larger in either direction, goes through a temporary
 * canvas that is freed before the resize status is returned.
 */
#include "hdrpipe/hdr_process_util.h"

#include <string.h>

#include "hdr/hdr_cropresize.h"
#include "hdr/hdr_image.h"

namespace {

inline u8 Sat(i64 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline u8* Row(const ImageFrame* f, int plane, i32 y) {
  return f->pu8Plane[plane] + static_cast<ptrdiff_t>(y) * f->iPitch[plane];
}

void FillPlanes(ImageFrame* f, u8 luma, u8 chroma) {
  for (i32 y = 0; y < f->iHeight; ++y) memset(Row(f, 0, y), luma, static_cast<size_t>(f->iWidth));
  for (i32 y = 0; y < f->iHeight / 2; ++y) memset(Row(f, 1, y), chroma, static_cast<size_t>(f->iWidth));
}

}  // namespace

extern "C" {

void HdrProcess_SaturationCurve(u8 curve[4096], i64 p) {
  curve[0] = 0;
  curve[2048] = 128;
  curve[1024] = Sat((1032 - (1024 * p) / 100) >> 4);
  curve[3072] = Sat((3079 + (1024 * p) / 100) >> 4);
  // Fills the four quarters between the fixed entries 0, 1024, 2048 and 3072. With p = 20 and i =
  // 512, d is 102, so entry 2560 becomes 2670 >> 4 = 166 instead of 160.
  for (i64 i = 1; i <= 1023; ++i) {
    const i64 d = (p * i) / 100;
    curve[i] = Sat((i + 8 - d) >> 4);
    curve[2048 - i] = Sat((2056 - i - d) >> 4);
    curve[2048 + i] = Sat((2056 + i + d) >> 4);
    curve[4096 - i] = Sat((4103 - i + d) >> 4);
  }
}

i32 HdrProcess_DarkHighLevel(const u32 refHist[256], const u32 darkHist[256]) {
  u64 s = 0;
  for (int b = 240; b < 256; ++b) s += refHist[b];
  u64 acc = 0;
  for (int b = 255; b >= 0; --b) {
    acc += darkHist[b];
    // Strictly greater, so with s = 0 the highest occupied dark bin is returned.
    if (acc > s) return b;
  }
  return 0;
}

i32 HdrProcess_WriteFallback(MemHandle mem, const ImageFrame* ref, ImageFrame* out) {
  if (!ref || !out) return 2;
  if (ref->uPixFmt != HDR_FMT_NV21 || out->uPixFmt != HDR_FMT_NV21) return 3;
  const i32 W = out->iWidth, H = out->iHeight, w = ref->iWidth, h = ref->iHeight;
  if (H <= h && W <= w) {
    const i32 top = (h - H) / 2, left = ((w - W) / 2) & ~1;
    for (i32 y = 0; y < H; ++y) memcpy(Row(out, 0, y), Row(ref, 0, top + y) + left, static_cast<size_t>(W));
    for (i32 y = 0; y < H / 2; ++y) memcpy(Row(out, 1, y), Row(ref, 1, top / 2 + y) + left, static_cast<size_t>(W));
    return 0;
  }
  // The largest centred region of the output's aspect ratio.
  i32 rw, rh;
  // Compares the aspect ratios by cross-multiplying in 64 bits. A 4000 x 3000 reference and an
  // 8000 x 4500 output give 18M < 24M, hence a 4000 x 2250 region.
  if (static_cast<i64>(w) * H < static_cast<i64>(h) * W) {
    rw = w;
    rh = static_cast<i32>(static_cast<i64>(w) * H / W);
  } else {
    rh = h;
    rw = static_cast<i32>(static_cast<i64>(h) * W / H);
  }
  rw &= ~1;
  rh &= ~1;
  ImageFrame* canvas = nullptr;
  if (HdrImage_Create(&canvas, W, H, HDR_FMT_NV21, mem) != HDRIMG_OK) return 4;
  FillPlanes(canvas, 0, 128);
  // Even offsets keep the chroma rows and pairs of both frames aligned.
  const i32 sx = ((w - rw) / 2) & ~1, sy = ((h - rh) / 2) & ~1;
  const i32 ox = ((W - rw) / 2) & ~1, oy = ((H - rh) / 2) & ~1;
  const IntRect from{sx, sy, sx + rw, sy + rh}, to{ox, oy, ox + rw, oy + rh};
  HdrImage_CopyRect(canvas, &to, ref, &from);
  FillPlanes(out, 128, 128);
  IntRect crop = to;
  const i32 rc = HdrImage_CropResizeThreaded(mem, canvas, out, &crop);
  HdrImage_Free(&canvas, mem);
  return rc;
}

}  // extern "C"
