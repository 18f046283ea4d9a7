/*
 * Turns each pixel's neighbourhood into a 32-bit code of brightness comparisons, against the
 * window mean or against the centre pixel. The mean variants mostly take window sums from an
 * integral image that has to be complete before any code row is computed. MeanRows handles a band
 * of rows and uses the 5 x 5 row kernels when the offset table allows, while its callers clear the
 * margin rows it leaves out. The remaining functions differ in comparison, bit order and border
 * handling, so their codes are not interchangeable.
 */
#include "depth/depth_census.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"
#include "platform/mmem.h"

// Each entry includes its own row and column, and there is no leading row or column of zeros. Sums
// are modulo 2^32, which still gives right window sums because the differences wrap the same way.
void IntegralImage_U32Stride(MemHandle, const u8* src, u32* out, i32 width, i32 height, i32 srcPitch,
                             i32 outStride) {
  if (width < 1 || height < 1) return;
  // The first row has no row above it, so it is a plain running sum.
  u32 run = 0;
  for (i32 x = 0; x < width; ++x) {
    run += src[x];
    out[x] = run;
  }
  for (i32 y = 1; y < height; ++y) {
    const u8* s = src + static_cast<size_t>(y) * srcPitch;
    const u32* up = out + static_cast<size_t>(y - 1) * outStride;
    u32* o = out + static_cast<size_t>(y) * outStride;
    // I(y, x) = p + I(y, x - 1) + I(y - 1, x) - I(y - 1, x - 1), as a running
    // row sum added to the row above.
    u32 r = 0;
    for (i32 x = 0; x < width; ++x) {
      r += s[x];
      o[x] = r + up[x];
    }
  }
}

void IntegralImage_U32(MemHandle mem, const u8* src, u32* out, i32 width, i32 height) {
  IntegralImage_U32Stride(mem, src, out, width, height, width, width);
}

// ---------------------------------------------------------------------------
// Mean census rows

namespace {

// The window sum of (y, x) from the integral image (stride in entries).
inline u32 WindowSum(const u32* I, i32 stride, i32 y, i32 x, i32 rx, i32 ry) {
  // Four corners of the inclusive integral; needs y > ry and x > rx, as it reads one row and one
  // column before the window. On an image of ones, the 5 x 5 window at (3, 3) gives 36 - 6 - 6 + 1
  // = 25.
  const u32* lo = I + static_cast<size_t>(y + ry) * stride;
  const u32* hi = I + static_cast<size_t>(y - ry - 1) * stride;
  return lo[x + rx] - hi[x + rx] - lo[x - rx - 1] + hi[x - rx - 1];
}

// True when the table is the row-major 5 x 5 window at `pitch`.
bool IsRowMajor5x5(const i32* t, i32 winW, i32 winH, i32 pitch) {
  // The offsets are byte distances, so a table made for a different pitch fails this test and
  // takes the general loop.
  if (winW != 5 || winH != 5) return false;
  for (i32 r = 0; r < 5; ++r)
    for (i32 c = 0; c < 5; ++c)
      if (t[5 * r + c] != (r - 2) * pitch + (c - 2)) return false;
  return true;
}

void MeanRows(const u8* src, i32 srcPitch, const u32* integral, i32 stride, i32 width, i32 height, i32 winW,
              i32 winH, const i32* offsets, u32* codes, i32 first, i32 end) {
  const i32 rx = winW / 2, ry = winH / 2;
  // The window spans 2 rx + 1 columns even for an even size: width 4 gives rx = 2 and 4 | 1 = 5.
  const u32 n = static_cast<u32>((winW | 1) * (winH | 1));
  // Clips the band to rows whose window and the integral row before it lie inside the image:
  // height 480 with ry = 2 leaves rows 3..476. Rows outside are not written here.
  const i32 y0 = first > ry + 1 ? first : ry + 1;
  const i32 y1 = end < height - ry - 1 ? end : height - ry - 1;
  const i32 taps = winW * winH;
  const bool fast = IsRowMajor5x5(offsets, winW, winH, srcPitch);
  const auto row5 = VlSimd_Pick(VL_K_DEPTH_CENSUS5X5, Census_Mean5x5Row_C, Census_Mean5x5Row_NEON);
  for (i32 y = y0; y < y1; ++y) {
    u32* o = codes + static_cast<size_t>(y) * stride;
    // The margin columns are cleared here, row by row, since no full window fits there; the second
    // loop starts at 0 when the image is narrower than the margin.
    for (i32 x = 0; x <= rx && x < width; ++x) o[x] = 0;
    for (i32 x = width - rx - 1 < 0 ? 0 : width - rx - 1; x < width; ++x) o[x] = 0;
    const i32 x0 = rx + 1, x1 = width - rx - 1;
    if (x1 <= x0) continue;
    if (fast) {
      row5(src, srcPitch, integral, stride, codes, y, x0, x1);
      continue;
    }
    for (i32 x = x0; x < x1; ++x) {
      // The mean is rounded down and equality sets the bit, so a flat window yields all ones.
      const u32 mean = WindowSum(integral, stride, y, x, rx, ry) / n;
      const u8* c = src + static_cast<size_t>(y) * srcPitch + x;
      u32 code = 0;
      // The first table entry ends in the highest used bit, bit 24 for 25 taps.
      for (i32 k = 0; k < taps; ++k) code = (code << 1) | (c[offsets[k]] >= mean ? 1u : 0u);
      o[x] = code;
    }
  }
}

}  // namespace

