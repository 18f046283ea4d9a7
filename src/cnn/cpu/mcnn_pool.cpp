// Local and global pooling.
#include <cmath>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_pad.h"
#include "cnn/cpu/mcnn_pool.h"
#include "common/simd_switch.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_pool.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Window values of one output in row-major order: the maximum starts from
// the first value; the average sums from 0 and applies its factor (or
// divisor) last.
enum class Ave { kNone, kMul, kDiv };

template <int KH, int KW, int SH, int SW, bool isMax, Ave ave>
inline float Window_C(const float* p, i32 W, float f) {
  // Starting from a real window value avoids a sentinel, so all-negative windows give the right
  // maximum. The loop skips tap (0, 0) for the same reason.
  float m = p[0];
  float s = 0.0f;
  for (int i = 0; i < KH; ++i)
    for (int j = 0; j < KW; ++j) {
      // W is the row length of the work image, border included, so i x W moves down one row of the
      // window.
      const float v = p[static_cast<size_t>(i) * W + j];
      if (isMax) {
        if (i || j) m = McnnMaxF(m, v);
      } else {
        s = s + v;
      }
    }
  if (isMax) return m;
  // Multiplying and dividing round differently, so the choice between kMul and kDiv is part of
  // each kernel's numeric result.
  return ave == Ave::kMul ? s * f : s / f;
}

// Loads one tap for four neighbouring outputs, whose windows start S floats apart. With S = 2 the
// lanes are p[0], p[2], p[4] and p[6]; nothing past the last needed value is read.
template <int S>
inline simde_float32x4_t Ld(const float* p) {
  if constexpr (S == 1) {
    return simde_vld1q_f32(p);
  } else {
    const float v[4] = {p[0], p[S], p[2 * S], p[3 * S]};
    return simde_vld1q_f32(v);
  }
}

template <int KH, int KW, int SH, int SW, bool isMax, Ave ave>
inline simde_float32x4_t Window_NEON(const float* p, i32 W, float f) {
  // Lane k holds the output whose window starts at p + k x SW. Taps are visited in the same order
  // as in Window_C, so the sums build up in the same sequence.
  simde_float32x4_t m = Ld<SW>(p);
  simde_float32x4_t s = simde_vdupq_n_f32(0.0f);
  for (int i = 0; i < KH; ++i)
    for (int j = 0; j < KW; ++j) {
      const simde_float32x4_t v = Ld<SW>(p + static_cast<size_t>(i) * W + j);
      if (isMax) {
        if (i || j) m = McnnMaxV(m, v);
      } else {
        s = simde_vaddq_f32(s, v);
      }
    }
  if (isMax) return m;
  return ave == Ave::kMul ? simde_vmulq_n_f32(s, f) : McnnDivV(s, simde_vdupq_n_f32(f));
}

// Has no bounds checks: the work image must already cover every window, which needs (OH - 1) x SH
// + KH rows and the matching number of columns. Local adds a border first when the input is too
// small.
template <int KH, int KW, int SH, int SW, bool isMax, Ave ave>
void Kernel(const McnnImage* work, McnnImage* out, float f, bool neon, bool parallel) {
  const i32 W = work->iImgWth, OH = out->iImgHgt, OW = out->iImgWth;
  auto plane = [&](i32 c) {
    const float* s = work->pfImgData + static_cast<size_t>(c) * work->iImgPitch;
    float* d = out->pfImgData + static_cast<size_t>(c) * out->iImgPitch;
    for (i32 y = 0; y < OH; ++y) {
      // Rows lie W floats apart with no gap; only whole planes are spaced by iImgPitch.
      const float* row = s + static_cast<size_t>(y) * SH * W;
      float* o = d + static_cast<size_t>(y) * OW;
      i32 x = 0;
      // Outputs are made in fours while four remain, and the scalar loop ends the row. With OW =
      // 10 the vector loop covers 0 to 7 and the scalar loop 8 and 9.
      if (neon)
        for (; x + 4 <= OW; x += 4)
          simde_vst1q_f32(o + x, Window_NEON<KH, KW, SH, SW, isMax, ave>(row + static_cast<size_t>(x) * SW, W, f));
      for (; x < OW; ++x) o[x] = Window_C<KH, KW, SH, SW, isMax, ave>(row + static_cast<size_t>(x) * SW, W, f);
    }
  };
  // Channels can run in any order, as each one reads its own input plane and writes its own output
  // plane.
  if (parallel) {
    McnnParallelFor(out->iImgChnl, [&](i32 c) {
      plane(c);
    });
  } else {
    for (i32 c = 0; c < out->iImgChnl; ++c) plane(c);
  }
}

