/*
 * Shrinks image planes by 2 or 4 and enlarges them by 2, one row at a time, with scalar and NEON
 * forms of the same arithmetic. A reduction goes from its public entry through RunReduce, which
 * looks up the kind in kReduce, picks one row function and hands bands of destination rows to
 * ReduceTaskFn. The enlargements band the source rows instead; a band may read one source row past
 * its range, yet writes output rows of its own. The 8-bit enlargement also cuts a caller's scratch
 * buffer into two rows per band. FinishOddSizes has to run last, since it copies finished pixels.
 */
#include "refocus/kernels/imgop_sample.h"

#include <simde/arm/neon.h>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

// The values index kReduce, so this order and the order of that table must stay the same; a kind
// inserted in one alone would run another kind's kernel.
enum SampleKind { kDown4x4, kDown4xCentre, kDown2x, kDown2xUv, kDown2xS16 };

// One destination row of a reduction from the block of source rows that
// starts at b (pitch p bytes): the scalar rule, and its vector twin, which
// leaves the columns after its last full step to the scalar rule.
using ReduceRowFn = void (*)(const u8* b, i64 p, u8* d, i32 n);

void Down4x4_C(const u8* b, i64 p, u8* d, i32 n) { ImgOp_DownScale4x4Row_C(b, p, d, n); }
void Down4x4_NEON(const u8* b, i64 p, u8* d, i32 n) {
  // The result k is the number of outputs written. With n = 20 it is 16, and the scalar rule goes
  // on at source byte 64 and output 16 for the last 4.
  const i32 k = ImgOp_DownScale4x4Row_NEON(b, p, d, n);
  ImgOp_DownScale4x4Row_C(b + 4 * k, p, d + k, n - k);
}
// The block of four rows starts at b, so its two middle rows lie one and two pitches further on;
// rows 0 and 3 are not read.
void Down4xCentre_C(const u8* b, i64 p, u8* d, i32 n) { ImgOp_DownScale4xCentreRow_C(b + p, b + 2 * p, d, n); }
void Down4xCentre_NEON(const u8* b, i64 p, u8* d, i32 n) {
  const u8* s1 = b + p;
  const u8* s2 = s1 + p;
  const i32 k = ImgOp_DownScale4xCentreRow_NEON(s1, s2, d, n);
  // k counts output pixels of two bytes, and one output spans four source pixels, hence 8 source
  // bytes and 2 destination bytes per unit of k.
  ImgOp_DownScale4xCentreRow_C(s1 + 8 * k, s2 + 8 * k, d + 2 * k, n - k);
}
void Down2x_C(const u8* b, i64 p, u8* d, i32 n) { ImgOp_DownScale2xRow_C(b, b + p, d, n); }
void Down2x_NEON(const u8* b, i64 p, u8* d, i32 n) {
  const i32 k = ImgOp_DownScale2xRow_NEON(b, b + p, d, n);
  ImgOp_DownScale2xRow_C(b + 2 * k, b + p + 2 * k, d + k, n - k);
}
void Down2xUv_C(const u8* b, i64 p, u8* d, i32 n) { ImgOp_DownScale2xUvRow_C(b, b + p, d, n); }
void Down2xUv_NEON(const u8* b, i64 p, u8* d, i32 n) {
  const i32 k = ImgOp_DownScale2xUvRow_NEON(b, b + p, d, n);
  ImgOp_DownScale2xUvRow_C(b + 4 * k, b + p + 4 * k, d + 2 * k, n - k);
}
// p is in bytes, so it is added while b is still a byte pointer; added after the cast it would
// step twice as far. n counts int16 outputs.
void Down2xS16_C(const u8* b, i64 p, u8* d, i32 n) {
  ImgOp_DownScale2xS16Row_C(reinterpret_cast<const i16*>(b), reinterpret_cast<const i16*>(b + p),
                            reinterpret_cast<i16*>(d), n);
}
void Down2xS16_NEON(const u8* b, i64 p, u8* d, i32 n) {
  const i16* s0 = reinterpret_cast<const i16*>(b);
  const i16* s1 = reinterpret_cast<const i16*>(b + p);
  i16* o = reinterpret_cast<i16*>(d);
  const i32 k = ImgOp_DownScale2xS16Row_NEON(s0, s1, o, n);
  ImgOp_DownScale2xS16Row_C(s0 + 2 * k, s1 + 2 * k, o + k, n - k);
}

// Each kind's kernel, source rows per destination row and twins. On x86,
// where the NEON code runs through SIMDe, most kinds take their scalar rows
// (the compiler vectorises them better than SIMDe's structure loads
// emulate); the kernel table's lines record which.
struct ReduceKind {
  VlKernelId id;
  // RunReduce multiplies this by the source pitch to get the stride from block to block.
  i32 rowStep;
  ReduceRowFn c, neon;
};
constexpr ReduceKind kReduce[] = {{VL_K_IMGOP_DOWN4X4, 4, Down4x4_C, Down4x4_NEON},
                                  {VL_K_IMGOP_DOWN4X_CENTRE, 4, Down4xCentre_C, Down4xCentre_NEON},
                                  {VL_K_IMGOP_DOWN2X, 2, Down2x_C, Down2x_NEON},
                                  {VL_K_IMGOP_DOWN2X_UV, 2, Down2xUv_C, Down2xUv_NEON},
                                  {VL_K_IMGOP_DOWN2X_S16, 2, Down2xS16_C, Down2xS16_NEON}};

