// FaceMaskImage allocation, copy and conversion between formats.
#include "facemask/fm_image.h"

#include <climits>

#include "facemask/fm_convert.h"
#include "platform/mmem.h"

namespace {

// Nothing is checked here: p must be a plane the format has and y a row inside it.
inline u8* RowOf(const FaceMaskImage* im, int p, i64 y) {
  return im->pu8Plane[p] + static_cast<ptrdiff_t>(y) * im->iPitch[p];
}

// Pitches as the kernels take them.
struct Pitches {
  u32 v[3];
  // Copies three pitches whatever the plane count. It is built after PlanesReady has passed, so
  // the pitches of the planes in use are not negative when cast.
  explicit Pitches(const FaceMaskImage* im) {
    for (int p = 0; p < 3; ++p) v[p] = static_cast<u32>(im->iPitch[p]);
  }
};

// 4:2:0 two-plane (48, 49) to YUYV or YUV 4:4:4: whole 2 x 2 blocks.
void Sp420ToPacked(const FaceMaskImage* s, FaceMaskImage* d, bool uFirst, bool yuyv) {
  const i32 w = s->iWidth, h = s->iHeight;
  for (i32 r = 0; r < h / 2; ++r) {
    const u8* c = RowOf(s, 1, r);
    for (int k = 0; k < 2; ++k) {
      const u8* y = RowOf(s, 0, 2 * r + k);
      u8* o = RowOf(d, 0, 2 * r + k);
      for (i32 q = 0; q < w / 2; ++q) {
        const u8 U = uFirst ? c[2 * q] : c[2 * q + 1], V = uFirst ? c[2 * q + 1] : c[2 * q];
        if (yuyv) {
          o[4 * q] = y[2 * q];
          o[4 * q + 1] = U;
          o[4 * q + 2] = y[2 * q + 1];
          o[4 * q + 3] = V;
        } else {
          for (int e = 0; e < 2; ++e) {
            o[6 * q + 3 * e] = y[2 * q + e];
            o[6 * q + 3 * e + 1] = U;
            o[6 * q + 3 * e + 2] = V;
          }
        }
      }
    }
  }
}

}  // namespace

// Pitches are row bytes rounded up to a multiple of 4. Entries past the plane count are not
// written, so callers read the first n or preset the arrays. Some callers pass a 0 x 0 size just
// to get the plane count.
i32 FaceMaskImage_Layout(i64 format, i64 w, i64 h, i64 pitch[3], i64 rows[3]) {
  switch (format) {
    case FM_FMT_BGR:
    case FM_FMT_YUV444:
      // (w + 1) * 3 equals 3w + 3, so clearing the low two bits rounds 3w up: a width of 5 gives
      // 18 & ~3 = 16 for 15 bytes.
      pitch[0] = ((w + 1) * 3) & ~3LL;
      rows[0] = h;
      return 1;
    case FM_FMT_YUYV:
      pitch[0] = (2 * w + 3) & ~3LL;
      rows[0] = h;
      return 1;
    case FM_FMT_NV21:
    case FM_FMT_NV12:
      pitch[0] = (w + 3) & ~3LL;
      rows[0] = h;
      pitch[1] = (2 * (w / 2) + 3) & ~3LL;
      rows[1] = h / 2;
      return 2;
    case FM_FMT_NV16:
      pitch[0] = (w + 3) & ~3LL;
      rows[0] = h;
      pitch[1] = (2 * (w / 2) + 3) & ~3LL;
      rows[1] = h;
      return 2;
    case FM_FMT_I420:
    case FM_FMT_I422:
      pitch[0] = (w + 3) & ~3LL;
      rows[0] = h;
      pitch[1] = pitch[2] = (w / 2 + 3) & ~3LL;
      rows[1] = rows[2] = format == FM_FMT_I420 ? h / 2 : h;
      return 3;
    default:
      return 0;
  }
}

// Compares with the bytes a row needs, not with the pitch Layout would choose, so buffers with
// tighter or wider rows also pass. An empty image of a known format is ready even with null
// planes; an unknown format is not, because n is 0.
bool FaceMaskImage_PlanesReady(const FaceMaskImage* img) {
  if (!img) return false;
  const i64 w = img->iWidth, h = img->iHeight;
  if (w < 0 || h < 0) return false;
  i64 pitch[3], rows[3], need[3] = {0, 0, 0};
  const i32 n = FaceMaskImage_Layout(img->lFormat, w, h, pitch, rows);
  switch (img->lFormat) {
    case FM_FMT_BGR:
    case FM_FMT_YUV444:
      need[0] = 3 * w;
      break;
    case FM_FMT_YUYV:
      // YUYV stores whole pairs, so a width of 5 needs three pairs, 12 bytes.
      need[0] = 4 * ((w + 1) / 2);
      break;
    case FM_FMT_NV21:
    case FM_FMT_NV12:
    case FM_FMT_NV16:
      need[0] = w;
      need[1] = 2 * (w / 2);
      break;
    default:
      need[0] = w;
      need[1] = need[2] = w / 2;
      break;
  }
  for (i32 p = 0; p < n; ++p) {
    // A plane with no rows or no bytes is not required, such as the chroma of a one-row 4:2:0
    // image.
    if (rows[p] <= 0 || need[p] <= 0) continue;
    if (!img->pu8Plane[p] || img->iPitch[p] < need[p]) return false;
  }
  return n > 0;
}

