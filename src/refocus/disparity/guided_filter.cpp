/*
 * Smooths an image under the control of a guide image by fitting, in each box window, a linear
 * model p = a * I + b, averaging a and b, and applying them to the guide. GuidedFilter_Prepare
 * checks the parameters, carves the working block and stores the guide's box means and inverse
 * covariances; GuidedFilter_Apply then filters any number of inputs of the same size against them.
 * Mode 1 hands both steps to the row-streaming code, while mode 2 computes the coefficients on
 * planes reduced by factor and enlarges their means again. In mode 2 each stage packs its
 * arguments in a struct, and RunBands cuts its rows into bands that call the row kernels. Those
 * stages run one after another and share the object's column sums, product plane and resize table.
 */
#include "refocus/disparity/guided_filter.h"

#include <simde/arm/neon.h>

#include <cmath>
#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"
#include "refocus/disparity/gf_boxmean.h"
#include "refocus/disparity/gf_stream.h"

namespace {

// Pairs (c, d) of n channels in pair order, and the symmetric index map.
constexpr i32 kPairC[6] = {0, 0, 0, 1, 1, 2};
// As the diagonal pairs are (0, 0), (1, 1) and (2, 2), they sit at indices 0, 3 and 5; these are
// the entries that receive eps.
constexpr i32 kPairD[6] = {0, 1, 2, 1, 2, 2};
// Both (c, d) and (d, c) lead to one stored plane, for example [1][2] and [2][1] to plane 4, so a
// full matrix row can be read from six planes.
constexpr i32 kPairIndex[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};

inline i32 PairCount(i32 n) { return n * (n + 1) / 2; }

// ---------------------------------------------------------------------------
// Band runner: every stage cuts the rows of the plane it writes into GF_BANDS
// bands; a null pool runs them in order on the calling thread.

template <class A>
struct BandRec {
  VlRowBand rows;
  i32 band;
  const A* args;
};

// Turns the untyped task argument back into the stage's record. Body is a template argument, so
// each stage gets its own task function. Empty bands are dropped here and the bodies can rely on
// first < end.
template <class A, void (*Body)(const A&, i32, i32, i32)>
void BandTask(void* p) {
  const BandRec<A>* r = static_cast<const BandRec<A>*>(p);
  if (r->rows.first < r->rows.end) Body(*r->args, r->rows.first, r->rows.end, r->band);
}

template <class A, void (*Body)(const A&, i32, i32, i32)>
void RunBands(WorkerPool* pool, const A& args, i32 rows) {
  // The record passed in carries just the argument pointer; rows and band must be set per band
  // before BandTask reads them. args lives in the calling stage's frame, so the bands have to be
  // finished when this returns.
  VlBand_RunRows(pool, &BandTask<A, Body>, BandRec<A>{{}, 0, &args}, rows, GF_BANDS);
}

// ---------------------------------------------------------------------------
// Stage arguments and bodies.

struct SplitArgs {
  const u8* src;
  i32 pitch;
  i32 channels;
  i32 width;
  u8* planes[3];
};

// Source rows are found by the frame's pitch, while the planes are packed at exactly width bytes
// per row. The later stages count on that packing when they treat a band as one long run of
// pixels.
void SplitBody(const SplitArgs& a, i32 first, i32 end, i32) {
  const bool neon = VlSimd_Path(VL_K_GF_SPLIT) == VL_PATH_NEON;
  for (i32 y = first; y < end; ++y) {
    const u8* s = a.src + static_cast<ptrdiff_t>(y) * a.pitch;
    const size_t o = static_cast<size_t>(y) * a.width;
    if (a.channels == 1) {
      std::memcpy(a.planes[0] + o, s, static_cast<size_t>(a.width));
      continue;
    }
    u8* p0 = a.planes[0] + o;
    u8* p1 = a.planes[1] + o;
    u8* p2 = a.planes[2] + o;
    i32 x = 0;
    if (neon) {
      // One step reads 48 source bytes. The bound keeps it inside the row's pixels, and the scalar
      // loop below takes the remaining 0 to 15.
      for (; x + 16 <= a.width; x += 16) {
        const simde_uint8x16x3_t v = simde_vld3q_u8(s + 3 * x);
        simde_vst1q_u8(p0 + x, v.val[0]);
        simde_vst1q_u8(p1 + x, v.val[1]);
        simde_vst1q_u8(p2 + x, v.val[2]);
      }
    }
    for (; x < a.width; ++x) {
      p0[x] = s[3 * x];
      p1[x] = s[3 * x + 1];
      p2[x] = s[3 * x + 2];
    }
  }
}

struct BoxArgs {
  const void* src;  // u8, u16 or f32 plane, packed
  i32 kind;         // 0 u8, 1 u16, 2 f32
  f32* dst;
  i32 width;
  i32 height;
  i32 radius;
  u32* cells;  // GF_BANDS slices of width + 2R + 1
};

void BoxBody(const BoxArgs& a, i32 first, i32 end, i32 band) {
  // Each band works in its own slice of the shared cells. The slice length must agree with
  // CellBytes, which sizes the array for GF_BANDS of them.
  u32* cells = a.cells + static_cast<size_t>(band) * (a.width + 2 * a.radius + 1);
  switch (a.kind) {
    case 0:
      BoxMeanFilterU8(static_cast<const u8*>(a.src), a.width, a.dst, a.width, a.height, a.width, first, end,
                      a.radius, cells);
      break;
    case 1:
      BoxMeanFilterU16(static_cast<const u16*>(a.src), a.width, a.dst, a.width, a.height, a.width, first, end,
                       a.radius, cells);
      break;
    default:
      // The float filter reuses the same memory as f32 cells, which works because u32 and f32
      // cells have the same size.
      BoxMeanFilterF32(static_cast<const f32*>(a.src), a.width, a.dst, a.width, a.height, a.width, first, end,
                       a.radius, reinterpret_cast<f32*>(cells));
      break;
  }
}

struct ProductArgs {
  const u8* a;
  const u8* b;
  u16* d;
  i32 width;
};

// Planes are packed, so a band is a single run of (end - first) * width pixels and the kernel's
// scalar tail occurs once per band, not once per row.
void ProductBody(const ProductArgs& a, i32 first, i32 end, i32) {
  auto fn = VlSimd_Pick(VL_K_GF_PRODUCT, GuidedFilter_ProductRow_C, GuidedFilter_ProductRow_NEON);
  const size_t o = static_cast<size_t>(first) * a.width;
  fn(a.a + o, a.b + o, a.d + o, (end - first) * a.width);
}

struct PointArgs {
  f32* s;
  const f32* m0;
  const f32* m1;  // null: variance
  f32 eps;
  i32 width;
};

void PointBody(const PointArgs& a, i32 first, i32 end, i32) {
  const size_t o = static_cast<size_t>(first) * a.width;
  const i32 n = (end - first) * a.width;
  // A null m1 selects the variance with eps; a second mean plane selects the covariance, which
  // takes no eps.
  if (a.m1) {
    VlSimd_Pick(VL_K_GF_STATS, GuidedFilter_CovarianceRow_C, GuidedFilter_CovarianceRow_NEON)(a.s + o, a.m0 + o,
                                                                                            a.m1 + o, n);
  } else {
    VlSimd_Pick(VL_K_GF_STATS, GuidedFilter_VarianceEpsRow_C, GuidedFilter_VarianceEpsRow_NEON)(a.s + o, a.m0 + o,
                                                                                              a.eps, n);
  }
}

struct InvertArgs {
  f32* s[6];
  i32 channels;
  i32 width;
};

void InvertBody(const InvertArgs& a, i32 first, i32 end, i32) {
  const size_t o = static_cast<size_t>(first) * a.width;
  const i32 n = (end - first) * a.width;
  // With one channel the planes s[1] to s[5] are null, so this case returns before an offset is
  // added to them.
  if (a.channels == 1) {
    VlSimd_Pick(VL_K_GF_INVERT, GuidedFilter_Invert1Row_C, GuidedFilter_Invert1Row_NEON)(a.s[0] + o, n);
    return;
  }
  f32* s[6];
  for (i32 k = 0; k < 6; ++k) s[k] = a.s[k] + o;
  VlSimd_Pick(VL_K_GF_INVERT, GuidedFilter_Invert3Row_C, GuidedFilter_Invert3Row_NEON)(s, n);
}

// One argument set serves both solve steps. For SolveB the field in holds the coefficients, and
// out and inv stay null.
struct SolveArgs {
  const f32* inv[6];
  const f32* in[3];  // SolveA: covariances; SolveB: coefficients a
  f32* out[3];       // SolveA: coefficients a (may be `in`)
  f32* b;            // SolveB: mean of p in, b out
  const f32* mean[3];
  i32 channels;
  i32 width;
  bool solveB;
};

void SolveBody(const SolveArgs& a, i32 first, i32 end, i32) {
  const size_t o = static_cast<size_t>(first) * a.width;
  const i32 n = (end - first) * a.width;
  const f32* cov[3] = {nullptr, nullptr, nullptr};
  f32* out[3] = {nullptr, nullptr, nullptr};
  const f32* mean[3] = {nullptr, nullptr, nullptr};
  for (i32 c = 0; c < a.channels; ++c) {
    cov[c] = a.in[c] + o;
    // out is null in the SolveB case, so it is offset only when set.
    if (a.out[c]) out[c] = a.out[c] + o;
    mean[c] = a.mean[c] + o;
  }
  if (a.solveB) {
    VlSimd_Pick(VL_K_GF_SOLVE, GuidedFilter_SolveBRow_C, GuidedFilter_SolveBRow_NEON)(a.b + o, cov, mean,
                                                                                    a.channels, n);
  } else {
    const f32* inv[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Just the pairs that exist are offset: one plane for a gray guide, six for a color guide.
    for (i32 k = 0; k < PairCount(a.channels); ++k) inv[k] = a.inv[k] + o;
    VlSimd_Pick(VL_K_GF_SOLVE, GuidedFilter_SolveARow_C, GuidedFilter_SolveARow_NEON)(inv, cov, out, a.channels,
                                                                                    n);
  }
}

struct CombineArgs {
  f32* q;
  const f32* meanA[3];
  const u8* guide[3];
  i32 channels;
  i32 width;
};

void CombineBody(const CombineArgs& a, i32 first, i32 end, i32) {
  const size_t o = static_cast<size_t>(first) * a.width;
  const f32* mA[3] = {nullptr, nullptr, nullptr};
  const u8* I[3] = {nullptr, nullptr, nullptr};
  for (i32 c = 0; c < a.channels; ++c) {
    mA[c] = a.meanA[c] + o;
    I[c] = a.guide[c] + o;
  }
  VlSimd_Pick(VL_K_GF_COMBINE, GuidedFilter_CombineRow_C, GuidedFilter_CombineRow_NEON)(a.q + o, mA, I, a.channels,
                                                                                      (end - first) * a.width);
}

struct PackArgs {
  const f32* q[3];
  u8* dst;
  i32 pitch;
  i32 channels;
  i32 width;
};

void PackBody(const PackArgs& a, i32 first, i32 end, i32) {
  auto fn = VlSimd_Pick(VL_K_GF_PACK, GuidedFilter_PackRow_C, GuidedFilter_PackRow_NEON);
  // Unlike the float planes, the output frame can have padding between rows, so packing goes row
  // by row.
  for (i32 y = first; y < end; ++y) {
    const size_t o = static_cast<size_t>(y) * a.width;
    const f32* q[3] = {nullptr, nullptr, nullptr};
    for (i32 c = 0; c < a.channels; ++c) q[c] = a.q[c] + o;
    fn(q, a.dst + static_cast<ptrdiff_t>(y) * a.pitch, a.channels, a.width);
  }
}

struct ResizeArgs {
  const void* src;
  i32 srcPitch;
  i32 srcH;
  void* dst;
  i32 dstPitch;
  i32 dstW;
  i32 dstH;
  void* table;
  bool f32Plane;
};

// band picks the scratch rows inside the shared table, so two bands running at once do not
// overwrite each other's interpolated rows.
void ResizeBody(const ResizeArgs& a, i32 first, i32 end, i32 band) {
  if (a.f32Plane) {
    ResizeBilinearF32(static_cast<const f32*>(a.src), a.srcH, a.srcPitch, static_cast<f32*>(a.dst), a.dstW, a.dstH,
                      a.dstPitch, first, end, band, a.table);
  } else {
    ResizeBilinearU8(static_cast<const u8*>(a.src), a.srcH, a.srcPitch, static_cast<u8*>(a.dst), a.dstW, a.dstH,
                     a.dstPitch, first, end, band, a.table);
  }
}

// ---------------------------------------------------------------------------
// The stages as the filter calls them.

struct Geometry {
  i32 W, H;   // working size
  i32 R;      // working radius
  size_t P;   // working pixels
  size_t F;   // full pixels
};

Geometry GeometryOf(const GuidedFilter* f) {
  Geometry g;
  // Mode 2 divides size and radius by factor, rounding down: 1921 x 1080 with radius 5 and factor
  // 4 works on 480 x 270 with radius 1. A radius below factor becomes 0, and the box mean is then
  // the pixel itself.
  if (f->mode == 2) {
    g.W = f->width / f->factor;
    g.H = f->height / f->factor;
    g.R = f->radius / f->factor;
  } else {
    g.W = f->width;
    g.H = f->height;
    g.R = f->radius;
  }
  g.P = static_cast<size_t>(g.W) * static_cast<size_t>(g.H);
  g.F = static_cast<size_t>(f->width) * static_cast<size_t>(f->height);
  return g;
}

// Equals GF_BANDS * sizeof(u32) * (W + 2R + 1), with 8 * 4 = 32. For W = 100 and R = 5 that is 111
// cells for each of 8 bands, 3552 bytes. A change of GF_BANDS must be carried over here.
size_t CellBytes(i32 W, i32 R) { return static_cast<size_t>(W + 2 * R) * 32u + 32u; }
// Sized for the float table that enlarges to full size: one count word, 2 * width and 2 * height
// entries, and 8 bands of two scratch rows, which makes 18 * width + 2 * height + 1 words. The
// table for the reduction has the smaller size as its destination and fits in the same space.
size_t TableBytes(const GuidedFilter* f) { return (18u * f->width + 2u * f->height + 1u) * 4u; }

// dst must be another plane than src, because source rows are read again when they leave the
// window. The cells come from the object, so two Box calls on one filter must not overlap in time.
void Box(WorkerPool* pool, const GuidedFilter* f, const Geometry& g, const void* src, i32 kind, f32* dst) {
  BoxArgs a{src, kind, dst, g.W, g.H, g.R, f->columnSums};
  RunBands<BoxArgs, BoxBody>(pool, a, g.H);
}

void Product(WorkerPool* pool, const Geometry& g, const u8* a, const u8* b, u16* d) {
  ProductArgs args{a, b, d, g.W};
  RunBands<ProductArgs, ProductBody>(pool, args, g.H);
}

// The planes of the working block: column sums, [resize table], guide means,
// covariance planes, the product plane, the working guide planes, [full guide
// planes].
i32 Carve(GuidedFilter* f, const Geometry& g) {
  const i32 n = f->guideChannels, k = PairCount(n);
  const bool sub = f->mode == 2;
  const size_t cells = CellBytes(g.W, g.R);
  const size_t table = sub ? TableBytes(f) : 0;
  // Per working pixel: 4n bytes of guide means, 4k of covariances, 2 of products and n of guide
  // bytes. A color guide (n = 3, k = 6) takes 15 + 24 + 2 = 41 bytes, a gray one 11. Mode 2 adds n
  // bytes per full-size pixel.
  const size_t total = cells + table + g.P * static_cast<size_t>(5 * n + 4 * k + 2) + (sub ? g.F * n : 0);
  u8* p = static_cast<u8*>(MMemAlloc(f->memory, total));
  if (!p) return VL_NO_MEMORY;
  // The plane pointers set below all point into this block and lose their meaning when it is
  // freed. On a failed allocation none of them is touched and block stays as the caller left it.
  f->block = p;
  f->columnSums = reinterpret_cast<u32*>(p);
  p += cells;
  f->resizeTable = sub ? p : nullptr;
  p += table;
  // Channels that do not exist get null, which the solve and combine stages rely on. The 4-byte
  // planes are carved before the 2-byte and 1-byte ones, so each type keeps its alignment.
  for (i32 c = 0; c < 3; ++c) {
    f->guideMean[c] = c < n ? reinterpret_cast<f32*>(p + 4 * g.P * c) : nullptr;
  }
  p += 4 * g.P * n;
  for (i32 i = 0; i < 6; ++i) f->sigmaInv[i] = i < k ? reinterpret_cast<f32*>(p + 4 * g.P * i) : nullptr;
  p += 4 * g.P * k;
  f->product = reinterpret_cast<u16*>(p);
  p += 2 * g.P;
  for (i32 c = 0; c < 3; ++c) {
    u8* low = c < n ? p + g.P * c : nullptr;
    // In mode 1 the working planes are the full guide planes, so there is no low copy. In mode 2
    // the full planes follow after the low ones.
    if (sub) {
      f->guideLow[c] = low;
    } else {
      f->guideLow[c] = nullptr;
      f->guideFull[c] = low;
    }
  }
  p += g.P * n;
  if (sub) {
    for (i32 c = 0; c < 3; ++c) f->guideFull[c] = c < n ? p + g.F * c : nullptr;
  }
  return VL_OK;
}

i32 GuidedFilter_AllocFull(GuidedFilter* f) { return Carve(f, GeometryOf(f)); }
i32 GuidedFilter_AllocSub(GuidedFilter* f) { return Carve(f, GeometryOf(f)); }

// Works on the frame's own size, not the working geometry: the split takes place before any
// reduction.
void GuidedFilter_SplitChannels(WorkerPool* pool, const ImageFrame* frame, i32 channels, u8* const planes[3]) {
  SplitArgs a{frame->pu8Plane[0], frame->iPitch[0], channels, frame->iWidth, {planes[0], planes[1], planes[2]}};
  RunBands<SplitArgs, SplitBody>(pool, a, frame->iHeight);
}

// On entry s holds the box mean of I * I; on return it holds the variance plus eps.
void GuidedFilter_VarianceEps(WorkerPool* pool, const Geometry& g, f32* s, const f32* m, f32 eps) {
  PointArgs a{s, m, nullptr, eps, g.W};
  RunBands<PointArgs, PointBody>(pool, a, g.H);
}

// On entry s holds the box mean of the two channels' product, and the means mc and md must already
// be final.
void GuidedFilter_Covariance(WorkerPool* pool, const Geometry& g, f32* s, const f32* mc, const f32* md) {
  PointArgs a{s, mc, md, 0.0f, g.W};
  RunBands<PointArgs, PointBody>(pool, a, g.H);
}

// sigmaInv changes meaning here, from covariances to their inverse, in place. Running it a second
// time would undo the first.
void GuidedFilter_Invert(WorkerPool* pool, GuidedFilter* f, const Geometry& g) {
  InvertArgs a{};
  for (i32 k = 0; k < 6; ++k) a.s[k] = f->sigmaInv[k];
  a.channels = f->guideChannels;
  a.width = g.W;
  RunBands<InvertArgs, InvertBody>(pool, a, g.H);
}

// aPlanes may be the covariance planes themselves, as mode 2 passes them; the kernel finishes
// reading a pixel before it writes it.
void GuidedFilter_SolveA(WorkerPool* pool, const GuidedFilter* f, const Geometry& g, f32* const cov[3],
                         f32* const aPlanes[3]) {
  SolveArgs a{};
  for (i32 k = 0; k < 6; ++k) a.inv[k] = f->sigmaInv[k];
  for (i32 c = 0; c < 3; ++c) {
    a.in[c] = cov[c];
    a.out[c] = aPlanes[c];
    a.mean[c] = f->guideMean[c];
  }
  a.channels = f->guideChannels;
  a.width = g.W;
  a.solveB = false;
  RunBands<SolveArgs, SolveBody>(pool, a, g.H);
}

// meanP enters as the mean of p and leaves as b. Whatever needs the mean, such as the covariances
// with the guide, must run earlier.
void GuidedFilter_SolveB(WorkerPool* pool, const GuidedFilter* f, const Geometry& g, f32* const aPlanes[3],
                         f32* meanP) {
  SolveArgs a{};
  for (i32 c = 0; c < 3; ++c) {
    a.in[c] = aPlanes[c];
    a.mean[c] = f->guideMean[c];
  }
  a.b = meanP;
  a.channels = f->guideChannels;
  a.width = g.W;
  a.solveB = true;
  RunBands<SolveArgs, SolveBody>(pool, a, g.H);
}

// q enters holding the averaged b and gains averaged a times the guide. This stage runs at full
// size, so it reads guideFull and not the reduced planes.
void GuidedFilter_Combine(WorkerPool* pool, const GuidedFilter* f, f32* q, f32* const meanA[3]) {
  CombineArgs a{};
  a.q = q;
  for (i32 c = 0; c < 3; ++c) {
    a.meanA[c] = meanA[c];
    a.guide[c] = f->guideFull[c];
  }
  a.channels = f->guideChannels;
  a.width = f->width;
  RunBands<CombineArgs, CombineBody>(pool, a, f->height);
}

void GuidedFilter_PackResult(WorkerPool* pool, const GuidedFilter* f, f32* const q[3], i32 m, ImageFrame* out) {
  PackArgs a{{q[0], q[1], q[2]}, out->pu8Plane[0], out->iPitch[0], m, f->width};
  RunBands<PackArgs, PackBody>(pool, a, f->height);
}

// A result of 0 marks a format the filter does not take; callers turn it into VL_UNSUPPORTED.
i32 ChannelsOf(u32 fmt) { return fmt == PIXFMT_GRAY8 ? 1 : (fmt == PIXFMT_BGR24 ? 3 : 0); }

// A pitch of zero or less fails, so frames stored bottom-up with a negative pitch are refused.
bool FramePlaneOk(const ImageFrame* fr) {
  return fr->pu8Plane[0] != nullptr && fr->iPitch[0] >= 1 && fr->iWidth >= 1 && fr->iHeight >= 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Row kernels.

void GuidedFilter_ProductRow_C(const u8* a, const u8* b, u16* d, i32 n) {
  // The largest product, 255 * 255 = 65025, still fits in 16 bits.
  for (i32 i = 0; i < n; ++i) d[i] = static_cast<u16>(a[i] * b[i]);
}

void GuidedFilter_ProductRow_NEON(const u8* a, const u8* b, u16* d, i32 n) {
  i32 i = 0;
  // Sixteen pixels per step, widened to 16 bits in two halves. The C kernel finishes the rest, and
  // does the whole row when n is below 16.
  for (; i + 16 <= n; i += 16) {
    const simde_uint8x16_t va = simde_vld1q_u8(a + i), vb = simde_vld1q_u8(b + i);
    simde_vst1q_u16(d + i, simde_vmull_u8(simde_vget_low_u8(va), simde_vget_low_u8(vb)));
    simde_vst1q_u16(d + i + 8, simde_vmull_u8(simde_vget_high_u8(va), simde_vget_high_u8(vb)));
  }
  GuidedFilter_ProductRow_C(a + i, b + i, d + i, n - i);
}

void GuidedFilter_VarianceEpsRow_C(f32* s, const f32* m, f32 eps, i32 n) {
  // Where the guide is flat at 100, mean(I * I) is 10000 and m * m is 10000, so with eps = 650.25
  // the result is 650.25, up to rounding, instead of 0.
  for (i32 i = 0; i < n; ++i) s[i] = eps + (s[i] - m[i] * m[i]);
}

void GuidedFilter_VarianceEpsRow_NEON(f32* s, const f32* m, f32 eps, i32 n) {
  i32 i = 0;
  const simde_float32x4_t e = simde_vdupq_n_f32(eps);
  for (; i + 4 <= n; i += 4) {
    const simde_float32x4_t vm = simde_vld1q_f32(m + i);
    // Multiply, subtract and add are separate steps in the C kernel's order. A fused form would
    // round differently and the two paths could part in the last bit.
    simde_vst1q_f32(s + i, simde_vaddq_f32(e, simde_vsubq_f32(simde_vld1q_f32(s + i), simde_vmulq_f32(vm, vm))));
  }
  GuidedFilter_VarianceEpsRow_C(s + i, m + i, eps, n - i);
}

void GuidedFilter_CovarianceRow_C(f32* s, const f32* mc, const f32* md, i32 n) {
  for (i32 i = 0; i < n; ++i) s[i] = s[i] - mc[i] * md[i];
}

void GuidedFilter_CovarianceRow_NEON(f32* s, const f32* mc, const f32* md, i32 n) {
  i32 i = 0;
  for (; i + 4 <= n; i += 4) {
    const simde_float32x4_t p = simde_vmulq_f32(simde_vld1q_f32(mc + i), simde_vld1q_f32(md + i));
    simde_vst1q_f32(s + i, simde_vsubq_f32(simde_vld1q_f32(s + i), p));
  }
  GuidedFilter_CovarianceRow_C(s + i, mc + i, md + i, n - i);
}

void GuidedFilter_Invert1Row_C(f32* s, i32 n) {
  // The eps already added keeps flat areas from dividing by zero: a variance of 0 with eps =
  // 650.25 gives about 0.00154.
  for (i32 i = 0; i < n; ++i) s[i] = 1.0f / s[i];
}

namespace {

// Exact quotient 1 / v per lane: a reciprocal estimate with Newton steps is
// not correctly rounded and would differ from the scalar path.
inline simde_float32x4_t Recip(simde_float32x4_t v) {
  f32 t[4];
  simde_vst1q_f32(t, v);
  // Lane by lane in scalar code. A zero lane gives infinity, which Invert3Row_NEON later replaces
  // through its select.
  for (f32& x : t) x = 1.0f / x;
  return simde_vld1q_f32(t);
}

}  // namespace

void GuidedFilter_Invert1Row_NEON(f32* s, i32 n) {
  i32 i = 0;
  for (; i + 4 <= n; i += 4) simde_vst1q_f32(s + i, Recip(simde_vld1q_f32(s + i)));
  GuidedFilter_Invert1Row_C(s + i, n - i);
}

// Adjugate over the determinant; a determinant of magnitude 1e-6 or less
// leaves the adjugate unscaled.
void GuidedFilter_Invert3Row_C(f32* const s[6], i32 n) {
  for (i32 i = 0; i < n; ++i) {
    // The symmetric matrix is [a b c; b d e; c e f]. All six values are copied out first because
    // the results overwrite the same planes.
    const f32 a = s[0][i], b = s[1][i], c = s[2][i], d = s[3][i], e = s[4][i], f = s[5][i];
    const f32 m00 = d * f - e * e, m01 = c * e - b * f, m02 = b * e - c * d;
    // Expansion along the first row. For a diagonal matrix 2, 4, 5: m00 = 20, det = 40 and g =
    // 0.025, so the outputs on the diagonal are 0.5, 0.25 and 0.2.
    const f32 det = a * m00 + b * m01 + c * m02;
    const f32 g = std::fabs(det) > 1e-6f ? 1.0f / det : 1.0f;
    s[0][i] = m00 * g;
    s[1][i] = m01 * g;
    s[2][i] = m02 * g;
    s[3][i] = (a * f - c * c) * g;
    s[4][i] = (b * c - a * e) * g;
    s[5][i] = (a * d - b * b) * g;
  }
}

void GuidedFilter_Invert3Row_NEON(f32* const s[6], i32 n) {
  i32 i = 0;
  const simde_float32x4_t one = simde_vdupq_n_f32(1.0f), tiny = simde_vdupq_n_f32(1e-6f);
  for (; i + 4 <= n; i += 4) {
    const simde_float32x4_t a = simde_vld1q_f32(s[0] + i), b = simde_vld1q_f32(s[1] + i),
                            c = simde_vld1q_f32(s[2] + i), d = simde_vld1q_f32(s[3] + i),
                            e = simde_vld1q_f32(s[4] + i), f = simde_vld1q_f32(s[5] + i);
    const simde_float32x4_t m00 = simde_vsubq_f32(simde_vmulq_f32(d, f), simde_vmulq_f32(e, e));
    const simde_float32x4_t m01 = simde_vsubq_f32(simde_vmulq_f32(c, e), simde_vmulq_f32(b, f));
    const simde_float32x4_t m02 = simde_vsubq_f32(simde_vmulq_f32(b, e), simde_vmulq_f32(c, d));
    const simde_float32x4_t det = simde_vaddq_f32(
        simde_vaddq_f32(simde_vmulq_f32(a, m00), simde_vmulq_f32(b, m01)), simde_vmulq_f32(c, m02));
    // The compare is false for a NaN determinant as well, so such a lane takes the factor 1, just
    // as the C kernel's condition does. Recip runs on all lanes and the select drops the quotients
    // that are not wanted.
    const simde_uint32x4_t big = simde_vcgtq_f32(simde_vabsq_f32(det), tiny);
    const simde_float32x4_t g = simde_vbslq_f32(big, Recip(det), one);
    simde_vst1q_f32(s[0] + i, simde_vmulq_f32(m00, g));
    simde_vst1q_f32(s[1] + i, simde_vmulq_f32(m01, g));
    simde_vst1q_f32(s[2] + i, simde_vmulq_f32(m02, g));
    simde_vst1q_f32(s[3] + i, simde_vmulq_f32(simde_vsubq_f32(simde_vmulq_f32(a, f), simde_vmulq_f32(c, c)), g));
    simde_vst1q_f32(s[4] + i, simde_vmulq_f32(simde_vsubq_f32(simde_vmulq_f32(b, c), simde_vmulq_f32(a, e)), g));
    simde_vst1q_f32(s[5] + i, simde_vmulq_f32(simde_vsubq_f32(simde_vmulq_f32(a, d), simde_vmulq_f32(b, b)), g));
  }
  // The tail starts at pixel i in each of the six planes, so the plane pointers are moved before
  // the C kernel takes over.
  f32* t[6];
  for (i32 k = 0; k < 6; ++k) t[k] = s[k] + i;
  GuidedFilter_Invert3Row_C(t, n - i);
}

void GuidedFilter_SolveARow_C(const f32* const inv[6], const f32* const cov[3], f32* const a[3], i32 ch, i32 n) {
  if (ch == 1) {
    // Gray guide: a is the covariance over the variance plus eps. If input and guide are equal
    // with variance 1000 and eps = 650.25, a = 1000 / 1650.25, about 0.606; with variance 0 it is
    // 0 and the filter returns the local mean.
    for (i32 i = 0; i < n; ++i) a[0][i] = inv[0][i] * cov[0][i];
    return;
  }
  for (i32 i = 0; i < n; ++i) {
    // Covariances are loaded and the three sums are kept in r until complete, since a[c] may be
    // the same plane as cov[c]. Storing inside the loop would spoil the inputs of the next
    // channel.
    const f32 c0 = cov[0][i], c1 = cov[1][i], c2 = cov[2][i];
    f32 r[3];
    for (i32 c = 0; c < 3; ++c) {
      f32 s = inv[kPairIndex[c][0]][i] * c0;
      s = s + inv[kPairIndex[c][1]][i] * c1;
      s = s + inv[kPairIndex[c][2]][i] * c2;
      r[c] = s;
    }
    a[0][i] = r[0];
    a[1][i] = r[1];
    a[2][i] = r[2];
  }
}

void GuidedFilter_SolveARow_NEON(const f32* const inv[6], const f32* const cov[3], f32* const a[3], i32 ch,
                                 i32 n) {
  i32 i = 0;
  if (ch == 1) {
    for (; i + 4 <= n; i += 4)
      simde_vst1q_f32(a[0] + i, simde_vmulq_f32(simde_vld1q_f32(inv[0] + i), simde_vld1q_f32(cov[0] + i)));
  } else {
    for (; i + 4 <= n; i += 4) {
      const simde_float32x4_t c0 = simde_vld1q_f32(cov[0] + i), c1 = simde_vld1q_f32(cov[1] + i),
                              c2 = simde_vld1q_f32(cov[2] + i);
      simde_float32x4_t r[3];
      for (i32 c = 0; c < 3; ++c) {
        simde_float32x4_t s = simde_vmulq_f32(simde_vld1q_f32(inv[kPairIndex[c][0]] + i), c0);
        s = simde_vaddq_f32(s, simde_vmulq_f32(simde_vld1q_f32(inv[kPairIndex[c][1]] + i), c1));
        s = simde_vaddq_f32(s, simde_vmulq_f32(simde_vld1q_f32(inv[kPairIndex[c][2]] + i), c2));
        r[c] = s;
      }
      // Stored after all three sums for the same reason as in the C kernel: the output planes may
      // be the inputs.
      for (i32 c = 0; c < 3; ++c) simde_vst1q_f32(a[c] + i, r[c]);
    }
  }
  const f32* iv[6];
  const f32* cv[3];
  f32* av[3];
  // Unused entries are null for a gray guide and must stay null, with no offset added.
  for (i32 k = 0; k < 6; ++k) iv[k] = inv[k] ? inv[k] + i : nullptr;
  for (i32 c = 0; c < 3; ++c) {
    cv[c] = cov[c] ? cov[c] + i : nullptr;
    av[c] = a[c] ? a[c] + i : nullptr;
  }
  GuidedFilter_SolveARow_C(iv, cv, av, ch, n - i);
}

void GuidedFilter_SolveBRow_C(f32* b, const f32* const a[3], const f32* const m[3], i32 ch, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    f32 v = b[i];
    // Terms come off one channel at a time, in channel order, which the vector form repeats. With
    // a mean of 100 for both input and guide and a = 0.606, b is 100 - 60.6 = 39.4.
    for (i32 c = 0; c < ch; ++c) v = v - a[c][i] * m[c][i];
    b[i] = v;
  }
}

void GuidedFilter_SolveBRow_NEON(f32* b, const f32* const a[3], const f32* const m[3], i32 ch, i32 n) {
  i32 i = 0;
  for (; i + 4 <= n; i += 4) {
    simde_float32x4_t v = simde_vld1q_f32(b + i);
    for (i32 c = 0; c < ch; ++c)
      v = simde_vsubq_f32(v, simde_vmulq_f32(simde_vld1q_f32(a[c] + i), simde_vld1q_f32(m[c] + i)));
    simde_vst1q_f32(b + i, v);
  }
  const f32* av[3];
  const f32* mv[3];
  for (i32 c = 0; c < 3; ++c) {
    av[c] = a[c] ? a[c] + i : nullptr;
    mv[c] = m[c] ? m[c] + i : nullptr;
  }
  GuidedFilter_SolveBRow_C(b + i, av, mv, ch, n - i);
}

void GuidedFilter_CombineRow_C(f32* q, const f32* const meanA[3], const u8* const I[3], i32 ch, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    f32 v = q[i];
    // Bytes convert to float exactly. With b = 39.4 and a = 0.606, a guide pixel of 150 gives
    // about 130.3, pulled from 150 toward the mean of 100.
    for (i32 c = 0; c < ch; ++c) v = v + meanA[c][i] * static_cast<f32>(I[c][i]);
    q[i] = v;
  }
}

void GuidedFilter_CombineRow_NEON(f32* q, const f32* const meanA[3], const u8* const I[3], i32 ch, i32 n) {
  i32 i = 0;
  // Eight pixels per step, as eight guide bytes are loaded at once and widened to two vectors of
  // four floats.
  for (; i + 8 <= n; i += 8) {
    simde_float32x4_t lo = simde_vld1q_f32(q + i), hi = simde_vld1q_f32(q + i + 4);
    for (i32 c = 0; c < ch; ++c) {
      const simde_uint16x8_t g = simde_vmovl_u8(simde_vld1_u8(I[c] + i));
      const simde_float32x4_t g0 = simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_low_u16(g)));
      const simde_float32x4_t g1 = simde_vcvtq_f32_u32(simde_vmovl_u16(simde_vget_high_u16(g)));
      lo = simde_vaddq_f32(lo, simde_vmulq_f32(simde_vld1q_f32(meanA[c] + i), g0));
      hi = simde_vaddq_f32(hi, simde_vmulq_f32(simde_vld1q_f32(meanA[c] + i + 4), g1));
    }
    simde_vst1q_f32(q + i, lo);
    simde_vst1q_f32(q + i + 4, hi);
  }
  const f32* mv[3];
  const u8* iv[3];
  for (i32 c = 0; c < 3; ++c) {
    mv[c] = meanA[c] ? meanA[c] + i : nullptr;
    iv[c] = I[c] ? I[c] + i : nullptr;
  }
  GuidedFilter_CombineRow_C(q + i, mv, iv, ch, n - i);
}

