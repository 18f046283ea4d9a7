// Head network convolutions: the 3 x 3 direct convolution and the 1 x 1
// convolution in bands on the detector's worker pool, each with its scalar
// reference and NEON twin.
//
// Every output value is bias(f), then the products weight x input added one
// by one in the order input channel, kernel row, kernel column. Every path
// keeps that order for every pixel (the vector forms only work on several
// columns at once, with separate multiplies and adds), so their bytes agree
// and no thread count or band split changes a result.
//
// A band is a run of output rows (3 x 3) or of positions (1 x 1) for every
// filter of the group: each input load then serves several filters, and the
// rows split evenly whatever the filter count (a first layer of 8 filters in
// filter bands gave every band one filter and no reuse).
//
// On x86 the scalar twin has a vector form: the same loop on 8-float vectors
// of the compiler's vector extension, compiled for AVX2 where the host has
// it (the NEON twin's 4-lane vectors run through SIMDe there).
#include <simde/arm/neon.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cnn/cpu/mcnn_conv_lanes.h"
#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "detect/qhd_detect.h"
#include "detect/qhd_net.h"
#include "platform/mmem.h"

namespace {

// One band of one group: rows (3 x 3) or positions (1 x 1) [first, end) of
// every filter.
struct ConvBand {
  const float* in;  // the group's first (padded) input plane
  i32 c;            // input channels of the group
  i32 inW;          // row length of the (padded) input
  i64 inPlane;      // its plane size
  i32 outW, outH;
  const float* weights;  // the group's first filter
  const float* biases;   // null: bias 0
  float* out;            // the group's first output plane
  i32 F;                 // filters of the group
  i32 first, end;
  i32 leaky;  // apply the leaky activation to the band's values
  void (*body)(const ConvBand*);
  float* packed;  // 3 x 3: the filters packed for output-channel lanes, or null
  // With a pool: a state word per 16 filters; the first band reaching a
  // group packs it (null: the caller packed every group).
  u32* packState;
  // 3 x 3 with the next layer's max-pool: its F output planes (outW/2 x
  // outH/2, rounded down) and kernel. Every band but the last starts and
  // ends at an even row.
  float* poolOut;
  DetPoolPlaneFn poolPlane;
  // The next convolution's padded input (null: none) and its pad.
  float* padOut;
  i32 padP;
};

// The band's pooled rows [y0, y1) of every plane into the padded copy (rows
// and columns shifted by p, zeros beside them), with the zero rows above the
// first pooled row when y0 is 0 and below the last when y1 ends the plane.
void PadPooledRows(const ConvBand* b, i32 y0, i32 y1) {
  const i32 pw = b->outW / 2, ph = b->outH / 2, p = b->padP;
  const i32 qw = pw + 2 * p, qh = ph + 2 * p;
  const i64 pplane = static_cast<i64>(pw) * ph, qplane = static_cast<i64>(qw) * qh;
  for (i32 f = 0; f < b->F; ++f) {
    const float* src = b->poolOut + f * pplane;
    float* dst = b->padOut + f * qplane;
    if (y0 == 0) std::memset(dst, 0, static_cast<size_t>(p) * qw * sizeof(float));
    if (y1 == ph) std::memset(dst + static_cast<i64>(ph + p) * qw, 0, static_cast<size_t>(p) * qw * sizeof(float));
    for (i32 y = y0; y < y1; ++y) {
      float* row = dst + static_cast<i64>(y + p) * qw;
      std::memset(row, 0, static_cast<size_t>(p) * sizeof(float));
      std::memcpy(row + p, src + static_cast<i64>(y) * pw, static_cast<size_t>(pw) * sizeof(float));
      std::memset(row + p + pw, 0, static_cast<size_t>(p) * sizeof(float));
    }
  }
}

inline float Bias(const ConvBand* b, i32 f) { return b->biases ? b->biases[f] : 0.0f; }

void LeakySpan(float* p, i64 n) {
  for (i64 i = 0; i < n; ++i)
    if (p[i] < 0) p[i] *= 0.1f;
}

// The leaky activation over the band's rows (3 x 3) or positions (1 x 1) of
// every plane.
void LeakyBand(const ConvBand* b, i64 unit) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  for (i32 f = 0; f < b->F; ++f) LeakySpan(b->out + f * plane + b->first * unit, (b->end - b->first) * unit);
}