// Argument record of one reduction stripe over destination rows.
struct ReduceTask {
  VlRowBand rows;
  i32 band;
  const u8* pu8Src;
  i64 iSrcPitch;  // bytes
  i64 iBlockPitch;  // bytes between the source blocks of two destination rows
  u8* pu8Dst;
  i64 iDstPitch;  // bytes
  i32 iDstW;
  ReduceRowFn row;  // the call's twin
};

void ReduceTaskFn(void* arg) {
  const ReduceTask& t = *static_cast<const ReduceTask*>(arg);
  // y is a row of the whole plane, not of the band, so addresses start from the plane's origin.
  // With a 1920-byte pitch and four rows per block, y = 3 reads from byte 23040.
  for (i32 y = t.rows.first; y < t.rows.end; ++y)
    t.row(t.pu8Src + t.iBlockPitch * y, t.iSrcPitch, t.pu8Dst + t.iDstPitch * y, t.iDstW);
}

void RunReduce(WorkerPool* pool, i32 nTasks, SampleKind kind, const u8* src, i64 srcPitch, u8* dst, i64 dstPitch,
               i32 dstW, i32 dstH) {
  // Without a pool nTasks is ignored and one band runs. With a pool, a band count below 1 ends the
  // call before anything is written, as an empty destination does.
  const i32 m = pool ? VlBand_Count(nTasks) : 1;
  if (m < 1 || dstW < 1 || dstH < 1) return;
  const ReduceKind& k = kReduce[kind];
  const ReduceRowFn row = VlSimd_Pick(k.id, k.c, k.neon);
  const ReduceTask proto{{}, 0, src, srcPitch, srcPitch * k.rowStep, dst, dstPitch, dstW, row};
  VlBand_RunRows(pool, ReduceTaskFn, proto, dstH, m);
}

// ---- 2x enlargement of 8-bit planes ----

// Expands source row s of W pixels into 2W values scaled by 4, from pair k0 on.
void ExpandRow_C(const u8* __restrict s, i32 W, u16* __restrict h, i32 k0) {
  // Output 0 has no left neighbour, so its pixel takes the whole weight of 4. A nonzero k0 means
  // the vector twin has already stored it.
  if (k0 == 0) h[0] = static_cast<u16>(4 * s[0]);
  for (i32 k = k0; k < W - 1; ++k) {
    // Pair k holds the two outputs between source pixels k and k + 1. For s = {10, 20} the row
    // becomes 40, 50, 70, 80, which is 10, 12.5, 17.5 and 20 times four; the division waits for
    // the vertical step, so rounding happens once.
    h[2 * k + 1] = static_cast<u16>(3 * s[k] + s[k + 1]);
    h[2 * k + 2] = static_cast<u16>(s[k] + 3 * s[k + 1]);
  }
  h[2 * W - 1] = static_cast<u16>(4 * s[W - 1]);
}

i32 ExpandRow_NEON(const u8* s, i32 W, u16* h) {
  if (W < 1) return 0;
  h[0] = static_cast<u16>(4 * s[0]);
  i32 k = 0;
  // Strictly less, because the second load reads s[k + 8], which must still be a pixel of the row.
  // W = 17 gives two steps and k = 16, W = 16 one step and k = 8.
  for (; k + 8 < W; k += 8) {
    const simde_uint16x8_t a = simde_vmovl_u8(simde_vld1_u8(s + k));
    const simde_uint16x8_t b = simde_vmovl_u8(simde_vld1_u8(s + k + 1));
    simde_uint16x8x2_t o;
    o.val[0] = simde_vmlaq_n_u16(b, a, 3);
    o.val[1] = simde_vmlaq_n_u16(a, b, 3);
    // The interleaving store alternates the 3:1 and 1:3 values over h[2k + 1] to h[2k + 16]; the
    // odd start leaves h[0] to the edge.
    simde_vst2q_u16(h + 2 * k + 1, o);
  }
  return k;
}


// Edge row straight from one expanded row: (h + 2) >> 2.
void EdgeRow_C(const u16* __restrict h, u8* __restrict d, i32 n) {
  // Takes off the horizontal factor of 4 alone, since the first and last output rows have no
  // vertical mix: 50 becomes 52 >> 2 = 13.
  for (i32 x = 0; x < n; ++x) d[x] = static_cast<u8>((h[x] + 2u) >> 2);
}
i32 EdgeRow_NEON(const u16* h, u8* d, i32 n) {
  i32 x = 0;
  for (; x + 8 <= n; x += 8) simde_vst1_u8(d + x, simde_vrshrn_n_u16(simde_vld1q_u16(h + x), 2));
  return x;
}

