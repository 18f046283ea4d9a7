// HSL conversion. The eight-pixel members do the rule in vector lanes
// (maximum and minimum by masks, 32-bit products, saturating narrowing); the
// two reciprocal lookups are gathers. The single-pixel rule defines the
// results; the image members pick the eight-pixel path once per call.
#include "common/imgprim_hsl.h"

#include <simde/arm/neon.h>

#include <array>

#include "common/simd_switch.h"

namespace {

// The table is computed at compile time. Quotients truncate (65536 / 3 gives 21845), and entries 0
// and 1 are pinned to 65535 because 65536 does not fit in a u16.
constexpr std::array<u16, 256> MakeRecip() {
  std::array<u16, 256> t{};
  t[0] = t[1] = 65535;
  for (int n = 2; n < 256; ++n) t[n] = static_cast<u16>(65536 / n);
  return t;
}
constexpr std::array<u16, 256> kRecip = MakeRecip();

inline i32 Clamp8(i32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Works in integers, replacing both divisions by a multiplication with a table reciprocal and a
// 16-bit shift. Planes8_NEON must follow each rounding step here to give the same bytes. With B =
// 50, G = 100, R = 200: d = -50, diff = 150, sum = 250, so L = 125, S = (38375 * 262) >> 16 = 153
// and H = 0 - ((-2025 * 436) >> 16) = 14.
void Pixel(i32 B, i32 G, i32 R, u8* out) {
  i32 mx, base, d;
  if (R > G) {
    if (R >= B) mx = R, base = 0, d = B - G;
    else mx = B, base = 170, d = G - R;
  } else {
    // Ties matter for the hue: R = G fails the first test and counts as green, so yellow (B = 0, G
    // = R = 200) gives 85 - 42 = 43.
    if (G >= B) mx = G, base = 85, d = R - B;
    else mx = B, base = 170, d = G - R;
  }
  const i32 mn = R < G ? (R < B ? R : B) : (G < B ? G : B);
  const i32 sum = mx + mn, L = (sum + 1) >> 1;
  // Leaving here keeps diff at 1 or more and sp within 1..255 below, so the table entry for 0 is
  // not used.
  if (mx == mn) {
    out[0] = 170, out[1] = 0, out[2] = static_cast<u8>(L);
    return;
  }
  const i32 diff = mx - mn;
  // The divisor for saturation is the sum in the dark half and its distance from 510 in the light
  // half. As diff never exceeds it, the quotient stays within 255.
  const i32 sp = L < 128 ? sum : 510 - sum;
  const u32 S = ((static_cast<u32>(diff) * 255 + (static_cast<u32>(sp) >> 1)) * ImgPrim_HslReciprocal[sp]) >> 16;
  // d may be negative, and the right shift then rounds downwards, as -13.5 becomes -14; the
  // arithmetic shift in the vector code does the same.
  const i32 H = base - (((d * 42 + (diff >> 1)) * static_cast<i32>(ImgPrim_HslReciprocal[diff])) >> 16);
  // Magenta (B = R = 255, G = 0) arrives here as -42 and is stored as 0.
  out[0] = static_cast<u8>(Clamp8(H));
  out[1] = static_cast<u8>(S > 255 ? 255 : S);
  out[2] = static_cast<u8>(L);
}

// Eight pixels in vector lanes.
void Planes8_NEON(u8* out, const u8* c0, const u8* c1, const u8* c2) {
  const simde_int16x8_t B = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(c0)));
  const simde_int16x8_t G = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(c1)));
  const simde_int16x8_t R = simde_vreinterpretq_s16_u16(simde_vmovl_u8(simde_vld1_u8(c2)));
  // Which channel is the maximum: red when R > G and R >= B; green when
  // R <= G and G >= B; blue otherwise.
  const simde_uint16x8_t rg = simde_vcgtq_s16(R, G);
  const simde_uint16x8_t red = simde_vandq_u16(rg, simde_vcgeq_s16(R, B));
  const simde_uint16x8_t green = simde_vbicq_u16(simde_vcgeq_s16(G, B), rg);
  // Blue takes the lanes left by the other two, so exactly one mask is set in each lane and the
  // masked terms below can be merged with OR.
  const simde_uint16x8_t blue = simde_vmvnq_u16(simde_vorrq_u16(red, green));
  const simde_int16x8_t mx = simde_vmaxq_s16(simde_vmaxq_s16(R, G), B);
  const simde_int16x8_t mn = simde_vminq_s16(simde_vminq_s16(R, G), B);
  const simde_int16x8_t base = simde_vorrq_s16(simde_vandq_s16(simde_vreinterpretq_s16_u16(green), simde_vdupq_n_s16(85)),
                                               simde_vandq_s16(simde_vreinterpretq_s16_u16(blue), simde_vdupq_n_s16(170)));
  simde_int16x8_t d = simde_vandq_s16(simde_vreinterpretq_s16_u16(red), simde_vsubq_s16(B, G));
  d = simde_vorrq_s16(d, simde_vandq_s16(simde_vreinterpretq_s16_u16(green), simde_vsubq_s16(R, B)));
  d = simde_vorrq_s16(d, simde_vandq_s16(simde_vreinterpretq_s16_u16(blue), simde_vsubq_s16(G, R)));
  const simde_int16x8_t sum = simde_vaddq_s16(mx, mn);
  const simde_int16x8_t L = simde_vshrq_n_s16(simde_vaddq_s16(sum, simde_vdupq_n_s16(1)), 1);
  const simde_int16x8_t diff = simde_vsubq_s16(mx, mn);
  const simde_uint16x8_t lowL = simde_vcltq_s16(L, simde_vdupq_n_s16(128));
  const simde_int16x8_t sp = simde_vbslq_s16(lowL, sum, simde_vsubq_s16(simde_vdupq_n_s16(510), sum));
  // Gathers.
  i16 spv[8], dv[8];
  // NEON has no gather load, so the indices go through memory and the lookups run one by one; the
  // mask with 255 keeps each index inside the table.
  simde_vst1q_s16(spv, sp);
  simde_vst1q_s16(dv, diff);
  u16 ts[8], td[8];
  for (int i = 0; i < 8; ++i) {
    ts[i] = ImgPrim_HslReciprocal[spv[i] & 255];
    td[i] = ImgPrim_HslReciprocal[dv[i] & 255];
  }
  const simde_uint16x8_t Ts = simde_vld1q_u16(ts), Td = simde_vld1q_u16(td);
  simde_uint8x8_t Hb, Sb;
  {
    // The largest numerator is 255 * 255 + 127 = 65152, which fits in 16 bits only as unsigned.
    const simde_uint16x8_t num = simde_vaddq_u16(simde_vmulq_n_u16(simde_vreinterpretq_u16_s16(diff), 255),
                                                 simde_vshrq_n_u16(simde_vreinterpretq_u16_s16(sp), 1));
    const simde_uint32x4_t lo = simde_vshrq_n_u32(simde_vmull_u16(simde_vget_low_u16(num), simde_vget_low_u16(Ts)), 16);
    const simde_uint32x4_t hi = simde_vshrq_n_u32(simde_vmull_u16(simde_vget_high_u16(num), simde_vget_high_u16(Ts)), 16);
    Sb = simde_vqmovn_u16(simde_vcombine_u16(simde_vqmovn_u32(lo), simde_vqmovn_u32(hi)));
  }
  {
    const simde_int16x8_t num = simde_vaddq_s16(simde_vmulq_n_s16(d, 42), simde_vshrq_n_s16(diff, 1));
    // Reciprocals are widened as unsigned because entries 0 to 2 are 32768 or more and would turn
    // negative under sign extension. The numerator stays signed, within 10837 of zero.
    const simde_int32x4_t tdl = simde_vreinterpretq_s32_u32(simde_vmovl_u16(simde_vget_low_u16(Td)));
    const simde_int32x4_t tdh = simde_vreinterpretq_s32_u32(simde_vmovl_u16(simde_vget_high_u16(Td)));
    const simde_int32x4_t lo =
        simde_vshrq_n_s32(simde_vmulq_s32(simde_vmovl_s16(simde_vget_low_s16(num)), tdl), 16);
    const simde_int32x4_t hi =
        simde_vshrq_n_s32(simde_vmulq_s32(simde_vmovl_s16(simde_vget_high_s16(num)), tdh), 16);
    const simde_int16x8_t h = simde_vsubq_s16(base, simde_vcombine_s16(simde_vmovn_s32(lo), simde_vmovn_s32(hi)));
    // Signed to unsigned saturation does the work of Clamp8, taking negative hues to 0.
    Hb = simde_vqmovun_s16(h);
  }
  // Grey pixels: hue 170, saturation 0.
  const simde_uint8x8_t grey = simde_vmovn_u16(simde_vceqq_s16(mx, mn));
  // Grey lanes went through the arithmetic with diff = 0 and hold meaningless values until they
  // are replaced here.
  Hb = simde_vbsl_u8(grey, simde_vdup_n_u8(170), Hb);
  Sb = simde_vbsl_u8(grey, simde_vdup_n_u8(0), Sb);
  simde_uint8x8x3_t o;
  o.val[0] = Hb;
  o.val[1] = Sb;
  o.val[2] = simde_vmovn_u16(simde_vreinterpretq_u16_s16(L));
  simde_vst3_u8(out, o);
}