// --- 3 x 3, scalar reference: nf (1 or 2) filters from f, rows of the band.
void Conv3x3Pair_C(const ConvBand* b, i32 f, i32 nf) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  for (i32 y = b->first; y < b->end; ++y) {
    for (i32 q = 0; q < nf; ++q) {
      float* __restrict o = b->out + (f + q) * plane + static_cast<i64>(y) * b->outW;
      const float bias = Bias(b, f + q);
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

// One value, for rows narrower than the vector tiles.
inline float Value3x3(const ConvBand* b, i32 f, i32 y, i32 x) {
  float acc = Bias(b, f);
  const float* k = b->weights + static_cast<i64>(f) * b->c * 9;
  for (i32 ch = 0; ch < b->c; ++ch) {
    const float* base = b->in + ch * b->inPlane + static_cast<i64>(y) * b->inW + x;
    for (i32 i = 0; i < 3; ++i)
      for (i32 j = 0; j < 3; ++j) acc += k[ch * 9 + i * 3 + j] * base[static_cast<i64>(i) * b->inW + j];
  }
  return acc;
}

// Filters two at a time (the last odd one alone), then the activation.
void Conv3x3Band_C(const ConvBand* b);

// --- 3 x 3, NEON: register tiles of V vectors (4 columns each) for NF (1, 2
// or 4) filters. A row's last tile is moved left to end at the row's end
// (it recomputes a few columns with the same values), so rows of 4 columns
// or more have no scalar tail. Four filters take their weights as lanes of
// one vector per tap, packed by the caller as [channel][tap][filter].
template <i32 V, i32 NF>
inline void Tile3x3(const ConvBand* b, const float* packed, i32 f, i32 y, i32 x0, float* const* o) {
  simde_float32x4_t acc[NF][V];
  for (i32 q = 0; q < NF; ++q) {
    const simde_float32x4_t bias = simde_vdupq_n_f32(Bias(b, f + q));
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
  for (i32 y = b->first; y < b->end; ++y) {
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
        for (i32 q = 0; q < NF; ++q) o[q][x] = Value3x3(b, f + q, y, x);
    }
  }
}

// Four filters at a time with packed lane weights, then pairs, then one.
void Conv3x3Band_NEON(const ConvBand* b) {
  constexpr i32 kMaxPacked = 4 * 9 * 256;
  float packed[kMaxPacked];
  i32 f = 0;
  if (b->c * 36 <= kMaxPacked)
    for (; f + 4 <= b->F; f += 4) {
      for (i32 ch = 0; ch < b->c; ++ch)
        for (i32 t = 0; t < 9; ++t)
          for (i32 q = 0; q < 4; ++q)
            packed[(ch * 9 + t) * 4 + q] = b->weights[(static_cast<i64>(f + q) * b->c + ch) * 9 + t];
      Conv3x3Rows_NEON<4>(b, f, packed);
    }
  for (; f + 2 <= b->F; f += 2) Conv3x3Rows_NEON<2>(b, f, nullptr);
  if (f < b->F) Conv3x3Rows_NEON<1>(b, f, nullptr);
  if (b->leaky) LeakyBand(b, b->outW);
}

// --- vector form of the scalar twin (8-float vectors).
#if defined(__x86_64__) || defined(__i386__)
#define QHD_VEC_TARGET __attribute__((target("avx2")))
bool HostHasVectors() { return __builtin_cpu_supports("avx2"); }
#else
#define QHD_VEC_TARGET
bool HostHasVectors() { return true; }
#endif

std::atomic<bool> g_vectorForm{HostHasVectors()};

typedef float Vec8 __attribute__((vector_size(32)));

QHD_VEC_TARGET inline Vec8 Load8(const float* p) {
  Vec8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The leaky activation on a vector, as LeakySpan does it per value.
QHD_VEC_TARGET inline Vec8 Leaky8(Vec8 v) {
  const Vec8 low = v * 0.1f;
  return v < 0.0f ? low : v;
}

QHD_VEC_TARGET inline void Store8(float* p, Vec8 v, i32 leaky) {
  if (leaky) v = Leaky8(v);
  std::memcpy(p, &v, sizeof v);
}

// NF filters from f, V vectors of 8 columns from x0 of row y.
template <i32 NF, i32 V>
QHD_VEC_TARGET inline void Tile3x3Vec(const ConvBand* b, i32 f, i32 y, i32 x0, float* const* o) {
  Vec8 acc[NF][V];
  const float* k[NF];
  for (i32 q = 0; q < NF; ++q) {
    const Vec8 bias = Vec8{} + Bias(b, f + q);
    for (i32 v = 0; v < V; ++v) acc[q][v] = bias;
    k[q] = b->weights + static_cast<i64>(f + q) * b->c * 9;
  }
  const float* base = b->in + static_cast<i64>(y) * b->inW + x0;
  for (i32 ch = 0; ch < b->c; ++ch, base += b->inPlane) {
    for (i32 i = 0; i < 3; ++i) {
      const float* row = base + static_cast<i64>(i) * b->inW;
#pragma GCC unroll 1
      for (i32 j = 0; j < 3; ++j) {
        Vec8 xin[V];
        for (i32 v = 0; v < V; ++v) xin[v] = Load8(row + j + 8 * v);
        for (i32 q = 0; q < NF; ++q) {
          const float w = k[q][ch * 9 + i * 3 + j];
          for (i32 v = 0; v < V; ++v) acc[q][v] = acc[q][v] + xin[v] * w;
        }
      }
    }
  }
  for (i32 q = 0; q < NF; ++q)
    for (i32 v = 0; v < V; ++v) Store8(o[q] + x0 + 8 * v, acc[q][v], b->leaky);
}

// Row y of NF filters from f: tiles of 16 columns, one of 8 for a remainder
// of 8 or more, and one moved left to end at the row's end for the rest.
template <i32 NF>
QHD_VEC_TARGET void Row3x3Vec(const ConvBand* b, i32 f, i32 y) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  const i32 W = b->outW;
  float* o[NF];
  for (i32 q = 0; q < NF; ++q) o[q] = b->out + (f + q) * plane + static_cast<i64>(y) * W;
  i32 x = 0;
  for (; x + 16 <= W; x += 16) Tile3x3Vec<NF, 2>(b, f, y, x, o);
  if (x + 8 <= W) {
    Tile3x3Vec<NF, 1>(b, f, y, x, o);
    x += 8;
  }
  if (x < W) Tile3x3Vec<NF, 1>(b, f, y, W - 8, o);
}

QHD_VEC_TARGET void Conv3x3Band_Vec(const ConvBand* b) {
  for (i32 y = b->first; y < b->end; ++y) {
    i32 f = 0;
    for (; f + 4 <= b->F; f += 4) Row3x3Vec<4>(b, f, y);
    for (; f + 2 <= b->F; f += 2) Row3x3Vec<2>(b, f, y);
    if (f < b->F) Row3x3Vec<1>(b, f, y);
  }
}

// Output-channel lanes (cnn/cpu/mcnn_conv_lanes.h): 16 filters x 6 columns
// a register tile, every input value broadcast to the filters' lanes; the
// terms and their order are the plain loops'. Then the activation.
QHD_VEC_TARGET void Conv3x3Band_Lanes(const ConvBand* b) {
  using mcnn_lanes::kGroup;
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  const size_t per = static_cast<size_t>(b->c) * 9 * kGroup;
  for (i32 f0 = 0; f0 < b->F; f0 += kGroup) {
    const i32 n = std::min(kGroup, b->F - f0);
    alignas(32) float bias[kGroup] = {};
    float* out[kGroup];
    for (i32 l = 0; l < n; ++l) {
      bias[l] = Bias(b, f0 + l);
      out[l] = b->out + (f0 + l) * plane;
    }
    float* pw = b->packed + static_cast<size_t>(f0 / kGroup) * per;
    if (b->packState)
      mcnn_lanes::PackOnce(b->packState + f0 / kGroup, [&] {
        mcnn_lanes::PackGroup([b](i32 f) { return b->weights + static_cast<i64>(f) * b->c * 9; }, b->F, b->c, 9,
                              f0 / kGroup, pw);
      });
    const i32 pitch = static_cast<i32>(b->inPlane);
    if (n > 8)
      mcnn_lanes::Rows<3, 3, 1, 2>(b->in, pitch, b->inW, b->c, pw, bias, n, out, b->outW, b->first, b->end);
    else
      mcnn_lanes::Rows<3, 3, 1, 1>(b->in, pitch, b->inW, b->c, pw, bias, n, out, b->outW, b->first, b->end);
  }
  if (b->leaky) LeakyBand(b, b->outW);
}

void Conv3x3Band_C(const ConvBand* b) {
  if (b->packed && g_vectorForm.load(std::memory_order_relaxed)) {
    Conv3x3Band_Lanes(b);
    return;
  }
  if (b->outW >= 8 && g_vectorForm.load(std::memory_order_relaxed)) {
    Conv3x3Band_Vec(b);
    return;
  }
  i32 f = 0;
  for (; f + 2 <= b->F; f += 2) Conv3x3Pair_C(b, f, 2);
  if (f < b->F) Conv3x3Pair_C(b, f, 1);
  if (b->leaky) LeakyBand(b, b->outW);
}

// --- 1 x 1, scalar reference: nf (1 or 2) filters from f, the band's
// positions.
void Conv1x1Pair_C(const ConvBand* b, i32 f, i32 nf) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  for (i32 q = 0; q < nf; ++q) {
    float* __restrict o = b->out + (f + q) * plane;
    const float bias = Bias(b, f + q);
    for (i64 p = b->first; p < b->end; ++p) o[p] = bias;
    for (i32 ch = 0; ch < b->c; ++ch) {
      const float wv = b->weights[static_cast<i64>(f + q) * b->c + ch];
      const float* __restrict in = b->in + ch * b->inPlane;
      for (i64 p = b->first; p < b->end; ++p) o[p] += wv * in[p];
    }
  }
}

inline float Value1x1(const ConvBand* b, i32 f, i64 p) {
  float acc = Bias(b, f);
  const float* k = b->weights + static_cast<i64>(f) * b->c;
  for (i32 ch = 0; ch < b->c; ++ch) acc += k[ch] * b->in[ch * b->inPlane + p];
  return acc;
}

// --- 1 x 1, NEON: 8 positions of 1 or 2 filters at a time.
template <i32 NF>
void Conv1x1Rows_NEON(const ConvBand* b, i32 f) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  float* o0 = b->out + f * plane;
  float* o1 = NF > 1 ? o0 + plane : o0;
  const float* k0 = b->weights + static_cast<i64>(f) * b->c;
  const float* k1 = k0 + b->c;
  const float b0 = Bias(b, f);
  const float b1 = NF > 1 ? Bias(b, f + 1) : 0.0f;
  i64 p = b->first;
  for (; p + 8 <= b->end; p += 8) {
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
  for (; p < b->end; ++p) {
    o0[p] = Value1x1(b, f, p);
    if (NF > 1) o1[p] = Value1x1(b, f + 1, p);
  }
}

void Conv1x1Band_NEON(const ConvBand* b) {
  i32 f = 0;
  for (; f + 2 <= b->F; f += 2) Conv1x1Rows_NEON<2>(b, f);
  if (f < b->F) Conv1x1Rows_NEON<1>(b, f);
  if (b->leaky) LeakyBand(b, 1);
}

// --- 1 x 1, vector form: NF filters x V vectors of 8 positions from p.
template <i32 NF, i32 V>
QHD_VEC_TARGET inline void Tile1x1Vec(const ConvBand* b, i32 f, i64 p) {
  const i64 plane = static_cast<i64>(b->outW) * b->outH;
  Vec8 acc[NF][V];
  const float* k[NF];
  for (i32 q = 0; q < NF; ++q) {
    const Vec8 bias = Vec8{} + Bias(b, f + q);
    for (i32 v = 0; v < V; ++v) acc[q][v] = bias;
    k[q] = b->weights + static_cast<i64>(f + q) * b->c;
  }
  const float* in = b->in + p;
  for (i32 ch = 0; ch < b->c; ++ch, in += b->inPlane) {
    Vec8 xin[V];
    for (i32 v = 0; v < V; ++v) xin[v] = Load8(in + 8 * v);
    for (i32 q = 0; q < NF; ++q) {
      const float w = k[q][ch];
      for (i32 v = 0; v < V; ++v) acc[q][v] = acc[q][v] + xin[v] * w;
    }
  }
  for (i32 q = 0; q < NF; ++q)
    for (i32 v = 0; v < V; ++v) Store8(b->out + (f + q) * plane + p + 8 * v, acc[q][v], b->leaky);
}

template <i32 NF>
QHD_VEC_TARGET void Span1x1Vec(const ConvBand* b, i32 f) {
  i64 p = b->first;
  for (; p + 16 <= b->end; p += 16) Tile1x1Vec<NF, 2>(b, f, p);
  if (p + 8 <= b->end) {
    Tile1x1Vec<NF, 1>(b, f, p);
    p += 8;
  }
  // The rest moved left to end at the band's end (values recomputed alike).
  if (p < b->end) Tile1x1Vec<NF, 1>(b, f, b->end - 8);
}

QHD_VEC_TARGET void Conv1x1Band_Vec(const ConvBand* b) {
  i32 f = 0;
  for (; f + 4 <= b->F; f += 4) Span1x1Vec<4>(b, f);
  for (; f + 2 <= b->F; f += 2) Span1x1Vec<2>(b, f);
  if (f < b->F) Span1x1Vec<1>(b, f);
}

void Conv1x1Band_C(const ConvBand* b) {
  if (b->end - b->first >= 8 && g_vectorForm.load(std::memory_order_relaxed)) {
    Conv1x1Band_Vec(b);
    return;
  }
  i32 f = 0;
  for (; f + 2 <= b->F; f += 2) Conv1x1Pair_C(b, f, 2);
  if (f < b->F) Conv1x1Pair_C(b, f, 1);
  if (b->leaky) LeakyBand(b, 1);
}

// The task body of one band of either convolution. The max-pool of the
// band's rows reads only values the band has just made final (a window's two
// rows never straddle two bands), so it needs no join before it.
void ConvBand_Run(ConvBand* b) {
  b->body(b);
  if (!b->poolOut) return;
  const i32 W = b->outW, pw = W / 2, rows = b->end - b->first;
  const i64 plane = static_cast<i64>(W) * b->outH, pplane = static_cast<i64>(pw) * (b->outH / 2);
  for (i32 f = 0; f < b->F; ++f)
    b->poolPlane(b->out + f * plane + static_cast<i64>(b->first) * W, rows, W,
                 b->poolOut + f * pplane + static_cast<i64>(b->first / 2) * pw, rows / 2, pw);
  if (b->padOut) PadPooledRows(b, b->first / 2, b->first / 2 + rows / 2);
}

constexpr i32 kBands = 8;

// Eight bands of `units` (rows or positions), or the team's count, split as
// evenly as `align` allows (bands of positions start at multiples of 8 so
// that their vectors do not overlap a neighbour's), run on the pool.
void RunBands(WorkerPool* pool, const ConvBand& proto, i32 units, i32 align, const DetTeam* team) {
  ConvBand bands[kBands];
  const i32 count = team ? std::max(1, std::min(kBands, team->bands)) : kBands;
  const i32 blocks = (units + align - 1) / align;
  i32 n = 0;
  for (i32 k = 0; k < count; ++k) {
    const i32 first = std::min(units, blocks * k / count * align);
    const i32 end = k == count - 1 ? units : std::min(units, blocks * (k + 1) / count * align);
    if (first >= end) continue;
    bands[n] = proto;
    bands[n].first = first;
    bands[n].end = end;
    ++n;
  }
  VlBand_Run(pool, VlBand_Task<ConvBand, ConvBand_Run>, bands, n);
}

}  // namespace

