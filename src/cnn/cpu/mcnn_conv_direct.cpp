// Direct square convolution kernels and their dispatcher.

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"

using mcnn_tiles::Plane;

namespace {

Plane PlaneOf(const McnnImage* in) { return Plane{in->pfImgData, in->iImgPitch, in->iImgWth, in->iImgChnl}; }

// A kernel of k taps at dilation d covers d * (k - 1) + 1 input pixels, and the division drops
// positions that don't fit whole. For n = 8, k = 3, s = 2, d = 1 the span is 3, and 5 / 2 + 1
// gives 3 outputs; with s = 1, d = 2 the span is 5 and gives 4.
i32 OutSize(i32 n, i32 k, i32 s, i32 d) { return (n - (d * (k - 1) + 1)) / s + 1; }

// The input must already carry its border, since no padding is passed on. Output channel o's
// weights start at row o of the kernel matrix, iMatWth floats apart.
template <int KH, int KW, int S, int D>
void Run(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 biasTerm, McnnImage* out,
         bool neon) {
  mcnn_tiles::RunDirect<KH, KW, S, D>(
      mcnn_tiles::FormFor(neon), PlaneOf(in), out->iImgChnl, out->pfImgData, out->iImgHgt, out->iImgWth,
      out->iImgPitch, [&](i32 o) { return kernel->pfMatData + static_cast<size_t>(o) * kernel->iMatWth; },
      [&](i32 o) { return mcnn_tiles::BiasOf(bias, biasTerm, o); }, McnnBandAct_Armed());
}

// Every second column of every second row of each working plane.
u32 Subsample2(const McnnImage* in, McnnImage* half, float** owned) {
  // Rounds up, so 5 and 6 columns both give 3. This equals OutSize(n, 1, 2, 1), so the copy has
  // exactly the output size that mcConvDirectInter has checked.
  const i32 H = (in->iImgHgt - 1) / 2 + 1, W = (in->iImgWth - 1) / 2 + 1;
  const i32 pitch = McnnPitchOf(H, W);
  float* d = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(in->iImgChnl) * pitch * 4));
  if (!d) return MCNN_CONV_NO_MEMORY;
  for (i32 c = 0; c < in->iImgChnl; ++c) {
    const float* s = in->pfImgData + static_cast<size_t>(c) * in->iImgPitch;
    float* dc = d + static_cast<size_t>(c) * pitch;
    // Rows inside a plane lie iImgWth apart with no gap; the pitch separates planes only, in the
    // source and in the copy.
    for (i32 y = 0; y < H; ++y)
      for (i32 x = 0; x < W; ++x) dc[y * W + x] = s[static_cast<size_t>(2 * y) * in->iImgWth + 2 * x];
  }
  *half = *in;
  // The header copied from the input still describes the full-size planes, so size, pitch and data
  // must all be replaced together. The caller frees the buffer through *owned, which is set only
  // on success.
  half->iImgHgt = H;
  half->iImgWth = W;
  half->iImgPitch = pitch;
  half->pfImgData = d;
  *owned = d;
  return MCNN_OK;
}

}  // namespace

// Both forms share one signature so that they can sit side by side in a table entry, and they
// differ only in the flag given to Run.
#define MCNN_DIRECT_PAIR(name, KH, KW, S, D)                                                                    \
  u32 name##_C(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 iBiasTerm,          \
               McnnImage* out) {                                                                             \
    Run<KH, KW, S, D>(in, kernel, bias, iBiasTerm, out, false);                                               \
    return MCNN_OK;                                                                                           \
  }                                                                                                           \
  u32 name##_neon(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 iBiasTerm,       \
                  McnnImage* out) {                                                                          \
    Run<KH, KW, S, D>(in, kernel, bias, iBiasTerm, out, true);                                                \
    return MCNN_OK;                                                                                           \
  }

