// Head network convolutions: the 3 x 3 direct convolution in filter bands on
// the detector's worker pool and the 1 x 1 convolution, each with its scalar
// reference and NEON twin.
//
// Every output value is bias(f), then the products weight x input added one
// by one in the order input channel, kernel row, kernel column. Both twins
// keep that order for every pixel (the vector forms only work on several
// columns at once, with separate multiplies and adds), so their bytes agree
// and no thread count changes a result: each filter plane is written by one
// band alone.
#include <simde/arm/neon.h>

#include <cstdio>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "detect/qhd_detect.h"
#include "detect/qhd_net.h"
#include "platform/mmem.h"

namespace {

// One filter band of one group.
struct ConvBand {
  const float* in;  // the group's first (padded) input plane
  i32 c;            // input channels of the group
  i32 inW;          // row length of the (padded) input
  i64 inPlane;      // its plane size
  i32 outW, outH;
  const float* weights;  // the group's first filter
  const float* biases;   // null: bias 0
  float* out;            // the group's first output plane
  i32 f0, f1;            // filters [f0, f1)
  i32 leaky;             // apply the leaky activation to the band's planes
  void (*pair)(const ConvBand*, i32 f, i32 nf);   // scalar twin: one or two filters
  void (*band)(const ConvBand*, i32 f0, i32 f1);  // vector twin: a whole band
};

void LeakyPlane(float* p, i64 n) {
  for (i64 i = 0; i < n; ++i)
    if (p[i] < 0) p[i] *= 0.1f;
}

// --- 3 x 3, scalar reference: nf (1 or 2) filters from f, row accumulation.
void Conv3x3Pair_C(const ConvBand* b, i32 f, i32 nf) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  for (i32 y = 0; y < b->outH; ++y) {
    for (i32 q = 0; q < nf; ++q) {
      float* __restrict o = b->out + (f + q) * plane + static_cast<i64>(y) * b->outW;
      const float bias = b->biases ? b->biases[f + q] : 0.0f;
      for (i32 x = 0; x < b->outW; ++x) o[x] = bias;
      for (i32 ch = 0; ch < b->c; ++ch) {
        const float* k = b->weights + (static_cast<i64>(f + q) * b->c + ch) * 9;
        for (i32 i = 0; i < 3; ++i) {
          const float* __restrict row = b->in + ch * b->inPlane + static_cast<i64>(y + i) * b->inW;
          for (i32 j = 0; j < 3; ++j) {
            const float wv = k[i * 3 + j];
            for (i32 x = 0; x < b->outW; ++x) o[x] += wv * row[x + j];
          }
        }
      }
    }
  }
}

// --- 3 x 3, NEON: register tiles of V vectors (4 columns each) for NF (1, 2
// or 4) filters. A row's last tile is moved left to end at the row's end
// (it recomputes a few columns with the same values), so rows of 4 columns
// or more have no scalar tail. Four filters take their weights as lanes of
// one vector per tap, packed by the caller as [channel][tap][filter].
template <i32 V, i32 NF>
inline void Tile3x3(const ConvBand* b, const float* packed, i32 f, i32 y, i32 x0, float* const* o) {
  simde_float32x4_t acc[NF][V];
  for (i32 q = 0; q < NF; ++q) {
    const simde_float32x4_t bias = simde_vdupq_n_f32(b->biases ? b->biases[f + q] : 0.0f);
    for (i32 v = 0; v < V; ++v) acc[q][v] = bias;
  }
  const float* k0 = b->weights + static_cast<i64>(f) * b->c * 9;
  for (i32 ch = 0; ch < b->c; ++ch) {
    const float* base = b->in + ch * b->inPlane + static_cast<i64>(y) * b->inW + x0;
    for (i32 i = 0; i < 3; ++i) {
      const float* row = base + static_cast<i64>(i) * b->inW;
      for (i32 j = 0; j < 3; ++j) {
        simde_float32x4_t xin[V];
        for (i32 v = 0; v < V; ++v) xin[v] = simde_vld1q_f32(row + j + 4 * v);
        if constexpr (NF == 4) {
          const simde_float32x4_t w = simde_vld1q_f32(packed + (ch * 9 + i * 3 + j) * 4);
          for (i32 v = 0; v < V; ++v) {
            acc[0][v] = simde_vaddq_f32(acc[0][v], simde_vmulq_laneq_f32(xin[v], w, 0));
            acc[1 % NF][v] = simde_vaddq_f32(acc[1 % NF][v], simde_vmulq_laneq_f32(xin[v], w, 1));
            acc[2 % NF][v] = simde_vaddq_f32(acc[2 % NF][v], simde_vmulq_laneq_f32(xin[v], w, 2));
            acc[3 % NF][v] = simde_vaddq_f32(acc[3 % NF][v], simde_vmulq_laneq_f32(xin[v], w, 3));
          }
        } else {
          for (i32 q = 0; q < NF; ++q) {
            const simde_float32x4_t w = simde_vdupq_n_f32(k0[(static_cast<i64>(q) * b->c + ch) * 9 + i * 3 + j]);
            for (i32 v = 0; v < V; ++v) acc[q][v] = simde_vaddq_f32(acc[q][v], simde_vmulq_f32(xin[v], w));
          }
        }
      }
    }
  }
  for (i32 q = 0; q < NF; ++q)
    for (i32 v = 0; v < V; ++v) simde_vst1q_f32(o[q] + x0 + 4 * v, acc[q][v]);
}