// The header is rewritten without releasing planes it held, so a used image must be freed first. A
// zero or negative size within the limits gives null planes and FM_OK.
i64 FaceMaskImage_Alloc(MemHandle mem, FaceMaskImage* img, i64 format, i64 width, i64 height) {
  if (!img) return FM_ERR_NULL;
  img->lFormat = format;
  // With width at most INT32_MAX / 4, the widest pitch, about 3w, still fits the 32-bit iPitch.
  if (width > INT32_MAX / 4 || height > INT32_MAX || width < INT32_MIN / 4 || height < INT32_MIN) return FM_ERR_ARG;
  img->iWidth = static_cast<i32>(width);
  img->iHeight = static_cast<i32>(height);
  // All planes are nulled before the first allocation, so after a failure on a later plane
  // FaceMaskImage_Free releases just the ones taken.
  for (int p = 0; p < 4; ++p) {
    img->pu8Plane[p] = nullptr;
    img->iPitch[p] = 0;
  }
  i64 pitch[3] = {0, 0, 0}, rows[3] = {0, 0, 0};
  const i32 n = FaceMaskImage_Layout(format, width, height, pitch, rows);
  if (n == 0) return FM_ERR_FORMAT;
  for (i32 p = 0; p < n; ++p) img->iPitch[p] = static_cast<i32>(pitch[p]);
  for (i32 p = 0; p < n; ++p) {
    if (pitch[p] <= 0 || rows[p] <= 0) continue;
    const size_t bytes = static_cast<size_t>(pitch[p]) * static_cast<size_t>(rows[p]);
    img->pu8Plane[p] = static_cast<u8*>(MMemAlloc(mem, bytes));
    if (!img->pu8Plane[p]) return FM_ERR_NO_MEMORY;
    // Bytes that later writers skip therefore read as 0, such as the last half pair of a resampled
    // YUYV image with an odd width.
    if (n == 1) MMemSet(img->pu8Plane[p], 0, bytes);
  }
  return FM_OK;
}

void FaceMaskImage_Free(MemHandle mem, FaceMaskImage* img) {
  if (!img) return;
  i64 pitch[3], rows[3];
  // The plane count comes from lFormat, so that must still be the format used for the allocation;
  // with a format of fewer planes the rest would not be freed.
  const i32 n = FaceMaskImage_Layout(img->lFormat, 0, 0, pitch, rows);
  for (i32 p = 0; p < n; ++p) {
    if (img->pu8Plane[p]) MMemFree(mem, img->pu8Plane[p]);
    img->pu8Plane[p] = nullptr;
  }
}

i64 FaceMaskImage_Copy(const FaceMaskImage* src, FaceMaskImage* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  if (src->lFormat != dst->lFormat) return FM_ERR_FORMAT;
  i64 pitch[3], rows[3];
  const i32 n = FaceMaskImage_Layout(src->lFormat, src->iWidth, src->iHeight, pitch, rows);
  if (n == 0) return FM_OK;
  if (src->iWidth != dst->iWidth || src->iHeight != dst->iHeight) return FM_ERR_ARG;
  for (i32 p = 0; p < n; ++p) {
    if (rows[p] <= 0 || src->iPitch[p] <= 0) continue;
    // All planes are checked before the first byte moves, so a refused copy leaves dst untouched.
    // Rows are copied with src's full pitch, padding included, which is why dst's pitch may not be
    // smaller.
    if (!src->pu8Plane[p] || !dst->pu8Plane[p] || dst->iPitch[p] < src->iPitch[p]) return FM_ERR_ARG;
  }
  for (i32 p = 0; p < n; ++p) {
    if (rows[p] <= 0 || src->iPitch[p] <= 0) continue;
    if (dst->iPitch[p] == src->iPitch[p]) {
      MMemCpy(dst->pu8Plane[p], src->pu8Plane[p], static_cast<size_t>(src->iPitch[p]) * rows[p]);
    } else {
      for (i64 y = 0; y < rows[p]; ++y) MMemCpy(RowOf(dst, p, y), RowOf(src, p, y), static_cast<size_t>(src->iPitch[p]));
    }
  }
  return FM_OK;
}

