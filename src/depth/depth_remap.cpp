/*
 * Resamples images through per-pixel coordinate maps, and resamples such maps themselves through a
 * homography. Colour and grey frames are written by one scalar routine; grey output has a scalar
 * and a vector body that must give identical bytes, chosen at run time and driven by a record that
 * names a range of rows. The map warp follows the same record pattern and walks the output,
 * looking up input positions, so a forward matrix has to be inverted before it is passed in.
 */
#include "depth/depth_remap.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <cstring>

#include "common/simd_switch.h"
#include "depth/depth_matrix.h"

namespace {

// Truncation toward zero of a map value, saturated far outside any image (a
// NaN counts as far below).
inline i32 TruncI(f32 v) {
  // The negated comparisons also catch NaN, and both limits keep the cast below within the range
  // of i32, outside which its result is undefined.
  if (!(v > -1e9f)) return -1000000000;
  if (!(v < 1e9f)) return 1000000000;
  return static_cast<i32>(v);
}
// Keeps the sign of v: -0.25 gives -0.25, so interpolation with it extrapolates beyond the first
// sample.
inline f32 Frac(f32 v) { return v - std::trunc(v); }
inline i32 Clamp(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Needed because extrapolation can leave the byte range: samples 10 and 210 at fraction -0.25 give
// -40, stored as 0. NaN also becomes 0.
inline u8 ByteOf(f32 v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<u8>(static_cast<i32>(v));
}

inline bool TwoPlane(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21; }
inline bool Packed3(u32 f) { return f == PIXFMT_BGR24 || f == PIXFMT_RGB24; }

}  // namespace

// Grey frames are interpolated with the map's fractions, the others take the truncated mean of the
// 2x2 block at the truncated position. Unsupported formats return before anything is written.
void Remap_Frame(const ImageFrame* src, ImageFrame* dst, const f32* mapX, const f32* mapY, i32 rowMultiplier) {
  const u32 fmt = src->uPixFmt;
  const i32 W = src->iWidth, H = src->iHeight, dw = dst->iWidth, dh = dst->iHeight;
  const i32 bytes = fmt == PIXFMT_GRAY8 ? 1 : 3;
  if (!TwoPlane(fmt) && !Packed3(fmt) && fmt != PIXFMT_GRAY8) return;
  const u8* Y = src->pu8Plane[0];
  const i32 sp = src->iPitch[0];
  for (i32 r = 0; r < dh; ++r) {
    u8* out = dst->pu8Plane[0] + static_cast<size_t>(r) * dst->iPitch[0];
    // Map rows are dw entries wide, and rowMultiplier skips rows between samples: with dw = 640
    // and a multiplier of 2, output row 3 reads from entry 3840, which is map row 6.
    const size_t m0 = static_cast<size_t>(r) * dw * rowMultiplier;
    // The clamp limits W - 3 and H - 3 would be negative here, so the row is filled with zeros
    // instead.
    if (W < 3 || H < 3) {
      std::memset(out, 0, static_cast<size_t>(dw) * bytes);
      continue;
    }
    for (i32 c = 0; c < dw; ++c) {
      const f32 fxv = mapX[m0 + c], fyv = mapY[m0 + c];
      const i32 x = Clamp(TruncI(fxv), 0, W - 3), y = Clamp(TruncI(fyv), 0, H - 3);
      const u8* p0 = Y + static_cast<size_t>(y) * sp;
      const u8* p1 = p0 + sp;
      if (fmt == PIXFMT_GRAY8) {
        const f32 fx = Frac(fxv), fy = Frac(fyv);
        const f32 top = p0[x] + fx * static_cast<f32>(p0[x + 1] - p0[x]);
        const f32 bottom = p1[x] + fx * static_cast<f32>(p1[x + 1] - p1[x]);
        out[c] = ByteOf(std::trunc(top + fy * (bottom - top) + 0.5f));
      } else if (Packed3(fmt)) {
        for (int k = 0; k < 3; ++k)
          out[3 * c + k] = static_cast<u8>((p0[3 * x + k] + p0[3 * x + 3 + k] + p1[3 * x + k] + p1[3 * x + 3 + k]) >> 2);
      } else {
        out[3 * c] = static_cast<u8>((p0[x] + p0[x + 1] + p1[x] + p1[x + 1]) >> 2);
        // Chroma pairs are shared by two columns and two rows, so x is rounded down to an even
        // byte offset and y is halved. In a frame of even size the clamps above keep both pairs
        // and both chroma rows inside.
        const u8* c0 = src->pu8Plane[1] + static_cast<size_t>(y / 2) * src->iPitch[1] + (x & ~1);
        const u8* c1 = c0 + src->iPitch[1];
        // The second byte of each pair is stored before the first, so NV12 comes out as Y, V, U
        // and NV21 as Y, U, V.
        out[3 * c + 1] = static_cast<u8>((c0[1] + c0[3] + c1[1] + c1[3]) >> 2);
        out[3 * c + 2] = static_cast<u8>((c0[0] + c0[2] + c1[0] + c1[2]) >> 2);
      }
    }
  }
}

namespace {

// One grey output byte of the scalar rule.
inline u8 LumaAt(const ImageFrame* s, f32 mx, f32 my) {
  const i32 W = s->iWidth, H = s->iHeight, P = s->iPitch[0];
  const u8* base = s->pu8Plane[0];
  if (TwoPlane(s->uPixFmt)) {
    if (W < 4 || H < 4) return 0;
    // The block spans x - 1 to x + 2, so the range 1 to W - 3 keeps it inside, and a width of 4
    // leaves only x = 1.
    const i32 x = Clamp(TruncI(mx), 1, W - 3), y = Clamp(TruncI(my), 1, H - 3);
    u32 sum = 0;
    for (i32 r = -1; r <= 2; ++r) {
      const u8* p = base + static_cast<ptrdiff_t>(y + r) * P + (x - 1);
      sum += p[0] + p[1] + p[2] + p[3];
    }
    return static_cast<u8>(sum >> 4);
  }
  const i32 r = TruncI(my), c = TruncI(mx);
  if (r < 0 || r >= H - 1 || c < 0 || c >= W - 1) return 0;
  const u8* p0 = base + static_cast<size_t>(r) * P;
  const u8* p1 = p0 + P;
  if (s->uPixFmt == PIXFMT_GRAY8) return static_cast<u8>((p0[c] + p0[c + 1] + p1[c] + p1[c + 1]) >> 2);
  u32 sum = 0;
  // Six consecutive bytes are two whole pixels, so the twelve bytes of both rows average over all
  // three channels, whatever their order.
  for (int k = 0; k < 6; ++k) sum += p0[3 * c + k] + p1[3 * c + k];
  return static_cast<u8>(sum / 12);
}

inline bool Handled(u32 f) { return TwoPlane(f) || Packed3(f) || f == PIXFMT_GRAY8; }

// Starting at x0 lets the vector body hand over the columns left after its groups of four. Map
// rows are always width entries long, while output rows are pitch bytes apart.
void LumaRange_C(const RemapLumaRecord* r, i32 pitch, i32 y, i32 x0) {
  u8* out = r->dst + static_cast<size_t>(y) * pitch;
  const size_t m = static_cast<size_t>(y) * r->width;
  for (i32 x = x0; x < r->width; ++x) out[x] = LumaAt(r->src, r->mapX[m + x], r->mapY[m + x]);
}

void LumaRows_C(const RemapLumaRecord* r, i32 pitch) {
  if (!Handled(r->src->uPixFmt)) return;
  for (i32 y = r->firstRow; y < r->endRow; ++y) LumaRange_C(r, pitch, y, 0);
}

// Two-plane frames four output pixels at a time: positions, clamps and
// addresses in vector registers, then each pixel's 4x4 block gathered as
// four 4-byte rows into one register and summed there.
void LumaRows_NEON(const RemapLumaRecord* r, i32 pitch) {
  const ImageFrame* s = r->src;
  // Formats and sizes without a vector path go to the scalar body, which also rejects unknown
  // formats.
  if (!TwoPlane(s->uPixFmt) || s->iWidth < 4 || s->iHeight < 4) {
    LumaRows_C(r, pitch);
    return;
  }
  const i32 P = s->iPitch[0];
  const u8* base = s->pu8Plane[0];
  const simde_float32x4_t lo = simde_vdupq_n_f32(-1e9f), hi = simde_vdupq_n_f32(1e9f);
  const simde_int32x4_t one = simde_vdupq_n_s32(1), xMax = simde_vdupq_n_s32(s->iWidth - 3),
                        yMax = simde_vdupq_n_s32(s->iHeight - 3), vp = simde_vdupq_n_s32(P);
  for (i32 y = r->firstRow; y < r->endRow; ++y) {
    u8* out = r->dst + static_cast<size_t>(y) * pitch;
    const f32* mx = r->mapX + static_cast<size_t>(y) * r->width;
    const f32* my = r->mapY + static_cast<size_t>(y) * r->width;
    i32 x = 0;
    for (; x + 4 <= r->width; x += 4) {
      // Saturate first so that every far value (and a NaN) clamps like the
      // scalar truncation does.
      simde_float32x4_t fx = simde_vld1q_f32(mx + x), fy = simde_vld1q_f32(my + x);
      const simde_uint32x4_t nx = simde_vcgtq_f32(fx, lo), ny = simde_vcgtq_f32(fy, lo);
      // A comparison with NaN is false, so the select puts lo in that lane, just as TruncI treats
      // NaN as far below.
      fx = simde_vbslq_f32(nx, simde_vminq_f32(fx, hi), lo);
      fy = simde_vbslq_f32(ny, simde_vminq_f32(fy, hi), lo);
      const simde_int32x4_t xi = simde_vmaxq_s32(simde_vminq_s32(simde_vcvtq_s32_f32(fx), xMax), one);
      const simde_int32x4_t yi = simde_vmaxq_s32(simde_vminq_s32(simde_vcvtq_s32_f32(fy), yMax), one);
      // Offset of the block's top left corner, one row and one column before the clamped position.
      const simde_int32x4_t addr = simde_vaddq_s32(simde_vmulq_s32(simde_vsubq_s32(yi, one), vp), simde_vsubq_s32(xi, one));
      i32 a[4];
      simde_vst1q_s32(a, addr);
      for (int l = 0; l < 4; ++l) {
        const u8* p = base + a[l];
        u32 w[4];
        // Copying four bytes at a time avoids any alignment demand on the source address.
        for (int k = 0; k < 4; ++k) std::memcpy(&w[k], p + static_cast<ptrdiff_t>(k) * P, 4);
        const simde_uint8x16_t blk = simde_vreinterpretq_u8_u32(simde_vld1q_u32(w));
        // Sixteen bytes add up to at most 4080, so the 16-bit lanes and their total cannot
        // overflow.
        const u32 sum = simde_vaddvq_u16(simde_vpaddlq_u8(blk));
        out[x + l] = static_cast<u8>(sum >> 4);
      }
    }
    LumaRange_C(r, pitch, y, x);
  }
}

}  // namespace

// Packed output: the record's width serves as the row pitch and its dstPitch is ignored.
void Remap_LumaRows(const RemapLumaRecord* rec) {
  const auto body = VlSimd_Pick(VL_K_DEPTH_REMAP_LUMA, LumaRows_C, LumaRows_NEON);
  body(rec, rec->width);
}

void Remap_LumaPitchRows(const RemapLumaRecord* rec) {
  const auto body = VlSimd_Pick(VL_K_DEPTH_REMAP_LUMA, LumaRows_C, LumaRows_NEON);
  body(rec, rec->dstPitch);
}

void Remap_Luma(const ImageFrame* src, u8* dst, i32 width, i32 height, const f32* mapX, const f32* mapY, i32 step) {
  const RemapLumaRecord rec{src, dst, width, height, width, mapX, mapY, step, 0, height};
  Remap_LumaRows(&rec);
}

void Remap_LumaPitch(const ImageFrame* src, u8* dst, i32 width, i32 height, i32 dstPitch, const f32* mapX,
                     const f32* mapY, i32 step) {
  const RemapLumaRecord rec{src, dst, width, height, dstPitch, mapX, mapY, step, 0, height};
  Remap_LumaPitchRows(&rec);
}

// ---------------------------------------------------------------------------
// Map warp

namespace {

// Reads the sample at (r, c) with its right, lower and diagonal neighbours, so callers must keep c
// at most w - 2 and r at most two below the height.
inline f32 Bilinear(const f32* m, i32 w, i32 r, i32 c, f32 fx, f32 fy) {
  const f32* a = m + static_cast<size_t>(r) * w + c;
  const f32* b = a + w;
  const f32 top = a[0] + fx * (a[1] - a[0]);
  const f32 bottom = b[0] + fx * (b[1] - b[0]);
  return top + fy * (bottom - top);
}

}  // namespace

// H takes output pixels to input positions here. Homogeneous coordinates are built once per row
// and advanced by additions along it. An input smaller than 2x2 leaves the output unwritten.
void RemapMap_WarpRows(const RemapWarpRecord* rec) {
  const i32 inW = rec->inW, inH = rec->inH, outW = rec->outW;
  if (inW < 2 || inH < 2) return;
  f32 h[9];
  for (int k = 0; k < 9; ++k) h[k] = static_cast<f32>(rec->H[k]);
  // Only h[6] matters: without it Z is constant along a row, so one division per row is enough
  // even when h[7] is not zero.
  const bool affine = h[6] > -1e-7f && h[6] < 1e-7f;
  for (i32 y = rec->firstRow; y < rec->endRow; ++y) {
    const f32 fy = static_cast<f32>(y);
    f32 X = h[2] + h[1] * fy, Y = h[5] + h[4] * fy, Z = h[8] + h[7] * fy;
    f32* ox = rec->outX + static_cast<size_t>(y) * outW;
    f32* oy = rec->outY + static_cast<size_t>(y) * outW;
    i32 x = 0;
    f32 inv = affine ? 1.0f / Z : 0.0f;
    const i32 lower = affine ? 0 : 1;
    // With a step this close to one input column per pixel, four outputs can share one fraction
    // and one input row. The last of the four is then off by less than 0.04 columns.
    if (affine && static_cast<f64>(inv) > 0.999 && static_cast<f64>(inv) < 1.001 && h[0] > 0.99f && h[0] < 1.01f &&
        outW > 3 && inW >= 5 && inH >= 4) {
      for (; x + 4 <= outW; x += 4) {
        const f32 u = X * inv, v = Y * inv;
        // The group reads up to column ci + 4, hence the limit inW - 5; the size tests above keep
        // both limits from going negative.
        const i32 ci = Clamp(TruncI(u), 0, inW - 5), ri = Clamp(TruncI(v), 0, inH - 4);
        const f32 fx = Frac(u), fyr = Frac(v);
        for (int k = 0; k < 4; ++k) {
          ox[x + k] = Bilinear(rec->inX, inW, ri, ci + k, fx, fyr);
          oy[x + k] = Bilinear(rec->inY, inW, ri, ci + k, fx, fyr);
        }
        X += 4.0f * h[0];
        Y += 4.0f * h[3];
      }
    }
    // Finishes the columns after the groups of four, or handles the whole row when the fast path
    // does not apply.
    for (; x < outW; ++x) {
      if (!affine) inv = 1.0f / Z;
      const f32 u = X * inv, v = Y * inv;
      i32 ci = TruncI(u), ri = TruncI(v);
      if (ci < lower) ci = lower;
      if (ri < lower) ri = lower;
      // The upper limit must come after the lower one: with inW = 2 and a lower limit of 1, the
      // reverse order would leave index 1 and read past the row.
      if (ci >= inW - 1) ci = inW - 2;
      if (ri >= inH - 1) ri = inH - 2;
      const f32 fx = Frac(u), fyr = Frac(v);
      ox[x] = Bilinear(rec->inX, inW, ri, ci, fx, fyr);
      oy[x] = Bilinear(rec->inY, inW, ri, ci, fx, fyr);
      X += h[0];
      Y += h[3];
      if (!affine) Z += h[6];
    }
  }
}

void RemapMap_Warp(const f32* inX, const f32* inY, f32* outX, f32* outY, i32 inW, i32 inH, i32 outW, i32 outH,
                   const f64 H[9]) {
  const RemapWarpRecord rec{inX, inY, outX, outY, inW, inH, outW, H, 0, outH};
  RemapMap_WarpRows(&rec);
}

// Composes the full input-to-output transform, returns it in matrix, and warps the maps with its
// inverse. The caller's matrix is therefore overwritten and must be set again before another call.
void RemapMap_WarpHomography(const f32* inX, const f32* inY, f32* outX, f32* outY, i32 inW, i32 inH, i32 outW,
                             i32 outH, f64 matrix[9], i32 orientation, f32 sx, f32 sy, f32 ax, f32 ay) {
  // True for orientations 1 and 3. R then exchanges x and y and is its own inverse, which is why
  // the same matrix stands at both ends of the chain.
  const bool swap = (orientation | 2) == 3;
  const f64 c = swap ? 0.0 : 1.0, s = swap ? 1.0 : 0.0;
  const f64 R[9] = {c, s, 0, s, c, 0, 0, 0, 1};
  const f64 oX = static_cast<f64>((swap ? outH : outW) / 2), oY = static_cast<f64>((swap ? outW : outH) / 2);
  const f64 iX = static_cast<f64>((swap ? inH : inW) / 2), iY = static_cast<f64>((swap ? inW : inH) / 2);
  const f64 toutP[9] = {1, 0, oX, 0, 1, oY, 0, 0, 1};
  const f64 toutM[9] = {1, 0, -oX, 0, 1, -oY, 0, 0, 1};
  const f64 tinM[9] = {1, 0, -iX, 0, 1, -iY, 0, 0, 1};
  // The two scales trade places under the exchange so that sx still acts along the output's x
  // axis; ax and ay below stay in the exchanged frame.
  const f64 S[9] = {swap ? sy : sx, 0, 0, 0, swap ? sx : sy, 0, 0, 0, 1};
  const f64 A[9] = {ax, 0, 0, 0, ay, 0, 0, 0, 1};
  f64 hc[9];
  std::memcpy(hc, matrix, sizeof(hc));
  // A point passes through this list from right to left: centred on the input, scaled by A, moved
  // to the output centre, sent through the homography, then scaled by S about that centre. Without
  // an exchange, with inW = 320, outW = 640, ax = 2, sx = 1 and an identity matrix, x = 200
  // becomes 40, then 80, then 400.
  const f64* chain[9] = {R, toutP, S, toutM, hc, toutP, A, tinM, R};
  f64 M[9];
  std::memcpy(M, chain[0], sizeof(M));
  for (int k = 1; k < 9; ++k) KESTRUM_Matrix3Mul(M, chain[k], M);
  std::memcpy(matrix, M, sizeof(M));
  f64 inv[9];
  KESTRUM_Matrix3Inverse(M, inv);
  const RemapWarpRecord rec{inX, inY, outX, outY, inW, inH, outW, inv, 0, outH};
  RemapMap_WarpRows(&rec);
}
