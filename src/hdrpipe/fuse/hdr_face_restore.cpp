// Face region pass: the bright frame's own luma back into the faces of the
// tone-mapped guide.
#include <algorithm>
#include <cmath>

#include "hdr/hdr_morph.h"
#include "hdrpipe/fuse/hdr_blend.h"
#include "hdrpipe/fuse/hdr_fuse_util.h"
#include "hdrpipe/fuse/hdr_fusion_passes.h"

using hdrfuse::Row16;
using hdrfuse::Row8;

namespace {

// lift[j] = 255 - round(255 f((255 - j) / 256)) with f the Rec. 709 style
// transfer x^1.14 and its linear foot below 0.018 (0.018^0.14 joins them).
void LiftTable(u8 lift[256]) {
  for (i32 i = 0; i < 256; ++i) {
    const double x = i / 256.0;
    const double f = x <= 0.018 ? 0.5698206066005994 * x : std::pow(x, 1.14);
    const i32 v = static_cast<i32>(std::trunc(255.0 * f + 0.5));
    lift[255 - i] = static_cast<u8>(v <= 255 ? 255 - v : 0);
  }
}

// wb = 256 - wa where wa > 0, else 255.
void Complement(ImageFrame* WB, const ImageFrame* WA) {
  for (i32 y = 0; y < WB->iHeight; ++y) {
    const u8* a = Row8(WA, y);
    u8* b = Row8(WB, y);
    for (i32 x = 0; x < WB->iWidth; ++x) b[x] = static_cast<u8>(a[x] > 0 ? 256 - a[x] : 255);
  }
}

i32 Blend(MemHandle mem, ImageFrame* A, const ImageFrame* Bimg, ImageFrame* WA, ImageFrame* WB, ImageFrame* R,
          i32 levels, ImageFrame* out) {
  u8* bPlane[1] = {Bimg->pu8Plane[0]};
  i32 bPitch[1] = {Bimg->iPitch[0]};
  i16* rPlane[1] = {Row16(R, 0)};
  i32 rPitch[1] = {R->iPitch[0]};
  const i32 rc =
      HdrPyramid_BlendTwo(mem, A, bPlane, bPitch, WA->pu8Plane, WA->iPitch, WB->pu8Plane, WB->iPitch, rPlane, rPitch, levels);
  if (rc != VL_OK) return rc;
  HdrPlane_ToU8(Row16(R, 0), R->iWidth, R->iHeight, R->iPitch[0] / 2, out->pu8Plane[0], out->iPitch[0]);
  return VL_OK;
}

}  // namespace

i32 HdrFace_RestoreRegions(MemHandle mem, HdrContext* ctx) {
  if (!ctx) return VL_BAD_ARG;
  const i32 B = ctx->brightIndex;
  if (B < 0 || B > 1 || !ctx->workImage[B]) return VL_BAD_ARG;
  ImageFrame* bright = ctx->workImage[B];
  const i32 W0 = bright->iWidth, H0 = bright->iHeight;
  hdrfuse::WorkImages work(mem);
  ImageFrame* R = work.Create(W0, H0, HDR_FMT_GRAY16);
  ImageFrame* WA = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* WB = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* MK = work.Create(W0, H0, HDR_FMT_GRAY8);
  ImageFrame* L = work.Create(W0, H0, HDR_FMT_GRAY8);
  if (!R || !WA || !WB || !MK || !L) return VL_NO_MEMORY;
  if (ctx->faceInfo.count < 1) return VL_OK;
  using hdrfuse::Fits;
  if (!Fits(ctx->faceMaskA, W0, H0) || !Fits(ctx->faceMaskB, W0, H0) || !Fits(ctx->darkPreferMask, W0, H0) ||
      !Fits(ctx->brightPreferMask, W0, H0) || !Fits(ctx->toneOutput, W0, H0))
    return VL_BAD_ARG;

  u8 lift[256];
  LiftTable(lift);
  for (i32 y = 0; y < H0; ++y) {
    const u8* s = Row8(bright, y);
    u8* l = Row8(L, y);
    for (i32 x = 0; x < W0; ++x) l[x] = lift[s[x]];
  }

  // Base: the bright luma inside the faces eroded by 32, the lifted luma
  // around them.
  hdrfuse::CopyPlane8(MK, ctx->faceMaskB);
  HdrMask_Erode(MK->pu8Plane[0], MK->iPitch[0], W0, H0, 32);
  hdrfuse::CopyPlane8(WA, MK);
  Complement(WB, WA);
  i32 rc = Blend(mem, bright, L, WA, WB, R, 6, L);
  if (rc != VL_OK) return rc;

  // Face weight: faceMaskA without the 16-pixel inner rim of faceMaskB,
  // never where the dark frame must be used, and the kept bright ghost
  // regions when they hold clipped cells.
  hdrfuse::CopyPlane8(MK, ctx->faceMaskB);
  HdrMask_Erode(MK->pu8Plane[0], MK->iPitch[0], W0, H0, 16);
  for (i32 y = 0; y < H0; ++y) {
    u8* mk = Row8(MK, y);
    const u8* fa = Row8(ctx->faceMaskA, y);
    const u8* fb = Row8(ctx->faceMaskB, y);
    const u8* dp = Row8(ctx->darkPreferMask, y);
    const u8* bp = Row8(ctx->brightPreferMask, y);
    for (i32 x = 0; x < W0; ++x) {
      u8 m = (fb[x] == 0 || mk[x] != 0) ? fa[x] : 0;
      if (dp[x]) m = 0;
      if (ctx->highlightGhostFlag == 1 && bp[x]) m = 255;
      mk[x] = m;
    }
  }
  // Fade the weight out over base luma 200..232.
  for (i32 y = 0; y < H0; ++y) {
    const u8* t = Row8(L, y);
    const u8* mk = Row8(MK, y);
    u8* wa = Row8(WA, y);
    for (i32 x = 0; x < W0; ++x) {
      const i32 k = t[x] < 200 ? 32 : (t[x] <= 232 ? 232 - t[x] : 0);
      wa[x] = static_cast<u8>((k * mk[x] + 16) >> 5);
    }
  }
  Complement(WB, WA);
  ImageFrame toneY = *ctx->toneOutput;
  toneY.uPixFmt = HDR_FMT_GRAY8;
  return Blend(mem, L, &toneY, WA, WB, R, 4, &toneY);
}
