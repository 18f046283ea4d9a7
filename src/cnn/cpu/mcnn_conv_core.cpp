// Convolution core: engine choice, general path, column-matrix engine with
// its matrix product, and the plain engine.
#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"

namespace {

struct Geometry {
  i32 Hp, Wp, OH, OW;
};

Geometry GeometryOf(const McnnImage* in, const McnnConvParam* p, const McnnPad* pad) {
  Geometry g;
  const bool padded = pad && pad->enPadTerm == 1;
  g.Hp = padded ? pad->iPadTop + in->iImgHgt + pad->iPadBottom : in->iImgHgt;
  g.Wp = padded ? pad->iPadLeft + in->iImgWth + pad->iPadRight : in->iImgWth;
  g.OH = (g.Hp - (p->iDilation_h * (p->iKnlSize_h - 1) + 1)) / p->iStride_h + 1;
  g.OW = (g.Wp - (p->iDilation_w * (p->iKnlSize_w - 1) + 1)) / p->iStride_w + 1;
  return g;
}

}  // namespace

// --- matrix product
//
// Every element is 0 + A[m][0] B[0][n] + A[m][1] B[1][n] + ... in ascending k,
// each term a multiply and then an add; every form below gives those bytes.
// The fast forms work on panels of 16 columns of B copied for one run of at
// most kKc values of k, 6 x 16 sums in registers; a later run of k reloads
// the sums it stored (float stores round nothing). Groups of panels are
// shared out to the team; each thread copies its own.