// The two output rows between expanded rows a and b.
void InnerRows_C(const u16* __restrict a, const u16* __restrict b, u8* __restrict d1, u8* __restrict d2,
                 i32 n) {
  for (i32 x = 0; x < n; ++x) {
    // Both factors of 4 come off together, hence the shift by 4 and the rounding term 8. With a =
    // 40 and b = 80 (pixels 10 and 20) the rows get 208 >> 4 = 13 and 288 >> 4 = 18.
    d1[x] = static_cast<u8>((3u * a[x] + b[x] + 8u) >> 4);
    d2[x] = static_cast<u8>((a[x] + 3u * b[x] + 8u) >> 4);
  }
}
i32 InnerRows_NEON(const u16* a, const u16* b, u8* d1, u8* d2, i32 n) {
  i32 x = 0;
  for (; x + 8 <= n; x += 8) {
    const simde_uint16x8_t va = simde_vld1q_u16(a + x), vb = simde_vld1q_u16(b + x);
    // The largest sum is 4 * 1020 = 4080, so 16-bit lanes are wide enough.
    simde_vst1_u8(d1 + x, simde_vrshrn_n_u16(simde_vmlaq_n_u16(vb, va, 3), 4));
    simde_vst1_u8(d2 + x, simde_vrshrn_n_u16(simde_vmlaq_n_u16(va, vb, 3), 4));
  }
  return x;
}

// The rows of a 2x enlargement, the scalar rules and their vector twins
// (which leave what follows their last full step to the scalar rules).
struct UpRows {
  void (*expand)(const u8* s, i32 W, u16* h);
  void (*edge)(const u16* h, u8* d, i32 n);
  void (*inner)(const u16* a, const u16* b, u8* d1, u8* d2, i32 n);
};
void Expand_C(const u8* s, i32 W, u16* h) { ExpandRow_C(s, W, h, 0); }
// The inner call runs first, as its result is the argument k0: the vector part stores the left
// pairs and the scalar rule continues from the pair index it returns.
void Expand_NEON(const u8* s, i32 W, u16* h) { ExpandRow_C(s, W, h, ExpandRow_NEON(s, W, h)); }
void Edge_NEON(const u16* h, u8* d, i32 n) {
  const i32 k = EdgeRow_NEON(h, d, n);
  // The pointers can be moved on here because an output depends on the entry at its own index
  // alone. ExpandRow_C takes an index instead, to tell whether the left edge is still due.
  EdgeRow_C(h + k, d + k, n - k);
}
void Inner_NEON(const u16* a, const u16* b, u8* d1, u8* d2, i32 n) {
  const i32 k = InnerRows_NEON(a, b, d1, d2, n);
  InnerRows_C(a + k, b + k, d1 + k, d2 + k, n - k);
}
constexpr UpRows kUpRows_C = {Expand_C, EdgeRow_C, InnerRows_C};
constexpr UpRows kUpRows_NEON = {Expand_NEON, Edge_NEON, Inner_NEON};

struct UpTask {
  VlRowBand rows;
  i32 band;  // selects the band's two scratch rows
  const u8* pu8Src;
  i32 iSrcW;
  i32 iSrcH;
  i64 iSrcPitch;
  u8* pu8Dst;
  i32 iDstW;
  i64 iDstPitch;
  // Shared by the bands: band b owns the 2 * iDstW entries from 2 * b * iDstW on, so two bands
  // with the same index would overwrite each other's rows.
  u16* pu16Scratch;
  const UpRows* ops;  // the call's twins
};

void UpScale2xTaskFn(void* arg) {
  const UpTask& t = *static_cast<const UpTask*>(arg);
  // Band 3 of a 100-wide destination takes scratch from entry 600. The table pointer is turned
  // back into a bool by its address, so ops must point at one of the two tables above and not at a
  // copy.
  ImgOp_UpScale2xRows(t.pu8Src, t.iSrcW, t.iSrcH, t.iSrcPitch, t.pu8Dst, t.iDstPitch, t.rows.first, t.rows.end,
                      t.pu16Scratch + static_cast<i64>(2) * t.band * t.iDstW, t.iDstW, t.ops == &kUpRows_NEON);
}

// Odd destination sizes: repeat the last pixel of each row, then the last row.
// The row copy moves the row's pixels only, so nothing past the image is
// written.
void FinishOddSizes(u8* dst, i32 srcW, i32 srcH, i32 dstW, i32 dstH, i64 dstPitch, i32 bpp) {
  const i32 rows = 2 * srcH;
  // Columns come first, over the 2 * srcH rows already made, so that the row copy below carries
  // the added pixel along. An even width or height skips its step.
  if (dstW == 2 * srcW + 1) {
    for (i32 y = 0; y < rows; ++y) {
      u8* d = dst + dstPitch * y + static_cast<i64>(dstW - 1) * bpp;
      for (i32 c = 0; c < bpp; ++c) d[c] = d[c - bpp];
    }
  }
  if (dstH == rows + 1)
    MMemCpy(dst + dstPitch * (dstH - 1), dst + dstPitch * (dstH - 2), static_cast<size_t>(dstW) * bpp);
}

// ---- 2x enlargement of two-channel planes ----

inline u8 Avg2(u32 a, u32 b) { return static_cast<u8>((a + b + 1) >> 1); }
// One rounding over the whole sum, which differs from averaging two averages: 0, 0, 0, 1 give 0
// here, but Avg2(0, Avg2(0, 1)) gives 1.
inline u8 Avg4(u32 a, u32 b, u32 c, u32 d) { return static_cast<u8>((a + b + c + d + 2) >> 2); }

