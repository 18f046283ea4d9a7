/*
 * Measures, for each pixel of a three-channel image, how far similar colours reach in four
 * directions, and blends a depth map with the previous frame's map under colour guidance.
 * CrossArms_Compute and TemporalFilter_Apply loop over rows and let VlSimd_Pick choose a scalar or
 * a NEON worker; both workers follow the same rule, and the NEON ones hand narrow images or border
 * pixels to the scalar ones. The remaining functions are plain loops for other buffer layouts,
 * level and blur helpers for byte images, and a memory size estimate. The one piece of shared
 * state is a constant weight table built on first use.
 */
#include "depth/depth_arms.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <cstring>

#include "common/simd_switch.h"
#include "depth/depth_engine.h"
#include "platform/mmem.h"

// Rounds the row up to 128 bytes and adds another 128: w = 100 needs 300 bytes and gets 512, w =
// 640 needs 1920 and gets 2048. Compute and Apply derive their colour pitch from this, so callers
// must lay out their colour images with it.
i32 CrossArms_ColourPitch(i32 w) { return (3 * w + 255) & ~127; }

namespace {

inline i32 Abs(i32 v) { return v < 0 ? -v : v; }

// All three channels must be within tau, the limit included. A negative tau matches nothing, not
// even equal pixels.
inline bool Near(const u8* a, const u8* b, i32 tau) {
  return Abs(a[0] - b[0]) <= tau && Abs(a[1] - b[1]) <= tau && Abs(a[2] - b[2]) <= tau;
}

// The arm of anchor p along (sx, sy) in pixel steps, at most `cap` long.
template <typename T>
T Arm(const u8* colour, i32 pitch, i32 x, i32 y, i32 sx, i32 sy, i32 cap, i32 tau) {
  const u8* a = colour + static_cast<size_t>(y) * pitch + 3 * x;
  // Byte distance of one step, negative for left and up, hence a signed 64-bit type.
  const i64 step = static_cast<i64>(sy) * pitch + 3 * sx;
  T n = 0;
  // Each pixel is compared with the anchor, not with its neighbour, so a slow gradient ends the
  // arm too: from 100 with tau 10, the values 105, 110, 111 give length 2. There is no bounds
  // check here; cap must keep the walk inside the image.
  for (i32 k = 1; k <= cap; ++k)
    if (Near(a + k * step, a, tau))
      ++n;
    else
      break;
  return n;
}

inline i32 Min(i32 a, i32 b) { return a < b ? a : b; }

}  // namespace

// Writes four bytes per pixel: left, right, up, down. Each cap is the smaller of limit and the
// distance to the border, so with limit 17 the pixel at x = 3 can reach 3 to the left. The lengths
// are bytes, so limit must not exceed 255.
void CrossArms_Row_C(const u8* colour, i32 pitch, i32 w, i32 h, i32 y, i32 limit, i32 tau, u8* armsRow) {
  for (i32 x = 0; x < w; ++x) {
    u8* o = armsRow + 4 * static_cast<size_t>(x);
    o[0] = Arm<u8>(colour, pitch, x, y, -1, 0, Min(limit, x), tau);
    o[1] = Arm<u8>(colour, pitch, x, y, 1, 0, Min(limit, w - 1 - x), tau);
    o[2] = Arm<u8>(colour, pitch, x, y, 0, -1, Min(limit, y), tau);
    o[3] = Arm<u8>(colour, pitch, x, y, 0, 1, Min(limit, h - 1 - y), tau);
  }
}