namespace {

constexpr i32 kMr = 6, kNr = 16, kKc = 256;

void Gemm_Plain(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
  for (i32 m = 0; m < M; ++m) {
    float* p = P + static_cast<size_t>(m) * N;
    std::fill(p, p + N, 0.0f);
    const float* a = A + static_cast<size_t>(m) * K;
    for (i32 k = 0; k < K; ++k) {
      const float av = a[k];
      const float* b = B + static_cast<size_t>(k) * N;
      for (i32 n = 0; n < N; ++n) p[n] = p[n] + av * b[n];
    }
  }
}

// Columns [n0, n0 + 16 x count) of rows [k0, k0 + kc) of B as `count`
// panels of 16 columns, zeros past column N. Each row of B is read as one
// run across the panels: a row of a wide B lies pages apart from the next,
// so reading one panel's 16 columns row by row would pay a cache and TLB
// miss for every 64 bytes.
inline void PackPanels(const float* B, i32 N, i32 k0, i32 kc, i32 n0, i32 count, float* panels) {
  for (i32 k = 0; k < kc; ++k) {
    const float* b = B + static_cast<size_t>(k0 + k) * N + n0;
    for (i32 j = 0; j < count; ++j) {
      const i32 w = std::min(kNr, N - n0 - j * kNr);
      float* d = panels + static_cast<size_t>(j) * kKc * kNr + static_cast<size_t>(k) * kNr;
      std::memcpy(d, b + j * kNr, static_cast<size_t>(w) * sizeof(float));
      for (i32 c = w; c < kNr; ++c) d[c] = 0.0f;
    }
  }
}

typedef float Vec8 __attribute__((vector_size(32)));

// Rows [m0, m0 + kMr) (rows past M repeat row M - 1 and are not stored) x
// the panel's 16 columns, k in [k0, k0 + kc).
MCNN_VEC_TARGET inline void Micro_Vec(const float* A, i32 K, float* P, i32 M, i32 N, i32 m0, i32 n0, i32 k0, i32 kc,
                                      const float* panel) {
  const float* a[kMr];
  for (i32 r = 0; r < kMr; ++r) a[r] = A + static_cast<size_t>(std::min(m0 + r, M - 1)) * K + k0;
  const i32 w = std::min(kNr, N - n0);
  Vec8 acc[kMr][2];
  for (i32 r = 0; r < kMr; ++r) {
    if (k0 == 0 || m0 + r >= M) {
      acc[r][0] = Vec8{};
      acc[r][1] = Vec8{};
    } else {
      float t[kNr] = {};
      std::memcpy(t, P + static_cast<size_t>(m0 + r) * N + n0, static_cast<size_t>(w) * sizeof(float));
      std::memcpy(&acc[r][0], t, sizeof(Vec8));
      std::memcpy(&acc[r][1], t + 8, sizeof(Vec8));
    }
  }
  for (i32 k = 0; k < kc; ++k) {
    Vec8 b0, b1;
    std::memcpy(&b0, panel + static_cast<size_t>(k) * kNr, sizeof b0);
    std::memcpy(&b1, panel + static_cast<size_t>(k) * kNr + 8, sizeof b1);
#pragma GCC unroll 6
    for (i32 r = 0; r < kMr; ++r) {
      const float av = a[r][k];
      acc[r][0] = acc[r][0] + av * b0;
      acc[r][1] = acc[r][1] + av * b1;
    }
  }
  for (i32 r = 0; r < kMr && m0 + r < M; ++r) {
    float* p = P + static_cast<size_t>(m0 + r) * N + n0;
    if (w == kNr) {
      std::memcpy(p, &acc[r][0], sizeof(Vec8));
      std::memcpy(p + 8, &acc[r][1], sizeof(Vec8));
    } else {
      float t[kNr];
      std::memcpy(t, &acc[r][0], sizeof(Vec8));
      std::memcpy(t + 8, &acc[r][1], sizeof(Vec8));
      std::memcpy(p, t, static_cast<size_t>(w) * sizeof(float));
    }
  }
}

inline void Micro_NEON(const float* A, i32 K, float* P, i32 M, i32 N, i32 m0, i32 n0, i32 k0, i32 kc,
                       const float* panel) {
  const float* a[kMr];
  for (i32 r = 0; r < kMr; ++r) a[r] = A + static_cast<size_t>(std::min(m0 + r, M - 1)) * K + k0;
  const i32 w = std::min(kNr, N - n0);
  simde_float32x4_t acc[kMr][4];
  for (i32 r = 0; r < kMr; ++r) {
    float t[kNr] = {};
    if (k0 != 0 && m0 + r < M)
      std::memcpy(t, P + static_cast<size_t>(m0 + r) * N + n0, static_cast<size_t>(w) * sizeof(float));
    for (int v = 0; v < 4; ++v) acc[r][v] = simde_vld1q_f32(t + 4 * v);
  }
  for (i32 k = 0; k < kc; ++k) {
    const float* b = panel + static_cast<size_t>(k) * kNr;
    const simde_float32x4_t b0 = simde_vld1q_f32(b), b1 = simde_vld1q_f32(b + 4), b2 = simde_vld1q_f32(b + 8),
                            b3 = simde_vld1q_f32(b + 12);
    for (i32 r = 0; r < kMr; ++r) {
      const float av = a[r][k];
      acc[r][0] = McnnMlaN(acc[r][0], b0, av);
      acc[r][1] = McnnMlaN(acc[r][1], b1, av);
      acc[r][2] = McnnMlaN(acc[r][2], b2, av);
      acc[r][3] = McnnMlaN(acc[r][3], b3, av);
    }
  }
  for (i32 r = 0; r < kMr && m0 + r < M; ++r) {
    float t[kNr];
    for (int v = 0; v < 4; ++v) simde_vst1q_f32(t + 4 * v, acc[r][v]);
    std::memcpy(P + static_cast<size_t>(m0 + r) * N + n0, t, static_cast<size_t>(w) * sizeof(float));
  }
}

// Panels packed together: up to four (rows read as runs of 64 floats), fewer
// when the team needs more pieces of work than that leaves.
constexpr i32 kMaxGroup = 4;

template <bool kNeon>
void GemmPanels(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
  if (K < 1) std::fill(P, P + static_cast<size_t>(M) * N, 0.0f);
  const i32 panels = (N + kNr - 1) / kNr;
  const i32 team = McnnTeam();
  const i32 group = std::max(1, std::min(kMaxGroup, panels / (4 * std::max(team, 1))));
  const i32 groups = (panels + group - 1) / group;
  for (i32 k0 = 0; k0 < K; k0 += kKc) {
    const i32 kc = std::min(kKc, K - k0);
    McnnParallelForDynamic(groups, [&](i32 gi) {
      alignas(32) float panel[kMaxGroup * kKc * kNr];
      const i32 p0 = gi * group, count = std::min(group, panels - p0);
      PackPanels(B, N, k0, kc, p0 * kNr, count, panel);
      for (i32 j = 0; j < count; ++j) {
        const i32 n0 = (p0 + j) * kNr;
        const float* pj = panel + static_cast<size_t>(j) * kKc * kNr;
        for (i32 m0 = 0; m0 < M; m0 += kMr) {
          if (kNeon)
            Micro_NEON(A, K, P, M, N, m0, n0, k0, kc, pj);
          else
            Micro_Vec(A, K, P, M, N, m0, n0, k0, kc, pj);
        }
      }
    });
  }
}

}  // namespace

