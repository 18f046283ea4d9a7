// Deconvolution fixed-shape kernels: scatter for strides 2 and 4, gather
// from a bordered copy for stride 1.
#include <omp.h>

#include <algorithm>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_deconv.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"

namespace {

inline float BiasAt(const McnnVector* bias, u32 biasTerm, i32 o) { return biasTerm == 1 ? bias->pfVectData[o] : 0.0f; }

// Scatter of output channel o: the plane starts from its bias; then, for
// each input channel, each input row, and each input column (in groups of
// four, then one by one), every tap adds v x tap at (y s + ky, x s + kx). In
// a group the taps are the outer loop and the four columns the inner one,
// on both paths, so every target value receives its terms in one order.
template <int K, int S, bool neon>
void ScatterChannel(const McnnImage* in, const float* w /* Ci x K x K */, float b, McnnImage* t, i32 o) {
  const i32 Ci = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth, TW = t->iImgWth;
  float* plane = t->pfImgData + static_cast<size_t>(o) * t->iImgPitch;
  std::fill(plane, plane + t->iImgPitch, b);
  for (i32 i = 0; i < Ci; ++i) {
    const float* src = in->pfImgData + static_cast<size_t>(i) * in->iImgPitch;
    const float* taps = w + static_cast<size_t>(i) * K * K;
    for (i32 y = 0; y < H; ++y) {
      const float* row = src + static_cast<size_t>(y) * W;
      i32 x = 0;
      for (; x + 4 <= W; x += 4) {
        for (int ky = 0; ky < K; ++ky) {
          float* trow = plane + static_cast<size_t>(y * S + ky) * TW + static_cast<size_t>(x) * S;
          if constexpr (neon && K == S && K == 2) {
            // No overlap: the 8 target values of a row are contiguous.
            const simde_float32x4_t v = simde_vld1q_f32(row + x);
            const simde_float32x4x2_t z =
                simde_vzipq_f32(simde_vmulq_n_f32(v, taps[ky * K]), simde_vmulq_n_f32(v, taps[ky * K + 1]));
            simde_vst1q_f32(trow, simde_vaddq_f32(simde_vld1q_f32(trow), z.val[0]));
            simde_vst1q_f32(trow + 4, simde_vaddq_f32(simde_vld1q_f32(trow + 4), z.val[1]));
          } else {
            for (int kx = 0; kx < K; ++kx) {
              const float tap = taps[ky * K + kx];
              float prod[4];
              if constexpr (neon) {
                simde_vst1q_f32(prod, simde_vmulq_n_f32(simde_vld1q_f32(row + x), tap));
              } else {
                for (int l = 0; l < 4; ++l) prod[l] = row[x + l] * tap;
              }
              for (int l = 0; l < 4; ++l) trow[l * S + kx] = trow[l * S + kx] + prod[l];
            }
          }
        }
      }
      for (; x < W; ++x) {
        const float v = row[x];
        for (int ky = 0; ky < K; ++ky)
          for (int kx = 0; kx < K; ++kx) {
            float& d = plane[static_cast<size_t>(y * S + ky) * TW + static_cast<size_t>(x) * S + kx];
            d = d + v * taps[ky * K + kx];
          }
      }
    }
  }
}

template <int K, int S, bool neon>
u32 Scatter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 biasTerm, McnnImage* t) {
  const i32 Co = t->iImgChnl, Ci = in->iImgChnl;
#pragma omp parallel for schedule(static)
  for (i32 o = 0; o < Co; ++o)
    ScatterChannel<K, S, neon>(in, kernel->pfMatData + static_cast<size_t>(o) * Ci * K * K, BiasAt(bias, biasTerm, o),
                               t, o);
  return MCNN_OK;
}