namespace {

// Sixteen anchors at once walk one direction: lanes stay active while the
// pixel k steps away is near their anchor; `kmax` is the last step whose
// sixteen pixels all lie in the image. Lanes still active then (only along a
// row, where the border depends on the lane) finish one by one.
struct Group {
  // The sixteen anchors, split into their three channels.
  simde_uint8x16x3_t anchor;
  simde_uint8x16_t tau;
  // Returns the steps each lane managed. Through active it reports the lanes that were still
  // matching after kmax steps, which the caller may have to carry further.
  simde_uint8x16_t Walk(const u8* base, i64 step, i32 kmax, simde_uint8x16_t* active) const {
    simde_uint8x16_t act = simde_vdupq_n_u8(0xFF), count = simde_vdupq_n_u8(0);
    for (i32 k = 1; k <= kmax; ++k) {
      const simde_uint8x16x3_t p = simde_vld3q_u8(base + k * step);
      const simde_uint8x16_t d = simde_vmaxq_u8(simde_vmaxq_u8(simde_vabdq_u8(p.val[0], anchor.val[0]),
                                                               simde_vabdq_u8(p.val[1], anchor.val[1])),
                                                simde_vabdq_u8(p.val[2], anchor.val[2]));
      // Once a lane has failed it stays off, even if a pixel further along is near the anchor
      // again.
      act = simde_vandq_u8(act, simde_vcleq_u8(d, tau));
      if (simde_vmaxvq_u8(act) == 0) break;
      // An active lane holds 0xFF, which is -1 in a byte, so subtracting it adds one.
      count = simde_vsubq_u8(count, act);
    }
    *active = act;
    return count;
  }
};

}  // namespace

void CrossArms_Row_NEON(const u8* colour, i32 pitch, i32 w, i32 h, i32 y, i32 limit, i32 tau, u8* armsRow) {
  // A group needs sixteen pixels in the row.
  if (w < 16) {
    CrossArms_Row_C(colour, pitch, w, h, y, limit, tau, armsRow);
    return;
  }
  const u8* row = colour + static_cast<size_t>(y) * pitch;
  Group g;
  // Channel differences lie in 0 to 255, so a larger tau acts like 255. A negative one would
  // become 0 here and accept equal pixels, which the scalar rule does not; noneNear therefore cuts
  // the walks to zero steps.
  g.tau = simde_vdupq_n_u8(static_cast<u8>(tau < 0 ? 0 : (tau > 255 ? 255 : tau)));
  const bool noneNear = tau < 0;
  for (i32 x = 0;; x += 16) {
    // For w = 40 the groups start at 0, 16 and 24. The eight shared pixels are computed twice with
    // the same result.
    if (x + 16 > w) x = w - 16;  // the last group overlaps the one before it
    g.anchor = simde_vld3q_u8(row + 3 * x);
    const u8* base = row + 3 * x;
    simde_uint8x16_t act[4], n[4];
    // The leftmost lane bounds the walk to the left and the rightmost lane the walk to the right.
    const i32 kLeft = noneNear ? 0 : Min(limit, x);
    const i32 kRight = noneNear ? 0 : Min(limit, w - 16 - x);
    n[0] = g.Walk(base, -3, kLeft, &act[0]);
    n[1] = g.Walk(base, 3, kRight, &act[1]);
    n[2] = g.Walk(base, -static_cast<i64>(pitch), noneNear ? 0 : Min(limit, y), &act[2]);
    n[3] = g.Walk(base, pitch, noneNear ? 0 : Min(limit, h - 1 - y), &act[3]);
    simde_uint8x16x4_t out = {{n[0], n[1], n[2], n[3]}};
    // The interleaved store yields the scalar byte order of left, right, up, down.
    simde_vst4q_u8(armsRow + 4 * static_cast<size_t>(x), out);
    // Lanes whose row walk reached the group's common bound go on alone.
    u8 a0[16], a1[16];
    simde_vst1q_u8(a0, act[0]);
    simde_vst1q_u8(a1, act[1]);
    // Up and down need no such follow-up, because all lanes of a row are equally far from the top
    // and the bottom.
    for (i32 i = 0; i < 16; ++i) {
      u8* o = armsRow + 4 * static_cast<size_t>(x + i);
      const u8* anc = base + 3 * i;
      // For x = 0 and limit 17, kLeft is 0 and lane 5 may still walk 5 pixels. If kLeft already
      // equals limit, the loop ends at once.
      if (a0[i] && !noneNear && o[0] == kLeft)
        for (i32 k = kLeft + 1; k <= Min(limit, x + i) && Near(anc - 3 * k, anc, tau); ++k) ++o[0];
      if (a1[i] && !noneNear && o[1] == kRight)
        for (i32 k = kRight + 1; k <= Min(limit, w - 1 - x - i) && Near(anc + 3 * k, anc, tau); ++k) ++o[1];
    }
    if (x + 16 >= w) break;
  }
}