// One specialised kernel: the vector path is picked once per call.
template <int KH, int KW, int SH, int SW, bool isMax, Ave ave>
u32 Entry(const McnnImage* work, McnnImage* out, float f) {
  Kernel<KH, KW, SH, SW, isMax, ave>(work, out, f, VlSimd_Path(VL_K_CNN_POOL) == VL_PATH_NEON, true);
  return MCNN_OK;
}

}  // namespace

// The suffix does not fix the path: Entry asks VlSimd_Path on each call and may run the scalar
// window. The maximum kernels ignore the factor, hence 0.
u32 mcPooling2x2S2MAX_neon(const McnnImage* work, McnnImage* output) {
  return Entry<2, 2, 2, 2, true, Ave::kNone>(work, output, 0.0f);
}
u32 mcPooling3x3S2MAX_neon(const McnnImage* work, McnnImage* output) {
  return Entry<3, 3, 2, 2, true, Ave::kNone>(work, output, 0.0f);
}
u32 mcPooling3x3S1MAX_neon(const McnnImage* work, McnnImage* output) {
  return Entry<3, 3, 1, 1, true, Ave::kNone>(work, output, 0.0f);
}
u32 mcPooling5x5S1MAX_neon(const McnnImage* work, McnnImage* output) {
  return Entry<5, 5, 1, 1, true, Ave::kNone>(work, output, 0.0f);
}
u32 mcPooling2x2S2AVE_neon(const McnnImage* work, McnnImage* output) {
  // 0.25 is exactly 1/4, so multiplying gives the same value as dividing by the four taps.
  return Entry<2, 2, 2, 2, false, Ave::kMul>(work, output, 0.25f);
}
u32 mcPooling3x3S2AVE_neon(const McnnImage* work, McnnImage* output) {
  // Divides by 9, so nine ones average to exactly 1, unlike the stride-1 kernel of the same
  // window.
  return Entry<3, 3, 2, 2, false, Ave::kDiv>(work, output, 9.0f);
}
u32 mcPooling3x3S1AVE_neon(const McnnImage* work, McnnImage* output) {
  // The factor is a little below 1/9: nine ones give about 0.999999, not 1. Switching to a
  // division would change the layer's outputs.
  return Entry<3, 3, 1, 1, false, Ave::kMul>(work, output, 0.111111f);
}
u32 mcPooling5x4S4AVE_neon(const McnnImage* work, McnnImage* output) {
  // The window is 5 high and 4 wide, 20 taps in all, and 0.05 stands for 1/20.
  return Entry<5, 4, 4, 4, false, Ave::kMul>(work, output, 0.05f);
}

