// Deconvolution fixed-shape kernels: scatter for strides 2 and 4, gather
// from a bordered copy for stride 1.
#include <algorithm>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_conv_tiles.h"
#include "cnn/cpu/mcnn_deconv.h"
#include "cnn/cpu/mcnn_neon.h"
#include "cnn/cpu/mcnn_omp.h"
#include "cnn/cpu/mcnn_pad.h"
#include "common/simd_switch.h"

namespace {

// Computes deconvolution for six square kernel and stride pairs, each with a _C and a _neon entry
// in mcDeConvKnlTable. Strides smaller than the kernel but above 1 go through Scatter, which adds
// every product into planes first filled with the bias. Kernels as wide as their stride go through
// Tiles, which sums each target value in registers and stores it once, or through Scatter when no
// vector form may run. Stride 1 goes through Gather, which borders the input and runs the
// convolution tiles on turned taps. Every path expects a full-size target and taps ordered by
// output channel, then input channel.
inline float BiasAt(const McnnVector* bias, u32 biasTerm, i32 o) { return biasTerm == 1 ? bias->pfVectData[o] : 0.0f; }

// Scatter of output channel o: the plane starts from its bias; then, for
// each input channel, each input row, and each input column (in groups of
// four, then one by one), every tap adds v x tap at (y s + ky, x s + kx). In
// a group the taps are the outer loop and the four columns the inner one,
// on both paths, so every target value receives its terms in one order.
template <int K, int S, bool neon>
void ScatterChannel(const McnnImage* in, const float* w /* Ci x K x K */, float b, McnnImage* t, i32 o) {
  const i32 Ci = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth, TW = t->iImgWth;
  float* plane = t->pfImgData + static_cast<size_t>(o) * t->iImgPitch;
  // The loops below only add, so the bias must be in place first. The fill covers the whole pitch,
  // so any gap after the last row holds the bias too.
  std::fill(plane, plane + t->iImgPitch, b);
  for (i32 i = 0; i < Ci; ++i) {
    const float* src = in->pfImgData + static_cast<size_t>(i) * in->iImgPitch;
    const float* taps = w + static_cast<size_t>(i) * K * K;
    for (i32 y = 0; y < H; ++y) {
      const float* row = src + static_cast<size_t>(y) * W;
      i32 x = 0;
      for (; x + 4 <= W; x += 4) {
        for (int ky = 0; ky < K; ++ky) {
          // Rows of neighbouring inputs overlap when K exceeds S: with K 3 and S 2, input row 0 at
          // ky 2 and input row 1 at ky 0 both add to target row 2.
          float* trow = plane + static_cast<size_t>(y * S + ky) * TW + static_cast<size_t>(x) * S;
          if constexpr (neon && K == S && K == 2) {
            // No overlap: the 8 target values of a row are contiguous.
            const simde_float32x4_t v = simde_vld1q_f32(row + x);
            const simde_float32x4x2_t z =
                simde_vzipq_f32(simde_vmulq_n_f32(v, taps[ky * K]), simde_vmulq_n_f32(v, taps[ky * K + 1]));
            simde_vst1q_f32(trow, simde_vaddq_f32(simde_vld1q_f32(trow), z.val[0]));
            simde_vst1q_f32(trow + 4, simde_vaddq_f32(simde_vld1q_f32(trow + 4), z.val[1]));
          } else {
            for (int kx = 0; kx < K; ++kx) {
              const float tap = taps[ky * K + kx];
              float prod[4];
              if constexpr (neon) {
                simde_vst1q_f32(prod, simde_vmulq_n_f32(simde_vld1q_f32(row + x), tap));
              } else {
                for (int l = 0; l < 4; ++l) prod[l] = row[x + l] * tap;
              }
              // For one tap the four targets lie S apart, so only the products are vectorised and
              // the sums go one by one. Across taps targets can coincide: with K 3 and S 2, column
              // 0 tap 2 and column 1 tap 0 both add to trow[2].
              for (int l = 0; l < 4; ++l) trow[l * S + kx] = trow[l * S + kx] + prod[l];
            }
          }
        }
      }
      // Columns left after the groups of four: a width of 10 leaves columns 8 and 9.
      for (; x < W; ++x) {
        const float v = row[x];
        for (int ky = 0; ky < K; ++ky)
          for (int kx = 0; kx < K; ++kx) {
            float& d = plane[static_cast<size_t>(y * S + ky) * TW + static_cast<size_t>(x) * S + kx];
            d = d + v * taps[ky * K + kx];
          }
      }
    }
  }
}

// K == S: the taps of neighbouring inputs never meet, so each target value
// is its bias plus one term per input channel in ascending order, the
// scatter's terms in the scatter's order. The vector forms keep those sums in
// registers: T output channels x K taps of a target row x a run of input
// columns, and write each target value once.
constexpr int kT = 2;

// One unit of work: up to two output channels over a shared input. Both slots of w, b and plane
// must be filled even when n is 1, because the blocks accumulate for both slots and only their
// stores stop at n. The pointers are borrowed.
template <int K>
struct Tiled {
  const McnnImage* in;
  const float* w[kT];  // Ci x K x K taps of each channel
  float b[kT];
  float* plane[kT];
  i32 n;  // channels in use (1 or 2)
};

// Finishes columns x0 to the end of the row one target value at a time. With x0 equal to the width
// it does nothing, which is the case after a shifted block.
template <int K>
inline void TiledTail(const Tiled<K>& u, i32 y, i32 x0, i32 TW) {
  const McnnImage* in = u.in;
  for (i32 t = 0; t < u.n; ++t)
    for (i32 x = x0; x < in->iImgWth; ++x)
      for (int ky = 0; ky < K; ++ky)
        for (int kx = 0; kx < K; ++kx) {
          float s = u.b[t];
          for (i32 i = 0; i < in->iImgChnl; ++i)
            s = s + in->pfImgData[static_cast<size_t>(i) * in->iImgPitch + static_cast<size_t>(y) * in->iImgWth + x] *
                        u.w[t][(static_cast<size_t>(i) * K + ky) * K + kx];
          // This assigns instead of adding, so the plane needs no earlier fill. With K 2, input (y
          // 3, x 5) at ky 1, kx 0 lands on target row 7, column 10.
          u.plane[t][static_cast<size_t>(y * K + ky) * TW + static_cast<size_t>(x) * K + kx] = s;
        }
}

// Maps a lane count to a float vector and an integer vector with the same number of lanes; the
// integer one holds shuffle indices.
template <int L>
struct TVec;
template <>
struct TVec<8> {
  typedef float type __attribute__((vector_size(32)));
  typedef i32 mask __attribute__((vector_size(32)));
};
template <>
struct TVec<4> {
  typedef float type __attribute__((vector_size(16)));
  typedef i32 mask __attribute__((vector_size(16)));
};

// Input columns [x, x + L V) of row y into every target row of the row's
// taps; only input columns from x + lane0 are stored (a block shifted left
// over columns already done).
template <int K, int L, int V>
MCNN_VEC_TARGET inline void TiledBlock_Vec(const Tiled<K>& u, i32 y, i32 x, i32 TW, int lane0) {
  typedef typename TVec<L>::type vec;
  const McnnImage* in = u.in;
  const i32 W = in->iImgWth, Ci = in->iImgChnl;
  for (int ky = 0; ky < K; ++ky) {
    // One accumulator per channel, tap column and vector. The widest blocks need 2 x 2 x 2 = 8 of
    // them for K 2 and 2 x 4 x 1 = 8 for K 4.
    vec acc[kT][K][V];
    for (int t = 0; t < kT; ++t)
      for (int kx = 0; kx < K; ++kx)
        for (int v = 0; v < V; ++v) acc[t][kx][v] = vec{} + u.b[t];
    for (i32 i = 0; i < Ci; ++i) {
      const float* row = in->pfImgData + static_cast<size_t>(i) * in->iImgPitch + static_cast<size_t>(y) * W + x;
      vec xv[V];
      // The copy serves as an unaligned load: row + L v can start at any column, above all in a
      // shifted block.
      for (int v = 0; v < V; ++v) std::memcpy(&xv[v], row + L * v, sizeof(vec));
      for (int t = 0; t < kT; ++t)
        for (int kx = 0; kx < K; ++kx) {
          const float tap = u.w[t][(static_cast<size_t>(i) * K + ky) * K + kx];
          for (int v = 0; v < V; ++v) acc[t][kx][v] = acc[t][kx][v] + xv[v] * tap;
        }
    }
    for (int t = 0; t < u.n; ++t) {
      float* trow = u.plane[t] + static_cast<size_t>(y * K + ky) * TW + static_cast<size_t>(x) * K;
      for (int v = 0; v < V; ++v) {
        if constexpr (K == 2 && L == 8) {
          // Interleaves the two tap columns: indices 0 to 7 pick from tap 0 and 8 to 15 from tap
          // 1, giving column 0 tap 0, column 0 tap 1, column 1 tap 0 and so on. Eight input
          // columns fill 16 target floats. It writes all lanes, so it is limited to blocks that
          // are not shifted.
          if (lane0 == 0) {
            typedef typename TVec<8>::mask mask;
            const vec lo = MCNN_SHUFFLE2(acc[t][0][v], acc[t][1][v], mask, 0, 8, 1, 9, 2, 10, 3, 11);
            const vec hi = MCNN_SHUFFLE2(acc[t][0][v], acc[t][1][v], mask, 4, 12, 5, 13, 6, 14, 7, 15);
            std::memcpy(trow + 16 * v, &lo, sizeof lo);
            std::memcpy(trow + 16 * v + 8, &hi, sizeof hi);
            continue;
          }
        }
        // Lane by lane store for K 4, for four-lane vectors and for shifted blocks. lane0 skips
        // lanes of the first vector only.
        for (int l = v == 0 ? lane0 : 0; l < L; ++l)
          for (int kx = 0; kx < K; ++kx) trow[(L * v + l) * K + kx] = acc[t][kx][v][l];
      }
    }
  }
}

// Covers rows y0 up to but not including y1, widest blocks first. Each input row owns target rows
// y K to y K + K - 1, so calls on separate row ranges never write the same value.
template <int K>
MCNN_VEC_TARGET void TiledRows_Vec(const Tiled<K>& u, i32 y0, i32 y1, i32 TW) {
  constexpr int V = K == 2 ? 2 : 1;
  const i32 W = u.in->iImgWth;
  for (i32 y = y0; y < y1; ++y) {
    i32 x = 0;
    for (; x + 8 * V <= W; x += 8 * V) TiledBlock_Vec<K, 8, V>(u, y, x, TW, 0);
    for (; x + 8 <= W; x += 8) TiledBlock_Vec<K, 8, 1>(u, y, x, TW, 0);
    // The last columns reuse a full vector moved left. With W 21 and K 2, the 16-column block
    // leaves x at 16; the block then starts at 13 with lane0 3 and stores columns 16 to 20.
    if (x < W && W >= 8) {
      TiledBlock_Vec<K, 8, 1>(u, y, W - 8, TW, x - (W - 8));
      x = W;
    }
    // Columns remain here only when W is below 8. With W 7, one block does columns 0 to 3, then a
    // block at 3 with lane0 1 stores 4 to 6; a width under 4 goes wholly to the tail.
    for (; x + 4 <= W; x += 4) TiledBlock_Vec<K, 4, 1>(u, y, x, TW, 0);
    if (x < W && W >= 4) {
      TiledBlock_Vec<K, 4, 1>(u, y, W - 4, TW, x - (W - 4));
      x = W;
    }
    TiledTail<K>(u, y, x, TW);
  }
}

// Four-lane counterpart of TiledBlock_Vec with the same lane0 rule. K must be 2 or 4: the
// unshifted store for any K other than 2 fills exactly four vectors.
template <int K, int V>
inline void TiledBlock_NEON(const Tiled<K>& u, i32 y, i32 x, i32 TW, int lane0) {
  const McnnImage* in = u.in;
  const i32 W = in->iImgWth, Ci = in->iImgChnl;
  for (int ky = 0; ky < K; ++ky) {
    simde_float32x4_t acc[kT][K][V];
    for (int t = 0; t < kT; ++t)
      for (int kx = 0; kx < K; ++kx)
        for (int v = 0; v < V; ++v) acc[t][kx][v] = simde_vdupq_n_f32(u.b[t]);
    for (i32 i = 0; i < Ci; ++i) {
      const float* row = in->pfImgData + static_cast<size_t>(i) * in->iImgPitch + static_cast<size_t>(y) * W + x;
      simde_float32x4_t xv[V];
      for (int v = 0; v < V; ++v) xv[v] = simde_vld1q_f32(row + 4 * v);
      for (int t = 0; t < kT; ++t)
        for (int kx = 0; kx < K; ++kx) {
          const float tap = u.w[t][(static_cast<size_t>(i) * K + ky) * K + kx];
          for (int v = 0; v < V; ++v) acc[t][kx][v] = McnnMlaN(acc[t][kx][v], xv[v], tap);
        }
    }
    for (int t = 0; t < u.n; ++t) {
      float* trow = u.plane[t] + static_cast<size_t>(y * K + ky) * TW + static_cast<size_t>(x) * K;
      for (int v = 0; v < V; ++v) {
        // The structured stores interleave the tap columns themselves and write all four lanes, so
        // a shifted block has to spill its lanes and store from lane0 on.
        if (lane0 == 0) {
          if constexpr (K == 2) {
            simde_float32x4x2_t z;
            z.val[0] = acc[t][0][v];
            z.val[1] = acc[t][1][v];
            simde_vst2q_f32(trow + 8 * v, z);
          } else {
            simde_float32x4x4_t z;
            for (int kx = 0; kx < 4; ++kx) z.val[kx] = acc[t][kx][v];
            simde_vst4q_f32(trow + 16 * v, z);
          }
        } else {
          float lanes[K][4];
          for (int kx = 0; kx < K; ++kx) simde_vst1q_f32(lanes[kx], acc[t][kx][v]);
          for (int l = v == 0 ? lane0 : 0; l < 4; ++l)
            for (int kx = 0; kx < K; ++kx) trow[(4 * v + l) * K + kx] = lanes[kx][l];
        }
      }
    }
  }
}

// With K 2 and W 11, the eight-column block leaves x at 8; the shifted block starts at 7 with
// lane0 1 and stores columns 8 to 10. Only widths under 4 reach the tail with work to do.
template <int K>
void TiledRows_NEON(const Tiled<K>& u, i32 y0, i32 y1, i32 TW) {
  constexpr int V = K == 2 ? 2 : 1;
  const i32 W = u.in->iImgWth;
  for (i32 y = y0; y < y1; ++y) {
    i32 x = 0;
    for (; x + 4 * V <= W; x += 4 * V) TiledBlock_NEON<K, V>(u, y, x, TW, 0);
    for (; x + 4 <= W; x += 4) TiledBlock_NEON<K, 1>(u, y, x, TW, 0);
    if (x < W && W >= 4) {
      TiledBlock_NEON<K, 1>(u, y, W - 4, TW, x - (W - 4));
      x = W;
    }
    TiledTail<K>(u, y, x, TW);
  }
}

// Units of two output channels x a band of input rows, taken in turn.
template <int K, bool neon>
u32 Tiles(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 biasTerm, McnnImage* t) {
  const i32 Co = t->iImgChnl, Ci = in->iImgChnl, H = in->iImgHgt, TW = t->iImgWth;
  const i32 pairs = (Co + kT - 1) / kT, team = McnnTeam();
  // With more than one thread the rows are cut into bands until there are about six units per
  // thread, never more bands than rows. For 3 pairs and a team of 4, want is 24 and bands is (24 +
  // 2) / 3 = 8 if H allows it.
  const i32 want = team > 1 ? 6 * team : 1;
  const i32 bands = std::max(1, std::min(H, pairs >= want ? 1 : (want + pairs - 1) / pairs));
  const bool vec = neon || mcnn_tiles::VectorFormAllowed();
  McnnParallelForDynamic(pairs * bands, [&](i32 q) {
    // Units run through all pairs of one band before the next: with 3 pairs, q 10 is band 3, pair
    // 1. With H 20 and 8 bands, that band covers rows 7 to 9.
    const i32 band = q / pairs, pr = q % pairs;
    const i32 y0 = static_cast<i32>(static_cast<i64>(H) * band / bands);
    const i32 y1 = static_cast<i32>(static_cast<i64>(H) * (band + 1) / bands);
    Tiled<K> u;
    u.in = in;
    // For 5 output channels the third pair has n 1, and both of its slots describe channel 4, so
    // the blocks still read valid taps.
    u.n = std::min(kT, Co - pr * kT);
    for (i32 k = 0; k < kT; ++k) {
      const i32 o = pr * kT + std::min(k, u.n - 1);  // a missing second channel repeats the first, unstored
      u.w[k] = kernel->pfMatData + static_cast<size_t>(o) * Ci * K * K;
      u.b[k] = BiasAt(bias, biasTerm, o);
      u.plane[k] = t->pfImgData + static_cast<size_t>(o) * t->iImgPitch;
    }
    if (neon)
      TiledRows_NEON<K>(u, y0, y1, TW);
    else if (vec)
      TiledRows_Vec<K>(u, y0, y1, TW);
    // The row loops write only the image rows. The gap up to the pitch gets the bias here, as in
    // ScatterChannel, and only one unit per pair does it, so no two threads write it.
    if (band == bands - 1)
      for (i32 k = 0; k < u.n; ++k)
        std::fill(u.plane[k] + static_cast<size_t>(t->iImgHgt) * TW, u.plane[k] + t->iImgPitch, u.b[k]);
  });
  return MCNN_OK;
}

template <int K, int S, bool neon>
u32 Scatter(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 biasTerm, McnnImage* t) {
  const i32 Co = t->iImgChnl, Ci = in->iImgChnl;
  // Work is split by output channel because neighbouring input rows may add to the same target
  // row; a split by rows would race.
  McnnParallelFor(Co, [&](i32 o) {
    ScatterChannel<K, S, neon>(in, kernel->pfMatData + static_cast<size_t>(o) * Ci * K * K, BiasAt(bias, biasTerm, o),
                               t, o);
  });
  return MCNN_OK;
}

// Stride 1: the input bordered by k - 1 zeros on every side, correlated with
// each channel pair's taps turned by half a turn (the convolution tiles).
template <int K, bool neon>
u32 Gather(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 biasTerm, McnnImage* t) {
  const i32 Ci = in->iImgChnl, Co = t->iImgChnl, H = in->iImgHgt, W = in->iImgWth;
  // A border of K - 1 on each side gives the full result size: with H 5 and K 3, Hb is 9, and a
  // 3-tap window has 7 positions, equal to (5 - 1) + 3.
  const i32 Hb = H + 2 * K - 2, Wb = W + 2 * K - 2, Pb = McnnPitchOf(Hb, Wb);
  float* border = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(Ci) * Pb * 4));
  const size_t kk = static_cast<size_t>(K) * K;
  float* rot = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(Co) * Ci * kk * 4));
  const McnnPad pad{K - 1, K - 1, K - 1, K - 1, 0, 1, 0.0f};
  // Both buffers and the bordered copy must be ready before the target is touched, so a failure
  // leaves it unwritten.
  if (!border || !rot || mcAddPad(in->pfImgData, Ci, H, W, in->iImgPitch, &pad, Pb, border) != MCNN_OK) {
    mcFastFree_Align16Byte(border);
    mcFastFree_Align16Byte(rot);
    return MCNN_DECONV_NO_MEMORY;
  }
  // Reversing the flat index turns both axes at once: for K 3, k 1 (row 0, column 1) reads tap 7
  // (row 2, column 1).
  for (size_t q = 0; q < static_cast<size_t>(Co) * Ci; ++q)
    for (size_t k = 0; k < kk; ++k) rot[q * kk + k] = kernel->pfMatData[q * kk + (kk - 1 - k)];
  const mcnn_tiles::Plane p{border, Pb, Wb, Ci};
  mcnn_tiles::RunDirect<K, K, 1, 1>(
      mcnn_tiles::FormFor(neon), p, Co, t->pfImgData, t->iImgHgt, t->iImgWth, t->iImgPitch,
      [&](i32 o) { return rot + static_cast<size_t>(o) * Ci * kk; }, [&](i32 o) { return BiasAt(bias, biasTerm, o); });
  mcFastFree_Align16Byte(border);
  mcFastFree_Align16Byte(rot);
  return MCNN_OK;
}

}  // namespace

