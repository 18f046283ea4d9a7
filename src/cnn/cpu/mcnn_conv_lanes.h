// Output-channel lanes: a second layout of the direct kernels' vector form
// (the scalar twin's, on 8-float vectors of the compiler's vector extension)
// for the 1 x 1 stride-1 and 3 x 3 stride-1 and stride-2 kernels of layers
// with at least 8 output channels.
//
// The column form keeps a run of columns of a few output channels in each
// vector; rows narrower than its blocks (the 6- to 16-column maps of the late
// stages) then fill few lanes and recompute shifted blocks, and stride 2
// needs a de-interleaving shuffle per load. Here a vector holds 8 output
// channels of one pixel instead: the weights of 16 output channels are packed
// as [group][input channel][tap][16] (once when a net is built, see
// mcnn_conv_packs.h, else once per call), a register tile is 16
// output channels x 6 consecutive pixels of a row, and each input value is
// broadcast to every lane, so any width and stride fill the lanes. A team
// packs the groups inside its loop (each by the first unit that needs it)
// rather than before it: packing on the calling thread alone while the team
// waits was a tenth of a multi-threaded forward.
//
// Every output value still starts from its bias and adds weight x input
// (a multiply and then an add) input channel by input channel, tap by tap in
// row-major order: the plain loops' terms in the plain loops' order, so the
// bytes are theirs. Sums of a row segment live in a small buffer between
// chunks of input channels (float stores round nothing) and go to the output
// planes when the segment's last chunk is done.
#ifndef VORLUNE_CNN_CPU_MCNN_CONV_LANES_H
#define VORLUNE_CNN_CPU_MCNN_CONV_LANES_H

#include <sched.h>

#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_types.h"

#if defined(__x86_64__) || defined(__i386__)
#define MCNN_LANES_TARGET __attribute__((target("avx2")))
#else
#define MCNN_LANES_TARGET
#endif