// Even output row of source row s (W pixels), from pixel k0 on.
void MidRow_C(const u8* __restrict s, u8* __restrict d, i32 W, i32 k0) {
  // Stops before the last pixel, which has no right neighbour to average with; the line after the
  // loop doubles it instead.
  for (i32 k = k0; k < W - 1; ++k)
    for (i32 c = 0; c < 2; ++c) {
      d[4 * k + c] = s[2 * k + c];
      d[4 * k + 2 + c] = Avg2(s[2 * k + c], s[2 * k + 2 + c]);
    }
  // For W = 3 the pixel at source bytes 4 and 5 fills output bytes 8 to 11.
  for (i32 c = 0; c < 2; ++c) d[4 * W - 4 + c] = d[4 * W - 2 + c] = s[2 * W - 2 + c];
}

// Odd output row between source rows s and t, from pixel k0 on.
void MidRowBetween_C(const u8* __restrict s, const u8* __restrict t, u8* __restrict d, i32 W, i32 k0) {
  for (i32 k = k0; k < W - 1; ++k)
    for (i32 c = 0; c < 2; ++c) {
      d[4 * k + c] = Avg2(s[2 * k + c], t[2 * k + c]);
      d[4 * k + 2 + c] = Avg4(s[2 * k + c], s[2 * k + 2 + c], t[2 * k + c], t[2 * k + 2 + c]);
    }
  // Without a right neighbour the mean of four shrinks to the mean of the two rows, and both
  // output pixels take it.
  for (i32 c = 0; c < 2; ++c) d[4 * W - 4 + c] = d[4 * W - 2 + c] = Avg2(s[2 * W - 2 + c], t[2 * W - 2 + c]);
}

// Interleaves 8 pixels of p with 8 pixels of q: p0 q0 p1 q1 ... (32 bytes).
inline void StorePixelsZipped(u8* d, simde_uint8x16_t p, simde_uint8x16_t q) {
  // Zipping 16-bit lanes keeps the two channel bytes of a pixel together; a byte zip would mix the
  // channels.
  const simde_uint16x8x2_t z = simde_vzipq_u16(simde_vreinterpretq_u16_u8(p), simde_vreinterpretq_u16_u8(q));
  simde_vst1q_u8(d, simde_vreinterpretq_u8_u16(z.val[0]));
  simde_vst1q_u8(d + 16, simde_vreinterpretq_u8_u16(z.val[1]));
}

i32 MidRow_NEON(const u8* s, u8* d, i32 W) {
  i32 k = 0;
  // The load at pixel k + 1 reaches pixel k + 8, so that index has to be below W. The last pixel
  // is thus left to MidRow_C even when W is a multiple of 8.
  for (; k + 8 < W; k += 8) {
    const simde_uint8x16_t a = simde_vld1q_u8(s + 2 * k), a1 = simde_vld1q_u8(s + 2 * k + 2);
    StorePixelsZipped(d + 4 * k, a, simde_vrhaddq_u8(a, a1));
  }
  return k;
}

i32 MidRowBetween_NEON(const u8* s, const u8* t, u8* d, i32 W) {
  i32 k = 0;
  for (; k + 8 < W; k += 8) {
    const simde_uint8x16_t a = simde_vld1q_u8(s + 2 * k), a1 = simde_vld1q_u8(s + 2 * k + 2);
    const simde_uint8x16_t b = simde_vld1q_u8(t + 2 * k), b1 = simde_vld1q_u8(t + 2 * k + 2);
    // The mean of four is summed in 16 bits and rounded once to match Avg4; chaining two rounding
    // averages would not match.
    const simde_uint16x8_t lo = simde_vaddq_u16(simde_vaddl_u8(simde_vget_low_u8(a), simde_vget_low_u8(a1)),
                                                simde_vaddl_u8(simde_vget_low_u8(b), simde_vget_low_u8(b1)));
    const simde_uint16x8_t hi = simde_vaddq_u16(simde_vaddl_u8(simde_vget_high_u8(a), simde_vget_high_u8(a1)),
                                                simde_vaddl_u8(simde_vget_high_u8(b), simde_vget_high_u8(b1)));
    const simde_uint8x16_t q = simde_vcombine_u8(simde_vrshrn_n_u16(lo, 2), simde_vrshrn_n_u16(hi, 2));
    StorePixelsZipped(d + 4 * k, simde_vrhaddq_u8(a, b), q);
  }
  return k;
}

// The rows of a two-channel 2x enlargement: even rows from one source row,
// odd rows between two, the scalar rules and their vector twins.
struct MidRows {
  void (*even)(const u8* s, u8* d, i32 W);
  void (*odd)(const u8* s, const u8* t, u8* d, i32 W);
};
void MidEven_C(const u8* s, u8* d, i32 W) { MidRow_C(s, d, W, 0); }
void MidEven_NEON(const u8* s, u8* d, i32 W) { MidRow_C(s, d, W, MidRow_NEON(s, d, W)); }
void MidOdd_C(const u8* s, const u8* t, u8* d, i32 W) { MidRowBetween_C(s, t, d, W, 0); }
void MidOdd_NEON(const u8* s, const u8* t, u8* d, i32 W) {
  MidRowBetween_C(s, t, d, W, MidRowBetween_NEON(s, t, d, W));
}
constexpr MidRows kMidRows_C = {MidEven_C, MidOdd_C};
constexpr MidRows kMidRows_NEON = {MidEven_NEON, MidOdd_NEON};