void mcSgemm_C(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
  if (mcnn_tiles::VectorFormAllowed())
    GemmPanels<false>(A, B, P, M, N, K);
  else
    Gemm_Plain(A, B, P, M, N, K);
}

void mcSgemm_NEON(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) { GemmPanels<true>(A, B, P, M, N, K); }

void mcSgemm(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
  if (M < 1 || N < 1) return;
  if (K < 1) {
    std::fill(P, P + static_cast<size_t>(M) * N, 0.0f);
    return;
  }
  VlSimd_Pick(VL_K_CNN_GEMM, mcSgemm_C, mcSgemm_NEON)(A, B, P, M, N, K);
}

// --- engines

u64 mcConvWorkspaceFloats(const McnnImage* in, const McnnConvParam* param, const McnnImage* out) {
  const u64 unfold = static_cast<u64>(in->iImgChnl) * static_cast<u64>(out->iImgPitch) *
                     static_cast<u64>(McnnRound4(param->iKnlSize_h * param->iKnlSize_w));
  const u64 product = static_cast<u64>(out->iImgChnl) * static_cast<u64>(out->iImgHgt) * out->iImgWth;
  return std::max(unfold, product);
}

u32 mcConvGemmInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                    const McnnConvParam* param, const McnnPad* pad, McnnImage* out) {
  if (!in || !kernel || !bias || !param || !out) {
    MCNN_LOG(" pstInputImg: %p pstKernel: %p, pstBias: %p, pstConvParam: %p, pstOutputImg: %p \n",
             static_cast<const void*>(in), static_cast<const void*>(kernel), static_cast<const void*>(bias),
             static_cast<const void*>(param), static_cast<void*>(out));
    return MCNN_CONV_NULL;
  }
  const Geometry g = GeometryOf(in, param, pad);
  float* col = param->pfConvBuf;
  const u32 kept = mcIm2Col(in->pfImgData, in->iImgChnl, in->iImgHgt, in->iImgWth, in->iImgPitch, param->iKnlSize_h,
                            param->iKnlSize_w, param->iStride_h, param->iStride_w, pad, param->iDilation_h,
                            param->iDilation_w, col);
  const i32 M = out->iImgChnl, N = g.OH * g.OW, K = param->iKnlSize_h * param->iKnlSize_w * in->iImgChnl;
  std::fill(out->pfImgData, out->pfImgData + static_cast<size_t>(M) * out->iImgPitch, 0.0f);
  if (N < 1) return kept;
  mcSgemm(kernel->pfMatData, col, out->pfImgData, M, N, K);
  // Rows of the dense M x N product move to their planes, last first (a
  // plane is never shorter than a row).
  if (out->iImgPitch != N) {
    for (i32 o = M - 1; o >= 1; --o)
      std::memmove(out->pfImgData + static_cast<size_t>(o) * out->iImgPitch, out->pfImgData + static_cast<size_t>(o) * N,
                   static_cast<size_t>(N) * sizeof(float));
  }
  if (param->iBiasTerm == 1) mcAddChlBias(out->pfImgData, M, g.OW, g.OH, out->iImgPitch, bias->pfVectData);
  return kept;
}