// impl is the name of a template with a single bool parameter, which is why the wrappers below fix
// K and S.
#define MCNN_DECONV_PAIR(name, impl)                                                                        \
  u32 name##_C(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 iBiasTerm,       \
               McnnImage* target) {                                                                        \
    return impl<false>(in, kernel, bias, iBiasTerm, target);                                                \
  }                                                                                                         \
  u32 name##_neon(const McnnImage* in, const McnnMatrix* kernel, const McnnVector* bias, u32 iBiasTerm,    \
                  McnnImage* target) {                                                                     \
    return impl<true>(in, kernel, bias, iBiasTerm, target);                                                 \
  }

namespace {
template <bool neon>
u32 S22(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  // Tiles has no plain scalar form: without neon it writes rows only if the vector form is
  // allowed, so the other case must go to Scatter. S44 follows the same rule.
  if (neon || mcnn_tiles::VectorFormAllowed()) return Tiles<2, neon>(a, k, b, f, t);
  return Scatter<2, 2, neon>(a, k, b, f, t);
}
template <bool neon>
u32 S32(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Scatter<3, 2, neon>(a, k, b, f, t);
}
template <bool neon>
u32 S42(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Scatter<4, 2, neon>(a, k, b, f, t);
}
template <bool neon>
u32 S44(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  if (neon || mcnn_tiles::VectorFormAllowed()) return Tiles<4, neon>(a, k, b, f, t);
  return Scatter<4, 4, neon>(a, k, b, f, t);
}
template <bool neon>
u32 G3(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Gather<3, neon>(a, k, b, f, t);
}
template <bool neon>
u32 G4(const McnnImage* a, const McnnMatrix* k, const McnnVector* b, u32 f, McnnImage* t) {
  return Gather<4, neon>(a, k, b, f, t);
}
}  // namespace

// The table position must match the name: 4x4 with stride 2 sits at (4 - 1) x 4 + (2 - 1) = 13.
// Pairs without a kernel hold null in both fields, so a caller has to test before calling.
MCNN_DECONV_PAIR(mcDeConv2x2S2, S22)
MCNN_DECONV_PAIR(mcDeConv3x3S2, S32)
MCNN_DECONV_PAIR(mcDeConv4x4S2, S42)
MCNN_DECONV_PAIR(mcDeConv4x4S4, S44)
MCNN_DECONV_PAIR(mcDeConv3x3S1, G3)
MCNN_DECONV_PAIR(mcDeConv4x4S1, G4)

const McnnDeconvEntry mcDeConvKnlTable[16] = {
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {mcDeConv2x2S2_C, mcDeConv2x2S2_neon},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {mcDeConv3x3S1_C, mcDeConv3x3S1_neon},
    {mcDeConv3x3S2_C, mcDeConv3x3S2_neon},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {mcDeConv4x4S1_C, mcDeConv4x4S1_neon},
    {mcDeConv4x4S2_C, mcDeConv4x4S2_neon},
    {nullptr, nullptr},
    {mcDeConv4x4S4_C, mcDeConv4x4S4_neon},
};