i64 FaceMaskImage_Convert(const FaceMaskImage* src, FaceMaskImage* dst) {
  if (!src || !dst) return FM_ERR_NULL;
  if (src->iWidth != dst->iWidth || src->iHeight != dst->iHeight) return FM_ERR_ARG;
  if (src->lFormat == dst->lFormat) return FaceMaskImage_Copy(src, dst);
  const i32 w = src->iWidth, h = src->iHeight;
  if (w <= 0 || h <= 0) return FM_OK;
  i64 lp[3], lr[3];
  // Unknown formats are sorted out before the plane check, where PlanesReady would turn them into
  // FM_ERR_ARG.
  if (FaceMaskImage_Layout(src->lFormat, 0, 0, lp, lr) == 0 || FaceMaskImage_Layout(dst->lFormat, 0, 0, lp, lr) == 0) {
    return FM_OK;  // no such pair
  }
  if (!FaceMaskImage_PlanesReady(src) || !FaceMaskImage_PlanesReady(dst)) return FM_ERR_ARG;
  const u32 uw = static_cast<u32>(w), uh = static_cast<u32>(h);
  const i64 from = src->lFormat, to = dst->lFormat;
  const Pitches sp(src);
  if (from == FM_FMT_NV21 && to == FM_FMT_BGR) {
    const u8* planes[2] = {src->pu8Plane[0], src->pu8Plane[1]};
    FmCvt_Nv21ToBgr(planes, sp.v, dst->pu8Plane[0], static_cast<u32>(dst->iPitch[0]), uw, uh);
  } else if ((from == FM_FMT_NV21 || from == FM_FMT_NV12) && (to == FM_FMT_YUYV || to == FM_FMT_YUV444)) {
    Sp420ToPacked(src, dst, from == FM_FMT_NV12, to == FM_FMT_YUYV);
  } else if (from == FM_FMT_I420 && to == FM_FMT_YUYV) {
    for (i32 r = 0; r < h / 2; ++r) {
      const u8* U = RowOf(src, 1, r);
      const u8* V = RowOf(src, 2, r);
      for (int k = 0; k < 2; ++k) {
        const u8* y = RowOf(src, 0, 2 * r + k);
        u8* o = RowOf(dst, 0, 2 * r + k);
        for (i32 q = 0; q < w / 2; ++q) {
          o[4 * q] = y[2 * q];
          o[4 * q + 1] = U[q];
          o[4 * q + 2] = y[2 * q + 1];
          o[4 * q + 3] = V[q];
        }
      }
    }
  } else if ((from == FM_FMT_NV16 || from == FM_FMT_I422) && to == FM_FMT_YUYV) {
    for (i32 r = 0; r < h; ++r) {
      const u8* y = RowOf(src, 0, r);
      const u8* a = RowOf(src, 1, r);
      // A null b marks NV16, whose U and V alternate in plane 1; for I422 they come from planes 1
      // and 2. Chroma has full height here, so each row reads its own.
      const u8* b = from == FM_FMT_I422 ? RowOf(src, 2, r) : nullptr;
      u8* o = RowOf(dst, 0, r);
      for (i32 q = 0; q < w / 2; ++q) {
        o[4 * q] = y[2 * q];
        o[4 * q + 1] = b ? a[q] : a[2 * q];
        o[4 * q + 2] = y[2 * q + 1];
        o[4 * q + 3] = b ? b[q] : a[2 * q + 1];
      }
    }
  } else if (from == FM_FMT_YUV444 && to == FM_FMT_BGR) {
    FmCvt_Yuv444ToBgr(src->pu8Plane[0], sp.v[0], dst->pu8Plane[0], dst->iPitch[0], uw, uh);
  } else if (from == FM_FMT_YUV444 && to == FM_FMT_YUYV) {
    for (i32 r = 0; r < h; ++r) {
      const u8* s = RowOf(src, 0, r);
      u8* o = RowOf(dst, 0, r);
      // Six source bytes hold two pixels; the second one's U and V, at 6q + 4 and 6q + 5, are
      // dropped.
      for (i32 q = 0; q < w / 2; ++q) {
        o[4 * q] = s[6 * q];
        o[4 * q + 1] = s[6 * q + 1];
        o[4 * q + 2] = s[6 * q + 3];
        o[4 * q + 3] = s[6 * q + 2];
      }
    }
  } else if (from == FM_FMT_YUYV && to == FM_FMT_BGR) {
    FmCvt_YuyvToBgr(src->pu8Plane[0], sp.v[0], dst->pu8Plane[0], dst->iPitch[0], uw, uh);
  } else if (from == FM_FMT_YUYV && to == FM_FMT_YUV444) {
    for (i32 r = 0; r < h; ++r) {
      const u8* s = RowOf(src, 0, r);
      u8* o = RowOf(dst, 0, r);
      for (i32 q = 0; q < w / 2; ++q) {
        for (int e = 0; e < 2; ++e) {
          o[6 * q + 3 * e] = s[4 * q + 2 * e];
          o[6 * q + 3 * e + 1] = s[4 * q + 1];
          o[6 * q + 3 * e + 2] = s[4 * q + 3];
        }
      }
    }
  } else if (from == FM_FMT_BGR && to == FM_FMT_YUV444) {
    FmCvt_BgrToYuv444(src->pu8Plane[0], sp.v[0], dst->pu8Plane[0], dst->iPitch[0], uw, uh);
  } else if (from == FM_FMT_BGR && to == FM_FMT_YUYV) {
    FmCvt_BgrToYuyv(src->pu8Plane[0], sp.v[0], dst->pu8Plane[0], dst->iPitch[0], uw, uh);
  } else if (from == FM_FMT_BGR && to == FM_FMT_NV21) {
    u8* const planes[2] = {dst->pu8Plane[0], dst->pu8Plane[1]};
    const Pitches dp(dst);
    FmCvt_BgrToNv21(src->pu8Plane[0], sp.v[0], planes, dp.v, uw, uh);
  }
  return FM_OK;
}

