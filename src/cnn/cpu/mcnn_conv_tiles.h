// Tile bodies shared by the direct square kernels, the row and column
// kernels and the stride-1 deconvolution kernels: a KH x KW kernel at stride
// S and dilation D over a working input that needs no edge tests, and the
// one way they split their work over the layer's team.
//
// Every output value starts from its bias and adds, input channel by input
// channel and tap by tap in row-major order, weight x input with a multiply
// and then an add. The scalar twin computes that for each value; its vector
// form (8-float vectors of the compiler's vector extension, compiled for
// AVX2 where the host has it) and the NEON twin keep T output channels x a
// run of columns in registers and add the same terms in the same order, so
// all three give the same bytes.
#ifndef VORLUNE_CNN_CPU_MCNN_CONV_TILES_H
#define VORLUNE_CNN_CPU_MCNN_CONV_TILES_H

#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_conv_lanes.h"
#include "cnn/cpu/mcnn_layer_params.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"

#if defined(__x86_64__) || defined(__i386__)
#define MCNN_VEC_TARGET __attribute__((target("avx2")))
#else
#define MCNN_VEC_TARGET
#endif

// Two-vector lane shuffle with constant indices (M: the mask vector type).
#if defined(__clang__)
#define MCNN_SHUFFLE2(a, b, M, ...) ((void)sizeof(M), __builtin_shufflevector(a, b, __VA_ARGS__))
#else
#define MCNN_SHUFFLE2(a, b, M, ...) __builtin_shuffle(a, b, M{__VA_ARGS__})
#endif

namespace mcnn_tiles {

struct Plane {
  const float* data;  // working input, channel 0
  i32 pitch;          // floats between working planes
  i32 W;              // working row length
  i32 C;              // input channels
};

// A group of T output channels: kernel rows, biases, output planes.
template <int T>
struct Group {
  const float* w[T];
  float b[T];
  float* out[T];
};

// Whether the scalar twin may take its vector form (set by the host's
// processor; tests turn it off to check the plain loops).
bool VectorFormAllowed();
void SetVectorForm(bool on);

// One value of row y, column x.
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

// The last column whose strided 4- or 8-lane loads stay inside the working
// row, plus one (a load of n lanes at stride S reads S - 1 floats past its
// last lane).
template <int KW, int S, int D>
inline i32 VectorEnd(const Plane& in, i32 OW) {
  const i32 lastSafe = (in.W - (KW - 1) * D - S) / S;
  return std::min(OW, lastSafe + 1);
}

// --- scalar twin, plain loops

template <int KH, int KW, int S, int D, int T>
void Rows_C(const Plane& in, const Group<T>& g, i32 OW, i32 y0, i32 y1) {
  for (i32 y = y0; y < y1; ++y)
    for (i32 x = 0; x < OW; ++x)
      for (int t = 0; t < T; ++t) g.out[t][static_cast<size_t>(y) * OW + x] = Value_C<KH, KW, S, D>(in, g.w[t], g.b[t], y, x);
}

// --- vector forms: shared walk over a row
//
// A row is done channel chunk by channel chunk (kChunk input channels, their
// rows few enough for the prefetcher), each chunk adding its terms to the
// sums the previous chunks stored. Blocks of lanes cover the columns up to
// the last safe one; a remainder narrower than a block is covered by one more
// block shifted left to end there, which stores only its new lanes (the
// overlapped lanes would get the same values). Columns past the safe end take
// the plain value.

constexpr i32 kChunk = 16;

// Columns [0, VectorCover) are covered by blocks of `lanes` (narrowest
// block: `minLanes`).
inline i32 VectorCover(i32 vecEnd, i32 minLanes) { return vecEnd >= minLanes ? vecEnd : 0; }

template <int KH, int KW, int S, int D, int T>
inline void TailColumns_C(const Plane& in, const Group<T>& g, i32 OW, i32 y, i32 x0) {
  for (i32 x = x0; x < OW; ++x)
    for (int t = 0; t < T; ++t) g.out[t][static_cast<size_t>(y) * OW + x] = Value_C<KH, KW, S, D>(in, g.w[t], g.b[t], y, x);
}

// --- scalar twin, vector form (L lanes, V vectors per block)

template <int L>
struct VecOf;
template <>
struct VecOf<8> {
  typedef float type __attribute__((vector_size(32)));
  typedef i32 mask __attribute__((vector_size(32)));
};
template <>
struct VecOf<4> {
  typedef float type __attribute__((vector_size(16)));
  typedef i32 mask __attribute__((vector_size(16)));
};

// L lanes p[0], p[S], ...: contiguous for S = 1, the even lanes of two
// vectors for S = 2 (reads p[2L - 1], one float past the last lane, as the
// NEON twin's de-interleaving load does).
template <int L, int S>
MCNN_VEC_TARGET inline typename VecOf<L>::type LoadVec(const float* p) {
  typedef typename VecOf<L>::type vec;
  vec v;
  if constexpr (S == 1) {
    std::memcpy(&v, p, sizeof v);
  } else if constexpr (S == 2) {
    vec a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + L, sizeof b);
    if constexpr (L == 8) {
      v = MCNN_SHUFFLE2(a, b, typename VecOf<8>::mask, 0, 2, 4, 6, 8, 10, 12, 14);
    } else {
      v = MCNN_SHUFFLE2(a, b, typename VecOf<4>::mask, 0, 2, 4, 6);
    }
  } else {
    for (int l = 0; l < L; ++l) v[l] = p[l * S];
  }
  return v;
}

