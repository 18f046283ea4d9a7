// 5x5 fixed-point correlations: the scalar loop and a NEON twin that keeps
// the kernel in registers (four-lane multiply-accumulates over columns 0..3
// of each kernel row, column 4 of rows 0..3 gathered into one vector, the
// last weight on its own).
#include "common/imgprim_conv5x5.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"

namespace {

// Sums wrap in 32 bits (unsigned lanes) like the vector lanes do.
inline u32 Dot5x5_C(const i32* in, i32 stride, const i32* k) {
  u32 s = 0;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      s += static_cast<u32>(k[5 * i + j]) * static_cast<u32>(in[i * stride + j]);
  return s;
}

template <int N>
void Conv_C(const i32* in, i32* out, const i32* k) {
  constexpr int M = N - 4;
  for (int y = 0; y < M; ++y)
    for (int x = 0; x < M; ++x) {
      const i32 s = static_cast<i32>(Dot5x5_C(in + y * N + x, N, k));
      out[y * M + x] = static_cast<i32>(static_cast<u32>(out[y * M + x]) + static_cast<u32>(s >> 10));
    }
}

template <int N>
void Conv_NEON(const i32* in, i32* out, const i32* k) {
  constexpr int M = N - 4;
  simde_uint32x4_t rows[5];
  for (int i = 0; i < 5; ++i) rows[i] = simde_vreinterpretq_u32_s32(simde_vld1q_s32(k + 5 * i));
  const u32 col4[4] = {static_cast<u32>(k[4]), static_cast<u32>(k[9]), static_cast<u32>(k[14]), static_cast<u32>(k[19])};
  const simde_uint32x4_t c4 = simde_vld1q_u32(col4);
  const u32 last = static_cast<u32>(k[24]);
  for (int y = 0; y < M; ++y)
    for (int x = 0; x < M; ++x) {
      const i32* p = in + y * N + x;
      simde_uint32x4_t acc = simde_vdupq_n_u32(0);
      for (int i = 0; i < 5; ++i)
        acc = simde_vmlaq_u32(acc, rows[i], simde_vreinterpretq_u32_s32(simde_vld1q_s32(p + i * N)));
      const u32 g[4] = {static_cast<u32>(p[4]), static_cast<u32>(p[N + 4]), static_cast<u32>(p[2 * N + 4]),
                        static_cast<u32>(p[3 * N + 4])};
      acc = simde_vmlaq_u32(acc, c4, simde_vld1q_u32(g));
      const u32 s = simde_vaddvq_u32(acc) + last * static_cast<u32>(p[4 * N + 4]);
      out[y * M + x] = static_cast<i32>(static_cast<u32>(out[y * M + x]) + static_cast<u32>(static_cast<i32>(s) >> 10));
    }
}

}  // namespace

extern "C" {

i32 ImgPrim_Conv5x5Acc32x32(const i32* in, i32* out, const i32* kernel) {
  if (!in || !out || !kernel) return IMGPRIM_ERR_NULL;
  VlSimd_Pick(VL_K_IMGPRIM_CONV5X5, Conv_C<32>, Conv_NEON<32>)(in, out, kernel);
  return IMGPRIM_OK;
}

i32 ImgPrim_Conv5x5Acc14x14(const i32* in, i32* out, const i32* kernel) {
  if (!in || !out || !kernel) return IMGPRIM_ERR_NULL;
  VlSimd_Pick(VL_K_IMGPRIM_CONV5X5, Conv_C<14>, Conv_NEON<14>)(in, out, kernel);
  return IMGPRIM_OK;
}

}  // extern "C"
