// Three-plane chroma fusion of the front end.
#include <initializer_list>
#include <cstring>

#include "hdrfront/blend/hdr_blend.h"
#include "hdrfront/tone/hdr_tone_luma.h"

namespace {

// Fuses chroma planes 1 and 2 of three frames into the output image, then records how far the
// result lies from each frame. Validation comes before the first write; then the differences are
// zeroed, T's chroma is rescaled, both planes are blended and the differences are taken. S must go
// first, because output mode 4 rewrites the fused chroma that the T and R differences then read.
// Weighted scales by e / 128 with a flooring shift up to 128 and passes larger weights through
// unscaled: d = -3, e = 64 gives -2.
inline i32 Weighted(i32 d, i32 e) { return e <= 128 ? (d * e) >> 7 : d; }

}  // namespace

i32 HdrFront_FuseChroma(MemHandle mem, HdrFrontContext* ctx) {
  if (!ctx || !ctx->pWorkYuv) return VL_BAD_ARG;
  HdrToneFields& t = ctx->stTone;
  ImageFrame* O = ctx->pWorkYuv;
  const i32 W = O->iWidth, H = O->iHeight, P = O->iPitch[0];
  const i32 R = ctx->iRefIdx, S = t.iSecondIdx, Tt = t.iThirdIdx;
  for (i32 k : {R, S, Tt})
    if (k < 0 || k > 2 || !ctx->apWorkFrame[k] || !ctx->apWorkCopy[k]) return VL_BAD_ARG;
  const ImageFrame* fr = ctx->apWorkFrame[R];
  const ImageFrame* fs = ctx->apWorkFrame[S];
  const ImageFrame* ft = ctx->apWorkFrame[Tt];
  ImageFrame* wr = ctx->apWorkCopy[R];
  ImageFrame* wt = ctx->apWorkCopy[Tt];
  for (int k = 0; k < 6; ++k)
    if (!t.api16ChromaDiff[k]) return VL_BAD_ARG;
  for (int k = 0; k < 3; ++k)
    if (!t.apu8BlendWeight[k] || !t.api16ExpWeight[k]) return VL_BAD_ARG;
  if (!O->pu8Plane[0] || !O->pu8Plane[1] || !O->pu8Plane[2]) return VL_BAD_ARG;
  const bool mode4 = t.iOutputMode == 4;
  const u8* M = ctx->pFaceMask ? ctx->pFaceMask->pu8Plane[0] : nullptr;
  if (mode4 && !M) return VL_BAD_ARG;

  for (int k = 0; k < 6; ++k) std::memset(t.api16ChromaDiff[k], 0, (size_t)W * H * sizeof(i16));
  for (int p = 1; p <= 2; ++p) std::memcpy(wr->pu8Plane[p], fr->pu8Plane[p], (size_t)H * P);
  // Reads O's plane 0, so the output luma must be finished before this function is called.
  HdrFront_RunRowJobs8(wt->pu8Plane[1], wt->pu8Plane[2], ft->pu8Plane[0], O->pu8Plane[0], W, H, P);
  const i32 cut = mode4 ? (t.iToneCounter < 1 ? 10 : 2) : 0;
  for (int p = 1; p <= 2; ++p) {
    // The weights go by blend order (T, R, S), whereas api16ExpWeight is indexed by frame number.
    const i32 rc = HdrPyramid_Blend(mem, wt->pu8Plane[p], fr->pu8Plane[p], fs->pu8Plane[p], O->pu8Plane[p], W, H, P,
                                    t.apu8BlendWeight[0], t.apu8BlendWeight[1], t.apu8BlendWeight[2], P, cut);
    if (rc != 0) return VL_NO_MEMORY;
  }
  u8* ou = O->pu8Plane[1];
  u8* ov = O->pu8Plane[2];
  // Differences against S (planes 0, 1 of the six).
  const i16* eS = t.api16ExpWeight[S];
  const i32 mp = ctx->pFaceMask && ctx->pFaceMask->iPitch[0] > 0 ? ctx->pFaceMask->iPitch[0] : P;
  for (i32 y = 0; y < H; ++y)
    for (i32 x = 0; x < W; ++x) {
      // Two offsets are needed: image planes step by pitch P, difference planes are packed at W.
      const size_t o = (size_t)y * P + x, d = (size_t)y * W + x;
      const i32 su = fs->pu8Plane[1][o], sv = fs->pu8Plane[2][o];
      const i32 du = ou[o] - su, dv = ov[o] - sv;
      if (mode4) {
        const i32 m = M[(size_t)y * mp + x];
        if (m == 0) {
          t.api16ChromaDiff[0][d] = (i16)du;
          t.api16ChromaDiff[1][d] = (i16)dv;
          continue;
        }
        auto shrink = [](i32 v) { return v > 4 ? v - 4 : (v < -4 ? v + 4 : 0); };
        // Mixes the plain and the shrunken difference by mask value with rounding: du = 10, m =
        // 128 gives (1280 + 768 + 128) >> 8 = 8.
        const i32 su2 = ((256 - m) * du + m * shrink(du) + 128) >> 8;
        const i32 sv2 = ((256 - m) * dv + m * shrink(dv) + 128) >> 8;
        t.api16ChromaDiff[0][d] = (i16)su2;
        t.api16ChromaDiff[1][d] = (i16)sv2;
        // No clamp is needed: the new difference lies between du and 0, so the sum stays between
        // S's sample and the blended one.
        ou[o] = (u8)(su2 + su);
        ov[o] = (u8)(sv2 + sv);
      } else {
        const i32 e = eS[o] > 128 ? 129 : eS[o];
        t.api16ChromaDiff[0][d] = (i16)Weighted(du, e);
        t.api16ChromaDiff[1][d] = (i16)Weighted(dv, e);
      }
    }
  // The same weighted differences for T (planes 2, 3) and R (planes 4, 5).
  const struct {
    const ImageFrame* f;
    const i16* e;
    int slot;
  } others[2] = {{ft, t.api16ExpWeight[Tt], 2}, {fr, t.api16ExpWeight[R], 4}};
  for (const auto& w : others)
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) {
        const size_t o = (size_t)y * P + x, d = (size_t)y * W + x;
        const i32 e = w.e[o];
        t.api16ChromaDiff[w.slot][d] = (i16)Weighted(ou[o] - w.f->pu8Plane[1][o], e);
        t.api16ChromaDiff[w.slot + 1][d] = (i16)Weighted(ov[o] - w.f->pu8Plane[2][o], e);
      }
  return VL_OK;
}