struct MidTask {
  VlRowBand rows;
  i32 band;
  const u8* pu8Src;
  i32 iSrcW;
  i32 iSrcH;
  i64 iSrcPitch;
  u8* pu8Dst;
  i64 iDstPitch;
  const MidRows* ops;  // the call's twins
};

void UpScale2xMidRowsOf(const u8* src, i32 W, i32 srcH, i64 srcPitch, u8* dst, i64 dstPitch, i32 first, i32 end,
                        const MidRows& ops) {
  // Source row r makes output rows 2r and 2r + 1, so bands [0, 4) and [4, 8) write rows 0 to 7 and
  // 8 to 15.
  for (i32 r = first; r < end; ++r) {
    const u8* s = src + srcPitch * r;
    u8* d0 = dst + dstPitch * (2 * r);
    u8* d1 = d0 + dstPitch;
    ops.even(s, d0, W);
    // Tested against the plane's height, not the band's end: the last row of an inner band still
    // blends with the first row of the next band. The plane's last row has none below it, so its
    // output row of 4 * W bytes is copied.
    if (r == srcH - 1)
      MMemCpy(d1, d0, static_cast<size_t>(4) * W);
    else
      ops.odd(s, s + srcPitch, d1, W);
  }
}

// Placed on a 64-byte boundary: its row loops run 4 % slower when the linker
// happens to start it mid-line (measured).
__attribute__((aligned(64))) void UpScale2xMidTaskFn(void* arg) {
  const MidTask& t = *static_cast<const MidTask*>(arg);
  UpScale2xMidRowsOf(t.pu8Src, t.iSrcW, t.iSrcH, t.iSrcPitch, t.pu8Dst, t.iDstPitch, t.rows.first, t.rows.end,
                     *t.ops);
}

}  // namespace

void ImgOp_UpScale2xMidRows(const u8* src, i32 srcW, i32 srcH, i64 srcPitch, u8* dst, i64 dstPitch, i32 first,
                            i32 end, bool neon) {
  UpScale2xMidRowsOf(src, srcW, srcH, srcPitch, dst, dstPitch, first, end, neon ? kMidRows_NEON : kMidRows_C);
}

void ImgOp_UpScale2xRows(const u8* src, i32 srcW, i32 srcH, i64 srcPitch, u8* dst, i64 dstPitch, i32 first,
                         i32 end, u16* rows, i32 rowLen, bool neon) {
  // An empty range must leave here, since the code below expands row first, which may then lie
  // past the plane.
  if (first >= end) return;
  const UpRows& ops = neon ? kUpRows_NEON : kUpRows_C;
  const i32 W = srcW, n = 2 * W;
  u16* la = rows;
  u16* lb = rows + rowLen;
  ops.expand(src + srcPitch * first, W, la);
  if (first == 0) ops.edge(la, dst, n);
  // The plane's last source row has none below it, so its loop step is dropped and the edge call
  // after the loop covers it. For srcH = 4 in one band the loop makes rows 1 to 6 and the edge
  // calls rows 0 and 7.
  const i32 e = end == srcH ? srcH - 1 : end;
  for (i32 r = first; r < e; ++r) {
    // In a band that ends inside the plane the last step reads row end, which the next band
    // expands again for itself as its first row.
    ops.expand(src + srcPitch * (r + 1), W, lb);
    u8* d1 = dst + dstPitch * (2 * r + 1);
    ops.inner(la, lb, d1, d1 + dstPitch, n);
    // Swapping the pointers makes the lower row the next upper one, so a row is expanded once per
    // band instead of twice.
    u16* tmp = la;
    la = lb;
    lb = tmp;
  }
  // After the last swap la holds source row srcH - 1. If the loop made no step it still holds row
  // first, which is then that same row.
  if (end == srcH) ops.edge(la, dst + dstPitch * (2 * srcH - 1), n);
}

void ImgOp_DownScale4x4(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  if (!src || !dst) return;
  // step[0] is the row pitch in bytes. The destination's size alone sets the amount of work.
  RunReduce(pool, nTasks, kDown4x4, src->data, static_cast<i64>(src->step[0]), dst->data,
            static_cast<i64>(dst->step[0]), dst->cols, dst->rows);
}

void ImgOp_DownScale4xCentre(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  if (!src || !dst) return;
  // cols counts two-channel pixels, the unit the row function expects for n; a byte count would
  // run twice as far.
  RunReduce(pool, nTasks, kDown4xCentre, src->data, static_cast<i64>(src->step[0]), dst->data,
            static_cast<i64>(dst->step[0]), dst->cols, dst->rows);
}

void ImgOp_DownScale2xUv(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst) {
  if (!src || !dst) return;
  RunReduce(pool, nTasks, kDown2xUv, src->data, static_cast<i64>(src->step[0]), dst->data,
            static_cast<i64>(dst->step[0]), dst->cols, dst->rows);
}

