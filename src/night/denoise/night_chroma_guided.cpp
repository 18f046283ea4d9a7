// Guided chroma denoiser: chroma smoothed at quarter resolution by the
// guided filter under a colour guide made from quarter luma and chroma, then
// doubled back over the chroma plane. Luma is never written.
#include <algorithm>

#include "common/vl_bands.h"
#include "night/denoise/night_denoise.h"
#include "night/night_texture.h"
#include "night/strip/night_resample.h"
#include "platform/mmem.h"
#include "refocus/disparity/guided_filter.h"

namespace {

// The clamp works on the full i32 before the cast, because the cast alone would wrap: 260 would
// become 4 instead of 255.
inline u8 Clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One band's share of the job: the pointers address whole planes owned by the caller, and rows
// picks the lines to convert. A width of n pixels reads n bytes of yq and 2n of uvq, and writes 3n
// bytes of dst per line.
struct BgrBand {
  VlRowBand rows;
  const u8* yq;
  const u8* uvq;
  i32 yPitch, uvPitch;
  u8* dst;
  i32 dstPitch, width;
};

void BgrRows(BgrBand* b) {
  for (i32 y = b->rows.first; y < b->rows.end; ++y) {
    const u8* Y = b->yq + static_cast<i64>(y) * b->yPitch;
    const u8* C = b->uvq + static_cast<i64>(y) * b->uvPitch;
    u8* d = b->dst + static_cast<i64>(y) * b->dstPitch;
    for (i32 x = 0; x < b->width; ++x) {
      // Weights are Q14 and the added 8192 rounds to nearest. With luma 100 and cr 10 the third
      // byte is (1638400 + 229870 + 8192) >> 14 = 114. Strong colours push sums below 0 or above
      // 255, hence the clamps.
      const i32 l = 16384 * Y[x];
      const i32 cr = C[2 * x] - 128, cb = C[2 * x + 1] - 128;
      d[3 * x + 0] = Clamp255((l + 29049 * cb + 8192) >> 14);
      d[3 * x + 1] = Clamp255((l - 5636 * cb - 11698 * cr + 8192) >> 14);
      d[3 * x + 2] = Clamp255((l + 22987 * cr + 8192) >> 14);
    }
  }
}

// A view that owns nothing; the pitch equals the width, so data must hold w * h packed bytes and
// outlive the frame.
ImageFrame Grey(u8* data, i32 w, i32 h) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_GRAY8;
  f.iWidth = w;
  f.iHeight = h;
  f.pu8Plane[0] = data;
  f.iPitch[0] = w;
  return f;
}

