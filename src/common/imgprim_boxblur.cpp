#include "common/imgprim_boxblur.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

inline i32 ClampRow(i32 y, i32 height) { return y < 0 ? 0 : (y >= height ? height - 1 : y); }

inline size_t ScratchEntries(i32 width, i32 radius) {
  return static_cast<size_t>(width) + 2 * static_cast<size_t>(radius) + IMGPRIM_BOXBLUR_SPARE + 1;
}

// The edge parts of an accumulator update, shared by both paths: with f and l
// the first and last sample (or difference) of the row, A[j] += j * f for
// j = 1 .. r, and after the running sum t of the row, A[r + w + k] += t + k * l.
inline void AccAddHead(u32* acc, u32 f, i32 radius) {
  for (i32 j = 1; j <= radius; ++j) acc[j] += static_cast<u32>(j) * f;
}

inline void AccAddTail(u32* acc, u32 t, u32 l, i32 width, i32 radius) {
  u32* a = acc + radius + width;
  for (i32 k = 1; k <= radius; ++k) a[k] += t + static_cast<u32>(k) * l;
}

// Running sum of the samples s[i0 .. width-1] added into A[r + 1 + i], starting
// from t; returns the final t. The scalar twins and the vector twins' tails.
inline u32 AccAddMiddleFrom(u32* __restrict acc, const u8* __restrict s, i32 i0, i32 width, i32 radius, u32 t) {
  u32* a = acc + radius + 1;
  for (i32 i = i0; i < width; ++i) {
    t += s[i];
    a[i] += t;
  }
  return t;
}

inline u32 AccSlideMiddleFrom(u32* __restrict acc, const u8* __restrict e, const u8* __restrict l, i32 i0,
                              i32 width, i32 radius, u32 t) {
  u32* a = acc + radius + 1;
  for (i32 i = i0; i < width; ++i) {
    t += static_cast<u32>(e[i]) - static_cast<u32>(l[i]);
    a[i] += t;
  }
  return t;
}

// In-register running sum of eight 16-bit lanes (three shifted adds).
inline simde_int16x8_t Scan8_NEON(simde_int16x8_t d) {
  const simde_int16x8_t z = simde_vdupq_n_s16(0);
  d = simde_vaddq_s16(d, simde_vextq_s16(z, d, 7));
  d = simde_vaddq_s16(d, simde_vextq_s16(z, d, 6));
  return simde_vaddq_s16(d, simde_vextq_s16(z, d, 4));
}

// Adds t plus the sign-extended 16-bit running sums p into a[0..7].
inline void AccStore8_NEON(u32* a, simde_int16x8_t p, simde_uint32x4_t t) {
  const simde_int16x8_t sign = simde_vshrq_n_s16(p, 15);
  const simde_uint32x4_t lo = simde_vreinterpretq_u32_s16(simde_vzip1q_s16(p, sign));
  const simde_uint32x4_t hi = simde_vreinterpretq_u32_s16(simde_vzip2q_s16(p, sign));
  simde_vst1q_u32(a, simde_vaddq_u32(simde_vld1q_u32(a), simde_vaddq_u32(t, lo)));
  simde_vst1q_u32(a + 4, simde_vaddq_u32(simde_vld1q_u32(a + 4), simde_vaddq_u32(t, hi)));
}

