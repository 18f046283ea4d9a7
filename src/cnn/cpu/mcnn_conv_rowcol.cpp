// Row (1xK) and column (Kx1) convolution kernels and their dispatcher.

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"

using mcnn_tiles::Plane;

namespace {

// The plane carries no height. The number of rows read follows from the output height and the
// kernel, so a wrong output size would lead to reads outside the input.
Plane PlaneOf(const McnnImage* in) { return Plane{in->pfImgData, in->iImgPitch, in->iImgWth, in->iImgChnl}; }

// Binds one kernel shape at compile time and supplies the weights and bias through callbacks
// indexed by output channel. Output channel o's weights start at o * iMatWth, so the matrix needs
// one row per output channel. Nothing is validated here.
template <int KH, int KW>
void Run(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 biasTerm, McnnImage* out,
         bool neon) {
  mcnn_tiles::RunDirect<KH, KW, 1, 1>(
      mcnn_tiles::FormFor(neon), PlaneOf(in), out->iImgChnl, out->pfImgData, out->iImgHgt, out->iImgWth,
      out->iImgPitch, [&](i32 o) { return kernel->pfMatData + static_cast<size_t>(o) * kernel->iMatWth; },
      [&](i32 o) { return mcnn_tiles::BiasOf(bias, biasTerm, o); });
}

}  // namespace

// Defines the plain and NEON routine for one shape with the same signature, so that either can sit
// in a McnnDirectEntry. Both return MCNN_OK unconditionally; sizes must be checked by the caller.
#define MCNN_ROWCOL_PAIR(name, KH, KW)                                                                         \
  u32 name##_C(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 iBiasTerm,          \
               McnnImage* out) {                                                                             \
    Run<KH, KW>(in, kernel, bias, iBiasTerm, out, false);                                                     \
    return MCNN_OK;                                                                                           \
  }                                                                                                           \
  u32 name##_neon(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 iBiasTerm,       \
                  McnnImage* out) {                                                                          \
    Run<KH, KW>(in, kernel, bias, iBiasTerm, out, true);                                                      \
    return MCNN_OK;                                                                                           \
  }

MCNN_ROWCOL_PAIR(mcConv1x7S1, 1, 7)
MCNN_ROWCOL_PAIR(mcConv1x5S1, 1, 5)
MCNN_ROWCOL_PAIR(mcConv1x3S1, 1, 3)
MCNN_ROWCOL_PAIR(mcConv7x1S1, 7, 1)
MCNN_ROWCOL_PAIR(mcConv5x1S1, 5, 1)
MCNN_ROWCOL_PAIR(mcConv3x1S1, 3, 1)

u32 mcConvRowColInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                      const McnnConvParam* param, const McnnPad* pad, McnnImage* out) {
  const i32 kh = param->iKnlSize_h, kw = param->iKnlSize_w;
  // A null entry means that no direct routine matches. The shapes tested below are all different,
  // so at most one fills it.
  McnnDirectEntry e{nullptr, nullptr};
  if (param->iStride_h == 1 && param->iStride_w == 1 && param->iDilation_h == 1 && param->iDilation_w == 1) {
    if (kh == 1 && kw == 7) e = {mcConv1x7S1_C, mcConv1x7S1_neon};
    if (kh == 1 && kw == 5) e = {mcConv1x5S1_C, mcConv1x5S1_neon};
    if (kh == 1 && kw == 3) e = {mcConv1x3S1_C, mcConv1x3S1_neon};
    if (kh == 7 && kw == 1) e = {mcConv7x1S1_C, mcConv7x1S1_neon};
    if (kh == 5 && kw == 1) e = {mcConv5x1S1_C, mcConv5x1S1_neon};
    if (kh == 3 && kw == 1) e = {mcConv3x1S1_C, mcConv3x1S1_neon};
  }
  // Other geometries: the general path borders the input itself.
  if (!e.c) return mcConvGeneralPath(in, kernel, bias, param, pad, out);
  // Copies only the descriptor, so it can be pointed at a bordered buffer without changing the
  // caller's image.
  McnnImage work = *in;
  float* border = nullptr;
  u32 kept = MCNN_OK;
  // With any other enPadTerm the pad amounts are ignored and the kernel runs on the input as
  // given.
  if (pad->enPadTerm == 1) {
    // A 1 x 7 kernel on width 20 with 3 columns of padding each side gives Wp = 26, and the output
    // width must then be 26 - 6 = 20.
    const i32 Hp = pad->iPadTop + in->iImgHgt + pad->iPadBottom, Wp = pad->iPadLeft + in->iImgWth + pad->iPadRight;
    const i32 P = McnnPitchOf(Hp, Wp);
    // One plane of P floats per channel, 4 bytes each; the cast widens the product before it can
    // overflow. From here on, each way out must free border.
    border = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(in->iImgChnl) * P * 4));
    if (!border) {
      MCNN_LOG("NULL == pfTmpBorderImg \n");
      return MCNN_CONV_NO_MEMORY;
    }
    kept = mcAddPadQuiet(in->pfImgData, in->iImgChnl, in->iImgHgt, in->iImgWth, in->iImgPitch, pad, P, border);
    if (kept != MCNN_OK) {
      // An unwritten copy is not run over.
      mcFastFree_Align16Byte(border);
      return kept;
    }
    // Size, pitch and data have to change together, since the routines step between planes by the
    // pitch of the descriptor they are given.
    work.iImgHgt = Hp;
    work.iImgWth = Wp;
    work.iImgPitch = P;
    work.pfImgData = border;
  }
  // The routines read OH + kh - 1 rows of OW + kw - 1 values: the output must
  // have exactly the size the working input gives.
  if (out->iImgHgt != work.iImgHgt - (kh - 1) || out->iImgWth != work.iImgWth - (kw - 1)) {
    MCNN_LOG("iOutImgW: %d, iOutImgW_: %d, iOutImgH: %d, iOutImgH_: %d \n", out->iImgWth, work.iImgWth - (kw - 1),
             out->iImgHgt, work.iImgHgt - (kh - 1));
    mcFastFree_Align16Byte(border);
    return MCNN_CONV_BAD_SIZE;
  }
  // Picks the plain or NEON routine at run time, once the sizes are known to agree.
  const McnnDirectRoutine r = VlSimd_Pick(VL_K_CNN_CONV_ROWCOL, e.c, e.neon);
  const u32 st = r(&work, kernel, bias, param->iBiasTerm, out);
  // The border can go as soon as the routine returns, because the results were written to the
  // caller's output.
  mcFastFree_Align16Byte(border);
  return st != MCNN_OK ? st : kept;
}
