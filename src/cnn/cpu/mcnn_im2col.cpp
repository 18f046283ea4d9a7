// Patch unfolding (column matrix) and channel bias.
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"

namespace {

// The working planes of one unfolding: the source itself, or its bordered
// copy when the record asks for a border.
struct Working {
  const float* data = nullptr;
  // Set only when a border was built; the destructor releases it, so data must not be used once
  // the Working has gone.
  float* owned = nullptr;
  // Rows lie W floats apart with no gap between them; pitch is the distance in floats from one
  // channel to the next.
  i32 H = 0, W = 0, pitch = 0;
  ~Working() { mcFastFree_Align16Byte(owned); }
};

// A record that is null or whose enPadTerm is not 1 costs no copy: data then aliases the caller's
// planes. The quiet flag only chooses which padding routine fills the bordered copy.
u32 MakeWorking(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, const McnnPad* pad, bool quiet,
                Working* w) {
  if (!pad || pad->enPadTerm != 1) {
    w->data = src;
    w->H = H;
    w->W = W;
    w->pitch = srcPitch;
    return MCNN_OK;
  }
  const i32 Ho = pad->iPadTop + H + pad->iPadBottom, Wo = pad->iPadLeft + W + pad->iPadRight;
  const i32 P = McnnPitchOf(Ho, Wo);
  // P counts floats per channel, hence the factor 4 for bytes. The result goes into w->owned at
  // once, so a padding failure further down still has its buffer released by the destructor.
  w->owned = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(channels > 0 ? channels : 0) * P * 4));
  if (!w->owned) {
    MCNN_LOG("%x \n", MCNN_IM2COL_NO_MEMORY);
    return MCNN_IM2COL_NO_MEMORY;
  }
  const u32 st = quiet ? mcAddPadQuiet(src, channels, H, W, srcPitch, pad, P, w->owned)
                       : mcAddPad(src, channels, H, W, srcPitch, pad, P, w->owned);
  if (st != MCNN_OK) return st;
  w->data = w->owned;
  w->H = Ho;
  w->W = Wo;
  w->pitch = P;
  return MCNN_OK;
}

// One channel's kh x kw x OH runs of OW values.
void UnfoldChannel(const float* plane, i32 Wp, i32 kh, i32 kw, i32 sh, i32 sw, i32 dh, i32 dw, i32 OH, i32 OW,
                   float* dst) {
  for (i32 ky = 0; ky < kh; ++ky) {
    for (i32 kx = 0; kx < kw; ++kx) {
      for (i32 oy = 0; oy < OH; ++oy) {
        // Each (ky, kx) pair forms one row of the column matrix, and its OH * OW entries are the
        // output positions. Value (ky, kx, oy, ox) therefore lands at ((ky * kw + kx) * OH + oy) *
        // OW + ox.
        const float* s = plane + static_cast<size_t>(ky * dh + oy * sh) * Wp + kx * dw;
        // With a horizontal stride of 1 the samples of a run are neighbours in the source, so one
        // copy replaces the gathering loop.
        if (sw == 1) {
          std::memcpy(dst, s, static_cast<size_t>(OW) * sizeof(float));
        } else {
          for (i32 ox = 0; ox < OW; ++ox) dst[ox] = s[static_cast<size_t>(ox) * sw];
        }
        dst += OW;
      }
    }
  }
}

u32 Unfold(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, i32 kh, i32 kw, i32 sh, i32 sw,
           const McnnPad* pad, i32 dh, i32 dw, float* dst, bool quiet) {
  Working w;
  const u32 st = MakeWorking(src, channels, H, W, srcPitch, pad, quiet, &w);
  if (st != MCNN_OK) return st;
  // (kh - 1) * dh + 1 is the height the dilated kernel spans. With H = 7, kh = 3, dh = 2 and sh =
  // 1 the span is 5 and OH = 3.
  const i32 OH = (w.H - ((kh - 1) * dh + 1)) / sh + 1;
  const i32 OW = (w.W - ((kw - 1) * dw + 1)) / sw + 1;
  if (OH < 1 || OW < 1 || channels < 1) return MCNN_OK;
  // Floats written per channel, e.g. 36 for a 3 x 3 kernel with 2 x 2 outputs. Channels fill
  // separate blocks of this size, so they can run in parallel without locking.
  const size_t block = static_cast<size_t>(kh) * kw * OH * OW;
  McnnParallelFor(channels, [&](i32 c) {
    UnfoldChannel(w.data + static_cast<size_t>(c) * w.pitch, w.W, kh, kw, sh, sw, dh, dw, OH, OW,
                  dst + static_cast<size_t>(c) * block);
  });
  return MCNN_OK;
}

}  // namespace