namespace {

// The specialised kernel of (method, window, stride), or null.
u32 (*Specialised(const McnnPoolParam* p))(const McnnImage*, McnnImage*) {
  // A kernel is chosen only on an exact match of method, window and both strides. Everything else,
  // an unknown method included, gives null and falls to mcPoolingGeneral, which refuses unknown
  // methods.
  const i32 kh = p->iKernelHgt, kw = p->iKernelWth, sh = p->iStrideHgt, sw = p->iStrideWth;
  if (p->iPoolMethod == MCNN_POOL_MAX) {
    if (kh == 2 && kw == 2 && sh == 2 && sw == 2) return mcPooling2x2S2MAX_neon;
    if (kh == 3 && kw == 3 && sh == 2 && sw == 2) return mcPooling3x3S2MAX_neon;
    if (kh == 3 && kw == 3 && sh == 1 && sw == 1) return mcPooling3x3S1MAX_neon;
    if (kh == 5 && kw == 5 && sh == 1 && sw == 1) return mcPooling5x5S1MAX_neon;
  } else if (p->iPoolMethod == MCNN_POOL_AVE) {
    if (kh == 2 && kw == 2 && sh == 2 && sw == 2) return mcPooling2x2S2AVE_neon;
    if (kh == 3 && kw == 3 && sh == 2 && sw == 2) return mcPooling3x3S2AVE_neon;
    if (kh == 3 && kw == 3 && sh == 1 && sw == 1) return mcPooling3x3S1AVE_neon;
    if (kh == 5 && kw == 4 && sh == 4 && sw == 4) return mcPooling5x4S4AVE_neon;
  }
  return nullptr;
}

float CeilF(float v) { return std::ceil(v); }

// Local pooling; `st` selects the second table's checks (no messages, every
// geometry on the generic kernel).
u32 Local(const McnnImage* in, const McnnPoolParam* p, McnnImage* out, bool st) {
  // Works in four stages: check the records, derive the output size the framework's rule expects
  // and compare it with the given one, extend the input if the windows reach past it, then run a
  // kernel on the result.
  const i32 C = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth, OH = out->iImgHgt, OW = out->iImgWth;
  const i32 kH = p->iKernelHgt, kW = p->iKernelWth, sH = p->iStrideHgt, sW = p->iStrideWth;
  // Strides are divisors further down, so values below 1 must be turned away here.
  if (C != out->iImgChnl || kH < 1 || kW < 1 || sW < 1 || sH < 1 || H < 1 || W < 1 || OH < 1 || OW < 1) {
    if (!st)
      MCNN_LOG("iInH: %d, iInW: %d, iOutH: %d, iOutW: %d, iStrideWth: %d, iStrideHgt: %d, iKernelWth: %d, iKernelHgt: "
               "%d, iInCh: %d, iOutCh: %d\n",
               H, W, OH, OW, sW, sH, kW, kH, C, out->iImgChnl);
    return MCNN_POOL_BAD;
  }
  if (!in->pfImgData || !out->pfImgData) {
    if (!st)
      MCNN_LOG("pfInData: %p, pfOutData: %p \n", static_cast<void*>(in->pfImgData), static_cast<void*>(out->pfImgData));
    return MCNN_POOL_NULL;
  }
  const i32 fw = p->iFramework;
  // The second table refuses a kernel smaller than its stride in either direction; the first does
  // so only for 170 and 17, and only when both directions are smaller. A 1 x 3 kernel with stride
  // 2 x 2 is refused by the former and accepted by the latter.
  if (st ? (kW < sW || kH < sH) : ((fw == 170 || fw == 17) && kW < sW && kH < sH)) {
    if (!st)
      MCNN_LOG("iKernelWth: %d, iStrideWth: %d, iKernelHgt: %d, iStrideHgt: %d \n", kW, sW, kH, sH);
    return MCNN_POOL_BAD;
  }
  const McnnPad& pad = p->stPoolPad;
  const bool explicitPad = pad.enPadTerm == 1;
  // A record that announces explicit padding must have at least one nonzero margin; with no
  // border, enPadTerm has to hold another value.
  if (explicitPad && pad.iPadTop == 0 && pad.iPadBottom == 0 && pad.iPadLeft == 0 && pad.iPadRight == 0) {
    if (!st)
      MCNN_LOG("pstPoolParam->stPoolPad.iPadLeft: %d, pstPoolParam->stPoolPad.iPadRight: %d, "
               "pstPoolParam->stPoolPad.iPadTop: %d, pstPoolParam->stPoolPad.iPadBottom: %d,  "
               "pstPoolParam->stPoolPad.enPadTerm: %d\n",
               pad.iPadLeft, pad.iPadRight, pad.iPadTop, pad.iPadBottom, pad.enPadTerm);
    return MCNN_POOL_BAD;
  }
  // Margins count only when enPadTerm is 1; otherwise they are ignored, whatever they hold.
  const i32 pH = explicitPad ? pad.iPadTop + pad.iPadBottom : 0, pW = explicitPad ? pad.iPadLeft + pad.iPadRight : 0;
  bool valid187 = false;
  i32 eH = 0, eW = 0;
  if (fw == 170) {
    // Rounds up, so a last window that hangs over the edge counts: H = 6, kernel 3, stride 2 and
    // no margins give ceil(1.5) + 1 = 3.
    eH = static_cast<i32>(CeilF(static_cast<float>(H - kH + pH) / static_cast<float>(sH))) + 1;
    eW = static_cast<i32>(CeilF(static_cast<float>(W - kW + pW) / static_cast<float>(sW))) + 1;
  } else if (fw == 17) {
    // Rounds down, so only windows that fit count: the same 6, 3 and 2 give floor(1.5 + 1) = 2.
    eH = static_cast<i32>(std::floor(static_cast<float>(H - kH + pH) / static_cast<float>(sH) + 1.0f));
    eW = static_cast<i32>(std::floor(static_cast<float>(W - kW + pW) / static_cast<float>(sW) + 1.0f));
  } else if (fw == 187) {
    // 187 allows two sizes, and the given output tells which one is meant. For H = 6, kernel 3 and
    // stride 2, an output of 2 is the count without border, ceil(4 / 2), and 3 is the bordered
    // count, ceil(6 / 2). Height and width must both follow the same rule.
    const i32 vH = static_cast<i32>(CeilF(static_cast<float>(H - kH + 1) / static_cast<float>(sH)));
    const i32 vW = static_cast<i32>(CeilF(static_cast<float>(W - kW + 1) / static_cast<float>(sW)));
    if (vH == OH && vW == OW) {
      valid187 = true;
    } else if (static_cast<i32>(CeilF(static_cast<float>(H) / static_cast<float>(sH))) != OH ||
               static_cast<i32>(CeilF(static_cast<float>(W) / static_cast<float>(sW))) != OW) {
      if (!st) MCNN_LOG("Pooling Shape error");
      return MCNN_POOL_BAD;
    }
    // The size was already matched above, so the common comparison below passes for 187.
    eH = OH;
    eW = OW;
  } else {
    if (!st) MCNN_LOG("ERROR: Training Frame Only Support (Caffe, Tensorflow, Pytorch, Maxnet) .\n");
    return MCNN_POOL_BAD;
  }
  if (eH != OH || eW != OW) {
    if (explicitPad && !st) MCNN_LOG("iOutW0: %d, iOutW: %d, iOutH0: %d, iOutH: %d\n", eW, OW, eH, OH);
    return MCNN_POOL_BAD;
  }
  // The extent the windows really span: kernel 3, stride 2 and three outputs need 3 + 2 x 2 = 7
  // rows, one more than an input of 6.
  i32 needH = kH + (OH - 1) * sH, needW = kW + (OW - 1) * sW;
  // The borderless case uses the input's own size, so the border step is skipped.
  if (valid187) {
    needH = H;
    needW = W;
  }
  // Only this copy of the record is altered. Without a border it still points at the caller's
  // data, so nothing is copied.
  McnnImage work = *in;
  float* owned = nullptr;
  if (needH > H || needW > W) {
    McnnPad ext;
    if (explicitPad) {
      // Top and left come from the record, but bottom and right are whatever the windows still
      // need. In 170 with H = 6, kernel 3, stride 2 and margins of 1 there are 4 outputs spanning
      // 9 rows, so the bottom margin becomes 2, not 1.
      ext = McnnPad{pad.iPadTop, needH - (pad.iPadTop + H), pad.iPadLeft, needW - (pad.iPadLeft + W), pad.enPadType, 1,
                    pad.fPadVal};
    } else {
      // Without explicit padding only the bottom and right sides grow, filled by repeating the
      // nearest edge value (type 1), so an average there is not pulled towards zero.
      ext = McnnPad{0, needH - H, 0, needW - W, 1, 1, 0.0f};
    }
    const i32 P = McnnPitchOf(needH, needW);
    owned = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(C) * P * 4));
    // Also catches a failed allocation: owned is then null and mcAddPad answers with its null
    // status, which is passed on.
    const u32 ps = mcAddPad(in->pfImgData, C, H, W, in->iImgPitch, &ext, P, owned);
    if (ps != MCNN_OK) {
      mcFastFree_Align16Byte(owned);
      return ps;
    }
    work.iImgHgt = needH;
    work.iImgWth = needW;
    work.iImgPitch = P;
    work.pfImgData = owned;
  }
  // The second table leaves the fixed kernels out. That can show in the numbers: a 3 x 3 average
  // with stride 1 is divided by 9 in mcPoolingGeneral but multiplied by 0.111111 in the fixed
  // kernel.
  u32 (*kernel)(const McnnImage*, McnnImage*) = st ? nullptr : Specialised(p);
  const u32 rs = kernel ? kernel(&work, out) : mcPoolingGeneral(&work, p, out);
  mcFastFree_Align16Byte(owned);
  return rs;
}