// Adds channels [c0, c1) to the block at column x; stores lanes from lane0.
template <int KH, int KW, int S, int D, int T, int V, int L>
MCNN_VEC_TARGET inline void BlockVec(const Plane& in, const Group<T>& g, i32 OW, i32 y, i32 x, i32 c0, i32 c1,
                                     int lane0) {
  typedef typename VecOf<L>::type vec;
  vec acc[T][V];
  const size_t o = static_cast<size_t>(y) * OW + x;
  for (int t = 0; t < T; ++t)
    for (int v = 0; v < V; ++v) {
      if (c0 == 0)
        acc[t][v] = vec{} + g.b[t];
      else
        std::memcpy(&acc[t][v], g.out[t] + o + L * v, sizeof(vec));
    }
  for (i32 c = c0; c < c1; ++c) {
    const float* plane = in.data + static_cast<size_t>(c) * in.pitch;
    const size_t wo = static_cast<size_t>(c) * KH * KW;
    for (int i = 0; i < KH; ++i) {
      const float* row = plane + static_cast<size_t>(y * S + i * D) * in.W + static_cast<size_t>(x) * S;
      for (int j = 0; j < KW; ++j) {
        vec xv[V];
        for (int v = 0; v < V; ++v) xv[v] = LoadVec<L, S>(row + j * D + L * v * S);
        for (int t = 0; t < T; ++t) {
          const float wt = g.w[t][wo + i * KW + j];
          for (int v = 0; v < V; ++v) acc[t][v] = acc[t][v] + wt * xv[v];
        }
      }
    }
  }
  for (int t = 0; t < T; ++t) {
    if (lane0 == 0) {
      for (int v = 0; v < V; ++v) std::memcpy(g.out[t] + o + L * v, &acc[t][v], sizeof(vec));
    } else {
      for (int l = lane0; l < L; ++l) g.out[t][o + l] = acc[t][0][l];
    }
  }
}

template <int KH, int KW, int S, int D, int T>
MCNN_VEC_TARGET void RowsVec(const Plane& in, const Group<T>& g, i32 OW, i32 y0, i32 y1) {
  // Four channels keep 2 x 8-float vectors each in registers (three for fewer
  // channels): the accumulators and the input loads fit the 16 registers.
  constexpr int V8 = T >= 4 ? 3 : 3;
  const i32 vecEnd = VectorEnd<KW, S, D>(in, OW);
  const i32 cover = VectorCover(vecEnd, 4);
  for (i32 y = y0; y < y1; ++y) {
    for (i32 c0 = 0; c0 < in.C; c0 += kChunk) {
      const i32 c1 = std::min(in.C, c0 + kChunk);
      i32 x = 0;
      for (; x + 8 * V8 <= cover; x += 8 * V8) BlockVec<KH, KW, S, D, T, V8, 8>(in, g, OW, y, x, c0, c1, 0);
      for (; x + 8 <= cover; x += 8) BlockVec<KH, KW, S, D, T, 1, 8>(in, g, OW, y, x, c0, c1, 0);
      if (x < cover && cover >= 8) {
        BlockVec<KH, KW, S, D, T, 1, 8>(in, g, OW, y, cover - 8, c0, c1, x - (cover - 8));
      } else {
        for (; x + 4 <= cover; x += 4) BlockVec<KH, KW, S, D, T, 1, 4>(in, g, OW, y, x, c0, c1, 0);
        if (x < cover) BlockVec<KH, KW, S, D, T, 1, 4>(in, g, OW, y, cover - 4, c0, c1, x - (cover - 4));
      }
    }
    TailColumns_C<KH, KW, S, D, T>(in, g, OW, y, cover);
  }
}