void Planes8_C(u8* out, const u8* c0, const u8* c1, const u8* c2) {
  for (int i = 0; i < 8; ++i) Pixel(c0[i], c1[i], c2[i], out + 3 * i);
}

inline auto Planes8() { return VlSimd_Pick(VL_K_IMGPRIM_HSL, Planes8_C, Planes8_NEON); }

// Runs a row of `width` pixels: groups of eight while x < width - 8, then one
// by one; get(x, c) fills the three channel values of pixel x.
template <class Get>
void HslRow(u8* dst, u32 width, Get get, void (*planes8)(u8*, const u8*, const u8*, const u8*)) {
  u32 x = 0;
  // The test adds to x because width - 8 would wrap for narrow rows. Being strict, it leaves the
  // last eight pixels of a width of 16 to the single-pixel loop, which gives the same bytes.
  for (; x + 8 < width; x += 8) {
    u8 b[8], g[8], r[8];
    for (int i = 0; i < 8; ++i) get(x + i, &b[i], &g[i], &r[i]);
    planes8(dst + 3 * x, b, g, r);
  }
  for (; x < width; ++x) {
    u8 b, g, r;
    get(x, &b, &g, &r);
    Pixel(b, g, r, dst + 3 * x);
  }
}

inline u8 ClampQ14(i32 v) { return static_cast<u8>(Clamp8(v >> 14)); }

}  // namespace