// Needs y >= 3 and x0 >= 3 because of the integral corners. The row-major walk from the window's
// top left gives the same bit order as the general loop with a row-major table.
void Census_Mean5x5Row_C(const u8* src, i32 srcPitch, const u32* integral, i32 stride, u32* codes, i32 y, i32 x0,
                         i32 x1) {
  u32* o = codes + static_cast<size_t>(y) * stride;
  for (i32 x = x0; x < x1; ++x) {
    const u32 mean = WindowSum(integral, stride, y, x, 2, 2) / 25u;
    const u8* c = src + static_cast<size_t>(y - 2) * srcPitch + (x - 2);
    u32 code = 0;
    for (i32 r = 0; r < 5; ++r, c += srcPitch)
      for (i32 k = 0; k < 5; ++k) code = (code << 1) | (c[k] >= mean ? 1u : 0u);
    o[x] = code;
  }
}

// Sixteen pixels a step. The mean is (S * 10486) >> 18, which equals S / 25
// for every S below 43699 and so for every window sum of 25 bytes (at most
// 6375). The 25 comparisons go into four byte planes (bit 24, bits 23..16,
// 15..8, 7..0) by doubling and subtracting the all-ones compare mask, and the
// planes interleave into the u32 codes.
void Census_Mean5x5Row_NEON(const u8* src, i32 srcPitch, const u32* integral, i32 stride, u32* codes, i32 y,
                            i32 x0, i32 x1) {
  // Rows y + 2 and y - 3 are the bottom of the window and the row just before its top; columns c +
  // 2 and c - 3 below play the same part.
  const u32* lo = integral + static_cast<size_t>(y + 2) * stride;
  const u32* hi = integral + static_cast<size_t>(y - 3) * stride;
  u32* o = codes + static_cast<size_t>(y) * stride;
  const simde_uint32x4_t k = simde_vdupq_n_u32(10486);
  i32 x = x0;
  // The furthest source byte read is at x + 17, still inside the row since MeanRows keeps x1 at or
  // below width - 3.
  for (; x + 16 <= x1; x += 16) {
    simde_uint16x4_t m16[4];
    for (int q = 0; q < 4; ++q) {
      const i32 c = x + 4 * q;
      const simde_uint32x4_t s =
          simde_vaddq_u32(simde_vsubq_u32(simde_vsubq_u32(simde_vld1q_u32(lo + c + 2), simde_vld1q_u32(hi + c + 2)),
                                          simde_vld1q_u32(lo + c - 3)),
                          simde_vld1q_u32(hi + c - 3));
      // The product is at most 6375 * 10486 = 66848250, so it fits 32 bits, and the quotient is at
      // most 255, so narrowing to bytes loses nothing.
      m16[q] = simde_vmovn_u32(simde_vshrq_n_u32(simde_vmulq_u32(s, k), 18));
    }
    const simde_uint8x16_t mean = simde_vcombine_u8(simde_vmovn_u16(simde_vcombine_u16(m16[0], m16[1])),
                                                    simde_vmovn_u16(simde_vcombine_u16(m16[2], m16[3])));
    simde_uint8x16_t plane[4] = {simde_vdupq_n_u8(0), simde_vdupq_n_u8(0), simde_vdupq_n_u8(0), simde_vdupq_n_u8(0)};
    const u8* c = src + static_cast<size_t>(y - 2) * srcPitch + (x - 2);
    for (int t = 0; t < 25; ++t) {
      // t / 5 is the window row and t % 5 the column, the scalar kernel's order.
      const simde_uint8x16_t v = simde_vld1q_u8(c + (t / 5) * static_cast<size_t>(srcPitch) + (t % 5));
      const simde_uint8x16_t ge = simde_vcgeq_u8(v, mean);
      // Comparison t is bit 24 - t: plane 3 holds bit 24, then eight a plane.
      const int p = t == 0 ? 3 : 2 - (t - 1) / 8;
      plane[p] = simde_vsubq_u8(simde_vaddq_u8(plane[p], plane[p]), ge);
    }
    // Zipping bytes and then halfwords puts plane 0 in the lowest byte and plane 3 in the highest
    // byte of each code, with pixels kept in order.
    const simde_uint8x16x2_t z01 = simde_vzipq_u8(plane[0], plane[1]);
    const simde_uint8x16x2_t z23 = simde_vzipq_u8(plane[2], plane[3]);
    const simde_uint16x8x2_t lo2 =
        simde_vzipq_u16(simde_vreinterpretq_u16_u8(z01.val[0]), simde_vreinterpretq_u16_u8(z23.val[0]));
    const simde_uint16x8x2_t hi2 =
        simde_vzipq_u16(simde_vreinterpretq_u16_u8(z01.val[1]), simde_vreinterpretq_u16_u8(z23.val[1]));
    simde_vst1q_u32(o + x, simde_vreinterpretq_u32_u16(lo2.val[0]));
    simde_vst1q_u32(o + x + 4, simde_vreinterpretq_u32_u16(lo2.val[1]));
    simde_vst1q_u32(o + x + 8, simde_vreinterpretq_u32_u16(hi2.val[0]));
    simde_vst1q_u32(o + x + 12, simde_vreinterpretq_u32_u16(hi2.val[1]));
  }
  // Fewer than 16 pixels remain; the scalar kernel gives them the same codes.
  if (x < x1) Census_Mean5x5Row_C(src, srcPitch, integral, stride, codes, y, x, x1);
}