u32 mcIm2Col(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, i32 kh, i32 kw, i32 stride_h, i32 stride_w,
             const McnnPad* pad, i32 dilation_h, i32 dilation_w, float* dst) {
  if (!src || !dst) {
    MCNN_LOG("%x \n", MCNN_IM2COL_NULL);
    return MCNN_IM2COL_NULL;
  }
  // Both routes end in Unfold with the same arguments; strides 1 x 1 and 2 x 2 take the quiet
  // padding, others the padding used by mcIm2ColGeneral.
  const bool own = (stride_h == 1 && stride_w == 1) || (stride_h == 2 && stride_w == 2);
  if (!own)
    return mcIm2ColGeneral(src, channels, H, W, srcPitch, kh, kw, stride_h, stride_w, pad, dilation_h, dilation_w,
                           dst);
  return Unfold(src, channels, H, W, srcPitch, kh, kw, stride_h, stride_w, pad, dilation_h, dilation_w, dst, true);
}

u32 mcIm2ColGeneral(const float* src, i32 channels, i32 H, i32 W, i32 srcPitch, i32 kh, i32 kw, i32 stride_h,
                    i32 stride_w, const McnnPad* pad, i32 dilation_h, i32 dilation_w, float* dst) {
  if (!src || !dst) {
    MCNN_LOG("%x \n", MCNN_IM2COL_NULL);
    return MCNN_IM2COL_NULL;
  }
  return Unfold(src, channels, H, W, srcPitch, kh, kw, stride_h, stride_w, pad, dilation_h, dilation_w, dst, false);
}

// --- channel bias

void mcAddChlBias_C(float* data, i32 channels, i32 width, i32 height, i32 pitch, const float* bias) {
  // Only the width * height values of a plane are changed; floats between them and the next pitch
  // keep their content.
  const i32 n = width * height;
  McnnParallelFor(channels, [&](i32 c) {
    float* p = data + static_cast<size_t>(c) * pitch;
    const float b = bias[c];
    for (i32 i = 0; i < n; ++i) p[i] = p[i] + b;
  });
}

void mcAddChlBias_NEON(float* data, i32 channels, i32 width, i32 height, i32 pitch, const float* bias) {
  const i32 n = width * height;
  // Largest multiple of 16 not above n: for n = 37 the vector loop covers 32 values and the scalar
  // loop the last 5.
  const i32 n16 = n & ~15;
  McnnParallelFor(channels, [&](i32 c) {
    float* p = data + static_cast<size_t>(c) * pitch;
    const simde_float32x4_t b = simde_vdupq_n_f32(bias[c]);
    i32 i = 0;
    for (; i < n16; i += 16) {
      simde_vst1q_f32(p + i, simde_vaddq_f32(simde_vld1q_f32(p + i), b));
      simde_vst1q_f32(p + i + 4, simde_vaddq_f32(simde_vld1q_f32(p + i + 4), b));
      simde_vst1q_f32(p + i + 8, simde_vaddq_f32(simde_vld1q_f32(p + i + 8), b));
      simde_vst1q_f32(p + i + 12, simde_vaddq_f32(simde_vld1q_f32(p + i + 12), b));
    }
    const float bs = bias[c];
    for (; i < n; ++i) p[i] = p[i] + bs;
  });
}

void mcAddChlBias(float* data, i32 channels, i32 width, i32 height, i32 pitch, const float* bias) {
  // Missing data or bias is a silent no-op, as the function has no status to return.
  if (!data || !bias || channels < 1) return;
  VlSimd_Pick(VL_K_CNN_BIAS, mcAddChlBias_C, mcAddChlBias_NEON)(data, channels, width, height, pitch, bias);
}