extern "C" {

// The macros expand to 256 constant initialisers, giving the header's plain array the values of
// kRecip without any start-up code.
const u16 ImgPrim_HslReciprocal[256] = {
#define VL_R(n) kRecip[n]
#define VL_R8(n) VL_R(n), VL_R(n + 1), VL_R(n + 2), VL_R(n + 3), VL_R(n + 4), VL_R(n + 5), VL_R(n + 6), VL_R(n + 7)
#define VL_R64(n) VL_R8(n), VL_R8(n + 8), VL_R8(n + 16), VL_R8(n + 24), VL_R8(n + 32), VL_R8(n + 40), VL_R8(n + 48), VL_R8(n + 56)
    VL_R64(0), VL_R64(64), VL_R64(128), VL_R64(192),
#undef VL_R
#undef VL_R8
#undef VL_R64
};

void ImgPrim_HslPixel(u8 c0, u8 c1, u8 c2, u8* out) {
  if (out) Pixel(c0, c1, c2, out);
}

// The 24 input bytes are split into local planes before the first write, so in and out may be the
// same buffer. A null pointer makes the call do nothing.
void ImgPrim_HslPack8(const u8* in, u8* out) {
  if (!in || !out) return;
  u8 b[8], g[8], r[8];
  for (int i = 0; i < 8; ++i) b[i] = in[3 * i], g[i] = in[3 * i + 1], r[i] = in[3 * i + 2];
  Planes8()(out, b, g, r);
}

void ImgPrim_HslPlanes8(u8* out, const u8* c0, const u8* c1, const u8* c2) {
  if (out && c0 && c1 && c2) Planes8()(out, c0, c1, c2);
}

i32 ImgPrim_Bgr24ToHsl(const u8* src, u8* dst, u32 height, u32 width, u32 srcPitch, u32 dstPitch) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 3 || height < 3) return IMGPRIM_ERR_UNSUPPORTED;
  const auto p8 = Planes8();
  for (u32 y = 0; y < height; ++y) {
    const u8* s = src + static_cast<size_t>(y) * srcPitch;
    HslRow(dst + static_cast<size_t>(y) * dstPitch, width,
           [s](u32 x, u8* b, u8* g, u8* r) { *b = s[3 * x], *g = s[3 * x + 1], *r = s[3 * x + 2]; }, p8);
  }
  return IMGPRIM_OK;
}