void Census_MeanRows(const CensusMeanRecord* r) {
  MeanRows(r->pSrc, r->iWidth, r->pIntegral, r->iWidth, r->iWidth, r->iHeight, r->iWinW, r->iWinH, r->pOffsets,
           r->pCodes, r->iFirstRow, r->iEndRow);
}

// iStride serves both the integral image and the codes, so the two must share it; only the source
// has a pitch of its own.
void Census_MeanRowsStride(const CensusMeanStrideRecord* r) {
  MeanRows(r->pSrc, r->iSrcPitch, r->pIntegral, r->iStride, r->iWidth, r->iHeight, r->iWinW, r->iWinH, r->pOffsets,
           r->pCodes, r->iFirstRow, r->iEndRow);
}

namespace {
// Covers exactly the rows MeanRows skips: for height 480 and ry = 2, rows 0..2 and 477..479.
void ClearMarginRows(u32* out, i32 stride, i32 width, i32 height, i32 ry) {
  for (i32 y = 0; y < height; ++y)
    if (y <= ry || y >= height - ry - 1) std::memset(out + static_cast<size_t>(y) * stride, 0, sizeof(u32) * width);
}
}  // namespace

void Census_Mean(MemHandle, const u8* src, i32 width, i32 height, i32 winW, i32 winH, const i32* offsets, u32* out) {
  if (width < 1 || height < 1) return;
  u32* I = static_cast<u32*>(MMemAlloc(0, sizeof(u32) * static_cast<size_t>(width) * height));
  // Without memory the output is left as it was.
  if (!I) return;
  IntegralImage_U32(0, src, I, width, height);
  const CensusMeanRecord r{0, src, I, width, height, winW, winH, offsets, out, 0, height};
  Census_MeanRows(&r);
  ClearMarginRows(out, width, width, height, winH / 2);
  MMemFree(0, I);
}

// The integral image is only read here, so the caller must have filled it at a stride of
// eng->iMapPitch beforehand.
void Census_MeanStride(const DepthEngine* eng, MemHandle, const u8* src, i32 width, i32 height, i32 srcPitch,
                       u32* integral, i32 winW, i32 winH, const i32* offsets, u32* out) {
  const CensusMeanStrideRecord r{0,      src,    integral, width, height, winW, winH, offsets, out, 0,
                                 height, srcPitch, eng->iMapPitch};
  Census_MeanRowsStride(&r);
  ClearMarginRows(out, eng->iMapPitch, width, height, winH / 2);
}