namespace {

// Rounds to the nearest byte: 130.3 becomes 130.8 and then 130, and -0.3 becomes 0.2 and then 0.
// The range tests come before the cast because converting a float outside the integer's range is
// undefined.
inline u8 PackOne(f32 q) {
  const f32 v = q + 0.5f;
  if (v > 255.0f) return 255;
  if (!(v >= 0.0f)) return 0;  // below 0, or not a number
  return static_cast<u8>(static_cast<i32>(v));
}

// Rounded bytes of four lanes: v = q + 0.5 clamped to [0, 255] and truncated.
// A lane that is not a number gives 0 (it fails v >= 0).
inline simde_uint32x4_t PackLanes(simde_float32x4_t q) {
  const simde_float32x4_t v = simde_vaddq_f32(q, simde_vdupq_n_f32(0.5f));
  const simde_uint32x4_t ok = simde_vcgeq_f32(v, simde_vdupq_n_f32(0.0f));
  // The select comes before the minimum, so a NaN is already 0 when the upper limit is applied.
  // The conversion after it truncates toward zero, like the scalar cast.
  const simde_float32x4_t c = simde_vminq_f32(simde_vbslq_f32(ok, v, simde_vdupq_n_f32(0.0f)),
                                              simde_vdupq_n_f32(255.0f));
  return simde_vreinterpretq_u32_s32(simde_vcvtq_s32_f32(c));
}

// Narrowing keeps the low half of each lane. No bits are lost in either step, as PackLanes yields
// values from 0 to 255.
inline simde_uint8x8_t Pack8(const f32* q) {
  const simde_uint16x8_t w = simde_vcombine_u16(simde_vmovn_u32(PackLanes(simde_vld1q_f32(q))),
                                                simde_vmovn_u32(PackLanes(simde_vld1q_f32(q + 4))));
  return simde_vmovn_u16(w);
}

}  // namespace