// Sixteen differences (or samples, with l all zero) at a time: widened by
// interleaving with zero, scanned in 16-bit lanes (|sum| <= 16 * 255), then
// widened to 32 bits on top of the running total t.
template <bool kSlide>
u32 AccMiddle_NEON(u32* acc, const u8* e, const u8* l, i32 width, i32 radius, u32 t0) {
  u32* a = acc + radius + 1;
  const simde_uint8x16_t z8 = simde_vdupq_n_u8(0);
  simde_uint32x4_t t = simde_vdupq_n_u32(t0);
  i32 i = 0;
  for (; i + 16 <= width; i += 16) {
    const simde_uint8x16_t ev = simde_vld1q_u8(e + i);
    const simde_uint8x16_t lv = kSlide ? simde_vld1q_u8(l + i) : z8;
    simde_int16x8_t d0 = simde_vsubq_s16(simde_vreinterpretq_s16_u8(simde_vzip1q_u8(ev, z8)),
                                         simde_vreinterpretq_s16_u8(simde_vzip1q_u8(lv, z8)));
    simde_int16x8_t d1 = simde_vsubq_s16(simde_vreinterpretq_s16_u8(simde_vzip2q_u8(ev, z8)),
                                         simde_vreinterpretq_s16_u8(simde_vzip2q_u8(lv, z8)));
    d0 = Scan8_NEON(d0);
    d1 = simde_vaddq_s16(Scan8_NEON(d1), simde_vdupq_laneq_s16(d0, 7));
    AccStore8_NEON(a + i, d0, t);
    AccStore8_NEON(a + i + 8, d1, t);
    t = simde_vaddq_u32(t, simde_vreinterpretq_u32_s32(simde_vdupq_n_s32(simde_vgetq_lane_s16(d1, 7))));
  }
  const u32 tr = simde_vgetq_lane_u32(t, 0);
  return kSlide ? AccSlideMiddleFrom(acc, e, l, i, width, radius, tr) : AccAddMiddleFrom(acc, e, i, width, radius, tr);
}

// The twins of the accumulator's middle part: the add form takes a row, the
// slide form the entering and leaving rows (l unused by the add form).
typedef u32 (*AccMiddleFn)(u32* acc, const u8* e, const u8* l, i32 width, i32 radius, u32 t0);

u32 AccAddMiddle_C(u32* acc, const u8* s, const u8*, i32 width, i32 radius, u32 t0) {
  return AccAddMiddleFrom(acc, s, 0, width, radius, t0);
}
u32 AccAddMiddle_NEON(u32* acc, const u8* s, const u8*, i32 width, i32 radius, u32 t0) {
  return AccMiddle_NEON<false>(acc, s, nullptr, width, radius, t0);
}
u32 AccSlideMiddle_C(u32* acc, const u8* e, const u8* l, i32 width, i32 radius, u32 t0) {
  return AccSlideMiddleFrom(acc, e, l, 0, width, radius, t0);
}
u32 AccSlideMiddle_NEON(u32* acc, const u8* e, const u8* l, i32 width, i32 radius, u32 t0) {
  return AccMiddle_NEON<true>(acc, e, l, width, radius, t0);
}

// The row functions one strip uses, picked once per call.
struct BoxRowFns {
  AccMiddleFn add;
  AccMiddleFn slide;
  void (*emit)(u8* d, const u32* acc, i32 width, i32 radius, u32 recip);
};

void AddRow(u32* acc, const u8* row, i32 width, i32 radius, AccMiddleFn middle) {
  acc[0] = 0;
  const u32 f = row[0], l = row[width - 1];
  AccAddHead(acc, f, radius);
  const u32 t0 = static_cast<u32>(radius) * f;
  const u32 t = middle(acc, row, nullptr, width, radius, t0);
  AccAddTail(acc, t, l, width, radius);
}

void SlideRow(u32* acc, const u8* e, const u8* lv, i32 width, i32 radius, AccMiddleFn middle) {
  acc[0] = 0;
  const u32 f = static_cast<u32>(e[0]) - lv[0];
  const u32 l = static_cast<u32>(e[width - 1]) - lv[width - 1];
  AccAddHead(acc, f, radius);
  const u32 t0 = static_cast<u32>(radius) * f;
  const u32 t = middle(acc, e, lv, width, radius, t0);
  AccAddTail(acc, t, l, width, radius);
}

// The product stays below 2^31 (window sum <= 255 * area, recip * area <=
// 2^22), so unsigned arithmetic gives the arithmetic shift's result.
inline void EmitRowFrom(u8* __restrict d, const u32* __restrict acc, i32 x0, i32 width, i32 radius, u32 recip) {
  const u32* hi = acc + 2 * radius + 1;
  for (i32 x = x0; x < width; ++x) d[x] = static_cast<u8>((recip * (hi[x] - acc[x]) + 0x200000u) >> 22);
}