u32 mcConvGeneralInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                       const McnnConvParam* param, const McnnPad* pad, McnnImage* out) {
  const i32 kh = param->iKnlSize_h, kw = param->iKnlSize_w;
  i32* ofs = static_cast<i32*>(mcFastMalloc_Align16Byte(static_cast<u64>(kh) * kw * sizeof(i32)));
  if (!ofs) {
    MCNN_LOG("%x \n", MCNN_CONV_NO_MEMORY);
    return MCNN_CONV_NO_MEMORY;
  }
  const Geometry g = GeometryOf(in, param, pad);
  const float* work = in->pfImgData;
  i32 workPitch = in->iImgPitch;
  float* border = nullptr;
  u32 kept = MCNN_OK;
  if (pad && pad->enPadTerm == 1) {
    workPitch = McnnPitchOf(g.Hp, g.Wp);
    border = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(in->iImgChnl) * workPitch * 4));
    if (!border) {
      mcFastFree_Align16Byte(ofs);
      MCNN_LOG("%x \n", MCNN_CONV_NO_MEMORY);
      return MCNN_CONV_NO_MEMORY;
    }
    kept = mcAddPad(in->pfImgData, in->iImgChnl, in->iImgHgt, in->iImgWth, in->iImgPitch, pad, workPitch, border);
    work = border;
  }
  if (out->iImgWth != g.OW || out->iImgHgt != g.OH) {
    mcFastFree_Align16Byte(border);
    mcFastFree_Align16Byte(ofs);
    MCNN_LOG("%x \n", MCNN_CONV_BAD_SIZE);
    return MCNN_CONV_BAD_SIZE;
  }
  if (kept != MCNN_OK) {
    // The copy was refused and never written: nothing to convolve.
    mcFastFree_Align16Byte(border);
    mcFastFree_Align16Byte(ofs);
    return kept;
  }
  for (i32 i = 0; i < kh; ++i)
    for (i32 j = 0; j < kw; ++j) ofs[i * kw + j] = i * param->iDilation_h * g.Wp + j * param->iDilation_w;
  const i32 taps = kh * kw, Ci = in->iImgChnl;
  for (i32 o = 0; o < out->iImgChnl; ++o) {
    const float* w = kernel->pfMatData + static_cast<size_t>(o) * kernel->iMatWth;
    const float b = param->iBiasTerm == 1 ? bias->pfVectData[o] : 0.0f;
    float* op = out->pfImgData + static_cast<size_t>(o) * out->iImgPitch;
    for (i32 y = 0; y < g.OH; ++y) {
      for (i32 x = 0; x < g.OW; ++x) {
        float acc = b;
        const size_t at = static_cast<size_t>(y) * param->iStride_h * g.Wp + static_cast<size_t>(x) * param->iStride_w;
        for (i32 c = 0; c < Ci; ++c) {
          const float* s = work + static_cast<size_t>(c) * workPitch + at;
          const float* wc = w + static_cast<size_t>(c) * taps;
          for (i32 t = 0; t < taps; ++t) acc = acc + s[ofs[t]] * wc[t];
        }
        op[static_cast<size_t>(y) * g.OW + x] = acc;
      }
    }
  }
  mcFastFree_Align16Byte(border);
  mcFastFree_Align16Byte(ofs);
  return MCNN_OK;
}

u32 mcConvGeneralPath(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                      const McnnConvParam* param, const McnnPad* pad, McnnImage* out) {
  if (param->pfConvBuf) return mcConvGemmInter(in, kernel, bias, param, pad, out);
  float* ws = static_cast<float*>(mcFastMalloc_Align16Byte(mcConvWorkspaceFloats(in, param, out) * 4));
  if (!ws) return mcConvGeneralInter(in, kernel, bias, param, pad, out);
  McnnConvParam p = *param;
  p.pfConvBuf = ws;
  const u32 st = mcConvGemmInter(in, kernel, bias, &p, pad, out);
  mcFastFree_Align16Byte(ws);
  return st;
}

u32 mcConvCoreInter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias,
                    const McnnConvParam* param, const McnnPad* pad, McnnImage* out) {
  if (param->iDilation_h == param->iDilation_w && param->iDilation_h <= 8) {
    if (param->iKnlSize_h == param->iKnlSize_w && param->iStride_h == param->iStride_w)
      return mcConvDirectInter(in, kernel, bias, param, pad, out);
    return mcConvRowColInter(in, kernel, bias, param, pad, out);
  }
  return mcConvGeneralPath(in, kernel, bias, param, pad, out);
}