void GuidedFilter_PackRow_C(const f32* const q[3], u8* d, i32 ch, i32 n) {
  for (i32 i = 0; i < n; ++i)
    for (i32 c = 0; c < ch; ++c) d[i * ch + c] = PackOne(q[c][i]);
}

void GuidedFilter_PackRow_NEON(const f32* const q[3], u8* d, i32 ch, i32 n) {
  i32 i = 0;
  if (ch == 1) {
    for (; i + 8 <= n; i += 8) simde_vst1_u8(d + i, Pack8(q[0] + i));
  } else {
    // Eight pixels of three channels are interleaved into 24 output bytes, in the channel order of
    // q, which is the order the split took them in.
    for (; i + 8 <= n; i += 8) {
      simde_uint8x8x3_t v;
      v.val[0] = Pack8(q[0] + i);
      v.val[1] = Pack8(q[1] + i);
      v.val[2] = Pack8(q[2] + i);
      simde_vst3_u8(d + 3 * i, v);
    }
  }
  const f32* qv[3];
  for (i32 c = 0; c < 3; ++c) qv[c] = q[c] ? q[c] + i : nullptr;
  // The destination has moved by i * ch bytes, while each float plane has moved by i values.
  GuidedFilter_PackRow_C(qv, d + i * ch, ch, n - i);
}