void ImgOp_DownScale2x(WorkerPool* pool, i32 nTasks, const u8* src, i32 /*srcW*/, i32 /*srcH*/, i32 srcPitch,
                       u8* dst, i32 dstW, i32 dstH, i32 dstPitch) {
  if (!src || !dst) return;
  RunReduce(pool, nTasks, kDown2x, src, srcPitch, dst, dstPitch, dstW, dstH);
}

void ImgOp_DownScale2xS16(WorkerPool* pool, i32 nTasks, const i16* src, i32 /*srcW*/, i32 /*srcH*/, i32 srcPitch,
                          i16* dst, i32 dstW, i32 dstH, i32 dstPitch) {
  if (!src || !dst) return;
  // RunReduce works in bytes, so pitches in elements are doubled, after widening to i64 so that
  // the product cannot overflow 32 bits.
  RunReduce(pool, nTasks, kDown2xS16, reinterpret_cast<const u8*>(src), static_cast<i64>(srcPitch) * 2,
            reinterpret_cast<u8*>(dst), static_cast<i64>(dstPitch) * 2, dstW, dstH);
}

void ImgOp_UpScale2x(WorkerPool* pool, i32 nTasks, const u8* src, i32 srcW, i32 srcH, i32 srcPitch, u8* dst,
                     i32 dstW, i32 dstH, i32 dstPitch, u16* scratch) {
  // An empty source returns here as well, since the expansion reads s[0] and s[srcW - 1] of a row.
  if (!src || !dst || !scratch || srcW < 1 || srcH < 1) return;
  const i32 m = pool ? VlBand_Count(nTasks) : 1;
  if (m < 1) return;
  // Bands of source rows of even height: each band's output row pairs meet
  // the next band's without a gap.
  const UpRows* ops = VlSimd_Pick(VL_K_IMGOP_UP2X, &kUpRows_C, &kUpRows_NEON);
  const UpTask proto{{}, 0, src, srcW, srcH, srcPitch, dst, dstW, dstPitch, scratch, ops};
  VlBand_RunRows(pool, UpScale2xTaskFn, proto, srcH, m, true);
  // Runs once on the calling thread after the bands, because it repeats pixels they produce.
  FinishOddSizes(dst, srcW, srcH, dstW, dstH, dstPitch, 1);
}

i32 ImgOp_UpScale2xMid(WorkerPool* pool, i32 /*nTasks*/, const u8* src, i32 srcW, i32 srcH, i32 srcPitch,
                       u8* dst, i32 dstW, i32 dstH, i32 dstPitch) {
  if (!src || !dst || srcW < 1 || srcH < 1) return VL_OK;
  // The full range {0, srcH} serves the call without a pool as it stands; the pooled path replaces
  // it in its copies.
  MidTask proto{{0, srcH}, 0,   src, srcW, srcH, srcPitch, dst, dstPitch,
                VlSimd_Pick(VL_K_IMGOP_UP2X_MID, &kMidRows_C, &kMidRows_NEON)};
  if (!pool) {
    UpScale2xMidTaskFn(&proto);
  } else {
    // Four bands of even height (srcH / 4 rounded down to even, which is
    // 2 * (srcH / 8)), the records in one heap block.
    constexpr i32 kBands = 4;
    MidTask* recs = static_cast<MidTask*>(MMemAlloc(0, kBands * sizeof(MidTask)));
    if (!recs) return VL_NO_MEMORY;
    for (i32 i = 0; i < kBands; ++i) {
      // With srcH = 20 the quarter 5 is rounded down to 4. Below 8 rows it is 0, and an empty band
      // does nothing, as its row loop does not start.
      const VlRowBand b = VlBand_Rows(srcH, kBands, i, true);
      // The whole record is copied before its band and range are set; the other order would
      // overwrite them with the values in proto.
      recs[i] = proto;
      recs[i].band = i;
      recs[i].rows = b;
    }
    VlBand_Run(pool, UpScale2xMidTaskFn, recs, kBands);
    // The bands read their records from this block, so it may be freed only once the run is over.
    MMemFree(0, recs);
  }
  FinishOddSizes(dst, srcW, srcH, dstW, dstH, dstPitch, 2);
  return VL_OK;
}

// ---- Reduction rows: scalar ----

void ImgOp_DownScale4x4Row_C(const u8* s, i64 pitch, u8* d, i32 n) {
  for (i32 x = 0; x < n; ++x) {
    u32 sum = 0;
    for (i32 i = 0; i < 4; ++i)
      for (i32 j = 0; j < 4; ++j) sum += s[pitch * i + 4 * x + j];
    // Nearest, ties to even: add 7, plus 1 more when the truncated result is odd.
    d[x] = static_cast<u8>((sum + 7u + ((sum >> 4) & 1u)) >> 4);
  }
}

void ImgOp_DownScale4xCentreRow_C(const u8* s1, const u8* s2, u8* d, i32 n) {
  for (i32 x = 0; x < n; ++x)
    for (i32 c = 0; c < 2; ++c) {
      // A block is 8 bytes and the 2 skips its first pixel; o + 2 is the same channel of the next
      // pixel. For x = 1 and c = 1 the bytes are 11 and 13.
      const i32 o = 8 * x + 2 + c;
      d[2 * x + c] = Avg4(s1[o], s1[o + 2], s2[o], s2[o + 2]);
    }
}

