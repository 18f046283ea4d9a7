// Dispatcher of the frame converters: aligns the rectangle, checks what the
// chosen converter will read and write, and runs it.
#include "hdr/hdr_convert.h"

namespace {

typedef void (*ConvertFn)(const ImageFrame*, ImageFrame*, const IntRect*);

constexpr ConvertFn k801[8] = {HdrConvert_801Down1, HdrConvert_801Down2, HdrConvert_801Down3, HdrConvert_801Down4,
                               HdrConvert_801Down5, HdrConvert_801Down6, HdrConvert_801Down7, HdrConvert_801Down8};
constexpr ConvertFn k802[8] = {HdrConvert_802Down1, HdrConvert_802Down2, HdrConvert_802Down3, HdrConvert_802Down4,
                               HdrConvert_802Down5, HdrConvert_802Down6, HdrConvert_802Down7, HdrConvert_802Down8};
constexpr ConvertFn k803[8] = {HdrConvert_803Down1, HdrConvert_803Down2, HdrConvert_803Down3, HdrConvert_803Down4,
                               HdrConvert_803Down5, HdrConvert_803Down6, HdrConvert_803Down7, HdrConvert_803Down8};
constexpr ConvertFn k501[8] = {HdrConvert_501Down1, HdrConvert_501Down2, HdrConvert_501Down3, HdrConvert_501Down4,
                               HdrConvert_501Down5, HdrConvert_501Down6, HdrConvert_501Down7, HdrConvert_501Down8};
constexpr ConvertFn k601[8] = {HdrConvert_601Down1, HdrConvert_601Down2, HdrConvert_601Down3, HdrConvert_601Down4,
                               HdrConvert_601Down5, HdrConvert_601Down6, HdrConvert_601Down7, HdrConvert_601Down8};
constexpr ConvertFn k603[8] = {HdrConvert_603Down1, HdrConvert_603Down2, HdrConvert_603Down3, HdrConvert_603Down4,
                               HdrConvert_603Down5, HdrConvert_603Down6, HdrConvert_603Down7, HdrConvert_603Down8};

bool IsBayer(u32 f) { return f >= PIXFMT_BAYER16_1 && f <= PIXFMT_BAYER16_4; }

const ConvertFn* Family(u32 f) {
  switch (f) {
    case PIXFMT_NV12:
      return k801;
    case PIXFMT_NV21:
      return k802;
    case PIXFMT_NV16:
      return k803;
    case PIXFMT_YUYV:
      return k501;
    case PIXFMT_I420:
      return k601;
    case PIXFMT_I422H:
      return k603;
    default:
      return nullptr;
  }
}

// Planes and minimal row bytes the source format is read through, for a
// frame of width w: plane count, and bytes per row of each.
int SourcePlanes(u32 f, i32 w, i32 rowBytes[3]) {
  switch (f) {
    case PIXFMT_NV12:
    case PIXFMT_NV21:
    case PIXFMT_NV16:
      rowBytes[0] = w;
      rowBytes[1] = 2 * ((w + 1) / 2);
      return 2;
    case PIXFMT_I420:
    case PIXFMT_I422H:
      rowBytes[0] = w;
      rowBytes[1] = rowBytes[2] = (w + 1) / 2;
      return 3;
    case PIXFMT_YUYV:
      rowBytes[0] = 4 * (w / 2);
      return 1;
    default:  // Bayer
      rowBytes[0] = 2 * w;
      return 1;
  }
}

}  // namespace

i32 HdrConvert_ToWorkFormat(const ImageFrame* src, ImageFrame* dst, const IntRect* rect, i32 factor,
                            HdrBayerGains* gains) {
  if (!src) return VL_BAD_ARG;
  IntRect r = rect ? *rect : IntRect{0, 0, src->iWidth - 1, src->iHeight - 1};
  if (factor < 1) return VL_BAD_ARG;
  // Align the size to multiples of 2k, keeping the top-left corner; a side
  // shorter than 2k becomes empty.
  const i32 k2 = 2 * factor;
  const i64 w = static_cast<i64>(r.right) - r.left + 1, h = static_cast<i64>(r.bottom) - r.top + 1;
  const i64 aw = w > 0 ? k2 * (w / k2) : 0, ah = h > 0 ? k2 * (h / k2) : 0;
  r.right = static_cast<i32>(r.left + aw - 1);
  r.bottom = static_cast<i32>(r.top + ah - 1);

  const u32 fmt = src->uPixFmt;
  const bool bayer = IsBayer(fmt);
  const ConvertFn* fam = Family(fmt);
  if ((!fam && !bayer) || factor > 8 || (bayer && factor != 8)) return VL_UNSUPPORTED;
  if (!dst || (bayer && !gains)) return VL_BAD_ARG;

  // What the converter reads: the aligned rectangle inside the frame, and
  // every plane and pitch the format uses; what it writes: outW bytes of outH
  // rows of three planes.
  if (aw > 0 && ah > 0) {
    if (r.left < 0 || r.top < 0 || r.right >= src->iWidth || r.bottom >= src->iHeight) return VL_BAD_ARG;
    if (fmt == PIXFMT_YUYV && (r.left & 1)) return VL_BAD_ARG;
    i32 rowBytes[3];
    const int planes = SourcePlanes(fmt, src->iWidth, rowBytes);
    for (int p = 0; p < planes; ++p) {
      if (!src->pu8Plane[p] || src->iPitch[p] < rowBytes[p]) return VL_BAD_ARG;
    }
  }
  const i32 outW = static_cast<i32>(aw / factor), outH = static_cast<i32>(ah / factor);
  if (dst->iWidth != outW || dst->iHeight < outH) return VL_BAD_ARG;
  if (outW > 0 && outH > 0) {
    for (int p = 0; p < 3; ++p) {
      if (!dst->pu8Plane[p] || dst->iPitch[p] < outW) return VL_BAD_ARG;
    }
  }

  if (bayer) return HdrConvert_BayerDown8Run(src, dst, &r, gains);
  if (outW > 0 && outH > 0) fam[factor - 1](src, dst, &r);
  return VL_OK;
}
