// Pyramid down-sampling: one horizontal pass per source row into a ring of
// five filtered rows, one vertical pass per output row. Both passes have a
// NEON twin (16 outputs per step, 16-bit lanes, rounding narrowing shift)
// with the scalar loop finishing the row.
#include "common/imgprim_pyramid.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"

namespace {

inline u8 R4(i32 v) { return static_cast<u8>((v + 8) >> 4); }

// Outputs [i0, i1) of the interior (1 <= i <= W - 2).
void HorizInner_C(const u8* s, u8* t, i32 i0, i32 i1) {
  for (i32 i = i0; i < i1; ++i) t[i] = R4(s[2 * i - 2] + 4 * s[2 * i - 1] + 6 * s[2 * i] + 4 * s[2 * i + 1] + s[2 * i + 2]);
}

// Whole blocks of 16 interior outputs from i = 1 while the loads stay in the
// row; returns the first output left.
i32 HorizInner_NEON(const u8* s, u8* t, i32 w, i32 last) {
  i32 i = 1;
  for (; i + 16 <= last && 2 * i + 34 <= w; i += 16) {
    const simde_uint8x16x2_t a = simde_vld2q_u8(s + 2 * i - 2);  // s[2i-2+2k], s[2i-1+2k]
    const simde_uint8x16x2_t b = simde_vld2q_u8(s + 2 * i);      // s[2i+2k], s[2i+1+2k]
    const simde_uint8x16_t c = simde_vld2q_u8(s + 2 * i + 2).val[0];
    for (int h = 0; h < 2; ++h) {
      auto half = [h](simde_uint8x16_t v) { return h ? simde_vget_high_u8(v) : simde_vget_low_u8(v); };
      simde_uint16x8_t sum = simde_vaddl_u8(half(a.val[0]), half(c));
      sum = simde_vmlal_u8(sum, half(a.val[1]), simde_vdup_n_u8(4));
      sum = simde_vmlal_u8(sum, half(b.val[0]), simde_vdup_n_u8(6));
      sum = simde_vmlal_u8(sum, half(b.val[1]), simde_vdup_n_u8(4));
      simde_vst1_u8(t + i + 8 * h, simde_vrshrn_n_u16(sum, 4));
    }
  }
  return i;
}

void Horiz(const u8* s, u8* t, i32 w, bool neon) {
  const i32 W = (w + 1) / 2, m = W - 1;
  t[0] = R4(11 * s[0] + 4 * s[1] + s[2]);
  const i32 i = neon ? HorizInner_NEON(s, t, w, m) : 1;
  HorizInner_C(s, t, i, m);
  t[m] = R4(s[2 * m - 2] + 4 * s[2 * m - 1] + 11 * s[2 * m]);
}

// out = (a + 4 b + 6 c + 4 d + e + 8) >> 4 over [x0, n).
void Vert_C(const u8* a, const u8* b, const u8* c, const u8* d, const u8* e, u8* out, i32 x0, i32 n) {
  for (i32 x = x0; x < n; ++x) out[x] = R4(a[x] + 4 * b[x] + 6 * c[x] + 4 * d[x] + e[x]);
}

i32 Vert_NEON(const u8* a, const u8* b, const u8* c, const u8* d, const u8* e, u8* out, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    const simde_uint8x16_t A = simde_vld1q_u8(a + x), B = simde_vld1q_u8(b + x), C = simde_vld1q_u8(c + x);
    const simde_uint8x16_t D = simde_vld1q_u8(d + x), E = simde_vld1q_u8(e + x);
    for (int h = 0; h < 2; ++h) {
      auto half = [h](simde_uint8x16_t v) { return h ? simde_vget_high_u8(v) : simde_vget_low_u8(v); };
      simde_uint16x8_t sum = simde_vaddl_u8(half(A), half(E));
      sum = simde_vmlal_u8(sum, half(B), simde_vdup_n_u8(4));
      sum = simde_vmlal_u8(sum, half(C), simde_vdup_n_u8(6));
      sum = simde_vmlal_u8(sum, half(D), simde_vdup_n_u8(4));
      simde_vst1_u8(out + x + 8 * h, simde_vrshrn_n_u16(sum, 4));
    }
  }
  return x;
}

}  // namespace

extern "C" {

i32 ImgPrim_PyrDownU8(u8* tmp, const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch) {
  if (!tmp || !src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 5 || height < 5) return IMGPRIM_ERR_UNSUPPORTED;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_PYRDOWN) == VL_PATH_NEON;
  const i32 W = (width + 1) / 2, H = (height + 1) / 2;
  auto T = [&](i32 k) { return tmp + static_cast<ptrdiff_t>(k % 5) * srcPitch; };
  auto S = [&](i32 r) { return src + static_cast<ptrdiff_t>(r) * srcPitch; };
  auto O = [&](i32 r) { return dst + static_cast<ptrdiff_t>(r) * dstPitch; };
  auto vert = [&](const u8* a, const u8* b, const u8* c, const u8* d, const u8* e, u8* out) {
    const i32 x = neon ? Vert_NEON(a, b, c, d, e, out, W) : 0;
    Vert_C(a, b, c, d, e, out, x, W);
  };
  for (i32 r = 0; r < 3; ++r) Horiz(S(r), T(r), width, neon);
  // Row 0 mirrored: rows 1 and 2 stand above it (6-8-2).
  vert(T(2), T(1), T(0), T(1), T(2), O(0));
  for (i32 i = 1; i <= H - 2; ++i) {
    Horiz(S(2 * i + 1), T(2 * i + 1), width, neon);
    Horiz(S(2 * i + 2), T(2 * i + 2), width, neon);
    vert(T(2 * i - 2), T(2 * i - 1), T(2 * i), T(2 * i + 1), T(2 * i + 2), O(i));
  }
  // Last row: the centre repeated below it (1-4-11).
  const i32 m = H - 1;
  vert(T(2 * m - 2), T(2 * m - 1), T(2 * m), T(2 * m), T(2 * m), O(m));
  return IMGPRIM_OK;
}

}  // extern "C"