// ---------------------------------------------------------------------------

void GuidedFilter_ResizeU8(WorkerPool* pool, const u8* src, i32 srcPitch, i32 srcW, i32 srcH, u8* dst,
                           i32 dstPitch, i32 dstW, i32 dstH, void* table) {
  // Equal sizes, as with factor 1, need no interpolation. Rows are copied on the calling thread
  // and the table is not read. A copy takes dstPitch bytes, which for the packed planes passed
  // here is the width.
  if (srcW == dstW && srcH == dstH) {
    for (i32 y = 0; y < srcH; ++y)
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch,
                  static_cast<size_t>(dstPitch));
    return;
  }
  ResizeArgs a{src, srcPitch, srcH, dst, dstPitch, dstW, dstH, table, false};
  RunBands<ResizeArgs, ResizeBody>(pool, a, dstH);
}

void GuidedFilter_ResizeF32(WorkerPool* pool, const f32* src, i32 srcPitch, i32 srcW, i32 srcH, f32* dst,
                            i32 dstPitch, i32 dstW, i32 dstH, void* table) {
  // Same shortcut for float planes. The pitch counts elements, so the pointer steps need no
  // scaling but the byte count of the copy does.
  if (srcW == dstW && srcH == dstH) {
    for (i32 y = 0; y < srcH; ++y)
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch,
                  sizeof(f32) * static_cast<size_t>(dstPitch));
    return;
  }
  ResizeArgs a{src, srcPitch, srcH, dst, dstPitch, dstW, dstH, table, true};
  RunBands<ResizeArgs, ResizeBody>(pool, a, dstH);
}