// Handles rows first to end - 1. The arms pointer belongs to row first, not row 0, while colour is
// the whole image, since vertical arms reach outside the range. This lets callers split an image
// into row ranges.
void CrossArms_Compute(const u8* colour, i32 w, i32 h, u8* arms, i32 limit, i32 tau, i32 first, i32 end) {
  if (first >= end || w < 1) return;
  // Keeps the byte-sized lengths from wrapping.
  const i32 L = limit < 0 ? 0 : (limit > 254 ? 254 : limit);
  const i32 pitch = CrossArms_ColourPitch(w);
  const auto row = VlSimd_Pick(VL_K_DEPTH_ARMS, CrossArms_Row_C, CrossArms_Row_NEON);
  for (i32 y = first; y < end; ++y) row(colour, pitch, w, h, y, L, tau, arms + 4 * static_cast<size_t>(y - first) * w);
}

// Variant for colour rows without padding and 32-bit lengths, so limit has no upper bound here
// except the image size.
void CrossArms_Compute32(const u8* colour, i32 w, i32 h, u32* arms, i32 limit, i32 tau) {
  const i32 L = limit < 0 ? 0 : limit;
  const i32 pitch = 3 * w;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      u32* o = arms + 4 * (static_cast<size_t>(y) * w + x);
      o[0] = Arm<u32>(colour, pitch, x, y, -1, 0, Min(L, x), tau);
      o[1] = Arm<u32>(colour, pitch, x, y, 1, 0, Min(L, w - 1 - x), tau);
      o[2] = Arm<u32>(colour, pitch, x, y, 0, -1, Min(L, y), tau);
      o[3] = Arm<u32>(colour, pitch, x, y, 0, 1, Min(L, h - 1 - y), tau);
    }
}

// ---------------------------------------------------------------------------

namespace {
// 1 / (d + 15) for every channel-difference sum d: the same float the
// division gives.
const f32* TemporalWeights() {
  // Three channels differ by at most 3 * 255 = 765, hence 766 entries, from 1/15 down to 1/780.
  // The static is initialised once, even if several threads arrive together.
  static const struct Table {
    f32 v[766];
    Table() {
      for (int d = 0; d < 766; ++d) v[d] = 1.0f / static_cast<f32>(d + 15);
    }
  } t;
  return t.v;
}
}  // namespace

namespace {

// Arguments of one Apply call. The window rows and cy are reset for each image row; the rest stays
// fixed.
struct TemporalRow {
  u8* map;
  const u8* colour;
  const u8* prevMap;
  const u8* prevColour;
  i32 w, h, P, P3, ox, y0, y1;  // window rows y0..y1 (inside the image)
  i32 cy;                       // the row's window centre
  f32 keep;                     // 1 - a
};

// Moves m towards the weighted mean s / sw by the share keep: m = 100, mean 140 and keep 0.25 give
// 110.5, stored as 110.
inline u8 Blend(u8 m, f32 sw, f32 s, f32 keep) {
  // An empty window has sw = 0 and keeps the old value instead of dividing by zero. The negated
  // test also catches a NaN.
  if (!(sw >= 0.00001f)) return m;
  const f32 mf = static_cast<f32>(m);
  const f32 v = mf + keep * (s / sw - mf) + 0.5f;
  return static_cast<u8>(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<i32>(v)));
}

// Pixels [x0, x1) of row y: each window position in row-major order adds its
// weight and weighted value.
void TemporalPixels_C(const TemporalRow& t, i32 y, i32 x0, i32 x1) {
  const f32* W = TemporalWeights();
  for (i32 x = x0; x < x1; ++x) {
    // The window is centred on the pixel's place in the previous frame and cut at the borders. If
    // it lies wholly outside, xa exceeds xb and nothing is added.
    const i32 cx = x - t.ox;
    const i32 xa = cx - 3 < 0 ? 0 : cx - 3, xb = cx + 3 > t.w - 1 ? t.w - 1 : cx + 3;
    const u8* c = t.colour + static_cast<size_t>(y) * t.P3 + 3 * x;
    f32 sw = 0.0f, s = 0.0f;
    for (i32 yy = t.y0; yy <= t.y1; ++yy) {
      const u8* pc = t.prevColour + static_cast<size_t>(yy) * t.P3;
      const u8* pm = t.prevMap + static_cast<size_t>(yy) * t.P;
      for (i32 xx = xa; xx <= xb; ++xx) {
        const f32 wt = W[Abs(c[0] - pc[3 * xx]) + Abs(c[1] - pc[3 * xx + 1]) + Abs(c[2] - pc[3 * xx + 2])];
        sw += wt;
        s += wt * static_cast<f32>(pm[xx]);
      }
    }
    u8& m = t.map[static_cast<size_t>(y) * t.P + x];
    m = Blend(m, sw, s, t.keep);
  }
}

