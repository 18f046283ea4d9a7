/*
 * Rotates images by quarter turns, working through the source rows in stripes that write disjoint
 * destination pixels. The public functions fix the bytes per pixel and hand over to RotateRun,
 * which checks the arguments, fills one prototype task and passes it to the band runner;
 * RotateStripeTask then picks the loop for the angle. Half turns use a vector row kernel when
 * selected and a scalar one for the remaining pixels, while quarter turns have scalar loops only.
 */
#include "refocus/kernels/imgop_rotate.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

// ---------------------------------------------------------------------------
// Half-turn row kernels.

void ImgOp_ReverseRow1_C(const u8* __restrict src, u8* __restrict dst, i32 n) {
  // The restrict qualifiers forbid overlap, so a row cannot be reversed in place.
  for (i32 x = 0; x < n; ++x) dst[n - 1 - x] = src[x];
}

void ImgOp_ReverseRow2_C(const u8* __restrict src, u8* __restrict dst, i32 n) {
  for (i32 x = 0; x < n; ++x) {
    dst[2 * (n - 1 - x) + 0] = src[2 * x + 0];
    dst[2 * (n - 1 - x) + 1] = src[2 * x + 1];
  }
}

void ImgOp_ReverseRow3_C(const u8* __restrict src, u8* __restrict dst, i32 n) {
  for (i32 x = 0; x < n; ++x) {
    dst[3 * (n - 1 - x) + 0] = src[3 * x + 0];
    dst[3 * (n - 1 - x) + 1] = src[3 * x + 1];
    dst[3 * (n - 1 - x) + 2] = src[3 * x + 2];
  }
}

namespace {
// Reverses the 16 bytes of a block: each half reversed, then the halves swapped.
inline simde_uint8x16_t Reverse16(simde_uint8x16_t v) {
  const simde_uint8x16_t r = simde_vrev64q_u8(v);
  return simde_vextq_u8(r, r, 8);
}
}  // namespace

// Blocks fill dst from its right end: with n = 20, source pixels 0..15 land in dst 4..19 and 16 is
// returned, leaving dst 0..3 unwritten. Below 16 pixels nothing is touched and the result is 0.
i32 ImgOp_ReverseRow1_NEON(const u8* src, u8* dst, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    simde_uint8x16_t v = simde_vld1q_u8(src + x);
    simde_vst1q_u8(dst + (n - 16 - x), Reverse16(v));
  }
  return x;
}

i32 ImgOp_ReverseRow2_NEON(const u8* src, u8* dst, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    // The load splits the two bytes of each pixel into separate vectors, so reversing each and
    // interleaving again keeps the byte order within a pair; reversing the raw bytes would swap
    // it.
    simde_uint8x16x2_t v = simde_vld2q_u8(src + 2 * x);
    v.val[0] = Reverse16(v.val[0]);
    v.val[1] = Reverse16(v.val[1]);
    simde_vst2q_u8(dst + 2 * (n - 16 - x), v);
  }
  return x;
}

i32 ImgOp_ReverseRow3_NEON(const u8* src, u8* dst, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    simde_uint8x16x3_t v = simde_vld3q_u8(src + 3 * x);
    v.val[0] = Reverse16(v.val[0]);
    v.val[1] = Reverse16(v.val[1]);
    v.val[2] = Reverse16(v.val[2]);
    simde_vst3q_u8(dst + 3 * (n - 16 - x), v);
  }
  return x;
}