namespace mcnn_lanes {

constexpr i32 kGroup = 16;  // output channels of a group (two vectors)
constexpr i32 kTile = 6;    // pixels of a register tile
constexpr i32 kSeg = 48;    // pixels of a row segment

// The kernels this layout runs.
template <int KH, int KW, int S, int D>
constexpr bool Takes() {
  return D == 1 && ((KH == 1 && KW == 1 && S == 1) || (KH == 3 && KW == 3 && (S == 1 || S == 2)));
}

// Layers with fewer output channels keep the column form (most lanes would
// hold nothing).
constexpr i32 kMinChannels = 8;

typedef float V8 __attribute__((vector_size(32)));

MCNN_LANES_TARGET inline V8 Load(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

MCNN_LANES_TARGET inline V8 Splat(float s) { return V8{s, s, s, s, s, s, s, s}; }

// Pixels [x, x + P) of row y of one group (NB vectors of 8 channels),
// input channels [c0, c1). `pw`: the group's packed weights; `acc0`: the
// sums so far of pixel x (16 floats a pixel), or the group's 16 biases when
// `first`. Writes the sums back to `sums` (16 floats a pixel).
template <int KH, int KW, int S, int NB, int P>
MCNN_LANES_TARGET inline void Tile(const float* in, i32 pitch, i32 W, i32 c0, i32 c1, const float* pw, i32 y, i32 x,
                                   const float* bias, bool first, float* sums) {
  V8 acc[P][NB];
  for (int p = 0; p < P; ++p)
    for (int v = 0; v < NB; ++v) acc[p][v] = Load(first ? bias + 8 * v : sums + p * kGroup + 8 * v);
  for (i32 c = c0; c < c1; ++c) {
    const float* plane = in + static_cast<size_t>(c) * pitch;
    const float* wc = pw + static_cast<size_t>(c) * KH * KW * kGroup;
    for (int i = 0; i < KH; ++i) {
      const float* row = plane + static_cast<size_t>(y * S + i) * W + static_cast<size_t>(x) * S;
      // One tap at a time, and where its inputs lie hidden from the
      // compiler: it would otherwise load several taps' inputs at once, or
      // keep the inputs one tap shares with the next (stride 1) in registers
      // across taps, and either pushes sums out of the 16 registers.
#pragma GCC unroll 1
      for (int j = 0; j < KW; ++j) {
        const float* tap = row + j;
        __asm__("" : "+r"(tap));
        V8 w[NB];
        for (int v = 0; v < NB; ++v) w[v] = Load(wc + (i * KW + j) * kGroup + 8 * v);
        for (int p = 0; p < P; ++p) {
          const V8 xv = Splat(tap[p * S]);
          for (int v = 0; v < NB; ++v) acc[p][v] = acc[p][v] + w[v] * xv;
        }
      }
    }
  }
  for (int p = 0; p < P; ++p)
    for (int v = 0; v < NB; ++v) std::memcpy(sums + p * kGroup + 8 * v, &acc[p][v], sizeof(V8));
}

// Two-vector lane shuffle with constant indices.
#if defined(__clang__)
#define MCNN_LANES_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
typedef i32 MaskV8 __attribute__((vector_size(32)));
#define MCNN_LANES_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, MaskV8{__VA_ARGS__})
#endif

// Pixels [x, x + 8) of `m` (1..8) channels from 8 pixels' sums (16 floats a
// pixel from `sums`, channels from lane `lane0`): an 8 x 8 transpose, then
// one 8-float store into each channel's row `out[l] + x`. Moves values only.
MCNN_LANES_TARGET inline void Store8x8(const float* sums, i32 lane0, i32 m, float* const* out, i32 x) {
  V8 r[8];
  for (int p = 0; p < 8; ++p) r[p] = Load(sums + p * kGroup + lane0);
  V8 t[8], u[8];
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = MCNN_LANES_SHUFFLE(r[2 * k], r[2 * k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[2 * k + 1] = MCNN_LANES_SHUFFLE(r[2 * k], r[2 * k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int k = 0; k < 2; ++k) {
    u[4 * k + 0] = MCNN_LANES_SHUFFLE(t[4 * k], t[4 * k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[4 * k + 1] = MCNN_LANES_SHUFFLE(t[4 * k], t[4 * k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[4 * k + 2] = MCNN_LANES_SHUFFLE(t[4 * k + 1], t[4 * k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[4 * k + 3] = MCNN_LANES_SHUFFLE(t[4 * k + 1], t[4 * k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  // u[j] holds channel j of pixels 0..3 in its low half and channel j + 4 in
  // its high half (u[4 + j]: pixels 4..7).
  for (int j = 0; j < 4; ++j) {
    const V8 lo = MCNN_LANES_SHUFFLE(u[j], u[4 + j], 0, 1, 2, 3, 8, 9, 10, 11);
    const V8 hi = MCNN_LANES_SHUFFLE(u[j], u[4 + j], 4, 5, 6, 7, 12, 13, 14, 15);
    if (j < m) std::memcpy(out[j] + x, &lo, sizeof lo);
    if (j + 4 < m) std::memcpy(out[j + 4] + x, &hi, sizeof hi);
  }
}

template <int KH, int KW, int S, int NB>
MCNN_LANES_TARGET inline void TailTile(i32 n, const float* in, i32 pitch, i32 W, i32 c0, i32 c1, const float* pw,
                                       i32 y, i32 x, const float* bias, bool first, float* sums) {
  switch (n) {
    case 5: Tile<KH, KW, S, NB, 5>(in, pitch, W, c0, c1, pw, y, x, bias, first, sums); break;
    case 4: Tile<KH, KW, S, NB, 4>(in, pitch, W, c0, c1, pw, y, x, bias, first, sums); break;
    case 3: Tile<KH, KW, S, NB, 3>(in, pitch, W, c0, c1, pw, y, x, bias, first, sums); break;
    case 2: Tile<KH, KW, S, NB, 2>(in, pitch, W, c0, c1, pw, y, x, bias, first, sums); break;
    case 1: Tile<KH, KW, S, NB, 1>(in, pitch, W, c0, c1, pw, y, x, bias, first, sums); break;
    default: break;
  }
}

// Rows [y0, y1) of one group: `n` (1..16) output planes `out` of OH x OW
// values (row stride OW), NB = 2 when n > 8.
template <int KH, int KW, int S, int NB>
MCNN_LANES_TARGET void Rows(const float* in, i32 pitch, i32 W, i32 C, const float* pw, const float* bias, i32 n,
                            float* const* out, i32 OW, i32 y0, i32 y1) {
  // Input channels per chunk: their rows of a segment stay in the first- or
  // second-level cache while the segment's tiles pass over them.
  constexpr i32 kChunk = KH * KW == 1 ? 64 : 16;
  alignas(32) float sums[kSeg * kGroup];
  for (i32 y = y0; y < y1; ++y) {
    for (i32 xs = 0; xs < OW; xs += kSeg) {
      const i32 xe = std::min(OW, xs + kSeg);
      for (i32 c0 = 0; c0 < C; c0 += kChunk) {
        const i32 c1 = std::min(C, c0 + kChunk);
        const bool first = c0 == 0;
        i32 x = xs;
        for (; x + kTile <= xe; x += kTile)
          Tile<KH, KW, S, NB, kTile>(in, pitch, W, c0, c1, pw, y, x, bias, first, sums + (x - xs) * kGroup);
        if (x < xe) TailTile<KH, KW, S, NB>(xe - x, in, pitch, W, c0, c1, pw, y, x, bias, first, sums + (x - xs) * kGroup);
      }
      float* rows[kGroup];
      for (i32 l = 0; l < n; ++l) rows[l] = out[l] + static_cast<size_t>(y) * OW;
      i32 x = xs;
      for (; x + 8 <= xe; x += 8)
        for (i32 v = 0; v < NB; ++v)
          Store8x8(sums + (x - xs) * kGroup, 8 * v, std::min<i32>(8, n - 8 * v), rows + 8 * v, x);
      for (i32 l = 0; l < n; ++l)
        for (i32 xt = x; xt < xe; ++xt) rows[l][xt] = sums[(xt - xs) * kGroup + l];
    }
  }
}

// Floats of the packed weights of Co output channels: ceil(Co / 16) groups
// of C x taps x 16.
inline u64 PackedFloats(i32 Co, i32 C, i32 taps) {
  return static_cast<u64>((Co + kGroup - 1) / kGroup) * C * taps * kGroup;
}

// Packs output channel o's C x taps weights w(o), for the 16 output channels
// of group g, into the lanes of `dg` (the group's C x taps x 16 floats), zeros
// past Co.
template <typename WFn>
void PackGroup(WFn w, i32 Co, i32 C, i32 taps, i32 g, float* dg) {
  for (i32 l = 0; l < kGroup; ++l) {
    const i32 o = g * kGroup + l;
    const float* wo = o < Co ? w(o) : nullptr;
    for (i32 k = 0; k < C * taps; ++k) dg[static_cast<size_t>(k) * kGroup + l] = wo ? wo[k] : 0.0f;
  }
}

// Packs output channel o's C x taps weights w(o) into lane o % 16 of group
// o / 16 of `dst` (PackedFloats floats), zeros past Co.
template <typename WFn>
void PackInto(WFn w, i32 Co, i32 C, i32 taps, float* dst) {
  const i32 groups = (Co + kGroup - 1) / kGroup;
  const u64 per = static_cast<u64>(C) * taps * kGroup;
  for (i32 g = 0; g < groups; ++g) PackGroup(w, Co, C, taps, g, dst + static_cast<size_t>(g) * per);
}

// Weights packed ahead of the call (mcnn_conv_packs.h): the calling
// thread's armed pack when it was made from `kernel` (output channel 0's row)
// for Co output channels, C input channels and `taps` taps, else null (pack
// per call then). Arm(null, ...) disarms.
void Arm(const float* kernel, i32 Co, i32 C, i32 taps, const float* packed);
const float* Prepacked(const float* kernel, i32 Co, i32 C, i32 taps);
// Calls that found their weights packed ahead (tests read it).
u64 PrepackedCalls();

// A group packed by the first of a team's units that needs it.
constexpr u32 kGroupUnpacked = 0;
constexpr u32 kGroupPacking = 1;
constexpr u32 kGroupPacked = 2;

// Runs pack() once for *state (kGroupUnpacked at first) over every thread
// that calls it, and returns once the packing is done. A thread that finds
// another one packing waits for it: that thread is already inside pack(),
// which takes no lock and waits for nothing, so the wait always ends (a
// yield now and then hands the processor over should the packer have lost
// its own to this thread).
template <typename F>
void PackOnce(u32* state, F pack) {
  if (__atomic_load_n(state, __ATOMIC_ACQUIRE) == kGroupPacked) return;
  u32 expected = kGroupUnpacked;
  if (__atomic_compare_exchange_n(state, &expected, kGroupPacking, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    pack();
    __atomic_store_n(state, kGroupPacked, __ATOMIC_RELEASE);
    return;
  }
  for (u32 round = 1; __atomic_load_n(state, __ATOMIC_ACQUIRE) != kGroupPacked; ++round) {
    if (round % 64 == 0) {
      sched_yield();
    } else {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
}

}  // namespace mcnn_lanes

#endif