void HeadConv_SetVectorForm(bool on) { g_vectorForm.store(on && HostHasVectors(), std::memory_order_relaxed); }
bool HeadConv_VectorForm() { return g_vectorForm.load(std::memory_order_relaxed); }

void ConvLayer_Pad(const float* src, i32 c, i32 h, i32 w, i32 pad, float* dst) {
  const i32 pw = w + 2 * pad, ph = h + 2 * pad;
  const i64 pplane = static_cast<i64>(pw) * ph;
  std::memset(dst, 0, static_cast<size_t>(pplane * c) * sizeof(float));
  for (i32 ch = 0; ch < c; ++ch)
    for (i32 y = 0; y < h; ++y)
      std::memcpy(dst + ch * pplane + static_cast<i64>(y + pad) * pw + pad,
                  src + (static_cast<i64>(ch) * h + y) * w, static_cast<size_t>(w) * sizeof(float));
}

namespace {

// Planes [first, end) of a padded copy.
struct PadBand {
  const float* src;
  float* dst;
  i32 h, w, pad;
  i32 first, end;
};

void PadBand_Run(PadBand* b) {
  const i64 plane = static_cast<i64>(b->h) * b->w;
  const i64 pplane = static_cast<i64>(b->w + 2 * b->pad) * (b->h + 2 * b->pad);
  ConvLayer_Pad(b->src + b->first * plane, b->end - b->first, b->h, b->w, b->pad, b->dst + b->first * pplane);
}

// A block of at least `bytes` for the packed filters: the kept one, grown
// first when it is smaller (the old one goes before the new one is taken, so
// the two are never held at once); without a keeper, one from the heap.
// Null when the memory cannot be had (the kept block is empty then).
void* TakePackBlock(DetPackScratch* keep, size_t bytes) {
  if (!keep) return MMemAlloc(0, bytes);
  if (keep->block && keep->bytes >= bytes) return keep->block;
  MMemFree(keep->mem, keep->block);
  keep->block = MMemAlloc(keep->mem, bytes);
  keep->bytes = keep->block ? bytes : 0;
  return keep->block;
}

// Padded values a band of the copy takes at least: a band of fewer costs
// its wake-up and its share of the join more than the copy it saves.
constexpr i64 kPadBandValues = i64{1} << 14;

// The padded copy of `planes` planes in up to 8 bands of whole planes on the
// pool, one per kPadBandValues padded values (the copy of a small late-stage
// map runs on the calling thread alone), never more bands than planes.
void PadPlanes(const DetTeam& team, const float* src, i32 planes, i32 h, i32 w, i32 pad, float* dst) {
  constexpr i32 kPadBands = 8;
  const i64 values = static_cast<i64>(planes) * (w + 2 * pad) * (h + 2 * pad);
  const i32 count = static_cast<i32>(
      std::max<i64>(1, std::min<i64>({kPadBands, team.bands, planes, values / kPadBandValues})));
  PadBand bands[kPadBands];
  for (i32 k = 0; k < count; ++k)
    bands[k] = PadBand{src, dst, h, w, pad, static_cast<i32>(static_cast<i64>(planes) * k / count),
                       static_cast<i32>(static_cast<i64>(planes) * (k + 1) / count)};
  if (count == 1) {
    PadBand_Run(&bands[0]);
    return;
  }
  VlBand_Run(team.pool, VlBand_Task<PadBand, PadBand_Run>, bands, count);
}

}  // namespace