static i32 From565(const u16* src, u8* dst, u32 height, u32 width, u32 srcPitch, u32 dstPitch, bool redHigh) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 3 || height < 3) return IMGPRIM_ERR_UNSUPPORTED;
  const auto p8 = Planes8();
  for (u32 y = 0; y < height; ++y) {
    const u16* s = reinterpret_cast<const u16*>(reinterpret_cast<const u8*>(src) + static_cast<size_t>(y) * srcPitch);
    HslRow(dst + static_cast<size_t>(y) * dstPitch, width,
           [s, redHigh](u32 x, u8* b, u8* g, u8* r) {
             const u16 p = s[x];
             // Fields move to the top of the byte and the low bits stay 0, so white 0xFFFF becomes
             // 248, 252, 248: not grey, but H = 85, S = 102, L = 250.
             const u8 hi = static_cast<u8>((p >> 11) << 3), lo = static_cast<u8>((p & 31) << 3);
             *g = static_cast<u8>(((p >> 5) & 63) << 2);
             *r = redHigh ? hi : lo;
             *b = redHigh ? lo : hi;
           },
           p8);
  }
  return IMGPRIM_OK;
}

i32 ImgPrim_Rgb565ToHsl(const u16* src, u8* dst, u32 height, u32 width, u32 srcPitch, u32 dstPitch) {
  return From565(src, dst, height, width, srcPitch, dstPitch, true);
}

i32 ImgPrim_Bgr565ToHsl(const u16* src, u8* dst, u32 height, u32 width, u32 srcPitch, u32 dstPitch) {
  return From565(src, dst, height, width, srcPitch, dstPitch, false);
}

// Width comes before height here, the reverse of the other image functions.
i32 ImgPrim_Yuv420ToHsl(const u8* srcY, const u8* srcU, const u8* srcV, u32 width, u32 height, u8* dst, u32 yPitch,
                        u32 uvPitch, u32 dstPitch) {
  if (!srcY || !srcU || !srcV || !dst) return IMGPRIM_ERR_NULL;
  if (width < 3 || height < 3) return IMGPRIM_ERR_UNSUPPORTED;
  const auto p8 = Planes8();
  for (u32 y = 0; y < height; ++y) {
    const u8* Y = srcY + static_cast<size_t>(y) * yPitch;
    const u8* U = srcU + static_cast<size_t>(y / 2) * uvPitch;
    const u8* V = srcV + static_cast<size_t>(y / 2) * uvPitch;
    HslRow(dst + static_cast<size_t>(y) * dstPitch, width,
           [Y, U, V](u32 x, u8* b, u8* g, u8* r) {
             // 8192 is one half in Q14, so the later shift rounds to nearest. Y = 100, U = 128, V
             // = 228 give B = 100, G = 29, R = 240.
             const i32 l = 16384 * Y[x] + 8192, u = U[x / 2] - 128, v = V[x / 2] - 128;
             *b = ClampQ14(l + 29049 * u);
             *g = ClampQ14(l - 5636 * u - 11698 * v);
             *r = ClampQ14(l + 22987 * v);
           },
           p8);
  }
  return IMGPRIM_OK;
}

}  // extern "C"