// Global value of one plane of n values: eight partial results over the
// first n & ~7 values, combined, then the rest one by one.
template <bool isMax, bool neon>
float Global(const float* s, i32 n) {
  // Rounds down to a multiple of 8: for n = 19 the lanes cover 16 values and the closing loop adds
  // the other 3.
  const i32 n8 = n & ~7;
  float r;
  i32 i = 0;
  if (n8 > 0) {
    float q[8];
    if (neon) {
      simde_float32x4_t a = simde_vld1q_f32(s), b = simde_vld1q_f32(s + 4);
      if (!isMax) {
        // A sum starts at zero and reads from value 0. A maximum keeps the first eight values as
        // its start and continues from value 8, so none is visited twice.
        a = simde_vdupq_n_f32(0);
        b = a;
      }
      for (i = isMax ? 8 : 0; i < n8; i += 8) {
        const simde_float32x4_t x = simde_vld1q_f32(s + i), y = simde_vld1q_f32(s + i + 4);
        a = isMax ? McnnMaxV(a, x) : simde_vaddq_f32(a, x);
        b = isMax ? McnnMaxV(b, y) : simde_vaddq_f32(b, y);
      }
      simde_vst1q_f32(q, a);
      simde_vst1q_f32(q + 4, b);
    } else {
      // The scalar path keeps the same eight partial results as the two vectors, so both paths add
      // the values in the same grouping.
      for (int l = 0; l < 8; ++l) q[l] = isMax ? s[l] : 0.0f;
      for (i = isMax ? 8 : 0; i < n8; i += 8)
        for (int l = 0; l < 8; ++l) q[l] = isMax ? McnnMaxF(q[l], s[i + l]) : q[l] + s[i + l];
    }
    i = n8;
    if (isMax) {
      r = McnnMaxF(McnnMaxF(McnnMaxF(q[0], q[4]), McnnMaxF(q[1], q[5])),
                   McnnMaxF(McnnMaxF(q[2], q[6]), McnnMaxF(q[3], q[7])));
    } else {
      // The pairing is fixed: lanes 0 to 3 first join lanes 4 to 7, then neighbours are added.
      // Another order could round the sum differently.
      r = ((q[0] + q[4]) + (q[1] + q[5])) + ((q[2] + q[6]) + (q[3] + q[7]));
    }
  } else {
    // Fewer than eight values: the maximum starts from s[0], which relies on n being at least 1,
    // as GlobalCheck ensures.
    r = isMax ? s[0] : 0.0f;
    i = isMax ? 1 : 0;
  }
  for (; i < n; ++i) r = isMax ? McnnMaxF(r, s[i]) : r + s[i];
  return r;
}