// Eight pixels a step, each in its own lane: at every window position the
// lanes read eight neighbouring previous pixels, so the differences are
// vector work and only the weight lookups are done one by one; each lane
// adds its terms in the scalar order. Groups whose windows reach past the
// row take the scalar rule.
void TemporalPixels_NEON(const TemporalRow& t, i32 y, i32 x0, i32 x1) {
  const f32* W = TemporalWeights();
  i32 x = x0;
  for (; x + 8 <= x1; x += 8) {
    // First window column of the first lane. The last lane's window ends 13 columns later, so the
    // vector path needs ca >= 0 and ca + 13 <= w - 1.
    const i32 ca = x - t.ox - 3;
    if (ca < 0 || ca + 7 + 6 > t.w - 1) {
      TemporalPixels_C(t, y, x, x + 8);
      continue;
    }
    const simde_uint8x8x3_t cur = simde_vld3_u8(t.colour + static_cast<size_t>(y) * t.P3 + 3 * x);
    simde_float32x4_t sw0 = simde_vdupq_n_f32(0.0f), sw1 = sw0, s0 = sw0, s1 = sw0;
    for (i32 yy = t.y0; yy <= t.y1; ++yy) {
      const u8* pc = t.prevColour + static_cast<size_t>(yy) * t.P3;
      const u8* pm = t.prevMap + static_cast<size_t>(yy) * t.P;
      for (i32 i = 0; i < 7; ++i) {
        const i32 xx = ca + i;
        const simde_uint8x8x3_t p = simde_vld3_u8(pc + 3 * xx);
        const simde_uint16x8_t d = simde_vaddq_u16(
            simde_vaddq_u16(simde_vabdl_u8(cur.val[0], p.val[0]), simde_vabdl_u8(cur.val[1], p.val[1])),
            simde_vabdl_u8(cur.val[2], p.val[2]));
        // The sums reach at most 765, so they fit 16 bits and index the table directly.
        u16 dd[8];
        simde_vst1q_u16(dd, d);
        const f32 wl[8] = {W[dd[0]], W[dd[1]], W[dd[2]], W[dd[3]], W[dd[4]], W[dd[5]], W[dd[6]], W[dd[7]]};
        const simde_float32x4_t w0 = simde_vld1q_f32(wl), w1 = simde_vld1q_f32(wl + 4);
        const simde_uint16x8_t m16 = simde_vmovl_u8(simde_vld1_u8(pm + xx));
        const simde_float32x4_t m0 = simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_low_u16(m16)));
        const simde_float32x4_t m1 = simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_high_u16(m16)));
        sw0 = simde_vaddq_f32(sw0, w0);
        sw1 = simde_vaddq_f32(sw1, w1);
        // Multiply and add stay separate operations, each with its own rounding; a fused version
        // could change the last bit.
        s0 = simde_vaddq_f32(s0, simde_vmulq_f32(w0, m0));
        s1 = simde_vaddq_f32(s1, simde_vmulq_f32(w1, m1));
      }
    }
    f32 a[8], b[8];
    simde_vst1q_f32(a, sw0);
    simde_vst1q_f32(a + 4, sw1);
    simde_vst1q_f32(b, s0);
    simde_vst1q_f32(b + 4, s1);
    u8* m = t.map + static_cast<size_t>(y) * t.P + x;
    for (int l = 0; l < 8; ++l) m[l] = Blend(m[l], a[l], b[l], t.keep);
  }
  // The remaining zero to seven pixels.
  TemporalPixels_C(t, y, x, x1);
}

}  // namespace