void ImgOp_DownScale2xRow_C(const u8* s0, const u8* s1, u8* d, i32 n) {
  // The restrict copies promise the compiler that the output overlaps neither source row, so
  // callers must not reduce a row in place.
  const u8* __restrict a = s0;
  const u8* __restrict b = s1;
  u8* __restrict o = d;
  for (i32 x = 0; x < n; ++x) o[x] = Avg4(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
}

void ImgOp_DownScale2xUvRow_C(const u8* s0, const u8* s1, u8* d, i32 n) {
  const u8* __restrict a = s0;
  const u8* __restrict b = s1;
  u8* __restrict o = d;
  for (i32 x = 0; x < n; ++x) {
    o[2 * x] = Avg4(a[4 * x], a[4 * x + 2], b[4 * x], b[4 * x + 2]);
    o[2 * x + 1] = Avg4(a[4 * x + 1], a[4 * x + 3], b[4 * x + 1], b[4 * x + 3]);
  }
}

void ImgOp_DownScale2xS16Row_C(const i16* s0, const i16* s1, i16* d, i32 n) {
  const i16* __restrict a = s0;
  const i16* __restrict b = s1;
  i16* __restrict o = d;
  for (i32 x = 0; x < n; ++x) {
    const i32 sum = a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
    // The shift rounds down, so halves go towards plus infinity: a sum of 6 gives 2, a sum of -6
    // gives -1.
    o[x] = static_cast<i16>((sum + 2) >> 2);
  }
}

// ---- Reduction rows: NEON ----

i32 ImgOp_DownScale4x4Row_NEON(const u8* s, i64 pitch, u8* d, i32 n) {
  const simde_uint16x8_t k31 = simde_vdupq_n_u16(31), k8 = simde_vdupq_n_u16(8);
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    simde_uint16x8_t lo = simde_vdupq_n_u16(0), hi = simde_vdupq_n_u16(0);
    for (i32 i = 0; i < 4; ++i) {
      // The four-way load puts byte j of block l in lane l of val[j], so adding the four vectors
      // sums one row of 16 blocks at once.
      const simde_uint8x16x4_t v = simde_vld4q_u8(s + pitch * i + 4 * x);
      lo = simde_vaddq_u16(lo, simde_vaddl_u8(simde_vget_low_u8(v.val[0]), simde_vget_low_u8(v.val[1])));
      lo = simde_vaddq_u16(lo, simde_vaddl_u8(simde_vget_low_u8(v.val[2]), simde_vget_low_u8(v.val[3])));
      hi = simde_vaddq_u16(hi, simde_vaddl_u8(simde_vget_high_u8(v.val[0]), simde_vget_high_u8(v.val[1])));
      hi = simde_vaddq_u16(hi, simde_vaddl_u8(simde_vget_high_u8(v.val[2]), simde_vget_high_u8(v.val[3])));
    }
    // Round half up, then step back on the halves whose lower neighbour is even
    // (sum mod 32 = 8), which gives ties to even.
    const simde_uint8x16_t up = simde_vcombine_u8(simde_vrshrn_n_u16(lo, 4), simde_vrshrn_n_u16(hi, 4));
    // A sum of 40 rounds up to 3, and 40 mod 32 = 8 marks it, so it drops to 2; a sum of 24 rounds
    // up to 2 and is not marked. A marked sum is at least 8, so up is at least 1 and the step back
    // cannot wrap.
    const simde_uint8x16_t tie = simde_vcombine_u8(simde_vmovn_u16(simde_vceqq_u16(simde_vandq_u16(lo, k31), k8)),
                                                   simde_vmovn_u16(simde_vceqq_u16(simde_vandq_u16(hi, k31), k8)));
    simde_vst1q_u8(d + x, simde_vaddq_u8(up, tie));  // tie lanes hold 0xFF: minus 1
  }
  return x;
}

