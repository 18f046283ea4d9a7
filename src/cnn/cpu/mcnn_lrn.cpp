// Local response normalisation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_exp.h"
#include "cnn/cpu/mcnn_norm.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"
#include "platform/mmem_scoped.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_lrn.h"
#include "cnn/cpu/mcnn_pond.h"

namespace {

// Buffers of one call, all released on every exit.
struct Buffers {
  MMemOwnedList own;
  float* sq = nullptr;
  float* sum = nullptr;
  float* bordered = nullptr;
  i32* ofs = nullptr;
  float* Zeros(size_t n) { return own.ZeroArray<float>(n); }
};

inline float PowTail(float x, float a, float s, float beta) {
  const float b = 1.0f + a * s;
  return static_cast<float>(std::pow(static_cast<double>(b), -static_cast<double>(beta)) * x);
}

// y = x (a s + 1)^-beta over n values: groups of four with the vector
// exponential and logarithm, the rest with pow.
void AcrossPower(const float* x, const float* s, float* y, size_t n, float a, float beta, bool neon) {
  size_t i = 0;
  if (neon) {
    const simde_float32x4_t one = simde_vdupq_n_f32(1.0f);
    for (; i + 4 <= n; i += 4) {
      const simde_float32x4_t b = simde_vaddq_f32(simde_vmulq_n_f32(simde_vld1q_f32(s + i), a), one);
      const simde_float32x4_t pw = mcExp_neon(simde_vmulq_n_f32(mcLog_neon(b), -beta));
      simde_vst1q_f32(y + i, simde_vmulq_f32(simde_vld1q_f32(x + i), pw));
    }
  } else {
    for (; i + 4 <= n; i += 4)
      for (int l = 0; l < 4; ++l) {
        const float b = s[i + l] * a + 1.0f;
        y[i + l] = x[i + l] * mcExp_C(mcLog_C(b) * -beta);
      }
  }
  for (; i < n; ++i) y[i] = PowTail(x[i], a, s[i], beta);
}

u32 Run(McnnImage* in, McnnLrnParam* p, McnnImage* out, bool first) {
  if (!in || !p || !out) {
    if (first)
      MCNN_LOG("pstInpImg: %p, pstLrnParam: %p, pstOutImg: %p \n", static_cast<void*>(in), static_cast<void*>(p),
               static_cast<void*>(out));
    return MCNN_LRN_NULL;
  }
  if (!in->pfImgData || !out->pfImgData) {
    if (first)
      MCNN_LOG("pstInpImg->pfImgData: %p, pstOutImg->pfImgData: %p \n", static_cast<void*>(in->pfImgData),
               static_cast<void*>(out->pfImgData));
    return MCNN_LRN_NULL;
  }
  const i32 C = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth, n = p->iLocalSize;
  // The layer needs a window of at least 1 and an output of the input's shape.
  if (n < 1 || out->iImgChnl != C || out->iImgHgt != H || out->iImgWth != W || out->iImgPitch != in->iImgPitch)
    return MCNN_LRN_NULL;
  const size_t P = static_cast<size_t>(in->iImgPitch), N = static_cast<size_t>(H) * W, CP = static_cast<size_t>(C) * P;
  const bool inPlace = in->pfImgData == out->pfImgData;
  const bool logs = first && inPlace;
  Buffers b;
  b.sq = b.Zeros(CP);
  if (!b.sq) {
    if (logs) MCNN_LOG("pfSquaredImgData: %p \n", static_cast<void*>(b.sq));
    return MCNN_LRN_NO_MEMORY;
  }
  float* x = in->pfImgData;
  float* y = out->pfImgData;
  if (!inPlace) std::memset(y, 0, CP * sizeof(float));
  const size_t sqCount = (first && !inPlace) ? P : N;
  McnnParallelForIf(first, C, [&](i32 c) {
    for (size_t i = 0; i < sqCount; ++i) b.sq[c * P + i] = x[c * P + i] * x[c * P + i];
  });
  const float beta = p->fLrnBeta;
  if (p->enNormRegion == 0) {
    float* sums = y;
    if (inPlace) {
      b.sum = b.Zeros(CP);
      if (!b.sum) {
        if (logs) {
          MCNN_LOG("pfSquaredImgData: %p \n", static_cast<void*>(b.sq));
          MCNN_LOG("pfSquareSum: %p \n", static_cast<void*>(b.sum));
        }
        return MCNN_LRN_NO_MEMORY;
      }
      sums = b.sum;
    }
    const float a = p->fLrnAlpha / static_cast<float>(n);
    const bool neon = first && VlSimd_Path(VL_K_CNN_LRN) == VL_PATH_NEON;
    McnnParallelForIf(first, C, [&](i32 c) {
      float* s = sums + c * P;
      const i32 j0 = std::max(c - n / 2, 0), j1 = std::min(c - n / 2 + n - 1, C - 1);
      for (i32 j = j0; j <= j1; ++j)
        for (size_t i = 0; i < N; ++i) s[i] = s[i] + b.sq[j * P + i];
      if (first) {
        AcrossPower(x + c * P, s, y + c * P, N, a, beta, neon);
      } else {
        for (size_t i = 0; i < N; ++i) y[c * P + i] = PowTail(x[c * P + i], a, s[i], beta);
      }
    });
    return MCNN_OK;
  }
  if (p->enNormRegion == 1) {
    const float a = p->fLrnAlpha / static_cast<float>(n * n);
    const float* sq = b.sq;
    i32 Wb = W;
    size_t Pb = P;
    if (n >= 2) {
      const i32 half = n / 2;
      const i32 Hb = H + n - 1;
      Wb = W + n - 1;
      Pb = static_cast<size_t>(McnnPitchOf(Hb, Wb));
      b.bordered = b.Zeros(static_cast<size_t>(C) * Pb);
      if (!b.bordered) {
        if (logs) {
          MCNN_LOG("pfSquaredImgData: %p \n", static_cast<void*>(b.sq));
          MCNN_LOG("pfSquaredImgDataBordered: %p \n", static_cast<void*>(b.bordered));
        }
        return MCNN_LRN_NO_MEMORY;
      }
      const McnnPad pad{half, n - 1 - half, half, n - 1 - half, 0, 1, 0.0f};
      const u32 ps = first ? mcAddPadQuiet(b.sq, C, H, W, static_cast<i32>(P), &pad, static_cast<i32>(Pb), b.bordered)
                           : mcAddPad(b.sq, C, H, W, static_cast<i32>(P), &pad, static_cast<i32>(Pb), b.bordered);
      if (ps != MCNN_OK) return ps;
      sq = b.bordered;
    }
    b.ofs = b.own.Array<i32>(static_cast<size_t>(n) * n);
    if (!b.ofs) {
      if (logs) {
        MCNN_LOG("pfSquaredImgData: %p \n", static_cast<void*>(b.sq));
        if (n >= 2) MCNN_LOG("pad: %d, pfSquaredImgData: %p \n", n / 2, static_cast<void*>(b.bordered));
        MCNN_LOG("piSpaceOfs: %p \n", static_cast<void*>(b.ofs));
      }
      return MCNN_LRN_NO_MEMORY;
    }
    for (i32 r = 0; r < n; ++r)
      for (i32 k = 0; k < n; ++k) b.ofs[r * n + k] = r * Wb + k;
    const i32 taps = n * n;
    McnnParallelForIf(first, C, [&](i32 c) {
      const float* plane = sq + c * Pb;
      for (i32 yy = 0; yy < H; ++yy)
        for (i32 xx = 0; xx < W; ++xx) {
          const float* w0 = plane + static_cast<size_t>(yy) * Wb + xx;
          float s = 0.0f;
          for (i32 t = 0; t < taps; ++t) s = s + w0[b.ofs[t]];
          const size_t at = c * P + static_cast<size_t>(yy) * W + xx;
          y[at] = PowTail(x[at], a, s, beta);
        }
    });
    return MCNN_OK;
  }
  return MCNN_OK;
}

}  // namespace