i32 GuidedFilter_Init(GuidedFilterParams* params) {
  if (!params) return VL_BAD_ARG;
  params->radius = 5;
  params->eps = 650.25f;
  params->mode = 1;
  // factor matters in mode 2 alone; mode 1 neither checks nor uses it.
  params->factor = 4;
  return VL_OK;
}

i32 GuidedFilter_Create(GuidedFilter** out, MemHandle memory) {
  if (!out) return VL_BAD_ARG;
  GuidedFilter* f = static_cast<GuidedFilter*>(MMemAlloc(0, sizeof(GuidedFilter)));
  if (!f) return VL_NO_MEMORY;
  // The zero fill leaves block null, which marks a filter that has not been prepared: Apply
  // refuses it and Destroy skips the block.
  std::memset(f, 0, sizeof(GuidedFilter));
  // This handle serves the working memory, while the object itself comes from handle 0. Destroy
  // returns each to where it came from.
  f->memory = memory;
  *out = f;
  return VL_OK;
}

i32 GuidedFilter_Destroy(GuidedFilter** handle) {
  if (!handle || !*handle) return VL_BAD_ARG;
  GuidedFilter* f = *handle;
  // The block goes first, since its pointer and its memory handle are both stored in the object
  // freed next.
  if (f->block) MMemFree(f->memory, f->block);
  MMemFree(0, f);
  return VL_OK;
}