// Stride 1: the input bordered by k - 1 zeros on every side, correlated with
// each channel pair's taps turned by half a turn (the convolution tiles).
template <int K, bool neon>
u32 Gather(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 biasTerm, McnnImage* t) {
  const i32 Ci = in->iImgChnl, Co = t->iImgChnl, H = in->iImgHgt, W = in->iImgWth;
  const i32 Hb = H + 2 * K - 2, Wb = W + 2 * K - 2, Pb = McnnPitchOf(Hb, Wb);
  float* border = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(Ci) * Pb * 4));
  const size_t kk = static_cast<size_t>(K) * K;
  float* rot = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(Co) * Ci * kk * 4));
  const McnnPad pad{K - 1, K - 1, K - 1, K - 1, 0, 1, 0.0f};
  if (!border || !rot || mcAddPad(in->pfImgData, Ci, H, W, in->iImgPitch, &pad, Pb, border) != MCNN_OK) {
    mcFastFree_Align16Byte(border);
    mcFastFree_Align16Byte(rot);
    return MCNN_DECONV_NO_MEMORY;
  }
  for (size_t q = 0; q < static_cast<size_t>(Co) * Ci; ++q)
    for (size_t k = 0; k < kk; ++k) rot[q * kk + k] = kernel->pfMatData[q * kk + (kk - 1 - k)];
  const mcnn_tiles::Plane p{border, Pb, Wb, Ci};
  mcnn_tiles::RunDirect<K, K, 1, 1>(
      mcnn_tiles::FormFor(neon), p, Co, t->pfImgData, t->iImgHgt, t->iImgWth, t->iImgPitch,
      [&](i32 o) { return rot + static_cast<size_t>(o) * Ci * kk; }, [&](i32 o) { return BiasAt(bias, biasTerm, o); });
  mcFastFree_Align16Byte(border);
  mcFastFree_Align16Byte(rot);
  return MCNN_OK;
}

}  // namespace

#define MCNN_DECONV_PAIR(name, impl)                                                                        \
  u32 name##_C(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 iBiasTerm,       \
               McnnImage* target) {                                                                        \
    return impl<false>(in, kernel, bias, iBiasTerm, target);                                                \
  }                                                                                                         \
  u32 name##_neon(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 iBiasTerm,    \
                  McnnImage* target) {                                                                     \
    return impl<true>(in, kernel, bias, iBiasTerm, target);                                                 \
  }

namespace {
template <bool neon>
u32 S22(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Scatter<2, 2, neon>(a, k, b, f, t);
}
template <bool neon>
u32 S32(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Scatter<3, 2, neon>(a, k, b, f, t);
}
template <bool neon>
u32 S42(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Scatter<4, 2, neon>(a, k, b, f, t);
}
template <bool neon>
u32 S44(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Scatter<4, 4, neon>(a, k, b, f, t);
}
template <bool neon>
u32 G3(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Gather<3, neon>(a, k, b, f, t);
}
template <bool neon>
u32 G4(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Gather<4, neon>(a, k, b, f, t);
}
}  // namespace

MCNN_DECONV_PAIR(mcDeConv2x2S2, S22)
MCNN_DECONV_PAIR(mcDeConv3x3S2, S32)
MCNN_DECONV_PAIR(mcDeConv4x4S2, S42)
MCNN_DECONV_PAIR(mcDeConv4x4S4, S44)
MCNN_DECONV_PAIR(mcDeConv3x3S1, G3)
MCNN_DECONV_PAIR(mcDeConv4x4S1, G4)

const McnnDeconvEntry mcDeConvKnlTable[16] = {
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {mcDeConv2x2S2_C, mcDeConv2x2S2_neon},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {mcDeConv3x3S1_C, mcDeConv3x3S1_neon},
    {mcDeConv3x3S2_C, mcDeConv3x3S2_neon},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {mcDeConv4x4S1_C, mcDeConv4x4S1_neon},
    {mcDeConv4x4S2_C, mcDeConv4x4S2_neon},
    {nullptr, nullptr},
    {mcDeConv4x4S4_C, mcDeConv4x4S4_neon},
};