template <i32 NF>
void Conv3x3Rows_NEON(const ConvBand* b, i32 f, const float* packed) {
  // Four filters share each input load; one or two take wider tiles.
  constexpr i32 V = NF == 4 ? 2 : 4;
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  const i32 W = b->outW;
  for (i32 y = 0; y < b->outH; ++y) {
    float* o[NF];
    for (i32 q = 0; q < NF; ++q) o[q] = b->out + (f + q) * plane + static_cast<i64>(y) * W;
    if (W >= 4 * V) {
      i32 x = 0;
      for (; x + 4 * V <= W; x += 4 * V) Tile3x3<V, NF>(b, packed, f, y, x, o);
      if (x < W) Tile3x3<V, NF>(b, packed, f, y, W - 4 * V, o);
    } else if (W >= 8) {
      Tile3x3<2, NF>(b, packed, f, y, 0, o);
      if (W > 8) Tile3x3<2, NF>(b, packed, f, y, W - 8, o);
    } else if (W >= 4) {
      Tile3x3<1, NF>(b, packed, f, y, 0, o);
      if (W > 4) Tile3x3<1, NF>(b, packed, f, y, W - 4, o);
    } else {
      for (i32 x = 0; x < W; ++x)
        for (i32 q = 0; q < NF; ++q) {
          float acc = b->biases ? b->biases[f + q] : 0.0f;
          const float* k = b->weights + static_cast<i64>(f + q) * b->c * 9;
          for (i32 ch = 0; ch < b->c; ++ch) {
            const float* base = b->in + ch * b->inPlane + static_cast<i64>(y) * b->inW + x;
            for (i32 i = 0; i < 3; ++i)
              for (i32 j = 0; j < 3; ++j) acc += k[ch * 9 + i * 3 + j] * base[static_cast<i64>(i) * b->inW + j];
          }
          o[q][x] = acc;
        }
    }
  }
}

// Four filters at a time with packed lane weights, then pairs, then one.
void Conv3x3Band_NEON(const ConvBand* b, i32 f0, i32 f1) {
  constexpr i32 kMaxPacked = 4 * 9 * 256;
  float packed[kMaxPacked];
  i32 f = f0;
  if (b->c * 36 <= kMaxPacked)
    for (; f + 4 <= f1; f += 4) {
      for (i32 ch = 0; ch < b->c; ++ch)
        for (i32 t = 0; t < 9; ++t)
          for (i32 q = 0; q < 4; ++q)
            packed[(ch * 9 + t) * 4 + q] = b->weights[(static_cast<i64>(f + q) * b->c + ch) * 9 + t];
      Conv3x3Rows_NEON<4>(b, f, packed);
    }
  for (; f + 2 <= f1; f += 2) Conv3x3Rows_NEON<2>(b, f, nullptr);
  if (f < f1) Conv3x3Rows_NEON<1>(b, f, nullptr);
}

// --- 1 x 1, scalar reference.
void Conv1x1Pair_C(const ConvBand* b, i32 f, i32 nf) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  for (i32 q = 0; q < nf; ++q) {
    float* __restrict o = b->out + (f + q) * plane;
    const float bias = b->biases ? b->biases[f + q] : 0.0f;
    for (i64 p = 0; p < plane; ++p) o[p] = bias;
    for (i32 ch = 0; ch < b->c; ++ch) {
      const float wv = b->weights[static_cast<i64>(f + q) * b->c + ch];
      const float* __restrict in = b->in + ch * b->inPlane;
      for (i64 p = 0; p < plane; ++p) o[p] += wv * in[p];
    }
  }
}