// Global pooling of every plane into dst[c x step].
u32 GlobalRun(const McnnImage* in, const McnnPoolParam* p, float* dst, i32 step, bool parallel) {
  // The first n floats of a plane are its pixels without gaps; floats between n and the pitch are
  // never read.
  const i32 n = in->iImgHgt * in->iImgWth;
  if (p->iPoolMethod != MCNN_POOL_MAX && p->iPoolMethod != MCNN_POOL_AVE) return MCNN_OK;
  const bool neon = VlSimd_Path(VL_K_CNN_POOL) == VL_PATH_NEON;
  const bool isMax = p->iPoolMethod == MCNN_POOL_MAX;
  auto plane = [&](i32 c) {
    const float* s = in->pfImgData + static_cast<size_t>(c) * in->iImgPitch;
    float v;
    // For an average, Global returns the plain sum, and the division by the pixel count happens
    // here.
    if (isMax)
      v = neon ? Global<true, true>(s, n) : Global<true, false>(s, n);
    else
      v = (neon ? Global<false, true>(s, n) : Global<false, false>(s, n)) / static_cast<float>(n);
    // The step is 1 for a vector and the plane pitch for an image, so an image output gets one
    // value at the start of each plane.
    dst[static_cast<size_t>(c) * step] = v;
  };
  if (parallel) {
    McnnParallelFor(in->iImgChnl, [&](i32 c) {
      plane(c);
    });
  } else {
    for (i32 c = 0; c < in->iImgChnl; ++c) plane(c);
  }
  return MCNN_OK;
}