u32 mcLrnInter(McnnImage* stInpImg, McnnLrnParam* param, McnnImage* stOutImg) {
  return Run(stInpImg, param, stOutImg, true);
}

u32 mcLrnInter_st(McnnImage* stInpImg, McnnLrnParam* param, McnnImage* stOutImg) {
  return Run(stInpImg, param, stOutImg, false);
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

u32 ProtoLrn(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnLayerUnit* u = c->unit;
  McnnLrnParam* p = static_cast<McnnLrnParam*>(c->record);
  p->iLocalSize = r->Int();
  p->fLrnAlpha = r->Float();
  p->fLrnBeta = r->Float();
  p->enNormRegion = r->Int();
  MCNN_TRY(AddInput(c));
  MCNN_TRY(AddOutput(c));
  u->iOutPlace = 0;
  return MCNN_OK;
}

u32 PlanLrn(const McnnNet*, McnnLayerUnit* u, McnnPlanList*) {
  if (!Equal(u, nullptr)) return MCNN_ERR_MODEL;
  return MustInPlace(u, "Lrn Do Not Support Feature-Map OutPlace Err!\n");
}

}  // namespace

const McnnLayerOps kMcnnLayerOpsLrn = {
    sizeof(McnnLrnParam), "Lrn Layer Init Err: %x \n", "Lrn Param Set Err: %x \n", ProtoLrn, nullptr, nullptr,
    "mcPreExeLrnSet Err: %x \n", MCNN_PLACE_IN, "layer should be Inplace \n", BindImages<McnnLrnParam, true>,
    "mcSetLrnOutImg Err: %x \n", PlanLrn};