// --- 1 x 1, NEON: 8 positions of 1 or 2 filters at a time.
template <i32 NF>
void Conv1x1Rows_NEON(const ConvBand* b, i32 f) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  float* o0 = b->out + f * plane;
  float* o1 = NF > 1 ? o0 + plane : o0;
  const float* k0 = b->weights + static_cast<i64>(f) * b->c;
  const float* k1 = k0 + b->c;
  const float b0 = b->biases ? b->biases[f] : 0.0f;
  const float b1 = (NF > 1 && b->biases) ? b->biases[f + 1] : 0.0f;
  i64 p = 0;
  for (; p + 8 <= plane; p += 8) {
    simde_float32x4_t a00 = simde_vdupq_n_f32(b0), a01 = a00;
    simde_float32x4_t a10 = simde_vdupq_n_f32(b1), a11 = a10;
    for (i32 ch = 0; ch < b->c; ++ch) {
      const float* in = b->in + ch * b->inPlane + p;
      const simde_float32x4_t x0 = simde_vld1q_f32(in), x1 = simde_vld1q_f32(in + 4);
      const simde_float32x4_t w0 = simde_vdupq_n_f32(k0[ch]);
      a00 = simde_vaddq_f32(a00, simde_vmulq_f32(x0, w0));
      a01 = simde_vaddq_f32(a01, simde_vmulq_f32(x1, w0));
      if (NF > 1) {
        const simde_float32x4_t w1 = simde_vdupq_n_f32(k1[ch]);
        a10 = simde_vaddq_f32(a10, simde_vmulq_f32(x0, w1));
        a11 = simde_vaddq_f32(a11, simde_vmulq_f32(x1, w1));
      }
    }
    simde_vst1q_f32(o0 + p, a00);
    simde_vst1q_f32(o0 + p + 4, a01);
    if (NF > 1) {
      simde_vst1q_f32(o1 + p, a10);
      simde_vst1q_f32(o1 + p + 4, a11);
    }
  }
  for (; p < plane; ++p)
    for (i32 q = 0; q < NF; ++q) {
      float acc = q == 0 ? b0 : b1;
      const float* k = q == 0 ? k0 : k1;
      for (i32 ch = 0; ch < b->c; ++ch) acc += k[ch] * b->in[ch * b->inPlane + p];
      (q == 0 ? o0 : o1)[p] = acc;
    }
}

void Conv1x1Pair_NEON(const ConvBand* b, i32 f, i32 nf) {
  if (nf == 2)
    Conv1x1Rows_NEON<2>(b, f);
  else
    Conv1x1Rows_NEON<1>(b, f);
}

// Filters of one band, two at a time (the last odd one alone).
void ConvBand_Body(ConvBand* b) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  if (b->band) {
    b->band(b, b->f0, b->f1);
  } else {
    i32 f = b->f0;
    for (; f + 2 <= b->f1; f += 2) b->pair(b, f, 2);
    if (f < b->f1) b->pair(b, f, 1);
  }
  if (b->leaky) LeakyPlane(b->out + b->f0 * plane, (b->f1 - b->f0) * plane);
}

// The task body of one band of a 3 x 3 convolution (filters two at a time on
// the scalar path, the whole band on the vector path, then the activation).
void Conv3x3_Band(ConvBand* b) { ConvBand_Body(b); }

// Eight filter bands: band k of 0..6 holds filters k q .. (k + 1) q - 1 with
// q = F / 8, band 7 the rest; posted together, waited for in order.
template <void (*Body)(ConvBand*)>
void PostBands(WorkerPool* pool, const ConvBand& proto, i32 F) {
  constexpr i32 kBands = 8;
  ConvBand bands[kBands];
  for (i32 k = 0; k < kBands; ++k) {
    const VlRowBand r = VlBand_Rows(F, kBands, k);
    bands[k] = proto;
    bands[k].f0 = r.first;
    bands[k].f1 = r.end;
  }
  VlBand_Run(pool, VlBand_Task<ConvBand, Body>, bands, kBands);
}

}  // namespace

void ConvLayer_Pad(const float* src, i32 c, i32 h, i32 w, i32 pad, float* dst) {
  const i32 pw = w + 2 * pad, ph = h + 2 * pad;
  const i64 pplane = static_cast<i64>(pw) * ph;
  std::memset(dst, 0, static_cast<size_t>(pplane * c) * sizeof(float));
  for (i32 ch = 0; ch < c; ++ch)
    for (i32 y = 0; y < h; ++y)
      std::memcpy(dst + ch * pplane + static_cast<i64>(y + pad) * pw + pad,
                  src + (static_cast<i64>(ch) * h + y) * w, static_cast<size_t>(w) * sizeof(float));
}

