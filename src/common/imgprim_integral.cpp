// Integral images, plane differences, even-byte extraction and the tracker's
// accumulation kernels, each row function with its NEON twin (eight or
// sixteen pixels per step, the scalar loop finishing the row).
//
// The integral rows add the in-register prefix sums of eight pixels to the
// row above and to the running sum; the tracking sums keep 32-bit lanes that
// wrap like the scalar sums, so the lane order of the final fold does not
// matter.
#include "common/imgprim_integral.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"

namespace {

inline const u8* RowOf(const u8* p, u32 pitch, u32 r) { return p + static_cast<size_t>(r) * pitch; }
// The pitch of the integral is in bytes, so the row is reached through a byte pointer; the pitch
// must be a multiple of 4 to keep the entries aligned.
inline u32* IRow(u32* p, u32 pitchBytes, u32 r) {
  return reinterpret_cast<u32*>(reinterpret_cast<u8*>(p) + static_cast<size_t>(r) * pitchBytes);
}

// out[x + 1] = above[x + 1] + (sum of s[0..x]) for x in [0, n); out[0] = 0.
void IntegralRow_C(const u8* s, const u32* above, u32* out, u32 n) {
  // above[0] is never read. The 0 written here supplies the left border column, also when the
  // caller has moved both rows to the left edge of a rectangle.
  out[0] = 0;
  u32 acc = 0;
  for (u32 x = 0; x < n; ++x) {
    acc += s[x];
    out[x + 1] = above[x + 1] + acc;
  }
}

void IntegralRow_NEON(const u8* s, const u32* above, u32* out, u32 n) {
  out[0] = 0;
  u32 acc = 0;
  u32 x = 0;
  const simde_uint16x8_t zero = simde_vdupq_n_u16(0);
  for (; x + 8 <= n; x += 8) {
    simde_uint16x8_t v = simde_vmovl_u8(simde_vld1_u8(s + x));
    // Shifting the lanes up by 1, 2 and 4 with zeros moving in, and adding each time, gives all
    // eight prefix sums: eight ones become 1 2 2 2 2 2 2 2, then 1 2 3 4 4 4 4 4, then 1 to 8. The
    // largest sum is 8 * 255 = 2040, well inside 16 bits.
    v = simde_vaddq_u16(v, simde_vextq_u16(zero, v, 7));
    v = simde_vaddq_u16(v, simde_vextq_u16(zero, v, 6));
    v = simde_vaddq_u16(v, simde_vextq_u16(zero, v, 4));
    const simde_uint32x4_t a = simde_vdupq_n_u32(acc);
    const simde_uint32x4_t lo = simde_vaddq_u32(simde_vmovl_u16(simde_vget_low_u16(v)), a);
    const simde_uint32x4_t hi = simde_vaddq_u32(simde_vmovl_u16(simde_vget_high_u16(v)), a);
    simde_vst1q_u32(out + x + 1, simde_vaddq_u32(lo, simde_vld1q_u32(above + x + 1)));
    simde_vst1q_u32(out + x + 5, simde_vaddq_u32(hi, simde_vld1q_u32(above + x + 5)));
    // Lane 7 is the sum of this group alone; it joins acc only now because the vector a had to
    // hold the earlier pixels.
    acc += simde_vgetq_lane_u16(v, 7);
  }
  for (; x < n; ++x) {
    acc += s[x];
    out[x + 1] = above[x + 1] + acc;
  }
}

inline auto IntegralRow() { return VlSimd_Pick(VL_K_IMGPRIM_INTEGRAL, IntegralRow_C, IntegralRow_NEON); }

// dst = op over [0, n): |a - b|, or min(|c - b|, |c - a|) when c is set.
void DiffRow_C(const u8* a, const u8* b, const u8* c, u8* d, u32 n) {
  // A null c selects the two-plane difference. With c the result is large only where c differs
  // from both others: a = 10, b = 50, c = 45 gives min(5, 35) = 5.
  for (u32 x = 0; x < n; ++x) {
    if (!c) {
      d[x] = static_cast<u8>(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
    } else {
      const u8 p = static_cast<u8>(c[x] > b[x] ? c[x] - b[x] : b[x] - c[x]);
      const u8 q = static_cast<u8>(c[x] > a[x] ? c[x] - a[x] : a[x] - c[x]);
      d[x] = p < q ? p : q;
    }
  }
}

void DiffRow_NEON(const u8* a, const u8* b, const u8* c, u8* d, u32 n) {
  u32 x = 0;
  for (; x + 16 <= n; x += 16) {
    const simde_uint8x16_t va = simde_vld1q_u8(a + x), vb = simde_vld1q_u8(b + x);
    if (!c) {
      simde_vst1q_u8(d + x, simde_vabdq_u8(va, vb));
    } else {
      const simde_uint8x16_t vc = simde_vld1q_u8(c + x);
      simde_vst1q_u8(d + x, simde_vminq_u8(simde_vabdq_u8(vc, vb), simde_vabdq_u8(vc, va)));
    }
  }
  // c is advanced only when set, since the scalar row must still see null to pick the same
  // operation.
  DiffRow_C(a + x, b + x, c ? c + x : nullptr, d + x, n - x);
}

void EvenRow_C(const u8* s, u8* d, u32 n) {
  for (u32 x = 0; x < n; ++x) d[x] = s[2 * x];
}

void EvenRow_NEON(const u8* s, u8* d, u32 n) {
  u32 x = 0;
  // Splitting 32 bytes into even and odd lanes also reads the odd byte after the last even one, so
  // a source row must hold 2n bytes here, one more than the scalar loop touches.
  for (; x + 16 <= n; x += 16) simde_vst1q_u8(d + x, simde_vld2q_u8(s + 2 * x).val[0]);
  EvenRow_C(s + 2 * x, d + x, n - x);
}

// --- tracking ------------------------------------------------------------------

struct Sums {
  // Unsigned fields make the wrap at 32 bits well defined, where signed overflow would not be.
  u32 bx = 0, by = 0, gxx = 0, gxy = 0, gyy = 0;
};

// One patch row, pixels [x0, n).
template <bool Full>
void TrackRow_C(const u8* p, const u8* i0, const u8* i1, const i32* g, i32 wx, i32 wy, u32 x0, u32 n, Sums* s) {
  for (u32 c = x0; c < n; ++c) {
    const i32 v0 = i0[c] * wy + i1[c] * (256 - wy);
    const i32 v1 = i0[c + 1] * wy + i1[c + 1] * (256 - wy);
    const i32 I = v1 + (((v0 - v1) * wx) >> 8);
    // Converting a negative difference to unsigned keeps its low 32 bits, so the products below
    // match wrapped signed ones.
    const u32 d = static_cast<u32>(p[c] * 256 - I);
    const u32 gx = static_cast<u32>(g[2 * c]), gy = static_cast<u32>(g[2 * c + 1]);
    s->bx += d * gx;
    s->by += d * gy;
    if (Full) {
      s->gxx += gx * gx;
      s->gxy += gx * gy;
      s->gyy += gy * gy;
    }
  }
}

// wy must lie in 0..256, or the u16 casts change the weights. The result is then at most 255 * 256
// = 65280, so it can be read as signed for the subtraction of the neighbouring column.
inline simde_int32x4_t Blend4(simde_uint16x4_t a, simde_uint16x4_t b, i32 wy) {
  const simde_uint32x4_t v = simde_vmlal_n_u16(simde_vmull_n_u16(a, static_cast<u16>(wy)), b, static_cast<u16>(256 - wy));
  return simde_vreinterpretq_s32_u32(v);
}

// Handles whole groups of eight and returns how many pixels it did, which is the column where
// TrackRow_C must go on. The lane sums start at 0 and are added to s once, after the last group.
template <bool Full>
u32 TrackRow_NEON(const u8* p, const u8* i0, const u8* i1, const i32* g, i32 wx, i32 wy, u32 n, Sums* s) {
  simde_uint32x4_t bx = simde_vdupq_n_u32(0), by = bx, gxx = bx, gxy = bx, gyy = bx;
  u32 c = 0;
  for (; c + 8 <= n; c += 8) {
    // Columns c .. c + 8 of both rows (nine samples needed: load 8 + the next).
    const simde_uint16x8_t a = simde_vmovl_u8(simde_vld1_u8(i0 + c)), b = simde_vmovl_u8(simde_vld1_u8(i1 + c));
    // A second load one column later supplies the right neighbours. Its last index is c + 8 <= n,
    // the one extra column the blend needs.
    const simde_uint16x8_t an = simde_vmovl_u8(simde_vld1_u8(i0 + c + 1)), bn = simde_vmovl_u8(simde_vld1_u8(i1 + c + 1));
    const simde_uint16x8_t pp = simde_vmovl_u8(simde_vld1_u8(p + c));
    for (int h = 0; h < 2; ++h) {
      const simde_int32x4_t v0 = h ? Blend4(simde_vget_high_u16(a), simde_vget_high_u16(b), wy)
                                   : Blend4(simde_vget_low_u16(a), simde_vget_low_u16(b), wy);
      const simde_int32x4_t v1 = h ? Blend4(simde_vget_high_u16(an), simde_vget_high_u16(bn), wy)
                                   : Blend4(simde_vget_low_u16(an), simde_vget_low_u16(bn), wy);
      const simde_int32x4_t I =
          simde_vaddq_s32(v1, simde_vshrq_n_s32(simde_vmulq_n_s32(simde_vsubq_s32(v0, v1), wx), 8));
      const simde_int32x4_t pv = simde_vreinterpretq_s32_u32(
          simde_vshll_n_u16(h ? simde_vget_high_u16(pp) : simde_vget_low_u16(pp), 8));
      const simde_uint32x4_t d = simde_vreinterpretq_u32_s32(simde_vsubq_s32(pv, I));
      // Gradients are stored as gx, gy pairs, so four pixels take eight values, split here into
      // two vectors; h = 1 starts four pairs further on.
      const simde_int32x4x2_t gg = simde_vld2q_s32(g + 2 * (c + 4 * h));
      const simde_uint32x4_t gx = simde_vreinterpretq_u32_s32(gg.val[0]), gy = simde_vreinterpretq_u32_s32(gg.val[1]);
      bx = simde_vmlaq_u32(bx, d, gx);
      by = simde_vmlaq_u32(by, d, gy);
      if (Full) {
        gxx = simde_vmlaq_u32(gxx, gx, gx);
        gxy = simde_vmlaq_u32(gxy, gx, gy);
        gyy = simde_vmlaq_u32(gyy, gy, gy);
      }
    }
  }
  s->bx += simde_vaddvq_u32(bx);
  s->by += simde_vaddvq_u32(by);
  if (Full) {
    s->gxx += simde_vaddvq_u32(gxx);
    s->gxy += simde_vaddvq_u32(gxy);
    s->gyy += simde_vaddvq_u32(gyy);
  }
  return c;
}

template <bool Full>
Sums Track(const u8* patch, const u8* img, u32 pitch, u32 width, u32 height, const i32* grad, u32 gradPitch, i32 wx,
           i32 wy) {
  Sums s;
  const bool neon = VlSimd_Path(VL_K_IMGPRIM_TRACK) == VL_PATH_NEON;
  for (u32 r = 0; r < height; ++r) {
    const u8* p = RowOf(patch, pitch, r);
    const u8* i0 = RowOf(img, pitch, r);
    const u8* i1 = RowOf(img, pitch, r + 1);
    const i32* g = grad + static_cast<size_t>(r) * gradPitch;
    const u32 c = neon ? TrackRow_NEON<Full>(p, i0, i1, g, wx, wy, width, &s) : 0;
    // On the scalar path c is 0 and this call does the whole row; after the vector code it does
    // the last width % 8 pixels.
    TrackRow_C<Full>(p, i0, i1, g, wx, wy, c, width, &s);
  }
  return s;
}

// A rectangle clipped to a w x h plane; false when nothing is left.
bool Clip(const IntRect* rect, u32 w, u32 h, i32* l, i32* t, i32* r, i32* b) {
  *l = 0, *t = 0, *r = static_cast<i32>(w) - 1, *b = static_cast<i32>(h) - 1;
  // Corners are inclusive: on a width of 10, left = -3 and right = 20 become 0 and 9. An empty
  // plane has a right edge of -1 and gives false. When the result is true no corner is negative,
  // which the callers rely on when they cast to u32.
  if (rect) {
    if (rect->left > *l) *l = rect->left;
    if (rect->top > *t) *t = rect->top;
    if (rect->right < *r) *r = rect->right;
    if (rect->bottom < *b) *b = rect->bottom;
  }
  return *l <= *r && *t <= *b;
}

}  // namespace

extern "C" {

i32 ImgPrim_IntegralU8(const u8* src, u32 width, u32 height, u32 srcPitch, u32* integral, u32 integralPitch) {
  if (!src || !integral) return IMGPRIM_ERR_NULL;
  // Row 0 must be clear before the loop, which reads it as the row above the first image row. Each
  // later pass reads the row just written, so rows must go from top to bottom.
  std::memset(integral, 0, (static_cast<size_t>(width) + 1) * sizeof(u32));
  const auto row = IntegralRow();
  for (u32 y = 0; y < height; ++y)
    row(RowOf(src, srcPitch, y), IRow(integral, integralPitch, y), IRow(integral, integralPitch, y + 1), width);
  return IMGPRIM_OK;
}

i32 ImgPrim_IntegralU8Roi(const u8* src, u32 srcPitch, u32* integral, u32 integralPitch, u32 width, u32 height,
                          const IntRect* rect) {
  if (!src || !integral) return IMGPRIM_ERR_NULL;
  // Clearing the whole integral first provides the zero row and column along the rectangle's upper
  // and left edges. Entries beyond its right and lower edges stay 0 as well, so box lookups must
  // keep inside it.
  for (u32 y = 0; y <= height; ++y)
    std::memset(IRow(integral, integralPitch, y), 0, (static_cast<size_t>(width) + 1) * sizeof(u32));
  i32 l, t, r, b;
  if (!Clip(rect, width, height, &l, &t, &r, &b)) return IMGPRIM_OK;
  const auto row = IntegralRow();
  for (i32 y = t; y <= b; ++y)
    row(RowOf(src, srcPitch, static_cast<u32>(y)) + l, IRow(integral, integralPitch, static_cast<u32>(y)) + l,
        IRow(integral, integralPitch, static_cast<u32>(y) + 1) + l, static_cast<u32>(r - l + 1));
  return IMGPRIM_OK;
}

i32 ImgPrim_AbsDiffU8(const u8* a, const u8* b, u32 width, u32 height, u32 pitch, u8* dst) {
  if (!a || !b || !dst) return IMGPRIM_ERR_NULL;
  const auto row = VlSimd_Pick(VL_K_IMGPRIM_ABSDIFF, DiffRow_C, DiffRow_NEON);
  for (u32 y = 0; y < height; ++y)
    row(RowOf(a, pitch, y), RowOf(b, pitch, y), nullptr, const_cast<u8*>(RowOf(dst, pitch, y)), width);
  return IMGPRIM_OK;
}

i32 ImgPrim_MinAbsDiff3(const u8* img0, u32 pitch0, const u8* img1, u32 pitch1, const u8* img2, u32 pitch2, u32 width,
                        u32 height, u8* dst, u32 dstPitch) {
  if (!img0 || !img1 || !img2 || !dst) return IMGPRIM_ERR_NULL;
  if (width < 1 || height < 1) return IMGPRIM_ERR_UNSUPPORTED;
  const auto row = VlSimd_Pick(VL_K_IMGPRIM_ABSDIFF, DiffRow_C, DiffRow_NEON);
  for (u32 y = 0; y < height; ++y)
    row(RowOf(img0, pitch0, y), RowOf(img1, pitch1, y), RowOf(img2, pitch2, y),
        const_cast<u8*>(RowOf(dst, dstPitch, y)), width);
  return IMGPRIM_OK;
}

i32 ImgPrim_MinAbsDiff3Roi(const u8* img0, u32 pitch0, const u8* img1, u32 pitch1, const u8* img2, u32 pitch2,
                           u32 width, u32 height, u8* dst, u32 dstPitch, const IntRect* rect) {
  if (!img0 || !img1 || !img2 || !dst) return IMGPRIM_ERR_NULL;
  // dst is cleared before the clip, so a rectangle that misses the plane leaves zeros and returns
  // success.
  for (u32 y = 0; y < height; ++y) std::memset(dst + static_cast<size_t>(y) * dstPitch, 0, width);
  i32 l, t, r, b;
  if (!Clip(rect, width, height, &l, &t, &r, &b)) return IMGPRIM_OK;
  const auto row = VlSimd_Pick(VL_K_IMGPRIM_ABSDIFF, DiffRow_C, DiffRow_NEON);
  for (i32 y = t; y <= b; ++y) {
    const u32 yy = static_cast<u32>(y);
    row(RowOf(img0, pitch0, yy) + l, RowOf(img1, pitch1, yy) + l, RowOf(img2, pitch2, yy) + l,
        dst + static_cast<size_t>(yy) * dstPitch + l, static_cast<u32>(r - l + 1));
  }
  return IMGPRIM_OK;
}

i32 ImgPrim_PickEvenBytes(const u8* src, u8* dst, u32 width, u32 height, u32 srcPitch, u32 dstPitch) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (width < 8) return IMGPRIM_ERR_UNSUPPORTED;
  // Even-byte extraction shares its switch with the difference rows, so both change path together.
  const auto row = VlSimd_Pick(VL_K_IMGPRIM_ABSDIFF, EvenRow_C, EvenRow_NEON);
  for (u32 y = 0; y < height; ++y) row(RowOf(src, srcPitch, y), dst + static_cast<size_t>(y) * dstPitch, width);
  return IMGPRIM_OK;
}

i32 ImgPrim_TrackMismatch(const u8* patch, const u8* img, u32 pitch, u32 width, u32 height, const i32* grad,
                          u32 gradPitch, i32 wx, i32 wy, i32* outBx, i32* outBy) {
  if (!patch || !img || !grad || !outBx || !outBy) return IMGPRIM_ERR_NULL;
  const Sums s = Track<false>(patch, img, pitch, width, height, grad, gradPitch, wx, wy);
  *outBx = static_cast<i32>(s.bx);
  *outBy = static_cast<i32>(s.by);
  return IMGPRIM_OK;
}

i32 ImgPrim_TrackSums(const u8* patch, const u8* img, u32 pitch, u32 width, u32 height, const i32* grad,
                      u32 gradPitch, i32 wx, i32 wy, i32* outBx, i32* outBy, i32* outGxx, i32* outGxy, i32* outGyy) {
  // Outputs are all checked before any work, so on an error none of them is written.
  if (!patch || !img || !grad || !outBx || !outBy || !outGxx || !outGxy || !outGyy) return IMGPRIM_ERR_NULL;
  const Sums s = Track<true>(patch, img, pitch, width, height, grad, gradPitch, wx, wy);
  *outBx = static_cast<i32>(s.bx);
  *outBy = static_cast<i32>(s.by);
  *outGxx = static_cast<i32>(s.gxx);
  *outGxy = static_cast<i32>(s.gxy);
  *outGyy = static_cast<i32>(s.gyy);
  return IMGPRIM_OK;
}

}  // extern "C"