i64 FmRegion_Alloc(MemHandle mem, FmRegion* r, const IntRect* rect) {
  if (!r || !rect) return FM_ERR_NULL;
  // The differences are taken in 64 bits, so 32-bit edges that lie far apart cannot overflow.
  const i64 w = static_cast<i64>(rect->right) - rect->left, h = static_cast<i64>(rect->bottom) - rect->top;
  r->lWidth = w > 0 ? w : 0;
  r->lHeight = h > 0 ? h : 0;
  r->lPitch = (r->lWidth + 3) / 4 * 4;
  r->pu8Data = nullptr;
  // The rectangle is stored as given, also when inverted. Its size then differs from the clipped
  // lWidth or lHeight, and FaceMaskImage_RegionIo refuses the region.
  r->rcRegion = *rect;
  if (r->lWidth > 0 && r->lHeight > 0) {
    r->pu8Data = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(r->lPitch * r->lHeight)));
    if (!r->pu8Data) return FM_ERR_NO_MEMORY;
  }
  return FM_OK;
}

void FmRegion_Free(MemHandle mem, FmRegion* r) {
  if (!r) return;
  if (r->pu8Data) MMemFree(mem, r->pu8Data);
  r->pu8Data = nullptr;
  r->lWidth = r->lHeight = r->lPitch = 0;
}

i64 FaceMaskImage_RegionIo(FaceMaskImage* img, FmRegion* r, i64 plane, i64 toRegion) {
  if (!img || !r) return FM_ERR_NULL;
  if (img->lFormat != FM_FMT_NV21 && img->lFormat != FM_FMT_NV12) return FM_OK;
  if (plane > 2 || plane < 0) return FM_ERR_ARG;
  const IntRect& rc = r->rcRegion;
  // The rectangle counts samples of the chosen plane: for a 640 x 480 image, planes 1 and 2 span
  // 320 x 240.
  const i64 pw = plane == 0 ? img->iWidth : img->iWidth / 2, ph = plane == 0 ? img->iHeight : img->iHeight / 2;
  if (r->lWidth != static_cast<i64>(rc.right) - rc.left || r->lHeight != static_cast<i64>(rc.bottom) - rc.top) {
    return FM_ERR_EMPTY_REGION;
  }
  if (rc.left < 0 || rc.top < 0 || rc.right < 0 || rc.bottom < 0 || rc.left >= pw || rc.top >= ph || rc.right > pw ||
      rc.bottom > ph) {
    return FM_ERR_EMPTY_REGION;
  }
  if (r->lWidth > 0 && r->lHeight > 0 && !r->pu8Data) return FM_ERR_NULL;
  const int p = plane == 0 ? 0 : 1;
  // Chroma bytes of one kind sit two apart: sample 3 of plane 2 is byte 3 * 2 + 1 = 7. Planes 1
  // and 2 therefore mean V and U for NV21, but U and V for NV12.
  const i64 step = plane == 0 ? 1 : 2, off = plane == 2 ? 1 : 0;
  for (i64 y = 0; y < r->lHeight; ++y) {
    u8* im = RowOf(img, p, rc.top + y) + (rc.left * step + off);
    u8* rg = r->pu8Data + y * r->lPitch;
    for (i64 x = 0; x < r->lWidth; ++x) {
      if (toRegion) {
        rg[x] = im[x * step];
      } else {
        im[x * step] = rg[x];
      }
    }
  }
  return FM_OK;
}
