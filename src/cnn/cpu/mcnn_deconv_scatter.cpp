// Deconvolution by scatter: the second table's deconvolution and the
// fallback of the first.
#include <algorithm>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_deconv.h"
#include "cnn/cpu/mcnn_omp.h"
#include "platform/mmem_scoped.h"
#include "cnn/cpu/mcnn_pad.h"

namespace {

// Deconvolves any kernel size, stride, dilation and group count by adding each input value times
// each tap into the full result. mcDeConvScatter first copies the taps into one order, by output
// channel, then input channel, then tap, and checks the shapes. It then turns each tap into a flat
// offset, and ScatterGroup uses these tables once per group. Without cropping the sums go straight
// into the output; with cropping they go into a temporary full-size image that mcCropImg cuts
// down. The temporary arrays all come from the list in Buffers, and no return path releases them
// by hand.
struct Buffers {
  MMemOwnedList own;
  float* kernel = nullptr;
  i32* ofs = nullptr;
  float* bordered = nullptr;
};

// Group g's output channels: every plane starts from its bias over its whole
// pitch, then every input value of the group times every tap is added at
// y sh rowStride + x sw + ofs[t].
void ScatterGroup(const McnnImage* in, const float* knl, const McnnVector* bias, const McnnDeConvParam* p, i32 g,
                  i32 Cig, i32 Cog, const i32* ofs, i32 K, float* planes, size_t pitch, i32 rowStride) {
  // One output channel per task: different inputs may hit the same target value, but only within
  // one plane.
  McnnParallelFor(Cog, [&](i32 j) {
    float* P = planes + static_cast<size_t>(g * Cog + j) * pitch;
    const float b = p->iBiasTerm != 0 ? bias->pfVectData[g * Cog + j] : 0.0f;
    std::fill(P, P + pitch, b);
    const float* w = knl + static_cast<size_t>((g * Cog + j)) * Cig * K;
    for (i32 y = 0; y < in->iImgHgt; ++y)
      for (i32 x = 0; x < in->iImgWth; ++x) {
        float* at = P + static_cast<size_t>(y) * p->iStride_h * rowStride + static_cast<size_t>(x) * p->iStride_w;
        for (i32 i = 0; i < Cig; ++i) {
          const float v =
              in->pfImgData[static_cast<size_t>(g * Cig + i) * in->iImgPitch + static_cast<size_t>(y) * in->iImgWth + x];
          const float* wi = w + static_cast<size_t>(i) * K;
          for (i32 t = 0; t < K; ++t) at[ofs[t]] = at[ofs[t]] + v * wi[t];
        }
      }
  });
}

}  // namespace