void EmitRow_C(u8* d, const u32* acc, i32 width, i32 radius, u32 recip) {
  EmitRowFrom(d, acc, 0, width, radius, recip);
}

inline simde_uint16x4_t Emit4_NEON(const u32* hi, const u32* lo, simde_uint32x4_t recip) {
  const simde_uint32x4_t s = simde_vsubq_u32(simde_vld1q_u32(hi), simde_vld1q_u32(lo));
  const simde_uint32x4_t v = simde_vmlaq_u32(simde_vdupq_n_u32(0x200000u), s, recip);
  return simde_vshrn_n_u32(v, 16);  // (v >> 22) << 6 fits 16 bits; finished below
}

void EmitRow_NEON(u8* d, const u32* acc, i32 width, i32 radius, u32 recip) {
  const u32* hi = acc + 2 * radius + 1;
  const simde_uint32x4_t r = simde_vdupq_n_u32(recip);
  i32 x = 0;
  for (; x + 16 <= width; x += 16) {
    const simde_uint16x8_t a = simde_vcombine_u16(Emit4_NEON(hi + x, acc + x, r), Emit4_NEON(hi + x + 4, acc + x + 4, r));
    const simde_uint16x8_t b =
        simde_vcombine_u16(Emit4_NEON(hi + x + 8, acc + x + 8, r), Emit4_NEON(hi + x + 12, acc + x + 12, r));
    simde_vst1q_u8(d + x, simde_vcombine_u8(simde_vqshrn_n_u16(a, 6), simde_vqshrn_n_u16(b, 6)));
  }
  for (; x + 8 <= width; x += 8) {
    const simde_uint16x8_t a = simde_vcombine_u16(Emit4_NEON(hi + x, acc + x, r), Emit4_NEON(hi + x + 4, acc + x + 4, r));
    simde_vst1_u8(d + x, simde_vqshrn_n_u16(a, 6));
  }
  EmitRowFrom(d, acc, x, width, radius, recip);
}

BoxRowFns PickRowFns() {
  const bool acc = VlSimd_Path(VL_K_IMGPRIM_BOX_ACC) == VL_PATH_NEON;
  BoxRowFns f;
  f.add = acc ? AccAddMiddle_NEON : AccAddMiddle_C;
  f.slide = acc ? AccSlideMiddle_NEON : AccSlideMiddle_C;
  f.emit = VlSimd_Pick(VL_K_IMGPRIM_BOX_EMIT, EmitRow_C, EmitRow_NEON);
  return f;
}

inline u32 Reciprocal(i32 radius) {
  const i64 side = 2 * static_cast<i64>(radius) + 1;
  return static_cast<u32>(0x400000LL / (side * side));
}

}  // namespace