// Blends map in place with the previous map, taken at an offset of (dx, dy) that is cut to whole
// pixels, so 2.7 becomes 2 and -2.7 becomes -2. The share a stays with the current value; a = 1
// leaves the map unchanged. The two unnamed pointers are ignored.
void TemporalFilter_Apply(u8* map, const u8* colour, const void*, const u8* prevMap, const u8* prevColour,
                          const void*, i32 w, i32 h, f32 dx, f32 dy, f32 a) {
  // Offsets beyond any image leave every window empty.
  const i32 ox = std::fabs(dx) < 1e8f ? static_cast<i32>(dx) : (dx > 0 ? 1 << 28 : -(1 << 28));
  const i32 oy = std::fabs(dy) < 1e8f ? static_cast<i32>(dy) : (dy > 0 ? 1 << 28 : -(1 << 28));
  TemporalRow t{map, colour, prevMap, prevColour, w, h, (w + 127) & ~127, CrossArms_ColourPitch(w), ox, 0, 0, 0,
                1.0f - a};
  const auto pixels = VlSimd_Pick(VL_K_DEPTH_TEMPORAL, TemporalPixels_C, TemporalPixels_NEON);
  for (i32 y = 0; y < h; ++y) {
    t.cy = y - oy;
    // If the shifted window misses the image, y0 ends up above y1, no terms are added and Blend
    // keeps the row as it is.
    t.y0 = t.cy - 3 < 0 ? 0 : t.cy - 3;
    t.y1 = t.cy + 3 > h - 1 ? h - 1 : t.cy + 3;
    pixels(t, y, 0, w);
  }
}

// Integer variant with three guide planes stored one after another, each pitch * h bytes.
// Positions outside the image are clamped to the border rather than skipped, so each pixel sums 49
// terms.
void TemporalFilter_ApplyPlanar(u8* map, const u8* guide, const void*, const u8* prevMap, const u8* prevGuide,
                                const void*, i32 w, i32 h, i32 pitch, i32, i32 ox, i32 oy, i32 a) {
  const size_t plane = static_cast<size_t>(pitch) * h;
  auto Cl = [](i64 v, i32 n) { return static_cast<i32>(v < 0 ? 0 : (v > n - 1 ? n - 1 : v)); };
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const size_t at = static_cast<size_t>(y) * pitch + x;
      u32 sw = 0, s = 0;
      for (i32 j = -3; j <= 3; ++j)
        for (i32 i = -3; i <= 3; ++i) {
          const i32 yy = Cl(static_cast<i64>(y) - oy + j, h), xx = Cl(static_cast<i64>(x) - ox + i, w);
          const size_t q = static_cast<size_t>(yy) * pitch + xx;
          const i32 d = Abs(guide[at] - prevGuide[q]) + Abs(guide[plane + at] - prevGuide[plane + q]) +
                        Abs(guide[2 * plane + at] - prevGuide[2 * plane + q]);
          // Weights run from 68 for equal colours to 1 for the largest difference, never 0. The
          // largest sum, 49 * 68 * 255 = 849660, fits easily in 32 bits.
          const u32 wt = 1024u / static_cast<u32>(d + 15);
          sw += wt;
          s += wt * prevMap[q];
        }
      const u32 mean = sw ? s / sw : 0;
      // The share a is in 256ths and belongs to the current value: a = 192, mean 100 and map 200
      // give (6400 + 38400) >> 8 = 175.
      map[at] = static_cast<u8>((mean * static_cast<u32>(256 - a) + map[at] * static_cast<u32>(a)) >> 8);
    }
}

void TemporalFilter_DualMean(u8* out1, const u8* guide, u8* out2, const u8* source1, const u8* guide2,
                             const u8* source2, i32 w, i32 h) {
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const u8* g = guide + 3 * (static_cast<size_t>(y) * w + x);
      f32 sw = 0.0f, s1 = 0.0f, s2 = 0.0f;
      for (i32 yy = y - 3; yy <= y + 3; ++yy) {
        // Positions outside the image are left out, but the centre always counts, so sw stays
        // above zero.
        if (yy < 0 || yy >= h) continue;
        for (i32 xx = x - 3; xx <= x + 3; ++xx) {
          if (xx < 0 || xx >= w) continue;
          const size_t q = static_cast<size_t>(yy) * w + xx;
          const u8* b = guide2 + 3 * q;
          const f32 wt = 1.0f / static_cast<f32>(Abs(g[0] - b[0]) + Abs(g[1] - b[1]) + Abs(g[2] - b[0] + 2) + 1);
          sw += wt;
          s1 += wt * static_cast<f32>(source1[q]);
          s2 += static_cast<f32>(source2[q]);
        }
      }
      const f32 v1 = s1 / sw + 0.5f, v2 = s2 / sw + 0.5f;
      out1[static_cast<size_t>(y) * w + x] = static_cast<u8>(v1 >= 255.0f ? 255 : static_cast<i32>(v1));
      out2[static_cast<size_t>(y) * w + x] = static_cast<u8>(v2 >= 255.0f ? 255 : static_cast<i32>(v2));
    }
}