i32 GuidedFilter_Prepare(GuidedFilter* f, WorkerPool* pool, const ImageFrame* guide,
                         const GuidedFilterParams* params) {
  if (!guide || !f || !params) return VL_BAD_ARG;
  if (params->mode != 1 && params->mode != 2) return VL_BAD_ARG;
  // The negated test also catches NaN. A positive eps is what keeps the inverse finite where the
  // guide is flat.
  if (!(params->eps > 0.0f) || !std::isfinite(params->eps)) return VL_BAD_ARG;
  if (params->radius < 0) return VL_BAD_ARG;
  if (params->mode == 2 && params->factor < 1) return VL_BAD_ARG;
  f->radius = params->radius;
  f->eps = params->eps;
  f->mode = params->mode;
  f->factor = params->factor;

  const i32 n = ChannelsOf(guide->uPixFmt);
  if (n == 0) return VL_UNSUPPORTED;
  if (!FramePlaneOk(guide)) return VL_BAD_ARG;
  // A side shorter than factor would shrink to nothing: width 3 with factor 4 gives 0.
  if (f->mode == 2 && (guide->iWidth / f->factor < 1 || guide->iHeight / f->factor < 1)) return VL_BAD_ARG;
  // Preparing again discards the earlier statistics. Clearing the pointer means that a failed
  // allocation below leaves the filter unprepared, and Apply then returns VL_BAD_ARG.
  if (f->block) {
    MMemFree(f->memory, f->block);
    f->block = nullptr;
  }
  f->height = guide->iHeight;
  f->width = guide->iWidth;
  f->guideChannels = n;

  const i32 st = f->mode == 2 ? GuidedFilter_AllocSub(f) : GuidedFilter_AllocFull(f);
  if (st != VL_OK) return st;
  const Geometry g = GeometryOf(f);

  // Can run only after the block is carved, as guideFull points into it.
  GuidedFilter_SplitChannels(pool, guide, n, f->guideFull);
  if (f->mode == 1) {
    // Full resolution: the statistics row by row within each band.
    const i32 rs = GfStream_Prepare(f, pool);
    // Without its statistics the block is of no use, so it is dropped and the filter counts as
    // unprepared again.
    if (rs != VL_OK) {
      MMemFree(f->memory, f->block);
      f->block = nullptr;
    }
    return rs;
  }
  u8* const* I = f->guideFull;
  if (f->mode == 2) {
    // One table serves all channels, since it depends on the sizes alone.
    ResizeTable_BuildQ7(f->width, f->height, g.W, g.H, f->resizeTable);
    for (i32 c = 0; c < n; ++c)
      GuidedFilter_ResizeU8(pool, f->guideFull[c], f->width, f->width, f->height, f->guideLow[c], g.W, g.W, g.H,
                            f->resizeTable);
    I = f->guideLow;
  }
  for (i32 c = 0; c < n; ++c) {
    Box(pool, f, g, I[c], 0, f->guideMean[c]);
    // d starts at c because the matrix is symmetric. The product plane is overwritten on each
    // pass, so its box mean must be taken before the next product.
    for (i32 d = c; d < n; ++d) {
      Product(pool, g, I[c], I[d], f->product);
      Box(pool, f, g, f->product, 1, f->sigmaInv[kPairIndex[c][d]]);
    }
  }
  // A separate loop, because pair (0, 2) needs the mean of channel 2, which does not exist yet
  // while the loop above is still at channel 0.
  for (i32 k = 0; k < PairCount(n); ++k) {
    const i32 c = kPairC[k], d = kPairD[k];
    if (c == d)
      GuidedFilter_VarianceEps(pool, g, f->sigmaInv[k], f->guideMean[c], f->eps);
    else
      GuidedFilter_Covariance(pool, g, f->sigmaInv[k], f->guideMean[c], f->guideMean[d]);
  }
  GuidedFilter_Invert(pool, f, g);
  return VL_OK;
}