// The method on interleaved chroma c (height >> 1 rows of width & ~1 bytes,
// pitch cPitch) beside the full-size luma of out.
i32 DenoiseInterleaved(MemHandle mem, WorkerPool* pool, const ImageFrame* out, u8* c, i32 cPitch, i32 size) {
  const i32 W = out->iWidth, H = out->iHeight;
  const i32 qw = W >> 2, qh = H >> 2;
  const i32 yP = (out->iPitch[0] + 3) >> 2, uvP = (cPitch + 1) >> 1;
  const size_t nq = static_cast<size_t>(qw) * qh;
  // Yq, UVq, two channels and two results in one block; the re-interleaved
  // result in a second; the guide's pixels in a third.
  const size_t yBytes = static_cast<size_t>(yP) * qh, uvBytes = static_cast<size_t>(uvP) * qh;
  // Block order is luma, chroma pairs, channel 0, channel 1, result 0, result 1. A 64 x 64 image
  // with pitches of 64 has 16 x 16 quarter samples: yBytes 256, uvBytes 512, channels at 768 and
  // 1024, results at 1280 and 1536, 1792 bytes in all.
  u8* block = static_cast<u8*>(MMemAlloc(mem, yBytes + uvBytes + 4 * nq));
  u8* result = static_cast<u8*>(MMemAlloc(mem, uvBytes));
  u8* guidePix = static_cast<u8*>(MMemAlloc(mem, 3 * nq));
  // From here each step runs only while st is VL_OK, so a failure falls through to the frees at
  // the end.
  i32 st = (block && result && guidePix) ? VL_OK : VL_NO_MEMORY;
  u8* yq = block;
  u8* uvq = block ? block + yBytes : nullptr;
  u8* ch[2] = {uvq ? uvq + uvBytes : nullptr, uvq ? uvq + uvBytes + nq : nullptr};
  u8* res[2] = {uvq ? uvq + uvBytes + 2 * nq : nullptr, uvq ? uvq + uvBytes + 3 * nq : nullptr};
  if (st == VL_OK) st = NightImg_LumaDown4x(mem, pool, out->pu8Plane[0], yq, W, H, out->iPitch[0], qw, qh, yP);
  // Chroma is already half size, so halving it once more puts it on the same qw x qh grid as the
  // luma reduced by 4; widths here count bytes, two per sample.
  if (st == VL_OK) st = NightImg_ChromaDown2x(mem, pool, c, uvq, W & ~1, H >> 1, cPitch, 2 * qw, qh, uvP);
  ImageFrame guide{};
  guide.uPixFmt = PIXFMT_BGR24;
  guide.iWidth = qw;
  guide.iHeight = qh;
  guide.pu8Plane[0] = guidePix;
  guide.iPitch[0] = 3 * qw;
  if (st == VL_OK) st = NightChroma_GuideToBgr(pool, yq, uvq, yP, uvP, &guide);
  if (st == VL_OK) {
    // The filter takes one grey plane at a time, so the pairs are split into planes packed at qw,
    // dropping the padding that uvP may add.
    for (i32 y = 0; y < qh; ++y) {
      const u8* s = uvq + static_cast<i64>(y) * uvP;
      for (i32 x = 0; x < qw; ++x) {
        ch[0][static_cast<i64>(y) * qw + x] = s[2 * x];
        ch[1][static_cast<i64>(y) * qw + x] = s[2 * x + 1];
      }
    }
    GuidedFilterParams gp;
    GuidedFilter_Init(&gp);
    gp.radius = NightChroma_GuidedRadius(size);
    gp.eps = 65.025f;
    gp.mode = 2;
    GuidedFilter* gf = nullptr;
    st = GuidedFilter_Create(&gf, 0);
    // The guide is prepared once and serves both channels; an error in the first channel skips the
    // second.
    if (st == VL_OK) st = GuidedFilter_Prepare(gf, pool, &guide, &gp);
    for (i32 k = 0; k < 2 && st == VL_OK; ++k) {
      const ImageFrame in = Grey(ch[k], qw, qh);
      ImageFrame o = Grey(res[k], qw, qh);
      st = GuidedFilter_Apply(gf, pool, &in, &o);
    }
    if (gf) GuidedFilter_Destroy(&gf);
  }
  if (st == VL_OK) {
    for (i32 y = 0; y < qh; ++y) {
      u8* d = result + static_cast<i64>(y) * uvP;
      for (i32 x = 0; x < qw; ++x) {
        d[2 * x] = res[0][static_cast<i64>(y) * qw + x];
        d[2 * x + 1] = res[1][static_cast<i64>(y) * qw + x];
      }
    }
    // This is the first write to c, so an error in an earlier step leaves the caller's chroma as
    // it was. The width passed is 2 * qw, which keeps the unwritten bytes up to uvP out of the
    // picture.
    st = NightImg_ChromaUp2x(pool, result, qh, 2 * qw, uvP, c, H >> 1, W & ~1, cPitch);
  }
  MMemFree(mem, guidePix);
  MMemFree(mem, result);
  MMemFree(mem, block);
  return st;
}

}  // namespace

// The radius counts quarter-resolution samples: size 7 gives 4, which spans about 16 luma pixels.
i32 NightChroma_GuidedRadius(i32 size) { return (size >> 1) + 1; }