// The 3 x 3 convolution of one group's F filters in bands of rows.
void Conv3x3_Post(WorkerPool* pool, const float* in, i32 c, i32 inW, i32 inH, const float* weights,
                  const float* biases, float* out, i32 outW, i32 outH, i32 F, i32 leaky, DetPackScratch* keep,
                  const DetPooledOut* pooled, const DetTeam* team) {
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
  proto.F = F;
  proto.leaky = leaky;
  proto.body = VlSimd_Pick(VL_K_DETECT_CONV3X3, Conv3x3Band_C, Conv3x3Band_NEON);
  // Groups of a multiple of 16 filters take output-channel lanes on the
  // vector form (an 8-filter remainder would hold six sums in registers,
  // too few to hide the adds' latency; the column tiles did better there);
  // without the block for the packed filters, the column tiles.
  // On a pool the bands pack the groups as they reach them (a band that
  // finds a group being packed waits for it), so that packing overlaps the
  // other bands' sums instead of holding them all back; without one the
  // caller packs every group first.
  float* packed = nullptr;
  if (proto.body == Conv3x3Band_C && F >= 16 && F % 16 == 0 && g_vectorForm.load(std::memory_order_relaxed) &&
      inW * static_cast<i64>(inH) <= INT32_MAX) {
    const size_t floats = static_cast<size_t>(mcnn_lanes::PackedFloats(F, c, 9));
    const i32 groups = F / mcnn_lanes::kGroup;
    packed = static_cast<float*>(TakePackBlock(keep, floats * sizeof(float) + (pool ? groups * sizeof(u32) : 0)));
    if (packed && pool) {
      proto.packState = reinterpret_cast<u32*>(packed + floats);
      std::fill(proto.packState, proto.packState + groups, mcnn_lanes::kGroupUnpacked);
    } else if (packed) {
      mcnn_lanes::PackInto([&](i32 f) { return weights + static_cast<i64>(f) * c * 9; }, F, c, 9, packed);
    }
  }
  proto.packed = packed;
  if (pooled) {
    proto.poolOut = pooled->out;
    proto.poolPlane = pooled->plane;
    proto.padOut = pooled->padded;
    proto.padP = pooled->pad;
  }
  RunBands(pool, proto, outH, pooled ? 2 : 1, team);
  if (packed && !keep) MMemFree(0, packed);
}