namespace {

struct RotateTask {
  // Half-open range of source rows, not destination rows.
  VlRowBand rows;
  i32 band;
  i32 iAngle;
  i32 iBytes;  // bytes per pixel: 1, 2 or 3
  const u8* pu8Src;
  // Pitches are in bytes, whereas widths count pixels.
  i32 iSrcPitch;
  i32 iW;
  i32 iH;
  u8* pu8Dst;
  i32 iDstPitch;
  i32 iDstW;
  i32 iDstH;
  bool bNeon;  // the call's path for the half-turn rows
};

// Quarter turns: each source row becomes one destination column. Rows are
// taken in groups of up to 8 so that every destination row receives a short
// contiguous run per visit instead of a single pixel.
template <int B>
void QuarterTurnRows(const RotateTask& t) {
  constexpr i32 kGroup = 8;
  // Held in 64 bits so that the row offsets below are not computed in 32-bit arithmetic.
  const i64 dp = t.iDstPitch;
  for (i32 y0 = t.rows.first; y0 < t.rows.end; y0 += kGroup) {
    // The last group may be short: 20 rows give groups of 8, 8 and 4.
    const i32 g = (t.rows.end - y0) < kGroup ? (t.rows.end - y0) : kGroup;
    const u8* s[kGroup];
    for (i32 k = 0; k < g; ++k) s[k] = t.pu8Src + static_cast<i64>(t.iSrcPitch) * (y0 + k);
    for (i32 x = 0; x < t.iW; ++x) {
      if (t.iAngle == 90) {
        // Source row y goes to column H - 1 - y of destination row x.
        u8* d = t.pu8Dst + dp * x + static_cast<i64>(t.iH - 1 - y0) * B;
        // Columns run leftwards as k grows: with H = 10 and y0 = 0, d points at column 9 and eight
        // rows fill columns 9 down to 2.
        for (i32 k = 0; k < g; ++k)
          for (int c = 0; c < B; ++c) d[c - k * B] = s[k][x * B + c];
      } else {
        // Source row y goes to column y of destination row W - 1 - x.
        u8* d = t.pu8Dst + dp * (t.iW - 1 - x) + static_cast<i64>(y0) * B;
        for (i32 k = 0; k < g; ++k)
          for (int c = 0; c < B; ++c) d[c + k * B] = s[k][x * B + c];
      }
    }
  }
}

void HalfTurnRows(const RotateTask& t) {
  const bool vec = t.bNeon;
  const i32 b = t.iBytes;
  for (i32 y = t.rows.first; y < t.rows.end; ++y) {
    const u8* s = t.pu8Src + static_cast<i64>(t.iSrcPitch) * y;
    // Each source row has its own mirrored destination row, so stripes never write the same row.
    u8* d = t.pu8Dst + static_cast<i64>(t.iDstPitch) * (t.iH - 1 - y);
    i32 done = 0;
    if (b == 1) {
      if (vec) done = ImgOp_ReverseRow1_NEON(s, d, t.iW);
      // Only the source pointer advances, because the vector kernel filled the right end of d.
      // With W = 20 and done = 16, source pixels 16..19 go to d[3]..d[0].
      ImgOp_ReverseRow1_C(s + done, d, t.iW - done);
    } else if (b == 2) {
      if (vec) done = ImgOp_ReverseRow2_NEON(s, d, t.iW);
      ImgOp_ReverseRow2_C(s + 2 * done, d, t.iW - done);
    } else {
      if (vec) done = ImgOp_ReverseRow3_NEON(s, d, t.iW);
      ImgOp_ReverseRow3_C(s + 3 * done, d, t.iW - done);
    }
  }
}

void RotateStripeTask(void* arg) {
  const RotateTask& t = *static_cast<const RotateTask*>(arg);
  if (t.iAngle == 180) {
    HalfTurnRows(t);
    return;
  }
  switch (t.iBytes) {
    case 1: QuarterTurnRows<1>(t); break;
    case 2: QuarterTurnRows<2>(t); break;
    default: QuarterTurnRows<3>(t); break;
  }
}

i32 RotateRun(WorkerPool* pool, i32 nTasks, i32 angle, i32 bytes, const u8* src, i32 srcPitch, i32 W,
              i32 H, u8* dst, i32 dstPitch, i32 dstW, i32 dstH) {
  // Tested before the sizes, so a bad angle is reported even for an empty image.
  if (angle != 90 && angle != 180 && angle != 270) return VL_UNSUPPORTED;
  const i32 m = pool ? VlBand_Count(nTasks) : 1;
  if (m < 1 || W < 1 || H < 1) return VL_OK;
  RotateTask proto{};
  proto.iAngle = angle;
  proto.iBytes = bytes;
  proto.pu8Src = src;
  proto.iSrcPitch = srcPitch;
  proto.iW = W;
  proto.iH = H;
  proto.pu8Dst = dst;
  proto.iDstPitch = dstPitch;
  proto.iDstW = dstW;
  proto.iDstH = dstH;
  // Chosen once per call, so all stripes take the same path; quarter turns do not query it.
  proto.bNeon = angle == 180 && VlSimd_Path(VL_K_IMGOP_ROTATE180) == VL_PATH_NEON;
  // H counts source rows for quarter turns too, where stripes write different columns of the same
  // destination rows.
  VlBand_RunRows(pool, RotateStripeTask, proto, H, m);
  return VL_OK;
}

}  // namespace

i32 ImgOp_Rotate(WorkerPool* pool, i32 nTasks, i32 angle, const u8* src, i32 srcPitch, i32 W, i32 H,
                 u8* dst, i32 dstPitch, i32 dstW, i32 dstH) {
  return RotateRun(pool, nTasks, angle, 1, src, srcPitch, W, H, dst, dstPitch, dstW, dstH);
}

i32 ImgOp_RotateUv(WorkerPool* pool, i32 nTasks, i32 angle, const u8* src, i32 srcPitch, i32 W, i32 H,
                   u8* dst, i32 dstPitch, i32 dstW, i32 dstH) {
  return RotateRun(pool, nTasks, angle, 2, src, srcPitch, W, H, dst, dstPitch, dstW, dstH);
}

i32 ImgOp_Rotate3(WorkerPool* pool, i32 nTasks, i32 angle, const u8* src, i32 srcPitch, i32 W, i32 H,
                  u8* dst, i32 dstPitch, i32 dstW, i32 dstH) {
  // Handled here because RotateRun rejects angle 0.
  if (angle == 0) {
    // A negative width would turn into a huge size_t in the copy length.
    if (W < 1) return VL_OK;
    for (i32 y = 0; y < H; ++y)
      MMemCpy(dst + static_cast<i64>(dstPitch) * y, src + static_cast<i64>(srcPitch) * y,
              static_cast<size_t>(W) * 3);
    return VL_OK;
  }
  return RotateRun(pool, nTasks, angle, 3, src, srcPitch, W, H, dst, dstPitch, dstW, dstH);
}