u32 mcDeConvScatter(McnnImage* in, McnnMatrix* kernel, McnnVector* bias, McnnPad* pad, McnnDeConvParam* param,
                    McnnImage* out) {
  const i32 G = param->iGroupNum, Ci = in->iImgChnl, Co = out->iImgChnl;
  const i32 kh = param->iKnlSize_h, kw = param->iKnlSize_w, K = kh * kw;
  // A group count below 1 gives zero channels per group instead of a division by zero, and is
  // refused further down.
  const i32 Cig = G >= 1 ? Ci / G : 0, Cog = G >= 1 ? Co / G : 0;
  Buffers b;
  // Negative matrix sizes count as zero, so they cannot turn into a huge unsigned product.
  const u64 kfloats = static_cast<u64>(kernel->iMatHgt > 0 ? kernel->iMatHgt : 0) *
                      static_cast<u64>(kernel->iMatWth > 0 ? kernel->iMatWth : 0);
  b.kernel = b.own.Array<float>(static_cast<size_t>(kfloats));
  if (!b.kernel) {
    MCNN_LOG("stKnlMat_mcnn.pfMatData: %p\n", static_cast<void*>(b.kernel));
    return MCNN_DECONV_NO_MEMORY;
  }
  // The re-layout reads K x Cig x Co taps: a smaller matrix is refused.
  if (static_cast<u64>(K) * Cig * Cog * (G > 0 ? G : 0) > kfloats || K < 1) return MCNN_DECONV_BAD;
  // Null kernel data skips the copy and is refused after the remainder check.
  if (kernel->pfMatData && G >= 1) {
    const size_t block = static_cast<size_t>(K) * Cig * Cog;
    for (i32 g = 0; g < G; ++g)
      for (i32 j = 0; j < Cog; ++j)
        for (i32 i = 0; i < Cig; ++i) {
          // With Cig 2, Cog 3 and K 4, the taps of i 1, j 0 start at 12 in framework 170 and at 4
          // otherwise. In group 0 they go to ((0 + 0) x 2 + 1) x 4 = 4, so only the 170 layout is
          // really reordered.
          const size_t from = param->iFramework == 170 ? (static_cast<size_t>(i) * Cog + j) * K
                                                       : (static_cast<size_t>(j) * Cig + i) * K;
          std::copy(kernel->pfMatData + g * block + from, kernel->pfMatData + g * block + from + K,
                    b.kernel + ((static_cast<size_t>(g) * Cog + j) * Cig + i) * K);
        }
  }
  // Both channel counts must divide evenly: 7 inputs in 2 groups give Cig 3 and a remainder of 1.
  if (Ci - Cig * G != 0 || Co - Cog * G != 0) {
    MCNN_LOG("InCh/group: %d, OutCh/group: %d\n", Ci - Cig * G, Co - Cog * G);
    return MCNN_DECONV_BAD;
  }
  if (G < 1 || !kernel->pfMatData || (param->iBiasTerm != 0 && (!bias->pfVectData || bias->iVectLenth < Co)))
    return MCNN_DECONV_BAD;
  const i32 H = in->iImgHgt, W = in->iImgWth;
  // For H 4, stride 2, dilation 1 and kh 3 this is 3 x 2 + 2 + 1 = 9.
  const i32 Hf = (H - 1) * param->iStride_h + param->iDilation_h * (kh - 1) + 1;
  const i32 Wf = (W - 1) * param->iStride_w + param->iDilation_w * (kw - 1) + 1;
  b.ofs = b.own.Array<i32>(static_cast<size_t>(K));
  if (!b.ofs) {
    MCNN_LOG("space_ofs: %p\n", static_cast<void*>(b.ofs));
    return MCNN_DECONV_NO_MEMORY;
  }
  const bool crop = pad->enPadTerm == 1;
  const i32 rowStride = crop ? Wf : out->iImgWth;
  // Dilation is folded into the offsets, so the inner loop needs one index. With kw 3, both
  // dilations 2 and rowStride 10, tap 5 (ky 1, kx 2) gets 20 + 4 = 24. The offsets hold only for
  // planes with this rowStride.
  for (i32 ky = 0; ky < kh; ++ky)
    for (i32 kx = 0; kx < kw; ++kx) b.ofs[ky * kw + kx] = ky * param->iDilation_h * rowStride + kx * param->iDilation_w;
  if (!crop) {
    // The full result goes straight into the output: it must be that large.
    if (out->iImgHgt != Hf || out->iImgWth != Wf || static_cast<i64>(Hf) * Wf > out->iImgPitch) {
      MCNN_LOG("DECONV Feature-Map Size Err!\n");
      return MCNN_DECONV_BAD;
    }
    for (i32 g = 0; g < G; ++g)
      ScatterGroup(in, b.kernel, bias, param, g, Cig, Cog, b.ofs, K, out->pfImgData, out->iImgPitch, rowStride);
    return MCNN_OK;
  }
  const size_t fp = static_cast<size_t>(McnnPitchOf(Hf, Wf));
  b.bordered = b.own.Array<float>(static_cast<size_t>(Co) * fp);
  if (!b.bordered) {
    MCNN_LOG("pfOutData_bordered: %p\n", static_cast<void*>(b.bordered));
    return MCNN_DECONV_NO_MEMORY;
  }
  for (i32 g = 0; g < G; ++g) ScatterGroup(in, b.kernel, bias, param, g, Cig, Cog, b.ofs, K, b.bordered, fp, rowStride);
  // Copies the output record for its other fields, then describes the temporary image; the crop's
  // status becomes the result.
  McnnImage full = *out;
  full.iImgChnl = Co;
  full.iImgHgt = Hf;
  full.iImgWth = Wf;
  full.iImgPitch = static_cast<i32>(fp);
  full.pfImgData = b.bordered;
  return mcCropImg(&full, pad, out);
}