// Remaps the bytes in place through their cumulative histogram, spread between low and high.
// Without memory for the table the bytes stay unchanged.
void DispRefine_StretchLevels(MemHandle mem, u8* bytes, i32 n, i32 low, i32 high) {
  i32* T = static_cast<i32*>(MMemAlloc(mem, 256 * sizeof(i32)));
  if (!T) return;
  i64 hist[256] = {};
  for (i32 i = 0; i < n; ++i) ++hist[bytes[i]];
  i64 run = 0;
  for (i32 v = 0; v < 256; ++v) {
    run += hist[v];
    // Multiplied in 64 bits before dividing. With 100 bytes, 25 of them at or below v, and a range
    // of 0 to 200, v maps to 50.
    T[v] = n > 0 ? static_cast<i32>(low + run * (high - low) / n) : low;
  }
  // Limits the rise per level to 2. The loop runs upwards and compares with the entry already
  // adjusted, so 0, 50, 60 becomes 0, 2, 4.
  for (i32 v = 1; v < 256; ++v)
    if (T[v] - T[v - 1] >= 3) T[v] = T[v - 1] + 2;
  for (i32 i = 0; i < n; ++i) bytes[i] = static_cast<u8>(T[bytes[i]]);
  MMemFree(mem, T);
}

// Smooths c interleaved channels in place. The outermost pixels keep their values, and images
// under 3x3 or a failed allocation leave everything unchanged.
void DispRefine_Blur3x3(MemHandle mem, u8* image, i32 w, i32 h, i32 pitch, i32 c) {
  if (h < 3 || w < 3 || c < 1) return;
  const size_t bytes = static_cast<size_t>(pitch) * h;
  u8* s = static_cast<u8*>(MMemAlloc(mem, bytes));
  if (!s) return;
  // Neighbours must be read unblurred, hence the copy.
  std::memcpy(s, image, bytes);
  for (i32 y = 1; y < h - 1; ++y)
    for (i32 x = 1; x < w - 1; ++x)
      for (i32 k = 0; k < c; ++k) {
        auto P = [&](i32 dx, i32 dy) -> u32 { return s[static_cast<size_t>(y + dy) * pitch + (x + dx) * c + k]; };
        // The weights add up to 16, so the shift by 4 brings the sum back to 0 to 255. A lone 160
        // among zeros becomes 640 >> 4 = 40.
        const u32 v = 4 * P(0, 0) + 2 * (P(-1, 0) + P(1, 0) + P(0, -1) + P(0, 1)) + P(-1, -1) + P(1, -1) +
                      P(-1, 1) + P(1, 1);
        image[static_cast<size_t>(y) * pitch + x * c + k] = static_cast<u8>(v >> 4);
      }
  MMemFree(mem, s);
}

// Estimates the working memory for a square image; the second argument is ignored.
i32 DepthEngine_WorkMemSize(i32 side, i32, i32 mode) {
  i32 fr = 1, fc = 1;
  DepthEngine_ReductionFactors(mode, &fr, &fc);
  const i64 q = side / fr, n = q * q;
  const f32 part = 9.0f * static_cast<f32>(side) * static_cast<f32>(side) + 481.0f * static_cast<f32>(n) + 1024.0f;
  // With side 100 and a row factor of 4, q is 25 and n is 625: 391649 + 12500 + 327184 = 731333
  // bytes.
  const i64 total = static_cast<i64>(std::floor(part)) + 20 * n + 484 * (q + 1) * (q + 1);
  // Sizes beyond the i32 range are reported as its maximum instead of wrapping to a negative
  // number.
  return static_cast<i32>(total > 2147483647 ? 2147483647 : total);
}