// --- NEON twin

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

template <int KH, int KW, int S, int D, int T, int V>
inline void Block_NEON(const Plane& in, const Group<T>& g, i32 OW, i32 y, i32 x, i32 c0, i32 c1, int lane0) {
  simde_float32x4_t acc[T][V];
  const size_t o = static_cast<size_t>(y) * OW + x;
  for (int t = 0; t < T; ++t)
    for (int v = 0; v < V; ++v) acc[t][v] = c0 == 0 ? simde_vdupq_n_f32(g.b[t]) : simde_vld1q_f32(g.out[t] + o + 4 * v);
  for (i32 c = c0; c < c1; ++c) {
    const float* plane = in.data + static_cast<size_t>(c) * in.pitch;
    const size_t wo = static_cast<size_t>(c) * KH * KW;
    for (int i = 0; i < KH; ++i) {
      const float* row = plane + static_cast<size_t>(y * S + i * D) * in.W + static_cast<size_t>(x) * S;
      for (int j = 0; j < KW; ++j) {
        simde_float32x4_t xv[V];
        for (int v = 0; v < V; ++v) xv[v] = Load4<S>(row + j * D + 4 * v * S);
        for (int t = 0; t < T; ++t) {
          const float wt = g.w[t][wo + i * KW + j];
          for (int v = 0; v < V; ++v) acc[t][v] = McnnMlaN(acc[t][v], xv[v], wt);
        }
      }
    }
  }
  for (int t = 0; t < T; ++t) {
    if (lane0 == 0) {
      for (int v = 0; v < V; ++v) simde_vst1q_f32(g.out[t] + o + 4 * v, acc[t][v]);
    } else {
      float lanes[4];
      simde_vst1q_f32(lanes, acc[t][0]);
      for (int l = lane0; l < 4; ++l) g.out[t][o + l] = lanes[l];
    }
  }
}

template <int KH, int KW, int S, int D, int T>
void Rows_NEON(const Plane& in, const Group<T>& g, i32 OW, i32 y0, i32 y1) {
#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)
  constexpr int V = T >= 4 ? 4 : 6;  // 32 registers
#else
  constexpr int V = T >= 4 ? 2 : 3;
#endif
  const i32 vecEnd = VectorEnd<KW, S, D>(in, OW);
  const i32 cover = VectorCover(vecEnd, 4);
  for (i32 y = y0; y < y1; ++y) {
    for (i32 c0 = 0; c0 < in.C; c0 += kChunk) {
      const i32 c1 = std::min(in.C, c0 + kChunk);
      i32 x = 0;
      for (; x + 4 * V <= cover; x += 4 * V) Block_NEON<KH, KW, S, D, T, V>(in, g, OW, y, x, c0, c1, 0);
      for (; x + 4 <= cover; x += 4) Block_NEON<KH, KW, S, D, T, 1>(in, g, OW, y, x, c0, c1, 0);
      if (x < cover) Block_NEON<KH, KW, S, D, T, 1>(in, g, OW, y, cover - 4, c0, c1, x - (cover - 4));
    }
    TailColumns_C<KH, KW, S, D, T>(in, g, OW, y, cover);
  }
}

// --- the split: one parallel loop over units of (up to 4 output channels) x
// (a band of rows), enough of them for the team; each unit writes its own
// rows of its own planes, the last band also the planes' tails (the bias).

enum class Form { kScalar, kVector, kNeon };

// The activation on channels [o0, o0 + n) of rows [y0, y1) (y1 < 0: from
// row y0 to the end of the plane's pitch), then the sum the convolution took
// over on the same values.
inline void ActivateBand(const McnnBandAct* act, i32 o0, i32 n, float* outData, i32 pitch, i32 OW, i32 y0, i32 y1) {
  const size_t first = static_cast<size_t>(y0) * OW;
  const size_t end = y1 < 0 ? static_cast<size_t>(pitch) : static_cast<size_t>(y1) * OW;
  if (end <= first) return;
  for (i32 l = 0; l < n; ++l) {
    const size_t at = static_cast<size_t>(o0 + l) * pitch;
    McnnBandAct_Band(act, o0 + l, outData + at, at, first, end);
  }
}