// Arguments are kernel height, kernel width, stride and dilation; a name without a D part has
// dilation 1.
MCNN_DIRECT_PAIR(mcConv1x1S1, 1, 1, 1, 1)
MCNN_DIRECT_PAIR(mcConv2x2S1, 2, 2, 1, 1)
MCNN_DIRECT_PAIR(mcConv3x3S1, 3, 3, 1, 1)
MCNN_DIRECT_PAIR(mcConv3x3S1D2, 3, 3, 1, 2)
MCNN_DIRECT_PAIR(mcConv3x3S1D4, 3, 3, 1, 4)
MCNN_DIRECT_PAIR(mcConv3x3S1D8, 3, 3, 1, 8)
MCNN_DIRECT_PAIR(mcConv3x3S2, 3, 3, 2, 1)
MCNN_DIRECT_PAIR(mcConv4x4S4, 4, 4, 4, 1)
MCNN_DIRECT_PAIR(mcConv5x5S1, 5, 5, 1, 1)
MCNN_DIRECT_PAIR(mcConv5x5S2, 5, 5, 2, 1)
MCNN_DIRECT_PAIR(mcConv7x7S1, 7, 7, 1, 1)
MCNN_DIRECT_PAIR(mcConv7x7S2, 7, 7, 2, 1)

// 1x1 stride 2: the 1x1 stride-1 routine on a subsampled copy; nothing is
// written when the copy cannot be allocated.
u32 mcConv1x1S2_C(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 iBiasTerm,
                  McnnImage* out) {
  McnnImage half;
  float* owned = nullptr;
  const u32 st = Subsample2(in, &half, &owned);
  // Nothing to free here: owned is still null when the copy fails.
  if (st != MCNN_OK) return st;
  // The status can be ignored because the stride-1 routine returns MCNN_OK in every case.
  mcConv1x1S1_C(&half, kernel, bias, iBiasTerm, out);
  mcFastFree_Align16Byte(owned);
  return MCNN_OK;
}

u32 mcConv1x1S2_neon(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, i32 iBiasTerm,
                     McnnImage* out) {
  McnnImage half;
  float* owned = nullptr;
  const u32 st = Subsample2(in, &half, &owned);
  if (st != MCNN_OK) return st;
  mcConv1x1S1_neon(&half, kernel, bias, iBiasTerm, out);
  mcFastFree_Align16Byte(owned);
  return MCNN_OK;
}

namespace {
// Each kernel size takes 32 slots, 4 strides of 8 dilations. Idx(3, 2, 1) is 64 + 8 + 0 = 72, and
// the largest, Idx(7, 4, 8), is 223.
constexpr i32 Idx(i32 k, i32 s, i32 d) { return (k - 1) * 32 + (s - 1) * 8 + (d - 1); }

// Combinations not assigned here keep null routines, which is how mcConvDirectInter recognises a
// shape without a direct kernel.
struct TableBuilder {
  McnnDirectEntry e[224] = {};
  constexpr TableBuilder() {
    e[Idx(1, 1, 1)] = {mcConv1x1S1_C, mcConv1x1S1_neon};
    e[Idx(1, 2, 1)] = {mcConv1x1S2_C, mcConv1x1S2_neon};
    e[Idx(2, 1, 1)] = {mcConv2x2S1_C, mcConv2x2S1_neon};
    e[Idx(3, 1, 1)] = {mcConv3x3S1_C, mcConv3x3S1_neon};
    e[Idx(3, 1, 2)] = {mcConv3x3S1D2_C, mcConv3x3S1D2_neon};
    e[Idx(3, 1, 4)] = {mcConv3x3S1D4_C, mcConv3x3S1D4_neon};
    e[Idx(3, 1, 8)] = {mcConv3x3S1D8_C, mcConv3x3S1D8_neon};
    e[Idx(3, 2, 1)] = {mcConv3x3S2_C, mcConv3x3S2_neon};
    e[Idx(4, 4, 1)] = {mcConv4x4S4_C, mcConv4x4S4_neon};
    e[Idx(5, 1, 1)] = {mcConv5x5S1_C, mcConv5x5S1_neon};
    e[Idx(5, 2, 1)] = {mcConv5x5S2_C, mcConv5x5S2_neon};
    e[Idx(7, 1, 1)] = {mcConv7x7S1_C, mcConv7x7S1_neon};
    e[Idx(7, 2, 1)] = {mcConv7x7S2_C, mcConv7x7S2_neon};
  }
};
constexpr TableBuilder kTable{};
}  // namespace