void Conv1x1_Post(WorkerPool* pool, const float* in, i32 c, i64 inPlane, const float* weights, const float* biases,
                  float* out, i32 outW, i32 outH, i32 F, i32 leaky, const DetTeam* team) {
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
  proto.F = F;
  proto.leaky = leaky;
  proto.body = VlSimd_Pick(VL_K_DETECT_CONV1X1, Conv1x1Band_C, Conv1x1Band_NEON);
  RunBands(pool, proto, outW * outH, 8, team);
}

i32 ConvLayer_Forward(DetLayer l, DetNet* net, QhdHandle* handle) {
  const MemHandle mem = handle ? handle->mem : 0;
  const DetTeam team = DetNet_LayerTeam(net, handle);
  WorkerPool* pool = team.pool;
  const i32 pw = l.w + 2 * l.pad, ph = l.h + 2 * l.pad;
  const i64 pplane = static_cast<i64>(pw) * ph;
  const float* in = net->input;
  float* padded = nullptr;
  bool own = false;
  // The padded input written by the convolution two layers back.
  const bool given = net->paddedBy == net->index + 1 && net->padded && l.pad > 0;
  net->paddedBy = 0;
  if (given) {
    in = net->padded;
  } else if (l.pad > 0) {
    const i64 need = pplane * l.c * l.batch;
    if (handle && handle->padScratch && handle->padScratchCount >= need) {
      padded = handle->padScratch;
    } else {
      padded = static_cast<float*>(MMemAlloc(mem, static_cast<size_t>(need) * sizeof(float)));
      if (!padded) return DET_NET_ERR_MEMORY;
      own = true;
    }
    // Batch items follow one another in the input and in the copy.
    PadPlanes(team, net->input, l.batch * l.c, l.h, l.w, l.pad, padded);
    in = padded;
  }
  const i32 cg = l.c / l.groups, fg = l.n / l.groups;
  const i64 inItem = l.pad > 0 ? pplane * l.c : static_cast<i64>(l.inputs);
  const i64 outPlane = static_cast<i64>(l.outW) * l.outH;
  const i32 leaky = l.activation == DET_ACT_LEAKY;
  // A max-pool that reads exactly this output next is written by the bands.
  const DetLayer* next = net->index >= 0 && net->index + 1 < net->n ? &net->layers[net->index + 1] : nullptr;
  DetPooledOut pooled{};
  if (next && next->kind == DET_LAYER_MAXPOOL && next->output && l.size == 3 && l.batch == 1 && l.groups == 1 &&
      next->batch == 1 && next->w == l.outW && next->h == l.outH && next->c == l.n && next->outW == l.outW / 2 &&
      next->outH == l.outH / 2)
    pooled = DetPooledOut{next->output, Maxpool_PlaneKernel(), nullptr, 0};
  // The padded input of a convolution after that pool, into the handle's
  // padded buffer this layer does not read.
  const DetLayer* after = pooled.out && net->index + 2 < net->n ? &net->layers[net->index + 2] : nullptr;
  const bool second = handle && in == handle->padScratch;
  float* spare = handle ? (second ? handle->padScratch2 : handle->padScratch) : nullptr;
  const i64 spareCount = handle ? (second ? handle->padScratch2Count : handle->padScratchCount) : 0;
  if (after && spare && after->kind == DET_LAYER_CONV && after->pad > 0 && after->batch == 1 &&
      after->w == next->outW && after->h == next->outH && after->c == next->c &&
      static_cast<i64>(after->w + 2 * after->pad) * (after->h + 2 * after->pad) * after->c <= spareCount) {
    pooled.padded = spare;
    pooled.pad = after->pad;
  }
  if (l.size == 3 || l.size == 1) {
    for (i32 b = 0; b < l.batch; ++b)
      for (i32 g = 0; g < l.groups; ++g) {
        const float* gin = in + b * inItem + static_cast<i64>(g) * cg * (l.pad > 0 ? pplane : l.h * l.w);
        const float* gw = l.weights + static_cast<i64>(g) * fg * cg * l.size * l.size;
        const float* gb = l.biases ? l.biases + g * fg : nullptr;
        float* gout = l.output + static_cast<i64>(b) * l.outputs + static_cast<i64>(g) * fg * outPlane;
        if (l.size == 3)
          Conv3x3_Post(pool, gin, cg, pw, ph, gw, gb, gout, l.outW, l.outH, fg, leaky,
                       handle ? &handle->packScratch : nullptr, pooled.out ? &pooled : nullptr, &team);
        else
          Conv1x1_Post(pool, gin, cg, l.pad > 0 ? pplane : static_cast<i64>(l.h) * l.w, gw, gb, gout, l.outW,
                       l.outH, fg, leaky, &team);
      }
  } else {
    std::printf("not supported conv!\n");
    if (leaky) LeakySpan(l.output, static_cast<i64>(l.batch) * l.outputs);
  }
  if (own) MMemFree(mem, padded);
  if (pooled.out) net->pooledBy = net->index + 2;
  if (pooled.padded) {
    net->paddedBy = net->index + 3;
    net->padded = pooled.padded;
  }
  return DET_NET_OK;
}