void Census_IntegralMean(MemHandle mem, const u8* src, i32 width, i32 height, i32 winW, i32 winH,
                         const i32* offsets, u32* out) {
  if (width < 1 || height < 1) return;
  // Cleared before the allocation, so the margins are 0 and a lack of memory leaves an all-zero
  // result.
  std::memset(out, 0, sizeof(u32) * static_cast<size_t>(width) * height);
  u32* I = static_cast<u32*>(MMemAlloc(mem, sizeof(u32) * static_cast<size_t>(width) * height));
  if (!I) return;
  IntegralImage_U32(0, src, I, width, height);
  const i32 rx = winW / 2, ry = winH / 2;
  const u32 n = static_cast<u32>((winW | 1) * (winH | 1));
  // Starts at ry and rx, one row and column earlier than MeanRows, because the corners that would
  // fall outside the image are left out below.
  for (i32 y = ry; y < height - ry; ++y)
    for (i32 x = rx; x < width - rx; ++x) {
      const u32* lo = I + static_cast<size_t>(y + ry) * width;
      u32 S = lo[x + rx];
      if (y > ry) S -= I[static_cast<size_t>(y - ry - 1) * width + x + rx];
      if (x > rx) S -= lo[x - rx - 1];
      if (y > ry && x > rx) S += I[static_cast<size_t>(y - ry - 1) * width + x - rx - 1];
      const u8* c = src + static_cast<size_t>(y) * width + x;
      u32 code = 0;
      // Comparing n * p with S tests against the exact mean without a division. With n = 25 and S
      // = 2510 a pixel of 100 gives 2500 and a 0 bit, whereas MeanRows rounds the mean to 100 and
      // sets it.
      for (u32 k = 0; k + 1 < n; ++k) code = (code << 1) | (n * c[offsets[k]] > S ? 1u : 0u);
      // The table supplies n - 1 taps and the centre is added last, as bit 0.
      code = (code << 1) | (n * c[0] > S ? 1u : 0u);
      out[static_cast<size_t>(y) * width + x] = code;
    }
  MMemFree(mem, I);
}

// Adds up every window directly, with no integral image and no allocation. Margin pixels of out
// are not written.
void Census_WindowMean(const u8* src, i32 width, i32 height, i32 winW, i32 winH, u32* out) {
  const i32 rx = winW / 2, ry = winH / 2;
  const u32 n = static_cast<u32>(winW * winH);
  for (i32 y = ry; y < height - ry; ++y)
    for (i32 x = rx; x < width - rx; ++x) {
      u32 S = 0;
      for (i32 r = 0; r < winH; ++r)
        for (i32 c = 0; c < winW; ++c) S += src[static_cast<size_t>(y - ry + r) * width + (x - rx + c)];
      u32 code = 0;
      // Tap k sets bit k, so the first tap is the lowest bit, the reverse of the shifting
      // variants. The limit of 32 keeps the shift within the code.
      for (i32 k = 0; k < winW * winH && k < 32; ++k) {
        const u8 p = src[static_cast<size_t>(y - ry + k / winW) * width + (x - rx + k % winW)];
        if (n * p > S) code |= 1u << k;
      }
      out[static_cast<size_t>(y) * width + x] = code;
    }
}

void Census_Clipped(const u8* src, i32 width, i32 height, i32 radius, u32* out) {
  if (width < 1 || height < 1) return;
  std::memset(out, 0xFF, sizeof(u32) * static_cast<size_t>(width) * height);
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x) {
      const u8 centre = src[static_cast<size_t>(y) * width + x];
      // The window is cut at the image edge, so border codes hold fewer bits: with radius 2 the
      // corner pixel has 3 * 3 - 1 = 8 comparisons and an inner pixel 24.
      const i32 r0 = y - radius < 0 ? 0 : y - radius, r1 = y + radius > height - 1 ? height - 1 : y + radius;
      const i32 c0 = x - radius < 0 ? 0 : x - radius, c1 = x + radius > width - 1 ? width - 1 : x + radius;
      u32 code = 0;
      for (i32 r = r0; r <= r1; ++r)
        for (i32 c = c0; c <= c1; ++c) {
          // The centre adds no bit, not even a zero.
          if (r == y && c == x) continue;
          code = (code << 1) | (src[static_cast<size_t>(r) * width + c] > centre ? 1u : 0u);
        }
      out[static_cast<size_t>(y) * width + x] = code;
    }
}

void Census_Table(const u8* src, i32 width, i32 height, i32 rx, i32 ry, const i32* offsets, u32* out) {
  // One less than the window size, as the table is taken to leave out the centre.
  const i32 n = (2 * rx + 1) * (2 * ry + 1) - 1;
  for (i32 y = ry; y < height - ry; ++y)
    for (i32 x = rx; x < width - rx; ++x) {
      const u8* c = src + static_cast<size_t>(y) * width + x;
      u32 code = 0;
      // A bit is set where the neighbour is darker than the centre, the opposite sense to
      // Census_Clipped; equal values give 0 in both.
      for (i32 k = 0; k < n; ++k) code = (code << 1) | (c[offsets[k]] < c[0] ? 1u : 0u);
      out[static_cast<size_t>(y) * width + x] = code;
    }
}