u32 GlobalCheck(const McnnImage* in, i32 channels, const float* out, bool vec, bool logs) {
  const i32 H = in->iImgHgt, W = in->iImgWth, n = H * W;
  // Requiring n to be at least 1 protects both the first read of a maximum and the division of an
  // average. Of the output only the channel count is compared, not its height or width.
  if (in->iImgChnl != channels || H < 1 || W < 1 || n < 1) {
    // vec only selects the message wording; the checks are the same for vector and image outputs.
    if (logs)
      MCNN_LOG(vec ? "iInpOriHgt: %d, iInpOriWth: %d, size: %d, iInpOriChnl: %d, pstOutVec->iVectLenth: %d\n"
                   : "iInpOriHgt: %d, iInpOriWth: %d, size: %d, iInpOriChnl: %d, pstOutImg->iImgChnl: %d\n",
               H, W, n, in->iImgChnl, channels);
    return MCNN_POOL_BAD;
  }
  if (!in->pfImgData || !out) {
    if (logs)
      MCNN_LOG("pfInpDataBuf: %p, pfOutDataBuf: %p\n", static_cast<void*>(in->pfImgData),
               static_cast<const void*>(out));
    return MCNN_GPOOL_NULL;
  }
  return MCNN_OK;
}

}  // namespace

u32 mcPoolingGeneral(const McnnImage* work, const McnnPoolParam* p, McnnImage* out) {
  if (!work || !out || !work->pfImgData || !out->pfImgData) return MCNN_POOL_NULL;
  const i32 kH = p->iKernelHgt, kW = p->iKernelWth, sH = p->iStrideHgt, sW = p->iStrideWth;
  const i32 W = work->iImgWth, OH = out->iImgHgt, OW = out->iImgWth;
  // Holds the distance of every tap from the window's first element, computed once and reused for
  // all windows. A 2 x 3 window on rows of 10 floats gives 0, 1, 2, 10, 11, 12.
  i32* ofs = static_cast<i32*>(mcFastMalloc_Align16Byte(static_cast<u64>(kH) * kW * sizeof(i32)));
  // A failed allocation is reported with the same status as a null pointer.
  if (!ofs) return MCNN_POOL_NULL;
  // The table already exists at this point, so this refusal has to free it.
  if (p->iPoolMethod != MCNN_POOL_MAX && p->iPoolMethod != MCNN_POOL_AVE) {
    mcFastFree_Align16Byte(ofs);
    return MCNN_POOL_BAD;
  }
  for (i32 r = 0; r < kH; ++r)
    for (i32 j = 0; j < kW; ++j) ofs[r * kW + j] = r * W + j;
  const i32 taps = kH * kW;
  const bool isMax = p->iPoolMethod == MCNN_POOL_MAX;
  // Runs the channels one after another, unlike the fixed kernels, which spread them with
  // McnnParallelFor.
  for (i32 c = 0; c < out->iImgChnl; ++c) {
    const float* s = work->pfImgData + static_cast<size_t>(c) * work->iImgPitch;
    float* d = out->pfImgData + static_cast<size_t>(c) * out->iImgPitch;
    for (i32 y = 0; y < OH; ++y)
      for (i32 x = 0; x < OW; ++x) {
        const float* w0 = s + static_cast<size_t>(y) * sH * W + static_cast<size_t>(x) * sW;
        float v;
        if (isMax) {
          v = w0[ofs[0]];
          for (i32 t = 1; t < taps; ++t) v = McnnMaxF(v, w0[ofs[t]]);
        } else {
          v = 0.0f;
          for (i32 t = 0; t < taps; ++t) v = v + w0[ofs[t]];
          // Divides by the full window size, so border elements count in the average: a 2 x 2
          // window with two zero border values still divides by 4.
          v = v / static_cast<float>(taps);
        }
        d[static_cast<size_t>(y) * OW + x] = v;
      }
  }
  mcFastFree_Align16Byte(ofs);
  return MCNN_OK;
}

u32 mcPoolInter(const McnnImage* input, const McnnPoolParam* param, McnnImage* output) {
  return Local(input, param, output, false);
}

u32 mcPoolInter_st(const McnnImage* input, const McnnPoolParam* param, McnnImage* output) {
  // With the last argument true the fixed kernels and their parallel loop are left out, and
  // refusals in Local are not logged.
  return Local(input, param, output, true);
}