extern "C" {

void ImgPrim_BoxAccAddRow(u32* acc, const u8* row, i32 width, i32 radius) {
  AddRow(acc, row, width, radius, VlSimd_Pick<AccMiddleFn>(VL_K_IMGPRIM_BOX_ACC, AccAddMiddle_C, AccAddMiddle_NEON));
}

void ImgPrim_BoxAccSlideRow(u32* acc, const u8* entering, const u8* leaving, i32 width, i32 radius) {
  SlideRow(acc, entering, leaving, width, radius,
           VlSimd_Pick<AccMiddleFn>(VL_K_IMGPRIM_BOX_ACC, AccSlideMiddle_C, AccSlideMiddle_NEON));
}

void ImgPrim_BoxAccEmitRow(u8* dstRow, const u32* acc, i32 width, i32 radius, i32 recip) {
  VlSimd_Pick(VL_K_IMGPRIM_BOX_EMIT, EmitRow_C, EmitRow_NEON)(dstRow, acc, width, radius, static_cast<u32>(recip));
}

void ImgPrim_BoxBlurStrip(const u8* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch,
                          i32 firstRow, i32 endRow, i32 radius, u32* scratch) {
  if (firstRow >= endRow) return;
  const BoxRowFns fn = PickRowFns();
  const u32 recip = Reciprocal(radius);
  std::memset(scratch, 0, ScratchEntries(width, radius) * sizeof(u32));
  auto row = [&](i32 y) { return src + static_cast<ptrdiff_t>(ClampRow(y, height)) * srcPitch; };

  for (i32 d = -radius; d <= radius; ++d) AddRow(scratch, row(firstRow + d), width, radius, fn.add);
  fn.emit(dst + static_cast<ptrdiff_t>(firstRow) * dstPitch, scratch, width, radius, recip);
  for (i32 y = firstRow + 1; y < endRow; ++y) {
    const u8* entering = row(y + radius);
    const u8* leaving = row(y - radius - 1);
    // Near the top and bottom edges both are the replicated edge row.
    if (entering != leaving) SlideRow(scratch, entering, leaving, width, radius, fn.slide);
    fn.emit(dst + static_cast<ptrdiff_t>(y) * dstPitch, scratch, width, radius, recip);
  }
}

void ImgPrim_BoxBlurStripTask(void* args) {
  const BoxBlurStripArgs* a = static_cast<const BoxBlurStripArgs*>(args);
  ImgPrim_BoxBlurStrip(a->source, a->width, a->height, a->sourcePitch, a->destination, a->destinationPitch,
                       a->firstRow, a->endRow, a->radius, a->scratch);
}

i32 ImgPrim_BoxBlurU8(WorkerPool* pool, const u8* src, u8* dst, i32 width, i32 height, i32 srcPitch,
                      i32 dstPitch, i32 radius) {
  if (!src || !dst) return IMGPRIM_ERR_NULL;
  if (radius > width) radius = (width - 1) | 1;
  if (width < 1 || height < 1 || radius < 0) return IMGPRIM_ERR_UNSUPPORTED;
  const size_t entries = ScratchEntries(width, radius);

  if (!pool) {
    u32* scratch = static_cast<u32*>(MMemAlloc(0, entries * sizeof(u32)));
    if (!scratch) return IMGPRIM_ERR_NOMEM;
    ImgPrim_BoxBlurStrip(src, width, height, srcPitch, dst, dstPitch, 0, height, radius, scratch);
    MMemFree(0, scratch);
    return IMGPRIM_OK;
  }

  // One scratch row per strip, each starting on its own cache line.
  const size_t rowBytes = (entries * sizeof(u32) + 63) & ~static_cast<size_t>(63);
  u8* block = static_cast<u8*>(MMemAlloc(0, rowBytes * IMGPRIM_BOXBLUR_STRIPS + 64));
  if (!block) return IMGPRIM_ERR_NOMEM;
  u8* rows = block + (64 - reinterpret_cast<uintptr_t>(block) % 64) % 64;
  BoxBlurStripArgs proto;
  proto.width = width;
  proto.height = height;
  proto.source = src;
  proto.sourcePitch = srcPitch;
  proto.destination = dst;
  proto.destinationPitch = dstPitch;
  proto.firstRow = 0;
  proto.endRow = 0;
  proto.radius = radius;
  proto.scratch = nullptr;
  // A refused post runs its strip here; only accepted ids are waited for.
  VlBand_RunRows(pool, ImgPrim_BoxBlurStripTask, proto, height, IMGPRIM_BOXBLUR_STRIPS, false,
                 [rows, rowBytes](BoxBlurStripArgs& a, VlRowBand band, i32 k) {
                   a.firstRow = band.first;
                   a.endRow = band.end;
                   a.scratch = reinterpret_cast<u32*>(rows + rowBytes * static_cast<size_t>(k));
                 });
  MMemFree(0, block);
  return IMGPRIM_OK;
}

}  // extern "C"