// An array can't be initialised from another array, so the macros spell out the elements. Each E32
// covers one kernel size, and seven of them fill the 224 slots.
const McnnDirectEntry mcConvDirectKnlTable[224] = {
#define E(i) kTable.e[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E32(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24)
    E32(0), E32(32), E32(64), E32(96), E32(128), E32(160), E32(192)
#undef E32
#undef E8
#undef E
};

// Only the height, vertical stride and vertical dilation are read, so callers must pass square
// shapes; mcConvCoreInter tests this before calling.
u32 mcConvDirectInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                      const McnnConvParam* param, const McnnPad* pad, McnnImage* out) {
  const i32 k = param->iKnlSize_h, s = param->iStride_h, d = param->iDilation_h;
  // The range test must come before indexing, because an oversized value would land in another
  // shape's slot: k = 1, s = 5, d = 1 gives 32, the entry of the 2x2 stride-1 kernel.
  const McnnDirectEntry* e = (k >= 1 && k <= 7 && s >= 1 && s <= 4 && d >= 1 && d <= 8)
                                 ? &mcConvDirectKnlTable[(k - 1) * 32 + (s - 1) * 8 + (d - 1)]
                                 : nullptr;
  // Goes out with the unbordered input and the pad, as the general path applies the padding
  // itself. It never calls back here, so the two can't loop.
  if (!e || !e->c) return mcConvGeneralPath(in, kernel, bias, param, pad, out);
  McnnImage work = *in;
  float* border = nullptr;
  if (pad->enPadTerm == 1) {
    const i32 Hp = pad->iPadTop + in->iImgHgt + pad->iPadBottom, Wp = pad->iPadLeft + in->iImgWth + pad->iPadRight;
    const i32 P = McnnPitchOf(Hp, Wp);
    // The convolution before this one may have written the bordered copy
    // band by band (the forward keeps that buffer).
    float* ready = McnnReadyBorder_Take(in->pfImgData, in->iImgChnl, in->iImgHgt, in->iImgWth, in->iImgPitch, pad, P);
    // border stays null in this case, so the buffer that was handed over is not freed at the end
    // of this call.
    if (ready) {
      McnnForward_CountFoldedPad();
    } else {
      border = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(in->iImgChnl) * P * 4));
      if (!border) {
        MCNN_LOG("NULL == pfTmpBorderImg \n");
        return MCNN_CONV_NO_MEMORY;
      }
      // The border's status decides the layer: a refused border leaves the
      // copy unwritten, so the routine must not run on it.
      const u32 st =
          mcAddPadQuiet(in->pfImgData, in->iImgChnl, in->iImgHgt, in->iImgWth, in->iImgPitch, pad, P, border);
      if (st != MCNN_OK) {
        mcFastFree_Align16Byte(border);
        return st;
      }
    }
    work.iImgHgt = Hp;
    work.iImgWth = Wp;
    work.iImgPitch = P;
    work.pfImgData = ready ? ready : border;
  }
  // Sizes come from the bordered image: 8 columns with one more on each side make 10, and a 3x3
  // stride-1 kernel gives 8 again.
  const i32 OW = OutSize(work.iImgWth, k, s, d), OH = OutSize(work.iImgHgt, k, s, d);
  // Run takes the output height and width from out, so a mismatch has to be refused before any
  // routine starts.
  if (out->iImgWth != OW || out->iImgHgt != OH) {
    MCNN_LOG("iOutImgW: %d, iOutImgW_: %d, iOutImgH: %d, iOutImgH_: %d \n", out->iImgWth, OW, out->iImgHgt, OH);
    mcFastFree_Align16Byte(border);
    return MCNN_CONV_BAD_SIZE;
  }
  const McnnDirectRoutine r = VlSimd_Pick(VL_K_CNN_CONV_DIRECT, e->c, e->neon);
  // The status is passed on because the 1x1 stride-2 routines can run out of memory for their
  // subsampled copy.
  const u32 st = r(&work, kernel, bias, param->iBiasTerm, out);
  mcFastFree_Align16Byte(border);
  return st;
}