i32 NightChroma_GuideToBgr(WorkerPool* pool, const u8* yq, const u8* uvq, i32 yPitch, i32 uvPitch, ImageFrame* guide) {
  if (!yq || !uvq || !guide || !guide->pu8Plane[0]) return VL_BAD_ARG;
  if (guide->uPixFmt != PIXFMT_BGR24) return VL_BAD_ARG;
  BgrBand proto{};
  proto.yq = yq, proto.uvq = uvq, proto.yPitch = yPitch, proto.uvPitch = uvPitch;
  proto.dst = guide->pu8Plane[0], proto.dstPitch = guide->iPitch[0], proto.width = guide->iWidth;
  // Each output row depends only on the same row of yq and uvq, so bands share no written data.
  // The guide's own size sets the extent, and both inputs must cover it.
  VlBand_RunRows(pool, VlBand_Task<BgrBand, BgrRows>, proto, guide->iHeight, 8, true);
  return VL_OK;
}

i32 NightChroma_GuidedDenoise(MemHandle mem, WorkerPool* pool, ImageFrame* out, i32 size) {
  if (!out || !out->pu8Plane[0]) return VL_BAD_ARG;
  const u32 fmt = out->uPixFmt;
  const bool interleaved = fmt == PIXFMT_NV12 || fmt == PIXFMT_NV21;
  const bool planar = fmt == PIXFMT_I420 || fmt == PIXFMT_YV12;
  if (!interleaved && !planar) return VL_OK;  // no half-size chroma to work on
  if (!out->pu8Plane[1] || (planar && !out->pu8Plane[2])) return VL_OK;
  // The filter works on (quarter size / 4) samples: below that there is no
  // coarse chroma noise to take out.
  if ((out->iWidth >> 4) < 1 || (out->iHeight >> 4) < 1) return VL_OK;
  if (interleaved) return DenoiseInterleaved(mem, pool, out, out->pu8Plane[1], out->iPitch[1], size);
  // Three planes: V and U interleaved (V first, so the even byte is Cr as in
  // NV21), denoised, and split back.
  const i32 cw = out->iWidth >> 1, chh = out->iHeight >> 1;
  // Rounds the row up to a multiple of 4 bytes: width 18 gives cw 9, 18 bytes of pairs and a pitch
  // of 20. The 2 * cw bytes filled equal the W & ~1 that DenoiseInterleaved works on.
  const i32 pitch = ((2 * cw) + 3) & ~3;
  u8* tmp = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(pitch) * chh));
  if (!tmp) return VL_NO_MEMORY;
  // I420 keeps U in plane 1 and V in plane 2, YV12 the reverse; the pitches must follow the same
  // choice as the pointers.
  const u8* v = fmt == PIXFMT_I420 ? out->pu8Plane[2] : out->pu8Plane[1];
  const u8* u = fmt == PIXFMT_I420 ? out->pu8Plane[1] : out->pu8Plane[2];
  const i32 vp = fmt == PIXFMT_I420 ? out->iPitch[2] : out->iPitch[1];
  const i32 up = fmt == PIXFMT_I420 ? out->iPitch[1] : out->iPitch[2];
  for (i32 y = 0; y < chh; ++y)
    for (i32 x = 0; x < cw; ++x) {
      tmp[static_cast<i64>(y) * pitch + 2 * x] = v[static_cast<i64>(y) * vp + x];
      tmp[static_cast<i64>(y) * pitch + 2 * x + 1] = u[static_cast<i64>(y) * up + x];
    }
  const i32 st = DenoiseInterleaved(mem, pool, out, tmp, pitch, size);
  if (st == VL_OK) {
    // The plane choice must mirror the one used for reading, or the two chroma channels would come
    // back swapped.
    u8* vo = fmt == PIXFMT_I420 ? out->pu8Plane[2] : out->pu8Plane[1];
    u8* uo = fmt == PIXFMT_I420 ? out->pu8Plane[1] : out->pu8Plane[2];
    for (i32 y = 0; y < chh; ++y)
      for (i32 x = 0; x < cw; ++x) {
        vo[static_cast<i64>(y) * vp + x] = tmp[static_cast<i64>(y) * pitch + 2 * x];
        uo[static_cast<i64>(y) * up + x] = tmp[static_cast<i64>(y) * pitch + 2 * x + 1];
      }
  }
  MMemFree(mem, tmp);
  return st;
}