u32 mcGlobalPoolingInter(const McnnImage* input, const McnnPoolParam* param, McnnVector* output) {
  // The vector must have one element per input channel. Any failed check returns before the output
  // is touched.
  const u32 st = GlobalCheck(input, output->iVectLenth, output->pfVectData, true, true);
  return st != MCNN_OK ? st : GlobalRun(input, param, output->pfVectData, 1, true);
}

u32 mcGlobalPoolingImgInter(const McnnImage* input, const McnnPoolParam* param, McnnImage* output) {
  const u32 st = GlobalCheck(input, output->iImgChnl, output->pfImgData, false, true);
  return st != MCNN_OK ? st : GlobalRun(input, param, output->pfImgData, output->iImgPitch, true);
}

u32 mcGlobalPoolingInter_st(const McnnImage* input, const McnnPoolParam* param, McnnVector* output) {
  // Same checks and arithmetic as mcGlobalPoolingInter, but with no log messages and with the
  // channels handled in a plain loop.
  const u32 st = GlobalCheck(input, output->iVectLenth, output->pfVectData, true, false);
  return st != MCNN_OK ? st : GlobalRun(input, param, output->pfVectData, 1, false);
}

u32 mcGlobalPoolingImgInter_st(const McnnImage* input, const McnnPoolParam* param, McnnImage* output) {
  const u32 st = GlobalCheck(input, output->iImgChnl, output->pfImgData, false, false);
  return st != MCNN_OK ? st : GlobalRun(input, param, output->pfImgData, output->iImgPitch, false);
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoPool(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  const i32 fw = c->net->iFramework;
  McnnPoolParam* p = static_cast<McnnPoolParam*>(c->record);
  // Each read takes the next field of the model, so the order of these statements is the file
  // layout: stride before kernel, width before height, then the margins. Swapping two lines would
  // load values into the wrong fields without an error.
  p->iStrideWth = r->Int();
  p->iStrideHgt = r->Int();
  p->iKernelWth = r->Int();
  p->iKernelHgt = r->Int();
  p->iGlobalPooling = r->Int();
  p->stPoolPad.iPadTop = r->Int();
  p->stPoolPad.iPadBottom = r->Int();
  p->stPoolPad.iPadLeft = r->Int();
  p->stPoolPad.iPadRight = r->Int();
  p->stPoolPad.enPadType = r->Uint();
  p->stPoolPad.enPadTerm = r->Int();
  // The fill value is not read from the model, so constant padding of a loaded layer uses zeros.
  p->stPoolPad.fPadVal = 0.0f;
  p->iPoolMethod = r->Int();
  // Copied from the net because Local picks its output-size rule from the layer record alone.
  p->iFramework = fw;
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  // Needs the input's shape, so it can only run after AddInput.
  if (!WindowFits({p->iStrideWth, p->iStrideHgt, p->iKernelWth, p->iKernelHgt}, p->stPoolPad, p->iKernelHgt,
                  p->iKernelWth, In(u)))
    return MCNN_ERR_MODEL;
  return MCNN_OK;
}

u32 PlanPoolShape(const McnnNet* net, McnnLayerUnit* u, McnnPlanList* l) {
  McnnPoolParam* p = static_cast<McnnPoolParam*>(u->pvdLayerParam);
  const McnnImage& in = u->stInpTensor.pstTensData[0];
  const McnnImage& out = u->stOutTensor.pstTensData[0];
  // The output takes its node before any scratch shape is requested, so the bordered input can
  // never land in the output's buffer. Global pooling stops here: it needs no border, and its
  // output size is not checked at this stage.
  u32 st = MustOutPlace(u, "Pool Do Not Support Feature-Map InPlace Err!\n", l);
  if (st != MCNN_OK || p->iGlobalPooling == 1) return st;
  const McnnPad& pd = p->stPoolPad;
  const i32 kW = p->iKernelWth, kH = p->iKernelHgt, sx = p->iStrideWth, sy = p->iStrideHgt;
  if (sx < 1 || sy < 1 || kW < 1 || kH < 1) return MCNN_ERR_MODEL;
  // Sizes and window counts in 64 bits with saturated conversions, so that
  // outside parameters cannot overflow; a mismatch is refused below.
  i64 eW, eH;
  // The first operand is widened to 64 bits, so the whole sum of margins, kernel and size is done
  // without i32 overflow.
  const float qW = static_cast<float>(i64{pd.iPadLeft} + pd.iPadRight - kW + in.iImgWth) / static_cast<float>(sx);
  const float qH = static_cast<float>(i64{pd.iPadTop} + pd.iPadBottom - kH + in.iImgHgt) / static_cast<float>(sy);
  if (net->iFramework == MCNN_FRAMEWORK_17) {
    // The layer's floor rule: floor(q + 1) windows.
    eW = McnnWordToInt(std::floor(qW + 1.0f));
    eH = McnnWordToInt(std::floor(qH + 1.0f));
  } else if (net->iFramework == MCNN_FRAMEWORK_170) {
    // Same rounding up as in Local. The added 1 is done in 64 bits because the converted value may
    // already sit at the i32 limit.
    eW = i64{McnnWordToInt(std::ceil(qW))} + 1;
    eH = i64{McnnWordToInt(std::ceil(qH))} + 1;
  } else if (net->iFramework == MCNN_FRAMEWORK_187) {
    // For 187 the given output size is taken as it is, so the comparison below cannot fail; Local
    // tests it against the two allowed sizes when the layer runs.
    eW = out.iImgWth;
    eH = out.iImgHgt;
  } else {
    MCNN_LOG("ERROR: Training Frame Only Support (Caffe, Tensorflow, Pytorch, Maxnet) .\n");
    return MCNN_ERR_POOL_FRAMEWORK;
  }
  if (eW != out.iImgWth || eH != out.iImgHgt) {
    // The expected sizes are 64-bit and are capped before narrowing, to match the %d fields.
    MCNN_LOG("POOL Feature-Map Size Err! %d %d %d %d %d %d Pad:%d %d %d %d Knl:%d %d Std: %d %d \n", in.iImgHgt,
             in.iImgWth, out.iImgHgt, out.iImgWth, static_cast<i32>(std::min<i64>(eH, INT32_MAX)),
             static_cast<i32>(std::min<i64>(eW, INT32_MAX)), pd.iPadTop, pd.iPadBottom, pd.iPadLeft, pd.iPadRight, kW, kH,
             sy, sx);
    return MCNN_ERR_MODEL;
  }
  const i64 Hp = static_cast<i64>(in.iImgHgt) + pd.iPadTop + pd.iPadBottom;
  const i64 Wp = static_cast<i64>(in.iImgWth) + pd.iPadLeft + pd.iPadRight;
  i64 H = Hp, W = Wp;
  // The same span formula as in Local. With 6 rows, margins of 1, kernel 3, stride 2 and 4 outputs
  // the padded height is 8 but the windows need 9, so 9 is reserved.
  const i64 needW = (eW - 1) * sx + kW, needH = (eH - 1) * sy + kH;
  if (needW > Wp || needH > Hp) {
    W = needW;
    H = needH;
  }
  if (H > in.iImgHgt && W > in.iImgWth) {
    // Checked while the sizes are still 64-bit, so the casts to i32 below lose nothing.
    if (H > (i64{1} << 16) || W > (i64{1} << 16)) return MCNN_ERR_MODEL;
    // The layer's inputs are handed back only after this step, so the scratch shape gets a node
    // apart from both input and output. Its id word goes into the layer record.
    st = ScratchNode(l, in, in.iImgChnl, static_cast<i32>(H), static_cast<i32>(W), &p->iBorderImgID);
  }
  return st;
}

u32 PlanPool(const McnnNet* net, McnnLayerUnit* u, McnnPlanList* l) {
  return PlanPoolShape(net, u, l);
}

}  // namespace

// The values are matched by position, so they must follow the field order of McnnLayerOps.
// PlanPool is the step the pond planner calls for this kind, and MCNN_PLACE_OUT agrees with its
// refusal of in-place layers.
const McnnLayerOps kMcnnLayerOpsPool = {
    sizeof(McnnPoolParam), "Pooling Layer Init Err: %x \n", "Pool Param Set Err: %x \n", ProtoPool, nullptr, nullptr,
    "mcPreExePoolSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindImages<McnnPoolParam, true>,
    "mcSetPoolOutImg Err: %x \n", PlanPool};
