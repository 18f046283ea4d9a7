// Conversions between packed RGB layouts: 24-bit to 5-6-5 (both channel
// orders, truncating), red and blue exchanged, widened to 32 bits with an
// opaque alpha byte, and 32-bit R, G, B, A narrowed to B, G, R. Byte moves and
// masks only; the NEON twins take 16 pixels per step.
#include <simde/arm/neon.h>

#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_cvt_util.h"
#include "common/simd_switch.h"

namespace {

using namespace vlcvt;

enum Op { k565BHi, k565RHi, kTo304, kSwap, k305To201 };

constexpr int InBytes(Op op) { return op == k305To201 ? 4 : 3; }
constexpr int OutBytes(Op op) { return (op == k565BHi || op == k565RHi) ? 2 : (op == kTo304 ? 4 : 3); }

// One pixel; redFirst tells the 24-bit source order (0x204: R, G, B).
template <Op op>
inline void Pixel(const u8* s, u8* d, bool redFirst) {
  if (op == kSwap || op == k305To201) {
    const u8 a = s[0], b = s[1], c = s[2];
    d[0] = c;
    d[1] = b;
    d[2] = a;
    return;
  }
  const u8 R = redFirst ? s[0] : s[2], G = s[1], B = redFirst ? s[2] : s[0];
  if (op == k565BHi) {
    d[0] = static_cast<u8>(((G << 3) & 0xE0) | (R >> 3));
    d[1] = static_cast<u8>((B & 0xF8) | (G >> 5));
  } else if (op == k565RHi) {
    d[0] = static_cast<u8>(((G << 3) & 0xE0) | (B >> 3));
    d[1] = static_cast<u8>((R & 0xF8) | (G >> 5));
  } else {
    d[0] = 255;
    d[1] = R;
    d[2] = G;
    d[3] = B;
  }
}

template <Op op>
i32 Block16_NEON(const u8* s, u8* d, i32 w, bool redFirst) {
  i32 x = 0;
  for (; x + 16 <= w; x += 16) {
    const u8* p = s + InBytes(op) * x;
    u8* o = d + OutBytes(op) * x;
    if (op == k305To201) {
      const simde_uint8x16x4_t v = simde_vld4q_u8(p);
      simde_uint8x16x3_t t;
      t.val[0] = v.val[2];
      t.val[1] = v.val[1];
      t.val[2] = v.val[0];
      simde_vst3q_u8(o, t);
      continue;
    }
    const simde_uint8x16x3_t v = simde_vld3q_u8(p);
    if (op == kSwap) {
      simde_uint8x16x3_t t;
      t.val[0] = v.val[2];
      t.val[1] = v.val[1];
      t.val[2] = v.val[0];
      simde_vst3q_u8(o, t);
      continue;
    }
    const simde_uint8x16_t R = redFirst ? v.val[0] : v.val[2], G = v.val[1], B = redFirst ? v.val[2] : v.val[0];
    if (op == kTo304) {
      simde_uint8x16x4_t t;
      t.val[0] = simde_vdupq_n_u8(255);
      t.val[1] = R;
      t.val[2] = G;
      t.val[3] = B;
      simde_vst4q_u8(o, t);
      continue;
    }
    const simde_uint8x16_t lowHi = op == k565BHi ? R : B, highHi = op == k565BHi ? B : R;
    simde_uint8x16x2_t t;
    t.val[0] = simde_vorrq_u8(simde_vandq_u8(simde_vshlq_n_u8(G, 3), simde_vdupq_n_u8(0xE0)), simde_vshrq_n_u8(lowHi, 3));
    t.val[1] = simde_vorrq_u8(simde_vandq_u8(highHi, simde_vdupq_n_u8(0xF8)), simde_vshrq_n_u8(G, 5));
    simde_vst2q_u8(o, t);
  }
  return x;
}

template <Op op>
void Rows(const u8* s, i32 sp, u8* d, i32 dp, i32 w, i32 h, bool redFirst) {
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_RGB_REPACK) == VL_PATH_NEON;
  for (i32 r = 0; r < h; ++r) {
    const u8* sr = s + static_cast<ptrdiff_t>(r) * sp;
    u8* dr = d + static_cast<ptrdiff_t>(r) * dp;
    i32 x = neon ? Block16_NEON<op>(sr, dr, w, redFirst) : 0;
    for (; x < w; ++x) Pixel<op>(sr + InBytes(op) * x, dr + OutBytes(op) * x, redFirst);
  }
}

template <Op op>
i32 Convert(const ImageFrame* s, ImageFrame* d, const Check& c, bool redFirst) {
  const i32 rc = CheckArgs(s, d, c);
  if (rc != IMGPRIM_OK) return rc;
  if (!s->pu8Plane[0] || !d->pu8Plane[0]) return IMGPRIM_ERR_NULL;
  Rows<op>(s->pu8Plane[0], s->iPitch[0], d->pu8Plane[0], d->iPitch[0], d->iWidth, d->iHeight, redFirst);
  return IMGPRIM_OK;
}

Check DestOnly(u32 sf, u32 df) {
  Check c;
  c.src = sf;
  c.dst = df;
  c.srcW = c.srcH = 0;
  c.dstW = c.dstH = 1;
  return c;
}

}  // namespace

extern "C" {

i32 ImgPrim_Cvt201To101(const ImageFrame* s, ImageFrame* d) { return Convert<k565BHi>(s, d, Pair(0x201, 0x101), false); }
i32 ImgPrim_Cvt204To101(const ImageFrame* s, ImageFrame* d) { return Convert<k565BHi>(s, d, Pair(0x204, 0x101), true); }
i32 ImgPrim_Cvt201To105(const ImageFrame* s, ImageFrame* d) { return Convert<k565RHi>(s, d, Pair(0x201, 0x105), false); }
i32 ImgPrim_Cvt204To105(const ImageFrame* s, ImageFrame* d) { return Convert<k565RHi>(s, d, Pair(0x204, 0x105), true); }
i32 ImgPrim_Cvt201To304(const ImageFrame* s, ImageFrame* d) { return Convert<kTo304>(s, d, Pair(0x201, 0x304, 1), false); }
i32 ImgPrim_Cvt204To304(const ImageFrame* s, ImageFrame* d) { return Convert<kTo304>(s, d, Pair(0x204, 0x304, 1), true); }
i32 ImgPrim_Cvt204To201(const ImageFrame* s, ImageFrame* d) { return Convert<kSwap>(s, d, DestOnly(0, 0), true); }
i32 ImgPrim_Cvt305To201(const ImageFrame* s, ImageFrame* d) { return Convert<k305To201>(s, d, DestOnly(0x305, 0x201), true); }

i32 ImgPrim_SwapRB24Buf(const u8* src, u8* dst, i64 width, i64 height) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 1 || height < 1 || width > (1 << 28) || height > (1 << 28)) return IMGPRIM_ERR_UNSUPPORTED;
  // Rows of 3 * width bytes one after the other: one long row when it fits.
  const i64 pixels = width * height;
  if (pixels <= 0x7fffffff) {
    Rows<kSwap>(src, 0, dst, 0, static_cast<i32>(pixels), 1, true);
  } else {
    const i32 pitch = static_cast<i32>(3 * width);
    Rows<kSwap>(src, pitch, dst, pitch, static_cast<i32>(width), static_cast<i32>(height), true);
  }
  return IMGPRIM_OK;
}

}  // extern "C"
