// Convolution core: engine choice, general path, column-matrix engine with
// its matrix product, and the plain engine.
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_neon.h"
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

void mcSgemm_C(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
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

namespace {

// 4 x 4 register tiles with k innermost (K < 1000 and N < 1000).
void GemmTiles(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
  const i32 M4 = M & ~3, N4 = N & ~3;
  for (i32 m = 0; m < M4; m += 4) {
    const float* a0 = A + static_cast<size_t>(m) * K;
    const float* a1 = a0 + K;
    const float* a2 = a1 + K;
    const float* a3 = a2 + K;
    for (i32 n = 0; n < N4; n += 4) {
      simde_float32x4_t c0 = simde_vdupq_n_f32(0), c1 = c0, c2 = c0, c3 = c0;
      for (i32 k = 0; k < K; ++k) {
        const simde_float32x4_t b = simde_vld1q_f32(B + static_cast<size_t>(k) * N + n);
        c0 = McnnMlaN(c0, b, a0[k]);
        c1 = McnnMlaN(c1, b, a1[k]);
        c2 = McnnMlaN(c2, b, a2[k]);
        c3 = McnnMlaN(c3, b, a3[k]);
      }
      simde_vst1q_f32(P + static_cast<size_t>(m) * N + n, c0);
      simde_vst1q_f32(P + static_cast<size_t>(m + 1) * N + n, c1);
      simde_vst1q_f32(P + static_cast<size_t>(m + 2) * N + n, c2);
      simde_vst1q_f32(P + static_cast<size_t>(m + 3) * N + n, c3);
    }
    for (i32 n = N4; n < N; ++n) {
      for (i32 r = 0; r < 4; ++r) {
        const float* a = A + static_cast<size_t>(m + r) * K;
        float s = 0.0f;
        for (i32 k = 0; k < K; ++k) s = s + a[k] * B[static_cast<size_t>(k) * N + n];
        P[static_cast<size_t>(m + r) * N + n] = s;
      }
    }
  }
  for (i32 m = M4; m < M; ++m) {
    const float* a = A + static_cast<size_t>(m) * K;
    for (i32 n = 0; n < N4; n += 4) {
      simde_float32x4_t c = simde_vdupq_n_f32(0);
      for (i32 k = 0; k < K; ++k) c = McnnMlaN(c, simde_vld1q_f32(B + static_cast<size_t>(k) * N + n), a[k]);
      simde_vst1q_f32(P + static_cast<size_t>(m) * N + n, c);
    }
    for (i32 n = N4; n < N; ++n) {
      float s = 0.0f;
      for (i32 k = 0; k < K; ++k) s = s + a[k] * B[static_cast<size_t>(k) * N + n];
      P[static_cast<size_t>(m) * N + n] = s;
    }
  }
}

// Adds A[m][k] x B[k][n0..n1) to row m of P, 4 columns at a time.
inline void RowUpdate(float* p, const float* b, float a, i32 n0, i32 n1) {
  i32 n = n0;
  for (; n + 4 <= n1; n += 4) simde_vst1q_f32(p + n, McnnMlaN(simde_vld1q_f32(p + n), simde_vld1q_f32(b + n), a));
  for (; n < n1; ++n) p[n] = p[n] + a * b[n];
}

// Blocks of 4 rows with k as the middle loop, streaming B row by row
// (K < 1000 and N >= 1000).
void GemmStream(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
  std::fill(P, P + static_cast<size_t>(M) * N, 0.0f);
  for (i32 m = 0; m < M; m += 4) {
    const i32 rows = std::min(4, M - m);
    for (i32 k = 0; k < K; ++k) {
      const float* b = B + static_cast<size_t>(k) * N;
      for (i32 r = 0; r < rows; ++r)
        RowUpdate(P + static_cast<size_t>(m + r) * N, b, A[static_cast<size_t>(m + r) * K + k], 0, N);
    }
  }
}

// K >= 1000: the complete blocks of 4 rows are divided among the threads
// (static schedule), each block taking every k in ascending order; the
// calling thread does the leftover rows and columns. Every element still
// receives its K products in ascending k, as one region per k would give, at
// the cost of a single region.
void GemmParallel(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
  std::fill(P, P + static_cast<size_t>(M) * N, 0.0f);
  const i32 blocks = M / 4, M4 = blocks * 4, N4 = N & ~3;
#pragma omp parallel for schedule(static)
  for (i32 blk = 0; blk < blocks; ++blk) {
    for (i32 k = 0; k < K; ++k) {
      const float* b = B + static_cast<size_t>(k) * N;
      for (i32 r = 0; r < 4; ++r) {
        const i32 m = blk * 4 + r;
        RowUpdate(P + static_cast<size_t>(m) * N, b, A[static_cast<size_t>(m) * K + k], 0, N4);
      }
    }
  }
  for (i32 m = M4; m < M; ++m)
    for (i32 k = 0; k < K; ++k)
      RowUpdate(P + static_cast<size_t>(m) * N, B + static_cast<size_t>(k) * N, A[static_cast<size_t>(m) * K + k], 0, N4);
  if (N4 != N) {
    for (i32 m = 0; m < M; ++m)
      for (i32 k = 0; k < K; ++k)
        RowUpdate(P + static_cast<size_t>(m) * N, B + static_cast<size_t>(k) * N, A[static_cast<size_t>(m) * K + k], N4,
                  N);
  }
}

}  // namespace

void mcSgemm_NEON(const float* A, const float* B, float* P, i32 M, i32 N, i32 K) {
  if (K >= 1000)
    GemmParallel(A, B, P, M, N, K);
  else if (N >= 1000)
    GemmStream(A, B, P, M, N, K);
  else
    GemmTiles(A, B, P, M, N, K);
}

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