// Input bytes a band keeps in the second-level cache.
constexpr double kBandBytes = 256.0 * 1024;

Form FormFor(bool neon);

template <int KH, int KW, int S, int D, int T>
void RunGroup(Form f, const Plane& in, const Group<T>& g, i32 OW, i32 y0, i32 y1) {
  if (f == Form::kNeon)
    Rows_NEON<KH, KW, S, D, T>(in, g, OW, y0, y1);
  else if (f == Form::kVector)
    RowsVec<KH, KW, S, D, T>(in, g, OW, y0, y1);
  else
    Rows_C<KH, KW, S, D, T>(in, g, OW, y0, y1);
}

// Bands of at least 4 rows, as many as it takes to give every thread six
// units (taken in turn, so uneven units even out) where the channels alone
// do not; more where a band's input rows would not stay in the second-level
// cache while its channel groups pass over them (units run band by band,
// groups inside).
template <int KH, int S>
i32 BandsFor(const Plane& in, i32 groups, i32 OH) {
  const i32 team = McnnTeam();
  const i32 want = team > 1 ? 6 * team : 1;
  i32 bands = groups >= want ? 1 : (want + groups - 1) / groups;
  bands = std::max(1, std::min(bands, OH / 4));
  const double rowBytes = 4.0 * in.C * in.W * S;
  const i32 rowsFit = std::max<i32>(1, static_cast<i32>(kBandBytes / rowBytes) - KH);
  if (groups > 1) bands = std::max(bands, std::min<i32>(OH, (OH + rowsFit - 1) / rowsFit));
  return bands;
}

// The output-channel lanes layout of the vector form (mcnn_conv_lanes.h):
// units of 16 output channels x a band of rows, split as below. False, with
// nothing written, when the packed weights cannot be had.
template <int KH, int KW, int S, typename WFn, typename BFn>
bool RunDirectLanes(const Plane& in, i32 Co, float* outData, i32 OH, i32 OW, i32 pitch, WFn w, BFn b,
                    const McnnBandAct* act) {
  using mcnn_lanes::kGroup;
  const i32 groups = (Co + kGroup - 1) / kGroup;
  const i32 bands = BandsFor<KH, S>(in, groups, OH);
  const size_t per = static_cast<size_t>(in.C) * KH * KW * kGroup;
  // Weights the net packed when it was built are read as they are.
  // Otherwise one thread packs every group first; a team packs each group in
  // the first unit that reaches it (units go band by band, so the first
  // band's units pack the groups side by side), its state word after the
  // weights.
  const float* ready = mcnn_lanes::Prepacked(w(0), Co, in.C, KH * KW);
  const bool teamPacks = !ready && McnnTeam() > 1 && groups * bands > 1;
  float* packed = nullptr;
  u32* packState = nullptr;
  if (!ready) {
    const u64 floats = mcnn_lanes::PackedFloats(Co, in.C, KH * KW);
    packed =
        static_cast<float*>(mcFastMalloc_Align16Byte(floats * 4 + (teamPacks ? static_cast<u64>(groups) * 4 : 0)));
    if (!packed) return false;
    packState = reinterpret_cast<u32*>(packed + floats);
    if (teamPacks)
      std::fill(packState, packState + groups, mcnn_lanes::kGroupUnpacked);
    else
      mcnn_lanes::PackInto(w, Co, in.C, KH * KW, packed);
  }
  const float* weights = ready ? ready : packed;
  McnnParallelForDynamic(groups * bands, [&](i32 u) {
    const i32 band = u / groups, gi = u % groups;
    if (teamPacks)
      mcnn_lanes::PackOnce(packState + gi, [&] {
        mcnn_lanes::PackGroup(w, Co, in.C, KH * KW, gi, packed + static_cast<size_t>(gi) * per);
      });
    const i32 y0 = static_cast<i32>(static_cast<i64>(OH) * band / bands);
    const i32 y1 = static_cast<i32>(static_cast<i64>(OH) * (band + 1) / bands);
    const i32 o0 = gi * kGroup, n = std::min<i32>(kGroup, Co - o0);
    alignas(32) float bias[kGroup] = {};
    float* out[kGroup];
    for (i32 l = 0; l < n; ++l) {
      bias[l] = b(o0 + l);
      out[l] = outData + static_cast<size_t>(o0 + l) * pitch;
    }
    const float* pw = weights + static_cast<size_t>(gi) * per;
    if (n > 8)
      mcnn_lanes::Rows<KH, KW, S, 2>(in.data, in.pitch, in.W, in.C, pw, bias, n, out, OW, y0, y1);
    else
      mcnn_lanes::Rows<KH, KW, S, 1>(in.data, in.pitch, in.W, in.C, pw, bias, n, out, OW, y0, y1);
    if (band == bands - 1)
      for (i32 l = 0; l < n; ++l) std::fill(out[l] + static_cast<size_t>(OH) * OW, out[l] + pitch, bias[l]);
    if (act) ActivateBand(act, o0, n, outData, pitch, OW, y0, band == bands - 1 ? -1 : y1);
  });
  mcFastFree_Align16Byte(packed);  // null when the weights came packed
  return true;
}