// Posts the 3 x 3 convolution of one group's F filters in 8 bands.
void Conv3x3_Post(WorkerPool* pool, const float* in, i32 c, i32 inW, i32 inH, const float* weights,
                  const float* biases, float* out, i32 outW, i32 outH, i32 F, i32 leaky) {
  ConvBand proto{};
  proto.in = in;
  proto.c = c;
  proto.inW = inW;
  proto.inPlane = static_cast<i64>(inW) * inH;
  proto.outW = outW;
  proto.outH = outH;
  proto.weights = weights;
  proto.biases = biases;
  proto.out = out;
  proto.leaky = leaky;
  if (VlSimd_Path(VL_K_DETECT_CONV3X3) == VL_PATH_NEON)
    proto.band = Conv3x3Band_NEON;
  else
    proto.pair = Conv3x3Pair_C;
  PostBands<Conv3x3_Band>(pool, proto, F);
}

void Conv1x1_Post(WorkerPool* pool, const float* in, i32 c, i64 inPlane, const float* weights, const float* biases,
                  float* out, i32 outW, i32 outH, i32 F, i32 leaky) {
  ConvBand proto{};
  proto.in = in;
  proto.c = c;
  proto.inW = outW;
  proto.inPlane = inPlane;
  proto.outW = outW;
  proto.outH = outH;
  proto.weights = weights;
  proto.biases = biases;
  proto.out = out;
  proto.leaky = leaky;
  proto.pair = VlSimd_Pick(VL_K_DETECT_CONV1X1, Conv1x1Pair_C, Conv1x1Pair_NEON);
  PostBands<ConvBand_Body>(pool, proto, F);
}

i32 ConvLayer_Forward(DetLayer l, DetNet* net, QhdHandle* handle) {
  const MemHandle mem = handle ? handle->mem : 0;
  WorkerPool* pool = handle ? handle->pool : nullptr;
  const i32 pw = l.w + 2 * l.pad, ph = l.h + 2 * l.pad;
  const i64 pplane = static_cast<i64>(pw) * ph;
  const float* in = net->input;
  float* padded = nullptr;
  bool own = false;
  if (l.pad > 0) {
    const i64 need = pplane * l.c * l.batch;
    if (handle && handle->padScratch && handle->padScratchCount >= need) {
      padded = handle->padScratch;
    } else {
      padded = static_cast<float*>(MMemAlloc(mem, static_cast<size_t>(need) * sizeof(float)));
      if (!padded) return DET_NET_ERR_MEMORY;
      own = true;
    }
    for (i32 b = 0; b < l.batch; ++b)
      ConvLayer_Pad(net->input + static_cast<i64>(b) * l.inputs, l.c, l.h, l.w, l.pad,
                    padded + static_cast<i64>(b) * pplane * l.c);
    in = padded;
  }
  const i32 cg = l.c / l.groups, fg = l.n / l.groups;
  const i64 inItem = l.pad > 0 ? pplane * l.c : static_cast<i64>(l.inputs);
  const i64 outPlane = static_cast<i64>(l.outW) * l.outH;
  const i32 leaky = l.activation == DET_ACT_LEAKY;
  if (l.size == 3 || l.size == 1) {
    for (i32 b = 0; b < l.batch; ++b)
      for (i32 g = 0; g < l.groups; ++g) {
        const float* gin = in + b * inItem + static_cast<i64>(g) * cg * (l.pad > 0 ? pplane : l.h * l.w);
        const float* gw = l.weights + static_cast<i64>(g) * fg * cg * l.size * l.size;
        const float* gb = l.biases ? l.biases + g * fg : nullptr;
        float* gout = l.output + static_cast<i64>(b) * l.outputs + static_cast<i64>(g) * fg * outPlane;
        if (l.size == 3)
          Conv3x3_Post(pool, gin, cg, pw, ph, gw, gb, gout, l.outW, l.outH, fg, leaky);
        else
          Conv1x1_Post(pool, gin, cg, l.pad > 0 ? pplane : static_cast<i64>(l.h) * l.w, gw, gb, gout, l.outW,
                       l.outH, fg, leaky);
      }
  } else {
    std::printf("not supported conv!\n");
    if (leaky) LeakyPlane(l.output, static_cast<i64>(l.batch) * l.outputs);
  }
  if (own) MMemFree(mem, padded);
  return DET_NET_OK;
}