// In mode 2 this writes the object's column sums, product plane and resize table, so two calls on
// the same filter must not overlap.
i32 GuidedFilter_Apply(GuidedFilter* f, WorkerPool* pool, const ImageFrame* input, ImageFrame* output) {
  if (!f || !input || !output) return VL_BAD_ARG;
  const i32 m = ChannelsOf(input->uPixFmt);
  if (m == 0) return VL_UNSUPPORTED;
  if (output->uPixFmt != input->uPixFmt) return VL_BAD_ARG;
  // Input and output must match the guide's size exactly, because the stored statistics are
  // addressed pixel by pixel.
  if (!FramePlaneOk(input) || input->iWidth != f->width || input->iHeight != f->height) return VL_BAD_ARG;
  if (!FramePlaneOk(output) || output->iWidth != f->width || output->iHeight != f->height) return VL_BAD_ARG;
  if (!f->block) return VL_BAD_ARG;

  if (f->mode == 1) return GfStream_Apply(f, pool, input, output);
  const i32 n = f->guideChannels;
  const Geometry g = GeometryOf(f);
  const bool sub = f->mode == 2;
  // In mode 2 each input channel takes 4 bytes for b, 4n for a and 1 for the input, once at
  // reduced and once at full size. With a color guide that is 17 bytes per reduced pixel plus 17
  // per full pixel.
  const size_t perChannel = sub ? static_cast<size_t>(4 * n + 5) * (g.P + g.F) : g.F * static_cast<size_t>(8 * n + 9);
  u8* block = static_cast<u8*>(MMemAlloc(f->memory, perChannel * static_cast<size_t>(m)));
  if (!block) return VL_NO_MEMORY;

  // Per input channel: mean p / b, cov (a over it in mode 2), a (mode 1), mean
  // b / q, mean a (mode 2; mode 1 puts it over cov), then the u8 input planes.
  u8* inFull[3] = {nullptr, nullptr, nullptr};
  u8* inLow[3] = {nullptr, nullptr, nullptr};
  f32* meanP[3] = {nullptr, nullptr, nullptr};
  f32* q[3] = {nullptr, nullptr, nullptr};
  f32* cov[3][3] = {};
  f32* aPl[3][3] = {};
  f32* meanA[3][3] = {};
  {
    // Float planes first, so that every one of them is 4-byte aligned.
    u8* p = block;
    for (i32 i = 0; i < m; ++i) {
      meanP[i] = reinterpret_cast<f32*>(p);
      p += 4 * g.P;
      for (i32 c = 0; c < n; ++c) {
        cov[i][c] = reinterpret_cast<f32*>(p);
        p += 4 * g.P;
      }
      if (!sub) {
        for (i32 c = 0; c < n; ++c) {
          aPl[i][c] = reinterpret_cast<f32*>(p);
          p += 4 * g.P;
        }
      } else {
        for (i32 c = 0; c < n; ++c) aPl[i][c] = cov[i][c];
      }
      q[i] = reinterpret_cast<f32*>(p);
      p += 4 * g.F;
      for (i32 c = 0; c < n; ++c) {
        if (sub) {
          meanA[i][c] = reinterpret_cast<f32*>(p);
          p += 4 * g.F;
        } else {
          meanA[i][c] = cov[i][c];
        }
      }
    }
    // The byte planes of all channels come after the last float plane, so their odd sizes cannot
    // disturb the alignment of a float plane.
    for (i32 i = 0; i < m; ++i) {
      inFull[i] = p;
      p += g.F;
      if (sub) {
        inLow[i] = p;
        p += g.P;
      } else {
        inLow[i] = inFull[i];
      }
    }
  }

  GuidedFilter_SplitChannels(pool, input, m, inFull);
  if (sub) {
    // Rebuilt on each call: an earlier Apply has left the enlarging table in the same memory.
    ResizeTable_BuildQ7(f->width, f->height, g.W, g.H, f->resizeTable);
    for (i32 i = 0; i < m; ++i)
      GuidedFilter_ResizeU8(pool, inFull[i], f->width, f->width, f->height, inLow[i], g.W, g.W, g.H,
                            f->resizeTable);
  }
  const u8* const* I = sub ? f->guideLow : f->guideFull;
  // The order within a channel is fixed. The covariances need the mean of p, SolveA needs all n
  // covariances, and SolveB then turns the mean into b.
  for (i32 i = 0; i < m; ++i) {
    Box(pool, f, g, inLow[i], 0, meanP[i]);
    for (i32 c = 0; c < n; ++c) {
      Product(pool, g, inLow[i], I[c], f->product);
      Box(pool, f, g, f->product, 1, cov[i][c]);
      GuidedFilter_Covariance(pool, g, cov[i][c], meanP[i], f->guideMean[c]);
    }
    GuidedFilter_SolveA(pool, f, g, cov[i], aPl[i]);
    GuidedFilter_SolveB(pool, f, g, aPl[i], meanP[i]);
  }
  // Overwrites the reducing table, so this must wait until all input channels have been reduced.
  if (sub) ResizeTable_BuildF32(g.W, g.H, f->width, f->height, f->resizeTable);
  for (i32 i = 0; i < m; ++i) {
    if (!sub) {
      Box(pool, f, g, meanP[i], 2, q[i]);
      for (i32 c = 0; c < n; ++c) Box(pool, f, g, aPl[i][c], 2, meanA[i][c]);
    } else {
      // B(b) goes through the first mean(a) plane on its way up; then the
      // plane of b, free by then, carries each B(a).
      Box(pool, f, g, meanP[i], 2, meanA[i][0]);
      GuidedFilter_ResizeF32(pool, meanA[i][0], g.W, g.W, g.H, q[i], f->width, f->width, f->height,
                             f->resizeTable);
      for (i32 c = 0; c < n; ++c) {
        // meanP is a plane of reduced size and its b has already been enlarged into q. For c = 0
        // the enlarged result replaces the temporary in meanA[i][0], which has been consumed by
        // then.
        Box(pool, f, g, aPl[i][c], 2, meanP[i]);
        GuidedFilter_ResizeF32(pool, meanP[i], g.W, g.W, g.H, meanA[i][c], f->width, f->width, f->height,
                               f->resizeTable);
      }
    }
    GuidedFilter_Combine(pool, f, q[i], meanA[i]);
  }
  // Packing waits until q is finished for all channels, because the output interleaves them.
  GuidedFilter_PackResult(pool, f, q, m, output);
  MMemFree(f->memory, block);
  return VL_OK;
}