// out: Co planes of OH x OW at `pitch`; w(o), b(o) give output channel o's
// kernel row and bias. With `act`, each unit then passes its own rows of its
// channels through the activation (the last band also the plane's tail up
// to the pitch) and writes their sums, and act->applied is set once all
// units have run.
template <int KH, int KW, int S, int D, typename WFn, typename BFn>
void RunDirect(Form f, const Plane& in, i32 Co, float* outData, i32 OH, i32 OW, i32 pitch, WFn w, BFn b,
               McnnBandAct* act = nullptr) {
  if constexpr (mcnn_lanes::Takes<KH, KW, S, D>()) {
    if (f == Form::kVector && Co >= mcnn_lanes::kMinChannels && OH > 0 && OW > 0 &&
        RunDirectLanes<KH, KW, S>(in, Co, outData, OH, OW, pitch, w, b, act)) {
      if (act) act->applied = true;
      return;
    }
  }
  const i32 groups = (Co + 3) / 4;
  const i32 bands = BandsFor<KH, S>(in, groups, OH);
  const i32 units = groups * bands;
  McnnParallelForDynamic(units, [&](i32 u) {
    const i32 band = u / groups, gi = u % groups;
    const i32 y0 = static_cast<i32>(static_cast<i64>(OH) * band / bands);
    const i32 y1 = static_cast<i32>(static_cast<i64>(OH) * (band + 1) / bands);
    const i32 o0 = gi * 4, n = std::min<i32>(4, Co - o0);
    auto fill = [&](auto& g, i32 count) {
      for (i32 t = 0; t < count; ++t) {
        g.w[t] = w(o0 + t);
        g.b[t] = b(o0 + t);
        g.out[t] = outData + static_cast<size_t>(o0 + t) * pitch;
      }
    };
    if (n == 4) {
      Group<4> g;
      fill(g, 4);
      RunGroup<KH, KW, S, D, 4>(f, in, g, OW, y0, y1);
    } else {
      for (i32 t = 0; t < n;) {
        if (n - t >= 2) {
          Group<2> g;
          for (i32 k = 0; k < 2; ++k) {
            g.w[k] = w(o0 + t + k);
            g.b[k] = b(o0 + t + k);
            g.out[k] = outData + static_cast<size_t>(o0 + t + k) * pitch;
          }
          RunGroup<KH, KW, S, D, 2>(f, in, g, OW, y0, y1);
          t += 2;
        } else {
          Group<1> g;
          g.w[0] = w(o0 + t);
          g.b[0] = b(o0 + t);
          g.out[0] = outData + static_cast<size_t>(o0 + t) * pitch;
          RunGroup<KH, KW, S, D, 1>(f, in, g, OW, y0, y1);
          t += 1;
        }
      }
    }
    if (band == bands - 1)
      for (i32 t = 0; t < n; ++t) {
        float* p = outData + static_cast<size_t>(o0 + t) * pitch;
        std::fill(p + static_cast<size_t>(OH) * OW, p + pitch, b(o0 + t));
      }
    if (act) ActivateBand(act, o0, n, outData, pitch, OW, y0, band == bands - 1 ? -1 : y1);
  });
  if (act) act->applied = true;
}

inline float BiasOf(const McnnVector* bias, i32 biasTerm, i32 o) {
  return biasTerm == 1 ? bias->pfVectData[o] : 0.0f;
}

}  // namespace mcnn_tiles

#endif
