// Tile bodies shared by the direct square kernels and the row and column
// kernels: a KH x KW kernel at stride S and dilation D over a working input
// that needs no edge tests.
//
// Every output value starts from its bias and adds, input channel by input
// channel and tap by tap in row-major order, weight x input with a multiply
// and then an add. The scalar body keeps one accumulator row per output row;
// the NEON body keeps T output channels x 8 columns in registers. Both follow
// the same order for every value, so they give the same bytes.
#ifndef VORLUNE_CNN_CPU_MCNN_CONV_TILES_H
#define VORLUNE_CNN_CPU_MCNN_CONV_TILES_H

#include <algorithm>

#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_layer_params.h"

namespace mcnn_tiles {

struct Plane {
  const float* data;  // working input, channel 0
  i32 pitch;          // floats between working planes
  i32 W;              // working row length
  i32 C;              // input channels
};

constexpr i32 kRowChunk = 256;

// Output channel o's OH x OW values; weights w = kernel row o. The plane's
// floats from OH x OW up to `pitch` take the bias too.
template <int KH, int KW, int S, int D>
void Channel_C(const Plane& in, const float* w, float b, float* out, i32 OH, i32 OW, i32 pitch) {
  float acc[kRowChunk];
  for (i32 y = 0; y < OH; ++y) {
    for (i32 x0 = 0; x0 < OW; x0 += kRowChunk) {
      const i32 n = std::min(kRowChunk, OW - x0);
      for (i32 x = 0; x < n; ++x) acc[x] = b;
      for (i32 c = 0; c < in.C; ++c) {
        const float* plane = in.data + static_cast<size_t>(c) * in.pitch;
        const float* wc = w + static_cast<size_t>(c) * KH * KW;
        for (i32 i = 0; i < KH; ++i) {
          const float* row = plane + static_cast<size_t>(y * S + i * D) * in.W + static_cast<size_t>(x0) * S;
          for (i32 j = 0; j < KW; ++j) {
            const float wt = wc[i * KW + j];
            const float* r = row + j * D;
            for (i32 x = 0; x < n; ++x) acc[x] = acc[x] + wt * r[static_cast<size_t>(x) * S];
          }
        }
      }
      std::copy(acc, acc + n, out + static_cast<size_t>(y) * OW + x0);
    }
  }
  std::fill(out + static_cast<size_t>(OH) * OW, out + pitch, b);
}

template <int S>
inline simde_float32x4_t Load4(const float* p) {
  if constexpr (S == 1) {
    return simde_vld1q_f32(p);
  } else if constexpr (S == 2) {
    return simde_vld2q_f32(p).val[0];
  } else if constexpr (S == 4) {
    return simde_vld4q_f32(p).val[0];
  } else {
    const float v[4] = {p[0], p[S], p[2 * S], p[3 * S]};
    return simde_vld1q_f32(v);
  }
}

// Columns [x, x + 4 x V) of row y for T output channels.
template <int KH, int KW, int S, int D, int T, int V>
inline void Block_NEON(const Plane& in, const float* const* w, const float* b, float* const* out, i32 y, i32 x,
                       i32 OW) {
  simde_float32x4_t acc[T][V];
  for (int t = 0; t < T; ++t)
    for (int v = 0; v < V; ++v) acc[t][v] = simde_vdupq_n_f32(b[t]);
  for (i32 c = 0; c < in.C; ++c) {
    const float* plane = in.data + static_cast<size_t>(c) * in.pitch;
    const size_t wo = static_cast<size_t>(c) * KH * KW;
    for (int i = 0; i < KH; ++i) {
      const float* row = plane + static_cast<size_t>(y * S + i * D) * in.W + static_cast<size_t>(x) * S;
      for (int j = 0; j < KW; ++j) {
        simde_float32x4_t xv[V];
        for (int v = 0; v < V; ++v) xv[v] = Load4<S>(row + j * D + 4 * v * S);
        for (int t = 0; t < T; ++t) {
          const float wt = w[t][wo + i * KW + j];
          for (int v = 0; v < V; ++v) acc[t][v] = McnnMlaN(acc[t][v], xv[v], wt);
        }
      }
    }
  }
  for (int t = 0; t < T; ++t)
    for (int v = 0; v < V; ++v) simde_vst1q_f32(out[t] + static_cast<size_t>(y) * OW + x + 4 * v, acc[t][v]);
}

// One value of row y, column x, output channel weights w.
template <int KH, int KW, int S, int D>
inline float Value_C(const Plane& in, const float* w, float b, i32 y, i32 x) {
  float acc = b;
  for (i32 c = 0; c < in.C; ++c) {
    const float* plane = in.data + static_cast<size_t>(c) * in.pitch;
    const float* wc = w + static_cast<size_t>(c) * KH * KW;
    for (int i = 0; i < KH; ++i) {
      const float* row = plane + static_cast<size_t>(y * S + i * D) * in.W + static_cast<size_t>(x) * S;
      for (int j = 0; j < KW; ++j) acc = acc + wc[i * KW + j] * row[j * D];
    }
  }
  return acc;
}

// T output channels: vector blocks where the loads stay inside the working
// row, single values for the rest of the row.
template <int KH, int KW, int S, int D, int T>
void Group_NEON(const Plane& in, const float* const* w, const float* b, float* const* out, i32 OH, i32 OW,
                i32 pitch) {
  // A strided load of 4 lanes reads S - 1 floats past its last lane.
  const i32 lastSafe = (in.W - (KW - 1) * D - S) / S;  // last column whose load stays in the row
  const i32 vecEnd = std::min(OW, lastSafe + 1);
  for (i32 y = 0; y < OH; ++y) {
    i32 x = 0;
    for (; x + 8 <= vecEnd; x += 8) Block_NEON<KH, KW, S, D, T, 2>(in, w, b, out, y, x, OW);
    for (; x + 4 <= vecEnd; x += 4) Block_NEON<KH, KW, S, D, T, 1>(in, w, b, out, y, x, OW);
    for (; x < OW; ++x)
      for (int t = 0; t < T; ++t) out[t][static_cast<size_t>(y) * OW + x] = Value_C<KH, KW, S, D>(in, w[t], b[t], y, x);
  }
  for (int t = 0; t < T; ++t) std::fill(out[t] + static_cast<size_t>(OH) * OW, out[t] + pitch, b[t]);
}

inline float BiasOf(const McnnVector* bias, i32 biasTerm, i32 o) {
  return biasTerm == 1 ? bias->pfVectData[o] : 0.0f;
}

}  // namespace mcnn_tiles

#endif