i32 ImgOp_DownScale4xCentreRow_NEON(const u8* s1, const u8* s2, u8* d, i32 n) {
  i32 x = 0;
  // Pixels 4x + 1 and 4x + 2 of 8 blocks, deinterleaved by four from 32 pixels.
  auto centre = [](const u8* s, simde_uint8x16_t* p1, simde_uint8x16_t* p2) {
    const simde_uint16x8_t q0 = simde_vreinterpretq_u16_u8(simde_vld1q_u8(s));
    const simde_uint16x8_t q1 = simde_vreinterpretq_u16_u8(simde_vld1q_u8(s + 16));
    const simde_uint16x8_t q2 = simde_vreinterpretq_u16_u8(simde_vld1q_u8(s + 32));
    const simde_uint16x8_t q3 = simde_vreinterpretq_u16_u8(simde_vld1q_u8(s + 48));
    // With one pixel per 16-bit lane, the first split parts the even pixels 0, 2, 4 ... (val[0])
    // from the odd ones 1, 3, 5 ... (val[1]).
    const simde_uint16x8x2_t u01 = simde_vuzpq_u16(q0, q1), u23 = simde_vuzpq_u16(q2, q3);
    // The second split parts the even pixels into 0, 4, 8 ... and 2, 6, 10 ..., the odd ones into
    // 1, 5, 9 ... and 3, 7, 11 .... Columns 1 and 2 of the blocks are therefore od.val[0] and
    // ev.val[1].
    const simde_uint16x8x2_t ev = simde_vuzpq_u16(u01.val[0], u23.val[0]);
    const simde_uint16x8x2_t od = simde_vuzpq_u16(u01.val[1], u23.val[1]);
    *p1 = simde_vreinterpretq_u8_u16(od.val[0]);
    *p2 = simde_vreinterpretq_u8_u16(ev.val[1]);
  };
  for (; x + 8 <= n; x += 8) {
    simde_uint8x16_t a1, a2, b1, b2;
    centre(s1 + 8 * x, &a1, &a2);
    centre(s2 + 8 * x, &b1, &b2);
    // Byte lanes still alternate between the channels, so the narrowed result is already
    // interleaved; lo covers outputs 0 to 3, hi 4 to 7.
    const simde_uint16x8_t lo = simde_vaddq_u16(simde_vaddl_u8(simde_vget_low_u8(a1), simde_vget_low_u8(a2)),
                                                simde_vaddl_u8(simde_vget_low_u8(b1), simde_vget_low_u8(b2)));
    const simde_uint16x8_t hi = simde_vaddq_u16(simde_vaddl_u8(simde_vget_high_u8(a1), simde_vget_high_u8(a2)),
                                                simde_vaddl_u8(simde_vget_high_u8(b1), simde_vget_high_u8(b2)));
    simde_vst1q_u8(d + 2 * x, simde_vcombine_u8(simde_vrshrn_n_u16(lo, 2), simde_vrshrn_n_u16(hi, 2)));
  }
  return x;
}

i32 ImgOp_DownScale2xRow_NEON(const u8* s0, const u8* s1, u8* d, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    // The pairwise widening add sums columns 2x and 2x + 1 of the upper row; the accumulate below
    // adds the same pair of the lower row, at most 1020 per lane.
    simde_uint16x8_t lo = simde_vpaddlq_u8(simde_vld1q_u8(s0 + 2 * x));
    simde_uint16x8_t hi = simde_vpaddlq_u8(simde_vld1q_u8(s0 + 2 * x + 16));
    lo = simde_vpadalq_u8(lo, simde_vld1q_u8(s1 + 2 * x));
    hi = simde_vpadalq_u8(hi, simde_vld1q_u8(s1 + 2 * x + 16));
    simde_vst1q_u8(d + x, simde_vcombine_u8(simde_vrshrn_n_u16(lo, 2), simde_vrshrn_n_u16(hi, 2)));
  }
  return x;
}

i32 ImgOp_DownScale2xUvRow_NEON(const u8* s0, const u8* s1, u8* d, i32 n) {
  i32 x = 0;
  for (; x + 16 <= n; x += 16) {
    const simde_uint8x16x4_t a = simde_vld4q_u8(s0 + 4 * x), b = simde_vld4q_u8(s1 + 4 * x);
    simde_uint8x16x2_t o;
    // Vectors c and c + 2 hold the same channel of the left and right pixel, so one pass makes one
    // output channel.
    for (int c = 0; c < 2; ++c) {
      const simde_uint16x8_t lo =
          simde_vaddq_u16(simde_vaddl_u8(simde_vget_low_u8(a.val[c]), simde_vget_low_u8(a.val[c + 2])),
                          simde_vaddl_u8(simde_vget_low_u8(b.val[c]), simde_vget_low_u8(b.val[c + 2])));
      const simde_uint16x8_t hi =
          simde_vaddq_u16(simde_vaddl_u8(simde_vget_high_u8(a.val[c]), simde_vget_high_u8(a.val[c + 2])),
                          simde_vaddl_u8(simde_vget_high_u8(b.val[c]), simde_vget_high_u8(b.val[c + 2])));
      o.val[c] = simde_vcombine_u8(simde_vrshrn_n_u16(lo, 2), simde_vrshrn_n_u16(hi, 2));
    }
    simde_vst2q_u8(d + 2 * x, o);
  }
  return x;
}

i32 ImgOp_DownScale2xS16Row_NEON(const i16* s0, const i16* s1, i16* d, i32 n) {
  i32 x = 0;
  for (; x + 8 <= n; x += 8) {
    // Four int16 values can add up to 131068, so the lanes are 32 bits wide. Their mean is back in
    // int16 range, and the narrowing loses nothing.
    simde_int32x4_t lo = simde_vpaddlq_s16(simde_vld1q_s16(s0 + 2 * x));
    simde_int32x4_t hi = simde_vpaddlq_s16(simde_vld1q_s16(s0 + 2 * x + 8));
    lo = simde_vpadalq_s16(lo, simde_vld1q_s16(s1 + 2 * x));
    hi = simde_vpadalq_s16(hi, simde_vld1q_s16(s1 + 2 * x + 8));
    // Rounding narrow: (sum + 2) >> 2 with an arithmetic shift.
    simde_vst1q_s16(d + x, simde_vcombine_s16(simde_vrshrn_n_s32(lo, 2), simde_vrshrn_n_s32(hi, 2)));
  }
  return x;
}
